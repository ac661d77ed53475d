/*
 * Keeps a floating child widget at a position object's point and lets its own content drag it.
 * PanArea turns mouse moves into deltas, onPanUpdate adds them to the position and clamps the
 * result, and moveTo stores the point before relayout moves the widget there. checkKeyboard uses
 * the same moveTo to lift the window above the on-screen keyboard and to put it back. Once the
 * position object is gone, these calls do nothing.
 */
#include "widgets/session/draggable.h"

#include "widgets/session/draggable_positions.h"

#include <QEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace app {

Draggable::Draggable(DraggableKeyPosition& position, Options options, const Builder& builder, QWidget* parent)
    : QWidget(parent), position_(&position), options_(std::move(options))
{
    setObjectName(QStringLiteral("Draggable"));
    setFixedSize(options_.size.toSize());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (builder) {
        layout->addWidget(builder(this, [this](QPointF delta) { onPanUpdate(delta); }));
    }
    // The keyboard check depends on the parent's height, so its resizes are watched through
    // eventFilter.
    if (parent) {
        parent->installEventFilter(this);
    }
    if (options_.checkKeyboard) {
        QInputMethod* im = QGuiApplication::inputMethod();
        connect(im, &QInputMethod::keyboardRectangleChanged, this, [this, im] {
            checkKeyboard(im->isVisible() ? im->keyboardRectangle().height() : 0);
        });
    }
    relayout();
}

QSizeF Draggable::media() const
{
    return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size());
}

void Draggable::relayout()
{
    if (position_) {
        const QPointF p = position_->pos();
        move(qRound(p.x()), qRound(p.y()));
    }
}

void Draggable::moveTo(QPointF pos)
{
    if (!position_) {
        return;
    }
    position_->update(pos);
    relayout();
}

void Draggable::onPanUpdate(QPointF delta)
{
    if (!position_) {
        return;
    }
    const QSizeF m = media();
    const double w = options_.size.width();
    const double h = options_.size.height();
    double x = position_->pos().x() + delta.x();
    // In a parent 400 wide, a window 250 wide at x 140 dragged by 30 would end at 420, so x
    // becomes 150.
    if (x + w > m.width()) {
        x = m.width() - w;
    } else if (x < 0) {
        x = 0;
    }
    double y = position_->pos().y() + delta.y();
    if (y + h > m.height()) {
        y = m.height() - h;
    } else if (y < 0) {
        y = 0;
    }
    moveTo(QPointF(x, y));
    if (options_.onMoved) {
        options_.onMoved(position_->pos());
    }
}

void Draggable::checkKeyboard(double bottomInset)
{
    if (!position_) {
        return;
    }
    // In a parent 800 high, take a window 350 high at top 400 and an inset of 300. The first look
    // only saves 400; the next finds 300 + 350 + 400 above 800 and moves the top to 150; an inset
    // of 0 then restores 400.
    const bool visible = bottomInset != 0;
    if (!lastKeyboardVisible_ && visible) {
        savedTop_ = position_->pos().y();
    }
    if (lastBottomInset_ > 0 && bottomInset == 0) {
        moveTo(QPointF(position_->pos().x(), savedTop_));
    }
    if (lastKeyboardVisible_ && visible && bottomInset + options_.size.height() + position_->pos().y() > media().height()) {
        moveTo(QPointF(position_->pos().x(), media().height() - (bottomInset + options_.size.height())));
    }
    // Stored last, because the tests above compare this look with the one before.
    lastKeyboardVisible_ = visible;
    lastBottomInset_ = bottomInset;
}

bool Draggable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && options_.checkKeyboard) {
        QInputMethod* im = QGuiApplication::inputMethod();
        checkKeyboard(im->isVisible() ? im->keyboardRectangle().height() : 0);
    }
    return QWidget::eventFilter(watched, event);
}

PanArea::PanArea(Draggable::PanHandler onPanUpdate, QWidget* parent)
    : QWidget(parent), onPanUpdate_(std::move(onPanUpdate))
{
}

void PanArea::mousePressEvent(QMouseEvent* event)
{
    last_ = event->globalPosition();
    event->accept();
}

void PanArea::mouseMoveEvent(QMouseEvent* event)
{
    // Empty before a press and after a release, so moves outside a drag are ignored.
    if (!last_) {
        return;
    }
    const QPointF now = event->globalPosition();
    const QPointF delta = now - *last_;
    last_ = now;
    if (onPanUpdate_ && !delta.isNull()) {
        onPanUpdate_(delta);
    }
    event->accept();
}

void PanArea::mouseReleaseEvent(QMouseEvent* event)
{
    last_.reset();
    event->accept();
}

} // namespace app
