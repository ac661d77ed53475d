/*
 * Decides what the toolbar's menus contain. Each function takes a snapshot of facts, or the raw
 * values from the core, and returns plain entries in display order; nothing here keeps state,
 * calls the core or touches a widget. Texts go through the translator that is passed in, while
 * keys and values stay as the core spells them. An empty list, or no value where the result is
 * optional, tells the caller that there is nothing to show.
 */
#include "widgets/toolbar/toolbar_menus.h"

#include "models/base/log_categories.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariantList>

namespace app::toolbar {

// Entries are appended in display order. Sessions that are not remote desktop skip the large block
// and can get just Refresh and the screenshot line.
QList<TextEntry> toolbarControls(const ControlFacts& f, const Translate& tr)
{
    using A = ControlAction;
    QList<TextEntry> out;
    const bool keyboard = f.granted(QStringLiteral("keyboard"));
    const QString& p = f.platform;
    if (f.remoteDesktop) {
        // Not offered again while an elevation is already running.
        if (keyboard && f.canElevate && !f.elevationRunning) {
            out.append({A::requestElevation, tr(QStringLiteral("Request Elevation"))});
        }
        if (keyboard) {
            out.append({A::osPassword, tr(f.headless ? QStringLiteral("OS Account") : QStringLiteral("OS Password")),
                        true, true});
        }
        if (p != QStringLiteral("Android") && keyboard) {
            out.append({A::sendClipboard, tr(QStringLiteral("Send clipboard keystrokes"))});
        }
        out.append({A::transferFile, tr(QStringLiteral("Transfer file"))});
        out.append({A::viewCamera, tr(QStringLiteral("View camera"))});
        out.append({A::terminal, tr(QStringLiteral("Terminal")) + QStringLiteral(" (beta)")});
        out.append({A::tcpTunneling, tr(QStringLiteral("TCP tunneling"))});
        if (f.noteServer) {
            out.append({A::note, tr(QStringLiteral("Note"))});
        }
        // Appended whatever follows, so the divider is there even if none of the input and restart
        // actions below apply.
        out.append({A::divider, QString()});
        // Linux peers get this without further conditions on the system; others need sasEnabled.
        // It sends keys, so view-only sessions do not have it.
        if (!f.viewOnly && keyboard && (p == QStringLiteral("Linux") || f.sasEnabled)) {
            out.append({A::ctrlAltDel, tr(QStringLiteral("Insert Ctrl + Alt + Del"))});
        }
        // Needs the restart permission and not the keyboard one, so it can appear in a session
        // that may not type.
        if (f.granted(QStringLiteral("restart")) &&
            (p == QStringLiteral("Linux") || p == QStringLiteral("Windows") || p == QStringLiteral("Mac OS"))) {
            out.append({A::restart, tr(QStringLiteral("Restart remote device"))});
        }
        if (!f.viewOnly && keyboard) {
            out.append({A::lock, tr(QStringLiteral("Insert Lock"))});
        }
        if (keyboard && f.granted(QStringLiteral("block_input")) && p == QStringLiteral("Windows")) {
            // The prefix is chosen by the current state and names what the click will do: "Unb"
            // joined with "lock user input" reads "Unblock user input" while input is blocked.
            out.append({A::blockInput,
                        tr(f.inputBlocked ? QStringLiteral("Unb") : QStringLiteral("B")) + QStringLiteral("lock user input")});
        }
        // Exactly one session of this kind to the peer is required; with two open the line is left
        // out.
        if (keyboard && p != QStringLiteral("Android") && p != QStringLiteral("Mac OS") && f.versionAtLeast120 &&
            f.sessionsOfThisKindToPeer == 1) {
            out.append({A::switchSides, tr(QStringLiteral("Switch Sides"))});
        }
    }
    if (!f.version.isEmpty()) {
        out.append({A::refresh, tr(QStringLiteral("Refresh"))});
    }
    if (f.screenshotSupported) {
        // While a screenshot is pending the line keeps its place with a waiting text, so the menu
        // does not lose a row.
        out.append(f.screenshotPending
                       ? TextEntry{A::screenshot, tr(QStringLiteral("Taking screenshot")) + QStringLiteral(" ..."), false}
                       : TextEntry{A::screenshot, tr(QStringLiteral("Take screenshot"))});
    }
    return out;
}

// Turns the core's answer into codec radios. {"vp8":true,"h264":true} with preference "auto" and
// VP9 in use gives "Auto (VP9)", VP8, VP9 and H264. Malformed input is logged and gives no radios.
QList<RadioEntry> toolbarCodec(const QString& json, const QString& preference, const QString& codecInUse,
                               const Translate& tr)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    QString problem;
    bool offered[4] = {false, false, false, false};
    // The index ties each name to its flag in `offered`, and the unpacking further down relies on
    // the same order. A codec added or moved has to change in all three places.
    const char* names[4] = {"vp8", "av1", "h264", "h265"};
    if (error.error != QJsonParseError::NoError) {
        problem = error.errorString();
    } else if (!doc.isObject()) {
        problem = QStringLiteral("not an object");
    } else {
        for (int i = 0; i < 4; ++i) {
            const QJsonValue v = doc.object().value(QLatin1String(names[i]));
            // A missing codec simply counts as not offered, whereas a value of another type, null
            // included, rejects the whole answer.
            if (v.isUndefined()) {
                continue;
            }
            if (!v.isBool()) {
                problem = QStringLiteral("\"%1\" is not a boolean").arg(QLatin1String(names[i]));
                break;
            }
            offered[i] = v.toBool();
        }
    }
    if (!problem.isEmpty()) {
        qCWarning(lcSession).noquote() << QStringLiteral("Show Codec Preference err=") + problem;
        return {};
    }
    const auto [vp8, av1, h264, h265] = offered;
    // VP9 is not part of the answer. When none of the other four is offered it would be the sole
    // choice, so the section is dropped altogether.
    if (!vp8 && !av1 && !h264 && !h265) {
        return {};
    }
    QString autoText = tr(QStringLiteral("Auto"));
    // The codec in use is named only when it was chosen automatically; with a fixed preference the
    // checked radio already tells.
    if (preference == QStringLiteral("auto") && !codecInUse.isEmpty()) {
        autoText += QStringLiteral(" (") + codecInUse + QLatin1Char(')');
    }
    // The preference is handed to every radio as the group's value, to be compared with the
    // radio's own value.
    QList<RadioEntry> out{{autoText, QStringLiteral("auto"), preference}};
    if (vp8) {
        out.append({QStringLiteral("VP8"), QStringLiteral("vp8"), preference});
    }
    out.append({QStringLiteral("VP9"), QStringLiteral("vp9"), preference});
    if (av1) {
        out.append({QStringLiteral("AV1"), QStringLiteral("av1"), preference});
    }
    if (h264) {
        out.append({QStringLiteral("H264"), QStringLiteral("h264"), preference});
    }
    if (h265) {
        out.append({QStringLiteral("H265"), QStringLiteral("h265"), preference});
    }
    return out;
}

// The stored values differ from the texts: "Optimize reaction time" stands for "low" and "Good
// image quality" for "best". Changing a text is harmless, but a changed value would no longer
// match `current`.
QList<RadioEntry> toolbarImageQuality(const QString& current, const Translate& tr)
{
    return {{tr(QStringLiteral("Good image quality")), QStringLiteral("best"), current},
            {tr(QStringLiteral("Balanced")), QStringLiteral("balanced"), current},
            {tr(QStringLiteral("Optimize reaction time")), QStringLiteral("low"), current},
            {tr(QStringLiteral("Custom")), QStringLiteral("custom"), current}};
}

QList<RadioEntry> toolbarViewStyle(const QString& current, const Translate& tr)
{
    return {{tr(QStringLiteral("Scale original")), QStringLiteral("original"), current},
            {tr(QStringLiteral("Scale adaptive")), QStringLiteral("adaptive"), current}};
}

QList<ToggleEntry> toolbarDisplayToggle(const ToggleFacts& f, const Translate& tr)
{
    const bool keyboard = f.granted(QStringLiteral("keyboard"));
    // One key serves as the entry's name and as the lookup for its current value, so the two
    // cannot drift apart.
    const auto toggle = [&f, &tr](const char* key, const char* text, bool enabled = true) {
        const QString name = QLatin1String(key);
        return ToggleEntry{name, tr(QLatin1String(text)), f.toggle(name), enabled};
    };
    QList<ToggleEntry> out{toggle("show-quality-monitor", "Show quality monitor")};
    if (f.remoteDesktop && f.granted(QStringLiteral("audio"))) {
        out.append(toggle("disable-audio", "Mute"));
    }
    // Copying files needs both ends: the local side and the peer must each have a file clipboard,
    // besides the permissions and the peer's version. In view mode the line stays but is disabled.
    if (f.remoteDesktop && keyboard && f.granted(QStringLiteral("file")) && f.versionAtLeast124 &&
        f.localFileClipboard && f.peerHasFileClipboard) {
        out.append(toggle("enable-file-copy-paste", "Enable file copy and paste", !f.viewOnly));
    }
    if (f.remoteDesktop && keyboard && f.granted(QStringLiteral("clipboard"))) {
        ToggleEntry e = toggle("disable-clipboard", "Disable clipboard", !f.viewOnly);
        // A view-only session never shares the clipboard.
        e.value = f.viewOnly || e.value;
        out.append(e);
    }
    if (f.remoteDesktop && keyboard && f.platform != QStringLiteral("Android")) {
        out.append(toggle("lock-after-session-end", "Lock after session end", !f.viewOnly));
    }
    // Depends on displaysCount, while the next toggle depends on localScreens, so either can
    // appear without the other.
    if (f.multiUi && !f.privacyOn && f.displaysCount > 1 && f.showMonitorsToolbar) {
        out.append(toggle("displays-as-individual-windows", "Show displays as individual windows"));
    }
    if (f.multiUi && f.localScreens > 1) {
        out.append(toggle("use-all-my-displays-for-the-remote-session", "Use all my displays for the remote session"));
    }
    // The codec names are compared in upper case, unlike the lower-case values of the codec
    // radios. H264, for instance, does not get this line.
    if (f.versionAtLeast124 && (f.codecInUse == QStringLiteral("AV1") || f.codecInUse == QStringLiteral("VP9"))) {
        out.append(toggle("i444", "True color (4:4:4)"));
    }
    return out;
}

// Without the keyboard permission the result is empty. Otherwise there are two or three lines, the
// swap of control and command being left out for a Mac OS peer.
QList<ToggleEntry> toolbarKeyboardToggles(const ToggleFacts& f, const Translate& tr)
{
    if (!f.granted(QStringLiteral("keyboard"))) {
        return {};
    }
    QList<ToggleEntry> out;
    if (f.platform != QStringLiteral("Mac OS")) {
        out.append({QStringLiteral("allow_swap_key"), tr(QStringLiteral("Swap control-command key")),
                    f.toggle(QStringLiteral("allow_swap_key")), !f.viewOnly});
    }
    // The wheel's state has its own fact and is not looked up among the toggles, because the
    // session stores it as "Y" or "N".
    out.append({QStringLiteral("reverse_mouse_wheel"), tr(QStringLiteral("Reverse mouse wheel")), f.reverseMouseWheel,
                !f.viewOnly});
    out.append({QStringLiteral("swap-left-right-mouse"), tr(QStringLiteral("swap-left-right-mouse")),
                f.toggle(QStringLiteral("swap-left-right-mouse")), !f.viewOnly});
    return out;
}

QList<ToggleEntry> toolbarPrivacyMode(const PrivacyFacts& f, const Translate& tr)
{
    // `state` holds the key of the active implementation and is empty when privacy mode is off.
    const bool on = !f.state.isEmpty();
    // No list at all differs from an empty one: a peer that sent none gets a single entry with an
    // empty key, while an empty list means there is nothing to offer.
    if (!f.implementations) {
        return {{QString(), tr(QStringLiteral("Privacy mode")), on, !f.viewOnly}};
    }
    const auto& impls = *f.implementations;
    if (impls.isEmpty()) {
        return {};
    }
    // With one implementation any active state checks the line, even under another key. With
    // several, the line whose key equals `state` is checked: state "b" among a and b checks b.
    if (impls.size() == 1) {
        return {{impls.front().first, tr(QStringLiteral("Privacy mode")), on, !f.viewOnly}};
    }
    QList<ToggleEntry> out;
    for (const auto& [key, name] : impls) {
        out.append({key, tr(name), f.state == key, true});
    }
    return out;
}

// Keeps "not sent" apart from "sent but empty", a difference toolbarPrivacyMode acts on. Items
// that are not pairs are skipped, so one bad item does not lose the rest.
std::optional<QList<QPair<QString, QString>>> privacyImplementations(const QVariantMap& additions)
{
    const auto it = additions.constFind(QStringLiteral("supported_privacy_mode_impl"));
    if (it == additions.constEnd()) {
        return std::nullopt;
    }
    QList<QPair<QString, QString>> out;
    for (const QVariant& pair : it->toList()) {
        const QVariantList kv = pair.toList();
        if (kv.size() == 2) {
            out.append({kv[0].toString(), kv[1].toString()});
        }
    }
    return out;
}

// An empty text means that the switch may go ahead. Displays count from zero here but from one in
// the message, so index 1 is refused with a request for Display 1, which is index 0. The value -1
// is let through.
QString privacySwitchRefusal(bool singleDefaultEntry, int currentDisplay)
{
    if (singleDefaultEntry && currentDisplay != 0 && currentDisplay != -1) {
        return QStringLiteral("Please switch to Display 1 first");
    }
    return {};
}

bool CursorFacts::canFollow() const
{
    return versionAtLeast124 && displaysCount > 1 && currentDisplay != -1 && !multiUiSession;
}

QList<ToggleEntry> toolbarCursor(const CursorFacts& f, const Translate& tr)
{
    QList<ToggleEntry> out;
    const bool android = f.platform == QStringLiteral("Android");
    // The follow entries are nested here, so they disappear together with the remote-cursor line.
    if (!android && !f.cursorEmbedded && !f.wayland) {
        out.append({QStringLiteral("show-remote-cursor"), tr(QStringLiteral("Show remote cursor")), f.showRemoteCursor,
                    !f.viewOnly && !f.lock});
        if (f.canFollow()) {
            out.append({QStringLiteral("follow-remote-cursor"), tr(QStringLiteral("Follow remote cursor")),
                        f.toggle(QStringLiteral("follow-remote-cursor")), true});
            out.append({QStringLiteral("follow-remote-window"), tr(QStringLiteral("Follow remote window focus")),
                        f.toggle(QStringLiteral("follow-remote-window")), true});
        }
    }
    // Stands apart from the block above: an embedded cursor or a Wayland peer does not remove it,
    // but the original view style does.
    if (f.viewStyle != QStringLiteral("original") && !android) {
        out.append({QStringLiteral("zoom-cursor"), tr(QStringLiteral("Zoom cursor")), f.zoomCursor, true});
    }
    return out;
}

// Shared by callers that need just the yes or no and by virtualDisplayMenu, so that both go by the
// same conditions.
bool showVirtualDisplayMenu(const VirtualDisplayFacts& f)
{
    return f.platform == QStringLiteral("Windows") && f.installed && (f.pelloraIdd || f.amyuniIdd);
}

QList<VirtualDisplayEntry> virtualDisplayMenu(const VirtualDisplayFacts& f, const Translate& tr)
{
    using K = VirtualDisplayEntry::Kind;
    if (!showVirtualDisplayMenu(f)) {
        return {};
    }
    QList<VirtualDisplayEntry> out;
    const auto entry = [](K kind, const QString& text = {}, int index = 0) {
        VirtualDisplayEntry e;
        e.kind = kind;
        e.text = text;
        e.index = index;
        return e;
    };
    const QString plugOutAll = tr(QStringLiteral("Plug out all"));
    // Comes first, so a peer reporting both drivers gets the numbered list and not the counter.
    if (f.pelloraIdd) {
        // The numbers run from 1 to 4 and are compared with `plugged` as they are, so that list
        // has to count from one as well.
        for (int n = 1; n <= 4; ++n) {
            VirtualDisplayEntry e;
            e.kind = K::check;
            e.text = tr(QStringLiteral("Virtual display")) + QLatin1Char(' ') + QString::number(n);
            e.index = n;
            e.checked = f.plugged.contains(n);
            e.enabled = !f.privacyOn;
            out.append(e);
        }
        out.append(entry(K::divider));
        // Index -1 stands for all displays, outside the range 1 to 4 of the single ones.
        VirtualDisplayEntry all = entry(K::plugOutAll, plugOutAll, -1);
        all.enabled = !f.privacyOn;
        out.append(all);
        return out;
    }
    VirtualDisplayEntry counter = entry(K::counter);
    counter.count = f.amyuniCount;
    // The count runs from 0 to 4 and each button stops at its own end: at 0 nothing can be
    // removed, at 4 nothing added, at 2 both work. Privacy mode disables both.
    counter.removeEnabled = !f.privacyOn && f.amyuniCount != 0;
    counter.addEnabled = !f.privacyOn && f.amyuniCount != 4;
    out.append(counter);
    out.append(entry(K::divider));
    VirtualDisplayEntry all = entry(K::plugOutAll, plugOutAll, -1);
    all.enabled = !f.privacyOn && f.amyuniCount != 0;
    out.append(all);
    return out;
}

namespace {

// Serves as label and as radio value, for instance "1920x1080". The group's value is made here
// too, so the two compare equal.
QString sizeText(const QSize& s)
{
    return QString::number(s.width()) + QLatin1Char('x') + QString::number(s.height());
}

} // namespace

std::optional<ResolutionMenu> resolutionMenu(const ResolutionFacts& f, const Translate& tr)
{
    using K = ResolutionEntry::Kind;
    // A real display needs at least two offered sizes to be worth a menu. A virtual one gets it
    // regardless, since it can take a custom size.
    if (!f.keyboard || f.currentDisplay == -1 || !(f.virtualDisplay || f.offered.size() > 1)) {
        return std::nullopt;
    }
    ResolutionMenu menu;
    // With no known size the group's value becomes "0x0", which no real resolution matches, so no
    // radio is checked.
    const QSize scaled = f.scaled.value_or(QSize(0, 0));
    if (f.scaled) {
        menu.customWidth = QString::number(f.scaled->width());
        menu.customHeight = QString::number(f.scaled->height());
    }
    // A remembered "custom" wins over the size, so the custom radio stays checked even if the
    // current size is also among those offered.
    menu.groupValue = f.remembered == std::optional<QString>(QStringLiteral("custom")) ? QStringLiteral("custom")
                                                                                     : sizeText(scaled);
    std::optional<QSize> bestFit;
    if (f.local) {
        // A virtual display can take the local size as it is; a real one only if that size is
        // offered.
        if (f.virtualDisplay) {
            bestFit = f.local;
        } else if (f.offered.contains(*f.local)) {
            bestFit = f.local;
        }
    }
    // True as well when no fitting size is known, which leaves the line out. A local 1920x1080
    // that is offered, with 1280x720 in use, makes this false and the line appears.
    const bool fits = !f.local || !bestFit || *bestFit == scaled;
    if (f.originalSet && !f.isOriginal && f.offered.contains(f.original)) {
        menu.entries.append({K::original, tr(QStringLiteral("resolution_original_tip")) + QLatin1Char(' ') +
                                              sizeText(f.original),
                             QString(), f.original});
    }
    // `local` and `bestFit` are both set whenever this is reached, so the 0x0 fallback never
    // shows. The two lines above the custom one carry a size to apply and an empty value, so they
    // are not matched with the group.
    if (!fits) {
        menu.entries.append({K::fitLocal, tr(QStringLiteral("resolution_fit_local_tip")) + QLatin1Char(' ') +
                                              sizeText(f.local.value_or(QSize(0, 0))),
                             QString(), bestFit});
    }
    if (f.virtualDisplay) {
        menu.entries.append({K::custom, tr(QStringLiteral("resolution_custom_tip")), QStringLiteral("custom"), {}});
    }
    // The divider is added only when something stands above it, so the list of sizes never starts
    // with one.
    if (!menu.entries.isEmpty()) {
        menu.entries.append({K::divider, {}, {}, {}});
    }
    for (const QSize& s : f.offered) {
        menu.entries.append({K::choice, sizeText(s), sizeText(s), {}});
    }
    return menu;
}

} // namespace app::toolbar
