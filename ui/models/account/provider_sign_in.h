#pragma once

// One identity provider's sign-in as the login dialog follows it: the core
// runs the flow, the dialog asks for its state once a second and hands each
// answer here. Kept apart from the widgets so the rules of what an answer
// changes are tested without a display.

#include <QJsonObject>
#include <QString>

#include <optional>

namespace app {

class ProviderSignIn {
public:
    // What one answer asks of the view.
    struct Step {
        // The messages changed: show them again.
        bool changed = false;
        // Open this in the browser (the first URL of a run the core did not open).
        std::optional<QString> openUrl;
        // The flow ended with the account server's reply.
        std::optional<QJsonObject> authBody;
        // Stop asking: a reply or a failure ended the run.
        bool stop = false;
    };

    // A new run (or a cancelled one): every text empty.
    void reset();
    // Takes one answer of main_account_auth_result.
    Step take(const QString& answer);

    const QString& stateMessage() const { return stateMessage_; }
    const QString& failureMessage() const { return failureMessage_; }
    const QString& url() const { return url_; }
    // Another sign-in started: this one's failure is no longer shown.
    void clearFailure() { failureMessage_.clear(); }

    // The button's label for a provider name: "GitHub", "GitLab", or the
    // name with its first letter upper case.
    static QString label(const QString& name);
    // The bundled icon's key: the known providers by their lower-case
    // name, "default" for the others.
    static QString iconKey(const QString& name);

private:
    QString stateMessage_;
    QString failureMessage_;
    QString url_;
};

} // namespace app
