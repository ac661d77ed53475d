#pragma once

// Small pieces the shared dialogs are built of.

#include "models/base/future_coroutine.h"

#include <QFuture>
#include <QString>
#include <QUuid>

#include <functional>
#include <utility>

class QCheckBox;
class QProgressBar;
class QLabel;
class QPushButton;
class QWidget;

namespace engine {
class Engine;
}

namespace app {

// A session's id as the core's calls take it.
inline QString sessionIdText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

class CustomAlertDialog;
class OverlayDialogManager;

// A dialog button found by tests and styles under its (untranslated) label.
QPushButton* labelledButton(engine::Engine& engine, const QString& label, std::function<void()> onPressed,
                            bool isOutline = false);
// A title row: an icon (optional: a character, or one of our pictures as
// ":/assets/<name>.svg" drawn in the glyph colour or the text colour) and the
// translated title.
QWidget* dialogTitle(engine::Engine& engine, const QString& title, const QString& glyph = {},
                     const QString& glyphColor = {});
// Wrapping text of 16 points, at most three lines, then a gap of 8.
QWidget* dialogDescription(const QString& text);
// A check box with its label (translated) after the box.
QCheckBox* denseCheckBox(engine::Engine& engine, const QString& label, bool checked);
// A dialog with an outlined dismissing button and a filled acting one,
// bound to Escape and Enter. `title` may be null.
CustomAlertDialog* twoButtonDialog(engine::Engine& engine, QWidget* title, QWidget* content, const QString& cancelLabel,
                                   std::function<void()> cancel, const QString& okLabel, std::function<void()> ok);
// The window's own dialog manager (its global session object's), where the
// settings dialogs are shown.
OverlayDialogManager& globalDialogManager(engine::Engine& engine);
// A thin busy bar, hidden until work runs.
QProgressBar* busyBar();

// Shows a toast over the window `anchor` sits in; the text is shown as given.
void toastOver(engine::Engine& engine, QWidget* anchor, const QString& text);

// Runs `next(value)` once `future` has a value, or `failed(text)` when it
// failed or was canceled; nothing once `context` is gone.
template <class T, class Next, class Failed>
void afterResult(QObject* context, const QFuture<T>& future, Next next, Failed failed)
{
    coro::onResult(context, future, std::move(next), std::move(failed));
}

} // namespace app
