/*
 * Stacks a login view, an error view and the caller's content, and lets the user model decide
 * which one is on top. The constructor fills the stack, subscribes to the user name and the
 * network error text, then calls sync() once so that the first view is right before any signal
 * arrives.
 */
#include "pages/peers/account_tab_frame.h"

#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/base/error_widgets.h"
#include "widgets/account/login.h"
#include "engine/engine.h"
#include "models/account/user_model.h"

#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace app {

AccountTabFrame::AccountTabFrame(engine::Engine& engine, QWidget* content, QWidget* parent)
    : QWidget(parent), engine_(engine), content_(content), login_(new QWidget(this)),
      networkError_(netWorkErrorWidget(this, engine)), stack_(new QStackedLayout(this))
{
    auto* column = new QVBoxLayout(login_);
    // Held weakly: a click after the engine is gone opens no dialog.
    QPointer<engine::Engine> e(&engine);
    QPushButton* login = dialogButton(&engine, QStringLiteral("Login"), [e] {
        if (e) {
            loginDialog(*e);
        }
    });
    login->setObjectName(QStringLiteral("loginButton"));
    column->addStretch(1);
    column->addWidget(login, 0, Qt::AlignCenter);
    column->addStretch(1);
    stack_->addWidget(login_);
    stack_->addWidget(networkError_);
    stack_->addWidget(content_);
    UserModel& user = engine.registry().get<UserModel>();
    connect(&user.userName(), &ObservableText::changed, this, &AccountTabFrame::sync);
    connect(&user.networkError(), &ObservableText::changed, this, &AccountTabFrame::sync);
    sync();
}

bool AccountTabFrame::showsContent() const
{
    return stack_->currentWidget() == content_;
}

void AccountTabFrame::sync()
{
    UserModel& user = engine_.registry().get<UserModel>();
    // The name is tested first, so with no name and an error text both present the login view
    // wins.
    if (user.userName().value().isEmpty()) {
        stack_->setCurrentWidget(login_);
    } else if (!user.networkError().value().isEmpty()) {
        stack_->setCurrentWidget(networkError_);
    } else {
        stack_->setCurrentWidget(content_);
    }
}

} // namespace app
