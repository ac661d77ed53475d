#pragma once

#include "models/peers/peer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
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

// The tag lists a read of several pages met so far, by their text: records
// with the same list share one array rather than each building (and later
// freeing) its own, and a book has few distinct lists.
using PeerTagLists = QHash<QByteArray, QJsonArray>;

// One page of a paged read of peers: the page's "total" as the generic
// parser gives it, and its "data" list read as readPeerArray reads one.
struct PeerPage {
    QJsonValue total;
    PeerList data;
};
// Reads a page object with exactly one "total" and one "data" list, other
// keys passed over. Anything else gives none: an "error" key, a key met
// twice, a missing or non-list "data", a refused record, invalid JSON. The
// caller then reads the page the generic way, which has the words for it.
std::optional<PeerPage> readPeerPage(QByteArrayView utf8, PeerTagLists& tagLists, QString* error = nullptr);

} // namespace app
