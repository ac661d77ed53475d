// `Harrowin --cm` as a whole, driven by the stand-in core's client script.
#include "harrowin_process.h"

#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>

namespace {

using test_support::waitUntil;

// The fields are taken by value and extended, so step(600, "chat", ...) gives an object with at_ms
// 600 and do "chat" beside the id and the text.
QJsonObject step(int atMs, const char* what, QJsonObject fields)
{
    fields.insert(QStringLiteral("at_ms"), atMs);
    fields.insert(QStringLiteral("do"), QLatin1String(what));
    return fields;
}

TEST(HarrowinConnectionManager, ListsItsClientAndEndsWhenTheLastTabIsGone)
{
    test_support::TempDir home;
    const auto dir = home.path() / ".local/share/Pellora/core";
    std::filesystem::create_directories(dir);
    // One client connects at 300 ms, writes at 600 ms and leaves at 1500 ms. It is the only one,
    // so its tab is also the last.
    const QJsonArray script{
        step(300, "connect",
             {{QStringLiteral("id"), 1}, {QStringLiteral("peer_id"), QStringLiteral("123456789")},
              {QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("authorized"), true}}),
        step(600, "chat", {{QStringLiteral("id"), 1}, {QStringLiteral("text"), QStringLiteral("hello")}}),
        step(1500, "disconnect", {{QStringLiteral("id"), 1}, {QStringLiteral("close"), true}}),
    };
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the process starts.
    std::ofstream(dir / "test_answers.json")
        << QJsonDocument(QJsonObject{{QStringLiteral("cm"), QJsonObject{{QStringLiteral("script"), script}}}})
               .toJson()
               .toStdString();

    QProcess process;
    process.setProcessEnvironment(runner::test::programEnvironment(&home));
    process.start(runner::test::inBinDir("Harrowin"), {QStringLiteral("--cm")});
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    // The last tab's removal closes the window and ends the process.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
    if (process.state() != QProcess::NotRunning) {
        // After a kill the exit status is no longer NormalExit, so a hanging program fails the
        // check below as well.
        process.kill();
        process.waitForFinished(5000);
    }
    // Checked beside the exit code, which has no meaning after a crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    QFile log(QString::fromStdString((dir / "call_log.jsonl").string()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray calls = log.readAll();
    // Exit code 0 could also come from a run that never reached the core; this entry in the log
    // rules that out.
    EXPECT_TRUE(calls.contains("\"cm_init\""));
}

} // namespace
