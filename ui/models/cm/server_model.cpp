/*
 * Keeps the list of clients connected to this computer, with the service status, ID and password
 * texts shown beside it. Events from the core change single clients, while a repeating tick polls
 * the status and, in the connection manager, checks the number of clients and reloads the list on
 * a mismatch. Clients and tabs must stay in the same order, because a tab is removed or selected
 * by its client's index. Work that waits on the scheduler or the core can outlive the timer that
 * began it, so it compares generation numbers before it acts.
 */
#include "models/cm/server_model.h"

#include "engine/engine.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/home/online_status.h"
#include "models/platform/core_access.h"
#include "models/session/chat_model.h"
#include "models/shell/debouncer.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "models/base/future_coroutine.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <limits>
#include <memory>
#include <stdexcept>

namespace app {
namespace {

// Throws in every case, so the readers need no return after it. The message reads, for example,
// "name" is not a text, with the key in quotes.
[[noreturn]] void typeError(const char* key, const char* expected)
{
    throw std::runtime_error(std::string("\"") + key + "\" is not " + expected);
}

bool readBool(const QJsonObject& json, const char* key)
{
    // A missing or null key fails here as well, because its value is not a bool. fromJson has to
    // test optional keys before it calls this.
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isBool()) {
        typeError(key, "a bool");
    }
    return v.toBool();
}

QString readText(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString()) {
        typeError(key, "a text");
    }
    return v.toString();
}

// A JSON document takes only an object or an array at its top. Any other value is wrapped in an
// array and the outer brackets are cut off again: 5 becomes "[5]" and then "5".
QString compact(const QJsonValue& value)
{
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The pause between two status ticks.
constexpr int kTickMs = 500;
// The wait between adding an authorized client's tab and minimising the window.
constexpr int kMinimizeMs = 3000;
// The 13th empty tick in a row closes the connection-manager window.
constexpr int kEmptyTicksBeforeClose = 12;

} // namespace

Client Client::fromJson(const QJsonObject& json)
{
    Client c;
    const QJsonValue id = json.value(QStringLiteral("id"));
    // A number with a fraction, such as 1.5, differs from its integer form and is refused. The
    // range is tested before the cast below, which would otherwise turn a large id into another
    // one.
    if (!id.isDouble() || id.toDouble() != static_cast<double>(id.toInteger()) ||
        id.toInteger() < std::numeric_limits<int>::min() || id.toInteger() > std::numeric_limits<int>::max()) {
        typeError("id", "an integer");
    }
    c.id = static_cast<int>(id.toInteger());
    c.authorized = readBool(json, "authorized");
    c.isFileTransfer = readBool(json, "is_file_transfer");
    c.isViewCamera = readBool(json, "is_view_camera");
    const QJsonValue terminal = json.value(QStringLiteral("is_terminal"));
    // The one key that may be missing or null, in which case the field keeps its default. When
    // present it must be a bool like the others.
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

QJsonObject Client::toJson() const
{
    // Inserted in the record's order; QJsonObject itself keeps keys sorted,
    // which no reader of the record minds.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("authorized"), authorized},
                       {QStringLiteral("is_file_transfer"), isFileTransfer},
                       {QStringLiteral("is_view_camera"), isViewCamera},
                       {QStringLiteral("is_terminal"), isTerminal},
                       {QStringLiteral("port_forward"), portForward},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("peer_id"), peerId},
                       {QStringLiteral("keyboard"), keyboard},
                       {QStringLiteral("clipboard"), clipboard},
                       {QStringLiteral("audio"), audio},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("restart"), restart},
                       {QStringLiteral("recording"), recording},
                       {QStringLiteral("block_input"), blockInput},
                       {QStringLiteral("disconnected"), disconnected},
                       {QStringLiteral("from_switch"), fromSwitch},
                       {QStringLiteral("in_voice_call"), inVoiceCall},
                       {QStringLiteral("incoming_voice_call"), incomingVoiceCall}};
}

ClientType Client::type() const
{
    // The order of the tests matters when a record has several marks: file transfer wins over
    // camera, camera over terminal, terminal over port forwarding. A record with none of them is a
    // remote session.
    if (isFileTransfer) {
        return ClientType::file;
    }
    if (isViewCamera) {
        return ClientType::camera;
    }
    if (isTerminal) {
        return ClientType::terminal;
    }
    if (!portForward.isEmpty()) {
        return ClientType::portForward;
    }
    return ClientType::remote;
}

bool Client::sameRecord(const Client& other) const
{
    // Compares the JSON forms, so whatever toJson leaves out, such as the unread count, makes no
    // difference.
    return toJson() == other.toJson();
}

// Callers must tell nullopt from an empty list: the first means the text was unreadable, the
// second that there are no clients. A single bad element is logged and left out, and the rest
// still load.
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

bool oneTimePasswordShown(const QString& approveMode, const QString& verificationMethod)
{
    // Either setting is enough to hide the password. Values other than these two, empty ones
    // included, leave it shown.
    return approveMode != QLatin1String("click") && verificationMethod != QLatin1String("use-permanent-password");
}

ServerModel::ServerModel(FFI& owner)
    : ChangeNotifier(&owner), owner_(&owner), clientTabs_(new DesktopTabController(DesktopTabType::cm, nullptr, this)),
      scheduler_(&loopScheduler())
{
    // A placeholder for both fields until fetchID and updatePasswordModel bring real values. The
    // English text stays when there is no engine or no translation registered.
    QString generating = QStringLiteral("Generating ...");
    if (owner.engine()) {
        if (auto translation = owner.engine()->registry().find<Translation>()) {
            generating = translation->translate(generating);
        }
    }
    serverId_.setText(generating);
    password_.setText(generating);
}

ServerModel::~ServerModel() = default;

void ServerModel::setScheduler(Scheduler* scheduler)
{
    // Null brings back the event loop's scheduler, so the pointer can be used everywhere without a
    // check.
    scheduler_ = scheduler ? scheduler : &loopScheduler();
}

bool ServerModel::inConnectionManager() const
{
    if (!owner_ || !owner_->engine()) {
        return false;
    }
    // No registered role counts as not being the connection manager, which keeps other windows
    // from showing or hiding it.
    auto role = owner_->engine()->registry().find<WindowRole>();
    return role && role->role() == DesktopType::cm;
}

std::optional<Client> ServerModel::clientOf(int id) const
{
    const int i = indexOf(id);
    // The caller gets a copy; setting its plain fields does not change the listed client.
    return i < 0 ? std::nullopt : std::optional<Client>(clients_[i]);
}

int ServerModel::indexOf(int id) const
{
    for (int i = 0; i < clients_.size(); ++i) {
        if (clients_[i].id == id) {
            return i;
        }
    }
    return -1;
}

void ServerModel::showWindow()
{
    // hideCm_ holds back showing only. hideWindow does not ask for it, so the window can be hidden
    // at any time.
    if (windowOps_ && inConnectionManager() && !hideCm_) {
        windowOps_->showCm();
    }
}

void ServerModel::hideWindow()
{
    if (windowOps_ && inConnectionManager()) {
        windowOps_->hideCm();
    }
}

void ServerModel::startStatusTick()
{
    // A start while already ticking is ignored; otherwise two chains of ticks would run side by
    // side.
    if (ticking_ || !owner_ || !owner_->engine()) {
        return;
    }
    ticking_ = true;
    scheduleTick();
    // A tick at once when the core's options are there already.
    const unsigned generation = tickGeneration_;
    QPointer<ServerModel> self(this);
    // The first timed tick is still 500 ms away, so this task asks the core whether its options
    // are synced and, if so, ticks right away. The generation check drops the task when the timer
    // was stopped, or stopped and started again, before it ran.
    scheduler_->after(0, [self, generation] {
        if (!self || !self->ticking_ || self->tickGeneration_ != generation || !self->owner_) {
            return;
        }
        QFuture<bool> synced;
        try {
            synced = coreOf(*self->owner_->engine()).optionSynced();
        } catch (const std::exception& e) {
            qCDebug(lcModels).noquote() << QStringLiteral("option_synced failed: ") + QString::fromUtf8(e.what());
            return;
        }
        coro::onResult(self.data(), synced, [self](bool isSynced) {
            if (self->ticking_ && isSynced) {
                self->statusTick();
            }
        });
    });
}

void ServerModel::stopStatusTick()
{
    ticking_ = false;
    // Tasks already scheduled are not withdrawn. They carry the number they were scheduled under
    // and return when it no longer matches. The flag alone would not do, since a quick restart
    // sets it again and the old chain would run on beside the new one.
    ++tickGeneration_;
}

void ServerModel::scheduleTick()
{
    const unsigned generation = tickGeneration_;
    QPointer<ServerModel> self(this);
    scheduler_->after(kTickMs, [self, generation] {
        if (!self || !self->ticking_ || self->tickGeneration_ != generation) {
            return;
        }
        // The next tick is scheduled before this one runs, so a tick that is slow or fails cannot
        // break the chain.
        self->scheduleTick();
        coro::onResult(self.data(), self->statusTick(), [] {}, [](const QString& failure) {
            qCDebug(lcModels).noquote() << QStringLiteral("service status tick failed: ") + failure;
        });
    });
}

QFuture<void> ServerModel::statusTick()
{
    if (!owner_ || !owner_->engine()) {
        co_return;
    }
    auto& core = coreOf(*owner_->engine());
    // A tick of the timer that was stopped while it waited changes nothing.
    const std::optional<unsigned> timer = ticking_ ? std::optional<unsigned>(tickGeneration_) : std::nullopt;
    const QString text = co_await core.mainGetConnectStatus();
    // For a call made while no timer runs, timer is empty and the test is passed over, so such a
    // tick takes effect in any case.
    if (timer && *timer != tickGeneration_) {
        co_return;
    }
    QString why;
    const auto status = parseConnectStatus(text, &why);
    if (!status) {
        // The exception travels in the returned future. scheduleTick logs it, and its next tick
        // tries again.
        throw std::runtime_error("connection status: " + why.toStdString());
    }
    // Listeners hear of a changed status, not of every tick.
    if (status->statusNum != serviceStatus_) {
        serviceStatus_ = static_cast<int>(status->statusNum);
        notifyListeners();
    }
    if (inConnectionManager()) {
        co_await checkClients(timer);
    }
    // Tested again, because the timer may have been stopped while checkClients waited for the
    // core.
    if (timer && *timer != tickGeneration_) {
        co_return;
    }
    // Not awaited, so the tick's future completes without waiting for the password refresh.
    updatePasswordModel();
}

QFuture<void> ServerModel::checkClients(std::optional<unsigned> timer)
{
    auto& core = coreOf(*owner_->engine());
    const std::optional<QString> mismatch =
        co_await core.cmCheckClientsLength(static_cast<quintptr>(clients_.size()));
    if (timer && *timer != tickGeneration_) {
        co_return;
    }
    if (mismatch) {
        qCDebug(lcModels) << "clients not match!";
        // This tick leaves the empty count alone, neither raising nor clearing it; a later tick
        // judges the reloaded list.
        updateClientState();
        co_return;
    }
    if (!clients_.isEmpty()) {
        // Only ticks in a row count towards closing, so one that finds a client starts the count
        // over.
        emptyTickCount_ = 0;
        showWindow();
        co_return;
    }
    hideWindow();
    // Holds the count before this tick, so it is 12 on the 13th empty tick, about 6 seconds after
    // the first. windowClosed_ keeps a later run of empty ticks from asking for the close again.
    const int before = emptyTickCount_++;
    if (before == kEmptyTicksBeforeClose && !windowClosed_) {
        windowClosed_ = true;
        if (windowOps_) {
            windowOps_->closeCm();
        }
    }
}

QString ServerModel::verificationMethod() const
{
    // An unset or unknown method reads as both passwords. The member keeps the raw text, which
    // updatePasswordModel needs to notice a change of the option.
    if (verificationMethod_ == QLatin1String("use-temporary-password") ||
        verificationMethod_ == QLatin1String("use-permanent-password")) {
        return verificationMethod_;
    }
    return QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const
{
    // Any other text reads as 6, including the empty one held before the options were first read.
    if (passwordLength_ == QLatin1String("6") || passwordLength_ == QLatin1String("8") ||
        passwordLength_ == QLatin1String("10")) {
        return passwordLength_;
    }
    return QStringLiteral("6");
}

QFuture<void> ServerModel::fetchID()
{
    if (!owner_ || !owner_->engine()) {
        co_return;
    }
    const QString id = co_await coreOf(*owner_->engine()).mainGetMyId();
    // An empty answer leaves the ID or the placeholder in place.
    if (id.isEmpty()) {
        co_return;
    }
    // The first answer is stored and announced whatever the field holds, because until then that
    // is the placeholder. After that only a different ID counts.
    if (!idKnown_ || id != serverId_.id()) {
        idKnown_ = true;
        serverId_.setId(id);
        notifyListeners();
    }
}

QFuture<void> ServerModel::updatePasswordModel()
{
    if (!owner_ || !owner_->engine()) {
        co_return;
    }
    auto& core = coreOf(*owner_->engine());
    AppOptions& options = owner_->engine()->registry().get<AppOptions>();
    // The only wait in this function. The options are read after it, so they are compared and
    // stored in one go, with no other code of this thread in between.
    const QString temporary = co_await core.mainGetTemporaryPassword();
    const QString method = options.get(kVerificationMethod);
    const QString length = options.get(kTemporaryPasswordLength);
    const QString approve = options.get(kApproveMode);
    const bool numeric = options.get(kAllowNumericOneTimePassword);
    bool changed = false;
    // Must come before the password text is chosen, since that test reads approveMode_.
    if (approve != approveMode_) {
        approveMode_ = approve;
        changed = true;
    }
    const bool stopped = options.get(kStopService);
    const QString shown = password_.text();
    // A dash is shown where no one-time password applies. Otherwise an empty answer from the core
    // leaves the text as it is.
    if (stopped || method == QLatin1String("use-permanent-password") || approveMode_ == QLatin1String("click")) {
        password_.setText(QStringLiteral("-"));
    } else if (!temporary.isEmpty() && temporary != shown) {
        password_.setText(temporary);
    }
    // Measured against the text from before both branches, so a dash set over a dash is no change.
    changed = changed || password_.text() != shown;
    if (method != verificationMethod_) {
        verificationMethod_ = method;
        changed = true;
    }
    if (length != passwordLength_) {
        // A changed length calls for a new password from the core. On the first read the member is
        // still empty, which only means that the length was not known yet, so the current password
        // stays.
        if (!passwordLength_.isEmpty()) {
            core.mainUpdateTemporaryPassword();
        }
        passwordLength_ = length;
        changed = true;
    }
    // The two branches together notify at most once per call, however many settings changed.
    if (numeric != numericOneTimePassword_) {
        numericOneTimePassword_ = numeric;
        notifyListeners();
    } else if (changed) {
        notifyListeners();
    }
}

QFuture<void> ServerModel::setOption(const TextOptionKey& key, const QString& value)
{
    if (!owner_ || !owner_->engine()) {
        return coro::ready();
    }
    // Only the stored option is written here. The members and the listeners follow when
    // updatePasswordModel next reads the options.
    return owner_->engine()->registry().get<AppOptions>().store(key, value);
}

QFuture<void> ServerModel::setApproveMode(const QString& mode)
{
    return setOption(kApproveMode, mode);
}

QFuture<void> ServerModel::setVerificationMethod(const QString& method)
{
    return setOption(kVerificationMethod, method);
}

QFuture<void> ServerModel::setTemporaryPasswordLength(const QString& length)
{
    return setOption(kTemporaryPasswordLength, length);
}

QFuture<void> ServerModel::switchAllowNumericOneTimePassword()
{
    if (!owner_ || !owner_->engine()) {
        return coro::ready();
    }
    // The new value is the opposite of the one updatePasswordModel last read.
    return owner_->engine()->registry().get<AppOptions>().store(kAllowNumericOneTimePassword,
                                                                !numericOneTimePassword_);
}

QFuture<void> ServerModel::startService()
{
    // Raised and announced before the core has answered. A failure is told separately, through
    // serviceError_ and the returned future.
    serviceStarted_ = true;
    notifyListeners();
    if (!owner_ || !owner_->engine()) {
        co_return;
    }
    owner_->ffiModel().updateEventListener(owner_->sessionId(), QString());
    // Clears the error of an earlier attempt before the new one begins.
    serviceError_.setValue(QString());
    try {
        co_await coreOf(*owner_->engine()).mainStartService();
    } catch (...) {
        // The clients are not reloaded for a service that did not start.
        const QString text = coro::errorText(std::current_exception());
        qCWarning(lcModels).noquote() << QStringLiteral("starting the service failed: ") + text;
        serviceError_.setValue(text);
        // Passed on so that the returned future fails too and a waiting caller learns of it.
        throw;
    }
    updateClientState();
}

QFuture<void> ServerModel::updateClientState()
{
    if (!owner_ || !owner_->engine()) {
        co_return;
    }
    const QString text = co_await coreOf(*owner_->engine()).cmGetClientsState();
    auto clients = parseClientsState(text);
    // Unreadable text leaves the present list and tabs alone, while an empty list goes on and
    // clears them.
    if (!clients) {
        co_return;
    }
    // The unread counts belong to the connections, not to the records the
    // core reports: a connection listed before keeps its count.
    for (Client& c : *clients) {
        if (const int i = indexOf(c.id); i >= 0) {
            c.unreadChatMessageCount = clients_[i].unreadChatMessageCount;
        }
    }
    // Must run while clients_ still holds the old list. Records are compared position by position,
    // so a different order counts as a change as well.
    bool changed = clients->size() != clients_.size();
    for (int i = 0; !changed && i < clients->size(); ++i) {
        changed = !(*clients)[i].sameRecord(clients_[i]);
    }
    // Each connection listed again keeps its card, and with it the time it
    // has been connected.
    QHash<int, QObject*> cards;
    for (const Client& c : std::as_const(*clients)) {
        // Taken out before the tabs are cleared, so that the card is no longer part of them by
        // then.
        if (QObject* card = clientTabs_->takePage(QString::number(c.id))) {
            cards.insert(c.id, card);
        }
    }
    clients_.clear();
    clientTabs_->clear();
    for (const Client& c : std::as_const(*clients)) {
        clients_.append(c);
        // take gives null for a client that had no card, and addTab then has the factory make one.
        addTab(c, cards.take(c.id));
    }
    for (QObject* card : std::as_const(cards)) {
        card->deleteLater();
    }
    if (inConnectionManager()) {
        if (clients_.isEmpty()) {
            hideWindow();
        } else {
            showWindow();
        }
    }
    // Window and tabs are brought up to date in any case; listeners are called only when the
    // records differ.
    if (changed) {
        notifyListeners();
    }
}

void ServerModel::addTab(const Client& client, QObject* page)
{
    TabInfo tab;
    // The connection id as text. updateClientState takes cards by this key, and the file log
    // compares it with the selected tab.
    tab.key = QString::number(client.id);
    tab.label = client.name;
    tab.closable = false;
    if (page) {
        tab.page = page;
    } else if (cardFactory_ && clientTabs_->indexOf(tab.key) < 0) {
        // addConnection also comes here for a client that is already listed, so a card is made
        // only when no tab has this key.
        tab.page = cardFactory_(client.id);
    }
    clientTabs_->add(std::move(tab));
    QPointer<ServerModel> self(this);
    // Raised by a later task, which tests its conditions when it runs, as the model may be gone or
    // hideCm_ set by then.
    scheduler_->after(0, [self] {
        if (self && !self->hideCm_ && self->windowOps_ && self->inConnectionManager()) {
            self->windowOps_->cmToFront();
        }
    });
    if (client.authorized) {
        // A newer wait replaces the pending one, so pointer activity in the
        // window stops every minimise that is due.
        const unsigned generation = ++minimizeGeneration_;
        minimizePending_ = true;
        scheduler_->after(kMinimizeMs, [self, generation] {
            if (!self || self->minimizeGeneration_ != generation) {
                return;
            }
            // The wait is over, so cancelMinimize has nothing left to cancel.
            self->minimizePending_ = false;
            if (!self->hideCm_ && self->windowOps_) {
                self->windowOps_->minimizeCm();
            }
        });
    }
    if (owner_) {
        owner_->chatModel().updateConnIdOfKey(MessageKey(client.peerId, client.id));
    }
}

void ServerModel::cancelMinimize()
{
    if (minimizePending_) {
        // Makes the waiting task find another number and return. With no wait pending the function
        // does nothing, so it can be called as often as input arrives.
        ++minimizeGeneration_;
        minimizePending_ = false;
        qCDebug(lcModels) << "CM hidden timer has been canceled";
    }
}

void ServerModel::removeAt(int index)
{
    // An index of -1, as indexOf gives for an unknown id, does nothing; sendLoginResponse relies
    // on this.
    if (index < 0 || index >= clients_.size()) {
        return;
    }
    clients_.removeAt(index);
    // Client and tab share the index. Removing one without the other would shift the pairing of
    // all that follow.
    clientTabs_->remove(index);
}

void ServerModel::addConnection(const QVariantMap& event)
{
    Client client;
    try {
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(event.value(QStringLiteral("client")).toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            throw std::runtime_error(error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                                             : "not an object");
        }
        client = Client::fromJson(doc.object());
    } catch (const std::exception& e) {
        qCDebug(lcModels).noquote() << QStringLiteral("Failed to call loginRequest,error:") +
                                           QString::fromUtf8(e.what());
        return;
    }
    // Looked up before anything is appended, so 0 or more means that the connection was listed
    // before this event.
    const int listed = indexOf(client.id);
    if (client.authorized) {
        if (owner_) {
            // The tag joins the word and the id, such as LOGIN7 for connection 7, so only this
            // client's login dialog goes.
            owner_->dialogManager().dismissByTag(QStringLiteral("LOGIN") + QString::number(client.id));
        }
        if (listed < 0) {
            clients_.append(client);
        } else {
            // A client that was waiting for approval keeps its place, its unread count and the
            // rest of its record; only this flag is taken over.
            clients_[listed].authorized = true;
        }
    } else {
        // A repeated request from a listed connection changes nothing, so it gets no second entry
        // or tab.
        if (listed >= 0) {
            return;
        }
        clients_.append(client);
    }
    addTab(listed >= 0 ? clients_[listed] : client);
    // The device's earlier connection, never the one just listed.
    for (int i = 0; i < clients_.size(); ++i) {
        if (clients_[i].disconnected && clients_[i].peerId == client.peerId && clients_[i].id != client.id) {
            removeAt(i);
            // Removal shifts the entries this loop walks over, so it stops here. One event drops
            // at most one earlier connection.
            break;
        }
    }
    showWindow();
    notifyListeners();
}

void ServerModel::onClientRemove(const QVariantMap& event)
{
    bool ok = false;
    const QString idText = event.value(QStringLiteral("id")).toString();
    const int id = idText.toInt(&ok, 10);
    // The whole text must be a decimal integer. "12a" or a missing id ends here with the list
    // untouched.
    if (!ok) {
        qCDebug(lcModels).noquote() << QStringLiteral("onClientRemove failed,error:") +
                                           QStringLiteral("invalid digit in \"%1\"").arg(idText);
        return;
    }
    // The flag arrives as text, and just "true" removes the client and its tab. Otherwise the
    // client stays listed as disconnected until, for instance, addConnection drops it when the
    // same peer connects again.
    const bool close = event.value(QStringLiteral("close")).toString() == QLatin1String("true");
    const int i = indexOf(id);
    if (i >= 0) {
        if (close) {
            removeAt(i);
        } else {
            clients_[i].disconnected = true;
        }
        if (owner_) {
            owner_->dialogManager().dismissByTag(QStringLiteral("LOGIN") + QString::number(id));
        }
    }
    if (clients_.isEmpty()) {
        hideWindow();
    }
    notifyListeners();
}

void ServerModel::updateVoiceCallState(const QVariantMap& event)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(event.value(QStringLiteral("client")).toString().toUtf8(), &error);
    Client client;
    try {
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            throw std::runtime_error(error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                                             : "not an object");
        }
        client = Client::fromJson(doc.object());
    } catch (const std::exception& e) {
        qCDebug(lcModels).noquote() << QStringLiteral("updateVoiceCallState failed: ") + QString::fromUtf8(e.what());
        return;
    }
    const int i = indexOf(client.id);
    if (i < 0) {
        return;
    }
    // Only the two call flags are taken over. The event still has to carry a complete record,
    // because fromJson refuses one with required keys missing.
    clients_[i].inVoiceCall = client.inVoiceCall;
    clients_[i].incomingVoiceCall = client.incomingVoiceCall;
    if (client.incomingVoiceCall) {
        QPointer<ServerModel> self(this);
        // Unlike the task in addTab, this one does not ask for hideCm_.
        scheduler_->after(0, [self] {
            if (self && self->windowOps_) {
                self->windowOps_->cmToFront();
            }
        });
    }
    notifyListeners();
}

void ServerModel::setShowElevation(bool show)
{
    // Setting the same value again notifies no one.
    if (showElevation_ != show) {
        showElevation_ = show;
        notifyListeners();
    }
}

void ServerModel::sendLoginResponse(const Client& client, bool accepted)
{
    if (!owner_ || !owner_->engine()) {
        return;
    }
    auto& core = coreOf(*owner_->engine());
    core.cmLoginRes(client.id, accepted);
    // Looked up before the list changes. client may itself refer to an entry of clients_, so it
    // must not be read after removeAt.
    const int i = indexOf(client.id);
    if (accepted) {
        if (i >= 0) {
            clients_[i].authorized = true;
        }
        notifyListeners();
    } else {
        removeAt(i);
    }
}

void ServerModel::switchPermission(int id, const QString& name, bool enabled)
{
    const int i = indexOf(id);
    if (i < 0 || !owner_ || !owner_->engine()) {
        return;
    }
    // Every name is passed to the core, even one without a field below. The local flag is set
    // without waiting for the answer.
    coreOf(*owner_->engine()).cmSwitchPermission(id, name, enabled);
    Client& c = clients_[i];
    bool* field = name == QLatin1String("keyboard")    ? &c.keyboard
                  : name == QLatin1String("clipboard") ? &c.clipboard
                  : name == QLatin1String("audio")     ? &c.audio
                  : name == QLatin1String("file")      ? &c.file
                  : name == QLatin1String("restart")   ? &c.restart
                  : name == QLatin1String("recording") ? &c.recording
                                                       : nullptr;
    // For a name without a field nothing changes on this side, and no listener is called.
    if (field) {
        *field = enabled;
        notifyListeners();
    }
}

void ServerModel::jumpTo(int id)
{
    // Works because the tabs are in the order of clients_.
    clientTabs_->jumpTo(indexOf(id));
}

QFuture<void> ServerModel::closeAll()
{
    if (!owner_ || !owner_->engine()) {
        co_return;
    }
    auto& core = coreOf(*owner_->engine());
    // All closings are started first and awaited afterwards, so none waits for the one before it.
    // It also means that the loop over clients_ is finished before the first suspension, during
    // which events may change the list.
    QList<QFuture<void>> closing;
    for (const Client& c : std::as_const(clients_)) {
        closing.append(core.cmCloseConnection(c.id));
    }
    for (QFuture<void>& f : closing) {
        co_await f;
    }
    // Reached only when every closing has succeeded; a failed one throws from the loop above and
    // leaves clients and tabs as they are.
    clients_.clear();
    clientTabs_->clear();
}

} // namespace app
