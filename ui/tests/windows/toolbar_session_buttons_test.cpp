// The toolbar's monitor buttons and map, the handle's cycle button, the
// mobile-actions button and the "Keyboard Settings" menu with the layout
// chooser: their rules as tables, and the widgets offscreen over sessions
// with the stand-in core's test peer.

#include "widgets/toolbar/toolbar_monitors.h"

#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "models/session/shared_state.h"
#include "core/stand_in.h"
#include "widgets/toolbar/kb_layout_type_chooser.h"
#include "widgets/base/menu_button.h"
#include "widgets/base/menu_line_indent.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "widgets/toolbar/toolbar_keyboard_menu.h"
#include "widgets/toolbar/toolbar_mobile_actions.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/session/session_dialogs.h"
#include "models/state_model/toolbar_state.h"
#include "models/state_model/state_global.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/shell_views/stand_in_core.h"
#include "tests/ui_log.h"
#include "tests/windows/toolbar_test_support.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QRadioButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>

namespace app {
namespace {

using test_support::waitUntil;

using namespace toolbar_test;

// ---------------------------------------------------------------- rules

TEST(MonitorRules, ButtonsPerDisplayAndOneForAllOnPeersOfSeveralUiSessions)
{
    using monitors::MonitorButton;
    // Index -1 means all displays, and the names count from one, so index 0 reads "#1 monitor".
    // The all-displays button needs both several UI sessions and more than one display: a count of
    // 1 with multiUi set still gives a single button.
    const struct {
        const char* name;
        int count;
        bool multiUi;
        bool rowMode;
        QList<MonitorButton> buttons;
    } rows[] = {
        {"three displays, several UI sessions",
         3,
         true,
         false,
         {{0, QStringLiteral("#1 monitor")},
          {1, QStringLiteral("#2 monitor")},
          {2, QStringLiteral("#3 monitor")},
          {-1, QStringLiteral("all monitors")}}},
        {"three displays, one UI session",
         3,
         false,
         false,
         {{0, QStringLiteral("#1 monitor")}, {1, QStringLiteral("#2 monitor")}, {2, QStringLiteral("#3 monitor")}}},
        {"in the row no tooltips", 2, true, true, {{0, QString()}, {1, QString()}, {-1, QString()}}},
        {"one display has no all-displays button", 1, true, false, {{0, QStringLiteral("#1 monitor")}}},
    };
    for (const auto& r : rows) {
        // Whole lists are compared, so the order counts too: displays ascending, the all-displays
        // button last.
        EXPECT_EQ(monitors::monitorButtons(r.count, r.multiUi, r.rowMode), r.buttons) << r.name;
    }
}

TEST(MonitorRules, ShownChoiceAndCycle)
{
    // Both conditions are needed: no privacy mode and more than one display. Each of the two later
    // lines breaks just one of them.
    EXPECT_TRUE(monitors::monitorsShown(QString(), 2));
    EXPECT_FALSE(monitors::monitorsShown(QStringLiteral("privacy_mode_impl_mag"), 2)) << "privacy mode on";
    EXPECT_FALSE(monitors::monitorsShown(QString(), 1));

    using monitors::Choice;
    // The shown display, or -1 while all are shown, gives nothing whatever the flags. A window of
    // its own takes both flags: 0 from 1 gives ownWindow with both set and sameTab as soon as
    // either is missing.
    const struct {
        int index, current;
        bool multiUi, individual;
        Choice choice;
    } choices[] = {
        {1, 1, true, true, Choice::nothing},   {0, 1, true, true, Choice::ownWindow},
        {0, 1, false, true, Choice::sameTab},  {0, 1, true, false, Choice::sameTab},
        {-1, 0, true, false, Choice::sameTab}, {-1, -1, true, false, Choice::nothing},
    };
    for (const auto& c : choices) {
        EXPECT_EQ(monitors::choose(c.index, c.current, c.multiUi, c.individual), c.choice)
            << c.index << " from " << c.current;
    }

    // The next display is the current one plus one, wrapping at the count: 2 of 3 goes to 0. With
    // all displays shown, current is -1, so the same sum gives 0 and the label reads 0/3. The
    // label counts from one and starts with two spaces.
    const struct {
        int current, count, next;
        const char* label;
    } cycles[] = {
        {0, 3, 1, "  1/3"}, {2, 3, 0, "  3/3"}, {-1, 3, 0, "  0/3"}, {0, 1, 0, "  1/1"},
    };
    for (const auto& c : cycles) {
        EXPECT_EQ(monitors::nextDisplay(c.current, c.count), c.next) << c.current;
        EXPECT_EQ(monitors::cycleLabel(c.current, c.count), QString::fromLatin1(c.label)) << c.current;
    }
}

TEST(MonitorRules, TheMapFillsTheCurrentDisplayAndDrawsNothingWithoutArea)
{
    // Two displays of 1920 x 1080 side by side. The 1080 high total becomes 24 pixels, a scale of
    // 1/45, and a margin of 4 on each side makes 32. The width is 3840 / 45 = 85.33, plus 8 gives
    // 93.33, rounded up to 94. The second box starts at 4 + 1920 / 45 = 46.67.
    const QList<toolbar::DisplayBox> two{{0, 0, 1920, 1080, 1}, {1920, 0, 1920, 1080, 1}};
    const auto map = monitors::drawMonitorMap(two, QRectF(0, 0, 3840, 1080), 1, Qt::blue);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), QSize(94, 32)) << "93.33 x 32";
    const QImage image = map->toImage();
    // Near the boxes' top-left corners, clear of the numbers: (4, 4) and (46.67, 4).
    EXPECT_EQ(image.pixelColor(7, 7), QColor(Qt::white));
    // The third argument chose display 1, so the second box takes the given colour and the first
    // stays white.
    EXPECT_EQ(image.pixelColor(50, 7), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0) << "the margin stays clear";

    // Without a height there is nothing to scale by, and without a rectangle nothing to place the
    // boxes in. Both give an empty result, which callers have to test before use.
    EXPECT_FALSE(monitors::drawMonitorMap(two, QRectF(0, 0, 3840, 0), 0, Qt::blue));
    EXPECT_FALSE(monitors::drawMonitorMap(two, std::nullopt, 0, Qt::blue));
}

// The starting point of each table row below, which then changes only what it names.
// versionAtLeast127 is not set here, and the row for an Android peer of 1.2.6 relies on that.
keyboard_menu::Facts linuxFacts()
{
    keyboard_menu::Facts f;
    f.platform = QStringLiteral("Linux");
    f.versionAtLeast120 = true;
    f.inputSource = QStringLiteral("Input source 1");
    f.supportedModes = {QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")};
    return f;
}

// Puts a whole menu on one line so that a table can hold it as a string: "--" for a divider, "(x)"
// for a checked line, "(off)" for a disabled one. A disabled line that is also checked reads
// "(x)(off)".
QString texts(const QList<keyboard_menu::Entry>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        out << toolbar_test::line(e.text, e.kind == keyboard_menu::Kind::divider, e.checked, e.enabled);
    }
    return out.join(QStringLiteral(" | "));
}

// Given to the rules as their text function. Returning the text unchanged lets the tables compare
// the texts exactly as the rules name them.
QString same(const QString& text)
{
    return text;
}

TEST(KeyboardMenuRules, ModesPerInputSourceSupportAndWayland)
{
    // Input source 2 narrows the choice to one mode, map before legacy, and only without both does
    // the rest show. The mark belongs to the given mode alone: with legacy stored, "Map mode" is
    // listed without "(x)". With no mode stored, legacy is marked.
    const struct {
        const char* name;
        const char* source;
        QStringList supported;
        bool wayland;
        bool viewOnly;
        std::optional<QString> mode;
        const char* shown;
    } rows[] = {
        {"all modes, none stored", "Input source 1", {"legacy", "map", "translate"}, false, false, std::nullopt,
         "Legacy mode(x) | Map mode | Translate mode beta"},
        {"input source 2 takes map even over a stored legacy", "Input source 2", {"legacy", "map", "translate"}, false,
         false, QStringLiteral("legacy"), "Map mode"},
        {"input source 2 without map: legacy", "Input source 2", {"legacy", "translate"}, false, false,
         QStringLiteral("translate"), "Legacy mode"},
        {"input source 2 with neither: the supported rest", "Input source 2", {"translate"}, false, false,
         QStringLiteral("translate"), "Translate mode beta(x)"},
        {"unsupported modes go", "Input source 1", {"map"}, false, false, QStringLiteral("map"), "Map mode(x)"},
        {"a Wayland peer: map only", "Input source 1", {"legacy", "map", "translate"}, true, false,
         QStringLiteral("map"), "Map mode(x)"},
        {"view-only: shown, not chosen", "Input source 1", {"legacy", "map"}, false, true, QStringLiteral("map"),
         "Legacy mode(off) | Map mode(x)(off)"},
    };
    for (const auto& r : rows) {
        // Fresh facts for every row, so that a change made by one cannot leak into the next.
        keyboard_menu::Facts f = linuxFacts();
        f.inputSource = QString::fromLatin1(r.source);
        f.supportedModes = r.supported;
        f.wayland = r.wayland;
        f.viewOnly = r.viewOnly;
        EXPECT_EQ(texts(keyboard_menu::modeEntries(f, r.mode, same)), QString::fromLatin1(r.shown)) << r.name;
    }
}

TEST(KeyboardMenuRules, EntriesPerPlatformVersionSourcesAndViewOnly)
{
    // Each pair is a source and its text, here the same. The table takes both of them and then
    // only the first, as a section with a single choice is left out.
    const QList<QPair<QString, QString>> twoSources{{QStringLiteral("Input source 1"), QStringLiteral("Input source 1")},
                                                    {QStringLiteral("Input source 2"), QStringLiteral("Input source 2")}};
    // The lists start with a divider because the modes are not part of them: modeEntries gives
    // those separately, and they stand above it in the finished menu. A section that does not
    // apply takes its own divider with it, so no two dividers meet.
    const struct {
        const char* name;
        std::function<void(keyboard_menu::Facts&)> change;
        const char* shown;
    } rows[] = {
        {"a Linux peer", [](keyboard_menu::Facts&) {}, "-- | View Mode | Show my cursor | -- | Trackpad speed"},
        {"two input sources", [&](keyboard_menu::Facts& f) { f.inputSources = twoSources; },
         "-- | Input source 1(x) | Input source 2 | -- | View Mode | Show my cursor | -- | Trackpad speed"},
        {"one input source shows no section",
         [&](keyboard_menu::Facts& f) { f.inputSources = twoSources.mid(0, 1); },
         "-- | View Mode | Show my cursor | -- | Trackpad speed"},
        {"before 1.2.0 no view mode", [](keyboard_menu::Facts& f) { f.versionAtLeast120 = false; },
         "-- | View Mode(off) | Show my cursor | -- | Trackpad speed"},
        {"view-only", [](keyboard_menu::Facts& f) { f.viewOnly = true; },
         "-- | View Mode(x) | Show my cursor | -- | Trackpad speed(off)"},
        {"an Android peer of 1.2.6", [](keyboard_menu::Facts& f) { f.platform = QStringLiteral("Android"); },
         "-- | View Mode | -- | Trackpad speed"},
        {"an Android peer of 1.2.7",
         [](keyboard_menu::Facts& f) {
             // The key lines need both the platform and the 1.2.7 flag, as the row above with the
             // platform alone shows. On an Android peer "Show my cursor" is missing in either
             // case.
             f.platform = QStringLiteral("Android");
             f.versionAtLeast127 = true;
         },
         "-- | View Mode | -- | Trackpad speed | -- | Back | Home | Apps | Volume up | Volume down | Power"},
        {"the toggles before the trackpad",
         [](keyboard_menu::Facts& f) {
             // The two flags are checked and enabled, in that order, hence "(x)" without "(off)".
             // Toggles share the trackpad's section and do not open one of their own.
             f.toggles = {{QStringLiteral("allow_swap_key"), QStringLiteral("Swap control-command key"), true, true}};
         },
         "-- | View Mode | Show my cursor | -- | Swap control-command key(x) | Trackpad speed"},
        {"a layout question's platform shows the stored type",
         [](keyboard_menu::Facts& f) {
             // The platform makes the line appear, and the type only fills in its end, "ISO" here.
             f.layoutPlatform = QStringLiteral("Mac OS");
             f.layoutType = QStringLiteral("ISO");
         },
         "-- | Local keyboard type: ISO | -- | View Mode | Show my cursor | -- | Trackpad speed"},
    };
    for (const auto& r : rows) {
        keyboard_menu::Facts f = linuxFacts();
        r.change(f);
        EXPECT_EQ(texts(keyboard_menu::entries(f, same)), QString::fromLatin1(r.shown)) << r.name;
    }
}

TEST(KeyboardMenuRules, InputSourcesThatCannotBeReadAreLoggedAndLeftOut)
{
    // The well-formed answer is a list of pairs. It comes first to show that the empty results
    // below are due to the input.
    EXPECT_EQ(keyboard_menu::parseInputSources(QStringLiteral(R"([["a","A"],["b","B"]])")).size(), 2);
    test::UiLog log;
    EXPECT_TRUE(keyboard_menu::parseInputSources(QString()).isEmpty());
    EXPECT_TRUE(log.lines.isEmpty()) << "an empty answer is no error";
    // Three ways to fail: text that is no complete JSON, an object where a list belongs, and an
    // entry with one element instead of two.
    for (const QString& bad : {QStringLiteral("[["), QStringLiteral(R"({"a":1})"), QStringLiteral(R"([["a"]])")}) {
        EXPECT_TRUE(keyboard_menu::parseInputSources(bad).isEmpty()) << bad.toStdString();
        // back() on an empty list is undefined, so the test stops here if nothing was logged. The
        // log is not cleared between the inputs, but the last line has to contain the current one,
        // so an older entry cannot pass for it.
        ASSERT_FALSE(log.lines.isEmpty());
        EXPECT_TRUE(log.lines.back().contains(QStringLiteral("Failed to decode ") + bad + QStringLiteral(", ")))
            << log.lines.back().toStdString();
    }
}

// The marks of a menu that allows indented lines are the application's:
// each check and radio line of it draws the same picture in its mark column
// as the same line in a menu of the application's own style, in both themes.
TEST(IndentedMenuLines, CheckAndRadioMarksAreDrawnByTheApplicationsStyle)
{
    for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
        SCOPED_TRACE(themeModeName(mode).toStdString());
        // Both menus are filled by the same lambda, so their lines differ only by what is done
        // outside it. The actions in the group exclude each other and get radio marks, and the
        // ones after the separator get check marks. Each kind appears once on and once off.
        const auto build = [mode](QMenu& menu) {
            applyTheme(&menu, mode);
            auto* group = new QActionGroup(&menu);
            for (const char* text : {"Legacy mode", "Map mode"}) {
                QAction* a = menu.addAction(QString::fromLatin1(text));
                a->setCheckable(true);
                a->setActionGroup(group);
            }
            group->actions().at(1)->setChecked(true);
            menu.addSeparator();
            for (const bool on : {true, false}) {
                QAction* a = menu.addAction(on ? QStringLiteral("View Mode") : QStringLiteral("Show my cursor"));
                a->setCheckable(true);
                a->setChecked(on);
            }
        };
        QMenu own;
        build(own);
        QMenu indenting;
        allowIndentedLines(indenting);
        build(indenting);
        // The last line, "Show my cursor", is the indented one. Only its text may move: its mark
        // column is compared below like the others.
        setLineIndent(*indenting.actions().last(), 26);
        // If both menus used the application's style, the pictures would match without proving
        // anything.
        ASSERT_NE(indenting.style(), QApplication::style()) << "the menu is drawn by the indenting style";
        own.popup(QPoint(0, 0));
        indenting.popup(QPoint(0, 400));
        ASSERT_TRUE(waitUntil([&] { return own.isVisible() && indenting.isVisible(); }));
        const QImage ownPicture = own.grab().toImage();
        const QImage indentingPicture = indenting.grab().toImage();
        // The geometry comes from the first menu and is applied to both pictures, so the lines
        // also have to sit at the same height in the second one.
        for (int i = 0; i < own.actions().size(); ++i) {
            QAction* line = own.actions().at(i);
            if (line->isSeparator()) {
                continue;
            }
            SCOPED_TRACE(line->text().toStdString());
            // The mark column: the line's start up to where its text begins.
            const QRect geometry = own.actionGeometry(line);
            // The column is 24 pixels wide and ends before the text. A wider one would take in the
            // start of the indented text, which is meant to differ.
            const QRect column(geometry.left(), geometry.top(), 24, geometry.height());
            EXPECT_TRUE(ownPicture.copy(column) == indentingPicture.copy(column)) << "the mark differs";
        }
        own.close();
        indenting.close();
    }
}

// ------------------------------------------------ widgets on the stand-in

class ToolbarButtonsTest : public toolbar_test::ToolbarSessionTest {
protected:
    // The key menu test reads which key was sent.
    core::TypingInCallLog typing_;
    // The base fixture is set up first. The row then gets a layout, which the helpers and tests
    // add their buttons to, and is shown so that these are laid out as on a real page.
    void SetUp() override
    {
        ToolbarSessionTest::SetUp();
        row.resize(600, 60);
        new QHBoxLayout(&row);
        row.show();
    }

    // A session with the test peer as `answers` script it, once its
    // information has come.
    FFI& connect(const char* answers, bool camera = false)
    {
        // The script is written before the session starts. Each session gets its own peer id from
        // the number of sessions so far, 44455100 and then 44455101, so the shared states looked
        // up by id stay apart when a test opens two.
        test::writeTestAnswers(answers);
        const QString peer = QStringLiteral("44455%1").arg(sessions.size() + 100);
        initSharedStates(engine, peer);
        sessions.push_back(std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine));
        // The vector holds pointers, so this reference stays valid when a later call makes the
        // vector grow.
        FFI& ffi = *sessions.back();
        SessionStart start;
        start.id = peer;
        start.isViewCamera = camera;
        ffi.start(start);
        // A fatal assertion is not possible in a function that returns a value, so a timeout is
        // recorded and the test goes on. The displays are waited for as well, because the monitor
        // tests read them at once.
        EXPECT_TRUE(waitUntil([&] { return ffi.ffiModel().pi().isSet && !ffi.ffiModel().pi().displays.isEmpty(); }));
        return ffi;
    }
    ObservableInt& currentDisplay(FFI& ffi) { return *CurrentDisplayState::find(engine, ffi.id()); }
    // Counts over the whole test and all its sessions, so callers keep a number from before and
    // compare against that.
    int switches() { return test::coreCallCount("session_switch_display"); }
    // The displays named by the latest switch, taken from the call log read backwards. Each log
    // line is a JSON object with the list under args.value. The result is empty if no switch was
    // logged.
    QJsonArray lastSwitch()
    {
        const auto lines = core::readCallLog();
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->find("\"session_switch_display\"") != std::string::npos) {
                return QJsonDocument::fromJson(QByteArray::fromStdString(*it))
                    .object()
                    .value(QStringLiteral("args"))
                    .toObject()
                    .value(QStringLiteral("value"))
                    .toArray();
            }
        }
        return {};
    }
    // A button of the row in a cell, as the toolbar adds it.
    MenuButton& rowButton()
    {
        // The bind functions hide a button through its parent. Without a cell of its own, a button
        // that does not apply would hide the whole row and every other button in it.
        auto* cell = new QWidget(&row);
        new QHBoxLayout(cell);
        auto* button = new MenuButton(QIcon(), RemoteToolbar::inactive, RemoteToolbar::inactiveHover, cell);
        cell->layout()->addWidget(button);
        row.layout()->addWidget(cell);
        return *button;
    }

    // As a member of the derived fixture, the row and the widgets left in it are destroyed before
    // the members of the base.
    QWidget row;
};

// In the blue pair, whether the pointer is over the button or not.
bool isBlue(const MenuButton& b)
{
    return b.background() == (b.hovering() ? RemoteToolbar::blueHover : RemoteToolbar::blue);
}

// The same side-by-side arrangement as in the map rules above, so the map and the buttons showing
// it are again 94 pixels wide.
constexpr const char* kTwoDisplays =
    R"({"peer": {"version": "1.3.0", "asks": [], "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080},
        {"x": 1920, "y": 0, "width": 1920, "height": 1080}]}})";

TEST_F(ToolbarButtonsTest, TheMonitorMenuListsTheDisplaysAndTheMapAndSwitchesOnlyToAnotherOne)
{
    FFI& ffi = connect(kTwoDisplays);
    // The all-displays button and the line for individual windows depend on this, so the test
    // stops here if the peer's version does not bring it.
    ASSERT_TRUE(ffi.ffiModel().pi().isSupportMultiUiSession);
    int relayouts = 0;
    auto* monitorsSlot = new ToolbarMonitors(ffi, [&] { ++relayouts; }, &row);
    row.layout()->addWidget(monitorsSlot);
    const QList<MenuButton*> shown = monitorsSlot->rowButtons();
    // By default the slot holds one button that opens a menu. The buttons for the displays are
    // inside that menu.
    ASSERT_EQ(shown.size(), 1);
    MenuButton* button = shown.front();
    EXPECT_EQ(button->tooltipText(), QStringLiteral("Select Monitor"));
    EXPECT_EQ(button->width(), 94) << "as wide as the map";

    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    EXPECT_EQ(menuTexts(*menu), QStringLiteral("-- | Show displays as individual windows"));
    // Looks the button up by name on every call and captures menu by reference. After menu is
    // assigned again further down, it finds the buttons of the new menu.
    const auto listed = [&](int index) { return menu->findChild<MenuButton*>(QStringLiteral("monitor_%1").arg(index)); };
    ASSERT_NE(listed(0), nullptr);
    ASSERT_NE(listed(-1), nullptr);
    EXPECT_EQ(listed(0)->tooltipText(), QStringLiteral("#1 monitor"));
    EXPECT_EQ(listed(1)->tooltipText(), QStringLiteral("#2 monitor"));
    EXPECT_EQ(listed(-1)->tooltipText(), QStringLiteral("all monitors"));
    EXPECT_TRUE(isBlue(*listed(0))) << "the shown display";
    EXPECT_FALSE(isBlue(*listed(1)));
    EXPECT_EQ(listed(-1)->width(), 94);

    const int before = switches();
    listed(0)->click();
    EXPECT_EQ(switches(), before) << "the shown display sends nothing";

    listed(1)->click();
    // The click sends the display as a list with one entry. The shown display changes on this side
    // as well, before the peer's answer is waited for.
    ASSERT_TRUE(waitUntil([&] { return switches() == before + 1; }));
    EXPECT_EQ(lastSwitch(), QJsonArray{1});
    EXPECT_EQ(currentDisplay(ffi).value(), 1);
    // The peer answers with the display it now shows.
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().rect() && ffi.ffiModel().rect()->left == 1920; }));

    // The button follows the shown display with a new map.
    ASSERT_EQ(monitorsSlot->rowButtons().size(), 1);
    // The slot makes its button anew when the shown display changes, and the menu goes with it.
    // The pointer from before the click must not be used again.
    menu = monitorsSlot->rowButtons().front()->menu();
    emit menu->aboutToShow();
    EXPECT_TRUE(isBlue(*listed(1)));
    QAction* individual = actionNamed(*menu, QStringLiteral("Show displays as individual windows"));
    ASSERT_NE(individual, nullptr);
    EXPECT_FALSE(individual->isChecked());
    individual->trigger();
    // The line's choice is stored in the core for this session, and the poll waits until it can be
    // read back there.
    ASSERT_TRUE(waitUntil([&] {
        return core().sessionGetDisplaysAsIndividualWindows(ffi.sessionId()) == std::optional<QString>(QStringLiteral("Y"));
    }));
    // Now another display opens in a window of its own; this tab stays.
    const int switched = switches();
    // Display 0 from display 1 with both flags set is the ownWindow case of the rules above, so no
    // switch may be sent for this tab.
    listed(0)->click();
    // Lets queued work run first, so that the unchanged count is not just a switch still on its
    // way.
    QApplication::processEvents();
    EXPECT_EQ(switches(), switched);
    EXPECT_EQ(currentDisplay(ffi).value(), 1);
}

TEST_F(ToolbarButtonsTest, ShowMonitorsToolbarPutsTheButtonsInTheRowWithoutTooltips)
{
    // The option is stored before the slot is built, as the slot chooses between one button and a
    // row of them from it.
    ASSERT_TRUE(waitFor(core().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y"))));
    FFI& ffi = connect(kTwoDisplays);
    auto* monitorsSlot = new ToolbarMonitors(ffi, {}, &row);
    QStringList names;
    for (MenuButton* b : monitorsSlot->rowButtons()) {
        names << b->objectName();
        EXPECT_TRUE(b->tooltipText().isEmpty()) << b->objectName().toStdString();
        EXPECT_EQ(b->menu(), nullptr);
    }
    // The names carry the display's index, so the button for all displays is "monitor_-1" and
    // stands last.
    EXPECT_EQ(names, QStringList({QStringLiteral("monitor_0"), QStringLiteral("monitor_1"), QStringLiteral("monitor_-1")}));

    const int before = switches();
    monitorsSlot->rowButtons().at(2)->click();
    ASSERT_TRUE(waitUntil([&] { return switches() == before + 1; }));
    // -1 is not sent to the peer: it is spelled out as the list of every display, 0 and 1 here.
    EXPECT_EQ(lastSwitch(), QJsonArray({0, 1})) << "all displays";
    ASSERT_TRUE(waitUntil([&] { return isBlue(*monitorsSlot->rowButtons().at(2)); }));
}

TEST_F(ToolbarButtonsTest, TheSlotIsEmptyForOneDisplayAndWhilePrivacyModeIsOn)
{
    // The script names no displays, and the peer then has one. The slot gets no buttons and hides,
    // so it takes up no room.
    FFI& one = connect(R"({"peer": {"asks": []}})");
    int relayouts = 0;
    ToolbarMonitors single(one, [&] { ++relayouts; }, &row);
    EXPECT_TRUE(single.rowButtons().isEmpty());
    EXPECT_TRUE(single.isHidden());

    FFI& two = connect(kTwoDisplays);
    ToolbarMonitors monitorsSlot(two, [&] { ++relayouts; }, &row);
    EXPECT_FALSE(monitorsSlot.isHidden());
    // Building the two slots may already have asked for a new layout, so only calls after this
    // point count.
    const int before = relayouts;
    // The slot has to follow within setValue, as the checks do not wait. Going back to no privacy
    // mode brings back one button, not a second beside the old one.
    PrivacyModeState::find(engine, two.id())->setValue(QStringLiteral("privacy_mode_impl_virtual_display"));
    EXPECT_TRUE(monitorsSlot.isHidden());
    EXPECT_GT(relayouts, before) << "the row makes room";
    PrivacyModeState::find(engine, two.id())->setValue(QString());
    EXPECT_FALSE(monitorsSlot.isHidden());
    EXPECT_EQ(monitorsSlot.rowButtons().size(), 1);
}

TEST_F(ToolbarButtonsTest, TheCycleButtonStepsToTheNextDisplayAndWrapsToTheFirst)
{
    FFI& ffi = connect(kTwoDisplays);
    CycleMonitorButton cycle(ffi, &row);
    // The label counts from one: display 0 of two reads 1/2, and after the click display 1 reads
    // 2/2. From there the next step wraps to 0.
    EXPECT_EQ(cycle.label(), QStringLiteral("  1/2"));
    const int before = switches();
    cycle.click();
    ASSERT_TRUE(waitUntil([&] { return switches() == before + 1; }));
    EXPECT_EQ(lastSwitch(), QJsonArray{1});
    EXPECT_EQ(cycle.label(), QStringLiteral("  2/2"));
    cycle.click();
    ASSERT_TRUE(waitUntil([&] { return switches() == before + 2; }));
    EXPECT_EQ(lastSwitch(), QJsonArray{0});

    // All displays shown: it reads 0 and goes to the first.
    openMonitorInTheSameTab(-1, ffi, ffi.ffiModel().pi());
    EXPECT_EQ(cycle.label(), QStringLiteral("  0/2"));
    cycle.click();
    // Four switches in all: the two clicks above, the one to all displays, and this click. From -1
    // the next display is 0.
    ASSERT_TRUE(waitUntil([&] { return switches() == before + 4; }));
    EXPECT_EQ(lastSwitch(), QJsonArray{0});
    EXPECT_EQ(cycle.label(), QStringLiteral("  1/2"));
}

// As in the chat test, the toolbar needs a host, but no image reports a hover here.
class NoImage : public RemoteToolbarHost {
public:
    void registerImageHoverCallback(int, std::function<void(bool)>) override {}
    void removeImageHoverCallback(int) override {}
};

TEST_F(ToolbarButtonsTest, InTheToolbarTheyStandInTheirPlacesAndTheRowGrowsWhenThePeersDisplaysArrive)
{
    // The session is set up by hand here, because connect() returns only once the peer's
    // information has come and this toolbar has to be built before that.
    test::writeTestAnswers(R"({"peer": {"platform": "Android", "version": "1.3.0", "asks": [], "first_frame_ms": 0,
        "displays": [{"x": 0, "y": 0, "width": 1920, "height": 1080}, {"x": 1920, "y": 0, "width": 1920, "height": 1080}]}})");
    const QString peer = QStringLiteral("444555999");
    initSharedStates(engine, peer);
    sessions.push_back(std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine));
    FFI& ffi = *sessions.back();
    QWidget view;
    view.resize(1000, 600);
    view.show();
    ToolbarState state;
    // Set directly, without reading a stored choice, so the row is shown whatever the core holds.
    state.show.setValue(true);
    NoImage host;
    // Built before the peer has told anything, as a page may build it.
    RemoteToolbar bar(ffi, state, host, loopTimers(), &view);
    bar.show();
    // Visibility is judged relative to the row, so the answer does not depend on whether the
    // windows around it are shown. It is worked out anew on each call, as buttons are made and
    // removed while the test runs.
    const auto shown = [&] {
        QStringList names;
        for (MenuButton* b : bar.row()->findChildren<MenuButton*>()) {
            if (b->isVisibleTo(bar.row())) {
                names << b->objectName();
            }
        }
        return names;
    };
    // The platform is not known yet. The button must not show before the peer has said it is
    // Android.
    EXPECT_FALSE(shown().contains(QStringLiteral("toolbar_mobile_actions")));
    SessionStart start;
    start.id = peer;
    ffi.start(start);
    ASSERT_TRUE(waitUntil([&] { return shown().contains(QStringLiteral("toolbar_monitor")); }));
    EXPECT_EQ(shown(), QStringList({QStringLiteral("toolbar_pin"), QStringLiteral("toolbar_mobile_actions"),
                                    QStringLiteral("toolbar_monitor"), QStringLiteral("toolbar_control"),
                                    QStringLiteral("toolbar_display"), QStringLiteral("toolbar_keyboard"),
                                    QStringLiteral("toolbar_chat"), QStringLiteral("toolbar_record"),
                                    QStringLiteral("toolbar_close")}));
    // Every button fits in the row as it is laid out now.
    const auto allFit = [&] {
        // Rectangles are moved into the row's coordinates before the comparison, because each
        // button sits in a cell. Every button outside the row is named in a failure of its own, so
        // one run shows them all.
        for (MenuButton* b : bar.row()->findChildren<MenuButton*>()) {
            const QRect at(b->mapTo(bar.row(), QPoint(0, 0)), b->size());
            if (b->isVisibleTo(bar.row()) && !bar.row()->rect().contains(at)) {
                ADD_FAILURE() << b->objectName().toStdString() << " is out of the row";
            }
        }
    };
    allFit();
    // The cycle button belongs to the handle and not to the row, which is why the list of names
    // above does not have it.
    auto* cycle = bar.handle()->findChild<CycleMonitorButton*>();
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ(cycle->label(), QStringLiteral("  1/2"));

    // Another display shown: the monitor button is made anew, the same size.
    const int rowWidth = bar.row()->width();
    const int before = test::coreCallCount("session_switch_display");
    cycle->click();
    ASSERT_TRUE(waitUntil([&] { return test::coreCallCount("session_switch_display") > before; }));
    QApplication::processEvents();
    // The old monitor button must be gone from view by now: one more in the row would give a count
    // of 2 and a wider row.
    ASSERT_EQ(shown().count(QStringLiteral("toolbar_monitor")), 1);
    EXPECT_EQ(bar.row()->width(), rowWidth);
    allFit();
}

TEST_F(ToolbarButtonsTest, TheMobileActionsButtonStandsForAndroidPeersAndShowsAndHidesTheBar)
{
    FFI& linuxPeer = connect(R"({"peer": {"asks": []}})");
    MenuButton& none = rowButton();
    // For a peer that is not Android the binding hides the cell around the button, so no gap is
    // left in the row.
    bindMobileActionsButton(none, linuxPeer, {});
    EXPECT_TRUE(none.parentWidget()->isHidden());

    FFI& android = connect(R"({"peer": {"platform": "Android", "asks": []}})");
    MenuButton& button = rowButton();
    bindMobileActionsButton(button, android, {});
    EXPECT_FALSE(button.parentWidget()->isHidden());
    EXPECT_EQ(button.tooltipText(), QStringLiteral("Mobile Actions"));
    // The clicks below toggle from this state, so the test stops here if the bar does not start
    // out visible.
    ASSERT_TRUE(android.dialogManager().mobileActionsOverlayVisible());
    EXPECT_TRUE(isBlue(button));

    button.click();
    EXPECT_FALSE(android.dialogManager().mobileActionsOverlayVisible());
    EXPECT_FALSE(isBlue(button));
    // The bar changes within the click, but the choice reaches the core's options later, hence a
    // plain check above and a wait here.
    EXPECT_TRUE(waitUntil([&] { return core().getLocalGuiOption(QStringLiteral("showMobileActions")) == QStringLiteral("N"); }));
    button.click();
    EXPECT_TRUE(android.dialogManager().mobileActionsOverlayVisible());
    EXPECT_TRUE(waitUntil([&] { return core().getLocalGuiOption(QStringLiteral("showMobileActions")) == QStringLiteral("Y"); }));
}

TEST_F(ToolbarButtonsTest, KeyboardSettingsOnlyForARemoteDesktopWithTheKeyboardGranted)
{
    // One case per condition: the keyboard permission is missing in the second row, and the
    // session is a camera view in the third. Only the first has both in its favour.
    const struct {
        const char* name;
        const char* answers;
        bool camera;
        bool shown;
    } rows[] = {
        {"remote desktop", R"({"peer": {"asks": []}})", false, true},
        {"keyboard denied", R"({"peer": {"asks": [], "permissions": {"keyboard": false}}})", false, false},
        {"camera", R"({"peer": {"asks": []}})", true, false},
    };
    for (const auto& r : rows) {
        FFI& ffi = connect(r.answers, r.camera);
        // The permissions are waited for separately from the peer's information. Without this the
        // denied case could be judged before the denial has come.
        ASSERT_TRUE(waitUntil([&] { return !ffi.ffiModel().permissions().empty(); })) << r.name;
        MenuButton& button = rowButton();
        bindKeyboardMenuButton(button, ffi, {});
        EXPECT_EQ(!button.parentWidget()->isHidden(), r.shown) << r.name;
        EXPECT_EQ(button.tooltipText(), QStringLiteral("Keyboard Settings")) << r.name;
    }
}

TEST_F(ToolbarButtonsTest, TheKeyboardMenuOfALinuxPeerAndItsModesInputSourcesAndCursor)
{
    FFI& ffi = connect(R"({"peer": {"version": "1.2.0", "asks": []}})");
    // Every poll asks the core again and waits for that answer, since a mode chosen in the menu
    // takes a while to be stored.
    const auto modeIs = [&](const char* mode) {
        return waitUntil([&] {
            auto f = core().sessionGetKeyboardMode(ffi.sessionId());
            return waitFor(f) && f.result() == std::optional<QString>(QString::fromLatin1(mode));
        });
    };
    // The session starts in the first mode the peer supports.
    ASSERT_TRUE(modeIs("map"));
    MenuButton& button = rowButton();
    bindKeyboardMenuButton(button, ffi, {});
    QMenu* menu = button.menu();
    // The wait looks for "mode" in lower case. "View Mode" has a capital M and is there at once,
    // so only the lines of the keyboard modes can end the wait.
    const auto open = [&] {
        emit menu->aboutToShow();
        // The modes join once the core answered the session's mode.
        EXPECT_TRUE(waitUntil([&] { return menuTexts(*menu).contains(QStringLiteral("mode")); }));
    };
    open();
    EXPECT_EQ(menuTexts(*menu),
              QStringLiteral("Legacy mode | Map mode(x) | Translate mode beta | -- | Input source 1(x) | Input source 2 "
                             "| -- | View Mode | Show my cursor | -- | Swap control-command key | Reverse mouse wheel | "
                             "Swap left and right mouse buttons | Trackpad speed"));

    actionNamed(*menu, QStringLiteral("Reverse mouse wheel"))->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return core().sessionGetReverseMouseWheelSync(ffi.sessionId()) == std::optional<QString>(QStringLiteral("Y"));
    }));

    actionNamed(*menu, QStringLiteral("Legacy mode"))->trigger();
    ASSERT_TRUE(modeIs("legacy"));
    // Emptied by hand before opening again, because the old mode lines would satisfy the wait in
    // open() at once and the test would read the old marks.
    menu->clear();
    open();
    EXPECT_TRUE(menuTexts(*menu).startsWith(QStringLiteral("Legacy mode(x) | Map mode | Translate mode beta")));

    // Sending every key from the window leaves only map mode.
    actionNamed(*menu, QStringLiteral("Input source 2"))->trigger();
    // The menu asks for the input source's name in the shared state, so the test waits for it
    // there before opening the menu again.
    StateGlobal& global = engine.registry().get<StateGlobal>();
    ASSERT_TRUE(waitUntil([&] { return global.getInputSource() == QStringLiteral("Input source 2"); }));
    menu->clear();
    open();
    // The mark shows that the session's mode has changed to map as well: with legacy still stored,
    // the line would stand unmarked, as in the rules above.
    EXPECT_TRUE(menuTexts(*menu).startsWith(QStringLiteral("Map mode(x) | -- | Input source 1 | Input source 2(x)")))
        << menuTexts(*menu).toStdString();

    // Showing my cursor turns view mode on; hiding it leaves view mode.
    ASSERT_FALSE(ffi.ffiModel().viewOnly());
    // One trigger sets two options, and both are waited for. The way back is not the same: hiding
    // the cursor clears only its own option, so view mode has to be turned off by its own line.
    actionNamed(*menu, QStringLiteral("Show my cursor"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return ffi.ffiModel().viewOnly() && ffi.ffiModel().showMyCursor(); }));
    EXPECT_TRUE(core().sessionGetToggleOptionSync(ffi.sessionId(), QStringLiteral("view-only")));
    menu->clear();
    open();
    EXPECT_TRUE(menuTexts(*menu).contains(QStringLiteral("View Mode(x) | Show my cursor(x)")));
    // In view mode nothing is sent to scroll with, and the trackpad line is disabled, as the
    // view-only row of the rules has it.
    EXPECT_TRUE(menuTexts(*menu).endsWith(QStringLiteral("Trackpad speed(off)")));
    actionNamed(*menu, QStringLiteral("Show my cursor"))->trigger();
    ASSERT_TRUE(waitUntil([&] { return !ffi.ffiModel().showMyCursor(); }));
    EXPECT_TRUE(ffi.ffiModel().viewOnly());
}

// The rightmost column of the line's picture that is not its background:
// where its text ends.
int textEnd(QMenu& menu, QAction* action)
{
    menu.repaint();
    const QImage picture = menu.grab().toImage();
    // Clear of the menu's frame around the line.
    const QRect line = menu.actionGeometry(action).adjusted(0, 2, -3, -2);
    // The colour at the line's right end serves as the background, so this only works for lines
    // whose text stops before that end.
    const QColor background = picture.pixelColor(line.right(), line.center().y());
    // Goes leftwards and stops at the first column with a pixel of another colour. A line with
    // nothing drawn gives -1.
    for (int x = line.right(); x >= line.left(); --x) {
        for (int y = line.top(); y <= line.bottom(); ++y) {
            if (picture.pixelColor(x, y) != background) {
                return x;
            }
        }
    }
    return -1;
}

TEST_F(ToolbarButtonsTest, TheCursorAndTrackpadLinesStartTheirTextTwentySixPixelsIn)
{
    FFI& ffi = connect(R"({"peer": {"version": "1.2.0", "asks": []}})");
    MenuButton& button = rowButton();
    bindKeyboardMenuButton(button, ffi, {});
    QMenu* menu = button.menu();
    // A real popup this time, as the lines need a layout and a picture to measure. Showing it
    // emits aboutToShow by itself.
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(waitUntil([&] { return menuTexts(*menu).contains(QStringLiteral("mode")); }));
    for (const char* text : {"Show my cursor", "Trackpad speed"}) {
        QAction* line = actionNamed(*menu, QString::fromLatin1(text));
        ASSERT_NE(line, nullptr) << text;
        const int indented = textEnd(*menu, line);
        // The same line drawn as the others are.
        setLineIndent(*line, 0);
        // The same line is measured twice, so the width of its text cancels out and only the shift
        // remains: an end at 150 without the indent becomes 176 with it.
        const int plain = textEnd(*menu, line);
        setLineIndent(*line, 26);
        // Makes sure the measured end is that of the text and not of a mark at the line's start.
        EXPECT_GT(plain, menu->actionGeometry(line).left() + 20) << text;
        EXPECT_EQ(indented - plain, 26) << text;
    }
    // Every other line keeps the common start.
    for (const char* text : {"View Mode", "Map mode", "Reverse mouse wheel"}) {
        QAction* line = actionNamed(*menu, QString::fromLatin1(text));
        ASSERT_NE(line, nullptr) << text;
        // These are checked by their stored indent and not by picture. The three cover a check
        // line, a mode and a toggle.
        EXPECT_EQ(lineIndent(*line), 0) << text;
    }
    menu->close();
}

TEST_F(ToolbarButtonsTest, AnAndroidPeersKeysArePressedFromTheMenu)
{
    FFI& ffi = connect(R"({"peer": {"platform": "Android", "version": "1.2.7", "asks": []}})");
    MenuButton& button = rowButton();
    bindKeyboardMenuButton(button, ffi, {});
    QMenu* menu = button.menu();
    emit menu->aboutToShow();
    // The keys come from the peer's facts and need no answer from the core, so they are there as
    // soon as the signal returns, unlike the modes.
    EXPECT_TRUE(menuTexts(*menu).endsWith(QStringLiteral("-- | Back | Home | Apps | Volume up | Volume down | Power")))
        << menuTexts(*menu).toStdString();
    actionNamed(*menu, QStringLiteral("Power"))->trigger();
    ASSERT_TRUE(waitUntil([] { return test::coreCallCount("session_handle_gui_key_event") >= 1; }));
    const auto lines = core::readCallLog();
    // The wait above has already seen such a call in the log, so the search finds one and its
    // result can be read without a check.
    const auto key = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("session_handle_gui_key_event") != std::string::npos;
    });
    EXPECT_NE(key->find("102"), std::string::npos) << *key;
}

TEST_F(ToolbarButtonsTest, TheLayoutChooserShowsWhatTheCoreKeptAndNoQuestionIsAskedHere)
{
    KbLayoutType& chosen = engine.registry().get<KbLayoutType>();
    // The chooser does not store the type itself: it hands the choice to this function and goes by
    // the future's answer on whether the core kept it.
    KBLayoutTypeChooser chooser(
        chosen, [this](const QString& type) { return storeKbLayoutType(engine, type); });
    chooser.show();
    auto* iso = chooser.findChild<QRadioButton*>(QStringLiteral("kbRadio_ISO"));
    auto* notIso = chooser.findChild<QRadioButton*>(QStringLiteral("kbRadio_Not ISO"));
    ASSERT_TRUE(iso && notIso);
    EXPECT_FALSE(iso->isChecked());
    notIso->click();
    // The value changes only after the core has answered, so it is polled. The radio button and
    // the core's own copy are checked once it has.
    ASSERT_TRUE(waitUntil([&] { return chosen.value() == QStringLiteral("Not ISO"); }));
    EXPECT_TRUE(notIso->isChecked());
    EXPECT_EQ(core().getLocalKbLayoutType(), QStringLiteral("Not ISO"));

    // A type the core does not keep leaves the one it holds.
    KBLayoutTypeChooser refusing(chosen, [](const QString&) { return QtFuture::makeReadyFuture(false); });
    // The store function answers false at once. Events are processed before the check so that
    // anything following the answer has run, and the earlier type still has to be there.
    refusing.choose(QStringLiteral("ISO"));
    QApplication::processEvents();
    EXPECT_EQ(chosen.value(), QStringLiteral("Not ISO"));

    FFI& mac = connect(R"({"peer": {"platform": "Mac OS", "asks": []}})");
    // The stored type is cleared first. Otherwise "Not ISO" from above could be the reason that no
    // dialog opens for the Mac OS peer.
    ASSERT_TRUE(waitFor(core().setLocalKbLayoutType(QString())));
    showKBLayoutTypeChooserIfNeeded(engine, QStringLiteral("Mac OS"), mac.dialogManager());
    EXPECT_TRUE(mac.dialogManager().tags().isEmpty());
}

} // namespace
} // namespace app
