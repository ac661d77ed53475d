#pragma once

#include "models/files/file_jobs.h"
#include "models/base/observable.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

namespace app {

class FFI;

// What a row of the connection manager's file log did. A transfer from this
// computer to the client is `remoteToLocal`, as the client sees it.
enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
    JobState state = JobState::none;
    int id = 0;
    // Bytes per second at the last speed update.
    double speed = 0;
    qint64 finishedSize = 0;
    qint64 totalSize = 0;
    CmFileAction action = CmFileAction::none;
    QString path;
    QString err;
    qint64 lastTransferred = 0;
    // When `lastTransferred` was taken, in the model's stopwatch time.
    qint64 lastSpeedAtMs = 0;

    bool isTransfer() const { return action == CmFileAction::remoteToLocal || action == CmFileAction::localToRemote; }
    // "Skipped" for a skipped row, else the state's words.
    QString display(const Translate& translate = {}) const;
};

// The rows of one connection; its views redraw on `changed`.
class CmFileLogList : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    QList<CmFileLog> rows;
};

// The file activity of each client of the connection-manager window, from
// the core's "cm_file_transfer_log" events.
class CmFileModel : public ChangeNotifier {
    Q_OBJECT
public:
    // `owner` is the window's global session object, whose server model
    // lists the clients; none outside a window.
    explicit CmFileModel(FFI* owner = nullptr);

    // The log shown: the selected client's; null before a client was selected.
    CmFileLogList* currentClientLogs() const { return current_.get(); }
    CmFileLogList* logOf(int connId) const;
    void onFileTransferLog(const QVariantMap& event);
    // Makes the connection's log the one shown (on the next turn of the loop).
    void updateCurrentClientId(int connId);
    // The stopwatch's milliseconds; a test sets its own.
    void setClock(std::function<qint64()> elapsedMs) { elapsedMs_ = std::move(elapsedMs); }

signals:
    // The shown log is another list now.
    void currentChanged();

private:
    qint64 elapsedMs();
    void onTransfer(const QString& text);
    void onRemove(const QString& text);
    void onCreateDir(const QString& text);
    void onRename(const QString& text);
    // A finished row (new folder, rename) of a connection with a log.
    void appendFinished(int connId, CmFileLog row);
    // The unread badge of the client, unless the user sees its log.
    void countUnread(int connId);
    bool sidePageShows(int connId) const;

    QPointer<FFI> owner_;
    std::map<int, std::shared_ptr<CmFileLogList>> logs_;
    std::shared_ptr<CmFileLogList> current_;
    QElapsedTimer watch_;
    std::function<qint64()> elapsedMs_;
    bool watchStarted_ = false;
    qint64 lastSpeedUpdate_ = 0;
};

} // namespace app
