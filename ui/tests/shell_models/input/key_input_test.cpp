// Keys of a session: what reaches the core by input source and keyboard
// mode, the modifiers held and released on enter and leave, lock bits, and
// the tables that name the keys.

#include "models/input/key_tables.h"
#include "tests/shell_models/input/input_fixture.h"

#include <QKeyEvent>

namespace app::input_test {
namespace {

// Feeds made-up keys to a session's input model and reads from the core's call log what was sent,
// then checks the key tables and the lock tracking without a session. A session test first picks
// the input source, which also moves the log's mark, so sent() shows just what the keys caused.
// The key() helper builds the events, and keyCalls() turns the logged calls into short texts to
// compare. Lock bits come from a fake provider that a test can change between two keys.
class FakeLocks : public LockStateProvider {
public:
    int lockBits() override { return bits; }
    // Caps Lock is 2, Num Lock 4 and Scroll Lock 8, as the last test derives them, so 6 means Caps
    // and Num. The model holds the same shared object, so a change here counts from the next key
    // on.
    int bits = 0;
};

// Callers give the bare usage, and 0x070000 adds the USB keyboard page: 0x04 becomes 0x070004.
GuiKeyEvent key(KeyEventType type, const char* character, uint32_t usage, uint64_t logical)
{
    return {type, QLatin1String(character), 0x070000 | usage, logical};
}

// The three phases of one key share usage and logical key. The release has no character, as with
// events converted from the toolkit.
const GuiKeyEvent aDown = key(KeyEventType::down, "a", 0x04, 0x61);
const GuiKeyEvent aRepeat = key(KeyEventType::repeat, "a", 0x04, 0x61);
const GuiKeyEvent aUp = key(KeyEventType::up, "", 0x04, 0x61);
const GuiKeyEvent shiftDown = key(KeyEventType::down, "", 0xE1, keys::kShiftLeft);

// Gives "character usage locks direction", for example "a 4 2 down". The usage is logged without
// its page, so 0x070004 reads 4. A key without a character leaves its place empty, and the text
// then starts with a space.
QString keyCall(const QJsonObject& call)
{
    const QJsonObject a = session_test::argsOf(call);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(a.value(QStringLiteral("character")).toString())
        .arg(a.value(QStringLiteral("usbHid")).toInt())
        .arg(a.value(QStringLiteral("lockModes")).toInt())
        .arg(a.value(QStringLiteral("downOrUp")).toBool() ? QStringLiteral("down") : QStringLiteral("up"));
}

QStringList keyCalls(const std::vector<QJsonObject>& calls)
{
    QStringList out;
    for (const auto& c : calls) {
        out << keyCall(c);
    }
    return out;
}

TEST_F(InputTest, WithTheCoreCapturingKeysEnterAndLeaveAreAllThatIsSent)
{
    auto ffi = ready();
    // Sent before enterOrLeave(), and the log's mark is moved past it, so the expected list below
    // begins with the enter.
    useInputSource(*ffi, QStringLiteral("Input source 1"));
    InputModel& input = ffi->inputModel();
    input.enterOrLeave(true);
    input.handleKeyEvent(aDown);
    input.handleKeyEvent(aUp);
    input.enterOrLeave(false);
    QStringList fns;
    for (const auto& call : sent()) {
        const QString fn = call.value(QStringLiteral("fn")).toString();
        // The flag is spelled out for this call because enter and leave share one function name;
        // the others are compared by name.
        fns << (fn == QLatin1String("session_enter_or_leave")
                    ? fn + QLatin1Char(' ') +
                          (session_test::argsOf(call).value(QStringLiteral("enter")).toBool() ? QStringLiteral("true")
                                                                                             : QStringLiteral("false"))
                    : fn);
    }
    // The press and the release between enter and leave are absent: with this source the model
    // forwards no keys. The current session is set on entering and not on leaving.
    EXPECT_EQ(lines(fns), lines(QStringList{QStringLiteral("session_enter_or_leave true"), QStringLiteral("set_cur_session_id"),
                                QStringLiteral("session_enter_or_leave false")}));
}

TEST_F(InputTest, WithGuiKeysEveryKeyGoesOutWithItsUsageAndTheLockBits)
{
    auto ffi = ready();
    useInputSource(*ffi, QStringLiteral("Input source 2"));
    auto locks = std::make_shared<FakeLocks>();
    InputModel& input = ffi->inputModel();
    input.setLockStateProvider(locks);
    struct Row {
        int bits;
        const char* sent;
    };
    // The bits must arrive as they are, one lock more in each row: 2, then 2 + 4 = 6, then 6 + 8 =
    // 14.
    for (const Row& row : {Row{2, "a 4 2 down"}, Row{6, "a 4 6 down"}, Row{14, "a 4 14 down"}}) {
        locks->bits = row.bits;
        // Moves the mark, so the row sees its own key call alone.
        forget();
        input.handleKeyEvent(aDown);
        EXPECT_EQ(lines(keyCalls(sent("session_handle_gui_key_event"))), row.sent);
    }
    locks->bits = 2;
    forget();
    input.handleKeyEvent(aRepeat);
    input.handleKeyEvent(aUp);
    // A repeat goes out as another "down"; the core is told of two directions, not three. The
    // release shows the empty character as a leading space.
    EXPECT_EQ(lines(keyCalls(sent("session_handle_gui_key_event"))), lines(QStringList{QStringLiteral("a 4 2 down"),
                                                                           QStringLiteral(" 4 2 up")}));
    EXPECT_TRUE(sent("session_enter_or_leave").empty());
}

TEST_F(InputTest, AHeldShiftMarksMouseMessagesAndLeavingReleasesIt)
{
    auto ffi = ready();
    useInputSource(*ffi, QStringLiteral("Input source 2"));
    InputModel& input = ffi->inputModel();
    input.handleKeyEvent(shiftDown);
    // at(4, 4) is window point (5, 33), which the canvas maps back to (4, 4) on the peer's
    // display.
    input.onPointHoverImage(mouse(at(4, 4)));
    // Leaving sends the release of the held Shift and clears the flag, so the move after it
    // carries no shift mark. Without this the peer would keep Shift down while the pointer is
    // elsewhere.
    input.enterOrLeave(false);
    input.onPointHoverImage(mouse(at(5, 4)));
    EXPECT_EQ(lines(messages()), lines(QStringList{move(4, 4, R"(,"shift":"true")"), move(5, 4)}));
    // Usage 0xE1 is 225. Down and up both appear, although the test fed no release itself.
    EXPECT_EQ(lines(keyCalls(sent("session_handle_gui_key_event"))), lines(QStringList{QStringLiteral(" 225 0 down"),
                                                                           QStringLiteral(" 225 0 up")}));
    EXPECT_FALSE(input.hasHeldKey(0));
    EXPECT_TRUE(sent("session_enter_or_leave").empty()) << "the user interface sends the keys itself";
}

// The flag and the slots answer different questions: the flag is shared by both Shift keys, while
// the slots remember each side for its later release.
TEST_F(InputTest, ReleasingEitherShiftClearsTheFlagAndEachSideHasItsSlot)
{
    auto ffi = ready();
    useInputSource(*ffi, QStringLiteral("Input source 2"));
    InputModel& input = ffi->inputModel();
    const GuiKeyEvent rightShiftDown = key(KeyEventType::down, "", 0xE5, keys::kShiftRight);
    const GuiKeyEvent rightAltDown = key(KeyEventType::down, "", 0xE6, keys::kAltRight);
    input.handleKeyEvent(shiftDown);
    input.handleKeyEvent(rightShiftDown);
    input.handleKeyEvent(key(KeyEventType::up, "", 0xE5, keys::kShiftRight));
    // The left Shift is still down here, yet the shared flag is cleared by the release of the
    // right one. Slot 0 is the left Shift and slot 1 the right.
    EXPECT_FALSE(input.shift);
    EXPECT_TRUE(input.hasHeldKey(0));
    EXPECT_FALSE(input.hasHeldKey(1));
    input.handleKeyEvent(rightAltDown);
    // Hides the presses, so the check below sees just the releases that entering causes.
    forget();
    input.enterOrLeave(true);
    // 225 is the left Shift and 230 (0xE6) the right Alt. The right Shift, 229, was already
    // released and gets no second "up".
    EXPECT_EQ(lines(keyCalls(sent("session_handle_gui_key_event"))), lines(QStringList{QStringLiteral(" 225 0 up"),
                                                                           QStringLiteral(" 230 0 up")}));
}

TEST_F(InputTest, ViewOnlyAndCoreCapturedSessionsSendNoKeyAndKeepTheHeldSlots)
{
    auto ffi = ready();
    useInputSource(*ffi, QStringLiteral("Input source 2"));
    InputModel& input = ffi->inputModel();
    // Shift is pressed while keys are still allowed, so there is a held slot when view only
    // begins.
    input.handleKeyEvent(shiftDown);
    ffi->ffiModel().setViewOnly(ffi->id(), true);
    forget();
    input.handleKeyEvent(aDown);
    // Entering would normally release the held Shift; in view only it sends nothing, and the slot
    // is kept instead of being cleared unsent.
    input.enterOrLeave(true);
    EXPECT_TRUE(sent("session_handle_gui_key_event").empty());
    EXPECT_TRUE(input.hasHeldKey(0)) << "kept for the next enter or leave";
}

TEST_F(InputTest, RawKeysFollowTheKeyboardMode)
{
    auto ffi = ready();
    useInputSource(*ffi, QStringLiteral("Input source 2"));
    InputModel& input = ffi->inputModel();
    // One event serves both halves of the test, so the different calls come from the keyboard mode
    // and not from the key.
    RawKeyEvent a;
    a.character = QStringLiteral("a");
    a.logicalKey = 0x61;
    a.usbHid = 0x070004;
    a.platformCode = 0x61; // keysym a
    a.positionCode = 38;   // X keycode of A
    // Before the mode is read it is empty: the legacy branch.
    input.handleRawKeyEvent(a);
    RawKeyEvent repeat = a;
    repeat.repeat = true;
    input.handleRawKeyEvent(repeat);
    RawKeyEvent up = a;
    up.down = false;
    input.handleRawKeyEvent(up);
    QStringList legacy;
    for (const auto& c : sent("session_input_key")) {
        const QJsonObject args = session_test::argsOf(c);
        // Written as "name down press", with 1 for true.
        legacy << QStringLiteral("%1 %2 %3")
                      .arg(args.value(QStringLiteral("name")).toString())
                      .arg(int(args.value(QStringLiteral("down")).toBool()))
                      .arg(int(args.value(QStringLiteral("press")).toBool()));
    }
    // A press is "1 0", a repeat "0 1", meaning a complete stroke, and a release "0 0".
    EXPECT_EQ(lines(legacy), lines(QStringList{QStringLiteral("VK_A 1 0"), QStringLiteral("VK_A 0 1"), QStringLiteral("VK_A 0 0")}));

    core().sessionSetKeyboardMode(ffi->sessionId(), QStringLiteral("map"));
    // Setting the mode in the core does not reach the model by itself; it reads the mode here, and
    // the key must wait until that is done.
    ASSERT_TRUE(session_test::finished(input.updateKeyboardMode(ffi->sessionId())));
    forget();
    input.handleRawKeyEvent(a);
    // The same key now goes through another core function, with the character as its name in place
    // of VK_A and both native codes added.
    const auto mapped = sent("session_handle_gui_raw_key_event");
    ASSERT_EQ(mapped.size(), 1u);
    const QJsonObject args = session_test::argsOf(mapped[0]);
    EXPECT_EQ(args.value(QStringLiteral("name")).toString(), QStringLiteral("a"));
    EXPECT_EQ(args.value(QStringLiteral("platformCode")).toInt(), 0x61) << "the keysym";
    EXPECT_EQ(args.value(QStringLiteral("positionCode")).toInt(), 38) << "the X keycode";
}

TEST_F(InputTest, InputKeyNeedsTheKeyboardPermission)
{
    auto ffi = ready();
    ffi->inputModel().inputKey(QStringLiteral("VK_A"));
    // The peer withdraws the permission in mid-session, so the key before it goes out and the one
    // after it is dropped.
    send(*ffi, event(R"({"name":"permission","keyboard":"false"})"));
    ffi->inputModel().inputKey(QStringLiteral("VK_B"));
    const auto calls = sent("session_input_key");
    ASSERT_EQ(calls.size(), 1u);
    const QJsonObject args = session_test::argsOf(calls[0]);
    EXPECT_EQ(args.value(QStringLiteral("name")).toString(), QStringLiteral("VK_A"));
    EXPECT_FALSE(args.value(QStringLiteral("down")).toBool());
    EXPECT_TRUE(args.value(QStringLiteral("press")).toBool()) << "neither given: a press and release";
}

// Usages carry their page in the upper half: 0x07 for the keyboard, 0x0C for consumer keys, 0x01
// for desktop controls. X keycodes are the Linux key codes plus 8, so A, 30 there, is 38 here.
TEST(KeyTables, XKeycodesAndKeysymsMapToUsagesAndLogicalKeys)
{
    struct Row {
        uint32_t keycode;
        uint32_t usage;
    };
    // The last two rows, 7 and 255, have no entry and give 0, the value for "no usage".
    for (const Row& row : {Row{38, 0x070004}, Row{50, 0x0700E1}, Row{62, 0x0700E5}, Row{37, 0x0700E0},
                           Row{108, 0x0700E6}, Row{133, 0x0700E3}, Row{10, 0x07001E}, Row{19, 0x070027},
                           Row{36, 0x070028}, Row{9, 0x070029}, Row{67, 0x07003A}, Row{96, 0x070045},
                           Row{111, 0x070052}, Row{87, 0x070059}, Row{121, 0x07007F}, Row{123, 0x070080},
                           Row{150, 0x010082}, Row{172, 0x0C00CD}, Row{160, 0x0C019E}, Row{218, 0x0C0208},
                           Row{7, 0}, Row{255, 0}}) {
        EXPECT_EQ(keys::usbHidOfXKeycode(row.keycode), row.usage) << "keycode " << row.keycode;
    }
    struct Sym {
        uint32_t keysym;
        uint64_t logical;
    };
    // Both 0x41 and 0x61 give 0x61, so letter case does not change the logical key. Keypad 2
    // (0xffb2) gives 8589935154, which is 0x200000200 plus 0x32, the code of the character 2.
    // Keysyms from 0x1000000 on hold a Unicode character in their lower part: 0x10020ac becomes
    // 0x20ac.
    for (const Sym& row : {Sym{0x41, 0x61}, Sym{0x61, 0x61}, Sym{0xffe1, keys::kShiftLeft},
                           Sym{0xffe2, keys::kShiftRight}, Sym{0xffeb, keys::kMetaLeft}, Sym{0xfe03, keys::kAltRight},
                           Sym{0xffe5, keys::kCapsLock}, Sym{0xff0d, 4294967309u}, Sym{0xffbe, 4294969345u},
                           Sym{0xffb2, 8589935154u}, Sym{0x10020ac, 0x20ac}}) {
        EXPECT_EQ(keys::logicalKeyOfKeysym(row.keysym), row.logical) << std::hex << "keysym " << row.keysym;
    }
}

// The arguments are tried in order, and later cases pass 0 or an unknown value for the earlier
// ones to reach the next step.
TEST(KeyTables, LegacyNamesComeFromTheUsageThenTheLogicalKeyThenTheLabel)
{
    EXPECT_EQ(keys::legacyKeyName(0x070004, 0x61, QStringLiteral("A")), QStringLiteral("VK_A"));
    EXPECT_EQ(keys::legacyKeyName(0x0700E7, keys::kMetaRight, QString()), QStringLiteral("RWin"));
    EXPECT_EQ(keys::legacyKeyName(0x0C00B1, 0, QString()), QStringLiteral("VK_PAUSE"));
    // Usage 0 names nothing, so the logical key decides: 0x5C is the backslash character. The
    // keypad 5 below is 0x200000200 plus 0x35.
    EXPECT_EQ(keys::legacyKeyName(0, 0x5C, QString()), QStringLiteral("VK_BACKSLASH"));
    EXPECT_EQ(keys::legacyKeyName(0, 0x200000235, QString()), QStringLiteral("VK_NUMPAD5"));
    // Neither number is known, so the label comes back unchanged as the name.
    EXPECT_EQ(keys::legacyKeyName(0, 0x1234, QStringLiteral("§")), QStringLiteral("§"));
}

TEST(KeyTables, ToolkitKeyEventsBecomeGuiKeysWithoutControlCharacters)
{
    // X keycode 38 (A) with keysym a; Return types "\r", which is no character.
    const QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"));
    // The toolkit reports a repeat as another KeyPress; the final argument, the auto-repeat flag,
    // is what sets it apart.
    const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"), true);
    // Carries the text "a" on purpose: the converted release must drop it.
    const QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"));
    const QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, 36, 0xff0d, 0, QStringLiteral("\r"));
    // X reports the state before the press; the toolkit then counts Shift in.
    const QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0xffe1, 0, QString());
    EXPECT_EQ(guiKeyEventOf(press).character, QStringLiteral("a"));
    // Keycode 38 gives the same usage as in the keycode table above.
    EXPECT_EQ(guiKeyEventOf(press).usbHid, 0x070004u);
    EXPECT_EQ(guiKeyEventOf(repeat).type, KeyEventType::repeat);
    EXPECT_EQ(guiKeyEventOf(release).type, KeyEventType::up);
    EXPECT_EQ(guiKeyEventOf(release).character, QString());
    EXPECT_EQ(guiKeyEventOf(enter).character, QString());
    EXPECT_EQ(guiKeyEventOf(shift).logicalKey, keys::kShiftLeft);
    const RawKeyEvent raw = rawKeyEventOf(shift);
    // The event was built with no modifier, so the Shift seen here comes from the pressed key
    // itself.
    EXPECT_TRUE(raw.shift);
    // The keysym becomes the platform code and the keycode the position code, the two numbers that
    // map mode sends to the core.
    EXPECT_EQ(raw.platformCode, 0xffe1);
    EXPECT_EQ(raw.positionCode, 50);
}

TEST(LockState, TrackedLocksFlipOnEachPressOfTheirKey)
{
    TrackedLockState locks;
    // Usage and character are left empty, as the tracker is driven by the logical key and the
    // event type.
    const auto press = [&](uint64_t logical, KeyEventType type = KeyEventType::down) {
        locks.onKey({type, QString(), 0, logical});
    };
    press(keys::kCapsLock);
    EXPECT_EQ(locks.lockBits(), 2);
    press(keys::kNumLock);
    // The repeat and the release of Caps Lock leave the state alone, so the bits are 2 + 4 = 6.
    press(keys::kCapsLock, KeyEventType::repeat);
    press(keys::kCapsLock, KeyEventType::up);
    EXPECT_EQ(locks.lockBits(), 6);
    press(keys::kScrollLock);
    EXPECT_EQ(locks.lockBits(), 14);
    // A second press switches the lock off again and touches no other bit: 14 - 2 = 12.
    press(keys::kCapsLock);
    EXPECT_EQ(locks.lockBits(), 12);
}

} // namespace
} // namespace app::input_test
