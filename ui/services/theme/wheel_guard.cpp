#include "services/theme/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace app {
namespace {

constexpr const char* kGuardName = "pelloraWheelGuard";

class WheelGuard : public QObject {
public:
    explicit WheelGuard(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(kGuardName)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::Polish && wheelGuarded(widget)) {
            // Qt gives a wheel-focus control the focus at the first notch,
            // before any filter sees the notch: such a control would take it.
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
                widget->setFocusPolicy(Qt::StrongFocus);
            }
            return false;
        }
        if (event->type() == QEvent::Wheel && wheelGuarded(widget) && !widget->hasFocus()) {
            // Declined rather than eaten: the application hands a declined
            // wheel on to the parents, up to the scroll area that holds it.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

bool wheelGuarded(const QWidget* widget)
{
    if (!widget) {
        return false;
    }
    // A scroll bar is a slider whose whole purpose is the wheel.
    if (qobject_cast<const QScrollBar*>(widget)) {
        return false;
    }
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget);
}

void installWheelGuard()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || application->findChild<WheelGuard*>(QString::fromLatin1(kGuardName), Qt::FindDirectChildrenOnly)) {
        return;
    }
    // Widgets polished before the guard came keep their own policy; fix them now.
    for (QWidget* widget : QApplication::allWidgets()) {
        if (wheelGuarded(widget) && (widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            widget->setFocusPolicy(Qt::StrongFocus);
        }
    }
    application->installEventFilter(new WheelGuard(application));
}

} // namespace app
