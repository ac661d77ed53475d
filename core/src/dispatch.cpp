/*
 * Carries calls from the exports to the registered handlers and the replies back as wire objects.
 * A synchronous reply is returned as a list of a value and a success flag; asynchronous calls are
 * queued on a single CoreThread, run there in order and answered by post through the hook in
 * g_hook. The hook must be stored before a message can leave: until then post returns false and
 * the message is dropped. A failure reaches the caller as text, never as an exception.
 */
#include "dispatch.h"

#include "core/stand_in.h"
#include "core/wire_exports.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace core {
namespace {

std::atomic<PelloraPostObjectFn> g_hook{nullptr};

// One thread answers every asynchronous call in order, so replies leave the
// core from a thread of its own, as a real core's would, and a sync call is
// never held up by a slow async one.
class CoreThread {
public:
    CoreThread() : thread_([this] { run(); }) {}
    ~CoreThread()
    {
        {
            // The flag changes under the lock, so run cannot test it, find it false and then miss
            // the wake-up.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void push(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

    // Waits until the queue is empty and no task is running; false when the time is up first.
    // Called from a task on the core thread it can only time out, because busy_ stays true while
    // that task runs.
    bool drain(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return queue_.empty() && !busy_; });
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // The queue is empty here only when stopping: work queued before the destructor ran is
            // still done before the thread ends.
            if (queue_.empty()) {
                return;
            }
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // Set before the lock is released, or drain would see an empty queue while the task is
            // still under way.
            busy_ = true;
            lock.unlock();
            try {
                work();
            } catch (...) {
                // A task's failure was already turned into a reply; nothing
                // may take the core thread down.
            }
            lock.lock();
            busy_ = false;
            if (queue_.empty()) {
                idle_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    // Declared last, so the mutex, the queue and the flags exist before the thread starts to use
    // them.
    std::thread thread_;
};

CoreThread& coreThread()
{
    static CoreThread thread;
    return thread;
}

WireSyncReturn syncReturn(Value value, bool ok)
{
    return toWireObject(Value::ofList({std::move(value), Value::of(ok)}));
}

std::string describe(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const CoreError& err) {
        return err.message;
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

void Handlers::put(size_t index, Slot slot)
{
    // The table grows to the highest index registered; rows in between hold empty functions, which
    // invoke treats as having no handler.
    if (slots_.size() <= index) {
        slots_.resize(index + 1);
    }
    slots_[index] = std::move(slot);
}

Value Handlers::invoke(const FunctionInfo& info, const void* args, int64_t port) const
{
    if (info.index < slots_.size() && slots_[info.index]) {
        return slots_[info.index](args, port);
    }
    return defaultResult(info.result);
}

Value defaultResult(ResultKind kind)
{
    switch (kind) {
    case ResultKind::Text:
        return Value::of(std::string());
    case ResultKind::Bool:
        return Value::of(false);
    case ResultKind::Int:
        return Value::of(int64_t{0});
    case ResultKind::Double:
        return Value::of(0.0);
    case ResultKind::TextList:
        return Value::ofList({});
    default:
        return Value::null();
    }
}

bool post(int64_t port, const Value& message)
{
    PelloraPostObjectFn hook = g_hook.load();
    if (!hook) {
        return false;
    }
    // The object is made and freed here, so the hook must not use it after it has returned.
    PelloraWireObject* object = toWireObject(message);
    const bool ok = hook(port, object);
    freeWireObject(object);
    return ok;
}

bool postItem(int64_t port, const Value& item)
{
    return post(port, Value::ofList({Value::of(int64_t{0}), item}));
}

bool postEnd(int64_t port)
{
    return post(port, Value::ofList({Value::of(int64_t{2})}));
}

bool postError(int64_t port, const CoreError& e)
{
    return post(port, Value::ofList({Value::of(int64_t{1}), Value::of(e.code), Value::of(e.message), Value::null()}));
}

void runOnCoreThread(std::function<void()> work)
{
    coreThread().push(std::move(work));
}

bool drainCoreTasks(int timeoutMs)
{
    return coreThread().drain(timeoutMs);
}

WireSyncReturn syncReply(Value value)
{
    return syncReturn(std::move(value), true);
}

WireSyncReturn syncFailure(const std::exception_ptr& e)
{
    return syncReturn(Value::of(describe(e)), false);
}

void postFailure(int64_t port, const std::exception_ptr& e)
{
    postError(port, CoreError{"CORE", describe(e)});
}

void answerLater(int64_t port, Handlers::Pending call)
{
    // The handler runs on the core thread, where a NoAnswer ends the task without a message to the
    // port.
    runOnCoreThread([port, call = std::move(call)] {
        try {
            post(port, Value::ofList({Value::of(int64_t{0}), handlers().answer(call)}));
        } catch (const NoAnswer&) {
        } catch (const CoreError& e) {
            postError(port, e);
        } catch (const std::exception& e) {
            postError(port, CoreError{"CORE", e.what()});
        }
    });
}

} // namespace core

extern "C" {

__attribute__((visibility("default"))) void free_WireSyncReturn(WireSyncReturn result)
{
    core::freeWireObject(result);
}

__attribute__((visibility("default"))) void store_post_object_hook(PelloraPostObjectFn hook)
{
    // Every engine of the process hands in the same post function; the
    // latest one serves all ports.
    core::g_hook.store(hook);
}

} // extern "C"
