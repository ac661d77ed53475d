#pragma once

#include "models/session/ffi.h"
#include "models/files/file_model.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class FileManagerView;
class KeepAwake;
class OverlayLayer;

// One file-transfer session with one peer: the local pane, the remote pane
// and the job list side by side (3 : 3 : 2), with the session's dialogs on
// an overlay of its own. It owns the session object and closes it when it
// goes, after the panes' folders were stored for the peer.
class FileManagerPage : public QWidget, public FileQuestions {
    Q_OBJECT
public:
    // Starts `start` as a file transfer.
    FileManagerPage(engine::Engine& engine, SessionStart start, QWidget* parent = nullptr);
    ~FileManagerPage() override;

    FFI& session() { return *session_; }
    FileManagerView* localPane() const { return local_; }
    FileManagerView* remotePane() const { return remote_; }
    QWidget* jobList() const { return jobs_; }

    QFuture<std::optional<bool>> askOverwrite(const QString& path, bool identical,
                                              std::shared_ptr<bool> remember) override;
    QFuture<std::optional<bool>> askRemove(const QString& title, const QString& content, bool showRemember,
                                           std::shared_ptr<bool> remember) override;
    void showWaiting(bool shown) override;
    void showError(const QString& text) override;
    QFuture<std::optional<QString>> askRename(const QString& name,
                                              std::function<QString(const QString&)> check) override;
    QFuture<std::optional<QString>> askNewFolderName(std::function<QString(const QString&)> check) override;

signals:
    // Cancel on "Connecting...": whoever shows the page closes it.
    void closeRequested();

private:
    void rebuildJobs();
    // Files dropped on the remote pane go to its folder as "Send" sends them.
    void handleDrop(const QStringList& paths);

    engine::Engine& engine_;
    QString id_;
    std::shared_ptr<FFI> session_;
    QPointer<OverlayLayer> overlay_;
    FileManagerView* local_ = nullptr;
    FileManagerView* remote_ = nullptr;
    QWidget* jobs_ = nullptr;
    QVBoxLayout* jobsColumn_ = nullptr;
    QString waitingTag_;
    std::weak_ptr<KeepAwake> awake_;
};

} // namespace app
