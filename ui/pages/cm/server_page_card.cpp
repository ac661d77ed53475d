/*
 * Builds the widget that represents one client in the connection-manager window and keeps it in
 * step with the server model. A change signal makes rebuild() look the client up by id, throw the
 * whole content away and build header, permission board and button panel anew, so the parts hold
 * no state that has to be updated. What must outlive a rebuild sits in the card itself: the
 * counted seconds, the counting flag and the guard pointer. A click goes through the guard first
 * and then to the server model, the chat model, the core or the window operations.
 */
#include "pages/cm/server_page_card.h"

#include "services/theme/my_theme.h"
#include "bridge/pellora_impl.h"
#include "widgets/settings/audio_input.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/session/chat_model.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/cm/server_model_click_guard.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/formats.h"
#include "models/shell/theme_values.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace app {
namespace {

constexpr quint32 kOnColor = 0xFF0071FF;
constexpr quint32 kOffColor = 0xFF616161;
constexpr int kAvatarSize = 70;
constexpr int kBoardHeight = 160;
constexpr int kMenuTextWidth = 220;

// Drops the alpha byte and pads to six hex digits, since a style sheet needs the leading zeros:
// 0xFF0071FF is masked to 0x0071FF and gives "#0071ff", where an unpadded number would give
// "#71ff".
QString css(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

} // namespace

// The order of the returned list is the order of the buttons in the board's grid. Every client
// that is not a camera client gets all six switches, so a type that must not offer one of them has
// to be kept off the board by showsPrivilegeBoard() or get its own branch here.
QList<PermissionSwitch> permissionSwitchesFor(const Client& client)
{
    static const PermissionSwitch keyboard{"keyboard", "Enable keyboard/mouse", ":/assets/keyboard.svg"};
    static const PermissionSwitch clipboard{"clipboard", "Enable clipboard", ":/assets/clipboard.svg"};
    static const PermissionSwitch audio{"audio", "Enable audio", ":/assets/audio.svg"};
    static const PermissionSwitch file{"file", "Enable file copy and paste", ":/assets/tab_file_copy.svg"};
    static const PermissionSwitch restart{"restart", "Enable remote restart", ":/assets/refresh.svg"};
    static const PermissionSwitch recording{"recording", "Enable recording session", ":/assets/rec.svg"};
    if (client.type() == ClientType::camera) {
        return {audio, recording};
    }
    return {keyboard, clipboard, audio, file, restart, recording};
}

// A disconnected client loses its board whatever its type, because its switches would have no
// connection left to act on. The types are excluded by name, so a newly added client type shows
// the board unless it is listed here.
bool showsPrivilegeBoard(const Client& client)
{
    const ClientType t = client.type();
    return !client.disconnected && t != ClientType::file && t != ClientType::portForward &&
           t != ClientType::terminal;
}

// The card keeps only the client's id and asks the model for the record at each rebuild, so it
// doesn't work on an old copy. The engine and the FFI object are held by reference and must
// outlive the card; the guard is held by a QPointer and may go first, after which clicks do
// nothing.
ConnectionCard::ConnectionCard(engine::Engine& engine, int clientId, CmClickGuard& guard, QWidget* parent)
    : QWidget(parent), engine_(engine), clientId_(clientId), guard_(&guard), global_(engine.registry().get<FFI>())
{
    setObjectName(QStringLiteral("ConnectionCard"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &ConnectionCard::tick);
    timer_->start();
    connect(&global_.serverModel(), &ServerModel::changed, this, &ConnectionCard::rebuild);
    rebuild();
    // Emitted from the event loop and not from the constructor, because nobody can have connected
    // to a signal of an object that is still being built. With the card as context object the call
    // is dropped if the card dies first.
    QTimer::singleShot(0, this, [this] {
        if (!announced_) {
            announced_ = true;
            emit firstShown(clientId_);
        }
    });
}

// The timer runs for the card's whole life and counting_ decides whether a tick counts. A client
// that waits 20 seconds for approval therefore starts near zero, and a disconnected one keeps its
// last value. The label is updated in place, without a rebuild; it exists only while the header
// shows an authorized client.
void ConnectionCard::tick()
{
    if (!counting_) {
        return;
    }
    ++seconds_;
    if (time_) {
        time_->setText(formatDurationToTime(std::chrono::seconds(seconds_)));
    }
}

void ConnectionCard::rebuild()
{
    const auto client = global_.serverModel().clientOf(clientId_);
    // With no record for the id the card stays as it was last built, and counting_ keeps its value
    // too.
    if (!client) {
        return;
    }
    counting_ = client->authorized && !client->disconnected;
    if (content_) {
        // Later: the rebuild may run inside a click of one of its buttons.
        content_->hide();
        // Without a parent the old content also leaves layout_, so the old and the new content
        // don't share the space until the deletion runs. It is hidden first because a widget
        // without a parent counts as a window of its own.
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    // The old label dies with the old content, so the pointer must be cleared before a tick can
    // use it. buildHeader() sets it again, but only for an authorized client.
    time_ = nullptr;
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader(*client));
    if (showsPrivilegeBoard(*client)) {
        column->addWidget(buildBoard(*client));
    }
    column->addStretch(1);
    column->addWidget(buildPanel(*client));
    layout_->addWidget(content_);
}

// Besides building the header this sets time_, the label tick() writes to, so it must run after
// rebuild() has cleared that pointer. The returned widget has no parent yet; adding it to the
// column gives it one.
QWidget* ConnectionCard::buildHeader(const Client& client)
{
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("CmHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#CmHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
                                         "stop:0 #1D4D9F, stop:1 #0071FF); } QLabel { color: white; }"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 16, 16, 16);
    auto* avatar = plainLabel(client.name.left(1).toUpper());
    avatar->setObjectName(QStringLiteral("CmAvatar"));
    avatar->setFixedSize(kAvatarSize, kAvatarSize);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: %1; color: white; font-size: 40px; font-weight: bold; "
                                         "border-radius: 15px;")
                              .arg(css(str2color(client.name))));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = plainLabel(QString());
    name->setObjectName(QStringLiteral("CmName"));
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: bold;"));
    name->setMinimumWidth(10);
    // The Ignored policy keeps a long name from widening the header. The text is cut with an
    // ellipsis at 150 pixels, and the tooltip carries the full name.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setText(QFontMetrics(name->font()).elidedText(client.name, Qt::ElideRight, 150));
    name->setToolTip(plainToolTip(client.name));
    texts->addWidget(name);
    texts->addWidget(plainLabel(QStringLiteral("(%1)").arg(client.peerId)));
    QString type;
    switch (client.type()) {
    case ClientType::terminal:
        type = translate(engine_, QStringLiteral("Terminal"));
        break;
    case ClientType::file:
        type = translate(engine_, QStringLiteral("File Transfer"));
        break;
    case ClientType::camera:
        type = translate(engine_, QStringLiteral("View Camera"));
        break;
    default:
        break;
    }
    // A port forward description replaces the text chosen from the type above, so this test has to
    // come after the switch. When both are empty, as for a plain remote client, no type line is
    // added.
    if (!client.portForward.isEmpty()) {
        type = QStringLiteral("Port Forward: ") + client.portForward;
    }
    if (!type.isEmpty()) {
        texts->addWidget(plainLabel(type));
    }
    auto* status = new QHBoxLayout;
    if (client.authorized) {
        status->addWidget(plainLabel(translate(engine_, client.disconnected ? QStringLiteral("Disconnected")
                                                                            : QStringLiteral("Connected"))));
        // Starts from the card's own count, so a rebuild in the middle of a session doesn't set
        // the display back to zero. For a disconnected client it shows the time at which counting
        // stopped.
        time_ = plainLabel(formatDurationToTime(std::chrono::seconds(seconds_)));
        time_->setObjectName(QStringLiteral("CmTime"));
        status->addWidget(time_);
    } else {
        // Longer than the header is wide in most languages: it wraps rather
        // than run past the header's edge.
        auto* waiting = plainLabel(translate(engine_, QStringLiteral("Request access to your device")) +
                                   QStringLiteral("..."));
        waiting->setObjectName(QStringLiteral("CmStatus"));
        waiting->setWordWrap(true);
        waiting->setMinimumWidth(10);
        status->addWidget(waiting, 1);
    }
    status->addStretch(1);
    texts->addLayout(status);
    row->addLayout(texts, 1);
    const ClientType t = client.type();
    if (client.authorized && (t == ClientType::remote || t == ClientType::file || t == ClientType::camera)) {
        const bool file = t == ClientType::file;
        auto* open = new QToolButton;
        open->setObjectName(file ? QStringLiteral("CmFileButton") : QStringLiteral("CmChatButton"));
        open->setIcon(tintedPicture(file ? QStringLiteral(":/assets/transfer.svg") : QStringLiteral(":/assets/chat.svg"), Qt::white, 20));
        open->setIconSize(QSize(20, 20));
        open->setToolTip(translate(engine_, file ? QStringLiteral("File Transfer") : QStringLiteral("Chat")));
        open->setStyleSheet(QStringLiteral("color: white; font-size: 20px; border: none;"));
        // The click comes after this function has returned, so the handler takes copies of the id
        // and the message key and not the client reference.
        const int id = client.id;
        const MessageKey key(client.peerId, client.id);
        connect(open, &QToolButton::clicked, this, [this, id, key, file] {
            if (!guard_) {
                return;
            }
            guard_->check(id, [this, key, file] {
                ChatModel& chat = global_.chatModel();
                if (file) {
                    chat.toggleCMFilePage();
                } else {
                    chat.toggleCMChatPage(key);
                }
            });
        });
        row->addWidget(open, 0, Qt::AlignTop);
    }
    return header;
}

QWidget* ConnectionCard::buildBoard(const Client& client)
{
    auto* board = new QWidget;
    board->setObjectName(QStringLiteral("CmPrivilegeBoard"));
    board->setFixedHeight(kBoardHeight);
    auto* column = new QVBoxLayout(board);
    column->setContentsMargins(16, 10, 16, 10);
    column->addWidget(plainLabel(translate(engine_, QStringLiteral("Permissions"))));
    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    const QJsonObject record = client.toJson();
    const auto switches = permissionSwitchesFor(client);
    for (int i = 0; i < switches.size(); ++i) {
        const PermissionSwitch& s = switches[i];
        // The switch's name is both the key in the client's JSON record and the argument to
        // switchPermission(), so the three must agree. A key that is absent reads as false and is
        // drawn as off.
        const bool on = record.value(QLatin1String(s.name)).toBool();
        auto* b = new QToolButton;
        b->setObjectName(QStringLiteral("CmSwitch_") + QLatin1String(s.name));
        b->setIcon(tintedPicture(QString::fromUtf8(s.picture), Qt::white, 26));
        b->setIconSize(QSize(26, 26));
        b->setProperty("permissionOn", on);
        b->setFixedSize(48, 48);
        b->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; border-radius: 8px; "
                                        "font-size: 22px; }")
                             .arg(css(on ? kOnColor : kOffColor)));
        b->setToolTip(translate(engine_, QLatin1String(s.label)) + QStringLiteral(": ") +
                      (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
        const int id = client.id;
        const QString name = QLatin1String(s.name);
        // The handler asks for the opposite of the state the button was drawn with and doesn't
        // recolour the button itself. The new colour appears when the model reports the change and
        // the board is rebuilt, which also gives the next click the new value of `on`.
        connect(b, &QToolButton::clicked, this, [this, id, name, on] {
            if (guard_) {
                guard_->check(id, [this, id, name, on] { global_.serverModel().switchPermission(id, name, !on); });
            }
        });
        // Four switches to a row: the six of an ordinary client fill row 0 and the first two cells
        // of row 1 (index 5 goes to row 1, column 1), while a camera client's two stay in row 0.
        grid->addWidget(b, i / 4, i % 4, Qt::AlignLeft);
    }
    column->addLayout(grid);
    column->addStretch(1);
    return board;
}

// `text` is the untranslated key. It is translated for display but goes unchanged into the object
// name, so a button can be found by the same name in any language. The action runs only if the
// guard still exists and its check lets it through.
QWidget* ConnectionCard::button(const QString& text, int clientId, std::function<void()> action, const QString& icon,
                               const QString& tooltip)
{
    auto* b = new QPushButton(translate(engine_, text));
    b->setObjectName(QStringLiteral("CmButton_") + text);
    b->setMinimumHeight(30);
    if (!icon.isEmpty()) {
        // In the button's text colour, which follows the window's theme.
        followPalette(b, [b, icon] { b->setIcon(tintedPicture(icon, b->palette().color(QPalette::ButtonText), 16)); });
    }
    if (!tooltip.isEmpty()) {
        b->setToolTip(translate(engine_, tooltip));
    }
    connect(b, &QPushButton::clicked, this, [this, clientId, action] {
        if (guard_) {
            guard_->check(clientId, action);
        }
    });
    return b;
}

void ConnectionCard::elevate(int clientId)
{
    // Withdraws the offer before the request goes out: buildPanel() reads this flag, so panels
    // built from now on have no elevation button.
    global_.serverModel().setShowElevation(false);
    coreOf(engine_).cmElevatePortable(clientId);
}

void ConnectionCard::minimizeWindow()
{
    if (CmWindowOps* ops = global_.serverModel().windowOps()) {
        ops->minimizeCm();
    }
}

void ConnectionCard::audioInputMenu(int clientId, QPoint globalPos)
{
    Q_UNUSED(clientId);
    AudioInput input(engine_, true, true);
    // The device list arrives through a future, and the card may be gone by then, so both the
    // result handler and the menu's choice handler test this pointer before they use the card.
    QPointer<ConnectionCard> self(this);
    coro::onResult(this, input.getDevicesInfo(), [self, globalPos](const AudioInput::DevicesInfo& info) {
        if (!self) {
            return;
        }
        engine::Engine& shell = self->engine_;
        if (info.devices.isEmpty()) {
            MsgBoxArgs args;
            args.sessionId = self->global_.sessionId();
            args.type = QStringLiteral("custom-nocancel-info");
            args.title = QStringLiteral("Prompt");
            args.text = QStringLiteral("no_audio_input_device_tip");
            msgBox(shell, self->global_.dialogManager(), args);
            return;
        }
        auto* menu = new QMenu(self);
        menu->setObjectName(QStringLiteral("CmAudioInputMenu"));
        // popup() returns at once and leaves the menu open, so the menu has to delete itself when
        // it closes; otherwise each opening would leave one more child on the card.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        addDeviceChoices(*menu, nullptr, info, kMenuTextWidth, [self](const QString& device) {
            if (self) {
                AudioInput(self->engine_, true, true).setDevice(device);
            }
        });
        menu->popup(globalPos);
    });
}

// Picks one of three panels, and the order of the tests matters. A disconnected client can still
// be marked authorized, so that case comes first and offers only "Close". Next comes the client
// still waiting for approval, and what is left is a connected session, whose buttons add up
// according to its state and end with "Disconnect".
QWidget* ConnectionCard::buildPanel(const Client& client)
{
    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("CmControlPanel"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 10, 16, 16);
    column->setSpacing(8);
    ServerModel& server = global_.serverModel();
    auto& core = coreOf(engine_);
    const int id = client.id;
    // The core is asked last, and only when the model offers elevation and the client is a remote
    // one.
    const bool canElevate = server.showElevation() && client.type() == ClientType::remote && core.cmCanElevate();
    if (client.disconnected) {
        // Owned by the card. Once the connection is removed (or failed to
        // be), the window closes with its last connection.
        const auto removeThenClose = [](ConnectionCard* card, int clientId) -> QFuture<void> {
            try {
                co_await coreOf(card->engine_).cmRemoveDisconnectedConnection(clientId);
            } catch (const std::exception&) {
            }
            // The count is read after the removal was attempted, whether or not it threw. With two
            // clients, removing one leaves 1 and the window stays; removing the last leaves 0 and
            // it closes.
            const quintptr left = co_await coreOf(card->engine_).cmGetClientsLength();
            if (left == 0) {
                if (CmWindowOps* ops = card->global_.serverModel().windowOps()) {
                    ops->closeCm();
                }
            }
        };
        column->addWidget(button(QStringLiteral("Close"), id, [this, id, removeThenClose] { removeThenClose(this, id); }));
        return panel;
    }
    if (!client.authorized) {
        // In "password" mode the user can't admit a client by a click, so both accept buttons are
        // left out and "Cancel" is the only one.
        const bool clickApproval = server.approveMode() != QLatin1String("password");
        if (canElevate && clickApproval) {
            column->addWidget(button(
                QStringLiteral("Accept and Elevate"), id,
                [this, client] {
                    global_.serverModel().sendLoginResponse(client, true);
                    elevate(client.id);
                    minimizeWindow();
                },
                QStringLiteral(":/assets/shield.svg"), QStringLiteral("accept_and_elevate_btn_tooltip")));
        }
        if (clickApproval) {
            column->addWidget(button(QStringLiteral("Accept"), id, [this, client] {
                global_.serverModel().sendLoginResponse(client, true);
                minimizeWindow();
            }));
        }
        column->addWidget(button(QStringLiteral("Cancel"), id, [this, id] {
            coreOf(engine_).cmCloseConnection(id);
        }));
        return panel;
    }
    if (client.inVoiceCall) {
        auto* audio = new QPushButton(translate(engine_, QStringLiteral("Audio input")));
        audio->setObjectName(QStringLiteral("CmButton_Audio input"));
        audio->setMinimumHeight(30);
        connect(audio, &QPushButton::pressed, this, [this, id] {
            // The position is taken at the press, before the guard and the device query, so the
            // menu opens where the user pressed even if the mouse has moved on since.
            const QPoint at = QCursor::pos();
            if (guard_) {
                guard_->check(id, [this, id, at] { audioInputMenu(id, at); });
            }
        });
        column->addWidget(audio);
        column->addWidget(button(QStringLiteral("Stop voice call"), id, [this, id] {
            coreOf(engine_).cmCloseVoiceCall(id);
        }));
    }
    // Tested separately from inVoiceCall. Accepting and dismissing are the same core call with
    // true or false, and this "Accept" answers the voice call, not the login.
    if (client.incomingVoiceCall) {
        column->addWidget(button(QStringLiteral("Accept"), id, [this, id] {
            coreOf(engine_).cmHandleIncomingVoiceCall(id, true);
        }));
        column->addWidget(button(QStringLiteral("Dismiss"), id, [this, id] {
            coreOf(engine_).cmHandleIncomingVoiceCall(id, false);
        }));
    }
    if (client.fromSwitch) {
        column->addWidget(button(QStringLiteral("Switch Sides"), id, [this, id] {
            coreOf(engine_).cmSwitchBack(id);
        }));
    }
    if (canElevate) {
        column->addWidget(button(QStringLiteral("Elevate"), id, [this, id] {
            elevate(id);
            minimizeWindow();
        }));
    }
    column->addWidget(button(QStringLiteral("Disconnect"), id, [this, id] {
        coreOf(engine_).cmCloseConnection(id);
    }));
    return panel;
}

} // namespace app
