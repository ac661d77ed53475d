/*
 * Wires the parts of a file-transfer session together and routes its events to them. Directory
 * listings complete reads in the fetcher, and those of the remote side first set up the remote
 * pane; overwrite conflicts queue in the dialog loop, which calls back overrideFileConfirm for
 * each. That coroutine takes the user's answer, or one remembered in the loop, and either ends the
 * job or sends the decision to the core. The parts reach the core and the session id through
 * callbacks, so each use sees the current parent, which may be gone.
 */
#include "models/files/file_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/session_dialogs.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/debouncer.h"
#include "models/base/future_coroutine.h"

namespace app {

FileModel::FileModel(FFI* parent, Scheduler* scheduler)
    : ChangeNotifier(nullptr), parent_(parent), scheduler_(scheduler ? *scheduler : loopScheduler())
{
    auto coreFn = [this] { return core(); };
    auto sessionFn = [this] { return sessionId(); };
    fetcher_ = std::make_unique<FileFetcher>(sessionFn, coreFn, scheduler_);
    // The one-way box goes to the session's dialogs, like every box of the session.
    auto msgBox = [this](const QString& title, const QString& text) {
        if (!parent_ || !parent_->engine()) {
            return;
        }
        if (auto dialogs = parent_->engine()->registry().find<SessionDialogs>()) {
            dialogs->msgBox(parent_->dialogManager(), SessionMsgBox{sessionId(), QStringLiteral("custom-nocancel"),
                                                                    title, text, QString(), std::nullopt, {},
                                                                    std::nullopt});
        }
    };
    jobs_ = new JobController(sessionFn, coreFn, scheduler_, msgBox, {});
    jobs_->setParent(this);
    jobs_->setIdCounter([this]() -> JobIdCounter* {
        return parent_ && parent_->engine() ? &parent_->engine()->registry().get<JobIdCounter>() : nullptr;
    });
    // Each pane reads the other's directory through a callback. remote_ is not assigned yet at
    // this point, so the callback must not run before the constructor has set it.
    local_ = new FileController(true, *fetcher_, *jobs_, parent, coreFn, [this] { return remote_->directoryData(); },
                                scheduler_);
    local_->setParent(this);
    remote_ = new FileController(false, *fetcher_, *jobs_, parent, coreFn, [this] { return local_->directoryData(); },
                                 scheduler_);
    remote_->setParent(this);
    local_->setQuestions([this] { return questions_; });
    remote_->setQuestions([this] { return questions_; });
    // The callback holds its own reference to the alive flag. A call after the destructor has
    // cleared it gets a finished future and does not touch the model.
    loop_ = std::make_unique<FileDialogEventLoop>(
        scheduler_, [this, alive = alive_](const QVariantMap& e, std::optional<bool> remembered, bool skip) {
            return *alive ? overrideFileConfirm(e, remembered, skip) : coro::ready();
        });
}

FileModel::~FileModel()
{
    *alive_ = false;
}

bridge::PelloraImpl* FileModel::core() const
{
    if (!parent_ || !parent_->engine()) {
        return nullptr;
    }
    return boundCoreOf(*parent_->engine());
}

QUuid FileModel::sessionId() const
{
    return parent_ ? parent_->sessionId() : QUuid();
}

QFuture<void> FileModel::onReady()
{
    loop_->onReady();
    co_await local_->onReady();
    co_await remote_->onReady();
}

namespace {

std::optional<QString> textOf(const QVariantMap& event, const char* key)
{
    // Keeps a missing key apart from an empty value: the first gives none, the second an empty
    // string.
    const auto it = event.find(QLatin1String(key));
    return it == event.end() ? std::nullopt : std::optional<QString>(it->toString());
}

} // namespace

void FileModel::receiveFileDir(const QVariantMap& event)
{
    const auto isLocal = textOf(event, "is_local");
    if (isLocal == QStringLiteral("false")) {
        // The pane takes the event before the read is completed, so code resumed by that read
        // finds the pane already set up.
        remote_->initDirAndHome(event);
    }
    fetcher_->tryCompleteTask(textOf(event, "value"), isLocal);
}

void FileModel::receiveEmptyDirs(const QVariantMap& event)
{
    fetcher_->tryCompleteEmptyDirsTask(textOf(event, "value"), textOf(event, "is_local"));
}

void FileModel::postOverrideFileConfirm(const QVariantMap& event)
{
    loop_->push(event);
}

QFuture<void> FileModel::refreshAll()
{
    co_await local_->refresh();
    co_await remote_->refresh();
}

QFuture<void> FileModel::overrideFileConfirm(QVariantMap event, std::optional<bool> remembered, bool skip)
{
    auto remember = rememberOverwriteAnswer_;
    QFuture<std::optional<bool>> asked;
    // A remembered answer or a skip asks nothing and leaves *remember as the last dialog set it.
    // Where a dialog is shown, the box is cleared first so that an old tick does not carry over.
    if (remembered || skip) {
        asked = QtFuture::makeReadyFuture(remembered);
    } else if (questions_) {
        *remember = false;
        asked = questions_->askOverwrite(event.value(QStringLiteral("read_path")).toString(),
                                         event.value(QStringLiteral("is_identical")).toString() == QLatin1String("true"),
                                         remember);
    } else {
        *remember = false;
        asked = QtFuture::makeReadyFuture(std::optional<bool>());
    }
    const std::optional<bool> answer = co_await asked;
    bool ok = false;
    const qint64 id = event.value(QStringLiteral("id")).toString().toLongLong(&ok);
    // True for Cancel alone: an empty optional, which means Skip, does not equal false and goes on
    // to the core as "do not override".
    if (answer == false) {
        if (*remember) {
            loop_->overrideConfirm = false;
        }
        const int i = ok ? jobs_->getJob(id) : -1;
        if (i < 0) {
            co_return;
        }
        // The job ends at the file asked about; the row tells what
        // it copied before, not that it finished.
        bool numOk = false;
        const qint64 fileNum = event.value(QStringLiteral("file_num")).toString().toLongLong(&numOk);
        // The row is set to done after the cancel has finished, with the number of the file in
        // conflict, from which getStatus counts the files before it.
        co_await jobs_->cancelJob(id);
        jobs_->updateJobStatus(id, numOk ? std::optional<qint64>(fileNum) : std::nullopt, JobState::done);
        co_return;
    }
    bool numOk = false;
    const qint32 fileNum = event.value(QStringLiteral("file_num")).toString().toInt(&numOk);
    const bool needOverride = answer == true;
    if (*remember) {
        // Skip is an empty answer, which overrideConfirm cannot tell from "not asked yet", so the
        // skip flag carries it. A remembered OK stores skip false and overrideConfirm true; a
        // remembered Skip stores skip true and no answer.
        loop_->skip = !needOverride;
        loop_->overrideConfirm = answer;
    }
    // Looked up after the wait, since the parent or its engine may have gone while the question
    // was open. Without a core or a readable file number nothing is sent.
    bridge::PelloraImpl* c = core();
    if (!numOk || !c) {
        co_return;
    }
    const bool upload = event.value(QStringLiteral("is_upload")).toString() == QLatin1String("true");
    co_await c->sessionSetConfirmOverrideFile(sessionId(), static_cast<qint32>(ok ? id : 0), fileNum, needOverride,
                                              *remember, upload);
}

QFuture<void> FileModel::close()
{
    loop_->close();
    if (parent_) {
        parent_->dialogManager().dismissAll();
    }
    co_await local_->close();
    co_await remote_->close();
}

} // namespace app
