/*
 * Builds the cards for permissions, passwords, two-factor login, the ID and general security, and
 * routes their changes to the options, the server model or the core. A lock flag shared with the
 * settings page is read as the cards are built and decides which controls work. Views are
 * refreshed in two ways: the password card and the ID button follow the server model's change
 * signal, while other changes that alter what is shown ask for a rebuild of the whole page.
 * Dialogs and stores finish later, so callbacks reach the page and the model through QPointers.
 */
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "pages/settings/desktop_setting_page_safety.h"

#include "bridge/pellora_impl.h"
#include "widgets/settings/combo_box.h"
#include "widgets/base/builders.h"
#include "widgets/settings/access_dialogs.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/settings/security_dialogs.h"
#include "widgets/session/remote_block.h"
#include "pages/settings/desktop_setting_page.h"
#include "pages/settings/desktop_setting_page_password_dialog.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/base/observable.h"
#include "models/cm/server_model.h"
#include "models/settings/security_rules.h"
#include "models/shell/app_options.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>

namespace app {
namespace {

// Each entry is the label followed by the option key, and permissionsCard() relies on that order.
// The boxes appear in the order of this table.
const QStringList kPermissions[] = {
    {QStringLiteral("Enable keyboard/mouse"), QStringLiteral("enable-keyboard")},
    {QStringLiteral("Enable clipboard"), QStringLiteral("enable-clipboard")},
    {QStringLiteral("Enable file transfer"), QStringLiteral("enable-file-transfer")},
    {QStringLiteral("Enable audio"), QStringLiteral("enable-audio")},
    {QStringLiteral("Enable camera"), QStringLiteral("enable-camera")},
    {QStringLiteral("Enable terminal"), QStringLiteral("enable-terminal")},
    {QStringLiteral("Enable TCP tunneling"), QStringLiteral("enable-tunnel")},
    {QStringLiteral("Enable remote restart"), QStringLiteral("enable-remote-restart")},
    {QStringLiteral("Enable recording session"), QStringLiteral("enable-record-session")},
    {QStringLiteral("Enable remote configuration modification"), QStringLiteral("allow-remote-config-modification")},
};

// Keeps only text that is empty or a whole port number.
class PortValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Invalid, not Intermediate, makes the line edit refuse the keystroke, so a letter typed after
    // "211" never appears. Empty text is accepted so that a field can be cleared. numberRow() uses
    // this for the timeout as well as the port, so minutes are held to the same rule.
    State validate(QString& input, int&) const override
    {
        return input.isEmpty() || isPortNumberText(input) ? Acceptable : Invalid;
    }
};

} // namespace

// The lock flag is taken from the settings page under this tab's key, not kept as a copy here. The
// unlock bar and locked() therefore work on the same value.
SafetyPage::SafetyPage(DesktopSettingPage& settings, QWidget* parent)
    : CardsPage(parent), engine_(settings.engine()), locked_(settings.lockedFlag(SettingsTabKey::safety))
{
    setObjectName(QStringLiteral("Security"));
    bar_ = addUnlockBar(engine_, locked_, QStringLiteral("Unlock Security Settings"));
    rebuild();
}

bool SafetyPage::locked() const
{
    return locked_->value();
}

void SafetyPage::rebuild()
{
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("securityCards"));
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The order of the calls is the order on the page. Each card reads the lock and its options
    // afresh, so nothing has to be carried over from the cards being replaced.
    for (QWidget* card : {permissionsCard(), passwordCard(), twoFactorCard(), idCard(), securityCard()}) {
        column->addWidget(card);
    }
    // Applied to the column as a whole, in addition to the single controls that the card methods
    // disable when locked.
    preventMouseKeyBuilder(locked(), cards);
    setCards(cards);
}

QWidget* SafetyPage::permissionsCard()
{
    AppOptions& options = engine_.registry().get<AppOptions>();
    const bool customClient = options.isCustomClient();
    const AccessMode mode = accessModeOf(options.get(kAccessMode));
    const KeyedChoices choices = accessModeChoices(customClient);
    QStringList labels;
    for (const QString& label : choices.labels) {
        labels << translate(engine_, label);
    }
    QPointer<SafetyPage> self(this);
    // Keys and labels run in parallel: the key is what gets stored, the translated label is only
    // shown, so the stored value doesn't depend on the language.
    auto* box = new ComboBox(
        choices.keys, labels, accessModeInitialKey(mode, customClient),
        [self](const QString& key) {
            if (!self) {
                return;
            }
            AppOptions& options = self->engine_.registry().get<AppOptions>();
            // A rebuild is needed because the boxes below take their displayed value from the
            // access mode when they are built.
            self->rebuildAfter(QString::fromLatin1(kAccessMode.name), options.store(kAccessMode, key));
        },
        !locked() && !options.isFixed(kAccessMode));
    box->setObjectName(QStringLiteral("accessMode"));
    QList<QWidget*> rows{box};
    for (const QStringList& permission : kPermissions) {
        OptionCheckBox::Params params;
        params.enabled = !locked();
        // The same value, derived from the access mode, goes to every permission box, whatever
        // option the box stands for.
        params.fakeValue = permissionFakeValue(mode);
        rows << new OptionCheckBox(engine_, permission[0], permission[1], params);
    }
    return new SettingCard(engine_, QStringLiteral("Permissions"), rows);
}

QWidget* SafetyPage::passwordCard()
{
    auto* card = new SettingCard(engine_, QStringLiteral("Password"), {});
    card->setObjectName(QStringLiteral("passwordCard"));
    // The card stays while its contents change: fillPasswordCard() empties and refills this holder
    // on each change of the model.
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    card->addChild(holder);
    fillPasswordCard(holder);
    ServerModel& model = engine_.registry().get<FFI>().serverModel();
    // The holder is the context object, so the connection ends when a rebuild destroys it. With
    // the page as context, each rebuild would leave another connection behind that fills a dead
    // holder.
    connect(&model, &ChangeNotifier::changed, holder, [this, holder] { fillPasswordCard(holder); });
    return card;
}

void SafetyPage::fillPasswordCard(QWidget* holder)
{
    // The change may have been set off by a control inside the old content, and deleting that
    // control during its own signal would crash, so deletion waits for the event loop. Hiding
    // takes the old rows off the screen until then. Direct children are enough, as deeper widgets
    // go with their parents.
    for (QWidget* old : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    ServerModel& model = engine_.registry().get<FFI>().serverModel();
    AppOptions& options = engine_.registry().get<AppOptions>();
    const bool customClient = options.isCustomClient();
    const bool unlocked = !locked();
    const QString method = model.verificationMethod();
    const KeyedChoices methods = verificationMethodChoices();
    // An unknown method gives index -1, for which value() returns its default, so the last label
    // is the one marked as chosen.
    const QString currentLabel = methods.labels.value(methods.keys.indexOf(method), methods.labels.last());
    const bool oneTime = oneTimeSettingsEnabled(method);
    const bool permanent = permanentPasswordEnabled(method);

    auto* content = new QWidget(holder);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    holder->layout()->addWidget(content);

    const KeyedChoices approve = approveModeChoices(customClient);
    QStringList approveLabels;
    for (const QString& label : approve.labels) {
        approveLabels << translate(engine_, label);
    }
    QPointer<ServerModel> m(&model);
    auto* approveBox = new ComboBox(
        approve.keys, approveLabels, approveModeInitialKey(model.approveMode(), customClient),
        [m](const QString& key) {
            if (m) {
                m->setApproveMode(key);
            }
        },
        unlocked && !options.isFixed(kApproveMode));
    approveBox->setObjectName(QStringLiteral("approveMode"));
    rows->addWidget(approveBox);

    QPointer<SafetyPage> self(this);
    // The radios carry labels as their values while the model expects keys, so the label is looked
    // up again here. Page and model are both checked, since this may run after the password
    // dialog, long after the click.
    const auto applyMethod = [self, m, methods](const QString& label) {
        if (!self || !m) {
            return;
        }
        const QString key = methods.keys.value(methods.labels.indexOf(label));
        // The model reads back what was kept, whether the store went through or not.
        const auto reread = [m] {
            if (m) {
                m->updatePasswordModel();
            }
        };
        coro::onResult(self.data(), m->setVerificationMethod(key), reread, [reread](const QString&) { reread(); });
    };
    // Choosing permanent passwords alone needs a password to exist. If the core returns an empty
    // one, the dialog opens first and the method is applied only from its callback for a stored,
    // non-empty password; closing the dialog without one leaves the method as it was. Other
    // methods are applied at once. The comparison uses the untranslated label, which is the value
    // the radios carry.
    const auto chooseMethod = [self, applyMethod](const QVariant& value) {
        if (!self) {
            return;
        }
        const QString label = value.toString();
        if (label != QLatin1String("Use permanent password")) {
            applyMethod(label);
            return;
        }
        coro::onResult(self.data(), coreOf(self->engine_).mainGetPermanentPassword(),
                       [self, applyMethod, label](const QString& permanent) {
                           if (permanent.isEmpty()) {
                               setPasswordDialog(self->engine_, [applyMethod, label] { applyMethod(label); });
                           } else {
                               applyMethod(label);
                           }
                       });
    };
    // Captures locals by reference and so must not be kept beyond this call. The click handler it
    // passes on is a copy with its own pointers. On a locked page the radio gets no handler at
    // all.
    const auto methodRadio = [&](int index) {
        auto* radio = settingRadio(engine_, methods.labels[index], currentLabel, methods.labels[index],
                                   unlocked ? std::function<void(const QVariant&)>(chooseMethod) : nullptr);
        radio->setObjectName(methods.keys[index]);
        rows->addWidget(radio);
    };
    // When sessions are accepted by click alone, the method radios, the length choice and the
    // button for the permanent password are left out. The numeric switch is added outside this
    // test and stays.
    const bool passwordRows = model.approveMode() != QLatin1String("click");
    if (passwordRows) {
        methodRadio(0);
        auto* lengths = new QWidget;
        auto* lengthRow = new QHBoxLayout(lengths);
        lengthRow->setContentsMargins(0, 0, 0, 0);
        // The length matters only to one-time passwords, so these radios need a method that uses
        // them as well as an unlocked page. The same condition sets the handler, the radio and the
        // label, which keeps the three in step.
        const bool lengthsWork = oneTime && unlocked;
        for (const QString& length : {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")}) {
            auto* radio = getRadio(new QLabel(length), length, model.temporaryPasswordLength(),
                                   lengthsWork ? std::function<void(const QVariant&)>([m](const QVariant& v) {
                                       if (!m) {
                                           return;
                                       }
                                       QPointer<ServerModel> model2 = m;
                                       const auto reread = [model2] { model2->updatePasswordModel(); };
                                       coro::onResult(m.data(), m->setTemporaryPasswordLength(v.toString()), reread,
                                                      [reread](const QString&) { reread(); });
                                   })
                                               : nullptr);
            radio->setObjectName(QStringLiteral("length") + length);
            radio->radio()->setEnabled(lengthsWork);
            lengthRow->addWidget(radio);
        }
        rows->addWidget(new SubLabeledWidget(engine_, QStringLiteral("One-time password length"), lengths, lengthsWork));
    }
    // The numeric switch follows the model, not an option read of its own.
    const bool numericWorks =
        oneTime && unlocked && !options.isFixed(kAllowNumericOneTimePassword);
    // A tap anywhere on the row switches the setting. The box inside takes its own clicks, so it
    // needs the separate handler below.
    auto* numeric = new TapRow(
        [m] {
            if (m) {
                m->switchAllowNumericOneTimePassword();
            }
        },
        numericWorks);
    numeric->setObjectName(QStringLiteral("numericOneTimePassword"));
    auto* numericLayout = new QHBoxLayout(numeric);
    numericLayout->setContentsMargins(SubLabeledWidget::kIndent, 0, 0, 0);
    auto* numericBox = new QCheckBox(numeric);
    numericBox->setChecked(model.numericOneTimePassword());
    numericBox->setEnabled(numericWorks);
    connect(numericBox, &QCheckBox::clicked, numeric, [m, numericBox] {
        if (m) {
            // The click has already flipped the box, so it is first put back to the model's value
            // and only then is the switch requested. The box thus shows a new state only once the
            // model holds it. setChecked() doesn't emit clicked, so this handler isn't entered
            // again.
            numericBox->setChecked(m->numericOneTimePassword());
            m->switchAllowNumericOneTimePassword();
        }
    });
    numericLayout->addWidget(numericBox);
    auto* numericLabel = new QLabel(translate(engine_, QStringLiteral("Numeric one-time password")), numeric);
    numericLabel->setEnabled(numericWorks);
    numericLayout->addWidget(numericLabel, 1);
    rows->addWidget(numeric);
    if (passwordRows) {
        methodRadio(1);
        // Changes the password without touching the method, hence no callback. It works only while
        // the current method accepts permanent passwords.
        auto* set = subButton(
            engine_, QStringLiteral("Set permanent password"),
            [self] {
                if (self) {
                    setPasswordDialog(self->engine_);
                }
            },
            permanent && unlocked);
        set->setObjectName(QStringLiteral("setPermanentPassword"));
        rows->addWidget(set);
        methodRadio(2);
    }
}

// Makes a row whose box shows a state but never sets it: a click on the row or the box runs
// `open`, and the dialog decides. `boxWorks` governs the box alone, while the row and its label
// follow the lock, so a row with a disabled box can still open its dialog on an unlocked page.
QWidget* SafetyPage::dialogRow(const QString& label, const QString& name, bool checked, bool boxWorks,
                               std::function<void()> open, const QString& tip, QWidget* warning)
{
    const bool unlocked = !locked();
    auto* row = new TapRow(open, unlocked);
    row->setObjectName(name);
    if (!tip.isEmpty()) {
        row->setToolTip(translate(engine_, tip));
    }
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QCheckBox(row);
    box->setChecked(checked);
    box->setEnabled(boxWorks);
    // Undoes the flip caused by the click, using the state known when the row was built. If the
    // dialog is cancelled the box is already right; if it changes something, the callers'
    // callbacks rebuild the page with a new row.
    connect(box, &QCheckBox::clicked, row, [box, checked, open] {
        box->setChecked(checked);
        open();
    });
    layout->addWidget(box);
    // Optional and may be null. Adding it to the layout makes it a child of the row, which then
    // owns it.
    if (warning) {
        layout->addWidget(warning);
    }
    auto* text = new QLabel(translate(engine_, label), row);
    text->setEnabled(unlocked);
    layout->addWidget(text, 1);
    return row;
}

QWidget* SafetyPage::twoFactorCard()
{
    const bool unlocked = !locked();
    auto& core = coreOf(engine_);
    const bool twoFactor = core.mainHasValid2FaSync();
    QPointer<SafetyPage> self(this);
    const auto refresh = [self] {
        if (self) {
            self->requestRebuild();
        }
    };
    // Turning a valid one off asks first; turning it on opens its set-up.
    using Change = void (*)(engine::Engine&, std::function<void()>);
    // Returns the click handler for a row, with the state it had when built. The same `change`
    // serves both directions: it runs directly if nothing valid is set up, otherwise only after
    // the confirmation. `refresh` goes along so that the rows can be rebuilt when it is done.
    const auto toggle = [self, refresh](bool valid, const QString& confirmTip, Change change) {
        return [self, refresh, valid, confirmTip, change] {
            if (!self) {
                return;
            }
            if (!valid) {
                change(self->engine_, refresh);
                return;
            }
            engine::Engine& env = self->engine_;
            CommonConfirmDialog(env, globalDialogManager(env), translate(self->engine_, confirmTip),
                                [self, refresh, change] {
                                    // Checked a second time, because the page can be destroyed
                                    // while the confirmation is open.
                                    if (self) {
                                        change(self->engine_, refresh);
                                    }
                                });
        };
    };
    // These lambdas capture nothing, which is what lets them convert to the plain function pointer
    // `Change`.
    const Change setUp2fa = [](engine::Engine& engine, std::function<void()> done) {
        change2fa(engine, std::move(done));
    };
    const Change setUpBot = [](engine::Engine& engine, std::function<void()> done) {
        changeBot(engine, std::move(done));
    };
    const auto toggle2fa = toggle(twoFactor, QStringLiteral("cancel-2fa-confirm-tip"), setUp2fa);
    QList<QWidget*> rows{dialogRow(QStringLiteral("enable-2fa-title"), QStringLiteral("twoFactor"), twoFactor, unlocked,
                                   toggle2fa)};
    // The bot and the trusted devices depend on a valid second factor, so their rows exist only
    // with one. Completing the set-up calls `refresh`, and the rebuild then adds them.
    if (twoFactor) {
        const bool bot = core.mainHasValidBotSync();
        const auto toggleBot = toggle(bot, QStringLiteral("cancel-bot-confirm-tip"), setUpBot);
        auto* botRow = dialogRow(QStringLiteral("Telegram bot"), QStringLiteral("bot"), bot, unlocked, toggleBot,
                                 QStringLiteral("enable-bot-tip"));
        botRow->layout()->setContentsMargins(SubLabeledWidget::kIndent, 0, 0, 0);
        rows << botRow;
        OptionCheckBox::Params trusted;
        trusted.enabled = unlocked;
        // The button for managing devices is present only while this option is on, so a change has
        // to rebuild the card.
        trusted.update = [refresh](bool) { refresh(); };
        auto* trustedRow =
            new OptionCheckBox(engine_, QStringLiteral("Enable trusted devices"), QStringLiteral("enable-trusted-devices"),
                               trusted);
        trustedRow->setToolTip(translate(engine_, QStringLiteral("enable-trusted-devices-tip")));
        trustedRow->layout()->setContentsMargins(SubLabeledWidget::kIndent, 0, 0, 0);
        rows << trustedRow;
        if (engine_.registry().get<AppOptions>().get(kEnableTrustedDevices)) {
            auto* manage = subButton(
                engine_, QStringLiteral("Manage trusted devices"),
                [self] {
                    if (self) {
                        manageTrustedDeviceDialog(self->engine_);
                    }
                },
                unlocked);
            manage->setObjectName(QStringLiteral("manageTrustedDevices"));
            rows << manage;
        }
    }
    return new SettingCard(engine_, QStringLiteral("2FA"), rows);
}

QWidget* SafetyPage::idCard()
{
    ServerModel& model = engine_.registry().get<FFI>().serverModel();
    QPointer<SafetyPage> self(this);
    auto* button = settingButton(engine_, QStringLiteral("Change ID"), [self] {
        if (self) {
            changeIdDialog(self->engine_);
        }
    });
    button->setObjectName(QStringLiteral("changeId"));
    // The ID can be changed only on an unlocked page with a service status above zero; a status of
    // 0 or below disables the button.
    const auto follow = [self, button, m = QPointer<ServerModel>(&model)] {
        if (self && m) {
            button->setEnabled(!self->locked() && m->serviceStatus() > 0);
        }
    };
    // Called once for the initial state, as the signal reports only later changes. The button is
    // the context of the connection, so its bare pointer isn't used after it is deleted.
    follow();
    connect(&model, &ChangeNotifier::changed, button, follow);
    return new SettingCard(engine_, QStringLiteral("ID"), {button});
}

// Makes an indented number field with its own Apply button. `enable` is the option the number
// belongs to, and `value` is where its text is stored. securityCard() adds such a row only while
// `enable` is on, so turning the option on or off must rebuild the page.
QWidget* SafetyPage::numberRow(const BoolOptionKey& enable, const QString& label, const TextOptionKey& value,
                               const QString& hint)
{
    AppOptions& options = engine_.registry().get<AppOptions>();
    const QString valueKey = QString::fromLatin1(value.name);
    const bool works = !locked() && options.get(enable) && !options.isFixed(value);
    auto* field = new QLineEdit(options.get(value));
    field->setObjectName(valueKey);
    field->setFixedWidth(95);
    // Shown only while the field is empty and never stored: applying an empty field stores empty
    // text, not the hint.
    field->setPlaceholderText(hint);
    field->setValidator(new PortValidator(field));
    field->setEnabled(works);
    auto* apply = settingButton(engine_, QStringLiteral("Apply"), {}, false);
    apply->setObjectName(valueKey + QStringLiteral("-apply"));
    auto* child = new QWidget;
    auto* layout = new QHBoxLayout(child);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field);
    layout->addWidget(apply);
    // textEdited fires for typing but not for text set by code, so Apply stays disabled until the
    // user changes something.
    connect(field, &QLineEdit::textEdited, apply, [apply, works] { apply->setEnabled(works); });
    QPointer<SafetyPage> self(this);
    connect(apply, &QPushButton::clicked, field, [self, apply, field, value] {
        // Disabled before storing, so the same text isn't sent twice; the next edit enables it
        // again. No rebuild follows, so the field keeps what was typed, and a failed store is only
        // logged.
        apply->setEnabled(false);
        if (self) {
            QFuture<void> stored = self->engine_.registry().get<AppOptions>().store(value, field->text());
            logStoreFailure(self.data(), QString::fromLatin1(value.name), stored);
        }
    });
    return new SubLabeledWidget(engine_, label, child, works);
}

QWidget* SafetyPage::securityCard()
{
    const bool unlocked = !locked();
    QPointer<SafetyPage> self(this);
    const auto refresh = [self](bool) {
        if (self) {
            self->requestRebuild();
        }
    };
    QList<QWidget*> rows;
    OptionCheckBox::Params lan;
    lan.enabled = unlocked;
    // The label denies what the option enables, so the box is inverted: with
    // "enable-lan-discovery" on, it is shown unchecked.
    lan.reverse = true;
    rows << new OptionCheckBox(engine_, QStringLiteral("Deny LAN discovery"), QStringLiteral("enable-lan-discovery"), lan);

    // Shared by the two boxes that bring a number row with them. Their change has to rebuild the
    // card, since the port or timeout row is added only at build time.
    OptionCheckBox::Params rebuilding;
    rebuilding.enabled = unlocked;
    rebuilding.update = refresh;
    rows << new OptionCheckBox(engine_, QStringLiteral("Enable direct IP access"), QStringLiteral("direct-server"),
                               rebuilding);
    AppOptions& options = engine_.registry().get<AppOptions>();
    if (options.get(kDirectServer)) {
        rows << numberRow(kDirectServer, QStringLiteral("Port"), kDirectAccessPort, QStringLiteral("21118"));
    }

    const bool whitelisted = whitelistNotEmpty(engine_);
    const bool whitelistFixed = options.isFixed(kWhitelist);
    // Does the same as `refresh` but takes no argument, to fit the callbacks of the dialogs.
    const auto reread = [self] {
        if (self) {
            self->requestRebuild();
        }
    };
    // Has no parent at first; dialogRow() puts it in the row's layout, which gives it an owner. It
    // stays null with an empty whitelist, and the row then shows no icon.
    QLabel* warning = nullptr;
    if (whitelisted) {
        warning = new QLabel;
        warning->setObjectName(QStringLiteral("whitelistWarning"));
        warning->setPixmap(tintedPicture(QStringLiteral(":/assets/warning.svg"), QColor(0xFF, 0xA0, 0x00), 16).pixmap(16, 16));
        warning->setCursor(Qt::PointingHandCursor);
    }
    // A fixed whitelist disables the box but not the row, which still opens the dialog on an
    // unlocked page.
    rows << dialogRow(QStringLiteral("Use IP Whitelisting"), QStringLiteral("whitelist"), whitelisted,
                      unlocked && !whitelistFixed,
                      [self, reread] {
                          if (self) {
                              changeWhiteList(self->engine_, reread);
                          }
                      },
                      QStringLiteral("whitelist_tip"), warning);

    rows << new OptionCheckBox(engine_, QStringLiteral("auto_disconnect_option_tip"),
                               QStringLiteral("allow-auto-disconnect"), rebuilding);
    if (options.get(kAllowAutoDisconnect)) {
        rows << numberRow(kAllowAutoDisconnect, QStringLiteral("Timeout in minutes"), kAutoDisconnectTimeout,
                          QStringLiteral("10"));
    }
    // The connection window option and the PIN are offered only when the application is installed.
    if (coreOf(engine_).mainIsInstalled()) {
        OptionCheckBox::Params window;
        window.enabled = unlocked;
        rows << new OptionCheckBox(engine_, QStringLiteral("allow-only-conn-window-open-tip"),
                                   QStringLiteral("allow-only-conn-window-open"), window);
        // Read at build time for two uses: a non-empty PIN checks the box, and the dialog receives
        // it as the current one. A change calls `reread`, so the next row is built with the new
        // PIN.
        const QString pin = coreOf(engine_).mainGetUnlockPin();
        // Fixed when the whitelist is: the build locks both together.
        rows << dialogRow(QStringLiteral("Unlock with PIN"), QStringLiteral("unlockPin"), !pin.isEmpty(),
                          unlocked && !whitelistFixed, [self, pin, reread] {
                              if (self) {
                                  changeUnlockPinDialog(self->engine_, pin, reread);
                              }
                          });
    }
    return new SettingCard(engine_, QStringLiteral("Security"), rows);
}

} // namespace app
