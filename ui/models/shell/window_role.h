#pragma once

#include "models/shell/consts.h"

#include <QStringList>

#include <optional>

namespace engine {
class Engine;
}

namespace app {

// What this window is: its engine, the arguments it was started with and its
// role among the application's windows. One per engine, in its registry.
class WindowRole {
public:
    explicit WindowRole(engine::Engine& engine) : engine_(engine) {}

    engine::Engine& engine() { return engine_; }
    const QStringList& bootArgs() const { return bootArgs_; }
    void setBootArgs(const QStringList& args) { bootArgs_ = args; }
    std::optional<DesktopType> role() const { return role_; }
    void setRole(std::optional<DesktopType> role) { role_ = role; }
    bool isMainWindow() const { return role_ == DesktopType::main; }

private:
    engine::Engine& engine_;
    QStringList bootArgs_;
    std::optional<DesktopType> role_;
};

} // namespace app
