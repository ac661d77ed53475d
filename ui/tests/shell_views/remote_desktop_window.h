#pragma once

// A remote-desktop window for peer 123456789 over the stand-in core, built
// as the window's start-up builds it, on offscreen widgets.

#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"
#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace app::test {

// The window's page fills a shown 800 x 600 window; none when the core did
// not start.
inline std::unique_ptr<QWidget> showRemoteDesktopWindow(engine::Engine& engine)
{
    engine.registry().get<WindowRole>().setRole(DesktopType::remote);
    engine.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
    auto started = engine.registry().get<PlatformFFI>().init(QStringLiteral("remote"), 1);
    if (!test_support::waitUntil([&] { return started.isFinished(); })) {
        ADD_FAILURE() << "the core did not start";
        return nullptr;
    }
    RoleDecision decision;
    decision.kind = sessionWindowKind(WindowType::RemoteDesktop);
    decision.windowId = 1;
    decision.argument = {{QStringLiteral("type"), 1}, {QStringLiteral("id"), QStringLiteral("123456789")}};
    auto window = std::make_unique<QWidget>();
    window->resize(800, 600);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(decision.kind->page(engine, decision));
    window->show();
    engine.setView(window.get());
    return window;
}

} // namespace app::test
