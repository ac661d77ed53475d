#pragma once

#include "models/files/file_records.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace bridge {
class PelloraImpl;
}

namespace app {

class Scheduler;

// Turns the core's directory reads into futures. A local read answers at
// once; a remote read is a request whose answer comes later as a session
// event, completed here by key and failed after 2 s.
class FileFetcher {
public:
    using CoreFn = std::function<bridge::PelloraImpl*()>;
    using SessionFn = std::function<QUuid()>;
    static constexpr int kTimeoutMs = 2000;

    FileFetcher(SessionFn sessionId, CoreFn core, Scheduler& scheduler);
    ~FileFetcher();
    FileFetcher(const FileFetcher&) = delete;
    FileFetcher& operator=(const FileFetcher&) = delete;

    QFuture<FileDirectory> fetchDirectory(const QString& path, bool isLocal, bool showHidden);
    QFuture<QList<FileDirectory>> readEmptyDirs(const QString& path, bool isLocal, bool showHidden);
    QFuture<FileDirectory> fetchDirectoryRecursiveToRemove(qint64 jobId, const QString& path, bool isLocal);

    QFuture<FileDirectory> registerReadTask(const QString& path);
    QFuture<QList<FileDirectory>> registerReadEmptyDirsTask(const QString& path);
    // `isLocal`: the side whose listing may answer it.
    QFuture<FileDirectory> registerReadRecursiveTask(qint64 jobId, bool isLocal);

    // From "file_dir": a plain listing completes the read of its path, one
    // with an id the recursive read of that job. `isLocal` names the side
    // the listing comes from; a recursive read is completed only from the
    // side it was asked of.
    void tryCompleteTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);
    // From "empty_dirs".
    void tryCompleteEmptyDirsTask(const std::optional<QString>& value, const std::optional<QString>& isLocal);

    QUuid sessionId() const { return sessionId_(); }

private:
    // How a registered read ends: the first of its answer, its failure and
    // its time-out counts.
    template <class T>
    struct Read {
        std::function<void(T)> resolve;
        std::function<void(std::exception_ptr)> fail;
    };

    template <class Key, class T>
    QFuture<T> registerTask(std::map<Key, std::shared_ptr<Read<T>>>& map, const Key& key, const char* duplicate,
                            const char* timeout);

    SessionFn sessionId_;
    CoreFn core_;
    Scheduler& scheduler_;
    std::map<QString, std::shared_ptr<Read<FileDirectory>>> dirReads_;
    std::map<QString, std::shared_ptr<Read<QList<FileDirectory>>>> emptyDirsReads_;
    std::map<qint64, std::shared_ptr<Read<FileDirectory>>> removeReads_;
    std::map<qint64, bool> removeReadSides_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Owns the reads and the waits on the core: the reads still open are
    // canceled when the fetcher goes. Last, so that it goes first, while the
    // maps are whole.
    QObject owner_;
};

} // namespace app
