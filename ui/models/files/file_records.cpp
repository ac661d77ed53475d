/*
 * Orders and selects the entries of a directory and turns dropped local paths into entries.
 * Entries are shared pointers: sorting and selecting pass the same objects around, so the path
 * that format writes into an entry shows wherever that entry is held. Selection compares by
 * pointer, not by name, and a listing read again brings new objects that match none of the old
 * ones.
 */
#include "models/files/file_records.h"

#include "models/files/file_listing_reader.h"
#include "models/files/path_util.h"

#include <QSet>

#include <algorithm>
#include <filesystem>

namespace app {
namespace {

QString extensionOf(const QString& lowerName)
{
    const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz"; a name without a dot counts as its own extension, so "makefile" sorts
    // under "makefile".
    return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

} // namespace

QString toString(SortBy key)
{
    switch (key) {
    case SortBy::name:
        return QStringLiteral("Name");
    case SortBy::modified:
        return QStringLiteral("Modified");
    case SortBy::type:
        return QStringLiteral("Type");
    case SortBy::size:
        return QStringLiteral("Size");
    }
    return {};
}

std::optional<FileDirectory> FileDirectory::fromJson(QByteArrayView utf8, QString* error)
{
    return readListing(utf8, error);
}

void FileDirectory::format(bool windows, std::optional<SortBy> sort)
{
    for (const auto& entry : entries) {
        entry->path = PathUtil::join(path, entry->name, windows);
    }
    if (sort) {
        changeSortStyle(*sort);
    }
}

void FileDirectory::changeSortStyle(SortBy key, bool ascending)
{
    entries = sortedEntries(entries, key, ascending);
}

void FileDirectory::clear()
{
    *this = FileDirectory{};
}

QList<EntryPtr> sortedEntries(const QList<EntryPtr>& entries, SortBy key, bool ascending)
{
    struct Keyed {
        EntryPtr entry;
        QString lowerName;
    };
    // Entry types up to 3 form a group that stays ahead of the rest and is sorted by name whatever
    // the key. By modified time there is no such group, and everything is sorted together.
    // Lower-case names are made once here, not at each comparison.
    std::vector<Keyed> dirs;
    std::vector<Keyed> files;
    for (const auto& e : entries) {
        (key != SortBy::modified && e->entryType <= 3 ? dirs : files).push_back({e, e->name.toLower()});
    }
    const auto byName = [](const Keyed& a, const Keyed& b) { return a.lowerName < b.lowerName; };
    std::stable_sort(dirs.begin(), dirs.end(), byName);
    switch (key) {
    case SortBy::name:
        std::stable_sort(files.begin(), files.end(), byName);
        break;
    case SortBy::type:
        std::stable_sort(files.begin(), files.end(), [](const Keyed& a, const Keyed& b) {
            return extensionOf(a.lowerName) < extensionOf(b.lowerName);
        });
        break;
    case SortBy::size:
        std::stable_sort(files.begin(), files.end(),
                         [](const Keyed& a, const Keyed& b) { return a.entry->size > b.entry->size; });
        break;
    case SortBy::modified:
        std::stable_sort(files.begin(), files.end(), [](const Keyed& a, const Keyed& b) {
            return a.entry->modifiedTime > b.entry->modifiedTime;
        });
        break;
    }
    if (!ascending) {
        // The groups are reversed one by one, so the first still leads. Entries that compare equal
        // swap their order too.
        std::reverse(dirs.begin(), dirs.end());
        std::reverse(files.begin(), files.end());
    }
    QList<EntryPtr> out;
    out.reserve(entries.size());
    for (const auto& k : dirs) {
        out.append(k.entry);
    }
    for (const auto& k : files) {
        out.append(k.entry);
    }
    return out;
}

void SelectedItems::add(const EntryPtr& entry)
{
    if (!entry || entry->isDrive() || items_.contains(entry)) {
        return;
    }
    items_.append(entry);
    emit changed();
}

void SelectedItems::remove(const EntryPtr& entry)
{
    if (items_.removeOne(entry)) {
        emit changed();
    }
}

void SelectedItems::clear()
{
    items_.clear();
    emit changed();
}

void SelectedItems::selectAll(const QList<EntryPtr>& entries)
{
    // Takes the list as it is, drives included, unlike add and selectSpan; valid() tells whether
    // anything but drives is selected.
    items_ = entries;
    emit changed();
}

void SelectedItems::selectSpan(const QList<EntryPtr>& listed, const EntryPtr& clicked)
{
    // The new selection runs from the first to the last listed entry that was selected or clicked.
    // With A to E listed and B selected, a click on D gives B, C, D. A click inside the span does
    // not shrink it, and selected entries that are no longer listed drop out.
    QSet<const Entry*> gathered;
    for (const EntryPtr& e : items_) {
        gathered.insert(e.get());
    }
    gathered.insert(clicked.get());
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        if (gathered.contains(listed[i].get())) {
            first = first < 0 ? i : first;
            last = i;
        }
    }
    items_.clear();
    // first stays -1 when nothing matched; the test on it then leaves the selection empty and
    // keeps index -1 from being read.
    for (qsizetype i = first; first >= 0 && i <= last; ++i) {
        if (!listed[i]->isDrive()) {
            items_.append(listed[i]);
        }
    }
    emit changed();
}

bool SelectedItems::valid() const
{
    return std::any_of(items_.begin(), items_.end(), [](const EntryPtr& e) { return !e->isDrive(); });
}

std::optional<QList<EntryPtr>> droppedEntries(const QStringList& paths)
{
    namespace fs = std::filesystem;
    QList<EntryPtr> out;
    for (const QString& path : paths) {
        const fs::path local(path.toStdString());
        std::error_code ec;
        // Follows symbolic links, so a link to a folder counts as a folder. The error code keeps a
        // failure from throwing; one path that cannot be read refuses the whole drop.
        const fs::file_status status = fs::status(local, ec);
        if (ec || !fs::exists(status)) {
            return std::nullopt;
        }
        auto e = std::make_shared<Entry>();
        e->path = path;
        // Without a slash lastIndexOf gives -1, and the name is the whole path.
        e->name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (fs::is_directory(status)) {
            // Sent as a folder, so its empty sub-folders are made too.
            e->entryType = 0;
        } else {
            const auto size = fs::file_size(local, ec);
            if (ec) {
                return std::nullopt;
            }
            e->size = static_cast<qint64>(size);
        }
        out.append(e);
    }
    return out;
}

} // namespace app
