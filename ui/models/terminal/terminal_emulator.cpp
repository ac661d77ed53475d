/*
 * Runs a terminal on libvterm and adds scrollback, selection and input handling. Program output
 * enters through write; libvterm then calls back into TerminalEmulatorCallbacks, which updates the
 * cursor, mouse mode and scrollback and signals damage. Bytes going the other way, from keys,
 * pastes, the mouse or libvterm's own answers, gather in pendingOutput_ until flushOutput hands
 * them to onOutput. Rows from 0 up are the live grid and negative rows the scrollback, with -1 the
 * newest line; selections use line numbers that survive scrolling. If libvterm cannot be used, vt_
 * and screen_ are null, input does nothing and the grid reads as blank.
 */
#include "models/terminal/terminal_emulator.h"

#include "models/base/system_function.h"

#include <vterm.h>

#include <algorithm>

namespace app {
namespace {

// libvterm is opened with the first terminal; the calls below go through these.
#define VTERM_FUNCTION(name) const SystemFunction<decltype(::name)> name{"vterm", 0, #name}
// Each wrapper has the name of the function it stands for, so unqualified calls in this namespace
// find it before the global declaration. A further libvterm function needs its own line here,
// unless vterm.h defines it inline.
VTERM_FUNCTION(vterm_free);
VTERM_FUNCTION(vterm_input_write);
VTERM_FUNCTION(vterm_keyboard_end_paste);
VTERM_FUNCTION(vterm_keyboard_key);
VTERM_FUNCTION(vterm_keyboard_start_paste);
VTERM_FUNCTION(vterm_keyboard_unichar);
VTERM_FUNCTION(vterm_mouse_button);
VTERM_FUNCTION(vterm_mouse_move);
VTERM_FUNCTION(vterm_new);
VTERM_FUNCTION(vterm_obtain_screen);
VTERM_FUNCTION(vterm_obtain_state);
VTERM_FUNCTION(vterm_output_set_callback);
VTERM_FUNCTION(vterm_screen_convert_color_to_rgb);
VTERM_FUNCTION(vterm_screen_enable_altscreen);
VTERM_FUNCTION(vterm_screen_flush_damage);
VTERM_FUNCTION(vterm_screen_get_cell);
VTERM_FUNCTION(vterm_screen_reset);
VTERM_FUNCTION(vterm_screen_set_callbacks);
VTERM_FUNCTION(vterm_screen_set_damage_merge);
VTERM_FUNCTION(vterm_set_size);
VTERM_FUNCTION(vterm_set_utf8);
VTERM_FUNCTION(vterm_state_set_default_colors);
VTERM_FUNCTION(vterm_state_set_palette_color);
#undef VTERM_FUNCTION

} // namespace

// libvterm's C callbacks, which get the emulator back through the user pointer. Returning 1
// reports the event as handled; popLine's 0 says there is no line to give back.
struct TerminalEmulatorCallbacks {
    static TerminalEmulator& of(void* user) { return *static_cast<TerminalEmulator*>(user); }

    static int damage(VTermRect, void* user)
    {
        of(user).changed();
        return 1;
    }
    static int moveCursor(VTermPos pos, VTermPos, int visible, void* user)
    {
        TerminalEmulator& t = of(user);
        // QPoint takes x first: row 3, column 10 becomes (10, 3).
        t.cursor_ = QPoint(pos.col, pos.row);
        t.cursorVisible_ = visible != 0;
        t.changed();
        return 1;
    }
    static int termProp(VTermProp prop, VTermValue* value, void* user)
    {
        TerminalEmulator& t = of(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) {
            t.cursorVisible_ = value->boolean != 0;
            t.changed();
        } else if (prop == VTERM_PROP_MOUSE) {
            t.mouseMode_ = value->number;
        }
        return 1;
    }
    // Takes the line that scrolls off the top of the screen into the scrollback as its newest
    // entry.
    static int pushLine(int cols, const VTermScreenCell* cells, void* user)
    {
        TerminalEmulator& t = of(user);
        // Trailing blanks take no room in the ring, and are not converted.
        int used = cols;
        // A blank with a coloured background is kept, as its colour would otherwise be lost.
        while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg)) {
            --used;
        }
        std::vector<TerminalCell> line;
        if (!t.scrollback_.empty() && static_cast<int>(t.scrollback_.size()) >= t.scrollbackLimit_) {
            // The oldest line goes, and its room takes the new one.
            line = std::move(t.scrollback_.front());
            t.scrollback_.pop_front();
            // Counting dropped lines keeps the numbers from pointAt valid: one line goes from the
            // front and dropped_ grows by one, so the remaining lines keep theirs.
            ++t.dropped_;
            line.clear();
        }
        line.reserve(static_cast<size_t>(used));
        for (int c = 0; c < used; ++c) {
            line.push_back(t.convert(&cells[c]));
        }
        t.scrollback_.push_back(std::move(line));
        // Reached with a limit of 0: the ring was empty above, so the new line is added, dropped
        // at once and still counted.
        if (static_cast<int>(t.scrollback_.size()) > t.scrollbackLimit_) {
            t.scrollback_.pop_front();
            ++t.dropped_;
        }
        t.changed();
        return 1;
    }
    // Gives the newest scrollback line back to the screen, as when the window grows taller. Its
    // number stays valid: the scrollback is one shorter, and the line moves from row -1 to row 0.
    static int popLine(int cols, VTermScreenCell* cells, void* user)
    {
        TerminalEmulator& t = of(user);
        if (t.scrollback_.empty()) {
            return 0;
        }
        const std::vector<TerminalCell> line = std::move(t.scrollback_.back());
        t.scrollback_.pop_back();
        // The stored line may be shorter than `cols`, since pushLine cut its trailing blanks or
        // the window was narrower; the rest is filled with default-coloured blanks.
        for (int c = 0; c < cols; ++c) {
            VTermScreenCell& out = cells[c];
            out = VTermScreenCell{};
            out.width = 1;
            vterm_color_rgb(&out.fg, qRed(t.palette_.foreground), qGreen(t.palette_.foreground),
                            qBlue(t.palette_.foreground));
            // Set after vterm_color_rgb, which overwrites the type and would clear the flag.
            out.fg.type |= VTERM_COLOR_DEFAULT_FG;
            vterm_color_rgb(&out.bg, qRed(t.palette_.background), qGreen(t.palette_.background),
                            qBlue(t.palette_.background));
            out.bg.type |= VTERM_COLOR_DEFAULT_BG;
            if (c < static_cast<int>(line.size())) {
                const TerminalCell& in = line[static_cast<size_t>(c)];
                out.chars[0] = in.ch;
                for (int m = 0; m < TerminalCell::kMaxMarks && m + 1 < VTERM_MAX_CHARS_PER_CELL; ++m) {
                    out.chars[m + 1] = in.marks[m];
                }
                out.width = static_cast<char>(in.width == 0 ? 1 : in.width);
                vterm_color_rgb(&out.fg, qRed(in.fg), qGreen(in.fg), qBlue(in.fg));
                // Writing a colour clears the default flag, so a default background is left as
                // prepared above.
                if (!in.defaultBg) {
                    vterm_color_rgb(&out.bg, qRed(in.bg), qGreen(in.bg), qBlue(in.bg));
                }
                out.attrs.bold = in.bold;
                out.attrs.italic = in.italic;
                out.attrs.underline = in.underline ? 1 : 0;
                out.attrs.reverse = in.reverse;
            }
        }
        t.changed();
        return 1;
    }
    // Just collects, since libvterm is still inside a call here. Delivery waits for flushOutput,
    // so onOutput can call the emulator again without re-entering libvterm.
    static void output(const char* bytes, size_t length, void* user)
    {
        of(user).pendingOutput_.append(bytes, static_cast<qsizetype>(length));
    }
};

namespace {

VTermColor rgb(QRgb c)
{
    VTermColor v;
    vterm_color_rgb(&v, static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)),
                    static_cast<uint8_t>(qBlue(c)));
    return v;
}

// Other Qt modifiers, such as Meta and the keypad flag, are dropped: libvterm has just these
// three.
VTermModifier modifiersOf(Qt::KeyboardModifiers m)
{
    int v = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier) {
        v |= VTERM_MOD_SHIFT;
    }
    if (m & Qt::AltModifier) {
        v |= VTERM_MOD_ALT;
    }
    if (m & Qt::ControlModifier) {
        v |= VTERM_MOD_CTRL;
    }
    return static_cast<VTermModifier>(v);
}

// VTERM_KEY_NONE means the key has no code of its own, and keyPress goes on to letters and text.
VTermKey vtermKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
        return VTERM_KEY_ENTER;
    case Qt::Key_Enter:
        return VTERM_KEY_KP_ENTER;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab; Shift still arrives in the modifiers and tells the two
    // apart.
    case Qt::Key_Backtab:
        return VTERM_KEY_TAB;
    case Qt::Key_Backspace:
        return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape:
        return VTERM_KEY_ESCAPE;
    case Qt::Key_Up:
        return VTERM_KEY_UP;
    case Qt::Key_Down:
        return VTERM_KEY_DOWN;
    case Qt::Key_Left:
        return VTERM_KEY_LEFT;
    case Qt::Key_Right:
        return VTERM_KEY_RIGHT;
    case Qt::Key_Insert:
        return VTERM_KEY_INS;
    case Qt::Key_Delete:
        return VTERM_KEY_DEL;
    case Qt::Key_Home:
        return VTERM_KEY_HOME;
    case Qt::Key_End:
        return VTERM_KEY_END;
    case Qt::Key_PageUp:
        return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown:
        return VTERM_KEY_PAGEDOWN;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // Qt numbers the function keys in sequence, so F1 gives 1 and F12 gives 12.
        return static_cast<VTermKey>(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    }
    return VTERM_KEY_NONE;
}

} // namespace

TerminalEmulator::TerminalEmulator(int rows, int columns, int scrollbackLimit, QObject* parent)
    : QObject(parent), rows_(rows), columns_(columns),
      scrollbackLimit_(std::max(0, scrollbackLimit)), palette_(darkTerminalPalette())
{
    try {
        // Throws when a libvterm function cannot be used, possibly after vt_ was created, so the
        // handler has to undo a partial start.
        start();
    } catch (const std::exception& e) {
        // libvterm is missing or not the version we were built for: the
        // terminal cannot emulate anything, and says why instead of taking
        // the whole program down with it.
        unavailable_ = QString::fromUtf8(e.what());
        // The screen belongs to vt_ and goes with it, so the pointer must not stay behind.
        screen_ = nullptr;
        if (vt_) {
            try {
                vterm_free(vt_);
            } catch (const std::exception&) {
                // A library without vterm_free keeps its few bytes.
            }
            vt_ = nullptr;
        }
    }
}

// The callbacks are installed before the reset, so the state it sets up reaches the cursor and
// mouse fields.
void TerminalEmulator::start()
{
    vt_ = vterm_new(gridRows(), gridColumns());
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &TerminalEmulatorCallbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    // Static because libvterm keeps the pointer and does not copy the table. The entries follow
    // the field order of VTermScreenCallbacks; a null one is an event not listened to.
    static const VTermScreenCallbacks callbacks = {
        &TerminalEmulatorCallbacks::damage,
        nullptr,
        &TerminalEmulatorCallbacks::moveCursor,
        &TerminalEmulatorCallbacks::termProp,
        nullptr,
        nullptr,
        &TerminalEmulatorCallbacks::pushLine,
        &TerminalEmulatorCallbacks::popLine,
    };
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    // Damage is merged and held back until flushed, so write and resize flush it themselves;
    // otherwise the last changes could go unsignalled.
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    // Lets full-screen programs draw on a second buffer and restore the earlier screen when they
    // leave.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    applyPalette();
}

TerminalEmulator::~TerminalEmulator()
{
    if (vt_) {
        vterm_free(vt_);
    }
}

// Sets at most the first 16 colours; a shorter palette leaves the other indexes as they were.
void TerminalEmulator::applyPalette()
{
    if (!vt_) {
        return;
    }
    VTermState* state = vterm_obtain_state(vt_);
    const VTermColor fg = rgb(palette_.foreground);
    const VTermColor bg = rgb(palette_.background);
    vterm_state_set_default_colors(state, &fg, &bg);
    for (int i = 0; i < palette_.colors.size() && i < 16; ++i) {
        const VTermColor c = rgb(palette_.colors[i]);
        vterm_state_set_palette_color(state, i, &c);
    }
}

// The palette is kept even without libvterm, as blankCell reads it. Scrollback lines keep the RGB
// values they were converted with.
void TerminalEmulator::setPalette(const TerminalPalette& palette)
{
    palette_ = palette;
    applyPalette();
    changed();
}

void TerminalEmulator::changed()
{
    emit damaged();
}

void TerminalEmulator::flushOutput()
{
    if (pendingOutput_.isEmpty()) {
        return;
    }
    const QString text = QString::fromUtf8(pendingOutput_);
    // Cleared before the call, so an onOutput that leads back here does not send the same bytes
    // twice. Without a receiver the bytes are dropped.
    pendingOutput_.clear();
    if (onOutput) {
        onOutput(text);
    }
}

void TerminalEmulator::write(const QByteArray& utf8)
{
    if (utf8.isEmpty() || !vt_) {
        return;
    }
    vterm_input_write(vt_, utf8.constData(), static_cast<size_t>(utf8.size()));
    vterm_screen_flush_damage(screen_);
    // Answers the program asked for (cursor reports, device attributes).
    flushOutput();
}

void TerminalEmulator::resize(int rows, int columns, int pixelWidth, int pixelHeight)
{
    // Compared before the new size is stored, since gridRows() and gridColumns() report the
    // current one. Sizes below 1 count as 1, so going from 1 row to 0 is no grid change.
    const bool grid = std::max(1, rows) != gridRows() || std::max(1, columns) != gridColumns();
    rows_ = rows;
    columns_ = columns;
    if (grid && vt_) {
        vterm_set_size(vt_, gridRows(), gridColumns());
        vterm_screen_flush_damage(screen_);
        changed();
    }
    // Called even when the grid is unchanged, as the pixel size may differ; note that columns come
    // before rows here.
    if (onResize) {
        onResize(columns, rows, pixelWidth, pixelHeight);
    }
}

// Joins the base character with its marks up to the first zero: "e" followed by U+0301 gives two
// code points that display as one character.
QString TerminalCell::text() const
{
    if (!ch) {
        return {};
    }
    char32_t all[1 + kMaxMarks] = {ch};
    int n = 1;
    while (n <= kMaxMarks && marks[n - 1]) {
        all[n] = marks[n - 1];
        ++n;
    }
    return QString::fromUcs4(all, n);
}

TerminalCell TerminalEmulator::convert(const void* vtermCell) const
{
    const auto& in = *static_cast<const VTermScreenCell*>(vtermCell);
    TerminalCell out;
    out.ch = in.chars[0];
    // libvterm keeps a base character and its combining marks in one cell.
    for (int m = 0; out.ch && m < TerminalCell::kMaxMarks && m + 1 < VTERM_MAX_CHARS_PER_CELL && in.chars[m + 1]; ++m) {
        out.marks[m] = in.chars[m + 1];
    }
    // A negative width is stored as 0, which textOf skips as covered.
    out.width = static_cast<quint8>(in.width < 0 ? 0 : in.width);
    VTermColor fg = in.fg;
    VTermColor bg = in.bg;
    // Read before the conversion below, which works in place and drops the default flag.
    out.defaultBg = VTERM_COLOR_IS_DEFAULT_BG(&bg);
    vterm_screen_convert_color_to_rgb(screen_, &fg);
    vterm_screen_convert_color_to_rgb(screen_, &bg);
    out.fg = qRgb(fg.rgb.red, fg.rgb.green, fg.rgb.blue);
    out.bg = qRgb(bg.rgb.red, bg.rgb.green, bg.rgb.blue);
    out.bold = in.attrs.bold;
    out.italic = in.attrs.italic;
    out.underline = in.attrs.underline != 0;
    out.reverse = in.attrs.reverse;
    return out;
}

TerminalCell TerminalEmulator::blankCell() const
{
    TerminalCell blank;
    blank.fg = palette_.foreground;
    blank.bg = palette_.background;
    return blank;
}

// With 100 scrollback lines, row -1 is index 99, the newest, and row -100 is index 0. Row -101,
// like any position outside the grid, gives an empty cell without the palette's colours.
TerminalCell TerminalEmulator::cell(int row, int column) const
{
    if (row < 0) {
        const int index = static_cast<int>(scrollback_.size()) + row;
        if (index < 0 || column < 0) {
            return {};
        }
        const auto& line = scrollback_[static_cast<size_t>(index)];
        // pushLine cut the trailing blanks, so columns past the stored end are blank, not invalid.
        if (column >= static_cast<int>(line.size())) {
            return blankCell();
        }
        return line[static_cast<size_t>(column)];
    }
    if (row >= gridRows() || column < 0 || column >= gridColumns()) {
        return {};
    }
    if (!screen_) {
        return blankCell();
    }
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &c);
    return convert(&c);
}

// `to` is exclusive. Empty cells become spaces so that columns stay aligned, and then all trailing
// spaces go, including ones the program really wrote.
QString TerminalEmulator::textOf(int row, int from, int to) const
{
    QString text;
    for (int c = std::max(0, from); c < to && c < gridColumns(); ++c) {
        const TerminalCell cl = cell(row, c);
        if (cl.width == 0) {
            continue; // covered by the wide character before it
        }
        text += cl.ch ? cl.text() : QStringLiteral(" ");
    }
    while (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
    }
    return text;
}

QString TerminalEmulator::lineText(int row) const
{
    return textOf(row, 0, gridColumns());
}

// Tries keys with their own code first, then Ctrl with a letter, then the typed text; a key that
// gives none of these sends nothing.
void TerminalEmulator::keyPress(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (!vt_) {
        return;
    }
    const VTermModifier mod = modifiersOf(modifiers);
    if (const VTermKey k = vtermKey(key); k != VTERM_KEY_NONE) {
        vterm_keyboard_key(vt_, k, mod);
    } else if ((modifiers & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // With Ctrl held, the text may be a control character, so the letter is rebuilt from the
        // key: Ctrl+C passes 'c' with the Ctrl modifier, which libvterm encodes as byte 3.
        vterm_keyboard_unichar(vt_, static_cast<uint32_t>('a' + (key - Qt::Key_A)), mod);
    } else if (!text.isEmpty()) {
        // The text already carries Shift.
        const VTermModifier rest = static_cast<VTermModifier>(mod & ~VTERM_MOD_SHIFT);
        // Goes by code points, so a character outside the 16-bit range is sent whole and not as
        // two surrogates.
        for (const char32_t c : text.toUcs4()) {
            vterm_keyboard_unichar(vt_, c, rest);
        }
    }
    flushOutput();
}

void TerminalEmulator::paste(const QString& text)
{
    if (text.isEmpty() || !vt_) {
        return;
    }
    // Start and end produce the bracketed-paste marks if the program has asked for them, so both
    // must enclose the text.
    vterm_keyboard_start_paste(vt_);
    QString normalised = text;
    // Line ends become the carriage return that Enter sends. The pair is replaced first, or "\r\n"
    // would turn into two returns: "a\r\nb\nc" becomes "a\rb\rc".
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    for (const char32_t c : normalised.toUcs4()) {
        // Control characters go as they are: unichar would turn them into keys.
        if (c < 0x20) {
            // libvterm's output callback appends to the same buffer during its calls, so these
            // bytes keep their place among the others.
            pendingOutput_.append(static_cast<char>(c));
        } else {
            vterm_keyboard_unichar(vt_, c, VTERM_MOD_NONE);
        }
    }
    vterm_keyboard_end_paste(vt_);
    flushOutput();
}

void TerminalEmulator::mouseButton(int row, int column, int button, bool pressed, Qt::KeyboardModifiers modifiers)
{
    if (!vt_) {
        return;
    }
    // The move comes first because vterm_mouse_button takes no position and reports the one last
    // set.
    vterm_mouse_move(vt_, row, column, modifiersOf(modifiers));
    vterm_mouse_button(vt_, button, pressed, modifiersOf(modifiers));
    flushOutput();
}

void TerminalEmulator::mouseMove(int row, int column, Qt::KeyboardModifiers modifiers)
{
    if (!vt_) {
        return;
    }
    vterm_mouse_move(vt_, row, column, modifiersOf(modifiers));
    flushOutput();
}

TerminalPoint TerminalEmulator::pointAt(int row, int column) const
{
    return {dropped_ + static_cast<qint64>(scrollback_.size()) + row, column};
}

// The inverse of pointAt. A line already dropped gives a row below -scrollbackLines(), which
// callers must handle.
int TerminalEmulator::rowOf(const TerminalPoint& p) const
{
    return static_cast<int>(p.line - dropped_ - static_cast<qint64>(scrollback_.size()));
}

// The ends may come in either order, as in a backward drag. They are stored sorted, and the later
// one is exclusive.
void TerminalEmulator::setSelection(TerminalPoint from, TerminalPoint to)
{
    if (to < from) {
        std::swap(from, to);
    }
    hasSelection_ = true;
    selFrom_ = from;
    selTo_ = to;
    changed();
}

void TerminalEmulator::clearSelection()
{
    if (hasSelection_) {
        hasSelection_ = false;
        changed();
    }
}

bool TerminalEmulator::isSelected(int row, int column) const
{
    if (!hasSelection()) {
        return false;
    }
    const TerminalPoint p = pointAt(row, column);
    return !(p < selFrom_) && p < selTo_;
}

QString TerminalEmulator::selectedText() const
{
    if (!hasSelection()) {
        return {};
    }
    QStringList lines;
    // Rows that have left the scrollback are skipped. The first remaining row then differs from
    // the selection's start row and is taken from column 0.
    const int first = std::max(rowOf(selFrom_), -scrollbackLines());
    const int last = std::min(rowOf(selTo_), gridRows() - 1);
    for (int row = first; row <= last; ++row) {
        const int from = row == rowOf(selFrom_) ? selFrom_.column : 0;
        const int to = row == rowOf(selTo_) ? selTo_.column : gridColumns();
        lines << textOf(row, from, to);
    }
    return lines.join(QLatin1Char('\n'));
}

// Colours are 0xAARRGGBB and listed by the index applyPalette sets them under: 0 to 7 the normal
// ones, 8 to 15 their bright forms.
TerminalPalette darkTerminalPalette()
{
    TerminalPalette p;
    p.foreground = 0xFFCCCCCC;
    p.background = 0xFF1E1E1E;
    p.colors = {0xFF000000, 0xFFCD3131, 0xFF0DBC79, 0xFFE5E510, 0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5,
                0xFF666666, 0xFFF14C4C, 0xFF23D18B, 0xFFF5F543, 0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF};
    return p;
}

} // namespace app
