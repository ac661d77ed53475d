#pragma once

#include <QColor>
#include <QFuture>
#include <QIcon>
#include <QMargins>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

class ObservableBool;
// How a menu's lines are built: every line is `height` high; dividers
// `dividerHeight`; button and switch lines `boxWidth` wide when set, else as
// wide as their content.
struct MenuConfig {
    double height = 20;
    double dividerHeight = 3;
    std::optional<double> boxWidth;
    QColor commonColor = QColor::fromRgba(0xFF0071FF);
};

// What a line asks of the menu that shows it. An inline menu cannot close;
// its lines still run their actions.
class MenuCloser {
public:
    virtual ~MenuCloser() = default;
    virtual bool canPop() const = 0;
    virtual void pop() = 0;
};

// One entry of a popup menu: a description that builds its line anew each
// time the menu opens.
class MenuEntryBase {
public:
    virtual ~MenuEntryBase() = default;

    // Pressing the line closes the menu first (when it can close), then calls
    // dismissCallback.
    bool dismissOnClicked = false;
    std::function<void()> dismissCallback;
    // Owned by the caller; none means enabled.
    std::shared_ptr<ObservableBool> enabled;

    // The line, unparented: the menu takes it.
    virtual QWidget* build(const MenuConfig& config, MenuCloser& closer) = 0;

    // Grey, whatever the theme.
    static QColor disabledColor();

protected:
    // Closes the menu when this entry asks to and the menu can close.
    void tryPop(MenuCloser& closer) const;
};

// A line that runs `proc`. Without a proc the line has nothing to do, so it
// is drawn and treated as disabled.
class MenuEntryButton : public MenuEntryBase {
public:
    QString text;
    std::function<void()> proc;
    std::optional<QMargins> padding;
    // Drawn before the text, e.g. a drive's picture.
    QIcon icon;
    // Drawn at the right end of the line, e.g. a star for a favourite.
    QIcon trailingIcon;
    // The text's colour while enabled, when the line is not the usual one
    // (a red "Delete").
    std::optional<QColor> textColor;

    QWidget* build(const MenuConfig& config, MenuCloser& closer) override;
};

class MenuEntryDivider : public MenuEntryBase {
public:
    QWidget* build(const MenuConfig& config, MenuCloser& closer) override;
};

// A labelled line with a small checkbox on its right. Pressing the line sets
// the opposite of the current value; ticking the box sets the box's value.
class MenuEntrySwitchBase : public MenuEntryBase {
public:
    QString text;
    std::optional<QMargins> padding;

    QWidget* build(const MenuConfig& config, MenuCloser& closer) override;
    virtual void setOption(bool value) = 0;
    virtual const std::shared_ptr<ObservableBool>& current() const = 0;

protected:
    bool isEnabled() const;
};

// A switch that asks its getter for the value: at construction, and again
// after every set, so a refused change shows what the model really holds.
class MenuEntrySwitch : public MenuEntrySwitchBase {
public:
    using Getter = std::function<QFuture<bool>()>;
    using Setter = std::function<QFuture<void>(bool)>;
    MenuEntrySwitch(QString label, Getter getter, Setter setter);

    void setOption(bool value) override;
    const std::shared_ptr<ObservableBool>& current() const override { return current_; }

private:
    void read();

    Getter getter_;
    Setter setter_;
    std::shared_ptr<ObservableBool> current_;
};

// A switch over a value its caller owns: after the setter it shows the
// requested value.
class MenuEntrySwitchSync : public MenuEntrySwitchBase {
public:
    using Setter = std::function<QFuture<void>(bool)>;
    MenuEntrySwitchSync(QString label, std::shared_ptr<ObservableBool> currentValue, Setter setter);

    void setOption(bool value) override;
    const std::shared_ptr<ObservableBool>& current() const override { return current_; }

private:
    Setter setter_;
    std::shared_ptr<ObservableBool> current_;
};

// Ready-made lines of a session's tab menu.
namespace RemoteMenuEntry {
// Each sends its key sequence to the session, then calls closeMenu.
std::shared_ptr<MenuEntryButton> insertCtrlAltDel(engine::Engine& engine, const QUuid& sessionId,
                                                  std::function<void()> closeMenu);
std::shared_ptr<MenuEntryButton> insertLock(engine::Engine& engine, const QUuid& sessionId,
                                            std::function<void()> closeMenu);
} // namespace RemoteMenuEntry

} // namespace app
