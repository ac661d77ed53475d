// The card and selection actions against the stand-in core: the favourites
// they store, and what a failing core call leaves behind.

#include "models/peers/peer_card_menu.h"

#include "bridge_test_support.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/account/ab_model.h"
#include "models/platform/platform_ffi.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

namespace app {
namespace {

using bridge_test::spinUntil;
using bridge_test::waitFor;
using Outcome = PeerActions::Outcome;

// Runs the peer actions through a real engine and bridge, then checks the reported outcome and
// what the core has stored. Window sets up the bridge and turns the callback of an action into a
// return value by spinning until it has been called. A replacement symbol lookup has to be
// installed before init, so it is handed to the constructor. The members are built in declaration
// order: the engine comes first, because the bridge reference and the actions are taken from it.
struct Window {
    explicit Window(bridge::SymbolLookup lookup = {})
    {
        if (lookup) {
            ffi.setSymbolLookup(std::move(lookup));
        }
        EXPECT_TRUE(waitFor(ffi.init(QStringLiteral("main"))));
    }
    std::optional<Outcome> run(const std::function<void(PeerActions::Done)>& action)
    {
        std::optional<Outcome> outcome;
        action([&outcome](Outcome o) { outcome = o; });
        EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
        return outcome;
    }
    QStringList favourites()
    {
        // Asks the core for the list instead of the actions object, so the tests see what was
        // really stored.
        auto f = ffi.core().mainGetFav();
        EXPECT_TRUE(waitFor(f));
        return f.result();
    }

    engine::Engine engine{{}, {}};
    PlatformFFI& ffi = engine.registry().get<PlatformFFI>();
    AbModel ab{nullptr};
    PeerActions actions{engine, ab};
};

TEST(PeerActions, FavouritesKeepTheirOrderAndGainNewIdsOnce)
{
    // Declared before the window, so the temporary home is destroyed after it and stays in place
    // while the engine runs.
    test_support::TempHome home;
    Window w;
    EXPECT_EQ(w.run([&](auto done) { w.actions.addFavourites({"1", "2"}, done); }), Outcome::succeeded);
    // "2" is already stored and keeps its place, while "3" and "4" are appended in the order
    // given: 1, 2, 3, 4.
    EXPECT_EQ(w.run([&](auto done) { w.actions.addFavourites({"3", "2", "4"}, done); }), Outcome::succeeded);
    EXPECT_EQ(w.favourites(), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(w.run([&](auto done) { w.actions.addFavourite("1", done); }), Outcome::succeeded)
        << "already a favourite: nothing stored, still a success";
    EXPECT_EQ(w.run([&](auto done) { w.actions.removeFavourite("2", false, done); }), Outcome::succeeded);
    // "9" was never a favourite, and the removal still succeeds. With "2" gone from the call
    // before and "1" from this one, 3 and 4 remain.
    EXPECT_EQ(w.run([&](auto done) { w.actions.removeMany(PeerTabIndex::fav, {"1", "9"}, done); }), Outcome::succeeded);
    EXPECT_EQ(w.favourites(), (QStringList{"3", "4"}));
    EXPECT_EQ(w.run([&](auto done) { w.actions.removeMany(PeerTabIndex::ab, {"3"}, done); }), Outcome::quiet)
        << "address-book changes show no toast";
}

TEST(PeerActions, AFailingCoreCallIsLoggedAndEndsTheActionAsFailed)
{
    test_support::TempHome home;
    Window w([](const char* name) -> void* {
        // A core that lacks these functions.
        const std::string n(name);
        // A null pointer for these two names makes only the calls under test fail. Other symbols
        // are found in the running process, so init and the rest of the bridge work as usual.
        return n == "wire_main_store_fav" || n == "wire_main_remove_peer" ? nullptr : ::dlsym(RTLD_DEFAULT, name);
    });
    const struct {
        const char* name;
        std::function<void(PeerActions::Done)> action;
        const char* logged;
    } rows[] = {
        {"add favourites", [&](auto done) { w.actions.addFavourites({"1"}, done); }, "main_store_fav failed"},
        {"delete on recent", [&](auto done) { w.actions.removeMany(PeerTabIndex::recent, {"1", "2"}, done); },
         "main_remove_peer failed"},
    };
    for (const auto& row : rows) {
        // A new capture for each row, so a message logged by one action can't satisfy the check of
        // the next.
        bridge_test::PrintCapture printed;
        // The action must still call back when the core call fails, otherwise run would wait in
        // vain. Two ids in the second row still end in a single outcome.
        EXPECT_EQ(w.run(row.action), Outcome::failed) << row.name;
        EXPECT_TRUE(printed.contains(QString::fromLatin1(row.logged))) << row.name;
    }
}

} // namespace
} // namespace app
