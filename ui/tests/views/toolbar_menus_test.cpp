// The toolbar's menus as plain entries: which lines exist for a peer and a
// session, in which order, and what they show.

#include "widgets/toolbar/toolbar_menus.h"

#include "tests/ui_log.h"

#include <gtest/gtest.h>

namespace app::toolbar {
namespace {

// Flattens each menu into one line of text and compares it with the expected line, so that a
// missing, extra, reordered or wrongly disabled entry fails the same comparison. A test typically
// starts from a fresh set of facts, lets the row change a few of them, calls the menu function and
// renders the entries with a helper made for their type. The translator is passed in as a
// function, and this one returns its input, which keeps the expected texts equal to the
// untranslated keys. No facts carry over from one row to the next.
QString same(const QString& text)
{
    return text;
}

// Dividers become "--" whatever text they hold, and a disabled entry gets "(off)", so order,
// grouping and enabled state all show in the joined string.
QString texts(const QList<TextEntry>& entries)
{
    QStringList out;
    for (const TextEntry& e : entries) {
        out << (e.action == ControlAction::divider ? QStringLiteral("--") : e.text) +
                   (e.enabled ? QString() : QStringLiteral("(off)"));
    }
    return out.join(QStringLiteral(" | "));
}

// The permissions map is left empty on purpose of the baseline: the first row below still gets the
// keyboard and restart lines, so a permission without an entry counts as granted and rows need to
// set only what they deny.
ControlFacts linux120()
{
    ControlFacts f;
    f.platform = QStringLiteral("Linux");
    f.version = QStringLiteral("1.2.0");
    f.versionAtLeast120 = true;
    f.screenshotSupported = true;
    return f;
}

TEST(ToolbarControlsTest, LinesFollowThePeerThePermissionsAndTheSession)
{
    // These lines stay together in each remote desktop row. The closing "--" is part of the
    // string, so a row that puts a line before the divider has to cut it off first.
    const QString tail = QStringLiteral("Transfer file | View camera | Terminal (beta) | TCP tunneling | --");
    // View-only and a denied keyboard differ: view-only drops the two Insert lines but keeps OS
    // Password, Send clipboard keystrokes and Switch Sides, while a denied keyboard removes those
    // as well. Both leave the restart line in place.
    const struct {
        const char* name;
        std::function<void(ControlFacts&)> change;
        QString expected;
    } rows[] = {
        {"Linux 1.2.0 with keyboard", [](ControlFacts&) {},
         "OS Password | Send clipboard keystrokes | " + tail +
             " | Insert Ctrl + Alt + Del | Restart remote device | Insert Lock | Switch Sides | Refresh | Take screenshot"},
        {"camera session", [](ControlFacts& f) { f.remoteDesktop = false; }, "Refresh | Take screenshot"},
        {"camera session, unknown version, no screenshots",
         [](ControlFacts& f) {
             // Compared with the camera row above, Refresh disappears too, which ties it to a
             // known peer version. Nothing is left, and the list must then be empty rather than
             // hold a stray divider.
             f.remoteDesktop = false;
             f.version.clear();
             f.screenshotSupported = false;
         },
         ""},
        {"view-only", [](ControlFacts& f) { f.viewOnly = true; },
         "OS Password | Send clipboard keystrokes | " + tail + " | Restart remote device | Switch Sides | Refresh | Take screenshot"},
        {"no keyboard", [](ControlFacts& f) { f.permissions[QStringLiteral("keyboard")] = false; },
         tail + " | Restart remote device | Refresh | Take screenshot"},
        {"Windows with the secure sequence, elevation offered, input blocked",
         [](ControlFacts& f) {
             // Here chopped(5) removes " | --" from the shared tail, so that Note can stand before
             // the divider, which is then written out again. The blocked input also turns the last
             // of the Windows lines into its Unblock form.
             f.platform = QStringLiteral("Windows");
             f.sasEnabled = true;
             f.canElevate = true;
             f.inputBlocked = true;
             f.noteServer = true;
             f.headless = true;
         },
         "Request Elevation | OS Account | Send clipboard keystrokes | " + tail.chopped(5) +
             " | Note | -- | Insert Ctrl + Alt + Del | Restart remote device | Insert Lock | Unblock user input"
             " | Switch Sides | Refresh | Take screenshot"},
        {"Windows without the secure sequence, elevation running, no block_input",
         [](ControlFacts& f) {
             // The peer could be elevated, but a running elevation hides the request. Without
             // sasEnabled there is no Ctrl + Alt + Del line on Windows, although Linux gets one
             // without that flag.
             f.platform = QStringLiteral("Windows");
             f.canElevate = true;
             f.elevationRunning = true;
             f.permissions[QStringLiteral("block_input")] = false;
         },
         "OS Password | Send clipboard keystrokes | " + tail +
             " | Restart remote device | Insert Lock | Switch Sides | Refresh | Take screenshot"},
        {"Android", [](ControlFacts& f) { f.platform = QStringLiteral("Android"); },
         "OS Password | " + tail + " | Insert Lock | Refresh | Take screenshot"},
        {"Mac, no restart, older version, two sessions",
         [](ControlFacts& f) {
             // Several facts change at once here, so this row alone does not tell which of them
             // removes Switch Sides. The next row changes just the session count and shows that a
             // second session is enough.
             f.platform = QStringLiteral("Mac OS");
             f.permissions[QStringLiteral("restart")] = false;
             f.versionAtLeast120 = false;
             f.sessionsOfThisKindToPeer = 2;
         },
         "OS Password | Send clipboard keystrokes | " + tail + " | Insert Lock | Refresh | Take screenshot"},
        {"Linux with a second session open", [](ControlFacts& f) { f.sessionsOfThisKindToPeer = 2; },
         "OS Password | Send clipboard keystrokes | " + tail +
             " | Insert Ctrl + Alt + Del | Restart remote device | Insert Lock | Refresh | Take screenshot"},
        {"a screenshot pending", [](ControlFacts& f) { f.remoteDesktop = false; f.screenshotPending = true; },
         "Refresh | Taking screenshot ...(off)"},
    };
    for (const auto& r : rows) {
        // Each row changes its own copy, so rows can be added or moved without affecting their
        // neighbours.
        ControlFacts f = linux120();
        r.change(f);
        EXPECT_EQ(texts(toolbarControls(f, same)), r.expected) << r.name;
    }
}

TEST(ToolbarControlsTest, OnlyTheOsPasswordLineCarriesTheEditButtonAndTextsAreTranslated)
{
    ControlFacts f = linux120();
    f.platform = QStringLiteral("Windows");
    f.permissions[QStringLiteral("block_input")] = true;
    // The angle brackets mark which part of a text went through the translator. "<Terminal>
    // (beta)" shows that the suffix is appended afterwards and is not part of the translation key.
    const auto entries = toolbarControls(f, [](const QString& t) { return QStringLiteral("<") + t + QStringLiteral(">"); });
    for (const TextEntry& e : entries) {
        // Comparing the two booleans checks both directions: the password line must have the
        // button, and no other line may have it.
        EXPECT_EQ(e.editIcon, e.action == ControlAction::osPassword) << e.text.toStdString();
    }
    EXPECT_EQ(entries.front().text, QStringLiteral("<OS Password>"));
    const auto block = std::find_if(entries.begin(), entries.end(),
                                    [](const TextEntry& e) { return e.action == ControlAction::blockInput; });
    // Ends the test before the iterator is dereferenced if the line is absent.
    ASSERT_NE(block, entries.end());
    EXPECT_EQ(block->text, QStringLiteral("<B>lock user input"));
    const auto terminal = std::find_if(entries.begin(), entries.end(),
                                       [](const TextEntry& e) { return e.action == ControlAction::terminal; });
    EXPECT_EQ(terminal->text, QStringLiteral("<Terminal> (beta)"));
}

// Shows the stored value next to the label, because "Auto (H264)" must still select plain "auto".
QString values(const QList<RadioEntry>& entries)
{
    QStringList out;
    for (const RadioEntry& e : entries) {
        out << e.text + QLatin1Char('=') + e.value;
    }
    return out.join(QStringLiteral(" | "));
}

TEST(ToolbarCodecTest, AutoAndVp9StandWithTheOfferedOnesAndNothingWhenNoneIsOffered)
{
    // VP9 is listed without being named in the JSON, but only if at least one other codec is
    // offered: {"av1":true} gives Auto, VP9 and AV1, while all false gives nothing. The codec in
    // use is appended to Auto only when the preference is auto. One value of the wrong type, such
    // as "yes" for vp8, discards the whole answer, even the valid av1, and is logged; an empty
    // object is no error.
    const struct {
        const char* json;
        const char* preference;
        const char* inUse;
        const char* expected;
        bool logged;
    } rows[] = {
        {R"({"vp8":false,"av1":false,"h264":false,"h265":false})", "", "", "", false},
        {"{}", "", "", "", false},
        {R"({"av1":true})", "vp9", "VP9", "Auto=auto | VP9=vp9 | AV1=av1", false},
        {R"({"vp8":true,"av1":true,"h264":true,"h265":true})", "auto", "H264",
         "Auto (H264)=auto | VP8=vp8 | VP9=vp9 | AV1=av1 | H264=h264 | H265=h265", false},
        {R"({"h265":true})", "auto", "", "Auto=auto | VP9=vp9 | H265=h265", false},
        {R"({"vp8":"yes","av1":true})", "", "", "", true},
        {"not json", "", "", "", true},
        {"[true]", "", "", "", true},
    };
    for (const auto& r : rows) {
        // Created inside the loop and before the call, so the check on the message concerns this
        // row's parse alone.
        test::UiLog log;
        const auto entries = toolbarCodec(QString::fromUtf8(r.json), QString::fromUtf8(r.preference),
                                          QString::fromUtf8(r.inUse), same);
        EXPECT_EQ(values(entries), QString::fromUtf8(r.expected)) << r.json;
        EXPECT_EQ(log.contains(QStringLiteral("Show Codec Preference err=")), r.logged) << r.json;
        // Each radio entry carries the group's current choice, which has to be the preference as
        // passed in and not the codec in use. For rows with an empty list this loop checks
        // nothing.
        for (const RadioEntry& e : entries) {
            EXPECT_EQ(e.groupValue, QString::fromUtf8(r.preference));
        }
    }
}

// " on" is the toggle's value and " (off)" means the entry is disabled, so "on (off)" is a valid
// combination: checked but not changeable. Passing all four strings to one arg call replaces them
// in a single pass, so a percent sign inside a text is not taken for a placeholder.
QString toggles(const QList<ToggleEntry>& entries)
{
    QStringList out;
    for (const ToggleEntry& e : entries) {
        out << QStringLiteral("%1[%2]%3%4")
                   .arg(e.text, e.key, e.value ? QStringLiteral(" on") : QString(),
                        e.enabled ? QString() : QStringLiteral(" (off)"));
    }
    return out.join(QStringLiteral(" | "));
}

TEST(ToolbarTogglesTest, DisplayTogglesFollowThePeerThePermissionsAndTheSession)
{
    // A lambda that builds new facts for each row. Audio is stored as muted, so " on" appears in
    // the expected text and shows that values are read from the toggles map.
    const auto base = [] {
        ToggleFacts f;
        f.platform = QStringLiteral("Linux");
        f.versionAtLeast124 = true;
        f.localFileClipboard = true;
        f.peerHasFileClipboard = true;
        f.toggles[QStringLiteral("disable-audio")] = true;
        return f;
    };
    // In view-only the clipboard line reads "on (off)" although no such toggle is stored: the mode
    // itself forces the value and locks the entry. Mute and the quality monitor stay usable, since
    // they do not act on the peer's input.
    const struct {
        const char* name;
        std::function<void(ToggleFacts&)> change;
        const char* expected;
    } rows[] = {
        {"Linux 1.2.4 with file copy", [](ToggleFacts&) {},
         "Show quality monitor[show-quality-monitor] | Mute[disable-audio] on | "
         "Enable file copy and paste[enable-file-copy-paste] | Disable clipboard[disable-clipboard] | "
         "Lock after session end[lock-after-session-end]"},
        {"view-only", [](ToggleFacts& f) { f.viewOnly = true; },
         "Show quality monitor[show-quality-monitor] | Mute[disable-audio] on | "
         "Enable file copy and paste[enable-file-copy-paste] (off) | Disable clipboard[disable-clipboard] on (off) | "
         "Lock after session end[lock-after-session-end] (off)"},
        {"camera session", [](ToggleFacts& f) { f.remoteDesktop = false; },
         "Show quality monitor[show-quality-monitor]"},
        {"no keyboard, no audio",
         [](ToggleFacts& f) {
             // The keyboard permission carries the file copy, clipboard and lock lines with it,
             // and audio carries Mute. The quality monitor depends on neither and remains.
             f.permissions[QStringLiteral("keyboard")] = false;
             f.permissions[QStringLiteral("audio")] = false;
         },
         "Show quality monitor[show-quality-monitor]"},
        {"older peer on Android without file copy, VP9 in use",
         [](ToggleFacts& f) {
             // An older version and Android are set together, so the row fixes the combined
             // result: the file copy and lock lines go, the clipboard line stays.
             f.versionAtLeast124 = false;
             f.platform = QStringLiteral("Android");
             f.codecInUse = QStringLiteral("VP9");
         },
         "Show quality monitor[show-quality-monitor] | Mute[disable-audio] on | Disable clipboard[disable-clipboard]"},
        {"multi-UI peer, two displays in the toolbar, two local screens, AV1",
         [](ToggleFacts& f) {
             // Denying the keyboard clears the lines covered above and leaves the display lines in
             // view. The true colour line appears here with AV1 and is absent in the next row with
             // H264.
             f.permissions[QStringLiteral("keyboard")] = false;
             f.multiUi = true;
             f.displaysCount = 2;
             f.showMonitorsToolbar = true;
             f.localScreens = 2;
             f.codecInUse = QStringLiteral("AV1");
         },
         "Show quality monitor[show-quality-monitor] | Mute[disable-audio] on | "
         "Show displays as individual windows[displays-as-individual-windows] | "
         "Use all my displays for the remote session[use-all-my-displays-for-the-remote-session] | "
         "True color (4:4:4)[i444]"},
        {"multi-UI peer with privacy on and H264",
         [](ToggleFacts& f) {
             f.permissions[QStringLiteral("keyboard")] = false;
             f.multiUi = true;
             // Two displays and the toolbar setting are the same as in the row before, yet the
             // individual windows line is gone while privacy is on. The line for all local
             // displays is missing too, but this row does not set a second local screen.
             f.privacyOn = true;
             f.displaysCount = 2;
             f.showMonitorsToolbar = true;
             f.codecInUse = QStringLiteral("H264");
         },
         "Show quality monitor[show-quality-monitor] | Mute[disable-audio] on"},
    };
    for (const auto& r : rows) {
        ToggleFacts f = base();
        r.change(f);
        EXPECT_EQ(toggles(toolbarDisplayToggle(f, same)), QString::fromUtf8(r.expected)) << r.name;
    }
}

TEST(ToolbarTogglesTest, KeyboardTogglesNeedTheKeyboardAndAreOffInViewOnly)
{
    // View-only disables these entries instead of hiding them, whereas a denied keyboard empties
    // the list. The swap key line is present for Linux and absent in the Mac row.
    const struct {
        const char* name;
        const char* platform;
        bool keyboard;
        bool viewOnly;
        const char* expected;
    } rows[] = {
        {"Linux", "Linux", true, false,
         "Swap control-command key[allow_swap_key] | Reverse mouse wheel[reverse_mouse_wheel] on | "
         "swap-left-right-mouse[swap-left-right-mouse]"},
        {"Mac, view-only", "Mac OS", true, true,
         "Reverse mouse wheel[reverse_mouse_wheel] on (off) | swap-left-right-mouse[swap-left-right-mouse] (off)"},
        {"no keyboard", "Linux", false, false, ""},
    };
    for (const auto& r : rows) {
        ToggleFacts f;
        f.platform = QString::fromUtf8(r.platform);
        f.permissions[QStringLiteral("keyboard")] = r.keyboard;
        f.viewOnly = r.viewOnly;
        // Set for all rows, so the wheel line must show " on" wherever it exists, including where
        // it is disabled.
        f.reverseMouseWheel = true;
        EXPECT_EQ(toggles(toolbarKeyboardToggles(f, same)), QString::fromUtf8(r.expected)) << r.name;
    }
}

TEST(ToolbarPrivacyTest, OneToggleForOlderPeersAndOneLinePerImplementationOtherwise)
{
    using Impls = QList<QPair<QString, QString>>;
    const Impls one{{QStringLiteral("mag"), QStringLiteral("Mag")}};
    const Impls three{{QStringLiteral("mag"), QStringLiteral("Mag")},
                      {QStringLiteral("exclude"), QStringLiteral("Exclude")},
                      {QStringLiteral("virtual"), QStringLiteral("Virtual")}};
    // A missing list and an empty one mean different things: without a list the peer gets one
    // toggle with no key, and any current state such as "x" counts as on; with an empty list there
    // is no entry at all. One implementation keeps the general label but uses its own key. With
    // several, the entry whose key equals the current state is on, and view-only does not disable
    // them.
    const struct {
        const char* name;
        PrivacyFacts facts;
        const char* expected;
    } rows[] = {
        {"older peer, off", {std::nullopt, QString(), false}, "Privacy mode[]"},
        {"older peer, on, view-only", {std::nullopt, QStringLiteral("x"), true}, "Privacy mode[] on (off)"},
        {"no implementation", {Impls{}, QString(), false}, ""},
        {"one implementation", {one, QStringLiteral("mag"), false}, "Privacy mode[mag] on"},
        {"three, view-only", {three, QStringLiteral("exclude"), true},
         "Mag[mag] | Exclude[exclude] on | Virtual[virtual]"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(toggles(toolbarPrivacyMode(r.facts, same)), QString::fromUtf8(r.expected)) << r.name;
    }

    // The second element has only one part and so cannot supply both a key and a label. It is
    // skipped, and the valid pair before it survives.
    const QVariantMap additions{
        {QStringLiteral("supported_privacy_mode_impl"),
         QVariantList{QVariantList{QStringLiteral("mag"), QStringLiteral("Mag")}, QVariantList{QStringLiteral("odd")}}}};
    EXPECT_EQ(privacyImplementations(additions), std::optional<Impls>(one));
    // A missing key must give no value rather than an empty list, because the menu would otherwise
    // show nothing for an older peer.
    EXPECT_EQ(privacyImplementations({}), std::nullopt);

    // Displays count from zero, so index 0 is the "Display 1" of the message and passes, as does
    // -1 for all displays. Index 1 is refused only when the first argument is true.
    const struct {
        bool single;
        int display;
        bool refused;
    } switches[] = {{true, 0, false}, {true, -1, false}, {true, 1, true}, {false, 1, false}};
    for (const auto& s : switches) {
        EXPECT_EQ(privacySwitchRefusal(s.single, s.display) == QStringLiteral("Please switch to Display 1 first"),
                  s.refused)
            << s.single << " " << s.display;
    }
}

// Leaves out the keys, unlike the helper for the display toggles, and marks a checked entry with
// "[x]".
QString toggleTexts(const QList<ToggleEntry>& entries)
{
    QStringList out;
    for (const ToggleEntry& e : entries) {
        out << e.text + (e.value ? QStringLiteral("[x]") : QString()) + (e.enabled ? QString() : QStringLiteral("(off)"));
    }
    return out.join(QStringLiteral(" | "));
}

// Chosen so that all four cursor lines appear: several displays, a recent version and a view that
// is not at original size. Each row can then take away one condition and show which lines depend
// on it.
CursorFacts twoDisplays124()
{
    CursorFacts f;
    f.platform = QStringLiteral("Windows");
    f.versionAtLeast124 = true;
    f.displaysCount = 2;
    f.viewStyle = QStringLiteral("adaptive");
    return f;
}

TEST(ToolbarCursorTest, FollowingNeedsSeveralDisplaysOfOneUiSessionAndZoomNeedsAScaledView)
{
    // The two follow lines vanish together with one display, with all displays shown, in a
    // multi-UI session or below 1.2.4. A cursor embedded in the video or a Wayland peer also
    // removes the show line, leaving zoom, which depends on the view style instead. Android loses
    // even that. View-only disables just the show line.
    const struct {
        const char* name;
        std::function<void(CursorFacts&)> change;
        const char* expected;
    } rows[] = {
        {"two displays, 1.2.4", [](CursorFacts&) {},
         "Show remote cursor | Follow remote cursor | Follow remote window focus | Zoom cursor"},
        {"following holds the shown cursor's entry",
         [](CursorFacts& f) {
             // The toggle, the shown cursor and the lock are set together: the show entry is then
             // checked but disabled, while the follow entry stays enabled so that the user can
             // switch following off again.
             f.toggles[QStringLiteral("follow-remote-cursor")] = true;
             f.showRemoteCursor = true;
             f.lock = true;
         },
         "Show remote cursor[x](off) | Follow remote cursor[x] | Follow remote window focus | Zoom cursor"},
        {"view-only", [](CursorFacts& f) { f.viewOnly = true; },
         "Show remote cursor(off) | Follow remote cursor | Follow remote window focus | Zoom cursor"},
        {"one display", [](CursorFacts& f) { f.displaysCount = 1; }, "Show remote cursor | Zoom cursor"},
        {"all displays shown", [](CursorFacts& f) { f.currentDisplay = -1; }, "Show remote cursor | Zoom cursor"},
        {"a multi-UI session", [](CursorFacts& f) { f.multiUiSession = true; }, "Show remote cursor | Zoom cursor"},
        {"below 1.2.4", [](CursorFacts& f) { f.versionAtLeast124 = false; }, "Show remote cursor | Zoom cursor"},
        {"original size: no zoom", [](CursorFacts& f) { f.viewStyle = QStringLiteral("original"); },
         "Show remote cursor | Follow remote cursor | Follow remote window focus"},
        {"cursor in the video", [](CursorFacts& f) { f.cursorEmbedded = true; }, "Zoom cursor"},
        {"Wayland peer", [](CursorFacts& f) { f.wayland = true; }, "Zoom cursor"},
        {"Android peer", [](CursorFacts& f) { f.platform = QStringLiteral("Android"); }, ""},
    };
    for (const auto& r : rows) {
        CursorFacts f = twoDisplays124();
        r.change(f);
        EXPECT_EQ(toggleTexts(toolbarCursor(f, same)), QString::fromUtf8(r.expected)) << r.name;
    }
}

// Each kind prints only the state that applies to it: a check has a mark and an enabled flag, the
// counter has a separate flag for each of its two buttons.
QString vdTexts(const QList<VirtualDisplayEntry>& entries)
{
    using K = VirtualDisplayEntry::Kind;
    QStringList out;
    for (const VirtualDisplayEntry& e : entries) {
        switch (e.kind) {
        case K::check:
            out << e.text + (e.checked ? QStringLiteral("[x]") : QString()) + (e.enabled ? QString() : QStringLiteral("(off)"));
            break;
        case K::divider:
            out << QStringLiteral("--");
            break;
        case K::plugOutAll:
            out << e.text + (e.enabled ? QString() : QStringLiteral("(off)"));
            break;
        case K::counter:
            // The calls to arg run in sequence, and each fills the lowest placeholders still open:
            // first the minus and its state, then the count, then the plus. Zero plugged displays
            // give "-(off) 0 +".
            out << QStringLiteral("%1%2 %3 %4%5")
                       .arg(QStringLiteral("-"), e.removeEnabled ? QString() : QStringLiteral("(off)"))
                       .arg(e.count)
                       .arg(QStringLiteral("+"), e.addEnabled ? QString() : QStringLiteral("(off)"));
            break;
        }
    }
    return out.join(QStringLiteral(" | "));
}

TEST(ToolbarVirtualDisplayTest, BothDriversOfAnInstalledWindowsPeer)
{
    // Displays 2 and 4 are checked because the loop below sets plugged to {2, 4}; the numbers in
    // the texts start at 1.
    const QString four = QStringLiteral("Virtual display 1 | Virtual display 2[x] | Virtual display 3 | Virtual display 4[x]");
    const struct {
        const char* name;
        std::function<void(VirtualDisplayFacts&)> change;
        QString expected;
    } rows[] = {
        {"first driver", [](VirtualDisplayFacts& f) { f.pelloraIdd = true; }, four + " | -- | Plug out all"},
        {"first driver, privacy on",
         [](VirtualDisplayFacts& f) {
             // Privacy disables the entries but keeps them visible with their marks, so the user
             // still sees which displays are plugged in.
             f.pelloraIdd = true;
             f.privacyOn = true;
         },
         "Virtual display 1(off) | Virtual display 2[x](off) | Virtual display 3(off) | Virtual display 4[x](off) | -- | "
         "Plug out all(off)"},
        {"first driver wins over the second",
         [](VirtualDisplayFacts& f) {
             // With both flags set the result equals that of pelloraIdd alone; the counter must
             // not appear next to the checks.
             f.pelloraIdd = true;
             f.amyuniIdd = true;
         },
         four + " | -- | Plug out all"},
        {"second driver, two plugged", [](VirtualDisplayFacts& f) { f.amyuniIdd = true; }, "- 2 + | -- | Plug out all"},
        {"second driver, none plugged",
         [](VirtualDisplayFacts& f) {
             f.amyuniIdd = true;
             // With nothing plugged in there is nothing to remove, so both the minus and Plug out
             // all are disabled.
             f.amyuniCount = 0;
         },
         "-(off) 0 + | -- | Plug out all(off)"},
        {"second driver, four plugged",
         [](VirtualDisplayFacts& f) {
             f.amyuniIdd = true;
             // Four is the upper limit of the counter: only the plus is disabled, and removing
             // still works.
             f.amyuniCount = 4;
         },
         "- 4 +(off) | -- | Plug out all"},
        {"second driver, privacy on",
         [](VirtualDisplayFacts& f) {
             // Privacy overrides the count. At 2 both buttons would be enabled, but here the whole
             // menu is disabled.
             f.amyuniIdd = true;
             f.privacyOn = true;
         },
         "-(off) 2 +(off) | -- | Plug out all(off)"},
        {"no driver", [](VirtualDisplayFacts&) {}, ""},
        {"not installed",
         [](VirtualDisplayFacts& f) {
             // The driver flag alone is not enough: without an installed peer, or on a platform
             // other than Windows as in the next row, no entry is made.
             f.pelloraIdd = true;
             f.installed = false;
         },
         ""},
        {"Linux peer",
         [](VirtualDisplayFacts& f) {
             f.pelloraIdd = true;
             f.platform = QStringLiteral("Linux");
         },
         ""},
    };
    for (const auto& r : rows) {
        VirtualDisplayFacts f;
        f.platform = QStringLiteral("Windows");
        f.installed = true;
        f.plugged = {2, 4};
        f.amyuniCount = 2;
        r.change(f);
        EXPECT_EQ(vdTexts(virtualDisplayMenu(f, same)), r.expected) << r.name;
        // The separate visibility check has to agree with the list, otherwise the toolbar could
        // offer a submenu with nothing in it. A new condition must go into both functions.
        EXPECT_EQ(showVirtualDisplayMenu(f), !r.expected.isEmpty()) << r.name;
    }
}

// "(none)" stands for no menu at all, which differs from a menu without entries. The selected
// value comes first in brackets, and " -> WxH" is added only to entries that carry a size of their
// own to ask for.
QString resolutionTexts(const std::optional<ResolutionMenu>& menu)
{
    if (!menu) {
        return QStringLiteral("(none)");
    }
    QStringList out;
    for (const ResolutionEntry& e : menu->entries) {
        QString line = e.kind == ResolutionEntry::Kind::divider ? QStringLiteral("--") : e.text;
        if (e.request) {
            line += QStringLiteral(" -> %1x%2").arg(e.request->width()).arg(e.request->height());
        }
        out << line;
    }
    return QStringLiteral("[%1] ").arg(menu->groupValue) + out.join(QStringLiteral(" | "));
}

TEST(ToolbarResolutionTest, EntriesFollowTheDisplayTheOfferAndTheLocalScreen)
{
    // The fit line needs a known local size that differs from the current one and, on a physical
    // display, is among those offered: 2560x1440 is not, so the line is dropped. The divider
    // appears only when a special line precedes it. A physical display with a single offered size
    // gives no menu, as there is nothing to choose.
    const struct {
        const char* name;
        std::function<void(ResolutionFacts&)> change;
        const char* expected;
    } rows[] = {
        {"physical display, two offered, local screen offered",
         [](ResolutionFacts&) {},
         "[1280x720] resolution_fit_local_tip 1920x1080 -> 1920x1080 | -- | 1920x1080 | 1280x720"},
        {"already at the local size", [](ResolutionFacts& f) { f.scaled = QSize(1920, 1080); },
         "[1920x1080] 1920x1080 | 1280x720"},
        {"local size not offered: nothing to fit", [](ResolutionFacts& f) { f.local = QSize(2560, 1440); },
         "[1280x720] 1920x1080 | 1280x720"},
        {"local size unknown", [](ResolutionFacts& f) { f.local.reset(); }, "[1280x720] 1920x1080 | 1280x720"},
        {"original size set and offered",
         [](ResolutionFacts& f) {
             // The local size is cleared so that the original line stands alone. It appears
             // because 1920x1080 is offered and differs from the current 1280x720.
             f.originalSet = true;
             f.original = QSize(1920, 1080);
             f.local.reset();
         },
         "[1280x720] resolution_original_tip 1920x1080 -> 1920x1080 | -- | 1920x1080 | 1280x720"},
        {"virtual display: custom and the local size as the fit",
         [](ResolutionFacts& f) {
             // A virtual display is not bound to the offered sizes: with none offered, the menu
             // still exists and 2560x1440 can be fitted.
             f.virtualDisplay = true;
             f.offered = {};
             f.local = QSize(2560, 1440);
         },
         "[1280x720] resolution_fit_local_tip 2560x1440 -> 2560x1440 | resolution_custom_tip | --"},
        {"remembered custom", [](ResolutionFacts& f) {
             // The remembered choice replaces the current size as the selected value, so the
             // custom line is marked even though 1280x720 is in the list.
             f.virtualDisplay = true;
             f.remembered = QStringLiteral("custom");
         },
         "[custom] resolution_fit_local_tip 1920x1080 -> 1920x1080 | resolution_custom_tip | -- | 1920x1080 | 1280x720"},
        {"one offered on a physical display", [](ResolutionFacts& f) { f.offered = {QSize(1280, 720)}; }, "(none)"},
        {"no keyboard", [](ResolutionFacts& f) { f.keyboard = false; }, "(none)"},
        {"all displays shown", [](ResolutionFacts& f) { f.currentDisplay = -1; }, "(none)"},
    };
    for (const auto& r : rows) {
        // The defaults give two offered sizes, the smaller one active and the larger one equal to
        // the local screen, which is the least that produces a fit line on a physical display.
        ResolutionFacts f;
        f.offered = {QSize(1920, 1080), QSize(1280, 720)};
        f.scaled = QSize(1280, 720);
        f.local = QSize(1920, 1080);
        r.change(f);
        EXPECT_EQ(resolutionTexts(resolutionMenu(f, same)), QString::fromUtf8(r.expected)) << r.name;
    }
    // The custom fields start from the current size, 1366x768, so that the user edits real
    // numbers. Neither an offer nor a local size is set, which shows that a virtual display alone
    // is enough for the menu.
    ResolutionFacts f;
    f.virtualDisplay = true;
    f.scaled = QSize(1366, 768);
    const auto menu = resolutionMenu(f, same);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->customWidth, QStringLiteral("1366"));
    EXPECT_EQ(menu->customHeight, QStringLiteral("768"));
}

} // namespace
} // namespace app::toolbar
