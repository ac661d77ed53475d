#pragma once

#include <QMarginsF>
#include <QString>
#include <QStringList>

namespace app {

// The kind of a window; the number is the "type" field of every window request.
enum class WindowType { Main = 0, RemoteDesktop = 1, FileTransfer = 2, ViewCamera = 3, PortForward = 4, Terminal = 5, Unknown };

WindowType windowTypeFromInt(long long value);
// The kind's name, as it ends the option keys of saved window frames: the
// `name` of its row in consts/window_kind.h ("Unknown" for Unknown).
QString windowTypeName(WindowType kind);

// The role the running window engine plays.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

// Platform flags of this build: the desktop, macOS-shaped product.
inline constexpr bool isDesktop = true;
inline constexpr bool isMacOS = true;
inline constexpr bool isMobile = false;
inline constexpr bool isIOS = false;
inline constexpr bool isAndroid = false;
inline constexpr bool isLinux = false;
inline constexpr bool isWindows = false;
inline constexpr bool isWin10 = false;

inline constexpr double kWindowBorderWidth = 1.0;
inline constexpr double kNewWindowOffset = 30.0;
inline const QMarginsF kDragToResizeAreaPadding{0, 0, 0, 0};

// Every window offers these locales, in this order.
const QStringList& supportedLocales();

} // namespace app
