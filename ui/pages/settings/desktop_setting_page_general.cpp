/*
 * Builds the General page's cards for service, theme, language, codec, audio, recording, Wayland
 * and the remaining options. Every rebuild() replaces all cards, so whatever must outlast one,
 * such as whether the service button is enabled, is kept in the page. Cards that depend on an
 * answer from the core use a future builder, which can yield null for no widget. Callbacks hold
 * the page through a QPointer, since replies, timers and dialogs can come back after it has gone.
 * The two direction flags, read once in the constructor, decide which cards and rows appear.
 */
#include "pages/settings/desktop_setting_page_general.h"

#include "models/platform/core_access.h"
#include "widgets/base/link_label.h"
#include "bridge/pellora_impl.h"
#include "widgets/settings/audio_input.h"
#include "widgets/settings/combo_box.h"
#include "widgets/base/builders.h"
#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/msgbox.h"
#include "pages/settings/desktop_setting_page.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "services/windows/window_reload.h"
#include "models/home/online_status.h"
#include "models/base/log_categories.h"
#include "models/settings/general_rules.h"
#include "models/shell/app_options.h"
#include "models/shell/debouncer.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/service_control.h"
#include "models/base/future_coroutine.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace app {
namespace {

// Ties a row chosen by the rules to its untranslated label and its option key. `local` tells that
// the option is kept on this side; otherCard() passes the opposite on as `isServer`.
struct OtherRowInfo {
    OtherRow row;
    const char* label;
    const char* key;
    bool local;
};

// Every row that otherRows() can return needs an entry here, because otherCard() uses the lookup's
// result directly. The order of the table does not matter: the rows appear in the order
// otherRows() gives.
const OtherRowInfo kOtherRows[] = {
    {OtherRow::confirmClosingTabs, "Confirm before closing multiple tabs", "enable-confirm-closing-tabs", true},
    {OtherRow::adaptiveBitrate, "Adaptive bitrate", "enable-abr", false},
    {OtherRow::removeWallpaper, "Remove wallpaper during incoming sessions", "allow-remove-wallpaper", false},
    {OtherRow::openInTabs, "Open connection in new tab", "enable-open-new-connections-in-tabs", true},
    {OtherRow::textureRendering, "Use texture rendering", "use-texture-render", true},
    {OtherRow::checkUpdate, "Check for software update on startup", "enable-check-update", true},
    {OtherRow::udpPunch, "Enable UDP hole punching", "enable-udp-punch", true},
    {OtherRow::ipv6Punch, "Enable IPv6 P2P connection", "enable-ipv6-punch", true},
    {OtherRow::linuxHeadless, "Allow linux headless", "allow-linux-headless", false},
};

} // namespace

// The settings page is needed for its engine alone. The other constructor takes the scheduler as
// an argument, so a caller can supply its own timing.
GeneralPage::GeneralPage(DesktopSettingPage& settings, QWidget* parent)
    : GeneralPage(settings.engine(), loopScheduler(), parent)
{
}

GeneralPage::GeneralPage(engine::Engine& engine, Scheduler& scheduler, QWidget* parent)
    : CardsPage(parent), engine_(engine), scheduler_(scheduler)
{
    setObjectName(QStringLiteral("General"));
    // Both flags must be set before rebuild() below, which leaves out cards according to them.
    outgoingOnly_ = askCore("is_outgoing_only", [&engine] { return coreOf(engine).isOutgoingOnly(); });
    incomingOnly_ = askCore("is_incoming_only", [&engine] { return coreOf(engine).isIncomingOnly(); });
    // The home tab owns the flag and refreshes it every second.
    if (auto stopped = engine.registry().find<ServiceStopped>()) {
        stopped_ = stopped.get();
    }
    // Called from the constructor, this runs GeneralPage's own rebuild(), so every member it reads
    // has to be ready by now, `stopped_` included.
    rebuild();
}

// Makes the whole column anew and hands it to setCards(). The cards read their options again while
// being built, so this is also how a stored change comes to be shown.
void GeneralPage::rebuild()
{
    auto* cards = new QWidget;
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // A build that makes outgoing connections only has neither the service card nor, further down,
    // the audio input.
    if (!outgoingOnly_) {
        column->addWidget(serviceCard());
    }
    column->addWidget(themeCard());
    column->addWidget(languageCard());
    if (QWidget* codec = hardwareCodecCard()) {
        column->addWidget(codec);
    }
    if (!outgoingOnly_) {
        // A card like the page's others, titled, holding the device box.
        engine::Engine* engine = &engine_;
        // The view supplies the devices, the current one and the setter, and this callback only
        // dresses them. It holds the engine and not the page, so it does not depend on the page's
        // members.
        auto* audio = new AudioInputView(engine_, false, false,
                                         [engine](const QStringList& devices, const QString& current,
                                               std::function<void(QString)> set) -> QWidget* {
                                             // The device names serve as keys and as shown texts
                                             // alike, so the setter receives the name itself.
                                             auto* box = new ComboBox(devices, devices, current, std::move(set));
                                             box->setObjectName(QStringLiteral("audioInput"));
                                             auto* card =
                                                 new SettingCard(*engine, QStringLiteral("Audio Input Device"), {box});
                                             card->setObjectName(QStringLiteral("audioInputCard"));
                                             return card;
                                         });
        column->addWidget(audio);
    }
    column->addWidget(recordingCard());
    column->addWidget(waylandCard());
    column->addWidget(otherCard());
    setCards(cards);
}

// A click disables the button, starts one attempt, and a timer enables it again. The enabled state
// is in the page and not in the button, so a button made by a rebuild during an attempt is
// disabled as well.
QWidget* GeneralPage::serviceCard()
{
    // No handler is given here; the click is connected below, once the attempt it starts has been
    // defined.
    service_ = settingButton(engine_, QStringLiteral("Stop"), {});
    service_->setObjectName(QStringLiteral("serviceButton"));
    // Owned by the page: the button is enabled again a second after every
    // attempt, refused or not.
    const auto attempt = [](GeneralPage* page, bool stopped) -> QFuture<void> {
        try {
            // A failure is swallowed so that the lines after it still run; otherwise the button
            // would stay disabled.
            co_await page->engine_.registry().get<ServiceControl>().startService(stopped);
        } catch (const std::exception&) {
        }
        // The timer fires a second later, when the page may have been closed, so it gets a guarded
        // pointer in place of the raw one.
        QPointer<GeneralPage> self(page);
        page->scheduler_.after(1000, [self] {
            if (self) {
                self->serviceEnabled_ = true;
                self->followService();
            }
        });
    };
    QPointer<GeneralPage> self(this);
    // The button is disabled before the attempt begins, so a second click cannot start another
    // one. With the service stopped, the button reads "Start" and startService() is called with
    // true, the state before the change and not the one wanted.
    connect(service_, &QPushButton::clicked, this, [self, attempt] {
        if (!self) {
            return;
        }
        self->serviceEnabled_ = false;
        self->followService();
        const bool stopped = self->stopped_ && self->stopped_->value();
        // Keeping the future in the page ties the running attempt to it.
        self->serviceAttempt_ = attempt(self.data(), stopped);
    });
    if (stopped_) {
        // The button is the context, so the connection goes with it and rebuilds do not pile up
        // handlers on the shared flag.
        connect(stopped_.data(), &ObservableBool::changed, service_, [this] { followService(); });
    }
    // Gives the new button its text and state at once, without waiting for the flag to change.
    followService();
    return new SettingCard(engine_, QStringLiteral("Service"), {service_});
}

// The single place that sets the button's text and enabled state, called after each change of
// either source. If no flag was found in the registry, the service counts as running and the text
// is "Stop".
void GeneralPage::followService()
{
    if (!service_) {
        return;
    }
    const bool stopped = stopped_ && stopped_->value();
    service_->setText(translate(engine_, stopped ? QStringLiteral("Start") : QStringLiteral("Stop")));
    service_->setEnabled(serviceEnabled_);
}

QWidget* GeneralPage::themeCard()
{
    const ThemeMode preference = engine_.registry().get<Theme>().themeModePreference();
    // A preference that is neither light nor dark is shown as "system"; the handler below maps
    // names back by the same rule.
    const QString current = preference == ThemeMode::light  ? QStringLiteral("light")
                            : preference == ThemeMode::dark ? QStringLiteral("dark")
                                                            : QStringLiteral("system");
    // A fixed theme gives the radios no callback: the current one is still marked, but a choice
    // has no effect.
    const bool fixed = engine_.registry().get<AppOptions>().isFixed(kTheme);
    QPointer<GeneralPage> self(this);
    const auto choose = [self](const QVariant& value) {
        if (!self) {
            return;
        }
        const QString name = value.toString();
        const ThemeMode mode = name == QLatin1String("light")  ? ThemeMode::light
                               : name == QLatin1String("dark") ? ThemeMode::dark
                                                               : ThemeMode::system;
        QFuture<void> changed = self->engine_.registry().get<Theme>().changeDarkMode(mode);
        // The rebuild is tied to the theme's change and not started at once, so the radios are
        // read after it and show what was kept.
        self->rebuildAfter(QString::fromLatin1(kTheme.name), changed);
    };
    QList<QWidget*> rows;
    const std::pair<const char*, const char*> themes[] = {
        {"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}};
    for (const auto& [value, label] : themes) {
        auto* radio = settingRadio(engine_, QString::fromLatin1(value), current, QString::fromLatin1(label),
                                   fixed ? nullptr : std::function<void(const QVariant&)>(choose));
        radio->setObjectName(QStringLiteral("theme-") + QString::fromLatin1(value));
        rows << radio;
    }
    return new SettingCard(engine_, QStringLiteral("Theme"), rows);
}

// Returns the titled card straight away; the box joins it when the core has listed its languages.
QWidget* GeneralPage::languageCard()
{
    auto* card = new SettingCard(engine_, QStringLiteral("Language"), {});
    QPointer<GeneralPage> self(this);
    auto* box = futureBuilder<QString>(coreOf(engine_).mainGetLangs(), [self](const QString& langs) -> QWidget* {
        if (!self) {
            return nullptr;
        }
        AppOptions& options = self->engine_.registry().get<AppOptions>();
        // Option and translation are read when the list arrives, so the box starts from the values
        // of that moment.
        const LanguageChoices choices = languageChoices(langs, options.isCustomClient(), options.get(kLang),
                                                        translate(self->engine_, QStringLiteral("Default")));
        auto* combo = new ComboBox(
            choices.keys, choices.names, choices.initialKey,
            [self](const QString& key) {
                if (!self) {
                    return;
                }
                // The language changes whether the option was stored or not.
                const auto change = [self, key] {
                    // The engine is taken out of the page first, because reloading the windows
                    // builds the settings page anew.
                    engine::Engine& engine = self->engine_;
                    // The core has to switch before the windows reload, as they ask for their
                    // texts again while being rebuilt.
                    coreOf(engine).mainChangeLanguage(key);
                    reloadAllWindows(engine);
                };
                QFuture<void> stored = self->engine_.registry().get<AppOptions>().store(kLang, key);
                // The same step serves as result and as error handler; the error's text is
                // dropped.
                coro::onResult(self.data(), std::move(stored), change, [change](const QString&) { change(); });
            },
            !options.isFixed(kLang));
        combo->setObjectName(QStringLiteral("language"));
        return combo;
    });
    card->addChild(box);
    return card;
}

// Returns null when the core has neither a hardware codec nor video memory support. One of them is
// enough for the card, and the second question is not asked if the first is answered with yes.
QWidget* GeneralPage::hardwareCodecCard()
{
    auto& core = coreOf(engine_);
    if (!askCore("main_has_hwcodec", [&core] { return core.mainHasHwcodec(); }) &&
        !askCore("main_has_vram", [&core] { return core.mainHasVram(); })) {
        return nullptr;
    }
    OptionCheckBox::Params params;
    QPointer<GeneralPage> self(this);
    // Turning the option on makes the core check its codecs; turning it off needs no check.
    params.update = [self](bool on) {
        if (self && on) {
            coreOf(self->engine_).mainCheckHwcodec();
        }
    };
    return new SettingCard(engine_, QStringLiteral("Hardware Codec"),
                           {new OptionCheckBox(engine_, QStringLiteral("Enable hardware codec"),
                                               QStringLiteral("enable-hwcodec"), params)});
}

// Holds up to two recording switches and the folder row, which is there in every build. An
// outgoing-only build lacks the incoming switch, an incoming-only build the outgoing one.
QWidget* GeneralPage::recordingCard()
{
    QList<QWidget*> rows;
    if (!outgoingOnly_) {
        rows << new OptionCheckBox(engine_, QStringLiteral("Automatically record incoming sessions"),
                                   QStringLiteral("allow-auto-record-incoming"), {});
    }
    if (!incomingOnly_) {
        OptionCheckBox::Params local;
        // Outgoing sessions are recorded on this side, so their switch is a local option and not
        // one of the server's.
        local.isServer = false;
        rows << new OptionCheckBox(engine_, QStringLiteral("Automatically record outgoing sessions"),
                                   QStringLiteral("allow-auto-record-outgoing"), local);
    }
    const QString folder = coreOf(engine_).mainVideoSaveDirectory(false);
    // The empty check is needed: QDir takes an empty path for the working directory, which exists.
    const bool exists = !folder.isEmpty() && QDir(folder).exists();
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(translate(engine_, QStringLiteral("Directory")) + QStringLiteral(":")));
    auto* path = new LinkLabel;
    path->setObjectName(QStringLiteral("recordingFolder"));
    path->setWordWrap(true);
    if (exists) {
        path->setLink(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded), folder);
        // A local folder, not a web page: the launcher opens it as a file URL.
        engine::Engine* engine = &engine_;
        connect(path, &LinkLabel::linkActivated, path, [engine](const QString& link) {
            engine::MethodChannel(engine->messenger(), engine::channels::urlLauncher())
                .invokeMethod(QStringLiteral("launch"), QVariantMap{{QStringLiteral("url"), link}});
        });
    } else {
        // A folder that is missing is still named, but as text without a link.
        path->setLink({}, folder);
    }
    layout->addWidget(path, 1);
    QPointer<GeneralPage> self(this);
    auto* change = settingButton(
        engine_, QStringLiteral("Change"),
        [self] {
            if (!self) {
                return;
            }
            // The chooser starts in the folder only while it exists.
            const QString now = coreOf(self->engine_).mainVideoSaveDirectory(false);
            QVariantMap arguments;
            if (!now.isEmpty() && QDir(now).exists()) {
                arguments.insert(QStringLiteral("initialDirectory"), now);
            }
            engine::MethodChannel(self->engine_.messenger(), engine::channels::fileSelector())
                .invokeMethod(QStringLiteral("getDirectoryPath"), arguments, [self](const engine::MethodReply& reply) {
                    // A reply other than success counts as an empty path, and an empty path leaves
                    // the stored folder as it is.
                    const QString chosen =
                        reply.kind == engine::MethodReply::Kind::Success ? reply.value.toString() : QString();
                    if (!self || chosen.isEmpty()) {
                        return;
                    }
                    AppOptions& options = self->engine_.registry().get<AppOptions>();
                    // The rebuild reads the folder again and so decides anew whether the path can
                    // be a link.
                    self->rebuildAfter(QString::fromLatin1(kVideoSaveDirectory.name),
                                       options.store(kVideoSaveDirectory, chosen));
                });
        },
        !engine_.registry().get<AppOptions>().isFixed(kVideoSaveDirectory));
    change->setObjectName(QStringLiteral("changeRecordingFolder"));
    layout->addWidget(change);
    rows << row;
    return new SettingCard(engine_, QStringLiteral("Recording"), rows);
}

// Asks the core for the stored token and shows a card when there is one. The button opens a
// confirmation, its OK clears the token, and the rebuild that follows asks again; with an empty
// token the card is not made.
QWidget* GeneralPage::waylandCard()
{
    static const QString kTokenKey = QStringLiteral("wayland-restore-token");
    QPointer<GeneralPage> self(this);
    const auto clear = [self] {
        if (!self) {
            return;
        }
        // A failed call is shown as the error the core answers.
        const auto show = [self](const QString& answer) {
            OverlayDialogManager& dialogs = globalDialogManager(self->engine_);
            // Closes the confirmation first, so that an error box does not appear on top of it.
            dialogs.dismissAll();
            // An empty answer means success; any text is the error to show.
            if (answer.isEmpty()) {
                self->requestRebuild();
                return;
            }
            MsgBoxArgs box;
            box.type = QStringLiteral("custom-nocancel");
            box.title = QStringLiteral("Error");
            box.text = answer;
            msgBox(self->engine_, dialogs, box);
        };
        coro::onResult(self.data(),
                       coreOf(self->engine_).mainHandleWaylandScreencastRestoreToken(kTokenKey, QStringLiteral("clear")),
                       show, show);
    };
    const auto confirm = [self, clear] {
        if (!self) {
            return;
        }
        engine::Engine& env = self->engine_;
        OverlayDialogManager& dialogs = globalDialogManager(env);
        // The Cancel button may be pressed after the manager has gone, hence the guarded copy
        // beside the reference.
        QPointer<OverlayDialogManager> manager(&dialogs);
        auto* text = new QLabel(translate(self->engine_, QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
        text->setWordWrap(true);
        msgBoxCommon(env, dialogs, translate(self->engine_, QStringLiteral("Confirmation")), text,
                     {dialogButton(&env, QStringLiteral("OK"), clear),
                      dialogButton(&env, QStringLiteral("Cancel"), [manager] {
                          if (manager) {
                              manager->dismissAll();
                          }
                      }, true)});
    };
    return futureBuilder<QString>(
        coreOf(engine_).mainHandleWaylandScreencastRestoreToken(kTokenKey, QStringLiteral("get")),
        [self, confirm](const QString& token) -> QWidget* {
            if (!self || token.isEmpty()) {
                return nullptr;
            }
            auto* button = settingButton(self->engine_, QStringLiteral("Clear Wayland screen selection"), confirm, true,
                                         QStringLiteral("clear_Wayland_screen_selection_tip"));
            button->setObjectName(QStringLiteral("clearWayland"));
            QColor error = QColor::fromRgba(themePaletteAt(self).error);
            // Three quarters opacity. The name must be in the HexArgb form, where this alpha
            // becomes the leading "bf"; the default form would drop it.
            error.setAlphaF(0.75);
            button->setStyleSheet(QStringLiteral("QPushButton { background: %1; }").arg(error.name(QColor::HexArgb)));
            return new SettingCard(self->engine_, QStringLiteral("Wayland"), {button});
        });
}

// otherRows() picks the rows for this build and kOtherRows supplies their texts and keys. Most
// rows are plain option boxes; the wallpaper and texture rows are handled apart.
QWidget* GeneralPage::otherCard()
{
    auto* card = new SettingCard(engine_, QStringLiteral("Other"), {});
    OtherRowsBuild build;
    build.incomingOnly = incomingOnly_;
    build.outgoingOnly = outgoingOnly_;
    build.customClient = engine_.registry().get<AppOptions>().isCustomClient();
    build.showLinuxHeadless = askCore("main_show_option", [this] {
        return coreOf(engine_).mainShowOption(QStringLiteral("allow-linux-headless"));
    });
    QPointer<GeneralPage> self(this);
    // The wallpaper row waits for the core's answer; the others are there at once.
    build.removeWallpaperSupported = true;
    for (const OtherRow row : otherRows(build)) {
        const auto info = std::find_if(std::begin(kOtherRows), std::end(kOtherRows),
                                       [row](const OtherRowInfo& i) { return i.row == row; });
        const QString label = QString::fromLatin1(info->label);
        const QString key = QString::fromLatin1(info->key);
        if (row == OtherRow::removeWallpaper) {
            // The row's place in the card is taken now, so it keeps its position among the others
            // however late the answer comes.
            card->addChild(futureBuilder<bool>(coreOf(engine_).mainSupportRemoveWallpaper(), [self, label, key](const bool& supported) -> QWidget* {
                if (!self || !supported) {
                    return nullptr;
                }
                OptionCheckBox::Params params;
                // The Test button exists only while the option is on, so switching the option
                // needs a rebuild to add or remove it.
                params.update = [self](bool) {
                    if (self) {
                        self->requestRebuild();
                    }
                };
                auto* line = new QWidget;
                auto* layout = new QHBoxLayout(line);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(new OptionCheckBox(self->engine_, label, key, params));
                if (self->engine_.registry().get<AppOptions>().mainGetBoolOptionSync(key)) {
                    // The count of the button and the argument of the call are the same 5 and
                    // should be changed together.
                    auto* test = new SettingCountDownButton(self->engine_, QStringLiteral("Test"), 5, [self] {
                        if (self) {
                            coreOf(self->engine_).mainTestWallpaper(5);
                        }
                    }, self->scheduler_);
                    test->setObjectName(QStringLiteral("testWallpaper"));
                    layout->addWidget(test);
                }
                layout->addStretch(1);
                return line;
            }));
            continue;
        }
        OptionCheckBox::Params params;
        // For example, "enable-udp-punch" is local and gives false, while "enable-abr" is not and
        // gives true.
        params.isServer = !info->local;
        if (row == OtherRow::textureRendering) {
            // Read from the core's own answer; stored as a local option.
            params.optGetter = [self](const QString&) { return self && coreOf(self->engine_).mainGetUseTextureRender(); };
            auto* box = new OptionCheckBox(engine_, label, key, params);
            box->setToolTip(translate(engine_, QStringLiteral("texture_render_tip")));
            card->addChild(box);
            continue;
        }
        card->addChild(new OptionCheckBox(engine_, label, key, params));
    }
    return card;
}

} // namespace app
