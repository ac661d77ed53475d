/*
 * Connects the handling of incoming print jobs to the stored printer options and the core. Loading
 * combines the stored action and printer with the current printer list and repairs a choice that
 * no longer fits; answering sends the job to the core and then keeps what the user asked to keep.
 * Writes and the print response run asynchronously, and their failures are logged, not returned to
 * the caller.
 */
#include "models/settings/printer_model.h"

#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/core_access.h"
#include "models/shell/app_options.h"
#include "models/base/future_coroutine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace app {
namespace {

// Starts the write and returns at once; a caller can't tell from here whether the value was kept.
void store(engine::Engine& engine, const TextOptionKey& key, const QString& value)
{
    QFuture<void> stored = engine.registry().get<AppOptions>().store(key, value);
    const QString name = QString::fromLatin1(key.name);
    coro::onResult(&engine, stored, [] {}, [name](const QString& error) {
        qCWarning(lcSession).noquote() << QStringLiteral("storing ") + name + QStringLiteral(" failed: ") + error;
    });
}

} // namespace

QStringList getPrinterNames(engine::Engine& engine)
{
    const QString json = coreOf(engine).mainGetPrinterNames();
    // An empty answer means no printers. It is handled before parsing because empty text is not
    // valid JSON and would log a warning.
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
    const QString own = engine.registry().get<AppOptions>().appName() + QStringLiteral(" Printer");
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
    AppOptions& options = engine.registry().get<AppOptions>();
    PrinterOptions o;
    o.action = options.get(kPrinterIncomingJobAction);
    // An unknown stored action is treated as the default printer, in memory only; the stored text
    // stays as it is.
    if (o.action != QLatin1String("dismiss") && o.action != QLatin1String("selected")) {
        o.action.clear();
    }
    o.printerNames = getPrinterNames(engine);
    o.printerName = options.get(kPrinterSelectedName);
    if (!o.printerNames.contains(o.printerName) && o.action == QLatin1String("selected")) {
        o.action.clear();
        // value(0) gives an empty name when there are no printers, where indexing the list would
        // be out of range.
        o.printerName = o.printerNames.value(0);
        store(engine, kPrinterIncomingJobAction, o.action);
        store(engine, kPrinterSelectedName, o.printerName);
    }
    return o;
}

void answerPrinterRequest(engine::Engine& engine, const QUuid& sessionId, int jobId, const QString& path,
                          const PrinterAnswer& answer)
{
    if (!answer.ok) {
        // A refusal is remembered only on request: from then on the stored action is "dismiss".
        // The job itself gets no response here.
        if (answer.dontShowAgain) {
            store(engine, kPrinterIncomingJobAction, QStringLiteral("dismiss"));
        }
        return;
    }
    // An empty printer name goes with the default choice, whatever printer the dialog still had
    // selected.
    const QString printer = answer.choice.isEmpty() ? QString() : answer.printer;
    QFuture<void> sent = coreOf(engine).sessionPrinterResponse(sessionId, jobId, path, printer);
    coro::onResult(&engine, sent, [] {}, [](const QString& error) {
        qCWarning(lcSession).noquote() << QStringLiteral("session_printer_response failed: ") + error;
    });
    // Either check box keeps the choice, so not asking again implies saving. With the default
    // choice this also clears the stored printer name.
    if (answer.saveSettings || answer.dontShowAgain) {
        store(engine, kPrinterSelectedName, printer);
        store(engine, kPrinterIncomingJobAction, answer.choice);
    }
    if (answer.dontShowAgain) {
        engine.registry().get<AppOptions>().store(kAllowPrinterAutoPrint, true);
    }
}

} // namespace app
