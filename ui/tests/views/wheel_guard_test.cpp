// The wheel over a control that holds a value: it turns the control only
// once the user has given it the focus; otherwise the page scrolls. Widgets
// offscreen, wheel notches delivered the way the window system delivers them.

#include "services/theme/wheel_guard.h"

#include "services/theme/my_theme.h"
#include "test_support/qt_wait.h"

#include <QApplication>
#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace app {
namespace {

using test_support::waitUntil;

struct ControlKind {
    const char* name;
    std::function<QWidget*()> make;
    // The value the control shows, as text, so every kind compares alike.
    std::function<QString(QWidget*)> value;
};

std::vector<ControlKind> controlKinds()
{
    return {
        {"combo box",
         [] {
             auto* c = new QComboBox;
             c->addItems({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
             c->setCurrentIndex(1);
             return c;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
        {"spin box",
         [] {
             auto* s = new QSpinBox;
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget* w) { return QString::number(static_cast<QSpinBox*>(w)->value()); }},
        {"real spin box",
         [] {
             auto* s = new QDoubleSpinBox;
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget* w) { return QString::number(static_cast<QDoubleSpinBox*>(w)->value()); }},
        {"time field",
         [] {
             auto* t = new QTimeEdit(QTime(12, 30));
             return t;
         },
         [](QWidget* w) { return static_cast<QTimeEdit*>(w)->time().toString(); }},
        {"slider",
         [] {
             auto* s = new QSlider(Qt::Horizontal);
             s->setRange(0, 100);
             s->setValue(50);
             return s;
         },
         [](QWidget* w) { return QString::number(static_cast<QSlider*>(w)->value()); }},
        {"dial",
         [] {
             auto* d = new QDial;
             d->setRange(0, 100);
             d->setValue(50);
             return d;
         },
         [](QWidget* w) { return QString::number(static_cast<QDial*>(w)->value()); }},
    };
}

// A themed window holding a scrolling page that is far taller than the
// window, with the control near its top.
struct ScrollingPage {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QScrollArea* area = nullptr;
    QWidget* control = nullptr;

    explicit ScrollingPage(QWidget* theControl) : control(theControl)
    {
        auto* layout = new QVBoxLayout(window.get());
        area = new QScrollArea;
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addWidget(control);
        column->addSpacing(3000);
        area->setWidget(page);
        area->setWidgetResizable(true);
        layout->addWidget(area);
        window->resize(300, 200);
        applyTheme(window.get(), ThemeMode::light);
        window->show();
    }

    // One notch down over the control's middle, as the window system sends
    // it: to the innermost widget there, spontaneous, so the application
    // hands it on to the parents when a receiver declines it.
    void wheelOverControl()
    {
        const QPoint inWindow = control->mapTo(window.get(), control->rect().center());
        QWidget* target = window->childAt(inWindow);
        ASSERT_NE(target, nullptr);
        const QPointF local = target->mapFrom(window.get(), inWindow);
        QWheelEvent wheel(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        qApp->notify(target, &wheel);
    }
};

TEST(WheelGuardTest, AWheelOverAnUnfocusedControlScrollsThePageAndLeavesTheValue)
{
    for (const ControlKind& kind : controlKinds()) {
        SCOPED_TRACE(kind.name);
        ScrollingPage page(kind.make());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.window.get()));
        const QString before = kind.value(page.control);
        ASSERT_EQ(page.area->verticalScrollBar()->value(), 0);

        page.wheelOverControl();

        EXPECT_EQ(kind.value(page.control), before);
        EXPECT_FALSE(page.control->hasFocus()) << "the wheel gives no focus";
        EXPECT_GT(page.area->verticalScrollBar()->value(), 0) << "the page scrolled";
    }
}

TEST(WheelGuardTest, AControlTheUserFocusedTakesTheWheel)
{
    for (const ControlKind& kind : controlKinds()) {
        SCOPED_TRACE(kind.name);
        ScrollingPage page(kind.make());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.window.get()));
        page.window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.window.get()));
        page.control->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return page.control->hasFocus(); }));
        const QString before = kind.value(page.control);

        page.wheelOverControl();

        EXPECT_NE(kind.value(page.control), before);
        EXPECT_EQ(page.area->verticalScrollBar()->value(), 0) << "the notch went to the control alone";
    }
}

TEST(WheelGuardTest, ScrollBarsAndPlainWidgetsAreLeftAlone)
{
    QScrollBar bar(Qt::Vertical);
    QWidget plain;
    QComboBox combo;
    EXPECT_FALSE(wheelGuarded(&bar));
    EXPECT_FALSE(wheelGuarded(&plain));
    EXPECT_TRUE(wheelGuarded(&combo));
}

} // namespace
} // namespace app
