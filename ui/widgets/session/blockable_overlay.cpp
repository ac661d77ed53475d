/*
 * Stacks a session view, a click-catching middle layer and a dialog layer in one widget, and
 * attaches itself to a state object as the place where that state's dialogs and floating windows
 * go. The state's flag drives the middle layer's visibility through a signal, and a press on that
 * layer runs the state's callback. Switching states detaches from the old one before attaching to
 * the new one. The dialog layer can live under another host, so its stacking is restored after
 * each insert or move.
 */
#include "widgets/session/blockable_overlay.h"

#include "widgets/dialog/overlay_layer.h"

#include <QMouseEvent>
#include <QResizeEvent>

namespace app {
namespace {

// Takes every pointer down while it is there; a transparent widget still
// receives the press because it is the top child under the pointer.
class MiddleLayer : public QWidget {
public:
    MiddleLayer(BlockableOverlayState& state, QWidget* parent) : QWidget(parent), state_(&state)
    {
        setObjectName(QStringLiteral("BlockableOverlayMiddle"));
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setState(BlockableOverlayState& state) { state_ = &state; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (state_ && state_->onMiddleBlocked()) {
            // The callback is copied first, so it stays valid even if running it replaces the one
            // the state holds.
            auto callback = state_->onMiddleBlocked();
            callback();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }

private:
    QPointer<BlockableOverlayState> state_;
};

} // namespace

BlockableOverlay::BlockableOverlay(QWidget* underlying, BlockableOverlayState& state, BackInterceptorStack* stack,
                                   QWidget* parent)
    : QWidget(parent), state_(&state), underlying_(underlying)
{
    setObjectName(QStringLiteral("BlockableOverlay"));
    underlying->setParent(this);
    // Changing the parent hides a widget, so the view has to be shown again.
    underlying->show();
    middle_ = new MiddleLayer(state, this);
    middle_->setVisible(state.middleBlocked());
    dialogs_ = new OverlayLayer(this, stack);
    // Children stack in the order they came and only floating windows and the
    // dialog layer are ever raised, so the middle layer stays right above the view.
    stateFlag_ = connect(&state, &BlockableOverlayState::middleBlockedChanged, middle_, &QWidget::setVisible);
    state.attach(this);
}

void BlockableOverlay::setState(BlockableOverlayState& state)
{
    if (state_ == &state) {
        return;
    }
    if (state_) {
        state_->detach(this);
    }
    // Without this the old state's flag would go on switching the middle layer alongside the new
    // one's.
    disconnect(stateFlag_);
    state_ = &state;
    static_cast<MiddleLayer*>(middle_)->setState(state);
    middle_->setVisible(state.middleBlocked());
    stateFlag_ = connect(&state, &BlockableOverlayState::middleBlockedChanged, middle_, &QWidget::setVisible);
    state.attach(this);
}

void BlockableOverlay::placeDialogs(QWidget* host, QWidget* below)
{
    QWidget* target = host ? host : this;
    dialogHost_ = host;
    dialogBelow_ = below;
    if (dialogs_->parentWidget() != target) {
        // Reparenting hides the layer, so whether it held dialogs is noted first and decides its
        // visibility afterwards.
        const bool shown = dialogs_->entryCount() > 0;
        dialogs_->setParent(target);
        // The layer follows its parent's size through this filter.
        target->installEventFilter(dialogs_);
        // The filter reacts to later resizes; the host's present size has to be applied here.
        dialogs_->setGeometry(target->rect());
        dialogs_->setVisible(shown);
    }
    restackDialogs();
}

void BlockableOverlay::restackDialogs()
{
    // stackUnder works between siblings, so a reference widget that is gone or has another parent
    // means going on top.
    if (dialogBelow_ && dialogBelow_->parentWidget() == dialogs_->parentWidget()) {
        dialogs_->stackUnder(dialogBelow_);
    } else {
        dialogs_->raise();
    }
}

BlockableOverlay::~BlockableOverlay()
{
    if (state_) {
        state_->detach(this);
    }
}

void BlockableOverlay::resizeEvent(QResizeEvent* event)
{
    const QRect full(QPoint(0, 0), event->size());
    if (underlying_) {
        underlying_->setGeometry(full);
    }
    // Sized even while hidden, so it covers the view at once when blocking starts.
    middle_->setGeometry(full);
    QWidget::resizeEvent(event);
}

QObject* BlockableOverlay::insert(const Entry& entry)
{
    QObject* inserted = dialogs_->insert(entry);
    // The layer raises itself for a new dialog; it keeps its place here.
    restackDialogs();
    return inserted;
}

void BlockableOverlay::remove(QObject* entry)
{
    dialogs_->remove(entry);
}

void BlockableOverlay::pushBackInterceptor(const QString& name, std::function<bool()> handler)
{
    dialogs_->pushBackInterceptor(name, std::move(handler));
}

void BlockableOverlay::removeBackInterceptor(const QString& name)
{
    dialogs_->removeBackInterceptor(name);
}

void BlockableOverlay::insertFloating(QObject* window)
{
    auto* widget = qobject_cast<QWidget*>(window);
    if (!widget) {
        return;
    }
    widget->setParent(this);
    widget->show();
    widget->raise();
}

void BlockableOverlay::removeFloating(QObject* window)
{
    auto* widget = qobject_cast<QWidget*>(window);
    if (widget && widget->parentWidget() == this) {
        widget->hide();
        // Without a parent the window is no longer deleted together with this overlay.
        widget->setParent(nullptr);
    }
}

} // namespace app
