/*
 * Binds a window engine to the core and carries traffic both ways. init() finds the frame
 * function, builds the binding, opens the global event stream and then runs the core's start-up
 * calls one after another. Events arrive as JSON text, are parsed into a map and go to the
 * handlers registered under their name, or to the fallback callback when none ran. Calls towards
 * the core go through core(), which throws until the binding exists, while frames are read
 * directly through the function pointer found at start-up.
 */
#include "models/platform/platform_ffi.h"

#include "engine/engine.h"
#include "bridge/bridge_errors.h"
#include "bridge/pellora_impl.h"
#include "bridge/pellora_platform.h"
#include "models/base/log_categories.h"
#include "models/platform/native_model.h"
#include "models/base/future_coroutine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <stdexcept>

namespace app {
namespace {

// Rethrows the stored exception so the catch clauses can pick the text by type; an exception of a
// foreign type still gives a printable line.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const bridge::BridgeError& e) {
        return e.code() + QStringLiteral(": ") + e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void print(const QString& line)
{
    qCDebug(lcBridge).noquote() << line;
}

} // namespace

PlatformFFI::PlatformFFI(engine::Engine& engine)
    : engine_(engine), lookup_(bridge::processImageLookup())
{
    setObjectName(QStringLiteral("PlatformFFI"));
}

PlatformFFI::~PlatformFFI()
{
    // This object's coroutines end first (their waits are its children):
    // releasing the binding below cancels the core calls they wait for, and
    // a coroutine resumed then would go on over a half-destroyed object,
    // calling into the binding as it goes.
    qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
    // The stream's callback captures this object, so the subscription ends before the handler map
    // it dispatches into is emptied.
    globalEvents_.cancel();
    // A handler may hold the last reference to an object that unregisters its
    // own handlers when it goes: let go of them while the maps are whole, so
    // such a call finds them empty instead of half destroyed.
    auto handlers = std::move(handlers_);
    // A moved-from map or function is only promised to be valid, not empty, so the members are
    // emptied explicitly before the moved contents are destroyed.
    handlers_.clear();
    auto fallback = std::move(fallback_);
    fallback_ = nullptr;
    handlers.clear();
    fallback = nullptr;
}

void PlatformFFI::setDeviceInfo(QString computerName, QString systemGuid)
{
    deviceInfo_ = std::make_pair(std::move(computerName), std::move(systemGuid));
}

bridge::PelloraImpl& PlatformFFI::core()
{
    if (!core_) {
        throw std::logic_error("the core binding is used before PlatformFFI::init built it");
    }
    return *core_;
}

QFuture<void> PlatformFFI::init(const QString& appType, int windowId)
{
    // A repeated call returns a finished future at once, even while the first call's steps are
    // still running; started() is the signal that they are done. The flag is set before the work
    // begins, so a failed start is not tried again.
    if (started_) {
        return coro::ready();
    }
    started_ = true;
    appType_ = appType;
    print(QStringLiteral("initializing FFI ") + appType);
    QString guid;
    QString name;
    try {
        // The lookup comes before the binding is built: when the symbol is missing, the throw
        // lands in the catch below, core_ stays null and hasBinding() keeps answering false.
        frameFunction_ = reinterpret_cast<FrameFunction>(lookup_ ? lookup_("session_get_rgba") : nullptr);
        if (!frameFunction_) {
            throw bridge::SymbolLookupError("session_get_rgba");
        }
        QString error;
        documentsDirectory_ = app::documentsDirectory(&error);
        // A missing documents folder does not stop start-up; the core's mainInit then gets an
        // empty path.
        if (!error.isEmpty()) {
            print(QStringLiteral("Failed to get documents directory: ") + error);
            documentsDirectory_.clear();
        }
        // From here on hasBinding() is true, even if a later part of start-up fails. The stream
        // and the steps below both need core_, so it is built before them.
        core_ = std::make_unique<bridge::PelloraImpl>(std::make_unique<bridge::PelloraPlatform>(&engine_, lookup_));
        if (isMain()) {
            core_->mainStartIpcUrlServer();
        }
        // Listening starts before the start-up steps run, so events the core sends during those
        // steps already have a receiver.
        startGlobalEventStream(windowId);
        if (deviceInfo_) {
            name = deviceInfo_->first;
            guid = deviceInfo_->second;
        } else {
            name = deviceComputerName();
            guid = deviceSystemGuid();
        }
        print(QStringLiteral("_appType:%1,info1-id:%2,info2-name:%3,dir:%4")
                  .arg(appType, guid, name, documentsDirectory_));
    } catch (...) {
        printStartFailure(std::current_exception());
        return coro::ready();
    }

    // Each step is a function rather than a started future, so a core call begins only when the
    // one before it has ended. The lambdas hold copies of the strings because they can run after
    // init() has returned.
    std::vector<std::function<QFuture<void>()>> steps;
    bridge::PelloraImpl* api = core_.get();
    if (appType == QLatin1String("cm")) {
        steps.push_back([api] { return api->cmInit(); });
    }
    const QString home = homeDirectory_;
    const QString docs = documentsDirectory_;
    steps.push_back([api, guid] { return api->mainDeviceId(guid); });
    steps.push_back([api, name] { return api->mainDeviceName(name); });
    steps.push_back([api, home] { return api->mainSetHomeDir(home); });
    steps.push_back([api, docs] { return api->mainInit(docs, QString()); });
    return runStartSteps(std::move(steps));
}

// Takes the steps by value: the coroutine's frame then owns the closures while it waits. A failure
// other than a cancellation is printed, skips the remaining steps and leaves started() unsent, yet
// the future still completes normally.
QFuture<void> PlatformFFI::runStartSteps(std::vector<std::function<QFuture<void>()>> steps)
{
    for (const auto& step : steps) {
        try {
            co_await step();
        } catch (const coro::Canceled&) {
            // A step the core dropped is no failure: start-up goes on.
        } catch (...) {
            printStartFailure(std::current_exception());
            co_return;
        }
    }
    emit started();
}

void PlatformFFI::printStartFailure(const std::exception_ptr& error)
{
    print(QStringLiteral("initialize failed: ") + describe(error) + QLatin1Char('\n') + bridge::currentStackTrace());
}

void PlatformFFI::startGlobalEventStream(int windowId)
{
    // Window id 3 of a remote window gives "remote,3"; other types are sent as they are and their
    // window id is ignored.
    QString type = appType_;
    if (type == QLatin1String("remote")) {
        type += QLatin1Char(',') + QString::number(windowId);
    }
    globalEvents_ = core_->startGlobalEventStream(type).listen(
        [this](const QString& item) { dispatchGlobalEvent(item); },
        [](const std::exception_ptr& error) { print(QStringLiteral("global event stream ended: ") + describe(error)); });
}

// The future of the handlers is not awaited here, so the next event can be dispatched while
// handlers of this one are still waiting.
void PlatformFFI::dispatchGlobalEvent(const QString& text)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        print(QStringLiteral("json.decode fail(): ") + parseError.errorString());
        return;
    }
    // Text such as [1] parses without error but has no names to dispatch by, so it is dropped
    // here.
    if (!doc.isObject()) {
        print(QStringLiteral("json.decode fail(): the event is not a JSON object: ") + text);
        return;
    }
    handleGlobalEvent(doc.object().toVariantMap());
}

// The event is taken by value because the coroutine may still need it after the caller's map is
// gone.
QFuture<void> PlatformFFI::handleGlobalEvent(QVariantMap event)
{
    try {
        const bool ran = co_await tryHandle(event);
        // The fallback sees an event only when no handler was registered for it. A handler that
        // fails jumps to the catch below, so its event does not reach the fallback either.
        if (ran || !fallback_) {
            co_return;
        }
        co_await fallback_(event);
    } catch (const coro::Canceled&) {
        // A handler's wait ended with its owner; nothing failed.
    } catch (...) {
        // Errors thrown by handlers end up here too, so this line in the log need not mean that
        // the JSON was bad.
        print(QStringLiteral("json.decode fail(): ") + describe(std::current_exception()));
    }
}

// The key identifies a handler within one event name. A taken key without replace returns false
// and leaves the earlier handler in force.
bool PlatformFFI::registerEventHandler(const QString& name, const QString& key, EventHandler handler, bool replace)
{
    print(QStringLiteral("registerEventHandler ") + name + QLatin1Char(' ') + key);
    auto& list = handlers_[name];
    for (auto& [k, h] : list) {
        if (k == key) {
            if (!replace) {
                return false;
            }
            // Overwriting in place keeps the handler's position, and with it the order in which
            // tryHandle runs the list.
            h = std::move(handler);
            return true;
        }
    }
    list.emplace_back(key, std::move(handler));
    return true;
}

// Removing the last handler leaves an empty list under the name, which tryHandle treats like an
// unknown name. A run already under way has its own copy and still calls the removed handler.
void PlatformFFI::unregisterEventHandler(const QString& name, const QString& key)
{
    print(QStringLiteral("unregisterEventHandler ") + name + QLatin1Char(' ') + key);
    auto it = handlers_.find(name);
    if (it == handlers_.end()) {
        return;
    }
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == key; }),
               list.end());
}

QFuture<bool> PlatformFFI::tryHandle(const QVariantMap& event)
{
    // An event without a name takes the same path as one nobody registered for: the answer is
    // false.
    const QVariant name = event.value(QStringLiteral("name"));
    auto it = name.isValid() ? handlers_.find(name.toString()) : handlers_.end();
    if (it == handlers_.end() || it->second.empty()) {
        return coro::ready(false);
    }
    // A copy, so handlers that register or remove handlers don't disturb
    // the run in progress.
    std::vector<EventHandler> list;
    for (const auto& entry : it->second) {
        list.push_back(entry.second);
    }
    return runHandlers(std::move(list), event);
}

// The list and the event are parameters by value, so they live in the coroutine's frame across
// each wait. An exception other than a cancellation leaves the loop, so later handlers are skipped
// and the caller's wait fails. A cancelled handler still counts as having run.
QFuture<bool> PlatformFFI::runHandlers(std::vector<EventHandler> handlers, QVariantMap event)
{
    for (const EventHandler& handler : handlers) {
        try {
            co_await handler(event);
        } catch (const coro::Canceled&) {
            // A handler whose owner went is done with the event; the next one runs.
        }
    }
    co_return true;
}

// Replaces the previous callback; an empty one switches the fallback off, since handleGlobalEvent
// tests it before the call.
QFuture<void> PlatformFFI::setEventCallback(EventHandler callback)
{
    fallback_ = std::move(callback);
    return coro::ready();
}

quint64 PlatformFFI::getRgbaSize(const QUuid& sessionId, int display)
{
    return core().sessionGetRgbaSize(sessionId, static_cast<quint64>(display));
}

// The function returns a bare pointer, so the span's size is the caller's length, taken unchecked;
// it has to match the current frame, whose size getRgbaSize reports. No frame gives nullopt.
std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int display, quint64 length)
{
    if (!frameFunction_) {
        return std::nullopt;
    }
    // The bytes are held in a local because constData() points into them and must stay valid
    // during the call.
    const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
    const uint8_t* frame = frameFunction_(id.constData(), static_cast<int32_t>(display));
    if (!frame) {
        return std::nullopt;
    }
    return std::span<const uint8_t>(frame, static_cast<size_t>(length));
}

void PlatformFFI::nextRgba(const QUuid& sessionId, int display)
{
    core().sessionNextRgba(sessionId, static_cast<quint64>(display));
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, int display, quint64 texture)
{
    core().sessionRegisterPixelbufferTexture(sessionId, static_cast<quint64>(display), texture);
}

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, int display, quint64 texture)
{
    core().sessionRegisterGpuTexture(sessionId, static_cast<quint64>(display), texture);
}

QString PlatformFFI::translate(const QString& name, const QString& locale)
{
    return core().translate(name, locale);
}

QFuture<bool> PlatformFFI::invokeMethod()
{
    return coro::ready(false);
}

// Asks without throwing, unlike core(), so it can be called before init().
bool coreBound(engine::Engine& engine)
{
    return engine.registry().get<PlatformFFI>().hasBinding();
}

} // namespace app
