// The settings page's dialogs (servers, ID, two-factor login, bot, PIN,
// whitelist, trusted devices and the small confirmations) in a window of
// their own over the stand-in core; a real service where the core keeps
// its settings there.

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/rule_chips.h"
#include "widgets/settings/access_dialogs.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/qr_code.h"
#include "widgets/settings/security_dialogs.h"
#include "widgets/settings/server_settings_dialog.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "gallery/gallery.h"
#include "gallery_test_support.h"
#include "models/session/ffi.h"
#include "models/account/user_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zbar.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test::Call;
using test::calls;
using test::S;
using test_support::waitUntil;

// Every text of the service's records under HOME.
std::string recordsUnder(const std::filesystem::path& home)
{
    // Reads the .toml files at any depth and joins them without separators, in whatever order the
    // directory walk gives. A test can therefore look for a text in the records, but not tell
    // which file held it.
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (entry.is_regular_file() && entry.path().extension() == ".toml") {
            std::ifstream in(entry.path());
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return all;
}

// A real service for this test's HOME; ended (by its id) when the test ends.
class RunningService {
public:
    // Starts the service with a copy of this process's environment in which HOME is replaced, so
    // its records go under the test's directory. start() does not wait for the service to listen,
    // so a test has to call ready() before it opens a dialog that needs it.
    explicit RunningService(const std::filesystem::path& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral(PELLORA_BIN_DIR "/service"), {});
    }
    ~RunningService()
    {
        // kill() only sends the signal. Waiting lets the process end before the QProcess member is
        // destroyed, and, as the service is a local of the test body, before the fixture removes
        // its window and home.
        process_.kill();
        process_.waitForFinished();
    }
    // True once the service accepts connections on its socket.
    bool ready()
    {
        const std::string socket = core::serviceSocketPath();
        // Each attempt uses a fresh socket and closes it again, whether or not it connected, so
        // polling leaves no descriptors behind. A successful probe is dropped at once and sends
        // nothing.
        return waitUntil(
            [&socket] {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                // snprintf ends the path with a zero and cuts one that does not fit into sun_path.
                // A cut path names another socket, so ready() would run into its limit and return
                // false.
                std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
                const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
                ::close(fd);
                return ok;
            },
            15000);
    }

private:
    QProcess process_;
};

class SettingsDialogsTest : public ::testing::Test {
protected:
    // The stand-in reads its state once per HOME: seeded before the window starts.
    void seedOptions(const nlohmann::json& options)
    {
        std::filesystem::create_directories(core::stateDirectory());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before open() runs. It holds nothing but the options: a second call replaces the first
        // one's, and a state.json with other entries is lost.
        std::ofstream(core::stateDirectory() / "state.json") << nlohmann::json{{"options", options}}.dump();
    }

    // A failed ASSERT in a helper returns from the helper and not from the test. That is why the
    // tests check the first widget they look up with ASSERT_NE before they use it.
    void open(const std::function<void(engine::Engine&)>& show) { ASSERT_TRUE(test::openInGallery(gallery_, show)); }
    engine::Engine& engine() { return gallery_.engine(); }
    OverlayDialogManager& dialogs() { return gallery_.engine().registry().get<FFI>().dialogManager(); }

    template <class T = QWidget>
    T* find(const QString& name)
    {
        return test::findShown<T>(gallery_.window(), name);
    }
    bool shows(const QString& name) { return test::showsNow(gallery_.window(), name); }
    QString errorUnder(QLineEdit* editor)
    {
        // Works for an editor that is a direct child of its DialogTextField. Otherwise it returns
        // a marker text instead of an empty one, so a missing field cannot pass for a field
        // without an error.
        auto* field = qobject_cast<DialogTextField*>(editor->parentWidget());
        return field ? field->errorText() : QStringLiteral("<no field>");
    }
    // The newest toast's text, once one shows.
    QString toast()
    {
        // Stays empty if no toast turns up in time, which makes the caller's comparison fail. A
        // toast left from an earlier step ends the wait at once with its old text, so call
        // clearToasts() before a step whose toast matters.
        QString text;
        waitUntil([&] {
            const auto toasts = gallery_.window()->findChildren<QLabel*>(QStringLiteral("toast"));
            if (toasts.isEmpty()) {
                return false;
            }
            text = toasts.last()->text();
            return true;
        });
        return text;
    }
    void clearToasts()
    {
        // Deletes at once rather than later, so the next toast() cannot find these labels.
        // findChildren returns a list of its own, which stays valid while the labels go.
        for (QLabel* t : gallery_.window()->findChildren<QLabel*>(QStringLiteral("toast"))) {
            delete t;
        }
    }
    // True when no dialog at all is open, so a second dialog on top of the tested one also counts
    // as open.
    bool closed() { return dialogs().tags().isEmpty(); }

    // Declared before the window, so the home is set up first and removed last: the window is
    // built and destroyed while its home still exists.
    test::CoreTempHome home_;
    GalleryWindow gallery_{QStringLiteral("123456789")};
};

TEST_F(SettingsDialogsTest, ExportCopiesTheConfigurationTextOfTheFieldsAsTyped)
{
    open([](engine::Engine& e) { showServerSettings(e, e.registry().get<FFI>().dialogManager()); });
    auto* id = find<QLineEdit>(S("idServer"));
    ASSERT_NE(id, nullptr);
    id->setText(S(" abc "));
    find<QToolButton>(S("exportServerConfig"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), S("==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye"));
    EXPECT_EQ(toast(), S("Export server configuration successfully"));
    EXPECT_TRUE(calls({"main_set_option"}).empty()) << "exporting stores nothing";
}

TEST_F(SettingsDialogsTest, ImportFillsAndChecksTheFieldsAndCancelStoresNothing)
{
    open([](engine::Engine& e) { showServerSettings(e, e.registry().get<FFI>().dialogManager()); });
    auto* id = find<QLineEdit>(S("idServer"));
    ASSERT_NE(id, nullptr);
    // The standard alphabet without padding, of an ID server with a slash.
    const QByteArray json = R"({"host":"abc/","relay":"","api":"http://api.example/","key":"k"})";
    // The clipboard format is built in three steps: JSON, then base64 without the trailing equals
    // signs, then the characters in reverse order. The import has to undo them from the last to
    // the first.
    QString text = QString::fromLatin1(json.toBase64(QByteArray::OmitTrailingEquals));
    std::reverse(text.begin(), text.end());
    QGuiApplication::clipboard()->setText(text);
    find<QToolButton>(S("importServerConfig"))->click();
    EXPECT_EQ(toast(), S("Import server configuration successfully"));
    EXPECT_EQ(id->text(), S("abc"));
    EXPECT_EQ(find<QLineEdit>(S("apiServer"))->text(), S("http://api.example"));
    EXPECT_EQ(calls({"main_test_if_valid_server"}).back().args.value("server", ""), "abc");
    find<QPushButton>(S("Cancel"))->click();
    // Closing is waited for here, so that a store started by the closing dialog would already be
    // in the call log when it is checked.
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_TRUE(calls({"main_set_option"}).empty()) << "Cancel leaves the stored servers as they were";
    EXPECT_EQ(coreOf(engine()).mainGetOptionSync(S("custom-rendezvous-server")), QString());
}

TEST_F(SettingsDialogsTest, ImportRefusesWhatItCannotUse)
{
    open([](engine::Engine& e) { showServerSettings(e, e.registry().get<FFI>().dialogManager()); });
    ASSERT_NE(find<QLineEdit>(S("idServer")), nullptr);
    // Pairs a clipboard text with the toast it must give. Blank text has a message of its own,
    // while a host that is a number, an empty host beside a key, and plain words share the other
    // one.
    const struct {
        const char* clipboard;
        const char* toast;
    } rows[] = {
        {"   ", "Clipboard is empty"},
        {R"({"host": 7})", "Invalid server configuration"},
        {R"({"host": "", "key": "k"})", "Invalid server configuration"},
        {"nonsense", "Invalid server configuration"},
    };
    for (const auto& row : rows) {
        // The last three rows expect the same text, so without this the toast of one row would
        // satisfy the next even if the import had shown nothing.
        clearToasts();
        QGuiApplication::clipboard()->setText(S(row.clipboard));
        find<QToolButton>(S("importServerConfig"))->click();
        EXPECT_EQ(toast(), S(row.toast)) << row.clipboard;
    }
    EXPECT_EQ(find<QLineEdit>(S("idServer"))->text(), QString());
}

TEST_F(SettingsDialogsTest, OkChecksThenStoresInOrderAndSignsOutOfAChangedApiServer)
{
    // The seeded address is what the dialog opens with. Storing a different one later is what
    // makes this a changed API server, and so leads to the sign-out.
    seedOptions({{"api-server", "http://old.example"}});
    open([](engine::Engine& e) {
        // The user name stands for the signed-in state: it is set directly, without a login, and
        // an empty name later means signed out.
        e.registry().get<UserModel>().userName().setValue(S("tester"));
        showServerSettings(e, e.registry().get<FFI>().dialogManager());
    });
    auto* id = find<QLineEdit>(S("idServer"));
    ASSERT_NE(id, nullptr);
    auto* api = find<QLineEdit>(S("apiServer"));
    EXPECT_EQ(api->text(), S("http://old.example"));

    // The ID is usable here and the API address is not, because of its scheme. Nothing may be
    // stored, not even the good ID: the checks of all fields come before the first store.
    api->setText(S("ftp://x"));
    id->setText(S("abc/"));
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return !errorUnder(api).isEmpty(); }));
    EXPECT_EQ(errorUnder(api), S("API Server: The address must begin with http:// or https://"));
    EXPECT_EQ(toast(), S("Failed"));
    EXPECT_TRUE(calls({"main_set_option"}).empty());

    clearToasts();
    // Now the API address is fine and the ID has a space in it, so the error has to move to the ID
    // field.
    id->setText(S("bad host"));
    api->setText(S("https://new.example/"));
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return !errorUnder(id).isEmpty(); }));
    EXPECT_EQ(errorUnder(id), S("Invalid server address"));
    // The error shows before the check has ended; OK is taken again only then.
    EXPECT_EQ(toast(), S("Failed"));

    id->setText(S("abc/"));
    // The failed attempts have already logged calls, among them a server check. Remembering the
    // log's length lets the loop below look at the last OK alone.
    const size_t before = calls().size();
    find<QPushButton>(S("OK"))->click();
    // Either state shows that OK was accepted: the dialog may be gone already, or a loading text
    // may be up while the sign-out runs. The empty user name below is the actual end of the
    // operation.
    ASSERT_TRUE(waitUntil([&] { return closed() || shows(S("loadingText")); }));
    ASSERT_TRUE(waitUntil([&] { return engine().registry().get<UserModel>().userName().value().isEmpty(); }))
        << "signed out of the old account server";
    const auto all = calls();
    std::vector<std::string> order;
    for (size_t i = before; i < all.size(); ++i) {
        const auto& c = all[i];
        // A store is noted as key=value and the two other calls by name; the rest of the log is
        // left out. "abc/" thus appears as "custom-rendezvous-server=abc", and the empty relay and
        // key fields as stores of an empty value.
        if (c.fn == "main_set_option") {
            order.push_back(c.args.value("key", "") + "=" + c.args.value("value", ""));
        } else if (c.fn == "main_test_if_valid_server" || c.fn == "main_get_api_server") {
            order.push_back(c.fn);
        }
    }
    // Getters are not logged: the check, then the four stores in their order.
    EXPECT_EQ(order, (std::vector<std::string>{"main_test_if_valid_server", "custom-rendezvous-server=abc",
                                               "relay-server=", "api-server=https://new.example", "key="}));
}

TEST_F(SettingsDialogsTest, AStoreThatKeepsTheApiServerKeepsTheUserSignedIn)
{
    // The same address is stored again, since OK is clicked without an edit. This is the
    // counterpart of the test above: it is the change of the address that signs the user out, not
    // the store.
    seedOptions({{"api-server", "http://same.example"}});
    open([](engine::Engine& e) {
        e.registry().get<UserModel>().userName().setValue(S("tester"));
        showServerSettings(e, e.registry().get<FFI>().dialogManager());
    });
    ASSERT_NE(find<QLineEdit>(S("idServer")), nullptr);
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(toast(), S("Successful"));
    EXPECT_EQ(engine().registry().get<UserModel>().userName().value(), S("tester"));
}

TEST_F(SettingsDialogsTest, ChangeIdChipsFollowEachKeystrokeAndTheCoreDecides)
{
    open([](engine::Engine& e) { changeIdDialog(e); });
    auto* id = find<QLineEdit>(S("newId"));
    ASSERT_NE(id, nullptr);
    auto* chips = find<RuleChips>(S("ruleChips"));
    // Returns which of the three rules are met and checks on the way that each chip has the text
    // and background colours of its state, so every comparison below covers the colours too.
    const auto colours = [&] {
        QList<bool> met;
        for (int i = 0; i < 3; ++i) {
            const QString sheet = chips->chip(i)->styleSheet();
            EXPECT_TRUE(sheet.contains(chips->isMet(i) ? S("#0a9471") : S("#c6569d"))) << sheet.toStdString();
            EXPECT_TRUE(sheet.contains(chips->isMet(i) ? S("#d0f7ed") : S("#f7cde8"))) << sheet.toStdString();
            met << chips->isMet(i);
        }
        return met;
    };
    // An empty ID meets no rule, not even the one for allowed characters. "a" then meets the first
    // and the third; the second needs six characters, so "a1234" with five still fails and
    // "a12345" passes.
    EXPECT_EQ(colours(), (QList<bool>{false, false, false}));
    id->setText(S("a"));
    EXPECT_EQ(colours(), (QList<bool>{true, false, true}));
    id->setText(S("a1234"));
    EXPECT_EQ(colours(), (QList<bool>{true, false, true}));
    id->setText(S("a12345"));
    EXPECT_EQ(colours(), (QList<bool>{true, true, true}));
    EXPECT_EQ(find<QLabel>(S("counter"))->text(), S("6/16"));

    // With no rule met the message lists all three. It is there as soon as click() returns, so
    // this refusal comes from the dialog itself and not from a call to the core that has to be
    // waited for.
    id->setText(QString());
    QPushButton* ok = find<QPushButton>(S("OK"));
    ok->click();
    EXPECT_EQ(errorUnder(id), S("Prompt:  starts with a letter, length 6 to 16, allowed characters"));
    // Seven allowed characters that start with a letter, so the dialog's own rules let it through
    // and the refusal comes from the core. The answer arrives later, hence the wait.
    id->setText(S("takenid"));
    EXPECT_TRUE(errorUnder(id).isEmpty()) << "an edit clears the message";
    ok->click();
    ASSERT_TRUE(waitUntil([&] { return !errorUnder(id).isEmpty(); }));
    EXPECT_EQ(errorUnder(id), S("Prompt: Not available"));

    // The blanks at both ends are dropped before the rules and the core see the ID; the remaining
    // "newid7" has exactly the six characters needed.
    id->setText(S(" newid7 "));
    ok->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(calls({"main_change_id"}).back().args.value("newId", ""), "newid7");
}

TEST_F(SettingsDialogsTest, ChangeIdGivesUpWhenTheCoreTakesTooLong)
{
    // The stand-in's change runs 300 ms; this dialog waits 100 ms at most.
    open([](engine::Engine& e) { changeIdDialog(e, 100); });
    auto* id = find<QLineEdit>(S("newId"));
    ASSERT_NE(id, nullptr);
    // This ID passes the dialog's rules, so the change really starts and the time limit is what
    // ends the wait.
    id->setText(S("slowid1"));
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return !errorUnder(id).isEmpty(); }));
    EXPECT_EQ(errorUnder(id), S("Prompt: Timeout"));
    // After the timeout the progress display is gone and the dialog is still open, so the user can
    // try again.
    EXPECT_FALSE(shows(S("progress")));
    EXPECT_FALSE(closed());
}

// What a QR reader makes of an image.
std::string readQr(const QImage& image)
{
    // One byte of brightness per pixel is the layout that the "Y800" format of the scanner
    // expects.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    std::vector<unsigned char> bytes;
    // QImage may pad its lines to a multiple of four bytes. Copying just width() bytes of each
    // gives the scanner the gapless buffer it assumes; for an image 161 wide, three padding bytes
    // per line are left out.
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* line = grey.constScanLine(y);
        bytes.insert(bytes.end(), line, line + grey.width());
    }
    // The zbar image refers to these bytes and does not copy them, so the vector must outlive it
    // and must not grow from here on.
    zbar::Image zimage(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()), "Y800",
                       bytes.data(), bytes.size());
    // Zero means that no code was found and a negative result that the scan failed. Both give an
    // empty text, which no caller expects; with several codes, the first one's text is returned.
    if (scanner.scan(zimage) <= 0) {
        return {};
    }
    return zimage.symbol_begin()->get_data();
}

TEST_F(SettingsDialogsTest, TwoFactorSetUpShowsAReadableCodeAndACurrentCodeVerifiesAtOnce)
{
    // Counts the runs of the callback, so the test can tell one notification per change from none
    // or two.
    int changed = 0;
    open([&changed](engine::Engine& e) { change2fa(e, [&changed] { ++changed; }); });
    auto* qr = find<QLabel>(S("qrCode"));
    ASSERT_NE(qr, nullptr);
    const QImage image = qr->pixmap().toImage();
    EXPECT_EQ(image.size(), QSize(160, 160));
    const std::string link = readQr(image);
    // rfind with position 0 can match nowhere but at the start, so this is a prefix test and does
    // not search the rest of the link.
    ASSERT_EQ(link.rfind("otpauth://totp/Pellora:", 0), 0u) << link;
    const QString secret = find<QLabel>(S("secret"))->text();
    // The "&" after the secret makes sure that the link holds exactly the shown secret and not a
    // longer one that begins with it.
    EXPECT_NE(link.find("secret=" + secret.toStdString() + "&"), std::string::npos);
    QPushButton* ok = find<QPushButton>(S("OK"));
    auto* code = find<QLineEdit>(S("code"));
    // Five digits are one short of a complete code, so OK stays disabled and no check starts.
    code->setText(S("12345"));
    EXPECT_FALSE(ok->isEnabled());
    // The code depends on the time, so the clock is read right before the code is typed; a time
    // taken at the start of the test could belong to an earlier code.
    const auto now = QDateTime::currentSecsSinceEpoch();
    code->setText(QString::fromStdString(core::totpCodeOfSecret(secret.toStdString(), now)));
    ASSERT_TRUE(waitUntil([&] { return closed(); })) << "a complete code verifies without OK";
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(coreOf(engine()).mainHasValid2FaSync());

    // Turning it off: no dialog, the option cleared and every trusted device forgotten.
    change2fa(engine(), [&changed] { ++changed; });
    // The dialog's callback has run once before, so 2 means that turning it off has reported its
    // own change.
    ASSERT_TRUE(waitUntil([&] { return changed == 2; }));
    EXPECT_TRUE(closed());
    EXPECT_FALSE(coreOf(engine()).mainHasValid2FaSync());
    EXPECT_FALSE(calls({"main_clear_trusted_devices"}).empty());
}

TEST_F(SettingsDialogsTest, AWrongTwoFactorCodeKeepsTheDialogOpen)
{
    open([](engine::Engine& e) { change2fa(e, {}); });
    auto* code = find<QLineEdit>(S("code"));
    ASSERT_NE(code, nullptr);
    // Six digits are a complete code, so typing it starts the check without OK.
    code->setText(S("000000"));
    ASSERT_TRUE(waitUntil([&] { return !errorUnder(code).isEmpty(); }));
    EXPECT_EQ(errorUnder(code), S("The code could not be verified. Check that the code and the local time settings are right."));
    // Taking one digit away is an edit, which clears the message, and leaves the code incomplete,
    // so no new check puts it back.
    code->setText(S("00000"));
    EXPECT_TRUE(errorUnder(code).isEmpty());
}

TEST_F(SettingsDialogsTest, QrCodeOfALinkWithoutASecretStillReads)
{
    // An unreadable image gives an empty text, so this fails both when no code is found and when
    // its content differs.
    EXPECT_EQ(readQr(qrCodeImage(S("otpauth://totp/x"), 160)), "otpauth://totp/x");
}

TEST_F(SettingsDialogsTest, BotTokensAreCheckedByTheCore)
{
    int changed = 0;
    open([&changed](engine::Engine& e) { changeBot(e, [&changed] { ++changed; }); });
    auto* token = find<QLineEdit>(S("token"));
    ASSERT_NE(token, nullptr);
    QPushButton* ok = find<QPushButton>(S("OK"));
    ok->click();
    EXPECT_TRUE(calls({"main_verify_bot"}).empty()) << "an empty token does nothing";
    token->setText(S("123:short"));
    ok->click();
    auto* message = find<QLabel>(S("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), S("Invalid token"));
    // Digits, a colon and 35 characters are accepted, even with a blank at each end, where the
    // short token was refused.
    token->setText(S(" 123456:") + QString(35, QLatin1Char('x')) + S(" "));
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(coreOf(engine()).mainHasValidBotSync());
}

TEST_F(SettingsDialogsTest, PinIsSetThroughTheServiceAndCheckedTrimmed)
{
    // Started before the window opens, so the dialog finds a service that answers. As the first
    // local of the test it is also the last one destroyed.
    RunningService service(home_.path());
    ASSERT_TRUE(service.ready());
    int changed = 0;
    open([&changed](engine::Engine& e) { changeUnlockPinDialog(e, QString(), [&changed] { ++changed; }); });
    auto* pin = find<QLineEdit>(S("pin"));
    ASSERT_NE(pin, nullptr);
    auto* confirmation = find<QLineEdit>(S("confirmation"));
    EXPECT_EQ(pin->maxLength(), 128);
    // The two texts differ in the last digit. The error is there once click() returns, so the
    // comparison needs no answer from the service.
    pin->setText(S("4711"));
    confirmation->setText(S("4712"));
    find<QPushButton>(S("OK"))->click();
    EXPECT_EQ(errorUnder(confirmation), S("The confirmation is not identical."));
    // The blanks do not count in the comparison, and the PIN read back below is "4711" without
    // them.
    confirmation->setText(S(" 4711 "));
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(waitUntil([&] { return coreOf(engine()).mainGetUnlockPin() == S("4711"); }));
    // The name of the entry proves that the service wrote the PIN, and the missing digits that the
    // file does not hold it as typed.
    const std::string records = recordsUnder(home_.path());
    EXPECT_NE(records.find("unlock_pin"), std::string::npos) << "kept by the service";
    EXPECT_EQ(records.find("4711"), std::string::npos) << "sealed, never in the clear";

    checkUnlockPinDialog(engine(), S("4711"), [&changed] { ++changed; });
    auto* typed = find<QLineEdit>(S("pin"));
    ASSERT_NE(typed, nullptr);
    typed->setText(S("0000"));
    find<QPushButton>(S("OK"))->click();
    EXPECT_EQ(errorUnder(typed), S("Wrong PIN"));
    typed->setText(S(" 4711 "));
    find<QPushButton>(S("OK"))->click();
    // The callback has run by the time click() returns, while the closing is waited for below. The
    // count goes from 1 to 2, so the wrong PIN before it did not call it.
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(waitUntil([&] { return closed(); }));
}

TEST_F(SettingsDialogsTest, WhitelistIsStoredInTheServiceAsEntriesJoinedByCommas)
{
    RunningService service(home_.path());
    ASSERT_TRUE(service.ready());
    open([](engine::Engine& e) { changeWhiteList(e, {}); });
    auto* edit = find<QPlainTextEdit>(S("whitelist"));
    ASSERT_NE(edit, nullptr);
    // An IPv6 prefix has at most 128 bits, so "::/129" is invalid. The good entry before it is not
    // named in the message, and the dialog stays open for the correction.
    edit->setPlainText(S("1.2.3.4\n::/129"));
    find<QPushButton>(S("OK"))->click();
    EXPECT_EQ(find<QLabel>(S("message"))->text(), S("Invalid IP ::/129"));
    // The field takes no more than 64 KiB.
    edit->setPlainText(QString(70000, QLatin1Char('1')));
    // 64 * 1024 is 65536, so the last 4464 of the 70000 characters are cut off.
    EXPECT_EQ(edit->toPlainText().size(), 65536);
    // The entries are separated in two ways, by a semicolon with a blank and by a line break. Both
    // end up as a single comma in the stored text.
    edit->setPlainText(S("1.2.3.4; 10.0.0.0/8\n::1"));
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_EQ(coreOf(engine()).mainGetOptionSync(S("whitelist")), S("1.2.3.4,10.0.0.0/8,::1"));
    // The option read through the core could come from a copy in this process; finding it in the
    // service's files shows that it got there.
    EXPECT_NE(recordsUnder(home_.path()).find("1.2.3.4,10.0.0.0/8,::1"), std::string::npos);
    EXPECT_TRUE(whitelistNotEmpty(engine()));

    // The dialog shows one entry per line; Clear stores the default.
    changeWhiteList(engine(), {});
    auto* again = find<QPlainTextEdit>(S("whitelist"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->toPlainText(), S("1.2.3.4\n10.0.0.0/8\n::1"));
    find<QPushButton>(S("Clear"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    EXPECT_FALSE(whitelistNotEmpty(engine()));
}

TEST_F(SettingsDialogsTest, TrustedDevicesNewestFirstAndDeletingAllClearsThem)
{
    // One time for all three devices, so their ages differ by exact amounts: 91 days, none, and 89
    // days and 10 hours. A day is 86400000 milliseconds.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86400000;
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json")
        << nlohmann::json{{"trusted_devices",
                           {{{"hwid", {1}}, {"time", now - 91 * day}, {"id", "old"}, {"name", "n"}, {"platform", "p"}},
                            {{"hwid", {2}}, {"time", now}, {"id", "new"}, {"name", "n"}, {"platform", "p"}},
                            {{"hwid", {3}},
                             {"time", now - 89 * day - 10 * 3600000},
                             {"id", "mid"},
                             {"name", "n"},
                             {"platform", "p"}}}}}
               .dump();
    open([](engine::Engine& e) { manageTrustedDeviceDialog(e); });
    ASSERT_NE(find<QLabel>(S("days-new")), nullptr);
    // The count is what is left of 90 days. The new device has lost a few moments and still shows
    // 90, the middle one has 14 hours left and shows 1, and the old one is a day past the end and
    // shows 0, not -1.
    EXPECT_EQ(find<QLabel>(S("days-new"))->text(), S("90"));
    EXPECT_EQ(find<QLabel>(S("days-mid"))->text(), S("1"));
    EXPECT_EQ(find<QLabel>(S("days-old"))->text(), S("0"));
    QPushButton* remove = find<QPushButton>(S("Delete"));
    EXPECT_FALSE(remove->isEnabled());
    // Ticking the rows one after the other must also tick the box for all of them, although that
    // box itself is not clicked.
    for (const char* id : {"device-new", "device-mid", "device-old"}) {
        find<QCheckBox>(S(id))->click();
    }
    EXPECT_TRUE(find<QCheckBox>(S("selectAll"))->isChecked());
    // Delete asks first, so the OK clicked next belongs to the confirmation. With all devices
    // selected the core gets one call that clears the list, and none that removes single devices.
    remove->click();
    find<QPushButton>(S("OK"))->click();
    ASSERT_TRUE(waitUntil([] { return !calls({"main_clear_trusted_devices"}).empty(); }));
    EXPECT_TRUE(calls({"main_remove_trusted_devices"}).empty());
    EXPECT_TRUE(waitUntil([&] { return !shows(S("device-new")); }));
}

TEST_F(SettingsDialogsTest, TheServicesEmptyDeviceListCannotBeSelected)
{
    RunningService service(home_.path());
    ASSERT_TRUE(service.ready());
    // Seeded in the stand-in's own state, which the service's answer replaces.
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json")
        << R"({"trusted_devices": [{"hwid": [9], "time": 1, "id": "stale", "name": "n", "platform": "p"}]})";
    open([](engine::Engine& e) { manageTrustedDeviceDialog(e); });
    auto* all = find<QCheckBox>(S("selectAll"));
    ASSERT_NE(all, nullptr);
    EXPECT_FALSE(shows(S("device-stale")));
    all->click();
    // Looked up again so that the checkbox now on screen is tested, and not the one from before
    // the click.
    all = find<QCheckBox>(S("selectAll"));
    EXPECT_FALSE(all->isChecked()) << "nothing to select";
    EXPECT_FALSE(find<QPushButton>(S("Delete"))->isEnabled());
}

TEST_F(SettingsDialogsTest, ConfirmClosesBeforeOkRunsAndDeleteClosesAfter)
{
    // Starts as true so that the test also fails when the callback does not run at all.
    bool openWhenOk = true;
    open([&](engine::Engine& e) {
        CommonConfirmDialog(e, e.registry().get<FFI>().dialogManager(), S("Sure?"),
                            [&] { openWhenOk = !closed(); });
    });
    find<QPushButton>(S("OK"))->click();
    EXPECT_FALSE(openWhenOk);

    // A QPromise can be moved but not copied, while the callback may need copying. The shared
    // pointer solves this and lets the test finish the same promise that the dialog waits for.
    auto promise = std::make_shared<QPromise<void>>();
    // The future must count as running before the dialog gets it; it stays unfinished until
    // finish() below, which is what keeps the dialog open.
    promise->start();
    deleteConfirmDialog(engine(), [promise] { return promise->future(); }, S("Delete peer"));
    find<QPushButton>(S("OK"))->click();
    EXPECT_FALSE(closed()) << "waits for on-OK";
    promise->finish();
    EXPECT_TRUE(waitUntil([&] { return closed(); }));

    QString renamed;
    renameDialog(engine(), S("old"), [&](const QString& name) { renamed = name; },
                 [](const QString& name) -> std::optional<QString> {
                     // The check returns a message to refuse a name and nothing to accept it. It
                     // compares with "taken" exactly, so " taken " is refused only because the
                     // dialog trims the name before it asks.
                     if (name == QLatin1String("taken")) {
                         return S("Already used");
                     }
                     return std::nullopt;
                 });
    auto* name = find<QLineEdit>(S("name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), S("old"));
    name->setText(S(" taken "));
    find<QPushButton>(S("OK"))->click();
    EXPECT_EQ(errorUnder(name), S("Already used"));
    name->setText(S(" new "));
    find<QPushButton>(S("OK"))->click();
    // The new name is handed over trimmed as well, and already when click() returns; the closing
    // may follow later.
    EXPECT_EQ(renamed, S("new"));
    EXPECT_TRUE(waitUntil([&] { return closed(); }));
}

} // namespace
} // namespace app
