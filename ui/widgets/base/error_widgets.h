#pragma once

#include <functional>

class QWidget;

namespace app {

class ObservableBool;
class ObservableText;
class ShellEnv;

// A banner with a model's error text and a close icon; it takes no room while
// `loading` is on or the text is empty, and follows both observables (and the
// theme) for as long as it lives. `env` translates and picks the colours; it
// may be null outside a window.
QWidget* buildErrorBanner(QWidget* parent, ShellEnv* env, std::function<void()> onClose, ObservableText& error,
                          ObservableBool& loading);

// The account pages' view of a failed current-user check: the tip, a Retry
// button that checks again, and the window's network error text.
QWidget* netWorkErrorWidget(QWidget* parent, ShellEnv& env);

} // namespace app
