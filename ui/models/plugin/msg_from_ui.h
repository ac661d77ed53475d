#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace app {

class PluginManager;

// One user action on a plugin control, as the plugin receives it.
struct MsgFromUi {
    QString id;
    QString name;
    QString location;
    QString key;
    QString value;
    QString action;

    // {"id","name","location","key","value","action"} in this order.
    QString toString() const;
};

// The bytes `plugin_event` carries for a press (no value) or a checkbox
// change: the UTF-8 of the message's JSON text. The name is the plugin's
// as the list has it, empty when it is not listed.
QByteArray makePluginEvent(const PluginManager* plugins, const QString& pluginId, const QString& location,
                           const QString& key, std::optional<bool> value);

} // namespace app
