#pragma once

#include "widgets/session/draggable_positions.h"

#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace app {

// A floating window of fixed size over a session view, at the top-left
// corner its stored position holds. Its content moves it by calling the
// pan handler with each drag delta; it stays inside its parent and, with
// `checkKeyboard`, above the on-screen keyboard.
class Draggable : public QWidget {
    Q_OBJECT
public:
    using PanHandler = std::function<void(QPointF delta)>;
    // Builds the content (a child of `parent`) that calls the handler.
    using Builder = std::function<QWidget*(QWidget* parent, PanHandler onPanUpdate)>;

    struct Options {
        bool checkKeyboard = false;
        QSizeF size;
        // Told of every drag move (the chat window's model keeps it).
        std::function<void(QPointF)> onMoved;
    };

    Draggable(DraggableKeyPosition& position, Options options, const Builder& builder, QWidget* parent);

    // One drag update: moves by the delta, clamped to the parent, right and
    // bottom edges first, so a window larger than its parent keeps those on it.
    void onPanUpdate(QPointF delta);
    // One look at the keyboard inset `bottomInset` (0 when none): the first
    // look that sees the keyboard remembers the top, a later one lifts the
    // window above it, and the keyboard going away puts it back.
    void checkKeyboard(double bottomInset);
    // Places the window where its position says.
    void relayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSizeF media() const;
    void moveTo(QPointF pos);

    QPointer<DraggableKeyPosition> position_;
    Options options_;
    bool lastKeyboardVisible_ = false;
    double savedTop_ = 0;
    double lastBottomInset_ = 0;
};

// A content area that turns a mouse drag into pan updates (in global
// coordinates, so the window moving under the pointer does not feed back).
class PanArea : public QWidget {
    Q_OBJECT
public:
    PanArea(Draggable::PanHandler onPanUpdate, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Draggable::PanHandler onPanUpdate_;
    std::optional<QPointF> last_;
};

} // namespace app
