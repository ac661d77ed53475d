#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Paths of either side of a file transfer. The two sides may use different
// styles (a Windows peer seen from Linux), so std::filesystem, which knows
// only the host's, can't serve: these follow the common rules of each style.
//
// POSIX: "/" separates, "/" is the root.
// Windows: "\" is written, "/" and "\" both separate when read; a root is a
// drive ("C:\"), a UNC share ("\\server\share") or a single leading separator.
// "C:" alone is no root but an ordinary component.
class PathUtil {
public:
    // The root at the start of `path`, as written there; empty when it has none.
    static QString root(const QString& path, bool windows);
    // b appended to a with one separator (none when a is empty or already ends
    // with one); b when b has a root of its own; a when b is empty.
    static QString join(const QString& a, const QString& b, bool windows);
    // The path without its last component; a top-level item gives its root,
    // a root itself, a bare name ".".
    static QString dirname(const QString& path, bool windows);
    // The root, when there is one, followed by every component.
    static QStringList split(const QString& path, bool windows);
    // Whether `name` can be an entry of a folder of that side: non-empty, not
    // "." or "..", no separator (so no root); on Windows none of <>:"/\|?*,
    // no trailing dot or blank and no device name (CON, NUL, COM1 ...).
    static bool validName(const QString& name, bool windows);
    // The components that lead from `folder` down to `path`; none when `path`
    // does not lie under `folder` or a step is "." or "..".
    static std::optional<QStringList> relative(const QString& path, const QString& folder, bool windows);
    // `path` under `sourceFolder` moved to the same place under `destFolder`,
    // written in the destination's style. None when `path` is not under the
    // source folder or a component is no valid name on the destination, so a
    // peer's listing can never aim a write outside the destination folder.
    static std::optional<QString> getOtherSidePath(const QString& sourceFolder, const QString& path,
                                                   bool sourceIsWindows, const QString& destFolder,
                                                   bool destIsWindows);
    static QChar separator(bool windows) { return windows ? QLatin1Char('\\') : QLatin1Char('/'); }
    static bool isSeparator(QChar c, bool windows)
    {
        return c == QLatin1Char('/') || (windows && c == QLatin1Char('\\'));
    }
};

} // namespace app
