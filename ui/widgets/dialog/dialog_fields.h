#pragma once

#include "models/shell/code_field_rule.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QToolButton;

namespace engine {
class Engine;
}

namespace app {

// A labelled single-line field with helper text and an error line below it.
class DialogTextField : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        QString hintText;
        QString helperText;
        bool obscureText = false;
        std::optional<QString> errorText;
        int maxLength = 0; // 0: no limit
        // Takes the keyboard 50 ms after it is made, once its dialog shows.
        bool autoFocus = false;
    };
    DialogTextField(const Options& options, QLineEdit* editor, QWidget* parent = nullptr);
    QLineEdit* editor() const { return editor_; }
    void setErrorText(const std::optional<QString>& error);
    QString errorText() const;
    QWidget* trailing() const { return trailing_; }
    void setTrailing(QWidget* widget);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The error in the theme's error colour.
    void paintError();

    QLineEdit* editor_;
    QLabel* error_;
    QWidget* trailing_ = nullptr;
    QTimer focusTimer_;
};

// The password field: lock before, a shown/hidden toggle after, hidden at first.
class PasswordWidget : public QWidget {
    Q_OBJECT
public:
    PasswordWidget(engine::Engine* engine, QLineEdit* editor, bool autoFocus, const QString& hint = {},
                   const std::optional<QString>& error = std::nullopt, const QString& title = {},
                   QWidget* parent = nullptr);
    DialogTextField* field() const { return field_; }
    bool isShown() const { return shown_; }
    void toggleShown();

private:
    // The lock before the text and the eye after it, in the text colour.
    void drawIcons();

    DialogTextField* field_;
    QToolButton* toggle_;
    QAction* lock_;
    bool shown_ = false;
};

// A verification-code field: takes focus 50 ms after it appears, shows the
// rule's message for a malformed code and calls `ready` for a complete one.
class VerificationCodeField : public QWidget {
    Q_OBJECT
public:
    VerificationCodeField(engine::Engine* engine, CodeFieldRule::Kind kind, QLineEdit* editor,
                          std::function<void()> onChanged, std::function<void()> onReady, const QString& title = {},
                          QWidget* parent = nullptr);
    bool isReady() const;
    DialogTextField* field() const { return field_; }

private:
    void textChanged();

    QPointer<engine::Engine> engine_;
    CodeFieldRule rule_;
    DialogTextField* field_;
    std::function<void()> onChanged_;
    std::function<void()> onReady_;
};

} // namespace app
