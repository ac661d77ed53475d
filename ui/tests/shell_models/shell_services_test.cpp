// The shell's services on their own, against the stand-in core: the option
// key table and its fixed-option refusal, the theme following the platform,
// translation and its "language" event, and the ShellEnv face forwarding to
// the very services in the window's registry.

#include "core/stand_in.h"
#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/connect_requests.h"
#include "models/shell/option_codec.h"
#include "models/shell/option_keys.h"
#include "models/shell/service_control.h"
#include "models/shell/shell_env.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "tests/quiet_windows.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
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
const TextOptionKey kTextRows[] = {
    kAccessMode,     kApproveMode, kWhitelist,    kProxyUrl,       kTheme,         kLang,
    kVideoSaveDirectory, kPeerCardUiType, kPeerSorting, kPeerTabIndex, kPeerTabVisible, kCurrentAddressBook,
};

// A window's engine with its core bound, as the given role.
class ShellServicesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bind(main_, QStringLiteral("main"), DesktopType::main)); }

    static bool bind(engine::Engine& engine, const QString& appType, DesktopType role, int windowId = 0)
    {
        engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        engine.registry().get<WindowRole>().setRole(role);
        return waitFor(engine.registry().get<PlatformFFI>().init(appType, windowId));
    }
    // Answers the stand-in reads before its next answer.
    static void writeAnswers(const char* json)
    {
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
        return {};
    }
    bridge::PelloraImpl& core() { return coreOf(main_); }
    AppOptions& options() { return main_.registry().get<AppOptions>(); }

    test_support::TempHome home_;
    engine::Engine main_{{}, {}};
};

TEST(OptionKeyTable, NamesAreUniqueAndBooleanFallbacksAreWhatTheCodecReadsForNeverSet)
{
    std::set<std::string> names;
    for (const BoolOptionKey& key : kBoolRows) {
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
        EXPECT_EQ(stored(row.key.scope, row.key.name), QString::fromLatin1(row.storedText));
        EXPECT_EQ(options().get(row.key), row.written);
    }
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
        EXPECT_EQ(options().get(row.key), QString::fromLatin1(row.key.fallback)) << "never set";
        ASSERT_TRUE(waitFor(options().set(row.key, row.written)));
        EXPECT_EQ(stored(row.key.scope, row.key.name), row.written);
        EXPECT_EQ(options().get(row.key), row.written);
    }
    // Scopes are apart: the theme is a local option, not a core one.
    EXPECT_EQ(core().mainGetOptionSync(QStringLiteral("theme")), QString());
}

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

TEST_F(ShellServicesTest, ThemeFollowsThePlatformOnlyUnderTheSystemPreference)
{
    Theme& theme = main_.registry().get<Theme>();
    std::vector<ThemeMode> changed;
    QObject::connect(&theme, &Theme::themeModeChanged, &theme, [&changed](ThemeMode m) { changed.push_back(m); });

    ASSERT_TRUE(waitFor(theme.changeDarkMode(ThemeMode::system)));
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
    EXPECT_TRUE(theme.platformIsLight());
}

TEST_F(ShellServicesTest, TranslationLooksUpTheCoreOnceBoundAndRebuildsOtherWindowsOnLanguage)
{
    engine::Engine session{{}, {}};
    Translation& unbound = session.registry().get<Translation>();
    EXPECT_EQ(unbound.translate(QStringLiteral("desk_tip")), QStringLiteral("desk_tip")) << "no core yet: the text";

    ASSERT_TRUE(bind(session, QStringLiteral("remote"), DesktopType::remote, 4));
    EXPECT_EQ(unbound.translate(QStringLiteral("desk_tip")),
              QStringLiteral("Your desktop can be reached with this ID and password."));
    EXPECT_EQ(main_.registry().get<Translation>().translate(QStringLiteral("desk_tip")),
              unbound.translate(QStringLiteral("desk_tip")));

    int sessionReloads = 0;
    int sessionFaceReloads = 0;
    int mainReloads = 0;
    ShellEnv& sessionFace = session.registry().get<ShellEnv>();
    QObject::connect(&unbound, &Translation::reloadAllRequested, &unbound, [&] { ++sessionReloads; });
    QObject::connect(&sessionFace, &ShellEnv::reloadAllRequested, &sessionFace, [&] { ++sessionFaceReloads; });
    Translation& mainTranslation = main_.registry().get<Translation>();
    QObject::connect(&mainTranslation, &Translation::reloadAllRequested, &mainTranslation, [&] { ++mainReloads; });
    unbound.registerEventHandlers();
    mainTranslation.registerEventHandlers();

    ASSERT_TRUE(waitFor(core().mainChangeLanguage(QStringLiteral("fr"))));
    ASSERT_TRUE(waitUntil([&] { return sessionReloads == 1; }));
    EXPECT_EQ(sessionFaceReloads, 1) << "the face passes the service's signal on";
    QCoreApplication::processEvents();
    EXPECT_EQ(mainReloads, 0) << "the main window sent it and does not rebuild for it";
}

TEST_F(ShellServicesTest, TheFaceForwardsToTheServicesInTheRegistry)
{
    ShellEnv& env = main_.registry().get<ShellEnv>();
    engine::ObjectRegistry& registry = main_.registry();

    EXPECT_EQ(&registry.get<PlatformFFI>().core(), &coreOf(main_));
    EXPECT_EQ(&env.engine(), &main_);

    env.setRole(DesktopType::remote);
    EXPECT_EQ(registry.get<WindowRole>().role(), std::optional<DesktopType>(DesktopType::remote));
    env.setBootArgs({QStringLiteral("--x")});
    EXPECT_EQ(registry.get<WindowRole>().bootArgs(), QStringList{QStringLiteral("--x")});
    env.setRole(DesktopType::main);

    test::QuietWindows windows;
    env.setMultiWindow(&windows);
    EXPECT_EQ(registry.get<ConnectRequests>().multiWindow(), &windows);

    env.setPlatformIsLight(false);
    EXPECT_FALSE(registry.get<Theme>().platformIsLight());
    std::vector<ThemeMode> faceChanged;
    QObject::connect(&env, &ShellEnv::themeModeChanged, &env,
                     [&faceChanged](ThemeMode m) { faceChanged.push_back(m); });
    registry.get<Theme>().setThemeModeQuietly(ThemeMode::dark);
    EXPECT_EQ(faceChanged, std::vector<ThemeMode>{ThemeMode::dark}) << "connects made on the face keep working";
    EXPECT_EQ(env.currentThemeMode(), ThemeMode::dark);

    // A writer given to the face is the one the options service writes with,
    // and the service control stores through it.
    QStringList written;
    env.setOptionWriter([&written](const QString& key, const QString& value) {
        written << key + QLatin1Char('=') + value;
        return QtFuture::makeReadyFuture();
    });
    env.setInstalledCheck([] { return false; });
    ASSERT_TRUE(waitFor(registry.get<ServiceControl>().startService(false)));
    ASSERT_TRUE(waitFor(registry.get<AppOptions>().set(kAllowAutoDisconnect, true)));
    EXPECT_EQ(written, (QStringList{QStringLiteral("stop-service=Y"), QStringLiteral("allow-auto-disconnect=Y")}));
}

TEST(PlatformStartUp, AWindowGoneWhileItsCoreStartsRunsNoFurtherStep)
{
    test_support::TempHome home;
    auto gone = std::make_unique<engine::Engine>(engine::Engine::Entry{}, QStringList{});
    PlatformFFI& ffi = gone->registry().get<PlatformFFI>();
    ffi.setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    int started = 0;
    QObject::connect(&ffi, &PlatformFFI::started, [&started] { ++started; });
    QFuture<void> starting = ffi.init(QStringLiteral("main"));
    ASSERT_FALSE(starting.isFinished()) << "the start-up waits for the core's answers";
    // Releasing the binding cancels the calls the start-up waits for; none of
    // its steps may go on over the object that is going.
    gone.reset();
    EXPECT_TRUE(starting.isCanceled());
    EXPECT_EQ(started, 0);

    engine::Engine next{{}, {}};
    next.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    ASSERT_TRUE(waitFor(next.registry().get<PlatformFFI>().init(QStringLiteral("main"))));
    EXPECT_TRUE(next.registry().get<PlatformFFI>().hasBinding());
}

} // namespace
} // namespace app
