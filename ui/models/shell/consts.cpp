/*
 * Converts window kinds from the numbers used in window requests and to the names used in option
 * keys, and holds the list of offered locales. Numbers and kinds that are not known end as Unknown
 * and do not fail.
 */
#include "models/shell/consts.h"

namespace app {

WindowType windowTypeFromInt(long long value)
{
    // 5 is Terminal, the last real kind, so a new kind must raise this bound. The test precedes
    // the cast because a large number could narrow to a valid kind: 4294967296 would become 0,
    // Main.
    if (value < 0 || value > 5) {
        return WindowType::Unknown;
    }
    return static_cast<WindowType>(value);
}

QString windowTypeName(WindowType kind)
{
    switch (kind) {
    case WindowType::Main:
        return QStringLiteral("Main");
    case WindowType::RemoteDesktop:
        return QStringLiteral("RemoteDesktop");
    case WindowType::FileTransfer:
        return QStringLiteral("FileTransfer");
    case WindowType::ViewCamera:
        return QStringLiteral("ViewCamera");
    case WindowType::PortForward:
        return QStringLiteral("PortForward");
    case WindowType::Terminal:
        return QStringLiteral("Terminal");
    // No default label, so a compiler that checks switches can point out a kind added without a
    // name.
    case WindowType::Unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

const QStringList& supportedLocales()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList locales = {
        QStringLiteral("en-US"), QStringLiteral("zh-CN"), QStringLiteral("zh-TW"), QStringLiteral("zh-SG"),
        QStringLiteral("fr"),    QStringLiteral("de"),    QStringLiteral("it"),    QStringLiteral("ja"),
        QStringLiteral("cs"),    QStringLiteral("pl"),    QStringLiteral("ko"),    QStringLiteral("hu"),
        QStringLiteral("pt"),    QStringLiteral("ru"),    QStringLiteral("sk"),    QStringLiteral("id"),
        QStringLiteral("da"),    QStringLiteral("eo"),    QStringLiteral("tr"),    QStringLiteral("kz"),
        QStringLiteral("es"),    QStringLiteral("nl"),    QStringLiteral("nb"),    QStringLiteral("et"),
        QStringLiteral("eu"),    QStringLiteral("bg"),    QStringLiteral("be"),    QStringLiteral("vn"),
        QStringLiteral("uk"),    QStringLiteral("fa"),    QStringLiteral("ca"),    QStringLiteral("el"),
        QStringLiteral("sv"),    QStringLiteral("sq"),    QStringLiteral("sr"),    QStringLiteral("th"),
        QStringLiteral("sl"),    QStringLiteral("ro"),    QStringLiteral("lt"),    QStringLiteral("lv"),
        QStringLiteral("ar"),    QStringLiteral("he"),    QStringLiteral("hr")};
    return locales;
}

} // namespace app
