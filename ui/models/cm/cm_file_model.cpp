/*
 * Turns the core's reports of file activity into log rows, kept per connection, and raises a
 * client's unread count while its log is out of sight. The event's key picks a handler, which
 * parses the JSON text, finds the connection's log, and updates or appends rows. A log comes into
 * being in updateCurrentClientId, so reports for a connection that was never selected are dropped
 * with a debug line. Handlers throw on malformed input, and onFileTransferLog catches and logs it.
 */
#include "models/cm/cm_file_model.h"

#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/chat_model.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <stdexcept>

namespace app {
namespace {

// The shortest time between two speed updates. It is measured for the model as a whole, not for
// each row.
constexpr qint64 kSpeedIntervalMs = 1000;

// Throws unless the text holds exactly one JSON value. Empty text becomes "[]" and "1, 2" becomes
// "[1, 2]"; both parse, but fail the size check.
QJsonValue parse(const QString& text)
{
    QJsonParseError error{};
    // Wrapped, so a bare value reads as well as an object or a list.
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) {
        throw std::runtime_error(error.error != QJsonParseError::NoError ? error.errorString().toStdString()
                                                                         : "not one JSON value");
    }
    return doc.array().first();
}

// A missing or null key takes the default; any other type fails the record.
qint64 intOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return 0;
    }
    if (!v.isDouble()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
    }
    return v.toInteger();
}

bool boolOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return false;
    }
    if (!v.isBool()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
    }
    return v.toBool();
}

QString textOf(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return {};
    }
    if (!v.isString()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    }
    return v.toString();
}

// The job id in any form whose text is a decimal integer; 0 otherwise.
int jobIdOf(const QJsonObject& o)
{
    // Numbers and texts take the same road, so 7 and "7" both give 7. Written with 17 significant
    // digits, 1.5 keeps its fraction, so toInt refuses it and the id is 0 instead of a rounded
    // one.
    const QJsonValue v = o.value(QStringLiteral("id"));
    QString text;
    if (v.isString()) {
        text = v.toString();
    } else if (v.isDouble()) {
        text = QString::number(v.toDouble(), 'g', 17);
    } else if (v.isBool()) {
        text = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    bool ok = false;
    const int id = text.toInt(&ok, 10);
    return ok ? id : 0;
}

// True for a path strictly below the folder. The character after the prefix must be a separator of
// either kind, so "/a/b" lies inside "/a", while "/ab" and "/a" itself do not.
bool insideFolder(const QString& path, const QString& folder)
{
    if (path.size() <= folder.size() || !path.startsWith(folder)) {
        return false;
    }
    const QChar next = path.at(folder.size());
    return next == QLatin1Char('/') || next == QLatin1Char('\\');
}

} // namespace

QString CmFileLog::display(const Translate& translate) const
{
    // onTransfer stores skipped and cancelled jobs as done with this error text, so they have to
    // be told apart before the general wording for the state applies.
    if (state == JobState::done && err == QLatin1String("skipped")) {
        return translate ? translate(QStringLiteral("Skipped")) : QStringLiteral("Skipped");
    }
    return jobStateDisplay(state, translate);
}

CmFileModel::CmFileModel(FFI* owner) : ChangeNotifier(owner), owner_(owner) {}

qint64 CmFileModel::elapsedMs()
{
    // A clock given to setClock replaces the stopwatch, which itself runs only from the first
    // transfer report on.
    if (elapsedMs_) {
        return elapsedMs_();
    }
    return watch_.elapsed();
}

CmFileLogList* CmFileModel::logOf(int connId) const
{
    const auto it = logs_.find(connId);
    // The list stays owned by logs_. No entry is ever taken out of it, so the pointer holds for
    // the life of the model.
    return it == logs_.end() ? nullptr : it->second.get();
}

void CmFileModel::updateCurrentClientId(int connId)
{
    // A connection seen for the first time gets an empty slot here, filled just below; a known one
    // keeps its list and rows.
    auto& log = logs_[connId];
    if (!log) {
        log = std::make_shared<CmFileLogList>();
    }
    QPointer<CmFileModel> self(this);
    // The log exists from now on and can take rows at once; only showing it waits for the event
    // loop. The weak pointer keeps the waiting call from prolonging the list's life.
    std::weak_ptr<CmFileLogList> shown = log;
    QTimer::singleShot(0, this, [self, shown] {
        if (auto list = shown.lock(); self && list) {
            self->current_ = list;
            emit self->currentChanged();
            self->notifyListeners();
        }
    });
}

void CmFileModel::onFileTransferLog(const QVariantMap& event)
{
    static const char* const kinds[] = {"transfer", "remove", "create_dir", "rename"};
    // The first of these keys found in the event decides the handler, and further ones are not
    // looked at. An event with none of them is ignored.
    for (const char* kind : kinds) {
        const auto it = event.find(QLatin1String(kind));
        if (it == event.end()) {
            continue;
        }
        const QString text = it.value().toString();
        try {
            // Comparing pointers is enough, because kind was taken from this same array.
            if (kind == kinds[0]) {
                onTransfer(text);
            } else if (kind == kinds[1]) {
                onRemove(text);
            } else if (kind == kinds[2]) {
                onCreateDir(text);
            } else {
                onRename(text);
            }
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            qCDebug(lcModels).noquote() << (kind == kinds[0] ? QStringLiteral("onFileTransferLog:") + why : why);
        }
        return;
    }
}

bool CmFileModel::sidePageShows(int connId) const
{
    if (!owner_ || !owner_->engine()) {
        return false;
    }
    FFI& global = owner_->engine()->registry().get<FFI>();
    if (!global.chatModel().isShowCMSidePage()) {
        return false;
    }
    DesktopTabController& tabs = global.serverModel().clientTabs();
    const int i = tabs.selectedIndex();
    // Tab keys are connection ids as text. The index is tested first, since it can lie outside the
    // list when no tab is selected.
    return i >= 0 && i < tabs.length() && tabs.tabs()[i].key == QString::number(connId);
}

void CmFileModel::countUnread(int connId)
{
    if (!owner_ || !owner_->engine() || sidePageShows(connId)) {
        return;
    }
    if (auto c = owner_->engine()->registry().get<FFI>().serverModel().clientOf(connId)) {
        // clientOf hands out a copy of the record, but the counter is reached through a pointer in
        // it, which is how the increment gets to the listed client.
        c->unreadChatMessageCount->setValue(c->unreadChatMessageCount->value() + 1);
    }
}

void CmFileModel::onTransfer(const QString& text)
{
    // The stopwatch starts with the first transfer report. That report therefore reads about 0 ms,
    // and speeds stay 0 until one arrives at 1000 ms or later.
    if (!watchStarted_) {
        watchStarted_ = true;
        watch_.start();
    }
    const qint64 now = elapsedMs();
    // Decided once per event, so its jobs are sampled together. After an update at 1000 ms, a
    // report at 1999 leaves the speeds alone and one at 2000 renews them.
    const bool speedUpdate = now - lastSpeedUpdate_ >= kSpeedIntervalMs;
    if (speedUpdate) {
        lastSpeedUpdate_ = now;
    }
    const QJsonValue value = parse(text);
    QList<QJsonObject> jobs;
    // One job may come as a bare object, several as an array; both continue as a list.
    if (value.isArray()) {
        for (const QJsonValue& v : value.toArray()) {
            jobs.append(v.toObject());
        }
    } else {
        jobs.append(value.toObject());
    }
    for (const QJsonObject& job : std::as_const(jobs)) {
        const int connId = static_cast<int>(intOf(job, "connId"));
        CmFileLogList* log = logOf(connId);
        if (!log) {
            qCDebug(lcModels) << "jobTable should not be null";
            continue;
        }
        // All fields are read before any row is touched, so a record with a wrong type throws
        // without leaving a half-filled row behind.
        const int id = jobIdOf(job);
        const qint64 total = intOf(job, "totalSize");
        const qint64 finished = intOf(job, "finishedSize");
        const qint64 transferred = intOf(job, "transferred");
        const bool done = boolOf(job, "done");
        const bool cancel = boolOf(job, "cancel");
        const QString error = textOf(job, "error");
        const QString path = textOf(job, "path");
        const bool isRemote = boolOf(job, "isRemote");
        // Later reports of a job update its row in place. Only a job without a row appends one and
        // raises the unread count.
        int row = -1;
        for (int i = 0; i < log->rows.size(); ++i) {
            if (log->rows[i].id == id) {
                row = i;
                break;
            }
        }
        if (row < 0) {
            CmFileLog fresh;
            // The first speed is thus measured from the row's appearance. If this very event is a
            // speed update, the elapsed time is 0 and so is the speed.
            fresh.lastSpeedAtMs = now;
            log->rows.append(fresh);
            row = static_cast<int>(log->rows.size()) - 1;
            countUnread(connId);
        }
        // Taken after the append, which can move the rows in memory and would leave an earlier
        // reference dangling.
        CmFileLog& r = log->rows[row];
        r.id = id;
        r.path = path;
        r.totalSize = total;
        r.action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
        // Capped, so 120 finished of 100 is stored as 100 and counts as done below. A finished
        // size of 0 leaves the state as it was.
        r.finishedSize = std::min(finished, total);
        if (r.finishedSize > 0) {
            r.state = r.finishedSize < r.totalSize ? JobState::inProgress : JobState::done;
        }
        // The flags come after the sizes and override the state drawn from them. Done wins over
        // cancel and "skipped", and these win over any other error text.
        if (done) {
            r.state = JobState::done;
        } else if (cancel || error == QLatin1String("skipped")) {
            r.state = JobState::done;
            r.err = QStringLiteral("skipped");
        } else if (!error.isEmpty()) {
            r.state = JobState::error;
            r.err = error;
        }
        if (speedUpdate) {
            // Bytes per second over the time since this row's last update,
            // which is longer than a second when its reports paused.
            const qint64 elapsed = now - r.lastSpeedAtMs;
            const qint64 bytes = transferred - r.lastTransferred;
            // Going from 1,000,000 to 4,000,000 bytes in 1500 ms gives 2,000,000 bytes per second.
            // Without elapsed time the speed is 0, which avoids a division by zero.
            r.speed = elapsed > 0 ? static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsed) : 0;
            r.lastTransferred = transferred;
            r.lastSpeedAtMs = now;
        }
        log->notifyListeners();
    }
    if (current_) {
        current_->notifyListeners();
    }
}

void CmFileModel::onRemove(const QString& text)
{
    const QJsonObject o = parse(text).toObject();
    const int connId = static_cast<int>(intOf(o, "connId"));
    const int id = static_cast<int>(intOf(o, "id"));
    const QString path = textOf(o, "path");
    const bool dir = boolOf(o, "dir");
    CmFileLogList* log = logOf(connId);
    if (!log) {
        qCDebug(lcModels) << "jobTable should not be null";
        return;
    }
    int removed = 0;
    if (dir) {
        // Removing a folder folds the rows of the entries removed inside it into the folder's
        // single row. Rows of other actions stay. The number dropped is needed for the unread
        // count.
        removed = static_cast<int>(log->rows.removeIf([&path](const CmFileLog& r) {
            return r.action == CmFileAction::remove && insideFolder(r.path, path);
        }));
    }
    CmFileLog row;
    row.id = id;
    row.path = path;
    row.action = CmFileAction::remove;
    row.state = JobState::done;
    log->rows.append(row);
    if (!sidePageShows(connId) && owner_ && owner_->engine()) {
        if (auto c = owner_->engine()->registry().get<FFI>().serverModel().clientOf(connId)) {
            ObservableInt& unread = *c->unreadChatMessageCount;
            // The folded rows leave the count before the new row adds one: 5 unread with 3 folded
            // gives 3. With fewer unread than folded nothing is subtracted, so 2 unread with 3
            // folded also gives 3 and the count cannot turn negative.
            unread.setValue((unread.value() >= removed ? unread.value() - removed : unread.value()) + 1);
        }
    }
    log->notifyListeners();
}

void CmFileModel::onCreateDir(const QString& text)
{
    const QJsonObject o = parse(text).toObject();
    CmFileLog row;
    row.id = static_cast<int>(intOf(o, "id"));
    row.path = textOf(o, "path");
    row.action = CmFileAction::createDir;
    appendFinished(static_cast<int>(intOf(o, "connId")), row);
}

void CmFileModel::onRename(const QString& text)
{
    const QJsonObject o = parse(text).toObject();
    CmFileLog row;
    // Both names share the path field, as in "/a/x -> y". No id is read for a rename, so it stays
    // 0.
    row.path = textOf(o, "path") + QStringLiteral(" -> ") + textOf(o, "newName");
    row.action = CmFileAction::rename;
    appendFinished(static_cast<int>(intOf(o, "connId")), row);
}

void CmFileModel::appendFinished(int connId, CmFileLog row)
{
    CmFileLogList* log = logOf(connId);
    if (!log) {
        qCDebug(lcModels) << "jobTable should not be null";
        return;
    }
    // Such a row is complete on arrival: it is appended without a search for an earlier row of the
    // same id, unlike in onTransfer.
    row.state = JobState::done;
    log->rows.append(row);
    countUnread(connId);
    log->notifyListeners();
}

} // namespace app
