#pragma once

// The stand-in core's connection-manager script, as the tests write it.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>

namespace app::test {

// One step at once after cm_init.
inline QJsonObject cmStep(const char* what, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("do"), QLatin1String(what));
    if (!fields.contains(QStringLiteral("at_ms"))) {
        fields.insert(QStringLiteral("at_ms"), 0);
    }
    return fields;
}

inline QJsonObject cmConnect(int id, const char* peer, const char* name, bool authorized, const char* kind = "remote")
{
    return cmStep("connect", {{QStringLiteral("id"), id},
                              {QStringLiteral("peer_id"), QString::fromUtf8(peer)},
                              {QStringLiteral("name"), QString::fromUtf8(name)},
                              {QStringLiteral("kind"), QLatin1String(kind)},
                              {QStringLiteral("authorized"), authorized}});
}

// Writes the script into the answers file of `home`; the next cm_init plays it.
inline void writeCmScript(const std::filesystem::path& home, const QJsonArray& steps)
{
    const auto dir = home / ".local/share/Pellora/core";
    std::filesystem::create_directories(dir);
    const QJsonObject answers{{QStringLiteral("cm"), QJsonObject{{QStringLiteral("script"), steps}}}};
    std::ofstream(dir / "test_answers.json") << QJsonDocument(answers).toJson().toStdString();
}

} // namespace app::test
