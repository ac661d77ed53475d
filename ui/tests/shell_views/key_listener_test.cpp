// The main window's key listener: the left Shift key alone drives the peer
// tabs' Shift flag, told apart by the native key codes the platform reports.

#include "widgets/base/key_listener.h"

#include "models/peers/peer_tab_model.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace app {
namespace {

// Synthetic key events with chosen native codes go to a field inside a page that
// keyListenerBuilder wraps, and the result is read from the model's shiftDown(). Each fixture test
// gets a fresh window, model, field and listener. The events are sent straight to a widget, so
// checks can follow without waiting for the event loop. The last test builds its own window,
// because it has to destroy the model while the listener is still there.
struct Key {
    int key;
    quint32 scanCode;
    quint32 virtualKey;
};
// Both sides share Qt::Key_Shift, so the native codes are what tells them apart: 50 with 0xffe1 is
// left, 62 with 0xffe2 is right. The scan-only variants leave the symbol at 0 and must be decided
// by the scan code.
constexpr Key kLeftShiftX11{Qt::Key_Shift, 50, 0xffe1};
constexpr Key kRightShiftX11{Qt::Key_Shift, 62, 0xffe2};
constexpr Key kLeftShiftScanOnly{Qt::Key_Shift, 50, 0};
constexpr Key kRightShiftScanOnly{Qt::Key_Shift, 62, 0};
constexpr Key kLetterA{Qt::Key_A, 38, 0x61};
constexpr Key kShiftWithoutCodes{Qt::Key_Shift, 0, 0};

void send(QWidget* target, QEvent::Type type, const Key& k)
{
    // A press carries ShiftModifier even for the letter row, so a listener that judged by
    // modifiers would raise the flag there and fail the test.
    QKeyEvent event(type, k.key, type == QEvent::KeyPress ? Qt::ShiftModifier : Qt::NoModifier, k.scanCode,
                    k.virtualKey, 0);
    QApplication::sendEvent(target, &event);
}

class KeyListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        model_.setMultiSelectionMode(true);
        auto* page = new QWidget;
        field_ = new QLineEdit(page);
        (new QVBoxLayout(page))->addWidget(field_);
        listener_ = keyListenerBuilder(page, model_, &window_);
        window_.resize(300, 200);
        window_.show();
        field_->setFocus();
    }

    // Members are destroyed in reverse order, so model_ is gone before window_ deletes its child
    // widgets.
    QWidget window_;
    PeerTabModel model_;
    QLineEdit* field_ = nullptr;
    QWidget* listener_ = nullptr;
};

TEST_F(KeyListenerTest, OnlyTheLeftShiftKeySetsAndClearsTheFlag)
{
    struct Row {
        const char* name;
        Key key;
        bool setsFlag;
    };
    const Row rows[] = {
        {"left Shift (X11 key symbol)", kLeftShiftX11, true},
        {"left Shift (scan code only)", kLeftShiftScanOnly, true},
        {"right Shift", kRightShiftX11, false},
        {"right Shift (scan code only)", kRightShiftScanOnly, false},
        {"a letter", kLetterA, false},
        {"Shift of unknown side", kShiftWithoutCodes, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int notified = 0;
        auto c = QObject::connect(&model_, &PeerTabModel::changed, [&] { ++notified; });
        send(field_, QEvent::KeyPress, row.key);
        EXPECT_EQ(model_.shiftDown(), row.setsFlag);
        send(field_, QEvent::KeyRelease, row.key);
        EXPECT_FALSE(model_.shiftDown());
        // A left Shift gives two notifications, one for the press and one for the release; an
        // ignored key must give none.
        EXPECT_EQ(notified, row.setsFlag ? 2 : 0);
        // The lambda refers to this iteration's counter, so the connection must end before the
        // counter does.
        QObject::disconnect(c);
    }
}

TEST_F(KeyListenerTest, RightShiftReleaseLeavesAHeldLeftShiftAlone)
{
    send(field_, QEvent::KeyPress, kLeftShiftX11);
    send(field_, QEvent::KeyPress, kRightShiftX11);
    send(field_, QEvent::KeyRelease, kRightShiftX11);
    EXPECT_TRUE(model_.shiftDown());
    send(field_, QEvent::KeyRelease, kLeftShiftX11);
    EXPECT_FALSE(model_.shiftDown());
}

TEST_F(KeyListenerTest, KeysStillReachTheFocusedChildAndTheListenerItself)
{
    const QString typed = QStringLiteral("a");
    // The line edit inserts the event's text, which send() leaves empty, so this event is built by
    // hand with "a".
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, typed);
    QApplication::sendEvent(field_, &letter);
    EXPECT_EQ(field_->text(), typed) << "the listener only watches";

    // With focus on the listener's own node the keys arrive as well.
    listener_->setFocus();
    send(listener_, QEvent::KeyPress, kLeftShiftX11);
    EXPECT_TRUE(model_.shiftDown());
    send(listener_, QEvent::KeyRelease, kLeftShiftX11);
    EXPECT_FALSE(model_.shiftDown());
}

TEST_F(KeyListenerTest, KeysOfOtherWidgetsAreNotItsBusiness)
{
    QLineEdit outside;
    outside.show();
    send(&outside, QEvent::KeyPress, kLeftShiftX11);
    EXPECT_FALSE(model_.shiftDown());
}

TEST(KeyListenerLifetime, AModelGoneBeforeTheListenerIsIgnored)
{
    QWidget window;
    auto model = std::make_unique<PeerTabModel>();
    auto* field = new QLineEdit;
    keyListenerBuilder(field, *model, &window);
    window.show();
    model.reset();
    send(field, QEvent::KeyPress, kLeftShiftX11); // must not touch the dead model
    SUCCEED();
}

} // namespace
} // namespace app
