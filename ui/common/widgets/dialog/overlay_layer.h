#pragma once

#include "models/shell/overlay_dialog_manager.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace app {

// The overlay of a window's page: dialogs sit above the page on a dimming
// mask. It also keeps the window's back/escape interceptor stack.
class OverlayLayer : public QWidget, public OverlayHost {
    Q_OBJECT
public:
    explicit OverlayLayer(QWidget* page);

    QObject* insert(const Entry& entry) override;
    void remove(QObject* entry) override;
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override;
    void removeBackInterceptor(const QString& name) override;
    // Runs the newest interceptor; true when one handled the back action.
    bool handleBack();
    int entryCount() const { return static_cast<int>(entries_.size()); }
    void setDark(bool dark) { dark_ = dark; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateVisibility();

    std::vector<QPointer<QWidget>> entries_;
    std::vector<std::pair<QString, std::function<bool()>>> interceptors_;
    bool dark_ = false;
};

// Shows a short text over the window for 3 s; dropped when there is no window.
void showToast(QWidget* window, const QString& text, bool dark);

} // namespace app
