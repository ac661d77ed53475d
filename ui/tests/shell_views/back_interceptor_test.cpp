// The window's one back/escape interceptor stack: every overlay of the window
// registers into it, the newest interceptor is asked first, and a dialog's
// interceptor keeps Escape from the page below. Real widgets and key events
// on the offscreen platform.

#include "widgets/dialog/overlay_layer.h"
#include "models/shell/overlay_dialog_manager.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {
namespace {

using test_support::waitUntil;

// One stack is taken through all its states in order, and each step builds on the entries the
// earlier ones left.
TEST(BackInterceptorStack, NewestFirstAndOlderOnlyWhenPassedOn)
{
    BackInterceptorStack stack;
    std::vector<QString> asked;
    // Captured by reference, so the same handler "b" can be switched from passing on to handling
    // without being added again, which would change its place.
    bool topHandles = false;
    stack.add(QStringLiteral("a"), [&] {
        asked.push_back(QStringLiteral("a"));
        return true;
    });
    stack.add(QStringLiteral("b"), [&] {
        asked.push_back(QStringLiteral("b"));
        return topHandles;
    });
    // "b" is asked first and returns false, so the walk goes on to "a", whose true ends it and
    // becomes the result.
    EXPECT_TRUE(stack.handleBack());
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a")}));

    asked.clear();
    topHandles = true;
    // Now "b" returns true and the walk stops there; "a" must not be asked.
    EXPECT_TRUE(stack.handleBack());
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("b")}));

    // Adding a present name again makes it the newest.
    stack.add(QStringLiteral("a"), [&] {
        asked.push_back(QStringLiteral("a2"));
        return true;
    });
    // names() runs from oldest to newest: re-adding "a" turned [a, b] into [b, a] without leaving
    // a second "a".
    EXPECT_EQ(stack.names(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));
    asked.clear();
    stack.handleBack();
    // The new handler replaced the old one, so "a2" is recorded and not "a". It handles the press,
    // which is why "b" is not asked.
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("a2")}));

    // A handler that removes itself (a dialog closing) does not upset the walk.
    stack.add(QStringLiteral("self"), [&] {
        // The entry vanishes while its own handler is still running, and the false it returns then
        // sends the walk on to the next older one, "a".
        stack.remove(QStringLiteral("self"));
        return false;
    });
    asked.clear();
    EXPECT_TRUE(stack.handleBack());
    EXPECT_EQ(asked, (std::vector<QString>{QStringLiteral("a2")}));
    stack.remove(QStringLiteral("a"));
    stack.remove(QStringLiteral("b"));
    EXPECT_TRUE(stack.isEmpty());
    // With nobody to ask the answer is false, which tells the caller that the press is still free
    // for others.
    EXPECT_FALSE(stack.handleBack());
}

// Sends a full press and release directly to the target. sendEvent delivers at once and passes
// through event filters, so the effects can be checked as soon as this returns, and the target
// does not need the keyboard focus.
void pressEscape(QWidget* target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// A line edit that counts the Escape presses it receives.
class PageField : public QLineEdit {
public:
    // Counts only presses that get as far as keyPressEvent; one taken by an event filter on the
    // way leaves it unchanged.
    int escapes = 0;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            ++escapes;
        }
        QLineEdit::keyPressEvent(e);
    }
};

// A window with a page, the window's overlay and a second overlay (as a
// session view keeps its own), both on the window's one stack.
struct TwoOverlayWindow {
    // Builds the page before the overlays and shows the window last. The layout makes the field
    // and the session view children of the window, so they are deleted with it.
    TwoOverlayWindow()
    {
        auto* layout = new QVBoxLayout(&window);
        field = new PageField;
        layout->addWidget(field);
        auto* sessionView = new QWidget;
        sessionView->setMinimumSize(200, 200);
        layout->addWidget(sessionView);
        windowOverlay = new OverlayLayer(&window, &stack);
        sessionOverlay = new OverlayLayer(sessionView, &stack);
        windowDialogs.setOverlayHost(windowOverlay);
        sessionDialogs.setOverlayHost(sessionOverlay);
        installBackKeyHandling(&window, stack);
        window.resize(400, 400);
        window.show();
        field->setFocus();
    }

    // Shows a label as a dialog through the given manager. The tag is also the name its
    // interceptor gets on the stack, and the returned future finishes when the dialog is closed.
    QFuture<QVariant> show(OverlayDialogManager& m, const QString& tag, bool backDismiss)
    {
        return m.show([tag](auto, auto) -> QObject* { return new QLabel(tag); }, tag, backDismiss);
    }

    QWidget window;
    BackInterceptorStack stack;
    PageField* field = nullptr;
    OverlayLayer* windowOverlay = nullptr;
    OverlayLayer* sessionOverlay = nullptr;
    OverlayDialogManager windowDialogs;
    OverlayDialogManager sessionDialogs;
};

TEST(WindowBackKeys, EscapeGoesToTheNewestDialogOfAnyOverlayAndNeverToThePage)
{
    TwoOverlayWindow w;
    pressEscape(w.field);
    EXPECT_EQ(w.field->escapes, 1) << "with no dialog the page gets Escape";

    // The two dialogs belong to different managers and overlays, so only the shared stack can know
    // which one was opened last.
    auto older = w.show(w.windowDialogs, QStringLiteral("older"), true);
    auto newer = w.show(w.sessionDialogs, QStringLiteral("newer"), true);
    EXPECT_EQ(w.stack.names(), (QStringList{QStringLiteral("older"), QStringLiteral("newer")}));

    // The key still goes to the page's field, not to a dialog, so it has to be caught on its way
    // to the field.
    pressEscape(w.field);
    EXPECT_TRUE(newer.isFinished()) << "the newest dialog, in the other overlay, is asked first";
    EXPECT_FALSE(older.isFinished());
    pressEscape(w.field);
    EXPECT_TRUE(older.isFinished());
    EXPECT_EQ(w.field->escapes, 1) << "the page saw no Escape while a dialog was open";
    EXPECT_TRUE(w.stack.isEmpty());
}

TEST(WindowBackKeys, ADialogWithoutBackDismissSwallowsEscapeAndStays)
{
    TwoOverlayWindow w;
    auto stays = w.show(w.sessionDialogs, QStringLiteral("stays"), false);
    // The second press shows that the first did not use up the interceptor: the dialog still takes
    // Escape without closing.
    for (int i = 0; i < 2; ++i) {
        pressEscape(w.field);
    }
    EXPECT_FALSE(stays.isFinished());
    EXPECT_EQ(w.field->escapes, 0);
    EXPECT_TRUE(w.sessionOverlay->handleBack()) << "the back action is answered the same way";

    // Closing from code is not bound by backDismiss: the dialog goes, its future finishes and its
    // interceptor leaves the stack.
    w.sessionDialogs.dismissAll();
    EXPECT_TRUE(stays.isFinished());
    pressEscape(w.field);
    EXPECT_EQ(w.field->escapes, 1) << "once the dialog is gone Escape reaches the page again";
}

TEST(WindowBackKeys, KeysOfAnotherWindowAreLeftAlone)
{
    TwoOverlayWindow w;
    // Left dismissible by Escape on purpose: if the other window's key reached this stack, the
    // dialog would close and the last check would fail.
    auto open = w.show(w.windowDialogs, QStringLiteral("open"), true);
    QWidget other;
    auto* otherField = new PageField;
    (new QVBoxLayout(&other))->addWidget(otherField);
    other.show();
    pressEscape(otherField);
    EXPECT_EQ(otherField->escapes, 1);
    EXPECT_FALSE(open.isFinished());
}

} // namespace
} // namespace app
