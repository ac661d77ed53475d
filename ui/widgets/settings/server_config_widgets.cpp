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
#include "models/shell/shell_env.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace app {
namespace {

template <class T>
std::shared_ptr<QPromise<T>> started()
{
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}

template <class T>
void answer(const std::shared_ptr<QPromise<T>>& p, T value)
{
    p->addResult(std::move(value));
    p->finish();
}

// One address checked by the core; `done(ok)` after its error text is set.
void checkAddress(ShellEnv& env, const QString& address, ObservableText& error, std::function<void(bool)> done)
{
    if (address.isEmpty()) {
        done(true);
        return;
    }
    QPointer<ShellEnv> e(&env);
    QPointer<ObservableText> err(&error);
    afterResult(
        &env, env.core().mainTestIfValidServer(address, true),
        [e, err, done](const QString& answer) {
            if (err && e) {
                err->setValue(answer.isEmpty() ? QString() : e->translate(answer));
            }
            done(answer.isEmpty());
        },
        [err, done](const QString& failure) {
            if (err) {
                err->setValue(failure);
            }
            done(false);
        });
}

} // namespace

ServerConfig ServerConfigFields::values() const
{
    const auto text = [](const QPointer<QLineEdit>& f) { return f ? f->text() : QString(); };
    return ServerConfig::make(text(idServer), text(relayServer), text(apiServer), text(key));
}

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

QFuture<std::optional<ServerConfig>> checkServerConfig(ShellEnv& env, const std::optional<ServerConfigFields>& fields,
                                                       ServerConfigErrors& errors, const ServerConfig& config)
{
    auto promise = started<std::optional<ServerConfig>>();
    const ServerConfig clean = config.cleaned();
    if (fields) {
        fields->fill(clean);
    }
    QPointer<ShellEnv> e(&env);
    QPointer<ServerConfigErrors> errs(&errors);
    checkAddress(env, clean.idServer, errors.idServer, [e, errs, clean, promise](bool idOk) {
        if (!idOk || !e || !errs) {
            return answer(promise, std::optional<ServerConfig>());
        }
        checkAddress(*e, clean.relayServer, errs->relayServer, [e, errs, clean, promise](bool relayOk) {
            if (!relayOk || !e || !errs) {
                return answer(promise, std::optional<ServerConfig>());
            }
            if (!isAcceptableApiServer(clean.apiServer)) {
                errs->apiServer.setValue(e->translate(QStringLiteral("API Server")) + QStringLiteral(": ") +
                                         e->translate(QStringLiteral("invalid_http")));
                return answer(promise, std::optional<ServerConfig>());
            }
            answer(promise, std::optional<ServerConfig>(clean));
        });
    });
    return promise->future();
}

QFuture<bool> setServerConfig(ShellEnv& env, const std::optional<ServerConfigFields>& fields,
                              ServerConfigErrors& errors, const ServerConfig& config)
{
    auto promise = started<bool>();
    QPointer<ShellEnv> e(&env);
    const auto fail = [promise](const QString& failure) {
        qCWarning(lcShell) << "storing the server settings:" << failure;
        answer(promise, false);
    };
    afterResult(
        &env, checkServerConfig(env, fields, errors, config),
        [e, promise, fail](const std::optional<ServerConfig>& checked) {
            if (!checked || !e) {
                return answer(promise, false);
            }
            const ServerConfig c = *checked;
            afterResult(
                e.data(), e->core().mainGetApiServer(),
                [e, promise, fail, c](const QString& oldApi) {
                    bridge::PelloraImpl& core = e->core();
                    // Async calls are answered in order: the last one answers once all are stored.
                    core.mainSetOption(QStringLiteral("custom-rendezvous-server"), c.idServer);
                    core.mainSetOption(QStringLiteral("relay-server"), c.relayServer);
                    core.mainSetOption(QStringLiteral("api-server"), c.apiServer);
                    afterResult(
                        e.data(), core.mainSetOption(QStringLiteral("key"), c.key),
                        [e, promise, fail, oldApi] {
                            afterResult(
                                e.data(), e->core().mainGetApiServer(),
                                [e, promise, oldApi](const QString& newApi) {
                                    const bool signedIn =
                                        !e->engine().registry().get<UserModel>().userName().value().isEmpty();
                                    if (!oldApi.isEmpty() && oldApi != newApi && signedIn) {
                                        logOut(*e, oldApi);
                                    }
                                    answer(promise, true);
                                },
                                fail);
                        },
                        fail);
                },
                fail);
        },
        fail);
    return promise->future();
}

std::optional<ServerConfig> importConfig(ShellEnv& env, QWidget* anchor, const ServerConfigFields& fields,
                                         ServerConfigErrors& errors, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        toastOver(env, anchor, env.translate(QStringLiteral("Clipboard is empty")));
        return std::nullopt;
    }
    const auto decoded = ServerConfig::decode(trimmed);
    if (!decoded) {
        toastOver(env, anchor, env.translate(QStringLiteral("Invalid server configuration")));
        return std::nullopt;
    }
    if (decoded->idServer.trimmed().isEmpty()) {
        toastOver(env, anchor, env.translate(QStringLiteral("Invalid server configuration")));
        return decoded;
    }
    QPointer<ShellEnv> e(&env);
    QPointer<QWidget> a(anchor);
    afterResult(
        &env, checkServerConfig(env, fields, errors, *decoded),
        [e, a](const std::optional<ServerConfig>& ok) {
            if (e) {
                toastOver(*e, a, e->translate(ok ? QStringLiteral("Import server configuration successfully")
                                                 : QStringLiteral("Invalid server configuration")));
            }
        },
        [](const QString&) {});
    return decoded;
}

QString exportConfig(ShellEnv& env, QWidget* anchor, const ServerConfigFields& fields)
{
    const QString text = fields.values().encode();
    qCInfo(lcShell).noquote() << "ServerConfig export: " + text;
    QGuiApplication::clipboard()->setText(text);
    toastOver(env, anchor, env.translate(QStringLiteral("Export server configuration successfully")));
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

QWidget* serverConfigImportExportWidgets(ShellEnv& env, const ServerConfigFields& fields, ServerConfigErrors& errors)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QPointer<ShellEnv> e(&env);
    QPointer<ServerConfigErrors> errs(&errors);
    auto* import = new QToolButton;
    import->setObjectName(QStringLiteral("importServerConfig"));
    greyIcon(import, QStringLiteral(":/assets/arrow_downward.svg"));
    import->setToolTip(env.translate(QStringLiteral("Import server config")));
    QObject::connect(import, &QToolButton::clicked, row, [e, errs, fields, row] {
        if (e && errs) {
            importConfig(*e, row, fields, *errs, QGuiApplication::clipboard()->text());
        }
    });
    auto* exportButton = new QToolButton;
    exportButton->setObjectName(QStringLiteral("exportServerConfig"));
    greyIcon(exportButton, QStringLiteral(":/assets/arrow_upward.svg"));
    exportButton->setToolTip(env.translate(QStringLiteral("Export Server Config")));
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
