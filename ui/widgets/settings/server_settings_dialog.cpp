/*
 * Turns the core's options, fetched as JSON, into a ServerConfig and edits it in an overlay
 * dialog. The first function waits for the reply and hands the parsed map to the second, which
 * builds the rows, the title with its import and export widgets, and the buttons. OK passes the
 * edited values to setServerConfig; the error texts in the shared ServerConfigErrors object show
 * up under the matching fields. A stored result closes the dialog, any other leaves it open.
 */
#include "widgets/settings/server_settings_dialog.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/settings/server_config_widgets.h"
#include "models/base/log_categories.h"
#include "models/shell/overlay_dialog_manager.h"
#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {

void showServerSettings(engine::Engine& engine, OverlayDialogManager& dialogManager)
{
    // The reply arrives later, when the engine or the dialog manager may be gone. With either
    // missing, open does nothing.
    QPointer<engine::Engine> e(&engine);
    QPointer<OverlayDialogManager> dm(&dialogManager);
    const auto open = [e, dm](const QMap<QString, QString>& options) {
        if (e && dm) {
            showServerSettingsWithValue(*e, ServerConfig::fromOptions(options), *dm);
        }
    };
    afterResult(
        &dialogManager, coreOf(engine).mainGetOptions(),
        [open](const QString& json) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
            QMap<QString, QString> options;
            // Catches both text that fails to parse and valid JSON of another kind. For an array
            // such as [1] the parser reports no error, so the warning needs its own wording.
            if (!doc.isObject()) {
                qCWarning(lcShell).noquote() << "Invalid server config: " +
                                                    (error.error != QJsonParseError::NoError
                                                         ? error.errorString()
                                                         : QStringLiteral("not a JSON object"));
            } else {
                const QJsonObject o = doc.object();
                for (auto it = o.begin(); it != o.end(); ++it) {
                    // toString() gives an empty string for a value that is not a JSON string, so
                    // {"a": 5} is stored as "a" with empty text.
                    options.insert(it.key(), it.value().toString());
                }
            }
            open(options);
        },
        [open](const QString& failure) {
            qCWarning(lcShell).noquote() << "Invalid server config: " + failure;
            // A failed read still opens the dialog, built from an empty option map, so the user
            // can enter servers anyway.
            open({});
        });
}

void showServerSettingsWithValue(engine::Engine& engine, const ServerConfig& config,
                                 OverlayDialogManager& dialogManager)
{
    QPointer<engine::Engine> e(&engine);
    dialogManager.show([e, config](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        content->setFixedWidth(500);
        auto* column = new QVBoxLayout(content);
        column->setSpacing(8);
        // Parented to the content, so it lives as long as the fields that listen to it and the OK
        // handler that writes to it.
        auto* errors = new ServerConfigErrors;
        errors->setParent(content);
        ServerConfigFields fields;
        // Adds one labelled row and returns its editor, from which the value is read later. It
        // captures by reference, so it must not be kept beyond this function. A null error means
        // the row has no error text to follow, as for the key.
        const auto row = [&](const QString& label, const char* name, const QString& value, ObservableText* error) {
            auto* line = new QHBoxLayout;
            auto* title = new QLabel(label);
            title->setFixedWidth(120);
            line->addWidget(title, 0, Qt::AlignTop);
            auto* editor = new QLineEdit(value);
            editor->setObjectName(QString::fromLatin1(name));
            auto* field = new DialogTextField({}, editor);
            if (error) {
                QObject::connect(error, &ObservableText::changed, field,
                                 [field](const QString& text) { field->setErrorText(text); });
            }
            line->addWidget(field, 1);
            column->addLayout(line);
            return editor;
        };
        fields.idServer = row(translate(eng, QStringLiteral("ID Server")), "idServer", config.idServer, &errors->idServer);
        fields.relayServer =
            row(translate(eng, QStringLiteral("Relay Server")), "relayServer", config.relayServer, &errors->relayServer);
        fields.apiServer =
            row(translate(eng, QStringLiteral("API Server")), "apiServer", config.apiServer, &errors->apiServer);
        // Shown as it is, untranslated.
        fields.key = row(QStringLiteral("Key"), "key", config.key, nullptr);
        // Focus waits for the next turn of the event loop, because the editor is not yet part of a
        // shown dialog here. The timer is tied to the editor and is dropped with it.
        QTimer::singleShot(0, fields.idServer.data(), [id = fields.idServer] {
            if (id) {
                id->setFocus();
            }
        });
        QProgressBar* progress = busyBar();
        column->addWidget(progress);

        auto* titleRow = new QWidget;
        auto* titleLayout = new QHBoxLayout(titleRow);
        titleLayout->setContentsMargins(0, 0, 0, 0);
        titleLayout->addWidget(new QLabel(translate(eng, QStringLiteral("ID/Relay Server"))));
        titleLayout->addStretch(1);
        // Comes after the rows, since the import and export widgets work on the filled-in fields.
        titleLayout->addWidget(serverConfigImportExportWidgets(eng, fields, *errors));

        // Shared, because the OK handler and its two continuations each hold a copy of the
        // capture; a plain bool would give each its own flag and a second click would not be
        // stopped.
        auto inProgress = std::make_shared<bool>(false);
        QPointer<QWidget> anchor(content);
        auto ok = [e, fields, errors, progress, close, inProgress, anchor] {
            if (!e || *inProgress) {
                return;
            }
            *inProgress = true;
            progress->show();
            afterResult(
                anchor.data(), setServerConfig(*e, std::nullopt, *errors, fields.values()),
                [e, progress, close, inProgress, anchor](bool stored) {
                    *inProgress = false;
                    progress->hide();
                    if (stored) {
                        // The toast is raised before close, while the dialog that holds its anchor
                        // is still up.
                        toastOver(*e, anchor, translate(*e, QStringLiteral("Successful")));
                        close(QVariant());
                    } else {
                        toastOver(*e, anchor, translate(*e, QStringLiteral("Failed")));
                    }
                },
                [progress, inProgress](const QString&) {
                    *inProgress = false;
                    // The dialog stays open with what was typed, and as the flag is down again OK
                    // can be pressed once more.
                    progress->hide();
                });
        };
        CustomAlertDialog::Options o;
        o.title = titleRow;
        o.content = content;
        o.actions = {labelledButton(eng, QStringLiteral("Cancel"), [close] { close(QVariant()); }, true),
                     labelledButton(eng, QStringLiteral("OK"), ok)};
        return new CustomAlertDialog(std::move(o));
    });
}

} // namespace app
