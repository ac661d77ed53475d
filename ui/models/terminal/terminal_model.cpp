/*
 * Joins one terminal of a remote session to a local emulator. Typed text and new sizes leave the
 * emulator through its callbacks and go to the core, while the peer's events come in through
 * handleTerminalResponse and are sorted by type. Asking the core to open is only the first half:
 * the model counts as open once a successful "opened" event arrives, and input typed before that
 * is buffered and then sent. Shell output is queued in one byte buffer and written to the emulator
 * in slices, limited by bytes and time per frame. A parallel queue keeps each delivery's hold
 * until its bytes are written or dropped.
 */
#include "models/terminal/terminal_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "bridge/pellora_platform.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/base/future_coroutine.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/debouncer.h"
#include "models/shell/multi_window_requests.h"
#include "models/shell/connect_requests.h"
#include "models/shell/window_calls.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace app {
namespace {

// Used for the emulator's first size, and again by openTerminal when the view has given a size
// below 1.
constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 80;
// The most terminals one "opened" reply may have the window re-open.
constexpr int kMaxRestoredTerminals = 16;

// A type of its own, so openTerminal can tell an expired wait from a failure the core reported.
class TimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void log(const QString& line)
{
    qCDebug(lcSession).noquote() << QStringLiteral("[TerminalModel] ") + line;
}

// Returns a future that has already failed, so a caller that awaits it meets this error the same
// way as one from the core.
QFuture<void> failed(const QString& why)
{
    return QtFuture::makeExceptionalFuture<void>(std::make_exception_ptr(std::runtime_error(why.toStdString())));
}

// Hands the end of `future` to `resolve` or, with its failure, to `fail`.
template <class Resolve, class Fail>
QFuture<void> relay(QObject* owner, QFuture<void> future, Resolve resolve, Fail fail)
{
    Q_UNUSED(owner); // owns the coroutine
    try {
        co_await future;
    } catch (...) {
        // The exception is passed on with its type intact, so handlers further up can still choose
        // by type.
        fail(std::current_exception());
        co_return;
    }
    // Stands outside the try block, so an exception thrown by `resolve` itself is not reported
    // through `fail` as a failure of the awaited future.
    resolve();
}

QString typeName(const QVariant& v)
{
    return QString::fromLatin1(v.metaType().name());
}

// Doubles count when they hold a whole number: 3.0 passes, 3.5 does not. Numeric strings are
// refused here; getTerminalIdFromEvt parses those itself.
bool isIntegral(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    case QMetaType::Double:
        return v.toDouble() == static_cast<double>(v.toLongLong());
    default:
        return false;
    }
}

} // namespace

// Without a scheduler the event loop's own is used; passing one replaces both the clock and the
// timers behind timeouts and output frames. The emulator is a child of this object, and its
// callbacks capture `this`.
TerminalModel::TerminalModel(FFI* parent, int terminalId, Scheduler* scheduler)
    : ChangeNotifier(nullptr), parent_(parent), terminalId_(terminalId),
      scheduler_(scheduler ? *scheduler : loopScheduler()),
      terminal_(new TerminalEmulator(kDefaultRows, kDefaultColumns, kScrollbackLines, this))
{
    terminal_->onOutput = [this](const QString& text) { handleInput(text); };
    terminal_->onResize = [this](int columns, int rows, int pixelWidth, int pixelHeight) {
        handleResize(columns, rows, pixelWidth, pixelHeight);
    };
}

TerminalModel::~TerminalModel()
{
    // The emulator is destroyed after this body has run, so its callbacks are cut first; otherwise
    // late output or a resize could call into a model that is partly gone.
    terminal_->onOutput = nullptr;
    terminal_->onResize = nullptr;
}

// Null while there is no parent or the parent has no engine; callCore turns that into a failed
// future.
bridge::PelloraImpl* TerminalModel::core() const
{
    if (!parent_ || !parent_->engine()) {
        return nullptr;
    }
    return boundCoreOf(*parent_->engine());
}

// Gives callers one error path: a missing core and an exception thrown while starting the call
// both come back as a failed future, not as a throw.
QFuture<void> TerminalModel::callCore(const std::function<QFuture<void>(bridge::PelloraImpl&, const QUuid&)>& call) const
{
    bridge::PelloraImpl* c = core();
    if (!c) {
        return failed(QStringLiteral("no core"));
    }
    try {
        // `parent_` is set here, because core() returns null without it.
        return call(*c, parent_->sessionId());
    } catch (const std::exception& e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

// Accepts a whole number or a decimal string: 12, 12.0 and "12" all give 12, while "12a" gives 0.
// Zero also stands for a missing or unreadable id, so a model with another id ignores such an
// event.
int TerminalModel::getTerminalIdFromEvt(const QVariantMap& event)
{
    const auto it = event.find(QStringLiteral("terminal_id"));
    if (it == event.end()) {
        log(QStringLiteral("Event does not contain terminal_id"));
        return 0;
    }
    const QVariant& v = *it;
    if (isIntegral(v)) {
        return static_cast<int>(v.toLongLong());
    }
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const int id = v.toString().toInt(&ok, 10);
        if (!ok) {
            log(QStringLiteral("Failed to parse terminal_id as integer: ") + v.toString() +
                QStringLiteral(". Expected a numeric string."));
            return 0;
        }
        return id;
    }
    log(QStringLiteral("Unexpected terminal_id type: ") + typeName(v) + QStringLiteral(" ") + v.toString() +
        QStringLiteral(". Expected int or String."));
    return 0;
}

// Only a true bool or the word "true" in any letter case is success. A missing value, the string
// "1" or a number 1 reads as failure.
bool TerminalModel::getSuccessFromEvt(const QVariantMap& event)
{
    const auto it = event.find(QStringLiteral("success"));
    if (it == event.end()) {
        log(QStringLiteral("Event does not contain success"));
        return false;
    }
    const QVariant& v = *it;
    if (v.typeId() == QMetaType::Bool) {
        return v.toBool();
    }
    if (v.typeId() == QMetaType::QString) {
        return v.toString().toLower() == QLatin1String("true");
    }
    log(QStringLiteral("Unexpected success type: ") + typeName(v) + QStringLiteral(" ") + v.toString() +
        QStringLiteral(". Expected bool or String."));
    return false;
}

// The timeout ends only the wait. The call to the core is not cancelled and may still take effect
// later.
QFuture<void> TerminalModel::withTimeout(QFuture<void> future, int ms, const QString& timeoutText)
{
    // The first of the answer and the timer counts; the other finds it over.
    return coro::fromCallback<void>(this, [&](auto resolve, auto fail) {
        relay(this, std::move(future), resolve, fail);
        // `fail` and the text are captured by value, since the timer fires after this function has
        // returned.
        scheduler_.after(ms, [fail, timeoutText] {
            fail(std::make_exception_ptr(TimeoutError(timeoutText.toStdString())));
        });
    });
}

// Completion means the core took the request, not that the terminal is open: `isOpened_` changes
// only in handleTerminalOpened. Failures are logged and thrown on to the caller; a timeout is also
// shown in the terminal.
QFuture<void> TerminalModel::openTerminal()
{
    if (isOpened_) {
        co_return;
    }
    // A view not laid out yet may report 0 rows, which would be no usable size for the remote
    // shell; 24 is sent then. Columns fall back to 80 on their own in the same way.
    const int rows = terminal_->rows() < 1 ? kDefaultRows : terminal_->rows();
    const int columns = terminal_->columns() < 1 ? kDefaultColumns : terminal_->columns();
    const QUuid sessionId = parent_ ? parent_->sessionId() : QUuid();
    log(QStringLiteral("Opening terminal %1, sessionId %2, size %3x%4")
            .arg(terminalId_)
            .arg(sessionId.toString(QUuid::WithoutBraces))
            .arg(columns)
            .arg(rows));
    const int id = terminalId_;
    const QFuture<void> call = callCore([id, rows, columns](bridge::PelloraImpl& c, const QUuid& session) {
        return c.sessionOpenTerminal(session, id, static_cast<quint32>(rows), static_cast<quint32>(columns));
    });
    // TimeoutError derives from std::runtime_error, so its handler has to come before the general
    // one to be reached.
    try {
        co_await withTimeout(call, kOpenTimeoutMs, QStringLiteral("sessionOpenTerminal timed out after 5 seconds"));
    } catch (const TimeoutError& e) {
        log(QStringLiteral("Error calling sessionOpenTerminal: ") + coro::errorText(e));
        output(QStringLiteral("Failed to open terminal: Connection timeout\r\n"));
        throw;
    } catch (const std::exception& e) {
        log(QStringLiteral("Error calling sessionOpenTerminal: ") + coro::errorText(e));
        throw;
    }
}

void TerminalModel::onReady()
{
    if (parent_) {
        parent_->dialogManager().dismissAll();
    }
    // The error is only logged here, as nobody awaits the result.
    coro::onResult(this, openTerminal(), [] {},
                   [](const QString& error) { log(QStringLiteral("Error opening terminal: ") + error); });
}

QFuture<void> TerminalModel::sendInput(const QString& text) const
{
    const int id = terminalId_;
    return callCore(
        [id, text](bridge::PelloraImpl& c, const QUuid& session) { return c.sessionSendTerminalInput(session, id, text); });
}

// `text` is taken by value because the coroutine may be suspended in the send after the emulator's
// callback has returned.
QFuture<void> TerminalModel::handleInput(QString text)
{
    if (!isOpened_) {
        log(QStringLiteral("Terminal not opened yet, buffering input"));
        // Kept in typing order, one entry per action of the emulator, until an "opened" event
        // reports success.
        inputBuffer_.append(text);
        co_return;
    }
    // Waited on here once; the caller sees the same end through this
    // coroutine's own future.
    try {
        co_await sendInput(text);
    } catch (const std::exception& e) {
        log(QStringLiteral("Error sending terminal input: ") + coro::errorText(e));
        throw;
    }
}

QFuture<void> TerminalModel::processBufferedInputAsync()
{
    const QStringList pending = inputBuffer_;
    // Emptied before the first wait, so text buffered while this coroutine is suspended is not
    // wiped and stays for the next opening.
    inputBuffer_.clear();
    // One text at a time, each after the previous was handed over.
    for (const QString& text : pending) {
        // Each text has its own try block, so one failed send is logged and the rest still go out.
        try {
            co_await sendInput(text);
        } catch (const std::exception& e) {
            log(QStringLiteral("Error sending buffered input: ") + coro::errorText(e));
        }
    }
}

// Works as a filter first: the id is checked before the type, so events for other terminals change
// nothing here. An unknown type is passed over silently.
void TerminalModel::handleTerminalResponse(const QVariantMap& event)
{
    const QString type = event.value(QStringLiteral("type")).toString();
    const int id = getTerminalIdFromEvt(event);
    if (id != terminalId_) {
        log(QStringLiteral("Ignoring event for terminal %1 (not mine)").arg(id));
        return;
    }
    if (type == QLatin1String("opened")) {
        handleTerminalOpened(event);
    } else if (type == QLatin1String("data")) {
        handleTerminalData(event);
    } else if (type == QLatin1String("closed")) {
        handleTerminalClosed(event);
    } else if (type == QLatin1String("error")) {
        handleTerminalError(event);
    }
}

void TerminalModel::handleTerminalOpened(const QVariantMap& event)
{
    const bool success = getSuccessFromEvt(event);
    const QString message = event.value(QStringLiteral("message")).toString();
    log(QStringLiteral("Terminal opened response: success=%1, message=%2, service_id=%3")
            .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message,
                 event.value(QStringLiteral("service_id")).toString()));
    if (!success) {
        output(QStringLiteral("Failed to open terminal: ") + message + QStringLiteral("\r\n"));
        return;
    }
    // From here on handleInput sends directly instead of buffering.
    isOpened_ = true;
    // Listeners hear of the opening once the buffered input has been worked through, whether that
    // ended well or not.
    coro::onResult(
        this, processBufferedInputAsync(), [this] { notifyListeners(); },
        [this](const QString& error) {
            log(QStringLiteral("Error processing buffered input: ") + error);
            notifyListeners();
        });
    restorePersistentSessions(event.value(QStringLiteral("persistent_sessions")).toList());
}

void TerminalModel::restorePersistentSessions(const QVariantList& ids)
{
    engine::Engine* engine = parent_ ? parent_->engine() : nullptr;
    if (!engine || engine->windowId() == 0) {
        return; // the main window opens no terminal tabs
    }
    // A peer's list re-opens tabs: only ids a tab can have, each once, and
    // no more than a window can sensibly hold.
    QList<qint64> kept;
    // The set finds duplicates while `kept` preserves the peer's order.
    std::set<qint64> seen;
    for (const QVariant& v : ids) {
        // The tests run left to right, so an id enters `seen` only after passing the type and
        // range checks. The list 3, 3, 0, 7 leaves 3 and 7.
        if (!isIntegral(v) || v.toLongLong() < 1 || v.toLongLong() > std::numeric_limits<int>::max() ||
            !seen.insert(v.toLongLong()).second) {
            continue;
        }
        // Checked after the filter, so invalid and repeated ids do not use up places; the
        // seventeenth acceptable id ends the loop and the first sixteen are restored.
        if (kept.size() == kMaxRestoredTerminals) {
            log(QStringLiteral("Too many persistent sessions; the rest are not restored"));
            break;
        }
        kept.append(v.toLongLong());
    }
    if (kept.isEmpty()) {
        return;
    }
    MultiWindowRequests* windows = engine->registry().get<ConnectRequests>().multiWindow();
    if (!windows) {
        return;
    }
    calls::callWindow<calls::RestoreTerminalSessions>(*engine, *windows, calls::WindowTarget::window(engine->windowId()),
                                                      calls::KeptTerminals{kept});
}

// Data comes as a string, usually Base64, or as a list of byte values. For example, "aGk=" is
// written as "hi".
void TerminalModel::handleTerminalData(const QVariantMap& event)
{
    const auto it = event.find(QStringLiteral("data"));
    if (it == event.end() || it->isNull()) {
        return;
    }
    const QVariant& data = *it;
    if (data.typeId() == QMetaType::QString) {
        const QString text = data.toString();
        const auto decoded =
            QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Text that is no Base64 (any character outside Latin-1 reads as one
        // that is not) is shown as it came.
        if (!decoded) {
            output(text);
        } else {
            // The bytes go on as they came: a character the shell's output
            // split between two events is whole again in the emulator.
            output(*decoded, bridge::holdDelivery());
        }
        return;
    }
    if (data.typeId() == QMetaType::QVariantList || data.canConvert<QVariantList>()) {
        QByteArray bytes;
        // Each number is cut to its low eight bits, so both -1 and 255 become the byte 0xFF.
        for (const QVariant& b : data.toList()) {
            bytes.append(static_cast<char>(b.toInt() & 0xFF));
        }
        output(bytes, bridge::holdDelivery());
        return;
    }
    log(QStringLiteral("Unknown data type: ") + typeName(data));
}

void TerminalModel::output(const QString& text)
{
    output(text.toUtf8());
}

// Queues the bytes with their hold and writes at once as far as the current frame allows.
// `waiting_` gets one entry per call, and its byte counts must add up to the unwritten part of
// `pendingOutput_`; text from this model itself comes with an empty hold.
void TerminalModel::output(const QByteArray& bytes, std::shared_ptr<void> hold)
{
    if (bytes.isEmpty()) {
        return;
    }
    pendingOutput_.append(bytes);
    waiting_.push_back({bytes.size(), std::move(hold)});
    if (pendingOutputBytes() > kPendingOutputLimit) {
        // The oldest goes, cut where a character starts.
        qsizetype cut = pendingStart_ + pendingOutputBytes() - kPendingOutputLimit;
        // With 10 written bytes at the front, 120 waiting and a limit of 100, `cut` starts at 30.
        // It then moves past continuation bytes, so the remainder does not begin inside a
        // character.
        while (cut < pendingOutput_.size() && (static_cast<uchar>(pendingOutput_[cut]) & 0xC0) == 0x80) {
            ++cut;
        }
        // Dropped bytes free their holds as written ones do. The written prefix is subtracted
        // because it was released earlier: in the example 20 bytes, not 30.
        releaseWaiting(cut - pendingStart_);
        pendingOutput_.remove(0, cut);
        pendingStart_ = 0;
    }
    // With no frame running, a new one starts with a full budget; otherwise these bytes share what
    // the current frame has left.
    if (!frameScheduled_) {
        startFrame();
    }
    writeWaiting();
}

void TerminalModel::startFrame()
{
    frameOutput_ = 0;
    frameStartMs_ = scheduler_.nowMs();
    // The next frame counts from this one's start, so writing does not
    // stretch the frames.
    frameScheduled_ = true;
    // The timer may fire after the model is destroyed; the guarded pointer is null then and
    // nothing happens.
    QPointer<TerminalModel> self(this);
    scheduler_.after(kOutputFrameMs, [self] {
        if (self) {
            self->nextOutputFrame();
        }
    });
}

namespace {

// The longest start of `bytes`, up to `n` bytes, that does not end inside a
// UTF-8 character; `n` itself where the bytes are no UTF-8 there.
qsizetype wholeCharacters(QByteArrayView bytes, qsizetype n)
{
    // Walks back over at most three continuation bytes to find the last lead byte. For 61 E2 82
    // and n = 3 it stops at index 1; E2 announces three bytes, which would end at 4, so the result
    // is 1 and only the first byte is written. With n = 0 it returns 0.
    qsizetype lead = n - 1;
    while (lead >= 0 && lead > n - 4 && (static_cast<uchar>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
    }
    if (lead < 0) {
        return n;
    }
    const auto c = static_cast<uchar>(bytes[lead]);
    const qsizetype length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return lead + length > n ? lead : n;
}

} // namespace

qsizetype TerminalModel::nextSlice() const
{
    const QByteArrayView waiting = QByteArrayView(pendingOutput_).sliced(pendingStart_);
    // A character is not split between writes, so one that came in two
    // pieces is whole on the screen; its start waits for the rest.
    return wholeCharacters(waiting, std::min({kOutputSlice, kOutputPerFrame - frameOutput_, waiting.size()}));
}

// Stops when the buffer is empty, the frame's byte budget is spent or its time is up. What remains
// is picked up by nextOutputFrame.
void TerminalModel::writeWaiting()
{
    while (pendingOutputBytes() > 0 && frameOutput_ < kOutputPerFrame &&
           scheduler_.nowMs() - frameStartMs_ < kOutputFrameMs) {
        const qsizetype take = nextSlice();
        // Either only the start of a character has arrived, or the next character does not fit the
        // frame's remaining budget. Going on would loop without progress.
        if (take == 0) {
            return;
        }
        const QByteArray now = pendingOutput_.mid(pendingStart_, take);
        pendingStart_ += take;
        // What was written goes once it is most of the buffer, not at every
        // slice.
        if (pendingStart_ == pendingOutput_.size()) {
            pendingOutput_.clear();
            pendingStart_ = 0;
        } else if (pendingStart_ >= pendingOutput_.size() / 2) {
            // Removing shifts the remaining bytes to the front. Waiting until about half the
            // buffer is written keeps that shift no larger than roughly what was already written.
            pendingOutput_.remove(0, pendingStart_);
            pendingStart_ = 0;
        }
        frameOutput_ += take;
        terminal_->write(now);
        // Written: the stream may bring more.
        releaseWaiting(take);
    }
}

// Takes bytes off the oldest entries first. With entries of 100 and 50, releasing 120 removes the
// first and its hold, and leaves the second with 30 and its hold in place.
void TerminalModel::releaseWaiting(qsizetype bytes)
{
    while (bytes > 0 && !waiting_.empty()) {
        Waiting& front = waiting_.front();
        const qsizetype done = std::min(bytes, front.bytes);
        front.bytes -= done;
        bytes -= done;
        if (front.bytes == 0) {
            waiting_.pop_front();
        }
    }
}

void TerminalModel::nextOutputFrame()
{
    frameScheduled_ = false;
    // Reset before nextSlice is asked, since that subtracts it from the frame's budget; a
    // character that did not fit the last frame then gets a full one.
    frameOutput_ = 0;
    // Only the start of a character may wait: its rest restarts the frames.
    if (pendingOutputBytes() == 0 || nextSlice() == 0) {
        return;
    }
    // The timer is re-armed only while there is something to write, so an idle terminal has none
    // running; the next output() call starts one.
    startFrame();
    writeWaiting();
}

void TerminalModel::handleTerminalClosed(const QVariantMap& event)
{
    // A missing exit code is shown as 0.
    const qint64 code = event.value(QStringLiteral("exit_code"), 0).toLongLong();
    output(QStringLiteral("\r\nTerminal closed with exit code: %1\r\n").arg(code));
    // Input typed after this is buffered again, and openTerminal will send a new request.
    isOpened_ = false;
    notifyListeners();
}

void TerminalModel::handleTerminalError(const QVariantMap& event)
{
    // The fallback is for a missing key only; a message that is present but empty is shown as it
    // is. An error does not close the terminal: `isOpened_` stays unchanged.
    const QString message = event.contains(QStringLiteral("message"))
                                ? event.value(QStringLiteral("message")).toString()
                                : QStringLiteral("Unknown error");
    output(QStringLiteral("\r\nTerminal error: ") + message + QStringLiteral("\r\n"));
}

void TerminalModel::handleResize(int columns, int rows, int pixelWidth, int pixelHeight)
{
    const QString size = QStringLiteral("%1x%2 (%3x%4 px)").arg(columns).arg(rows).arg(pixelWidth).arg(pixelHeight);
    // Keeps negative values from the casts to quint32 below, where -1 would turn into 4294967295.
    if (columns < 1 || rows < 1 || pixelWidth < 1 || pixelHeight < 1) {
        log(QStringLiteral("Invalid terminal dimensions: ") + size);
        return;
    }
    log(QStringLiteral("Terminal resized to ") + size);
    // A size set before opening is not lost: openTerminal reads it from the emulator when it sends
    // its request.
    if (!isOpened_) {
        return;
    }
    const int id = terminalId_;
    const QFuture<void> call = callCore([id, rows, columns](bridge::PelloraImpl& c, const QUuid& session) {
        return c.sessionResizeTerminal(session, id, static_cast<quint32>(rows), static_cast<quint32>(columns));
    });
    coro::onResult(this, call, [] {},
                   [](const QString& error) { log(QStringLiteral("Error resizing terminal: ") + error); });
}

// Unlike openTerminal, this logs a failed or expired call and does not throw it on, so a caller
// can go ahead with closing its tab.
QFuture<void> TerminalModel::closeTerminal()
{
    if (!isOpened_) {
        co_return;
    }
    const int id = terminalId_;
    const QFuture<void> call = callCore(
        [id](bridge::PelloraImpl& c, const QUuid& session) { return c.sessionCloseTerminal(session, id); });
    try {
        co_await withTimeout(call, kCloseTimeoutMs, QStringLiteral("sessionCloseTerminal timed out after 3 seconds"));
        log(QStringLiteral("sessionCloseTerminal called successfully"));
    } catch (const std::exception& e) {
        log(QStringLiteral("Error calling sessionCloseTerminal: ") + coro::errorText(e));
    }
    // Reached after a failure too, so the model counts as closed even if the core did not answer
    // in time.
    isOpened_ = false;
    notifyListeners();
}

void TerminalModel::dispose()
{
    if (disposed_) {
        return;
    }
    // Makes a second call do nothing. The disconnect below removes all receivers of the change
    // signal, so later notifications reach nobody, though the object itself lives on.
    disposed_ = true;
    disconnect(this, &ChangeNotifier::changed, nullptr, nullptr);
}

} // namespace app
