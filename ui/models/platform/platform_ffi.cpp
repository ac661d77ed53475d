#include "models/platform/platform_ffi.h"

#include "engine/engine.h"
#include "bridge/bridge_errors.h"
#include "bridge/pellora_impl.h"
#include "bridge/pellora_platform.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/platform/native_model.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <stdexcept>

namespace app {
namespace {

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

// Calls back once the future is done, with its failure or null, unless the
// context has gone by then.
template <class T, class F>
void whenSettled(QObject* context, QFuture<T> future, F callback)
{
    model_async::onFinished(context, future, [callback](QFuture<T> done) mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                done.waitForFinished();
                callback(std::exception_ptr{});
            } else {
                T value = done.result();
                callback(std::exception_ptr{}, value);
            }
        } catch (...) {
            if constexpr (std::is_void_v<T>) {
                callback(std::current_exception());
            } else {
                callback(std::current_exception(), T{});
            }
        }
    });
}

} // namespace

PlatformFFI::PlatformFFI(engine::Engine& engine)
    : engine_(engine), lookup_(bridge::processImageLookup())
{
    setObjectName(QStringLiteral("PlatformFFI"));
}

PlatformFFI::~PlatformFFI()
{
    globalEvents_.cancel();
    // A handler may hold the last reference to an object that unregisters its
    // own handlers when it goes: let go of them while the maps are whole, so
    // such a call finds them empty instead of half destroyed.
    auto handlers = std::move(handlers_);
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

bridge::PelloraImpl& PlatformFFI::ffiBind()
{
    if (!ffiBind_) {
        throw std::logic_error("the core binding is used before PlatformFFI::init built it");
    }
    return *ffiBind_;
}

QFuture<void> PlatformFFI::init(const QString& appType, int windowId)
{
    if (started_) {
        return QtFuture::makeReadyFuture();
    }
    started_ = true;
    appType_ = appType;
    print(QStringLiteral("initializing FFI ") + appType);
    QString guid;
    QString name;
    try {
        frameFunction_ = reinterpret_cast<FrameFunction>(lookup_ ? lookup_("session_get_rgba") : nullptr);
        if (!frameFunction_) {
            throw bridge::SymbolLookupError("session_get_rgba");
        }
        QString error;
        documentsDirectory_ = app::documentsDirectory(&error);
        if (!error.isEmpty()) {
            print(QStringLiteral("Failed to get documents directory: ") + error);
            documentsDirectory_.clear();
        }
        ffiBind_ = std::make_unique<bridge::PelloraImpl>(std::make_unique<bridge::PelloraPlatform>(&engine_, lookup_));
        if (isMain()) {
            ffiBind_->mainStartIpcUrlServer();
        }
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
        return QtFuture::makeReadyFuture();
    }

    auto steps = std::make_shared<std::vector<std::function<QFuture<void>()>>>();
    bridge::PelloraImpl* api = ffiBind_.get();
    if (appType == QLatin1String("cm")) {
        steps->push_back([api] { return api->cmInit(); });
    }
    const QString home = homeDirectory_;
    const QString docs = documentsDirectory_;
    steps->push_back([api, guid] { return api->mainDeviceId(guid); });
    steps->push_back([api, name] { return api->mainDeviceName(name); });
    steps->push_back([api, home] { return api->mainSetHomeDir(home); });
    steps->push_back([api, docs] { return api->mainInit(docs, QString()); });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    runStartSteps(steps, 0, promise);
    return done;
}

void PlatformFFI::runStartSteps(std::shared_ptr<std::vector<std::function<QFuture<void>()>>> steps, size_t index,
                                std::shared_ptr<QPromise<void>> promise)
{
    if (index >= steps->size()) {
        emit started();
        promise->finish();
        return;
    }
    QFuture<void> step;
    try {
        step = (*steps)[index]();
    } catch (...) {
        printStartFailure(std::current_exception());
        promise->finish();
        return;
    }
    whenSettled(this, step, [this, steps, index, promise](std::exception_ptr error) {
        if (error) {
            printStartFailure(error);
            promise->finish();
            return;
        }
        runStartSteps(steps, index + 1, promise);
    });
}

void PlatformFFI::printStartFailure(const std::exception_ptr& error)
{
    print(QStringLiteral("initialize failed: ") + describe(error) + QLatin1Char('\n') + bridge::currentStackTrace());
}

void PlatformFFI::startGlobalEventStream(int windowId)
{
    QString type = appType_;
    if (type == QLatin1String("remote")) {
        type += QLatin1Char(',') + QString::number(windowId);
    }
    globalEvents_ = ffiBind_->startGlobalEventStream(type).listen(
        [this](const QString& item) { dispatchGlobalEvent(item); },
        [](const std::exception_ptr& error) { print(QStringLiteral("global event stream ended: ") + describe(error)); });
}

void PlatformFFI::dispatchGlobalEvent(const QString& text)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        print(QStringLiteral("json.decode fail(): ") + parseError.errorString());
        return;
    }
    if (!doc.isObject()) {
        print(QStringLiteral("json.decode fail(): the event is not a JSON object: ") + text);
        return;
    }
    const QVariantMap event = doc.object().toVariantMap();
    QFuture<bool> handled;
    try {
        handled = tryHandle(event);
    } catch (...) {
        print(QStringLiteral("json.decode fail(): ") + describe(std::current_exception()));
        return;
    }
    whenSettled(this, handled, [this, event](std::exception_ptr error, bool ran) {
        if (error) {
            print(QStringLiteral("json.decode fail(): ") + describe(error));
            return;
        }
        if (ran || !fallback_) {
            return;
        }
        QFuture<void> fallbackDone;
        try {
            fallbackDone = fallback_(event);
        } catch (...) {
            print(QStringLiteral("json.decode fail(): ") + describe(std::current_exception()));
            return;
        }
        whenSettled(this, fallbackDone, [](std::exception_ptr e) {
            if (e) {
                print(QStringLiteral("json.decode fail(): ") + describe(e));
            }
        });
    });
}

bool PlatformFFI::registerEventHandler(const QString& name, const QString& key, EventHandler handler, bool replace)
{
    print(QStringLiteral("registerEventHandler ") + name + QLatin1Char(' ') + key);
    auto& list = handlers_[name];
    for (auto& [k, h] : list) {
        if (k == key) {
            if (!replace) {
                return false;
            }
            h = std::move(handler);
            return true;
        }
    }
    list.emplace_back(key, std::move(handler));
    return true;
}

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
    const QVariant name = event.value(QStringLiteral("name"));
    auto it = name.isValid() ? handlers_.find(name.toString()) : handlers_.end();
    if (it == handlers_.end() || it->second.empty()) {
        return QtFuture::makeReadyFuture(false);
    }
    // A copy, so handlers that register or remove handlers don't disturb
    // the run in progress.
    auto list = std::make_shared<std::vector<EventHandler>>();
    for (const auto& entry : it->second) {
        list->push_back(entry.second);
    }
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> result = promise->future();
    runHandlers(list, 0, event, promise);
    return result;
}

void PlatformFFI::runHandlers(std::shared_ptr<std::vector<EventHandler>> handlers, size_t index, QVariantMap event,
                              std::shared_ptr<QPromise<bool>> promise)
{
    if (index >= handlers->size()) {
        promise->addResult(true);
        promise->finish();
        return;
    }
    QFuture<void> step;
    try {
        step = (*handlers)[index](event);
    } catch (...) {
        promise->setException(std::current_exception());
        promise->finish();
        return;
    }
    whenSettled(this, step, [this, handlers, index, event, promise](std::exception_ptr error) {
        if (error) {
            promise->setException(error);
            promise->finish();
            return;
        }
        runHandlers(handlers, index + 1, event, promise);
    });
}

QFuture<void> PlatformFFI::setEventCallback(EventHandler callback)
{
    fallback_ = std::move(callback);
    return QtFuture::makeReadyFuture();
}

quint64 PlatformFFI::getRgbaSize(const QUuid& sessionId, int display)
{
    return ffiBind().sessionGetRgbaSize(sessionId, static_cast<quint64>(display));
}

std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid& sessionId, int display, quint64 length)
{
    if (!frameFunction_) {
        return std::nullopt;
    }
    const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();
    const uint8_t* frame = frameFunction_(id.constData(), static_cast<int32_t>(display));
    if (!frame) {
        return std::nullopt;
    }
    return std::span<const uint8_t>(frame, static_cast<size_t>(length));
}

void PlatformFFI::nextRgba(const QUuid& sessionId, int display)
{
    ffiBind().sessionNextRgba(sessionId, static_cast<quint64>(display));
}

void PlatformFFI::registerPixelbufferTexture(const QUuid& sessionId, int display, quint64 texture)
{
    ffiBind().sessionRegisterPixelbufferTexture(sessionId, static_cast<quint64>(display), texture);
}

void PlatformFFI::registerGpuTexture(const QUuid& sessionId, int display, quint64 texture)
{
    ffiBind().sessionRegisterGpuTexture(sessionId, static_cast<quint64>(display), texture);
}

QString PlatformFFI::translate(const QString& name, const QString& locale)
{
    return ffiBind().translate(name, locale);
}

QFuture<bool> PlatformFFI::invokeMethod()
{
    return QtFuture::makeReadyFuture(false);
}

bool coreBound(engine::Engine& engine)
{
    return engine.registry().get<PlatformFFI>().hasBinding();
}

} // namespace app
