#include "font_warm_up.h"
#include "host_channel.h"

#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include "harrowin_process.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLibrary>
#include <QProcess>

#include <optional>

namespace runner {
namespace {

TEST(SystemMicrophone, AnswersFromTheModuleOrAsNoDeviceWithoutIt)
{
    struct Row {
        const char* name;
        QString modulePath;
        bool moduleThere;
    } rows[] = {
        {"module beside the executables", test::inBinDir(kMicrophoneModule), true},
        {"no such module", test::inBinDir("no_such_microphone_module"), false},
    };
    for (const Row& row : rows) {
        const auto access = systemMicrophoneAccess(row.modulePath);
        const int status = access->status();
        if (row.moduleThere) {
            QLibrary module(row.modulePath);
            EXPECT_NE(module.resolve("pellora_audio_input_count"), nullptr) << module.errorString().toStdString();
            // This machine may or may not have a capture device; "not yet asked" never applies here.
            EXPECT_TRUE(status == 1 || status == -1) << row.name << ": " << status;
        } else {
            EXPECT_EQ(status, -1) << row.name;
        }
        EXPECT_EQ(access->status(), status) << row.name << ": asked twice, the same answer";
        std::optional<bool> granted;
        access->request([&](bool g) { granted = g; });
        ASSERT_TRUE(granted.has_value()) << row.name;
        EXPECT_EQ(*granted, status == 1) << row.name;
    }
}

TEST(FontWarmUp, RunsBesideFontUseOnTheGuiThread)
{
    QString familyOnGuiThread;
    int advance = 0;
    {
        const FontWarmUp warmUp;
        // The GUI thread lays out text while the warm-up may still be filling the database.
        QLabel label(QStringLiteral("Pellora"));
        advance = QFontMetrics(label.font()).horizontalAdvance(label.text());
        familyOnGuiThread = label.fontInfo().family();
        label.adjustSize();
    }
    EXPECT_GT(advance, 0);
    EXPECT_FALSE(familyOnGuiThread.isEmpty());
    EXPECT_FALSE(QFontDatabase::families().isEmpty());
}

// Which of the named libraries the running process has mapped.
QStringList mappedOf(qint64 pid, const QStringList& names)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("<maps unreadable>")};
    }
    const QByteArray all = maps.readAll();
    QStringList found;
    for (const QString& name : names) {
        if (all.contains(name.toUtf8())) {
            found.append(name);
        }
    }
    return found;
}

TEST(Harrowin, ShowsItsMainWindowWithoutTheMultimediaNetworkTlsOrRasterImagePlugins)
{
    // The first two would load a few dozen libraries with every start for
    // features used later if ever: the microphone query and the deep-link
    // socket. OpenSSL comes with the core's network module, on its first
    // request. The image plugins for formats the window does not show would
    // be loaded only to be asked whether they read its PNG logo.
    test_support::TempDir home;
    QProcess process;
    process.setProcessEnvironment(test::programEnvironment(&home));
    process.start(test::inBinDir("Harrowin"), {});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    const QByteArray out = test::readUntil(process, "pellora: main window shown");
    const QStringList mapped = process.state() == QProcess::Running
                                   ? mappedOf(process.processId(),
                                              {QStringLiteral("libQt6Multimedia"), QStringLiteral("libQt6Network"),
                                               QStringLiteral("libpulse"), QStringLiteral("libssl"),
                                               QStringLiteral("libcrypto"), QStringLiteral("pellora_core_net"),
                                               QStringLiteral("libqjpeg"),
                                               QStringLiteral("libqgif"), QStringLiteral("libqico")})
                                   : QStringList{QStringLiteral("<process ended>")};
    process.kill();
    process.waitForFinished(5000);
    ASSERT_TRUE(out.contains("pellora: main window shown")) << out.toStdString();
    EXPECT_TRUE(mapped.isEmpty()) << mapped.join(QStringLiteral(", ")).toStdString();
}

} // namespace
} // namespace runner
