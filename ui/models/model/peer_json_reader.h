#pragma once

#include "models/model/peer.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace app {

// Reads a JSON array of peer objects straight from its UTF-8 text into
// records, with the rules of peerFromJson: text fields take a text or null,
// "tags" a list or null, "same_server" a boolean or null, "forceAlwaysRelay"
// is on only for the text "true", other keys are skipped. Anything else,
// invalid JSON included, gives none and the reason in `error`.
//
// The peer lists load thousands of peers per event; going through a generic
// JSON tree first costs more than twice the parse itself.
std::optional<PeerList> readPeerArray(QByteArrayView utf8, QString* error = nullptr);

} // namespace app
