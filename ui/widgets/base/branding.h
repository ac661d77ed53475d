#pragma once

#include <QImage>
#include <QLabel>
#include <QSize>
#include <QString>
#include <QWidget>

class QProgressBar;

namespace engine {
class Engine;
}

namespace app {

// Where "powered by" leads: our own site, not a setting.
inline constexpr const char* kPoweredByUrl = "https://pellora.org";
// The privacy statement, linked from the about page and the install page's
// agreement.
inline constexpr const char* kPrivacyPageUrl = "https://pellora.org/privacy";

// Opens a web link in the system browser; anything but an http or https link
// is refused. Answers whether it was handed on.
bool openInBrowser(const QString& link);

// A picture of the application's assets (":/assets/...") scaled to fit within
// `bound`, keeping its proportions; an empty widget when it can't be loaded.
QWidget* assetImage(const QString& path, const QSize& bound, QWidget* parent = nullptr);
// The first of `candidates` that loads (PNG or SVG), at size x size; an empty
// widget when none does.
QWidget* assetIcon(const QStringList& candidates, int size, QWidget* parent = nullptr);

// "assets/logo.png" within `bound`.
QWidget* loadLogo(QWidget* parent = nullptr, QSize bound = QSize(300, 60));
// "assets/icon.png" at size x size, or "assets/icon.svg" when the PNG fails.
QWidget* loadIcon(int size, QWidget* parent = nullptr);
// The platform's picture, "assets/<mac|linux|android|win>.svg", at size x size;
// an empty square for an empty platform name.
QWidget* getPlatformImage(const QString& platform, int size = 50, QWidget* parent = nullptr);

// "powered by" as a link to our site; nothing when the build hides it.
QWidget* loadPowered(engine::Engine& engine, QWidget* parent = nullptr);

class PoweredByLabel : public QLabel {
    Q_OBJECT
public:
    explicit PoweredByLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void opened(bool handedOn);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The warning shown while the ID still has the preset password.
class PresetPasswordWarning : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, warning, error, none };

    explicit PresetPasswordWarning(engine::Engine& engine, QWidget* parent = nullptr);

    State state() const { return state_; }
    // `removeWarning` is the build's "remove-preset-password-warning"; only
    // "N" keeps the warning.
    void showAnswer(bool presetPassword, const QString& removeWarning);
    void showError(const QString& error);

signals:
    void stateChanged(app::PresetPasswordWarning::State state);

private:
    void clear();
    void setState(State state);

    engine::Engine& engine_;
    State state_ = State::loading;
};

// Asks the core whether the preset password is in use (a progress bar
// meanwhile) and shows the warning when it is and the build keeps it.
PresetPasswordWarning* buildPresetPasswordWarning(engine::Engine& engine, QWidget* parent = nullptr);

// The drive picture of the file manager, 200 x 200, decoded on first use.
const QImage& iconHardDrive();

} // namespace app
