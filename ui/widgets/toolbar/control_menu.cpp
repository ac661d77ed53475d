/*
 * Turns a session's state into control menu lines and carries out the line that is pressed.
 * fillControlMenu takes one snapshot through controlFacts, lets toolbarControls decide which lines
 * exist, and connects each so that a press ends in run, which switches on the line's kind.
 * Handlers hold the session through a QPointer and check it and its engine again when they fire,
 * since both may be gone by then. The two OS password paths share OsPasswordEditFlag: the edit
 * path sets it, and either the next osPassword call or the dialog's callback resets it.
 */
#include "widgets/toolbar/control_menu.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/session/shared_state.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/session/session_action_dialogs.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/session/session_notifiers.h"
#include "models/shell/connect_logic.h"
#include "models/shell/connect_requests.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidgetAction>

namespace app {
namespace {

using toolbar::ControlAction;

// One request type serves four kinds of connection. For the kinds run passes here exactly one flag
// comes out true: ControlAction::terminal sets isTerminal and leaves the other three false.
void openAnother(FFI& ffi, engine::Engine& engine, ControlAction action)
{
    ConnectRequest request;
    request.id = ffi.id();
    request.connToken = coreOf(engine).sessionGetConnToken(ffi.sessionId());
    request.isFileTransfer = action == ControlAction::transferFile;
    request.isViewCamera = action == ControlAction::viewCamera;
    request.isTerminal = action == ControlAction::terminal;
    request.isTcpTunneling = action == ControlAction::tcpTunneling;
    engine.registry().get<ConnectRequests>().connect(request);
}

void takeScreenshot(FFI& ffi, engine::Engine& engine)
{
    // A display of -1 stands for all displays merged into one picture. It has to be turned away
    // before the cast below, where -1 as a quint64 would become 18446744073709551615.
    const int display = ffi.ffiModel().pi().currentDisplay;
    if (display == -1) {
        MsgBoxArgs box;
        box.type = QStringLiteral("custom-nook-nocancel-hasclose-info");
        box.title = QStringLiteral("Take screenshot");
        box.text = QStringLiteral("screenshot-merged-screen-not-supported-tip");
        msgBox(engine, ffi.dialogManager(), box);
        return;
    }
    coreOf(engine).sessionTakeScreenshot(ffi.sessionId(), static_cast<quint64>(display));
    ffi.ffiModel().startScreenshotWait();
}

// Types the stored OS password on the peer, or asks for one. The password
// goes straight to the core: never into a log or onto the screen.
std::function<void()> clearEditFlag(FFI& ffi)
{
    QPointer<engine::Engine> engine(ffi.engine());
    // The callback is kept by the dialog and may run late, so it holds a guarded engine pointer
    // and does nothing once the window's engine is gone.
    return [engine] {
        if (engine) {
            engine->registry().get<OsPasswordEditFlag>().set = false;
        }
    };
}

// Ends in one of four ways: a headless peer gets the account dialog, a pending edit swallows the
// press, a stored password is typed, and a missing one opens the password dialog. The last two are
// decided only when the core has answered.
void osPassword(FFI& ffi, engine::Engine& engine)
{
    const QUuid sessionId = ffi.sessionId();
    if (ffi.ffiModel().pi().isHeadless()) {
        showSetOSAccount(engine, sessionId, ffi.dialogManager());
        return;
    }
    OsPasswordEditFlag& editing = ffi.engine()->registry().get<OsPasswordEditFlag>();
    if (editing.set) {
        // The flag is used up here, so it swallows a single press: the next call goes on to read
        // the stored password.
        editing.set = false;
        return;
    }
    // The answer comes after this function has returned, so guarded pointers and a copy of the
    // session id cross the wait instead of the references.
    QPointer<engine::Engine> enginePtr(&engine);
    QPointer<FFI> ffiPtr(&ffi);
    // A failed read asks for the password, as an empty one does.
    const auto answer = [enginePtr, ffiPtr, sessionId](const QString& password) {
        if (!enginePtr || !ffiPtr) {
            return;
        }
        if (!password.isEmpty()) {
            coreOf(*enginePtr).sessionInputOsPassword(sessionId, password);
            return;
        }
        showSetOSPassword(*enginePtr, sessionId, true, ffiPtr->dialogManager(), QString(),
                          clearEditFlag(*ffiPtr));
    };
    coro::onResult(
        &ffi, coreOf(engine).sessionGetOption(sessionId, QStringLiteral("os-password")),
        [answer](const std::optional<QString>& stored) { answer(stored.value_or(QString())); },
        [answer](const QString&) { answer(QString()); });
}

// The edit button: a new password is asked for and kept, and nothing typed.
void editOsPassword(FFI& ffi, engine::Engine& engine)
{
    if (ffi.ffiModel().pi().isHeadless()) {
        showSetOSAccount(engine, ffi.sessionId(), ffi.dialogManager());
        return;
    }
    // Set before the dialog is opened: set afterwards, it could undo a reset the callback had
    // already made and then swallow an unrelated press.
    ffi.engine()->registry().get<OsPasswordEditFlag>().set = true;
    showSetOSPassword(engine, ffi.sessionId(), false, ffi.dialogManager(), std::nullopt, clearEditFlag(ffi));
}

// The OS password line with its edit button at the end.
QAction* osPasswordLine(QMenu& menu, const QString& text, QPointer<FFI> session)
{
    auto* row = new QWidget(&menu);
    row->setObjectName(QStringLiteral("osPasswordLine"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 4, 0);
    layout->setSpacing(0);
    // Lined up with the menu's other lines.
    auto* line = new QPushButton(text, row);
    line->setObjectName(QStringLiteral("osPasswordText"));
    line->setFlat(true);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    line->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 3px 0 3px 28px; }"
                                       "QPushButton:hover { background: palette(highlight);"
                                       " color: palette(highlighted-text); }"));
    auto* edit = new QToolButton(row);
    edit->setObjectName(QStringLiteral("osPasswordEdit"));
    edit->setIcon(QIcon(QStringLiteral(":/assets/edit.svg")));
    edit->setIconSize(QSize(14, 14));
    edit->setAutoRaise(true);
    layout->addWidget(line);
    layout->addWidget(edit);
    // The action stands for the whole row. fillControlMenu enables, tags and connects it like a
    // plain line, so a click on the text button runs the same handler as any other entry.
    auto* action = new QWidgetAction(&menu);
    action->setText(text);
    action->setDefaultWidget(row);
    menu.addAction(action);
    // Each press first puts the peer's pointer back where it was, then acts
    // and closes the menu.
    QObject::connect(line, &QPushButton::clicked, action, &QAction::trigger);
    // The edit button does not trigger the action, so the session check and the pointer refresh
    // that fillControlMenu's handler makes are repeated here before the edit starts.
    QObject::connect(edit, &QToolButton::clicked, row, [session, &menu] {
        if (session && session->engine()) {
            session->inputModel().refreshMousePos();
            editOsPassword(*session, *session->engine());
        }
        menu.close();
    });
    // Qt calls slots in the order they were connected, so the action is triggered before the menu
    // closes. A button inside a widget action does not close the menu by itself.
    QObject::connect(line, &QPushButton::clicked, &menu, &QMenu::close);
    return action;
}

void run(FFI& ffi, engine::Engine& engine, ControlAction action)
{
    const QUuid sessionId = ffi.sessionId();
    // There is no default branch: a kind without a case would do nothing, and a compiler that
    // checks enum switches can then point it out.
    switch (action) {
    case ControlAction::requestElevation:
        showRequestElevationDialog(engine, sessionId, ffi.dialogManager());
        break;
    case ControlAction::osPassword:
        osPassword(ffi, engine);
        break;
    case ControlAction::sendClipboard:
        // A clipboard without text, such as one holding only an image, gives an empty string and
        // sends nothing.
        if (const QString text = QGuiApplication::clipboard()->text(); !text.isEmpty()) {
            coreOf(engine).sessionInputString(sessionId, text);
        }
        break;
    case ControlAction::transferFile:
    case ControlAction::viewCamera:
    case ControlAction::terminal:
    case ControlAction::tcpTunneling:
        openAnother(ffi, engine, action);
        break;
    case ControlAction::note:
        showAuditDialog(engine, ffi);
        break;
    // Present to complete the switch; fillControlMenu turns dividers into separators and connects
    // nothing to them.
    case ControlAction::divider:
        break;
    case ControlAction::ctrlAltDel:
        coreOf(engine).sessionCtrlAltDel(sessionId);
        break;
    case ControlAction::restart:
        showRestartRemoteDevice(engine, ffi.ffiModel().pi(), ffi.id(), sessionId, ffi.dialogManager());
        break;
    case ControlAction::lock:
        coreOf(engine).sessionLockScreen(sessionId);
        break;
    case ControlAction::blockInput: {
        // init has to come before find, because the pointer found is dereferenced right away.
        BlockInputState::init(engine, ffi.id());
        ObservableBool* blocked = BlockInputState::find(engine, ffi.id());
        // The option names the state to reach, so it is chosen before the local value flips: while
        // blocked is true, "unblock-input" is sent and the value becomes false. The flip does not
        // wait for the core's answer.
        coreOf(engine).sessionToggleOption(sessionId, blocked->value() ? QStringLiteral("unblock-input")
                                                                   : QStringLiteral("block-input"));
        blocked->setValue(!blocked->value());
        break;
    }
    case ControlAction::switchSides:
        showConfirmSwitchSidesDialog(engine, sessionId, ffi.id(), ffi.dialogManager());
        break;
    case ControlAction::refresh:
        sessionRefreshVideo(engine, sessionId, ffi.ffiModel().pi());
        break;
    case ControlAction::screenshot:
        takeScreenshot(ffi, engine);
        break;
    }
}

} // namespace

// The display menu's toggles start from these facts too, so both menus judge view-only and
// permissions by the same rules. Everything is copied, and later changes in the model do not reach
// a result already returned.
toolbar::SessionFacts sessionFacts(FFI& ffi)
{
    const FfiModel& model = ffi.ffiModel();
    toolbar::SessionFacts f;
    f.remoteDesktop = ffi.windowType() == WindowType::RemoteDesktop;
    f.viewOnly = model.viewOnly();
    f.platform = model.pi().platform;
    for (const auto& [name, granted] : model.permissions()) {
        f.permissions.insert(name, granted);
    }
    return f;
}

// Needs a session with an engine, which is dereferenced at once.
toolbar::ControlFacts controlFacts(FFI& ffi)
{
    engine::Engine& engine = *ffi.engine();
    const FfiModel& model = ffi.ffiModel();
    const PeerInfo& pi = model.pi();
    toolbar::ControlFacts f;
    // Assigning through the base reference fills only the inherited part; the members of
    // ControlFacts itself keep their defaults until the lines below set them.
    static_cast<toolbar::SessionFacts&>(f) = sessionFacts(ffi);
    f.version = pi.version;
    // Versions are compared as numbers because text order fails: "1.10.0" would sort before
    // "1.2.0".
    f.versionAtLeast120 = versionToNumber(engine, pi.version) >= versionToNumber(engine, QStringLiteral("1.2.0"));
    f.canElevate = ffi.elevationModel().canElevate();
    f.elevationRunning = ffi.elevationModel().running();
    f.headless = pi.isHeadless();
    f.sasEnabled = pi.sasEnabled;
    // A peer without a recorded state counts as not blocked.
    const ObservableBool* blocked = BlockInputState::find(engine, ffi.id());
    f.inputBlocked = blocked && blocked->value();
    f.sessionsOfThisKindToPeer =
        static_cast<int>(coreOf(engine).peerGetSessionsCount(ffi.id(), ffi.kind().coreConnType.value()));
    f.noteServer = !coreOf(engine).sessionGetAuditServerSync(ffi.sessionId(), QStringLiteral("conn")).isEmpty();
    // Comparing with a filled optional makes a missing answer count as unsupported, like any text
    // other than "true".
    f.screenshotSupported =
        coreOf(engine).sessionGetCommonSync(ffi.sessionId(), QStringLiteral("is_screenshot_supported"), QString()) ==
        std::optional<QString>(QStringLiteral("true"));
    f.screenshotPending = model.screenshotPending();
    return f;
}

void fillControlMenu(QMenu& menu, FFI& ffi)
{
    engine::Engine& engine = *ffi.engine();
    const auto tr = [&engine](const QString& text) { return translate(engine, text); };
    QPointer<FFI> session(&ffi);
    for (const toolbar::TextEntry& entry : toolbar::toolbarControls(controlFacts(ffi), tr)) {
        if (entry.action == ControlAction::divider) {
            menu.addSeparator();
            continue;
        }
        // Both branches yield an action, so the enabling, the data and the handler below are the
        // same for the password row and for plain lines.
        QAction* action = entry.editIcon ? osPasswordLine(menu, entry.text, session) : menu.addAction(entry.text);
        action->setEnabled(entry.enabled);
        action->setData(static_cast<int>(entry.action));
        // The kind is copied because the entry is gone once the loop ends. The menu is the
        // connection's context, so the handler goes with it.
        QObject::connect(action, &QAction::triggered, &menu, [session, kind = entry.action] {
            if (!session || !session->engine()) {
                return;
            }
            session->inputModel().refreshMousePos();
            run(*session, *session->engine(), kind);
        });
    }
}

} // namespace app
