/*
 * Filters one list's events and turns printable key presses into search reports. The buffer takes
 * each character and its answer picks the callback, which receives the buffer's text as it then
 * stands.
 */
#include "widgets/base/list_search_action_listener.h"

#include <QKeyEvent>

namespace app {

// The list is the parent and deletes this object; `buffer` is held by reference and must live
// longer. Both callbacks must be set, as they are called unchecked.
ListSearchActionListener::ListSearchActionListener(QWidget* list, TimeoutStringBuffer& buffer, Report onNext,
                                                   Report onSearch)
    : QObject(list), list_(list), buffer_(buffer), onNext_(std::move(onNext)), onSearch_(std::move(onSearch))
{
    list->setFocusPolicy(Qt::StrongFocus);
    list->installEventFilter(this);
}

bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != list_) {
        return false;
    }
    if (event->type() == QEvent::Show) {
        // Typing searches at once, without a click first.
        list_->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Shortcuts (Ctrl+A and the like) carry control characters, not text.
    if (text.isEmpty() || !text.at(0).isPrint() || key->modifiers() & Qt::ControlModifier) {
        return false;
    }
    // A key may yield several characters; only the first is used.
    const ListSearchAction action = buffer_.input(text.left(1));
    const QString typed = buffer_.buffer();
    if (action == ListSearchAction::next) {
        onNext_(typed);
    } else {
        onSearch_(typed);
    }
    // Consumed, so the list's own key handling does not also act on it.
    return true;
}

} // namespace app
