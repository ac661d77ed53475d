#pragma once

#include <QString>

#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace engine {

// The engine's objects that the user interface reaches by type and tag (the
// session object of a tab, the window's global state...). One registry per
// engine, so two windows never see each other's objects.
class ObjectRegistry {
public:
    template <typename T> void put(std::shared_ptr<T> object, const QString& tag = {})
    {
        items_[Key{std::type_index(typeid(T)), tag}] = std::move(object);
    }

    template <typename T> std::shared_ptr<T> find(const QString& tag = {}) const
    {
        const auto it = items_.find(Key{std::type_index(typeid(T)), tag});
        return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    template <typename T> bool remove(const QString& tag = {})
    {
        return items_.erase(Key{std::type_index(typeid(T)), tag}) > 0;
    }

    void clear() { items_.clear(); }
    std::size_t size() const { return items_.size(); }

private:
    using Key = std::pair<std::type_index, QString>;
    std::map<Key, std::shared_ptr<void>> items_;
};

} // namespace engine
