// The login, verification-code, provider and sign-out dialogs in a window of
// their own over the stand-in core, against the local account server.

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/account/login.h"
#include "widgets/account/login_op.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "gallery/gallery.h"
#include "gallery_test_support.h"
#include "models/account/ab_model.h"
#include "models/base/future_coroutine.h"
#include "models/session/ffi.h"
#include "models/account/http_service.h"
#include "models/account/user_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "test_support/local_servers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test::S;
using test_support::waitUntil;

// Each test gets a fresh home, server and window. The member order matters: the window is built
// after the temporary home is in place, and at the end it is destroyed before the server and the
// home it relies on.
class AccountDialogsTest : public ::testing::Test {
protected:
    // Starts the account server with these answers, points the core at it,
    // and opens the window with `show`.
    void open(const char* answers, const std::function<void(engine::Engine&)>& show, const char* userInfo = nullptr)
    {
        // The temporary streams close at the end of their statements, so both files are complete
        // on disk before the window opens. The helpers must stay void, since the ASSERT macros
        // return from the function they stand in.
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << answers;
        server_.emplace();
        ASSERT_FALSE(server_->url().empty());
        nlohmann::json state{{"options", {{"api-server", server_->url()}}}};
        if (userInfo) {
            // Seeds the user as an earlier sign-in would have left it; local("user_info") reads
            // the same entry.
            state["local_options"] = {{"user_info", userInfo}};
        }
        std::ofstream(core::stateDirectory() / "state.json") << state.dump();
        ASSERT_TRUE(test::openInGallery(gallery_, show));
    }
    // Opens the login dialog and keeps its result.
    void openLogin(const char* answers = "{}", const char* userInfo = nullptr)
    {
        open(
            answers,
            [this](engine::Engine& e) {
                // Success and failure both set finished_, so a wait on it ends either way. Only
                // success sets result_, so a dialog that failed leaves it empty and a comparison
                // with true or false then fails.
                coro::onResult(
                    &e, loginDialog(e),
                    [this](const std::optional<bool>& result) {
                        result_ = result;
                        finished_ = true;
                    },
                    [this](const QString&) { finished_ = true; });
            },
            userInfo);
        ASSERT_NE(find<QLineEdit>(S("username")), nullptr);
    }

    engine::Engine& engine() { return gallery_.engine(); }
    UserModel& user() { return gallery_.engine().registry().get<UserModel>(); }
    QString local(const char* key) { return coreOf(engine()).mainGetLocalOption(QLatin1String(key)); }
    template <class T = QWidget>
    T* find(const QString& name)
    {
        return test::findShown<T>(gallery_.window(), name);
    }
    bool shows(const QString& name) { return test::showsNow(gallery_.window(), name); }
    static QString errorUnder(QLineEdit* editor)
    {
        // The message belongs to the field that directly wraps the editor. The marker text for an
        // editor without one equals no expected message, so a changed layout shows up as a failed
        // comparison.
        auto* field = qobject_cast<DialogTextField*>(editor->parentWidget());
        return field ? field->errorText() : S("<no field>");
    }
    static void press(QWidget* w, int key, const QString& text = {})
    {
        // Sent straight to the widget, without needing focus; sendEvent() is synchronous, so the
        // handlers have run when this returns.
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &up);
    }
    static void pressEnter(QWidget* w) { press(w, Qt::Key_Return); }
    // True only when no dialog at all is left in this window's manager, not just the one under
    // test.
    bool closed() { return gallery_.engine().registry().get<FFI>().dialogManager().tags().isEmpty(); }

    // The server's request log, one JSON object a line, in file order, so back() is the latest
    // request. A log not yet written gives an empty list. Secrets appear in it as "***", which is
    // what the tests compare with.
    std::vector<nlohmann::json> requests()
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(core::stateDirectory() / "account_requests.jsonl");
        for (std::string line; std::getline(in, line);) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }

    test::CoreTempHome home_;
    std::optional<test_support::AccountServerProcess> server_;
    GalleryWindow gallery_{S("123456789")};
    std::optional<bool> result_;
    bool finished_ = false;
};

TEST_F(AccountDialogsTest, EnterAsksForWhatIsMissingAndTypingClearsTheMessage)
{
    openLogin();
    auto* name = find<QLineEdit>(S("username"));
    auto* password = find<QLineEdit>(S("password"));
    auto* dialog = gallery_.window()->findChild<CustomAlertDialog*>();
    EXPECT_GE(dialog->width(), 400);
    // The title stands at the left, the user name has its icon.
    auto* title = find<QLabel>(S("dialogTitle"));
    ASSERT_NE(title, nullptr);
    // In a dialog 400 wide, the title must begin left of x = 100, which a centred short title
    // would not.
    EXPECT_LT(title->mapTo(dialog, QPoint(0, 0)).x(), dialog->width() / 4);
    EXPECT_NE(name->findChild<QAction*>(S("usernameIcon")), nullptr);
    pressEnter(name);
    EXPECT_EQ(errorUnder(name), S("Username missed"));
    // Only the first missing field is reported: the password is empty too, but says nothing until
    // a name is there.
    EXPECT_EQ(errorUnder(password), QString());
    name->setText(S("tester"));
    EXPECT_EQ(errorUnder(name), QString()) << "typing clears the message";
    pressEnter(name);
    EXPECT_EQ(errorUnder(password), S("Password missed"));
    // A real key press this time, so both ways of changing the text are seen to clear the message.
    press(password, Qt::Key_X, S("x"));
    EXPECT_EQ(errorUnder(password), QString());
    // The log may hold requests made while the dialog opened, so it is the latest one that must
    // not be a login. Emptiness is tested first because back() needs an element.
    EXPECT_TRUE(requests().empty() || requests().back()["path"] != "/api/login") << "nothing was sent";
}

TEST_F(AccountDialogsTest, AWrongPasswordShowsTheServersErrorAndTheRightOneSignsIn)
{
    openLogin("{}", R"({"name":"tester","status":1})");
    auto* name = find<QLineEdit>(S("username"));
    EXPECT_EQ(name->text(), S("tester")) << "the stored user's name is filled in";
    auto* password = find<QLineEdit>(S("password"));
    password->setText(S("nope"));
    find<QPushButton>(S("Login"))->click();
    ASSERT_TRUE(waitUntil([&] { return !errorUnder(password).isEmpty(); }, 10000));
    EXPECT_EQ(errorUnder(password), S("Wrong username or password"));
    // A refused sign-in must leave the button usable, or the second attempt below could not be
    // made.
    EXPECT_TRUE(find<QPushButton>(S("Login"))->isEnabled());

    password->setText(S("test-peer"));
    find<QPushButton>(S("Login"))->click();
    // The dialog's future is the sign that the whole sign-in is over; token, user and books are
    // read only after it.
    ASSERT_TRUE(waitUntil([&] { return finished_; }, 10000));
    EXPECT_EQ(result_, std::optional<bool>(true));
    EXPECT_TRUE(closed());
    EXPECT_FALSE(local("access_token").isEmpty());
    EXPECT_EQ(local("user_info"), S(R"({"name":"tester","status":1})"));
    EXPECT_EQ(user().userName().value(), S("tester"));
    // The books are pulled after the sign-in.
    EXPECT_EQ(gallery_.engine().registry().get<AbModel>().currentBookName(), kMyAddressBook);
}

TEST_F(AccountDialogsTest, AnEmailCodeStepOpensTheCodeDialogAndItsTokenSignsIn)
{
    // The account's "verify" entry makes the server answer a correct password with a demand for a
    // code instead of a token.
    openLogin(R"({"account": {"accounts": [{"name": "ann", "password": "pw", "verify": "email_check",
                                            "email": "ann@example.com"}]}})");
    find<QLineEdit>(S("username"))->setText(S("ann"));
    find<QLineEdit>(S("password"))->setText(S("pw"));
    find<QPushButton>(S("Login"))->click();
    auto* code = find<QLineEdit>(S("code"));
    ASSERT_NE(code, nullptr);
    auto* email = find<QLineEdit>(S("email"));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->text(), S("ann@example.com"));
    auto* verify = find<QPushButton>(S("Verify"));
    EXPECT_FALSE(verify->isEnabled());
    // Five digits of six: one short of complete, so the button stays disabled.
    code->setText(S("12345"));
    EXPECT_FALSE(verify->isEnabled());
    // A complete code verifies by itself.
    code->setText(S("123456"));
    ASSERT_TRUE(waitUntil([&] { return finished_; }, 10000));
    // False does not mean signed out here: the token and the user name checked next are in place
    // all the same.
    EXPECT_EQ(result_, std::optional<bool>(false)) << "the login dialog closes with false after a code step";
    EXPECT_FALSE(local("access_token").isEmpty());
    EXPECT_EQ(user().userName().value(), S("ann"));
    std::vector<nlohmann::json> logins;
    // Other requests are logged too, so only the logins are kept. Two are expected, both to the
    // same path: the first with the password, the second with the code.
    for (const auto& r : requests()) {
        if (r["path"] == "/api/login") {
            logins.push_back(r);
        }
    }
    ASSERT_EQ(logins.size(), 2u);
    const auto& step = logins.back()["body"];
    EXPECT_EQ(step["type"], "email_code");
    EXPECT_EQ(step["verificationCode"], "***");
    EXPECT_FALSE(step.contains("tfaCode")) << "an e-mail code is no authenticator code";
}

TEST_F(AccountDialogsTest, AnAuthenticatorCodeNeedsSixDigitsAndAWrongOneIsShown)
{
    openLogin(R"({"account": {"accounts": [{"name": "ann", "password": "pw", "verify": "tfa_check"}]}})");
    find<QLineEdit>(S("username"))->setText(S("ann"));
    find<QLineEdit>(S("password"))->setText(S("pw"));
    find<QPushButton>(S("Login"))->click();
    auto* code = find<QLineEdit>(S("code"));
    ASSERT_NE(code, nullptr);
    // The e-mail field belongs to the e-mail step alone; an authenticator step must not show it.
    EXPECT_FALSE(shows(S("email")));
    auto* verify = find<QPushButton>(S("Verify"));
    code->setText(S("abc"));
    EXPECT_FALSE(verify->isEnabled()) << "only digits";
    // Six digits are sent without a click on the button, so the server's refusal appears by
    // itself.
    code->setText(S("654321"));
    ASSERT_TRUE(waitUntil([&] { return errorUnder(code).contains(S("Wrong verification code")); }, 10000))
        << errorUnder(code).toStdString();
    EXPECT_TRUE(local("access_token").isEmpty());
    find<QPushButton>(S("Cancel"))->click();
    // The code dialog is waited for until it has gone; only then does an unset finished_ prove
    // that the login dialog outlived it.
    ASSERT_TRUE(waitUntil([&] { return !shows(S("code")); }));
    EXPECT_FALSE(finished_) << "cancelling the code leaves the login dialog open";
    EXPECT_TRUE(find<QPushButton>(S("Login"))->isEnabled());
}

TEST_F(AccountDialogsTest, RepliesTheDialogCannotUseSayWhy)
{
    openLogin();
    struct Row {
        const char* reply;
        const char* shown;
    };
    // In order: a sign-in reply that lacks its token, a code step of an unknown kind, and a reply
    // type the dialog does not know.
    const Row rows[] = {
        {R"({"type":"access_token","user":{"name":"tester"}})", "Failed, bad response from server"},
        {R"({"type":"email_check","tfa_type":"sms"})", "Failed, bad tfa type from server"},
        {R"({"type":"later"})", "Failed, bad response from server"},
    };
    auto* name = find<QLineEdit>(S("username"));
    auto* password = find<QLineEdit>(S("password"));
    for (const Row& row : rows) {
        // The server's reply, shaped by hand.
        HttpService::setDirectClient(gallery_.engine(), [&row](const HttpRequest&) {
            return QtFuture::makeReadyFuture(HttpReply{200, {}, QByteArray(row.reply)});
        });
        name->setText(S("tester"));
        password->setText(S("pw"));
        find<QPushButton>(S("Login"))->click();
        ASSERT_TRUE(waitUntil([&] { return !errorUnder(password).isEmpty(); })) << row.reply;
        EXPECT_EQ(errorUnder(password), S(row.shown)) << row.reply;
        EXPECT_FALSE(finished_);
        // Setting the same text again is no change and would leave the old message standing, which
        // the next row's wait would take for its own. Emptying the field makes the next setText()
        // a real change.
        password->clear();
    }
    EXPECT_TRUE(local("access_token").isEmpty());
}

TEST_F(AccountDialogsTest, ClosingTheLoginDialogStillPullsAndAnswersFalse)
{
    openLogin();
    find<QPushButton>(S("Close"))->click();
    ASSERT_TRUE(waitUntil([&] { return finished_; }));
    // Closing is an answer, not a failure: the result must be set and hold false.
    EXPECT_EQ(result_, std::optional<bool>(false));
}

// The provider flows: the browser is this test, which opens the page the
// core reported with the window's own HTTP client.
class ProviderDialogsTest : public AccountDialogsTest {
protected:
    void openWithProviders(const char* answers)
    {
        openLogin(answers);
        // Pages are recorded instead of opened. This is set once the dialog is up but before a
        // provider is clicked, so no click reaches the real opener.
        gallery_.engine().registry().get<ProviderPageOpener>().open = [this](const QString& url) {
            opened_.push_back(url);
        };
        ASSERT_NE(find<QPushButton>(S("op-github")), nullptr);
    }
    // Plays the person at the provider's page. It returns once the page has answered; the dialog
    // learns of the sign-in later, so callers wait for that separately.
    void signInAtProvider(const QString& url)
    {
        auto f = HttpService::sendRequest(gallery_.engine(), url, HttpMethod::get);
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }
    std::vector<QString> opened_;
};

TEST_F(ProviderDialogsTest, OneSignInRunsAtATimeAndItsReplySignsIn)
{
    openWithProviders(R"({"account": {"login_options": ["oidc/github", "oidc/google"]}})");
    auto* github = find<QPushButton>(S("op-github"));
    auto* google = find<QPushButton>(S("op-google"));
    ASSERT_NE(google, nullptr);
    EXPECT_EQ(github->size(), QSize(200, 36));
    // Two providers have a single divider, between them.
    EXPECT_EQ(gallery_.window()->findChildren<QFrame*>(S("opDivider")).size(), 1);
    EXPECT_EQ(github->findChild<QLabel*>(S("opLabel"))->text(), S("Continue with GitHub"));
    EXPECT_FALSE(shows(S("opCancel")));

    github->click();
    // The address arriving shows that the flow is under way; the button states below are those of
    // a running sign-in.
    ASSERT_TRUE(waitUntil([&] { return !opened_.empty(); }, 10000));
    EXPECT_FALSE(google->isEnabled());
    EXPECT_FALSE(find<QPushButton>(S("Login"))->isEnabled());
    EXPECT_TRUE(github->isEnabled());
    // Both providers own a cancel button of the same name and only the running one shows it, so
    // each is looked up inside its provider's box.
    ASSERT_EQ(gallery_.window()->findChildren<QPushButton*>(S("opCancel")).size(), 2);
    EXPECT_TRUE(gallery_.window()->findChild<QWidget*>(S("provider-github"))->findChild<QPushButton*>(S("opCancel"))->isVisible());
    EXPECT_FALSE(gallery_.window()->findChild<QWidget*>(S("provider-google"))->findChild<QPushButton*>(S("opCancel"))->isVisible());
    EXPECT_EQ(find<QLabel>(S("opState"))->text(), S("Waiting account auth  "));

    signInAtProvider(opened_.front());
    ASSERT_TRUE(waitUntil([&] { return finished_; }, 10000));
    EXPECT_EQ(result_, std::optional<bool>(true));
    // The page is handed over once for the whole flow, however long the wait for the sign-in
    // lasts.
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_FALSE(local("access_token").isEmpty()) << "the core keeps the provider's token";
    EXPECT_EQ(user().userName().value(), S("tester"));
}

TEST_F(ProviderDialogsTest, AFailureShowsInRedUntilAnotherStartsAndCancelStopsTheFlow)
{
    // The fault strikes the request that starts a provider's flow, so the run ends before there is
    // a page to open.
    openWithProviders(R"({"account": {"login_options": ["oidc/github", "oidc/google"],
                          "faults": {"POST /api/oidc/auth": {"status": 500, "error": "Provider unavailable"}}}})");
    find<QPushButton>(S("op-github"))->click();
    auto* failure = find<QLabel>(S("opFailure"));
    ASSERT_TRUE(waitUntil([&] { return failure->text() == S("Provider unavailable"); }, 10000)) << failure->text().toStdString();
    // The text comes from the server, so it must be shown literally and not be read as markup.
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    EXPECT_TRUE(find<QPushButton>(S("Login"))->isEnabled()) << "a failed run is over";
    EXPECT_TRUE(find<QPushButton>(S("op-google"))->isEnabled());

    // The same answers without the fault, written while the server runs, so that the next sign-in
    // gets as far as its page.
    std::ofstream(core::stateDirectory() / "test_answers.json")
        << R"({"account": {"login_options": ["oidc/github", "oidc/google"]}})";
    find<QPushButton>(S("op-google"))->click();
    // Checked without a wait: the old failure must go with the click itself, not when the new flow
    // answers.
    EXPECT_EQ(failure->text(), QString()) << "another sign-in hides the failure";
    ASSERT_TRUE(waitUntil([&] { return !opened_.empty(); }, 10000));
    auto* googleBox = gallery_.window()->findChild<QWidget*>(S("provider-google"));
    googleBox->findChild<QPushButton*>(S("opCancel"))->click();
    // Cancelling also takes effect within the click, freeing the other ways to sign in.
    EXPECT_TRUE(find<QPushButton>(S("Login"))->isEnabled());
    EXPECT_FALSE(googleBox->findChild<QPushButton*>(S("opCancel"))->isVisible());
    // Signing in at the provider after the cancel signs no one in.
    signInAtProvider(opened_.front());
    const std::size_t asked = requests().size();
    EXPECT_FALSE(finished_);
    EXPECT_TRUE(local("access_token").isEmpty());
    EXPECT_EQ(requests().size(), asked);
}

TEST_F(AccountDialogsTest, SigningOutTellsTheServerAndForgetsTheUser)
{
    open("{}", [](engine::Engine& e) { logOutConfirmDialog(e); });
    ASSERT_NE(find<QLabel>(S("logoutTip")), nullptr);
    // Signed in first, with the window's own client.
    LoginRequest request;
    request.username = S("tester");
    request.password = S("test-peer");
    request.type = S("account");
    // Signs in through the model, as the open dialog is the one for signing out. The token is then
    // put into the core's option by hand, giving the sign-out something to forget.
    auto in = user().login(request);
    ASSERT_TRUE(waitUntil([&] { return in.isFinished(); }));
    ASSERT_TRUE(in.result().accessToken);
    auto stored = coreOf(engine()).mainSetLocalOption(S("access_token"), *in.result().accessToken);
    ASSERT_TRUE(waitUntil([&] { return stored.isFinished(); }));
    ASSERT_TRUE(user().isLogin());
    find<QPushButton>(S("OK"))->click();
    // The core's option and the user model each hold a part of the sign-in, and both must be
    // cleared.
    ASSERT_TRUE(waitUntil([&] { return local("access_token").isEmpty() && !user().isLogin(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return closed(); }));
    const auto sent = requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["path"], "/api/logout");
    // The sign-out request still carries the token, so it has to be built before the token is
    // forgotten.
    EXPECT_EQ(sent.back()["headers"]["authorization"], "Bearer ***");
    EXPECT_EQ(sent.back()["headers"]["content-type"], "application/json");
}

} // namespace
} // namespace app
