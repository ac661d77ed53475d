/*
 * Logs a session in to the test peer without a user. Construction registers the session object and
 * builds its event switch, start() adds and starts the core's session, and from then on the event
 * stream drives handleEvent(), which answers the password prompt and reports login. Setup errors,
 * prompts it cannot answer and the stream's end all go through fail(), which stays silent after
 * login or a first failure.
 */
#include "gallery/test_session.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/platform/platform_ffi.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace app {
namespace {

FFI& registeredSession(engine::Engine& engine, const QUuid& id)
{
    // The caller keeps only a reference, so the object must stay in the registry for as long as
    // that reference is used.
    auto session = std::make_shared<FFI>(id, nullptr, &engine);
    engine.registry().put<FFI>(id, session);
    return *session;
}

} // namespace

QString TestSession::peerPassword()
{
    // An unset variable and an empty one both give the default.
    const QString given = qEnvironmentVariable("PELLORA_TEST_PEER_PASSWORD");
    return given.isEmpty() ? QStringLiteral("test-peer") : given;
}

TestSession::TestSession(engine::Engine& engine, QString peerId, QString password)
    : engine_(engine), id_(QUuid::createUuid()), peerId_(std::move(peerId)), password_(std::move(password)),
      session_(registeredSession(engine, id_)), eventSwitch_(session_.ffiModel().startEventListener(id_, peerId_))
{
    ConnectionTypeState::init(engine_, peerId_);
}

TestSession::~TestSession()
{
    // Cancelled first: the stream's callbacks hold this object, and closing the session could
    // otherwise reach them during destruction.
    events_.cancel();
    try {
        coreOf(engine_).sessionClose(id_);
    } catch (const std::exception&) {
        // A session that never started has nothing to close.
    }
    engine_.registry().remove<FFI>(id_);
    ConnectionTypeState::remove(engine_, peerId_);
}

void TestSession::start()
{
    bridge::PelloraImpl& core = coreOf(engine_);
    const QString error = core.sessionAddSync(id_, peerId_, false, false, false, false, false, QString(), false,
                                              QString(), false, std::nullopt);
    // An empty string means the session was added; otherwise it is never started.
    if (!error.isEmpty()) {
        fail(error);
        return;
    }
    events_ = core.sessionStart(id_, peerId_).listen(
        [this](const bridge::EventToUI& item) {
            if (const auto* event = std::get_if<bridge::EventToUI_Event>(&item)) {
                handleEvent(event->field0);
            }
        },
        [this](const std::exception_ptr&) { fail(QStringLiteral("the session's event stream failed")); },
        [this] { fail(QStringLiteral("the session ended")); });
}

void TestSession::handleEvent(const QString& json)
{
    const QVariantMap event = QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
    // The session object takes the event before loggedIn is emitted, so listeners find it up to
    // date. Malformed JSON arrives here as an empty map and matches no branch below.
    eventSwitch_(event);
    const QString name = event.value(QStringLiteral("name")).toString();
    const QString type = event.value(QStringLiteral("type")).toString();
    if (name == QLatin1String("peer_info") && !loggedIn_) {
        // Set before the signal, so a later peer_info does not announce login again.
        loggedIn_ = true;
        emit loggedIn();
    } else if (name == QLatin1String("msgbox") && type == QLatin1String("input-password")) {
        coreOf(engine_).sessionLogin(id_, QString(), QString(), password_, false);
    } else if (name == QLatin1String("msgbox") && type == QLatin1String("re-input-password")) {
        fail(QStringLiteral("the test peer took another password than PELLORA_TEST_PEER_PASSWORD"));
    } else if (name == QLatin1String("msgbox") &&
               (type == QLatin1String("session-login") || type == QLatin1String("session-login-password") ||
                type == QLatin1String("input-2fa"))) {
        fail(QStringLiteral("the test peer asks for \"%1\", which the session cannot answer yet").arg(type));
    }
}

void TestSession::fail(const QString& why)
{
    // The stream also ends after a successful login, which is no failure to report.
    if (ended_ || loggedIn_) {
        return;
    }
    ended_ = true;
    emit failed(why);
}

} // namespace app
