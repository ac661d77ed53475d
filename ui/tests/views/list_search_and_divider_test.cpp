// The type-ahead listener and the column divider on plain offscreen widgets:
// typed characters become searches or next-match steps through the list's
// buffer, keys without text pass on, and a drag reports each move's distance.

#include "widgets/base/draggable_divider.h"
#include "widgets/base/list_search_action_listener.h"
#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>

namespace app {
namespace {

using test_support::S;

// The list records the keys that reach it past the listener.
class RecordingList : public QListWidget {
public:
    QList<int> reached;

protected:
    void keyPressEvent(QKeyEvent* event) override { reached.append(event->key()); }
};

TEST(ListSearchActionListener, TypedCharactersSearchOrStepAndOtherKeysPassOn)
{
    qint64 now = 0;
    TimeoutStringBuffer buffer([&] { return now; });
    RecordingList list;
    QStringList reports;
    new ListSearchActionListener(
        &list, buffer, [&](const QString& t) { reports << S("next ") + t; },
        [&](const QString& t) { reports << S("search ") + t; });

    struct Key {
        qint64 atMs;
        int key;
        Qt::KeyboardModifiers modifiers;
        const char* text;
    };
    const Key keys[] = {
        {10, Qt::Key_A, Qt::NoModifier, "a"},
        {20, Qt::Key_A, Qt::ShiftModifier, "A"},
        // No character: neither the buffer nor its time change, so b comes
        // more than 1500 ms after the last character and starts afresh.
        {1400, Qt::Key_Left, Qt::NoModifier, ""},
        {1400, Qt::Key_A, Qt::ControlModifier, "\x01"},
        {2000, Qt::Key_B, Qt::NoModifier, "b"},
        {2100, Qt::Key_B, Qt::NoModifier, "b"},
        {2200, Qt::Key_C, Qt::NoModifier, "c"},
    };
    for (const Key& k : keys) {
        now = k.atMs;
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, S(k.text));
        QApplication::sendEvent(&list, &press);
    }
    EXPECT_EQ(reports, QStringList({S("search a"), S("next a"), S("search b"), S("next b"), S("search bc")}));
    EXPECT_EQ(list.reached, QList<int>({Qt::Key_Left, Qt::Key_A})) << "keys without text reach the list";
}

TEST(DraggableDivider, ReportsEachMoveWhileAButtonIsHeld)
{
    QList<double> moves;
    DraggableDivider divider([&](double dx) { moves << dx; });
    divider.resize(3, 25);
    EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);

    auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
        const QPointF at(x, 5);
        QMouseEvent e(type, at, divider.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(&divider, &e);
    };
    send(QEvent::MouseMove, 1, Qt::NoButton);
    send(QEvent::MouseMove, 9, Qt::NoButton);
    send(QEvent::MouseButtonPress, 1, Qt::LeftButton);
    send(QEvent::MouseMove, 11, Qt::LeftButton);
    send(QEvent::MouseMove, 1, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 1, Qt::NoButton);
    send(QEvent::MouseMove, 30, Qt::NoButton);
    EXPECT_EQ(moves, QList<double>({10, -10}));
}

} // namespace
} // namespace app
