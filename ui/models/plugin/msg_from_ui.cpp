/*
 * Turns a press or a checkbox change into the JSON bytes a plugin receives, looking up the
 * plugin's name in the manager's list on the way.
 */
#include "models/plugin/msg_from_ui.h"

#include "models/plugin/plugin_manager.h"

#include <nlohmann/json.hpp>

namespace app {

QString MsgFromUi::toString() const
{
    // Ordered keys: the plugin may read the text as it comes.
    nlohmann::ordered_json j;
    j["id"] = id.toStdString();
    j["name"] = name.toStdString();
    j["location"] = location.toStdString();
    j["key"] = key.toStdString();
    j["value"] = value.toStdString();
    j["action"] = action.toStdString();
    return QString::fromStdString(j.dump());
}

QByteArray makePluginEvent(const PluginManager* plugins, const QString& pluginId, const QString& location,
                           const QString& key, std::optional<bool> value)
{
    const PluginInfo* plugin = plugins ? plugins->getPlugin(pluginId) : nullptr;
    MsgFromUi msg;
    msg.id = pluginId;
    msg.name = plugin ? plugin->meta().name : QString();
    msg.location = location;
    msg.key = key;
    // A ticked box gives "1", an unticked one "0" and a press an empty text, so a press stays
    // distinct from unticking. The action field is not set here and goes out empty.
    msg.value = value ? (*value ? QStringLiteral("1") : QStringLiteral("0")) : QString();
    return msg.toString().toUtf8();
}

} // namespace app
