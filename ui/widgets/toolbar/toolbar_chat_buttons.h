#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <optional>

class QMenu;
class QWidget;

namespace app {

class FFI;
class MenuButton;

// The toolbar's "Chat" button and, beside it, the voice-call button, which
// shows only while a call is waited for (a red "Waiting" that cancels it) or
// runs (a menu of input devices and "End call"). Every menu line first sends
// the last pointer position again, so the peer's cursor is where the user
// left it before the menu opened.
class ToolbarChatButtons : public QObject {
    Q_OBJECT
public:
    // Makes a named button in its place in the row.
    using AddButton = std::function<MenuButton*(const QString& name)>;

    // `rowChanged` is called when a button comes or goes, so the row can be
    // laid out again. The buttons live as long as `toolbar`, whose parent is
    // the view the toolbar floats over.
    ToolbarChatButtons(FFI& ffi, QWidget& toolbar, const AddButton& addButton, std::function<void()> rowChanged);

    MenuButton* chat() const { return chat_; }
    MenuButton* waiting() const { return waiting_; }
    MenuButton* call() const { return call_; }

    // Where "Text chat" opens the chat window: 12 below the chat button's
    // top-left corner, in the coordinates of the view under the toolbar
    // (which the session's overlay shares); none while the button is not
    // shown.
    std::optional<QPointF> chatWindowPosition() const;

private:
    void fillChatMenu(QMenu& menu);
    void fillCallMenu(QMenu& menu);
    void followCall(bool relayout);
    // Asks the peer for a call, or ends (or cancels) the session's call.
    void askCall(bool start);

    QPointer<FFI> ffi_;
    QWidget& toolbar_;
    std::function<void()> rowChanged_;
    MenuButton* chat_ = nullptr;
    MenuButton* waiting_ = nullptr;
    MenuButton* call_ = nullptr;
};

} // namespace app
