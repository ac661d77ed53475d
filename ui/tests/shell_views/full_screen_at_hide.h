#pragma once

// Notes whether a window was still full screen at the moment it was hidden.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace app::test {

class FullScreenAtHide : public QObject {
public:
    explicit FullScreenAtHide(QWidget* window) : window_(window) { window->installEventFilter(this); }
    // True until the window has been hidden out of full screen.
    bool fullScreenWhenHidden = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window_ && event->type() == QEvent::Hide) {
            fullScreenWhenHidden = window_->isFullScreen();
        }
        return false;
    }

private:
    QWidget* window_;
};

} // namespace app::test
