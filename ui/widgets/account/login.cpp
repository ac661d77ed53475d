/*
 * Builds the sign-in, verification-code and sign-out dialogs and runs the requests behind them. A
 * submitted login form asks the core for the device's ID and UUID, sends the login request and
 * passes the reply to one handler, which stores the token and closes, opens the code dialog, or
 * shows an error. A provider sign-in reaches the same handler with a ready reply, and shares the
 * name of the running operation with the form. The waits are tied to an owner object, the engine
 * or something inside the dialog, which decides whether an answer that comes after closing is
 * still handled. Sign-out races the server against a timer and resets the user either way.
 */
#include "widgets/account/login.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/show_loading.h"
#include "widgets/account/login_op.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/account/http_service.h"
#include "models/base/observable.h"
#include "models/account/user_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"
#include "models/shell/app_options.h"

#include <QAction>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

// Both texts are shown as they stand, without going through translate().
const QString kBadResponse = QStringLiteral("Failed, bad response from server");
const QString kBadTfaType = QStringLiteral("Failed, bad tfa type from server");
// The user-name sign-in's name in `currentOp`.
const QString kOwnSignIn = QStringLiteral("pellora");

UserModel& userModel(engine::Engine& engine)
{
    return engine.registry().get<UserModel>();
}

// The dialog's result as the callers see it, once `after` (run for a
// result) is done. Owned by `context`: when it goes first the answer is
// canceled.
QFuture<std::optional<bool>> resultOf(QObject* context, QFuture<QVariant> shown,
                                      std::function<QFuture<void>(std::optional<bool>)> after = {})
{
    Q_UNUSED(context); // owns the coroutine
    std::optional<bool> result;
    try {
        // An invalid QVariant leaves the result empty, and so does an exception from the wait. A
        // valid false is kept as false, so callers can tell "closed with false" from "no answer".
        const QVariant answer = co_await shown;
        if (answer.isValid()) {
            result = answer.toBool();
        }
    } catch (const std::exception&) {
    }
    // Runs for true and false alike, but not for an empty result. The caller's future finishes
    // only after this wait, and a failure in it does not change the answer.
    if (result && after) {
        try {
            co_await after(result);
        } catch (const std::exception&) {
        }
    }
    co_return result;
}

// `then(value)` once `future` has a value, else `failed` with its failure
// (a cancel included), which sign-in tells apart by its type; nothing once
// `owner` has gone.
template <class T, class Then>
QFuture<void> onAnswer(QObject* owner, QFuture<T> future, Then then, std::function<void(std::exception_ptr)> failed)
{
    Q_UNUSED(owner); // owns the coroutine
    // The value is carried out of the try block so that `then` runs outside it. An exception
    // thrown by `then` itself is therefore not reported to `failed` as a failed request.
    std::optional<T> value;
    try {
        value.emplace(co_await future);
    } catch (...) {
        failed(std::current_exception());
        co_return;
    }
    then(std::move(*value));
}

// Owned by the window's engine: a sign-in is kept even when its dialog has
// gone meanwhile. A failed store is the core's to report.
QFuture<void> storeSignIn(engine::Engine& engine, QString token, QString userInfo, std::function<void(QVariant)> close,
                          std::function<void()> done)
{
    // Each store has its own try block, so a token that could not be stored does not keep the user
    // info from being stored. Both waits are over before `close(true)`, because closing lets
    // loginDialog go on to update the other models, and `done` comes last. The strings are taken
    // by value since the coroutine outlives the call that started it.
    try {
        co_await engine.registry().get<AppOptions>().store(kAccessToken, token);
    } catch (const std::exception&) {
    }
    try {
        co_await engine.registry().get<AppOptions>().store(kUserInfo, userInfo);
    } catch (const std::exception&) {
    }
    if (close) {
        close(true);
    }
    done();
}

// The text a failed sign-in shows: the server's error, or what went wrong.
QString failureText(engine::Engine& engine, const std::exception_ptr& error)
{
    // Rethrowing is the way to get at the type inside an exception_ptr, and it needs a pointer
    // that is not null. A RequestException gives its own text, translated; a
    // std::runtime_error("no route") gives "Unknown Error: no route".
    try {
        std::rethrow_exception(error);
    } catch (const RequestException& e) {
        return translate(engine, e.error());
    } catch (const std::exception& e) {
        return QStringLiteral("Unknown Error: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown Error: unknown error");
    }
}

// Asks the core for this device's ID and UUID, then runs `next(id, uuid)`.
template <class Next, class Failed>
void withDeviceIds(engine::Engine& engine, QObject* context, Next next, Failed failed)
{
    QPointer<engine::Engine> e(&engine);
    // The two questions are asked one after the other, and `failed` gets the text of whichever
    // fails first. The UUID is not asked for when the ID could not be had.
    afterResult(
        context, coreOf(engine).mainGetMyId(),
        [e, context, next, failed](const QString& id) {
            // With the engine gone between the two answers, neither `next` nor `failed` runs, so a
            // caller must not count on one of them being called.
            if (!e) {
                return;
            }
            afterResult(
                context, coreOf(*e).mainGetUuid(), [next, id](const QString& uuid) { next(id, uuid); }, failed);
        },
        failed);
}

// One open login dialog.
class LoginDialogState : public QObject {
public:
    // The state is a child of the dialog's content and is deleted with it, which also turns every
    // QPointer to it null.
    LoginDialogState(engine::Engine& engine, QWidget* content)
        : QObject(content), engine_(&engine), currentOp_(QString(), this)
    {
    }

    // The engine and the widgets below are not owned by this object. A QPointer becomes null when
    // its target is destroyed, so a late answer can tell that there is nothing left to write to.
    QPointer<engine::Engine> engine_;
    // Empty while no sign-in runs, `kOwnSignIn` during the user-name sign-in. The provider buttons
    // get the same object, and the Login button follows its changes.
    ObservableText currentOp_;
    QPointer<QLineEdit> user_;
    QPointer<QLineEdit> password_;
    QPointer<DialogTextField> userField_;
    QPointer<DialogTextField> passwordField_;
    QPointer<QProgressBar> busy_;
    // Closes this dialog; the value passed becomes the answer that resultOf turns into
    // loginDialog's result.
    std::function<void(QVariant)> close_;

    void setBusy(bool on)
    {
        if (busy_) {
            busy_->setVisible(on);
        }
    }
    // The password field also carries failures of the sign-in as a whole, such as a reply that
    // makes no sense, since those belong to no field.
    void passwordMessage(const QString& text)
    {
        if (passwordField_) {
            passwordField_->setErrorText(text);
        }
    }

    // Reached from the Login button and from the dialog's submit action. The checks stop at the
    // first empty field, so with both empty only "Username missed" appears. After them the order
    // is: mark the operation as running, get the device IDs, send the request, handle the reply.
    void onLogin()
    {
        if (!engine_ || !user_ || !password_) {
            return;
        }
        if (user_->text().isEmpty()) {
            userField_->setErrorText(translate(*engine_, QStringLiteral("Username missed")));
            return;
        }
        if (password_->text().isEmpty()) {
            passwordField_->setErrorText(translate(*engine_, QStringLiteral("Password missed")));
            return;
        }
        currentOp_.setValue(kOwnSignIn);
        setBusy(true);
        QPointer<LoginDialogState> self(this);
        // Both texts are copied now because the request is only built after two answers from the
        // core. Typing in the meantime does not change what is sent.
        const QString name = user_->text();
        const QString password = password_->text();
        // Serves both the ID lookup and the login request. The lookup fails with a plain string,
        // which is wrapped in a runtime_error below so that failureText can treat both alike.
        auto failed = [self](std::exception_ptr error) {
            if (self && self->engine_) {
                self->passwordMessage(failureText(*self->engine_, error));
                self->finishLogin();
            }
        };
        withDeviceIds(
            *engine_, this,
            [self, name, password, failed](const QString& id, const QString& uuid) {
                if (!self || !self->engine_) {
                    return;
                }
                LoginRequest request;
                request.username = name;
                request.password = password;
                request.id = id;
                request.uuid = uuid;
                request.type = QStringLiteral("account");
                // The wait belongs to the state, so a reply that comes after the dialog has been
                // destroyed is dropped. This is why the handler uses `self` without checking it.
                onAnswer(
                    self.data(), userModel(*self->engine_).login(request),
                    [self](const LoginResponse& response) {
                        self->handleLoginResponse(response, true, self->close_, [self] {
                            // Unlike the wait for the reply, the store started by
                            // handleLoginResponse belongs to the engine and can end after the
                            // dialog has gone, so here the state has to be checked.
                            if (self) {
                                self->finishLogin();
                            }
                        });
                    },
                    failed);
            },
            [failed](const QString& why) { failed(std::make_exception_ptr(std::runtime_error(why.toStdString()))); });
    }

    // Puts the dialog back to idle after a success or a failure. The message under the password
    // field is left alone, so an error stays readable until the user types.
    void finishLogin()
    {
        currentOp_.setValue(QString());
        setBusy(false);
    }

    // Stores or hands on the reply; `done` runs once nothing more follows here.
    void handleLoginResponse(const LoginResponse& response, bool storeToken, std::function<void(QVariant)> close,
                             std::function<void()> done)
    {
        if (!engine_) {
            return;
        }
        // There are three outcomes: "access_token" ends the sign-in, "email_check" asks for a
        // code, and any other type is reported as a bad response.
        if (response.type == QLatin1String("access_token")) {
            if (!response.accessToken) {
                // A signed-in reply without its token would otherwise end in silence.
                passwordMessage(kBadResponse);
                done();
                return;
            }
            // Without `storeToken` the reply is only acknowledged: the dialog is closed if a
            // `close` was given, and neither the token nor the user info is written here.
            if (!storeToken) {
                if (close) {
                    close(true);
                }
                done();
                return;
            }
            // A reply without a user is stored as the empty object "{}", so the stored info is
            // still valid JSON.
            const QJsonObject user = response.user ? response.user->toJson() : QJsonObject();
            const QString userInfo = QString::fromUtf8(QJsonDocument(user).toJson(QJsonDocument::Compact));
            // Returns at once; `close` and `done` are handed over and run when both stores have
            // ended, so the busy bar stays until then.
            storeSignIn(*engine_, *response.accessToken, userInfo, close, done);
            return;
        }
        if (response.type == QLatin1String("email_check")) {
            bool emailMode = true;
            // An absent `tfaType` compares unequal to any text and so leaves the email mode on, as
            // does "email_check". "tfa_check" switches to the two-factor code, and any other
            // value, say "sms", is refused.
            if (response.tfaType == QLatin1String("tfa_check")) {
                emailMode = false;
            } else if (response.tfaType && *response.tfaType != QLatin1String("email_check")) {
                passwordMessage(kBadTfaType);
                done();
                return;
            }
            // No request of this dialog runs while the user looks for the code, so the bar is
            // hidden. `currentOp_` keeps its value until `done`, so the sign-in still counts as
            // running.
            setBusy(false);
            const QFuture<std::optional<bool>> code =
                verificationCodeDialog(*engine_, response.user, response.secret, emailMode);
            coro::onResult(
                this, code,
                [close, done](std::optional<bool> verified) {
                    // The code dialog has stored the token itself, so nothing is stored here. The
                    // login dialog then closes with false, which still makes loginDialog update
                    // the other models. After a cancelled code it stays open for another try.
                    if (verified == std::optional<bool>(true) && close) {
                        close(false);
                    }
                    done();
                },
                [done](const QString&) { done(); });
            return;
        }
        passwordMessage(kBadResponse);
        done();
    }

    // Takes the body a provider sign-in ended with. A body that cannot be parsed is only logged,
    // and there is then no reply to handle.
    void onProviderBody(const QJsonObject& body)
    {
        if (!engine_) {
            return;
        }
        std::optional<LoginResponse> response;
        try {
            response = userModel(*engine_).getLoginResponseFromAuthBody(body);
        } catch (const std::exception& e) {
            // The reply carries the token: only what the reply lacked is printed.
            qCWarning(lcAccount).noquote() << QStringLiteral("Failed to parse oidc login body: ") +
                                                  QString::fromUtf8(e.what());
        }
        // Closes before the reply is handled and whether or not it was parsed, so loginDialog's
        // answer is true in both cases.
        if (close_) {
            close_(true);
        }
        if (response) {
            // The dialog has just been closed by the lines above, hence the empty `close`. The
            // false keeps handleLoginResponse from storing the token.
            handleLoginResponse(*response, false, {}, [] {});
        }
    }

    // Fills the hidden section under the Login button. With an empty list the section stays
    // hidden, so the "or" label does not appear either.
    void providersArrived(const QJsonArray& options, QWidget* section)
    {
        if (!engine_ || !section || options.isEmpty()) {
            return;
        }
        QList<ConfigOP> providers;
        for (const QJsonValue& option : options) {
            const QJsonObject o = option.toObject();
            const QJsonValue icon = o.value(QStringLiteral("icon"));
            // An icon counts only when it is a JSON string: an entry with the name "x" and a null
            // icon becomes ConfigOP{"x", nullopt}. A missing name becomes an empty string.
            providers.append(ConfigOP{o.value(QStringLiteral("name")).toString(),
                                      icon.isString() ? std::optional<QString>(icon.toString()) : std::nullopt});
        }
        // Relies on loginDialog having given the section a QVBoxLayout; with another layout the
        // cast would yield null.
        auto* column = qobject_cast<QVBoxLayout*>(section->layout());
        column->addSpacing(8);
        auto* orLabel = new QLabel(translate(*engine_, QStringLiteral("or")));
        orLabel->setObjectName(QStringLiteral("orLabel"));
        QFont font = orLabel->font();
        font.setPointSize(16);
        orLabel->setFont(font);
        column->addWidget(orLabel, 0, Qt::AlignHCenter);
        column->addSpacing(8);
        QPointer<LoginDialogState> self(this);
        // The provider buttons work on the dialog's own `currentOp_`. A provider name set there
        // turns the Login button off through the connection made in loginDialog.
        column->addWidget(loginWidgetOP(*engine_, providers, currentOp_,
                                        [self](const QJsonObject& body) {
                                            if (self) {
                                                self->onProviderBody(body);
                                            }
                                        }),
                          0, Qt::AlignHCenter);
        section->show();
        // The dialog's body sizes itself to its content when shown: it is told
        // that the content grew.
        for (QWidget* w = section->parentWidget(); w; w = w->parentWidget()) {
            // The walk goes on to the top window instead of stopping at the first scroll area, so
            // nested ones are told too.
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->updateGeometry();
            }
        }
    }
};

QWidget* closeIcon(std::function<void()> onPressed)
{
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("Close"));
    button->setFlat(true);
    button->setFixedSize(24, 24);
    // Flat, without a style sheet of its own: a style sheet would give it the
    // application's palette instead of its window's, and the cross would be
    // drawn in the light theme's text colour on the dark ground.
    button->setIconSize(QSize(16, 16));
    // The cross is a picture tinted with one fixed colour, so it has to be made anew for each
    // palette.
    followPalette(button, [button] {
        button->setIcon(tintedPicture(QStringLiteral(":/assets/close.svg"), button->palette().color(QPalette::WindowText), 16));
    });
    QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    return button;
}

} // namespace

QFuture<std::optional<bool>> loginDialog(engine::Engine& engine)
{
    QPointer<engine::Engine> e(&engine);
    const QFuture<QVariant> shown = globalDialogManager(engine).show(
        [e](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& eng = *e;
            auto* content = new QWidget;
            content->setMinimumWidth(400);
            // Made before the widgets so that the connections below can use it as their context.
            // Its widget pointers are filled in further down, and onLogin does nothing while the
            // line edits or the engine are missing.
            auto* state = new LoginDialogState(eng, content);
            state->close_ = close;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addSpacing(16);

            auto* user = new QLineEdit;
            user->setObjectName(QStringLiteral("username"));
            // When user info is held locally, its name is filled in. An entry without a name gives
            // an empty text.
            if (const auto info = UserModel::getLocalUserInfo(eng)) {
                user->setText(info->value(QStringLiteral("name")).toString());
            }
            DialogTextField::Options uo;
            uo.title = translate(eng, QStringLiteral("Username"));
            auto* userField = new DialogTextField(uo, user);
            // The action starts with an empty icon, because the picture's colour comes from the
            // field's palette and is set just below.
            QAction* account = user->addAction(QIcon(), QLineEdit::LeadingPosition);
            account->setObjectName(QStringLiteral("usernameIcon"));
            followPalette(user, [user, account] {
                account->setIcon(tintedPicture(QStringLiteral(":/assets/person.svg"),
                                               user->palette().color(QPalette::Text), 16));
            });
            column->addWidget(userField);
            auto* password = new QLineEdit;
            password->setObjectName(QStringLiteral("password"));
            auto* passwordWidget = new PasswordWidget(&eng, password, false);
            column->addWidget(passwordWidget);
            QProgressBar* busy = busyBar();
            column->addWidget(busy);
            column->addSpacing(12);
            state->user_ = user;
            state->password_ = password;
            state->userField_ = userField;
            state->passwordField_ = passwordWidget->field();
            state->busy_ = busy;

            auto* login = new QPushButton(translate(eng, QStringLiteral("Login")));
            login->setObjectName(QStringLiteral("Login"));
            login->setFixedSize(200, 38);
            QFont font = login->font();
            font.setPointSize(16);
            login->setFont(font);
            column->addWidget(login, 0, Qt::AlignHCenter);
            QObject::connect(login, &QPushButton::clicked, state, [state] { state->onLogin(); });
            // Another sign-in running turns the button off; its own does not.
            auto followOp = [login](const QString& op) { login->setEnabled(op.isEmpty() || op == kOwnSignIn); };
            // Only changes are followed. The value starts empty, for which the button is right as
            // created, enabled. "pellora" keeps it on, while another name such as "x" turns it off
            // until the value is empty again.
            QObject::connect(&state->currentOp_, &ObservableText::changed, login, followOp);

            auto* providers = new QWidget;
            providers->setObjectName(QStringLiteral("providers"));
            auto* providerColumn = new QVBoxLayout(providers);
            providerColumn->setContentsMargins(0, 0, 0, 0);
            // Hidden until the provider list arrives, so the dialog can be used without waiting
            // for it. Adding the section to the column now fixes its place under the Login button.
            providers->hide();
            column->addWidget(providers);

            // Typing clears the message under the field typed in.
            QObject::connect(user, &QLineEdit::textChanged, userField, [userField] {
                if (!userField->errorText().isEmpty()) {
                    userField->setErrorText(std::nullopt);
                }
            });
            DialogTextField* passwordField = passwordWidget->field();
            QObject::connect(password, &QLineEdit::textChanged, passwordField, [passwordField] {
                if (!passwordField->errorText().isEmpty()) {
                    passwordField->setErrorText(std::nullopt);
                }
            });

            user->setFocus();
            // The field is not in a shown window yet when focus is first set. Asking again after
            // 100 ms takes the focus back if showing the dialog gave it to another widget; the
            // timer is dropped if the field goes first.
            QTimer::singleShot(100, user, [user] { user->setFocus(); });
            // A zero timer puts the query off until control is back in the event loop, after this
            // builder has returned its dialog. There is no failure handler: when the query fails,
            // the section just stays hidden.
            QTimer::singleShot(0, state, [state, e, providers] {
                if (!e) {
                    return;
                }
                coro::onResult(state, UserModel::queryOidcLoginOptions(*e),
                               [state, providers](const QJsonArray& options) {
                                   state->providersArrived(options, providers);
                               });
            });

            // Shared by the close icon and the dialog's own cancel. It answers false rather than
            // an invalid value, so the other models are updated after a cancel too. A store
            // already under way belongs to the engine and goes on.
            auto cancel = [state, close] {
                state->setBusy(false);
                close(false);
            };
            auto* title = new QWidget;
            auto* titleRow = new QHBoxLayout(title);
            titleRow->setContentsMargins(0, 0, 0, 0);
            // The title stands at the left, the close icon at the right.
            auto* titleText = new QLabel(translate(eng, QStringLiteral("Login")));
            titleText->setObjectName(QStringLiteral("dialogTitle"));
            titleRow->addWidget(titleText, 1, Qt::AlignLeft | Qt::AlignVCenter);
            titleRow->addWidget(closeIcon(cancel));
            CustomAlertDialog::Options o;
            o.title = title;
            o.content = content;
            o.onSubmit = [state] { state->onLogin(); };
            o.onCancel = cancel;
            return new CustomAlertDialog(std::move(o));
        });
    return resultOf(&engine, shown, [e](std::optional<bool>) {
        // With the engine gone there is nothing to update, and a finished future lets the answer
        // through at once.
        return e ? e->registry().get<UserModel>().updateOtherModels() : coro::ready();
    });
}

QFuture<std::optional<bool>> verificationCodeDialog(engine::Engine& engine, const std::optional<UserPayload>& user,
                                                    const std::optional<QString>& secret, bool isEmailCheck)
{
    QPointer<engine::Engine> e(&engine);
    const QFuture<QVariant> shown = globalDialogManager(engine).show(
        [e, user, secret, isEmailCheck](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& eng = *e;
            auto* content = new QWidget;
            content->setMaximumWidth(300);
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            // The address is only shown for information, in a read-only field, and only when the
            // server sent one.
            if (isEmailCheck && user && !user->email.isEmpty()) {
                auto* email = new QLineEdit(user->email);
                email->setObjectName(QStringLiteral("email"));
                email->setReadOnly(true);
                DialogTextField::Options eo;
                eo.title = QStringLiteral("Email");
                column->addWidget(new DialogTextField(eo, email));
            }
            if (isEmailCheck) {
                column->addSpacing(8);
            }
            auto* code = new QLineEdit;
            code->setObjectName(QStringLiteral("code"));
            QProgressBar* busy = busyBar();
            // The code field wants its callbacks when it is constructed, but the verify action
            // needs things that are made later, and the field pointer exists only afterwards. Both
            // are therefore shared holders, captured empty here and filled in below, before the
            // dialog is handed to the manager.
            auto verify = std::make_shared<std::function<void()>>();
            auto field = std::make_shared<QPointer<VerificationCodeField>>();
            auto complete = [code, isEmailCheck] {
                const QString text = code->text();
                // Both kinds of code have six characters, but only the two-factor one must be all
                // digits. "12ab56" is complete as an email code and incomplete as a two-factor
                // code.
                return text.size() == 6 && (isEmailCheck || CodeFieldRule::isAllDigits(text));
            };
            auto* codeField = new VerificationCodeField(
                &eng, isEmailCheck ? CodeFieldRule::Kind::emailCode : CodeFieldRule::Kind::twoFactor, code,
                [field] {
                    if (*field) {
                        (*field)->field()->setErrorText(std::nullopt);
                    }
                },
                [verify] { (*verify)(); });
            *field = codeField;
            column->addWidget(codeField);
            column->addWidget(busy);

            // Shared by all copies of the callbacks. The code field and the Verify button both
            // lead to this action, and the flag drops a second call while a request is still out.
            auto running = std::make_shared<bool>(false);
            *verify = [e, user, secret, isEmailCheck, code, busy, field, close, running, complete] {
                if (!e || *running || !complete()) {
                    return;
                }
                *running = true;
                busy->show();
                const QString typed = code->text();
                // Used for failures only: it clears the flag so that the user can try again, and
                // shows the message under the code. After an accepted code it is not called, so
                // the flag stays set and no second request starts while the token is being stored.
                auto finish = [busy, running, field](const std::optional<QString>& error) {
                    *running = false;
                    busy->hide();
                    if (error && *field) {
                        (*field)->field()->setErrorText(*error);
                    }
                };
                auto failed = [e, finish](std::exception_ptr error) {
                    if (e) {
                        finish(failureText(*e, error));
                    }
                };
                // The busy bar stands for the dialog as the owner of the waits: it is destroyed
                // with the content, and an answer that comes later is dropped.
                withDeviceIds(
                    *e, busy,
                    [e, user, secret, isEmailCheck, typed, close, finish, failed, busy](const QString& id,
                                                                                       const QString& uuid) {
                        if (!e) {
                            return;
                        }
                        LoginRequest request;
                        if (user) {
                            request.username = user->name;
                        }
                        request.id = id;
                        request.uuid = uuid;
                        request.type = QStringLiteral("email_code");
                        request.verificationCode = typed;
                        // Both modes send the type "email_code" with the text in
                        // `verificationCode`. The two-factor mode repeats it in `tfaCode`, so
                        // 123456 then goes out in both fields. The secret from the first login
                        // reply goes back unchanged.
                        if (!isEmailCheck) {
                            request.tfaCode = typed;
                        }
                        request.secret = secret;
                        onAnswer(
                            busy, userModel(*e).login(request),
                            [e, close, finish](const LoginResponse& response) {
                                // Only a reply with a token ends the check. Anything else, another
                                // request for a code included, is shown as a bad response and
                                // leaves the dialog open.
                                if (response.type != QLatin1String("access_token") || !response.accessToken || !e) {
                                    finish(kBadResponse);
                                    return;
                                }
                                const auto closeVerified = [close] { close(true); };
                                // Bound to the engine, not to the dialog, so the token is stored
                                // even if the dialog goes meanwhile. The dialog closes with true
                                // after a failed store as well. Unlike storeSignIn, this writes no
                                // user info.
                                coro::onResult(
                                    e.data(),
                                    e->registry().get<AppOptions>().store(kAccessToken, *response.accessToken),
                                    closeVerified, [closeVerified](const QString&) { closeVerified(); });
                            },
                            failed);
                    },
                    [failed](const QString& why) {
                        failed(std::make_exception_ptr(std::runtime_error(why.toStdString())));
                    });
            };
            // An invalid value becomes an empty result in resultOf, which the login dialog takes
            // as "not verified" and stays open.
            auto cancel = [close] { close(QVariant()); };
            CustomAlertDialog* dialog = twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Verification code")),
                                                        content, QStringLiteral("Cancel"), cancel,
                                                        QStringLiteral("Verify"), [verify] { (*verify)(); });
            // The button is looked up by its object name, "Verify". It starts disabled, since an
            // empty code is not complete, and is checked again at each change of the text.
            auto* verifyButton = dialog->findChild<QPushButton*>(QStringLiteral("Verify"));
            if (verifyButton) {
                verifyButton->setEnabled(false);
                QObject::connect(code, &QLineEdit::textChanged, verifyButton,
                                 [verifyButton, complete] { verifyButton->setEnabled(complete()); });
            }
            return dialog;
        });
    // No follow-up is passed here: when a code ends a sign-in, loginDialog does the updating once
    // it closes.
    return resultOf(&engine, shown);
}

void logOutConfirmDialog(engine::Engine& engine)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        content->setMaximumWidth(500);
        auto* column = new QVBoxLayout(content);
        auto* tip = new QLabel(translate(eng, QStringLiteral("logout_tip")));
        tip->setObjectName(QStringLiteral("logoutTip"));
        tip->setWordWrap(true);
        column->addWidget(tip);
        auto cancel = [close] { close(QVariant()); };
        auto ok = [e, close] {
            // The question is closed before logOut puts its loading dialog on the same manager.
            // The closing value carries nothing, as nobody reads this dialog's answer.
            close(QVariant());
            if (e) {
                logOut(*e);
            }
        };
        return twoButtonDialog(eng, nullptr, content, QStringLiteral("Cancel"), cancel, QStringLiteral("OK"), ok);
    });
}

// Every way this can go, be it a reply, a failed lookup, a failed request or the timer, ends in
// `finish`, and the first to get there does the work.
void logOut(engine::Engine& engine, const QString& apiServer)
{
    QPointer<engine::Engine> e(&engine);
    OverlayDialogManager& dm = globalDialogManager(engine);
    const QString tag = showLoading(&engine, dm, QStringLiteral("Waiting"));
    // Shared by all copies of `finish`, so the user is reset once. If the server answers after 1.5
    // s, the timer at 2 s finds the flag set and does nothing; an answer after 3 s is ignored in
    // the same way.
    auto finished = std::make_shared<bool>(false);
    auto finish = [e, tag, finished](const QString& failure) {
        if (*finished || !e) {
            return;
        }
        *finished = true;
        // A failure is only logged. It neither stops the reset nor reaches the user.
        if (!failure.isEmpty()) {
            qCWarning(lcAccount).noquote() << "request /api/logout failed: err=" + failure;
        }
        const auto dismiss = [e, tag] { globalDialogManager(*e).dismissByTag(tag); };
        // The loading dialog stays up until the reset has ended and is dismissed by its tag even
        // when the reset fails, so it cannot be left on the screen.
        coro::onResult(e.data(), userModel(*e).reset(true), dismiss, [dismiss](const QString&) { dismiss(); });
    };
    // Started before the lookups, so the 2 s cover the server address, the device IDs and the
    // request together. Running out of time does not stop the request; its answer just no longer
    // counts.
    QTimer::singleShot(2000, &engine, [finish] { finish(QStringLiteral("timed out")); });
    auto send = [e, finish](const QString& server) {
        if (!e) {
            return;
        }
        withDeviceIds(
            *e, e.data(),
            [e, server, finish](const QString& id, const QString& uuid) {
                if (!e) {
                    return;
                }
                HttpHeaders headers = getHttpHeaders(*e);
                headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
                // The body names the device that signs out, for example {"id":"1","uuid":"a"}.
                const QString body = QString::fromUtf8(
                    QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("uuid"), uuid}})
                        .toJson(QJsonDocument::Compact));
                // The content of the reply is not looked at: a delivered reply counts as success,
                // shown by the empty failure text. The path is appended to `server` as it stands,
                // so the address is expected without a slash at its end.
                afterResult(
                    e.data(),
                    HttpService::sendRequest(*e, server + QStringLiteral("/api/logout"), HttpMethod::post,
                                             headers, body),
                    [finish](const HttpReply&) { finish({}); }, finish);
            },
            finish);
    };
    if (!apiServer.isEmpty()) {
        send(apiServer);
        return;
    }
    // When the core cannot name its server, no request is sent and `finish` resets the user
    // straight away with that error in the log.
    afterResult(&engine, coreOf(engine).mainGetApiServer(), send, finish);
}

} // namespace app
