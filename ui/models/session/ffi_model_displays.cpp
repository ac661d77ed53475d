// The peer's information and displays: "peer_info" and the events that
// change the shown displays, the core's view sizes and the hand-over state.

#include "models/session/ffi_model.h"

#include "models/platform/core_access.h"
#include "bridge/pellora_impl.h"
#include "models/session/shared_state.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/session/chat_model.h"
#include "models/cm/cm_file_model.h"
#include "models/session/event_fields.h"
#include "models/session/ffi.h"
#include "models/files/file_model.h"
#include "models/session/image_model.h"
#include "models/input/input_model.h"
#include "models/session/remote_windows.h"
#include "models/cm/server_model.h"
#include "models/session/session_notifiers.h"
#include "models/terminal/terminal_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/multi_window_requests.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace app {
using namespace event_fields;

// Keeps pi_, the session's picture of the peer, in step with the peer's events. handlePeerInfo
// fills it, settles the touch mode and lets continuePeerInfo start the part that fits the window
// kind; later events replace or patch the display list. Display changes go through applyDisplays
// first and updateCurDisplay second, since the latter derives rect_ from pi_ and reports the new
// size to the core. cachedPeerData_ is updated alongside, and handleCachedPeerData replays such
// data through the same steps. kAllDisplayValue as the current display means that all displays are
// shown together.
int FfiModel::sessionsOfThisKind(const QString& peerId)
{
    bridge::PelloraImpl* api = core();
    if (!api) {
        // Zero passes the "<= 1" tests of the callers, so without a core the session counts as the
        // only one.
        return 0;
    }
    const WindowType kind = parent_ ? parent_->windowType() : WindowType::RemoteDesktop;
    return static_cast<int>(api->peerGetSessionsCount(peerId, static_cast<qint32>(kind)));
}

// The list is stored before the signal, so receivers already see the new displays. rect_ still
// describes the old ones until updateCurDisplay runs.
void FfiModel::applyDisplays(const QList<Display>& displays)
{
    pi_.displays = displays;
    emit displaysChanged(static_cast<int>(displays.size()));
}

// Only asks the core. pi_.currentDisplay stays as it is, so callers that switch locally also set
// it or call switchToNewDisplay.
void FfiModel::sessionSwitchDisplay(const QUuid& sessionId, const QList<qint32>& displays)
{
    if (bridge::PelloraImpl* api = core()) {
        logFailure(QStringLiteral("session_switch_display"), api->sessionSwitchDisplay(true, sessionId, displays));
    }
}

// Not a coroutine itself: an exception thrown here reaches the caller directly, before there is a
// future. handleCachedPeerData therefore keeps the call itself inside its try block.
QFuture<void> FfiModel::handlePeerInfo(const QVariantMap& event, const QString& peerId, bool fromCache)
{
    if (parent_) {
        parent_->chatModel().setVoiceCallStatus(VoiceCallStatus::notStarted);
        logFailure(QStringLiteral("reading the keyboard mode"), parent_->inputModel().updateKeyboardMode(sessionId_));
    }
    QVariantMap kept = event;
    // The resolutions are left out of the cached copy, which is why continuePeerInfo skips
    // handleResolutions when the event comes from the cache.
    kept.remove(QStringLiteral("resolutions"));
    cachedPeerData_.peerInfo = toJson(kept);
    bridge::PelloraImpl* api = core();
    if (api) {
        logFailure(QStringLiteral("main_load_recent_peers"), api->mainLoadRecentPeers());
    }
    if (parent_) {
        parent_->dialogManager().dismissAll();
    }
    pi_.version = requireText(event, "version");
    pi_.isSupportMultiUiSession = api && api->isSupportMultiUiSession(pi_.version);
    pi_.username = requireText(event, "username");
    pi_.hostname = requireText(event, "hostname");
    pi_.platform = requireText(event, "platform");
    pi_.sasEnabled = isTrue(event, "sas_enabled");
    const int display = parseIntText(requireText(event, "current_display"), 0);
    // -1 means not yet set. The first event fixes the value and later ones leave it, so
    // handleSyncPeerInfo can fall back to it when the shown display disappears.
    if (pi_.initialDisplay == -1) {
        pi_.initialDisplay = display;
    }
    // With a second session of this kind to the same peer, each window may show a display of its
    // own, so the peer's current display must not overwrite this one's.
    if (sessionsOfThisKind(peerId) <= 1) {
        pi_.currentDisplay = display;
    }
    if (engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, peerId)) {
            state->setValue(pi_.currentDisplay);
        }
    }
    // An Android peer is always in touch mode, so the stored option is not asked for; without a
    // core the mode is off.
    if (isPeerAndroid() || !api) {
        touchMode_ = isPeerAndroid();
        return continuePeerInfo(event, peerId, fromCache);
    }
    return continueAfterTouchMode(api->sessionGetOption(sessionId_, QStringLiteral("touch-mode")), event, peerId,
                                  fromCache);
}

// The parameters are taken by value because the coroutine outlives the call that started it, and
// references to the event or the peer id could dangle after the wait.
QFuture<void> FfiModel::continueAfterTouchMode(QFuture<std::optional<QString>> asked, QVariantMap event, QString peerId,
                                               bool fromCache)
{
    // A mode the core could not tell is touch mode.
    std::optional<QString> answer;
    try {
        answer = co_await asked;
    } catch (const std::exception&) {
    }
    // No answer gives true, an empty answer false, and any text true.
    touchMode_ = !answer || !answer->isEmpty();
    // This step ends once the rest has started.
    continuePeerInfo(event, peerId, fromCache);
}

// Runs to its end without suspending, so references are enough here. File transfer and terminal
// windows only wake their models; remote desktop and camera windows read the displays and
// features.
QFuture<void> FfiModel::continuePeerInfo(const QVariantMap& event, const QString& peerId, bool fromCache)
{
    const WindowType kind = parent_ ? parent_->windowType() : WindowType::RemoteDesktop;
    if (kind == WindowType::FileTransfer && parent_) {
        logFailure(QStringLiteral("opening the file panes"), parent_->fileModel().onReady());
    } else if (kind == WindowType::Terminal && parent_) {
        for (const auto& [id, terminal] : parent_->terminalModels()) {
            terminal->onReady();
        }
    } else if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) {
        const QList<Display> displays = parseDisplays(requireText(event, "displays"));
        applyDisplays(displays);
        // A current display beyond the list has no geometry to show: with two displays listed,
        // index 2 skips the update and rect_ stays as it was.
        if (pi_.currentDisplay < displays.size()) {
            updateCurDisplay(sessionId_);
        }
        // Listed displays count as a successful connection: the reconnect delay starts over and
        // the wait for the first image begins. An empty list leaves all three values alone.
        if (!displays.isEmpty()) {
            reconnectAttempts_ = 0;
            awaitingFirstImage_.setValue(true);
            renderSwitching_ = false;
        }
        const QJsonDocument features = QJsonDocument::fromJson(requireText(event, "features").toUtf8());
        // Unlike the platform additions below, malformed features are an error. The exception
        // leaves before pi_.isSet is set and before the listeners are told.
        if (!features.isObject()) {
            throw std::runtime_error("\"features\" is no JSON object");
        }
        pi_.features.privacyMode = features.object().value(QStringLiteral("privacy_mode")).toBool();
        if (!fromCache) {
            handleResolutions(text(event, "resolutions"));
        }
        if (parent_) {
            parent_->elevationModel().onPeerInfo(pi_);
        }
    }
    bridge::PelloraImpl* api = core();
    if (kind == WindowType::RemoteDesktop && api) {
        setViewOnly(peerId, api->sessionGetToggleOptionSync(sessionId_, QStringLiteral("view-only")));
        setShowMyCursor(api->sessionGetToggleOptionSync(sessionId_, QStringLiteral("show-my-cursor")));
    }
    if ((kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) &&
        !text(event, "platform_additions").isEmpty()) {
        const QJsonDocument additions = QJsonDocument::fromJson(text(event, "platform_additions").toUtf8());
        if (additions.isObject()) {
            // Replaces the whole map, whereas handlePlatformAdditions merges into it. Text that is
            // no JSON object is logged and the former additions stay.
            pi_.platformAdditions = additions.object().toVariantMap();
        } else {
            qCWarning(lcSession) << "Failed to decode platformAdditions not a JSON object";
        }
    }
    pi_.isSet = true;
    if (engine_) {
        engine_->registry().get<StateGlobal>().resetLastResolutionGroupValues(peerId);
    }
    // Started but not awaited: the listeners are notified without waiting for the core to settle
    // the keyboard mode.
    logFailure(QStringLiteral("checking the keyboard mode"), checkDesktopKeyboardMode());
    notifyListeners();
    // Spreading opens further tabs or windows for the other displays, so replaying handed-over
    // data must not trigger it again.
    if (!fromCache) {
        logFailure(QStringLiteral("spreading the displays over the local screens"),
                   tryUseAllMyDisplaysForTheRemoteSession(peerId));
    }
    return coro::ready();
}

// An event without "displays" changes no display and only refreshes the scroll style and the
// listeners. With a new list there are three cases: the current display still exists, it is gone
// but others remain, or none are left.
QFuture<void> FfiModel::handleSyncPeerInfo(const QVariantMap& event, const QUuid& sessionId, const QString& peerId)
{
    if (event.contains(QStringLiteral("displays"))) {
        const QString json = text(event, "displays");
        // Keeps the cached copy current, so that a later hand-over does not bring back displays
        // that were unplugged.
        cachedPeerData_.peerInfo["displays"] = json.toStdString();
        const QList<Display> displays = parseDisplays(json);
        applyDisplays(displays);
        const int current = pi_.currentDisplay;
        if (current == kAllDisplayValue || (current >= 0 && current < displays.size())) {
            updateCurDisplay(sessionId);
        } else if (!displays.isEmpty()) {
            if (OverlayDialogManager* dm = dialogManager()) {
                showMsgBox(sessionId, QStringLiteral("custom-nook-nocancel-hasclose-info"), QStringLiteral("Prompt"),
                           QStringLiteral("display_is_plugged_out_msg"), QString(), false, *dm);
            }
            // Example: the list shrinks from three to two while display 2 is shown. An initial
            // display of 1 is still listed and becomes the next one; an initial display of 2 is
            // gone too, so display 0 is taken.
            const int next =
                pi_.initialDisplay >= 0 && pi_.initialDisplay < displays.size() ? pi_.initialDisplay : 0;
            sessionSwitchDisplay(sessionId, {next});
            // Peers with several sessions are switched locally at once. For others,
            // handleSwitchDisplay sets the current display when the peer's own event arrives.
            if (pi_.isSupportMultiUiSession) {
                switchToNewDisplay(next, sessionId, peerId);
            }
        } else if (OverlayDialogManager* dm = dialogManager()) {
            showMsgBox(sessionId, QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                       QStringLiteral("No Displays"), QString(), false, *dm);
        }
    }
    if (parent_) {
        parent_->canvasModel().tryUpdateScrollStyle(300);
    }
    notifyListeners();
    return coro::ready();
}

// Merges an update into the additions. Keys the update does not name are kept, except the two
// virtual display lists: their absence means there are none any more. An empty text removes just
// those two, and malformed JSON changes nothing.
void FfiModel::handlePlatformAdditions(const QVariantMap& event)
{
    if (!event.contains(QStringLiteral("platform_additions"))) {
        return;
    }
    const QString json = text(event, "platform_additions");
    if (json.isEmpty()) {
        pi_.platformAdditions.remove(QStringLiteral("pellora_virtual_displays"));
        pi_.platformAdditions.remove(QStringLiteral("amyuni_virtual_displays"));
    } else {
        const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
        if (!doc.isObject()) {
            qCWarning(lcSession) << "Failed to decode platformAdditions not a JSON object";
            return;
        }
        const QVariantMap update = doc.object().toVariantMap();
        for (auto it = update.begin(); it != update.end(); ++it) {
            pi_.platformAdditions.insert(it.key(), it.value());
        }
        for (const char* key : {"pellora_virtual_displays", "amyuni_virtual_displays"}) {
            if (!update.contains(QLatin1String(key))) {
                pi_.platformAdditions.remove(QLatin1String(key));
            }
        }
    }
    // Caches the merged map, not the update, because continuePeerInfo replaces its additions with
    // whatever the cache holds.
    cachedPeerData_.peerInfo["platform_additions"] =
        QJsonDocument(QJsonObject::fromVariantMap(pi_.platformAdditions)).toJson(QJsonDocument::Compact).toStdString();
}

void FfiModel::handleSwitchDisplay(const QVariantMap& event, const QUuid& sessionId, const QString& peerId)
{
    bool ok = false;
    const int display = parseIntText(text(event, "display"), -1, &ok);
    // Checked before anything changes: a peer naming a display it never
    // listed would otherwise move the session to nothing.
    if (!ok || display < 0 || display >= pi_.displays.size()) {
        qCWarning(lcSession).noquote() << QStringLiteral("switch_display ignored: display %1 of %2")
                                              .arg(text(event, "display"))
                                              .arg(pi_.displays.size());
        return;
    }
    // While all displays are shown, the event updates the geometry below but does not narrow the
    // view to one display.
    if (pi_.currentDisplay != kAllDisplayValue) {
        // With several sessions to this peer, an event for another display belongs to another
        // window: showing display 0, an event for display 1 is dropped here.
        if (sessionsOfThisKind(peerId) > 1 && display != pi_.currentDisplay) {
            return;
        }
        if (!pi_.isSupportMultiUiSession) {
            pi_.currentDisplay = display;
        }
    }
    // Starts from the defaults of Display, so a field that cannot be read falls back to its
    // default, not to the display's former value.
    Display d;
    bool numberOk = false;
    const double x = text(event, "x").toDouble(&numberOk);
    d.x = numberOk ? x : d.x;
    const double y = text(event, "y").toDouble(&numberOk);
    d.y = numberOk ? y : d.y;
    d.width = parseIntText(text(event, "width"), d.width);
    d.height = parseIntText(text(event, "height"), d.height);
    d.cursorEmbedded = parseIntText(text(event, "cursor_embedded"), 0) == 1;
    // A missing original size becomes -1, which isOriginalResolutionSet reads as not set. Zero is
    // a different value: isVirtualDisplayResolution looks for 0 by 0.
    d.originalWidth = parseIntText(event.value(QStringLiteral("original_width"), QStringLiteral("-1")).toString(), -1);
    d.originalHeight =
        parseIntText(event.value(QStringLiteral("original_height"), QStringLiteral("-1")).toString(), -1);
    // The scale is not read from the event, so it is looked up in pi_ before the entry is
    // replaced.
    d.scale = pi_.scaleOfDisplay(display);
    QList<Display> displays = pi_.displays;
    displays[display] = d;
    applyDisplays(displays);
    if (!pi_.isSupportMultiUiSession || display == pi_.currentDisplay) {
        updateCurDisplay(sessionId);
    }
    if (!pi_.isSupportMultiUiSession && engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, peerId)) {
            state->setValue(display);
        }
    }
    if (!pi_.isSupportMultiUiSession || pi_.currentDisplay == display) {
        handleResolutions(text(event, "resolutions"));
    }
    notifyListeners();
}

void FfiModel::handleResolutions(const QString& json)
{
    try {
        // Assigned only once parsing has succeeded, so the former resolutions survive a malformed
        // text.
        pi_.resolutions = parseResolutions(json);
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to parse resolutions:") + QString::fromUtf8(e.what());
    }
}

// Covers the displays now shown. The app:: prefix is needed because the member function hides the
// free function of the same name.
std::optional<DisplayRect> FfiModel::displaysRect() const
{
    return app::displaysRect(pi_.getCurDisplays(), false);
}

// Covers every listed display, whichever of them are shown.
std::optional<DisplayRect> FfiModel::globalDisplaysRect() const
{
    return app::displaysRect(pi_.displays, true);
}

// With all displays shown there is no single display to ask, so this and the two checks below
// answer false.
bool FfiModel::isOriginalResolution() const
{
    const auto d = pi_.tryGetDisplayIfNotAllDisplay();
    return d && d->isOriginalResolution();
}

bool FfiModel::isOriginalResolutionSet() const
{
    const auto d = pi_.tryGetDisplayIfNotAllDisplay();
    return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const
{
    const auto d = pi_.tryGetDisplayIfNotAllDisplay();
    return d && d->originalWidth == 0 && d->originalHeight == 0;
}

// Recomputes the shown area from pi_, so the display list and the current display must be set
// beforehand. If there is no area or it has not changed, it stops here and neither the view nor
// the core is bothered.
void FfiModel::updateCurDisplay(const QUuid& sessionId, bool updateCursorPos)
{
    const auto r = displaysRect();
    if (!r || r == rect_) {
        return;
    }
    // Compares with the old rect_, so it must run before the assignment below. Growing from
    // 1280x720 to 1920x1080 at the same corner leaves the cursor's origin alone; a move from left
    // 0 to left 1920 updates it.
    if (parent_ && (!rect_ || rect_->left != r->left || rect_->top != r->top)) {
        parent_->cursorModel().updateDisplayOrigin(r->left, r->top, updateCursorPos);
    }
    rect_ = r;
    if (parent_) {
        logFailure(QStringLiteral("updating the view style"), parent_->canvasModel().updateViewStyle(updateCursorPos));
    }
    updateSessionWidthHeight(sessionId);
}

void FfiModel::updateSessionWidthHeight(const QUuid& sessionId)
{
    // The sizes are cast to unsigned 64-bit numbers below, where a negative value would turn into
    // a huge one.
    if (!rect_ || rect_->width() <= 0 || rect_->height() <= 0) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("invalid display size (%1,%2)").arg(rect_ ? rect_->width() : 0).arg(rect_ ? rect_->height() : 0);
        return;
    }
    bridge::PelloraImpl* api = core();
    if (!api) {
        return;
    }
    const QList<Display> shown = pi_.getCurDisplays();
    if (shown.size() == 1) {
        // If all displays are shown but there is only one, its index is 0; kAllDisplayValue itself
        // is no index to send.
        const int display = pi_.currentDisplay == kAllDisplayValue ? 0 : pi_.currentDisplay;
        logFailure(QStringLiteral("session_set_size"),
                   api->sessionSetSize(sessionId, static_cast<quint64>(display), static_cast<quint64>(rect_->width()),
                                       static_cast<quint64>(rect_->height())));
        return;
    }
    // With several displays shown, each reports its own size under its position in the list, since
    // rect_ spans them together.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        logFailure(QStringLiteral("session_set_size"),
                   api->sessionSetSize(sessionId, static_cast<quint64>(i), static_cast<quint64>(shown[i].width),
                                       static_cast<quint64>(shown[i].height)));
    }
}

void FfiModel::switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos)
{
    // Set first, because updateCurDisplay takes the new area from the current display. The core is
    // not told here; that is the job of sessionSwitchDisplay.
    pi_.currentDisplay = display;
    updateCurDisplay(sessionId, updateCursorPos);
    if (engine_) {
        if (ObservableInt* state = CurrentDisplayState::find(*engine_, peerId)) {
            state->setValue(display);
        }
    }
}

// Keeps a keyboard mode the peer supports and otherwise sets the first supported one in order of
// preference. If the stored mode is unsupported and the peer knows "translate" and "legacy", the
// result is "translate".
QFuture<void> FfiModel::checkDesktopKeyboardMode()
{
    bridge::PelloraImpl* api = core();
    if (!api || !engine_) {
        co_return;
    }
    const QUuid sessionId = sessionId_;
    const auto firstSupported = [api, sessionId](const QStringList& modes) -> std::optional<QString> {
        for (const QString& mode : modes) {
            if (api->sessionIsKeyboardModeSupported(sessionId, mode)) {
                return mode;
            }
        }
        return std::nullopt;
    };
    // With this input source the stored mode is not consulted: "map" is set if supported, else
    // "legacy", and "translate" is not a candidate.
    if (isInputSourceGui(*engine_)) {
        const QStringList guiModes{QStringLiteral("map"), QStringLiteral("legacy")};
        if (const auto mode = firstSupported(guiModes)) {
            co_await api->sessionSetKeyboardMode(sessionId, *mode);
        }
        co_return;
    }
    const std::optional<QString> mode = co_await api->sessionGetKeyboardMode(sessionId);
    // The core may have gone during the wait, and api would then be a stale pointer.
    if (!core()) {
        co_return;
    }
    if (mode && api->sessionIsKeyboardModeSupported(sessionId, *mode)) {
        co_return;
    }
    if (const auto chosen =
            firstSupported({QStringLiteral("map"), QStringLiteral("translate"), QStringLiteral("legacy")})) {
        logFailure(QStringLiteral("session_set_keyboard_mode"), api->sessionSetKeyboardMode(sessionId, *chosen));
    }
}

// This window takes display 0 on the first local screen, and the other displays get tabs or
// windows of their own. It needs the option set to "Y", a peer with several sessions, and more
// than one display and local screen.
QFuture<void> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId)
{
    bridge::PelloraImpl* api = core();
    if (!api || !engine_ || !pi_.isSupportMultiUiSession || pi_.displays.size() <= 1 ||
        api->sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId_) != QLatin1String("Y")) {
        co_return;
    }
    const std::shared_ptr<RemoteWindows> windows = engine_->registry().find<RemoteWindows>();
    if (!windows) {
        throw std::runtime_error("the window cannot reach the local screens");
    }
    const QList<QRectF> screens = co_await windows->getScreenRectList();
    if (screens.size() <= 1) {
        co_return;
    }
    sessionSwitchDisplay(sessionId_, {0});
    pi_.currentDisplay = 0;
    // The engine is checked again because it was last tested before the wait for the screens.
    ObservableInt* state = engine_ ? CurrentDisplayState::find(*engine_, peerId) : nullptr;
    if (state) {
        state->setValue(0);
    }
    co_await windows->tryMoveToScreenAndSetFullscreen(screens.constFirst());
    const qsizetype count = pi_.displays.size();
    // Pairs display i with screen i until either runs out: with three displays and two screens,
    // only display 1 is opened here and display 2 is not.
    for (qsizetype i = 1; i < std::min(count, screens.size()); ++i) {
        windows->openMonitorInNewTabOrWindow(static_cast<int>(i), peerId, static_cast<int>(count), screens[i]);
    }
}

// Feeds handed-over data through the handlers that live events use, starting with a made-up msgbox
// event that leads to the waiting-for-image box. The data is taken by value because the coroutine
// suspends while the peer information is handled.
QFuture<void> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId)
{
    handleMsgBox(QVariantMap{{QStringLiteral("type"), QStringLiteral("success")},
                             {QStringLiteral("title"), QStringLiteral("Successful")},
                             {QStringLiteral("text"), QStringLiteral("Connected, waiting for image...")},
                             {QStringLiteral("link"), QString()}},
                 sessionId_);
    logFailure(QStringLiteral("updating the privacy mode"), updatePrivacyMode(sessionId_, peerId));
    setConnectionType(peerId, data.secure, data.direct, data.streamType);
    try {
        co_await handlePeerInfo(toVariantMap(data.peerInfo), peerId, true);
    } catch (const std::exception& e) {
        qCWarning(lcSession).noquote() << QStringLiteral("the handed-over peer information failed: ") +
                                              coro::errorText(e);
    }
    if (parent_) {
        for (const auto& cursor : data.cursorDataList) {
            const QVariantMap map = toVariantMap(cursor);
            onCursorData(map, Context{});
        }
        // The id comes after the cursor images, so that the cursor it selects has already been
        // loaded.
        if (!data.lastCursorId.empty()) {
            onCursorId(toVariantMap(data.lastCursorId), Context{});
        }
    }
}

// --- helpers ------------------------------------------------------------------

namespace {

// Owned by the window: the displays are refreshed one after another.
QFuture<void> refreshDisplays(engine::Engine& window, QUuid sessionId, std::vector<quint64> displays)
{
    for (const quint64 display : displays) {
        co_await coreOf(window).sessionRefresh(sessionId, display);
    }
}

} // namespace

// Collects the display numbers before anything suspends, so pi need not outlive the call. All
// displays of a three-display peer give 0, 1 and 2; another negative current display gives an
// empty list and no refresh.
QFuture<void> sessionRefreshVideo(engine::Engine& engine, const QUuid& sessionId, const PeerInfo& pi)
{
    std::vector<quint64> displays;
    if (pi.currentDisplay == kAllDisplayValue) {
        for (qsizetype i = 0; i < pi.displays.size(); ++i) {
            displays.push_back(static_cast<quint64>(i));
        }
    } else if (pi.currentDisplay >= 0) {
        displays.push_back(static_cast<quint64>(pi.currentDisplay));
    }
    return refreshDisplays(engine, sessionId, std::move(displays));
}

void openMonitorInTheSameTab(int display, FFI& session, const PeerInfo& peerInfo, bool updateCursorPos)
{
    QList<qint32> displays;
    if (display == kAllDisplayValue) {
        for (qsizetype i = 0; i < peerInfo.displays.size(); ++i) {
            displays.append(static_cast<qint32>(i));
        }
    } else {
        displays.append(display);
    }
    // Leaving the view of all displays for a single one drops the old combined image. The test has
    // to precede switchToNewDisplay: if peerInfo is the model's own pi_, that call overwrites the
    // current display.
    if (peerInfo.currentDisplay == kAllDisplayValue && display != kAllDisplayValue) {
        session.imageModel().dropImage();
    }
    FfiModel& model = session.ffiModel();
    // The core is asked for the new displays first, then the local state and the shown area
    // follow.
    model.sessionSwitchDisplay(session.sessionId(), displays);
    model.switchToNewDisplay(display, session.sessionId(), session.id(), updateCursorPos);
}

} // namespace app
