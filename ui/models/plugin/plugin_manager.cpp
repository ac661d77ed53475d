/*
 * Keeps the list of plugins in step with the core's events and tells listeners when it changes.
 * handleEvent sorts an event into a full list, which rebuilds every entry, or a progress message,
 * which updates one entry found by its id. Both paths then move installed plugins to the front and
 * emit changed(). Messages from the plugins themselves take a separate route through
 * handlePluginEvent, which touches no list.
 */
#include "models/plugin/plugin_manager.h"

#include "models/base/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace app {
namespace {

// A required text; a missing or other value ends the reading of the list.
QString required(const QJsonObject& o, const char* key)
{
    // A missing key reads as undefined, which is not a string, so absence and a wrong type fail
    // through the same test.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) {
        throw std::runtime_error(std::string("\"") + key + "\" is missing or not a text");
    }
    return v.toString();
}

// An optional text: empty when absent, an error when of another type.
QString optional(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Only absence counts as empty: a JSON null is defined but not a string, so it throws.
    if (v.isUndefined()) {
        return {};
    }
    if (!v.isString()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    }
    return v.toString();
}

// Has two ways to refuse an entry. One without a source or meta object gives null and is skipped
// by the caller, while a bad field inside them throws and ends the reading of the whole list.
std::shared_ptr<PluginInfo> pluginFromJson(const QJsonValue& element)
{
    if (!element.isObject()) {
        throw std::runtime_error("an entry is not an object");
    }
    const QJsonObject o = element.toObject();
    if (!o.value(QStringLiteral("source")).isObject() || !o.value(QStringLiteral("meta")).isObject()) {
        return nullptr;
    }
    const QJsonObject source = o.value(QStringLiteral("source")).toObject();
    const QJsonObject meta = o.value(QStringLiteral("meta")).toObject();
    const QString sourceName = required(source, "name");
    // The result is dropped on purpose: the call is made for its type check, as are the ones below
    // whose value is not stored.
    optional(source, "url");
    optional(source, "description");
    PluginMeta m;
    m.id = required(meta, "id");
    m.name = required(meta, "name");
    m.version = required(meta, "version");
    m.description = optional(meta, "description");
    m.author = required(meta, "author");
    for (const char* key : {"home", "license", "source"}) {
        optional(meta, key);
    }
    // A publish_info that is not an object turns into an empty one, so both checks then pass.
    if (meta.contains(QStringLiteral("publish_info"))) {
        const QJsonObject publish = meta.value(QStringLiteral("publish_info")).toObject();
        optional(publish, "last_released");
        optional(publish, "published");
    }
    // The key must be present even for a plugin that is not installed; an empty text is what
    // installed() reads as "not installed".
    const QString installed = required(o, "installed_version");
    const QString invalid = optional(o, "invalid_reason");
    return std::make_shared<PluginInfo>(std::move(m), installed, invalid, sourceName);
}

} // namespace

PluginInfo::PluginInfo(PluginMeta meta, QString installedVersion, QString invalidReason, QString sourceName)
    : meta_(std::move(meta)),
      installedVersion_(std::move(installedVersion)),
      invalidReason_(std::move(invalidReason)),
      sourceName_(std::move(sourceName))
{
}

// The message carries no version, so a finished install is taken to be the listed one: with meta
// version "1.2", "finished" sets the installed version to "1.2" and needUpdate() turns false.
// Progress texts change no field but still emit changed().
void PluginInfo::setInstall(const QString& msg)
{
    if (msg.isEmpty() || msg == QLatin1String("finished")) {
        installedVersion_ = meta_.version;
    }
    emit changed();
}

// Here "finished" is treated as progress and leaves the version in place.
void PluginInfo::setUninstall(const QString& msg)
{
    if (msg.isEmpty()) {
        installedVersion_.clear();
    }
    emit changed();
}

// The returned pointer is borrowed from the list. handlePluginList drops the list's entries, so
// don't keep the pointer across events; plugins() gives shared pointers to hold on to.
PluginInfo* PluginManager::getPlugin(const QString& id) const
{
    const auto it = std::find_if(plugins_.begin(), plugins_.end(), [&id](const auto& p) { return p->meta().id == id; });
    return it == plugins_.end() ? nullptr : it->get();
}

void PluginManager::handleEvent(const QVariantMap& event)
{
    const auto text = [&event](const char* key) { return event.value(QLatin1String(key)).toString(); };
    const bool hasId = event.contains(QStringLiteral("id"));
    // The order of the tests decides when several keys are present: a list wins over progress, and
    // an install over an uninstall. Progress without an id cannot be assigned to a plugin and ends
    // in the warning.
    if (event.contains(QStringLiteral("plugin_list"))) {
        handlePluginList(text("plugin_list"));
    } else if (event.contains(QStringLiteral("plugin_install")) && hasId) {
        handleProgress(text("id"), text("plugin_install"), true);
    } else if (event.contains(QStringLiteral("plugin_uninstall")) && hasId) {
        handleProgress(text("id"), text("plugin_uninstall"), false);
    } else {
        qCWarning(lcModels).noquote() << QStringLiteral("Failed to handle manager event: ") +
                                             QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(event))
                                                                   .toJson(QJsonDocument::Compact));
    }
}

void PluginManager::handlePluginList(const QString& text)
{
    // Old entries go before the text is parsed, so a failure does not bring them back. If the
    // third of five entries throws, the first two stay, the rest are left out, and the list is
    // still sorted and announced.
    plugins_.clear();
    try {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isArray()) {
            throw std::runtime_error("the list is not a JSON array");
        }
        for (const QJsonValue& element : doc.array()) {
            if (auto plugin = pluginFromJson(element)) {
                plugins_.push_back(std::move(plugin));
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("Failed to decode ") + QString::fromUtf8(e.what()) +
                                             QStringLiteral(",  plugin list '") + text + QStringLiteral("'");
    }
    sortPlugins();
    emit changed();
}

void PluginManager::handleProgress(const QString& id, const QString& msg, bool install)
{
    qCInfo(lcModels).noquote() << QStringLiteral("Plugin '") + id +
                                      (install ? QStringLiteral("' install msg ") : QStringLiteral("' uninstall msg ")) +
                                      msg;
    // Progress for a plugin that is not listed is logged and then ignored, without a changed()
    // signal.
    PluginInfo* plugin = getPlugin(id);
    if (!plugin) {
        return;
    }
    if (install) {
        plugin->setInstall(msg);
    } else {
        plugin->setUninstall(msg);
    }
    // A finished install or uninstall can move the plugin to the other group, so the order is
    // restored before listeners are told.
    sortPlugins();
    emit changed();
}

void PluginManager::sortPlugins()
{
    // With B and D installed, A, B, C, D becomes B, D, A, C.
    std::stable_partition(plugins_.begin(), plugins_.end(), [](const auto& p) { return p->installed(); });
}

void handlePluginEvent(const QVariantMap& event, const std::function<void(const QVariantMap&)>& onMsgBox)
{
    const QVariant content = event.value(QStringLiteral("content"));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toString().toUtf8(), &error);
    // The parse error is zeroed and filled by fromJson, so the warning can tell malformed JSON
    // from valid JSON of the wrong shape.
    if (content.typeId() != QMetaType::QString || error.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString why = error.error != QJsonParseError::NoError ? error.errorString()
                                                                    : QStringLiteral("not a JSON object");
        qCWarning(lcModels).noquote() << QStringLiteral("Json decode plugin event content failed: ") + why +
                                             QStringLiteral(", ") + content.toString();
        return;
    }
    const QJsonObject o = doc.object();
    // Messages with another "t" are passed over silently. A "c" that is missing or not an object
    // reaches the callback as an empty map.
    if (o.value(QStringLiteral("t")).toString() == QLatin1String("MsgBox") && onMsgBox) {
        onMsgBox(o.value(QStringLiteral("c")).toObject().toVariantMap());
    }
}

} // namespace app
