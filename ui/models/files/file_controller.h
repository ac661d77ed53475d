#pragma once

#include "models/files/file_records.h"
#include "models/base/observable.h"

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

namespace bridge {
class PelloraImpl;
}

namespace app {

class FFI;
class FileFetcher;
class FileQuestions;
class JobController;
class Scheduler;

// One side of a file-transfer session: its listing, options, history, sort
// order and selection, and the operations on its file system. Reads go
// through the session's fetcher, acts through the core; both panes of a
// session share the job controller.
class FileController : public ChangeNotifier {
    Q_OBJECT
public:
    using CoreFn = std::function<bridge::PelloraImpl*()>;
    using OtherPaneFn = std::function<DirectoryData()>;

    FileController(bool isLocal, FileFetcher& fetcher, JobController& jobs, FFI* parent, CoreFn core,
                   OtherPaneFn otherPaneData, Scheduler& scheduler);
    ~FileController() override;

    bool isLocal() const { return isLocal_; }
    const DirectoryOptions& options() const { return options_; }
    const FileDirectory& directory() const { return directory_; }
    const QStringList& history() const { return history_; }
    SortBy sortBy() const { return sortBy_; }
    bool sortAscending() const { return sortAscending_; }
    SelectedItems& selectedItems() { return *selectedItems_; }
    DirectoryData directoryData() const { return {options_, directory_}; }
    const OtherPaneFn& otherPaneData() const { return otherPaneData_; }
    QUuid sessionId() const;

    // First set-up once the peer's information arrived: home, hidden files,
    // path style, then the stored folder (or home).
    QFuture<void> onReady();
    QFuture<void> openDirectory(QString path, bool isBack = false);
    QFuture<void> refresh();
    void goBack();
    void goToParentDirectory();
    void goToHomeDirectory();
    void pushHistory();
    void toggleShowHidden();
    void changeSortStyle(SortBy key, bool ascending = true);
    // Starts one transfer job per selected entry into the other side's
    // folder, then makes the empty sub-folders there.
    QFuture<void> sendFiles(const SelectedItems& items, const DirectoryData& destination);
    void createDir(const QString& path);
    void createDirWithRemote(const QString& path, bool isRemote);
    // A remote "file_dir": a download job's totals, or the first listing
    // while the remote home is unknown.
    void initDirAndHome(const QVariantMap& event);
    // Stores the folder and hidden-files choice for the peer, then empties the pane.
    QFuture<void> close();

    // Where this side asks its user; none: every question counts as Cancel.
    void setQuestions(std::function<FileQuestions*()> questions) { questions_ = std::move(questions); }
    // Asks for a new name, checks it against the listing and the side's
    // rules, then has the core rename.
    void renameAction(const EntryPtr& entry);
    // Asks for a folder name the side can hold and has the core make that
    // folder in the current one.
    void createFolderAction();
    // Asks about every file of the selection and removes it; folders are
    // listed first, their tree removed after their last file.
    QFuture<void> removeAction(const SelectedItems& items);
    void sendRemoveFile(const QString& path, qint64 fileNum, qint64 jobId);
    void sendRemoveEmptyDir(const QString& path, qint64 jobId);
    bool rememberDeleteAnswer() const { return *rememberDeleteAnswer_; }

signals:
    // A new listing (another folder, or the same one read again).
    void directoryChanged();
    // The same listing in another order; the selection stays.
    void sortChanged();
    void optionsChanged();

private:
    void install(FileDirectory dir);
    // Makes on the other side the empty sub-folders of each sent folder, one after the other.
    QFuture<void> createEmptyFolders(QList<EntryPtr> dirs, QString toFolder, bool toWindows, bool includeHidden);
    QString peerId() const;
    QString optionKey(const char* what) const;

    const bool isLocal_;
    FileFetcher& fetcher_;
    JobController& jobs_;
    QPointer<FFI> parent_;
    CoreFn core_;
    OtherPaneFn otherPaneData_;
    Scheduler& scheduler_;
    DirectoryOptions options_;
    FileDirectory directory_;
    QStringList history_;
    SortBy sortBy_ = SortBy::name;
    bool sortAscending_ = true;
    SelectedItems* selectedItems_;
    std::function<FileQuestions*()> questions_;
    std::shared_ptr<bool> rememberDeleteAnswer_ = std::make_shared<bool>(false);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// -1, 0 or 1 as version a is older than, the same as or newer than b.
int compareVersions(const QString& a, const QString& b);

} // namespace app
