#pragma once

// The address-book and accessible-devices pages' rules that need no
// widget: which peers a tag selection lets through, the book selector's
// order, the tag panel's names, the tag names "Add Tag" takes, the rename
// check of a tag, and the accessible-devices filters.

#include "models/peers/peer.h"
#include "models/account/account_payloads.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// Whether a peer with `peerTags` passes the selected tags: nothing selected
// lets every peer through; "Untagged" lets untagged peers through; the other
// selected tags need one of them (union) or all of them (intersection).
// Names compare exactly.
bool abHitTag(const QStringList& selected, const QStringList& peerTags, bool intersection);
QStringList peerTagNames(const Peer& peer);

// The card's key mark: only in the address-book tab, only for a shared
// book's peer with a stored password.
bool abPasswordMark(bool abTab, bool personalBook, const Peer& peer);

// The book selector's names: the personal book first, the others by their
// lower-cased text. `divider` tells whether a divider follows the first.
struct AbSelectorNames {
    QStringList names;
    bool divider = false;
};
AbSelectorNames abSelectorNames(QStringList names);
// The names the selector's search keeps: the stored name contains the text,
// both lower-cased.
QStringList abSearchBookNames(const QStringList& names, const QString& text);

// "Untagged", then the book's tags, sorted by code unit when `sort`.
QStringList abTagPanelNames(QStringList tags, bool sort);

// The names of "Add Tag": split at blanks, commas, semicolons and line
// breaks; empty pieces are dropped.
QStringList splitAbTagNames(const QString& text);
// The first name that may not be a tag ("Untagged" before its translation).
std::optional<QString> forbiddenAbTagName(const QStringList& names, const QString& translatedUntagged);

// Why a tag may not be renamed to `name` (untranslated), none when it may.
std::optional<QString> abTagRenameRefusal(const QString& name, const QString& oldName, const QStringList& tags);

// The accessible-devices page's list: the names containing the search text,
// both lower-cased, in list order.
QStringList filterAccessibleNames(const QStringList& names, const QString& search);
QStringList userNames(const QList<UserPayload>& users);

// Whether a device passes the page's search and selection.
struct AccessibleFilter {
    QString search;
    QString selected;
    bool selectedIsGroup = false;
    QStringList users;
    QStringList deviceGroups;
};
bool accessiblePeerShown(const Peer& peer, const AccessibleFilter& filter);

} // namespace app
