/*
 * Restores the address-book and device-group lists stored for the signed-in account. The token is
 * read before the core is asked, and the returned text is applied only if it carries that token's
 * digest; a cache of another account is dropped silently. Errors on the way go to one helper that
 * logs and reports them, so the future still finishes normally.
 */
#include "models/account/account_cache.h"

#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/group_model.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"

#include <QCryptographicHash>
#include <QJsonDocument>


namespace app {

QString accessTokenDigest(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QFuture<void> loadAccountCache(engine::Engine& engine, std::function<QFuture<QString>(bridge::PelloraImpl&)> load,
                               std::function<bool()> stillWanted, std::function<void(const QJsonObject&)> apply,
                               std::function<void(const QString&)> failed, QString logPrefix)
{
    auto fail = [failed, logPrefix](const QString& text) {
        qCWarning(lcAccount).noquote() << logPrefix + text;
        failed(text);
    };
    QString token;
    QFuture<QString> text;
    // Covers what is thrown before a future exists; the wait for the text has its own try.
    try {
        token = engine.registry().get<AppOptions>().get(kAccessToken);
        if (token.isEmpty()) {
            co_return;
        }
        text = load(coreOf(engine));
    } catch (...) {
        fail(coro::errorText(std::current_exception()));
        co_return;
    }
    QString cache;
    try {
        cache = co_await text;
    } catch (...) {
        fail(coro::errorText(std::current_exception()));
        co_return;
    }
    // A null `stillWanted` counts as yes.
    if (stillWanted && !stillWanted()) {
        co_return;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(cache.toUtf8(), &parseError);
    // Empty text would also be a parse error, so it is excluded first: having nothing stored is no
    // failure. A missing "access_token" is undefined and equals no digest.
    if (!cache.isEmpty() && parseError.error != QJsonParseError::NoError) {
        fail(parseError.errorString());
    } else if (doc.isObject() &&
               doc.object().value(QStringLiteral("access_token")) == QJsonValue(accessTokenDigest(token))) {
        apply(doc.object());
    }
}

QFuture<void> loadAddressBookAndGroupCaches(engine::Engine& engine)
{
    // Both start before either is waited for; a failure of one is its model's to show.
    QFuture<void> books = engine.registry().get<AbModel>().loadCache();
    QFuture<void> groups = engine.registry().get<GroupModel>().loadCache();
    // Two separate waits, so a failed address-book load does not skip the wait for the groups.
    try {
        co_await books;
    } catch (const std::exception&) {
    }
    try {
        co_await groups;
    } catch (const std::exception&) {
    }
}

} // namespace app
