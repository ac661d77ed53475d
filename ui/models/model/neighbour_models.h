#pragma once

#include "models/model/ffi.h"
#include "models/model/observable.h"

#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace engine {
class Engine;
}

namespace app {

// The least forms of the models of other areas that every session object
// builds and its event switch feeds. Each keeps what it was handed, so
// pages built later find it, and does nothing more yet.

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// Chat with the peer and the voice call.
class ChatModel : public ChangeNotifier {
    Q_OBJECT
public:
    static constexpr int clientModeID = -1;
    explicit ChatModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}

    struct Message {
        int connectionId = 0;
        QString text;
    };
    const QList<Message>& messages() const { return messages_; }
    VoiceCallStatus voiceCallStatus() const { return voiceCallStatus_; }
    bool isShowing() const { return showing_; }

    void resetClientMode();
    void close();
    void receive(int id, const QString& text);
    void onVoiceCallWaiting() { setVoiceCallStatus(VoiceCallStatus::waitingForResponse); }
    void onVoiceCallStarted() { setVoiceCallStatus(VoiceCallStatus::connected); }
    void onVoiceCallClosed() { setVoiceCallStatus(VoiceCallStatus::notStarted); }
    void onVoiceCallIncoming() { setVoiceCallStatus(VoiceCallStatus::incoming); }
    void setVoiceCallStatus(VoiceCallStatus status);

private:
    QPointer<FFI> parent_;
    QList<Message> messages_;
    VoiceCallStatus voiceCallStatus_ = VoiceCallStatus::notStarted;
    bool showing_ = false;
};

// The transfer jobs of a file-transfer session.
class JobController : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    const QList<QVariantMap>& events() const { return events_; }
    void tryUpdateJobProgress(const QVariantMap& event) { keep(event); }
    void jobError(const QVariantMap& event) { keep(event); }
    void loadLastJob(const QVariantMap& event) { keep(event); }
    void updateFolderFiles(const QVariantMap& event) { keep(event); }
    // Answers whether both panes need a refresh: a finished job changed them.
    QFuture<bool> jobDone(const QVariantMap& event);

private:
    void keep(const QVariantMap& event);
    QList<QVariantMap> events_;
};

// File transfer: two directory panes and their jobs.
class FileModel : public ChangeNotifier {
    Q_OBJECT
public:
    explicit FileModel(FFI* parent = nullptr) : ChangeNotifier(nullptr), parent_(parent) {}
    JobController& jobController() { return jobs_; }
    bool ready() const { return ready_; }
    int refreshes() const { return refreshes_; }
    const QList<QVariantMap>& events() const { return events_; }

    QFuture<void> onReady();
    void receiveFileDir(const QVariantMap& event) { keep(event); }
    void receiveEmptyDirs(const QVariantMap& event) { keep(event); }
    void postOverrideFileConfirm(const QVariantMap& event) { keep(event); }
    void refreshAll();

private:
    void keep(const QVariantMap& event);
    QPointer<FFI> parent_;
    JobController jobs_;
    QList<QVariantMap> events_;
    bool ready_ = false;
    int refreshes_ = 0;
};

// One terminal of a terminal session.
class TerminalModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    // "terminal_id" as an int, from an int or a numeric text; else 0.
    static int getTerminalIdFromEvt(const QVariantMap& event);
    void handleTerminalResponse(const QVariantMap& event);
    const QList<QVariantMap>& responses() const { return responses_; }
    // Once; a second call does nothing.
    void dispose();
    bool disposed() const { return disposed_; }
    void onReady() { ready_ = true; }
    bool ready() const { return ready_; }

private:
    QList<QVariantMap> responses_;
    bool disposed_ = false;
    bool ready_ = false;
};

// The connection manager's file log.
class CmFileModel : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    void onFileTransferLog(const QVariantMap& event);
    const QList<QVariantMap>& log() const { return log_; }

private:
    QList<QVariantMap> log_;
};

// The plugin framework's handlers of session events.
void handlePluginManagerEvent(const QVariantMap& event);
// Decodes "content"; a "MsgBox" hands its "c" map to `onMsgBox`.
void handlePluginEvent(const QVariantMap& event, const std::function<void(const QVariantMap&)>& onMsgBox);
void handlePluginReloading(const QVariantMap& event);
void handlePluginOption(const QVariantMap& event);

} // namespace app
