#pragma once

// Starting the built programs from runner tests, each with its own HOME and
// runtime folder on the offscreen platform.

#include "test_support/temp_home.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace runner::test {

// A program built beside the test programs.
inline QString inBinDir(const char* name)
{
    return QStringLiteral(PELLORA_BIN_DIR "/") + QLatin1String(name);
}

// The environment of a started program: HOME and the runtime folder in
// `home` (when given), the offscreen platform and the start-up markers.
inline QProcessEnvironment programEnvironment(const test_support::TempDir* home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (home) {
        const QString dir = QString::fromStdString(home->path().string());
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PELLORA_APP_ENTRY_MARKER"), QStringLiteral("1"));
    return env;
}

// Reads the program's output until it holds `marker`, the program ends or
// 30 s pass; answers what was read.
inline QByteArray readUntil(QProcess& process, const QByteArray& marker)
{
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains(marker) && t.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
    }
    return out;
}

} // namespace runner::test
