// The dialog frame's keyboard rules and the message box built on it, on the
// offscreen platform with real widgets and key events.

#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/dialog/show_loading.h"
#include "engine/engine.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/msgbox_rules.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"
#include "models/shell/theme_values.h"
#include "test_support/temp_home.h"
#include "tests/shown_buttons.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QVBoxLayout>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QKeyEvent>

#include <functional>
#include <memory>
#include <set>

namespace app {
namespace {

using test_support::waitUntil;

// Drives the dialog frame, message boxes, loading box, toast and dialog fields as a user would,
// and checks the callbacks that ran, the tabs left open and the pixels painted. Key tests build a
// DialogFixture, send events with keyClick and read the counters that the dialog's callbacks
// raise. Message box tests share an engine, an overlay and a dialog manager: msgBox or showLoading
// opens a box there, and the test finds it again by button name or by tag. Event processing
// between showing a box and pressing or measuring it lets pending layout work finish. The
// remaining tests put single widgets in a window of their own.
void keyClick(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // sendEvent delivers before it returns and does not take ownership, so the events can live on
    // the stack and a test can read its counters on the next line. The event goes straight to the
    // target, whichever window is active.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

// Turns UTF-8 literals into the arguments of a message box. The reconnect callback and its timeout
// keep their defaults; a test that needs them sets them on the returned value.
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

// One counter per callback, so a test can show which one a key reached and also that the others
// stayed at 0.
struct Counts {
    int submit = 0;
    int cancel = 0;
    int button = 0;
};

// A dialog with a text field and one button, shown in a top-level host.
struct DialogFixture {
    // The flags decide whether onSubmit and onCancel are set at all. An unset callback is a case
    // of its own: the frame then has to pass Enter on, or swallow Escape.
    explicit DialogFixture(bool withSubmit, bool withCancel)
    {
        auto* content = new QWidget;
        field = new QLineEdit(content);
        CustomAlertDialog::Options o;
        o.content = content;
        // The callbacks capture this and write to counts, so they are valid only while the fixture
        // lives.
        button = dialogButton(nullptr, QStringLiteral("Other"), [this] { ++counts.button; });
        o.actions = {button};
        if (withSubmit) {
            o.onSubmit = [this] { ++counts.submit; };
        }
        if (withCancel) {
            o.onCancel = [this] { ++counts.cancel; };
        }
        // The dialog lives inside host and goes with it; the raw pointers in this struct own
        // nothing.
        dialog = new CustomAlertDialog(std::move(o), &host);
        host.resize(400, 300);
        host.show();
        // Focus is set after the host is shown, and the events are then processed, so the first
        // key of a test meets a settled dialog.
        field->setFocus();
        QApplication::processEvents();
    }
    QWidget host;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    CustomAlertDialog* dialog = nullptr;
    Counts counts;
};

// Two Enter keys give submit 2 and one Escape gives cancel 1. The button's count of 0 shows that a
// key the dialog handles is not passed on to an action as well.
TEST(DialogFrame, EnterSubmitsAndEscapeCancelsFromAFocusedField)
{
    DialogFixture f(true, true);
    keyClick(f.field, Qt::Key_Return);
    // The keypad's Enter has its own key code and carries a modifier, so a check for Key_Return
    // alone, or for no modifiers, would miss it.
    keyClick(f.field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(f.counts.submit, 2);
    keyClick(f.field, Qt::Key_Escape);
    EXPECT_EQ(f.counts.cancel, 1);
    EXPECT_EQ(f.counts.button, 0);
}

// A key event that a widget ignores travels on to its parent. Without onCancel there is nothing to
// call, yet Escape must stop inside the dialog and not act on the page below.
TEST(DialogFrame, EscapeWithoutCancelIsSwallowed)
{
    DialogFixture f(true, false);
    bool reachedHost = false;
    // Watches the events delivered to the host and returns false, so it changes nothing on their
    // way. It is declared after the fixture and destroyed first; Qt then removes the filter by
    // itself.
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

// With no onSubmit the dialog has no use for Enter, so the focused button must get it and run its
// action once. The fixture starts with the focus in the text field, which is why it is moved
// first.
TEST(DialogFrame, EnterWithoutSubmitReachesTheFocusedButton)
{
    DialogFixture f(false, true);
    f.button->setFocus();
    QApplication::processEvents();
    keyClick(f.button, Qt::Key_Return);
    EXPECT_EQ(f.counts.button, 1);
}

// Tab switches the dialog to a state in which Enter belongs to the focused element, and rebuild
// ends that state. The same Return therefore gives 0 submits before the rebuild and 1 after it.
TEST(DialogFrame, AfterTabEnterGoesToTheFocusedElementUntilRebuilt)
{
    DialogFixture f(true, true);
    keyClick(f.field, Qt::Key_Tab);
    EXPECT_TRUE(f.dialog->tabPressed());
    QWidget* focused = QApplication::focusWidget();
    // If the focus had stayed in the field, the Return below would not test an element reached by
    // Tab.
    ASSERT_NE(focused, f.field);
    keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(f.counts.submit, 0);
    f.dialog->rebuild();
    // The focus goes back to the field, so the next Return differs from the fixture's normal case
    // only by the Tab and the rebuild before it.
    f.field->setFocus();
    keyClick(f.field, Qt::Key_Return);
    EXPECT_EQ(f.counts.submit, 1);
}

// A multi-line field keeps Enter for its line breaks in every dialog; the
// dialog's one-line fields still submit with it.
TEST(DialogFrame, EnterBreaksTheLineInAMultiLineFieldInsteadOfSubmitting)
{
    // The two editors have no common base class with toPlainText, so each row brings its own maker
    // and reader. The reader casts without a check and must get the widget made by its own row.
    struct Row {
        const char* name;
        std::function<QWidget*(QWidget*)> make;
        std::function<QString(QWidget*)> text;
    };
    const Row rows[] = {
        {"plain text",
         [](QWidget* parent) { return new QPlainTextEdit(QStringLiteral("abcd"), parent); },
         [](QWidget* w) { return static_cast<QPlainTextEdit*>(w)->toPlainText(); }},
        {"rich text",
         [](QWidget* parent) {
             auto* edit = new QTextEdit(parent);
             edit->setPlainText(QStringLiteral("abcd"));
             return edit;
         },
         [](QWidget* w) { return static_cast<QTextEdit*>(w)->toPlainText(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DialogFixture f(true, true);
        // The editor becomes a sibling of the one-line field in the dialog's content. A child
        // added to a parent that is already visible stays hidden until show is called.
        QWidget* multi = row.make(f.field->parentWidget());
        multi->show();
        multi->setFocus();
        QApplication::processEvents();
        // End and Left put the cursor between c and d. The first Enter makes "abc\nd" and the
        // second "abc\n\nd", so the text shows that both broke the line exactly at the cursor.
        keyClick(multi, Qt::Key_End);
        keyClick(multi, Qt::Key_Left);
        keyClick(multi, Qt::Key_Return);
        keyClick(multi, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(f.counts.submit, 0);
        EXPECT_EQ(row.text(multi), QStringLiteral("abc\n\nd"));
        // Sent to the same dialog after the line breaks: submitting depends on which field has the
        // key, and the multi-line editor has not switched it off.
        keyClick(f.field, Qt::Key_Return);
        EXPECT_EQ(f.counts.submit, 1) << "the one-line field still submits";
    }
}

// While another window is active, the application's focus widget is not in the host, so Tab has to
// work from the host's own focus chain. For the same reason the result is read from
// host.focusWidget(), which a window keeps while it is inactive.
TEST(DialogFrame, TabMovesOnFromTheFieldAlsoInAWindowThatIsNotActive)
{
    DialogFixture f(true, true);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    f.field->setFocus();
    // Guards the setup: with the host still active this would be the ordinary Tab case.
    ASSERT_NE(QApplication::activeWindow(), &f.host);
    keyClick(f.field, Qt::Key_Tab);
    EXPECT_EQ(f.host.focusWidget(), f.button);
}

// The tests call tick() themselves, so no real seconds pass. The third argument decides whether
// running out presses the button.
TEST(DialogFrame, CountDownShowsSecondsAndFiresOnlyWhenAsked)
{
    int fired = 0;
    // Starting at 0, the first tick is already the one that runs out: fired becomes 1. The second
    // tick must not fire again.
    CountDownButton zero(QStringLiteral("OK"), 0, true, [&fired] { ++fired; });
    EXPECT_EQ(zero.text(), QStringLiteral("OK (0s)"));
    zero.tick();
    EXPECT_EQ(fired, 1);
    zero.tick();
    EXPECT_EQ(fired, 1);
    // With the flag off, the first tick goes from 1 to 0 and the second finds the count used up.
    // fired keeps the 1 it got from the button above.
    CountDownButton quiet(QStringLiteral("Reconnect"), 1, false, [&fired] { ++fired; });
    quiet.tick();
    EXPECT_EQ(quiet.text(), QStringLiteral("Reconnect (0s)"));
    quiet.tick();
    EXPECT_EQ(fired, 1);
}

// A message box in a real window engine with the stand-in core.
// Filled and outlined buttons must be told apart at a glance, in the theme's colours.
TEST(DialogFrame, FilledAndOutlinedButtonsTakeTheThemesColours)
{
    // Colours are written as alpha, red, green, blue. The filled colour is the same in both
    // themes, while the outlined one follows the theme.
    const struct {
        ThemeMode mode;
        QRgb filled;
        QRgb outlined;
    } rows[] = {{ThemeMode::light, 0xFF0071FF, 0xFFEFEFF2}, {ThemeMode::dark, 0xFF0071FF, 0xFF24252B}};
    for (const auto& row : rows) {
        QWidget host;
        applyTheme(&host, row.mode);
        auto* layout = new QVBoxLayout(&host);
        CustomAlertDialog::Options o;
        // The last argument picks the outlined look; the buttons that leave it out or pass false
        // get the filled one.
        QPushButton* cancel = dialogButton(nullptr, QStringLiteral("Cancel"), [] {}, true);
        QPushButton* ok = dialogButton(nullptr, QStringLiteral("OK"), [] {});
        // A caller's own colour goes over either look.
        QPushButton* green = dialogButton(nullptr, QStringLiteral("Relay"), [] {}, false, QStringLiteral("background-color: #388E3C;"));
        // The second way to bring a colour: a style sheet set on the finished button, where the
        // one above is passed in when the button is made.
        QPushButton* outlinedGreen = dialogButton(nullptr, QStringLiteral("Relay"), [] {}, true);
        outlinedGreen->setStyleSheet(QStringLiteral("background-color: #388E3C;"));
        o.actions = {cancel, ok, green, outlinedGreen};
        layout->addWidget(new CustomAlertDialog(std::move(o)));
        host.show();
        // Left of the label, halfway down: the button's own background.
        const auto background = [](QPushButton* b) {
            // Six pixels in is past the border and short of the label. Forcing the alpha bits to
            // FF makes the comparison depend on the colour alone, since the expected values are
            // opaque.
            return b->grab().toImage().pixel(6, b->height() / 2) | 0xFF000000;
        };
        const char* name = row.mode == ThemeMode::dark ? "dark" : "light";
        EXPECT_EQ(background(ok), row.filled) << name;
        EXPECT_EQ(background(cancel), row.outlined) << name;
        EXPECT_EQ(background(green), 0xFF388E3Cu) << name;
        EXPECT_EQ(background(outlinedGreen), 0xFF388E3Cu) << name;
        ok->setEnabled(false);
        EXPECT_NE(background(ok), row.filled) << name << ": a disabled filled button is not blue";
    }
}

// Gives each test a page with an overlay, a manager that shows its dialogs there, and an engine
// that knows two open tabs. Boxes are opened through the manager and their effect on the session
// is read from the tabs.
class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto f = engine_.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        // init finishes later, so the event loop has to turn until its future is done. A failed
        // assertion here ends SetUp, and the test body is then not run.
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
        engine_.registry().get<WindowRole>().setRole(DesktopType::remote);
        page_.resize(600, 400);
        overlay_ = new OverlayLayer(&page_);
        manager_.setOverlayHost(overlay_);
        // msgBox is handed the engine and not the tabs, so the controller has to be in the
        // registry. put returns a reference into it, which makes tabs_ valid as long as engine_.
        tabs_ = &engine_.registry().put(std::make_shared<DesktopTabController>());
        tabs_->add(QStringLiteral("peer-a"));
        // Added last, peer-b is the selected tab; the error box test relies on this when it
        // expects peer-a to remain.
        tabs_->add(QStringLiteral("peer-b"));
        page_.show();
    }
    // Returns null when no button has that name, and the tests click the result directly. They
    // therefore name a button that their box is sure to show.
    QPushButton* button(const QString& name) { return overlay_->findChild<QPushButton*>(name); }
    QStringList buttonNames() { return test::visibleButtonNames(overlay_); }

    // Declared before engine_, so the temporary home exists before the engine starts and is
    // removed only after the engine is gone.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    QWidget page_;
    OverlayLayer* overlay_ = nullptr;
    // Declared after page_, so it is destroyed before the page deletes the overlay that the
    // manager points to.
    OverlayDialogManager manager_;
    DesktopTabController* tabs_ = nullptr;
    const QUuid sid_ = QUuid::createUuid();
};

// OK on an error box ends the session: the dialog goes, and so does the selected tab peer-b, which
// leaves peer-a.
TEST_F(MsgBoxTest, ErrorBoxOkClosesTheDialogsAndThenTheSelectedTab)
{
    msgBox(engine_, manager_, box(sid_, "error", "Error", "bad"));
    QApplication::processEvents();
    EXPECT_EQ(buttonNames(), QStringList{QStringLiteral("OK")});
    // The tag joins the session id without braces, the type, the title and the text, with a dash
    // after each. Building it by hand pins that format for code that looks a dialog up by its tag.
    const QString tag = sid_.toString(QUuid::WithoutBraces) + QStringLiteral("-error-Error-bad-");
    EXPECT_TRUE(manager_.existing(tag));
    button(QStringLiteral("OK"))->click();
    EXPECT_FALSE(manager_.existing(tag));
    EXPECT_EQ(tabs_->keys(), QStringList{QStringLiteral("peer-a")});
}

TEST_F(MsgBoxTest, CustomBoxesKeepTheSessionAndCloseOnlyTheirDialogs)
{
    // The words in the type steer the buttons: nook drops OK, nocancel drops Cancel and hasclose
    // adds Close, so Close is the only one left.
    MsgBoxArgs args = box(sid_, "custom-nook-nocancel-hasclose", "T", "x");
    msgBox(engine_, manager_, args);
    QApplication::processEvents();
    EXPECT_EQ(buttonNames(), QStringList{QStringLiteral("Close")});
    button(QStringLiteral("Close"))->click();
    EXPECT_TRUE(manager_.tags().isEmpty());
    // Both tabs are still there: a custom box closes its dialog but not the session, unlike the
    // error box above.
    EXPECT_EQ(tabs_->keys().size(), 2);

    // Without nook the box offers OK, and pressing that must spare the session too.
    msgBox(engine_, manager_, box(sid_, "custom-nocancel", "T", "y"));
    QApplication::processEvents();
    button(QStringLiteral("OK"))->click();
    EXPECT_EQ(tabs_->keys().size(), 2);
}

TEST_F(MsgBoxTest, ReconnectPressesOnceAndLinksOpenOnlyForWebSchemes)
{
    int reconnects = 0;
    MsgBoxArgs args = box(sid_, "error", "Connection Error", "lost", "file:///etc/passwd");
    // The plain Reconnect button must ask for a normal reconnect, so forceRelay has to arrive as
    // false.
    args.reconnect = [&reconnects](OverlayDialogManager&, const QUuid&, bool forceRelay) {
        EXPECT_FALSE(forceRelay);
        ++reconnects;
    };
    args.reconnectTimeout = 4;
    msgBox(engine_, manager_, args);
    QApplication::processEvents();
    // Comparing the lists checks the order of the buttons as well as their names.
    EXPECT_EQ(buttonNames(), (QStringList{QStringLiteral("JumpLink"), QStringLiteral("Reconnect"), QStringLiteral("OK")}));
    QPushButton* reconnect = button(QStringLiteral("Reconnect"));
    EXPECT_EQ(reconnect->text(), QStringLiteral("Reconnect (4s)"));
    // The first click disables the button, and click() on a disabled button does nothing, so the
    // count stays at 1.
    reconnect->click();
    reconnect->click();
    EXPECT_EQ(reconnects, 1);
    EXPECT_FALSE(reconnect->isEnabled());
    // A non-web link is shown but opens nothing and closes nothing.
    button(QStringLiteral("JumpLink"))->click();
    EXPECT_EQ(manager_.tags().size(), 1);
}

// The titles differ, so the two boxes have different tags and the second cannot pass for the
// first. One remaining tag that contains "-B-" shows that the older box was closed.
TEST_F(MsgBoxTest, ANewBoxClosesTheOpenOnes)
{
    msgBox(engine_, manager_, box(sid_, "info", "A", "a"));
    msgBox(engine_, manager_, box(sid_, "info", "B", "b"));
    EXPECT_EQ(manager_.tags().size(), 1);
    EXPECT_TRUE(manager_.tags().first().contains(QStringLiteral("-B-")));
}

TEST_F(MsgBoxTest, LoadingCancelClosesEveryDialogOfTheSession)
{
    // A dialog that msgBox did not make, under a tag of its own. It is there to show that Cancel
    // clears the whole manager and not just the loading box.
    manager_.show([](auto, auto) -> QObject* { return new QLabel(QStringLiteral("other")); }, QStringLiteral("other"));
    int cancelled = 0;
    const QString tag = showLoading(&engine_, manager_, QStringLiteral("Connecting..."), [&cancelled] { ++cancelled; });
    // Automatic tags count from 0, and the explicit tag "other" has not used up a number.
    EXPECT_EQ(tag, QStringLiteral("0"));
    EXPECT_TRUE(manager_.existing(tag));
    QApplication::processEvents();
    button(QStringLiteral("Cancel"))->click();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(manager_.tags().isEmpty());
    // The next automatic tag comes from the same counter.
    EXPECT_EQ(showLoading(&engine_, manager_, QStringLiteral("Connecting...")), QStringLiteral("1"));
}

TEST_F(MsgBoxTest, OnlyTheAreaAroundTheDialogIsDimmed)
{
    // A white page gives the dimming a known base, so the lightness measured below depends on the
    // overlay alone.
    page_.setAutoFillBackground(true);
    QPalette palette = page_.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page_.setPalette(palette);
    msgBox(engine_, manager_, box(sid_, "info", "Title", "text"));
    QApplication::processEvents();
    auto* dialog = overlay_->findChild<CustomAlertDialog*>();
    ASSERT_NE(dialog, nullptr);

    // Grabbing the page paints its children too, so the overlay and the dialog are in the picture.
    const QImage shot = page_.grab().toImage();
    // The corner of the page lies outside the dialog, so this pixel shows the dimmed surroundings.
    const QColor around = shot.pixelColor(2, 2);
    EXPECT_LT(around.lightness(), 255) << "the page is dimmed";
    // 12 % black over white leaves about 255 x 0.88 = 224. Dimming twice would give about 197 and
    // fail here.
    EXPECT_GT(around.lightness(), 200) << "by 12 % black in a light window";
    // A dimming that cascades into the dialog would darken its own background too.
    const QPoint inside = dialog->mapTo(&page_, QPoint(2, 2));
    // The picture is in page coordinates, hence the mapping of the dialog's point. Two pixels
    // inside its corner there is plain background, which must equal the undimmed palette colour.
    EXPECT_EQ(shot.pixelColor(inside), dialog->palette().color(dialog->backgroundRole()));
    QPushButton* ok = button(QStringLiteral("OK"));
    EXPECT_EQ(shot.pixel(ok->mapTo(&page_, QPoint(6, ok->height() / 2))) | 0xFF000000, 0xFF0071FFu)
        << "the filled button keeps its own blue";
}

TEST_F(MsgBoxTest, TheBodyScrollsOnlyWhenTheWindowIsTooSmallForIt)
{
    // The box shown; the one it replaced is deleted on a later turn.
    const auto verticalBarShown = [this] {
        // A replaced box can still be among the children, so findChild might return the old one.
        // Going through all of them and taking the visible one avoids measuring the wrong box.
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
    msgBox(engine_, manager_, box(sid_, "success", "Successful", "Connected, waiting for image..."));
    QApplication::processEvents();
    EXPECT_FALSE(verticalBarShown());

    QStringList lines;
    // Sixty lines overflow the page with any readable font: even at 7 pixels a line they need 420.
    for (int i = 0; i < 60; ++i) {
        lines << QStringLiteral("line %1").arg(i);
    }
    // The temporary byte array lives until the end of this statement, and box has copied its bytes
    // into a QString by then.
    msgBox(engine_, manager_, box(sid_, "info", "Long", lines.join(QLatin1Char('\n')).toUtf8().constData()));
    QApplication::processEvents();
    EXPECT_TRUE(verticalBarShown()) << "sixty lines do not fit a 400-high page";
}

// A box is as wide as its text asks, up to the 500-unit content width:
// a short text keeps to one line, a long one wraps only at that width.
TEST_F(MsgBoxTest, TheTextTakesTheWidthItNeedsUpToTheContentWidth)
{
    // The page is made much wider than 500, so that the content width is the limit under test and
    // not the page.
    page_.resize(1000, 700);
    const struct {
        const char* type;
        const char* title;
        const char* text;
        bool oneLine;
    } rows[] = {
        {"success", "Successful", "Connected, waiting for image...", true},
        {"re-input-password", "Wrong Password", "Do you want to enter again?", true},
        {"info", "Long", "Please select the session you want to connect to, or the remote user may not be able to "
                         "see what you do on the screen until they log in themselves.", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        msgBox(engine_, manager_, box(sid_, row.type, row.title, row.text));
        QLabel* text = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Labels of an earlier row may still exist under the same name. Matching the text as
            // well as the visibility picks the label of this row.
            for (auto* label : overlay_->findChildren<QLabel*>(QStringLiteral("dialogContent"))) {
                if (label->isVisible() && label->text() == QString::fromUtf8(row.text)) {
                    text = label;
                }
            }
            return text != nullptr;
        }));
        // One line of text is lower than two line spacings even with some margin, and wrapped text
        // reaches at least two. That makes 2 * line the border between the cases.
        const int line = text->fontMetrics().lineSpacing();
        QWidget* content = text->parentWidget();
        EXPECT_LE(content->width(), 500);
        if (row.oneLine) {
            EXPECT_LT(text->height(), 2 * line) << "wrapped at " << text->width();
        } else {
            EXPECT_GE(text->height(), 2 * line);
            // Between 480 and 500 the text has used nearly all the width it may take. A box that
            // wrapped early, say at 300, would fail.
            EXPECT_GE(content->width(), 480) << "wraps only at the content width";
        }
    }
}

// A page shows "Connecting..." while it is still being built: before it has
// a window, a size or the window's style. Once it is in its themed window
// the box is as large as its content asks, without scroll bars.
TEST_F(MsgBoxTest, ALoadingBoxShownBeforeItsPageIsInItsWindowTakesItsFullSize)
{
    // Made without a parent or a size; the layout below later hands it to the window, which then
    // owns it and the overlay.
    auto* page = new QWidget;
    auto* overlay = new OverlayLayer(page);
    OverlayDialogManager manager;
    manager.setOverlayHost(overlay);
    showLoading(&engine_, manager, QStringLiteral("Connecting..."));

    QWidget window;
    applyTheme(&window, ThemeMode::light);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(page);
    window.resize(600, 400);
    window.show();
    CustomAlertDialog* dialog = nullptr;
    // The assignment inside the condition is intended: it keeps the dialog found by the last poll
    // for the checks below.
    ASSERT_TRUE(waitUntil([&] { return (dialog = overlay->findChild<CustomAlertDialog*>()) && dialog->isVisible(); }));
    auto* body = dialog->findChild<QScrollArea*>();
    ASSERT_NE(body, nullptr);
    // The sizes settle over several turns of the event loop, so the check is repeated. Hidden
    // scroll bars alone could also mean cut-off content, which is why the body must be at least as
    // wide as its content's minimum.
    EXPECT_TRUE(waitUntil([&] {
        QApplication::processEvents();
        return !body->horizontalScrollBar()->isVisible() && !body->verticalScrollBar()->isVisible()
               && body->width() >= body->widget()->minimumSizeHint().width();
    })) << "body " << body->width() << "x" << body->height() << ", content asks "
        << body->widget()->sizeHint().width() << "x" << body->widget()->sizeHint().height();
    // window is declared after manager and is destroyed first, taking the overlay with it. The
    // manager has to let go of the overlay before that.
    manager.setOverlayHost(nullptr);
}

// The toast lies over the window's content, so it must let mouse events through to the widgets
// below it.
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
    // Without a window to show it over, the message is dropped; reaching the end of the test is
    // the check.
    showToast(nullptr, QStringLiteral("dropped"), false);
}

} // namespace
} // namespace app

namespace app {
namespace {

// Follows one editor through a complete, an unchanged, a short and a too long code. Ready is
// reported for the complete code and not again when the same code comes back with blanks around
// it.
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
    // A code that is still too short is not ready, but it is no error either, so nobody sees a
    // message halfway through typing.
    EXPECT_TRUE(field.field()->errorText().isEmpty());
    EXPECT_FALSE(field.isReady());
    // insert goes through the same check as typed text, so the letter is refused and the text
    // keeps its five digits.
    editor->insert(QStringLiteral("x"));
    EXPECT_EQ(editor->text(), QStringLiteral("12345")) << "only digits get through typing";
    EXPECT_EQ(changed, 2) << "blanks around the same code are no change";
    // setText skips the check that typing goes through, so seven digits can get in and bring up
    // the message.
    editor->setText(QStringLiteral("1234567"));
    EXPECT_EQ(field.field()->errorText(), QStringLiteral("2FA code must be 6 digits."));
}

// The error under a field must stand out on the dialog in either theme.
TEST(DialogFields, ErrorTextIsPaintedInTheThemesErrorColour)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        // The expected colour comes from the palette of the theme under test, so a label that
        // keeps the other theme's colour fails wherever the two differ.
        const QColor error = QColor::fromRgba(
            (mode == ThemeMode::dark ? ThemePalette::dark() : ThemePalette::light()).error);
        QWidget window;
        applyTheme(&window, mode);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new DialogTextField({}, new QLineEdit);
        layout->addWidget(field);
        window.show();
        field->setErrorText(QStringLiteral("Empty Username"));
        auto* label = field->findChild<QLabel*>(QStringLiteral("fieldError"));
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(label->isVisible());
        const QImage shot = label->grab().toImage();
        int inErrorColour = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                // Smoothed letter edges blend with the background, so only pixels of the exact
                // colour count. Rebuilding the colour from the pixel makes it opaque, as the
                // expected one is.
                inErrorColour += QColor(shot.pixel(x, y)).rgb() == error.rgb() ? 1 : 0;
            }
        }
        EXPECT_GT(inErrorColour, 0) << (mode == ThemeMode::dark ? "dark" : "light");
    }
}

// The typed text must be masked from the start, before anyone touches the toggle; one toggle shows
// it in clear.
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

// The lock and the eye are our own pictures in the field's text colour; the
// eye is crossed out while the password is hidden.
TEST(DialogFields, PasswordFieldDrawsItsLockAndEyeInTheTextColour)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* editor = new QLineEdit;
        auto* password = new PasswordWidget(nullptr, editor, false);
        layout->addWidget(password);
        // The theme comes after the field is in the window, so icons drawn in the constructor
        // would keep the old colour unless the field draws them again.
        applyTheme(&window, mode);
        const QColor text = password->palette().color(QPalette::Text);
        const char* name = mode == ThemeMode::dark ? "dark" : "light";
        // Collects the colours of the fully opaque pixels and leaves out the smoothed edges.
        // Comparing with a set of one colour fails for a second colour and also for an empty
        // picture.
        const auto inkOf = [](const QIcon& icon) {
            const QImage image = icon.pixmap(16, 16).toImage();
            std::set<QRgb> ink;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qAlpha(image.pixel(x, y)) == 255) {
                        ink.insert(image.pixel(x, y));
                    }
                }
            }
            return ink;
        };
        ASSERT_EQ(editor->actions().size(), 1) << name << ": the lock before the text";
        EXPECT_EQ(inkOf(editor->actions().first()->icon()), std::set<QRgb>{text.rgb()}) << name;
        auto* toggle = password->findChild<QToolButton*>(QStringLiteral("passwordToggle"));
        ASSERT_NE(toggle, nullptr);
        EXPECT_EQ(inkOf(toggle->icon()), std::set<QRgb>{text.rgb()}) << name;
        // Kept from before the toggle, so the open eye can be compared with the crossed-out one.
        const QImage hidden = toggle->icon().pixmap(16, 16).toImage();
        password->toggleShown();
        EXPECT_NE(toggle->icon().pixmap(16, 16).toImage(), hidden) << name << ": the eye opens";
    }
}

// Every mark of a box is a picture of our own, not a font's character, in
// the type's colour.
TEST(MsgBoxContent, WaitingAndElevationMarksAreDrawnInTheTypesColour)
{
    // The types mix plain names with prefixes and suffixes, as in "custom-nocancel-info", so the
    // mark has to be found from a part of the string as well.
    for (const char* type : {"wait-uac", "wait-remote-accept-nook", "on-uac", "on-foreground-elevated", "nocancel-error",
                             "re-input-password", "success", "custom-nocancel-info"}) {
        // The content gets no parent here, so the pointer has to delete it after each type.
        std::unique_ptr<QWidget> content(
            msgboxContent(nullptr, QString::fromLatin1(type), QStringLiteral("T"), QStringLiteral("x")));
        auto* mark = content->findChild<QLabel*>(QStringLiteral("msgboxIcon"));
        ASSERT_NE(mark, nullptr) << type;
        const QImage picture = mark->pixmap().toImage();
        // A null picture has no pixels to go through; stopping here tells a missing mark from one
        // in the wrong colour.
        ASSERT_FALSE(picture.isNull()) << type;
        const QRgb colour = QColor::fromRgba(msgboxColor(QString::fromLatin1(type))).rgb();
        int inColour = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // Edges are partly transparent, so only opaque pixels of exactly the type's colour
                // are counted; one is enough.
                inColour += qAlpha(picture.pixel(x, y)) == 255 && picture.pixel(x, y) == colour ? 1 : 0;
            }
        }
        EXPECT_GT(inColour, 0) << type;
    }
}

// Sized texts of a dialog follow the window's theme: made before they are in
// the window, they must not keep the application's light palette (black text
// on a dark dialog).
TEST(MsgBoxContent, SizedTextsTakeTheWindowsTextColour)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        QWidget window;
        applyTheme(&window, mode);
        const QColor text = window.palette().color(QPalette::WindowText);
        auto* layout = new QVBoxLayout(&window);
        // The texts are made without a parent and join the themed window through the layout. They
        // take its colour then only if they have not fixed a text colour of their own.
        layout->addWidget(msgboxContent(nullptr, QStringLiteral("error"), QStringLiteral("Wrong Password"),
                                        QStringLiteral("Do you want to enter again?")));
        layout->addWidget(dialogDescription(QStringLiteral("tip")));
        window.show();
        const char* name = mode == ThemeMode::dark ? "dark" : "light";
        // The first two labels come from msgboxContent and the third from dialogDescription, so
        // both makers are covered.
        for (const char* label : {"msgboxTitle", "dialogContent", "dialogDescription"}) {
            auto* shown = window.findChild<QLabel*>(QString::fromLatin1(label));
            ASSERT_NE(shown, nullptr) << label;
            EXPECT_EQ(shown->palette().color(QPalette::WindowText), text) << name << " " << label;
        }
    }
}

} // namespace
} // namespace app
