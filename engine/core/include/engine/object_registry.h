#pragma once

#include <QString>
#include <QUuid>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace engine {

class Engine;

// The engine's objects that the user interface reaches by type: the shell's
// services, the window's global session object, its models. One registry per
// engine, so two windows never see each other's objects.
//
// A window has one object of most types: `get<T>()` makes it on first use
// (from the engine when T takes one, else with T's default constructor),
// `find<T>()` answers it only when it is there, `require<T>()` when start-up
// must have put it there. Where a window holds several objects of one type
// (the textures of its displays, the session objects of its tabs) each has a
// key: a number, an enumerator or a UUID, never a free text.
//
// The registry owns what it holds and lets it go newest first, so an object
// made on top of another goes before it. The engine clears it before anything
// else of the engine goes; what it holds must therefore not be a QObject child
// of the engine as well.
class ObjectRegistry {
public:
    explicit ObjectRegistry(Engine& engine) : engine_(engine) {}
    ObjectRegistry(const ObjectRegistry&) = delete;
    ObjectRegistry& operator=(const ObjectRegistry&) = delete;
    ~ObjectRegistry() { clear(); }

    template <typename T> T& get()
    {
        if (T* existing = findRaw<T>(noKey())) {
            return *existing;
        }
        std::shared_ptr<T> made;
        if constexpr (std::is_constructible_v<T, Engine&>) {
            made = std::make_shared<T>(engine_);
        } else {
            made = std::make_shared<T>();
        }
        T& object = *made;
        store<T>(noKey(), std::move(made));
        return object;
    }

    template <typename T> std::shared_ptr<T> find() const { return findShared<T>(noKey()); }

    template <typename T> T& require() const
    {
        if (T* existing = findRaw<T>(noKey())) {
            return *existing;
        }
        throw std::logic_error(std::string("no ") + typeid(T).name() + " in this window's registry");
    }

    // Puts the window's one T, replacing (and releasing) an earlier one.
    template <typename T> T& put(std::shared_ptr<T> object)
    {
        T& stored = *object;
        store<T>(noKey(), std::move(object));
        return stored;
    }

    template <typename T> bool remove() { return erase<T>(noKey()); }

    // The same for one of several objects of a type.
    template <typename T, typename K> void put(const K& key, std::shared_ptr<T> object)
    {
        store<T>(keyOf(key), std::move(object));
    }
    template <typename T, typename K> std::shared_ptr<T> find(const K& key) const { return findShared<T>(keyOf(key)); }
    template <typename T, typename K> bool remove(const K& key) { return erase<T>(keyOf(key)); }

    // Releases everything, newest first. An object that reaches the registry
    // while it goes finds what is still there.
    void clear()
    {
        while (!slots_.empty()) {
            std::shared_ptr<void> last = std::move(slots_.back().object);
            slots_.pop_back();
            last.reset();
        }
    }

    std::size_t size() const { return slots_.size(); }

private:
    struct Key {
        std::type_index type;
        QString value;
        bool operator==(const Key&) const = default;
    };
    struct Slot {
        std::type_index type;
        Key key;
        std::shared_ptr<void> object;
    };

    static Key noKey() { return Key{std::type_index(typeid(void)), QString()}; }

    template <typename K> static Key keyOf(const K& key)
    {
        static_assert(std::is_integral_v<K> || std::is_enum_v<K> || std::is_same_v<K, QUuid>,
                      "a registry key is a number, an enumerator or a UUID");
        if constexpr (std::is_same_v<K, QUuid>) {
            return Key{std::type_index(typeid(K)), key.toString(QUuid::WithoutBraces)};
        } else if constexpr (std::is_enum_v<K>) {
            return Key{std::type_index(typeid(K)),
                       QString::number(static_cast<long long>(static_cast<std::underlying_type_t<K>>(key)))};
        } else {
            return Key{std::type_index(typeid(K)), QString::number(key)};
        }
    }

    template <typename T> const Slot* slotOf(const Key& key) const
    {
        const std::type_index type(typeid(T));
        for (const Slot& slot : slots_) {
            if (slot.type == type && slot.key == key) {
                return &slot;
            }
        }
        return nullptr;
    }
    template <typename T> T* findRaw(const Key& key) const
    {
        const Slot* slot = slotOf<T>(key);
        return slot ? static_cast<T*>(slot->object.get()) : nullptr;
    }
    template <typename T> std::shared_ptr<T> findShared(const Key& key) const
    {
        const Slot* slot = slotOf<T>(key);
        return slot ? std::static_pointer_cast<T>(slot->object) : nullptr;
    }
    template <typename T> void store(Key key, std::shared_ptr<T> object)
    {
        // The replaced object goes after the new one is in place, so its
        // destructor sees a registry that is whole.
        const std::shared_ptr<void> replaced = take<T>(key);
        slots_.push_back(Slot{std::type_index(typeid(T)), std::move(key), std::move(object)});
    }
    template <typename T> bool erase(const Key& key)
    {
        // Released once the slot is gone, for the same reason.
        const std::shared_ptr<void> removed = take<T>(key);
        return removed != nullptr;
    }
    // Takes the object out of its slot, which goes; none when there is none.
    template <typename T> std::shared_ptr<void> take(const Key& key)
    {
        const std::type_index type(typeid(T));
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (it->type == type && it->key == key) {
                std::shared_ptr<void> object = std::move(it->object);
                slots_.erase(it);
                return object;
            }
        }
        return nullptr;
    }

    Engine& engine_;
    // In the order the objects came; lookups are few types per window.
    std::vector<Slot> slots_;
};

} // namespace engine
