/*
 * Answers height questions from a ring of eight remembered widths and asks QLabel only on a miss.
 * Each question first goes through refresh, which takes a snapshot of the label's properties and
 * empties the ring when it differs from the stored one. Font, style and screen events empty the
 * ring directly. The cache members are mutable because the question itself is const.
 */
#include "widgets/base/wrapped_label.h"

#include <QEvent>

namespace app {

WrappedLabel::WrappedLabel(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
}

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
}

bool WrappedLabel::State::operator==(const State& other) const
{
    return text == other.text && font == other.font && contentsMargins == other.contentsMargins &&
           minimumSize == other.minimumSize && maximumWidth == other.maximumWidth && margin == other.margin &&
           indent == other.indent && frameWidth == other.frameWidth && alignment == other.alignment &&
           textFormat == other.textFormat && interaction == other.interaction &&
           layoutDirection == other.layoutDirection && wordWrap == other.wordWrap && hasBuddy == other.hasBuddy &&
           style == other.style && dpi == other.dpi;
}

WrappedLabel::State WrappedLabel::currentState() const
{
    State s;
    s.text = text();
    s.font = font();
    s.contentsMargins = contentsMargins();
    s.minimumSize = minimumSize();
    s.maximumWidth = maximumWidth();
    s.margin = margin();
    s.indent = indent();
    s.frameWidth = frameWidth();
    s.alignment = static_cast<int>(alignment());
    s.textFormat = static_cast<int>(textFormat());
    s.interaction = static_cast<int>(textInteractionFlags());
    s.layoutDirection = static_cast<int>(layoutDirection());
    s.wordWrap = wordWrap();
    s.hasBuddy = buddy() != nullptr;
    // Only the address is kept and compared; the style is not used through this pointer.
    s.style = style();
    s.dpi = logicalDpiY();
    return s;
}

void WrappedLabel::forget() const
{
    // The old state_ stays in place, but with known_ false the next refresh stores a new one
    // without trusting it.
    known_ = false;
    entries_.fill(Entry{});
    next_ = 0;
}

bool WrappedLabel::refresh() const
{
    // A label without text shows a picture or a movie, or nothing: cheap to
    // ask, and its picture is not part of the remembered state.
    if (text().isEmpty()) {
        forget();
        return false;
    }
    State now = currentState();
    if (!known_ || !(now == state_)) {
        forget();
        state_ = std::move(now);
        known_ = true;
    }
    return true;
}

int WrappedLabel::heightForWidth(int width) const
{
    if (!refresh()) {
        return QLabel::heightForWidth(width);
    }
    for (const Entry& e : entries_) {
        // An empty slot has width 0 and height 0, so without the used check a question for width 0
        // would match it.
        if (e.used && e.width == width) {
            return e.height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    entries_[static_cast<std::size_t>(next_)] = Entry{true, width, height};
    // The oldest slot goes first: the eighth new width fills slot 7, next_ wraps to 0, and the
    // ninth replaces the first.
    next_ = (next_ + 1) % kWidths;
    return height;
}

void WrappedLabel::changeEvent(QEvent* event)
{
    // Font, style sheet and style changes can reach the text's layout without
    // showing in the compared state (a style's own metrics, a font resolved
    // anew for another screen).
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // Emptied before QLabel handles the change, so a height asked for during that handling is
        // not an old one.
        forget();
        break;
    default:
        break;
    }
    QLabel::changeEvent(event);
}

bool WrappedLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ScreenChangeInternal) {
        forget();
    }
    return QLabel::event(event);
}

} // namespace app
