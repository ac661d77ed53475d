/*
 * Works out what the address-book and accessible-devices pages show or refuse, from the values
 * passed in alone. peerTagNames turns a peer's JSON tags into the kind of list abHitTag compares
 * with the selection. The book selector's search runs through filterAccessibleNames too, so a
 * change there reaches both pages. A refused tag name, or the reason for it, comes back as an
 * optional that is empty when the name is accepted.
 */
#include "models/account/ab_page_logic.h"

#include "models/account/ab_books.h"

#include <QRegularExpression>

#include <algorithm>

namespace app {

bool abHitTag(const QStringList& selected, const QStringList& peerTags, bool intersection)
{
    if (selected.isEmpty()) {
        return true;
    }
    QStringList real = selected;
    const bool untagged = real.removeAll(kUntagged) > 0;
    if (untagged) {
        if (peerTags.isEmpty()) {
            return true;
        }
        // With just "Untagged" selected, a tagged peer stops here; std::all_of over the empty rest
        // would return true and let it through in intersection mode.
        if (real.isEmpty()) {
            return false;
        }
    }
    const auto has = [&peerTags](const QString& tag) { return peerTags.contains(tag); };
    return intersection ? std::all_of(real.cbegin(), real.cend(), has) : std::any_of(real.cbegin(), real.cend(), has);
}

QStringList peerTagNames(const Peer& peer)
{
    QStringList names;
    // Tags that are not strings are skipped, so a peer holding just such tags yields an empty
    // list, which abHitTag treats as untagged.
    for (const QJsonValue& tag : peer.tags) {
        if (tag.isString()) {
            names.append(tag.toString());
        }
    }
    return names;
}

bool abPasswordMark(bool abTab, bool personalBook, const Peer& peer)
{
    return abTab && !personalBook && !peer.password.isEmpty();
}

AbSelectorNames abSelectorNames(QStringList names)
{
    // Taken out before the sort so that it cannot move, and put back once even if it was listed
    // twice.
    const bool personal = names.removeAll(kMyAddressBook) > 0;
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    AbSelectorNames out;
    if (personal) {
        names.prepend(kMyAddressBook);
        out.divider = names.size() > 1;
    }
    out.names = names;
    return out;
}

QStringList abSearchBookNames(const QStringList& names, const QString& text)
{
    return filterAccessibleNames(names, text);
}

QStringList abTagPanelNames(QStringList tags, bool sort)
{
    if (sort) {
        std::sort(tags.begin(), tags.end());
    }
    tags.prepend(kUntagged);
    return tags;
}

QStringList splitAbTagNames(const QString& text)
{
    // A run of separators counts as one: " a, b;;c " gives a, b and c.
    static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
    return text.trimmed().split(separators, Qt::SkipEmptyParts);
}

std::optional<QString> forbiddenAbTagName(const QStringList& names, const QString& translatedUntagged)
{
    for (const QString& forbidden : {kUntagged, translatedUntagged}) {
        if (names.contains(forbidden)) {
            return forbidden;
        }
    }
    return std::nullopt;
}

std::optional<QString> abTagRenameRefusal(const QString& name, const QString& oldName, const QStringList& tags)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return QStringLiteral("Can not be empty");
    }
    // The tag's own name is no refusal: " office " for "office" trims to the same text and passes
    // although the list holds it.
    if (trimmed != oldName && tags.contains(trimmed)) {
        return QStringLiteral("Already exists");
    }
    return std::nullopt;
}

QStringList filterAccessibleNames(const QStringList& names, const QString& search)
{
    const QString needle = search.toLower();
    QStringList out;
    for (const QString& name : names) {
        if (name.toLower().contains(needle)) {
            out.append(name);
        }
    }
    return out;
}

QStringList userNames(const QList<UserPayload>& users)
{
    QStringList names;
    for (const UserPayload& u : users) {
        names.append(u.name);
    }
    return names;
}

bool accessiblePeerShown(const Peer& peer, const AccessibleFilter& filter)
{
    // A search hit needs the text inside the peer's user or group name and that whole name in the
    // filter's matching list. The selection below must then pass as well.
    if (!filter.search.isEmpty()) {
        const bool byUser = peer.loginName.contains(filter.search) && filter.users.contains(peer.loginName);
        const bool byGroup =
            peer.deviceGroupName.contains(filter.search) && filter.deviceGroups.contains(peer.deviceGroupName);
        if (!byUser && !byGroup) {
            return false;
        }
    }
    if (filter.selected.isEmpty()) {
        return true;
    }
    return filter.selected == (filter.selectedIsGroup ? peer.deviceGroupName : peer.loginName);
}

} // namespace app
