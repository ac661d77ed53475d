/*
 * Turns the core's clients-state JSON into Client records and drives the local service's start.
 * startService marks the model started, redirects the event listener, asks the core to start and,
 * once that succeeds, calls updateClientState, which fetches the text, runs it through
 * parseClientsState and swaps the list. Core calls are asynchronous: their callbacks hold the
 * model through a QPointer and the caller's future through a shared promise, so the future
 * completes even if the model is gone. Connection events take a separate path into clientEvents_
 * and leave the client list alone.
 */
#include "models/model/server_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/logging/log_categories.h"
#include "models/model/async_util.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/platform_model/platform_ffi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>

#include <limits>
#include <memory>
#include <stdexcept>

namespace app {
namespace {

// Builds the text that parseClientsState later logs: key "id" with "an integer" gives: "id" is not
// an integer, the key in quotes.
[[noreturn]] void typeError(const char* key, const char* expected)
{
    throw std::runtime_error(std::string("\"") + key + "\" is not " + expected);
}

// A missing key yields an undefined value, which is no bool, so absent, null, 1 and "true" all
// throw alike.
bool readBool(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isBool()) {
        typeError(key, "a bool");
    }
    return v.toBool();
}

// An empty text passes; a missing key or null throws, so port_forward has to be sent even when
// there is nothing to forward.
QString readText(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString()) {
        typeError(key, "a text");
    }
    return v.toString();
}

// QJsonDocument takes only an object or an array as its root, so other values are wrapped in an
// array and the brackets cut off again: the number 5 becomes [5], then 5.
QString compact(const QJsonValue& value)
{
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

Client Client::fromJson(const QJsonObject& json)
{
    Client c;
    const QJsonValue id = json.value(QStringLiteral("id"));
    // toInteger falls back to 0 for a number with a fraction, so 1.5 is compared with 0 and
    // rejected. 2147483648 passes that comparison but exceeds the int range, which the limits
    // catch before the cast below could change its value.
    if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInteger()) ||
        id.toInteger() < std::numeric_limits<int>::min() || id.toInteger() > std::numeric_limits<int>::max()) {
        typeError("id", "an integer");
    }
    c.id = static_cast<int>(id.toInteger());
    c.authorized = readBool(json, "authorized");
    c.isFileTransfer = readBool(json, "is_file_transfer");
    c.isViewCamera = readBool(json, "is_view_camera");
    // Absent or null keeps the default false; any other non-bool still throws through readBool.
    const QJsonValue terminal = json.value(QStringLiteral("is_terminal"));
    if (!terminal.isUndefined() && !terminal.isNull()) {
        c.isTerminal = readBool(json, "is_terminal");
    }
    c.portForward = readText(json, "port_forward");
    c.name = readText(json, "name");
    c.peerId = readText(json, "peer_id");
    c.keyboard = readBool(json, "keyboard");
    c.clipboard = readBool(json, "clipboard");
    c.audio = readBool(json, "audio");
    c.file = readBool(json, "file");
    c.restart = readBool(json, "restart");
    c.recording = readBool(json, "recording");
    c.blockInput = readBool(json, "block_input");
    c.disconnected = readBool(json, "disconnected");
    c.fromSwitch = readBool(json, "from_switch");
    c.inVoiceCall = readBool(json, "in_voice_call");
    c.incomingVoiceCall = readBool(json, "incoming_voice_call");
    return c;
}

std::optional<QList<Client>> parseClientsState(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        const QString why =
            error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list");
        qCDebug(lcModels).noquote() << QStringLiteral("Failed to decode clientsJson: '%1', error %2").arg(text, why);
        return std::nullopt;
    }
    QList<Client> clients;
    for (const QJsonValue& element : doc.array()) {
        // The try sits inside the loop so that a bad record costs only itself: a list of a good
        // record, 5 and another good record gives two clients.
        try {
            if (!element.isObject()) {
                throw std::runtime_error("not an object");
            }
            clients.append(Client::fromJson(element.toObject()));
        } catch (const std::exception& e) {
            qCDebug(lcModels).noquote() << QStringLiteral("Failed to decode clientJson '%1', error %2")
                                               .arg(compact(element), QString::fromUtf8(e.what()));
        }
    }
    return clients;
}

ServerModel::ServerModel(FFI& owner) : ChangeNotifier(&owner), owner_(&owner) {}

QFuture<void> ServerModel::startService()
{
    // Set and announced before the engine check, so the model counts as started even when there is
    // no engine to ask.
    serviceStarted_ = true;
    notifyListeners();
    if (!owner_ || !owner_->engine()) {
        return model_async::ready();
    }
    owner_->ffiModel().updateEventListener(owner_->sessionId(), QString());
    serviceError_.setValue(QString());
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The callbacks may run after the model is destroyed; self is then null, and only the promise
    // is completed.
    QPointer<ServerModel> self(this);
    // Shared by a call that throws at once and a future that fails later. The error text is stored
    // before the promise finishes, so whoever waits on the future finds serviceError already set.
    auto failed = [self, promise](std::exception_ptr error) {
        if (self) {
            const QString text = model_async::errorText(error);
            qCWarning(lcModels).noquote() << QStringLiteral("starting the service failed: ") + text;
            self->serviceError_.setValue(text);
        }
        promise->setException(error);
        promise->finish();
    };
    QFuture<void> started;
    try {
        started = owner_->engine()->registry().get<PlatformFFI>().ffiBind().mainStartService();
    } catch (...) {
        failed(std::current_exception());
        return promise->future();
    }
    model_async::whenFinished(started, [self, promise, failed](QFuture<void>, std::exception_ptr error) {
        if (error) {
            // The clients are not reloaded for a service that did not start.
            failed(error);
            return;
        }
        if (self) {
            // The reload's future is dropped: the caller learns that the service started, not that
            // the clients have arrived, and a failed reload does not fail the start.
            self->updateClientState();
        }
        promise->finish();
    });
    return promise->future();
}

QFuture<void> ServerModel::updateClientState()
{
    if (!owner_ || !owner_->engine()) {
        return model_async::ready();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ServerModel> self(this);
    QFuture<QString> state;
    try {
        state = owner_->engine()->registry().get<PlatformFFI>().ffiBind().cmGetClientsState();
    } catch (...) {
        promise->setException(std::current_exception());
        promise->finish();
        return promise->future();
    }
    model_async::whenFinished(state, [self, promise](QFuture<QString> f, std::exception_ptr error) {
                                  if (error) {
                                      promise->setException(error);
                                  } else if (self) {
                                      // Text that is no JSON list leaves the old clients in place,
                                      // and the future still completes without an error; only a
                                      // failed core call is passed on as an exception.
                                      if (auto clients = parseClientsState(f.result())) {
                                          const auto before = self->clients_.size();
                                          // The new records are stored even when the count is
                                          // equal, as when one client replaces another; listeners
                                          // are then not told, but clients() already returns the
                                          // new list.
                                          self->clients_ = std::move(*clients);
                                          if (self->clients_.size() != before) {
                                              self->notifyListeners();
                                          }
                                      }
                                  }
                                  promise->finish();
                              });
    return promise->future();
}

void ServerModel::addConnection(const QVariantMap& event)
{
    // Additions, removals and voice-call changes share this one list, so a reader sees them in
    // order of arrival.
    clientEvents_.append(event);
    notifyListeners();
}

void ServerModel::onClientRemove(const QVariantMap& event)
{
    clientEvents_.append(event);
    notifyListeners();
}

void ServerModel::updateVoiceCallState(const QVariantMap& event)
{
    clientEvents_.append(event);
    notifyListeners();
}

void ServerModel::setShowElevation(bool show)
{
    if (showElevation_ != show) {
        showElevation_ = show;
        notifyListeners();
    }
}

} // namespace app
