#pragma once

#include "models/model/observable.h"
#include "models/model/terminal_emulator.h"

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>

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
    // frame; more waits for the next frames, and of what waits only the
    // newest kPendingOutputLimit bytes are kept. A flood thus costs bounded
    // memory and leaves the loop time to paint and take keys.
    static constexpr int kOutputFrameMs = 16;
    static constexpr qsizetype kOutputPerFrame = 64 * 1024;
    static constexpr qsizetype kPendingOutputLimit = 1024 * 1024;

    // `scheduler` times the open and close waits (the loop's timers when none).
    TerminalModel(FFI* parent, int terminalId, Scheduler* scheduler = nullptr);
    ~TerminalModel() override;

    int terminalId() const { return terminalId_; }
    bool isOpened() const { return isOpened_; }
    bool disposed() const { return disposed_; }
    TerminalEmulator& terminal() { return *terminal_; }
    const QStringList& inputBuffer() const { return inputBuffer_; }
    // Output waiting for a later frame, in bytes of UTF-8.
    qsizetype pendingOutputBytes() const { return pendingOutput_.size(); }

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
    QFuture<void> handleInput(const QString& text);
    QFuture<void> processBufferedInputAsync();
    void handleTerminalOpened(const QVariantMap& event);
    void handleTerminalData(const QVariantMap& event);
    void handleTerminalClosed(const QVariantMap& event);
    void handleTerminalError(const QVariantMap& event);
    void handleResize(int columns, int rows, int pixelWidth, int pixelHeight);
    // Into the emulator now while this frame has room and nothing waits,
    // else behind what waits.
    void output(const QString& text);
    void nextOutputFrame();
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
    QByteArray pendingOutput_;
    qsizetype frameOutput_ = 0;
    bool frameScheduled_ = false;
};

} // namespace app
