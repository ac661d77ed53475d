/*
 * Builds the About and Account pages, each a card in a scroll area that fills the page. The About
 * card waits for a coroutine that asks the core for its texts one after another, and is made once
 * they have all arrived. The Account card is there at once and follows the user name in the
 * registry's user model, where an empty name means signed out. Callbacks that may run late hold
 * the engine through a QPointer and do nothing once it is gone.
 */
#include "pages/settings/desktop_setting_page_about.h"

#include "models/platform/core_access.h"
#include "widgets/base/link_label.h"
#include "widgets/base/plain_text.h"
#include "bridge/pellora_impl.h"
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
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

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
// window's engine.
QFuture<AboutTexts> aboutTexts(engine::Engine& engine)
{
    // The struct lives in the coroutine's frame, so it keeps its half-filled state across each
    // wait. The engine is held by reference and used again after every wait, so it has to outlive
    // the last call.
    AboutTexts texts;
    texts.license = co_await coreOf(engine).mainGetLicense();
    texts.version = co_await coreOf(engine).mainGetVersion();
    texts.buildDate = co_await coreOf(engine).mainGetBuildDate();
    texts.fingerprint = co_await coreOf(engine).mainGetFingerprint();
    co_return texts;
}

// Setting the flags replaces the label's earlier interaction flags: the text can be marked with
// the mouse, for instance to copy the fingerprint.
QLabel* selectable(const QString& text)
{
    auto* label = plainLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

LinkLabel* link(engine::Engine& engine, const QString& text, const QString& url)
{
    auto* label = new LinkLabel;
    // The order turns round here: link() takes the text first, setLink() the URL first.
    label->setLink(url, text);
    engine::Engine* owner = &engine;
    // The label is also the connection's context, so the handler goes when the label does.
    QObject::connect(label, &LinkLabel::linkActivated, label, [owner](const QString& target) {
        openWebLink(*owner, target);
    });
    return label;
}

// Gives `page` its layout, so it can be called once per page: Qt does not replace a layout that is
// already set.
QWidget* scrolling(QWidget* page, QWidget* content)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // The body follows the viewport's width, which lets the word-wrapped labels break their lines
    // instead of widening the page.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(10, 10, 10, 10);
    column->addWidget(content);
    // The stretch takes the spare height, so a short card stays at the top at its own size.
    column->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll);
    return page;
}

// Signed in: the sign-out confirmation; signed out: the sign-in dialog,
// which the tab does not wait for.
void openAccountDialog(engine::Engine& engine, bool signedIn)
{
    if (signedIn) {
        logOutConfirmDialog(engine);
    } else {
        loginDialog(engine);
    }
}

} // namespace

AboutPage::AboutPage(engine::Engine& engine, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("About"));
    QPointer<engine::Engine> e(&engine);
    // The builder runs when the future delivers, which can be after the window's engine has gone;
    // hence the check before anything is translated.
    auto* box = futureBuilder<AboutTexts>(aboutTexts(engine), [e](const AboutTexts& t) -> QWidget* {
        if (!e) {
            return nullptr;
        }
        engine::Engine& eng = *e;
        const auto line = [&eng](const char* label, const QString& value, const char* name) {
            QLabel* l = selectable(translate(eng, QString::fromLatin1(label)) + QStringLiteral(": ") + value);
            l->setObjectName(QString::fromLatin1(name));
            return l;
        };
        auto* banner = new QFrame;
        banner->setObjectName(QStringLiteral("aboutBanner"));
        // The background rule names the banner because QLabel is itself a QFrame: a bare QFrame
        // selector would match the labels inside as well.
        banner->setStyleSheet(QStringLiteral("QFrame#aboutBanner { background: #0071ff; } QLabel { color: white; }"));
        auto* bannerColumn = new QVBoxLayout(banner);
        // An ISO date begins with the four-digit year, so the first four characters are enough.
        const QString year = QDate::currentDate().toString(Qt::ISODate).left(4);
        // The year is filled in before the licence is appended, so a percent sign followed by a
        // digit in the licence text is not taken for a placeholder.
        QLabel* notice = selectable(QStringLiteral("Copyright © %1 Pellora.\n").arg(year) + t.license);
        notice->setObjectName(QStringLiteral("license"));
        notice->setWordWrap(true);
        QLabel* slogan = selectable(translate(eng, QStringLiteral("Slogan_tip")));
        slogan->setObjectName(QStringLiteral("slogan"));
        QFont bold = slogan->font();
        bold.setWeight(QFont::ExtraBold);
        slogan->setFont(bold);
        slogan->setWordWrap(true);
        bannerColumn->addWidget(notice);
        bannerColumn->addWidget(slogan);
        return new SettingCard(eng, QStringLiteral("About Pellora"),
                               {line("Version", t.version, "version"), line("Build Date", t.buildDate, "buildDate"),
                                line("Fingerprint", t.fingerprint, "fingerprint"),
                                link(eng, translate(eng, QStringLiteral("Privacy Statement")),
                                     QString::fromLatin1(kPrivacyPageUrl)),
                                link(eng, translate(eng, QStringLiteral("Website")), kWebsite), banner});
    });
    scrolling(this, box);
}

AccountPage::AccountPage(engine::Engine& engine, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Account"));
    ObservableText& user = engine.registry().get<FFI>().userModel().userName();
    QPointer<engine::Engine> e(&engine);
    // The name is read at the click, not when the button is made, so the dialog fits the state at
    // that moment.
    auto* button = settingButton(engine, QStringLiteral("Login"), [e, &user] {
        if (e) {
            openAccountDialog(*e, !user.value().isEmpty());
        }
    });
    button->setObjectName(QStringLiteral("accountButton"));
    QLabel* name = selectable(QString());
    name->setObjectName(QStringLiteral("userName"));
    // Sets button and label together from one name. With "user1" the button offers Logout and the
    // label shows the name; with an empty name the button offers Login and the label is hidden.
    const auto follow = [e, button, name](const QString& signedIn) {
        if (!e) {
            return;
        }
        button->setText(translate(*e, signedIn.isEmpty() ? QStringLiteral("Login") : QStringLiteral("Logout")));
        name->setText(translate(*e, QStringLiteral("Username")) + QStringLiteral(": ") + signedIn);
        name->setVisible(!signedIn.isEmpty());
    };
    // The signal reports later changes alone, so the state at building time has to be applied by
    // hand first.
    follow(user.value());
    // With the button as context the connection ends when the button is destroyed, so the handler
    // does not touch a deleted button.
    connect(&user, &ObservableText::changed, button, follow);
    scrolling(this, new SettingCard(engine, QStringLiteral("Account"), {button, name}));
}

} // namespace app
