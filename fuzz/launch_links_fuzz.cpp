// Deep links and launch arguments as another program hands them over: the
// input is a link, and, split at line breaks, an argument list. A link's
// arguments read as launch arguments, and printing either hides passwords
// without failing.

#include "fuzz_support.h"
#include "models/shell/launch_links.h"

#include <QString>
#include <QStringList>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto args = app::urlLinkToCmdArgs(text)) {
        static_cast<void>(app::parseLaunchArgs(*args));
        static_cast<void>(app::redactLaunchArgs(*args));
    }
    static_cast<void>(app::redactLink(text));
    const QStringList args = text.split(QLatin1Char('\n'));
    static_cast<void>(app::parseLaunchArgs(args));
    static_cast<void>(app::redactLaunchArgs(args));
    static_cast<void>(app::decideUriLink(args, std::nullopt, text, QStringLiteral("pellora://")));
    static_cast<void>(app::decideUriLink({}, text, text, QStringLiteral("pellora://")));
    return 0;
}
