/*
 * Exercises the object store an engine keeps for its window, both the unkeyed one-per-type entries
 * and the keyed ones. Each test builds its own engines, so nothing carries over between tests.
 * Addresses, or small marker values inside the objects, tell which object a lookup returned. The
 * last test covers teardown, using objects that log their number as they are destroyed.
 */
#include "engine/object_registry.h"

#include "engine/engine.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <memory>
#include <vector>

namespace engine {
namespace {

// Made from the engine on first use.
struct WindowState {
    // There is no default constructor, so the registry can only make this from an engine, and the
    // stored pointer shows which one it passed.
    explicit WindowState(Engine& e) : engine(&e) {}
    Engine* engine;
    int value = 0;
};

// Made with its default constructor.
struct Counter {
    int value = 0;
};

struct Texture {
    qint64 id;
};

// The number behind `chat` equals the key qint64{1} used below, so a registry that compared only
// numbers would mix the two up.
enum class Slot { chat = 1, actions = 2 };

TEST(ObjectRegistry, GetMakesTheWindowsOneObjectOnceFromItsEngine)
{
    Engine one({}, {});
    Engine two({}, {});
    // These two checks must come before the first get, which creates the object and would make
    // both of them fail.
    EXPECT_EQ(one.registry().find<WindowState>(), nullptr);
    EXPECT_THROW(one.registry().require<WindowState>(), std::logic_error) << "start-up never put it there";

    WindowState& state = one.registry().get<WindowState>();
    EXPECT_EQ(state.engine, &one);
    // Marks this engine's object, so that the 0 read from the second engine below proves a
    // separate one.
    state.value = 7;
    EXPECT_EQ(&one.registry().get<WindowState>(), &state);
    EXPECT_EQ(one.registry().find<WindowState>().get(), &state);
    EXPECT_EQ(&one.registry().require<WindowState>(), &state);
    EXPECT_EQ(one.registry().get<Counter>().value, 0);

    EXPECT_NE(&two.registry().get<WindowState>(), &state) << "windows share nothing";
    EXPECT_EQ(two.registry().get<WindowState>().value, 0);
}

TEST(ObjectRegistry, PutReplacesAndReleasesTheEarlierObject)
{
    Engine e({}, {});
    auto first = std::make_shared<Counter>(Counter{1});
    // Watches the object without owning it, so expired() turns true once the last shared owner has
    // let go.
    std::weak_ptr<Counter> firstGone = first;
    e.registry().put(std::move(first));
    e.registry().put(std::make_shared<Counter>(Counter{2}));
    EXPECT_TRUE(firstGone.expired());
    // A Counter made on demand would hold 0, so 2 can only come from the second put.
    EXPECT_EQ(e.registry().get<Counter>().value, 2) << "get answers what was put";
    EXPECT_EQ(e.registry().size(), 1u);
    EXPECT_TRUE(e.registry().remove<Counter>());
    EXPECT_FALSE(e.registry().remove<Counter>());
    EXPECT_EQ(e.registry().find<Counter>(), nullptr);
}

TEST(ObjectRegistry, KeyedObjectsAreApartByTypeKeyTypeAndKey)
{
    Engine e({}, {});
    const QUuid session = QUuid::createUuid();
    e.registry().put<Texture>(qint64{1}, std::make_shared<Texture>(Texture{1}));
    e.registry().put<Texture>(qint64{2}, std::make_shared<Texture>(Texture{2}));
    // Has the same number as the first texture's key, but id 10 instead of 1 shows which entry a
    // lookup hit.
    e.registry().put<Texture>(Slot::chat, std::make_shared<Texture>(Texture{10}));
    e.registry().put<Counter>(qint64{1}, std::make_shared<Counter>(Counter{5}));
    e.registry().put<Counter>(session, std::make_shared<Counter>(Counter{6}));

    struct Row {
        const char* name;
        std::shared_ptr<Texture> found;
        // Empty when the lookup must find nothing.
        std::optional<qint64> id;
    };
    const Row rows[] = {
        {"number key", e.registry().find<Texture>(qint64{2}), 2},
        {"a key of another type with the same number", e.registry().find<Texture>(Slot::chat), 10},
        {"an enumerator not put", e.registry().find<Texture>(Slot::actions), std::nullopt},
        {"a number not put", e.registry().find<Texture>(qint64{3}), std::nullopt},
        {"the unkeyed one", e.registry().find<Texture>(), std::nullopt},
    };
    for (const Row& row : rows) {
        // ASSERT rather than EXPECT: it leaves the test before a missing texture is dereferenced
        // below.
        ASSERT_EQ(row.found != nullptr, row.id.has_value()) << row.name;
        if (row.id) {
            EXPECT_EQ(row.found->id, *row.id) << row.name;
        }
    }
    EXPECT_EQ(e.registry().find<Counter>(qint64{1})->value, 5) << "same key, another type";
    EXPECT_EQ(e.registry().find<Counter>(session)->value, 6);
    EXPECT_EQ(e.registry().find<Counter>(QUuid::createUuid()), nullptr);

    EXPECT_TRUE(e.registry().remove<Texture>(qint64{1}));
    EXPECT_FALSE(e.registry().remove<Texture>(qint64{1}));
    EXPECT_NE(e.registry().find<Texture>(qint64{2}), nullptr);
}

// Records when it goes and reaches into its window while it goes.
struct Witness {
    Witness(Engine& e, int n, std::vector<int>* log) : engine(e), number(n), gone(log) {}
    ~Witness()
    {
        gone->push_back(number);
        // The older objects are still there, and so are the engine's
        // messengers (a use after they went fails under the sanitizer).
        if (number > 1 && !engine.registry().find<Counter>(qint64{number - 1})) {
            ADD_FAILURE() << "object " << number << " went after an older one";
        }
        engine.messenger().hasMessageHandler(QStringLiteral("any"));
    }
    Engine& engine;
    int number;
    // Owned by the test and written from the destructor, so it must outlive the engine.
    std::vector<int>* gone;
};

TEST(ObjectRegistry, ObjectsGoNewestFirstBeforeTheRestOfTheEngine)
{
    std::vector<int> gone;
    {
        // The inner scope destroys the engine, and with it the witnesses, before the log is
        // compared.
        Engine e({}, {});
        for (int n = 1; n <= 3; ++n) {
            // A marker under the witness's number lets the next one check it is still there.
            e.registry().put<Counter>(qint64{n}, std::make_shared<Counter>(Counter{n}));
            // Put after its marker, so newest first means witness 3, counter 3, witness 2 and so
            // on: when witness 3 looks for counter 2, it must still be there.
            e.registry().put<Witness>(qint64{n}, std::make_shared<Witness>(e, n, &gone));
        }
    }
    EXPECT_EQ(gone, (std::vector<int>{3, 2, 1}));
}

} // namespace
} // namespace engine
