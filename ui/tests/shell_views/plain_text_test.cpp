// Outside text (a peer's, a client's, a server's, a file's, a plugin's) goes
// through the shared builders and is shown exactly as it came: never read as
// markup, whose image tags Qt would load from the disk on the GUI thread.

#include "widgets/base/plain_text.h"

#include "widgets/settings/access_dialogs.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/base/error_widgets.h"
#include "widgets/tabs/tab_strip.h"
#include "engine/engine.h"
#include "models/base/observable.h"
#include "models/session/peer_info.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/platform/platform_ffi.h"
#include "widgets/plugin/native_ui_handler.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/fake_scheduler.h"
#include "tests/plain_text_checks.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QUuid>

#include <memory>
#include <vector>

namespace app {
namespace {

using ::test::hostileTexts;
using ::test::shownText;
using ::test::shownToolTip;

// Besides the hostile texts: line breaks and runs of blanks stay as they are.
QStringList outsideTexts()
{
    // The first added text mixes a tag, a line break and two blanks in a row. Rich text would drop
    // the tag and fold the white space, so a builder that let Qt read it as markup fails the
    // comparison.
    return hostileTexts() << QStringLiteral("<i>two</i>\nlines  apart") << QStringLiteral("plain words");
}

// Each builder's result is read back through the matching shown... helper, which yields what a
// user would see, and must equal the input. The raw strings may differ, since a builder may have
// to escape a text to have it shown unchanged.
TEST(PlainText, TheBuildersShowATextAsItCameInALabelATooltipAndAMenuEntry)
{
    for (const QString& text : outsideTexts()) {
        std::unique_ptr<QLabel> label(plainLabel(text));
        EXPECT_EQ(shownText(label.get()), text);
        EXPECT_EQ(shownToolTip(plainToolTip(text)), text);
        QMenu menu;
        // A menu entry reads an ampersand as the mark of a mnemonic, a rule apart from markup. The
        // text must therefore read back whole, and no Alt shortcut may come out of it.
        QAction* entry = menu.addAction(plainMnemonicText(text));
        EXPECT_EQ(::test::shownMnemonicText(entry->text()), text);
        EXPECT_TRUE(QKeySequence::mnemonic(entry->text()).isEmpty()) << text.toStdString();
    }
    // A text Qt takes as plain anyway keeps its tooltip unchanged.
    EXPECT_EQ(plainToolTip(QStringLiteral("Tom & Jerry")), QStringLiteral("Tom & Jerry"));
}

TEST(PlainText, AMessageBoxShowsAPeersTitleAndTextAsTheyCame)
{
    for (const QString& text : outsideTexts()) {
        // Each text runs twice, alone and followed by a web address, so that a body with a link in
        // it is also held to showing its words unchanged. The title stays the bare text both
        // times.
        for (const QString& body : {text, text + QStringLiteral(" https://example.com/help")}) {
            // Built without a parent, so the unique_ptr is the sole owner and frees the box with
            // its labels at the end of each round.
            std::unique_ptr<QWidget> box(msgboxContent(nullptr, QStringLiteral("custom-nocancel-nook-hasclose"), text, body));
            auto* title = box->findChild<QLabel*>(QStringLiteral("msgboxTitle"));
            auto* content = box->findChild<QLabel*>(QStringLiteral("dialogContent"));
            ASSERT_NE(title, nullptr);
            ASSERT_NE(content, nullptr);
            EXPECT_EQ(shownText(title), text);
            EXPECT_EQ(shownText(content), body);
        }
    }
}

TEST(PlainText, AToastShowsItsTextAsItCame)
{
    QWidget window;
    window.resize(400, 300);
    for (const QString& text : outsideTexts()) {
        // Both kinds of toast are checked, as the closable option must not change how the text is
        // read.
        for (const bool closable : {false, true}) {
            ToastOptions options;
            options.error = true;
            options.closable = closable;
            showToast(&window, text, false, options);
            // Qt lists children in the order they were added, so the last match is the toast just
            // shown.
            const auto toasts = window.findChildren<QLabel*>(QStringLiteral("toast"), Qt::FindDirectChildrenOnly);
            ASSERT_FALSE(toasts.isEmpty());
            EXPECT_EQ(shownText(toasts.last()), text);
            // Removed at once rather than left to go by themselves, so the next round's lookup
            // finds its own toast and not one from an earlier text.
            for (QLabel* toast : toasts) {
                delete toast;
            }
        }
    }
}

TEST(PlainText, AnErrorBannerShowsTheServersWordsAsTheyCame)
{
    // The banner follows these values, so they are declared before the host: locals are destroyed
    // in reverse order and the host goes first.
    ObservableText error;
    ObservableBool loading;
    QWidget host;
    QWidget* banner = buildErrorBanner(&host, nullptr, {}, error, loading);
    auto* text = banner->findChild<QLabel*>(QStringLiteral("errorBannerText"));
    ASSERT_NE(text, nullptr);
    // The banner is built once and then given one text after another, which tests the update path.
    // The label found above must stay the one in use, since it is not looked up again.
    for (const QString& words : outsideTexts()) {
        error.setValue(words);
        EXPECT_EQ(shownText(text), words);
        EXPECT_EQ(shownToolTip(text->toolTip()), words);
    }
}

TEST(PlainText, ATabShowsAPeersNameAsItCameOnItsLabelAndInItsTooltip)
{
    // Declared first and so destroyed last: the controller and the strip both work on this clock.
    // The strip is a child of the row, which goes before the controller.
    test::FakeScheduler clock;
    DesktopTabController controller(DesktopTabType::remoteScreen, &clock);
    QWidget row;
    row.resize(1200, 28);
    auto* layout = new QHBoxLayout(&row);
    TabStrip::Options options;
    // Room for every name whole.
    options.maxLabelWidth = 600;
    auto* strip = new TabStrip(controller, std::move(options), clock, &row);
    layout->addWidget(strip);
    row.show();
    // A tab's label is one line.
    const QStringList texts = hostileTexts();
    // The index serves as the key, so tabs stay distinct whatever their labels hold, and the
    // lookup by key finds the tab just added. Earlier tabs stay in the strip.
    for (int i = 0; i < texts.size(); ++i) {
        TabInfo tab;
        tab.key = QString::number(i);
        tab.label = texts[i];
        // The tab is moved from here, so the checks below compare with the list and not with the
        // tab's label.
        controller.add(std::move(tab));
        TabWidget* shown = strip->tabWidget(QString::number(i));
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shownText(shown->label()), texts[i]);
        EXPECT_EQ(shownToolTip(shown->label()->toolTip()), texts[i]);
    }
}

TEST(PlainText, APluginsEntryShowsItsTitleAsItCame)
{
    for (const QString& text : outsideTexts()) {
        std::unique_ptr<QWidget> entry(NativeUiHandler::buildEntry(text, nullptr));
        auto* title = entry->findChild<QLabel*>(QStringLiteral("pluginEntryTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(shownText(title), text);
    }
}

// An overlay that builds each dialog at once and keeps it, so a test can
// look at what it shows.
class KeptDialogs : public OverlayHost {
public:
    // Both callbacks handed to the builder do nothing, so a dialog that asks to be closed through
    // them stays. A built object that is no widget is kept as a null pointer, which lastShown()
    // skips.
    QObject* insert(const Entry& entry) override
    {
        QObject* built = entry.builder([] {}, [](QVariant) {});
        shown.emplace_back(qobject_cast<QWidget*>(built));
        return built;
    }
    void remove(QObject* entry) override { delete entry; }
    void pushBackInterceptor(const QString&, std::function<bool()>) override {}
    void removeBackInterceptor(const QString&) override {}
    ~KeptDialogs() override
    {
        // A dialog already deleted through remove() has become null in its QPointer, and deleting
        // null does nothing, so no dialog is freed twice.
        for (const QPointer<QWidget>& w : shown) {
            delete w.data();
        }
    }

    std::vector<QPointer<QWidget>> shown;
};

class PlainTextDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("h"), QStringLiteral("g"));
        auto started = engine_.registry().get<PlatformFFI>().init(QStringLiteral("main"));
        // The core starts asynchronously. When it does not start in time, the fatal failure leaves
        // SetUp before the host is set, and the test body is not run.
        ASSERT_TRUE(test_support::waitUntil([&] { return started.isFinished(); }));
        manager().setOverlayHost(&host_);
    }
    // The host is declared after the engine and destroyed before it, so the manager must let go of
    // it while both still live.
    void TearDown() override { manager().setOverlayHost(nullptr); }
    OverlayDialogManager& manager() { return globalDialogManager(engine_); }
    QLabel* lastShown(const char* name)
    {
        // Searched from the newest dialog back, so a label name used by several dialogs gives the
        // latest one. Dialogs already deleted are passed over, and null means that none has such a
        // label.
        for (auto it = host_.shown.rbegin(); it != host_.shown.rend(); ++it) {
            if (*it) {
                if (auto* label = (*it)->findChild<QLabel*>(QString::fromLatin1(name))) {
                    return label;
                }
            }
        }
        return nullptr;
    }

    // The order matters: the temporary home must exist before the engine is built and must outlive
    // it.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    KeptDialogs host_;
};

TEST_F(PlainTextDialogs, ConfirmationsShowANameAsItCame)
{
    for (const QString& text : outsideTexts()) {
        CommonConfirmDialog(engine_, manager(), text, {});
        QLabel* confirm = lastShown("confirmText");
        ASSERT_NE(confirm, nullptr);
        EXPECT_EQ(shownText(confirm), text);

        // "Delete ...?" names a peer by its alias.
        deleteConfirmDialog(engine_, {}, text);
        QLabel* title = lastShown("deleteTitle");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(shownText(title), text);
        EXPECT_EQ(shownToolTip(title->toolTip()), text);

        // The restart question names the peer's user and host.
        PeerInfo peer;
        peer.username = text;
        peer.hostname = text;
        showRestartRemoteDevice(engine_, peer, QStringLiteral("123456789"), QUuid::createUuid(), manager());
        QLabel* restart = lastShown("restartText");
        ASSERT_NE(restart, nullptr);
        // For "plain words" the question must contain "plain words@plain words(123456789)". Only a
        // part is compared, because the question has words of its own around the name.
        EXPECT_TRUE(shownText(restart).contains(text + QLatin1Char('@') + text + QStringLiteral("(123456789)")))
            << shownText(restart).toStdString();
        // Clears this round's dialogs, so that a dialog missing in the next round is not covered
        // up by an older label of the same name.
        manager().dismissAll();
    }
}

} // namespace
} // namespace app
