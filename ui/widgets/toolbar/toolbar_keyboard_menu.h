#pragma once

#include "widgets/toolbar/toolbar_menus.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMenu;

namespace app {

class FFI;
class MenuButton;

namespace keyboard_menu {

enum class Kind { divider, mode, inputSource, viewMode, showMyCursor, toggle, trackpadSpeed, layoutType, androidKey };

// One line of the keyboard menu: `key` is the mode, input source, toggle or
// Android key it stands for; radios are checked when they hold the group's value.
struct Entry {
    Kind kind = Kind::divider;
    QString key;
    QString text;
    bool checked = false;
    bool enabled = true;
    bool operator==(const Entry&) const = default;
};

// What the menu depends on, read from the session, the window and the core
// when it opens.
struct Facts {
    bool viewOnly = false;
    bool showMyCursor = false;
    QString platform;
    bool versionAtLeast120 = false;
    bool versionAtLeast127 = false;
    // The peer's "is_wayland" addition.
    bool wayland = false;
    // The window's input source.
    QString inputSource;
    // The keyboard modes the core supports for this session.
    QStringList supportedModes;
    // The pairs of "main_supported_input_source", when they could be read.
    QList<QPair<QString, QString>> inputSources;
    // The local platform the layout question is asked for, and the stored type.
    QString layoutPlatform;
    QString layoutType;
    QList<toolbar::ToggleEntry> toggles;
};

// The keyboard-mode radios once the core answered the session's mode (none:
// "legacy"). With "Input source 2" only the first supported of map and
// legacy stands; a Wayland peer can only be offered map.
QList<Entry> modeEntries(const Facts& facts, const std::optional<QString>& mode, const toolbar::Translate& translate);
// Everything below the mode section, in order.
QList<Entry> entries(const Facts& facts, const toolbar::Translate& translate);
// The core's input sources: none for an empty text, or one that is no list
// of pairs (logged).
QList<QPair<QString, QString>> parseInputSources(const QString& json);

} // namespace keyboard_menu

// The facts of `ffi`'s session now.
keyboard_menu::Facts keyboardFacts(FFI& ffi);
// Fills the (empty) menu; the mode radios join it at the top once the core
// answered the session's mode.
void fillKeyboardMenu(QMenu& menu, FFI& ffi);
// Makes `button` the toolbar's "Keyboard Settings": only for a remote-desktop
// session whose keyboard is granted. `relayout` runs when it comes or goes.
void bindKeyboardMenuButton(MenuButton& button, FFI& ffi, std::function<void()> relayout);

} // namespace app
