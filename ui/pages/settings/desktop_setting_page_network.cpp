/*
 * Builds the network settings page and the proxy dialog it opens. The page asks the core which
 * rows are hidden, reads the lock once per build and gathers the remaining rows into one card; the
 * server and proxy rows open dialogs, while the WebSocket switch stores its option directly. The
 * proxy path runs from changeSocks5Proxy, which reads the stored values, to buildProxyDialog,
 * whose OK has the core test the server and stores the values after an empty answer. Callbacks
 * that need the engine or the page hold guarded pointers, because they run long after the code
 * that created them has returned.
 */
#include "pages/settings/desktop_setting_page_network.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/settings/server_settings_dialog.h"
#include "widgets/base/delayed_tooltip.h"
#include "widgets/session/remote_block.h"
#include "pages/settings/desktop_setting_page.h"
#include "models/base/log_categories.h"
#include "models/base/observable.h"
#include "models/settings/network_rules.h"
#include "models/shell/app_options.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace app {
namespace {

// A small question mark whose tooltip explains what is beside it, shown once
// the pointer rested on it for `delayMs`.
QLabel* helpMark(const QString& tip, int delayMs, QWidget* parent)
{
    auto* mark = new QLabel(parent);
    mark->setObjectName(QStringLiteral("helpMark"));
    mark->setToolTip(tip);
    new DelayedToolTip(mark, delayMs);
    // The colour is read inside the callback rather than once up front, so a redraw takes the
    // palette of that moment. The mark uses the text colour at half opacity to stay fainter than
    // the label beside it.
    followPalette(mark, [mark] {
        QColor half = mark->palette().color(QPalette::WindowText);
        half.setAlphaF(0.5);
        mark->setPixmap(tintedPicture(QStringLiteral(":/assets/help_outline.svg"), half, 14).pixmap(14, 14));
    });
    return mark;
}

// A list row: a leading icon in the accent colour, the title (with an
// optional help mark), an optional trailing control, and a click action.
class NetworkRowWidget : public QWidget {
public:
    NetworkRowWidget(const QString& icon, const QString& title, std::function<void()> onClick, bool enabled,
                     const QString& help = {})
        : onClick_(std::move(onClick)), enabled_(enabled)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 6, 4, 6);
        layout->setSpacing(8);
        auto* leading = new QLabel(this);
        leading->setObjectName(QStringLiteral("leadingIcon"));
        // Only the icon and the title are disabled, not the row widget itself. What stops a click
        // on a locked row is enabled_, checked in mouseReleaseEvent, so the two must be given the
        // same value.
        leading->setEnabled(enabled);
        followPalette(leading, [leading, icon] {
            leading->setPixmap(tintedPicture(icon, QColor::fromRgba(themePaletteAt(leading).accent), 20).pixmap(20, 20));
        });
        layout->addWidget(leading);
        title_ = new QLabel(title, this);
        title_->setEnabled(enabled);
        layout->addWidget(title_);
        if (!help.isEmpty()) {
            // A row's help waits a second, so passing over the list shows nothing.
            layout->addWidget(helpMark(help, 1000, this));
        }
        layout->addStretch(1);
        // Tests the member, because the parameter onClick was already moved from in the
        // initialiser list. A row without an action, such as the WebSocket row, keeps the plain
        // arrow even when unlocked.
        setCursor(enabled && onClick_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    // The cast holds because the constructor installs a QHBoxLayout and nothing here replaces it.
    // A widget added through it lands after the stretch, and so at the far end of the row.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QWidget::mouseReleaseEvent(event);
        // onClick_ may be empty, and calling an empty std::function throws, so it is tested before
        // the call. Other mouse buttons do nothing.
        if (enabled_ && onClick_ && event->button() == Qt::LeftButton) {
            onClick_();
        }
    }

private:
    std::function<void()> onClick_;
    bool enabled_;
    QLabel* title_;
};

// The password field of one opening: the stored password sits there hidden;
// the first key typed replaces it, and only what was typed here is shown.
class ProxyPasswordGuard : public QObject {
public:
    ProxyPasswordGuard(QLineEdit* field, QToolButton* eye, bool holdsStored)
        : QObject(field), field_(field), eye_(eye), holdsStored_(holdsStored)
    {
        // The field is also this object's parent, so the filter is deleted together with the field
        // it watches. The eye starts disabled while a stored password is held, which keeps that
        // password from being revealed.
        field->installEventFilter(this);
        eye->setEnabled(!holdsStored);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (holdsStored_ && watched == field_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Keys that carry no text, such as Shift or the arrows, leave the stored password in
            // place. Backspace and Delete are named so that they count as an edit whatever text
            // they carry.
            if (!key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
                // Dropping the flag first makes this happen once per opening. The field is cleared
                // before the key reaches it: with "old" stored, typing "x" leaves "x", not "oldx".
                holdsStored_ = false;
                field_->clear();
                eye_->setEnabled(true);
            }
        }
        // The base filter returns false, so the key press goes on to the field and is entered as
        // usual.
        return QObject::eventFilter(watched, event);
    }

private:
    QLineEdit* field_;
    QToolButton* eye_;
    bool holdsStored_;
};

QObject* buildProxyDialog(engine::Engine& engine, const QStringList& stored, bool fixed, int maxLength,
                          const std::function<void(QVariant)>& close)
{
    // The callbacks below outlive this call and therefore hold e, which becomes null once the
    // engine is destroyed. The plain reference env serves the building of the dialog.
    QPointer<engine::Engine> e(&engine);
    engine::Engine& env = engine;
    auto* content = new QWidget;
    content->setMinimumWidth(500);
    content->setMaximumWidth(500);
    auto* column = new QVBoxLayout(content);
    auto* grid = new QGridLayout;
    column->addLayout(grid);
    const auto label = [](const QString& text) {
        auto* l = new QLabel(text);
        l->setMinimumWidth(140);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // With a fixed proxy the three fields still show their values but cannot be edited.
    const auto editor = [fixed](const QString& text, const char* name) {
        auto* line = new QLineEdit(text);
        line->setObjectName(QString::fromLatin1(name));
        line->setReadOnly(fixed);
        return line;
    };
    // "Server" with a help mark that explains the default proxy.
    auto* serverLabel = new QWidget;
    serverLabel->setMinimumWidth(140);
    auto* serverLabelRow = new QHBoxLayout(serverLabel);
    serverLabelRow->setContentsMargins(0, 0, 0, 0);
    serverLabelRow->setSpacing(4);
    serverLabelRow->addStretch(1);
    serverLabelRow->addWidget(new QLabel(QStringLiteral("Server"), serverLabel));
    // In the dialog the help is asked for: it shows as soon as it is pointed at.
    serverLabelRow->addWidget(helpMark(translate(engine, QStringLiteral("default_proxy_tip")), 0, serverLabel));
    // The list holds server, user name and password in this order. QStringList::value gives an
    // empty string past the end, so an empty list opens three blank fields.
    QLineEdit* server = editor(stored.value(0), "proxyServer");
    DialogTextField::Options serverOptions;
    serverOptions.autoFocus = true;
    auto* serverField = new DialogTextField(serverOptions, server);
    grid->addWidget(serverLabel, 0, 0);
    grid->addWidget(serverField, 0, 1);
    QLineEdit* username = editor(stored.value(1), "proxyUsername");
    grid->addWidget(label(translate(engine, QStringLiteral("Username")) + QStringLiteral(":")), 1, 0);
    grid->addWidget(username, 1, 1);
    QLineEdit* password = editor(stored.value(2), "proxyPassword");
    password->setMaxLength(maxLength);
    password->setEchoMode(QLineEdit::Password);
    auto* eye = new QToolButton;
    eye->setObjectName(QStringLiteral("proxyPasswordEye"));
    // In the text colour of the eye's own palette, which follows the window's
    // theme: the picture's own black would vanish on the dark ground.
    const auto drawEye = [password, eye] {
        // The echo mode itself is the state, with no separate flag that could drift from it. The
        // crossed or open eye thus shows how the password is displayed now, which is why a click
        // changes the mode first and redraws afterwards.
        const bool hidden = password->echoMode() == QLineEdit::Password;
        eye->setIcon(tintedPicture(hidden ? QStringLiteral(":/assets/eye_off.svg") : QStringLiteral(":/assets/eye.svg"),
                                   eye->palette().color(QPalette::ButtonText), 16));
    };
    followPalette(eye, drawEye);
    QObject::connect(eye, &QToolButton::clicked, password, [password, drawEye] {
        const bool hidden = password->echoMode() == QLineEdit::Password;
        password->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        drawEye();
    });
    // Nothing needs to keep the pointer, as the guard belongs to the password field. An empty
    // stored password leaves the eye usable from the start.
    new ProxyPasswordGuard(password, eye, !stored.value(2).isEmpty());
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(password, 1);
    passwordRow->addWidget(eye);
    grid->addWidget(label(translate(engine, QStringLiteral("Password")) + QStringLiteral(":")), 2, 0);
    grid->addLayout(passwordRow, 2, 1);
    QProgressBar* busy = busyBar();
    busy->hide();
    column->addWidget(busy);

    // Shared rather than a plain bool because submit and answered are copied into callbacks, and
    // all the copies must see the same flag.
    auto busyFlag = std::make_shared<bool>(false);
    // Runs on OK: test the server, then store. A second OK while a test or a store is under way
    // returns at once, so one opening never has two running side by side.
    auto submit = [e, serverField, server, username, password, busy, busyFlag, close] {
        if (!e || *busyFlag) {
            return;
        }
        serverField->setErrorText(std::nullopt);
        *busyFlag = true;
        busy->show();
        // The texts are taken once, here. Edits made while the test runs do not change what is
        // stored, so the server that was tested is also the one that is kept.
        const QString proxy = server->text().trimmed();
        const QString user = username->text().trimmed();
        const QString secret = password->text().trimmed();
        const auto store = [e, proxy, user, secret, close, serverField] {
            if (!e) {
                return;
            }
            // The dialog closes whether the store succeeds or fails; a failure is written to the
            // log and not shown under the field.
            coro::onResult(
                serverField, coreOf(*e).mainSetSocks(proxy, user, secret), [close] { close(QVariant()); },
                [close](const QString& error) {
                    qCWarning(lcModels).noquote() << QStringLiteral("main_set_socks failed: ") + error;
                    close(QVariant());
                });
        };
        // With no server there is nothing to test, so the values are stored straight away. The
        // text was trimmed before, so a field holding only spaces takes this path too.
        if (proxy.isEmpty()) {
            store();
            return;
        }
        // An empty answer lets the proxy be stored; any other, or a failed
        // test, stays under the field.
        const auto answered = [serverField, busy, busyFlag, store](const QString& answer) {
            // The busy flag stays set on this path, which keeps OK without effect until the store
            // has ended and the dialog closes.
            if (answer.isEmpty()) {
                store();
                return;
            }
            // The flag and the bar are reset after the error is set, so the user can correct the
            // server and press OK again.
            serverField->setErrorText(answer);
            *busyFlag = false;
            busy->hide();
        };
        // Both outcomes end in answered: the core's answer is translated first, a failure's text
        // is passed as it comes. If the engine is gone, the empty string leads to store, which
        // then returns without storing anything.
        coro::onResult(
            serverField, coreOf(*e).mainTestIfValidServer(proxyServerToTest(proxy), false),
            [e, answered](const QString& tested) { answered(e ? translate(*e, tested) : QString()); }, answered);
    };
    auto cancel = [close] { close(QVariant()); };
    QWidget* title = dialogTitle(env, QStringLiteral("Socks5/Http(s) Proxy"));
    // Both actions are cancel here, so an OK triggered in spite of being hidden would merely close
    // the dialog.
    if (fixed) {
        // Nothing to submit: the proxy is set by the build.
        auto* dialog = twoButtonDialog(env, title, content, QStringLiteral("Cancel"), cancel, QStringLiteral("OK"),
                                       cancel);
        for (QPushButton* b : dialog->findChildren<QPushButton*>(QStringLiteral("OK"))) {
            b->hide();
        }
        return dialog;
    }
    return twoButtonDialog(env, title, content, QStringLiteral("Cancel"), cancel, QStringLiteral("OK"), submit);
}

} // namespace

QFuture<void> changeSocks5Proxy(engine::Engine& engine)
{
    // A failed read opens the dialog empty.
    QStringList stored;
    // The error is swallowed because the dialog is still useful without the old values: the user
    // can enter new ones.
    try {
        stored = co_await coreOf(engine).mainGetSocks();
    } catch (const std::exception&) {
    }
    // The dialog reads the entries by position, so a list of any other length is dropped whole.
    // Two entries, for example, give three blank fields rather than a partly filled form.
    if (stored.size() != 3) {
        stored.clear();
    }
    QPointer<engine::Engine> e(&engine);
    const bool fixed = engine.registry().get<AppOptions>().isFixed(kProxyUrl);
    // The limit is capped while still 64 bits wide, because the field takes an int. A limit of 128
    // stays 128, while 5,000,000,000, too large for an int, becomes 1,048,576.
    const int maxLength = static_cast<int>(std::min<quint64>(coreOf(engine).mainMaxEncryptLen(), 1 << 20));
    globalDialogManager(engine).show(
        [e, stored, fixed, maxLength](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            // The builder checks the guarded pointer itself and yields no dialog when the engine
            // no longer exists.
            return e ? buildProxyDialog(*e, stored, fixed, maxLength, close) : nullptr;
        });
}

NetworkPage::NetworkPage(DesktopSettingPage& settings, QWidget* parent)
    : CardsPage(parent), engine_(settings.engine()), locked_(settings.lockedFlag(SettingsTabKey::network))
{
    setObjectName(QStringLiteral("Network"));
    // The lock must be set before this point: the bar is given it here, and the first rebuild
    // reads its value for the rows.
    bar_ = addUnlockBar(engine_, locked_, QStringLiteral("Unlock Network Settings"));
    rebuild();
}

void NetworkPage::rebuild()
{
    // Only the exact value "Y" hides a row; an empty or any other value leaves it visible.
    const auto hidden = [this](const char* key) {
        return coreOf(engine_).mainGetBuildinOption(QString::fromLatin1(key)) == QLatin1String("Y");
    };
    const QList<NetworkRow> rows =
        networkRows(hidden("hide-server-settings"), hidden("hide-proxy-settings"), hidden("hide-websocket-settings"));
    auto* cards = new QWidget;
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    if (!rows.isEmpty()) {
        // Read once per build and copied into each row. A later change of the lock does not reach
        // rows that already exist; they show it after the next rebuild.
        const bool unlocked = !locked_->value();
        QPointer<NetworkPage> self(this);
        QList<QWidget*> children;
        for (const NetworkRow row : rows) {
            switch (row) {
            case NetworkRow::server: {
                auto* w = new NetworkRowWidget(QStringLiteral(":/assets/screen.svg"), translate(engine_, QStringLiteral("ID/Relay Server")), [self] {
                    if (self) {
                        engine::Engine& env = self->engine_;
                        showServerSettings(env, globalDialogManager(env));
                    }
                }, unlocked);
                w->setObjectName(QStringLiteral("serverRow"));
                children << w;
                break;
            }
            case NetworkRow::separator: {
                auto* line = new QFrame;
                line->setObjectName(QStringLiteral("networkSeparator"));
                line->setFrameShape(QFrame::HLine);
                children << line;
                break;
            }
            case NetworkRow::proxy: {
                auto* w = new NetworkRowWidget(QStringLiteral(":/assets/peer_lan.svg"), translate(engine_, QStringLiteral("Socks5/Http(s) Proxy")), [self] {
                    if (self) {
                        // The returned future is not awaited: the click handler ends while the
                        // stored values are still being read.
                        changeSocks5Proxy(self->engine_);
                    }
                }, unlocked);
                w->setObjectName(QStringLiteral("proxyRow"));
                children << w;
                break;
            }
            case NetworkRow::websocket: {
                // The click action is left empty, so pressing the row's title does nothing and the
                // switch added below is the only control.
                auto* w = new NetworkRowWidget(QStringLiteral(":/assets/secure_relay.svg"),
                                               translate(engine_, QStringLiteral("Use WebSocket")), {}, unlocked,
                                               translate(engine_, QStringLiteral("websocket_tip")));
                w->setObjectName(QStringLiteral("websocketRow"));
                auto* toggle = new QCheckBox(w);
                toggle->setObjectName(QStringLiteral("allow-websocket"));
                toggle->setChecked(engine_.registry().get<AppOptions>().get(kAllowWebsocket));
                toggle->setEnabled(unlocked);
                // Listens to clicked, which setChecked does not emit, so filling in the stored
                // value cannot write it back.
                connect(toggle, &QCheckBox::clicked, w, [self](bool on) {
                    if (!self) {
                        return;
                    }
                    AppOptions& options = self->engine_.registry().get<AppOptions>();
                    // The pending store goes to rebuildAfter together with the option's name, so
                    // the page is rebuilt from the options instead of relying on the switch's own
                    // mark.
                    self->rebuildAfter(QString::fromLatin1(kAllowWebsocket.name), options.store(kAllowWebsocket, on));
                });
                w->row()->addWidget(toggle);
                children << w;
                break;
            }
            }
        }
        // The card is added only when there are rows. With all of them hidden, the page still gets
        // a widget, just one without a card.
        column->addWidget(new SettingCard(engine_, QStringLiteral("Network"), children));
    }
    preventMouseKeyBuilder(locked_->value(), cards);
    setCards(cards);
}

} // namespace app
