/*
 * Moves the server settings between a dialog's line edits, the clipboard and the stored options.
 * Storing goes through storeConfig, which awaits checkConfig, which in turn awaits checkAddress
 * for the ID and the relay server; the first failed check ends the chain with nothing stored.
 * Import fills the fields and checks them, and export encodes what they hold. The dialog may go
 * away while a coroutine waits, so fields and error texts are held in QPointers, whereas the
 * engine is a plain reference and must outlive the work.
 */
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/settings/server_config_widgets.h"

#include "bridge/pellora_impl.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/show_loading.h"
#include "widgets/account/login.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/account/http_service.h"
#include "models/account/user_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"
#include "models/shell/app_options.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace app {
namespace {

// One address checked by the core: whether it passed, answered once its
// error text is set. Owned by the window's engine, as the two below.
QFuture<bool> checkAddress(engine::Engine& engine, QString address, QPointer<ObservableText> error)
{
    // An empty address passes without a call to the core, so a server may be left unset. Its error
    // text is not touched.
    if (address.isEmpty()) {
        co_return true;
    }
    QString answer;
    try {
        answer = co_await coreOf(engine).mainTestIfValidServer(address, true);
    } catch (const std::exception& e) {
        if (error) {
            error->setValue(coro::errorText(e));
        }
        co_return false;
    }
    // The error text is looked up again after the wait, as the dialog may have closed meanwhile.
    // An empty answer means the address is valid and also wipes an earlier error.
    if (error) {
        error->setValue(answer.isEmpty() ? QString() : translate(engine, answer));
    }
    co_return answer.isEmpty();
}

// The arguments are taken by value because a coroutine keeps its own copies: a reference to the
// caller's config could dangle after the first wait. The checks run one after the other, ID,
// relay, then API server, so a failed ID server means the others are not looked at.
QFuture<std::optional<ServerConfig>> checkConfig(engine::Engine& engine, std::optional<ServerConfigFields> fields,
                                                 QPointer<ServerConfigErrors> errors, ServerConfig config)
{
    const ServerConfig clean = config.cleaned();
    // Done before any check, so the user sees the cleaned values even if one of them is then
    // refused.
    if (fields) {
        fields->fill(clean);
    }
    const bool idOk = co_await checkAddress(engine, clean.idServer, &errors->idServer);
    // Errors that are gone mean the dialog was closed during the wait. That counts as a failed
    // check, so storeConfig stores nothing.
    if (!idOk || !errors) {
        co_return std::optional<ServerConfig>();
    }
    const bool relayOk = co_await checkAddress(engine, clean.relayServer, &errors->relayServer);
    if (!relayOk || !errors) {
        co_return std::optional<ServerConfig>();
    }
    // Decided here without a call to the core. The message joins two translated parts, as in "API
    // Server: invalid_http".
    if (!isAcceptableApiServer(clean.apiServer)) {
        errors->apiServer.setValue(translate(engine, QStringLiteral("API Server")) + QStringLiteral(": ") +
                                   translate(engine, QStringLiteral("invalid_http")));
        co_return std::optional<ServerConfig>();
    }
    co_return std::optional<ServerConfig>(clean);
}

QFuture<bool> storeConfig(engine::Engine& engine, std::optional<ServerConfigFields> fields,
                          QPointer<ServerConfigErrors> errors, ServerConfig config)
{
    try {
        const std::optional<ServerConfig> checked = co_await checkConfig(engine, fields, errors, config);
        if (!checked) {
            co_return false;
        }
        const ServerConfig c = *checked;
        // Has to be read before the options are stored, since afterwards the core may already
        // answer with the new server.
        const QString oldApi = co_await coreOf(engine).mainGetApiServer();
        AppOptions& options = engine.registry().get<AppOptions>();
        // Async calls are answered in order: the last one answers once all are stored.
        options.store(kCustomRendezvousServer, c.idServer);
        options.store(kRelayServer, c.relayServer);
        options.store(kApiServer, c.apiServer);
        co_await options.store(kServerKey, c.key);
        const QString newApi = co_await coreOf(engine).mainGetApiServer();
        const bool signedIn = !engine.registry().get<UserModel>().userName().value().isEmpty();
        // Compares the core's answers from before and after, not the options themselves. Going
        // from A to B while signed in signs out of A; from A to A, or with no server before, the
        // session stays.
        if (!oldApi.isEmpty() && oldApi != newApi && signedIn) {
            // The old address is passed along because the options already hold the new one.
            logOut(engine, oldApi);
        }
        co_return true;
    } catch (const std::exception& e) {
        // A failure in any awaited step ends up here and is answered with false, so callers see no
        // exception from it.
        qCWarning(lcShell) << "storing the server settings:" << coro::errorText(e);
        co_return false;
    }
}

} // namespace

// A field that no longer exists is read as empty text.
ServerConfig ServerConfigFields::values() const
{
    const auto text = [](const QPointer<QLineEdit>& f) { return f ? f->text() : QString(); };
    return ServerConfig::make(text(idServer), text(relayServer), text(apiServer), text(key));
}

// Fields that no longer exist are skipped, so a coroutine can call this after the dialog has
// closed.
void ServerConfigFields::fill(const ServerConfig& config) const
{
    const auto set = [](const QPointer<QLineEdit>& f, const QString& v) {
        if (f) {
            f->setText(v);
        }
    };
    set(idServer, config.idServer);
    set(relayServer, config.relayServer);
    set(apiServer, config.apiServer);
    set(key, config.key);
}

// Turns the reference into a QPointer, so the caller's errors object may be destroyed while the
// check is still running.
QFuture<std::optional<ServerConfig>> checkServerConfig(engine::Engine& engine,
                                                       const std::optional<ServerConfigFields>& fields,
                                                       ServerConfigErrors& errors, const ServerConfig& config)
{
    return checkConfig(engine, fields, &errors, config);
}

QFuture<bool> setServerConfig(engine::Engine& engine, const std::optional<ServerConfigFields>& fields,
                              ServerConfigErrors& errors, const ServerConfig& config)
{
    return storeConfig(engine, fields, &errors, config);
}

// Returns before the checks are done: the result says what the text decoded to, not whether the
// servers passed. That verdict comes later as a toast. Empty or undecodable text gives nullopt.
std::optional<ServerConfig> importConfig(engine::Engine& engine, QWidget* anchor, const ServerConfigFields& fields,
                                         ServerConfigErrors& errors, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        toastOver(engine, anchor, translate(engine, QStringLiteral("Clipboard is empty")));
        return std::nullopt;
    }
    const auto decoded = ServerConfig::decode(trimmed);
    if (!decoded) {
        toastOver(engine, anchor, translate(engine, QStringLiteral("Invalid server configuration")));
        return std::nullopt;
    }
    // checkAddress would let an empty ID server pass, so it is refused here, before the fields are
    // filled. They keep their contents, though the decoded config is still returned.
    if (decoded->idServer.trimmed().isEmpty()) {
        toastOver(engine, anchor, translate(engine, QStringLiteral("Invalid server configuration")));
        return decoded;
    }
    QPointer<engine::Engine> e(&engine);
    QPointer<QWidget> a(anchor);
    afterResult(
        &engine, checkServerConfig(engine, fields, errors, *decoded),
        [e, a](const std::optional<ServerConfig>& ok) {
            if (e) {
                toastOver(*e, a, translate(*e, ok ? QStringLiteral("Import server configuration successfully")
                                                 : QStringLiteral("Invalid server configuration")));
            }
        },
        [](const QString&) {});
    return decoded;
}

// Takes the fields as they are now, whether or not they have been checked, and returns the same
// text it puts on the clipboard.
QString exportConfig(engine::Engine& engine, QWidget* anchor, const ServerConfigFields& fields)
{
    const QString text = fields.values().encode();
    qCInfo(lcShell).noquote() << "ServerConfig export: " + text;
    QGuiApplication::clipboard()->setText(text);
    toastOver(engine, anchor, translate(engine, QStringLiteral("Export server configuration successfully")));
    return text;
}

namespace {

// A bare grey icon in the window's theme. No style sheet: it would give the
// button the application's light palette, a light ground in the dark theme.
// Grey stands out from the dark ground, but from the light one by barely
// 2.3:1, so there it is the text colour mixed 60 % into the ground.
void greyIcon(QToolButton* button, const QString& picture)
{
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    // The colour is worked out inside the lambda, so each run uses the button's palette of that
    // moment.
    followPalette(button, [button, picture] {
        const QPalette& p = button->palette();
        const QColor grey = themePaletteAt(button).isDark
                                ? QColor(Qt::gray)
                                : QColor::fromRgba(lerpColor(p.color(QPalette::Window).rgba(),
                                                             p.color(QPalette::WindowText).rgba(), 0.6));
        button->setIcon(tintedPicture(picture, grey, 16));
    });
}

} // namespace

// The row is returned without a parent, for the caller to place. It is the context of both
// connections and the anchor of their toasts.
QWidget* serverConfigImportExportWidgets(engine::Engine& engine, const ServerConfigFields& fields,
                                         ServerConfigErrors& errors)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<engine::Engine> e(&engine);
    QPointer<ServerConfigErrors> errs(&errors);
    auto* import = new QToolButton;
    import->setObjectName(QStringLiteral("importServerConfig"));
    greyIcon(import, QStringLiteral(":/assets/arrow_downward.svg"));
    import->setToolTip(translate(engine, QStringLiteral("Import server config")));
    // `fields` is copied, which is enough as it only holds QPointers. The errors belong to the
    // caller, so a click does nothing once they are gone.
    QObject::connect(import, &QToolButton::clicked, row, [e, errs, fields, row] {
        if (e && errs) {
            importConfig(*e, row, fields, *errs, QGuiApplication::clipboard()->text());
        }
    });
    auto* exportButton = new QToolButton;
    exportButton->setObjectName(QStringLiteral("exportServerConfig"));
    greyIcon(exportButton, QStringLiteral(":/assets/arrow_upward.svg"));
    exportButton->setToolTip(translate(engine, QStringLiteral("Export Server Config")));
    QObject::connect(exportButton, &QToolButton::clicked, row, [e, fields, row] {
        if (e) {
            exportConfig(*e, row, fields);
        }
    });
    layout->addWidget(import);
    layout->addWidget(exportButton);
    return row;
}

} // namespace app
