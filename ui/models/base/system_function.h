#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace app {

// The function `name` of the system library lib`library`.so.`major`, the
// library opened on the first look-up and kept open; null when the library
// or the name is missing.
void* lookUpSystemFunction(const char* library, int major, const char* name);

// A function of a system library that only one feature calls (the terminal's
// emulator, the two-factor QR code, the keyboard's lock LEDs), looked up at
// its first call rather than linked: a linked library is loaded, relocated
// and partly paged in at the start of every window. Typed from the library's
// own declaration: SystemFunction<decltype(::vterm_new)>. A call throws
// std::runtime_error when the library or the function is missing, so that
// the feature fails with a reason rather than the program refusing to start.
template <typename F>
class SystemFunction;

template <typename R, typename... Args>
class SystemFunction<R(Args...)> {
public:
    constexpr SystemFunction(const char* library, int major, const char* name)
        : library_(library), major_(major), name_(name)
    {
    }

    template <typename... Given>
    R operator()(Given&&... args) const
    {
        return function()(std::forward<Given>(args)...);
    }

private:
    using Pointer = R (*)(Args...);

    Pointer function() const
    {
        Pointer f = resolved_.load(std::memory_order_acquire);
        if (!f) {
            f = reinterpret_cast<Pointer>(lookUpSystemFunction(library_, major_, name_));
            if (!f) {
                throw std::runtime_error("lib" + std::string(library_) + ".so." + std::to_string(major_) +
                                         " is missing or has no " + name_);
            }
            resolved_.store(f, std::memory_order_release);
        }
        return f;
    }

    const char* library_;
    int major_;
    const char* name_;
    mutable std::atomic<Pointer> resolved_{nullptr};
};

} // namespace app
