// The modified column's text: local time as YYYY-MM-DD HH:MM:SS, the same
// as Qt writes it, on both sides of a daylight-saving change.

#include "widgets/files/file_manager_view.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <ctime>
#include <optional>

namespace app {
namespace {

TEST(FileListModel, ModifiedIsLocalTimeAsQtWritesIt)
{
    const std::optional<QByteArray> previous =
        qEnvironmentVariableIsSet("TZ") ? std::optional<QByteArray>(qgetenv("TZ")) : std::nullopt;
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    const qint64 times[] = {
        0,           1700000000,
        1711846799,  // 2024-03-31 01:59:59 CET, the second before summer time
        1711846800,  // 03:00:00 CEST
        4102444800,  // 2100
        -86400,      // 1969-12-31
        1000000000000000, // beyond what the C library converts: Qt's text
    };
    for (const qint64 t : times) {
        Entry e;
        e.modifiedTime = t;
        EXPECT_EQ(FileListModel::formatModified(e).toStdString(),
                  QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString())
            << t;
    }
    Entry summer;
    summer.modifiedTime = 1711846800;
    EXPECT_EQ(FileListModel::formatModified(summer).toStdString(), "2024-03-31 03:00:00");
    if (previous) {
        qputenv("TZ", *previous);
    } else {
        qunsetenv("TZ");
    }
    ::tzset();
}

} // namespace
} // namespace app
