#pragma once

#include <QPointer>
#include <QWidget>

class QKeyEvent;

namespace app {

class PeerTabModel;

// Watches the keys typed anywhere inside it, without taking them from the
// widgets that handle them: the left Shift key held down is the peer tabs'
// range-selection modifier. It can take focus itself, so the keys still
// arrive when no child wants focus.
class KeyListener : public QWidget {
    Q_OBJECT
public:
    KeyListener(QWidget* child, PeerTabModel& model, QWidget* parent = nullptr);
    ~KeyListener() override;

    // Whether the event is the left Shift key, told apart from the right one
    // by the platform's key codes.
    static bool isLeftShift(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<PeerTabModel> model_;
};

// The main window's page wrapper around `child`.
QWidget* keyListenerBuilder(QWidget* child, PeerTabModel& model, QWidget* parent = nullptr);

} // namespace app
