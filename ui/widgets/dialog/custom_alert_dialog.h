#pragma once

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

// The frame of every dialog. Escape runs the cancel callback (and is always
// swallowed); Enter or keypad Enter runs the submit callback until Tab has
// moved the focus in this build, except in a multi-line field, which keeps
// Enter for its line breaks; Tab moves the focus on.
class CustomAlertDialog : public QFrame {
    Q_OBJECT
public:
    struct Options {
        QWidget* title = nullptr;
        QWidget* content = nullptr;
        QList<QWidget*> actions;
        int maxContentWidth = 500;
        std::function<void()> onSubmit;
        std::function<void()> onCancel;
    };
    explicit CustomAlertDialog(Options options, QWidget* parent = nullptr);
    ~CustomAlertDialog() override;

    void setOnSubmit(std::function<void()> submit) { onSubmit_ = std::move(submit); }
    void setOnCancel(std::function<void()> cancel) { onCancel_ = std::move(cancel); }
    // A rebuild makes Enter submit again.
    void rebuild();
    bool tabPressed() const { return tabPressed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool handleKey(const QWidget* target, QKeyEvent* event);

    std::function<void()> onSubmit_;
    std::function<void()> onCancel_;
    bool tabPressed_ = false;
};

// Text size in pixels, set on the font: a style sheet set before the widget is
// in its window would fix the application's palette on it, and its text would
// stay black in a dark window.
void setTextPixelSize(QWidget* widget, int pixels);

// A dialog button whose label is translated. Outlined buttons ignore `buttonStyle`.
QPushButton* dialogButton(engine::Engine* engine, const QString& label, std::function<void()> onPressed,
                          bool isOutline = false, const QString& buttonStyle = {});

// A button that counts seconds down and may press itself once past zero.
class CountDownButton : public QPushButton {
    Q_OBJECT
public:
    CountDownButton(QString label, int seconds, bool fireAtZero, std::function<void()> onPressed,
                    QWidget* parent = nullptr);
    int remaining() const { return remaining_; }
    void setOnPressed(std::function<void()> onPressed);
    // One 1 s step; the widget's own timer calls it.
    void tick();

private:
    void updateLabel();

    QString label_;
    int remaining_;
    bool fireAtZero_;
    bool done_ = false;
    std::function<void()> onPressed_;
    QTimer timer_;
};

} // namespace app
