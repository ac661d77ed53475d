#pragma once

// Setting up and reading the stand-in core from view tests, which can't
// reach the generated core API.

#include "core/stand_in.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace app::test {

// The stand-in reads its options file when it first serves a HOME; tests
// write it before the window starts.
inline void seedCoreOptions(const QJsonObject& options)
{
    const std::filesystem::path dir = core::stateDirectory();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "state.json")
        << QJsonDocument(QJsonObject{{QStringLiteral("options"), options}}).toJson().toStdString();
}

// The test peer's scripted answers, written before the session starts.
inline void writeTestAnswers(const char* json)
{
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "test_answers.json") << json;
}

// How often the core was called by this name so far.
inline int coreCallCount(const std::string& function)
{
    const auto lines = core::readCallLog();
    const std::string needle = "\"" + function + "\"";
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(needle) != std::string::npos;
    }));
}

// The calls of one core function so far, each as its arguments, once the
// core's queued work is done.
inline std::vector<QJsonObject> coreCalls(const char* function)
{
    core::drainCoreTasks(5000);
    std::vector<QJsonObject> out;
    for (const std::string& line : core::readCallLog()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.value(QStringLiteral("fn")).toString() == QLatin1String(function)) {
            out.push_back(o.value(QStringLiteral("args")).toObject());
        }
    }
    return out;
}

} // namespace app::test
