/*
 * Turns core answers and peer events into the monitor, recording and elevation state of a session.
 * The monitor's visibility is asked from the core, while its figures arrive as event maps and are
 * merged into those already held. A recording request goes to the core without touching the local
 * flag, which changes only through updateStatus. Elevation is derived afresh from each peer info
 * passed in.
 */
#include "models/session/session_notifiers.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/base/future_coroutine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace app {

QFuture<void> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId)
{
    if (!parent_ || !parent_->engine()) {
        co_return;
    }
    // An answer without a value counts as off.
    const std::optional<bool> on = co_await coreOf(*parent_->engine()).sessionGetToggleOption(
        sessionId, QStringLiteral("show-quality-monitor"));
    const bool show = on.value_or(false);
    // Listeners hear only of a real change, so repeated checks with the same answer cause no
    // updates.
    if (show_ != show) {
        show_ = show;
        notifyListeners();
    }
}

void QualityMonitorModel::updateQualityStatus(const QVariantMap& event)
{
    // A key counts only with a non-empty text; anything else ends the pass,
    // keeping what it stored so far.
    const auto present = [&event](const char* key, QString* out) {
        const QVariant v = event.value(QLatin1String(key));
        if (!v.isValid()) {
            return false;
        }
        if (v.typeId() != QMetaType::QString) {
            throw std::runtime_error("not a text");
        }
        *out = v.toString();
        return !out->isEmpty();
    };
    try {
        QString value;
        if (present("speed", &value)) {
            data_.speed = value;
        }
        if (present("fps", &value)) {
            // The rates come as JSON text keyed by display index, such as {"0":30,"1":25}.
            const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8());
            if (!doc.isObject()) {
                throw std::runtime_error("fps is no JSON object");
            }
            const QJsonObject fps = doc.object();
            if (!parent_) {
                data_.fps.reset();
            } else {
                const PeerInfo& pi = parent_->ffiModel().pi();
                // A rate may be a JSON number or a text; 30 and "30" both end up as "30".
                const auto number = [](const QJsonValue& v) {
                    return v.isDouble() ? QString::number(v.toDouble()) : v.toString();
                };
                // With all displays shown, the rates are joined in display order and a missing one
                // counts as 0: two displays with {"0":30} give "30 0". An empty object falls
                // through to the lookup of key "-1", which finds nothing, so the previous figure
                // stays.
                if (pi.currentDisplay == kAllDisplayValue && !fps.isEmpty()) {
                    QStringList all;
                    for (qsizetype i = 0; i < pi.displays.size(); ++i) {
                        const QJsonValue v = fps.value(QString::number(i));
                        all << (v.isUndefined() ? QStringLiteral("0") : number(v));
                    }
                    data_.fps = all.join(QLatin1Char(' '));
                } else if (fps.contains(QString::number(pi.currentDisplay))) {
                    // Display 1 with {"0":30,"1":25} gives "25"; without an entry for the current
                    // display the previous figure stays.
                    data_.fps = number(fps.value(QString::number(pi.currentDisplay)));
                }
            }
        }
        if (present("delay", &value)) {
            data_.delay = value;
        }
        if (present("target_bitrate", &value)) {
            data_.targetBitrate = value;
        }
        if (present("codec_format", &value)) {
            data_.codecFormat = value;
        }
        if (present("chroma", &value)) {
            data_.chroma = value;
        }
    } catch (const std::exception&) {
        return;
    }
    notifyListeners();
}

void RecordingModel::updateStatus(bool start)
{
    start_ = start;
    notifyListeners();
}

QFuture<void> RecordingModel::toggle()
{
    if (!parent_ || !parent_->engine() || !parent_->ffiModel().pi().isSet) {
        co_return;
    }
    engine::Engine& engine = *parent_->engine();
    const QUuid sessionId = parent_->sessionId();
    const bool starting = !start_;
    bridge::PelloraImpl& core = coreOf(engine);
    if (!starting) {
        co_await core.sessionRecordScreen(sessionId, false);
        co_return;
    }
    // The engine may be destroyed while the refresh is awaited. The guarded pointer turns null
    // then, and the start is skipped instead of going through a dangling reference.
    QPointer<engine::Engine> enginePtr(&engine);
    // Recording starts once the video was refreshed, whatever its outcome.
    try {
        co_await sessionRefreshVideo(engine, sessionId, parent_->ffiModel().pi());
    } catch (const std::exception&) {
    }
    if (enginePtr) {
        try {
            coreOf(*enginePtr).sessionRecordScreen(sessionId, true);
        } catch (const std::exception&) {
        }
    }
}

void ElevationModel::onPeerInfo(const PeerInfo& pi)
{
    canElevate_ = pi.platform == QLatin1String("Windows") && !pi.sasEnabled;
    // A new peer info clears the running mark until onPortableServiceEvent sets it again.
    running_ = false;
}

} // namespace app
