#pragma once

#include "models/terminal/terminal_emulator.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTimer>

namespace app {

// Paints a terminal emulator's cells: 13-pixel monospace with a line height
// of 1.2, margins of 5 beside and 2 above and below, the emulator's palette
// at opacity 0.7 over the page, a block cursor only while focused, and the
// scroll-back above the screen. Keys, pastes and mouse reports go to the
// emulator, whose output the model sends on; the view fits the emulator to
// its area. A right click copies and clears the selection, or pastes the
// clipboard's text when nothing is selected. Redraws are coalesced to the
// screen's refresh rate.
class TerminalView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TerminalView(TerminalEmulator& terminal, QWidget* parent = nullptr);

    QSize cellSize() const { return {cellWidth_, cellHeight_}; }
    // Repaints drawn so far, for tests and benchmarks that wait for the screen.
    quint64 paintCount() const { return paints_; }
    // The first row (as the emulator counts) the view shows.
    int topRow() const;
    // Whether the view follows the newest output.
    bool atBottom() const;

signals:
    // A repaint finished.
    void painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void scheduleRepaint();
    void showUnavailable();
    void syncScrollBar();
    void fitTerminal();
    QPoint cellAt(const QPoint& viewportPos) const;
    int mouseButtonOf(Qt::MouseButton button) const;

    TerminalEmulator& terminal_;
    QTimer repaint_;
    // Wheel movement short of a whole step, reported once it adds up.
    int wheelRest_ = 0;
    int cellWidth_ = 8;
    int cellHeight_ = 16;
    int ascent_ = 12;
    bool selecting_ = false;
    TerminalPoint anchor_;
    bool followOutput_ = true;
    quint64 paints_ = 0;
};

} // namespace app
