#pragma once

#include "bench_wait.h"
#include "pages/session/remote_page.h"
#include "engine/engine.h"
#include "main/window_kinds.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/window_role.h"

#include <QVBoxLayout>

// A remote-desktop window's bridge to the stand-in core, started and ready.
inline void startRemoteBridge(engine::Engine& engine)
{
    app::PlatformFFI& platform = engine.registry().get<app::PlatformFFI>();
    engine.registry().get<app::WindowRole>().setRole(app::DesktopType::remote);
    platform.setDeviceInfo(QStringLiteral("bench"), QString());
    auto started = platform.init(QStringLiteral("remote"), 1);
    waitFor([&] { return started.isFinished(); });
}

// A remote page for peer 123456789 filling `window`, shown with a view area
// of `view` (the window less its 1-px border and 28-px tab strip).
inline app::RemotePage* showRemotePage(engine::Engine& engine, QWidget& window, QSize view)
{
    window.resize(view.width() + 2, view.height() + 30);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new app::RemotePage(engine, {{QStringLiteral("id"), QStringLiteral("123456789")}});
    layout->addWidget(page);
    window.show();
    engine.setView(&window);
    return page;
}
