#pragma once

#include "models/shell/overlay_dialog_manager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

// The overlay of a window's page: dialogs sit above the page on a dimming
// mask. Its dialogs' back/escape interceptors go onto the window's stack,
// shared with every other overlay of the window; without one given the
// layer keeps a stack of its own.
class OverlayLayer : public QWidget, public OverlayHost {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget* page, BackInterceptorStack* stack = nullptr);

    QObject* insert(const Entry& entry) override;
    void remove(QObject* entry) override;
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override;
    void removeBackInterceptor(const QString& name) override;
    // Offers the back action to the newest interceptor first; true when one handled it.
    bool handleBack();
    BackInterceptorStack& backInterceptors() const { return *stack_; }
    int entryCount() const { return static_cast<int>(entries_.size()); }
    void setDark(bool dark) { dark_ = dark; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateVisibility();

    std::vector<QPointer<QWidget>> entries_;
    QPointer<BackInterceptorStack> stack_;
    bool dark_ = false;
};

// Escape and the back key pressed anywhere in `window` go to the stack
// before the focused widget sees them, unless the focus is inside a dialog
// (whose frame answers Escape itself); when an interceptor handles the key,
// the page never receives it.
void installBackKeyHandling(QWidget* window, BackInterceptorStack& stack);

// How a toast shows. A closable toast goes on a click and replaces the one
// before it, so at most one is up at a time.
struct ToastOptions {
    int durationMs = 3000;
    // Red text, for failures.
    bool error = false;
    // A busy indicator instead of a text.
    bool loading = false;
    bool closable = false;
};

// Shows a short text over the window for 3 s; dropped when there is no window.
void showToast(QWidget* window, const QString& text, bool dark);
// The same with its options; session notices are closable.
void showToast(QWidget* window, const QString& text, bool dark, ToastOptions options);

} // namespace app
