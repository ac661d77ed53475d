/*
 * Gives typed access to options that are kept as text in one of three scopes: core, local and gui.
 * The keyed methods go through read() and write(), which choose the core call by scope, while
 * get() and store() convert between text and the caller's type. set() refuses fixed options before
 * handing over to store(), which itself makes no such check. The client kind and the application
 * name are asked of the core once and then cached.
 */
#include "models/shell/app_options.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/shell/option_codec.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/base/future_coroutine.h"

#include <stdexcept>

namespace app {
namespace {

// The refusal travels in the returned future, so callers handle it in the same way as a failed
// write and nothing is thrown at the call itself.
QFuture<void> fixedOptionRefused(const char* name)
{
    return QtFuture::makeExceptionalFuture(
        std::make_exception_ptr(std::runtime_error(std::string("the option ") + name + " is fixed")));
}

} // namespace

AppOptions::AppOptions(engine::Engine& engine) : engine_(engine) {}

AppOptions::~AppOptions() = default;

bridge::PelloraImpl& AppOptions::core()
{
    return coreOf(engine_);
}

bool AppOptions::isCustomClient()
{
    // The optional tells "not asked yet" from a cached false, so a false answer is not requested
    // again.
    if (!customClient_) {
        customClient_ = core().isCustomClient();
    }
    return *customClient_;
}

QString AppOptions::appName()
{
    // Here the empty text marks "not asked yet", so an empty answer is not kept and the next call
    // asks again.
    if (appName_.isEmpty()) {
        appName_ = core().mainGetAppNameSync();
    }
    return appName_;
}

QString AppOptions::read(OptionScope scope, const QString& name)
{
    switch (scope) {
    case OptionScope::core:
        return core().mainGetOptionSync(name);
    case OptionScope::local:
        return core().mainGetLocalOption(name);
    case OptionScope::gui:
        return core().getLocalGuiOption(name);
    }
    return {};
}

QFuture<void> AppOptions::write(OptionScope scope, const QString& name, const QString& value)
{
    switch (scope) {
    case OptionScope::core:
        // A set optionWriter_ takes over the core-scope writes; local and gui writes bypass it.
        return optionWriter_ ? optionWriter_(name, value) : core().mainSetOption(name, value);
    case OptionScope::local:
        return core().mainSetLocalOption(name, value);
    case OptionScope::gui:
        return core().setLocalGuiOption(name, value);
    }
    return coro::ready();
}

bool AppOptions::get(const BoolOptionKey& key)
{
    const QString name = QString::fromLatin1(key.name);
    const QString text = read(key.scope, name);
    // Empty text means the option isn't set, so the key's fallback applies. Any other text is
    // decoded by name, because option2bool takes both.
    return text.isEmpty() ? key.fallback : option2bool(name, text);
}

QString AppOptions::get(const TextOptionKey& key)
{
    const QString text = read(key.scope, QString::fromLatin1(key.name));
    return text.isEmpty() ? QString::fromLatin1(key.fallback) : text;
}

// The asynchronous counterpart of get(): only core-scope options wait on the core, and an empty
// answer gives the same fallback.
QFuture<QString> AppOptions::fetch(const TextOptionKey& key)
{
    if (key.scope != OptionScope::core) {
        co_return get(key); // kept by this process: nothing to wait for
    }
    const QString text = co_await core().mainGetOption(QString::fromLatin1(key.name));
    co_return text.isEmpty() ? QString::fromLatin1(key.fallback) : text;
}

// Use this for changes that must respect fixed options; store() writes regardless.
QFuture<void> AppOptions::set(const BoolOptionKey& key, bool value)
{
    if (isFixed(key)) {
        return fixedOptionRefused(key.name);
    }
    return store(key, value);
}

QFuture<void> AppOptions::set(const TextOptionKey& key, const QString& value)
{
    if (isFixed(key)) {
        return fixedOptionRefused(key.name);
    }
    return store(key, value);
}

QFuture<void> AppOptions::store(const BoolOptionKey& key, bool value)
{
    const QString name = QString::fromLatin1(key.name);
    // The text written for a bool depends on the option's name and on the kind of client, so both
    // go into the conversion.
    return write(key.scope, name, bool2option(name, value, isCustomClient()));
}

QFuture<void> AppOptions::store(const TextOptionKey& key, const QString& value)
{
    return write(key.scope, QString::fromLatin1(key.name), value);
}

// Unlike get(), this has no key with a fallback: an empty text goes to option2bool as it is.
bool AppOptions::mainGetBoolOptionSync(const QString& key)
{
    return option2bool(key, core().mainGetOptionSync(key));
}

// Writes without the fixed check of set(); going through write() means that a set optionWriter_
// applies here too.
QFuture<void> AppOptions::mainSetBoolOption(const QString& key, bool value)
{
    return write(OptionScope::core, key, bool2option(key, value, isCustomClient()));
}

bool AppOptions::mainGetLocalBoolOptionSync(const QString& key)
{
    return option2bool(key, core().mainGetLocalOption(key));
}

QFuture<void> AppOptions::mainSetLocalBoolOption(const QString& key, bool value)
{
    return write(OptionScope::local, key, bool2option(key, value, isCustomClient()));
}

bool AppOptions::isOptionFixed(const QString& key)
{
    return core().mainIsOptionFixed(key);
}

QString AppOptions::localGuiOption(const QString& key)
{
    return read(OptionScope::gui, key);
}

QFuture<void> AppOptions::setLocalGuiOption(const QString& key, const QString& value)
{
    return write(OptionScope::gui, key, value);
}

void AppOptions::setPeerGuiOption(const QString& peerId, const QString& key, const QString& value)
{
    core().mainSetPeerGuiOptionSync(peerId, key, value);
}

void AppOptions::setMobileActionsOverlayVisible(OverlayDialogManager& manager, bool visible, bool store)
{
    if (store) {
        // The parameter named store hides the method, hence this->. The returned future is
        // dropped, so the overlay changes without waiting for the write.
        this->store(kShowMobileActions, visible);
    }
    manager.setMobileActionsOverlayVisibleValue(visible);
}

void AppOptions::loadMobileActionsOverlayVisible(OverlayDialogManager& manager)
{
    // Sets the manager directly from the stored value, or the key's fallback, so loading doesn't
    // write the option back.
    manager.setMobileActionsOverlayVisibleValue(get(kShowMobileActions));
}

} // namespace app
