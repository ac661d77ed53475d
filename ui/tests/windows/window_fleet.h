#pragma once

// The first window of a process with the multi-window and window-geometry
// plugins, as the host shell sets it up, its core bound to the stand-in under
// a temporary HOME, and further windows that answer as a script says and
// record what they were sent. The test drives the main window's manager.

#include "core/stand_in.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "engine/engine_window.h"
#include "engine/plugin_registrar.h"
#include "engine/plugins/screens.h"
#include "engine/plugins/window_manager.h"
#include "engine/plugins/windowfleet.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/window_role.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_prints.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "services/windows/inter_window.h"
#include "services/windows/desktop_multi_window.h"
#include "services/windows/multi_window_manager.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace app::test {

using test_support::waitFor;

using test_support::Prints;

// The stand-in's stored state of this HOME.
inline QJsonObject storedState()
{
    std::ifstream in(core::stateDirectory() / "state.json");
    std::stringstream text;
    text << in.rdbuf();
    return QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
}

inline QString storedGuiOption(const QString& key)
{
    return storedState().value(QStringLiteral("gui_options")).toObject().value(key).toString();
}

inline QString storedPeerGuiOption(const QString& peer, const QString& key)
{
    return storedState()
        .value(QStringLiteral("peers"))
        .toObject()
        .value(peer)
        .toObject()
        .value(QStringLiteral("gui_options"))
        .toObject()
        .value(key)
        .toString();
}

class WindowFleetTest : public ::testing::Test {
protected:
    // A call a further window received, with its window's state at that moment.
    struct Received {
        qint64 window = 0;
        QString method;
        QVariant arguments;
        QRect geometry;
        bool visible = false;
    };

    void SetUp() override
    {
        ::unsetenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION");
        window.setCentralWidget(new engine::EngineView(main));
        window.resize(400, 300);
        window.show();
        fleet = engine::WindowFleet::registerWith(main.registrarForPlugin(QLatin1String(engine::WindowFleet::kPluginKey)));
        engine::WindowSizePlugin::registerWith(
            main.registrarForPlugin(QLatin1String(engine::WindowSizePlugin::kPluginKey)));
        PlatformFFI& platform = main.registry().get<PlatformFFI>();
        platform.setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        ASSERT_TRUE(waitFor(platform.init(QStringLiteral("main"))));
        main.registry().get<WindowRole>().setRole(DesktopType::main);
    }
    void TearDown() override { ::unsetenv("DISABLE_PELLORA_RESTORE_WINDOW_POSITION"); }

    // The first window answers the other windows as the main window does.
    void answerAsMainWindow()
    {
        engine::WindowManagerPlugin::registerWith(
            main.registrarForPlugin(QLatin1String(engine::WindowManagerPlugin::kPluginKey)));
        installInterWindowHandler(main);
    }

    // The main window's engine, which pages and widgets are built on.
    engine::Engine& env() { return main; }
    AppOptions& options() { return main.registry().get<AppOptions>(); }
    PelloraMultiWindowManager& manager() { return main.registry().get<PelloraMultiWindowManager>(); }

    void setOpenInTabs(bool on)
    {
        ASSERT_TRUE(waitFor(options().store(kEnableOpenNewConnectionsInTabs, on)));
    }

    // Opens a session through the manager and waits until the request is done.
    void open(WindowType kind, const QString& peer)
    {
        SessionWindowRequest r;
        r.kind = kind;
        r.peerId = peer;
        QFuture<void> f = manager().openSession(r);
        ASSERT_TRUE(waitFor(f)) << peer.toStdString();
        ASSERT_FALSE(f.isCanceled());
    }

    std::vector<Received> receivedBy(qint64 id, const QString& method = {}) const
    {
        std::vector<Received> out;
        for (const Received& r : received) {
            if (r.window == id && (method.isEmpty() || r.method == method)) {
                out.push_back(r);
            }
        }
        return out;
    }
    std::vector<qint64> windowsAsked(const QString& method) const
    {
        std::vector<qint64> ids;
        for (const Received& r : received) {
            if (r.method == method) {
                ids.push_back(r.window);
            }
        }
        return ids;
    }
    QWidget* windowOf(qint64 id) const { return fleet->windowOf(id); }

    test_support::TempHome home;
    // answers[window id][method]: what a further window replies; null otherwise.
    std::map<qint64, std::map<QString, QVariant>> answers;
    std::vector<Received> received;
    // Further windows answer from the script instead of starting a page.
    engine::Engine main{[this](engine::Engine& e, const QStringList& args) {
                            if (args.value(0) != QLatin1String("multi_window")) {
                                return;
                            }
                            e.registry().get<DesktopMultiWindow>().setMethodHandler(
                                [this, &e](const QString& method, const QVariant& arguments, qint64) {
                                    QWidget* w = fleet->windowOf(e.windowId());
                                    received.push_back({e.windowId(), method, arguments,
                                                        w ? w->geometry() : QRect(), w && w->isVisible()});
                                    return QtFuture::makeReadyFuture(answers[e.windowId()][method]);
                                });
                        },
                        {}};
    QMainWindow window;
    engine::WindowFleet* fleet = nullptr;
};

} // namespace app::test
