#pragma once

#include "widgets/toolbar/display_geometry.h"

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace app {

class FFI;
class MenuButton;
class ObservableInt;
class ObservableText;

namespace monitors {

// One button of the display list: a display's index, or -1 for all of them.
struct MonitorButton {
    int index = 0;
    QString tooltip;
    bool operator==(const MonitorButton&) const = default;
};
// One button per display, then one for all displays when the peer shows
// several at once; in the toolbar's row (`rowMode`) none has a tooltip.
QList<MonitorButton> monitorButtons(int displayCount, bool multiUi, bool rowMode);

// The monitor slot holds buttons only while privacy mode is off and the peer
// has more than one display.
bool monitorsShown(const QString& privacyState, int displayCount);

// What choosing display `index` does.
enum class Choice { nothing, ownWindow, sameTab };
Choice choose(int index, int current, bool multiUi, bool individualWindows);

// The cycle button: the display after `current`, back to the first past the
// last (and from all displays); its label reads 0 while all are shown.
int nextDisplay(int current, int count);
QString cycleLabel(int current, int count);

// The map of the peer's displays, 32 high, the current one filled with
// `highlight`; none when there is nothing to draw.
std::optional<QPixmap> drawMonitorMap(const QList<toolbar::DisplayBox>& displays,
                                      const std::optional<QRectF>& bounds, int current, const QColor& highlight);

} // namespace monitors

// The toolbar's monitor slot: one button whose menu lists the displays (and,
// for a peer of several UI sessions, the map of all and the choice of own
// windows), or with "show_monitors_toolbar" the display buttons in the row
// itself; nothing for one display or with privacy mode on. `relayout` runs
// whenever the slot changed its width.
class ToolbarMonitors : public QWidget {
    Q_OBJECT
public:
    ToolbarMonitors(FFI& ffi, std::function<void()> relayout, QWidget* parent);

    // The buttons shown in the row (one for the menu, or one per display).
    QList<MenuButton*> rowButtons() const;
    // Picks display `index` as a button of the menu or of the row does.
    void choose(int index, bool rowMode);
    // The menu's content, for the button that opens it.
    void fillMenu(QMenu& menu);

private:
    struct Key {
        int count = 0;
        int current = 0;
        bool multiUi = false;
        bool shown = false;
        bool rowMode = false;
        // Where the displays are and their scales: what the map draws.
        QList<QRectF> places;
        QList<double> scales;
        bool operator==(const Key&) const = default;
    };
    Key currentKey();
    void refresh();
    void rebuild(const Key& key);
    int currentDisplay() const;
    MenuButton* displayButton(const monitors::MonitorButton& b, bool rowMode, QWidget* parent);

    FFI& ffi_;
    std::function<void()> relayout_;
    std::optional<Key> built_;
    QPointer<ObservableInt> currentState_;
    QPointer<ObservableText> privacyState_;
};

// The handle's cycle button "  n/N" over a monitor picture: steps the session
// to the next display.
class CycleMonitorButton : public QToolButton {
    Q_OBJECT
public:
    CycleMonitorButton(FFI& ffi, QWidget* parent);
    QString label() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override;

private:
    void follow();
    int count() const;
    int current() const;

    FFI& ffi_;
    QPointer<ObservableInt> currentState_;
};

} // namespace app
