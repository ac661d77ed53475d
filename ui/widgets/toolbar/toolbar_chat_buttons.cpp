/*
 * Adds the chat and voice-call buttons to a session's toolbar and keeps the call pair in step with
 * the call. Menu picks and the waiting button end in askCall, which sends the request to the core
 * but never touches the buttons itself. They change later, when the chat model reports a new
 * status and followCall shows one of the two or neither. The session is held by a weak pointer, so
 * it is tested again when a handler runs.
 */
#include "widgets/toolbar/toolbar_chat_buttons.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/settings/audio_input.h"
#include "widgets/base/menu_button.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/chat_model.h"
#include "models/session/ffi.h"
#include "models/input/input_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QMenu>

namespace app {
namespace {

constexpr int kChatWindowGap = 12;
constexpr int kDeviceTextWidth = 250;

// The name is the bare file name: "chat" loads ":/assets/chat.svg".
QIcon whitePicture(const char* name)
{
    return tintedPicture(QStringLiteral(":/assets/") + QLatin1String(name) + QStringLiteral(".svg"), Qt::white,
                         RemoteToolbar::iconSize);
}

// Null when the session is gone or has no engine, so callers test one pointer for both cases.
engine::Engine* engineOf(FFI* ffi)
{
    return ffi ? ffi->engine() : nullptr;
}

// The session owns the wait: a failure is logged as long as it is open.
void logFailure(FFI* session, QFuture<void> asked, const char* what)
{
    // `what` is kept as a bare pointer until the future ends, so it has to be a string literal or
    // something that lives as long.
    coro::onResult(session, std::move(asked), [] {}, [what](const QString& error) {
        qCWarning(lcSession) << what << error;
    });
}

} // namespace

ToolbarChatButtons::ToolbarChatButtons(FFI& ffi, QWidget& toolbar, const AddButton& addButton,
                                       std::function<void()> rowChanged)
    : QObject(&toolbar), ffi_(&ffi), toolbar_(toolbar), rowChanged_(std::move(rowChanged))
{
    // The engine is dereferenced without a test: the session must already have one when the
    // toolbar is built.
    engine::Engine& engine = *engineOf(&ffi);
    chat_ = addButton(QStringLiteral("chat"));
    chat_->setIcon(whitePicture("chat"));
    chat_->setTooltipText(translate(engine, QStringLiteral("Chat")));
    chat_->setColors(RemoteToolbar::blue, RemoteToolbar::blueHover);
    chat_->setMenuBuilder([this](QMenu& menu) { fillChatMenu(menu); });

    waiting_ = addButton(QStringLiteral("voice_waiting"));
    waiting_->setIcon(whitePicture("call_wait"));
    waiting_->setTooltipText(translate(engine, QStringLiteral("Waiting")));
    waiting_->setColors(RemoteToolbar::red, RemoteToolbar::redHover);
    waiting_->setOnPressed([this] { askCall(false); });

    call_ = addButton(QStringLiteral("voice_call"));
    call_->setIcon(whitePicture("voice_call"));
    call_->setTooltipText(translate(engine, QStringLiteral("Voice call")));
    call_->setColors(RemoteToolbar::blue, RemoteToolbar::blueHover);
    call_->setMenuBuilder([this](QMenu& menu) { fillCallMenu(menu); });

    connect(&ffi.chatModel(), &ChangeNotifier::changed, this, [this] { followCall(true); });
    // The row is still being built: it is laid out once it is complete.
    followCall(false);
}

std::optional<QPointF> ToolbarChatButtons::chatWindowPosition() const
{
    // The position is mapped into the toolbar's parent, so without a parent there are no
    // coordinates to give. A chat button at (300, 8) in that view yields (300, 20).
    QWidget* view = toolbar_.parentWidget();
    if (!view || !chat_->isVisible()) {
        return std::nullopt;
    }
    return QPointF(chat_->mapTo(view, QPoint(0, kChatWindowGap)));
}

void ToolbarChatButtons::fillChatMenu(QMenu& menu)
{
    engine::Engine* engine = engineOf(ffi_);
    if (!engine) {
        return;
    }
    // The menu is the connection's context, so the handler goes with it. The session may close
    // while the menu is open, hence the second test of ffi_ inside.
    QObject::connect(menu.addAction(translate(*engine, QStringLiteral("Text chat"))), &QAction::triggered, &menu, [this] {
        if (!ffi_) {
            return;
        }
        ffi_->inputModel().refreshMousePos();
        ChatModel& chat = ffi_->chatModel();
        // The conversation is selected before the overlay is toggled, so that the window opens on
        // this session's own messages.
        chat.changeCurrentKey(MessageKey(ffi_->id(), ChatModel::clientModeID));
        chat.toggleChatOverlay(chatWindowPosition());
    });
    QObject::connect(menu.addAction(translate(*engine, QStringLiteral("Voice call"))), &QAction::triggered, &menu, [this] {
        if (ffi_) {
            ffi_->inputModel().refreshMousePos();
            askCall(true);
        }
    });
}

void ToolbarChatButtons::fillCallMenu(QMenu& menu)
{
    engine::Engine* engine = engineOf(ffi_);
    if (!engine) {
        return;
    }
    QPointer<QAction> divider = menu.addSeparator();
    QObject::connect(menu.addAction(translate(*engine, QStringLiteral("End call"))), &QAction::triggered, &menu, [this] {
        if (ffi_) {
            ffi_->inputModel().refreshMousePos();
            askCall(false);
        }
    });
    // The devices join the open menu above the divider once they are known;
    // a menu closed (and cleared) meanwhile has no divider left to join.
    const AudioInput input(*engine, false, true);
    // The device query may finish after the menu is gone or emptied, so both it and the divider
    // are held weakly and tested before lines are added.
    QPointer<QMenu> open(&menu);
    coro::onResult(
        &menu, input.getDevicesInfo(),
        [this, open, divider, input](const AudioInput::DevicesInfo& devices) {
            if (!open || !divider) {
                return;
            }
            addDeviceChoices(*open, divider, devices, kDeviceTextWidth,
                             [this, input](const QString& device) {
                                 if (ffi_) {
                                     ffi_->inputModel().refreshMousePos();
                                 }
                                 // `input` is captured by value, because a device may be picked
                                 // long after this function has returned.
                                 logFailure(ffi_, input.setDevice(device), "choosing the input device:");
                             });
        },
        [](const QString& failure) { qCWarning(lcSession) << "voice-call input devices:" << failure; });
}

void ToolbarChatButtons::askCall(bool start)
{
    engine::Engine* engine = engineOf(ffi_);
    // An engine that is not null also proves that ffi_ is alive, so ffi_ is used below without
    // another test.
    if (!engine || !engine->registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    const QUuid session = ffi_->sessionId();
    // Both requests report back only on failure. One "close" request serves a call still waiting
    // and one already running.
    logFailure(ffi_, start ? coreOf(*engine).sessionRequestVoiceCall(session) : coreOf(*engine).sessionCloseVoiceCall(session),
               start ? "asking for a voice call:" : "closing the voice call:");
}

// Not started and incoming calls show neither button: an incoming call is
// answered in the connection-manager window.
void ToolbarChatButtons::followCall(bool relayout)
{
    // A session that has gone counts as no call, which hides both buttons.
    const VoiceCallStatus status = ffi_ ? ffi_->chatModel().voiceCallStatus() : VoiceCallStatus::notStarted;
    const bool waiting = status == VoiceCallStatus::waitingForResponse;
    const bool connected = status == VoiceCallStatus::connected;
    // The chat model also signals changes that have nothing to do with calls; returning here
    // spares the row a new layout for those. isVisibleTo ignores whether the toolbar itself is
    // hidden, so a hidden toolbar does not make the state look changed.
    if (waiting_->parentWidget()->isVisibleTo(&toolbar_) == waiting &&
        call_->parentWidget()->isVisibleTo(&toolbar_) == connected) {
        return;
    }
    // The button's parent is what is shown or hidden, so the space around the button leaves the
    // row with it.
    waiting_->parentWidget()->setVisible(waiting);
    call_->parentWidget()->setVisible(connected);
    if (relayout && rowChanged_) {
        rowChanged_();
    }
}

} // namespace app
