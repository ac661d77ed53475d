#include "services/windows/main_window_handler.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "main/app_window.h"
#include "models/base/log_categories.h"
#include "models/shell/connect_logic.h"
#include "models/shell/shell_env.h"
#include "services/windows/desktop_multi_window.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/plugin_call.h"
#include "services/windows/window_frame.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace app {
namespace {

QString jsonText(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

qint64 windowIdArgument(const QVariant& arguments)
{
    bool ok = false;
    const qint64 id = arguments.toMap().value(QStringLiteral("id")).toLongLong(&ok);
    if (!ok) {
        throw std::invalid_argument("no window id");
    }
    return id;
}

std::optional<WindowType> windowTypeFromName(const QString& name)
{
    for (int n = static_cast<int>(WindowType::Main); n <= static_cast<int>(WindowType::Unknown); ++n) {
        if (windowTypeName(static_cast<WindowType>(n)) == name) {
            return static_cast<WindowType>(n);
        }
    }
    return std::nullopt;
}

// "<window id>,<peer ID>,<session id>,<kind name>"; nothing opens when the
// id or the kind cannot be read.
QFuture<void> moveTab(PelloraMultiWindowManager& windows, const QString& text)
{
    const QStringList fields = text.split(QLatin1Char(','));
    bool idOk = false;
    const qint64 windowId = fields.value(0).toLongLong(&idOk);
    if (!idOk) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse window id '") + text +
                                            QStringLiteral("': not an integer: '") + fields.value(0) +
                                            QLatin1Char('\'');
    }
    const std::optional<WindowType> type = windowTypeFromName(fields.value(3));
    if (!type) {
        qCDebug(lcWindows).noquote() << QStringLiteral("Failed to parse window type '") + text +
                                            QStringLiteral("': no window type is named '") + fields.value(3) +
                                            QLatin1Char('\'');
    }
    if (!idOk || !type) {
        return QtFuture::makeReadyFuture();
    }
    return windows.moveTabToNewWindow(windowId, fields.value(1), fields.value(2), *type);
}

QFuture<void> openMonitor(PelloraMultiWindowManager& windows, const QString& text)
{
    const nlohmann::json j = nlohmann::json::parse(text.toStdString());
    const QVariantMap asMap = QJsonDocument::fromJson(text.toUtf8()).object().toVariantMap();
    return windows.openMonitorSession(j.at("window_id").get<qint64>(),
                                      QString::fromStdString(j.at("peer_id").get<std::string>()),
                                      j.at("display").get<int>(), j.at("display_count").get<int>(),
                                      parseParamScreenRect(asMap), j.at("window_type").get<int>());
}

QFuture<QVariant> answer(engine::Engine& engine, QString method, QVariant arguments)
{
    auto& windows = engine.registry().get<PelloraMultiWindowManager>();
    if (method == QLatin1String("rebuild")) {
        reloadCurrentWindow(engine);
    } else if (method == QLatin1String("connect")) {
        co_await engine.registry().get<ShellEnv>().connectMainDesktop(connectRequestFromCallMap(arguments.toMap()));
    } else if (method == QLatin1String("show")) {
        co_await windows.registerActiveWindow(windowIdArgument(arguments));
    } else if (method == QLatin1String("hide")) {
        co_await windows.unregisterActiveWindow(windowIdArgument(arguments));
    } else if (method == QLatin1String("main_window_on_top")) {
        windows.windowOnTop(std::nullopt);
    } else if (method == QLatin1String("get_window_info")) {
        const QVariant info =
            co_await pluginCall(engine, engine::channels::windowSize(), QStringLiteral("getWindowInfo"));
        const std::optional<ScreenInfo> screen = screenFromPlugin(info.toMap().value(QStringLiteral("screen")));
        co_return screen ? jsonText(QJsonDocument(QJsonObject::fromVariantMap(screenToMap(*screen)))) : QString();
    } else if (method == QLatin1String("get_screen_list")) {
        QJsonArray list;
        for (const ScreenInfo& screen : co_await windowGeometryScreens(engine)) {
            list.append(QJsonObject::fromVariantMap(screenToMap(screen)));
        }
        co_return jsonText(QJsonDocument(list));
    } else if (method == QLatin1String("move_tab_to_new_window")) {
        co_await moveTab(windows, arguments.toString());
    } else if (method == QLatin1String("open_monitor_session")) {
        co_await openMonitor(windows, arguments.toString());
    } else if (method == QLatin1String("remote_window_coords")) {
        bool ok = false;
        const qint64 asking = arguments.toString().toLongLong(&ok);
        if (ok) {
            co_return jsonText(QJsonDocument(QJsonArray::fromStringList(co_await windows.getOtherRemoteWindowCoords(asking))));
        }
    }
    co_return QVariant();
}


// Secrets a call may carry; their values never reach the log.
QVariant withoutSecrets(const QVariant& arguments)
{
    if (arguments.typeId() != QMetaType::QVariantMap) {
        return arguments;
    }
    QVariantMap map = arguments.toMap();
    for (const char* key : {"password", "connToken"}) {
        const QString name = QString::fromLatin1(key);
        if (map.contains(name)) {
            map.insert(name, QStringLiteral("***"));
        }
    }
    return map;
}

QString describe(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList) {
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    }
    return value.toString();
}

} // namespace

QString mainWindowCallLogLine(const QString& method, const QVariant& arguments, qint64 fromWindowId)
{
    return QStringLiteral("[Main] call ") + method + QStringLiteral(" with args ") + describe(withoutSecrets(arguments)) +
           QStringLiteral(" from window ") + QString::number(fromWindowId);
}

QFuture<QVariant> mainWindowMethodHandler(engine::Engine& engine, const QString& method, const QVariant& arguments,
                                          qint64 fromWindowId)
{
    qCDebug(lcWindows).noquote() << mainWindowCallLogLine(method, arguments, fromWindowId);
    return answer(engine, method, arguments);
}

void installMainWindowMethodHandler(engine::Engine& engine)
{
    // The handler belongs to the engine's registry, so the engine is there
    // whenever it runs.
    engine.registry().get<DesktopMultiWindow>().setMethodHandler(
        [&engine](const QString& method, const QVariant& arguments, qint64 from) {
            return mainWindowMethodHandler(engine, method, arguments, from);
        });
}

} // namespace app
