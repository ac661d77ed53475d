/*
 * Loads and stores the toolbar's pin and expanded choices, collapses an unpinned toolbar after a
 * wait, and computes where its drag handle goes. ToolbarAutoHide works on a ToolbarState it holds
 * by reference, so that state must outlive any running wait. A trigger replaces the wait, and the
 * conditions for collapsing are examined when it ends. The toolbar_drag functions keep no state of
 * their own: stored text becomes a fraction, a drop moves it, and storedText turns it back into
 * text.
 */
#include "models/state_model/toolbar_state.h"

#include "bridge/pellora_impl.h"
#include "models/base/log_categories.h"
#include "models/session/session_dialogs.h"
#include "models/shell/finite_number.h"
#include "models/base/future_coroutine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

#include <chrono>

namespace app {
namespace {

const QString kPinKey = QStringLiteral("remoteMenubarState");
const QString kCollapseKey = QStringLiteral("collapse_toolbar");

} // namespace

// An empty option or an object without "pin" means unpinned and logs nothing; text that is not
// JSON, not an object or has a "pin" of another type logs a warning first.
void ToolbarState::loadPin(bridge::PelloraImpl& core)
{
    const QString text = core.getLocalGuiOption(kPinKey);
    if (text.isEmpty()) {
        pin.setValue(false);
        return;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    QString problem;
    if (error.error != QJsonParseError::NoError) {
        problem = error.errorString();
    } else if (!doc.isObject()) {
        problem = QStringLiteral("not an object");
    } else if (const QJsonValue value = doc.object().value(QStringLiteral("pin"));
               !value.isUndefined() && !value.isBool()) {
        problem = QStringLiteral("\"pin\" is not a boolean");
    } else {
        // `value` comes from the condition above and is still in scope here; when undefined it
        // yields false.
        pin.setValue(value.toBool(false));
        return;
    }
    qCWarning(lcModels).noquote() << "Failed to decode toolbar state " + problem;
    pin.setValue(false);
}

QFuture<void> ToolbarState::initShow(bridge::PelloraImpl& core, QUuid sessionId)
{
    if (showInitialized_) {
        co_return;
    }
    QFuture<std::optional<bool>> collapsed = core.sessionGetToggleOption(sessionId, kCollapseKey);
    // A state the core could not tell shows the toolbar.
    bool isCollapsed = false;
    try {
        isCollapsed = (co_await collapsed).value_or(false);
    } catch (const std::exception&) {
    }
    show.setValue(!isCollapsed);
    // Set after the answer, also when that failed: calls that begin later return at once and do
    // not overwrite what the user has toggled since.
    showInitialized_ = true;
}

// The flag flips without waiting for the core. A store that fails later shows in the returned
// future and does not flip the flag back.
QFuture<void> ToolbarState::switchShow(bridge::PelloraImpl& core, const QUuid& sessionId)
{
    QFuture<void> stored = core.sessionToggleOption(sessionId, kCollapseKey);
    show.setValue(!show.value());
    return stored;
}

TogglePrivacyModeTime::TogglePrivacyModeTime(Clock nowMs) : nowMs_(std::move(nowMs))
{
    // setNow and msSince call the clock unchecked, so an empty function has to be replaced here.
    if (!nowMs_) {
        nowMs_ = [] {
            return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count());
        };
    }
}

QFuture<void> ToolbarState::switchPin(bridge::PelloraImpl& core)
{
    // Flipped first, since the stored text is built from the new value: from off to on it writes
    // {"pin":true}.
    pin.setValue(!pin.value());
    const QJsonObject state{{QStringLiteral("pin"), pin.value()}};
    return core.setLocalGuiOption(kPinKey, QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact)));
}

// SessionTimers is just declared in the header, so its nested Handle type can first be named here.
struct ToolbarAutoHide::Pending {
    std::unique_ptr<SessionTimers::Handle> handle;
};

ToolbarAutoHide::ToolbarAutoHide(ToolbarState& state, std::shared_ptr<SessionTimers> timers, QObject* parent)
    : QObject(parent), state_(state), timers_(std::move(timers)), wait_(std::make_unique<Pending>())
{
}

// Defined here because deleting Pending needs its full type. Dropping the handle also cancels a
// running wait, whose callback uses `this`.
ToolbarAutoHide::~ToolbarAutoHide() = default;

void ToolbarAutoHide::trigger()
{
    // A new handle cancels the wait the old one stood for.
    wait_->handle = timers_->start(delayMs, [this] { expire(); });
}

// Entering restarts the wait. Leaving lets it run on, and expire then finds the pointer outside
// and does nothing.
void ToolbarAutoHide::pointerOverImage(bool entered)
{
    if (entered) {
        trigger();
    }
    pointerOverImage_ = entered;
}

void ToolbarAutoHide::setDragging(bool dragging)
{
    dragging_ = dragging;
}

// Tests the state as it is now, so pinning or starting a drag during the wait keeps the toolbar
// open. Nothing is rearmed here; the next trigger starts a new wait.
void ToolbarAutoHide::expire()
{
    if (state_.pin.value()) {
        return;
    }
    if (state_.show.value() && pointerOverImage_ && !dragging_) {
        state_.show.setValue(false);
    }
}

namespace toolbar_drag {

std::optional<double> parseStored(const std::optional<QString>& text)
{
    return text ? finiteNumber(*text) : std::nullopt;
}

// A stored "1.7" is placed at 1.0, and missing or unreadable text at 0.5.
double placedFraction(const std::optional<QString>& stored)
{
    return std::clamp(parseStored(stored).value_or(defaultFraction), 0.0, 1.0);
}

// A view of 1000 and a handle of 200 leave 800 free, so a drop 200 to the right moves 0.5 to 0.75;
// a right bound of 0.7 then holds it at 0.7.
double droppedFraction(double fraction, double dropX, double startX, double viewWidth, double handleWidth,
                       double leftBound, double rightBound)
{
    const double free = viewWidth - handleWidth;
    // A handle as wide as the view has nowhere to move.
    double next = free > 0 ? fraction + (dropX - startX) / free : fraction;
    // Two separate tests also cope with crossed bounds, for which std::clamp is undefined: with
    // left 0.8 and right 0.2, 0.5 becomes 0.8 and then 0.2.
    if (next < leftBound) {
        next = leftBound;
    }
    if (next > rightBound) {
        next = rightBound;
    }
    // NaN passes both tests above unchanged, so it is caught here and gives the middle.
    return std::isfinite(next) ? std::clamp(next, 0.0, 1.0) : defaultFraction;
}

// Seventeen significant digits bring back exactly the same double. A whole number gets a decimal
// point, so 1 is stored as "1.0".
QString storedText(double fraction)
{
    QString text = QString::number(fraction, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

// The bound is returned as stored, even outside [0, 1]; droppedFraction does the final clamping.
double loadBound(bridge::PelloraImpl& core, const QString& key, double fallback)
{
    if (const std::optional<double> stored = parseStored(core.mainGetLocalOption(key))) {
        return *stored;
    }
    core.mainSetLocalOption(key, storedText(fallback));
    return fallback;
}

} // namespace toolbar_drag

} // namespace app
