#pragma once

#include "models/base/observable.h"
#include "models/state_model/state_global.h"

#include <QString>

#include <optional>

namespace app {

// Whether the local service is stopped (the option "stop-service"): the home
// tab keeps it current, the status line and the settings read it. In the
// main window's registry while its home tab lives.
class ServiceStopped : public ObservableBool {
public:
    using ObservableBool::ObservableBool;
};

// What "main_get_connect_status" reports.
struct ConnectStatus {
    qint64 statusNum = -1;
    StateGlobal::SvcStatus status = StateGlobal::SvcStatus::notReady;
    // Kept as it was when absent or not an integer.
    std::optional<int> videoConnCount;
};

// 0 connecting, 1 ready, anything else not ready.
StateGlobal::SvcStatus svcStatusFromNum(qint64 statusNum);

// None when the text is no JSON object or its "status_num" is missing or no
// integer; `why` then says which.
std::optional<ConnectStatus> parseConnectStatus(const QString& text, QString* why = nullptr);

// The status line as it shows: the untranslated status text, the dot's
// colour, and which links are there.
struct StatusLineLook {
    QString text;
    quint32 dotColor = 0;
    bool startServiceLink = false;
    bool ownServerTip = false;
};

StatusLineLook statusLineLook(bool serviceStopped, StateGlobal::SvcStatus status, bool publicServer,
                              bool incomingOnly);

} // namespace app
