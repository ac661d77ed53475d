#include "widgets/base/key_listener.h"

#include "models/peers/peer_tab_model.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace app {
namespace {

// X11 key symbols and evdev-based scan codes of the two Shift keys.
constexpr quint32 kKeysymShiftL = 0xffe1;
constexpr quint32 kKeysymShiftR = 0xffe2;
constexpr quint32 kScanCodeShiftL = 50;

} // namespace

KeyListener::KeyListener(QWidget* child, PeerTabModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    setObjectName(QStringLiteral("keyListener"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) {
        layout->addWidget(child);
    }
    // Key events go to the focused widget and only travel up when ignored;
    // watching at the application sees them before any child takes them.
    qApp->installEventFilter(this);
}

KeyListener::~KeyListener()
{
    qApp->removeEventFilter(this);
}

bool KeyListener::isLeftShift(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Shift) {
        return false;
    }
    if (event.nativeVirtualKey() == kKeysymShiftL) {
        return true;
    }
    if (event.nativeVirtualKey() == kKeysymShiftR) {
        return false;
    }
    return event.nativeVirtualKey() == 0 && event.nativeScanCode() == kScanCodeShiftL;
}

bool KeyListener::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
        return false;
    }
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || (target != this && !isAncestorOf(target))) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (model_ && isLeftShift(key)) {
        model_->setShiftDown(event->type() == QEvent::KeyPress);
    }
    return false;
}

QWidget* keyListenerBuilder(QWidget* child, PeerTabModel& model, QWidget* parent)
{
    return new KeyListener(child, model, parent);
}

} // namespace app
