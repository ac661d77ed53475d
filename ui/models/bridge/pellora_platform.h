#pragma once

#include "core/wire_abi.h"
#include "bridge/bridge_errors.h"
#include "bridge/bridge_stream.h"
#include "bridge/pellora_wire.h"
#include "bridge/wire_value.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class QObject;

namespace bridge {

// Debug name and argument names of one call, for diagnostics.
struct CallMeta {
    const char* debugName;
    std::vector<const char*> argNames;
};

// The lookup of the running process image: dlsym(RTLD_DEFAULT, name).
SymbolLookup processImageLookup();

// A port's messages count against its backlog from the core's post until
// their handler on the loop returned. Past kPortBacklogBytes a core thread's
// post waits (posts on the loop's own thread never do), so a flooding
// stream holds its producer instead of filling memory; a post that finds
// no room for kPortBacklogWaitMs goes through all the same, so a core
// thread that holds something the loop waits for cannot stall it for good.
inline constexpr size_t kPortBacklogBytes = 4 * 1024 * 1024;
inline constexpr int kPortBacklogWaitMs = 3000;

// Called inside a port's handler: keeps the message being handled counted
// in its port's backlog until the last copy of the answer is released, for
// a listener that takes the message's content in later. Null outside a
// handler.
std::shared_ptr<void> holdDelivery();

// Holds the symbol table and the argument encoders of one window engine,
// registers the post-object hook, and runs calls in their three modes.
// Replies are delivered on the thread of the engine object it was built for.
class PelloraPlatform {
public:
    // Throws BridgeError when the engine already has one, and
    // SymbolLookupError when the image has no store_post_object_hook.
    PelloraPlatform(QObject* engine, SymbolLookup lookup);
    ~PelloraPlatform();
    PelloraPlatform(const PelloraPlatform&) = delete;
    PelloraPlatform& operator=(const PelloraPlatform&) = delete;

    PelloraWire& wire() { return wire_; }

    // Argument encoders: each record comes from the core's allocator and
    // belongs to the core once passed.
    wire_uint_8_list* encodeText(const QString& text);
    wire_uint_8_list* encodeOptText(const std::optional<QString>& text);
    wire_uint_8_list* encodeUuid(const QUuid& id);
    wire_uint_8_list* encodeBytes(const QByteArray& bytes);
    wire_StringList* encodeStringList(const QStringList& items);
    wire_int_32_list* encodeInt32List(const QList<qint32>& items);

    template <class T>
    T executeSync(const CallMeta& meta, const std::function<WireSyncReturn()>& call, T (*decode)(const WireValue&))
    {
        if constexpr (std::is_void_v<T>) {
            runSync(meta, call, [decode](const WireValue& v) { decode(v); });
        } else {
            std::optional<T> out;
            runSync(meta, call, [&out, decode](const WireValue& v) { out.emplace(decode(v)); });
            return std::move(*out);
        }
    }

    template <class T>
    QFuture<T> executeAsync(const CallMeta& meta, const std::function<void(int64_t)>& call,
                            T (*decode)(const WireValue&))
    {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> future = promise->future();
        runAsync(meta, call, [promise, decode](const WireValue* payload, std::exception_ptr error) {
            if (!error) {
                try {
                    if constexpr (std::is_void_v<T>) {
                        decode(*payload);
                    } else {
                        promise->addResult(decode(*payload));
                    }
                } catch (...) {
                    error = std::current_exception();
                }
            }
            if (error) {
                promise->setException(error);
            }
            promise->finish();
        });
        return future;
    }

    template <class T>
    Stream<T> executeStream(const CallMeta& meta, std::function<void(int64_t)> call, T (*decode)(const WireValue&))
    {
        return Stream<T>(makeStream(meta, std::move(call)), decode);
    }

    // Ports: a single-reply port closes itself after its first message.
    using PortHandler = std::function<void(const WireValue&)>;
    int64_t openPort(const QString& debugName, bool single, PortHandler handler);
    void closePort(int64_t port);

    // Runs work on the engine's loop, after what is queued there already.
    void postToLoop(std::function<void()> work);

    // Streams opened so far under this debug name in this engine.
    int nextStreamIndex(const char* debugName);

private:
    using AsyncDone = std::function<void(const WireValue*, std::exception_ptr)>;
    void runSync(const CallMeta& meta, const std::function<WireSyncReturn()>& call,
                 const std::function<void(const WireValue&)>& consume);
    void runAsync(const CallMeta& meta, const std::function<void(int64_t)>& call, AsyncDone done);
    std::shared_ptr<detail::StreamState> makeStream(const CallMeta& meta, std::function<void(int64_t)> call);

public:
    struct Gate; // the receiving side of this engine's ports

private:
    PelloraWire wire_;
    std::shared_ptr<Gate> gate_;
    std::map<std::string, int> streamCounters_;
};

} // namespace bridge
