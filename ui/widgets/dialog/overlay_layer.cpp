/*
 * Puts dialogs and toasts above a window's page and routes the back keys. Each dialog that the
 * manager inserts gets a full-size mask inside the layer, and the layer shows itself only while it
 * has such masks. Back handlers are kept on a stack that other layers may share, and an
 * application-wide key filter offers Escape and Back to that stack before the page sees them.
 * Toasts are independent of all this: they are plain labels directly on the window that delete
 * themselves after a time.
 */
#include "widgets/dialog/overlay_layer.h"

#include "widgets/base/plain_text.h"
#include "services/theme/my_theme.h"
#include "models/shell/theme_values.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace app {
namespace {

// The dimmed area around one dialog; a release on it (not on the dialog)
// closes the dialog when the dialog asks for that.
class MaskEntry : public QWidget {
public:
    // The alpha values are shares of 255: 0.45 x 255 = 114.75, so 115, and 0.12 x 255 = 30.6, so
    // 31.
    MaskEntry(QWidget* parent, bool dark, bool clickDismiss, std::function<void()> onDismiss)
        : QWidget(parent), dimming_(0, 0, 0, dark ? 115 : 31), // 45 % and 12 % black
          clickDismiss_(clickDismiss), onDismiss_(std::move(onDismiss))
    {
        auto* grid = new QGridLayout(this);
        grid->setAlignment(Qt::AlignCenter);
    }
    // Expects the grid made in the constructor. The background is filled because a child widget
    // otherwise lets the dimmed mask show through.
    void setContent(QWidget* content)
    {
        content->setAutoFillBackground(true);
        static_cast<QGridLayout*>(layout())->addWidget(content, 0, 0, Qt::AlignCenter);
        content_ = content;
    }

protected:
    // Painted, not set as a style sheet: a sheet without a selector would
    // cascade into the dialog and dim every label and button in it.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), dimming_);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release that the dialog's widgets ignore travels up to the mask, so the position has
        // to be tested. With no content the whole mask counts as outside.
        const bool inside = content_ && content_->geometry().contains(event->position().toPoint());
        if (!inside && clickDismiss_ && onDismiss_) {
            // The copy keeps the closure alive until it returns, whatever the dismissal does to
            // this mask.
            auto dismiss = onDismiss_;
            dismiss();
        }
    }

private:
    QColor dimming_;
    bool clickDismiss_;
    std::function<void()> onDismiss_;
    QPointer<QWidget> content_;
};

} // namespace

// A stack made here is a child of the layer and goes with it; a given one stays the caller's. The
// layer starts hidden, or it would cover the page and take its clicks.
OverlayLayer::OverlayLayer(QWidget* page, BackInterceptorStack* stack)
    : QWidget(page), stack_(stack ? stack : new BackInterceptorStack(this))
{
    setObjectName(QStringLiteral("OverlayLayer"));
    page->installEventFilter(this);
    setGeometry(page->rect());
    hide();
}

// No layout manages the layer or its masks, so both are resized by hand when the page changes
// size. The event is passed on, and the page still handles it.
bool OverlayLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (auto& entry : entries_) {
            if (entry) {
                entry->setGeometry(rect());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The returned mask, not the dialog inside it, is the handle that remove() expects.
QObject* OverlayLayer::insert(const Entry& entry)
{
    auto* mask = new MaskEntry(this, dark_, entry.clickMaskDismiss, entry.onMaskDismiss);
    mask->setGeometry(rect());
    QPointer<MaskEntry> weak(mask);
    // The first callback repaints the mask and may be called late, hence the weak pointer; the
    // second is empty, so a builder must not call it unchecked.
    QObject* built = entry.builder([weak] {
        if (weak) {
            weak->update();
        }
    }, {});
    if (auto* content = qobject_cast<QWidget*>(built)) {
        mask->setContent(content);
    }
    entries_.emplace_back(mask);
    updateVisibility();
    // A child added to a parent that is already visible stays hidden until shown; raising it puts
    // the newest dialog on top.
    mask->show();
    mask->raise();
    return mask;
}

// Hides the mask at once but deletes it later, since the call may come from a button inside the
// very dialog being removed.
void OverlayLayer::remove(QObject* entry)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->data() == entry) {
            entries_.erase(it);
            break;
        }
    }
    if (auto* w = qobject_cast<QWidget*>(entry)) {
        w->hide();
        w->deleteLater();
    }
    updateVisibility();
}

void OverlayLayer::pushBackInterceptor(const QString& name, std::function<bool()> handler)
{
    // The stack belongs to the window and may be destroyed before the layer; the calls then do
    // nothing.
    if (stack_) {
        stack_->add(name, std::move(handler));
    }
}

void OverlayLayer::removeBackInterceptor(const QString& name)
{
    if (stack_) {
        stack_->remove(name);
    }
}

bool OverlayLayer::handleBack()
{
    return stack_ && stack_->handleBack();
}

namespace {

// Returns true only when an interceptor took the key, which stops the event there. In every other
// case it returns false and the key goes its usual way.
class BackKeyFilter : public QObject {
public:
    // As a child of the window the filter is destroyed with it, and Qt then drops it from the
    // application.
    BackKeyFilter(QWidget* window, BackInterceptorStack& stack) : QObject(window), window_(window), stack_(&stack) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !window_ || !stack_) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape && key->key() != Qt::Key_Back) {
            return false;
        }
        auto* target = qobject_cast<QWidget*>(watched);
        // An application filter sees the events of every window, so those of others are let
        // through.
        if (!target || target->window() != window_) {
            return false;
        }
        // Starts at the target itself and climbs; a layer on the way means the focus is inside a
        // dialog.
        for (QWidget* w = target; w; w = w->parentWidget()) {
            if (qobject_cast<OverlayLayer*>(w)) {
                return false;
            }
        }
        if (!stack_->handleBack()) {
            return false;
        }
        key->accept();
        return true;
    }

private:
    QPointer<QWidget> window_;
    QPointer<BackInterceptorStack> stack_;
};

} // namespace

// Call it once per window: nothing looks for an earlier filter, and a second one would offer every
// unhandled press to the stack again.
void installBackKeyHandling(QWidget* window, BackInterceptorStack& stack)
{
    if (!window || !qApp) {
        return;
    }
    // The application sees a key press before the focused widget does, and
    // again for each parent it travels up to.
    qApp->installEventFilter(new BackKeyFilter(window, stack));
}

void OverlayLayer::updateVisibility()
{
    // Masks destroyed from elsewhere leave null pointers. They must go before the count is tested,
    // or an empty layer would stay visible over the page.
    std::erase_if(entries_, [](const QPointer<QWidget>& w) { return w.isNull(); });
    setVisible(!entries_.empty());
    if (!entries_.empty()) {
        raise();
    }
}

namespace {

// A toast that a click closes.
class ToastLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Deleted later because the label is still handling this event.
    void mouseReleaseEvent(QMouseEvent*) override { deleteLater(); }
};

} // namespace

void showToast(QWidget* window, const QString& text, bool dark)
{
    showToast(window, text, dark, ToastOptions{});
}

void showToast(QWidget* window, const QString& text, bool dark, ToastOptions options)
{
    if (!window) {
        return;
    }
    if (options.closable) {
        // Hidden as well as deleted, because deleteLater acts only back in the event loop and both
        // toasts would show until then. Toasts that aren't closable are left alone.
        for (QLabel* earlier : window->findChildren<QLabel*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly)) {
            if (earlier->property("closable").toBool()) {
                earlier->hide();
                earlier->deleteLater();
            }
        }
    }
    const auto colors = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
    QLabel* label = options.closable ? new ToastLabel(window) : new QLabel(window);
    // A toast may carry a peer's or a server's words: shown as they came.
    showPlain(label);
    if (!options.loading) {
        label->setText(text);
    }
    label->setObjectName(QStringLiteral("toast"));
    label->setProperty("closable", options.closable);
    label->setProperty("error", options.error);
    label->setProperty("loading", options.loading);
    if (!options.closable) {
        // Lets clicks through to the page beneath, as this toast has no use for them.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    const QColor bg = QColor::fromRgba(colors.toastBackground);
    const QColor fg = options.error ? QColor(Qt::red) : QColor::fromRgba(colors.toastText);
    label->setStyleSheet(QStringLiteral("background-color: rgba(%1,%2,%3,%4); color: %5; border-radius: 8px; "
                                        "padding: 8px 16px; font-size: 18px; font-weight: 300;")
                             .arg(bg.red())
                             .arg(bg.green())
                             .arg(bg.blue())
                             .arg(bg.alpha())
                             .arg(fg.name()));
    if (options.loading) {
        // Our hourglass picture: no installed font has the hourglass glyph.
        label->setPixmap(tintedPicture(QStringLiteral(":/assets/hourglass.svg"), fg, 24).pixmap(24, 24));
    }
    // Leaves 20 on each side: a window of 800 allows 760. Below 140 the limit stays at 100.
    label->setMaximumWidth(std::max(100, window->width() - 40));
    label->adjustSize();
    // Vertically at 0.8 on a -1 (top) .. 1 (bottom) scale.
    const int x = (window->width() - label->width()) / 2;
    // The factor is (0.8 + 1) / 2 = 0.9 of the free height: with a window of 600 and a label of
    // 40, y is 504.
    const int y = static_cast<int>((window->height() - label->height()) * 0.9);
    label->move(x, y);
    label->show();
    label->raise();
    // With the label as context the timer is dropped if a click or a newer toast deletes it
    // earlier.
    QTimer::singleShot(options.durationMs, label, &QObject::deleteLater);
}

} // namespace app
