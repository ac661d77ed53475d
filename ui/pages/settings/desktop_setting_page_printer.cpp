/*
 * Builds one card for outgoing print jobs and one for incoming jobs, both from the core's answers
 * and the stored options as they stand at that moment. Controls here don't update the cards in
 * place: a click stores a value or starts the installer, and the page is then rebuilt to show what
 * came of it. The installer's last error is kept on the page itself, because the cards that show
 * it are replaced by a rebuild. Callbacks hold the page through a QPointer, since an event or a
 * stored result can arrive after the page is gone.
 */
#include "pages/settings/desktop_setting_page_printer.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/settings/combo_box.h"
#include "widgets/base/builders.h"
#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/platform/platform_ffi.h"
#include "models/settings/printer_model.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

PrinterPage::PrinterPage(engine::Engine& engine, QWidget* parent) : CardsPage(parent), engine_(engine)
{
    setObjectName(QStringLiteral("Printer"));
    rebuild();
}

void PrinterPage::storeLocal(const TextOptionKey& key, const QString& value)
{
    // The radios, the printer list and the auto-print box take their state from the stored options
    // only while the cards are built, so a store has to be followed by a rebuild. Choosing
    // "selected", for example, is what enables the printer list.
    rebuildAfter(QString::fromLatin1(key.name), engine_.registry().get<AppOptions>().store(key, value));
}

void PrinterPage::rebuild()
{
    auto* cards = new QWidget;
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(outgoingCard());
    column->addWidget(incomingCard());
    setCards(cards);
}

QWidget* PrinterPage::outgoingCard()
{
    auto& core = coreOf(engine_);
    const QString app = engine_.registry().get<AppOptions>().appName();
    // The core answers these questions in text. Anything but exactly "true", an empty answer
    // included, counts as no.
    const auto said = [&core](const char* key) { return core.mainGetCommonSync(QString::fromLatin1(key)) == QLatin1String("true"); };
    const auto text = [this](const QString& key) {
        auto* label = new QLabel(translate(engine_, key));
        label->setObjectName(QStringLiteral("outgoingText"));
        label->setWordWrap(true);
        return label;
    };
    QList<QWidget*> rows;
    // The order matters: driver support is asked first, then an installed application, then the
    // printer itself, and the first test that settles the matter picks the text. Only the last
    // branch, where just the printer is lacking, offers the install button.
    if (!said("is-support-printer-driver")) {
        rows << text(QStringLiteral("printer-os-requirement-tip"));
    } else if (!askCore("main_is_installed", [&core] { return core.mainIsInstalled(); })) {
        rows << text(QStringLiteral("printer-requires-installed-{%1}-client-tip").arg(app));
    } else if (said("is-printer-installed")) {
        rows << text(QStringLiteral("printer-{%1}-ready-tip").arg(app));
    } else {
        QPointer<PrinterPage> self(this);
        // Registered before the button below exists, so a handler is in place by the time a click
        // can start an installation. The work is done at once, hence the finished future it
        // returns.
        engine_.registry().get<PlatformFFI>().registerEventHandler(
            QStringLiteral("install-printer-res"), QStringLiteral("install-printer-res"),
            [self](const QVariantMap& event) {
                if (self) {
                    // A missing "success" reads as false and so counts as a failure. Success
                    // empties the text, which also drops the error of an earlier attempt.
                    self->installError_ = event.value(QStringLiteral("success")).toBool()
                                              ? QString()
                                              : event.value(QStringLiteral("msg")).toString();
                    self->requestRebuild();
                }
                return QtFuture::makeReadyFuture();
            },
            true);
        if (installError_.isEmpty()) {
            rows << text(QStringLiteral("printer-{%1}-not-installed-tip").arg(app));
        } else {
            // The installer's error text: shown as it came.
            auto* error = plainLabel(installError_);
            error->setWordWrap(true);
            error->setObjectName(QStringLiteral("installError"));
            error->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
            rows << error;
        }
        auto* install = settingButton(engine_, QStringLiteral("Install {%1} Printer").arg(app), [self] {
            if (self) {
                // Cleared before the new attempt, so the rebuild shows the plain "not installed"
                // text instead of the last failure while the result is awaited.
                self->installError_.clear();
                coreOf(self->engine_).mainSetCommon(QStringLiteral("install-printer"), QString());
                self->requestRebuild();
            }
        });
        install->setObjectName(QStringLiteral("installPrinter"));
        rows << install;
    }
    return new SettingCard(engine_, QStringLiteral("Outgoing Print Jobs"), rows);
}

QWidget* PrinterPage::incomingCard()
{
    // Read once, so the radios, the printer list and the auto-print box below agree on the same
    // action.
    const PrinterOptions options = PrinterOptions::load(engine_);
    QPointer<PrinterPage> self(this);
    const auto choose = [self](const QVariant& value) {
        if (self) {
            self->storeLocal(kPrinterIncomingJobAction, value.toString());
        }
    };
    QList<QWidget*> rows;
    // Label first, stored value second. The value also ends the radio's object name, as in
    // "action=dismiss".
    const std::pair<const char*, const char*> actions[] = {
        {"Dismiss", "dismiss"}, {"use-the-default-printer-tip", ""}, {"use-the-selected-printer-tip", "selected"}};
    for (const auto& [label, value] : actions) {
        auto* radio = settingRadio(engine_, QString::fromLatin1(value), options.action, QString::fromLatin1(label), choose);
        radio->setObjectName(QStringLiteral("action=") + QString::fromLatin1(value));
        rows << radio;
    }
    // Without printers the list is left out. With printers it is shown whatever the action, but it
    // works only for "selected". Names serve as both keys and labels.
    if (!options.printerNames.isEmpty()) {
        auto* printers = new ComboBox(
            options.printerNames, options.printerNames, options.printerName,
            [self](const QString& name) {
                if (self) {
                    self->storeLocal(kPrinterSelectedName, name);
                }
            },
            options.action == QLatin1String("selected"));
        printers->setObjectName(QStringLiteral("printers"));
        rows << printers;
    }
    OptionCheckBox::Params autoPrint;
    autoPrint.isServer = false;
    // Dismissed jobs are never printed, so there is nothing for automatic printing to act on.
    autoPrint.enabled = options.action != QLatin1String("dismiss");
    rows << new OptionCheckBox(engine_, QStringLiteral("auto-print-tip"), QStringLiteral("allow-printer-auto-print"),
                               autoPrint);
    return new SettingCard(engine_, QStringLiteral("Incoming Print Jobs"), rows);
}

} // namespace app
