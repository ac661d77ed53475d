/*
 * Filters the widget's events to run a single-shot timer that pointer movement restarts. The
 * handlers keep the last position in at_, and show() reads it when the timer fires. With a delay
 * of 500 ms and moves at 0 and 300 ms, the tip appears at 800 ms.
 */
#include "widgets/base/delayed_tooltip.h"

#include <QEvent>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace app {

DelayedToolTip::DelayedToolTip(QWidget* widget, int delayMs, TextAt text)
    : QObject(widget), widget_(widget), text_(std::move(text))
{
    setObjectName(QStringLiteral("delayedToolTip"));
    timer_.setSingleShot(true);
    timer_.setInterval(delayMs);
    connect(&timer_, &QTimer::timeout, this, &DelayedToolTip::show);
    // Without tracking, moves arrive only while a button is held, and the rest couldn't be timed.
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

DelayedToolTip* DelayedToolTip::of(const QWidget* widget)
{
    // Direct children only, so a helper that belongs to a nested widget isn't returned.
    return widget ? widget->findChild<DelayedToolTip*>(QStringLiteral("delayedToolTip"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool DelayedToolTip::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != widget_) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Enter:
        at_ = static_cast<QEnterEvent*>(event)->position().toPoint();
        timer_.start();
        break;
    case QEvent::MouseMove: {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        // Resting means not moving: a move to another cell starts the wait again.
        if (text_ && text_(at) != text_(at_)) {
            QToolTip::hideText();
            // A tip already showing for the same text is left alone; otherwise the move restarts
            // the wait.
            timer_.start();
        } else if (!QToolTip::isVisible()) {
            timer_.start();
        }
        at_ = at;
        break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
        timer_.stop();
        break;
    case QEvent::ToolTip:
        // The style's own delay never shows it.
        return true;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DelayedToolTip::show()
{
    if (!widget_ || !widget_->isVisible()) {
        return;
    }
    const QString text = text_ ? text_(at_) : widget_->toolTip();
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    // Tooltips carry names from outside: plain text, never markup.
    QToolTip::showText(widget_->mapToGlobal(at_), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), widget_);
}

} // namespace app
