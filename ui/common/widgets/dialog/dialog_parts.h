#pragma once

// Small pieces the shared dialogs are built of.

#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace app {

class ShellEnv;

// A dialog button found by tests and styles under its (untranslated) label.
QPushButton* labelledButton(ShellEnv& env, const QString& label, std::function<void()> onPressed,
                            bool isOutline = false);
// A title row: an icon glyph (optional) and the translated title.
QWidget* dialogTitle(ShellEnv& env, const QString& title, const QString& glyph = {}, const QString& glyphColor = {});
// Wrapping text of 16 points, at most three lines, then a gap of 8.
QWidget* dialogDescription(const QString& text);
// A check box with its label (translated) after the box.
QCheckBox* denseCheckBox(ShellEnv& env, const QString& label, bool checked);
// Shows a toast over the window `anchor` sits in; the text is shown as given.
void toastOver(ShellEnv& env, QWidget* anchor, const QString& text);

} // namespace app
