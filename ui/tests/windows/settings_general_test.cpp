// The General page over the stand-in core: the service button, the language
// box, hardware codec, the "Other" rows and the count-down button.

#include "pages/settings/desktop_setting_page_general.h"

#include "models/platform/core_access.h"
#include "pages/settings/desktop_setting_page.h"
#include "pages/settings/desktop_setting_page_about.h"
#include "pages/settings/desktop_setting_page_safety.h"
#include "pages/settings/desktop_setting_page_display.h"
#include "pages/settings/desktop_setting_page_printer.h"

#include "tests/fake_scheduler.h"
#include "engine/channel_names.h"
#include "engine/method_channel.h"
#include "settings_test_support.h"
#include "window_fleet.h"

#include "bridge/pellora_impl.h"
#include "widgets/settings/combo_box.h"
#include "widgets/base/builders.h"
#include "widgets/base/link_label.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/settings/image_quality_widgets.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "models/home/online_status.h"
#include "models/settings/display_rules.h"
#include "models/session/ffi.h"
#include "models/account/user_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "test_support/qt_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>
#include <memory>

namespace app::test {
namespace {

using test_support::waitUntil;

using test_support::S;

class GeneralPageTest : public WindowFleetTest {
protected:
    void TearDown() override
    {
        // The page goes first, then the core's queued tasks are drained, and only then is the
        // fleet that they rely on torn down.
        page_.reset();
        core::drainCoreTasks(5000);
        WindowFleetTest::TearDown();
    }
    // The new page is built before the assignment destroys the old one, so a test that opens a
    // second page resets page_ first. This name also hides the fleet's own open(), which has to be
    // called with its class name.
    GeneralPage* open()
    {
        page_ = std::make_unique<GeneralPage>(env(), clock_);
        page_->resize(700, 900);
        page_->show();
        return page_.get();
    }
    // Searches the whole page by object name and gives null when nothing matches. Cards of an
    // earlier build may still be found until they are deleted, so a test that needs the latest
    // ones searches page_->cards() instead.
    template <class T = QWidget>
    T* find(const char* name)
    {
        return page_->findChild<T*>(S(name));
    }
    // Counts the log lines that name this function. The closing quote in the search text keeps out
    // longer names that merely begin with fn, and the match relies on the log having no space
    // after the colon.
    long calls(const std::string& fn)
    {
        const auto log = core::readCallLog();
        return std::count_if(log.begin(), log.end(), [&fn](const std::string& line) {
            return line.find("\"fn\":\"" + fn + "\"") != std::string::npos;
        });
    }

    // Declared before page_ so that it is destroyed after it: members go in reverse order, and the
    // page is given this clock when it is built.
    FakeScheduler clock_;
    std::unique_ptr<GeneralPage> page_;
};

TEST_F(GeneralPageTest, TheCountDownRunsFromFiveToZeroThenTheButtonWorksAgain)
{
    int pressed = 0;
    SettingCountDownButton button(env(), S("Test"), 5, [&pressed] { ++pressed; }, clock_);
    EXPECT_EQ(button.text(), S("Test"));
    button.click();
    EXPECT_EQ(pressed, 1);
    // The first text is taken right after the press, before the clock moves. Five steps of 1000
    // then add "4 s" down to "0 s", which makes six texts in all.
    QStringList seen{button.text()};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(button.isEnabled());
        clock_.advance(1000);
        seen << button.text();
    }
    EXPECT_EQ(seen, (QStringList{S("5 s"), S("4 s"), S("3 s"), S("2 s"), S("1 s"), S("0 s")}));
    // At "0 s" the button is still disabled, and click() on a disabled button does nothing. It
    // takes a sixth second to bring the label back, so a press blocks the button for 6000 ms in
    // all.
    button.click();
    EXPECT_EQ(pressed, 1) << "no second press while counting";
    clock_.advance(1000);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.text(), S("Test"));
}

TEST_F(GeneralPageTest, TheServiceButtonFollowsTheFlagAndRestsASecondAfterEachAttempt)
{
    auto stopped = std::make_shared<ServiceStopped>(false);
    // Registered before the page is built, so that the page follows the same flag object that the
    // test changes at the end.
    main.registry().put<ServiceStopped>(stopped);
    open();
    QPushButton* button = page_->serviceButton();
    EXPECT_EQ(button->text(), S("Stop"));
    button->click();
    EXPECT_FALSE(button->isEnabled());
    // The first click has already disabled the button, so this one must not start a second
    // attempt.
    button->click();
    ASSERT_TRUE(waitFor(page_->lastServiceAttempt()));
    EXPECT_EQ(coreOf(main).mainGetOptionSync(S("stop-service")), S("Y"));
    // The clock has not moved since the click, so the rest is measured exactly: still disabled
    // after 999 ms, enabled after 1000 ms.
    clock_.advance(999);
    EXPECT_FALSE(button->isEnabled());
    clock_.advance(1);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), S("Stop")) << "the label waits for the home tab's poll";
    // Changing the flag must change the label within this very call; nothing is waited for before
    // the check.
    stopped->setValue(true);
    EXPECT_EQ(button->text(), S("Start"));
}

TEST_F(GeneralPageTest, AnUnknownStoredLanguageShowsDefault)
{
    writeSettingsAnswers(R"({"settings": {"langs": [["en", "English"], ["de", "Deutsch"]]}})");
    ASSERT_TRUE(waitFor(coreOf(main).mainSetLocalOption(S("lang"), S("xx"))));
    open();
    ComboBox* box = nullptr;
    // The box appears some time after the page is shown. The condition assigns box as it polls, so
    // the pointer is set once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (box = find<ComboBox>("language")) != nullptr; }));
    // "Default" comes on top of the two languages from the core, so index 0 is "Default", 1 is
    // "en" and 2 is "de". The stored "xx" matches neither language.
    EXPECT_EQ(box->box()->count(), 3);
    EXPECT_EQ(box->shownValue(), S("Default"));
    box->box()->setCurrentIndex(2);
    // QComboBox emits activated only when a person picks an entry, not when setCurrentIndex() is
    // called, so the test has to emit it itself.
    emit box->box()->activated(2);
    EXPECT_TRUE(waitUntil([&] { return coreOf(main).mainGetLocalOption(S("lang")) == S("de"); }));
}

TEST_F(GeneralPageTest, TheLanguageBoxLiesWithinItsCardAndShowsItsWholeRoundedFrame)
{
    open();
    ComboBox* box = nullptr;
    // Positions mean something only after the layout has run, so the wait asks for a visible box
    // and not just an existing one.
    ASSERT_TRUE(waitUntil([&] { return (box = find<ComboBox>("language")) != nullptr && box->isVisible(); }));
    // Climbs from the box to the card around it. This ends at null if there is none, and mapTo()
    // below needs the card to be an ancestor of the combo box.
    QWidget* card = box->parentWidget();
    while (card && card->objectName() != S("settingCard")) {
        card = card->parentWidget();
    }
    ASSERT_NE(card, nullptr);
    QComboBox* combo = box->box();
    const QRect inCard(combo->mapTo(card, QPoint(0, 0)), combo->size());
    EXPECT_TRUE(card->rect().contains(inCard)) << "the box stays inside its card";
    // Its frame is drawn the same at both ends: nothing of the style's own
    // drop-down button covers the right one.
    const QImage picture = combo->grab().toImage();
    // Halfway down the picture the rounded corners play no part. The outermost two columns are
    // compared as mirror images: the last with the first, and the last but one with the second.
    const int middle = picture.height() / 2;
    EXPECT_EQ(QColor(picture.pixel(picture.width() - 1, middle)).name(), QColor(picture.pixel(0, middle)).name());
    EXPECT_EQ(QColor(picture.pixel(picture.width() - 2, middle)).name(), QColor(picture.pixel(1, middle)).name());
}

TEST_F(GeneralPageTest, ChoosingALanguageRebuildsEveryWindow)
{
    answerAsMainWindow();
    // Opens a second window, so that there is one to be asked to rebuild. The class name is needed
    // because the fixture's own open() hides this one.
    WindowFleetTest::open(WindowType::RemoteDesktop, S("p1"));
    writeSettingsAnswers(R"({"settings": {"langs": [["en", "English"], ["de", "Deutsch"]]}})");
    open();
    ComboBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = find<ComboBox>("language")) != nullptr; }));
    // Without this check a request left over from the setup would let the wait below succeed at
    // once.
    ASSERT_TRUE(windowsAsked(S("rebuild")).empty());
    box->box()->setCurrentIndex(2);
    emit box->box()->activated(2);
    EXPECT_TRUE(waitUntil([&] { return !windowsAsked(S("rebuild")).empty(); }));
    // Read without a further wait: by the time a window is asked to rebuild, the new language must
    // already be stored, or that window would be rebuilt with the old one.
    EXPECT_EQ(coreOf(main).mainGetLocalOption(S("lang")), S("de"));
}

TEST_F(GeneralPageTest, TheAudioInputIsACardLikeTheOthersWithTheCoresDevices)
{
    open();
    SettingCard* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = find<SettingCard>("audioInputCard")) != nullptr; }));
    EXPECT_EQ(card->title()->text(), S("Audio Input Device"));
    auto* box = card->findChild<ComboBox*>(S("audioInput"));
    ASSERT_NE(box, nullptr);
    EXPECT_GE(box->box()->findText(S("USB Headset")), 0);
    // Without a name findChild() returns the first card it meets, and that one serves as the
    // measure.
    EXPECT_EQ(card->width(), page_->findChild<SettingCard*>()->width()) << "as wide as the page's other cards";
}

TEST_F(GeneralPageTest, ThemeRadiosFollowAndStoreTheChoiceUnlessFixed)
{
    open();
    // Looks the row up on each call, because every stored choice builds the page again and may
    // replace the radio.
    const auto radio = [&](const char* name) { return page_->cards()->findChild<RadioEntry*>(S(name))->radio(); };
    // Each row is the radio, then its label right beside it.
    auto* entry = page_->cards()->findChild<RadioEntry*>(S("theme-dark"));
    ASSERT_TRUE(waitUntil([&] { return entry->isVisible() && entry->title()->width() > 0; }));
    const QRect radioBox = entry->radio()->geometry();
    const QRect labelBox = entry->title()->geometry();
    EXPECT_LT(radioBox.right(), labelBox.left());
    // QRect::right() is the last column inside the rectangle, so boxes that touch differ by 1. The
    // limit of 16 therefore allows at most 15 free pixels between radio and label.
    EXPECT_LE(labelBox.left() - radioBox.right(), 16) << "the label follows the radio";
    // "system" comes last on purpose: the fixed part below starts from that preference and expects
    // to find it unchanged.
    const struct {
        const char* name;
        ThemeMode mode;
    } rows[] = {{"theme-dark", ThemeMode::dark}, {"theme-light", ThemeMode::light}, {"theme-system", ThemeMode::system}};
    for (const auto& r : rows) {
        // Taken before the click, so that a build which comes at once is counted too.
        const int before = page_->builds();
        radio(r.name)->click();
        ASSERT_TRUE(waitUntil([&] { return page_->builds() > before; })) << r.name;
        EXPECT_EQ(main.registry().get<Theme>().themeModePreference(), r.mode) << r.name;
        EXPECT_TRUE(radio(r.name)->isChecked()) << r.name;
    }

    writeSettingsAnswers(R"({"build": {"fixed_options": ["theme"]}})");
    // The old page is dropped so that the next one is built with the theme already fixed and is
    // the only one there.
    page_.reset();
    open();
    radio("theme-dark")->click();
    EXPECT_FALSE(radio("theme-dark")->isChecked());
    EXPECT_EQ(main.registry().get<Theme>().themeModePreference(), ThemeMode::system);
}

TEST_F(GeneralPageTest, TheRecordingFolderIsALinkWhileItExistsAndChangeStoresTheChosenOne)
{
    QVariantList launched;
    // The channel object is gone after this statement, yet the handler has to go on answering,
    // since the link is clicked much later. It writes into launched by reference, so that list
    // must stay alive as long as the handler can be called.
    engine::MethodChannel(main.platformMessenger(), engine::channels::urlLauncher())
        .setMethodCallHandler([&](const engine::MethodCall& call, const engine::MethodResult& result) {
            launched << call.arguments.toMap().value(S("url"));
            result.success(true);
        });
    QVariantList asked;
    // Stands for the person's choice in the folder chooser. Left empty, it means that the chooser
    // was cancelled.
    QString chosen;
    engine::MethodChannel(main.platformMessenger(), engine::channels::fileSelector())
        .setMethodCallHandler([&](const engine::MethodCall& call, const engine::MethodResult& result) {
            asked << call.arguments;
            result.success(chosen);
        });
    // This folder is never created, while the other two are. That difference decides whether the
    // page shows plain text or a link.
    const QString missing = QDir::homePath() + S("/not there");
    const QString first = QDir::homePath() + S("/rec one");
    const QString second = QDir::homePath() + S("/rec two");
    ASSERT_TRUE(QDir().mkpath(first));
    ASSERT_TRUE(QDir().mkpath(second));
    ASSERT_TRUE(waitFor(coreOf(main).mainSetLocalOption(S("video-save-directory"), missing)));
    open();
    // The cards of the latest build: those of an earlier one go on a later turn.
    const auto change = [&] { return page_->cards()->findChild<QPushButton*>(S("changeRecordingFolder")); };
    auto* folder = page_->cards()->findChild<LinkLabel*>(S("recordingFolder"));
    EXPECT_EQ(folder->text(), missing);
    EXPECT_TRUE(folder->href().isEmpty()) << "a missing folder is no link";

    // Chosen while the folder is missing: the chooser starts anywhere.
    chosen = first;
    int before = page_->builds();
    change()->click();
    ASSERT_TRUE(waitUntil([&] { return page_->builds() > before; }));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_FALSE(asked[0].toMap().contains(S("initialDirectory")));
    EXPECT_EQ(coreOf(main).mainGetLocalOption(S("video-save-directory")), first);
    folder = page_->cards()->findChild<LinkLabel*>(S("recordingFolder"));
    // The space in the folder's name tells the two forms apart: the link holds "rec%20one", while
    // the text on show keeps "rec one".
    const QString link = QUrl::fromLocalFile(first).toString(QUrl::FullyEncoded);
    EXPECT_EQ(folder->href(), link);
    EXPECT_EQ(folder->linkText(), first);
    emit folder->linkActivated(link);
    ASSERT_TRUE(waitUntil([&] { return !launched.isEmpty(); }));
    EXPECT_EQ(launched[0].toString(), link);

    // The chooser starts in the existing folder; cancelling keeps it.
    chosen.clear();
    change()->click();
    // After a cancelled choice the test has no new build to wait for, so it waits for the
    // chooser's second call instead.
    ASSERT_TRUE(waitUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked[1].toMap().value(S("initialDirectory")).toString(), first);
    chosen = second;
    // Read again, because the count from before the first choice has already been passed and would
    // end the wait at once.
    before = page_->builds();
    change()->click();
    ASSERT_TRUE(waitUntil([&] { return page_->builds() > before; }));
    EXPECT_EQ(coreOf(main).mainGetLocalOption(S("video-save-directory")), second);
}

TEST_F(GeneralPageTest, TurningTheHardwareCodecOnChecksItOnce)
{
    writeSettingsAnswers(R"({"settings": {"hwcodec": true}})");
    open();
    auto* codec = find<OptionCheckBox>("enable-hwcodec");
    ASSERT_NE(codec, nullptr);
    const bool on = codec->box()->isChecked();
    // Two clicks take the box through both states, so exactly one of them turns the codec on,
    // whichever state it started in. Each change is awaited before the next click so that the two
    // cannot overlap.
    codec->box()->click();
    ASSERT_TRUE(waitFor(codec->lastChange()));
    codec->box()->click();
    ASSERT_TRUE(waitFor(codec->lastChange()));
    EXPECT_EQ(calls("main_check_hwcodec"), 1) << "started " << (on ? "on" : "off");
}

TEST_F(GeneralPageTest, WithoutAHardwareCodecTheCardIsLeftOut)
{
    open();
    // The rows found below show that the page is already built at this point, so the missing codec
    // row is left out and not merely late.
    EXPECT_EQ(find("enable-hwcodec"), nullptr);
    EXPECT_NE(find("enable-abr"), nullptr);
    EXPECT_NE(find("allow-auto-record-incoming"), nullptr);
    EXPECT_NE(find("allow-auto-record-outgoing"), nullptr);
}

TEST_F(GeneralPageTest, AboutShowsTheCoresTextsOnceAllFourArrived)
{
    AboutPage about(env());
    about.show();
    QLabel* version = nullptr;
    // The page adds its texts only when it has all of them, so once the version label exists the
    // other labels can be read without waiting or checking for null.
    ASSERT_TRUE(waitUntil([&] { return (version = about.findChild<QLabel*>(S("version"))) != nullptr; }));
    EXPECT_TRUE(version->text().startsWith(S("Version: "))) << version->text().toStdString();
    // "Version: " is 9 characters long, so a longer text means that something follows it.
    EXPECT_GT(version->text().size(), 9);
    EXPECT_TRUE(about.findChild<QLabel*>(S("buildDate"))->text().startsWith(S("Build Date: ")));
    EXPECT_EQ(about.findChild<QLabel*>(S("fingerprint"))->text(), S("Fingerprint: ab12 cd34 ef56 7890"));
    EXPECT_TRUE(version->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(about.findChild<QLabel*>(S("slogan"))->text(), S("Made so that you can reach your own computers from anywhere."));
}

TEST_F(GeneralPageTest, AccountFollowsTheSignedInUser)
{
    AccountPage account(env());
    account.show();
    // These two widgets are fetched once and used to the end: signing in and out changes them in
    // place and must not replace them.
    auto* button = account.findChild<QPushButton*>(S("accountButton"));
    auto* name = account.findChild<QLabel*>(S("userName"));
    EXPECT_EQ(button->text(), S("Login"));
    EXPECT_FALSE(name->isVisible());
    ObservableText& user = main.registry().get<FFI>().userModel().userName();
    user.setValue(S("ann"));
    EXPECT_EQ(button->text(), S("Logout"));
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text(), S("Username: ann"));
    // An empty name is what signed out means here; the page has no other flag to go by in this
    // test.
    user.setValue(QString());
    EXPECT_EQ(button->text(), S("Login"));
    EXPECT_FALSE(name->isVisible());
}

TEST_F(GeneralPageTest, AccountButtonOpensSignInOrSignOut)
{
    // Gives the dialog manager an overlay to show its dialogs in. It is declared first so that it
    // outlives the page that opens them.
    DialogHost host(main.registry().get<FFI>().dialogManager());
    AccountPage account(env());
    account.show();
    auto* button = account.findChild<QPushButton*>(S("accountButton"));
    // Asks for a visible widget and not just an existing one, because a dismissed dialog may stay
    // among the overlay's children for a while.
    const auto shown = [&host](const char* name) {
        const QWidgetList all = host.overlay()->findChildren<QWidget*>(QLatin1String(name));
        return std::any_of(all.begin(), all.end(), [](QWidget* w) { return w->isVisible(); });
    };
    button->click();
    EXPECT_TRUE(waitUntil([&] { return shown("username"); })) << "signed out: the sign-in dialog";
    main.registry().get<FFI>().dialogManager().dismissAll();
    // The sign-in dialog has to be gone before the second click, or the check at the end could not
    // tell whether that click opened it again.
    ASSERT_TRUE(waitUntil([&] { return !shown("username"); }));

    main.registry().get<FFI>().userModel().userName().setValue(S("ann"));
    button->click();
    EXPECT_TRUE(waitUntil([&] { return shown("logoutTip"); })) << "signed in: the sign-out confirmation";
    EXPECT_FALSE(shown("username"));
    main.registry().get<FFI>().dialogManager().dismissAll();
}

TEST_F(GeneralPageTest, DisplayStoresUserDefaultsAndKeepsADebouncedValueWhenThePageIsGone)
{
    // Held by a pointer so that the test can destroy the page while values are still waiting to be
    // stored.
    auto display = std::make_unique<DisplayPage>(env(), clock_);
    display->show();
    const auto defaultOf = [&](const char* key) { return coreOf(main).mainGetUserDefaultOption(S(key)); };
    // Reads the build count, makes the change and waits for a later build. Afterwards the widgets
    // have to be fetched again from cards(), as the change may have replaced them.
    const auto rebuiltAfter = [&](const std::function<void()>& change) {
        const int before = display->builds();
        change();
        return waitUntil([&] { return display->builds() > before; });
    };
    // The sliders belong to the "custom" quality, which is not chosen yet. Of the codecs, h264
    // must be absent here, as no answer offers it, while av1 must be there.
    EXPECT_EQ(display->cards()->findChild<QWidget*>(S("customImageQuality")), nullptr);
    EXPECT_EQ(display->cards()->findChild<RadioEntry*>(S("codec-preference=h264")), nullptr);
    EXPECT_NE(display->cards()->findChild<RadioEntry*>(S("codec-preference=av1")), nullptr);

    ASSERT_TRUE(rebuiltAfter([&] { display->cards()->findChild<RadioEntry*>(S("image_quality=custom"))->radio()->click(); }));
    EXPECT_EQ(defaultOf("image_quality"), S("custom"));
    auto* custom = display->cards()->findChild<CustomImageQualityWidget*>(S("customImageQuality"));
    ASSERT_NE(custom, nullptr);

    // On and off again: "Mute" off is the empty text, file copy and paste "N".
    for (const char* key : {"disable_audio", "enable-file-copy-paste"}) {
        ASSERT_TRUE(rebuiltAfter([&] { display->cards()->findChild<QWidget*>(S(key))->findChild<QCheckBox*>()->click(); }));
        EXPECT_EQ(defaultOf(key), S("Y")) << key;
        ASSERT_TRUE(rebuiltAfter([&] { display->cards()->findChild<QWidget*>(S(key))->findChild<QCheckBox*>()->click(); }));
    }
    EXPECT_EQ(defaultOf("disable_audio"), QString());
    EXPECT_EQ(defaultOf("enable-file-copy-paste"), S("N"));

    // The trackpad speed is clamped and stored a second after the last change.
    auto* trackpad = display->cards()->findChild<TrackpadSpeedWidget*>(S("trackpadSpeed"));
    // Setting the text from code does not commit it, so the return key is sent as well. The field
    // shows the clamped 1000 at once, while the core still has 100.
    trackpad->field()->setText(S("5000"));
    emit trackpad->field()->returnPressed();
    EXPECT_EQ(trackpad->field()->text(), S("1000"));
    // Stops one millisecond short of the store, so the trackpad value is still waiting when the
    // page is destroyed. Both it and the quality below have to outlive the page.
    clock_.advance(999);
    EXPECT_EQ(defaultOf("trackpad-speed"), S("100")) << "not stored yet: the starting speed";

    // A quality moved just before the page goes is still stored.
    custom = display->cards()->findChild<CustomImageQualityWidget*>(S("customImageQuality"));
    custom->qualitySlider()->setValue(custom->qualitySlider()->maximum());
    display.reset();
    // Enough time for both waiting values. The test leaves open whether they are stored as the
    // page goes or when the delay runs out; it asks only that they arrive.
    clock_.advance(1000);
    EXPECT_TRUE(waitUntil([&] { return defaultOf("trackpad-speed") == S("1000"); }));
    // The quality is kept as text with one decimal, so the slider's highest position arrives as
    // "100.0" and not "100".
    EXPECT_TRUE(waitUntil([&] { return defaultOf("custom_image_quality") == S("100.0"); }))
        << defaultOf("custom_image_quality").toStdString();
}

TEST_F(GeneralPageTest, AFreshHomeShowsTheCurrentChoiceOfEveryDisplayDefault)
{
    DisplayPage display(env(), clock_);
    display.show();
    // Row names are the option key and its value joined by "=". These four are the choices
    // expected when nothing has been stored yet.
    for (const char* row : {"view_style=original", "scroll_style=scrollauto", "image_quality=balanced",
                            "codec-preference=auto"}) {
        auto* entry = display.cards()->findChild<RadioEntry*>(S(row));
        ASSERT_NE(entry, nullptr) << row;
        EXPECT_TRUE(entry->radio()->isChecked()) << row;
    }
    auto* trackpad = display.cards()->findChild<TrackpadSpeedWidget*>(S("trackpadSpeed"));
    ASSERT_NE(trackpad, nullptr);
    EXPECT_EQ(trackpad->field()->text(), S("100"));
}

TEST_F(GeneralPageTest, ADisplayBuildKeepsItsRowsAndShowsWhatTheCoreKeptUntilTheRowsChange)
{
    DisplayPage display(env(), clock_);
    display.show();
    const auto radio = [&](const char* name) { return display.cards()->findChild<RadioEntry*>(S(name)); };
    const auto rebuiltAfter = [&](const std::function<void()>& change) {
        const int before = display.builds();
        change();
        return waitUntil([&] { return display.builds() > before; });
    };
    // A QPointer turns null when its widget is deleted, so the test can see both that a row was
    // kept and, later, that it was replaced.
    QPointer<RadioEntry> adaptive = radio("view_style=adaptive");
    QPointer<RadioEntry> scrollbar = radio("scroll_style=scrollbar");
    ASSERT_TRUE(adaptive && scrollbar);

    ASSERT_TRUE(rebuiltAfter([&] { adaptive->radio()->click(); }));
    EXPECT_EQ(radio("view_style=adaptive"), adaptive.data()) << "the same row";
    EXPECT_TRUE(adaptive->radio()->isChecked());
    EXPECT_FALSE(radio("view_style=original")->radio()->isChecked());

    // A value stored meanwhile by someone else shows at the next build.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetUserDefaultOption(S("scroll_style"), S("scrollbar"))));
    QCheckBox* mute = display.cards()->findChild<QWidget*>(S("disable_audio"))->findChild<QCheckBox*>();
    ASSERT_TRUE(rebuiltAfter([&] { mute->click(); }));
    EXPECT_EQ(radio("scroll_style=scrollbar"), scrollbar.data());
    EXPECT_TRUE(scrollbar->radio()->isChecked());
    EXPECT_TRUE(mute->isChecked());
    // Uses the same check box pointer as before, which works only because the build kept its rows.
    ASSERT_TRUE(rebuiltAfter([&] { mute->click(); }));
    EXPECT_FALSE(mute->isChecked()) << "the row toggles from what it now shows";
    EXPECT_EQ(coreOf(main).mainGetUserDefaultOption(S("disable_audio")), QString());

    // "Custom" adds the sliders: new rows.
    ASSERT_TRUE(rebuiltAfter([&] { radio("image_quality=custom")->radio()->click(); }));
    EXPECT_NE(display.cards()->findChild<QWidget*>(S("customImageQuality")), nullptr);
    // The old rows are deleted on a later turn of the event loop, hence the wait. The choice made
    // on the old row must show on its successor, which is checked next.
    EXPECT_TRUE(waitUntil([&] { return adaptive.isNull(); }));
    EXPECT_TRUE(radio("view_style=adaptive")->radio()->isChecked());
}

TEST_F(GeneralPageTest, DisplayOffersHardwareCodecsAndThePrivacyCardOnlyWhenTheCoreHasThem)
{
    // Each row pairs the core's answers with the radios that should appear. The second offers a
    // single privacy mode and expects no card, since there is nothing to choose; the third offers
    // two and names "b" as the default. A codec reported as false counts the same as one not
    // reported.
    const struct {
        const char* answers;
        bool h264;
        bool h265;
        bool privacy;
    } rows[] = {
        {R"({})", false, false, false},
        {R"({"settings": {"hwdecodings": {"h264": true}, "privacy_mode_impls": [["a", "Mode A"]]}})", true, false,
         false},
        {R"({"settings": {"hwdecodings": {"h264": false, "h265": true},
             "privacy_mode_impls": [["a", "Mode A"], ["b", "Mode B"]], "default_privacy_mode_impl": "b"}})",
         false, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answers);
        // Written before the page is built on each pass, and the page goes at the end of the pass,
        // so no row sees the answers of another.
        writeSettingsAnswers(r.answers);
        DisplayPage display(env(), clock_);
        display.show();
        EXPECT_EQ(display.cards()->findChild<RadioEntry*>(S("codec-preference=h264")) != nullptr, r.h264);
        EXPECT_EQ(display.cards()->findChild<RadioEntry*>(S("codec-preference=h265")) != nullptr, r.h265);
        auto* modeA = display.cards()->findChild<RadioEntry*>(S("privacy=a"));
        // Stops the test on a mismatch, so that the code below never uses a null modeA.
        ASSERT_EQ(modeA != nullptr, r.privacy);
        if (!r.privacy) {
            continue;
        }
        // Nothing stored: the core's default is the chosen one.
        EXPECT_TRUE(display.cards()->findChild<RadioEntry*>(S("privacy=b"))->radio()->isChecked());
        EXPECT_FALSE(modeA->radio()->isChecked());
        const int before = display.builds();
        modeA->radio()->click();
        ASSERT_TRUE(waitUntil([&] { return display.builds() > before; }));
        EXPECT_EQ(coreOf(main).mainGetOptionSync(S("privacy-mode-impl-key")), S("a"));
        // The radio is looked up afresh, because the build just awaited may have replaced modeA.
        EXPECT_TRUE(display.cards()->findChild<RadioEntry*>(S("privacy=a"))->radio()->isChecked());
    }
}

TEST_F(GeneralPageTest, TurningMoreOffAboveAHundredStoresAHundred)
{
    const auto defaultOf = [&](const char* key) { return coreOf(main).mainGetUserDefaultOption(S(key)); };
    ASSERT_TRUE(waitFor(coreOf(main).mainSetUserDefaultOption(S("image_quality"), S("custom"))));
    // A value above 100 is what makes the widget open with its "more" box ticked, as the checks
    // below expect.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetUserDefaultOption(S("custom_image_quality"), S("150"))));
    DisplayPage display(env(), clock_);
    display.show();
    auto* custom = display.cards()->findChild<CustomImageQualityWidget*>(S("customImageQuality"));
    ASSERT_NE(custom, nullptr);
    ASSERT_TRUE(custom->more());
    ASSERT_NE(custom->moreBox(), nullptr);
    EXPECT_TRUE(custom->moreBox()->isChecked());
    custom->moreBox()->click();
    EXPECT_FALSE(custom->more());
    // Without "more" the slider ends at position 18, which stands for 100. The stored 150 lies
    // beyond that, so the slider is held at its end and "100.0" is what gets stored.
    EXPECT_EQ(custom->qualitySlider()->maximum(), 18);
    EXPECT_EQ(custom->qualitySlider()->value(), 18);
    // The click only starts the delay: after 999 ms the core still has 150, and one millisecond
    // later the new value is on its way.
    clock_.advance(999);
    EXPECT_EQ(defaultOf("custom_image_quality"), S("150"));
    clock_.advance(1);
    EXPECT_TRUE(waitUntil([&] { return defaultOf("custom_image_quality") == S("100.0"); }))
        << defaultOf("custom_image_quality").toStdString();
}

TEST_F(GeneralPageTest, TheTrackpadFieldIgnoresTextThatIsNoNumber)
{
    const auto stored = [&] { return coreOf(main).mainGetUserDefaultOption(S("trackpad-speed")); };
    DisplayPage display(env(), clock_);
    display.show();
    auto* trackpad = display.cards()->findChild<TrackpadSpeedWidget*>(S("trackpadSpeed"));
    ASSERT_NE(trackpad, nullptr);
    const int position = trackpad->slider()->value();
    // A store would show up as one more waiting task on the clock, so comparing the count catches
    // it without letting time pass.
    const std::size_t waiting = clock_.pending();
    trackpad->field()->setText(S("abc"));
    emit trackpad->field()->returnPressed();
    EXPECT_EQ(trackpad->slider()->value(), position);
    EXPECT_EQ(clock_.pending(), waiting) << "no store started";

    trackpad->field()->setText(S("200"));
    emit trackpad->field()->returnPressed();
    // The slider holds a position and not the speed itself: a speed of 200 sits at position 19,
    // while the field and the core keep "200".
    EXPECT_EQ(trackpad->slider()->value(), 19);
    EXPECT_EQ(trackpad->field()->text(), S("200"));
    clock_.advance(1000);
    EXPECT_TRUE(waitUntil([&] { return stored() == S("200"); })) << stored().toStdString();
}

TEST_F(GeneralPageTest, PrinterIncomingJobsFollowTheChosenAction)
{
    writeSettingsAnswers(R"({"settings": {"printers": ["Office", "Lab"]}})");
    // Stored before the page is built: the action asks for a chosen printer, but the name "Gone"
    // is in neither of the two the core reports.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetLocalOption(S("printer-incomming-job-action"), S("selected"))));
    ASSERT_TRUE(waitFor(coreOf(main).mainSetLocalOption(S("printer-selected-name"), S("Gone"))));
    PrinterPage printer(env());
    printer.show();
    // The stale choice falls back to the default printer and the first one,
    // stored on the core's thread.
    EXPECT_TRUE(printer.cards()->findChild<RadioEntry*>(S("action="))->radio()->isChecked());
    ASSERT_TRUE(core::drainCoreTasks(5000));
    EXPECT_EQ(coreOf(main).mainGetLocalOption(S("printer-selected-name")), S("Office"));
    // The box of printers can be used only while the action is "selected"; the last step of this
    // test turns it on that way.
    EXPECT_FALSE(printer.cards()->findChild<ComboBox*>(S("printers"))->box()->isEnabled());
    EXPECT_EQ(printer.cards()->findChild<QLabel*>(S("outgoingText"))->text(), S("Printing to a peer needs Windows 10 or newer."));

    int before = printer.builds();
    printer.cards()->findChild<RadioEntry*>(S("action=dismiss"))->radio()->click();
    ASSERT_TRUE(waitUntil([&] { return printer.builds() > before; }));
    EXPECT_EQ(coreOf(main).mainGetLocalOption(S("printer-incomming-job-action")), S("dismiss"));
    // Jobs that are dismissed leave nothing to print, so automatic printing cannot be chosen with
    // this action.
    EXPECT_FALSE(printer.cards()->findChild<OptionCheckBox*>(S("allow-printer-auto-print"))->box()->isEnabled());

    before = printer.builds();
    printer.cards()->findChild<RadioEntry*>(S("action=selected"))->radio()->click();
    ASSERT_TRUE(waitUntil([&] { return printer.builds() > before; }));
    EXPECT_TRUE(printer.cards()->findChild<ComboBox*>(S("printers"))->box()->isEnabled());
    EXPECT_TRUE(printer.cards()->findChild<OptionCheckBox*>(S("allow-printer-auto-print"))->box()->isEnabled());
}

// Outgoing jobs: what the card says for each state of the driver, the
// application and the printer; the installer shows the core's reason in red
// until the next attempt, and a good installation shows the printer ready.
TEST_F(GeneralPageTest, ThePrinterInstallerShowsTheFailureAndThenTheReadyPrinter)
{
    // Gives an empty text when the label is missing, so the same helper can show further down that
    // the error has taken the tip's place.
    const auto outgoingText = [](PrinterPage& printer) {
        auto* label = printer.cards()->findChild<QLabel*>(S("outgoingText"));
        return label ? label->text() : QString();
    };
    // The cases take away one obstacle at a time: no driver, then a driver without the application
    // installed, then both but no printer yet.
    const struct {
        const char* answers;
        const char* text;
    } states[] = {
        {R"({"settings": {"printer_driver": false}})", "printer-os-requirement-tip"},
        {R"({"settings": {"printer_driver": true}, "main": {"installed": false}})",
         "printer-requires-installed-{Pellora}-client-tip"},
        {R"({"settings": {"printer_driver": true}})", "printer-{Pellora}-not-installed-tip"},
    };
    for (const auto& state : states) {
        writeSettingsAnswers(state.answers);
        PrinterPage printer(env());
        EXPECT_EQ(outgoingText(printer), translate(main, S(state.text))) << state.answers;
        // The button belongs to the last case alone, and the test tells this from the tip's key.
        // "requires-installed" in the second key does not contain "not-installed", so no button is
        // expected there.
        EXPECT_EQ(printer.cards()->findChild<QPushButton*>(S("installPrinter")) != nullptr,
                  QString::fromLatin1(state.text).contains(S("not-installed")))
            << state.answers;
    }

    writeSettingsAnswers(R"({"settings": {"printer_driver": true, "printer_install_error": "The spooler is not running"}})");
    PrinterPage printer(env());
    printer.show();
    // Looks the button up at each press, because the failed attempt in between may have replaced
    // the cards.
    const auto install = [&] { printer.cards()->findChild<QPushButton*>(S("installPrinter"))->click(); };
    install();
    ASSERT_TRUE(waitUntil([&] { return printer.cards()->findChild<QLabel*>(S("installError")) != nullptr; }));
    auto* error = printer.cards()->findChild<QLabel*>(S("installError"));
    EXPECT_EQ(error->text(), S("The spooler is not running"));
    // A style may set a label's colours only when it is polished, so this is forced before the
    // palette is read.
    error->ensurePolished();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(outgoingText(printer), QString()) << "the error stands in place of the tip";

    // The page stays open while the answers change: the next attempt has to ask the core again and
    // clear the error of the last one.
    writeSettingsAnswers(R"({"settings": {"printer_driver": true}})");
    install();
    ASSERT_TRUE(waitUntil([&] { return outgoingText(printer) == translate(main, S("printer-{Pellora}-ready-tip")); }));
    EXPECT_EQ(printer.cards()->findChild<QLabel*>(S("installError")), nullptr);
    EXPECT_EQ(printer.cards()->findChild<QPushButton*>(S("installPrinter")), nullptr);
}

TEST_F(GeneralPageTest, WithoutPrintersThereIsNoPrinterBox)
{
    PrinterPage printer(env());
    EXPECT_EQ(printer.cards()->findChild<ComboBox*>(S("printers")), nullptr);
    // Three radio rows are built even when the core reports no printer to choose from.
    EXPECT_EQ(printer.cards()->findChildren<RadioEntry*>().size(), 3);
}

TEST_F(GeneralPageTest, TheWaylandCardClearsTheTokenAfterConfirmationOrShowsTheError)
{
    OverlayDialogManager& dialogs = main.registry().get<FFI>().dialogManager();
    DialogHost host(dialogs);
    OverlayLayer* overlay = host.overlay();
    // Finds the OK button of the dialog on show, by its name or its text. Hidden buttons are
    // passed over, because a closed dialog may still be in the overlay, and null lets the waits
    // below poll until a dialog opens.
    const auto okButton = [&]() -> QPushButton* {
        for (QPushButton* b : overlay->findChildren<QPushButton*>()) {
            if (b->isVisible() && (b->objectName() == S("OK") || b->text() == S("OK"))) {
                return b;
            }
        }
        return nullptr;
    };
    const auto shownText = [&](const QString& needle) {
        for (QLabel* label : overlay->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains(needle)) {
                return true;
            }
        }
        return false;
    };

    // The token is what makes the card appear, and the error text makes the attempt to clear it
    // fail.
    writeSettingsAnswers(R"({"settings": {"wayland_token": "t1", "wayland_clear_error": "portal gone"}})");
    open();
    QPushButton* clear = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (clear = find<QPushButton>("clearWayland")) != nullptr; }));
    clear->click();
    ASSERT_TRUE(waitUntil([&] { return okButton() != nullptr; }));
    okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return shownText(S("portal gone")); }));
    EXPECT_NE(find<QPushButton>("clearWayland"), nullptr) << "the card stays";
    // Takes the error dialog away, so that the wait for an OK button after the next click cannot
    // be met by the old one.
    dialogs.dismissAll();

    // The same token without the error: the second attempt, made from the same open page, now
    // succeeds.
    writeSettingsAnswers(R"({"settings": {"wayland_token": "t1"}})");
    find<QPushButton>("clearWayland")->click();
    ASSERT_TRUE(waitUntil([&] { return okButton() != nullptr; }));
    // Read after the dialog has opened, so that only a build caused by the confirmation counts.
    const int before = page_->builds();
    okButton()->click();
    ASSERT_TRUE(waitUntil([&] { return page_->builds() > before; }));
    // The search covers the whole page, where the old card may linger for a moment after the new
    // build, so its going is waited for.
    EXPECT_TRUE(waitUntil([&] { return find<QPushButton>("clearWayland") == nullptr; }));
    EXPECT_TRUE(dialogs.tags().isEmpty());
}


// What a build fixes is shown but cannot be changed from any page, and
// nothing is stored for it: every fixed option the General, Display and
// Security pages read, each through the control a person would use.
TEST_F(GeneralPageTest, FixedOptionsCannotBeChangedOnAnyPageAndNothingIsStored)
{
    // Serves twice: as the list of options the core reports as fixed, and as the filter for stores
    // in the call log. A key left out would be neither fixed nor looked for.
    const char* const fixedKeys[] = {
        // General
        "theme", "lang", "video-save-directory", "enable-hwcodec", "allow-auto-record-incoming",
        "allow-auto-record-outgoing", "enable-confirm-closing-tabs", "enable-abr", "allow-remove-wallpaper",
        "enable-open-new-connections-in-tabs", "enable-check-update", "enable-udp-punch", "enable-ipv6-punch",
        "allow-linux-headless", "use-texture-render",
        // Display
        "view_style", "scroll_style", "image_quality", "codec-preference", "custom_image_quality", "custom-fps",
        "view_only", "show_monitors_toolbar", "collapse_toolbar", "show_remote_cursor", "follow_remote_cursor",
        "follow_remote_window", "zoom-cursor", "show_quality_monitor", "disable_audio", "enable-file-copy-paste",
        "disable_clipboard", "lock_after_session_end", "privacy_mode", "i444", "reverse_mouse_wheel",
        "swap-left-right-mouse", "displays_as_individual_windows", "use_all_my_displays_for_the_remote_session",
        "terminal-persistent",
        // Security
        "access-mode", "approve-mode", "allow-numeric-one-time-password", "enable-keyboard", "enable-clipboard",
        "enable-file-transfer", "enable-audio", "enable-camera", "enable-terminal", "enable-tunnel",
        "enable-remote-restart", "enable-record-session", "allow-remote-config-modification", "enable-lan-discovery",
        "direct-server", "direct-access-port", "whitelist", "allow-auto-disconnect", "auto-disconnect-timeout",
    };
    QJsonArray fixed;
    for (const char* key : fixedKeys) {
        fixed << QString::fromLatin1(key);
    }
    // Besides fixing the options, the answers bring up rows that are otherwise left out, such as
    // the hardware codec and the wallpaper. A row that is not there could not be tested.
    writeSettingsAnswers(QJsonDocument(QJsonObject{
                             {S("build"), QJsonObject{{S("fixed_options"), fixed}}},
                             {S("main"), QJsonObject{{S("installed"), false}}},
                             {S("settings"), QJsonObject{{S("hwcodec"), true},
                                                         {S("langs"), QJsonArray{QJsonArray{S("en"), S("English")}}},
                                                         {S("remove_wallpaper"), true},
                                                         {S("show_options"), QJsonObject{{S("allow-linux-headless"), true}}}}},
                         })
                             .toJson()
                             .toStdString());
    // Stored before the build fixed them: the rows that depend on them show.
    ASSERT_TRUE(waitFor(coreOf(main).mainSetUserDefaultOption(S("image_quality"), S("custom"))));
    for (const char* key : {"direct-server", "allow-auto-disconnect"}) {
        ASSERT_TRUE(waitFor(coreOf(main).mainSetOption(S(key), S("Y"))));
    }
    // Lists the keys of all logged stores that touch a fixed option. Tasks are drained first, as a
    // store still in the queue would not be in the log yet. A function counts when its name begins
    // with "main_set_" and ends in "option", which takes in main_set_option and any variant with a
    // word in between.
    const auto storedFixed = [&] {
        core::drainCoreTasks(5000);
        QStringList stored;
        for (const std::string& line : core::readCallLog()) {
            const QJsonObject call = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            const QString fn = call.value(S("fn")).toString();
            const QString key = call.value(S("args")).toObject().value(S("key")).toString();
            if (fn.startsWith(S("main_set_")) && fn.endsWith(S("option")) && fixed.contains(key)) {
                stored << key;
            }
        }
        return stored;
    };
    // The log already holds the three stores made just above, so the end of the test compares with
    // this list and not with an empty one.
    const QStringList storedBefore = storedFixed();

    // Every option check box on a page: a tap on the box or the row changes nothing.
    const auto checkBoxesStay = [&](QWidget* page, const char* name) {
        const auto boxes = page->findChildren<OptionCheckBox*>();
        // An empty list would let the loop below pass without having tested anything.
        EXPECT_FALSE(boxes.isEmpty()) << name;
        for (OptionCheckBox* row : boxes) {
            const bool was = row->box()->isChecked();
            row->box()->click();
            tapWidget(row->label());
            EXPECT_EQ(row->box()->isChecked(), was) << name << " " << row->key().toStdString();
            // A QFuture that was never given any work reports itself as cancelled, so this says
            // that the row did not even begin a change.
            EXPECT_TRUE(row->lastChange().isCanceled() || !row->lastChange().isStarted())
                << name << " " << row->key().toStdString();
        }
    };
    // Takes only the rows whose name begins with the prefix, so one call tests one group, and the
    // count makes sure that the group exists. Whether the clicks stored anything is left to the
    // comparison of the log at the end.
    const auto radiosStay = [&](QWidget* page, const QString& prefix) {
        int seen = 0;
        for (RadioEntry* entry : page->findChildren<RadioEntry*>()) {
            if (!entry->objectName().startsWith(prefix)) {
                continue;
            }
            ++seen;
            EXPECT_FALSE(entry->radio()->isEnabled()) << entry->objectName().toStdString();
            entry->radio()->click();
            tapWidget(entry);
        }
        EXPECT_GT(seen, 0) << prefix.toStdString();
    };

    open();
    ComboBox* language = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (language = find<ComboBox>("language")) != nullptr; }));
    EXPECT_FALSE(language->box()->isEnabled());
    radiosStay(page_.get(), S("theme-"));
    QPushButton* change = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (change = find<QPushButton>("changeRecordingFolder")) != nullptr; }));
    EXPECT_FALSE(change->isEnabled());
    // The check boxes are gathered in one go, so the test first waits for this row; a row that
    // came later would be passed over.
    ASSERT_TRUE(waitUntil([&] { return find<OptionCheckBox>("allow-remove-wallpaper") != nullptr; }));
    checkBoxesStay(page_.get(), "General");

    DisplayPage display(env(), clock_);
    display.show();
    for (const char* key : {"view_style=", "scroll_style=", "image_quality=", "codec-preference="}) {
        radiosStay(&display, S(key));
    }
    // The rows come from the same table the settings code provides. A setting added there also
    // needs its key in fixedKeys, or its box will change here and fail the test.
    for (const DefaultSetting& setting : otherDefaultSettings()) {
        auto* row = display.cards()->findChild<QWidget*>(setting.key);
        ASSERT_NE(row, nullptr) << setting.key.toStdString();
        auto* box = row->findChild<QCheckBox*>();
        const bool was = box->isChecked();
        box->click();
        tapWidget(row);
        EXPECT_EQ(box->isChecked(), was) << setting.key.toStdString();
    }
    auto* custom = display.cards()->findChild<CustomImageQualityWidget*>(S("customImageQuality"));
    ASSERT_NE(custom, nullptr);
    ASSERT_NE(custom->fpsSlider(), nullptr);
    EXPECT_FALSE(custom->qualitySlider()->isEnabled());
    EXPECT_FALSE(custom->fpsSlider()->isEnabled());
    // A disabled slider keeps a person out, but setValue() from code still moves it. This tests
    // that the widget itself refuses to store a fixed value.
    custom->qualitySlider()->setValue(custom->qualitySlider()->minimum() + 20);
    custom->fpsSlider()->setValue(custom->fpsSlider()->minimum() + 20);
    // Lets the delay of a second run out, so that a store the sliders had started would be in the
    // log by the end.
    clock_.advance(1000);

    // The Security page is reached through the whole settings page, opened at that tab, and the
    // cast below gives null if another page is on show.
    DesktopSettingPage settings(main, SettingsTabKey::safety);
    settings.resize(900, 700);
    settings.show();
    auto* security = qobject_cast<SafetyPage*>(settings.currentPageWidget());
    ASSERT_NE(security, nullptr);
    // The controls must be off because the options are fixed, so the page must not be locked,
    // which could be a reason of its own.
    ASSERT_FALSE(security->locked());
    for (const char* name : {"accessMode", "approveMode"}) {
        ComboBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = security->findChild<ComboBox*>(S(name))) != nullptr; })) << name;
        EXPECT_FALSE(box->box()->isEnabled()) << name;
    }
    // These fields depend on options that were switched on at the start; without that they might
    // not be there to test.
    for (const char* name : {"direct-access-port", "auto-disconnect-timeout"}) {
        auto* field = security->findChild<QLineEdit*>(S(name));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_FALSE(field->isEnabled()) << name;
    }
    auto* whitelist = security->findChild<QWidget*>(S("whitelist"));
    ASSERT_NE(whitelist, nullptr);
    EXPECT_FALSE(whitelist->findChild<QCheckBox*>()->isEnabled());
    QWidget* numeric = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (numeric = security->findChild<QWidget*>(S("numericOneTimePassword"))) != nullptr; }));
    EXPECT_FALSE(numeric->findChild<QCheckBox*>()->isEnabled());
    checkBoxesStay(security, "Security");

    // The log only grows during the test, so a single store of a fixed option from any of the
    // three pages would make the second list longer than the first.
    EXPECT_EQ(storedFixed(), storedBefore);
}

} // namespace
} // namespace app::test
