/*
 * Shows a terminal emulator's cells in a scroll area and feeds keys, mouse and wheel back to it.
 * Output arrives as the damaged signal, which starts a timer; when it fires, the scroll bar is
 * brought in step with the scroll-back and paintEvent reads the cells afresh. The scroll bar's
 * value decides which rows are in view, and painting and hit testing both go through topRow.
 * followOutput_ says whether new output keeps the view at the bottom: scrolling recomputes it,
 * typing and pasting set it.
 */
#include "widgets/terminal/terminal_view.h"

#include "models/terminal/terminal_emulator.h"
#include "widgets/base/plain_text.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QWheelEvent>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include <cstdlib>

namespace app {
namespace {

constexpr int kFontPixels = 13;
constexpr double kLineHeight = 1.2;
constexpr int kMarginX = 5;
constexpr int kMarginY = 2;
constexpr double kOpacity = 0.7;
constexpr QRgb kCursorColor = qRgba(0xAE, 0xAF, 0xAD, 0xAA);

QFont terminalFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Monaco"),
                      QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"), QStringLiteral("Courier New"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("Noto Sans Mono CJK TC"),
                      QStringLiteral("Noto Sans Mono CJK KR"), QStringLiteral("Noto Sans Mono CJK JP"),
                      QStringLiteral("Noto Sans Mono CJK HK"), QStringLiteral("Noto Color Emoji"),
                      QStringLiteral("Noto Sans Symbols"), QStringLiteral("monospace"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(kFontPixels);
    return font;
}

} // namespace

// The emulator is held by reference and has to outlive the view.
TerminalView::TerminalView(TerminalEmulator& terminal, QWidget* parent) : QAbstractScrollArea(parent), terminal_(terminal)
{
    setObjectName(QStringLiteral("terminalView"));
    QFont cellFont = terminalFont();
    // Whole-pixel cells: the spacing makes up what the font's advance lacks,
    // so a run of text drawn at once keeps to the cells.
    const qreal advance = QFontMetricsF(cellFont).horizontalAdvance(QLatin1Char('M'));
    // An advance of 7.8 gives cells 8 wide and a letter spacing of 0.2. At least 1, because the
    // width is a divisor later.
    cellWidth_ = std::max(1, static_cast<int>(std::ceil(advance)));
    cellFont.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth_ - advance);
    setFont(cellFont);
    const QFontMetrics metrics(font());
    // 13 * 1.2 = 15.6, rounded up to 16. The ascent then centres the font's own height in the
    // cell: a height of 12 with an ascent of 10 puts the baseline at 10 + 2 = 12.
    cellHeight_ = static_cast<int>(std::ceil(kFontPixels * kLineHeight));
    ascent_ = metrics.ascent() + (cellHeight_ - metrics.height()) / 2;
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(kMarginX, kMarginY, kMarginX, kMarginY);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // Neither widget fills its own ground, so what lies behind can show through the partly
    // transparent one that paintEvent lays down.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // One repaint per screen refresh, however much output came in between.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // A missing screen or a refresh rate of 1 or less counts as 60 Hz, which makes the interval 16
    // ms.
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60.0;
    repaint_.setSingleShot(true);
    repaint_.setInterval(static_cast<int>(1000.0 / rate));
    connect(&repaint_, &QTimer::timeout, this, [this] {
        syncScrollBar();
        viewport()->update();
    });
    connect(&terminal_, &TerminalEmulator::damaged, this, &TerminalView::scheduleRepaint);
    syncScrollBar();
    if (!terminal_.unavailable().isEmpty()) {
        showUnavailable();
    }
}

void TerminalView::showUnavailable()
{
    // Said where the terminal's text would be, in its colours; the message
    // names a library, never markup.
    QLabel* reason = plainLabel(terminal_.unavailable(), viewport());
    reason->setObjectName(QStringLiteral("terminalUnavailable"));
    reason->setWordWrap(true);
    reason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette colours = reason->palette();
    const QColor text = QColor::fromRgb(terminal_.palette().foreground);
    // Selectable text is drawn in the Text role, plain labels in WindowText.
    colours.setColor(QPalette::WindowText, text);
    colours.setColor(QPalette::Text, text);
    reason->setPalette(colours);
    auto* layout = new QVBoxLayout(viewport());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(reason);
}

void TerminalView::scheduleRepaint()
{
    // A running timer is left alone. Restarting it on each signal would put the repaint off for as
    // long as output kept coming.
    if (!repaint_.isActive()) {
        repaint_.start();
    }
}

void TerminalView::syncScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    const int lines = terminal_.scrollbackLines();
    // With signals blocked, the changes below do not reach scrollContentsBy, which would take them
    // for the user's scrolling and recompute followOutput_.
    const QSignalBlocker block(bar);
    bar->setRange(0, lines);
    bar->setPageStep(std::max(1, terminal_.rows()));
    // When not following, the value stays put. It counts from the oldest line, so the same text
    // remains in view while the scroll-back grows.
    if (followOutput_) {
        bar->setValue(lines);
    }
}

int TerminalView::topRow() const
{
    // Row 0 is the first row of the live screen and negative rows lie in the scroll-back: a value
    // of 90 with 100 lines gives -10, and the bottom gives 0.
    return verticalScrollBar()->value() - terminal_.scrollbackLines();
}

bool TerminalView::atBottom() const
{
    return verticalScrollBar()->value() >= terminal_.scrollbackLines();
}

void TerminalView::scrollContentsBy(int, int)
{
    // Scrolling up stops the view from following output, and coming back to the bottom resumes it.
    followOutput_ = atBottom();
    viewport()->update();
}

void TerminalView::fitTerminal()
{
    const QSize area = viewport()->size();
    // Only whole cells count: with cells of 8 by 16, an area of 803 by 400 gives 100 columns and
    // 25 rows, and 3 pixels stay spare. An area smaller than a cell gives 0.
    const int columns = area.width() / cellWidth_;
    const int rows = area.height() / cellHeight_;
    terminal_.resize(rows, columns, area.width(), area.height());
    syncScrollBar();
}

void TerminalView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    fitTerminal();
}

void TerminalView::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    // Applies to everything painted below, text and cursor included.
    p.setOpacity(kOpacity);
    const TerminalPalette& palette = terminal_.palette();
    p.fillRect(viewport()->rect(), QColor::fromRgb(palette.background));
    p.setFont(font());
    const int top = topRow();
    const int rows = std::max(1, terminal_.rows());
    const int columns = std::max(1, terminal_.columns());
    // One more than fits whole, for a row cut off at the bottom edge, but no more than the
    // terminal has.
    const int visibleRows = std::min(rows, viewport()->height() / cellHeight_ + 1);
    for (int r = 0; r < visibleRows; ++r) {
        const int row = top + r;
        const int y = r * cellHeight_;
        int c = 0;
        while (c < columns) {
            const TerminalCell first = terminal_.cell(row, c);
            const bool selected = terminal_.isSelected(row, c);
            QRgb fg = first.reverse ? first.bg : first.fg;
            QRgb bg = first.reverse ? first.fg : first.bg;
            // Cells on the default ground are not filled again: a second fill at 0.7 over the
            // first would cover 91 percent instead of 70.
            const bool paintBg = first.reverse || !first.defaultBg;
            // A run of cells drawn alike goes out as one string.
            QString run;
            int end = c;
            // The first cell matches itself, so each run has at least one cell and the outer loop
            // moves on.
            while (end < columns) {
                const TerminalCell cell = terminal_.cell(row, end);
                if (cell.fg != first.fg || cell.bg != first.bg || cell.defaultBg != first.defaultBg ||
                    cell.bold != first.bold || cell.italic != first.italic || cell.underline != first.underline ||
                    cell.reverse != first.reverse || terminal_.isSelected(row, end) != selected) {
                    break;
                }
                // A cell of width 0 adds no text but still widens the box, as the second half of a
                // double-width character does. An empty cell becomes a space, so that the text
                // after it keeps its column.
                if (cell.width != 0) {
                    run += cell.ch ? cell.text() : QStringLiteral(" ");
                }
                ++end;
            }
            const QRect box(c * cellWidth_, y, (end - c) * cellWidth_, cellHeight_);
            if (paintBg) {
                p.fillRect(box, QColor::fromRgb(bg));
            }
            if (selected) {
                p.fillRect(box, QColor::fromRgba(kCursorColor));
            }
            if (!run.trimmed().isEmpty()) {
                QFont f = font();
                f.setBold(first.bold);
                f.setItalic(first.italic);
                f.setUnderline(first.underline);
                p.setFont(f);
                p.setPen(QColor::fromRgb(fg));
                p.drawText(QPoint(box.left(), y + ascent_), run);
            }
            c = end;
        }
    }
    const QPoint cursor = terminal_.cursor();
    // The cursor's row counts from the live screen: row 5 with top at -10 is drawn on view row 15.
    // Scrolled out of view, or without focus, it is not drawn.
    if (hasFocus() && terminal_.cursorVisible() && cursor.y() - top >= 0 && cursor.y() - top < visibleRows) {
        p.fillRect(QRect(cursor.x() * cellWidth_, (cursor.y() - top) * cellHeight_, cellWidth_, cellHeight_),
                   QColor::fromRgba(kCursorColor));
    }
    ++paints_;
    emit painted();
}

void TerminalView::keyPressEvent(QKeyEvent* event)
{
    // Set before syncScrollBar, which then brings a scrolled-back view down to the live screen.
    followOutput_ = true;
    terminal_.keyPress(event->key(), event->modifiers(), event->text());
    syncScrollBar();
    event->accept();
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false; // Tab belongs to the shell
}

QPoint TerminalView::cellAt(const QPoint& pos) const
{
    // Clamped because a drag can leave the viewport. The column may equal columns(), one past the
    // last cell, when the pointer is in the spare pixels at the right; the row stays within the
    // screen's rows.
    const int column = std::clamp(pos.x() / cellWidth_, 0, std::max(0, terminal_.columns()));
    const int row = std::clamp(pos.y() / cellHeight_, 0, std::max(0, terminal_.rows() - 1));
    return {column, topRow() + row};
}

int TerminalView::mouseButtonOf(Qt::MouseButton button) const
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    case Qt::RightButton:
        return 3;
    default:
        return 0;
    }
}

void TerminalView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    // Handled ahead of mouse reporting, so a right press copies or pastes even when a program has
    // asked for the mouse; mouseReleaseEvent leaves out its release to match.
    if (event->button() == Qt::RightButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (terminal_.hasSelection()) {
            clipboard->setText(terminal_.selectedText());
            terminal_.clearSelection();
        } else if (const QString text = clipboard->text(); !text.isEmpty()) {
            followOutput_ = true;
            terminal_.paste(text);
        }
        return;
    }
    const QPoint at = cellAt(event->position().toPoint());
    if (terminal_.mouseReporting() && !(event->modifiers() & Qt::ShiftModifier)) {
        // Taking topRow() off again undoes what cellAt added: the program gets the row as counted
        // from the top of the view.
        terminal_.mouseButton(at.y() - topRow(), at.x(), mouseButtonOf(event->button()), true, event->modifiers());
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A click without a move only clears the selection, since setSelection is first called
        // from mouseMoveEvent.
        terminal_.clearSelection();
        anchor_ = terminal_.pointAt(at.y(), at.x());
        selecting_ = true;
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = cellAt(event->position().toPoint());
    if (selecting_) {
        // From the press to the cell under the pointer, both included.
        const TerminalPoint here = terminal_.pointAt(at.y(), at.x());
        // The end column is exclusive, hence the + 1, and the earlier point goes first. Pressed at
        // column 3 and dragged to 7, the selection runs from 3 to 8; dragged back to 1, from 1 to
        // 4.
        if (here < anchor_) {
            terminal_.setSelection(here, {anchor_.line, anchor_.column + 1});
        } else {
            terminal_.setSelection(anchor_, {here.line, here.column + 1});
        }
        return;
    }
    if (terminal_.mouseReporting() && !selecting_) {
        terminal_.mouseMove(at.y() - topRow(), at.x(), event->modifiers());
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint at = cellAt(event->position().toPoint());
    // The release that ends a selection is not reported, so selecting_ may be cleared only after
    // this test.
    if (terminal_.mouseReporting() && !selecting_ && event->button() != Qt::RightButton) {
        terminal_.mouseButton(at.y() - topRow(), at.x(), mouseButtonOf(event->button()), false, event->modifiers());
    }
    selecting_ = false;
}

void TerminalView::wheelEvent(QWheelEvent* event)
{
    // A program that asked for the mouse gets the wheel as buttons 4 (up)
    // and 5 (down), one press per step; with Shift held, or without such a
    // program, the wheel scrolls the scroll-back.
    if (!terminal_.mouseReporting() || (event->modifiers() & Qt::ShiftModifier)) {
        // Drops a part step left from reporting, so it cannot count towards a later press.
        wheelRest_ = 0;
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
    wheelRest_ += event->angleDelta().y();
    const QPoint at = cellAt(event->position().toPoint());
    // A step is 120. A delta of 300 sends two presses and keeps 60, and small touchpad deltas add
    // up: three of 50 send one press and keep 30.
    while (std::abs(wheelRest_) >= QWheelEvent::DefaultDeltasPerStep) {
        const bool up = wheelRest_ > 0;
        terminal_.mouseButton(at.y() - topRow(), at.x(), up ? 4 : 5, true, event->modifiers());
        wheelRest_ += up ? -QWheelEvent::DefaultDeltasPerStep : QWheelEvent::DefaultDeltasPerStep;
    }
}

void TerminalView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The cursor is painted only with focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void TerminalView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // Lets the user type as soon as the terminal appears, without clicking it first.
    setFocus(Qt::OtherFocusReason);
}

} // namespace app
