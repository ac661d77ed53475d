/*
 * Builds the floating chat window and ties it to its chat model and to the position kept in the
 * engine's registry. The static build makes the frame, title bar and chat page while the Draggable
 * base is being constructed; the constructor then looks up the labels by object name. Drags run
 * from the app bar through the base to the stored position, and from there to the model. Focus
 * changes in the model set the labels' opacity, while presses inside the window are reported back
 * to the model through an application-wide event filter.
 */
#include "services/theme/my_theme.h"
#include "widgets/session/draggable_chat_window.h"

#include "widgets/session/chat_page.h"
#include "widgets/session/custom_app_bar.h"
#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kTitleHeight = 38;
constexpr double kDimmed = 0.4;

// The position comes from the registry and not from the window, so a window opened later starts
// where the last one was left; `chatInitPos` counts only while no valid position is stored.
DraggableKeyPosition& chatPosition(engine::Engine& engine, QPointF chatInitPos)
{
    DraggableKeyPosition& position = engine.registry().get<DraggablePositions>().chat;
    if (position.isInvalid()) {
        position.update(chatInitPos);
    }
    return position;
}

// The frame's ground in its palette's window colour with a thin grey border,
// or the title bar's thin line below: painted, because a style sheet's style
// would keep the palette the chat had when it was built, not the theme of
// the window it shows in.
class ChatFrame : public QWidget {
public:
    explicit ChatFrame(bool titleBar, QWidget* parent = nullptr) : QWidget(parent), titleBar_(titleBar) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QColor line = QColor::fromRgba(colorAt(this).border);
        // The title bar paints nothing but its bottom line, so the frame's ground shows through
        // behind it.
        if (titleBar_) {
            painter.fillRect(QRect(0, height() - 1, width(), 1), line);
            return;
        }
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.setPen(QColor(0x9E, 0x9E, 0x9E));
        // A one-pixel pen draws the right and bottom edges one pixel outside the given rectangle,
        // so it is shrunk by one to keep the whole border visible.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    bool titleBar_;
};

} // namespace

DraggableChatWindow::DraggableChatWindow(engine::Engine& engine, ChatModel& chat, QPointF chatInitPos,
                                         QWidget* parent)
    : Draggable(chatPosition(engine, chatInitPos),
                Options{false, QSizeF(kWidth, kHeight),
                        [model = QPointer<ChatModel>(&chat)](QPointF pos) {
                            // The model is held weakly, so a drag after its end still moves the
                            // window but reports nothing.
                            if (model) {
                                model->setChatWindowPosition(pos);
                            }
                        }},
                [&chat](QWidget* host, PanHandler onPan) { return build(chat, host, std::move(onPan)); }, parent),
      chat_(&chat)
{
    setObjectName(QStringLiteral("DraggableChatWindow"));
    // build is static and runs before these members exist, so the labels are found by the object
    // names it gave them. The names must stay the same in both places.
    title_ = findChild<QLabel*>(QStringLiteral("ChatTitle"));
    icon_ = findChild<QLabel*>(QStringLiteral("ChatIcon"));
    // The signal reports later changes only, so the current value is applied once by hand.
    connect(&chat.windowFocused(), &ObservableBool::changed, this, &DraggableChatWindow::followFocus);
    followFocus(chat.windowFocused().value());
    // Presses land on child widgets such as the input or the list, which a filter on this window
    // alone would not see.
    qApp->installEventFilter(this);
}

QWidget* DraggableChatWindow::build(ChatModel& chat, QWidget* parent, PanHandler onPanUpdate)
{
    // The English words double as translation keys and stay as the text when the chat has no
    // owner, engine or translation.
    QString chatText = QStringLiteral("Chat");
    QString closeText = QStringLiteral("Close");
    if (chat.owner() && chat.owner()->engine()) {
        if (auto translation = chat.owner()->engine()->registry().find<Translation>()) {
            chatText = translation->translate(chatText);
            closeText = translation->translate(closeText);
        }
    }
    auto* frame = new ChatFrame(false, parent);
    frame->setObjectName(QStringLiteral("ChatWindowFrame"));
    auto* column = new QVBoxLayout(frame);
    // The one-pixel margin keeps the children off the border that the frame paints.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* bar = new ChatFrame(true);
    bar->setObjectName(QStringLiteral("ChatTitleBar"));
    bar->setFixedHeight(kTitleHeight);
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
    // The tab bar's close glyph in the tab bar's colour for it.
    followPalette(close, [close] {
        close->setIcon(tintedPicture(QStringLiteral(":/assets/close.svg"),
                                     QColor::fromRgba(tabbarAt(close).color(TabbarColor::selectedIcon)), 16));
    });
    close->setToolTip(closeText);
    close->setAutoRaise(true);
    QObject::connect(close, &QToolButton::clicked, close, [model = QPointer<ChatModel>(&chat)] {
        if (model) {
            model->hideChatWindowOverlay();
        }
    });
    row->addWidget(close);
    // The app bar is 56 high and the title bar in it 38, so a strip of 18 below the title also
    // drags. Labels and plain widgets pass their presses up to the app bar, while the close button
    // keeps its own. With the margins this leaves the page 350 - 2 - 56 = 292. Both widgets are
    // made without a parent and get the frame as theirs from the layout.
    column->addWidget(new CustomAppBar(std::move(onPanUpdate), bar));
    column->addWidget(new ChatPage(chat, std::nullopt), 1);
    return frame;
}

void DraggableChatWindow::followFocus(bool focused)
{
    for (QLabel* label : {icon_, title_}) {
        if (!label) {
            continue;
        }
        // The effect is made on the first call and reused afterwards; the label owns it.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(label);
            label->setGraphicsEffect(effect);
        }
        effect->setOpacity(focused ? 1.0 : kDimmed);
    }
}

bool DraggableChatWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && chat_) {
        auto* w = qobject_cast<QWidget*>(watched);
        // The filter sees the whole application's events, so presses outside this window are
        // sorted out here. A press that a child ignores is delivered again to its parent, so the
        // model can be told more than once for one click. The event is passed on, and the widget
        // still gets its press.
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
    // The builder is stored in the engine's own registry, so it refers to the engine weakly and
    // returns null once that is gone.
    QPointer<engine::Engine> eng(&engine);
    builder->build = [eng](ChatModel& chat, QPointF position) -> QObject* {
        return eng ? new DraggableChatWindow(*eng, chat, position) : nullptr;
    };
    engine.registry().put(std::move(builder));
}

} // namespace app
