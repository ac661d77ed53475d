#include "models/files/file_fetcher.h"

#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/shell/debouncer.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace app {
namespace {

template <class T>
std::shared_ptr<QPromise<T>> newPromise()
{
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}

template <class T>
void fail(QPromise<T>& promise, const QString& error)
{
    promise.setException(std::make_exception_ptr(std::runtime_error(error.toStdString())));
    promise.finish();
}

template <class T>
QFuture<T> failed(const QString& error)
{
    QPromise<T> p;
    p.start();
    fail(p, error);
    return p.future();
}

// A core call that only asks: its failure fails the read it asked for.
template <class T>
void failWith(QFuture<void> request, std::shared_ptr<QPromise<T>> promise)
{
    model_async::whenFinished(request, [promise](QFuture<void>&, std::exception_ptr error) {
        if (error && !promise->future().isFinished()) {
            fail(*promise, model_async::errorText(error));
        }
    });
}

template <class T>
void complete(QPromise<T>& promise, T value)
{
    promise.addResult(std::move(value));
    promise.finish();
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

template <class Key, class T>
QFuture<T> FileFetcher::registerTask(std::map<Key, std::shared_ptr<QPromise<T>>>& map, const Key& key,
                                     const char* duplicate, const char* timeout)
{
    if (map.count(key)) {
        return failed<T>(QString::fromLatin1(duplicate));
    }
    auto promise = newPromise<T>();
    map[key] = promise;
    const QString timeoutText = QString::fromLatin1(timeout);
    scheduler_.after(kTimeoutMs, [alive = alive_, &map, key, promise, timeoutText] {
        if (!*alive) {
            return;
        }
        // A newer read under the same key stays registered.
        const auto it = map.find(key);
        if (it != map.end() && it->second == promise) {
            map.erase(it);
        }
        if (!promise->future().isFinished()) {
            fail(*promise, timeoutText);
        }
    });
    return promise->future();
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
    if (isLocal) {
        return core->sessionReadLocalDirSync(sessionId(), path, showHidden).then([](const QString& json) {
            QString error;
            auto dir = FileDirectory::fromJson(json.toUtf8(), &error);
            if (!dir) {
                throw std::runtime_error(error.toStdString());
            }
            return *dir;
        });
    }
    // Registered before the request: the peer's answer may come before the
    // core's reply to the call itself.
    auto future = registerReadTask(path);
    if (!future.isFinished()) {
        failWith(core->sessionReadRemoteDir(sessionId(), path, showHidden), dirReads_[path]);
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
        return core->sessionReadLocalEmptyDirsRecursiveSync(sessionId(), path, showHidden)
            .then([](const QString& json) {
                const auto doc = nlohmann::json::parse(json.toStdString(), nullptr, false);
                if (!doc.is_array()) {
                    throw std::runtime_error("empty folders: no JSON array");
                }
                QList<FileDirectory> out;
                for (const auto& item : doc) {
                    QString error;
                    auto dir = FileDirectory::fromJson(QByteArray::fromStdString(item.dump()), &error);
                    if (!dir) {
                        throw std::runtime_error(error.toStdString());
                    }
                    out.append(*dir);
                }
                return out;
            });
    }
    auto future = registerReadEmptyDirsTask(path);
    if (!future.isFinished()) {
        failWith(core->sessionReadRemoteEmptyDirsRecursiveSync(sessionId(), path, showHidden), emptyDirsReads_[path]);
    }
    return future;
}

QFuture<FileDirectory> FileFetcher::fetchDirectoryRecursiveToRemove(qint64 jobId, const QString& path, bool isLocal)
{
    bridge::PelloraImpl* core = core_();
    if (!core) {
        return failed<FileDirectory>(QStringLiteral("no core"));
    }
    auto future = registerReadRecursiveTask(jobId, isLocal);
    if (!future.isFinished()) {
        failWith(core->sessionReadDirToRemoveRecursive(sessionId(), static_cast<qint32>(jobId), path, !isLocal, true),
                 removeReads_[jobId]);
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
    if (dir->id < 1) {
        if (dir->path.isEmpty()) {
            return;
        }
        const auto it = dirReads_.find(dir->path);
        if (it != dirReads_.end()) {
            auto promise = it->second;
            dirReads_.erase(it);
            complete(*promise, std::move(*dir));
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
    if (side == removeReadSides_.end() || side->second != fromLocal) {
        return;
    }
    auto promise = it->second;
    removeReads_.erase(it);
    removeReadSides_.erase(side);
    complete(*promise, std::move(*dir));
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
        if (!dir) {
            qCWarning(lcModels).noquote() << "tryCompleteJob err:" << error;
            return;
        }
        dirs.append(*dir);
    }
    const auto it = emptyDirsReads_.find(QString::fromStdString(doc["path"].get<std::string>()));
    if (it != emptyDirsReads_.end()) {
        auto promise = it->second;
        emptyDirsReads_.erase(it);
        complete(*promise, std::move(dirs));
    }
}

} // namespace app
