#pragma once

// Texts that come from outside (a peer, a client, a server, a file, a
// plugin, the user) are shown as they are, never read as markup: Qt takes a
// label's or tooltip's text as HTML when it merely looks like HTML, and an
// image tag in it is loaded from the local disk on the GUI thread. Our own
// fixed texts may still use rich text where they set it explicitly.

#include <QString>

class QLabel;
class QWidget;

namespace app {

// A label that shows `text` as plain text.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);
// Makes an existing label show its text as plain text, now and later.
void showPlain(QLabel* label);
// A tooltip that shows `text` as it is: unchanged when Qt would take it as
// plain text anyway, else escaped inside markup of our own.
QString plainToolTip(const QString& text);
// `text` for a menu entry, button or check box, where '&' marks a mnemonic.
QString plainMnemonicText(QString text);

} // namespace app
