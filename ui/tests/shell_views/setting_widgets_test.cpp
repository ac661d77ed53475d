// The audio input choice, the combo box, the rotating button, the image
// quality and trackpad panels and the strength indicator, offscreen; the
// audio input over the stand-in core and its answers file.

#include "widgets/base/animated_rotation_widget.h"
#include "widgets/settings/audio_input.h"
#include "widgets/settings/combo_box.h"
#include "widgets/settings/password_strength_indicator.h"
#include "widgets/settings/image_quality_widgets.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/platform/platform_ffi.h"
#include "test_support/qt_helpers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include "tests/fake_scheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace app {
namespace {

using test_support::waitUntil;

using test_support::S;

using test::FakeScheduler;

// A combo box is built from parallel lists of keys and values: it shows the values but hands the
// callback a key. With keys 1 and 3 and the start key 3, index 1 is already shown, so activating
// it reports nothing, while index 0 reports "1".
TEST(ComboBoxWidget, StartsOnTheInitialKeyAndReportsTheKeyOfANewChoice)
{
    QStringList reported;
    ComboBox combo({S("1"), S("3")}, {S("Console"), S("RDP user")}, S("3"),
                   [&](const QString& key) { reported << key; });
    EXPECT_EQ(combo.shownValue(), S("RDP user"));
    // QComboBox sends activated for a user's choice even when the index stays the same, so the
    // unchanged case has to be filtered by ComboBox itself.
    emit combo.box()->activated(1);
    EXPECT_TRUE(reported.isEmpty()) << "the value already shown is no change";
    emit combo.box()->activated(0);
    EXPECT_EQ(reported, QStringList{S("1")});

    // A start key missing from the list falls back to the first entry, and an empty callback is
    // accepted.
    ComboBox absent({S("a"), S("b")}, {S("A"), S("B")}, S("zzz"), {});
    EXPECT_EQ(absent.shownValue(), S("A"));
    ComboBox disabled({S("a")}, {S("A")}, S("a"), {}, false);
    EXPECT_FALSE(disabled.box()->isEnabled());
    // Empty lists, and lists of unequal length such as two keys with one value, both give an
    // empty, disabled box. Activating index 0 there must not look up a key.
    for (const auto& [keys, values] : std::vector<std::pair<QStringList, QStringList>>{
             {{}, {}}, {{S("a"), S("b")}, {S("A")}}}) {
        ComboBox none(keys, values, S("a"), [&](const QString& key) { reported << key; });
        EXPECT_EQ(none.box()->count(), 0);
        EXPECT_FALSE(none.box()->isEnabled());
        emit none.box()->activated(0);
    }
    // Still just the "1" from the first combo, as neither empty box added to the shared list.
    EXPECT_EQ(reported.size(), 1);
}

// Runs the platform setup to its end before a test body starts: a failed ASSERT in SetUp makes
// gtest skip the body. The helpers turn the asynchronous AudioInput calls into plain ones by
// waiting on their futures.
class AudioInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_.registry().get<PlatformFFI>().setDeviceInfo(S("h"), S("g"));
        auto f = engine_.registry().get<PlatformFFI>().init(S("main"));
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }
    // Opening the stream truncates the file, so a new set of answers replaces the old one whole.
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the next call to the core.
    static void answers(const std::string& json)
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << json;
    }
    // A failed ASSERT here leaves this helper but not the test that called it, which goes on with
    // its next line.
    static void store(const AudioInput& input, const QString& device)
    {
        auto f = input.setDevice(device);
        ASSERT_TRUE(waitUntil([&] { return f.isFinished(); }));
    }
    // EXPECT stands here because gtest's ASSERT macros return without a value and so can't be used
    // in a function that returns one.
    QString stored(const AudioInput& input)
    {
        auto f = input.getAudioInput();
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }));
        return f.result();
    }
    // Asks through a new AudioInput, not the one that stored the device, so the answer can't come
    // from state kept in that object.
    AudioInput::DevicesInfo info(bool isVoiceCall = false)
    {
        auto f = AudioInput(engine_, false, isVoiceCall).getDevicesInfo();
        EXPECT_TRUE(waitUntil([&] { return f.isFinished(); }));
        return f.result();
    }

    // Declared before the engine, so the home is constructed first and outlives it.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
};

TEST_F(AudioInputTest, DevicesCurrentAndWhatAChoiceStores)
{
    // Loopback puts "System Sound" at the head of the devices and makes it current when nothing is
    // stored; without loopback the current device is then empty. A stored device stays current
    // even when the list lacks it, as "Gone Mic" shows.
    const struct {
        const char* name;
        const char* answers;
        const char* stored;
        QStringList devices;
        const char* current;
    } rows[] = {
        {"loopback, nothing stored", R"({"settings": {"audio_loopback": true}})", "",
         {S("System Sound"), S("Built-in Microphone"), S("USB Headset")}, "System Sound"},
        {"no loopback, nothing stored", R"({})", "", {S("Built-in Microphone"), S("USB Headset")}, ""},
        {"a device no longer there", R"({})", "Gone Mic", {S("Built-in Microphone"), S("USB Headset")}, "Gone Mic"},
        {"nothing at all", R"({"settings": {"sound_inputs": []}})", "", {}, ""},
    };
    for (const auto& row : rows) {
        answers(row.answers);
        // The rows share one engine, so every row stores its own device, even the empty one;
        // otherwise "Gone Mic" would still be current in the last row.
        store(AudioInput(engine_, false, false), S(row.stored));
        const auto got = info();
        EXPECT_EQ(got.devices, row.devices) << row.name;
        EXPECT_EQ(got.current, S(row.current)) << row.name;
    }
}

// The default is kept as empty text instead of its name. Storing "System Sound" reads back empty
// from getAudioInput, while getDevicesInfo turns that into "System Sound" again.
TEST_F(AudioInputTest, ChoosingTheDefaultStoresTheEmptyText)
{
    answers(R"({"settings": {"audio_loopback": true}})");
    const AudioInput input(engine_, false, false);
    store(input, S("USB Headset"));
    EXPECT_EQ(stored(input), S("USB Headset"));
    store(input, S("System Sound"));
    // Qt compares a null and an empty QString as equal, so either one passes.
    EXPECT_EQ(stored(input), QString());

    // Voice calls keep their own device.
    const AudioInput voice(engine_, false, true);
    store(voice, S("Built-in Microphone"));
    EXPECT_EQ(info(true).current, S("Built-in Microphone"));
    EXPECT_EQ(info(false).current, S("System Sound"));
}

// With loopback off and nothing stored, the current device is empty and matches no entry, so the
// combo shows the first device.
TEST_F(AudioInputTest, TheSettingCardShowsAChoiceOnlyWithDevices)
{
    answers(R"({})");
    std::unique_ptr<QWidget> card(audioInputSettingCard(engine_));
    auto* view = qobject_cast<AudioInputView*>(card.get());
    ASSERT_NE(view, nullptr);
    // The view fills in after the factory returns, so the combo is looked up once loading has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return view->isLoaded(); }));
    auto* combo = card->findChild<ComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->shownValue(), S("Built-in Microphone")) << "the empty choice is not listed";

    answers(R"({"settings": {"sound_inputs": []}})");
    std::unique_ptr<QWidget> none(audioInputSettingCard(engine_));
    auto* emptyView = qobject_cast<AudioInputView*>(none.get());
    // Without this wait the missing combo below would prove nothing, as it would also be missing
    // while the view loads.
    ASSERT_TRUE(waitUntil([&] { return emptyView->isLoaded(); }));
    EXPECT_EQ(none->findChild<ComboBox*>(), nullptr);
}

// Sends press and release straight to the widget's centre, without the window's routing, so a
// hidden widget gets them as well. The release carries no held buttons because the left one is
// already up.
void click(QWidget* w)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}

// Both clicks are delivered synchronously, so the second comes before the first turn has ended.
// The turns add up: 2 x 360 gives the final 720 degrees.
TEST(AnimatedRotation, TwoQuickPressesMakeTwoTurnsAndRunTheActionTwice)
{
    QPixmap icon(16, 16);
    icon.fill(Qt::black);
    int pressed = 0;
    AnimatedRotationWidget button(icon, [&] { ++pressed; });
    button.resize(16, 16);
    button.show();
    click(&button);
    click(&button);
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(button.turns(), 2);
    ASSERT_TRUE(waitUntil([&] { return !button.isTurning(); }));
    EXPECT_DOUBLE_EQ(button.angle(), 720.0);

    // Off screen it does not turn, yet the action runs.
    button.hide();
    click(&button);
    EXPECT_EQ(pressed, 3);
    EXPECT_EQ(button.turns(), 2);
}

// The turn both refresh icons draw: a turn asked in the middle of one goes on
// from the angle drawn, never back to the start, and ends on whole turns.
TEST(TurnAnimation, ATurnAskedMidwayGoesOnFromTheAngleDrawn)
{
    TurnAnimation turn;
    int settled = 0;
    std::vector<double> drawn;
    QObject::connect(&turn, &TurnAnimation::settled, [&] { ++settled; });
    // Keeps the shown angles in order, counted in turns, for the check at the end that none is
    // smaller than the one before.
    QObject::connect(&turn, &TurnAnimation::moved, [&] { drawn.push_back(turn.shown()); });
    turn.addTurn();
    // 0.2 of a turn shows that the first turn is under way; the check that it is below 1.0 makes
    // sure the second is really asked midway.
    ASSERT_TRUE(waitUntil([&] { return turn.shown() > 0.2; }));
    const double midway = turn.shown();
    EXPECT_LT(midway, 1.0);
    turn.addTurn();
    EXPECT_EQ(turn.turns(), 2);
    ASSERT_TRUE(waitUntil([&] { return !turn.isTurning(); }));
    EXPECT_EQ(turn.shown(), 2.0);
    EXPECT_EQ(settled, 1) << "settled once, when both turns were drawn";
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end())) << "never turned back";
}

// Quality and frame rate outside their range are replaced by a start value, not clamped to the
// nearest end: 5 and 3000 both become 50, and 200 and 4 both become 30. A quality of 150 needs the
// More range, so it also falls back to 50 when the More box is left out.
TEST(ImageQualityPanel, StartValuesAndRanges)
{
    FakeScheduler clock;
    const struct {
        double quality;
        double fps;
        bool showMore;
        double startQuality;
        double startFps;
        bool more;
        int sliderMax;
    } rows[] = {
        {150, 30, true, 150, 30, true, 199}, {5, 200, true, 50, 30, false, 18}, {3000, 4, true, 50, 30, false, 18},
        {150, 60, false, 50, 60, false, 18}, {1500, 120, true, 1500, 120, true, 199},
    };
    for (const auto& row : rows) {
        // The callbacks do nothing but must be given, since empty ones disable the sliders.
        CustomImageQualityWidget panel(nullptr, [](double) {}, [](double) {}, true, row.showMore, row.fps, row.quality,
                                       clock);
        EXPECT_EQ(panel.quality(), row.startQuality) << row.quality;
        EXPECT_EQ(panel.fps(), row.startFps) << row.fps;
        EXPECT_EQ(panel.more(), row.more) << row.quality;
        EXPECT_EQ(panel.qualitySlider()->maximum(), row.sliderMax) << row.quality;
        EXPECT_EQ(panel.moreBox() != nullptr, row.showMore);
    }
}

// A change waits for a second without further changes before it is reported. The 210 set at 0 ms
// is replaced at 500 ms by 310, which is still held back at 1499 ms and goes out at 1500.
TEST(ImageQualityPanel, SlidersReportTheLastValueAfterASecondAndMoreOffLowersTo100)
{
    FakeScheduler clock;
    std::vector<double> qualities;
    std::vector<double> fpss;
    CustomImageQualityWidget panel(nullptr, [&](double v) { fpss.push_back(v); },
                                   [&](double v) { qualities.push_back(v); }, true, true, 30, 150, clock);
    panel.qualitySlider()->setValue(20); // 210
    clock.advance(500);
    panel.qualitySlider()->setValue(30); // 310
    clock.advance(999);
    EXPECT_TRUE(qualities.empty());
    clock.advance(1);
    EXPECT_EQ(qualities, std::vector<double>{310});
    // Unticking More shrinks the slider's range and lowers 310 to 100. The lowered value is
    // reported like a moved slider, after its own second.
    panel.moreBox()->setChecked(false);
    EXPECT_EQ(panel.quality(), 100);
    EXPECT_EQ(panel.qualitySlider()->maximum(), 18);
    clock.advance(1000);
    EXPECT_EQ(qualities, (std::vector<double>{310, 100}));
    panel.fpsSlider()->setValue(11); // 60
    clock.advance(1000);
    EXPECT_EQ(fpss, std::vector<double>{60});

    // Without callbacks the sliders are inert; the More box still works.
    CustomImageQualityWidget fixed(nullptr, {}, {}, true, true, 30, 50, clock);
    EXPECT_FALSE(fixed.qualitySlider()->isEnabled());
    EXPECT_FALSE(fixed.fpsSlider()->isEnabled());
    // A start at 50 leaves More off, so ticking it is what raises the maximum from 18 to 199.
    fixed.moreBox()->setChecked(true);
    EXPECT_EQ(fixed.qualitySlider()->maximum(), 199);
}

// Return writes the value to the shared holder at once, while the callback waits a second. Three
// of the four entries are numbers, yet only the last, 250, is reported.
TEST(TrackpadPanel, FieldAndSliderApplyAClampedValue)
{
    FakeScheduler clock;
    auto holder = std::make_shared<int>(100);
    std::vector<int> reported;
    TrackpadSpeedWidget panel(holder, [&](int v) { reported.push_back(v); }, clock);
    const struct {
        const char* typed;
        int value;
        const char* shown;
    } rows[] = {{"5000", 1000, "1000"}, {"abc", 1000, "abc"}, {"5", 10, "10"}, {"250", 250, "250"}};
    for (const auto& row : rows) {
        panel.field()->setText(S(row.typed));
        emit panel.field()->returnPressed();
        EXPECT_EQ(*holder, row.value) << row.typed;
        EXPECT_EQ(panel.field()->text(), S(row.shown)) << row.typed;
    }
    clock.advance(1000);
    EXPECT_EQ(reported, std::vector<int>{250});
    // Position 49 stands for 500, which fits steps of ten counted from 10. The slider updates both
    // the holder and the field.
    panel.slider()->setValue(49);
    EXPECT_EQ(*holder, 500);
    EXPECT_EQ(panel.field()->text(), S("500"));
}

TEST(StrengthIndicator, BarsAndLabelFollowThePassword)
{
    PasswordStrengthIndicator indicator(nullptr);
    // The grey is read from the blank indicator, so the test does not depend on its exact shade.
    const QColor grey = indicator.barColors()[0];
    EXPECT_EQ(indicator.barColors(), (QList<QColor>{grey, grey, grey}));
    EXPECT_TRUE(indicator.labelText().isEmpty());
    // Weak leaves the second bar grey, Medium gives the first two one colour, and Strong colours
    // the third as well.
    indicator.setPassword(S("password"));
    EXPECT_EQ(indicator.labelText(), S("Weak"));
    EXPECT_EQ(indicator.barColors()[1], grey);
    indicator.setPassword(S("Password1"));
    EXPECT_EQ(indicator.labelText(), S("Medium"));
    EXPECT_EQ(indicator.barColors()[0], indicator.barColors()[1]);
    EXPECT_EQ(indicator.barColors()[2], grey);
    indicator.setPassword(S("Tr0ub4dor&3xQ!"));
    EXPECT_EQ(indicator.labelText(), S("Strong"));
    EXPECT_NE(indicator.barColors()[2], grey);
    // Clearing the password must undo the Strong state completely, bars and label alike.
    indicator.setPassword(QString());
    EXPECT_EQ(indicator.barColors(), (QList<QColor>{grey, grey, grey}));
    EXPECT_TRUE(indicator.labelText().isEmpty());
}

} // namespace
} // namespace app
