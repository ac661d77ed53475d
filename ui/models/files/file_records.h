#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace app {

// One item of a listing as the core reports it. Entries have no equality:
// selections hold the very objects of a listing, so two entries with equal
// fields are still two entries.
struct Entry {
    // Below 3 a directory, 3 a drive (a Windows side's top level), above 3 a file.
    int entryType = 4;
    // Seconds since 1970-01-01 UTC.
    qint64 modifiedTime = 0;
    QString name;
    // Not in the JSON: set by FileDirectory::format.
    QString path;
    qint64 size = 0;

    bool isDirectory() const { return entryType < 3; }
    bool isDrive() const { return entryType == 3; }
    bool isFile() const { return entryType > 3; }
    QDateTime lastModified() const { return QDateTime::fromSecsSinceEpoch(modifiedTime); }
};
using EntryPtr = std::shared_ptr<Entry>;

enum class SortBy { name, modified, type, size };
// "Name", "Modified", "Type", "Size".
QString toString(SortBy key);

struct FileDirectory {
    QList<EntryPtr> entries;
    // 0 for a plain listing; the job id when it answers a job's request.
    qint64 id = 0;
    QString path;

    // Reads the core's listing text {"id", "path", "entries": [{"entry_type",
    // "modified_time", "name", "size"}]}. Every key must be there with its
    // type; anything else gives none and the reason in `error`.
    static std::optional<FileDirectory> fromJson(QByteArrayView utf8, QString* error = nullptr);

    // Sets every entry's path from the listing's; sorts ascending by `sort`.
    void format(bool windows, std::optional<SortBy> sort = std::nullopt);
    void changeSortStyle(SortBy key, bool ascending = true);
    void clear();
};

// The sort rules of a listing: folders and drives before files under name,
// type and size (also descending); size lists the largest first and
// modified the newest first when ascending.
QList<EntryPtr> sortedEntries(const QList<EntryPtr>& entries, SortBy key, bool ascending);

struct DirectoryOptions {
    // The side's home folder; empty until known.
    QString home;
    bool showHidden = false;
    bool isWindows = false;
    void clear() { *this = DirectoryOptions{}; }
};

// One pane as a transfer sees it.
struct DirectoryData {
    DirectoryOptions options;
    FileDirectory directory;
};

// The selection of one pane, in the order its entries were selected.
class SelectedItems : public QObject {
    Q_OBJECT
public:
    explicit SelectedItems(bool isLocal, QObject* parent = nullptr) : QObject(parent), isLocal_(isLocal) {}

    bool isLocal() const { return isLocal_; }
    const QList<EntryPtr>& items() const { return items_; }

    // A drive is never selected; an entry already selected stays once.
    void add(const EntryPtr& entry);
    void remove(const EntryPtr& entry);
    void clear();
    // Exactly the given entries, drives included.
    void selectAll(const QList<EntryPtr>& entries);
    // A Shift-click on `clicked`: every entry of `listed` from the first to
    // the last position of the selected entries and `clicked`, drives
    // skipped. Selected entries not in `listed` count for nothing and go.
    void selectSpan(const QList<EntryPtr>& listed, const EntryPtr& clicked);
    // Something other than a drive is selected.
    bool valid() const;
    bool contains(const EntryPtr& entry) const { return items_.contains(entry); }

signals:
    void changed();

private:
    bool isLocal_;
    QList<EntryPtr> items_;
};

// Local files and folders dropped from other applications, as the entries
// to send: named by what follows the last "/", a folder (links followed) as a
// folder of size 0, a file with its length. Nothing at all when any of them
// cannot be read.
std::optional<QList<EntryPtr>> droppedEntries(const QStringList& paths);

} // namespace app
