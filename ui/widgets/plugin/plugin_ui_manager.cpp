/*
 * Keeps titled widget builders in a plain vector, searched by title, so registration order
 * survives and a repeated title keeps its place.
 */
#include "widgets/plugin/plugin_ui_manager.h"

#include <algorithm>

namespace app {

void PluginUiManager::registerEntry(const QString& title, Builder entry)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&title](const auto& e) { return e.first == title; });
    if (it != entries_.end()) {
        it->second = std::move(entry);
    } else {
        entries_.emplace_back(title, std::move(entry));
    }
}

} // namespace app
