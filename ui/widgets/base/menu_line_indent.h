#pragma once

class QAction;
class QMenu;

namespace app {

// Lets lines of `menu` start their text further right than the others while
// their check mark stays in the column of the rest: the style draws every
// line as usual, then moves the text of an indented line by its indent.
void allowIndentedLines(QMenu& menu);
// The line's text starts `pixels` further right in a menu that allows it.
void setLineIndent(QAction& action, int pixels);
int lineIndent(const QAction& action);

} // namespace app
