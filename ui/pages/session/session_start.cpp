/*
 * Turns the loose key/value map of a window request into a typed SessionStart. Optional values are
 * read through given(), so an absent flag reads false while absent display values leave the
 * struct's own defaults in place. The window's kind sets the type flags and decides which of the
 * two tokens is looked at.
 */
#include "pages/session/session_start.h"

namespace app {
namespace {

std::optional<QVariant> given(const QVariantMap& request, const char* key)
{
    // A key that is present but holds a null value counts as absent, the same as a missing key, so
    // callers need just one test.
    const QVariant v = request.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? std::optional<QVariant>(v) : std::nullopt;
}

std::optional<QString> optText(const QVariantMap& request, const char* key)
{
    const auto v = given(request, key);
    return v ? std::optional<QString>(v->toString()) : std::nullopt;
}

bool flag(const QVariantMap& request, const char* key)
{
    const auto v = given(request, key);
    return v && v->toBool();
}

} // namespace

SessionStart sessionStartOf(const QVariantMap& request, const WindowKind& kind)
{
    SessionStart s;
    s.id = request.value(QStringLiteral("id")).toString();
    s.forceRelay = flag(request, "forceRelay");
    s.isSharedPassword = flag(request, "isSharedPassword");
    s.password = optText(request, "password").value_or(QString());
    s.isViewCamera = kind.type == WindowType::ViewCamera;
    s.isFileTransfer = kind.type == WindowType::FileTransfer;
    s.isPortForward = kind.type == WindowType::PortForward;
    s.isTerminal = kind.type == WindowType::Terminal;
    s.isRdp = flag(request, "isRDP");
    // A remote desktop may take over another window's session; the other
    // kinds connect with a token instead.
    if (kind.type == WindowType::RemoteDesktop) {
        s.switchUuid = optText(request, "switch_uuid");
    } else {
        s.connToken = optText(request, "connToken");
    }
    if (const auto tabWindow = given(request, "tab_window_id")) {
        s.tabWindowId = tabWindow->toLongLong();
    }
    if (const auto display = given(request, "display")) {
        s.display = display->toInt();
    }
    // An absent list leaves s.displays untouched, while a present but empty one assigns an empty
    // list. Entries that do not convert to a number become 0, as toInt() does.
    if (const auto displays = given(request, "displays")) {
        QList<qint32> list;
        for (const QVariant& d : displays->toList()) {
            list << d.toInt();
        }
        s.displays = list;
    }
    return s;
}

} // namespace app
