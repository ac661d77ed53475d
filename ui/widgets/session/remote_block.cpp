#include "widgets/session/remote_block.h"

#include "models/base/future_coroutine.h"
#include "widgets/base/common.h"
#include "engine/engine.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace app {

namespace {

// Where a widget's own focus policy waits while its area is blocked.
constexpr const char* kSavedFocusPolicy = "pelloraSavedFocusPolicy";

class MaskLayer : public QWidget {
public:
    explicit MaskLayer(QWidget* parent) : QWidget(parent)
    {
        // The pointer must reach the block itself, which watches enter and leave.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 128));
    }
};

} // namespace

void BlockedFlag::setValue(bool value)
{
    if (value_ == value) {
        return;
    }
    value_ = value;
    emit changed(value);
}

QWidget* preventMouseKeyBuilder(bool blocked, QWidget* child)
{
    if (!child) {
        return child;
    }
    child->setAttribute(Qt::WA_TransparentForMouseEvents, blocked);
    QList<QWidget*> widgets = child->findChildren<QWidget*>();
    widgets.prepend(child);
    for (QWidget* w : widgets) {
        const QVariant saved = w->property(kSavedFocusPolicy);
        if (blocked && !saved.isValid()) {
            w->setProperty(kSavedFocusPolicy, static_cast<int>(w->focusPolicy()));
            w->setFocusPolicy(Qt::NoFocus);
        } else if (!blocked && saved.isValid()) {
            w->setFocusPolicy(static_cast<Qt::FocusPolicy>(saved.toInt()));
            w->setProperty(kSavedFocusPolicy, QVariant());
        }
    }
    if (blocked) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && (focused == child || child->isAncestorOf(focused))) {
            focused->clearFocus();
        }
    }
    return child;
}

RemoteBlock::RemoteBlock(engine::Engine& engine, BlockedFlag* flag, QWidget* child, bool mask, BlockCheck use,
                         QWidget* parent)
    : QWidget(parent), engine_(&engine), flag_(flag), child_(child), use_(std::move(use))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child_) {
        layout->addWidget(child_);
    }
    if (mask) {
        mask_ = new MaskLayer(this);
        mask_->hide();
    }
    if (flag_) {
        connect(flag_, &BlockedFlag::changed, this, &RemoteBlock::follow);
        follow(flag_->value());
    }
}

void RemoteBlock::follow(bool blocked)
{
    preventMouseKeyBuilder(blocked, child_);
    if (mask_) {
        mask_->setGeometry(rect());
        mask_->setVisible(blocked);
        mask_->raise();
    }
}

void RemoteBlock::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!engine_ || !flag_) {
        return;
    }
    // The answer takes 120 ms and more; a pointer that has left meanwhile
    // must not find the area blocked (and masked) behind it. Each entry
    // works on a scratch flag whose value counts only while the pointer is
    // still in from that same entry.
    const quint64 entry = ++entries_;
    auto* scratch = new BlockedFlag(this);
    scratch->setValue(flag_->value());
    // Asked at once, as the measure starts.
    const BlockCheck check = [this, entry, use = use_] { return stillIn(entry, use); };
    lastCheck_ = settle(scratch, entry, shouldBeBlocked(*engine_, scratch, check));
}

QFuture<bool> RemoteBlock::stillIn(quint64 entry, BlockCheck use)
{
    bool applies = true;
    if (use) {
        applies = co_await use();
    }
    co_return applies && entries_ == entry;
}

QFuture<void> RemoteBlock::settle(BlockedFlag* scratch, quint64 entry, QFuture<void> measured)
{
    try {
        co_await measured;
        if (entries_ == entry && flag_) {
            flag_->setValue(scratch->value());
        }
    } catch (const std::exception&) {
        // A failed check or core call leaves the flag as it is.
    }
    scratch->deleteLater();
}

void RemoteBlock::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    ++entries_;
    if (flag_) {
        flag_->setValue(false);
    }
}

void RemoteBlock::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (mask_) {
        mask_->setGeometry(rect());
    }
}

RemoteBlock* buildRemoteBlock(engine::Engine& engine, BlockedFlag* flag, QWidget* child, bool mask, BlockCheck use,
                              QWidget* parent)
{
    return new RemoteBlock(engine, flag, child, mask, std::move(use), parent);
}

} // namespace app
