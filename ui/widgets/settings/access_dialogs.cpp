/*
 * Runs the settings dialogs for the IP whitelist and the trusted devices, along with general boxes
 * for confirming, deleting and renaming. The whitelist is fetched before its dialog opens and must
 * be stored before that dialog closes, so a failed write leaves the text on screen. The
 * trusted-device table and its delete confirmation share one TrustedDeviceSelection: the
 * confirmation reads the ticks made in the table, removes the devices through the core, then
 * updates the selection and has the table redrawn from it. The general boxes know nothing of their
 * purpose and report through the callbacks they are given.
 */
#include "widgets/settings/access_dialogs.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/shell/option_codec.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

// The whitelist's field: Enter starts a new line; no more than the cap.
class WhitelistEdit : public QPlainTextEdit {
public:
    WhitelistEdit()
    {
        // Checks after the change, so typing and pasting are both covered. Text over the cap loses
        // its tail, wherever the insertion was made.
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = toPlainText();
            if (text.size() > kMaxWhitelistTextLength) {
                // setPlainText emits textChanged again, and the blocker keeps this handler from
                // re-entering itself. It lasts until the end of the if block, so later edits are
                // noticed as usual.
                const QSignalBlocker block(this);
                setPlainText(text.left(kMaxWhitelistTextLength));
                // setPlainText puts the cursor back at the start, so it is moved to the end, where
                // typing would have left it.
                moveCursor(QTextCursor::End);
            }
        });
    }
};

void showTrustedDevices(engine::Engine& engine, const QList<TrustedDevice>& devices)
{
    QPointer<engine::Engine> e(&engine);
    // Shared between the row handlers, the Delete button and the confirmation dialog, so all of
    // them see the same ticks and the same list.
    auto selection = std::make_shared<TrustedDeviceSelection>(devices);
    globalDialogManager(engine).show([e, selection](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        content->setMaximumWidth(500);
        auto* column = new QVBoxLayout(content);
        auto* table = new QWidget;
        table->setObjectName(QStringLiteral("trustedDevices"));
        auto* grid = new QGridLayout(table);
        column->addWidget(table);
        QPushButton* remove = labelledButton(eng, QStringLiteral("Delete"), {});
        // Rebuilds the rows from the selection's lists.
        // Owned by the Delete button's connection below; the rows refer to it weakly.
        auto refresh = std::make_shared<std::function<void()>>();
        // The function stored in refresh captures again. A strong pointer there would make the
        // function own itself and never be freed, so again holds a weak one and does nothing once
        // the owner is gone.
        std::weak_ptr<std::function<void()>> weak = refresh;
        const auto again = [weak] {
            if (auto r = weak.lock()) {
                (*r)();
            }
        };
        *refresh = [e, selection, grid, remove, again] {
            while (QLayoutItem* item = grid->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            auto* all = new QCheckBox;
            all->setObjectName(QStringLiteral("selectAll"));
            // The state comes from the selection and not from the widget. Ticking a row can
            // therefore change this box on the next rebuild, and ticking this box changes the
            // rows.
            all->setChecked(selection->selectAll());
            QObject::connect(all, &QCheckBox::clicked, grid, [selection, again](bool on) {
                selection->setAll(on);
                again();
            });
            grid->addWidget(all, 0, 0);
            const QStringList headings{QStringLiteral("Platform"), QStringLiteral("ID"), QStringLiteral("Username"),
                                       QStringLiteral("Days remaining")};
            for (int c = 0; c < headings.size(); ++c) {
                // Column 0 belongs to the check boxes, so headings shift by one: "Platform" (c =
                // 0) lands in column 1 and "Days remaining" (c = 3) in column 4. Without an engine
                // the untranslated keys are shown.
                grid->addWidget(new QLabel(e ? translate(*e, headings[c]) : headings[c]), 0, c + 1);
            }
            // Read once for each rebuild, so that the days left in all rows are counted from the
            // same moment.
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // Row 0 holds the headings, so devices start at row 1.
            int row = 1;
            for (const TrustedDevice& d : selection->devices()) {
                auto* tick = new QCheckBox;
                tick->setObjectName(QStringLiteral("device-") + d.id);
                tick->setChecked(selection->isSelected(d.hwid));
                // The handler outlives this loop and the reference d, so it keeps its own copy of
                // the key. Rows are selected by hwid; the id serves for display and object names.
                const QByteArray hwid = d.hwid;
                QObject::connect(tick, &QCheckBox::clicked, grid, [selection, again, hwid](bool on) {
                    selection->setRow(hwid, on);
                    again();
                });
                grid->addWidget(tick, row, 0);
                // What a trusted device reported about itself.
                grid->addWidget(plainLabel(d.platform), row, 1);
                grid->addWidget(plainLabel(d.id), row, 2);
                grid->addWidget(plainLabel(d.name), row, 3);
                auto* days = new QLabel(d.daysRemaining(now));
                days->setObjectName(QStringLiteral("days-") + d.id);
                grid->addWidget(days, row, 4);
                ++row;
            }
            // Every change of the selection ends in a rebuild, so this one line keeps Delete
            // disabled whenever nothing is ticked, including after a deletion.
            remove->setEnabled(!selection->selected().isEmpty());
        };
        (*refresh)();
        QObject::connect(remove, &QPushButton::clicked, remove, [e, selection, refresh] {
            if (e) {
                confrimDeleteTrustedDevicesDialog(*e, selection, *refresh);
            }
        });
        auto cancel = [close] { close(QVariant()); };
        CustomAlertDialog::Options o;
        o.title = dialogTitle(eng, QStringLiteral("Manage trusted devices"));
        o.content = content;
        o.actions = {remove, labelledButton(eng, QStringLiteral("Close"), cancel, true)};
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

} // namespace

// Reads the option as it is currently held, without a fetch, and passes the string to the overload
// that judges it. The argument type picks that overload, so this is not a call to itself.
bool whitelistNotEmpty(engine::Engine& engine)
{
    return app::whitelistNotEmpty(engine.registry().get<AppOptions>().get(kWhitelist));
}

// Fetches the stored list first and opens the dialog only with the answer; if the fetch fails, no
// dialog appears and the failure is logged. The callback runs after a successful store only, so
// Cancel or a failed write never triggers it.
void changeWhiteList(engine::Engine& engine, std::function<void()> callback)
{
    QPointer<engine::Engine> e(&engine);
    afterResult(
        &engine, engine.registry().get<AppOptions>().fetch(kWhitelist),
        [e, callback](const QString& stored) {
            if (!e) {
                return;
            }
            const bool custom = e->registry().get<AppOptions>().isCustomClient();
            const bool fixed = e->registry().get<AppOptions>().isFixed(kWhitelist);
            const QString initial = whitelistFieldText(stored, custom);
            globalDialogManager(*e).show([e, callback, custom, fixed, initial](std::function<void()>,
                                                                        std::function<void(QVariant)> close) -> QObject* {
                engine::Engine& eng = *e;
                auto* content = new QWidget;
                content->setMaximumWidth(500);
                auto* column = new QVBoxLayout(content);
                auto* sep = new QLabel(translate(eng, QStringLiteral("whitelist_sep")));
                sep->setWordWrap(true);
                column->addWidget(sep);
                auto* edit = new WhitelistEdit;
                edit->setObjectName(QStringLiteral("whitelist"));
                edit->setPlainText(initial);
                // A fixed option can be read but not changed: the field is disabled here, and
                // Clear and OK are left out of the actions below, which leaves Cancel alone.
                edit->setEnabled(!fixed);
                // The field is not part of a shown window yet, so the focus request waits for the
                // next turn of the event loop. With edit as the context, the request is dropped if
                // the field is deleted before then.
                QTimer::singleShot(0, edit, [edit] { edit->setFocus(); });
                column->addWidget(edit);
                // Names the entry the user typed.
                auto* message = plainLabel(QString());
                message->setObjectName(QStringLiteral("message"));
                message->setStyleSheet(QStringLiteral("color: red; font-size: 12px;"));
                message->hide();
                column->addWidget(message);
                QProgressBar* progress = busyBar();
                column->addWidget(progress);
                // The single way to write, used by OK and Clear. The busy bar shows while the
                // write runs. On success the caller is told before the dialog closes; on failure
                // the bar hides and the dialog stays, so the user can try again with the same
                // text.
                auto store = [e, callback, close, progress](const QString& value) {
                    if (!e) {
                        return;
                    }
                    progress->show();
                    afterResult(
                        progress, e->registry().get<AppOptions>().store(kWhitelist, value),
                        [callback, close] {
                            if (callback) {
                                callback();
                            }
                            close(QVariant());
                        },
                        [progress](const QString& failure) {
                            progress->hide();
                            qCWarning(lcShell) << "storing the whitelist:" << failure;
                        });
                };
                auto ok = [e, edit, message, custom, store] {
                    // An error from an earlier attempt is hidden first, so it does not stay
                    // visible while a corrected list is being stored.
                    message->hide();
                    const WhitelistCheck check = checkWhitelistText(edit->toPlainText(), custom);
                    // No value means that an entry was refused, and nothing is stored, not even
                    // the entries that were fine. For a refused entry "abc" the English message
                    // reads "Invalid IP abc".
                    if (!check.value) {
                        message->setText(translate(*e, QStringLiteral("Invalid IP")) + QLatin1Char(' ') +
                                         check.invalidEntry);
                        message->show();
                        return;
                    }
                    // Stores the value the check returned and not the raw text of the field.
                    store(*check.value);
                };
                // Puts back the default for this kind of client. The typed text is neither checked
                // nor used, so Clear works even when the field holds an invalid entry.
                auto clear = [store, custom] { store(defaultOptionWhitelist(custom)); };
                auto cancel = [close] { close(QVariant()); };
                CustomAlertDialog::Options o;
                o.title = dialogTitle(eng, QStringLiteral("IP Whitelisting"));
                o.content = content;
                o.actions = {labelledButton(eng, QStringLiteral("Cancel"), cancel, true)};
                if (!fixed) {
                    o.actions << labelledButton(eng, QStringLiteral("Clear"), clear, true)
                              << labelledButton(eng, QStringLiteral("OK"), ok);
                }
                o.onCancel = cancel;
                return new CustomAlertDialog(std::move(o));
            });
        },
        [](const QString& failure) { qCWarning(lcShell) << "reading the whitelist:" << failure; });
}

QFuture<QList<TrustedDevice>> getTrustedDevices(engine::Engine& engine)
{
    // A failed read or list shows no device; the failure goes to the log.
    QString json;
    try {
        // The engine is a plain reference and is used only up to this point. After the wait the
        // coroutine works on its own locals, so it does not touch an engine that was destroyed
        // meanwhile.
        json = co_await coreOf(engine).mainGetTrustedDevices();
    } catch (const std::exception& e) {
        qCWarning(lcShell) << "trusted devices:" << coro::errorText(e);
        co_return QList<TrustedDevice>();
    }
    const TrustedDeviceList list = parseTrustedDevices(json);
    // A parse error is logged, and the devices that came with the result are still returned.
    if (!list.error.isEmpty()) {
        qCWarning(lcShell) << "trusted devices:" << list.error;
    }
    co_return list.devices;
}

void manageTrustedDeviceDialog(engine::Engine& engine)
{
    QPointer<engine::Engine> e(&engine);
    afterResult(
        &engine, getTrustedDevices(engine),
        [e](const QList<TrustedDevice>& devices) {
            if (e) {
                showTrustedDevices(*e, devices);
            }
        },
        [](const QString&) {});
}

void confrimDeleteTrustedDevicesDialog(engine::Engine& engine, std::shared_ptr<TrustedDeviceSelection> selection,
                                       std::function<void()> changed)
{
    QPointer<engine::Engine> e(&engine);
    CommonConfirmDialog(engine, globalDialogManager(engine), translate(engine, QStringLiteral("Confirm Delete")) + QLatin1Char('?'),
                        [e, selection, changed] {
                            // Worked out when the user confirms, so it reflects the selection at
                            // that moment. An empty result means there is nothing to delete.
                            const auto deletion = selection->deletion();
                            if (!e || !deletion) {
                                return;
                            }
                            // Clearing everything has its own call in the core; otherwise the
                            // chosen devices go over as one JSON text.
                            auto future = deletion->clearAll ? coreOf(*e).mainClearTrustedDevices()
                                                             : coreOf(*e).mainRemoveTrustedDevices(deletion->removeJson);
                            afterResult(
                                e.data(), future,
                                [selection, changed] {
                                    // The local list changes only after the core has succeeded, so
                                    // a failed deletion leaves the rows and ticks as they were.
                                    // changed has to come second, because it redraws from the list
                                    // that applyDeletion has just updated.
                                    selection->applyDeletion();
                                    if (changed) {
                                        changed();
                                    }
                                },
                                [](const QString& failure) {
                                    qCWarning(lcShell) << "deleting trusted devices:" << failure;
                                });
                        });
}

// Asks a yes or no question and runs onOk on yes. Both answers close with an empty value, so the
// callback is the only sign of a yes. The text is shown as given: a caller that wants it
// translated does so beforehand, as the trusted-device deletion does.
void CommonConfirmDialog(engine::Engine& engine, OverlayDialogManager& dialogManager, const QString& text,
                         std::function<void()> onOk)
{
    QPointer<engine::Engine> e(&engine);
    dialogManager.show([e, text, onOk](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* label = plainLabel(text);
        label->setObjectName(QStringLiteral("confirmText"));
        label->setWordWrap(true);
        setTextPixelSize(label, 15);
        auto cancel = [close] { close(QVariant()); };
        auto ok = [close, onOk] {
            // Closes before the callback runs, so the question is already answered if onOk opens a
            // dialog of its own.
            close(QVariant());
            if (onOk) {
                onOk();
            }
        };
        return twoButtonDialog(*e, nullptr, label, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), ok);
    });
}

void deleteConfirmDialog(engine::Engine& engine, std::function<QFuture<void>()> onOk, const QString& title)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e, onOk, title](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* titleRow = new QWidget;
        auto* row = new QHBoxLayout(titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        // The title names what is deleted, often a peer's alias.
        auto* text = plainLabel(QString());
        // The icon is as tall as a line of the title's font, so the two match at any font size.
        // That is why the label is created before the icon, although it is placed after it.
        const int iconSize = text->fontMetrics().height();
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("deleteIcon"));
        icon->setPixmap(tintedPicture(QStringLiteral(":/assets/delete.svg"), QColor(Qt::red), iconSize)
                            .pixmap(iconSize, iconSize));
        row->addWidget(icon);
        text->setObjectName(QStringLiteral("deleteTitle"));
        // The title is cut with an ellipsis at 420 pixels so a long name cannot stretch the
        // dialog; the tooltip carries the full text.
        text->setText(text->fontMetrics().elidedText(title, Qt::ElideRight, 420));
        text->setToolTip(plainToolTip(title));
        row->addWidget(text, 1);
        auto cancel = [close] { close(QVariant()); };
        // Guards against a second press of OK while the deletion is still running, which would
        // start onOk twice. It is never reset, because every path from here ends in closing the
        // dialog.
        auto running = std::make_shared<bool>(false);
        auto ok = [close, onOk, running, text] {
            if (*running) {
                return;
            }
            *running = true;
            if (!onOk) {
                close(QVariant());
                return;
            }
            // Success and failure both close the dialog, and the failure text is dropped. An onOk
            // whose failure matters to the user has to report it itself.
            afterResult(
                text, onOk(), [close] { close(QVariant()); }, [close](const QString&) { close(QVariant()); });
        };
        return twoButtonDialog(*e, titleRow, new QWidget, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), ok);
    });
}

// Edits a name and hands it to onOk. The validator returns nothing to accept a name, or the error
// text to refuse it. All three callbacks may be left empty; without a validator any name passes,
// an empty one included.
void renameDialog(engine::Engine& engine, const QString& oldName, std::function<void(QString)> onOk,
                  std::function<std::optional<QString>(const QString&)> validator, std::function<void()> onCancel)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e, oldName, onOk, validator, onCancel](std::function<void()>,
                                                                    std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* editor = new QLineEdit(oldName);
        editor->setObjectName(QStringLiteral("name"));
        DialogTextField::Options fo;
        fo.title = translate(eng, QStringLiteral("Name"));
        auto* field = new DialogTextField(fo, editor);
        column->addWidget(field);
        QTimer::singleShot(0, editor, [editor] { editor->setFocus(); });
        QProgressBar* progress = busyBar();
        column->addWidget(progress);
        auto cancel = [close, onCancel] {
            if (onCancel) {
                // Told before the dialog closes, and only on cancel; a refused name does not count
                // as one.
                onCancel();
            }
            close(QVariant());
        };
        auto ok = [editor, field, validator, onOk, close, progress] {
            // Trimmed once, before the check, so the validator and onOk see the same name: "
            // office " becomes "office" for both.
            const QString name = editor->text().trimmed();
            if (validator) {
                if (const auto refused = validator(name)) {
                    // A refused name leaves the dialog open with the text untouched, and onOk is
                    // not called.
                    field->setErrorText(*refused);
                    return;
                }
            }
            progress->show();
            if (onOk) {
                onOk(name);
            }
            close(QVariant());
            progress->hide();
        };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Rename"), QStringLiteral(":/assets/edit.svg"), QStringLiteral("#0071FF")), content, QStringLiteral("Cancel"), cancel,
                               QStringLiteral("OK"), ok);
    });
}

} // namespace app
