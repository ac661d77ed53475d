#pragma once

#include "core/wire_abi.h"
#include "bridge/bridge_errors.h"
#include "bridge/bridge_stream.h"
#include "bridge/pellora_wire.h"
#include "bridge/wire_value.h"
#include "models/base/future_coroutine.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <exception>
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

    // The answer arrives on the engine's loop; a reply the decoder refuses
    // fails the future, and the future is canceled when this binding goes
    // before the core answered. A call the core can't take raises here.
    template <class T>
    QFuture<T> executeAsync(const CallMeta& meta, const std::function<void(int64_t)>& call,
                            T (*decode)(const WireValue&))
    {
        QObject* loop = loopObject();
        if (!loop) {
            // Made while this binding goes, by a wait its end canceled: the
            // core still takes the call and the records it owns, and nobody
            // is left to hear the answer.
            runAsync(meta, call, [](const WireValue*, std::exception_ptr) {});
            return app::coro::fromCallback<T>(nullptr, [](auto, auto) {});
        }
        std::exception_ptr refused;
        QFuture<T> future = app::coro::fromCallback<T>(loop, [&](auto resolve, auto fail) {
            try {
                runAsync(meta, call, [resolve, fail, decode](const WireValue* payload, std::exception_ptr error) {
                    if (!error) {
                        try {
                            if constexpr (std::is_void_v<T>) {
                                decode(*payload);
                                resolve();
                            } else {
                                resolve(decode(*payload));
                            }
                            return;
                        } catch (...) {
                            error = std::current_exception();
                        }
                    }
                    fail(error);
                });
            } catch (...) {
                refused = std::current_exception();
            }
        });
        if (refused) {
            std::rethrow_exception(refused);
        }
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
    // Lives on the engine's loop as long as this binding: what its replies
    // are delivered to, and what their futures belong to.
    QObject* loopObject() const;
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
