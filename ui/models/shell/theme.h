#pragma once

#include "models/shell/theme_values.h"

#include <QFuture>
#include <QObject>

namespace engine {
class Engine;
}

namespace app {

class AppOptions;
class PlatformFFI;
class WindowRole;

// The palette in force in this window: the stored preference, the mode the
// window shows, and following the platform's brightness while the preference
// is system. The main window stores a change and tells the core, which tells
// the other windows through their "theme" event. One per engine, in its
// registry.
class Theme : public QObject {
    Q_OBJECT
public:
    explicit Theme(engine::Engine& engine);
    ~Theme() override;

    // Registers the core's "theme" event, except in the main window (which
    // sends it).
    void registerEventHandlers();

    ThemeMode themeModePreference();
    ThemeMode currentThemeMode() const { return currentMode_; }
    // The mode read at set-up: the window repaints, nothing is stored or sent.
    void setThemeModeQuietly(ThemeMode mode);
    void setPlatformIsLight(bool light) { platformIsLight_ = light; }
    bool platformIsLight() const { return platformIsLight_; }
    ThemeMode effectiveThemeMode() const { return app::currentThemeMode(currentMode_, platformIsLight_); }
    QFuture<void> changeDarkMode(ThemeMode mode);
    // The platform turned light or dark. Followed only while the preference
    // is system; the main window also tells the core, which tells the others.
    void platformBrightnessChanged(bool light);
    QFuture<void> updateSystemWindowTheme();

signals:
    // The palette in force changed; views repaint.
    void themeModeChanged(app::ThemeMode mode);

private:
    engine::Engine& engine_;
    PlatformFFI& platform_;
    WindowRole& role_;
    AppOptions& options_;
    ThemeMode currentMode_ = ThemeMode::system;
    bool platformIsLight_ = true;
};

} // namespace app
