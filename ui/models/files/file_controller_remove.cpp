// Deleting and renaming on one side: the operations that ask first.

#include "models/files/file_controller.h"

#include "bridge/pellora_impl.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/files/file_fetcher.h"
#include "models/files/file_model.h"
#include "models/files/job_controller.h"
#include "models/files/path_util.h"

#include <optional>

namespace app {
namespace {

// One delete run: the selected entries one after the other, each file of an
// entry asked about and removed before the next question.
struct DeleteRun {
    // Shared with the controller, so it can still be read once the controller is gone. The
    // controller pointer and the borrowed pointers below may be used after a wait only when this
    // still holds true.
    std::shared_ptr<bool> alive;
    std::function<FileQuestions*()> questions;
    // The same flag that rememberDeleteAnswer() reads. The question gets it by shared pointer, and
    // the run looks at it after each answer about a file.
    std::shared_ptr<bool> remember;
    FileFetcher* fetcher = nullptr;
    JobController* jobs = nullptr;
    QList<EntryPtr> items;

    // Looked up anew for each use, because the object that asks may change or vanish while the run
    // waits.
    FileQuestions* ask() const { return questions ? questions() : nullptr; }

    // With nobody to ask, the answer is a ready false, so nothing is deleted unasked. Callers
    // compare the result with true, which makes an empty optional a no as well.
    QFuture<std::optional<bool>> question(const QString& header, const QString& content, bool showRemember)
    {
        FileQuestions* q = ask();
        if (!q) {
            return QtFuture::makeReadyFuture(std::optional<bool>(false));
        }
        return q->askRemove(header, content, showRemember, remember);
    }
};

// The run belongs to its controller and goes with it. A question, listing or
// removal that ends canceled (what served it went) ends the run as well.
// The alive checks after each wait cover the controller's own destructor,
// which runs before its waits are released.
QFuture<void> deleteEntries(FileController* controller, DeleteRun run)
{
    // The run is a by-value parameter, so its item list lives in the coroutine frame and this
    // reference stays valid across the waits.
    for (const EntryPtr& entry : run.items) {
        if (!*run.alive) {
            co_return;
        }
        // This id serves only the recursive listing of a folder; the removal gets its own id from
        // the job controller further down.
        const qint64 readId = run.jobs->nextJobId();
        if (entry->isDrive()) {
            continue;
        }
        QString title;
        QList<EntryPtr> files;
        if (!entry->isDirectory()) {
            title = QStringLiteral("Are you sure you want to delete this file?");
            files = {entry};
        } else {
            title = QStringLiteral("Not an empty directory");
            if (FileQuestions* q = run.ask()) {
                q->showWaiting(true);
            }
            // A catch block cannot contain co_await, so the outcome is kept in these two variables
            // and dealt with after the try.
            std::optional<FileDirectory> listed;
            QString failure;
            try {
                listed.emplace(co_await run.fetcher->fetchDirectoryRecursiveToRemove(readId, entry->path,
                                                                                      controller->isLocal()));
            } catch (const coro::Canceled&) {
                // Caught ahead of the general handler so that a cancellation ends the whole run
                // and is not shown as a failed listing.
                throw;
            } catch (const std::exception& e) {
                failure = coro::errorText(e);
            }
            if (!*run.alive) {
                co_return;
            }
            // Fetched again after the wait; the pointer used to show the waiting state may no
            // longer be the current one.
            FileQuestions* q = run.ask();
            if (q) {
                q->showWaiting(false);
            }
            if (!listed) {
                // The entry is left alone; the run goes on.
                if (q) {
                    q->showError(failure);
                }
                continue;
            }
            FileDirectory& dir = *listed;
            // A listing without a path of its own gets the path of the folder that was asked for,
            // before its entries are formatted.
            if (dir.path.isEmpty()) {
                dir.path = entry->path;
            }
            const bool windows = controller->options().isWindows;
            dir.format(windows);
            bool inside = true;
            // Each listed file must lie strictly below the entry. For the folder /home/a, a listed
            // /home/b/x has no relative path and /home/a itself has an empty one; either rejects
            // the whole listing before any question is asked.
            for (const EntryPtr& file : dir.entries) {
                const auto rel = PathUtil::relative(file->path, entry->path, windows);
                if (!rel || rel->isEmpty()) {
                    inside = false;
                    break;
                }
            }
            if (!inside) {
                // A listing that names anything outside the folder deletes nothing.
                if (q) {
                    q->showError(QStringLiteral("Failed to remove ") + entry->path
                                 + QStringLiteral(": a listed file is outside the folder"));
                }
                continue;
            }
            files = dir.entries;
            if (files.isEmpty()) {
                // The job is added with 0 files before the question, so that a no also has a job
                // to mark as done.
                const qint64 id = run.jobs->addDeleteDirJob(*entry, !controller->isLocal(), 0);
                bool yes = false;
                try {
                    yes = co_await run.question(
                              QStringLiteral("Are you sure you want to delete this empty directory?"), entry->name,
                              false)
                          == true;
                } catch (const coro::Canceled&) {
                    throw;
                } catch (const std::exception&) {
                    // A failed question is a no.
                }
                if (!*run.alive) {
                    co_return;
                }
                // A yes needs no per-file wait: there are no files, so the folder removal is sent
                // directly under the job's id.
                if (yes) {
                    controller->sendRemoveEmptyDir(entry->path, id);
                } else {
                    run.jobs->updateJobStatus(id, std::nullopt, JobState::done);
                }
                continue;
            }
        }

        // From here on there is at least one file: the entry itself, or the folder's listed files,
        // whose count becomes the job's total.
        const qint64 jobId = entry->isDirectory()
                                 ? run.jobs->addDeleteDirJob(*entry, !controller->isLocal(), files.size())
                                 : run.jobs->addDeleteFileJob(*entry, !controller->isLocal());
        const qsizetype n = files.size();
        const bool isDir = entry->isDirectory();
        // Once the box is ticked, a yes removes the rest unasked.
        bool removeRest = false;
        for (qsizetype i = 0; i < n; ++i) {
            // Remembered for the end of the loop body, where only a file that was really asked
            // about may switch the rest to unasked removal.
            const bool asked = !removeRest;
            if (asked) {
                const QString prefix =
                    isDir ? QStringLiteral("Are you sure you want to delete the file of this directory?") +
                                QLatin1Char('\n')
                          : QString();
                // Counts from 1 for the user while i counts from 0: the first of three files gives
                // "1/3" and the header "Not an empty directory (1/3)". A lone file gets no
                // counter.
                const QString counter = n > 1 ? QStringLiteral("%1/%2").arg(i + 1).arg(n) : QString();
                // For a single file the prefix is empty, and trimming drops the leading blank
                // lines so that only the path remains.
                const QString content = (prefix + QStringLiteral("\n\n") + files[i]->path).trimmed();
                const QString header =
                    counter.isEmpty() ? title : title + QStringLiteral(" (") + counter + QLatin1Char(')');
                bool yes = false;
                try {
                    // The remember box is offered only for folders, since a single file has no
                    // further files to apply the answer to.
                    yes = co_await run.question(header, content, isDir) == true;
                } catch (const coro::Canceled&) {
                    throw;
                } catch (const std::exception&) {
                    // A failed question is a no.
                }
                if (!*run.alive) {
                    co_return;
                }
                // A refused file is passed over but still reported to the job. With the box
                // ticked, the no covers the rest: refusing i = 2 of 5 reports 5 and done, and
                // files 2 to 4 stay.
                if (!yes) {
                    run.jobs->updateJobStatus(jobId, i);
                    if (*run.remember) {
                        run.jobs->updateJobStatus(jobId, files.size(), JobState::done);
                        break;
                    }
                    continue;
                }
            } else if (!*run.alive) {
                co_return;
            }

            // The wait is set before the request, so a quick result finds it.
            QFuture<QVariantMap> removal = run.jobs->resultListener().start(jobId);
            // The index i travels with the request and is what the result's file_num is compared
            // with below. The result is awaited before the next file, so the job has one removal
            // under way at a time.
            controller->sendRemoveFile(files[i]->path, i, jobId);
            std::optional<QVariantMap> result;
            QString failure;
            try {
                result.emplace(co_await removal);
            } catch (const coro::Canceled&) {
                throw;
            } catch (const std::exception& e) {
                // A failed removal is only logged; the loop then goes on with the next file.
                failure = coro::errorText(e);
            }
            if (!*run.alive) {
                co_return;
            }
            // The folder's tree is removed once the result for the last file arrives: with 3 files
            // that is file_num "2", compared as text. If the last file is refused or its removal
            // fails, this request is not sent.
            if (!result) {
                qCWarning(lcModels).noquote() << "remove error:" << failure;
            } else if (isDir && result->value(QStringLiteral("file_num")).toString() == QString::number(n - 1)) {
                controller->sendRemoveEmptyDir(entry->path, jobId);
            }
            // Once set it stays set for this entry: a ticked yes at i = 0 removes files 1 to n - 1
            // unasked. The next entry starts with removeRest false, so its first file is asked
            // about again.
            removeRest = removeRest || (asked && *run.remember);
        }
    }
    // One refresh after all entries, skipped or refused ones included, rather than one for each
    // removal.
    if (*run.alive) {
        controller->refresh();
    }
}

} // namespace

// Clears the remembered answer, then hands copies of the shared state to the coroutine. The
// returned future finishes when the whole run is over, not when the first request is sent.
QFuture<void> FileController::removeAction(const SelectedItems& items)
{
    *rememberDeleteAnswer_ = false;
    // The paths of a selection mean something only on the side they came from, so a selection from
    // the other pane is refused before anything is asked.
    if (items.isLocal() != isLocal_) {
        qCWarning(lcModels) << "Failed to removeFile, wrong files";
        return coro::ready();
    }
    DeleteRun run;
    run.alive = alive_;
    run.questions = questions_;
    run.remember = rememberDeleteAnswer_;
    run.fetcher = &fetcher_;
    run.jobs = &jobs_;
    run.items = items.items();
    return deleteEntries(this, std::move(run));
}

// Without a core nothing is sent. The job id and file number are narrowed to 32 bits for the call,
// and the last argument tells the core whether the path is on the remote side.
void FileController::sendRemoveFile(const QString& path, qint64 fileNum, qint64 jobId)
{
    if (bridge::PelloraImpl* core = core_()) {
        core->sessionRemoveFile(sessionId(), static_cast<qint32>(jobId), path, static_cast<qint32>(fileNum), !isLocal_);
    }
}

// Removing /a/b drops /a/b and /a/b/c from the history but keeps /a/bc. The history is pruned even
// when there is no core to send the request to.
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
    // Returns the text to show, or an empty string when there is nothing to complain about. An
    // empty or unchanged name also gives no text; the answer handler below drops those itself. The
    // alive flag is captured because the dialog may call this after the controller has gone.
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
    coro::onResult(this, q->askRename(entry->name, check), [this, alive, entry, check](std::optional<QString> asked) {
        if (!*alive || !asked) {
            return;
        }
        // The dialog checked the name as typed, but the trimmed one is sent, so it is checked
        // again: surrounding spaces can hide a clash with an existing entry. The listing may also
        // have changed while the dialog was open.
        const QString name = asked->trimmed();
        if (name.isEmpty() || name == entry->name || !check(name).isEmpty()) {
            return;
        }
        if (bridge::PelloraImpl* core = core_()) {
            // The core gets the entry's full path and the bare new name, not a joined target path,
            // under a fresh job id.
            core->sessionRenameFile(sessionId(), static_cast<qint32>(jobs_.nextJobId()), entry->path, name, !isLocal_);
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
    // The same contract as in renameAction: empty text means no complaint, and an empty name is
    // left for the answer handler to drop.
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
    coro::onResult(this, q->askNewFolderName(check), [this, alive, check](std::optional<QString> asked) {
        if (!*alive || !asked) {
            return;
        }
        const QString name = asked->trimmed();
        if (name.isEmpty() || !check(name).isEmpty()) {
            return;
        }
        // The current folder is read when the answer arrives, not when the dialog opened. The
        // folder is therefore made where the pane is now, which is the listing the name was just
        // checked against.
        createDir(PathUtil::join(directory_.path, name, options_.isWindows));
    });
}

} // namespace app
