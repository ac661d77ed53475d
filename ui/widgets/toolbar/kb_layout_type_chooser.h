#pragma once

#include "models/base/observable.h"

#include <QFuture>
#include <QString>
#include <QWidget>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

class OverlayDialogManager;

// The local keyboard's physical layout, "ISO" or "Not ISO", empty while none
// has been chosen: a window's copy of what the core stores, read back before
// the question and after every choice.
class KbLayoutType : public ObservableText {
    Q_OBJECT
public:
    using ObservableText::ObservableText;
};

// The picture of a layout type: "kb_layout_iso", "kb_layout_not_iso", else empty.
QString kbLayoutImageName(const QString& type);

// The local platform under which the layout question is asked: empty unless
// the peer runs "Mac OS" and this system tells layouts apart by the keys'
// positions, which it never does here.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);

// The two layouts side by side, each a picture and a radio; choosing one asks
// `choose`, which answers whether the core kept it.
class KBLayoutTypeChooser : public QWidget {
    Q_OBJECT
public:
    using Choose = std::function<QFuture<bool>(const QString& type)>;
    KBLayoutTypeChooser(ObservableText& chosen, Choose choose, QWidget* parent = nullptr);

    // Chooses `type` as a press on its picture or radio does.
    void choose(const QString& type);

private:
    ObservableText& chosen_;
    Choose choose_;
};

// Has the core keep `type`, then reads the kept one back into the window's
// KbLayoutType; answers whether the core kept `type`.
QFuture<bool> storeKbLayoutType(engine::Engine& engine, const QString& type);

// Asks which layout the local keyboard has, in the session's dialogs.
void showKBLayoutTypeChooser(engine::Engine& engine, const QString& localPlatform, OverlayDialogManager& dialogs);
// Asks it only when the local platform needs the answer and none is stored.
void showKBLayoutTypeChooserIfNeeded(engine::Engine& engine, const QString& peerPlatform,
                                     OverlayDialogManager& dialogs);

} // namespace app
