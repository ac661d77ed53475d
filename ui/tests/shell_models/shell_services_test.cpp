// The shell's services on their own, against the stand-in core: the option
// key table and its fixed-option refusal, the option helpers over names,
// the theme following the platform and passed between windows, translation
// and its "language" event, and the service switch.

#include "core/stand_in.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/connect_requests.h"
#include "models/shell/option_codec.h"
#include "models/shell/option_keys.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/service_control.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "tests/quiet_windows.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {
namespace {

using test_support::waitFor;
using test_support::waitUntil;

// Every row of the key table, by type.
const BoolOptionKey kBoolRows[] = {
    kStopService,         kAllowNumericOneTimePassword, kAllowAutoDisconnect,       kAllowWebsocket,
    kDirectServer,        kEnableTrustedDevices,        kAllowPrinterDialogSave,    kAllowPrinterAutoPrint,
    kEnableOpenNewConnectionsInTabs, kEnableConfirmClosingTabs, kShowMobileActions,
};
// These lists are kept by hand: a key missing here is not covered by the uniqueness check below,
// and a missing boolean key also escapes the fallback check.
const TextOptionKey kTextRows[] = {
    kAccessMode,     kApproveMode, kWhitelist,    kProxyUrl,       kTheme,         kLang,
    kVideoSaveDirectory, kPeerCardUiType, kPeerSorting, kPeerTabIndex, kPeerTabVisible, kCurrentAddressBook,
    kVerificationMethod, kTemporaryPasswordLength, kPrivacyModeImplKey, kDirectAccessPort, kAutoDisconnectTimeout,
    kPrinterIncomingJobAction, kPrinterSelectedName, kSyncAbTags, kSyncAbWithRecentSessions, kFilterAbByIntersection,
    kHideAbTagsPanel, kAllowRemoteConfigModification, kDisableDiscoveryPanel, kPeerTabOrder,
    kAccessToken, kUserInfo, kCustomRendezvousServer, kRelayServer, kApiServer, kServerKey, kTwoFactorAuth,
    kTelegramBot, kAudioInput,
};

// A window's engine with its core bound, as the given role.
class ShellServicesTest : public ::testing::Test {
protected:
    // The core must be bound before a test body runs, since the helpers below read straight from
    // it.
    void SetUp() override { ASSERT_TRUE(bind(main_, QStringLiteral("main"), DesktopType::main)); }

    // Sets the device details and the role, then starts the core and waits for it. It is static
    // and takes the engine, so that tests can bind a second window in the same way; the main
    // window keeps the default window ID 0.
    static bool bind(engine::Engine& engine, const QString& appType, DesktopType role, int windowId = 0)
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        engine.registry().get<WindowRole>().setRole(role);
        return waitFor(engine.registry().get<PlatformFFI>().init(appType, windowId));
    }
    // Answers the stand-in reads before its next answer.
    static void writeAnswers(const char* json)
    {
        // The directory may not exist yet, and opening the file would not create it. The stream is
        // a temporary, so it is closed and its text written out by the end of the next statement.
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << json;
    }
    // What the core keeps for an option, read where its scope says.
    QString stored(OptionScope scope, const char* name)
    {
        const QString key = QString::fromLatin1(name);
        switch (scope) {
        case OptionScope::core:
            return core().mainGetOptionSync(key);
        case OptionScope::local:
            return core().mainGetLocalOption(key);
        case OptionScope::gui:
            return core().getLocalGuiOption(key);
        }
        // Reached only with a value outside the three scopes, as each case above returns.
        return {};
    }
    bridge::PelloraImpl& core() { return coreOf(main_); }
    AppOptions& options() { return main_.registry().get<AppOptions>(); }
    ServiceControl& service() { return main_.registry().get<ServiceControl>(); }

    // Comes before the engine, so the core starts and ends within the temporary home.
    test_support::TempHome home_;
    engine::Engine main_{{}, {}};
};

// One set serves both loops, so a text key may not reuse the name of a boolean key either. For the
// boolean keys, the fallback in the row must equal what option2bool() makes of an empty text.
TEST(OptionKeyTable, NamesAreUniqueAndBooleanFallbacksAreWhatTheCodecReadsForNeverSet)
{
    std::set<std::string> names;
    for (const BoolOptionKey& key : kBoolRows) {
        // insert() gives false in its second member when the name is already there.
        EXPECT_TRUE(names.insert(key.name).second) << key.name << " has two rows";
        // A row that says otherwise would make get() and the name-based
        // helpers disagree about an option that was never set.
        EXPECT_EQ(key.fallback, option2bool(QString::fromLatin1(key.name), QString())) << key.name;
    }
    for (const TextOptionKey& key : kTextRows) {
        EXPECT_TRUE(names.insert(key.name).second) << key.name << " has two rows";
    }
}

TEST_F(ShellServicesTest, KeysReadTheirFallbackWhenNeverSetAndRoundTripInTheirOwnScope)
{
    struct BoolRow {
        BoolOptionKey key;
        bool written;
        const char* storedText;
    };
    // Writing a family's default state stores the empty text (a standard
    // build); the other state its letter.
    const BoolRow bools[] = {
        {kAllowWebsocket, true, "Y"},
        {kAllowWebsocket, false, ""},
        {kEnableConfirmClosingTabs, false, "N"},
        {kEnableConfirmClosingTabs, true, ""},
        {kAllowPrinterAutoPrint, true, "Y"},
        {kShowMobileActions, false, "N"},
        {kShowMobileActions, true, "Y"},
    };
    for (const BoolRow& row : bools) {
        SCOPED_TRACE(row.key.name);
        ASSERT_TRUE(waitFor(options().set(row.key, row.written)));
        // Reads the core directly in the key's own scope, so a set() and get() that agreed on a
        // wrong scope would still fail here.
        EXPECT_EQ(stored(row.key.scope, row.key.name), QString::fromLatin1(row.storedText));
        EXPECT_EQ(options().get(row.key), row.written);
    }
    // These keys must stay out of the rows above, because they are checked as never written.
    for (const BoolOptionKey& key : {kDirectServer, kEnableTrustedDevices, kAllowPrinterDialogSave}) {
        EXPECT_EQ(options().get(key), key.fallback) << key.name << " never set";
    }

    struct TextRow {
        TextOptionKey key;
        QString written;
    };
    const TextRow texts[] = {
        {kApproveMode, QStringLiteral("password")},
        {kTheme, QStringLiteral("dark")},
        {kPeerSorting, QStringLiteral("ID")},
    };
    for (const TextRow& row : texts) {
        SCOPED_TRACE(row.key.name);
        // The fallback is read before the first write, so a key may stand in this list only once.
        EXPECT_EQ(options().get(row.key), QString::fromLatin1(row.key.fallback)) << "never set";
        ASSERT_TRUE(waitFor(options().set(row.key, row.written)));
        EXPECT_EQ(stored(row.key.scope, row.key.name), row.written);
        EXPECT_EQ(options().get(row.key), row.written);
    }
    // Scopes are apart: the theme is a local option, not a core one.
    EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("theme")), QString());
}

// Fixes one boolean key in the core scope and one text key in the GUI scope, and expects both
// set() forms to return a failed future and leave the stored value empty. A third key, which is
// not fixed, is then written as a contrast.
TEST_F(ShellServicesTest, AFixedOptionIsRefusedAndKeepsItsValue)
{
    writeAnswers(R"({"build": {"fixed_options": ["allow-websocket", "peer-sorting"]}})");
    ASSERT_TRUE(options().isOptionFixed(QStringLiteral("allow-websocket")));

    QFuture<void> refused = options().set(kAllowWebsocket, true);
    ASSERT_TRUE(waitFor(refused));
    EXPECT_THROW(refused.waitForFinished(), std::runtime_error);
    EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("allow-websocket")), QString());
    EXPECT_FALSE(options().get(kAllowWebsocket));

    QFuture<void> refusedText = options().set(kPeerSorting, QStringLiteral("ID"));
    ASSERT_TRUE(waitFor(refusedText));
    EXPECT_THROW(refusedText.waitForFinished(), std::runtime_error);
    EXPECT_EQ(core().getLocalGuiOption(QStringLiteral("peer-sorting")), QString());

    // An option that is not fixed is written as ever.
    QFuture<void> written = options().set(kDirectServer, true);
    ASSERT_TRUE(waitFor(written));
    EXPECT_NO_THROW(written.waitForFinished());
    EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("direct-server")), QStringLiteral("Y"));
}

// Uses the theme service alone, with one window, and counts its signals. The preference and the
// theme in effect are separate: under "system" the platform moves the second and leaves the first.
TEST_F(ShellServicesTest, ThemeFollowsThePlatformOnlyUnderTheSystemPreference)
{
    Theme& theme = main_.registry().get<Theme>();
    std::vector<ThemeMode> changed;
    QObject::connect(&theme, &Theme::themeModeChanged, &theme, [&changed](ThemeMode m) { changed.push_back(m); });

    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::system)));
    // Choosing the system preference may itself emit a signal, so the list is emptied to leave
    // exactly the one caused by the platform change.
    changed.clear();
    theme.platformBrightnessChanged(false);
    EXPECT_EQ(theme.effectiveThemeMode(), ThemeMode::dark);
    EXPECT_EQ(changed, std::vector<ThemeMode>{ThemeMode::dark});
    EXPECT_EQ(theme.themeModePreference(), ThemeMode::system) << "following the platform stores nothing";
    theme.platformBrightnessChanged(true);
    EXPECT_EQ(theme.effectiveThemeMode(), ThemeMode::light);

    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::dark)));
    EXPECT_EQ(options().get(kTheme), QStringLiteral("dark"));
    changed.clear();
    theme.platformBrightnessChanged(true);
    EXPECT_TRUE(changed.empty()) << "an explicit preference holds";
    EXPECT_EQ(theme.effectiveThemeMode(), ThemeMode::dark);
    // The platform's own brightness is still recorded while an explicit theme holds: the platform
    // is light here and the theme in effect stays dark.
    EXPECT_TRUE(theme.platformIsLight());
}

// Goes through the life of a window's translation: before the core is bound, after it, and when
// the language changes.
TEST_F(ShellServicesTest, TranslationLooksUpTheCoreOnceBoundAndRebuildsOtherWindowsOnLanguage)
{
    engine::Engine session{{}, {}};
    // The same reference is used before and after binding, so the service must find the core at
    // each lookup and not settle for the one missing at first.
    Translation& unbound = session.registry().get<Translation>();
    EXPECT_EQ(unbound.translate(QStringLiteral("desk_tip")), QStringLiteral("desk_tip")) << "no core yet: the text";

    ASSERT_TRUE(bind(session, QStringLiteral("remote"), DesktopType::remote, 4));
    EXPECT_EQ(unbound.translate(QStringLiteral("desk_tip")),
              QStringLiteral("Your desktop can be reached with this ID and password."));
    EXPECT_EQ(main_.registry().get<Translation>().translate(QStringLiteral("desk_tip")),
              unbound.translate(QStringLiteral("desk_tip")));

    int sessionReloads = 0;
    int mainReloads = 0;
    QObject::connect(&unbound, &Translation::reloadAllRequested, &unbound, [&] { ++sessionReloads; });
    Translation& mainTranslation = main_.registry().get<Translation>();
    QObject::connect(&mainTranslation, &Translation::reloadAllRequested, &mainTranslation, [&] { ++mainReloads; });
    unbound.registerEventHandlers();
    // The main window listens too; without its handlers, a count of zero below would prove
    // nothing.
    mainTranslation.registerEventHandlers();

    ASSERT_TRUE(waitFor(core().mainChangeLanguage(QStringLiteral("fr"))));
    ASSERT_TRUE(waitUntil([&] { return sessionReloads == 1; }));
    // Lets events still waiting reach the main window before its count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(mainReloads, 0) << "the main window sent it and does not rebuild for it";
}

// Works on the theme services of two windows without the shell around them. The main window
// follows its platform, and the other one must end up with the same theme through the core's
// event.
TEST_F(ShellServicesTest, PlatformBrightnessIsFollowedOnlyUnderTheSystemPreference)
{
    engine::Engine session{{}, {}};
    ASSERT_TRUE(bind(session, QStringLiteral("remote"), DesktopType::remote, 3));
    Theme& other = session.registry().get<Theme>();
    other.registerEventHandlers();
    Theme& theme = main_.registry().get<Theme>();

    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::system)));
    theme.platformBrightnessChanged(false);
    EXPECT_EQ(theme.effectiveThemeMode(), ThemeMode::dark);
    EXPECT_EQ(theme.themeModePreference(), ThemeMode::system) << "the preference stays system";
    // The main window tells the core, which tells the other windows.
    ASSERT_TRUE(waitUntil([&] { return other.currentThemeMode() == ThemeMode::dark; }));

    theme.platformBrightnessChanged(true);
    EXPECT_EQ(theme.effectiveThemeMode(), ThemeMode::light);
    // The second switch shows that the other window follows each change, not just the first.
    ASSERT_TRUE(waitUntil([&] { return other.currentThemeMode() == ThemeMode::light; }));

    // An explicit preference is not overridden by the platform.
    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::dark)));
    ASSERT_TRUE(waitUntil([&] { return other.currentThemeMode() == ThemeMode::dark; }));
    theme.platformBrightnessChanged(true);
    EXPECT_EQ(theme.effectiveThemeMode(), ThemeMode::dark);
    // An unwanted event would still be in the queue, so it is let through before the theme is
    // checked again.
    QCoreApplication::processEvents();
    EXPECT_EQ(other.currentThemeMode(), ThemeMode::dark);
}

// The second window receives the theme as an event, while the stored option is read from the main
// window's core to tell which of the two windows wrote it.
TEST_F(ShellServicesTest, ThemeChangeInTheMainWindowReachesAnotherWindowThroughTheCore)
{
    engine::Engine session{{}, {}};
    ASSERT_TRUE(bind(session, QStringLiteral("remote"), DesktopType::remote, 3));
    Theme& other = session.registry().get<Theme>();
    other.registerEventHandlers();
    Theme& theme = main_.registry().get<Theme>();
    std::vector<ThemeMode> otherChanged;
    QObject::connect(&other, &Theme::themeModeChanged, &other,
                     [&otherChanged](ThemeMode m) { otherChanged.push_back(m); });

    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::dark)));
    // Storing is complete when the main window's future is, so this needs no further wait, unlike
    // the event checked next.
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));
    ASSERT_TRUE(waitUntil([&] { return !otherChanged.empty(); }));
    EXPECT_EQ(otherChanged.back(), ThemeMode::dark);
    EXPECT_EQ(other.currentThemeMode(), ThemeMode::dark);

    // The session window only switches itself: it stores nothing.
    ASSERT_TRUE(waitFor(other.changeDarkMode(ThemeMode::light)));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("theme")), QStringLiteral("dark"));

    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::system)));
    // Returning to "system" clears the stored text, and the empty text is read back as the system
    // preference.
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("theme")), QString());
    EXPECT_EQ(theme.themeModePreference(), ThemeMode::system);
}

// The writer is set on the option service while the calls go to the service control, so the test
// also depends on the two being joined through the same engine's registry.
TEST_F(ShellServicesTest, StartServiceStoresTheStateAndReportsAFailedStore)
{
    QStringList written;
    bool fail = false;
    options().setOptionWriter([&](const QString& key, const QString& value) {
        written << key + QLatin1Char('=') + value;
        QPromise<void> p;
        p.start();
        // The attempt has been logged by now, so a refused write still appears in the list.
        if (fail) {
            p.setException(std::make_exception_ptr(std::runtime_error("store refused")));
        }
        p.finish();
        return p.future();
    });
    // Installed: the stand-in grants super-user permission, then the state is stored.
    QFuture<void> granted = service().startService(true);
    ASSERT_TRUE(waitFor(granted));
    EXPECT_NO_THROW(granted.waitForFinished());
    EXPECT_EQ(written, QStringList{QStringLiteral("stop-service=")});

    // Not installed: no permission is asked and the state is stored at once.
    service().setInstalledCheck([] { return false; });
    QFuture<void> stopped = service().startService(false);
    ASSERT_TRUE(waitFor(stopped));
    EXPECT_EQ(written.last(), QStringLiteral("stop-service=Y"));
    QFuture<void> started = service().startService(true);
    ASSERT_TRUE(waitFor(started));
    EXPECT_EQ(written.last(), QStringLiteral("stop-service="));

    // A store that fails shows up as a failed start, never as a done one.
    fail = true;
    QFuture<void> broken = service().startService(true);
    ASSERT_TRUE(waitFor(broken));
    EXPECT_THROW(broken.waitForFinished(), std::runtime_error);
}

// The flag is off in the first manager and in the store, then read into a second one that starts
// out visible. Only a real load can turn the second one off.
TEST_F(ShellServicesTest, MobileActionsFlagIsStoredAndReadBack)
{
    OverlayDialogManager manager;
    EXPECT_TRUE(manager.mobileActionsOverlayVisible());
    options().setMobileActionsOverlayVisible(manager, false);
    EXPECT_FALSE(manager.mobileActionsOverlayVisible());
    ASSERT_TRUE(waitUntil([&] {
        return core().getLocalGuiOption(QStringLiteral("showMobileActions")) == QLatin1String("N");
    }));
    OverlayDialogManager other;
    options().loadMobileActionsOverlayVisible(other);
    EXPECT_FALSE(other.mobileActionsOverlayVisible());
    // Shows the overlay without storing it, so the load on the next line still finds "N".
    options().setMobileActionsOverlayVisible(other, true, false);
    options().loadMobileActionsOverlayVisible(manager);
    EXPECT_FALSE(manager.mobileActionsOverlayVisible()) << "not stored when asked not to";
}

// The helpers take an option by name and must agree with what the core holds: false is kept as "N"
// and true as the empty text.
TEST_F(ShellServicesTest, OptionHelpersUseTheCodecOverTheCore)
{
    ASSERT_TRUE(waitFor(options().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), false)));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")), QStringLiteral("N"));
    EXPECT_FALSE(options().mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs")));
    ASSERT_TRUE(waitFor(options().mainSetLocalBoolOption(QStringLiteral("enable-confirm-closing-tabs"), true)));
    EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")), QString());
    EXPECT_TRUE(options().mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs")));
    EXPECT_EQ(options().appName(), QStringLiteral("Pellora"));
    EXPECT_FALSE(options().isCustomClient());
}

// Compares addresses: coreOf() and the platform object must lead to the same binding, or a test
// reading through one could miss what the window wrote through the other.
TEST_F(ShellServicesTest, TheWindowsCoreIsTheBindingOfItsPlatform)
{
    EXPECT_EQ(&main_.registry().get<PlatformFFI>().core(), &coreOf(main_));
}

// Destroys an engine between the call to init() and the core's answers. The pending start must end
// as cancelled without announcing itself, and a second engine must then start normally in the same
// home.
TEST(PlatformStartUp, AWindowGoneWhileItsCoreStartsRunsNoFurtherStep)
{
    test_support::TempHome home;
    // Held by pointer so that the test can destroy it at a chosen moment. The reference taken from
    // its registry below is dead after the reset and must not be used again.
    auto gone = std::make_unique<engine::Engine>(engine::Engine::Entry{}, QStringList{});
    PlatformFFI& ffi = gone->registry().get<PlatformFFI>();
    ffi.setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    int started = 0;
    QObject::connect(&ffi, &PlatformFFI::started, [&started] { ++started; });
    QFuture<void> starting = ffi.init(QStringLiteral("main"));
    // If the start were already over here, the reset would not interrupt anything and the checks
    // after it would test the wrong case.
    ASSERT_FALSE(starting.isFinished()) << "the start-up waits for the core's answers";
    // Releasing the binding cancels the calls the start-up waits for; none of
    // its steps may go on over the object that is going.
    gone.reset();
    // The future shares its state with the promise, so it can still be asked after the engine that
    // made it is gone.
    EXPECT_TRUE(starting.isCanceled());
    EXPECT_EQ(started, 0);

    engine::Engine next{{}, {}};
    next.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    ASSERT_TRUE(waitFor(next.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
    EXPECT_TRUE(next.registry().get<PlatformFFI>().hasBinding());
}

} // namespace
} // namespace app
