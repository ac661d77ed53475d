/*
 * Moves a light, dark or system choice between the stored option, the mode shown here and the
 * core. A choice enters through changeDarkMode and a platform switch through
 * platformBrightnessChanged; both update currentMode_ and emit the signal before any call to the
 * core. The window frame is set from the stored option, not from currentMode_, so storing has to
 * come first.
 */
#include "models/shell/theme.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/window_role.h"
#include "models/base/future_coroutine.h"
#include "models/platform/platform_channel.h"

#include <QPointer>

#include <exception>

namespace app {

Theme::Theme(engine::Engine& engine)
    : engine_(engine), platform_(engine.registry().get<PlatformFFI>()), role_(engine.registry().get<WindowRole>()),
      options_(engine.registry().get<AppOptions>())
{
}

Theme::~Theme() = default;

void Theme::registerEventHandlers()
{
    if (role_.isMainWindow()) {
        return;
    }
    // The handler may still be called after this object is gone; the guarded pointer then reads as
    // null and the event is dropped.
    QPointer<Theme> self(this);
    platform_.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), [self](const QVariantMap& event) {
        if (!self || !event.contains(QStringLiteral("dark"))) {
            return coro::ready();
        }
        return self->changeDarkMode(themeModeFromText(event.value(QStringLiteral("dark")).toString()));
    });
}

ThemeMode Theme::themeModePreference()
{
    return themeModeFromText(options_.get(kTheme));
}

void Theme::setThemeModeQuietly(ThemeMode mode)
{
    currentMode_ = mode;
    emit themeModeChanged(mode);
}

QFuture<void> Theme::changeDarkMode(ThemeMode mode)
{
    currentMode_ = mode;
    emit themeModeChanged(mode);
    if (!role_.isMainWindow()) {
        co_return;
    }
    // Must finish before updateSystemWindowTheme below, which reads the preference back from the
    // options and would otherwise apply the old one.
    co_await options_.store(kTheme, themeOptionValue(mode, options_.isCustomClient()));
    // The window's own frame follows even when the core could not pass the
    // change on; the caller still hears of that failure.
    std::exception_ptr failure;
    try {
        co_await coreOf(engine_).mainChangeTheme(themeModeName(mode));
    } catch (...) {
        failure = std::current_exception();
    }
    updateSystemWindowTheme();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void Theme::platformBrightnessChanged(bool light)
{
    platformIsLight_ = light;
    if (themeModePreference() != ThemeMode::system) {
        return;
    }
    // Holds the concrete light or dark here, while the stored preference stays system, so later
    // platform switches are still followed.
    currentMode_ = light ? ThemeMode::light : ThemeMode::dark;
    emit themeModeChanged(currentMode_);
    updateSystemWindowTheme();
    if (role_.isMainWindow()) {
        coreOf(engine_).mainChangeTheme(themeModeName(currentMode_));
    }
}

QFuture<void> Theme::updateSystemWindowTheme()
{
    const ThemeMode preference = themeModePreference();
    // Under a system preference the frame is left alone and the platform channel isn't called.
    if (preference == ThemeMode::system) {
        return coro::ready();
    }
    return engine_.registry().get<PePlatformChannel>().changeSystemWindowTheme(
        preference == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light);
}

} // namespace app
