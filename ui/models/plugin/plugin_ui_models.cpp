/*
 * Holds the controls that plugins add to the user interface and the values of their options, as
 * the core's events report them. handleReloading decodes a JSON list of descriptors and files the
 * items by location, then by plugin, then by control key. handleOption passes a new value to the
 * option model stored under a key joined from location, plugin, peer and option. Models are shared
 * pointers that announce their own changes, so a view can hold one and listen to it alone.
 */
#include "models/plugin/plugin_ui_models.h"

#include "models/base/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <stdexcept>

namespace app {
namespace {

// Missing and null both read as empty; another type throws, which makes handleReloading reject the
// whole message.
QString textOf(const QVariantMap& c, const char* key)
{
    const QVariant v = c.value(QLatin1String(key));
    if (!v.isValid() || v.isNull()) {
        return {};
    }
    if (v.typeId() != QMetaType::QString) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    }
    return v.toString();
}

} // namespace

// An unknown kind gives nullopt, so the caller can skip it and keep the other controls, while a
// known kind with a malformed body throws.
std::optional<UiType> uiTypeFromJson(const QVariantMap& descriptor)
{
    const QString t = descriptor.value(QStringLiteral("t")).toString();
    if (t != QLatin1String("Button") && t != QLatin1String("Checkbox")) {
        return std::nullopt;
    }
    const QVariant cv = descriptor.value(QStringLiteral("c"));
    if (cv.typeId() != QMetaType::QVariantMap) {
        throw std::runtime_error("\"c\" is missing or not an object");
    }
    const QVariantMap c = cv.toMap();
    UiType ui;
    ui.kind = t == QLatin1String("Button") ? UiType::Kind::Button : UiType::Kind::Checkbox;
    ui.key = textOf(c, "key");
    ui.text = textOf(c, "text");
    ui.tooltip = textOf(c, "tooltip");
    ui.action = textOf(c, "action");
    // A checkbox's icon is not even read, so one of a wrong type there is no error.
    if (ui.kind == UiType::Kind::Button) {
        ui.icon = textOf(c, "icon");
    }
    return ui;
}

// Merges by key: a known key is overwritten in place and a new one goes to the end, so stored keys
// a, b with incoming b, c give a, b, c with b renewed. Of two incoming items with the same key the
// later one wins. One changed() covers the whole batch.
void PluginModel::add(const std::vector<UiType>& items)
{
    for (const UiType& item : items) {
        bool replaced = false;
        for (UiType& stored : uiList_) {
            if (stored.key == item.key) {
                stored = item;
                replaced = true;
            }
        }
        if (!replaced) {
            uiList_.push_back(item);
        }
    }
    emit changed();
}

std::shared_ptr<PluginModel> LocationModel::plugin(const QString& id) const
{
    const auto it = std::find_if(plugins_.begin(), plugins_.end(), [&id](const auto& p) { return p.first == id; });
    return it == plugins_.end() ? nullptr : it->second;
}

void LocationModel::add(const QString& pluginId, const std::vector<UiType>& items)
{
    // For a plugin already present only its own model signals; the location's changed() is kept
    // for plugins that come or go.
    if (auto existing = plugin(pluginId)) {
        existing->add(items);
        return;
    }
    auto model = std::make_shared<PluginModel>();
    // The model is filled before it is listed, so a listener to the location's signal finds the
    // controls in place.
    model->add(items);
    plugins_.emplace_back(pluginId, std::move(model));
    emit changed();
}

// The signal is sent even when the plugin was not listed. Whoever still shares the removed model
// keeps it alive, with its controls unchanged.
void LocationModel::remove(const QString& pluginId)
{
    std::erase_if(plugins_, [&pluginId](const auto& p) { return p.first == pluginId; });
    emit changed();
}

// Joins the four parts with bars, in a fixed order that lookups and updates share: an empty peer
// gives "location|plugin||key".
QString OptionModel::key(const QString& location, const QString& pluginId, const QString& peerId, const QString& key)
{
    return location + QLatin1Char('|') + pluginId + QLatin1Char('|') + peerId + QLatin1Char('|') + key;
}

void OptionModel::setValue(const QString& v)
{
    value_ = v;
    emit changed();
}

void PluginUiModels::addLocationUi(const QString& location, const QString& pluginId, const std::vector<UiType>& items)
{
    // The index operator adds a null pointer for a new location, which is replaced by a real model
    // right away.
    auto& model = locations_[location];
    if (!model) {
        model = std::make_shared<LocationModel>();
    }
    model->add(pluginId, items);
}

std::shared_ptr<LocationModel> PluginUiModels::getLocationModel(const QString& location) const
{
    const auto it = locations_.find(location);
    return it == locations_.end() ? nullptr : it->second;
}

// Looks only in the settings location; a plugin with controls elsewhere but none there gives null.
std::shared_ptr<PluginModel> PluginUiModels::getPluginModel(const QString& pluginId) const
{
    const auto location = getLocationModel(kLocationSettings);
    return location ? location->plugin(pluginId) : nullptr;
}

std::shared_ptr<OptionModel> PluginUiModels::getOptionModel(const QString& location, const QString& pluginId,
                                                            const QString& peerId, const QString& key)
{
    // Creates the model on first request, so a view can connect before a value has come. Later
    // requests with the same four parts get the same object.
    auto& model = options_[OptionModel::key(location, pluginId, peerId, key)];
    if (!model) {
        model = std::make_shared<OptionModel>();
    }
    return model;
}

// Unlike getOptionModel this creates nothing: a value for an option nobody has asked for is
// dropped, and a model requested afterwards starts without it.
void PluginUiModels::updateOption(const QString& location, const QString& pluginId, const QString& peerId,
                                  const QString& key, const QString& value)
{
    const auto it = options_.find(OptionModel::key(location, pluginId, peerId, key));
    if (it != options_.end()) {
        it->second->setValue(value);
    }
}

// Removes the plugin's controls from each location. The location models stay, so views holding
// them remain connected, and the option models are not touched.
void PluginUiModels::clearPlugin(const QString& pluginId)
{
    for (auto& [location, model] : locations_) {
        model->remove(pluginId);
    }
}

void PluginUiModels::handleReloading(const QVariantMap& event)
{
    if (!event.contains(QStringLiteral("id")) || !event.contains(QStringLiteral("location"))) {
        return;
    }
    try {
        const QVariant ui = event.value(QStringLiteral("ui"));
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(ui.toString().toUtf8(), &error);
        if (ui.typeId() != QMetaType::QString || error.error != QJsonParseError::NoError || !doc.isArray()) {
            throw std::runtime_error(error.error != QJsonParseError::NoError
                                         ? error.errorString().toStdString()
                                         : std::string("\"ui\" is not a text holding a JSON array"));
        }
        // Descriptors are gathered first and stored only after the loop, so one that throws leaves
        // the existing controls as they were.
        std::vector<UiType> items;
        for (const QJsonValue& element : doc.array()) {
            if (!element.isObject()) {
                throw std::runtime_error("a descriptor is not an object");
            }
            if (auto item = uiTypeFromJson(element.toObject().toVariantMap())) {
                items.push_back(std::move(*item));
            }
        }
        // A list with no usable descriptor changes nothing: it neither clears the plugin's
        // controls nor creates a location.
        if (!items.empty()) {
            addLocationUi(event.value(QStringLiteral("location")).toString(), event.value(QStringLiteral("id")).toString(),
                          items);
        }
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("Failed handleReloading, json decode of ui, ") +
                                             QString::fromUtf8(e.what()) + QStringLiteral(" ");
    }
}

void PluginUiModels::handleOption(const QVariantMap& event)
{
    // The peer is left out of this check because an option may come without one; it then reads as
    // an empty text and matches models requested with an empty peer.
    for (const char* key : {"location", "id", "key", "value"}) {
        if (event.value(QLatin1String(key)).typeId() != QMetaType::QString) {
            qCWarning(lcModels).noquote() << QStringLiteral("plugin_option without a text \"") +
                                                 QLatin1String(key) + QStringLiteral("\"");
            return;
        }
    }
    const auto text = [&event](const char* key) { return event.value(QLatin1String(key)).toString(); };
    updateOption(text("location"), text("id"), text("peer"), text("key"), text("value"));
}

} // namespace app
