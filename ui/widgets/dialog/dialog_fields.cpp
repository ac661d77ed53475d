/*
 * Builds the input fields of dialogs around a QLineEdit that the caller supplies. DialogTextField
 * stacks a title, the editor's row, an optional helper text and an error line; the password and
 * code fields each wrap one and add their own behaviour. The password field switches the echo mode
 * and redraws its icons to match. The code field sends each text change through its rule, and the
 * outcome decides which callback runs and what the error line shows.
 */
#include "widgets/dialog/dialog_fields.h"

#include "services/theme/my_theme.h"
#include "widgets/base/plain_text.h"
#include "widgets/base/wrapped_label.h"
#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

DialogTextField::DialogTextField(const Options& options, QLineEdit* editor, QWidget* parent)
    : QWidget(parent), editor_(editor)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(options.title, this);
    title->setObjectName(QStringLiteral("fieldTitle"));
    // A field whose label stands beside it has no title of its own.
    title->setVisible(!options.title.isEmpty());
    // Added even when hidden, so the editor's row is at index 1 of the layout, where setTrailing
    // looks for it.
    layout->addWidget(title);
    auto* row = new QHBoxLayout;
    // The editor must not be null. From here on it is a child of this field and is deleted with
    // it.
    editor_->setParent(this);
    editor_->setPlaceholderText(options.hintText);
    editor_->setEchoMode(options.obscureText ? QLineEdit::Password : QLineEdit::Normal);
    // Zero or a negative length leaves QLineEdit's own limit in place.
    if (options.maxLength > 0) {
        editor_->setMaxLength(options.maxLength);
    }
    row->addWidget(editor_, 1);
    layout->addLayout(row);
    if (!options.helperText.isEmpty()) {
        auto* helper = new WrappedLabel(options.helperText, this);
        helper->setObjectName(QStringLiteral("fieldHelper"));
        layout->addWidget(helper);
    }
    // Errors may be a server's words.
    error_ = plainLabel(QString(), this);
    error_->setObjectName(QStringLiteral("fieldError"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(error_);
    setErrorText(options.errorText);
    if (options.autoFocus) {
        // The timer is a member, so it dies with the field and cannot fire for a field that is
        // gone.
        focusTimer_.setSingleShot(true);
        focusTimer_.setInterval(50);
        connect(&focusTimer_, &QTimer::timeout, this, [this] { editor_->setFocus(); });
        focusTimer_.start();
    }
}

void DialogTextField::setErrorText(const std::optional<QString>& error)
{
    // No error and an empty error look the same: the text is cleared and the line is hidden, so it
    // takes no room in the layout.
    error_->setText(error.value_or(QString()));
    paintError();
    error_->setVisible(error.has_value() && !error->isEmpty());
}

void DialogTextField::showEvent(QShowEvent* event)
{
    // A field built before it joined its window learns the window's theme now.
    paintError();
    QWidget::showEvent(event);
}

void DialogTextField::paintError()
{
    const QColor color = QColor::fromRgba(themePaletteAt(this).error);
    // QColor::name() gives the #rrggbb form, so any transparency in the theme's colour is dropped.
    error_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(color.name()));
}

QString DialogTextField::errorText() const
{
    // isVisibleTo asks whether the label would show if this field did, so an error is reported
    // even while the dialog is still hidden; isVisible would be false then.
    return error_->isVisibleTo(const_cast<DialogTextField*>(this)) ? error_->text() : QString();
}

void DialogTextField::setTrailing(QWidget* widget)
{
    trailing_ = widget;
    // Index 1 is the editor's row, after the title. Whoever changes the order of the constructor's
    // layout must change this index too.
    if (auto* row = qobject_cast<QHBoxLayout*>(static_cast<QVBoxLayout*>(layout())->itemAt(1)->layout())) {
        row->addWidget(widget);
    }
}

PasswordWidget::PasswordWidget(engine::Engine* engine, QLineEdit* editor, bool autoFocus, const QString& hint,
                               const std::optional<QString>& error, const QString& title, QWidget* parent)
    : QWidget(parent)
{
    // Without an engine the texts are shown untranslated.
    const auto tr = [engine](const QString& t) { return engine ? translate(*engine, t) : t; };
    DialogTextField::Options o;
    o.title = tr(title.isEmpty() ? QStringLiteral("Password") : title);
    o.hintText = tr(hint.isEmpty() ? QStringLiteral("Enter your password") : hint);
    o.obscureText = true;
    o.errorText = error;
    o.autoFocus = autoFocus;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new DialogTextField(o, editor, this);
    layout->addWidget(field_);
    toggle_ = new QToolButton(this);
    toggle_->setObjectName(QStringLiteral("passwordToggle"));
    toggle_->setCheckable(true);
    toggle_->setAutoRaise(true);
    // A click has already flipped the button's check mark, but toggleShown sets it again from
    // shown_, so a call from code keeps the button in step as well. setChecked does not emit
    // clicked, so this does not loop.
    connect(toggle_, &QToolButton::clicked, this, &PasswordWidget::toggleShown);
    // Adding the toggle to the field's row also makes the field its parent.
    field_->setTrailing(toggle_);
    lock_ = editor->addAction(QIcon(), QLineEdit::LeadingPosition);
    // Comes last because drawIcons uses both toggle_ and lock_. The lock action starts with an
    // empty icon that drawIcons fills in.
    followPalette(this, [this] { drawIcons(); });
}

void PasswordWidget::toggleShown()
{
    shown_ = !shown_;
    toggle_->setChecked(shown_);
    field_->editor()->setEchoMode(shown_ ? QLineEdit::Normal : QLineEdit::Password);
    drawIcons();
}

void PasswordWidget::drawIcons()
{
    const QColor text = palette().color(QPalette::Text);
    // An open eye while the password shows, a crossed-out one while it is hidden.
    toggle_->setIcon(tintedPicture(shown_ ? QStringLiteral(":/assets/eye.svg") : QStringLiteral(":/assets/eye_off.svg"),
                                   text, 16));
    lock_->setIcon(tintedPicture(QStringLiteral(":/assets/lock.svg"), text, 16));
}

VerificationCodeField::VerificationCodeField(engine::Engine* engine, CodeFieldRule::Kind kind, QLineEdit* editor,
                                             std::function<void()> onChanged, std::function<void()> onReady,
                                             const QString& title, QWidget* parent)
    : QWidget(parent), engine_(engine), rule_(kind), onChanged_(std::move(onChanged)), onReady_(std::move(onReady))
{
    const auto tr = [engine](const QString& t) { return engine ? translate(*engine, t) : t; };
    DialogTextField::Options o;
    if (kind == CodeFieldRule::Kind::twoFactor) {
        // A title given by the caller is shown as it is; only the default is translated. The other
        // kind of code ignores the title.
        o.title = title.isEmpty() ? tr(QStringLiteral("2FA code")) : title;
        // Only digits get through.
        editor->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), editor));
        // This is only a hint for on-screen keyboards; the validator does the refusing. Its
        // pattern also accepts empty text, so the field can be cleared.
        editor->setInputMethodHints(Qt::ImhDigitsOnly);
    } else {
        o.title = tr(QStringLiteral("Verification code"));
        o.helperText = tr(QStringLiteral("verification_tip"));
    }
    o.autoFocus = true;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    field_ = new DialogTextField(o, editor, this);
    layout->addWidget(field_);
    // Text set from code goes through the rule just like typed text.
    connect(editor, &QLineEdit::textChanged, this, &VerificationCodeField::textChanged);
}

bool VerificationCodeField::isReady() const
{
    return rule_.isReady(field_->editor()->text());
}

void VerificationCodeField::textChanged()
{
    const auto outcome = rule_.onTextChanged(field_->editor()->text());
    if (!outcome.changed) {
        return;
    }
    // Runs before the error line is updated and before onReady_, so at this point the field still
    // shows the previous message.
    if (onChanged_) {
        onChanged_();
    }
    // At most one of these branches runs for a change, and showing or clearing a message goes
    // before the ready callback.
    if (outcome.showMessage) {
        // engine_ is a QPointer, so once the engine is destroyed the rule's message is shown
        // untranslated.
        field_->setErrorText(engine_ ? translate(*engine_, rule_.message()) : rule_.message());
    } else if (outcome.clearMessage) {
        field_->setErrorText(std::nullopt);
    } else if (outcome.ready && onReady_) {
        onReady_();
    }
}

} // namespace app
