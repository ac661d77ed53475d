// The dialog frame's keyboard rules and the message box built on it, on the
// offscreen platform with real widgets and key events.

#include "common/widgets/dialog/custom_alert_dialog.h"
#include "common/widgets/dialog/dialog_fields.h"
#include "common/widgets/dialog/msgbox.h"
#include "common/widgets/dialog/overlay_layer.h"
#include "common/widgets/dialog/show_loading.h"
#include "engine/engine.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/shell_env.h"
#include "test_support/temp_home.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>

namespace app {
namespace {

using test_support::waitUntil;

void keyClick(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

MsgBoxArgs box(const QUuid& sid, const char* type, const char* title, const char* text, const char* link = "")
{
    MsgBoxArgs args;
    args.sessionId = sid;
    args.type = QString::fromUtf8(type);
    args.title = QString::fromUtf8(title);
    args.text = QString::fromUtf8(text);
    args.link = QString::fromUtf8(link);
    return args;
}

struct Counts {
    int submit = 0;
    int cancel = 0;
    int button = 0;
};

// A dialog with a text field and one button, shown in a top-level host.
struct DialogFixture {
    explicit DialogFixture(bool withSubmit, bool withCancel)
    {
        auto* content = new QWidget;
        field = new QLineEdit(content);
        CustomAlertDialog::Options o;
        o.content = content;
        button = dialogButton(nullptr, QStringLiteral("Other"), [this] { ++counts.button; });
        o.actions = {button};
        if (withSubmit) {
            o.onSubmit = [this] { ++counts.submit; };
        }
        if (withCancel) {
            o.onCancel = [this] { ++counts.cancel; };
        }
        dialog = new CustomAlertDialog(std::move(o), &host);
        host.resize(400, 300);
        host.show();
        field->setFocus();
        QApplication::processEvents();
    }
    QWidget host;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    CustomAlertDialog* dialog = nullptr;
    Counts counts;
};

TEST(DialogFrame, EnterSubmitsAndEscapeCancelsFromAFocusedField)
{
    DialogFixture f(true, true);
    keyClick(f.field, Qt::Key_Return);
    keyClick(f.field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(f.counts.submit, 2);
    keyClick(f.field, Qt::Key_Escape);
    EXPECT_EQ(f.counts.cancel, 1);
    EXPECT_EQ(f.counts.button, 0);
}

TEST(DialogFrame, EscapeWithoutCancelIsSwallowed)
{
    DialogFixture f(true, false);
    bool reachedHost = false;
    struct Spy : QObject {
        bool* hit;
        explicit Spy(bool* h) : hit(h) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                *hit = true;
            }
            return false;
        }
    } spy(&reachedHost);
    f.host.installEventFilter(&spy);
    keyClick(f.field, Qt::Key_Escape);
    EXPECT_FALSE(reachedHost);
    EXPECT_EQ(f.counts.submit, 0);
}

TEST(DialogFrame, EnterWithoutSubmitReachesTheFocusedButton)
{
    DialogFixture f(false, true);
    f.button->setFocus();
    QApplication::processEvents();
    keyClick(f.button, Qt::Key_Return);
    EXPECT_EQ(f.counts.button, 1);
}

TEST(DialogFrame, AfterTabEnterGoesToTheFocusedElementUntilRebuilt)
{
    DialogFixture f(true, true);
    keyClick(f.field, Qt::Key_Tab);
    EXPECT_TRUE(f.dialog->tabPressed());
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, f.field);
    keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(f.counts.submit, 0);
    f.dialog->rebuild();
    f.field->setFocus();
    keyClick(f.field, Qt::Key_Return);
    EXPECT_EQ(f.counts.submit, 1);
}

TEST(DialogFrame, CountDownShowsSecondsAndFiresOnlyWhenAsked)
{
    int fired = 0;
    CountDownButton zero(QStringLiteral("OK"), 0, true, [&fired] { ++fired; });
    EXPECT_EQ(zero.text(), QStringLiteral("OK (0s)"));
    zero.tick();
    EXPECT_EQ(fired, 1);
    zero.tick();
    EXPECT_EQ(fired, 1);
    CountDownButton quiet(QStringLiteral("Reconnect"), 1, false, [&fired] { ++fired; });
    quiet.tick();
    EXPECT_EQ(quiet.text(), QStringLiteral("Reconnect (0s)"));
    quiet.tick();
    EXPECT_EQ(fired, 1);
}

// A message box in a real window engine with the stand-in core.
class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = env().startBridge(QStringLiteral("main"));
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
        env().setRole(DesktopType::remote);
        page_.resize(600, 400);
        overlay_ = new OverlayLayer(&page_);
        manager_.setOverlayHost(overlay_);
        tabs_ = &engine_.registry().put(std::make_shared<DesktopTabController>());
        tabs_->add(QStringLiteral("peer-a"));
        tabs_->add(QStringLiteral("peer-b"));
        page_.show();
    }
    ShellEnv& env() { return engine_.registry().get<ShellEnv>(); }
    QPushButton* button(const QString& name) { return overlay_->findChild<QPushButton*>(name); }
    QStringList buttonNames()
    {
        QStringList names;
        for (auto* b : overlay_->findChildren<QPushButton*>()) {
            if (b->isVisible()) {
                names << b->objectName();
            }
        }
        return names;
    }

    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    QWidget page_;
    OverlayLayer* overlay_ = nullptr;
    OverlayDialogManager manager_;
    DesktopTabController* tabs_ = nullptr;
    const QUuid sid_ = QUuid::createUuid();
};

TEST_F(MsgBoxTest, ErrorBoxOkClosesTheDialogsAndThenTheSelectedTab)
{
    msgBox(env(), manager_, box(sid_, "error", "Error", "bad"));
    QApplication::processEvents();
    EXPECT_EQ(buttonNames(), QStringList{QStringLiteral("OK")});
    const QString tag = sid_.toString(QUuid::WithoutBraces) + QStringLiteral("-error-Error-bad-");
    EXPECT_TRUE(manager_.existing(tag));
    button(QStringLiteral("OK"))->click();
    EXPECT_FALSE(manager_.existing(tag));
    EXPECT_EQ(tabs_->keys(), QStringList{QStringLiteral("peer-a")});
}

TEST_F(MsgBoxTest, CustomBoxesKeepTheSessionAndCloseOnlyTheirDialogs)
{
    MsgBoxArgs args = box(sid_, "custom-nook-nocancel-hasclose", "T", "x");
    msgBox(env(), manager_, args);
    QApplication::processEvents();
    EXPECT_EQ(buttonNames(), QStringList{QStringLiteral("Close")});
    button(QStringLiteral("Close"))->click();
    EXPECT_TRUE(manager_.tags().isEmpty());
    EXPECT_EQ(tabs_->keys().size(), 2);

    msgBox(env(), manager_, box(sid_, "custom-nocancel", "T", "y"));
    QApplication::processEvents();
    button(QStringLiteral("OK"))->click();
    EXPECT_EQ(tabs_->keys().size(), 2);
}

TEST_F(MsgBoxTest, ReconnectPressesOnceAndLinksOpenOnlyForWebSchemes)
{
    int reconnects = 0;
    MsgBoxArgs args = box(sid_, "error", "Connection Error", "lost", "file:///etc/passwd");
    args.reconnect = [&reconnects](OverlayDialogManager&, const QUuid&, bool forceRelay) {
        EXPECT_FALSE(forceRelay);
        ++reconnects;
    };
    args.reconnectTimeout = 4;
    msgBox(env(), manager_, args);
    QApplication::processEvents();
    EXPECT_EQ(buttonNames(), (QStringList{QStringLiteral("JumpLink"), QStringLiteral("Reconnect"), QStringLiteral("OK")}));
    QPushButton* reconnect = button(QStringLiteral("Reconnect"));
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect (4s)"));
    reconnect->click();
    reconnect->click();
    EXPECT_EQ(reconnects, 1);
    EXPECT_FALSE(reconnect->isEnabled());
    // A non-web link is shown but opens nothing and closes nothing.
    button(QStringLiteral("JumpLink"))->click();
    EXPECT_EQ(manager_.tags().size(), 1);
}

TEST_F(MsgBoxTest, ANewBoxClosesTheOpenOnes)
{
    msgBox(env(), manager_, box(sid_, "info", "A", "a"));
    msgBox(env(), manager_, box(sid_, "info", "B", "b"));
    EXPECT_EQ(manager_.tags().size(), 1);
    EXPECT_TRUE(manager_.tags().first().contains(QStringLiteral("-B-")));
}

TEST_F(MsgBoxTest, LoadingCancelClosesEveryDialogOfTheSession)
{
    manager_.show([](auto, auto) -> QObject* { return new QLabel(QStringLiteral("other")); }, QStringLiteral("other"));
    int cancelled = 0;
    const QString tag = showLoading(&env(), manager_, QStringLiteral("Connecting..."), [&cancelled] { ++cancelled; });
    EXPECT_EQ(tag, QStringLiteral("0"));
    EXPECT_TRUE(manager_.existing(tag));
    QApplication::processEvents();
    button(QStringLiteral("Cancel"))->click();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(manager_.tags().isEmpty());
    // The next automatic tag comes from the same counter.
    EXPECT_EQ(showLoading(&env(), manager_, QStringLiteral("Connecting...")), QStringLiteral("1"));
}

TEST_F(MsgBoxTest, OnlyTheAreaAroundTheDialogIsDimmed)
{
    page_.setAutoFillBackground(true);
    QPalette palette = page_.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page_.setPalette(palette);
    msgBox(env(), manager_, box(sid_, "info", "Title", "text"));
    QApplication::processEvents();
    auto* dialog = overlay_->findChild<CustomAlertDialog*>();
    ASSERT_NE(dialog, nullptr);

    const QImage shot = page_.grab().toImage();
    const QColor around = shot.pixelColor(2, 2);
    EXPECT_LT(around.lightness(), 255) << "the page is dimmed";
    EXPECT_GT(around.lightness(), 200) << "by 12 % black in a light window";
    // A dimming that cascades into the dialog would darken its own background too.
    const QPoint inside = dialog->mapTo(&page_, QPoint(2, 2));
    EXPECT_EQ(shot.pixelColor(inside), dialog->palette().color(dialog->backgroundRole()));
    EXPECT_TRUE(button(QStringLiteral("OK"))->styleSheet().isEmpty());
}

TEST_F(MsgBoxTest, TheBodyScrollsOnlyWhenTheWindowIsTooSmallForIt)
{
    // The box shown; the one it replaced is deleted on a later turn.
    const auto verticalBarShown = [this] {
        for (auto* dialog : overlay_->findChildren<CustomAlertDialog*>()) {
            if (dialog->isVisible()) {
                auto* body = dialog->findChild<QScrollArea*>();
                return body && body->verticalScrollBar()->isVisible();
            }
        }
        return false;
    };
    // Wrapped text is taller at the width a scroll bar would leave; that must
    // not keep a bar on a box that fits.
    msgBox(env(), manager_, box(sid_, "success", "Successful", "Connected, waiting for image..."));
    QApplication::processEvents();
    EXPECT_FALSE(verticalBarShown());

    QStringList lines;
    for (int i = 0; i < 60; ++i) {
        lines << QStringLiteral("line %1").arg(i);
    }
    msgBox(env(), manager_, box(sid_, "info", "Long", lines.join(QLatin1Char('\n')).toUtf8().constData()));
    QApplication::processEvents();
    EXPECT_TRUE(verticalBarShown()) << "sixty lines do not fit a 400-high page";
}

TEST(Toast, ShowsOverTheWindowWithoutTakingInput)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    showToast(&window, QStringLiteral("Copied"), false);
    auto* toast = window.findChild<QLabel*>(QStringLiteral("toast"));
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), QStringLiteral("Copied"));
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    showToast(nullptr, QStringLiteral("dropped"), false);
}

} // namespace
} // namespace app

namespace app {
namespace {

TEST(DialogFields, TwoFactorFieldShowsItsMessageAndCallsReadyOnce)
{
    int ready = 0;
    int changed = 0;
    auto* editor = new QLineEdit;
    VerificationCodeField field(nullptr, CodeFieldRule::Kind::twoFactor, editor, [&changed] { ++changed; },
                                [&ready] { ++ready; });
    editor->setText(QStringLiteral("123456"));
    EXPECT_EQ(ready, 1);
    editor->setText(QStringLiteral(" 123456 "));
    EXPECT_EQ(ready, 1);
    editor->setText(QStringLiteral("12345"));
    EXPECT_TRUE(field.field()->errorText().isEmpty());
    EXPECT_FALSE(field.isReady());
    editor->insert(QStringLiteral("x"));
    EXPECT_EQ(editor->text(), QStringLiteral("12345")) << "only digits get through typing";
    EXPECT_EQ(changed, 2) << "blanks around the same code are no change";
    editor->setText(QStringLiteral("1234567"));
    EXPECT_EQ(field.field()->errorText(), QStringLiteral("2FA code must be 6 digits."));
}

TEST(DialogFields, PasswordFieldStartsHiddenWithDefaultTexts)
{
    auto* editor = new QLineEdit;
    PasswordWidget password(nullptr, editor, false);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    EXPECT_EQ(editor->placeholderText(), QStringLiteral("Enter your password"));
    EXPECT_EQ(password.findChild<QLabel*>(QStringLiteral("fieldTitle"))->text(), QStringLiteral("Password"));
    password.toggleShown();
    EXPECT_EQ(editor->echoMode(), QLineEdit::Normal);
}

} // namespace
} // namespace app
