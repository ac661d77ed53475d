// Deleting and renaming on one side: the operations that ask first.

#include "models/files/file_controller.h"

#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/base/async_util.h"
#include "models/files/file_fetcher.h"
#include "models/files/file_model.h"
#include "models/files/job_controller.h"
#include "models/files/path_util.h"

#include <QPromise>

namespace app {
namespace {

// One delete run: the selected entries one after the other, each file of an
// entry asked about and removed before the next question.
struct DeleteRun : std::enable_shared_from_this<DeleteRun> {
    FileController* controller = nullptr;
    std::shared_ptr<bool> alive;
    std::function<FileQuestions*()> questions;
    std::shared_ptr<bool> remember;
    FileFetcher* fetcher = nullptr;
    JobController* jobs = nullptr;
    QList<EntryPtr> items;
    qsizetype index = 0;
    std::shared_ptr<QPromise<void>> done = std::make_shared<QPromise<void>>();

    // The entry under way.
    EntryPtr entry;
    QList<EntryPtr> files;
    qint64 jobId = 0;
    QString title;

    FileQuestions* ask() const { return questions ? questions() : nullptr; }

    QFuture<std::optional<bool>> question(const QString& header, const QString& content, bool showRemember)
    {
        FileQuestions* q = ask();
        if (!q) {
            return QtFuture::makeReadyFuture(std::optional<bool>(false));
        }
        return q->askRemove(header, content, showRemember, remember);
    }

    void nextEntry()
    {
        if (!*alive || index >= items.size()) {
            if (*alive) {
                controller->refresh();
            }
            done->finish();
            return;
        }
        entry = items[index++];
        files.clear();
        const qint64 readId = jobs->nextJobId();
        if (entry->isDrive()) {
            nextEntry();
            return;
        }
        if (!entry->isDirectory()) {
            title = QStringLiteral("Are you sure you want to delete this file?");
            files = {entry};
            startFiles();
            return;
        }
        title = QStringLiteral("Not an empty directory");
        if (FileQuestions* q = ask()) {
            q->showWaiting(true);
        }
        auto self = shared_from_this();
        model_async::whenFinished(
            fetcher->fetchDirectoryRecursiveToRemove(readId, entry->path, controller->isLocal()),
            [self](QFuture<FileDirectory>& f, std::exception_ptr error) { self->listed(f, error); });
    }

    void listed(QFuture<FileDirectory>& f, std::exception_ptr error)
    {
        if (!*alive) {
            done->finish();
            return;
        }
        FileQuestions* q = ask();
        if (q) {
            q->showWaiting(false);
        }
        if (error) {
            // The entry is left alone; the run goes on.
            if (q) {
                q->showError(model_async::errorText(error));
            }
            nextEntry();
            return;
        }
        FileDirectory dir = f.result();
        if (dir.path.isEmpty()) {
            dir.path = entry->path;
        }
        const bool windows = controller->options().isWindows;
        dir.format(windows);
        for (const EntryPtr& file : dir.entries) {
            const auto rel = PathUtil::relative(file->path, entry->path, windows);
            if (!rel || rel->isEmpty()) {
                // A listing that names anything outside the folder deletes nothing.
                if (q) {
                    q->showError(QStringLiteral("Failed to remove ") + entry->path
                                 + QStringLiteral(": a listed file is outside the folder"));
                }
                nextEntry();
                return;
            }
        }
        files = dir.entries;
        if (files.isEmpty()) {
            const qint64 id = jobs->addDeleteDirJob(*entry, !controller->isLocal(), 0);
            auto self = shared_from_this();
            model_async::whenFinished(
                question(QStringLiteral("Are you sure you want to delete this empty directory?"), entry->name, false),
                [self, id](QFuture<std::optional<bool>>& answer, std::exception_ptr) {
                    if (!*self->alive) {
                        self->done->finish();
                        return;
                    }
                    if (answer.resultCount() > 0 && answer.result() == true) {
                        self->controller->sendRemoveEmptyDir(self->entry->path, id);
                    } else {
                        self->jobs->updateJobStatus(id, std::nullopt, JobState::done);
                    }
                    self->nextEntry();
                });
            return;
        }
        startFiles();
    }

    void startFiles()
    {
        jobId = entry->isDirectory() ? jobs->addDeleteDirJob(*entry, !controller->isLocal(), files.size())
                                     : jobs->addDeleteFileJob(*entry, !controller->isLocal());
        askFile(0);
    }

    void askFile(qsizetype i)
    {
        if (!*alive) {
            done->finish();
            return;
        }
        if (i >= files.size()) {
            nextEntry();
            return;
        }
        const qsizetype n = files.size();
        const bool isDir = entry->isDirectory();
        const QString prefix =
            isDir ? QStringLiteral("Are you sure you want to delete the file of this directory?") + QLatin1Char('\n')
                  : QString();
        const QString counter = n > 1 ? QStringLiteral("%1/%2").arg(i + 1).arg(n) : QString();
        const QString content = (prefix + QStringLiteral("\n\n") + files[i]->path).trimmed();
        const QString header = counter.isEmpty() ? title : title + QStringLiteral(" (") + counter + QLatin1Char(')');
        auto self = shared_from_this();
        model_async::whenFinished(question(header, content, isDir),
                                  [self, i](QFuture<std::optional<bool>>& answer, std::exception_ptr) {
                                      const bool ok = answer.resultCount() > 0 && answer.result() == true;
                                      self->answered(i, ok);
                                  });
    }

    void answered(qsizetype i, bool ok)
    {
        if (!*alive) {
            done->finish();
            return;
        }
        if (!ok) {
            jobs->updateJobStatus(jobId, i);
            if (*remember) {
                jobs->updateJobStatus(jobId, files.size(), JobState::done);
                nextEntry();
            } else {
                askFile(i + 1);
            }
            return;
        }
        auto self = shared_from_this();
        removeOne(i, [self, i] {
            if (*self->remember) {
                self->removeRest(i + 1);
            } else {
                self->askFile(i + 1);
            }
        });
    }

    void removeRest(qsizetype i)
    {
        if (!*alive || i >= files.size()) {
            nextEntry();
            return;
        }
        auto self = shared_from_this();
        removeOne(i, [self, i] { self->removeRest(i + 1); });
    }

    // Removes file i and waits for the core's result of it.
    void removeOne(qsizetype i, std::function<void()> then)
    {
        // The wait is set before the request, so a quick result finds it.
        QFuture<QVariantMap> result = jobs->resultListener().start(jobId);
        controller->sendRemoveFile(files[i]->path, i, jobId);
        auto self = shared_from_this();
        model_async::whenFinished(result, [self, then](QFuture<QVariantMap>& r, std::exception_ptr error) {
            if (!*self->alive) {
                self->done->finish();
                return;
            }
            if (error) {
                qCWarning(lcModels).noquote() << "remove error:" << model_async::errorText(error);
            } else if (self->entry->isDirectory()
                       && r.result().value(QStringLiteral("file_num")).toString()
                           == QString::number(self->files.size() - 1)) {
                self->controller->sendRemoveEmptyDir(self->entry->path, self->jobId);
            }
            then();
        });
    }
};

} // namespace

QFuture<void> FileController::removeAction(const SelectedItems& items)
{
    *rememberDeleteAnswer_ = false;
    if (items.isLocal() != isLocal_) {
        qCWarning(lcModels) << "Failed to removeFile, wrong files";
        return model_async::ready();
    }
    auto run = std::make_shared<DeleteRun>();
    run->controller = this;
    run->alive = alive_;
    run->questions = questions_;
    run->remember = rememberDeleteAnswer_;
    run->fetcher = &fetcher_;
    run->jobs = &jobs_;
    run->items = items.items();
    run->done->start();
    run->nextEntry();
    return run->done->future();
}

void FileController::sendRemoveFile(const QString& path, qint64 fileNum, qint64 jobId)
{
    if (bridge::PelloraImpl* core = core_()) {
        core->sessionRemoveFile(sessionId(), static_cast<qint32>(jobId), path, static_cast<qint32>(fileNum), !isLocal_);
    }
}

void FileController::sendRemoveEmptyDir(const QString& path, qint64 jobId)
{
    // The folder and what lies below it leave the history; a sibling that
    // merely starts with the same letters stays.
    history_.removeIf([&](const QString& h) { return PathUtil::relative(h, path, options_.isWindows).has_value(); });
    if (bridge::PelloraImpl* core = core_()) {
        core->sessionRemoveAllEmptyDirs(sessionId(), static_cast<qint32>(jobId), path, !isLocal_);
    }
}

void FileController::renameAction(const EntryPtr& entry)
{
    FileQuestions* q = questions_ ? questions_() : nullptr;
    if (!q || !entry) {
        return;
    }
    auto alive = alive_;
    const auto check = [this, alive, entry](const QString& name) -> QString {
        if (!*alive || name.isEmpty() || name == entry->name) {
            return {};
        }
        for (const EntryPtr& e : directory_.entries) {
            if (e->name == name) {
                return QStringLiteral("Already exists");
            }
        }
        if (!PathUtil::validName(name, options_.isWindows)) {
            return entry->entryType > 2 ? QStringLiteral("Invalid file name") : QStringLiteral("Invalid folder name");
        }
        return {};
    };
    model_async::whenFinished(q->askRename(entry->name, check),
                              [this, alive, entry, check](QFuture<std::optional<QString>>& f, std::exception_ptr error) {
                                  if (error || !*alive || f.resultCount() == 0 || !f.result()) {
                                      return;
                                  }
                                  const QString name = f.result()->trimmed();
                                  if (name.isEmpty() || name == entry->name || !check(name).isEmpty()) {
                                      return;
                                  }
                                  if (bridge::PelloraImpl* core = core_()) {
                                      core->sessionRenameFile(sessionId(), static_cast<qint32>(jobs_.nextJobId()),
                                                              entry->path, name, !isLocal_);
                                  }
                              });
}

void FileController::createFolderAction()
{
    FileQuestions* q = questions_ ? questions_() : nullptr;
    if (!q) {
        return;
    }
    auto alive = alive_;
    const auto check = [this, alive](const QString& name) -> QString {
        if (!*alive || name.isEmpty()) {
            return {};
        }
        // A folder beside an entry of the same name would fail in the core.
        for (const EntryPtr& e : directory_.entries) {
            if (e->name == name) {
                return QStringLiteral("Already exists");
            }
        }
        return PathUtil::validName(name, options_.isWindows) ? QString() : QStringLiteral("Invalid folder name");
    };
    model_async::whenFinished(q->askNewFolderName(check),
                              [this, alive, check](QFuture<std::optional<QString>>& f, std::exception_ptr error) {
                                  if (error || !*alive || f.resultCount() == 0 || !f.result()) {
                                      return;
                                  }
                                  const QString name = f.result()->trimmed();
                                  if (name.isEmpty() || !check(name).isEmpty()) {
                                      return;
                                  }
                                  createDir(PathUtil::join(directory_.path, name, options_.isWindows));
                              });
}

} // namespace app
