#pragma once

// The address-book dialogs: "Add Tag", "Add ID", "Edit Tag", "Add to
// address book", the shared password, "Exist in", and the tag colour picker.
// Each collects input, checks what it can, and hands the change to the
// window's AbModel, which talks to the server and pulls the book again.

#include "models/peers/peer.h"

#include <QColor>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace engine {
class Engine;
}

namespace app {

void abAddTag(engine::Engine& engine);
// Opens nothing while the current book is full (the model says so).
void addIdToCurrentAb(engine::Engine& engine);
void editAbTagDialog(engine::Engine& engine, const QStringList& initialTags,
                     std::function<QFuture<void>(QStringList)> submit);
// Adds the peers to a book the user picks, or at once to the only
// (personal) book; `abTabShown` keeps the current book out of the choice.
// The future answers whether they were added; false when nothing opened.
// Toasts show over `anchor`'s window.
QFuture<bool> addPeersToAbDialog(engine::Engine& engine, QWidget* anchor, const PeerList& peers, bool abTabShown);
void setSharedAbPasswordDialog(engine::Engine& engine, const QString& bookName, const Peer& peer);
void existInDialog(engine::Engine& engine, const QString& books);
// The colour picker: swatches ("Primary Color") and a wheel ("HSV Color");
// `onOk` gets the chosen colour.
void tagColorPicker(engine::Engine& engine, const QColor& current, std::function<void(QColor)> onOk);

} // namespace app
