/*
 * Carries calls from an engine to the core and brings the replies back to that engine's loop
 * thread. An async call opens a port in a process-wide router and gives the core its number;
 * postObject looks the number up, converts the message and queues it to the gate's receiver, on
 * whose thread the handler runs. Streams take the same path over a port that stays open for many
 * messages, while sync calls use no port and read their result directly. A port must be open
 * before the core is called, since a reply may come before the call returns.
 */
#include "bridge/pellora_platform.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariant>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace bridge {

SymbolLookup processImageLookup()
{
    return [](const char* name) -> void* { return ::dlsym(RTLD_DEFAULT, name); };
}

// The receiving side of one engine's ports. The core posts from its own
// threads; the gate's lock keeps the receiver alive while a message is
// queued to it and lets the platform shut its door on destruction.
struct PelloraPlatform::Gate {
    // Guards the receiver pointer. It is not held while a post waits for room, so the destructor
    // and postToLoop are not blocked by a full port.
    std::mutex mutex;
    std::unique_ptr<QObject> receiver;
};

namespace {

struct PortEntry {
    // Weak, so a port left in the router does not keep its engine's gate alive; a post that can't
    // lock it is refused.
    std::weak_ptr<PelloraPlatform::Gate> gate;
    PelloraPlatform::PortHandler handler;
    QString debugName;
    bool single = false;
    std::atomic<bool> open{true};
    // Bytes of the messages posted and not yet handled (or still held).
    std::mutex backlogMutex;
    std::condition_variable backlogChanged;
    size_t backlog = 0;

    // The flag changes under the backlog lock so that a waiting post can't test it, miss the
    // notification and then sleep on. Messages already queued see the closed flag on the loop and
    // are skipped.
    void close()
    {
        std::lock_guard lock(backlogMutex);
        open = false;
        backlogChanged.notify_all();
    }
};

// One message on its way: its bytes leave the port's backlog when the last
// copy goes, after its handler ran or when the loop drops it.
class PortDelivery {
public:
    PortDelivery(std::shared_ptr<PortEntry> entry, size_t bytes) : entry_(std::move(entry)), bytes_(bytes)
    {
        std::lock_guard lock(entry_->backlogMutex);
        entry_->backlog += bytes_;
    }
    // The lock is released at the end of this body, before entry_ is destroyed, so the mutex
    // outlives its use even when this is the entry's last owner.
    ~PortDelivery()
    {
        std::lock_guard lock(entry_->backlogMutex);
        entry_->backlog -= bytes_;
        entry_->backlogChanged.notify_all();
    }
    PortDelivery(const PortDelivery&) = delete;
    PortDelivery& operator=(const PortDelivery&) = delete;

private:
    std::shared_ptr<PortEntry> entry_;
    size_t bytes_;
};

// The message whose handler runs on this thread now.
thread_local const std::shared_ptr<PortDelivery>* t_delivering = nullptr;

// Restores the outer delivery on exit, also when the handler throws, so a handler that runs a
// nested event loop gets its own message back afterwards.
struct DeliveringNow {
    explicit DeliveringNow(const std::shared_ptr<PortDelivery>* delivery) : outer(t_delivering)
    {
        t_delivering = delivery;
    }
    ~DeliveringNow() { t_delivering = outer; }
    DeliveringNow(const DeliveringNow&) = delete;
    DeliveringNow& operator=(const DeliveringNow&) = delete;
    const std::shared_ptr<PortDelivery>* outer;
};

// Estimates the memory of a message, nested items included. A text of 10 characters counts as
// sizeof(WireValue) plus 20 bytes, as a QChar takes two.
size_t messageFootprint(const WireValue& v)
{
    size_t bytes = sizeof(WireValue) + static_cast<size_t>(v.text.size()) * sizeof(QChar) +
                   static_cast<size_t>(v.ints.size()) * sizeof(qint32);
    for (const WireValue& item : v.list) {
        bytes += messageFootprint(item);
    }
    return bytes;
}

// A core thread's post waits while the port's backlog is full; false when
// the port closed meanwhile.
bool waitForRoom(PortEntry& entry)
{
    std::unique_lock lock(entry.backlogMutex);
    // The test looks at the backlog before the new message is added, so one message may push it
    // past the limit, and a message larger than the limit still passes. A timeout is not a
    // refusal: only a closed port makes the result false.
    entry.backlogChanged.wait_for(lock, std::chrono::milliseconds(kPortBacklogWaitMs),
                                  [&entry] { return !entry.open || entry.backlog <= kPortBacklogBytes; });
    return entry.open;
}

// Port numbers are unique in the process, as the core sees one number
// space; each entry remembers which engine's loop it belongs to. This is the
// bridge's routing table, not user-interface state.
class PortRouter {
public:
    int64_t add(std::shared_ptr<PortEntry> entry)
    {
        // Numbers start at 1 and are not reused, so a late post to a closed port can't reach a
        // newer one.
        const int64_t port = next_.fetch_add(1);
        std::lock_guard lock(mutex_);
        ports_.emplace(port, std::move(entry));
        return port;
    }

    // With onlyIfSingle, a single-reply port leaves the table on its first post and a stream port
    // stays for the next; without it, the entry goes in either case. The caller shares ownership,
    // so the entry survives the removal.
    std::shared_ptr<PortEntry> take(int64_t port, bool onlyIfSingle)
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(port);
        if (it == ports_.end()) {
            return nullptr;
        }
        auto entry = it->second;
        if (!onlyIfSingle || entry->single) {
            ports_.erase(it);
        }
        return entry;
    }

    std::shared_ptr<PortEntry> find(int64_t port)
    {
        std::lock_guard lock(mutex_);
        auto it = ports_.find(port);
        return it == ports_.end() ? nullptr : it->second;
    }

    void removeGate(const PelloraPlatform::Gate* gate)
    {
        // Let go of after the lock: a handler's end cancels its call, and
        // what waited for the call may call the core again at once.
        std::vector<std::shared_ptr<PortEntry>> closed;
        // Declared after closed, so it is destroyed first and the mutex is free when the handlers
        // are released.
        std::lock_guard lock(mutex_);
        for (auto it = ports_.begin(); it != ports_.end();) {
            auto g = it->second->gate.lock();
            // Entries whose gate has already gone are swept out along with those of the given
            // gate.
            if (!g || g.get() == gate) {
                it->second->close();
                closed.push_back(std::move(it->second));
                it = ports_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<int64_t, std::shared_ptr<PortEntry>> ports_;
    std::atomic<int64_t> next_{1};
};

PortRouter& router()
{
    static PortRouter r;
    return r;
}

// Entered by the core for each message, on whichever thread posts it. Returns false when the
// message can't be queued: no message, an unknown or closed port, or an engine that is going away.
bool postObject(int64_t port, PelloraWireObject* message)
{
    if (!message) {
        return false;
    }
    std::shared_ptr<PortEntry> entry = router().take(port, true);
    if (!entry || !entry->open) {
        return false;
    }
    auto gate = entry->gate.lock();
    if (!gate) {
        return false;
    }
    // Converted before queueing, so the handler works on the WireValue and not on the wire object.
    WireValue value = WireValue::fromWire(*message);
    QThread* loop = nullptr;
    {
        // Held just long enough to learn the loop's thread; waiting for room under this lock would
        // block the platform's destructor, which needs it to finish.
        std::lock_guard lock(gate->mutex);
        if (!gate->receiver) {
            return false;
        }
        loop = gate->receiver->thread();
    }
    // The loop's own thread never waits: nothing would make room.
    if (QThread::currentThread() != loop && !waitForRoom(*entry)) {
        return false;
    }
    auto delivery = std::make_shared<PortDelivery>(entry, messageFootprint(value));
    std::lock_guard lock(gate->mutex);
    // Checked again because the receiver may have been destroyed during the wait. On this return
    // the delivery is released and its bytes leave the backlog.
    if (!gate->receiver) {
        return false;
    }
    return QMetaObject::invokeMethod(
        gate->receiver.get(),
        [entry, delivery, value = std::move(value)]() {
            // The port may have been closed between the post and this turn of the loop, and
            // nothing may reach the handler after that.
            if (!entry->open) {
                return;
            }
            if (entry->single) {
                entry->open = false;
            }
            const DeliveringNow now(&delivery);
            entry->handler(value);
        },
        Qt::QueuedConnection);
}

const char* const kBuiltTypesProperty = "_pelloraBridgeTypes";

// Reads a reply list [tag, ...]: the payload for tag 0, an error otherwise.
std::exception_ptr replyError(const WireValue& msg, const WireValue** payload)
{
    // Static, because the payload pointer may refer to it after this function returns. Otherwise
    // the payload points into msg and is valid only as long as msg is.
    static const WireValue null;
    *payload = nullptr;
    if (msg.kind == WireValue::Kind::List && !msg.list.empty() && msg.list[0].kind == WireValue::Kind::Int) {
        const qint64 tag = msg.list[0].integer;
        auto at = [&](size_t i) -> const WireValue& { return i < msg.list.size() ? msg.list[i] : null; };
        switch (tag) {
        case 0:
            *payload = &at(1);
            return nullptr;
        case 1:
            // Fields are code, message and details in that order; a missing one reads as a default
            // value instead of going out of bounds.
            return std::make_exception_ptr(BridgeError(at(1).toString(), at(2).toString(), at(3)));
        case 2:
            return std::make_exception_ptr(EndOfStream());
        default:
            break;
        }
    }
    const QString action = msg.kind == WireValue::Kind::List && !msg.list.empty() ? msg.list[0].toString()
                                                                                 : QStringLiteral("null");
    return std::make_exception_ptr(
        DecodeError(QStringLiteral("Unsupported message, action=%1 raw=%2").arg(action, msg.toString())));
}

bool isEnd(const WireValue& msg)
{
    return msg.kind == WireValue::Kind::List && !msg.list.empty() && msg.list[0].kind == WireValue::Kind::Int &&
           msg.list[0].integer == 2;
}

} // namespace

// Copies the pointer held by the queued closure, so the bytes stay counted after the closure is
// destroyed. Must be called on the thread running the handler, as the current delivery is tracked
// per thread.
std::shared_ptr<void> holdDelivery()
{
    return t_delivering ? std::shared_ptr<void>(*t_delivering) : nullptr;
}

namespace detail {

// Shared by the stream, its subscriptions and, weakly, the port's handler. Its flags have no lock,
// so listening and cancelling belong on the engine's loop, and the platform must outlive these
// uses of its raw pointer.
struct StreamState {
    PelloraPlatform* platform = nullptr;
    std::string debugName;
    std::function<void(int64_t)> call;
    bool listened = false;
    bool active = false;
    int64_t port = 0;
    RawItem onItem;
    ErrorFn onError;
    DoneFn onDone;

    void finish(std::exception_ptr error)
    {
        if (!active) {
            return;
        }
        // Cleared before the callbacks run, so a callback that cancels finds nothing to do and the
        // stream reports at most one end.
        active = false;
        platform->closePort(port);
        if (error) {
            if (onError) {
                onError(error);
            }
        } else if (onDone) {
            onDone();
        }
    }
};

void listenRaw(const std::shared_ptr<StreamState>& state, RawItem onItem, ErrorFn onError, DoneFn onDone)
{
    if (state->listened) {
        throw std::logic_error("Bad state: Stream has already been listened to.");
    }
    state->listened = true;
    state->active = true;
    state->onItem = std::move(onItem);
    state->onError = std::move(onError);
    state->onDone = std::move(onDone);
    const int index = state->platform->nextStreamIndex(state->debugName.c_str());
    const QString portName = QString::fromStdString(state->debugName) + QLatin1Char('_') + QString::number(index);
    // Weak, so an open port does not keep the stream alive; once the stream and its subscriptions
    // are gone, further messages are ignored.
    std::weak_ptr<StreamState> weak = state;
    state->port = state->platform->openPort(portName, false, [weak](const WireValue& msg) {
        auto s = weak.lock();
        if (!s || !s->active) {
            return;
        }
        // Must come before replyError, which turns tag 2 into an EndOfStream error; for a stream
        // this is the normal end and leads to onDone.
        if (isEnd(msg)) {
            s->finish(nullptr);
            return;
        }
        const WireValue* payload = nullptr;
        std::exception_ptr error = replyError(msg, &payload);
        if (!error) {
            try {
                s->onItem(*payload);
                return;
            } catch (...) {
                // Catches a failed decode as well as an exception from the listener itself; either
                // one ends the stream through onError.
                error = std::current_exception();
            }
        }
        s->finish(error);
    });
    try {
        state->call(state->port);
    } catch (...) {
        // The stream ends with the failure, delivered on the loop like any
        // other item so the listener never runs inside listen().
        std::exception_ptr error = std::current_exception();
        state->platform->closePort(state->port);
        state->active = false;
        // A strong reference this time, so the failure reaches onError even if the caller has
        // dropped the stream and its subscription by then.
        std::shared_ptr<StreamState> keep = state;
        state->platform->postToLoop([keep, error]() {
            if (keep->onError) {
                keep->onError(error);
            }
        });
    }
}

void cancelRaw(const std::shared_ptr<StreamState>& state)
{
    if (!state->active) {
        return;
    }
    state->active = false;
    state->platform->closePort(state->port);
}

bool isActiveRaw(const std::shared_ptr<StreamState>& state)
{
    return state->active;
}

} // namespace detail

PelloraPlatform::PelloraPlatform(QObject* engine, SymbolLookup lookup)
    : wire_(std::move(lookup)), gate_(std::make_shared<Gate>())
{
    const QLatin1String type("PelloraPlatform");
    QStringList built = engine->property(kBuiltTypesProperty).toStringList();
    if (built.contains(type)) {
        throw std::logic_error(
            "Bridge base must be a singleton: there must not be two instances of PelloraPlatform in one engine");
    }
    built << type;
    engine->setProperty(kBuiltTypesProperty, built);
    gate_->receiver = std::make_unique<QObject>();
    // Gives the receiver the engine's thread, which makes queued calls to it run there. This has
    // to happen on the constructing thread, since a QObject can only be moved away from the thread
    // it lives in.
    gate_->receiver->moveToThread(engine->thread());
    // Every platform registers the same function; the port number, not the hook, decides which
    // engine gets a message.
    wire_.store_post_object_hook()(&postObject);
}

PelloraPlatform::~PelloraPlatform()
{
    // Ports are closed first, which wakes posts waiting for room. The receiver then goes under the
    // lock, and Qt drops the calls still queued to it.
    router().removeGate(gate_.get());
    std::lock_guard lock(gate_->mutex);
    gate_->receiver.reset();
}

wire_uint_8_list* PelloraPlatform::encodeText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return encodeBytes(utf8);
}

wire_uint_8_list* PelloraPlatform::encodeOptText(const std::optional<QString>& text)
{
    // A null pointer stands for no text, while an empty text becomes a list of length 0, so the
    // two stay distinguishable.
    return text ? encodeText(*text) : nullptr;
}

wire_uint_8_list* PelloraPlatform::encodeUuid(const QUuid& id)
{
    return encodeBytes(id.toRfc4122());
}

wire_uint_8_list* PelloraPlatform::encodeBytes(const QByteArray& bytes)
{
    wire_uint_8_list* list = wire_.new_uint_8_list_0()(static_cast<int32_t>(bytes.size()));
    if (!bytes.isEmpty()) {
        std::memcpy(list->ptr, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return list;
}

wire_StringList* PelloraPlatform::encodeStringList(const QStringList& items)
{
    wire_StringList* list = wire_.new_StringList_0()(static_cast<int32_t>(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Each item is a record of its own from the core's allocator and is handed over together
        // with the list that points to it.
        list->ptr[i] = encodeText(items[i]);
    }
    return list;
}

wire_int_32_list* PelloraPlatform::encodeInt32List(const QList<qint32>& items)
{
    wire_int_32_list* list = wire_.new_int_32_list_0()(static_cast<int32_t>(items.size()));
    std::copy(items.begin(), items.end(), list->ptr);
    return list;
}

// Expects a reply of [value, ok]. [value, true] passes the value to consume, and [text, false]
// throws EXECUTE_SYNC with that text; a malformed reply or a failing decoder becomes
// EXECUTE_SYNC_ABORT.
void PelloraPlatform::runSync(const CallMeta& /*meta*/, const std::function<WireSyncReturn()>& call,
                              const std::function<void(const WireValue&)>& consume)
{
    WireSyncReturn result = nullptr;
    try {
        result = call();
    } catch (const std::exception& e) {
        throw BridgeError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(e.what()),
                          WireValue::ofText(currentStackTrace()));
    }
    // Failures are stored here rather than thrown on, so the result can be given back to the core
    // before the caller sees the error.
    std::exception_ptr error;
    try {
        if (!result) {
            throw DecodeError(QStringLiteral("the core answered no result"));
        }
        const WireValue reply = WireValue::fromWire(*result);
        if (reply.kind != WireValue::Kind::List || reply.list.size() != 2) {
            throw DecodeError(QStringLiteral("a sync result must be [value, ok], got ") + reply.toString());
        }
        const WireValue& ok = reply.list[1];
        if (ok.kind != WireValue::Kind::Bool || !ok.boolean) {
            throw BridgeError(QStringLiteral("EXECUTE_SYNC"), reply.list[0].toString());
        }
        consume(reply.list[0]);
    } catch (const BridgeError&) {
        error = std::current_exception();
    } catch (const std::exception& e) {
        error = std::make_exception_ptr(BridgeError(QStringLiteral("EXECUTE_SYNC_ABORT"), QString::fromUtf8(e.what()),
                                                    WireValue::ofText(currentStackTrace())));
    }
    if (result) {
        wire_.free_WireSyncReturn()(result);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void PelloraPlatform::runAsync(const CallMeta& meta, const std::function<void(int64_t)>& call, AsyncDone done)
{
    const int64_t port = openPort(QString::fromLatin1(meta.debugName), true, [done](const WireValue& msg) {
        const WireValue* payload = nullptr;
        std::exception_ptr error = replyError(msg, &payload);
        done(payload, error);
    });
    try {
        call(port);
    } catch (...) {
        // If the call throws, no reply is expected, so the port is removed and the caller gets the
        // exception instead of an answer through done.
        closePort(port);
        throw;
    }
}

// Only records the call; the core is reached when listenRaw runs it with a fresh port.
std::shared_ptr<detail::StreamState> PelloraPlatform::makeStream(const CallMeta& meta,
                                                                 std::function<void(int64_t)> call)
{
    auto state = std::make_shared<detail::StreamState>();
    state->platform = this;
    state->debugName = meta.debugName;
    state->call = std::move(call);
    return state;
}

int64_t PelloraPlatform::openPort(const QString& debugName, bool single, PortHandler handler)
{
    auto entry = std::make_shared<PortEntry>();
    entry->gate = gate_;
    entry->handler = std::move(handler);
    entry->debugName = debugName;
    entry->single = single;
    return router().add(std::move(entry));
}

void PelloraPlatform::closePort(int64_t port)
{
    // Taking the entry out makes a second close of the same number harmless, as it finds nothing.
    if (auto entry = router().take(port, false)) {
        entry->close();
    }
}

void PelloraPlatform::postToLoop(std::function<void()> work)
{
    std::lock_guard lock(gate_->mutex);
    // Once the receiver is gone the work is dropped silently, so callers can't rely on it running
    // during teardown.
    if (gate_->receiver) {
        QMetaObject::invokeMethod(gate_->receiver.get(), std::move(work), Qt::QueuedConnection);
    }
}

QObject* PelloraPlatform::loopObject() const
{
    return gate_->receiver.get();
}

int PelloraPlatform::nextStreamIndex(const char* debugName)
{
    // Returns the count before raising it: the first stream named "events" gets 0 and a port
    // called "events_0", the next gets 1. The map has no lock of its own.
    return streamCounters_[debugName]++;
}

} // namespace bridge
