#pragma once

#include "models/shell/option_keys.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace bridge {
class PelloraImpl;
}
namespace engine {
class Engine;
}

namespace app {

class OverlayDialogManager;

// Reading and writing the window's options: typed keys of the table in
// option_keys.h, with the fixed-option check on writes, and the helpers over
// option names that callers still pass as texts. One per engine, in its
// registry.
class AppOptions : public QObject {
    Q_OBJECT
public:
    explicit AppOptions(engine::Engine& engine);
    ~AppOptions() override;

    bool isCustomClient();
    QString appName();

    // The option's value, or the key's fallback when it was never set.
    bool get(const BoolOptionKey& key);
    QString get(const TextOptionKey& key);
    // The same read without blocking the caller on the core: it answers when
    // the core does, for a caller that is itself waiting.
    QFuture<QString> fetch(const TextOptionKey& key);
    // Stores the value; fails, storing nothing, when the option is fixed.
    QFuture<void> set(const BoolOptionKey& key, bool value);
    QFuture<void> set(const TextOptionKey& key, const QString& value);
    // Stores without asking whether the option is fixed: for what the program
    // itself keeps (the theme in force, an overlay's flag).
    QFuture<void> store(const BoolOptionKey& key, bool value);
    QFuture<void> store(const TextOptionKey& key, const QString& value);
    // Whether the option is fixed by the installation and so cannot be changed.
    template <class T>
    bool isFixed(const OptionKey<T>& key)
    {
        return isOptionFixed(QString::fromLatin1(key.name));
    }

    // Options named by text, for the controls that are given an option's name
    // (a settings switch, a saved window position); a name the program itself
    // uses is a row of the key table.
    bool mainGetBoolOptionSync(const QString& key);
    QFuture<void> mainSetBoolOption(const QString& key, bool value);
    bool mainGetLocalBoolOptionSync(const QString& key);
    QFuture<void> mainSetLocalBoolOption(const QString& key, bool value);
    bool isOptionFixed(const QString& key);
    QString localGuiOption(const QString& key);
    QFuture<void> setLocalGuiOption(const QString& key, const QString& value);
    void setPeerGuiOption(const QString& peerId, const QString& key, const QString& value);

    // Where core options are written; the core unless replaced (tests give a
    // writer that fails, which the core stand-in never does).
    using OptionWriter = std::function<QFuture<void>(const QString& key, const QString& value)>;
    void setOptionWriter(OptionWriter writer) { optionWriter_ = std::move(writer); }

    // The mobile-actions overlay flag of a dialog manager, kept as the
    // user-interface option "showMobileActions".
    void setMobileActionsOverlayVisible(OverlayDialogManager& manager, bool visible, bool store = true);
    void loadMobileActionsOverlayVisible(OverlayDialogManager& manager);

private:
    bridge::PelloraImpl& core();
    QString read(OptionScope scope, const QString& name);
    QFuture<void> write(OptionScope scope, const QString& name, const QString& value);

    engine::Engine& engine_;
    std::optional<bool> customClient_;
    QString appName_;
    OptionWriter optionWriter_;
};

} // namespace app
