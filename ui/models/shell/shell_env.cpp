#include "models/shell/shell_env.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/platform/native_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/option_codec.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/platform/platform_channel.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace app {
namespace {

QFuture<void> doneFuture()
{
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
}

template <class T>
QFuture<T> valueFuture(T value)
{
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
}

QFuture<void> failedFuture(const QString& message)
{
    QPromise<void> p;
    p.start();
    p.setException(std::make_exception_ptr(std::runtime_error(message.toStdString())));
    p.finish();
    return p.future();
}

} // namespace

ShellEnv::ShellEnv(engine::Engine& engine) : engine_(engine) {}

ShellEnv::~ShellEnv() = default;

bridge::PelloraImpl& ShellEnv::core()
{
    return engine_.registry().get<PlatformFFI>().ffiBind();
}

QFuture<void> ShellEnv::startBridge(const QString& appType, int windowId)
{
    return engine_.registry().get<PlatformFFI>().init(appType, windowId);
}

bool ShellEnv::bridgeReady()
{
    return engine_.registry().get<PlatformFFI>().hasBinding();
}

QString ShellEnv::bridgeAppType()
{
    return engine_.registry().get<PlatformFFI>().appType();
}

void ShellEnv::setDeviceInfo(const QString& computerName, const QString& systemGuid)
{
    engine_.registry().get<PlatformFFI>().setDeviceInfo(computerName, systemGuid);
}

void ShellEnv::registerEventHandlers()
{
    PlatformFFI& ffi = engine_.registry().get<PlatformFFI>();
    QPointer<ShellEnv> self(this);
    if (!isMainWindow()) {
        ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), [self](const QVariantMap& event) {
            if (!self || !event.contains(QStringLiteral("dark"))) {
                return doneFuture();
            }
            return self->changeDarkMode(themeModeFromText(event.value(QStringLiteral("dark")).toString()));
        });
        ffi.registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                                 [self](const QVariantMap&) {
                                     if (self) {
                                         emit self->reloadAllRequested();
                                     }
                                     return doneFuture();
                                 });
    }
    ffi.registerEventHandler(QStringLiteral("native_ui"), QStringLiteral("native_ui"),
                             [self](const QVariantMap& event) {
                                 if (self) {
                                     emit self->nativeUiEvent(event);
                                 }
                                 return doneFuture();
                             });
}

bool ShellEnv::isCustomClient()
{
    if (!customClient_) {
        customClient_ = core().isCustomClient();
    }
    return *customClient_;
}

QString ShellEnv::appName()
{
    if (appName_.isEmpty()) {
        appName_ = core().mainGetAppNameSync();
    }
    return appName_;
}

QFuture<bool> ShellEnv::mainGetBoolOption(const QString& key)
{
    return core().mainGetOption(key).then([key](const QString& value) { return option2bool(key, value); });
}

bool ShellEnv::mainGetBoolOptionSync(const QString& key)
{
    return option2bool(key, core().mainGetOptionSync(key));
}

QFuture<void> ShellEnv::mainSetBoolOption(const QString& key, bool value)
{
    const QString stored = bool2option(key, value, isCustomClient());
    return optionWriter_ ? optionWriter_(key, stored) : core().mainSetOption(key, stored);
}

bool ShellEnv::mainGetLocalBoolOptionSync(const QString& key)
{
    return option2bool(key, core().mainGetLocalOption(key));
}

QFuture<void> ShellEnv::mainSetLocalBoolOption(const QString& key, bool value)
{
    return core().mainSetLocalOption(key, bool2option(key, value, isCustomClient()));
}

long long ShellEnv::versionToNumber(const QString& version)
{
    return core().versionToNumber(version);
}

QString ShellEnv::printerNamesJson()
{
    return core().mainGetPrinterNames();
}

bool ShellEnv::isOptionFixed(const QString& key)
{
    return core().mainIsOptionFixed(key);
}

QFuture<bool> ShellEnv::callMainCheckSuperUserPermission()
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ShellEnv> self(this);
    core().mainCheckSuperUserPermission().then([self, promise](QFuture<bool> f) {
        bool granted = false;
        try {
            granted = f.result();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        if (!self) {
            promise->addResult(granted);
            promise->finish();
            return;
        }
        engine::MethodChannel(self->engine_.messenger(), engine::channels::windowManager())
            .invokeMethod(QStringLiteral("show"), {}, [promise, granted](const engine::MethodReply&) {
                promise->addResult(granted);
                promise->finish();
            });
    });
    return promise->future();
}

QFuture<void> ShellEnv::startService(bool start)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ShellEnv> self(this);
    // The store's outcome is the caller's to hear: a failed store must not
    // look like a started (or stopped) service.
    auto store = [self, promise, start] {
        if (!self) {
            promise->finish();
            return;
        }
        self->mainSetBoolOption(QStringLiteral("stop-service"), !start).then([promise, start](QFuture<void> f) {
            try {
                f.waitForFinished();
            } catch (...) {
                const QString line = QStringLiteral("start_service: storing stop-service failed (start=%1): %2")
                                         .arg(start ? QStringLiteral("true") : QStringLiteral("false"),
                                              model_async::errorText(std::current_exception()));
                qCWarning(lcShell).noquote() << line;
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
    };
    if (!(installedCheck_ ? installedCheck_() : core().mainIsInstalled())) {
        store();
        return promise->future();
    }
    callMainCheckSuperUserPermission().then([promise, store](QFuture<bool> f) {
        bool granted = false;
        try {
            granted = f.result();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        if (!granted) {
            promise->finish();
            return;
        }
        store();
    });
    return promise->future();
}

void ShellEnv::setMobileActionsOverlayVisible(OverlayDialogManager& manager, bool visible, bool store)
{
    if (store) {
        core().setLocalGuiOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"));
    }
    manager.setMobileActionsOverlayVisibleValue(visible);
}

void ShellEnv::loadMobileActionsOverlayVisible(OverlayDialogManager& manager)
{
    manager.setMobileActionsOverlayVisibleValue(core().getLocalGuiOption(QStringLiteral("showMobileActions")) !=
                                                QLatin1String("N"));
}

QString ShellEnv::localGuiOption(const QString& key)
{
    return core().getLocalGuiOption(key);
}

QFuture<void> ShellEnv::setLocalGuiOption(const QString& key, const QString& value)
{
    return core().setLocalGuiOption(key, value);
}

QString ShellEnv::peerGuiOption(const QString& peerId, const QString& key)
{
    return core().mainGetPeerGuiOptionSync(peerId, key);
}

void ShellEnv::setPeerGuiOption(const QString& peerId, const QString& key, const QString& value)
{
    core().mainSetPeerGuiOptionSync(peerId, key, value);
}

QString ShellEnv::translate(const QString& text)
{
    PlatformFFI& ffi = engine_.registry().get<PlatformFFI>();
    if (!ffi.hasBinding()) {
        return text;
    }
    const QString locale = localeName();
    return translateText(text, [&ffi, &locale](const QString& piece) { return ffi.translate(piece, locale); });
}

QString ShellEnv::translateMessage(const QString& text)
{
    return translateMessageText(text, [this](const QString& piece) { return translate(piece); });
}

ThemeMode ShellEnv::themeModePreference()
{
    return themeModeFromText(core().mainGetLocalOption(QStringLiteral("theme")));
}

QFuture<void> ShellEnv::changeDarkMode(ThemeMode mode)
{
    currentMode_ = mode;
    emit themeModeChanged(mode);
    if (!isMainWindow()) {
        return doneFuture();
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ShellEnv> self(this);
    const QString stored = themeOptionValue(mode, isCustomClient());
    core().mainSetLocalOption(QStringLiteral("theme"), stored).then([self, promise, mode](QFuture<void> f) {
        try {
            f.waitForFinished();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        if (!self) {
            promise->finish();
            return;
        }
        self->core().mainChangeTheme(themeModeName(mode)).then([self, promise](QFuture<void> g) {
            try {
                g.waitForFinished();
            } catch (...) {
                promise->setException(std::current_exception());
            }
            if (self) {
                self->updateSystemWindowTheme();
            }
            promise->finish();
        });
    });
    return promise->future();
}

void ShellEnv::platformBrightnessChanged(bool light)
{
    platformIsLight_ = light;
    if (themeModePreference() != ThemeMode::system) {
        return;
    }
    currentMode_ = light ? ThemeMode::light : ThemeMode::dark;
    emit themeModeChanged(currentMode_);
    updateSystemWindowTheme();
    if (isMainWindow()) {
        core().mainChangeTheme(themeModeName(currentMode_));
    }
}

QFuture<void> ShellEnv::updateSystemWindowTheme()
{
    const ThemeMode preference = themeModePreference();
    if (preference == ThemeMode::system) {
        return doneFuture();
    }
    return engine_.registry().get<PePlatformChannel>().changeSystemWindowTheme(
        preference == ThemeMode::dark ? SystemWindowTheme::dark : SystemWindowTheme::light);
}

QFuture<void> ShellEnv::openSession(const SessionWindowRequest& request)
{
    if (!multiWindow_) {
        return failedFuture(QStringLiteral("no multi-window manager in this window"));
    }
    if (request.kind == WindowType::Terminal) {
        // The core reads this flag when the terminal starts; setting it per
        // request keeps an earlier administrator terminal from making every
        // later one run as administrator too.
        core().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"),
                          request.terminalAdmin ? QStringLiteral("Y") : QString());
    }
    return multiWindow_->openSession(request);
}

QFuture<void> ShellEnv::connectMainDesktop(const ConnectRequest& request)
{
    return openSession(connectMainDesktopRequest(request));
}

QFuture<void> ShellEnv::connect(ConnectRequest request, std::function<void()> unfocusScope)
{
    if (request.id.isEmpty()) {
        return doneFuture();
    }
    if (isMainWindow()) {
        // Whatever started the connection, the home tab's box shows the ID.
        try {
            const QString shown = formatID(request.id);
            if (auto box = engine_.registry().find<IDTextEditingController>()) {
                box->setText(shown);
            }
            if (auto text = engine_.registry().find<TextEditingController>()) {
                text->setText(shown);
            }
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << QStringLiteral("connect: writing the ID box failed: ") +
                                            QString::fromUtf8(e.what());
        }
    }
    request.id = removeBlanks(request.id);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QPointer<ShellEnv> self(this);
    const QString sent = request.id;
    core().mainHandleRelayId(sent).then([self, promise, request, sent, unfocusScope](QFuture<QString> f) mutable {
        auto fail = [promise](std::exception_ptr e) {
            promise->setException(e);
            promise->finish();
        };
        QString answered;
        try {
            answered = f.result();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (!self) {
            promise->finish();
            return;
        }
        request.forceRelay = answered != sent;
        request.id = answered;
        request.isRDP = false;
        QFuture<void> next;
        if (self->isMainWindow()) {
            request.connToken.reset();
            next = self->connectMainDesktop(request);
        } else if (self->multiWindow_) {
            next = self->multiWindow_->call(WindowType::Main, QStringLiteral("connect"), connectCallMap(request))
                       .then([](const QVariant&) {});
        } else {
            next = failedFuture(QStringLiteral("no multi-window manager in this window"));
        }
        next.then([promise, unfocusScope](QFuture<void> g) {
            try {
                g.waitForFinished();
            } catch (...) {
                promise->setException(std::current_exception());
                promise->finish();
                return;
            }
            if (unfocusScope) {
                unfocusScope();
            }
            promise->finish();
        });
    });
    return promise->future();
}

bool ShellEnv::handleUriLink(const QStringList& cmdArgs, const std::optional<QString>& uri, const QString& uriString)
{
    QString prefix;
    try {
        prefix = core().mainUriPrefixSync();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << QStringLiteral("handleUriLink: no link prefix: ") + QString::fromUtf8(e.what());
    }
    const LinkDecision decision = decideUriLink(cmdArgs, uri, uriString, prefix);
    switch (decision.action) {
    case LinkDecision::Action::none:
        return false;
    case LinkDecision::Action::bringToFront:
        if (multiWindow_) {
            multiWindow_->windowOnTop(std::nullopt);
        }
        return true;
    case LinkDecision::Action::request:
        break;
    }
    const SessionWindowRequest request = sessionRequestFromLaunch(decision.request);
    QPointer<ShellEnv> self(this);
    QTimer::singleShot(0, this, [self, request] {
        if (!self) {
            return;
        }
        self->openSession(request).then([](QFuture<void> f) {
            try {
                f.waitForFinished();
            } catch (...) {
                qCDebug(lcShell).noquote() << QStringLiteral("open session from link failed: ") +
                                              model_async::errorText(std::current_exception());
            }
        });
    });
    return true;
}

QFuture<bool> ShellEnv::initUniLinks()
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QPointer<ShellEnv> self(this);
    engine::MethodChannel(engine_.messenger(), engine::channels::deepLinks())
        .invokeMethod(QStringLiteral("getInitialLink"), {}, [self, promise](const engine::MethodReply& reply) {
            bool handled = false;
            if (reply.kind != engine::MethodReply::Kind::Success) {
                qCDebug(lcShell).noquote() << QStringLiteral("initUniLinks failed: ") + reply.code + QLatin1Char(' ') +
                                              reply.message;
            } else {
                const QString link = reply.value.toString();
                qCDebug(lcShell).noquote() << QStringLiteral("initialLink: ") + redactLink(link);
                if (self && !link.isEmpty()) {
                    handled = self->handleUriLink({}, std::nullopt, link);
                }
            }
            promise->addResult(handled);
            promise->finish();
        });
    return promise->future();
}

void ShellEnv::listenUniLinks(bool handleByGui)
{
    QPointer<ShellEnv> self(this);
    engine::MethodChannel(engine_.messenger(), engine::channels::deepLinks())
        .setMethodCallHandler([self, handleByGui](const engine::MethodCall& call, const engine::MethodResult& result) {
            if (call.method != QLatin1String("onLink")) {
                result.notImplemented();
                return;
            }
            result.success();
            const QString link = call.arguments.toString();
            qCDebug(lcShell).noquote() << QStringLiteral("A uri was received: ") + redactLink(link) +
                                          QStringLiteral(". handleByGui ") +
                                          (handleByGui ? QStringLiteral("true") : QStringLiteral("false"));
            if (link.isEmpty()) {
                qCDebug(lcShell) << "uni listen error: uri is empty.";
                return;
            }
            if (!self) {
                return;
            }
            if (handleByGui) {
                self->handleUriLink({}, link);
            } else {
                self->core().sendUrlScheme(link);
            }
        });
}

void ShellEnv::setEnvTerminalAdmin()
{
    core().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y"));
}

} // namespace app
