/*
 * Answers a session model's requests for dialogs by building the boxes or handing the call to the
 * free functions of the same names in app. The relay, screenshot and printer boxes are built here,
 * each inside a builder lambda passed to the dialog manager's show. Those lambdas can run or
 * answer after the calling method has returned, so they copy their arguments and hold the engine
 * through a QPointer. User choices leave by three ways: the reconnect callback, the core's
 * screenshot call and answerPrinterRequest. provideSessionDialogs puts the view and the clipboard
 * into the engine's registry, where they can be looked up by interface.
 */
#include "widgets/session/session_dialogs_view.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/session/session_login_dialogs.h"
#include "widgets/dialog/show_loading.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/settings/printer_model.h"
#include "models/shell/app_options.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/theme_values.h"
#include "models/base/future_coroutine.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace app {
namespace {

// The printers of an incoming job, one 30-high rounded row each. The chosen
// printer's row is blue, at half strength while the default printer is
// chosen instead; the others take the theme's card colour. The theme is
// known once the list sits in its window.
class PrinterList : public QListWidget {
public:
    // The list only watches the radio button and never changes it. Colours are left to restyle,
    // since the palette is looked up from the widget's place in a window.
    explicit PrinterList(const QRadioButton* useSelected) : useSelected_(useSelected)
    {
        setTextPixelSize(this, 14);
        setFrameShape(QFrame::NoFrame);
    }

    void restyle()
    {
        // Rebuilds the whole style sheet from the current palette and the radio button's state. It
        // runs on each show and again when the choice between default and selected printer flips.
        const ThemePalette palette = themePaletteAt(this);
        const QColor card = QColor::fromRgba(palette.card);
        const QColor text = QColor::fromRgba(palette.text);
        // Full strength is 255 and half is 128. A radio button that is already destroyed counts as
        // unchecked and gives 128.
        const int alpha = useSelected_ && useSelected_->isChecked() ? 255 : 128;
        // The two-argument arg fills %1 and both uses of %2 in one pass, leaving %3 for the alpha.
        // HexArgb keeps the alpha of the theme's colours in the text, as #AARRGGBB. The item
        // height of 30px must agree with the 30 per row used when showPrinterRequest sizes the
        // list.
        const QString style =
            QStringLiteral("QListWidget { background: transparent; outline: none; }"
                           "QListWidget::item { height: 30px; border-radius: 5px; padding-left: 10px;"
                           " background: %1; color: %2; }"
                           "QListWidget::item:selected { background: rgba(44, 140, 255, %3); color: %2; }")
                .arg(card.name(QColor::HexArgb), text.name(QColor::HexArgb))
                .arg(alpha);
        // Setting a style sheet makes Qt polish the widget again, so an unchanged one is not set a
        // second time.
        if (styleSheet() != style) {
            setStyleSheet(style);
        }
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        // Styled before the base class handles the event, so the list has its colours by the time
        // it is first painted.
        restyle();
        QListWidget::showEvent(event);
    }

private:
    // Guarded because the button is a separate widget that this list does not own; it reads as
    // null once the button is destroyed.
    QPointer<const QRadioButton> useSelected_;
};

using Close = std::function<void(QVariant)>;

// Gives the id without the braces QUuid adds by default, for use as the first part of a dialog's
// key.
QString idText(const QUuid& sessionId)
{
    return sessionId.toString(QUuid::WithoutBraces);
}

// Closes the dialog, then the session's tab.
std::function<void()> closeWithConnection(Close close, QPointer<engine::Engine> engine)
{
    // Both captures are copies, so the action can outlive the builder that made it. If the engine
    // is gone by the time it runs, only the dialog is closed.
    return [close, engine] {
        close(QVariant());
        if (engine) {
            closeConnection(*engine);
        }
    };
}

} // namespace

void SessionDialogsView::wrongPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                             const QString& type, const QString& title, const QString& text)
{
    // The app:: prefix is needed here and in the forwarding methods below: an unqualified name
    // would find the member itself, which hides the free function. What these methods add is the
    // engine, which the session models do not have to pass.
    app::wrongPasswordDialog(engine_, sessionId, dialogManager, type, title, text);
}

void SessionDialogsView::enter2FaDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    app::enter2FaDialog(engine_, sessionId, dialogManager);
}

void SessionDialogsView::enterPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    app::enterPasswordDialog(engine_, sessionId, dialogManager);
}

void SessionDialogsView::enterUserLoginDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                              const QString& osAccountDescTip, bool canRememberAccount)
{
    app::enterUserLoginDialog(engine_, sessionId, dialogManager, osAccountDescTip, canRememberAccount);
}

void SessionDialogsView::enterUserLoginAndPasswordDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                                         const QString& osAccountDescTip, bool canRememberAccount)
{
    app::enterUserLoginAndPasswordDialog(engine_, sessionId, dialogManager, osAccountDescTip, canRememberAccount);
}

void SessionDialogsView::showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                              OverlayDialogManager& dialogManager)
{
    app::showWaitAcceptDialog(engine_, type, title, text, dialogManager);
}

void SessionDialogsView::showOnBlockDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                           const QString& text, OverlayDialogManager& dialogManager)
{
    app::showOnBlockDialog(engine_, sessionId, type, title, text, dialogManager);
}

void SessionDialogsView::showWaitUacDialog(const QUuid& sessionId, OverlayDialogManager& dialogManager,
                                           const QString& type)
{
    app::showWaitUacDialog(engine_, sessionId, dialogManager, type);
}

void SessionDialogsView::showElevationError(const QUuid& sessionId, const QString& type, const QString& title,
                                            const QString& text, OverlayDialogManager& dialogManager)
{
    app::showElevationError(engine_, sessionId, type, title, text, dialogManager);
}

void SessionDialogsView::showWindowsSessionsDialog(const QString& title, const QString& text,
                                                   OverlayDialogManager& dialogManager, const QUuid& sessionId,
                                                   const QString& windowsSessions)
{
    app::showWindowsSessionsDialog(engine_, title, text, dialogManager, sessionId, windowsSessions);
}

void SessionDialogsView::msgBox(OverlayDialogManager& dialogManager, const SessionMsgBox& box)
{
    MsgBoxArgs args;
    // Assigns only the SessionMsgBox part of args; whatever MsgBoxArgs adds to it keeps its
    // default value.
    static_cast<SessionMsgBox&>(args) = box;
    app::msgBox(engine_, dialogManager, args);
}

QString SessionDialogsView::showLoading(OverlayDialogManager& dialogManager, const QString& text,
                                        std::function<void()> onCancel)
{
    // The returned string comes straight from app::showLoading, and onCancel is moved along
    // because it is not needed here again.
    return app::showLoading(&engine_, dialogManager, text, std::move(onCancel));
}

void SessionDialogsView::showToast(const QString& type, const QString& text, int durationMs)
{
    // The engine's view may be missing or not be a widget; the cast then gives null and the toast
    // gets no window. Otherwise it is given the top-level window around the view.
    auto* view = qobject_cast<QWidget*>(engine_.view());
    ToastOptions options;
    options.durationMs = durationMs;
    // A substring test, so a compound type such as "custom-error" also counts as an error.
    options.error = type.contains(QLatin1String("error"));
    // An empty text has nothing to say, so the toast is shown as a loading one.
    options.loading = text.isEmpty();
    options.closable = true;
    app::showToast(view ? view->window() : nullptr, translate(engine_, text),
                   engine_.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark, options);
}

void SessionDialogsView::showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title,
                                             const QString& text, OverlayDialogManager& dialogManager,
                                             std::function<void(bool forceRelay)> reconnect)
{
    // The message is translated now, while the engine is certain to exist. The builder and its
    // buttons get the guarded pointer instead of a reference.
    QPointer<engine::Engine> eng(&engine_);
    QString message = translate(*eng, text);
    // The relay tip is added only when the text holds neither number. Both tests are needed
    // because "10054" does not contain "104". A text with "10054" in it is therefore shown as it
    // is, while "Timeout" gets a blank line and the tip after it. The test reads the raw text, not
    // the translation.
    if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
        message += QStringLiteral("\n\n") + translate(*eng, QStringLiteral("relay_hint_tip"));
    }
    dialogManager.show(
        [eng, type, title, message, reconnect](std::function<void()>, Close close) -> QObject* {
            const auto closeIt = closeWithConnection(close, eng);
            const QString green = QStringLiteral("background-color: #388E3C;");
            // The button only runs the callback, with true to force the relay; Retry passes false.
            // Neither calls close here, so what happens to the box on reconnecting is left to the
            // callback and the manager.
            QPushButton* relay = dialogButton(eng.data(), QStringLiteral("Connect via relay"),
                                              [reconnect] { reconnect(true); }, type == QLatin1String("relay-hint"),
                                              green);
            relay->setObjectName(QStringLiteral("Connect via relay"));
            if (type == QLatin1String("relay-hint")) {
                relay->setStyleSheet(relay->styleSheet() + green);
            }
            QPushButton* retry = labelledButton(*eng, QStringLiteral("Retry"), [reconnect] { reconnect(false); });
            CustomAlertDialog::Options o;
            o.content = msgboxContent(eng.data(), type, title, message);
            o.actions = {labelledButton(*eng, QStringLiteral("Close"), closeIt, true)};
            // The suggested way comes straight after Close: the relay for "relay-hint", a plain
            // retry for the other types.
            if (type == QLatin1String("relay-hint")) {
                o.actions << relay << retry;
            } else {
                o.actions << retry << relay;
            }
            // Cancelling the box does the same as its Close button, so it also gives up the
            // connection.
            o.onCancel = closeIt;
            return new CustomAlertDialog(std::move(o));
        },
        idText(sessionId) + QLatin1Char('-') + type);
}

void SessionDialogsView::showWaitingForImage(const QUuid& sessionId, const QString& type, const QString& title,
                                             const QString& text, OverlayDialogManager& dialogManager)
{
    // The key depends on the session but not on the type, so each session has a single waiting box
    // key whatever type is passed.
    showCancelOnlyBox(engine_, dialogManager, type, title, text, idText(sessionId) + QStringLiteral("-waiting-for-image"));
}

void SessionDialogsView::showScreenshotActions(const QUuid& sessionId, OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> enginePtr(&engine_);
    QPointer<OverlayDialogManager> dm(&dialogManager);
    const QString type = QStringLiteral("custom-nook-nocancel-hasclose");
    const QString title = QStringLiteral("Take screenshot");
    // The one way to tell the core what to do with the screenshot: "0:" and a path saves it, "1"
    // copies it and "2" drops it. With the engine gone it returns a finished future holding an
    // empty string, which the save path below reads as no error.
    const auto handle = [enginePtr, sessionId](const QString& action) -> QFuture<QString> {
        return enginePtr ? coreOf(*enginePtr).sessionHandleScreenshot(sessionId, action) : QtFuture::makeReadyFuture(QString());
    };
    // The builder ignores the close function it is given; each action dismisses through the
    // manager instead, which takes down all its dialogs. The key at the end is built from
    // constants and holds no session id.
    dialogManager.show(
        [enginePtr, dm, sessionId, type, title, handle](std::function<void()>, Close) -> QObject* {
            auto saveAs = [enginePtr, dm, sessionId, title, handle] {
                if (dm) {
                    dm->dismissAll();
                }
                // Waits for the next pass of the event loop, so the click handler has returned and
                // the dialogs have been dismissed before the file chooser is asked for. The engine
                // is the timer's context, so the call is dropped if the engine is destroyed first.
                QTimer::singleShot(0, enginePtr.data(), [enginePtr, dm, sessionId, title, handle] {
                    if (!enginePtr) {
                        return;
                    }
                    // Seconds since the epoch keep suggested names apart, as in
                    // screenshot_1700000000.png; two screenshots within one second get the same
                    // suggestion.
                    const QString name =
                        QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
                    engine::MethodChannel(enginePtr->messenger(), engine::channels::fileSelector())
                        .invokeMethod(
                            QStringLiteral("getSavePath"),
                            QVariantMap{{QStringLiteral("confirmButtonText"),
                                         translate(*enginePtr, QStringLiteral("Save as")) + QStringLiteral("...")},
                                        {QStringLiteral("suggestedName"), name},
                                        {QStringLiteral("acceptedExtensions"), QStringList{QStringLiteral("png")}}},
                            [enginePtr, dm, sessionId, title, handle](const engine::MethodReply& reply) {
                                // A failed call is folded into an empty path, the same as a
                                // chooser that returned no file. Both end in "2", so the core is
                                // not left waiting for an answer. A chosen /tmp/a.png goes on as
                                // "0:/tmp/a.png".
                                const QString path = reply.kind == engine::MethodReply::Kind::Success
                                                         ? reply.value.toString()
                                                         : QString();
                                if (path.isEmpty()) {
                                    handle(QStringLiteral("2"));
                                    return;
                                }
                                if (!dm) {
                                    return;
                                }
                                // A call that failed is reported like an error the core answers.
                                const auto report = [enginePtr, dm, sessionId, title](const QString& error) {
                                    // An empty string means the save went well and nothing is
                                    // shown. The pointers are checked again because the manager or
                                    // engine may have gone while the core was working.
                                    if (!error.isEmpty() && dm && enginePtr) {
                                        MsgBoxArgs args;
                                        args.sessionId = sessionId;
                                        args.type = QStringLiteral("custom-nook-nocancel-hasclose-error");
                                        args.title = title;
                                        args.text = error;
                                        app::msgBox(*enginePtr, *dm, args);
                                    }
                                };
                                // The same handler takes the result and the failure, as both
                                // arrive as a text to show.
                                coro::onResult(dm.data(), handle(QStringLiteral("0:") + path), report, report);
                            });
                });
            };
            auto copy = [dm, handle] {
                handle(QStringLiteral("1"));
                if (dm) {
                    dm->dismissAll();
                }
            };
            auto cancel = [dm, handle] {
                handle(QStringLiteral("2"));
                if (dm) {
                    dm->dismissAll();
                }
            };
            QPushButton* save = dialogButton(enginePtr.data(), QStringLiteral("Save as"), saveAs);
            // The dots are added after translating, so the lookup key stays "Save as" and
            // translations need no entry with dots.
            save->setText(translate(*enginePtr, QStringLiteral("Save as")) + QStringLiteral("..."));
            save->setObjectName(QStringLiteral("Save as..."));
            CustomAlertDialog::Options o;
            o.content = msgboxContent(enginePtr.data(), type, title, QStringLiteral("screenshot-action-tip"));
            o.actions = {save, labelledButton(*enginePtr, QStringLiteral("Copy to clipboard"), copy),
                         labelledButton(*enginePtr, QStringLiteral("Cancel"), cancel)};
            return new CustomAlertDialog(std::move(o));
        },
        type + QLatin1Char('-') + title + QLatin1Char('-') + title);
}

void SessionDialogsView::showPrinterRequest(const QUuid& sessionId, OverlayDialogManager& dialogManager, int jobId,
                                            const QString& path, const PrinterOptions& options)
{
    QPointer<engine::Engine> enginePtr(&engine_);
    // Read once when the request arrives; it only sets the checkbox's starting state.
    const bool saveStart = engine_.registry().get<AppOptions>().get(kAllowPrinterDialogSave);
    dialogManager.show([enginePtr, sessionId, jobId, path, options, saveStart](std::function<void()>,
                                                                         Close close) -> QObject* {
        auto* body = new QWidget;
        auto* layout = new QVBoxLayout(body);
        layout->addWidget(new QLabel(translate(*enginePtr, QStringLiteral("print-incoming-job-confirm-tip"))));
        // Both radio buttons become children of body through the layout, and Qt makes radio
        // buttons with one parent exclusive. Checking one therefore unchecks the other, and
        // watching useSelected alone is enough to follow the choice. An action other than
        // "selected" starts on the default printer.
        auto* useDefault = new QRadioButton(translate(*enginePtr, QStringLiteral("use-the-default-printer-tip")));
        useDefault->setObjectName(QStringLiteral("defaultPrinter"));
        auto* useSelected = new QRadioButton(translate(*enginePtr, QStringLiteral("use-the-selected-printer-tip")));
        useSelected->setObjectName(QStringLiteral("selectedPrinter"));
        (options.action == QLatin1String("selected") ? useSelected : useDefault)->setChecked(true);
        layout->addWidget(useDefault);
        layout->addWidget(useSelected);
        auto* printers = new PrinterList(useSelected);
        printers->setObjectName(QStringLiteral("printers"));
        printers->addItems(options.printerNames);
        // Shows at least 3 and at most 8 rows: no printers give a height of 90, five give 150 and
        // twenty give 240, with the rest reached by scrolling.
        const int rows = std::clamp(static_cast<int>(options.printerNames.size()), 3, 8);
        printers->setFixedSize(500, 30 * rows);
        const int selected = static_cast<int>(options.printerNames.indexOf(options.printerName));
        // indexOf gives -1 for a remembered printer that is not in the list. No row is chosen
        // then, and the answer falls back to the remembered name.
        if (selected >= 0) {
            printers->setCurrentRow(selected);
        }
        // Set by hand because the radio button got its first state before the connection below
        // existed, so no signal reports it.
        printers->setEnabled(useSelected->isChecked());
        QObject::connect(useSelected, &QRadioButton::toggled, printers, [printers](bool on) {
            printers->setEnabled(on);
            printers->restyle();
        });
        layout->addWidget(printers);
        auto* save = new QCheckBox(translate(*enginePtr, QStringLiteral("save-settings-tip")));
        save->setObjectName(QStringLiteral("saveSettings"));
        save->setChecked(saveStart);
        // Connected after setChecked, so filling in the starting state does not write the option
        // back. A later toggle is stored at once, even if the job is then cancelled.
        QObject::connect(save, &QCheckBox::toggled, save, [enginePtr](bool on) {
            enginePtr->registry().get<AppOptions>().store(kAllowPrinterDialogSave, on);
        });
        layout->addWidget(save);
        auto* dontShow = new QCheckBox(translate(*enginePtr, QStringLiteral("dont-show-again-tip")));
        dontShow->setObjectName(QStringLiteral("dontShowAgain"));
        layout->addWidget(dontShow);
        // Shared by both buttons and by submit and cancel, differing only in ok. It holds bare
        // pointers to the widgets, so they must be read before close is called, which may destroy
        // them.
        const auto answer = [=](bool ok) {
            if (enginePtr) {
                PrinterAnswer a;
                a.ok = ok;
                // An empty choice stands for the default printer. The printer name is filled in
                // either way, so a receiver has to look at the choice first.
                a.choice = useSelected->isChecked() ? QStringLiteral("selected") : QString();
                a.printer = printers->currentItem() ? printers->currentItem()->text() : options.printerName;
                a.saveSettings = save->isChecked();
                a.dontShowAgain = dontShow->isChecked();
                answerPrinterRequest(*enginePtr, sessionId, jobId, path, a);
            }
            close(QVariant());
        };
        CustomAlertDialog::Options o;
        // Room for the 500 wide printer list and the frame's margins.
        o.maxContentWidth = 540;
        o.title = dialogTitle(*enginePtr, QStringLiteral("Incoming Print Job"));
        o.content = body;
        o.actions = {labelledButton(*enginePtr, QStringLiteral("OK"), [answer] { answer(true); }),
                     labelledButton(*enginePtr, QStringLiteral("Cancel"), [answer] { answer(false); })};
        o.onSubmit = [answer] { answer(true); };
        o.onCancel = [answer] { answer(false); };
        return new CustomAlertDialog(std::move(o));
    });
}

void QtClipboard::setText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

void provideSessionDialogs(engine::Engine& engine)
{
    // The two services are checked separately, so an implementation registered beforehand stays in
    // place and only the lacking one is added. Calling this again changes nothing.
    if (!engine.registry().find<SessionDialogs>()) {
        engine.registry().put<SessionDialogs>(std::make_shared<SessionDialogsView>(engine));
    }
    if (!engine.registry().find<LocalClipboard>()) {
        engine.registry().put<LocalClipboard>(std::make_shared<QtClipboard>());
    }
}

} // namespace app
