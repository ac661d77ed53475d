#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace engine {

// Watches one top-level window and reports its events by the names the user
// interface listens for ("close", "focus", "blur", "minimize", "maximize",
// "unmaximize", "restore", "resized", "moved", "enter-full-screen",
// "leave-full-screen"). A close request always reports "close"; with
// prevent-close on, that is all it does and the window stays.
class WindowWatcher : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QString& eventName)>;

    WindowWatcher(QWidget* window, Sink sink, QObject* parent = nullptr);
    ~WindowWatcher() override;

    QWidget* window() const { return window_; }
    void setPreventClose(bool prevent) { preventClose_ = prevent; }
    bool preventClose() const { return preventClose_; }

    // Closes the window the way its close button does.
    void requestClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    Sink sink_;
    bool preventClose_ = false;
};

} // namespace engine
