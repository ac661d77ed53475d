// The plugin UI in a main window over the stand-in core: the Plugin page's
// cards, a plugin checkbox whose box follows the plugin's answer, disabling
// that removes the controls, and the home tab's entries from "native_ui".

#include "pages/settings/plugin_page.h"

#include "pages/home/desktop_home_page.h"
#include "pages/home/desktop_tab_page.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "main/main.h"
#include "models/plugin/plugin_manager.h"
#include "models/plugin/plugin_ui_models.h"
#include "models/settings/settings_tab_key.h"
#include "models/platform/platform_ffi.h"
#include "widgets/plugin/native_ui_handler.h"
#include "widgets/plugin/plugin_ui_manager.h"
#include "stand_in_core.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <fstream>

namespace app {
namespace {

using test_support::waitUntil;

// Used twice: seedPlugins() stores it whole as the installed plugin's manifest, and the page test
// cuts the control list for one location out of it for the reload event. Option "k" is "1", which
// is why the box is expected ticked at first.
const char* const kManifest = R"({"ui": {"host|main|settings|plugin": [
    {"t": "Checkbox", "c": {"key": "k", "text": "Keep"}}]}, "options": {"k": "1"},
    "entries": ["Hello entry"]})";

// Runs the real app::main entry on an engine whose view sits in a plain main window. State and
// test answers must be written before one is constructed, since the constructor already starts the
// engine.
struct HomeWindow {
    HomeWindow() : engine(&app::main, {})
    {
        // Set before run(), so the device information is there when the entry begins.
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        view = new engine::EngineView(engine);
        // The main window takes ownership of the view. As the window is declared after the engine,
        // it is destroyed first and takes the view along while the engine still exists.
        window.setCentralWidget(view);
        engine.run();
    }
    // This struct does not show the window itself, so visibility is a sign that the start-up has
    // got that far. Both conditions are needed before a test looks for widgets.
    bool ready() const { return window.isVisible() && view->findChild<DesktopHomePage*>(); }
    template <class T>
    T* find(const QString& name) const
    {
        return view->findChild<T*>(name);
    }

    engine::Engine engine;
    QMainWindow window;
    engine::EngineView* view = nullptr;
};

// A stand-in that has plugin "p" installed (enabled) and "q" offered.
void seedPlugins()
{
    // An output file stream creates no directories, so without this the state file would silently
    // not be written.
    std::filesystem::create_directories(core::stateDirectory());
    const QJsonObject installed{{QStringLiteral("p"),
                                 QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                                             {QStringLiteral("enabled"), true},
                                             {QStringLiteral("manifest"),
                                              QJsonDocument::fromJson(kManifest).object()}}}};
    // The plugin table is stored as JSON text inside the JSON state, so it is serialized once by
    // itself and then again as part of the whole.
    const QJsonObject state{
        {QStringLiteral("texts"),
         QJsonObject{{QStringLiteral("plugins"),
                      QString::fromUtf8(QJsonDocument(installed).toJson(QJsonDocument::Compact))}}}};
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before an engine can read it.
    std::ofstream(core::stateDirectory() / "state.json") << QJsonDocument(state).toJson().toStdString();
    test::writeTestAnswers(R"({"build": {"plugin_feature": true}})");
}

// Builds the event as the core would send it, with the list as JSON text and not as a nested
// value. Every entry offers version 1.1. An empty installed version stands for not installed, and
// an empty reason for a plugin that passed its check.
QVariantMap listEvent()
{
    const auto entry = [](const char* id, const char* installed, const char* invalid) {
        return QJsonObject{
            {QStringLiteral("source"), QJsonObject{{QStringLiteral("name"), QStringLiteral("test")}}},
            {QStringLiteral("meta"), QJsonObject{{QStringLiteral("id"), QLatin1String(id)},
                                                 {QStringLiteral("name"), QLatin1String(id)},
                                                 {QStringLiteral("version"), QStringLiteral("1.1")},
                                                 {QStringLiteral("author"), QStringLiteral("someone")},
                                                 {QStringLiteral("description"), QStringLiteral("does things")}}},
            {QStringLiteral("installed_version"), QLatin1String(installed)},
            {QStringLiteral("invalid_reason"), QLatin1String(invalid)},
        };
    };
    // One entry for each state a card can show: "q" is only offered, "p" has 1.0 installed against
    // the offered 1.1, and "bad" carries a reason for being refused.
    const QJsonArray list{entry("q", "", ""), entry("p", "1.0", ""), entry("bad", "", "the package does not match")};
    return {{QStringLiteral("name"), QStringLiteral("plugin_manager")},
            {QStringLiteral("plugin_list"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}};
}

QStringList buttonsOf(QWidget* card)
{
    // Object names rather than captions, in the order Qt finds the children, so the comparisons
    // below also fix the order of the buttons.
    QStringList names;
    for (auto* b : card->findChildren<QPushButton*>()) {
        names << b->objectName();
    }
    return names;
}

// The steps depend on each other: the start-up answers are waited out first, then the page is
// opened, then the events are fed in by hand. From there on a single plugin, "p", goes through its
// options, an update and being disabled.
TEST(PluginPage, CardsOfferWhatEachPluginsStateAllowsAndTheBoxFollowsThePlugin)
{
    test_support::TempHome home;
    seedPlugins();
    HomeWindow w;
    // Counts the list answers, which is how the test tells the start-up's answer (1) from the
    // page's (2). If the first were taken for the second, the late one could replace the list fed
    // in below.
    int lists = 0;
    QObject::connect(&w.engine.registry().get<PluginManager>(), &PluginManager::changed, [&lists] { ++lists; });
    ASSERT_TRUE(waitUntil([&] { return w.ready(); }));
    // The main window's start asks for the plugins' UI; the entry comes as "native_ui".
    ASSERT_TRUE(waitUntil([&] {
        const auto& entries = w.engine.registry().get<PluginUiManager>().entries();
        return entries.size() == 1 && entries[0].first == QLatin1String("Hello entry");
    }));
    // The start asks for the list as well; its answer may come after the
    // entry, and must not be taken for the page's.
    ASSERT_TRUE(waitUntil([&] { return lists == 1; }));
    DesktopTabPage::onAddSetting(w.engine, SettingsTabKey::plugin);
    ASSERT_TRUE(waitUntil([&] { return w.find<PluginPage>(QStringLiteral("PluginPage")); }));
    // The page asks for the list; without an index the stand-in's is empty.
    ASSERT_TRUE(waitUntil([&] { return lists == 2; }));
    // The cards found later can therefore come only from the event handled next, not from what the
    // core answered.
    EXPECT_TRUE(w.engine.registry().get<PluginManager>().plugins().empty());
    // What the core sends: the list and the plugin's controls.
    w.engine.registry().get<PluginManager>().handleEvent(listEvent());
    // The reload carries just the controls for the settings location, here the array with the one
    // checkbox "k", again as JSON text.
    w.engine.registry().get<PluginUiModels>().handleReloading(
        {{QStringLiteral("id"), QStringLiteral("p")},
         {QStringLiteral("location"), kLocationSettings},
         {QStringLiteral("ui"), QString::fromUtf8(QJsonDocument(QJsonDocument::fromJson(kManifest)
                                                                     .object()[QStringLiteral("ui")]
                                                                     .toObject()[kLocationSettings]
                                                                     .toArray())
                                                       .toJson())}});
    // Looked up with no waiting: both handlers must have updated the page by the time they return.
    QWidget* p = w.find<QWidget>(QStringLiteral("pluginCard_p"));
    QWidget* q = w.find<QWidget>(QStringLiteral("pluginCard_q"));
    QWidget* bad = w.find<QWidget>(QStringLiteral("pluginCard_bad"));
    ASSERT_TRUE(p && q && bad);
    // "p" gets Update because 1.1 is offered over its 1.0, and Disable because it is seeded as
    // enabled.
    EXPECT_EQ(buttonsOf(p), (QStringList{"Update", "Uninstall", "Disable"}));
    EXPECT_EQ(buttonsOf(q), QStringList{"Install"});
    EXPECT_TRUE(buttonsOf(bad).isEmpty()) << "a plugin that failed its check offers no Install";
    EXPECT_EQ(bad->findChild<QLabel*>(QStringLiteral("invalidReason"))->text(),
              QStringLiteral("the package does not match"));

    auto* tile = p->findChild<QToolButton*>(QStringLiteral("optionsTile"));
    ASSERT_NE(tile, nullptr);
    auto* options = p->findChild<QWidget*>(QStringLiteral("options"));
    EXPECT_FALSE(options->isVisible()) << "collapsed at start";
    tile->click();
    // Looked up only after the tile has been clicked, which opens the options.
    auto* box = p->findChild<QCheckBox*>(QStringLiteral("box"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()) << "the manifest's default, asked of the core";
    // The box must not toggle by itself. The click sends an event to the plugin, and the tick
    // changes only when the answer arrives, so it still shows the old value right after the click.
    box->click();
    EXPECT_TRUE(box->isChecked()) << "a click only tells the plugin";
    ASSERT_TRUE(waitUntil([&] {
        // Found anew on each poll, as the answer may rebuild the controls and leave the earlier
        // pointer dangling.
        auto* now = p->findChild<QCheckBox*>(QStringLiteral("box"));
        return now && !now->isChecked();
    })) << "the plugin's plugin_option answer unticks it";
    // Exactly one: unticking the box from the answer must not count as another click and send a
    // second event.
    EXPECT_EQ(test::coreCallCount("plugin_event"), 1);

    // Update installs the offered version; it never uninstalls.
    p->findChild<QPushButton*>(QStringLiteral("Update"))->click();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("plugin_install") == 1; }));
    const auto log = core::readCallLog();
    // The wait above has seen one such call, so the search finds a line. The quotes belong to the
    // pattern, so a longer function name that merely contains this one does not match.
    const auto install = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("\"plugin_install\"") != std::string::npos;
    });
    EXPECT_NE(install->find("\"b\":true"), std::string::npos) << *install;

    // The card is fetched again after each action, since the page may have replaced it.
    p = w.find<QWidget>(QStringLiteral("pluginCard_p"));
    p->findChild<QPushButton*>(QStringLiteral("Disable"))->click();
    // Checked right after the click with no wait, so disabling must drop the plugin's controls
    // before the click returns.
    EXPECT_EQ(w.engine.registry().get<PluginUiModels>().getPluginModel(QStringLiteral("p")), nullptr);
    p = w.find<QWidget>(QStringLiteral("pluginCard_p"));
    EXPECT_EQ(buttonsOf(p), (QStringList{"Update", "Uninstall", "Enable"}));
    EXPECT_EQ(p->findChild<QToolButton*>(QStringLiteral("optionsTile")), nullptr);
}

TEST(NativeUi, EntriesShowAtTheNextBuildAndNothingIsCalled)
{
    engine::Engine engine{{}, {}};
    NativeUiHandler handler(engine);
    // Takes both fields as variants, so that a row can leave the callback out or give a field the
    // wrong type.
    const auto entry = [](const QVariant& cb, const QVariant& title) {
        return QVariantMap{{QStringLiteral("name"), QStringLiteral("native_ui")},
                           {QStringLiteral("action"), QStringLiteral("register_ui_entry")},
                           {QStringLiteral("on_tap_cb"), cb},
                           {QStringLiteral("title"), title}};
    };
    // The rows share one handler and run in order, since "A again" needs the first "A". The flag
    // says whether the event was recognized, not whether an entry came of it: a registration
    // without a usable callback or title is still true, while an unknown action or name is false.
    // The callbacks are bare numbers, so calling one as a function would crash the test.
    const struct {
        const char* name;
        QVariantMap event;
        bool handled;
    } rows[] = {
        {"first", entry(1000, QStringLiteral("A")), true},
        {"second", entry(1001, QStringLiteral("B")), true},
        {"A again", entry(1002, QStringLiteral("A")), true},
        {"no callback", entry(QVariant(), QStringLiteral("C")), true},
        {"text callback", entry(QStringLiteral("0x1234"), QStringLiteral("C")), true},
        {"title of another type", entry(1003, 5), true},
        {"select peers", {{"name", "native_ui"}, {"action", "select_peers"}, {"cb", 0x1234}}, true},
        {"other action", {{"name", "native_ui"}, {"action", "open"}}, false},
        {"other name", {{"name", "plugin_event"}, {"action", "register_ui_entry"}}, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(handler.onEvent(row.event), row.handled) << row.name;
    }
    const auto& entries = engine.registry().get<PluginUiManager>().entries();
    // Of the six registrations two leave an entry: the repeated "A" adds none, nor do the missing
    // callback, the text callback and the numeric title. Fatal on failure, because the lines below
    // index into the list.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].first, QStringLiteral("A"));
    EXPECT_EQ(entries[1].first, QStringLiteral("B"));
    // The entry holds a builder, not a widget. Given no parent, it returns a widget that the
    // unique_ptr owns.
    std::unique_ptr<QWidget> shown(entries[0].second(nullptr));
    EXPECT_EQ(shown->height(), 25);
    EXPECT_EQ(shown->findChild<QLabel*>(QStringLiteral("pluginEntryTitle"))->text(), QStringLiteral("A"));

    // A second engine in the same process must start with no entries, which would fail if they
    // were kept in a global.
    engine::Engine other{{}, {}};
    EXPECT_TRUE(other.registry().get<PluginUiManager>().entries().empty()) << "each window keeps its own";
}

} // namespace
} // namespace app
