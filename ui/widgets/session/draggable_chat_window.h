#pragma once

#include "widgets/session/draggable.h"
#include "models/session/chat_model.h"

#include <QPointer>

class QLabel;

namespace engine {
class Engine;
}

namespace app {

// The small chat window over a session view: 250 x 350 where it was last
// left (or at `chatInitPos` the first time), a title bar that drags it and
// closes it, and the session's chat below. Its title dims while the user
// works in the session view; a press in the window brings it back.
class DraggableChatWindow : public Draggable {
    Q_OBJECT
public:
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 350;

    DraggableChatWindow(engine::Engine& engine, ChatModel& chat, QPointF chatInitPos, QWidget* parent = nullptr);

    QLabel* title() const { return title_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Runs inside the frame's constructor, before this object's members exist.
    static QWidget* build(ChatModel& chat, QWidget* parent, PanHandler onPanUpdate);
    void followFocus(bool focused);

    QPointer<ChatModel> chat_;
    QLabel* title_ = nullptr;
    QLabel* icon_ = nullptr;
};

// Lets the chat models of the window's sessions open their chat window.
void registerChatWindow(engine::Engine& engine);

} // namespace app
