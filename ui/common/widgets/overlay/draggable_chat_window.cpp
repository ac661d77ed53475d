/*
 * Builds the chat panel that floats over a page: a title bar that drags it and a chat page that
 * fills the rest. Its position is held in the engine registry rather than in the widget, and moves
 * are also passed on to the chat model. The base class receives the content through a build
 * function, after which the constructor looks up the title labels by object name so that they can
 * be dimmed with the focus. An event filter on the application tells the model about presses
 * inside the panel. A builder put in the registry creates the window on request.
 */
#include "common/theme/my_theme.h"
#include "common/widgets/overlay/draggable_chat_window.h"

#include "common/widgets/chat_page.h"
#include "common/widgets/overlay/custom_app_bar.h"
#include "engine/engine.h"
#include "models/shell/shell_env.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kTitleHeight = 38;
constexpr double kDimmed = 0.4;

// Returns a reference into the registry entry, so the window works on the shared position itself.
// chatInitPos counts only while the stored position is invalid; a later window ignores its own
// starting point once a valid one is stored.
DraggableKeyPosition& chatPosition(engine::Engine& engine, QPointF chatInitPos)
{
    DraggableKeyPosition& position = engine.registry().get<DraggablePositions>().chat;
    if (position.isInvalid()) {
        position.update(chatInitPos);
    }
    return position;
}

} // namespace

DraggableChatWindow::DraggableChatWindow(engine::Engine& engine, ChatModel& chat, QPointF chatInitPos,
                                         QWidget* parent)
    : Draggable(chatPosition(engine, chatInitPos),
                Options{false, QSizeF(kWidth, kHeight),
                        [model = QPointer<ChatModel>(&chat)](QPointF pos) {
                            // The guarded pointer turns null when the model is destroyed, so a
                            // later move just goes unreported.
                            if (model) {
                                model->setChatWindowPosition(pos);
                            }
                        }},
                [&chat](QWidget* host, PanHandler onPan) { return build(chat, host, std::move(onPan)); }, parent),
      chat_(&chat)
{
    setObjectName(QStringLiteral("DraggableChatWindow"));
    // build runs without an instance and cannot set these members, so the names here must match
    // the ones it assigns. A label that is not found stays null and followFocus skips it.
    title_ = findChild<QLabel*>(QStringLiteral("ChatTitle"));
    icon_ = findChild<QLabel*>(QStringLiteral("ChatIcon"));
    connect(&chat.windowFocused(), &ObservableBool::changed, this, &DraggableChatWindow::followFocus);
    // The signal reports changes only, so the current value is applied by hand once.
    followFocus(chat.windowFocused().value());
    // Presses are delivered to the child widgets rather than to this one; a filter on the
    // application sees them wherever they land. Qt drops the filter when this object is destroyed.
    qApp->installEventFilter(this);
}

QWidget* DraggableChatWindow::build(ChatModel& chat, QWidget* parent, PanHandler onPanUpdate)
{
    QString chatText = QStringLiteral("Chat");
    QString closeText = QStringLiteral("Close");
    // Translation needs the owner, its engine and a registered ShellEnv; if one is absent, the
    // English texts stay.
    if (chat.owner() && chat.owner()->engine()) {
        if (auto env = chat.owner()->engine()->registry().find<ShellEnv>()) {
            chatText = env->translate(chatText);
            closeText = env->translate(closeText);
        }
    }
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("ChatWindowFrame"));
    frame->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border off the child widgets, which a rule without a selector
    // would also reach.
    frame->setStyleSheet(QStringLiteral("#ChatWindowFrame { border: 1px solid #9E9E9E; background: palette(window); }"));
    auto* column = new QVBoxLayout(frame);
    // One pixel of margin leaves the frame's border uncovered by the children.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("ChatTitleBar"));
    bar->setFixedHeight(kTitleHeight);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#ChatTitleBar { border-bottom: 1px solid #E0E0E0; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 4, 0);
    auto* icon = textColourPicture(QStringLiteral(":/assets/chat.svg"), 16);
    icon->setParent(bar);
    icon->setObjectName(QStringLiteral("ChatIcon"));
    auto* title = new QLabel(chatText, bar);
    title->setObjectName(QStringLiteral("ChatTitle"));
    row->addWidget(icon);
    row->addWidget(title);
    row->addStretch(1);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("ChatClose"));
    close->setIcon(QIcon(QStringLiteral(":/assets/close.svg")));
    close->setToolTip(closeText);
    close->setAutoRaise(true);
    // The button asks the model to hide the overlay instead of closing this widget, so the model's
    // own state stays in step.
    QObject::connect(close, &QToolButton::clicked, close, [model = QPointer<ChatModel>(&chat)] {
        if (model) {
            model->hideChatWindowOverlay();
        }
    });
    row->addWidget(close);
    column->addWidget(new CustomAppBar(std::move(onPanUpdate), bar));
    // The stretch of 1 gives the chat page all the height left below the title bar.
    column->addWidget(new ChatPage(chat, std::nullopt), 1);
    return frame;
}

// Full opacity with the focus, 0.4 without it. The effect is created on the first call and reused
// later; the label owns it.
void DraggableChatWindow::followFocus(bool focused)
{
    for (QLabel* label : {icon_, title_}) {
        if (!label) {
            continue;
        }
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(label);
            label->setGraphicsEffect(effect);
        }
        effect->setOpacity(focused ? 1.0 : kDimmed);
    }
}

// Reports a press on this widget or a descendant in the same window, then leaves the result to the
// base class, so the press still reaches its target. A press that a child ignores travels up its
// parents and passes here again, so one click can be reported more than once.
bool DraggableChatWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && chat_) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && (w == this || isAncestorOf(w))) {
            chat_->onChatWindowPressed();
        }
    }
    return Draggable::eventFilter(watched, event);
}

void DraggableChatWindow::showEvent(QShowEvent* event)
{
    Draggable::showEvent(event);
    // Placed once it is in the overlay it moves within.
    relayout();
}

void registerChatWindow(engine::Engine& engine)
{
    auto builder = std::make_shared<ChatWindowBuilder>();
    QPointer<engine::Engine> eng(&engine);
    // Returns null once the engine is gone, so callers must check the result. The QObject return
    // type keeps them independent of the widget class.
    builder->build = [eng](ChatModel& chat, QPointF position) -> QObject* {
        return eng ? new DraggableChatWindow(*eng, chat, position) : nullptr;
    };
    engine.registry().put(std::move(builder));
}

} // namespace app
