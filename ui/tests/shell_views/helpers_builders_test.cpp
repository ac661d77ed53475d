// The radio list entry and the future-driven box, with real widgets.

#include "widgets/base/builders.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPromise>
#include <QRadioButton>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace app {
namespace {

using test_support::waitUntil;

// The debug print, while a test listens.
QStringList* printed = nullptr;
// A Qt message handler is a plain function and cannot capture, so the list is reached through the
// pointer above. While the handler is installed, messages go to that list or nowhere; they are not
// passed on.
void keepPrint(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (printed) {
        printed->append(message);
    }
}

// Sends press and release straight to the target, so it works on widgets that were never shown. An
// event the target ignores still travels up to its parent, which lets a click on a title reach its
// row.
void click(QWidget* target)
{
    const QPointF at = target->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

TEST(Builders, RadioEntriesReportOnlyANewChoice)
{
    QWidget list;
    QList<QVariant> changes;
    QList<RadioEntry*> entries;
    // The group value is copied into no other place by the test: a callback only records the
    // choice and leaves "light" standing, which the checks after the clicks depend on.
    QVariant group = QStringLiteral("light");
    for (const char* value : {"light", "dark"}) {
        auto* entry = getRadio(new QLabel(QString::fromUtf8(value)), QString::fromUtf8(value), group,
                               [&](const QVariant& v) { changes << v; }, true, &list);
        // The list is never shown, so no layout pass would size the entries. With 200 by 30 the
        // click lands at (99, 14), inside the row.
        entry->resize(200, 30);
        entries << entry;
    }
    EXPECT_TRUE(entries[0]->radio()->isChecked());
    EXPECT_FALSE(entries[1]->radio()->isChecked());
    EXPECT_TRUE(entries[0]->isDense());
    // Index 0 is the title and index 1 the control. The cast is unchecked and relies on the entry
    // using a horizontal box.
    auto* row = static_cast<QHBoxLayout*>(entries[0]->layout());
    EXPECT_EQ(row->indexOf(entries[0]->radio()), 1) << "the control comes after the title";

    click(entries[0]);
    EXPECT_TRUE(changes.isEmpty()) << "the chosen entry again is no change";
    click(entries[1]->title());
    ASSERT_EQ(changes.size(), 1) << "the title belongs to the row";
    EXPECT_EQ(changes[0], QVariant(QStringLiteral("dark")));
    entries[1]->radio()->click();
    EXPECT_EQ(changes.size(), 2);
    // A radio button would normally check itself on a click. The group still says "light", so the
    // entry must put it back although the change was reported.
    EXPECT_FALSE(entries[1]->radio()->isChecked()) << "the group's value decides, not the click";

    // This is what an owner does after accepting a choice: every entry is told the new value, the
    // old one included, or both would look chosen.
    for (RadioEntry* e : entries) {
        e->setGroupValue(QStringLiteral("dark"));
    }
    EXPECT_FALSE(entries[0]->radio()->isChecked());
    EXPECT_TRUE(entries[1]->radio()->isChecked());
}

TEST(Builders, FutureBoxShowsTheBuilderWidgetOnlyForAValue)
{
    // Value, failure and an end without a value, each arriving later on the loop.
    enum class End { value, failure, nothing };
    QStringList lines;
    printed = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(keepPrint);
    for (End end : {End::value, End::failure, End::nothing}) {
        // A promise cannot be copied, so it is shared with the timer's lambda, which also keeps it
        // alive until the timer has fired.
        auto promise = std::make_shared<QPromise<int>>();
        promise->start();
        int built = 0;
        std::unique_ptr<FutureBox> box(futureBuilder<int>(promise->future(), [&built](const int& v) {
            ++built;
            return new QLabel(QString::number(v));
        }));
        EXPECT_EQ(box->content(), nullptr) << "empty while waiting";
        bool settled = false;
        QObject::connect(box.get(), &FutureBox::settled, [&settled](bool) { settled = true; });
        // The timer fires only once waitUntil runs the loop, so the box is seen empty first and
        // the settled connection is in place before the result comes.
        QTimer::singleShot(0, [promise, end] {
            if (end == End::value) {
                promise->addResult(7);
            } else if (end == End::failure) {
                promise->setException(std::make_exception_ptr(std::runtime_error("lost")));
            }
            // Finishing is common to all three ends. For the third it is the only call, so the
            // future ends with neither result nor exception, and the builder must not be asked for
            // a widget.
            promise->finish();
        });
        ASSERT_TRUE(waitUntil([&] { return settled; }));
        if (end == End::value) {
            auto* label = qobject_cast<QLabel*>(box->content());
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), QStringLiteral("7"));
            EXPECT_EQ(built, 1);
        } else {
            EXPECT_EQ(box->content(), nullptr);
            EXPECT_EQ(built, 0);
        }
    }
    // The earlier handler goes back before the pointer is cleared, and both happen while the list
    // still exists.
    qInstallMessageHandler(previous);
    printed = nullptr;
    EXPECT_EQ(lines, QStringList{QStringLiteral("lost")}) << "only the failure is printed";
}

TEST(Builders, AFinishedFutureBuildsOnTheNextTurn)
{
    QPromise<QString> promise;
    promise.start();
    promise.addResult(QStringLiteral("ready"));
    promise.finish();
    std::unique_ptr<FutureBox> box(futureBuilder<QString>(promise.future(), [](const QString& v) {
        return new QLabel(v);
    }));
    // The future was finished before the box was made, so no later signal from the promise can
    // help. The content is awaited because it may come on a later loop turn.
    ASSERT_TRUE(waitUntil([&] { return box->content() != nullptr; }));
    EXPECT_EQ(qobject_cast<QLabel*>(box->content())->text(), QStringLiteral("ready"));
}

} // namespace
} // namespace app
