/*
 * Takes paths apart and rebuilds them by text alone, in POSIX or Windows style as the caller says,
 * without asking the file system. Everything rests on rootLength, which finds where the root ends;
 * the rest of the path is then cut into components. getOtherSidePath combines the pieces: relative
 * finds the steps below the source folder, validName checks each for the destination and join
 * appends it.
 */
#include "models/files/path_util.h"

#include <array>

namespace app {
namespace {

// Number of characters the root takes up, its closing separator included: 3 for "C:\a", 1 for
// "\a", and 0 for "C:a" or "a\b". Callers use it as the index where the components begin.
qsizetype rootLength(const QString& p, bool windows)
{
    if (p.isEmpty()) {
        return 0;
    }
    if (!windows) {
        return p.front() == QLatin1Char('/') ? 1 : 0;
    }
    const auto sep = [&](qsizetype i) { return i < p.size() && PathUtil::isSeparator(p[i], true); };
    if (p.size() >= 3 && p[0].isLetter() && p[0].unicode() < 128 && p[1] == QLatin1Char(':') && sep(2)) {
        return 3;
    }
    if (sep(0) && sep(1)) {
        // UNC: \\server\share, with the separator after the share.
        qsizetype i = 2;
        // First the server name, then the share. "\\srv\share\a" gives 12, just before the "a";
        // "\\srv" without a share is root as a whole and gives 5.
        while (i < p.size() && !sep(i)) {
            ++i;
        }
        if (i < p.size()) {
            ++i;
            while (i < p.size() && !sep(i)) {
                ++i;
            }
            if (i < p.size()) {
                ++i;
            }
        }
        return i;
    }
    return sep(0) ? 1 : 0;
}

// Empty parts are dropped, so repeated and trailing separators don't matter: "a//b/" gives "a" and
// "b".
QStringList components(const QString& p, qsizetype from, bool windows)
{
    QStringList out;
    QString part;
    for (qsizetype i = from; i < p.size(); ++i) {
        if (PathUtil::isSeparator(p[i], windows)) {
            if (!part.isEmpty()) {
                out.append(part);
                part.clear();
            }
        } else {
            part.append(p[i]);
        }
    }
    if (!part.isEmpty()) {
        out.append(part);
    }
    return out;
}

// For comparing only, never for output: "//Srv/Share" and "\\srv\share\" both become
// "\\srv\share\".
QString normalRoot(const QString& root, bool windows)
{
    if (!windows) {
        return root;
    }
    QString r = root.toLower();
    r.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (!r.isEmpty() && !r.endsWith(QLatin1Char('\\'))) {
        r.append(QLatin1Char('\\'));
    }
    return r;
}

bool isWindowsDeviceName(const QString& name)
{
    static const std::array<const char*, 4> plain{"con", "prn", "aux", "nul"};
    const QString lower = name.toLower();
    for (const char* d : plain) {
        if (lower == QLatin1String(d)) {
            return true;
        }
    }
    // The length of 4 keeps "com10" out, and the digit range keeps out "com0".
    return lower.size() == 4 && (lower.startsWith(QLatin1String("com")) || lower.startsWith(QLatin1String("lpt")))
        && lower[3] >= QLatin1Char('1') && lower[3] <= QLatin1Char('9');
}

} // namespace

QString PathUtil::root(const QString& path, bool windows)
{
    return path.left(rootLength(path, windows));
}

QString PathUtil::join(const QString& a, const QString& b, bool windows)
{
    if (b.isEmpty()) {
        return a;
    }
    if (a.isEmpty() || rootLength(b, windows) > 0) {
        return b;
    }
    // Keeps a root from getting a second separator: "/" and "a" give "/a".
    if (isSeparator(a.back(), windows)) {
        return a + b;
    }
    return a + separator(windows) + b;
}

QString PathUtil::dirname(const QString& path, bool windows)
{
    const qsizetype rootLen = rootLength(path, windows);
    // Three passes from the end, none going past the root: trailing separators, the last
    // component, then the separators before it. "/a//b/" shrinks to "/a//b", "/a//" and at last
    // "/a".
    qsizetype end = path.size();
    while (end > rootLen && isSeparator(path[end - 1], windows)) {
        --end;
    }
    // Nothing is left beyond the root: the path was a bare root or empty.
    if (end == rootLen) {
        return rootLen > 0 ? path.left(rootLen) : QStringLiteral(".");
    }
    qsizetype cut = end;
    while (cut > rootLen && !isSeparator(path[cut - 1], windows)) {
        --cut;
    }
    if (cut == rootLen) {
        return rootLen > 0 ? path.left(rootLen) : QStringLiteral(".");
    }
    while (cut > rootLen && isSeparator(path[cut - 1], windows)) {
        --cut;
    }
    return cut == rootLen ? path.left(rootLen) : path.left(cut);
}

QStringList PathUtil::split(const QString& path, bool windows)
{
    const qsizetype rootLen = rootLength(path, windows);
    QStringList out;
    if (rootLen > 0) {
        out.append(path.left(rootLen));
    }
    out.append(components(path, rootLen, windows));
    return out;
}

bool PathUtil::validName(const QString& name, bool windows)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    if (!windows) {
        // A zero character would end the name early in the system's C calls.
        return !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
    }
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    for (QChar c : name) {
        if (forbidden.contains(c)) {
            return false;
        }
    }
    // Windows drops trailing dots and blanks, so such a name would end up as a different one.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) {
        return false;
    }
    return !isWindowsDeviceName(name);
}

// A path equal to the folder gives an empty list, which is not the same as none.
std::optional<QStringList> PathUtil::relative(const QString& path, const QString& folder, bool windows)
{
    const qsizetype pathRoot = rootLength(path, windows);
    const qsizetype folderRoot = rootLength(folder, windows);
    if (normalRoot(path.left(pathRoot), windows) != normalRoot(folder.left(folderRoot), windows)) {
        return std::nullopt;
    }
    const QStringList p = components(path, pathRoot, windows);
    const QStringList f = components(folder, folderRoot, windows);
    // Refused in both paths, because the comparison is by text: "/a/../b" would otherwise pass as
    // lying under "/a".
    for (const QString& part : p + f) {
        if (part == QLatin1String(".") || part == QLatin1String("..")) {
            return std::nullopt;
        }
    }
    // Also keeps p[i] below within range.
    if (p.size() < f.size()) {
        return std::nullopt;
    }
    const Qt::CaseSensitivity cs = windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Whole components are compared, so "/data2/x" is not under "/data" although its text begins
    // the same.
    for (qsizetype i = 0; i < f.size(); ++i) {
        if (p[i].compare(f[i], cs) != 0) {
            return std::nullopt;
        }
    }
    return p.mid(f.size());
}

std::optional<QString> PathUtil::getOtherSidePath(const QString& sourceFolder, const QString& path,
                                                  bool sourceIsWindows, const QString& destFolder,
                                                  bool destIsWindows)
{
    // With source "/home/u" and destination "D:\in", the path "/home/u/x/y" gives the steps "x"
    // and "y" and comes out as "D:\in\x\y".
    const auto rel = relative(path, sourceFolder, sourceIsWindows);
    if (!rel) {
        return std::nullopt;
    }
    QString out = destFolder;
    for (const QString& part : *rel) {
        // Must precede the join, which would let a part with its own root replace the destination.
        // A POSIX file named "a\b" is one component there but is refused for Windows.
        if (!validName(part, destIsWindows)) {
            return std::nullopt;
        }
        out = join(out, part, destIsWindows);
    }
    return out;
}

} // namespace app
