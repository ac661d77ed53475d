#pragma once

#include "models/files/file_controller.h"
#include "models/files/file_dialog_event_loop.h"
#include "models/files/file_fetcher.h"
#include "models/files/job_controller.h"
#include "models/base/observable.h"

#include <QFuture>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace app {

class FFI;
class Scheduler;

// The questions a file-transfer session asks its user; the page's views
// answer them. Each answer: true OK, false Cancel, none Skip (or no dialog).
class FileQuestions {
public:
    virtual ~FileQuestions() = default;
    // "Overwrite": the existing file's path, the identical-file tip, and the
    // "Do this for all conflicts" box written to `remember`.
    virtual QFuture<std::optional<bool>> askOverwrite(const QString& path, bool identical,
                                                      std::shared_ptr<bool> remember) = 0;
    // A delete question: the header, the content, and the remember box when
    // asked for ("This is irreversible!" under the content).
    virtual QFuture<std::optional<bool>> askRemove(const QString& title, const QString& content, bool showRemember,
                                                   std::shared_ptr<bool> remember) = 0;
    // "Waiting" while a folder is listed before its deletion; false closes it.
    virtual void showWaiting(bool shown) = 0;
    // A failure shown briefly.
    virtual void showError(const QString& text) = 0;
    // The new name, or none when cancelled; `check` answers an error text
    // that keeps the dialog open, or an empty text.
    virtual QFuture<std::optional<QString>> askRename(const QString& name,
                                                      std::function<QString(const QString&)> check) = 0;
    // The name of a new folder, or none when cancelled; an empty name keeps
    // the dialog open, `check` as for a rename.
    virtual QFuture<std::optional<QString>> askNewFolderName(std::function<QString(const QString&)> check) = 0;
};

// The file-transfer part of a session object: fetcher, question queue, jobs
// and the two panes' controllers, fed by the session's events.
class FileModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit FileModel(FFI* parent = nullptr, Scheduler* scheduler = nullptr);
    ~FileModel() override;

    FileFetcher& fileFetcher() { return *fetcher_; }
    JobController& jobController() { return *jobs_; }
    FileController& localController() { return *local_; }
    FileController& remoteController() { return *remote_; }
    FileDialogEventLoop& evtLoop() { return *loop_; }
    // Where the overwrite questions go; none answers Skip.
    void setQuestions(FileQuestions* questions) { questions_ = questions; }
    FileQuestions* questions() const { return questions_; }

    QFuture<void> onReady();
    void receiveFileDir(const QVariantMap& event);
    void receiveEmptyDirs(const QVariantMap& event);
    void postOverrideFileConfirm(const QVariantMap& event);
    QFuture<void> refreshAll();
    QFuture<void> overrideFileConfirm(QVariantMap event, std::optional<bool> remembered, bool skip);
    QFuture<void> close();

private:
    bridge::PelloraImpl* core() const;
    QUuid sessionId() const;

    QPointer<FFI> parent_;
    Scheduler& scheduler_;
    FileQuestions* questions_ = nullptr;
    std::unique_ptr<FileFetcher> fetcher_;
    JobController* jobs_;
    FileController* local_;
    FileController* remote_;
    std::unique_ptr<FileDialogEventLoop> loop_;
    // "Do this for all conflicts" of the last question shown.
    std::shared_ptr<bool> rememberOverwriteAnswer_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace app
