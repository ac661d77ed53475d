/*
 * Runs one pane of a two-sided file browser, the local or the peer's: it lists folders, keeps a
 * back history, sends selected entries to the other side and stores its folder for the next
 * session. onReady restores the options and opens the first folder; navigation goes through
 * openDirectory, whose listing install sorts and publishes. Some listings arrive as events
 * instead, in initDirAndHome. The core is asked for at each use and may be absent.
 */
#include "models/files/file_controller.h"

#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/files/file_fetcher.h"
#include "models/files/job_controller.h"
#include "models/files/path_util.h"
#include "models/shell/debouncer.h"
#include "models/base/future_coroutine.h"


namespace app {
namespace {

// A future that ends `ms` from now on the scheduler, or is canceled when `owner` goes first.
QFuture<void> later(QObject* owner, Scheduler& scheduler, int ms)
{
    return coro::fromCallback<void>(owner, [&scheduler, ms](auto elapsed, auto) { scheduler.after(ms, elapsed); });
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    // Parts compare as numbers, so 1.3.10 is newer than 1.3.9; a missing part counts as 0, making
    // 1.3 equal to 1.3.0, and so does one that is no number.
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qint64 x = i < pa.size() ? pa[i].toLongLong() : 0;
        const qint64 y = i < pb.size() ? pb[i].toLongLong() : 0;
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

FileController::FileController(bool isLocal, FileFetcher& fetcher, JobController& jobs, FFI* parent, CoreFn core,
                               OtherPaneFn otherPaneData, Scheduler& scheduler)
    : ChangeNotifier(nullptr), isLocal_(isLocal), fetcher_(fetcher), jobs_(jobs), parent_(parent),
      core_(std::move(core)), otherPaneData_(std::move(otherPaneData)), scheduler_(scheduler),
      selectedItems_(new SelectedItems(isLocal, this))
{
}

FileController::~FileController()
{
    *alive_ = false;
}

QUuid FileController::sessionId() const
{
    return fetcher_.sessionId();
}

// The prefix keeps the two panes of a session apart in the peer's options: "dir" is stored as
// local_dir or remote_dir.
QString FileController::optionKey(const char* what) const
{
    return (isLocal_ ? QStringLiteral("local_") : QStringLiteral("remote_")) + QLatin1String(what);
}

QFuture<void> FileController::onReady()
{
    bridge::PelloraImpl* core = core_();
    if (!core) {
        co_return;
    }
    // An option the core could not tell reads as empty.
    QFuture<QString> home = isLocal_ ? core->mainGetHomeDir() : QtFuture::makeReadyFuture(options_.home);
    try {
        options_.home = co_await home;
    } catch (...) {
        options_.home = QString();
    }
    QString hidden;
    try {
        hidden = co_await core->sessionGetPeerOption(sessionId(), optionKey("show_hidden"));
    } catch (...) {
    }
    options_.showHidden = !hidden.isEmpty();
    options_.isWindows = !isLocal_ && parent_ && parent_->ffiModel().pi().platform == QLatin1String("Windows");
    emit optionsChanged();
    // The read is started before the wait, so that the two run side by side.
    QFuture<QString> stored = core->sessionGetPeerOption(sessionId(), optionKey("dir"));
    co_await later(this, scheduler_, 100);
    QString folder;
    try {
        folder = co_await stored;
    } catch (...) {
    }
    if (folder.isEmpty()) {
        folder = options_.home;
    }
    openDirectory(folder);
    co_await later(this, scheduler_, 1000);
    // openDirectory is not awaited above and logs its failures itself, so an empty path after a
    // second is the sign that no listing has come. Home is then tried; for a remote pane it may be
    // empty, which asks the peer for its home.
    if (directory_.path.isEmpty()) {
        openDirectory(options_.home);
    }
}

void FileController::install(FileDirectory dir)
{
    dir.format(options_.isWindows);
    dir.changeSortStyle(sortBy_, sortAscending_);
    directory_ = std::move(dir);
    emit directoryChanged();
    notifyListeners();
}

QFuture<void> FileController::openDirectory(QString requested, bool isBack)
{
    if (requested == QLatin1String(".")) {
        co_await refresh();
        co_return;
    }
    if (requested == QLatin1String("..")) {
        goToParentDirectory();
        co_return;
    }
    // Going back must not push, or goBack would swing between two folders. Otherwise the folder
    // being left is recorded before the new listing arrives; if that fails, goBack skips the entry
    // as the folder still shown.
    if (!isBack) {
        pushHistory();
    }
    QString path = requested;
    // A drive listed under "/" is joined as "/C:"; it opens as "C:\".
    if (options_.isWindows && path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
        // A lone "/" does not get here because of the size test: it stays the drive list that
        // goToParentDirectory opens above a drive.
        path = path.mid(1);
        if (!path.endsWith(QLatin1Char('\\'))) {
            path += QLatin1Char('\\');
        }
    }
    try {
        install(co_await fetcher_.fetchDirectory(path, isLocal_, options_.showHidden));
    } catch (const coro::Canceled&) {
        // The listing was dropped: the folder shown stays.
    } catch (const std::exception& e) {
        // Callers such as goBack and onReady drop the future, so a failure ends here in the log
        // and the earlier folder stays.
        qCWarning(lcModels).noquote() << "Failed to openDirectory" << path + QStringLiteral(":") << e.what();
    }
}

QFuture<void> FileController::refresh()
{
    return openDirectory(directory_.path);
}

void FileController::pushHistory()
{
    if (!history_.isEmpty() && history_.last() == directory_.path) {
        return;
    }
    history_.append(directory_.path);
}

// Entries equal to the folder shown are skipped: refresh and failed opens leave them. With history
// /a, /b and /b shown, /b is dropped and /a opened. An empty entry, pushed by an open when nothing
// was shown yet, ends the walk.
void FileController::goBack()
{
    while (!history_.isEmpty()) {
        const QString last = history_.takeLast();
        if (last.isEmpty()) {
            return;
        }
        if (last != directory_.path) {
            openDirectory(last, true);
            return;
        }
    }
}

void FileController::goToParentDirectory()
{
    const QString parent = PathUtil::dirname(directory_.path, options_.isWindows);
    if (options_.isWindows && parent == directory_.path) {
        openDirectory(QStringLiteral("/"));
    } else {
        openDirectory(parent);
    }
}

void FileController::goToHomeDirectory()
{
    if (isLocal_) {
        openDirectory(options_.home);
        return;
    }
    // The peer answers an empty path with its home, which the remote
    // listing rule takes as the new home.
    options_.home.clear();
    openDirectory(QString());
}

// The switch is turned first because the listing that refresh asks for reads it.
void FileController::toggleShowHidden()
{
    options_.showHidden = !options_.showHidden;
    emit optionsChanged();
    refresh();
}

// Sorts the listing already held without fetching it again; the stored key and direction are what
// install applies to later listings.
void FileController::changeSortStyle(SortBy key, bool ascending)
{
    sortBy_ = key;
    sortAscending_ = ascending;
    directory_.changeSortStyle(key, ascending);
    emit sortChanged();
    notifyListeners();
}

// The direction follows from the pane: entries sent from the remote pane are downloads, from the
// local one uploads. Each gets its own job. The returned future covers the empty sub-folders alone
// and says nothing about the transfers' end.
QFuture<void> FileController::sendFiles(const SelectedItems& items, const DirectoryData& destination)
{
    bridge::PelloraImpl* core = core_();
    if (items.isLocal() != isLocal_ || !core) {
        return coro::ready();
    }
    const bool isRemote = !isLocal_;
    const QString toFolder = destination.directory.path;
    const bool toWindows = destination.options.isWindows;
    const bool includeHidden = destination.options.showHidden;
    QList<EntryPtr> dirs;
    for (const EntryPtr& entry : items.items()) {
        // A name the destination cannot hold is never a target.
        const QString target = PathUtil::join(toFolder, entry->name, toWindows);
        const qint64 id = jobs_.addTransferJob(*entry, isRemote);
        if (!PathUtil::validName(entry->name, toWindows)
            || !PathUtil::relative(target, toFolder, toWindows).has_value()) {
            // The job is added before the name is checked so that the refusal has an id to be
            // reported under; the remaining entries still go.
            jobs_.jobError({{QStringLiteral("id"), QString::number(id)},
                            {QStringLiteral("file_num"), QStringLiteral("0")},
                            {QStringLiteral("err"), QStringLiteral("Invalid file name")}});
            continue;
        }
        core->sessionSendFiles(sessionId(), static_cast<qint32>(id), entry->path, target, 0, includeHidden, isRemote,
                               entry->isDirectory());
        qCInfo(lcModels).noquote() << "path:" << entry->path + QStringLiteral(", toPath:") << toFolder
                                   << QStringLiteral(", to:") + target;
        if (entry->isDirectory()) {
            dirs.append(entry);
        }
    }
    if (dirs.isEmpty()) {
        return coro::ready();
    }
    // Reading a remote folder's empty sub-folders needs a peer of at least 1.3.3: 1.3.2 compares
    // as -1 and stops here, as does an empty version, which reads as 0.
    if (isRemote && (!parent_ || compareVersions(parent_->ffiModel().pi().version, QStringLiteral("1.3.3")) < 0)) {
        return coro::ready();
    }
    // Empty sub-folders, one selected folder after the other.
    return createEmptyFolders(std::move(dirs), toFolder, toWindows, includeHidden);
}

// The arguments are taken by value since the coroutine may still be suspended after sendFiles has
// returned. A failed or canceled read ends the whole run, leaving the folders after it unread.
QFuture<void> FileController::createEmptyFolders(QList<EntryPtr> dirs, QString toFolder, bool toWindows,
                                                 bool includeHidden)
{
    for (const EntryPtr& entry : dirs) {
        QList<FileDirectory> list;
        try {
            list = co_await fetcher_.readEmptyDirs(entry->path, isLocal_, includeHidden);
        } catch (const coro::Canceled&) {
            co_return;
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << "empty folders:" << e.what();
            co_return;
        }
        for (const FileDirectory& dir : list) {
            // A listing outside the sent folder, or a name the
            // destination cannot hold, makes nothing.
            if (!PathUtil::relative(dir.path, entry->path, options_.isWindows)) {
                continue;
            }
            // Relative to the folder the sent one lies in: a dropped
            // folder need not lie in this pane's folder.
            const auto target = PathUtil::getOtherSidePath(PathUtil::dirname(entry->path, options_.isWindows),
                                                           dir.path, options_.isWindows, toFolder, toWindows);
            // With /home/u/docs sent to /dst, its empty /home/u/docs/a becomes /dst/docs/a; a
            // result outside the destination is skipped.
            if (!target || !PathUtil::relative(*target, toFolder, toWindows)) {
                continue;
            }
            // The new folder belongs on the side opposite this pane, hence isLocal_ as isRemote;
            // createDir passes the negation to make one on its own side.
            createDirWithRemote(*target, isLocal_);
        }
    }
}

void FileController::createDir(const QString& path)
{
    createDirWithRemote(path, !isLocal_);
}

void FileController::createDirWithRemote(const QString& path, bool isRemote)
{
    if (bridge::PelloraImpl* core = core_()) {
        core->sessionCreateDir(sessionId(), static_cast<qint32>(jobs_.nextJobId()), path, isRemote);
    }
}

// Takes two kinds of listing. One with a positive id describes a transfer job: entry sizes of 10
// and 20 give totalSize 30 and numEntries 2, and the pane stays untouched. Any other fills the
// pane, but only while home is unset, as after goToHomeDirectory.
void FileController::initDirAndHome(const QVariantMap& event)
{
    QString error;
    auto dir = FileDirectory::fromJson(event.value(QStringLiteral("value")).toString().toUtf8(), &error);
    if (!dir) {
        qCWarning(lcModels).noquote() << "initDirAndHome err=" + error;
        return;
    }
    dir->format(options_.isWindows, sortBy_);
    if (dir->id > 0) {
        const int i = jobs_.getJob(dir->id);
        if (i >= 0) {
            qint64 total = 0;
            for (const auto& e : dir->entries) {
                total += e->size;
            }
            jobs_.jobs()[i].totalSize = total;
            jobs_.jobs()[i].numEntries = dir->entries.size();
            qCInfo(lcModels).noquote() << "update receive details:" << dir->path;
            jobs_.notifyListeners();
        }
        return;
    }
    if (options_.home.isEmpty()) {
        options_.home = dir->path;
        qCInfo(lcModels).noquote() << "init remote home:" << dir->path;
        emit optionsChanged();
        install(std::move(*dir));
    }
}

QFuture<void> FileController::close()
{
    bridge::PelloraImpl* core = core_();
    if (core) {
        // The folder and the hidden switch are stored for the next session,
        // and the pane is cleared whatever became of that.
        const QUuid sid = sessionId();
        const QString dir = directory_.path;
        // Off is stored as an empty text because onReady takes any non-empty value as on.
        const QString hidden = options_.showHidden ? QStringLiteral("Y") : QString();
        const QString hiddenKey = optionKey("show_hidden");
        try {
            co_await core->sessionPeerOption(sid, optionKey("dir"), dir);
            co_await core->sessionPeerOption(sid, hiddenKey, hidden);
        } catch (const std::exception&) {
        }
    }
    directory_.clear();
    options_.clear();
    emit directoryChanged();
}

} // namespace app
