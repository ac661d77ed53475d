/*
 * Gives each method channel's name as a `QString`, so that the user interface and the plugins can
 * address a channel by one shared spelling. The functions are inline, so the header can be
 * included from many sources, and `QStringLiteral` builds the text at compile time. A changed name
 * has to reach both sides together, or calls find no handler.
 */
#pragma once

#include <QString>

// Names of the method channels between the user interface and the plugins.
namespace engine::channels {

inline QString hostChannel() { return QStringLiteral("org.pellora.pellora/macos"); }
inline QString windowfleetWindow() { return QStringLiteral("org.pellora.windowfleet/gui_multi_window"); }
// This name begins with the whole of `windowfleetWindow()`, so the two must be compared in full,
// not by prefix.
inline QString windowfleetInterWindow()
{
    return QStringLiteral("org.pellora.windowfleet/gui_multi_window_channel");
}
inline QString windowManager() { return QStringLiteral("org.pellora.window_manager"); }
inline QString screenList() { return QStringLiteral("org.pellora.screen_list"); }
inline QString windowSize() { return QStringLiteral("org.pellora.window_size"); }
// Unlike the others, this name and the next carry no "org.pellora." prefix.
inline QString pixelpost() { return QStringLiteral("pixelpost"); }
inline QString cursorcraft() { return QStringLiteral("cursorcraft"); }
inline QString dropTarget() { return QStringLiteral("org.pellora.drop_target"); }
inline QString deepLinks() { return QStringLiteral("org.pellora.deep_links"); }
inline QString urlLauncher() { return QStringLiteral("org.pellora.url_launcher"); }
inline QString deviceInfo() { return QStringLiteral("org.pellora.device_info"); }
inline QString packageInfo() { return QStringLiteral("org.pellora.package_info"); }
inline QString standardDirs() { return QStringLiteral("org.pellora.standard_dirs"); }
inline QString keepAwake() { return QStringLiteral("org.pellora.keep_awake"); }
inline QString fileSelector() { return QStringLiteral("org.pellora.file_selector"); }
inline QString sqliteStore() { return QStringLiteral("org.pellora.sqlite_store"); }
inline QString videoPlayer() { return QStringLiteral("org.pellora.video_player"); }

} // namespace engine::channels
