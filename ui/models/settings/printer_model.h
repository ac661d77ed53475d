#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

namespace engine {
class Engine;
}

namespace app {

// What an incoming print job of a peer is offered: the stored action, the
// local printers and the printer chosen last.
struct PrinterOptions {
    // "dismiss", "selected" or empty (the default printer).
    QString action;
    QStringList printerNames;
    QString printerName;

    // Reads the stored choice; a chosen printer that is gone while the
    // choice is "selected" falls back to the default printer, and the first
    // printer becomes the chosen one (both stored).
    static PrinterOptions load(engine::Engine& engine);
};

// The local printers as the core lists them, without the application's own.
QStringList getPrinterNames(engine::Engine& engine);

// The answer of the incoming-print-job dialog.
struct PrinterAnswer {
    bool ok = false;
    // "" for the default printer, "selected" for `printer`.
    QString choice;
    QString printer;
    bool saveSettings = false;
    bool dontShowAgain = false;
};

// OK prints the job on the chosen printer; both buttons store what the
// dialog's check boxes ask to keep.
void answerPrinterRequest(engine::Engine& engine, const QUuid& sessionId, int jobId, const QString& path,
                          const PrinterAnswer& answer);

} // namespace app
