#include "pages/settings/desktop_setting_page_about.h"

#include "models/platform/core_access.h"
#include "widgets/base/plain_text.h"
#include "bridge/pellora_impl.h"
#include "services/theme/my_theme.h"
#include "widgets/base/branding.h"
#include "widgets/base/builders.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/account/login.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/base/observable.h"
#include "models/account/user_model.h"
#include "models/shell/shell_env.h"
#include "models/base/future_coroutine.h"

#include <QDate>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

const QString kWebsite = QStringLiteral("https://pellora.org");

struct AboutTexts {
    QString license;
    QString version;
    QString buildDate;
    QString fingerprint;
};

// The four texts, each asked once the one before has arrived; owned by the
// window's shell.
QFuture<AboutTexts> aboutTexts(ShellEnv& env)
{
    AboutTexts texts;
    texts.license = co_await coreOf(env.engine()).mainGetLicense();
    texts.version = co_await coreOf(env.engine()).mainGetVersion();
    texts.buildDate = co_await coreOf(env.engine()).mainGetBuildDate();
    texts.fingerprint = co_await coreOf(env.engine()).mainGetFingerprint();
    co_return texts;
}

QLabel* selectable(const QString& text)
{
    auto* label = plainLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* link(engine::Engine& engine, const QString& text, const QString& url)
{
    auto* label = new QLabel;
    showLink(label, url, text);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    engine::Engine* owner = &engine;
    QObject::connect(label, &QLabel::linkActivated, label, [owner](const QString& target) {
        openWebLink(*owner, target);
    });
    return label;
}

QWidget* scrolling(QWidget* page, QWidget* content)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(content);
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll);
    return page;
}

// Signed in: the sign-out confirmation; signed out: the sign-in dialog,
// which the tab does not wait for.
void openAccountDialog(ShellEnv& env, bool signedIn)
{
    if (signedIn) {
        logOutConfirmDialog(env);
    } else {
        loginDialog(env);
    }
}

} // namespace

AboutPage::AboutPage(ShellEnv& env, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("About"));
    QPointer<ShellEnv> e(&env);
    auto* box = futureBuilder<AboutTexts>(aboutTexts(env), [e](const AboutTexts& t) -> QWidget* {
        if (!e) {
            return nullptr;
        }
        ShellEnv& shell = *e;
        const auto line = [&shell](const char* label, const QString& value, const char* name) {
            QLabel* l = selectable(shell.translate(QString::fromLatin1(label)) + QStringLiteral(": ") + value);
            l->setObjectName(QString::fromLatin1(name));
            return l;
        };
        auto* banner = new QFrame;
        banner->setObjectName(QStringLiteral("aboutBanner"));
        banner->setStyleSheet(QStringLiteral("QFrame#aboutBanner { background: #0071ff; } QLabel { color: white; }"));
        auto* bannerColumn = new QVBoxLayout(banner);
        const QString year = QDate::currentDate().toString(Qt::ISODate).left(4);
        QLabel* notice = selectable(QStringLiteral("Copyright © %1 Pellora.\n").arg(year) + t.license);
        notice->setObjectName(QStringLiteral("license"));
        notice->setWordWrap(true);
        QLabel* slogan = selectable(shell.translate(QStringLiteral("Slogan_tip")));
        slogan->setObjectName(QStringLiteral("slogan"));
        QFont bold = slogan->font();
        bold.setWeight(QFont::ExtraBold);
        slogan->setFont(bold);
        slogan->setWordWrap(true);
        bannerColumn->addWidget(notice);
        bannerColumn->addWidget(slogan);
        return new SettingCard(shell, QStringLiteral("About Pellora"),
                               {line("Version", t.version, "version"), line("Build Date", t.buildDate, "buildDate"),
                                line("Fingerprint", t.fingerprint, "fingerprint"),
                                link(shell.engine(), shell.translate(QStringLiteral("Privacy Statement")),
                                     QString::fromLatin1(kPrivacyPageUrl)),
                                link(shell.engine(), shell.translate(QStringLiteral("Website")), kWebsite), banner});
    });
    scrolling(this, box);
}

AccountPage::AccountPage(ShellEnv& env, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Account"));
    ObservableText& user = env.engine().registry().get<FFI>().userModel().userName();
    QPointer<ShellEnv> e(&env);
    auto* button = settingButton(env, QStringLiteral("Login"), [e, &user] {
        if (e) {
            openAccountDialog(*e, !user.value().isEmpty());
        }
    });
    button->setObjectName(QStringLiteral("accountButton"));
    QLabel* name = selectable(QString());
    name->setObjectName(QStringLiteral("userName"));
    const auto follow = [e, button, name](const QString& signedIn) {
        if (!e) {
            return;
        }
        button->setText(e->translate(signedIn.isEmpty() ? QStringLiteral("Login") : QStringLiteral("Logout")));
        name->setText(e->translate(QStringLiteral("Username")) + QStringLiteral(": ") + signedIn);
        name->setVisible(!signedIn.isEmpty());
    };
    follow(user.value());
    connect(&user, &ObservableText::changed, button, follow);
    scrolling(this, new SettingCard(env, QStringLiteral("Account"), {button, name}));
}

} // namespace app
