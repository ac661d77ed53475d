/*
 * Turns the event name in each onEvent call on the window-manager channel into a call of the
 * matching listener method. The constructor installs the handler, dispatch finds the name in a
 * fixed table and walks the listeners, and the destructor takes the handler off. Listeners are
 * plain pointers, so each has to be removed before it is destroyed.
 */
#include "widgets/tabs/window_manager_events.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"

#include <algorithm>

namespace app {

WindowManagerEvents::WindowManagerEvents(engine::Engine& engine) : engine_(engine)
{
    engine::MethodChannel(engine_.messenger(), engine::channels::windowManager())
        .setMethodCallHandler([this](const engine::MethodCall& call, const engine::MethodResult& result) {
            // Answered before the listeners run, so the reply does not wait for them.
            result.success();
            if (call.method == QLatin1String("onEvent")) {
                dispatch(call.arguments.toMap().value(QStringLiteral("eventName")).toString());
            }
        });
}

WindowManagerEvents::~WindowManagerEvents()
{
    // The handler captures this; left in place, a later event would call into a destroyed object.
    engine::MethodChannel(engine_.messenger(), engine::channels::windowManager()).setMethodCallHandler({});
}

void WindowManagerEvents::dispatch(const QString& name)
{
    using Callback = void (MultiWindowListener::*)();
    static const std::vector<std::pair<const char*, Callback>> callbacks = {
        {"close", &MultiWindowListener::onWindowClose},
        {"focus", &MultiWindowListener::onWindowFocus},
        {"blur", &MultiWindowListener::onWindowBlur},
        {"maximize", &MultiWindowListener::onWindowMaximize},
        {"unmaximize", &MultiWindowListener::onWindowUnmaximize},
        {"minimize", &MultiWindowListener::onWindowMinimize},
        {"moved", &MultiWindowListener::onWindowMoved},
        {"resized", &MultiWindowListener::onWindowResized},
        {"enter-full-screen", &MultiWindowListener::onWindowEnterFullScreen},
        {"leave-full-screen", &MultiWindowListener::onWindowLeaveFullScreen},
    };
    // A callback may add or remove listeners, which would upset a walk over listeners_ itself. One
    // removed by an earlier callback is skipped below; one added waits for the next event.
    const std::vector<MultiWindowListener*> snapshot = listeners_;
    for (MultiWindowListener* l : snapshot) {
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) {
            continue;
        }
        for (const auto& [event, callback] : callbacks) {
            if (name == QLatin1String(event)) {
                (l->*callback)();
            }
        }
    }
}

} // namespace app
