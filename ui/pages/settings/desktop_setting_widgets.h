#pragma once

// The small controls every settings page is built from: titled cards, option
// check boxes, radio and button rows, indented rows, the unlock bar and the
// count-down button.

#include "models/settings/option_check_rule.h"

#include <QFrame>
#include <QFuture>
#include <QPointer>
#include <QPushButton>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class AppOptions;
class ObservableBool;
class Scheduler;
class RadioEntry;
class UnlockBar;

// Logs a failed store that nobody waits for; the next build of the page
// shows what was kept.
void logStoreFailure(QObject* context, const QString& key, const QFuture<void>& store);

// Asks the core a yes-or-no question; a failure is logged and answers no.
bool askCore(const char* what, const std::function<bool()>& call);

// A settings page: one scrolling column whose cards are built again after a
// change. A control asks from inside its own handler, so the new cards come
// on the loop's next turn and the old ones go after it.
class CardsPage : public QWidget {
    Q_OBJECT
public:
    explicit CardsPage(QWidget* parent = nullptr);
    void requestRebuild();
    // The number of builds so far; tests wait for the next one.
    int builds() const { return builds_; }
    // The cards as last built.
    QWidget* cards() const { return cards_; }

protected:
    // Builds the cards and hands them to setCards, or brings the cards
    // there up to date and calls keptCards.
    virtual void rebuild() = 0;
    void setCards(QWidget* cards);
    // A build that kept the cards and changed them in place.
    void keptCards() { ++builds_; }
    // Rebuilds once `store` has finished; a failure is logged first.
    void rebuildAfter(const QString& key, const QFuture<void>& store);
    // The unlock bar above the cards: unlocking clears `locked`, and the page
    // rebuilds whenever `locked` changes.
    UnlockBar* addUnlockBar(engine::Engine& engine, const std::shared_ptr<ObservableBool>& locked,
                            const QString& label);

private:
    QVBoxLayout* body_ = nullptr;
    QVBoxLayout* head_ = nullptr;
    QPointer<QWidget> cards_;
    bool pending_ = false;
    int builds_ = 0;
};

// A row that runs `onTap` when clicked anywhere, while it works.
class TapRow : public QWidget {
    Q_OBJECT
public:
    TapRow(std::function<void()> onTap, bool works, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onTap_;
    bool works_;
};

// A section of a settings page: a card with a title, as wide as the page
// up to kWidth.
class SettingCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 540;
    SettingCard(engine::Engine& engine, const QString& title, const QList<QWidget*>& children,
                QWidget* parent = nullptr);
    QLabel* title() const { return title_; }
    void addChild(QWidget* child);

private:
    QLabel* title_;
    QVBoxLayout* column_;
};

// A check box row bound to a boolean option. After a change the option is
// stored, read back, and what was kept is shown and handed to `update`.
class OptionCheckBox : public QWidget {
    Q_OBJECT
public:
    struct Params {
        bool enabled = true;
        std::optional<bool> fakeValue;
        bool isServer = true;
        std::function<bool(const QString& key)> optGetter;
        std::function<QFuture<void>(const QString& key, bool value)> optSetter;
        bool reverse = false;
        std::function<void(bool value)> update;
    };
    OptionCheckBox(engine::Engine& engine, const QString& label, const QString& key, Params params,
                   QWidget* parent = nullptr);

    QCheckBox* box() const { return box_; }
    QLabel* label() const { return label_; }
    const QString& key() const { return key_; }
    const OptionCheckLook& look() const { return look_; }
    // The last store with its read-back; finished once both are done.
    QFuture<void> lastChange() const { return lastChange_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool getOpt();
    void onChanged(bool value);
    void show(bool shown);

    QPointer<AppOptions> options_;
    QString key_;
    Params params_;
    OptionCheckLook look_;
    QCheckBox* box_;
    QLabel* label_;
    QFuture<void> lastChange_;
};

// One radio choice with a label at 15 pt; inert and dimmed without a handler.
RadioEntry* settingRadio(engine::Engine& engine, const QVariant& value, const QVariant& groupValue,
                         const QString& label, std::function<void(const QVariant&)> onChanged,
                         QWidget* parent = nullptr);

// A raised button with the translated label; no action while not enabled.
QPushButton* settingButton(engine::Engine& engine, const QString& label, std::function<void()> onPressed,
                           bool enabled = true, const QString& tip = {}, QWidget* parent = nullptr);

// An indented row: the translated label and ": ", then `child`.
class SubLabeledWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIndent = 48;
    SubLabeledWidget(engine::Engine& engine, const QString& label, QWidget* child, bool enabled,
                     QWidget* parent = nullptr);
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

// An indented button.
QWidget* subButton(engine::Engine& engine, const QString& label, std::function<void()> onPressed, bool enabled,
                   QWidget* parent = nullptr);

// The unlock bar: shown while `locked`; pressing it asks for the unlock PIN
// when one is set, else for the super-user permission, and runs `unlock` only
// when it was given.
class UnlockBar : public QPushButton {
    Q_OBJECT
public:
    UnlockBar(engine::Engine& engine, ObservableBool& locked, const QString& label, std::function<void()> unlock,
              QWidget* parent = nullptr);
    // The last super-user check, finished once its answer was acted on.
    QFuture<void> lastCheck() const { return lastCheck_; }

private:
    void pressed();

    QPointer<engine::Engine> engine_;
    std::function<void()> unlock_;
    QFuture<void> lastCheck_;
};

// A button that, once pressed, is disabled for a count-down and shows the
// seconds left ("5 s" down to "0 s").
class SettingCountDownButton : public QPushButton {
    Q_OBJECT
public:
    SettingCountDownButton(engine::Engine& engine, const QString& text, int seconds, std::function<void()> onPressed,
                           Scheduler& scheduler, QWidget* parent = nullptr);
    bool counting() const { return counting_; }

private:
    void tick();
    void follow();

    QString text_;
    int seconds_;
    int left_;
    bool counting_ = false;
    std::function<void()> onPressed_;
    Scheduler& scheduler_;
};

} // namespace app
