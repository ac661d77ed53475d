#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRgb>
#include <QString>

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace app {

// One character cell as the view paints it.
struct TerminalCell {
    char32_t ch = 0; // 0: blank
    QRgb fg = 0;
    QRgb bg = 0;
    bool defaultBg = true;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
    quint8 width = 1; // 2 for the first cell of a wide character, 0 for the cell it covers
    // Combining marks drawn on `ch` (an accent, a vowel sign), in order; 0 ends them.
    static constexpr int kMaxMarks = 3;
    char32_t marks[kMaxMarks] = {};

    // The character with its marks; empty for a blank.
    QString text() const;
};

// The sixteen colours and the defaults a terminal draws with.
struct TerminalPalette {
    QRgb foreground = 0xFFCCCCCC;
    QRgb background = 0xFF1E1E1E;
    QList<QRgb> colors; // 16: the eight colours, then their bright forms
};

// A point of the terminal's text: `line` counts from the oldest line kept
// in the scroll-back, so it stays put while output scrolls.
struct TerminalPoint {
    qint64 line = 0;
    int column = 0;
    auto operator<=>(const TerminalPoint&) const = default;
};

// The terminal emulator's state: libvterm interprets what the peer sends,
// the screen lies in libvterm, the lines that scrolled off in a ring of our
// own. What keys, pastes and mouse reports produce comes out of `onOutput`,
// one call per action; a new size is told to `onResize`. Selection (the
// view's controller) is kept here as two points. Output that asks to set
// the clipboard or to open a link is not acted on (libvterm hands such
// sequences to nobody).
class TerminalEmulator : public QObject {
    Q_OBJECT
public:
    explicit TerminalEmulator(int rows = 24, int columns = 80, int scrollbackLimit = 10000,
                              QObject* parent = nullptr);
    ~TerminalEmulator() override;

    std::function<void(const QString& text)> onOutput;
    std::function<void(int columns, int rows, int pixelWidth, int pixelHeight)> onResize;

    // Why this terminal cannot emulate (libvterm missing or of another
    // version), empty when it can. Without it the screen stays blank and
    // input goes nowhere.
    const QString& unavailable() const { return unavailable_; }

    // The size last given, which may be below 1 (a view not laid out yet);
    // the emulator itself keeps at least one row and column.
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int scrollbackLimit() const { return scrollbackLimit_; }
    int scrollbackLines() const { return static_cast<int>(scrollback_.size()); }
    // Lines dropped from the ring's front so far.
    qint64 droppedLines() const { return dropped_; }

    void setPalette(const TerminalPalette& palette);
    const TerminalPalette& palette() const { return palette_; }

    // Output of the remote side.
    void write(const QByteArray& utf8);
    void write(const QString& text) { write(text.toUtf8()); }
    // A new size in cells (values below 1 are kept as 1 for the emulator)
    // and pixels; `onResize` hears the values as given.
    void resize(int rows, int columns, int pixelWidth, int pixelHeight);

    // Row `row` of the text: negative rows are the scroll-back (-1 the
    // newest), 0 to rows() - 1 the screen.
    TerminalCell cell(int row, int column) const;
    QString lineText(int row) const;
    QPoint cursor() const { return cursor_; }
    bool cursorVisible() const { return cursorVisible_; }
    // The program asked for mouse reports.
    bool mouseReporting() const { return mouseMode_ != 0; }

    // A key with Qt's key code, modifiers and text.
    void keyPress(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    // Text pasted by the user; bracketed when the program asked for it.
    void paste(const QString& text);
    void mouseButton(int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers);
    void mouseMove(int row, int column, Qt::KeyboardModifiers modifiers);

    // The selection, between two points (either order).
    void setSelection(TerminalPoint from, TerminalPoint to);
    void clearSelection();
    bool hasSelection() const { return hasSelection_ && selFrom_ != selTo_; }
    bool isSelected(int row, int column) const;
    QString selectedText() const;
    // The row (as cell() counts) of a point, and back.
    TerminalPoint pointAt(int row, int column) const;
    int rowOf(const TerminalPoint& p) const;

signals:
    // Cells, the cursor or the scroll-back changed; views redraw at their pace.
    void damaged();

private:
    // libvterm's callbacks, which reach the members below.
    friend struct TerminalEmulatorCallbacks;

    void start();
    // An empty cell in the palette's colours.
    TerminalCell blankCell() const;
    TerminalCell convert(const void* vtermCell) const;
    // Columns from..to - 1 of a row, without trailing blanks.
    QString textOf(int row, int from, int to) const;
    void flushOutput();
    void applyPalette();
    void changed();
    int gridRows() const { return std::max(1, rows_); }
    int gridColumns() const { return std::max(1, columns_); }

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    QString unavailable_;
    int rows_;
    int columns_;
    int scrollbackLimit_;
    std::deque<std::vector<TerminalCell>> scrollback_;
    qint64 dropped_ = 0;
    QPoint cursor_;
    bool cursorVisible_ = true;
    int mouseMode_ = 0;
    TerminalPalette palette_;
    QByteArray pendingOutput_;
    bool hasSelection_ = false;
    TerminalPoint selFrom_;
    TerminalPoint selTo_;
};

// The colours of the terminal page: the dark palette.
TerminalPalette darkTerminalPalette();

} // namespace app
