#pragma once

#include <functional>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

class ObservableBool;
class ObservableText;

// A banner with a model's error text and a close icon; it takes no room while
// `loading` is on or the text is empty, and follows both observables (and the
// theme) for as long as it lives. `engine` translates and picks the colours; it
// may be null outside a window.
QWidget* buildErrorBanner(QWidget* parent, engine::Engine* engine, std::function<void()> onClose,
                          ObservableText& error, ObservableBool& loading);

// The account pages' view of a failed current-user check: the tip, a Retry
// button that checks again, and the window's network error text.
QWidget* netWorkErrorWidget(QWidget* parent, engine::Engine& engine);

} // namespace app
