#pragma once

#include "models/shell/window_kind.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace engine {
class Engine;
}
class QWidget;

namespace app {

class WindowStartUp;
struct RoleDecision;

// A kind of window (the models' row) with how its window is built: the
// page it shows and the steps that bring it up.
struct WindowKindEntry : WindowKind {
    using PageFactory = std::function<QWidget*(engine::Engine& engine, const RoleDecision& decision)>;
    using StartUpFactory = std::shared_ptr<WindowStartUp> (*)(engine::Engine& engine, const RoleDecision& decision);

    // The page the window shows, built again when the window is rebuilt.
    PageFactory page;
    // The steps that bring the window up.
    StartUpFactory startUp = nullptr;
};

// Every kind, in the order of `windowKinds()`.
const std::vector<WindowKindEntry>& windowKindEntries();
// The session window of a request type; none for Main and unknown types.
const WindowKindEntry* sessionWindowKind(WindowType type);

// What an engine's arguments make of it.
struct RoleDecision {
    // None: nothing starts.
    const WindowKindEntry* kind = nullptr;
    // Session windows: the id and the request object, with "windowId" added.
    qint64 windowId = 0;
    QVariantMap argument;
};

RoleDecision decideRole(const QStringList& arguments);

} // namespace app
