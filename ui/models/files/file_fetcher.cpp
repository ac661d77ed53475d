/*
 * Turns directory requests to the core into futures. Local listings come straight from the core's
 * reply, while remote reads and recursive reads for removal are registered in a map first and
 * answered later through the tryComplete methods. Plain and empty-folder reads are matched by
 * path, removal reads by job id and side. A registered read ends with whichever comes first: its
 * answer, a failed core call or the time-out.
 */
#include "models/files/file_fetcher.h"

#include "bridge/pellora_impl.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/shell/debouncer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace app {
namespace {

std::exception_ptr errorOf(const QString& text)
{
    return std::make_exception_ptr(std::runtime_error(text.toStdString()));
}

template <class T>
QFuture<T> failed(const QString& error)
{
    return QtFuture::makeExceptionalFuture<T>(errorOf(error));
}

// A core call that only asks: its failure fails the read it asked for. A
// call canceled leaves the read to its answer or its time-out.
QFuture<void> failWith(QObject* owner, QFuture<void> request, std::function<void(std::exception_ptr)> fail)
{
    Q_UNUSED(owner); // owns the wait
    // Success is ignored on purpose: the reply only says that the request went out, and the
    // listing itself arrives separately.
    try {
        co_await request;
    } catch (const coro::Canceled&) {
    } catch (...) {
        fail(std::current_exception());
    }
}

QFuture<FileDirectory> localListing(QObject* owner, QFuture<QString> reply)
{
    Q_UNUSED(owner); // owns the wait
    const QString json = co_await reply;
    QString error;
    auto dir = FileDirectory::fromJson(json.toUtf8(), &error);
    if (!dir) {
        throw std::runtime_error(error.toStdString());
    }
    co_return *dir;
}

QFuture<QList<FileDirectory>> localEmptyDirs(QObject* owner, QFuture<QString> reply)
{
    Q_UNUSED(owner); // owns the wait
    const QString json = co_await reply;
    // Parsing runs with exceptions off, so malformed text gives a discarded value, which fails the
    // array test just like any other non-array.
    const auto doc = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (!doc.is_array()) {
        throw std::runtime_error("empty folders: no JSON array");
    }
    QList<FileDirectory> out;
    for (const auto& item : doc) {
        QString error;
        auto dir = FileDirectory::fromJson(QByteArray::fromStdString(item.dump()), &error);
        // One unreadable folder fails the whole read; a partial list is not returned.
        if (!dir) {
            throw std::runtime_error(error.toStdString());
        }
        out.append(*dir);
    }
    co_return out;
}

} // namespace

FileFetcher::FileFetcher(SessionFn sessionId, CoreFn core, Scheduler& scheduler)
    : sessionId_(std::move(sessionId)), core_(std::move(core)), scheduler_(scheduler)
{
}

FileFetcher::~FileFetcher()
{
    *alive_ = false;
}

// Files a pending read under its key and arms its time-out. The map must be a member of this
// object, because the timer keeps a reference to it.
template <class Key, class T>
QFuture<T> FileFetcher::registerTask(std::map<Key, std::shared_ptr<Read<T>>>& map, const Key& key,
                                     const char* duplicate, const char* timeout)
{
    // A second read under a pending key fails at once and leaves the first one untouched.
    if (map.count(key)) {
        return failed<T>(QString::fromLatin1(duplicate));
    }
    auto read = std::make_shared<Read<T>>();
    QFuture<T> future = coro::fromCallback<T>(&owner_, [&read](auto resolve, auto fail) {
        read->resolve = std::move(resolve);
        read->fail = std::move(fail);
    });
    map[key] = read;
    const QString timeoutText = QString::fromLatin1(timeout);
    // The alive flag is tested before the map, which dies with the fetcher. Comparing the pointers
    // matters when a path is read, answered and read again within the time-out: the first timer
    // then finds the second read and must not remove it.
    scheduler_.after(kTimeoutMs, [alive = alive_, &map, key, read, timeoutText] {
        if (!*alive) {
            return;
        }
        // A newer read under the same key stays registered.
        const auto it = map.find(key);
        if (it != map.end() && it->second == read) {
            map.erase(it);
        }
        // Nothing when the read has been answered.
        read->fail(errorOf(timeoutText));
    });
    return future;
}

QFuture<FileDirectory> FileFetcher::registerReadTask(const QString& path)
{
    return registerTask(dirReads_, path, "Failed to registerReadTask, already have same read job",
                        "Failed to read dir, timeout");
}

QFuture<QList<FileDirectory>> FileFetcher::registerReadEmptyDirsTask(const QString& path)
{
    return registerTask(emptyDirsReads_, path, "Failed to registerReadEmptyDirsTask, already have same read job",
                        "Failed to read empty dirs, timeout");
}

QFuture<FileDirectory> FileFetcher::registerReadRecursiveTask(qint64 jobId, bool isLocal)
{
    // The side is recorded only for a free id, so a refused duplicate cannot change which side the
    // pending read expects.
    if (!removeReads_.count(jobId)) {
        removeReadSides_[jobId] = isLocal;
    }
    return registerTask(removeReads_, jobId, "Failed to registerRemoveTask, already have same ReadRecursive job",
                        "Failed to read dir, timeout");
}

QFuture<FileDirectory> FileFetcher::fetchDirectory(const QString& path, bool isLocal, bool showHidden)
{
    bridge::PelloraImpl* core = core_();
    if (!core) {
        return failed<FileDirectory>(QStringLiteral("no core"));
    }
    // A local listing bypasses the map, so it has neither a duplicate check nor a time-out.
    if (isLocal) {
        return localListing(&owner_, core->sessionReadLocalDirSync(sessionId(), path, showHidden));
    }
    // Registered before the request: the peer's answer may come before the
    // core's reply to the call itself.
    auto future = registerReadTask(path);
    // Already finished means refused as a duplicate. The map entry then belongs to the earlier
    // caller, whose read must not be tied to a second request.
    if (!future.isFinished()) {
        failWith(&owner_, core->sessionReadRemoteDir(sessionId(), path, showHidden), dirReads_[path]->fail);
    }
    return future;
}

QFuture<QList<FileDirectory>> FileFetcher::readEmptyDirs(const QString& path, bool isLocal, bool showHidden)
{
    bridge::PelloraImpl* core = core_();
    if (!core) {
        return failed<QList<FileDirectory>>(QStringLiteral("no core"));
    }
    if (isLocal) {
        return localEmptyDirs(&owner_, core->sessionReadLocalEmptyDirsRecursiveSync(sessionId(), path, showHidden));
    }
    auto future = registerReadEmptyDirsTask(path);
    if (!future.isFinished()) {
        failWith(&owner_, core->sessionReadRemoteEmptyDirsRecursiveSync(sessionId(), path, showHidden),
                 emptyDirsReads_[path]->fail);
    }
    return future;
}

QFuture<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(qint64 jobId, const QString& path, bool isLocal)
{
    bridge::PelloraImpl* core = core_();
    if (!core) {
        return failed<FileDirectory>(QStringLiteral("no core"));
    }
    // Local reads are registered here too, unlike in the other two fetches, since the listing is
    // delivered through tryCompleteTask for both sides.
    auto future = registerReadRecursiveTask(jobId, isLocal);
    if (!future.isFinished()) {
        failWith(&owner_,
                 core->sessionReadDirToRemoveRecursive(sessionId(), static_cast<qint32>(jobId), path, !isLocal, true),
                 removeReads_[jobId]->fail);
    }
    return future;
}

void FileFetcher::tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal)
{
    if (!value || !isLocal) {
        return;
    }
    QString error;
    auto dir = FileDirectory::fromJson(value->toUtf8(), &error);
    if (!dir) {
        qCWarning(lcModels).noquote() << "tryCompleteJob err:" << error;
        return;
    }
    // A listing with an id below 1 answers a plain read and is matched by its path, which must
    // equal the requested text exactly. Higher ids are the job ids of recursive reads.
    if (dir->id < 1) {
        if (dir->path.isEmpty()) {
            return;
        }
        const auto it = dirReads_.find(dir->path);
        if (it != dirReads_.end()) {
            // The read is held and its entry erased before it is resolved, so code that runs on
            // the answer can register the same path again.
            auto read = it->second;
            dirReads_.erase(it);
            read->resolve(std::move(*dir));
        }
        return;
    }
    const auto it = removeReads_.find(dir->id);
    if (it == removeReads_.end()) {
        return;
    }
    // Only the side that was asked may answer for it.
    const auto side = removeReadSides_.find(dir->id);
    const bool fromLocal = *isLocal == QLatin1String("true");
    // An answer from the wrong side is ignored and the read stays pending for the right one or the
    // time-out.
    if (side == removeReadSides_.end() || side->second != fromLocal) {
        return;
    }
    auto read = it->second;
    removeReads_.erase(it);
    removeReadSides_.erase(side);
    read->resolve(std::move(*dir));
}

void FileFetcher::tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal)
{
    if (!value || !isLocal) {
        return;
    }
    const auto doc = nlohmann::json::parse(value->toStdString(), nullptr, false);
    if (!doc.is_object() || !doc.contains("path") || !doc["path"].is_string() || !doc.contains("empty_dirs")
        || !doc["empty_dirs"].is_array()) {
        qCWarning(lcModels) << "tryCompleteJob err: empty folders unreadable";
        return;
    }
    QList<FileDirectory> dirs;
    for (const auto& item : doc["empty_dirs"]) {
        QString error;
        auto dir = FileDirectory::fromJson(QByteArray::fromStdString(item.dump()), &error);
        // Nothing is resolved from a partly readable answer; the read stays registered.
        if (!dir) {
            qCWarning(lcModels).noquote() << "tryCompleteJob err:" << error;
            return;
        }
        dirs.append(*dir);
    }
    // The peer's path is the only key here, so an answer nobody is waiting for, such as one that
    // comes after the time-out, is dropped.
    const auto it = emptyDirsReads_.find(QString::fromStdString(doc["path"].get<std::string>()));
    if (it != emptyDirsReads_.end()) {
        auto read = it->second;
        emptyDirsReads_.erase(it);
        read->resolve(std::move(dirs));
    }
}

} // namespace app
