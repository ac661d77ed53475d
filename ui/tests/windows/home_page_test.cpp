// The main window's page over the stand-in core: the connect box opening
// sessions, the last remote ID, the home tab's poll, the status line, the
// password board and the Settings tab.

#include "pages/home/desktop_tab_page.h"
#include "pages/settings/desktop_setting_page.h"

#include "window_fleet.h"

#include "services/theme/my_theme.h"
#include "widgets/base/banded_paint.h"
#include "widgets/base/pane_rule.h"
#include "widgets/session/remote_block.h"
#include "core/stand_in.h"
#include "widgets/base/animated_rotation_widget.h"
#include "widgets/peers/autocomplete_peer_tile.h"
#include "widgets/base/connection_page_title.h"
#include "widgets/base/circular_progress.h"
#include "pages/home/connection_page.h"
#include "pages/home/desktop_home_page.h"
#include "pages/home/online_status_widget.h"
#include "pages/home/suggestion_list.h"
#include "widgets/base/button.h"
#include "widgets/base/link_label.h"
#include "widgets/tabs/tabbar_widget.h"
#include "widgets/tabs/underlined_tab_style.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/shell/connect_requests.h"
#include "models/shell/desktop_tab_controller.h"
#include "engine/channel_names.h"
#include "services/windows/window_ops.h"
#include "tests/typed_text.h"
#include "test_support/contrast.h"
#include "test_support/method_call.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QAbstractButton>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

namespace app::test {
namespace {

using test_support::waitUntil;

// Both events go through sendEvent, which runs the target's handlers before it returns and leaves
// the stack-made event with the caller, so the effect of a key can be checked on the next line.
// The events carry a key code and no text: they suit Return and the like, while characters are
// entered with typeText.
void pressKey(QWidget* target, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

// `where` is in the target's own coordinates and defaults to the middle: a 90 by 28 widget is hit
// at (45, 14). The buttons argument is the state after the event, so a release reports none held
// while a press or a double click reports the left one.
void mouse(QWidget* target, QEvent::Type type, std::optional<QPointF> where = std::nullopt)
{
    const QPointF at = where ? *where : QRectF(target->rect()).center();
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A real button gets click(), which does nothing while the button is disabled and asks for no
// position. Other widgets get a press and a release at their centre; the target has to outlive its
// press handler, since the release is sent to the same pointer.
void click(QWidget* target)
{
    if (auto* button = qobject_cast<QAbstractButton*>(target)) {
        button->click();
        return;
    }
    mouse(target, QEvent::MouseButtonPress);
    mouse(target, QEvent::MouseButtonRelease);
}

// What `host` shows with only `reference` of the two shown, and with only `painted`.
std::pair<QImage, QImage> grabEach(QWidget& host, QWidget* reference, QWidget* painted)
{
    // Both widgets are expected to share one parent and one geometry, so the two pictures differ
    // just by what each widget paints. The first picture has to be taken before the swap. The host
    // is left with `painted` showing, which lets a caller go on to click it.
    host.show();
    painted->hide();
    reference->show();
    QImage expected = host.grab().toImage();
    reference->hide();
    painted->show();
    return {std::move(expected), host.grab().toImage()};
}

// How many pixels of two pictures of one size differ by more than
// `tolerance` in a channel; the largest difference in `worst`.
int differingPixels(const QImage& expected, const QImage& actual, int tolerance = 0, int* worst = nullptr)
{
    // Expects two pictures of the same size: the loops run over `expected` and read `actual` at
    // the same places, so callers that can't be sure compare the sizes first.
    int differ = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = actual.pixel(x, y);
            // The distance of two pixels is their largest channel difference, alpha left out: (10,
            // 20, 30) against (10, 25, 28) gives 5. The comparison below is strict, so that pixel
            // counts at tolerance 4 but not at tolerance 5.
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            if (d > tolerance) {
                ++differ;
            }
            // Raised for differences within the tolerance too, and never reset here: the caller
            // starts it at 0 and can then see how near the limit a passing picture came.
            if (worst) {
                *worst = std::max(*worst, d);
            }
        }
    }
    return differ;
}

// `control` at `at` on a host of `size` filled with `ground`.
std::unique_ptr<QWidget> onGround(QWidget* control, const QColor& ground, const QSize& size, const QRect& at)
{
    auto host = std::make_unique<QWidget>();
    // The host fills itself with the palette's Window colour, so translucent and antialiased parts
    // of a control blend over a known ground, the same for the reference and the painted control.
    host->setAutoFillBackground(true);
    QPalette pal = host->palette();
    pal.setColor(QPalette::Window, ground);
    host->setPalette(pal);
    host->resize(size);
    // The host owns the control from here on and deletes it with itself, so a caller keeps the
    // returned host for as long as it uses its pointer to the control. Parenting before the host
    // is shown also makes the control show along with it.
    control->setParent(host.get());
    control->setGeometry(at);
    return host;
}

// The order in which Qt delivers a double click: the second press arrives as MouseButtonDblClick
// instead of another MouseButtonPress. A handler that counts plain presses therefore sees one, and
// the last release belongs to the double click.
void doubleClick(QWidget* target)
{
    mouse(target, QEvent::MouseButtonPress);
    mouse(target, QEvent::MouseButtonRelease);
    mouse(target, QEvent::MouseButtonDblClick);
    mouse(target, QEvent::MouseButtonRelease);
}

// The text goes to a neighbouring file that is then renamed over the real one, so a reader that
// opens the path while a test runs gets the whole old or the whole new document. The temporary
// stream closes at the end of its statement, before the rename. Each call replaces the document:
// an answer set earlier is gone unless the new text repeats it.
void writeAnswers(const char* json)
{
    std::filesystem::create_directories(core::stateDirectory());
    const auto path = core::stateDirectory() / "test_answers.json";
    std::ofstream(path.string() + ".new") << json;
    std::filesystem::rename(path.string() + ".new", path);
}

// Written in place without the rename of writeAnswers, because SetUp calls it before the core that
// reads the file has started. Calling it later in a test would not reach a core that has already
// read its state.
void writeState(const char* json)
{
    std::filesystem::create_directories(core::stateDirectory());
    std::ofstream(core::stateDirectory() / "state.json") << json;
}

// The stand-in reads its stored state once per HOME, when the window's core
// starts: the state a test needs is seeded before that, by the test's name.
const std::map<std::string, const char*>& seededStates()
{
    // The keys have to equal the names given to TEST_F letter for letter. A renamed test finds no
    // entry here, so SetUp writes nothing for it and it runs on without its seed.
    static const std::map<std::string, const char*> states{
        {"TheLastRemoteIdFillsOnlyABoxThatIsStillEmpty", R"({"texts": {"last_remote_id": "123456789"}})"},
        {"SuggestionsComeFromTheKnownPeersAndChoosingOneDoesNotConnect",
         R"({"peers": {"987654321": {"info": {"username": "ann", "hostname": "lab", "platform": "Linux"}},
                       "111222333": {"info": {"username": "bob", "hostname": "Mini", "platform": "Linux"}}},
             "recent": ["987654321", "111222333"]})"},
        {"RemoteInputInViewModeDimsThePageUntilThePointerLeaves", R"({"options": {"access-mode": "view"}})"},
    };
    return states;
}

// Puts a DesktopTabPage on top of the window and fleet that WindowFleetTest sets up. A test calls
// build(), reaches the parts of the page through home(), connection() and tabs(), changes what the
// core answers with writeAnswers, and waits for the page to follow. What must be there before the
// page exists is seeded in SetUp or written ahead of build().
class HomePageTest : public WindowFleetTest {
protected:
    void SetUp() override
    {
        const auto seeded = seededStates().find(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (seeded != seededStates().end()) {
            writeState(seeded->second);
        }
        // Has to come after writeState: the core starts in the base class's SetUp, and a seed
        // written later would be missed.
        WindowFleetTest::SetUp();
        // Connect requests are handed the fleet's manager, so a connection asked for on the page
        // turns up among the sub-windows that the tests count and read through `fleet`.
        main.registry().get<ConnectRequests>().setMultiWindow(&manager());
    }
    void TearDown() override
    {
        // The page goes before the engine, as a window's page does.
        holder.reset();
        // With the page gone it can't start further work, so what is drained here is what it left
        // behind. This has to be done before the base class takes down what those tasks may still
        // use.
        core::drainCoreTasks(5000);
        WindowFleetTest::TearDown();
    }

    // Can be called again within a test: assigning the new holder deletes the old one, and with it
    // the old page, before the new page is made. The tab controller lives in the registry and is
    // not reset here, so a test that needs fresh tabs removes it itself. Pointers into an earlier
    // page must not be used afterwards.
    DesktopTabPage* build()
    {
        holder = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(holder.get());
        page = new DesktopTabPage(main);
        // Adding the page to the layout makes it a child of the holder, so resetting the holder is
        // what deletes it.
        layout->addWidget(page);
        holder->resize(800, 600);
        holder->show();
        return page;
    }
    DesktopTabController& tabs() { return main.registry().require<DesktopTabController>(); }
    // Searched anew on each call through the whole tree below the page, so it needs a built page.
    // The same holds for connection(), which gives null where a build leaves that part out; the
    // test of the build kinds relies on that.
    DesktopHomePage* home() { return page->findChild<DesktopHomePage*>(); }
    ConnectionPage* connection() { return page->findChild<ConnectionPage*>(); }
    // The request is the third start argument of the sub-window's engine, as JSON text. value()
    // gives an empty string when there are fewer arguments, so a window started without a request
    // fails the comparison instead of reading past the list.
    QString requestOf(qint64 id) { return fleet->engineOf(id)->arguments().value(2); }

    std::unique_ptr<QWidget> holder;
    // Not an owner: it dangles once `holder` is reset, until the next build() sets it.
    DesktopTabPage* page = nullptr;
};

// The first window's page, as it first shows, sets no style sheet: one brings
// in the whole style-sheet engine, about half a megabyte of resident memory
// at every start (bench_startup). The controls paint themselves instead (see
// FirstFrameLooksTest).
TEST_F(HomePageTest, TheFirstFramesPageSetsNoStyleSheet)
{
    build();
    ASSERT_TRUE(waitFor(connection()->lastRemoteIdFetched()));
    // The fetched ID may have queued layout or paint work; one turn of the loop lets it run, so
    // that a style sheet set on the way would be seen too.
    QApplication::processEvents();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // findChildren gives the descendants but not the holder itself, which is why that is appended.
    QList<QWidget*> widgets = holder->findChildren<QWidget*>();
    widgets.append(holder.get());
    for (QWidget* w : widgets) {
        const std::string what = std::string(w->metaObject()->className()) + " " + w->objectName().toStdString();
        EXPECT_TRUE(w->styleSheet().isEmpty()) << what << ": " << w->styleSheet().toStdString();
        // A widget below a styled parent has an empty sheet of its own but still runs on the
        // style-sheet style. Looking at the class of its style catches that case, by name because
        // the class is private to Qt.
        EXPECT_STRNE(w->style()->metaObject()->className(), "QStyleSheetStyle") << what;
    }
}

TEST_F(HomePageTest, TheBoxConnectsToWhatItShowsAndTheMenuToTheOtherKinds)
{
    build();
    QLineEdit* box = connection()->idBox();
    ASSERT_TRUE(waitFor(connection()->lastRemoteIdFetched()));
    box->setFocus();
    // The box groups digits by three for show while the request carries the bare ID: "987 654 321"
    // on screen, "987654321" in the JSON below. Just the start of the request is compared, so
    // further fields may follow the ID.
    typeText(box, QStringLiteral("987654321"));
    EXPECT_EQ(box->text(), QStringLiteral("987 654 321"));
    pressKey(box, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return fleet->subWindowIds().size() == 1; }));
    EXPECT_TRUE(requestOf(1).startsWith(QStringLiteral(R"({"type":1,"id":"987654321",)"))) << requestOf(1).toStdString();

    const struct {
        const char* entry;
        int type;
    } entries[] = {{"Transfer file", 2}, {"View camera", 3}, {"Terminal (beta)", 5}};
    // Serves as both the number of windows and the ID of the newest one. The Return key opened
    // window 1, and each menu entry opens its own: 2 for the file transfer, 3 for the camera, 4
    // for the terminal. requestOf(windows) therefore reads the request of the window just opened.
    int windows = 1;
    for (const auto& entry : entries) {
        QWidget* menu = connection()->openMenu(QPoint(10, 10));
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(connection()->menuOpen());
        // The application's popup menu: lines 20 high in the accent blue's look.
        const QList<QPushButton*> lines = menu->findChildren<QPushButton*>(QStringLiteral("menuEntryButton"));
        ASSERT_EQ(lines.size(), 3);
        for (QPushButton* line : lines) {
            EXPECT_EQ(line->height(), 20) << line->text().toStdString();
        }
        const auto it = std::find_if(lines.begin(), lines.end(), [&](QPushButton* b) {
            return b->text() == QString::fromLatin1(entry.entry);
        });
        ASSERT_NE(it, lines.end()) << entry.entry;
        // The menu is deleted when it closes, which may take a turn of the loop. The guarded
        // pointer turns null then, where the raw `menu` would dangle; waiting for it also makes
        // sure the next round opens a fresh menu.
        QPointer<QWidget> open(menu);
        (*it)->click();
        ASSERT_TRUE(waitUntil([&] { return open.isNull() && !connection()->menuOpen(); })) << entry.entry;
        ++windows;
        ASSERT_TRUE(waitUntil([&] { return fleet->subWindowIds().size() == windows; })) << entry.entry;
        EXPECT_TRUE(requestOf(windows).startsWith(QStringLiteral("{\"type\":%1,\"id\":\"987654321\"").arg(entry.type)))
            << requestOf(windows).toStdString();
    }

    // An empty box asks for nothing; the Connect button then asks the
    // remote-desktop window for a tab of the next ID.
    box->clear();
    connection()->onConnect();
    typeText(box, QStringLiteral("55"));
    click(connection()->connectButton());
    // Collects the IDs of the requests that window 1 has received so far. The arguments may be a
    // JSON text or a structured value, and both are brought to a JSON object. A request without an
    // ID adds an empty string, so it is caught by the same check as one made from an empty box.
    const auto idsAsked = [&] {
        QStringList ids;
        for (const auto& r : receivedBy(1, QStringLiteral("new_remote_desktop"))) {
            const QVariant request = r.arguments;
            const QJsonObject o = QJsonDocument::fromJson(
                request.typeId() == QMetaType::QString ? request.toString().toUtf8()
                                                       : QJsonDocument::fromVariant(request).toJson()).object();
            ids.append(o.value(QStringLiteral("id")).toString());
        }
        return ids;
    };
    // Waiting for "55" gives the check after it its force: the empty box was tried first, so a
    // request from it would normally have arrived by now. That the count stays at four windows
    // shows the ID went to the open remote-desktop window.
    ASSERT_TRUE(waitUntil([&] { return idsAsked().contains(QStringLiteral("55")); })) << idsAsked().join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(idsAsked().contains(QString())) << "nothing for the empty box";
    EXPECT_EQ(fleet->subWindowIds().size(), windows);
}

TEST_F(HomePageTest, TheLastRemoteIdFillsOnlyABoxThatIsStillEmpty)
{
    build();
    ASSERT_TRUE(waitFor(connection()->lastRemoteIdFetched()));
    EXPECT_EQ(connection()->idBox()->text(), QStringLiteral("123 456 789"));

    // Typed before the answer came: the typed text stays. A new window: the
    // first one's tabs and their state go with it.
    holder.reset();
    main.registry().remove<DesktopTabController>();
    build();
    // Typed right after build(), with no wait between, so that the box is already filled when the
    // stored ID arrives. The typed digits are grouped from the right, hence "4 242".
    typeText(connection()->idBox(), QStringLiteral("4242"));
    ASSERT_TRUE(waitFor(connection()->lastRemoteIdFetched()));
    EXPECT_EQ(connection()->idBox()->text(), QStringLiteral("4 242"));
}

TEST_F(HomePageTest, SuggestionsComeFromTheKnownPeersAndChoosingOneDoesNotConnect)
{
    build();
    QLineEdit* box = connection()->idBox();
    box->setFocus();
    // A widget has focus only once its window is active, and activation comes through the event
    // loop, so it is awaited before typing.
    ASSERT_TRUE(waitUntil([&] { return box->hasFocus(); }));
    // Matches the host name "Mini" whatever the case. Of the two seeded peers just 111222333 has
    // it, so the wait below checks both the count and the ID and can't be satisfied by a list with
    // the wrong peer.
    typeText(box, QStringLiteral("MINI"));
    ASSERT_TRUE(waitUntil([&] { return connection()->suggestions().size() == 1 && connection()->suggestions().front()->id == QLatin1String("111222333"); }));
    ASSERT_TRUE(connection()->suggestionList()->isVisible());
    EXPECT_EQ(connection()->suggestionList()->height(), 52);
    EXPECT_LE(connection()->suggestionList()->width(), 319);

    const auto tiles = connection()->suggestionList()->findChildren<AutocompletePeerTile*>();
    ASSERT_EQ(tiles.size(), 1);
    click(tiles.front());
    EXPECT_EQ(box->text(), QStringLiteral("111 222 333"));
    EXPECT_FALSE(box->hasFocus());
    EXPECT_FALSE(connection()->suggestionList()->isVisible());
    EXPECT_TRUE(fleet->subWindowIds().isEmpty()) << "choosing a suggestion does not connect";
}

// A link in a line of text is drawn as plain text with a link's look: as the
// rich-text label drew it, in the window's link colour in either theme, and a
// click on the link (not on the text before it) gives its address.
TEST(LinkLabelTest, LooksAsTheRichTextLinkDidAndOpensOnlyFromTheLink)
{
    const QString before = QStringLiteral(", ");
    const QString text = QStringLiteral("For a faster connection, set up a server of your own");
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        QWidget host;
        applyTheme(&host, mode);
        host.resize(420, 30);
        // Both labels get the same font at a fixed pixel size, so neither the machine's default
        // size nor its scaling of points can make the text of one differ from the other.
        QFont f = host.font();
        f.setPixelSize(14);
        auto* reference = new QLabel(&host);
        reference->setFont(f);
        reference->setTextFormat(Qt::RichText);
        // The reference takes the link colour from the host's palette after the theme was applied,
        // so it changes with the theme. The text before the link stays outside the anchor, as it
        // must in the painted label.
        reference->setText(before.toHtmlEscaped() +
                           QStringLiteral("<a href=\"tip\" style=\"color: %1; text-decoration: underline\">%2</a>")
                               .arg(host.palette().color(QPalette::Link).name(), text.toHtmlEscaped()));
        auto* label = new LinkLabel(&host);
        label->setFont(f);
        label->setLink(QStringLiteral("tip"), text, before);
        EXPECT_EQ(label->sizeHint(), reference->sizeHint()) << themeModeName(mode).toStdString();
        for (QWidget* w : {static_cast<QWidget*>(reference), static_cast<QWidget*>(label)}) {
            w->setGeometry(4, 0, 410, 30);
        }
        const auto [expected, actual] = grabEach(host, reference, label);
        ASSERT_NE(expected, QImage(expected.size(), expected.format())) << "the reference drew nothing";
        // No tolerance: one pixel that differs in one channel fails the theme. The size hints were
        // compared above because the fixed geometry given to both labels would hide a difference
        // there.
        EXPECT_EQ(differingPixels(expected, actual), 0) << themeModeName(mode).toStdString();

        QString opened;
        QObject::connect(label, &LinkLabel::linkActivated, label, [&](const QString& href) { opened = href; });
        const int beforeWidth = QFontMetrics(f).horizontalAdvance(before);
        const int y = label->height() / 2;
        // The first click, at x = 1, falls on the ", " before the link and the second 20 pixels
        // into the link. The order matters: `opened` is not cleared in between, so a link clicked
        // first would leave its address behind and fail the check for the empty string.
        for (const int x : {1, beforeWidth + 20}) {
            mouse(label, QEvent::MouseButtonPress, QPointF(x, y));
            mouse(label, QEvent::MouseButtonRelease, QPointF(x, y));
            EXPECT_EQ(opened, x == 1 ? QString() : QStringLiteral("tip")) << "clicked at " << x;
        }
    }
}

// The suggestions paint their own ground (see FirstFrameLooksTest): the
// rounded ground of the style sheet, in the window's field colour in either
// theme. The style sheet's "palette(base)" read the application's palette,
// white even in the dark theme.
TEST_F(HomePageTest, SuggestionsGroundLooksAsItsStyleSheetDidInTheWindowsTheme)
{
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        QWidget host;
        applyTheme(&host, mode);
        // A grey ground around it, so that its corners show.
        QPalette around = host.palette();
        // Replaces just the Window colour. Base stays as the theme set it, and that is the colour
        // the reference's style sheet is given below.
        around.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
        host.setPalette(around);
        host.setAutoFillBackground(true);
        host.resize(204, 104);
        auto* reference = new QFrame(&host);
        reference->setObjectName(QStringLiteral("suggestions"));
        reference->setAutoFillBackground(true);
        reference->setStyleSheet(QStringLiteral("#suggestions { background: %1; border-radius: 5px; }")
                                     .arg(host.palette().color(QPalette::Base).name()));
        // The reference needs the shadow as well: the whole host is compared, and the two pixels
        // left free around the 200 by 100 frame show the shadow's edge and the rounded corners.
        auto* shadow = new QGraphicsDropShadowEffect(reference);
        shadow->setColor(QColor(0, 0, 0, 77));
        shadow->setBlurRadius(5);
        shadow->setOffset(0, 1);
        reference->setGraphicsEffect(shadow);
        auto* list = new SuggestionList(env(), main.registry().get<FFI>().abModel(), [](const PeerPtr&) {}, &host);
        for (QWidget* w : {static_cast<QWidget*>(reference), static_cast<QWidget*>(list)}) {
            w->setGeometry(2, 2, 200, 100);
        }
        const auto [expected, actual] = grabEach(host, reference, list);
        // Compares the middle of the frame with the grey at the host's corner. Were the style
        // sheet not applied, the frame would fill itself with that same grey, and two empty
        // pictures could pass as equal.
        ASSERT_NE(expected.pixel(100, 50), expected.pixel(0, 0)) << "the reference drew no ground";
        EXPECT_EQ(differingPixels(expected, actual), 0) << "in the " << themeModeName(mode).toStdString() << " theme";
    }
}

TEST_F(HomePageTest, OnlyTheSuggestionRowsInViewAreBuilt)
{
    PeerList many;
    for (int i = 0; i < 1000; ++i) {
        auto p = std::make_shared<Peer>();
        p->id = QString::number(100000000 + i);
        many.append(p);
    }
    // Declared before the list because the list's callback writes to it by reference, so it has to
    // outlive the list.
    PeerPtr chosen;
    SuggestionList list(env(), main.registry().get<FFI>().abModel(), [&](const PeerPtr& p) { chosen = p; });
    list.resize(319, 200);
    list.setPeers(many, true);
    auto rows = list.findChildren<AutocompletePeerTile*>();
    // At a height of 200 four to six rows exist for the thousand peers. The lower bound keeps the
    // test from passing on a list that builds too few rows to fill its view.
    ASSERT_GE(rows.size(), 4);
    EXPECT_LE(rows.size(), 6) << "rows out of view are not built";
    EXPECT_EQ(rows.front()->peer()->id, QStringLiteral("100000000"));

    list.scrollBar()->setValue(list.scrollBar()->maximum());
    // Looked up again, since scrolling may replace the tiles or give them other peers. The last
    // tile is taken as the last row: the IDs run from 100000000, so peer number 1000 is 100000999.
    rows = list.findChildren<AutocompletePeerTile*>();
    EXPECT_LE(rows.size(), 6);
    EXPECT_EQ(rows.back()->peer()->id, QStringLiteral("100000999"));
    click(rows.back());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, QStringLiteral("100000999"));

    // The list has to be shown here, because isVisible() is false for the children of a hidden
    // parent and the spinner could not be seen as showing.
    list.show();
    // With `false` the list shows progress and no rows, even though a peer is passed along. The
    // spinner is read again after the next setPeers, so it is expected to be hidden rather than
    // deleted when the peers are there.
    list.setPeers({std::make_shared<Peer>()}, false);
    EXPECT_TRUE(list.showsProgress());
    EXPECT_TRUE(list.findChildren<AutocompletePeerTile*>().isEmpty());
    auto* spinner = list.findChild<CircularProgress*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(spinner->turning());
    list.setPeers(many, true);
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinner->turning()) << "a hidden indicator does not keep repainting";
}

TEST_F(HomePageTest, TheFirstCheckRunsAtOnceAndAnUnchangedErrorDoesNotRebuild)
{
    build();
    // One turn of the loop, long before a second has passed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(home()->lastCheck().isValid()) << "the first check waits for no period";
    // Waits for the nine digits of the ID with the grouping spaces taken out; the text as shown is
    // eleven characters long.
    ASSERT_TRUE(waitUntil([&] { return home()->idField()->text().remove(QLatin1Char(' ')).size() == 9; }));

    writeAnswers(R"({"main": {"error": "Broken pipe"}})");
    ASSERT_TRUE(waitUntil([&] { return home()->currentCard() == HomeCard::error; }));
    auto* text = home()->cardWidget()->findChild<QLabel*>(QStringLiteral("cardText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Broken pipe"));
    const int builds = home()->cardBuilds();
    const int checks = home()->checksDone();
    // Waits for two more checks rather than one: a check already under way when the counters were
    // read may finish first, but the second begins after that and sees the same error from start
    // to end.
    ASSERT_TRUE(waitUntil([&] { return home()->checksDone() >= checks + 2; }, 10000));
    EXPECT_EQ(home()->cardBuilds(), builds) << "the same error again rebuilds nothing";

    writeAnswers(R"({"main": {"error": ""}})");
    ASSERT_TRUE(waitUntil([&] { return home()->currentCard() != HomeCard::error; }));
}

TEST_F(HomePageTest, AClosedUpdateCardLetsTheErrorShowAndStaysAway)
{
    // Both answers are in place before the page is built. The new version alone brings no update
    // card, so the error shows first; the card comes with the update address set below and then
    // takes the error's place.
    writeAnswers(R"({"update": {"new_version": "2.0.0"}, "main": {"error": "Broken pipe"}})");
    build();
    ASSERT_TRUE(waitUntil([&] { return home()->currentCard() == HomeCard::error; }));
    main.registry().get<StateGlobal>().setUpdateUrl(QStringLiteral("https://pellora.org/release"));
    ASSERT_TRUE(waitUntil([&] { return home()->currentCard() == HomeCard::update; }));
    auto* text = home()->cardWidget()->findChild<QLabel*>(QStringLiteral("cardText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("A new version of Pellora is ready (2.0.0)."));
    auto* button = home()->cardWidget()->findChild<FixedWidthButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->label(), QStringLiteral("Update"));

    auto* close = home()->cardWidget()->findChild<QWidget*>(QStringLiteral("cardClose"));
    ASSERT_NE(close, nullptr);
    click(close);
    ASSERT_TRUE(waitUntil([&] { return home()->currentCard() == HomeCard::error; }));
    // A different address is given, so that the state really changes after the card was closed.
    // Waiting for another check then gives the page the chance to bring the card back; without it
    // the last line could pass before the page had looked.
    main.registry().get<StateGlobal>().setUpdateUrl(QStringLiteral("https://pellora.org/release/2"));
    const int checks = home()->checksDone();
    ASSERT_TRUE(waitUntil([&] { return home()->checksDone() > checks; }));
    EXPECT_EQ(home()->currentCard(), HomeCard::error) << "closed for the rest of the window's life";
}

TEST_F(HomePageTest, TheStatusLineFollowsTheCoreAndTheStoppedService)
{
    build();
    auto* line = connection()->findChild<OnlineStatusWidget*>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->height(), 42);
    ASSERT_TRUE(waitUntil([&] { return line->statusLabel()->text() == QLatin1String("Ready"); }));
    // isVisibleTo asks whether the tip would show if its line did, so the answer does not depend
    // on the state of the window around it.
    EXPECT_TRUE(line->ownServerTip()->isVisibleTo(line));

    writeAnswers(R"({"main": {"status_num": 0}})");
    ASSERT_TRUE(waitUntil([&] { return line->statusLabel()->text() == QLatin1String("Connecting to the network..."); }));
    EXPECT_EQ(line->look().dotColor, 0xFFF5853Bu);
    writeAnswers(R"({"main": {"status_num": 7}})");
    ASSERT_TRUE(waitUntil([&] { return line->statusLabel()->text() == QLatin1String("Not ready. Please check your connection"); }));
    EXPECT_EQ(main.registry().get<StateGlobal>().svcStatus, StateGlobal::SvcStatus::notReady);

    // The core reports a good status again before the service is stopped. The line must still say
    // that the service is not running, so the stopped service outranks the status; and once it is
    // started again, this status is what brings back "Ready".
    writeAnswers(R"({"main": {"status_num": 1}})");
    ASSERT_TRUE(waitFor(options().store(kStopService, true)));
    ASSERT_TRUE(waitUntil([&] { return line->statusLabel()->text() == QLatin1String("Service is not running"); }));
    EXPECT_TRUE(line->startServiceLink()->isVisibleTo(line));
    EXPECT_FALSE(line->ownServerTip()->isVisibleTo(line));

    // The signal is emitted directly with the link's own address, which tests what the link does
    // apart from where it is drawn. Its handler has to clear the stop option, as the last check
    // shows.
    emit line->startServiceLink()->linkActivated(line->startServiceLink()->href());
    ASSERT_TRUE(waitUntil([&] { return line->statusLabel()->text() == QLatin1String("Ready"); }));
    EXPECT_FALSE(options().get(kStopService));
}

TEST_F(HomePageTest, ThePasswordIsADashWithoutRefreshWhenNotOffered)
{
    struct Row {
        const char* approveMode;
        const char* verificationMethod;
        bool offered;
    };
    // The one-time password is offered unless sessions are approved by click or the permanent
    // password is the one in use. The first row, with both settings empty, covers the defaults.
    const Row rows[] = {
        {"", "", true},
        {"click", "", false},
        {"", "use-permanent-password", false},
        {"password", "use-both-passwords", true},
    };
    for (const Row& row : rows) {
        const std::string label = std::string(row.approveMode) + " / " + row.verificationMethod;
        ServerModel& server = main.registry().get<FFI>().serverModel();
        // Both settings are stored before the page is built, so the page starts from this row's
        // values and not from those of the row before.
        ASSERT_TRUE(waitFor(server.setApproveMode(QString::fromLatin1(row.approveMode))));
        ASSERT_TRUE(waitFor(server.setVerificationMethod(QString::fromLatin1(row.verificationMethod))));
        build();
        QLineEdit* field = home()->passwordField();
        // The board fills in steps, so the conditions are awaited together: a text is there, it is
        // no longer the notice that a password is being generated, it is a dash exactly when none
        // is offered, and the refresh button exists exactly when one is.
        ASSERT_TRUE(waitUntil([&] {
            return !field->text().isEmpty() && !field->text().contains(QLatin1String("Generating")) &&
                   (row.offered ? field->text() != QLatin1String("-") : field->text() == QLatin1String("-")) &&
                   (home()->refreshButton() != nullptr) == row.offered;
        })) << label << " shows " << field->text().toStdString();
        // A marker on the clipboard tells "copied nothing" from "copied the dash": where no
        // password is offered, the double click has to leave "before" in place.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        doubleClick(field);
        EXPECT_EQ(QApplication::clipboard()->text(), row.offered ? field->text() : QStringLiteral("before")) << label;
        // Each row ends as TearDown does, with the page first and then the core's tasks, so that
        // work left from this row can't reach the page of the next.
        holder.reset();
        core::drainCoreTasks(5000);
    }
}

TEST_F(HomePageTest, RefreshShowsANewPasswordAndTheIdCopiesAsShown)
{
    build();
    QLineEdit* field = home()->passwordField();
    // A size of six or more rules out the dash, and the refresh button has to exist before it can
    // be clicked. The password is then remembered, so that the wait after the click can tell a new
    // one from the old.
    ASSERT_TRUE(waitUntil([&] { return home()->refreshButton() && field->text().size() >= 6; }));
    const QString first = field->text();
    click(home()->refreshButton());
    ASSERT_TRUE(waitUntil([&] { return field->text() != first && field->text().size() >= 6; }));

    // Two spaces mean that the nine digits are there in three groups. The copy keeps the spaces:
    // it is compared with the text as shown.
    ASSERT_TRUE(waitUntil([&] { return home()->idField()->text().count(QLatin1Char(' ')) == 2; }));
    doubleClick(home()->idField());
    EXPECT_EQ(QApplication::clipboard()->text(), home()->idField()->text());
}

TEST_F(HomePageTest, SettingsOpensOnceMovesOnRequestAndClosesBackToHome)
{
    build();
    ASSERT_NE(page->settingsAction(), nullptr);
    EXPECT_EQ(tabs().keys(), QStringList{QStringLiteral("Home")});
    click(home()->idSettingsButton());
    EXPECT_EQ(tabs().keys(), (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
    EXPECT_EQ(tabs().selectedIndex(), 1);
    auto* settings = qobject_cast<DesktopSettingPage*>(tabs().widget(QStringLiteral("Settings")));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->currentPage(), SettingsTabKey::general);
    // Both tabs show in full in the strip.
    auto* strip = page->body()->strip();
    // The strip may still be growing when the second tab is added, so its width is awaited as well
    // as the number of tabs; at its maximum width nothing of the tabs is cut off.
    ASSERT_TRUE(waitUntil([&] { return strip->tabWidgets().size() == 2 && strip->width() >= strip->maximumWidth(); }))
        << strip->width() << " of " << strip->maximumWidth();

    DesktopTabPage::switchToSettings(main, SettingsTabKey::safety);
    EXPECT_EQ(settings->currentPage(), SettingsTabKey::safety);
    // Going back to Home first makes the next call prove two things: it selects the open Settings
    // tab, and it keeps the same page on the section shown last instead of making a new page on
    // the general one.
    tabs().jumpTo(0);
    DesktopTabPage::onAddSetting(main);
    EXPECT_EQ(tabs().selectedIndex(), 1);
    EXPECT_EQ(tabs().widget(QStringLiteral("Settings")), settings) << "the open page is kept";
    EXPECT_EQ(settings->currentPage(), SettingsTabKey::safety);

    tabs().closeBy(QStringLiteral("Settings"));
    EXPECT_EQ(tabs().keys(), QStringList{QStringLiteral("Home")});
    EXPECT_EQ(tabs().selectedIndex(), 0);
    click(home()->editButton());
    // Looked up anew, since closing the tab ended the use of the first page and `settings` must
    // not be read any more.
    auto* again = qobject_cast<DesktopSettingPage*>(tabs().widget(QStringLiteral("Settings")));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->currentPage(), SettingsTabKey::safety) << "the pencil opens Security";
}

TEST_F(HomePageTest, BuildsThatOnlyAcceptOrOnlyConnectLeaveTheirPartsOut)
{
    // Written before build(), because the kind of build decides which parts the page creates at
    // all. The absent ones are therefore null here and not merely hidden.
    writeAnswers(R"({"build": {"incoming_only": true}})");
    build();
    EXPECT_EQ(connection(), nullptr);
    EXPECT_EQ(page->settingsAction(), nullptr);
    EXPECT_NE(page->sizePolicy(), nullptr);
    EXPECT_EQ(home()->leftPane()->width(), 280);
    EXPECT_NE(home()->leftPane()->findChild<OnlineStatusWidget*>(), nullptr);
    // The window follows the pane's content: a card that comes makes it taller.
    IncomingOnlySizePolicy* policy = page->sizePolicy();
    // The policy starts from a fixed placeholder size. `before` would record that instead of the
    // pane's real height if it were read ahead of the first measurement.
    ASSERT_TRUE(waitUntil([&] { return policy->content() != IncomingOnlySizePolicy::kInitialContent; }));
    const int before = policy->content().height();
    // The build kind is repeated because the new document replaces the old one whole; without it
    // the core would no longer answer as an incoming-only build.
    writeAnswers(R"({"build": {"incoming_only": true}, "main": {"error": "A longer error that takes a few lines of the card"}})");
    ASSERT_TRUE(waitUntil([&] { return policy->content().height() > before; }));
    // The window is the content plus 2 in width and 38 in height: a pane 280 wide gives a window
    // 282 wide, which the check after the next error relies on.
    EXPECT_EQ(policy->homeSize(), policy->content() + QSize(2, 38));
    // The pane keeps its width whatever a card asks for: an error without a
    // place to break it is clipped, the window stays 282 wide.
    const int wrapped = policy->content().height();
    writeAnswers(R"({"build": {"incoming_only": true}, "main": {"error": "Cannot_reach_the_rendezvous_server_at_relay.example.invalid:21116_now, so nothing can connect to this computer until the server answers again"}})");
    // Waits for a different height and not for a taller one, since a text that can't be wrapped in
    // the same way may need fewer lines than the one before.
    ASSERT_TRUE(waitUntil([&] { return policy->content().height() != wrapped; }));
    EXPECT_EQ(policy->content().width(), 280);
    EXPECT_EQ(policy->homeSize().width(), 282);
    // Settings makes room and lets the window be resized; closing it fits Home again.
    QWidget* top = WindowOps(main).window();
    ASSERT_NE(top, nullptr);
    click(home()->idSettingsButton());
    ASSERT_TRUE(waitUntil([&] { return top->size() == QSize(768, 600); })) << top->width() << "x" << top->height();
    // A window whose smallest and largest sizes are equal can't be resized. The two must differ
    // while Settings is open and be the same once Home is fitted again.
    EXPECT_NE(top->minimumSize(), top->maximumSize()) << "resizable";
    tabs().closeBy(QStringLiteral("Settings"));
    ASSERT_TRUE(waitUntil([&] { return top->size() == policy->homeSize(); })) << top->width() << "x" << top->height();
    EXPECT_EQ(top->minimumSize(), top->maximumSize()) << "fixed";
    // The page of the first kind goes before the answers change, so it doesn't see a build kind
    // other than the one it was made for.
    holder.reset();

    writeAnswers(R"({"build": {"outgoing_only": true}})");
    build();
    ASSERT_NE(connection(), nullptr);
    EXPECT_EQ(connection()->findChild<OnlineStatusWidget*>(), nullptr);
    EXPECT_EQ(home()->idField(), nullptr);
    EXPECT_EQ(home()->passwordField(), nullptr);
    EXPECT_EQ(page->sizePolicy(), nullptr);
    EXPECT_EQ(home()->leftPane()->width(), 200);
    auto* tip = home()->findChild<QLabel*>(QStringLiteral("deskTip"));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QStringLiteral("This is a build for outgoing connections only: you can connect to others, but others cannot connect to you."));
    auto* gear = home()->findChild<QWidget*>(QStringLiteral("outgoingSettings"));
    ASSERT_NE(gear, nullptr);
    click(gear);
    EXPECT_EQ(tabs().keys(), (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
}

TEST_F(HomePageTest, FullScreenTakesTheResizeEdgesAndLeavingGivesThemBackUnlessMaximized)
{
    // The tab bar asks the window whether it is maximized a moment after it
    // starts, and that answer may land anywhere in this test: the window
    // manager answers from the real window, which is maximized whenever the
    // events below say so.
    answerAsMainWindow();
    build();
    StateGlobal& state = main.registry().get<StateGlobal>();
    // Sends an event the way the window manager's channel delivers it and waits until it has been
    // handled, so the state can be read on the next line. A failed ASSERT leaves just this lambda;
    // the test goes on to its own checks.
    const auto windowEvent = [this](const char* name) {
        ASSERT_TRUE(test_support::callAndWait(main.platformMessenger(), engine::channels::windowManager(),
                                              QStringLiteral("onEvent"),
                                              QVariantMap{{QStringLiteral("eventName"), QString::fromLatin1(name)}}))
            << name;
    };
    windowEvent("enter-full-screen");
    EXPECT_EQ(state.resizeEdgeSize, 0);
    windowEvent("leave-full-screen");
    EXPECT_EQ(state.resizeEdgeSize, 5);
    // The window's real state is set along with the event, so that a late question from the tab
    // bar gets the same answer as the event gave. Leaving full screen then finds the window
    // maximized, and the edges stay at 0 instead of going back to 5.
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
    windowEvent("maximize");
    ASSERT_TRUE(state.isMaximized.value());
    windowEvent("enter-full-screen");
    windowEvent("leave-full-screen");
    EXPECT_EQ(state.resizeEdgeSize, 0);
}

// The card's title stays on one line: its font shrinks to the room, down to 12.
TEST_F(HomePageTest, TheConnectionTitleShrinksToFitDownToTwelve)
{
    build();
    auto* title = connection()->findChild<TitleFitLabel*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(waitUntil([&] { return title->isVisible() && title->width() > 0; }));
    EXPECT_EQ(title->font().pixelSize(), 19) << "there is room at first";
    // The rooms run from narrow to hopeless to ample: at 150 the font has to shrink, at 20 it
    // stops at the floor of 12 although the text can't fit, and at 600 it has to grow back to 19,
    // so shrinking is not one-way.
    const struct {
        int width;
        int lowest, highest;
    } rooms[] = {{150, 12, 18}, {20, 12, 12}, {600, 19, 19}};
    for (const auto& room : rooms) {
        title->resize(room.width, title->height());
        EXPECT_GE(title->font().pixelSize(), room.lowest) << room.width;
        EXPECT_LE(title->font().pixelSize(), room.highest) << room.width;
        // At the floor the text may be wider than its room, so the fit is checked just where the
        // row asks for more than 12: here that is the 600 one, with its 19.
        if (room.lowest > 12) {
            EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), room.width) << room.width;
        }
    }
}

// The colour of an icon's most opaque pixel: its ink.
QRgb mostOpaqueColour(const QPixmap& pixmap)
{
    // Brings the pixmap to eight bits a channel without premultiplied alpha, so a half-transparent
    // edge pixel doesn't read as a darker colour than the icon's ink.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // An invalid QColor reports full alpha, so the first pixel could not win by the
            // comparison alone; the second condition lets it in. Of equally opaque pixels the
            // first one found is kept.
            if (c.alpha() > ink.alpha() || !ink.isValid()) {
                ink = c;
            }
        }
    }
    // rgb() sets the alpha to opaque, which makes the result comparable with the rgb() of a
    // palette colour.
    return ink.rgb();
}

TEST_F(HomePageTest, TheRefreshIconTakesTheTitleColourWhileHovered)
{
    build();
    auto* refresh = qobject_cast<AnimatedRotationWidget*>(home()->refreshButton());
    ASSERT_NE(refresh, nullptr);
    const auto inkOf = [](const QPixmap& pixmap) { return mostOpaqueColour(pixmap); };
    const QRgb idle = inkOf(refresh->content());
    // At rest a grey apart from the title colour that still stands out from
    // the ground by 3:1 (light grey would not on a light ground).
    EXPECT_NE(idle, refresh->palette().color(QPalette::WindowText).rgb());
    EXPECT_GE(test_support::contrast(refresh->palette().color(QPalette::Window).rgb(), idle), 3.0)
        << "grey at rest, yet readable";
    // Hovering is played by sending the enter and leave events directly, so the test needs no real
    // pointer and is not disturbed by where one happens to be.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(refresh, &enter);
    EXPECT_EQ(inkOf(refresh->content()), refresh->palette().color(QPalette::WindowText).rgb());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(refresh, &leave);
    EXPECT_EQ(inkOf(refresh->content()), idle);
}

// The boards' icons are drawn once per colour and kept: after each theme
// change and hover, each shows the colour of the theme in force then.
TEST_F(HomePageTest, TheBoardsIconsFollowTheThemeAndTheHover)
{
    build();
    QToolButton* buttons[] = {qobject_cast<QToolButton*>(home()->idSettingsButton()),
                              qobject_cast<QToolButton*>(home()->editButton())};
    const auto inkOf = [](QToolButton* button) {
        return mostOpaqueColour(button->icon().pixmap(button->iconSize()));
    };
    std::map<ThemeMode, QRgb> atRest;
    // Light comes twice on purpose: the third round draws on icons kept from the first and shows
    // whether the change to dark and back left the wrong ones in use.
    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark, ThemeMode::light}) {
        applyTheme(holder.get(), mode);
        for (QToolButton* button : buttons) {
            ASSERT_NE(button, nullptr);
            const std::string what = button->objectName().toStdString() + " " + themeModeName(mode).toStdString();
            const QRgb title = button->palette().color(QPalette::WindowText).rgb();
            const QRgb rest = inkOf(button);
            EXPECT_NE(rest, title) << what;
            if (mode == ThemeMode::dark) {
                EXPECT_EQ(rest, qRgb(0xB0, 0xB0, 0xB0)) << what << ": light grey on the dark ground";
            }
            // emplace leaves an existing entry alone and reports false, so the first round in a
            // theme records its colour and a later one is compared with it.
            if (!atRest.emplace(mode, rest).second) {
                EXPECT_EQ(rest, atRest[mode]) << what << ": the same as before in this theme";
            }
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QApplication::sendEvent(button, &enter);
            EXPECT_EQ(inkOf(button), title) << what << " hovered";
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(button, &leave);
            EXPECT_EQ(inkOf(button), rest) << what << " left";
        }
    }
    EXPECT_NE(atRest[ThemeMode::light], atRest[ThemeMode::dark]);
}

TEST_F(HomePageTest, RemoteInputInViewModeDimsThePageUntilThePointerLeaves)
{
    writeAnswers(R"({"main": {"remote_input": true}})");
    build();
    RemoteBlock* block = home()->block();
    // The seeded view mode and the remote input in the answers are both in place by now. Entering
    // the block makes it ask the core, so the mask comes later and is awaited; the layer itself
    // may not exist until then, hence the null check in the wait.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(block, &enter);
    ASSERT_TRUE(waitUntil([&] { return block->maskLayer() && block->maskLayer()->isVisible(); }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(block, &leave);
    ASSERT_TRUE(waitUntil([&] { return !block->maskLayer()->isVisible(); }));

    // Coming back to the front asks again.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return block->maskLayer()->isVisible(); }));
}

// The rule between the panes paints its ground in bands without a style sheet:
// it must look exactly as the style-sheeted line did, over a light and a dark
// ground, along a length that ends inside a band.
TEST(PaneRuleTest, LooksAsTheStyleSheetedLineDid)
{
    const QString sheet = QStringLiteral("color: rgba(128, 128, 128, 60); background: rgba(128, 128, 128, 60);");
    constexpr int kLength = 301;
    for (const QColor ground : {QColor(Qt::white), QColor(0x1f, 0x1f, 0x24)}) {
        for (const Qt::Orientation orientation : {Qt::Vertical, Qt::Horizontal}) {
            const bool vertical = orientation == Qt::Vertical;
            // The line is one pixel thick, in the middle of a host seven pixels across, so paint
            // that strays to either side shows up in the comparison as well.
            const QRect at = vertical ? QRect(3, 0, 1, kLength) : QRect(0, 3, kLength, 1);
            const QSize size = vertical ? QSize(7, kLength) : QSize(kLength, 7);
            auto hostFor = [&](QFrame* line) { return onGround(line, ground, size, at); };
            auto* reference = new QFrame;
            reference->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
            reference->setStyleSheet(sheet);
            const auto referenceHost = hostFor(reference);
            const auto ruleHost = hostFor(new PaneRule(orientation));
            const QImage expected = referenceHost->grab().toImage();
            const QImage painted = ruleHost->grab().toImage();
            ASSERT_EQ(expected.size(), painted.size());
            // (3, 0) or (0, 3) lies on the line and (0, 0) on the bare ground. If they were equal
            // the reference would be empty, and a rule that paints nothing would pass.
            ASSERT_NE(expected.pixel(at.topLeft()), expected.pixel(0, 0)) << "the reference drew no line";
            for (int y = 0; y < expected.height(); ++y) {
                for (int x = 0; x < expected.width(); ++x) {
                    ASSERT_EQ(expected.pixel(x, y), painted.pixel(x, y))
                        << "at " << x << "," << y << (vertical ? " vertical" : " horizontal") << " on "
                        << ground.name().toStdString();
                }
            }
        }
    }
}

// The first window's page sets no style sheet: one would bring in the whole
// style-sheet engine at every start. The controls that had one paint
// themselves instead, and each must look exactly as its style sheet made it
// look, on a light and a dark ground.
TEST(FirstFrameLooksTest, PaintedControlsLookAsTheirStyleSheetsDid)
{
    QPixmap glyph(14, 14);
    glyph.fill(Qt::transparent);
    {
        // The painter lives in a block of its own because it has to end before the pixmap it draws
        // on is copied and scaled for the icons.
        QPainter p(&glyph);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0x33, 0x33, 0x33));
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF({QPointF(2, 4), QPointF(12, 4), QPointF(7, 10)}));
    }
    // Applies the same settings to the reference bar and to the painted one, so that their style
    // is the one difference left between them. The hover attribute is needed for the hovered look
    // that is compared later.
    const auto tabBar = [&glyph](QTabBar* bar) {
        bar->setDrawBase(false);
        bar->setExpanding(false);
        bar->setIconSize(QSize(18, 18));
        bar->setFixedHeight(32);
        bar->setUsesScrollButtons(false);
        bar->setAttribute(Qt::WA_Hover);
        for (int i = 0; i < 3; ++i) {
            bar->addTab(QIcon(glyph.scaled(18, 18)), QString());
        }
        return bar;
    };
    const QColor accent(0x00, 0x71, 0xFF);
    // Each row makes a new control per call, without a parent, and onGround then takes it over.
    // Where `then` is set, the row is compared a second time with that action done to both
    // controls.
    struct Row {
        const char* name;
        QSize size;
        std::function<QWidget*()> reference;
        std::function<QWidget*()> painted;
        // How far a pixel may differ in a channel: only the outline's corners,
        // where the style-sheet engine painted each arc over the ends of the
        // straight edges.
        int tolerance = 0;
        bool sizedByHint = true;
        std::function<void(QWidget*)> then = nullptr;
    };
    const Row rows[] = {
        {"connect button", QSize(90, 28),
         [] {
             auto* b = new QPushButton(QStringLiteral("Connect"));
             b->setObjectName(QStringLiteral("connect"));
             b->setStyleSheet(QStringLiteral("#connect { background: #0071FF; color: white; border: none; "
                                             "border-radius: 5px; padding: 0 16px; }"));
             return b;
         },
         [] { return new FilledButton(QStringLiteral("Connect"), QColor(0x00, 0x71, 0xFF)); }},
        {"outlined tool button", QSize(28, 28),
         [&glyph] {
             auto* b = new QToolButton;
             b->setObjectName(QStringLiteral("more"));
             b->setStyleSheet(
                 QStringLiteral("#more { border: 1px solid rgba(128, 128, 128, 90); border-radius: 5px; }"));
             b->setIcon(glyph);
             b->setIconSize(QSize(14, 14));
             return b;
         },
         [&glyph] {
             auto* b = new OutlinedToolButton;
             b->setIcon(glyph);
             b->setIconSize(QSize(14, 14));
             return b;
         },
         32, false},
        {"tab bar", QSize(200, 32),
         [&] {
             QTabBar* bar = tabBar(new QTabBar);
             bar->setStyleSheet(QStringLiteral("QTabBar::tab { border: none; background: transparent; padding: 3px "
                                               "10px; margin: 0; } QTabBar::tab:selected { border-bottom: 2px "
                                               "solid %1; } QTabBar::tab:hover:!selected { background: "
                                               "rgba(128,128,128,40); }")
                                    .arg(accent.name()));
             return bar;
         },
         [&] {
             QTabBar* bar = tabBar(new QTabBar);
             auto* style = new UnderlinedTabStyle([accent](const QWidget*) { return accent; });
             // setStyle does not take ownership of a style, so the bar is made its parent and it
             // goes with the bar.
             style->setParent(bar);
             bar->setStyle(style);
             return bar;
         },
         0, true,
         [](QWidget* w) {
             // The first tab added is the selected one, so the third is hovered: the style sheet
             // gives a hovered look just to tabs that are not selected. The enter event names an
             // old position outside the bar, and the move then stays on the tab.
             auto* bar = static_cast<QTabBar*>(w);
             const QPointF at = bar->tabRect(2).center();
             QHoverEvent enter(QEvent::HoverEnter, at, at, QPointF(-1, -1));
             QApplication::sendEvent(bar, &enter);
             QHoverEvent move(QEvent::HoverMove, at, at, at);
             QApplication::sendEvent(bar, &move);
         }},
    };
    for (const QColor ground : {QColor(Qt::white), QColor(0x1f, 0x1f, 0x24)}) {
        for (const Row& row : rows) {
            for (const bool after : {false, true}) {
                if (after && !row.then) {
                    continue;
                }
                const std::string what = std::string(row.name) + (after ? " (hovered)" : "") + " on " +
                                         ground.name().toStdString();
                auto hostFor = [&](QWidget* control) {
                    // The host is four pixels larger than the control and sets it in by two, so
                    // paint outside the control's own rectangle is compared too.
                    auto host = onGround(control, ground, row.size + QSize(4, 4), QRect(QPoint(2, 2), row.size));
                    // Shown before `then` runs, because the hover action asks the bar for the
                    // place of a tab, which needs the bar to be laid out.
                    host->show();
                    if (after) {
                        row.then(control);
                    }
                    return host;
                };
                QWidget* reference = row.reference();
                QWidget* painted = row.painted();
                const auto referenceHost = hostFor(reference);
                const auto paintedHost = hostFor(painted);
                if (row.sizedByHint) {
                    EXPECT_EQ(reference->sizeHint(), painted->sizeHint()) << what;
                }
                const QImage expected = referenceHost->grab().toImage();
                const QImage actual = paintedHost->grab().toImage();
                ASSERT_EQ(expected.size(), actual.size()) << what;
                int worst = 0;
                const int differ = differingPixels(expected, actual, row.tolerance, &worst);
                // Counts just the pixels beyond the row's tolerance, and there may be none.
                // `worst` holds the largest difference met, so a failure tells a slight miss from
                // a wrong colour.
                EXPECT_EQ(differ, 0) << what << ": worst " << worst;
            }
        }
    }
}

// The home page's grounds and outlines are painted a band of rows at a time,
// so that the raster engine keeps their fills on the painting thread: each
// must come out exactly as painted in one go, including a last band cut
// short and an area that does not start at the top.
TEST(BandedPaintTest, PaintsTheSamePixelsAsOneGo)
{
    struct Row {
        const char* name;
        QRect area;
        std::function<void(QPainter&, const QRect&)> paint;
    };
    // Runs across the full width of 173 and not downwards, so each row of pixels repeats the same
    // colours and a band painted with a shifted gradient shows at its edge.
    QLinearGradient gradient(0, 0, 173, 0);
    gradient.setColorAt(0, QColor(0xFFE242BC));
    gradient.setColorAt(1, QColor(0xFFF4727C));
    const Row rows[] = {
        {"antialiased rounded outline", QRect(0, 0, 173, 149),
         [](QPainter& p, const QRect& r) {
             p.setRenderHint(QPainter::Antialiasing);
             p.setPen(QPen(QColor(128, 128, 128, 60), 1));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 13, 13);
         }},
        {"gradient ground", QRect(0, 0, 173, 149), [&](QPainter& p, const QRect& r) { p.fillRect(r, gradient); }},
        {"translucent rule, twice", QRect(5, 7, 1, 301),
         [](QPainter& p, const QRect& r) {
             // Translucent paint shows bands that overlap or leave a gap. On white a channel goes
             // from 255 to about 225 and then to about 202 after the two fills; a row of pixels
             // painted by two bands would get four fills and come out darker.
             p.fillRect(r, QColor(128, 128, 128, 60));
             p.fillRect(r, QColor(128, 128, 128, 60));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // right() and bottom() are the last pixels inside, so adding 3 leaves two free beyond the
        // area: the 173 by 149 area gets a picture of 175 by 151. Paint that runs over the end
        // would be seen there.
        const QSize size(row.area.right() + 3, row.area.bottom() + 3);
        QImage once(size, QImage::Format_ARGB32_Premultiplied);
        once.fill(Qt::white);
        const QImage blank = once;
        QImage banded = once;
        {
            QPainter p(&once);
            row.paint(p, row.area);
        }
        {
            QPainter p(&banded);
            // The callback paints the whole area for each band and ignores where the band lies, so
            // it is up to paintInBands to keep each pass to its own rows. An outline therefore
            // keeps its shape and is not drawn as a small box per band.
            paintInBands(p, row.area, [&](QPainter& band) { row.paint(band, row.area); });
        }
        // Two untouched pictures would be equal as well, so the reference has to differ from the
        // white one first. Both painters have ended by now, which they must before their images
        // are compared.
        ASSERT_NE(once, blank) << "nothing was painted";
        EXPECT_EQ(once, banded);
    }
}

} // namespace
} // namespace app::test
