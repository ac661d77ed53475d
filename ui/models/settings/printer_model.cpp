#include "models/settings/printer_model.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/shell_env.h"
#include "models/base/future_coroutine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace app {
namespace {

const QString kActionKey = QStringLiteral("printer-incomming-job-action");
const QString kNameKey = QStringLiteral("printer-selected-name");

void store(engine::Engine& engine, const QString& key, const QString& value)
{
    QFuture<void> stored = coreOf(engine).mainSetLocalOption(key, value);
    coro::onResult(&engine, stored, [] {}, [key](const QString& error) {
        qCWarning(lcSession).noquote() << QStringLiteral("storing ") + key + QStringLiteral(" failed: ") + error;
    });
}

} // namespace

QStringList getPrinterNames(engine::Engine& engine)
{
    ShellEnv& env = engine.registry().get<ShellEnv>();
    const QString json = env.printerNamesJson();
    if (json.isEmpty()) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        qCWarning(lcSession).noquote() << QStringLiteral("failed to parse printer names, err: ") +
                                              (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                       : QStringLiteral("not a list"));
        return {};
    }
    const QString own = env.appName() + QStringLiteral(" Printer");
    QStringList names;
    for (const QJsonValue& v : doc.array()) {
        if (v.isString() && v.toString() != own) {
            names << v.toString();
        }
    }
    return names;
}

PrinterOptions PrinterOptions::load(engine::Engine& engine)
{
    bridge::PelloraImpl& core = coreOf(engine);
    PrinterOptions o;
    o.action = core.mainGetLocalOption(kActionKey);
    if (o.action != QLatin1String("dismiss") && o.action != QLatin1String("selected")) {
        o.action.clear();
    }
    o.printerNames = getPrinterNames(engine);
    o.printerName = core.mainGetLocalOption(kNameKey);
    if (!o.printerNames.contains(o.printerName) && o.action == QLatin1String("selected")) {
        o.action.clear();
        o.printerName = o.printerNames.value(0);
        store(engine, kActionKey, o.action);
        store(engine, kNameKey, o.printerName);
    }
    return o;
}

void answerPrinterRequest(engine::Engine& engine, const QUuid& sessionId, int jobId, const QString& path,
                          const PrinterAnswer& answer)
{
    if (!answer.ok) {
        if (answer.dontShowAgain) {
            store(engine, kActionKey, QStringLiteral("dismiss"));
        }
        return;
    }
    const QString printer = answer.choice.isEmpty() ? QString() : answer.printer;
    QFuture<void> sent = coreOf(engine).sessionPrinterResponse(sessionId, jobId, path, printer);
    coro::onResult(&engine, sent, [] {}, [](const QString& error) {
        qCWarning(lcSession).noquote() << QStringLiteral("session_printer_response failed: ") + error;
    });
    if (answer.saveSettings || answer.dontShowAgain) {
        store(engine, kNameKey, printer);
        store(engine, kActionKey, answer.choice);
    }
    if (answer.dontShowAgain) {
        engine.registry().get<ShellEnv>().mainSetLocalBoolOption(QStringLiteral("allow-printer-auto-print"), true);
    }
}

} // namespace app
