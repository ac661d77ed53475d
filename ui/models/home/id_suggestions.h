#pragma once

#include "models/peers/peer.h"

#include <QSize>
#include <QString>

namespace app {

// What the ID box's text is matched with: blanks removed when the rest reads
// as an integer, the text as typed otherwise; lower-cased either way.
QString suggestionQuery(const QString& text);

// The suggestions for the box's text. Empty text: none. Before the known
// peers are there (`ready` false): one placeholder peer with empty fields,
// under which the list shows its progress indicator. Otherwise the peers,
// in the given order, whose id, username, hostname or alias contains the
// query, any case.
PeerList suggestPeers(const QString& text, const PeerList& peers, bool ready);

// The list's height for n rows: 52, 100, 146, 193, then 200.
int suggestionListHeight(qsizetype rows);
inline constexpr int kSuggestionListMaxWidth = 319;

} // namespace app
