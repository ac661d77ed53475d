#pragma once

// Checking and storing the four server settings, and their exchange as one
// line of text through the clipboard.

#include "models/base/observable.h"
#include "models/shell/server_config.h"

#include <QFuture>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

struct ServerConfigFields {
    QPointer<QLineEdit> idServer;
    QPointer<QLineEdit> relayServer;
    QPointer<QLineEdit> apiServer;
    QPointer<QLineEdit> key;
    ServerConfig values() const; // trimmed, as typed
    void fill(const ServerConfig& config) const;
};

// The error texts under the ID, relay and API server fields.
class ServerConfigErrors : public QObject {
    Q_OBJECT
public:
    ObservableText idServer;
    ObservableText relayServer;
    ObservableText apiServer;
};

// Cleans the config, puts it into the fields when given, and checks it:
// the ID and relay servers with the core, the API server by its scheme.
// Answers the cleaned config when every check passed.
QFuture<std::optional<ServerConfig>> checkServerConfig(engine::Engine& engine,
                                                       const std::optional<ServerConfigFields>& fields,
                                                       ServerConfigErrors& errors, const ServerConfig& config);
// Checks, then stores the four options in order; signs the user out of the
// old account server when the server in force changed. False when a check failed.
QFuture<bool> setServerConfig(engine::Engine& engine, const std::optional<ServerConfigFields>& fields,
                              ServerConfigErrors& errors, const ServerConfig& config);

// Fills the fields from a configuration text and checks them. Nothing is
// stored: the dialog's OK stores what the fields then hold.
std::optional<ServerConfig> importConfig(engine::Engine& engine, QWidget* anchor, const ServerConfigFields& fields,
                                         ServerConfigErrors& errors, const QString& text);
// Puts the fields' configuration text on the clipboard.
QString exportConfig(engine::Engine& engine, QWidget* anchor, const ServerConfigFields& fields);

// The import and export buttons of a dialog's title row.
QWidget* serverConfigImportExportWidgets(engine::Engine& engine, const ServerConfigFields& fields,
                                         ServerConfigErrors& errors);

} // namespace app
