#pragma once

#include "models/session/session_dialogs.h"
#include "models/shell/overlay_dialog_manager.h"

#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace engine {
class Engine;
}

namespace app {

// The box a session model asks for, plus what only the views' own callers set.
struct MsgBoxArgs : SessionMsgBox {
    std::function<void()> onSubmit;
    std::optional<int> submitTimeout;
};

// The standard message box of a session: closes the session's dialogs, then
// shows the box under its tag. Links open only when they are http(s) links.
void msgBox(engine::Engine& engine, OverlayDialogManager& manager, const MsgBoxArgs& args);
void msgBoxCommon(engine::Engine& engine, OverlayDialogManager& manager, const QString& title, QWidget* content,
                  const QList<QWidget*>& buttons);
QWidget* msgboxContent(engine::Engine* engine, const QString& type, const QString& title, const QString& text);
// Selectable text whose web links open (without trailing punctuation) through `open`.
QWidget* createDialogContent(const QString& text, std::function<void(const QString&)> open);
// Opens a web link with the system's URL handler; anything else is ignored.
void openWebLink(engine::Engine& engine, const QString& link);
// Closes a tab of the window: the one with the id, else the selected one.
void closeConnection(engine::Engine& engine, const std::optional<QString>& id = std::nullopt);

} // namespace app
