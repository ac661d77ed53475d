/*
 * Matches the text of the ID box against the known peers and works out how tall the resulting list
 * is. suggestPeers prepares the text once with suggestionQuery, then keeps each peer with a field
 * that contains it.
 */
#include "models/home/id_suggestions.h"

#include <algorithm>

namespace app {
namespace {

// Whether `haystack` contains `needle` with case folded, without making a
// lower-cased copy of every field for every keystroke.
bool containsFolded(const QString& haystack, const QString& needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

} // namespace

QString suggestionQuery(const QString& text)
{
    QString compact = text;
    compact.remove(QLatin1Char(' '));
    bool isInteger = false;
    // "123 456 789" parses as an integer and is searched as "123456789", while "my pc" does not
    // and keeps its blank.
    compact.toLongLong(&isInteger);
    return (isInteger ? compact : text).toLower();
}

PeerList suggestPeers(const QString& text, const PeerList& peers, bool ready)
{
    if (text.isEmpty()) {
        return {};
    }
    if (!ready) {
        return {std::make_shared<Peer>()};
    }
    const QString query = suggestionQuery(text);
    PeerList found;
    for (const PeerPtr& p : peers) {
        if (containsFolded(p->id, query) || containsFolded(p->username, query) ||
            containsFolded(p->hostname, query) || containsFolded(p->alias, query)) {
            found.append(p);
        }
    }
    return found;
}

int suggestionListHeight(qsizetype rows)
{
    int height = 0;
    switch (rows) {
    case 1:
        height = 52;
        break;
    case 3:
        height = 146;
        break;
    case 4:
        height = 193;
        break;
    default:
        // Two rows give 100; five give 250, which the clamp below cuts to 200.
        height = static_cast<int>(std::min<qsizetype>(rows, 5) * 50);
        break;
    }
    return std::clamp(height, 0, 200);
}

} // namespace app
