#include "widgets/toolbar/control_menu.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/common.h"
#include "models/session/shared_state.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/session/session_action_dialogs.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/session/session_notifiers.h"
#include "models/shell/connect_logic.h"
#include "models/shell/shell_env.h"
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

void openAnother(FFI& ffi, ShellEnv& env, ControlAction action)
{
    ConnectRequest request;
    request.id = ffi.id();
    request.connToken = coreOf(env.engine()).sessionGetConnToken(ffi.sessionId());
    request.isFileTransfer = action == ControlAction::transferFile;
    request.isViewCamera = action == ControlAction::viewCamera;
    request.isTerminal = action == ControlAction::terminal;
    request.isTcpTunneling = action == ControlAction::tcpTunneling;
    env.connect(request);
}

void takeScreenshot(FFI& ffi, ShellEnv& env)
{
    const int display = ffi.ffiModel().pi().currentDisplay;
    if (display == -1) {
        MsgBoxArgs box;
        box.type = QStringLiteral("custom-nook-nocancel-hasclose-info");
        box.title = QStringLiteral("Take screenshot");
        box.text = QStringLiteral("screenshot-merged-screen-not-supported-tip");
        msgBox(env, ffi.dialogManager(), box);
        return;
    }
    coreOf(env.engine()).sessionTakeScreenshot(ffi.sessionId(), static_cast<quint64>(display));
    ffi.ffiModel().startScreenshotWait();
}

// Types the stored OS password on the peer, or asks for one. The password
// goes straight to the core: never into a log or onto the screen.
std::function<void()> clearEditFlag(FFI& ffi)
{
    QPointer<engine::Engine> engine(ffi.engine());
    return [engine] {
        if (engine) {
            engine->registry().get<OsPasswordEditFlag>().set = false;
        }
    };
}

void osPassword(FFI& ffi, ShellEnv& env)
{
    const QUuid sessionId = ffi.sessionId();
    if (ffi.ffiModel().pi().isHeadless()) {
        showSetOSAccount(env, sessionId, ffi.dialogManager());
        return;
    }
    OsPasswordEditFlag& editing = ffi.engine()->registry().get<OsPasswordEditFlag>();
    if (editing.set) {
        editing.set = false;
        return;
    }
    QPointer<ShellEnv> envPtr(&env);
    QPointer<FFI> ffiPtr(&ffi);
    // A failed read asks for the password, as an empty one does.
    const auto answer = [envPtr, ffiPtr, sessionId](const QString& password) {
        if (!envPtr || !ffiPtr) {
            return;
        }
        if (!password.isEmpty()) {
            coreOf(envPtr->engine()).sessionInputOsPassword(sessionId, password);
            return;
        }
        showSetOSPassword(*envPtr, sessionId, true, ffiPtr->dialogManager(), QString(),
                          clearEditFlag(*ffiPtr));
    };
    coro::onResult(
        &ffi, coreOf(env.engine()).sessionGetOption(sessionId, QStringLiteral("os-password")),
        [answer](const std::optional<QString>& stored) { answer(stored.value_or(QString())); },
        [answer](const QString&) { answer(QString()); });
}

// The edit button: a new password is asked for and kept, and nothing typed.
void editOsPassword(FFI& ffi, ShellEnv& env)
{
    if (ffi.ffiModel().pi().isHeadless()) {
        showSetOSAccount(env, ffi.sessionId(), ffi.dialogManager());
        return;
    }
    ffi.engine()->registry().get<OsPasswordEditFlag>().set = true;
    showSetOSPassword(env, ffi.sessionId(), false, ffi.dialogManager(), std::nullopt, clearEditFlag(ffi));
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
    auto* action = new QWidgetAction(&menu);
    action->setText(text);
    action->setDefaultWidget(row);
    menu.addAction(action);
    // Each press first puts the peer's pointer back where it was, then acts
    // and closes the menu.
    QObject::connect(line, &QPushButton::clicked, action, &QAction::trigger);
    QObject::connect(edit, &QToolButton::clicked, row, [session, &menu] {
        if (session && session->engine()) {
            session->inputModel().refreshMousePos();
            editOsPassword(*session, session->engine()->registry().get<ShellEnv>());
        }
        menu.close();
    });
    QObject::connect(line, &QPushButton::clicked, &menu, &QMenu::close);
    return action;
}

void run(FFI& ffi, ShellEnv& env, ControlAction action)
{
    const QUuid sessionId = ffi.sessionId();
    engine::Engine& engine = *ffi.engine();
    switch (action) {
    case ControlAction::requestElevation:
        showRequestElevationDialog(env, sessionId, ffi.dialogManager());
        break;
    case ControlAction::osPassword:
        osPassword(ffi, env);
        break;
    case ControlAction::sendClipboard:
        if (const QString text = QGuiApplication::clipboard()->text(); !text.isEmpty()) {
            coreOf(env.engine()).sessionInputString(sessionId, text);
        }
        break;
    case ControlAction::transferFile:
    case ControlAction::viewCamera:
    case ControlAction::terminal:
    case ControlAction::tcpTunneling:
        openAnother(ffi, env, action);
        break;
    case ControlAction::note:
        showAuditDialog(env, ffi);
        break;
    case ControlAction::divider:
        break;
    case ControlAction::ctrlAltDel:
        coreOf(env.engine()).sessionCtrlAltDel(sessionId);
        break;
    case ControlAction::restart:
        showRestartRemoteDevice(env, ffi.ffiModel().pi(), ffi.id(), sessionId, ffi.dialogManager());
        break;
    case ControlAction::lock:
        coreOf(env.engine()).sessionLockScreen(sessionId);
        break;
    case ControlAction::blockInput: {
        BlockInputState::init(engine, ffi.id());
        ObservableBool* blocked = BlockInputState::find(engine, ffi.id());
        coreOf(env.engine()).sessionToggleOption(sessionId, blocked->value() ? QStringLiteral("unblock-input")
                                                                   : QStringLiteral("block-input"));
        blocked->setValue(!blocked->value());
        break;
    }
    case ControlAction::switchSides:
        showConfirmSwitchSidesDialog(env, sessionId, ffi.id(), ffi.dialogManager());
        break;
    case ControlAction::refresh:
        sessionRefreshVideo(engine, sessionId, ffi.ffiModel().pi());
        break;
    case ControlAction::screenshot:
        takeScreenshot(ffi, env);
        break;
    }
}

} // namespace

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

toolbar::ControlFacts controlFacts(FFI& ffi)
{
    engine::Engine& engine = *ffi.engine();
    ShellEnv& env = engine.registry().get<ShellEnv>();
    const FfiModel& model = ffi.ffiModel();
    const PeerInfo& pi = model.pi();
    toolbar::ControlFacts f;
    static_cast<toolbar::SessionFacts&>(f) = sessionFacts(ffi);
    f.version = pi.version;
    f.versionAtLeast120 = versionCmp(env, pi.version, QStringLiteral("1.2.0")) >= 0;
    f.canElevate = ffi.elevationModel().canElevate();
    f.elevationRunning = ffi.elevationModel().running();
    f.headless = pi.isHeadless();
    f.sasEnabled = pi.sasEnabled;
    const ObservableBool* blocked = BlockInputState::find(engine, ffi.id());
    f.inputBlocked = blocked && blocked->value();
    f.sessionsOfThisKindToPeer =
        static_cast<int>(coreOf(env.engine()).peerGetSessionsCount(ffi.id(), ffi.kind().coreConnType.value()));
    f.noteServer = !coreOf(env.engine()).sessionGetAuditServerSync(ffi.sessionId(), QStringLiteral("conn")).isEmpty();
    f.screenshotSupported =
        coreOf(env.engine()).sessionGetCommonSync(ffi.sessionId(), QStringLiteral("is_screenshot_supported"), QString()) ==
        std::optional<QString>(QStringLiteral("true"));
    f.screenshotPending = model.screenshotPending();
    return f;
}

void fillControlMenu(QMenu& menu, FFI& ffi)
{
    ShellEnv& env = ffi.engine()->registry().get<ShellEnv>();
    const auto translate = [&env](const QString& text) { return env.translate(text); };
    QPointer<FFI> session(&ffi);
    for (const toolbar::TextEntry& entry : toolbar::toolbarControls(controlFacts(ffi), translate)) {
        if (entry.action == ControlAction::divider) {
            menu.addSeparator();
            continue;
        }
        QAction* action = entry.editIcon ? osPasswordLine(menu, entry.text, session) : menu.addAction(entry.text);
        action->setEnabled(entry.enabled);
        action->setData(static_cast<int>(entry.action));
        QObject::connect(action, &QAction::triggered, &menu, [session, kind = entry.action] {
            if (!session || !session->engine()) {
                return;
            }
            session->inputModel().refreshMousePos();
            run(*session, session->engine()->registry().get<ShellEnv>(), kind);
        });
    }
}

} // namespace app
