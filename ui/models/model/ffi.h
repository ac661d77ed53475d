#pragma once

#include "models/shell/overlay_dialog_manager.h"

#include <QObject>
#include <QUuid>

namespace app {

// One session object. Only what the shell needs so far: its id, its dialog
// manager and the closed flag; the session models join it later.
class FFI : public QObject {
    Q_OBJECT
public:
    explicit FFI(const QUuid& sessionId = {}, QObject* parent = nullptr);

    const QUuid& sessionId() const { return sessionId_; }
    OverlayDialogManager& dialogManager() { return *dialogManager_; }
    bool closed() const { return closed_; }
    void markClosed() { closed_ = true; }

private:
    QUuid sessionId_;
    OverlayDialogManager* dialogManager_;
    bool closed_ = false;
};

} // namespace app
