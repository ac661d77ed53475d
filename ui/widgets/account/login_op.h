#pragma once

// The identity providers under the login form: one "Continue with" button
// per provider, the running sign-in's messages under its button and a
// cancel button. Only one sign-in runs at a time; every button follows the
// login dialog's `currentOp`.

#include "models/account/provider_sign_in.h"

#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace engine {
class Engine;
}

namespace app {

class ObservableText;

// One provider the account server offers; `icon` is an SVG image as text.
struct ConfigOP {
    QString name;
    std::optional<QString> icon;
};

// Where a provider's sign-in page is opened (the system browser); tests put
// their own into the window's registry.
struct ProviderPageOpener {
    std::function<void(const QString& url)> open;
};

// The provider's icon, `width` wide: its own SVG text when it draws (at
// most 64 KB), else the bundled icon of the provider or the default one.
QPixmap providerIcon(const QString& name, const std::optional<QString>& svg, int width);

// One provider: its button, the running sign-in's status line and cancel
// button. `onAuthBody` gets the account server's sign-in reply.
class WidgetOP : public QWidget {
    Q_OBJECT
public:
    WidgetOP(engine::Engine& engine, ConfigOP config, ObservableText& currentOp,
             std::function<void(const QJsonObject&)> onAuthBody, QWidget* parent = nullptr);

    const ProviderSignIn& flow() const { return flow_; }

private:
    void press();
    void cancel();
    void poll();
    void followCurrentOp();
    void showState();
    bool running() const;

    QPointer<engine::Engine> engine_;
    ConfigOP config_;
    QPointer<ObservableText> currentOp_;
    std::function<void(const QJsonObject&)> onAuthBody_;
    ProviderSignIn flow_;
    QTimer poll_;
    QPushButton* button_;
    QWidget* status_;
    QLabel* stateText_;
    QLabel* failureText_;
    QWidget* gap_;
    QPushButton* cancel_;
};

// The column of providers, 200 wide, a divider between two providers.
QWidget* loginWidgetOP(engine::Engine& engine, const QList<ConfigOP>& providers, ObservableText& currentOp,
                       std::function<void(const QJsonObject&)> onAuthBody);

} // namespace app
