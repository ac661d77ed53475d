/*
 * Turns the polled answers of one sign-in run into steps for the view, and maps provider names to
 * button labels and icon keys. Each answer is compared with the texts and URL kept from earlier
 * ones, so a repeated state yields an empty step. A new run needs a reset first, or the old URL
 * would keep the new one from being opened.
 */
#include "models/account/provider_sign_in.h"

#include "models/shell/formats.h"

#include <QJsonDocument>
#include <QStringList>

namespace app {

void ProviderSignIn::reset()
{
    stateMessage_.clear();
    failureMessage_.clear();
    url_.clear();
}

ProviderSignIn::Step ProviderSignIn::take(const QString& answer)
{
    Step step;
    if (answer.isEmpty()) {
        return step;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8());
    if (!doc.isObject()) {
        return step;
    }
    const QJsonObject state = doc.object();
    const QJsonValue stateMsg = state.value(QStringLiteral("state_msg"));
    const QJsonValue failedMsg = state.value(QStringLiteral("failed_msg"));
    // A state without its two texts is not taken; the next answer may be whole.
    if (!stateMsg.isString() || !failedMsg.isString()) {
        return step;
    }
    // After a reset both kept texts are empty, so an answer with two empty texts also counts as
    // unchanged.
    if (stateMsg.toString() == stateMessage_ && failedMsg.toString() == failureMessage_) {
        return step;
    }
    const QJsonValue url = state.value(QStringLiteral("url"));
    // The first non-empty URL of a run is kept even when the core has launched it; later ones are
    // ignored.
    if (url_.isEmpty() && url.isString() && !url.toString().isEmpty()) {
        // A missing or non-boolean "url_launched" counts as not launched.
        if (state.value(QStringLiteral("url_launched")) != QJsonValue(true)) {
            step.openUrl = url.toString();
        }
        url_ = url.toString();
    }
    const QJsonValue body = state.value(QStringLiteral("auth_body"));
    if (body.isObject()) {
        step.authBody = body.toObject();
        step.stop = true;
    }
    stateMessage_ = stateMsg.toString();
    failureMessage_ = failedMsg.toString();
    step.changed = true;
    step.stop = step.stop || !failureMessage_.isEmpty();
    return step;
}

QString ProviderSignIn::label(const QString& name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("github")) {
        return QStringLiteral("GitHub");
    }
    if (lower == QLatin1String("gitlab")) {
        return QStringLiteral("GitLab");
    }
    return toCapitalized(name);
}

QString ProviderSignIn::iconKey(const QString& name)
{
    static const QStringList known{QStringLiteral("github"), QStringLiteral("gitlab"),   QStringLiteral("google"),
                                   QStringLiteral("apple"),  QStringLiteral("okta"),     QStringLiteral("facebook"),
                                   QStringLiteral("azure"),  QStringLiteral("auth0")};
    const QString lower = name.toLower();
    // "GitHub" gives "github", "MySSO" gives "default".
    return known.contains(lower) ? lower : QStringLiteral("default");
}

} // namespace app
