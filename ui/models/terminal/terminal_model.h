#pragma once

#include "models/base/observable.h"
#include "models/terminal/terminal_emulator.h"

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>

namespace bridge {
class PelloraImpl;
}

namespace app {

class FFI;
class Scheduler;

// One remote terminal of a terminal session: its emulator, what the user
// types (held back until the terminal is open, then sent in order), and the
// open and close life the core reports in "terminal_response". Its
// listeners hear when the terminal opens (after the held-back input went
// out) and when it closes. The session object routes the terminal's events
// here; the model never owns the session.
class TerminalModel : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int kScrollbackLines = 10000;
    static constexpr int kOpenTimeoutMs = 5000;
    static constexpr int kCloseTimeoutMs = 3000;
    // What the peer prints goes into the emulator at most this much per
    // frame, and in slices while the frame's time lasts, so a flood leaves
    // the loop time to paint and take keys whatever it is made of; more
    // waits for the next frames. What waits stays counted in the session
    // stream's backlog until it is written, so the core stops reading a
    // flooding shell long before kPendingOutputLimit; only output from
    // beyond that bound (nothing the stream holds back) could pass it, and
    // then just the newest kPendingOutputLimit bytes are kept.
    static constexpr int kOutputFrameMs = 16;
    static constexpr qsizetype kOutputPerFrame = 512 * 1024;
    static constexpr qsizetype kOutputSlice = 4 * 1024;
    static constexpr qsizetype kPendingOutputLimit = 4 * 1024 * 1024;

    // `scheduler` times the open and close waits (the loop's timers when none).
    TerminalModel(FFI* parent, int terminalId, Scheduler* scheduler = nullptr);
    ~TerminalModel() override;

    int terminalId() const { return terminalId_; }
    bool isOpened() const { return isOpened_; }
    bool disposed() const { return disposed_; }
    TerminalEmulator& terminal() { return *terminal_; }
    const QStringList& inputBuffer() const { return inputBuffer_; }
    // Output waiting for a later frame, in bytes of UTF-8.
    qsizetype pendingOutputBytes() const { return pendingOutput_.size() - pendingStart_; }

    // "terminal_id" of an event: an int, or a decimal text; 0 otherwise.
    static int getTerminalIdFromEvt(const QVariantMap& event);
    // "success" of an event: a bool, or a text reading "true" in any case.
    static bool getSuccessFromEvt(const QVariantMap& event);

    // Asks the core to open the terminal at the emulator's size (24 x 80 in
    // place of a size below 1); completes once the request was handed over
    // or failed. Does nothing while open.
    QFuture<void> openTerminal();
    // The session is connected: closes its dialogs, then opens.
    void onReady();
    // Closes the remote terminal when open; the model is not open after it,
    // whether the core answered or not.
    QFuture<void> closeTerminal();
    void handleTerminalResponse(const QVariantMap& event);
    // The first call releases the listeners; later calls do nothing.
    void dispose();

private:
    QFuture<void> handleInput(QString text);
    QFuture<void> processBufferedInputAsync();
    void handleTerminalOpened(const QVariantMap& event);
    void handleTerminalData(const QVariantMap& event);
    void handleTerminalClosed(const QVariantMap& event);
    void handleTerminalError(const QVariantMap& event);
    void handleResize(int columns, int rows, int pixelWidth, int pixelHeight);
    // Behind what waits, keeping `hold` until its bytes are written; into
    // the emulator at once as far as this frame has room.
    void output(const QString& text);
    void output(const QByteArray& bytes, std::shared_ptr<void> hold = nullptr);
    // As much of what waits as this frame still has room and time for.
    void writeWaiting();
    void startFrame();
    // Bytes of what waits that go into the emulator next.
    qsizetype nextSlice() const;
    void nextOutputFrame();
    // The first `bytes` of what waits were written or dropped.
    void releaseWaiting(qsizetype bytes);
    void restorePersistentSessions(const QVariantList& ids);
    bridge::PelloraImpl* core() const;
    // The core call for this session; a failed future without a core or
    // when the call throws.
    QFuture<void> callCore(const std::function<QFuture<void>(bridge::PelloraImpl&, const QUuid&)>& call) const;
    QFuture<void> sendInput(const QString& text) const;
    // The future, failed with `timeoutText` unless it finished within `ms`.
    QFuture<void> withTimeout(QFuture<void> future, int ms, const QString& timeoutText);

    QPointer<FFI> parent_;
    const int terminalId_;
    Scheduler& scheduler_;
    TerminalEmulator* terminal_;
    bool isOpened_ = false;
    bool disposed_ = false;
    QStringList inputBuffer_;
    // What waits is pendingOutput_ from pendingStart_ on.
    QByteArray pendingOutput_;
    qsizetype pendingStart_ = 0;
    // What waits, piece by piece as it came, with what keeps each counted
    // in the stream's backlog.
    struct Waiting {
        qsizetype bytes;
        std::shared_ptr<void> hold;
    };
    std::deque<Waiting> waiting_;
    qsizetype frameOutput_ = 0;
    long long frameStartMs_ = 0;
    bool frameScheduled_ = false;
};

} // namespace app
