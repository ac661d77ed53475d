/*
 * Takes connect requests and links to the point where a session window is asked for. connect()
 * lets the core resolve the ID, then opens the session itself in the main window or hands the
 * request to the main window from another one. Links arrive through initUniLinks at start or the
 * listenUniLinks handler later; handleUriLink decides what they mean and defers the opening to the
 * event loop. Requests opened in this window pass through openSession, which needs the manager
 * given to setMultiWindow.
 */
#include "models/shell/connect_requests.h"

#include "bridge/pellora_impl.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/window_calls.h"
#include "models/shell/window_role.h"
#include "models/base/future_coroutine.h"

#include <QPointer>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace app {
namespace {

// The error travels in the future, so callers of openSession handle a missing manager the same way
// as a session that failed to open.
QFuture<void> noManager()
{
    return QtFuture::makeExceptionalFuture(
        std::make_exception_ptr(std::runtime_error("no multi-window manager in this window")));
}

} // namespace

// The role is looked up once and kept by reference, so the registry's WindowRole must outlive this
// object.
ConnectRequests::ConnectRequests(engine::Engine& engine)
    : engine_(engine), role_(engine.registry().get<WindowRole>())
{
}

ConnectRequests::~ConnectRequests() = default;

QFuture<void> ConnectRequests::openSession(const SessionWindowRequest& request)
{
    if (!multiWindow_) {
        return noManager();
    }
    if (request.kind == WindowType::Terminal) {
        // The core reads this flag when the terminal starts; setting it per
        // request keeps an earlier administrator terminal from making every
        // later one run as administrator too.
        coreOf(engine_).mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"),
                                    request.terminalAdmin ? QStringLiteral("Y") : QString());
    }
    return multiWindow_->openSession(request);
}

QFuture<void> ConnectRequests::connectMainDesktop(const ConnectRequest& request)
{
    return openSession(connectMainDesktopRequest(request));
}

// Taken by value because the coroutine changes the request and still reads it after waiting for
// the core. An empty ID ends it at once, without running unfocusScope.
QFuture<void> ConnectRequests::connect(ConnectRequest request, std::function<void()> unfocusScope)
{
    if (request.id.isEmpty()) {
        co_return;
    }
    // Showing the ID is a side matter: a failure here is logged and the connection goes on.
    if (role_.isMainWindow()) {
        // Whatever started the connection, the home tab's box shows the ID.
        try {
            const QString shown = formatID(request.id);
            if (auto box = engine_.registry().find<IDTextEditingController>()) {
                box->setText(shown);
            }
            if (auto text = engine_.registry().find<TextEditingController>()) {
                text->setText(shown);
            }
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << QStringLiteral("connect: writing the ID box failed: ") +
                                            QString::fromUtf8(e.what());
        }
    }
    const QString sent = removeBlanks(request.id);
    const QString answered = co_await coreOf(engine_).mainHandleRelayId(sent);
    // Compared with the blank-free text that was sent, since blanks in the typed ID would
    // otherwise count as a change. If the core answers "123456789" to "123456789/r", the two
    // differ and the relay is forced; an unchanged answer sets the flag to false, whatever the
    // caller had put there.
    request.forceRelay = answered != sent;
    request.id = answered;
    request.isRDP = false;
    if (role_.isMainWindow()) {
        request.connToken.reset();
        co_await connectMainDesktop(request);
    } else if (multiWindow_) {
        co_await calls::callWindow<calls::Connect>(*this, *multiWindow_, calls::WindowTarget::main(), request);
    } else {
        throw std::runtime_error("no multi-window manager in this window");
    }
    // An exception in any step above skips this, so the box keeps the keyboard when the request
    // did not go out.
    if (unfocusScope) {
        unfocusScope();
    }
}

// True means the link was taken up, not that a session opened: the opening runs later, and its
// failure is only logged.
bool ConnectRequests::handleUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri,
                                    const QString& uriString)
{
    QString prefix;
    // Without a prefix the decision is still made, with an empty one, so arguments and links are
    // looked at even when the core cannot answer.
    try {
        prefix = coreOf(engine_).mainUriPrefixSync();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << QStringLiteral("handleUriLink: no link prefix: ") + QString::fromUtf8(e.what());
    }
    const LinkDecision decision = decideUriLink(cmdArgs, uri, uriString, prefix);
    switch (decision.action) {
    case LinkDecision::Action::none:
        return false;
    case LinkDecision::Action::bringToFront:
        if (multiWindow_) {
            multiWindow_->windowOnTop(std::nullopt);
        }
        return true;
    case LinkDecision::Action::request:
        break;
    }
    // Built as a value of its own, because the timer's lambda copies it and runs after decision
    // has gone out of scope.
    const SessionWindowRequest request = sessionRequestFromLaunch(decision.request);
    // The request runs on the next turn of the loop, never for a window that went.
    QTimer::singleShot(0, this, [this, request] {
        coro::onResult(
            this, openSession(request), [] {},
            [](const QString& error) {
                qCDebug(lcShell).noquote() << QStringLiteral("open session from link failed: ") + error;
            });
    });
    return true;
}

QFuture<bool> ConnectRequests::initUniLinks()
{
    auto ask = [this](auto resolve, auto) {
        engine::MethodChannel(engine_.messenger(), engine::channels::deepLinks())
            .invokeMethod(QStringLiteral("getInitialLink"), {}, resolve);
    };
    const engine::MethodReply reply = co_await coro::fromCallback<engine::MethodReply>(this, ask);
    // A reply of another kind than Success counts as "no link": the caller gets false and not an
    // exception.
    if (reply.kind != engine::MethodReply::Kind::Success) {
        qCDebug(lcShell).noquote() << QStringLiteral("initUniLinks failed: ") + reply.code + QLatin1Char(' ') +
                                      reply.message;
        co_return false;
    }
    const QString link = reply.value.toString();
    // Logged through redactLink, as a launch request can carry a password.
    qCDebug(lcShell).noquote() << QStringLiteral("initialLink: ") + redactLink(link);
    co_return !link.isEmpty() && handleUriLink({}, std::nullopt, link);
}

void ConnectRequests::listenUniLinks(bool handleByGui)
{
    // The channel's handler holds a QPointer, so a call that comes after this object is destroyed
    // finds null and stops.
    QPointer<ConnectRequests> self(this);
    engine::MethodChannel(engine_.messenger(), engine::channels::deepLinks())
        .setMethodCallHandler([self, handleByGui](const engine::MethodCall& call, const engine::MethodResult& result) {
            if (call.method != QLatin1String("onLink")) {
                result.notImplemented();
                return;
            }
            // Answered before the link is looked at, so the sender gets success for an empty link
            // too, and does not wait for the handling.
            result.success();
            const QString link = call.arguments.toString();
            qCDebug(lcShell).noquote() << QStringLiteral("A uri was received: ") + redactLink(link) +
                                          QStringLiteral(". handleByGui ") +
                                          (handleByGui ? QStringLiteral("true") : QStringLiteral("false"));
            if (link.isEmpty()) {
                qCDebug(lcShell) << "uni listen error: uri is empty.";
                return;
            }
            if (!self) {
                return;
            }
            // With handleByGui the link is decided on in this window; otherwise it goes to the
            // core unexamined.
            if (handleByGui) {
                self->handleUriLink({}, link);
            } else {
                coreOf(self->engine_).sendUrlScheme(link);
            }
        });
}

// The next terminal request through openSession overwrites this flag with its own terminalAdmin
// value.
void ConnectRequests::setEnvTerminalAdmin()
{
    coreOf(engine_).mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
}

} // namespace app
