// The file-transfer page offscreen over the test peer: both panes list their
// folders, header clicks sort, typed letters jump, clicks select, Receive
// makes a job card that ends finished with the file on this side, and an
// existing file asks the overwrite question.

#include "pages/tools/file_manager_page.h"

#include "core/stand_in.h"
#include "widgets/base/delayed_tooltip.h"
#include "services/theme/my_theme.h"
#include "widgets/files/file_manager_view.h"
#include "widgets/base/menu_button.h"
#include "engine/engine.h"
#include "engine/plugins/drop_target.h"
#include "engine/plugins/system_plugins.h"
#include "models/shell/desktop_tab_controller.h"
#include "gallery_test_support.h"
#include "models/session/ffi.h"
#include "models/files/job_controller.h"
#include "models/session/keep_awake.h"
#include "test_support/temp_home.h"
#include "tests/menu_lines.h"
#include "tests/plain_text_checks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QToolButton>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace app {
namespace {

namespace fs = std::filesystem;
using test::S;
using test_support::waitUntil;

using test::menuLines;

// Clicks the shown OK of a question in the page's own overlay, if there is one.
bool clickPageOk(FileManagerPage* page)
{
    // Looks below the page alone, so an OK elsewhere in the window is left untouched. Returning
    // false instead of failing lets callers poll: they call it again until the question has
    // appeared.
    for (QPushButton* b : page->findChildren<QPushButton*>(S("OK"))) {
        if (b->isVisible()) {
            b->click();
            return true;
        }
    }
    return false;
}

// The names in row order, as a copy. It is taken anew for each check, since a sort, a filter or a
// reload changes the rows.
QStringList names(FileManagerView* pane)
{
    QStringList out;
    for (int r = 0; r < pane->listModel()->rowCount(); ++r) {
        out << pane->listModel()->entryAt(r)->name;
    }
    return out;
}

// A job's action button: our picture in white on the theme's accent, its
// tooltip the action's name, and no text a font has to draw.
void expectJobButton(QToolButton* button, const QString& picture, const QString& tip)
{
    // The ASSERTs here leave this helper and not the test that called it, so a caller goes on to
    // its next line after such a failure.
    auto* menuButton = qobject_cast<MenuButton*>(button);
    ASSERT_NE(menuButton, nullptr) << tip.toStdString();
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_EQ(menuButton->tooltipText(), tip);
    const QColor accent = QColor::fromRgba(themePaletteAt(button).accent);
    EXPECT_EQ(menuButton->background(), accent);
    const QSize size = button->iconSize();
    ASSERT_FALSE(button->icon().isNull());
    // Icons have no comparison of their own, so both are drawn at the button's icon size and the
    // images compared pixel by pixel.
    EXPECT_EQ(button->icon().pixmap(size).toImage(), tintedPicture(picture, Qt::white, size.width()).pixmap(size).toImage())
        << tip.toStdString();
    // In sight in the job list, whatever the card's texts ask for.
    QWidget* list = button;
    // Climbs the parents to the scroll area around the card; it ends with null when the button
    // lies in none.
    while (list != nullptr && qobject_cast<QScrollArea*>(list) == nullptr) {
        list = list->parentWidget();
    }
    ASSERT_NE(list, nullptr);
    QWidget* viewport = static_cast<QScrollArea*>(list)->viewport();
    // The button's rectangle in the viewport's coordinates. All of it has to lie inside, so a
    // button pushed partly out of the list by a long text fails too.
    const QRect at(button->mapTo(viewport, QPoint(0, 0)), button->size());
    EXPECT_TRUE(viewport->rect().contains(at)) << tip.toStdString() << " at " << at.x() << "+" << at.width() << " of "
                                               << viewport->width();
}

// Sends the press and the release straight to the viewport, which is where a table view takes its
// mouse events. Both are handled before this returns, so the selection can be checked on the next
// line. Selecting is left to the page's own handling, with the modifiers passed on as they are.
void clickRow(FileManagerView* pane, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTableView* list = pane->list();
    const QRect rect = list->visualRect(pane->listModel()->index(row, 0));
    QMouseEvent press(QEvent::MouseButtonPress, rect.center(), list->viewport()->mapToGlobal(rect.center()),
                      Qt::LeftButton, Qt::LeftButton, modifiers);
    // On a release the button that caused it is named, but the set of buttons still held is
    // already empty.
    QMouseEvent release(QEvent::MouseButtonRelease, rect.center(), list->viewport()->mapToGlobal(rect.center()),
                        Qt::LeftButton, Qt::NoButton, modifiers);
    QApplication::sendEvent(list->viewport(), &press);
    QApplication::sendEvent(list->viewport(), &release);
}

// Opens the file manager page in a gallery window for each test, over a peer whose files lie in
// the same temporary HOME. SetUp leaves page_ ready with the remote pane listed; the tests act
// through its widgets and check both the page and the disk. Subclasses change the peer by
// overriding peerKeys and filesFolder.
class FileManagerPageTest : public ::testing::Test {
protected:
    // The test peer's keys besides its files' root.
    virtual std::string peerKeys() const { return R"("asks": [], "version": "1.3.3")"; }
    // Where the peer's home folder lies in the test HOME.
    virtual std::string filesFolder() const { return "peer"; }

    // The order matters: the files and the answers are on disk before the page connects, and the
    // plugins are registered before the page that uses them is made. An ASSERT that fails here
    // skips the test's body, though TearDown still runs.
    void SetUp() override
    {
        // This is the folder the remote pane lists first, which need not be the served root:
        // writeAnswers gives "peer" as the root even where filesFolder() is "peer/C".
        const fs::path files = home_.path() / filesFolder();
        fs::create_directories(files / "docs");
        std::ofstream(files / "readme.txt") << "hello";
        std::ofstream(files / "big.bin") << std::string(4096, 'b');
        std::ofstream(files / "apple.txt") << "a";
        writeAnswers();
        // The window's plugins the page uses, as a session window has them.
        engine::Engine& e = gallery_.engine();
        engine::DropTargetPlugin::registerWith(e.registrarForPlugin(QLatin1String(engine::DropTargetPlugin::kPluginKey)));
        awake_ = engine::KeepAwakePlugin::registerWith(
            e.registrarForPlugin(QLatin1String(engine::KeepAwakePlugin::kPluginKey)));
        QObject::connect(&gallery_, &GalleryWindow::opened, [this] { opened_ = true; });
        gallery_.open(*findGalleryEntry(S("FileManagerPage")));
        ASSERT_TRUE(waitUntil([&] { return opened_; }, 15000));
        ASSERT_TRUE(waitUntil([&] { return (page_ = gallery_.window()->findChild<FileManagerPage*>()) != nullptr; }));
        // Four rows are docs, readme.txt, big.bin and apple.txt from above. A file added there
        // needs this number changed, or each test fails in its SetUp, and the row numbers used in
        // the tests shift with it.
        ASSERT_TRUE(waitUntil([&] { return page_->remotePane()->listModel()->rowCount() == 4; }, 10000));
    }

    void TearDown() override
    {
        // Runs while the window and its HOME still exist, as both are members of the fixture. It
        // must also work for tests that have deleted the page or closed its session themselves, so
        // it does not touch page_.
        EXPECT_TRUE(test::closeEntry(gallery_, *findGalleryEntry(S("FileManagerPage"))));
    }

    // The peer's keys, its files' root and `fileKeys` more of the "files" area.
    void writeAnswers(const std::string& fileKeys = "")
    {
        fs::create_directories(core::stateDirectory());
        // Writes the file from the start on each call, so keys from an earlier call are gone
        // unless given again. With one more key the result reads {"peer": {"asks": [], "version":
        // "1.3.3"}, "files": {"root": "HOME/peer", "transfer_error": "..."}}, HOME being the
        // test's folder. The comma is added just when fileKeys is not empty, which keeps the JSON
        // valid.
        std::ofstream(core::stateDirectory() / "test_answers.json")
            << R"({"peer": {)" + peerKeys() + R"(}, "files": {"root": ")" + (home_.path() / "peer").string() + R"(")"
                   + (fileKeys.empty() ? "" : ", " + fileKeys) + "}}";
    }

    // One of the application's popup menus, shown by the pane.
    PopupMenu* shownPopup(FileManagerView* pane, const QString& name)
    {
        // Polls, as the menu may come up after the call that asked for it. The result of waitUntil
        // is not needed: a menu that never shows leaves shown null, and callers check for that
        // before using the menu.
        PopupMenuRoute* shown = nullptr;
        waitUntil([&] {
            for (PopupMenuRoute* menu : pane->findChildren<PopupMenuRoute*>(name)) {
                if (menu->isVisible()) {
                    shown = menu;
                }
            }
            return shown != nullptr;
        });
        return shown ? shown->menu() : nullptr;
    }

    // Drags local paths from another application onto `target`'s middle:
    // the window's view gets the drag and the drop, as from a file manager.
    void dropOn(QWidget* target, const QStringList& paths)
    {
        auto* view = qobject_cast<QWidget*>(gallery_.engine().view());
        QList<QUrl> urls;
        for (const QString& p : paths) {
            urls << QUrl::fromLocalFile(p);
        }
        QMimeData data;
        data.setUrls(urls);
        // The events go to the engine's view and not to the target, so the target's middle is
        // turned into a screen position and then into one of the view. That position is what tells
        // the panes apart.
        const QPointF at = view->mapFromGlobal(target->mapToGlobal(target->rect().center()));
        // Both events point to data without owning it. They are sent and handled before this
        // method returns, so the local object lives long enough.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &drop);
    }

    QString inHome(const char* relative) const { return QString::fromStdString((home_.path() / relative).string()); }

    // Members are made in this order and destroyed in reverse: HOME has to be in place before the
    // gallery window starts its engine, and must outlast it.
    test::CoreTempHome home_;
    GalleryWindow gallery_{S("123456789")};
    // Given by registerWith in SetUp and not deleted here. Tests read it to see whether the
    // computer is being kept awake.
    engine::KeepAwakePlugin* awake_ = nullptr;
    bool opened_ = false;
    // Found among the window's widgets and not owned by the fixture. A test that deletes the page
    // must not use this pointer afterwards.
    FileManagerPage* page_ = nullptr;
};

TEST_F(FileManagerPageTest, ListsSortSelectAndJump)
{
    FileManagerView* remote = page_->remotePane();
    // The order after opening: the folder first, then the files by name. The row numbers in the
    // tests below rest on it: 0 docs, 1 apple.txt, 2 big.bin, 3 readme.txt.
    EXPECT_EQ(names(remote), QStringList({S("docs"), S("apple.txt"), S("big.bin"), S("readme.txt")}));
    EXPECT_EQ(remote->list()->verticalHeader()->defaultSectionSize(), 30);
    EXPECT_EQ(remote->list()->horizontalHeader()->height(), 25);
    // Row 2 is big.bin with its 4096 bytes, and 4096 / 1024 gives 4.00.
    EXPECT_EQ(remote->listModel()->data(remote->listModel()->index(2, 2)).toString(), S("4.00 KB"));
    EXPECT_TRUE(test::showsNow(gallery_.window(), S("noJobs")));
    // The platform's picture takes the spinner's place once the core names it.
    EXPECT_TRUE(waitUntil([&] { return test::showsNow(remote, S("platformImage")); }));
    EXPECT_FALSE(remote->findChild<QLabel*>(S("platformImage"))->pixmap().isNull());
    EXPECT_FALSE(test::showsNow(remote, S("platformWait")));

    // Size, then size again: folders first either way.
    QHeaderView* header = remote->list()->horizontalHeader();
    // The header's own signal stands for the click. The first one on the size column puts the
    // largest first: 4096, 5 and 1 bytes; the second turns that round. The folder stays on top
    // both times.
    emit header->sectionClicked(2);
    EXPECT_EQ(names(remote), QStringList({S("docs"), S("big.bin"), S("readme.txt"), S("apple.txt")}));
    emit header->sectionClicked(2);
    EXPECT_EQ(names(remote), QStringList({S("docs"), S("apple.txt"), S("readme.txt"), S("big.bin")}));
    // Back to the order by name, which the row numbers below need.
    emit header->sectionClicked(0);

    // Click, Ctrl-click, Shift-click.
    SelectedItems& sel = page_->session().fileModel().remoteController().selectedItems();
    // A plain click selects one row and drops the rest; Ctrl adds row 3 and, on the second click,
    // takes it out again. Then a plain click on row 1 and Shift on row 3 select rows 1 to 3, which
    // makes three.
    clickRow(remote, 1);
    EXPECT_EQ(sel.items().size(), 1);
    clickRow(remote, 3, Qt::ControlModifier);
    EXPECT_EQ(sel.items().size(), 2);
    clickRow(remote, 3, Qt::ControlModifier);
    EXPECT_EQ(sel.items().size(), 1);
    clickRow(remote, 1);
    clickRow(remote, 3, Qt::ShiftModifier);
    EXPECT_EQ(sel.items().size(), 3);
    EXPECT_EQ(remote->listModel()->data(remote->listModel()->index(2, 0), Qt::BackgroundRole).value<QColor>(),
              QColor(0x2C, 0x8C, 0xFF));
    // Shift spans from what is selected, not from the last row clicked:
    // rows 1 and 2 stay selected after row 3 is dropped, so Shift on row 0
    // gives rows 0 to 2.
    clickRow(remote, 3, Qt::ControlModifier);
    clickRow(remote, 0, Qt::ShiftModifier);
    QStringList selected;
    for (const EntryPtr& e : sel.items()) {
        selected << e->name;
    }
    EXPECT_EQ(selected, QStringList({S("docs"), S("apple.txt"), S("big.bin")}));

    // Typed letters jump to the first name with that beginning.
    remote->list()->setFocus();
    // The event carries the text "r" besides the key code, as a real key press does.
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, S("r"));
    QApplication::sendEvent(remote->list(), &r);
    ASSERT_EQ(sel.items().size(), 1);
    EXPECT_EQ(sel.items().first()->name, S("readme.txt"));
    // The same letter again steps on and wraps to the only match; a prefix
    // nothing starts with leaves the selection empty.
    QApplication::sendEvent(remote->list(), &r);
    ASSERT_EQ(sel.items().size(), 1);
    EXPECT_EQ(sel.items().first()->name, S("readme.txt"));
    QKeyEvent z(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, S("z"));
    // No name begins with z, nor with r followed by z, so the outcome is the same whether or not
    // the earlier letter still counts.
    QApplication::sendEvent(remote->list(), &z);
    EXPECT_TRUE(sel.items().isEmpty());
}

// Names the other side chose are shown as they are: in a row's tooltip and
// on a crumb, never as markup or a mnemonic.
TEST_F(FileManagerPageTest, ANamesTooltipAndCrumbShowItAsItIs)
{
    FileManagerView* remote = page_->remotePane();
    FileController& controller = page_->session().fileModel().remoteController();
    // A file name holds no '/': the closing tags are left open.
    const QStringList hostile = {S("<img src=null>"), S("<a href=x>y<a>"), S("<b>x<b>"), S("Tom & Jerry")};
    // The folder's name holds markup and an ampersand as well, since it becomes a crumb further
    // down.
    const fs::path folder = home_.path() / "peer/docs/Tom & <b>Jerry<b>";
    fs::create_directories(folder);
    for (const QString& name : hostile) {
        std::ofstream(folder / name.toStdString()) << "x";
    }
    controller.openDirectory(S("/docs/Tom & <b>Jerry<b>"));
    // Both lists are sorted before they are compared: the wait is for the right names, and their
    // order does not matter here.
    ASSERT_TRUE(waitUntil([&] {
        QStringList listed = names(remote);
        listed.sort();
        QStringList wanted = hostile;
        wanted.sort();
        return listed == wanted;
    }));
    for (int row = 0; row < remote->listModel()->rowCount(); ++row) {
        const QModelIndex index = remote->listModel()->index(row, 0);
        const QString name = remote->listModel()->data(index).toString();
        EXPECT_TRUE(hostile.contains(name)) << name.toStdString();
        // Compared as it would be shown and not as the raw string, since Qt draws a tooltip that
        // looks like rich text as markup. A raw name with tags in it would then lose them on the
        // screen.
        EXPECT_EQ(::test::shownToolTip(remote->listModel()->data(index, Qt::ToolTipRole).toString()), name);
    }
    ASSERT_TRUE(waitUntil([&] { return remote->crumbTexts().size() == 3; }));
    EXPECT_EQ(remote->crumbTexts(), QStringList({S("/"), S("docs"), S("Tom & <b>Jerry<b>")}));
    const QList<QToolButton*> crumbs = remote->findChildren<QToolButton*>(S("crumb"));
    ASSERT_EQ(crumbs.size(), 3);
    // Checked on the button itself besides crumbTexts(), because a button takes a single & as the
    // mark of a mnemonic and does not draw it. Index 2 is the last of the three crumbs.
    EXPECT_EQ(::test::shownMnemonicText(crumbs[2]->text()), S("Tom & <b>Jerry<b>"));
}

TEST_F(FileManagerPageTest, SortingKeepsTheSelectionAndTheTransferButtonClearsIt)
{
    FileManagerView* remote = page_->remotePane();
    SelectedItems& sel = page_->session().fileModel().remoteController().selectedItems();
    clickRow(remote, 1);
    clickRow(remote, 3, Qt::ControlModifier);
    QStringList chosen;
    for (const EntryPtr& e : sel.items()) {
        chosen << e->name;
    }
    ASSERT_EQ(chosen, QStringList({S("apple.txt"), S("readme.txt")}));
    // Sorts by size, largest first, which moves readme.txt to row 2 and apple.txt to row 3.
    emit remote->list()->horizontalHeader()->sectionClicked(2);
    ASSERT_EQ(names(remote), QStringList({S("docs"), S("big.bin"), S("readme.txt"), S("apple.txt")}));
    QStringList kept;
    for (const EntryPtr& e : sel.items()) {
        kept << e->name;
    }
    // The same names in the same order as before, though readme.txt now stands above apple.txt:
    // the selection follows the entries and not the row numbers they had.
    EXPECT_EQ(kept, chosen) << "a sort only re-orders the rows";
    EXPECT_EQ(remote->listModel()->data(remote->listModel()->index(3, 0), Qt::BackgroundRole).value<QColor>(),
              QColor(0x2C, 0x8C, 0xFF))
        << "apple.txt, now last, is still shown selected";

    // Receive starts one job for the two files and leaves nothing selected,
    // so a second press right after starts nothing.
    auto* receive = remote->findChild<QPushButton*>(S("transfer"));
    // A reference to the controller's own list, so the checks below see jobs as they are added and
    // as their state changes.
    const QList<JobProgress>& jobs = page_->session().fileModel().jobController().jobs();
    receive->click();
    EXPECT_TRUE(sel.items().isEmpty());
    EXPECT_FALSE(receive->isEnabled());
    // click() on a disabled button does nothing. If the press did get through, more jobs would
    // follow and the exact count below would not hold.
    receive->click();
    // Each of the two files has a job of its own. The size is checked first because all_of is true
    // for an empty list, which would end the wait before a job had started.
    ASSERT_TRUE(waitUntil([&] {
        return jobs.size() == 2
               && std::all_of(jobs.begin(), jobs.end(), [](const JobProgress& j) { return j.state == JobState::done; });
    }));
    // Received files land directly in HOME, the folder the local pane has open.
    EXPECT_TRUE(fs::exists(home_.path() / "apple.txt"));
    EXPECT_TRUE(fs::exists(home_.path() / "readme.txt"));

    // The same on the local side: Send clears the local selection.
    FileManagerView* local = page_->localPane();
    SelectedItems& localSel = page_->session().fileModel().localController().selectedItems();
    ASSERT_TRUE(waitUntil([&] { return names(local).contains(S("apple.txt")); }));
    // The row is looked up by name, as HOME holds other entries too and their number is not fixed.
    // indexOf gives a wider integer than clickRow takes, hence the cast.
    clickRow(local, static_cast<int>(names(local).indexOf(S("apple.txt"))));
    ASSERT_EQ(localSel.items().size(), 1);
    local->findChild<QPushButton*>(S("transfer"))->click();
    EXPECT_TRUE(localSel.items().isEmpty());
}

TEST_F(FileManagerPageTest, RowsToolsAndTheTransferButtonLookAsDrawn)
{
    FileManagerView* remote = page_->remotePane();
    FileListModel* rows = remote->listModel();
    // Folders and files have pictures of their own.
    const QIcon folder = rows->data(rows->index(0, 0), Qt::DecorationRole).value<QIcon>();
    const QIcon file = rows->data(rows->index(1, 0), Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(folder.isNull());
    ASSERT_FALSE(file.isNull());
    // Copies of one QIcon share a cache key. Different keys therefore mean two icons, while the
    // equal keys of rows 1 and 2 below mean that both files use the same one.
    EXPECT_NE(folder.cacheKey(), file.cacheKey());
    EXPECT_EQ(rows->data(rows->index(2, 0), Qt::DecorationRole).value<QIcon>().cacheKey(), file.cacheKey());
    EXPECT_FALSE(rows->data(rows->index(1, 1), Qt::DecorationRole).isValid()) << "only the name has one";

    // The other texts are grey and smaller; on a selected row white at 70 %.
    struct Cell {
        int column;
        int pixelSize;
    };
    // Row 1 is not selected yet, so these are the plain colours. The same cell is looked at again
    // further down, once the row has been clicked.
    for (const Cell c : {Cell{1, 12}, Cell{2, 10}}) {
        EXPECT_EQ(rows->data(rows->index(1, c.column), Qt::ForegroundRole).value<QColor>(), QColor(0x94, 0x94, 0x94));
        EXPECT_EQ(rows->data(rows->index(1, c.column), Qt::FontRole).value<QFont>().pixelSize(), c.pixelSize);
    }
    // No value at all, and not some colour, leaves the view to draw the name in its palette's text
    // colour.
    EXPECT_FALSE(rows->data(rows->index(1, 0), Qt::ForegroundRole).isValid()) << "the name in the text colour";
    // One tooltip per column, each its cell's text, after half a second.
    EXPECT_EQ(rows->data(rows->index(2, 0), Qt::ToolTipRole).toString(), S("big.bin"));
    EXPECT_EQ(rows->data(rows->index(2, 1), Qt::ToolTipRole).toString(),
              rows->data(rows->index(2, 1), Qt::DisplayRole).toString());
    EXPECT_EQ(rows->data(rows->index(2, 2), Qt::ToolTipRole).toString(), S("4.00 KB"));
    EXPECT_TRUE(rows->data(rows->index(0, 2), Qt::ToolTipRole).toString().isEmpty()) << "a folder has no size";
    // The list's tooltips come from a helper attached to the viewport, so it is the viewport that
    // gets the enter and leave events below.
    DelayedToolTip* tips = DelayedToolTip::of(remote->list()->viewport());
    ASSERT_NE(tips, nullptr);
    EXPECT_EQ(tips->delayMs(), 500);
    QWidget* viewport = remote->list()->viewport();
    const QPoint sizeCell = remote->list()->visualRect(rows->index(2, 2)).center();
    QEnterEvent enter(sizeCell, viewport->mapToGlobal(sizeCell), viewport->mapToGlobal(sizeCell));
    QApplication::sendEvent(viewport, &enter);
    // Polls past the half second of delay. The text is checked along with the visibility, so a
    // tooltip left from another cell would not do.
    EXPECT_TRUE(waitUntil([&] { return QToolTip::isVisible() && QToolTip::text().contains(S("4.00 KB")); }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    // The tooltip belongs to the whole application and may linger after a leave event, so it is
    // hidden at once to keep it out of what follows.
    QToolTip::hideText();

    // The tools are pictures with their texts as tooltips.
    for (const char* name : {"Home", "Create Folder", "Delete", "More"}) {
        auto* tool = remote->findChild<QToolButton*>(S(name));
        ASSERT_NE(tool, nullptr) << name;
        EXPECT_TRUE(tool->text().isEmpty()) << name;
        EXPECT_FALSE(tool->icon().isNull()) << name;
        EXPECT_EQ(tool->toolTip(), S(name));
    }

    // The transfer button: pale blue with light text until something is selected.
    auto* receive = remote->findChild<QPushButton*>(S("transfer"));
    // The colour is the same in both states and only the last number, its alpha, changes: 170 with
    // nothing selected and 255 once a row is.
    EXPECT_TRUE(receive->styleSheet().contains(S("rgba(0, 113, 255, 170)"))) << receive->styleSheet().toStdString();
    EXPECT_FALSE(receive->icon().isNull()) << "its arrow";
    EXPECT_EQ(receive->layoutDirection(), Qt::LeftToRight) << "the arrow before Receive";
    // The direction of the layout decides on which side of the text the icon stands, so both panes
    // can use the same kind of button.
    EXPECT_EQ(page_->localPane()->findChild<QPushButton*>(S("transfer"))->layoutDirection(), Qt::RightToLeft)
        << "Send before its arrow";
    clickRow(remote, 1);
    EXPECT_TRUE(receive->styleSheet().contains(S("rgba(0, 113, 255, 255)")));
    EXPECT_TRUE(receive->styleSheet().contains(S("#ffffff")));
    // 70 % of 255 is 178.5, cut to 178.
    EXPECT_EQ(rows->data(rows->index(1, 1), Qt::ForegroundRole).value<QColor>(), QColor(255, 255, 255, 178));

    // The row whose menu is open has the border, until the menu closes.
    QTableView* list = remote->list();
    // Emits what the list would send on a right click, with the position of row 3, readme.txt, in
    // the viewport's coordinates.
    emit list->customContextMenuRequested(list->visualRect(rows->index(3, 0)).center());
    PopupMenu* menu = shownPopup(remote, S("rowMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(remote->rightClickedEntry(), nullptr);
    EXPECT_EQ(remote->rightClickedEntry()->name, S("readme.txt"));
    menu->window()->close();
    // Checked right after the close and without polling, so the entry has to be let go while the
    // menu closes and not some time later.
    EXPECT_EQ(remote->rightClickedEntry(), nullptr);

    // The page shows the theme's background, and the empty job list its picture.
    EXPECT_TRUE(page_->autoFillBackground());
    EXPECT_EQ(page_->backgroundRole(), QPalette::Window);
    EXPECT_TRUE(test::showsNow(gallery_.window(), S("noJobsIcon")));
}

TEST_F(FileManagerPageTest, ReceiveMakesAJobCardThatEndsFinishedThenAnExistingFileAsks)
{
    FileManagerView* remote = page_->remotePane();
    // Row 3 is readme.txt, the file holding "hello".
    clickRow(remote, 3);
    auto* receive = remote->findChild<QPushButton*>(S("transfer"));
    ASSERT_TRUE(receive->isEnabled());
    receive->click();
    ASSERT_TRUE(waitUntil([&] {
        // Looked up anew on each try, as the label does not exist before the job has its card.
        auto* status = gallery_.window()->findChild<QLabel*>(S("jobStatus"));
        return status && status->text().startsWith(S("Finished"));
    }));
    const fs::path received = home_.path() / "readme.txt";
    ASSERT_TRUE(waitUntil([&] { return fs::exists(received); }));
    // The extraction stops at white space, which is enough for the one word in this file.
    std::ifstream in(received);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(test::showsNow(gallery_.window(), S("noJobs")));
    // The job's icon is a picture of ours, not a character a font may lack.
    auto* icon = gallery_.window()->findChild<QLabel*>(S("jobIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->text().isEmpty());
    EXPECT_FALSE(icon->pixmap().isNull());

    // Again: the file is there now, so the peer asks.
    clickRow(remote, 3);
    receive->click();
    QCheckBox* all = test::findShown<QCheckBox>(gallery_.window(), S("rememberAll"));
    ASSERT_NE(all, nullptr);
    auto* skip = test::findShown<QPushButton>(gallery_.window(), S("Skip"));
    ASSERT_NE(skip, nullptr);
    skip->click();
    // The second job gets a card of its own and the finished one stays, so there are two labels.
    // The later one comes last among the children and belongs to the skipped job.
    ASSERT_TRUE(waitUntil([&] {
        const auto labels = gallery_.window()->findChildren<QLabel*>(S("jobStatus"));
        return labels.size() == 2 && labels.last()->text().startsWith(S("Skipped"));
    }));

    // Delete drops the card.
    auto* remove = test::findShown<QToolButton>(gallery_.window(), S("deleteJob"));
    ASSERT_NE(remove, nullptr);
    // Checked before the click, since the click removes the card and this button with it.
    expectJobButton(remove, S(":/assets/close.svg"), S("Delete"));
    remove->click();
    EXPECT_TRUE(waitUntil([&] { return gallery_.window()->findChildren<QLabel*>(S("jobStatus")).size() == 1; }));
}

TEST_F(FileManagerPageTest, APeerThatOnlySendsAnswersWithTheOneWayBoxAtMostOnceInThreeSeconds)
{
    qint64 now = 1000;
    JobController& jobs = page_->session().fileModel().jobController();
    // The controller reads the time from this variable, so the steps below move the clock by
    // setting it and the test need not wait for real seconds.
    jobs.setClock([&now] { return now; });
    // From here on the peer answers a transfer with this error. The call writes the whole file
    // again, with the same peer keys and root as before.
    writeAnswers(R"("transfer_error": "one-way-file-transfer-tip")");
    FileManagerView* remote = page_->remotePane();
    auto* receive = remote->findChild<QPushButton*>(S("transfer"));
    OverlayDialogManager& dialogs = page_->session().dialogManager();
    // The steps count the open dialogs, so the count has to begin at none.
    ASSERT_TRUE(waitUntil([&] { return dialogs.tags().isEmpty(); })) << "Connecting... closed";

    struct Step {
        qint64 at;
        bool box;
        const char* what;
    };
    // From 1000, 3900 is 2900 ms on and 4001 is 3001, so the second step shows a box. From that
    // box, 7001 is exactly 3000 ms on, still too soon, and 7002 is 3001. More than 3000 are
    // needed. An error without a box must not start the time anew: 7002 comes 1 ms after one and
    // still gets its box.
    const Step steps[] = {
        {3900, false, "within 3 s of the page's start"},
        {4001, true, "past them"},
        {7001, false, "within 3 s of the last box"},
        {7002, true, "past them again"},
    };
    for (const Step& step : steps) {
        now = step.at;
        const qsizetype before = jobs.jobs().size();
        // Selected again in each step, as a press on Receive clears the selection and disables the
        // button.
        clickRow(remote, 3);
        ASSERT_TRUE(receive->isEnabled()) << step.what;
        receive->click();
        ASSERT_TRUE(waitUntil([&] {
            // One job more than before, and that one failed. The count keeps the failed job of the
            // step before from ending the wait.
            return jobs.jobs().size() == before + 1 && jobs.jobs().last().state == JobState::error;
        })) << step.what;
        EXPECT_EQ(jobs.jobs().last().err, S("one-way-file-transfer-tip")) << step.what;
        // The box is asked for within the error's handling.
        EXPECT_EQ(dialogs.tags().size(), step.box ? 1 : 0) << step.what;
        if (step.box) {
            auto* title = test::findShown<QLabel>(gallery_.window(), S("msgboxTitle"));
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text(), S("Error"));
            auto* text = test::findShown<QLabel>(gallery_.window(), S("dialogContent"));
            ASSERT_NE(text, nullptr);
            EXPECT_FALSE(text->text().isEmpty());
            auto* ok = test::findShown<QPushButton>(gallery_.window(), S("OK"));
            ASSERT_NE(ok, nullptr) << "the box has an OK and no Cancel";
            EXPECT_FALSE(test::showsNow(gallery_.window(), S("Cancel")));
            ok->click();
            // The box has to be gone before the next step, which otherwise would count it again.
            ASSERT_TRUE(waitUntil([&] { return !test::showsNow(gallery_.window(), S("msgboxTitle")); }));
        }
    }
    EXPECT_FALSE(fs::exists(home_.path() / "readme.txt")) << "nothing was copied";
}

TEST_F(FileManagerPageTest, CancellingTheOverwriteQuestionLeavesACardThatSaysNothingWasCopied)
{
    // A file of the same name with other content: it brings up the question, and its text shows at
    // the end whether it was overwritten.
    std::ofstream(home_.path() / "big.bin") << "mine";
    FileManagerView* remote = page_->remotePane();
    clickRow(remote, 2);
    remote->findChild<QPushButton*>(S("transfer"))->click();
    ASSERT_NE(test::findShown<QCheckBox>(gallery_.window(), S("rememberAll")), nullptr);
    auto* cancel = test::findShown<QPushButton>(gallery_.window(), S("Cancel"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // Kept outside the lambda so that a failed wait can print the last text seen. A missing card
    // reads as an empty text.
    QString status;
    ASSERT_TRUE(waitUntil([&] {
        auto* label = gallery_.window()->findChild<QLabel*>(S("jobStatus"));
        status = label ? label->text() : QString();
        return status.startsWith(S("Cancel"));
    })) << status.toStdString();
    // The total is still that of the whole job, one file of 4096 bytes, while both counts of what
    // was done stay at zero.
    EXPECT_EQ(status, S("Cancel, 0/1 files, 0.00 B / 4.00 KB"));
    std::ifstream in(home_.path() / "big.bin");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "mine") << "the file here is untouched";
}

TEST_F(FileManagerPageTest, DropsOnTheRemotePaneUploadIntoItsFolderAndFoldersGoAsFolders)
{
    const fs::path from = home_.path() / "drop";
    fs::create_directories(from / "folder" / "empty_sub");
    std::ofstream(from / "one.txt") << "one";
    std::ofstream(from / "two.bin") << std::string(3000, 't');
    std::ofstream(from / "folder" / "inner.txt") << "inner";
    // A link to a path that does not exist: the name is there but nothing can be read through it.
    fs::create_symlink(home_.path() / "nowhere", from / "dangling");
    const QStringList three = {inHome("drop/one.txt"), inHome("drop/two.bin"), inHome("drop/folder")};
    const QList<JobProgress>& jobs = page_->session().fileModel().jobController().jobs();

    // Drops are handled in order: the two that start nothing come first, so
    // once the third's jobs are there, any job of theirs would be too.
    dropOn(page_->localPane(), three);
    // One readable file together with the broken link. The whole drop is turned down, so one.txt
    // gets no job from it either.
    dropOn(page_->remotePane(), {inHome("drop/one.txt"), inHome("drop/dangling")});
    dropOn(page_->remotePane(), three);
    ASSERT_TRUE(waitUntil([&] {
        // Exactly three, one for each item of the last drop, with the folder counted as one
        // whatever it holds. More would mean that one of the two earlier drops had started
        // something.
        return jobs.size() == 3
               && std::all_of(jobs.begin(), jobs.end(), [](const JobProgress& j) { return j.state == JobState::done; });
    }, 10000)) << "a drop on the local pane, or one with an unreadable item, starts nothing";
    // Jobs keep the order of the dropped paths, so the folder is last.
    EXPECT_EQ(jobs[0].jobPath, inHome("drop/one.txt"));
    EXPECT_EQ(jobs[2].jobPath, inHome("drop/folder"));
    for (const JobProgress& j : jobs) {
        EXPECT_FALSE(j.isRemote) << "uploads";
    }

    const fs::path to = home_.path() / "peer";
    // Reads the file to its end, blanks and newlines included, which the extraction operator would
    // not. A file that is not there gives an empty string and fails the comparison.
    auto text = [](const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(text(to / "one.txt"), "one");
    EXPECT_EQ(text(to / "two.bin"), std::string(3000, 't'));
    EXPECT_EQ(text(to / "folder" / "inner.txt"), "inner");
    // Polled, unlike the files above, as the empty folder may appear only after the jobs are
    // reported done.
    EXPECT_TRUE(waitUntil([&] { return fs::is_directory(to / "folder" / "empty_sub"); }))
        << "the folder's empty sub-folder is made too";
}

TEST_F(FileManagerPageTest, TheComputerStaysAwakeUntilTheWindowsLastPageCloses)
{
    ASSERT_TRUE(waitUntil([&] { return awake_->enabled(); }));
    SessionStart start;
    start.id = S("987654321");
    start.password = S("test-peer");
    // A second page on the same engine, made directly and without a window of its own. Both pages
    // therefore share the one KeepAwake in the engine's registry.
    auto second = std::make_unique<FileManagerPage>(gallery_.engine(), start);
    KeepAwake& keepAwake = gallery_.engine().registry().require<KeepAwake>();
    // Not polled: a page counts as a holder as soon as it has been constructed. Letting go may
    // take longer, so the checks after each page's end do poll.
    EXPECT_EQ(keepAwake.holders(), 2);
    second.reset();
    ASSERT_TRUE(waitUntil([&] { return keepAwake.holders() == 1; }));
    EXPECT_TRUE(awake_->enabled()) << "the other page's transfers still run";

    // page_ dangles from here on. TearDown closes the entry through the window and does not use
    // the pointer.
    delete page_;
    EXPECT_TRUE(waitUntil([&] { return !awake_->enabled(); }));
    EXPECT_EQ(keepAwake.holders(), 0);
}

TEST_F(FileManagerPageTest, DeleteAsksThenRemovesTheFile)
{
    FileManagerView* remote = page_->remotePane();
    clickRow(remote, 1);
    auto* remove = remote->findChild<QToolButton*>(S("Delete"));
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    auto* content = test::findShown<QLabel>(gallery_.window(), S("removeContent"));
    ASSERT_NE(content, nullptr);
    // The question names the path as the peer sees it, starting at the served root and not at the
    // test's HOME.
    EXPECT_EQ(content->text(), S("/apple.txt"));
    EXPECT_FALSE(test::showsNow(gallery_.window(), S("rememberAll"))) << "one file: no remember box";
    // Tries until the OK is in sight, and stops at the first press that worked.
    ASSERT_TRUE(waitUntil([&] { return clickPageOk(page_); }));
    // The file goes first and the list follows: each has a wait of its own because the remote pane
    // learns of the change from the peer.
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(home_.path() / "peer/apple.txt"); }));
    EXPECT_TRUE(waitUntil([&] { return names(remote).size() == 3; }));
}

TEST_F(FileManagerPageTest, CreateFolderAsksInTheSessionsOwnDialogThatStaysOpenOnABadName)
{
    FileManagerView* remote = page_->remotePane();
    remote->findChild<QToolButton*>(S("Create Folder"))->click();
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (field = test::findShown<QLineEdit>(gallery_.window(), S("folderNameField"))) != nullptr;
    }));
    // A widget laid over the page reports the gallery's window as its own. A separate dialog would
    // report itself.
    EXPECT_EQ(field->window(), gallery_.window()) << "over the page, not in a window of its own";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the other windows stay usable";
    EXPECT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    auto* title = test::findShown<QLabel>(gallery_.window(), S("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), S("Create Folder"));
    auto* error = test::findShown<QLabel>(gallery_.window(), S("folderNameError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().isEmpty());
    auto* ok = test::findShown<QPushButton>(gallery_.window(), S("OK"));
    ASSERT_NE(ok, nullptr);

    struct Case {
        const char* typed;
        const char* error;
    };
    const Case stays[] = {
        {"", ""},
        {"   ", ""},
        {"a/b", "Invalid folder name"},
        {"docs", "Already exists"},
    };
    // The same dialog is used for each row, so a row also shows that the error of the row before
    // was replaced. An empty name and one of blanks are refused without a text; the other two say
    // why. The last row leaves "Already exists" standing, which the next edit has to clear.
    for (const Case& c : stays) {
        field->setText(S(c.typed));
        ok->click();
        EXPECT_EQ(error->text(), S(c.error)) << c.typed;
        EXPECT_TRUE(field->isVisible()) << "the dialog stays for \"" << c.typed << "\"";
    }
    // The next edit clears the error line.
    field->setText(S("new folder"));
    // setText does not send textEdited, which is kept for changes made by a person, so the test
    // sends it itself.
    emit field->textEdited(field->text());
    EXPECT_TRUE(error->text().isEmpty());
    ok->click();
    EXPECT_TRUE(waitUntil([&] { return !test::showsNow(gallery_.window(), S("folderNameField")); }));
    EXPECT_TRUE(waitUntil([&] { return fs::is_directory(home_.path() / "peer/new folder"); }));
    EXPECT_TRUE(waitUntil([&] { return names(remote).contains(S("new folder")); }));

    // Cancel makes nothing.
    remote->findChild<QToolButton*>(S("Create Folder"))->click();
    // Looked up again: this dialog is a new one, and the field found before belonged to the one
    // that closed.
    ASSERT_TRUE(waitUntil([&] {
        return (field = test::findShown<QLineEdit>(gallery_.window(), S("folderNameField"))) != nullptr;
    }));
    field->setText(S("never"));
    test::findShown<QPushButton>(gallery_.window(), S("Cancel"))->click();
    EXPECT_TRUE(waitUntil([&] { return !test::showsNow(gallery_.window(), S("folderNameField")); }));
    EXPECT_FALSE(fs::exists(home_.path() / "peer/never"));
}

TEST_F(FileManagerPageTest, ALocalFolderIsDeletedWithEverythingInIt)
{
    fs::create_directories(home_.path() / "gone/sub");
    std::ofstream(home_.path() / "gone/one.txt") << "1";
    std::ofstream(home_.path() / "gone/sub/two.txt") << "2";
    FileManagerView* local = page_->localPane();
    // The folder was made on disk after the pane had read HOME, so the pane has to read it again
    // before the row can be found.
    page_->session().fileModel().localController().refresh();
    ASSERT_TRUE(waitUntil([&] { return names(local).contains(S("gone")); }));
    clickRow(local, static_cast<int>(names(local).indexOf(S("gone"))));
    auto* remove = local->findChild<QToolButton*>(S("Delete"));
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    // Each file is asked about, then the folder goes.
    EXPECT_TRUE(waitUntil([&] {
        // Presses whatever OK is in sight on each try, so the number of questions need not be
        // known. The return value is about the folder and not the press, so the loop goes on
        // answering until the folder is gone.
        clickPageOk(page_);
        return !fs::exists(home_.path() / "gone");
    }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !names(local).contains(S("gone")); }));
    EXPECT_TRUE(fs::exists(home_.path() / "peer/readme.txt")) << "the other side is untouched";
}

TEST_F(FileManagerPageTest, ARightClickOnARowOffersRenameToAPeerThatCanRename)
{
    FileManagerView* remote = page_->remotePane();
    QTableView* list = remote->list();
    // Row 1 is apple.txt. The signal is sent directly, as the list would on a right click.
    emit list->customContextMenuRequested(list->visualRect(remote->listModel()->index(1, 0)).center());
    PopupMenu* menu = shownPopup(remote, S("rowMenu"));
    ASSERT_NE(menu, nullptr);
    // The exact list: the menu holds this one line and no separators.
    EXPECT_EQ(menuLines(menu), QStringList({S("Rename")}));
    test::pressMenuLine(menu, S("Rename"));
    QLineEdit* field = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (field = test::findShown<QLineEdit>(gallery_.window(), S("renameField"))) != nullptr;
    }));
    EXPECT_EQ(field->text(), S("apple.txt"));
    field->setText(S("pear.txt"));
    test::findShown<QPushButton>(gallery_.window(), S("OK"))->click();
    EXPECT_TRUE(waitUntil([&] { return fs::exists(home_.path() / "peer/pear.txt"); }));
}

TEST_F(FileManagerPageTest, BreadcrumbOpensItsPrefixesAndATapEditsThePath)
{
    FileManagerView* remote = page_->remotePane();
    FileController& controller = page_->session().fileModel().remoteController();
    // Made before the folder is opened, as the peer lists what is on disk when asked.
    fs::create_directories(home_.path() / "peer/docs/deep");
    controller.openDirectory(S("/docs/deep"));
    ASSERT_TRUE(waitUntil([&] { return remote->crumbTexts() == QStringList({S("/"), S("docs"), S("deep")}); }));

    // The middle crumb opens /docs.
    QList<QToolButton*> crumbs = remote->findChildren<QToolButton*>(S("crumb"));
    // Index 0 is the root, 1 is docs and 2 is deep.
    crumbs[1]->click();
    ASSERT_TRUE(waitUntil([&] { return controller.directory().path == S("/docs"); }));
    EXPECT_EQ(remote->crumbTexts(), QStringList({S("/"), S("docs")}));

    // A tap beside the crumbs edits the path, caret at its end; Enter opens
    // what was typed.
    auto* background = remote->findChild<QWidget*>(S("crumbs"));
    // The point lies in the corner of the row's background. The event goes to that widget itself,
    // so no crumb gets the click.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), background->mapToGlobal(QPointF(1, 1)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(background, &release);
    EXPECT_EQ(remote->locationStatus(), LocationStatus::pathLocation);
    auto* field = remote->findChild<QLineEdit*>(S("location"));
    EXPECT_EQ(field->text(), S("/docs"));
    // Polled, as the caret may be placed after the field has been shown and filled.
    EXPECT_TRUE(waitUntil([&] { return field->cursorPosition() == field->text().size(); }));
    EXPECT_FALSE(remote->findChild<QToolButton*>(S("Search"))->isEnabled());
    field->setText(S("/docs/deep"));
    emit field->returnPressed();
    ASSERT_TRUE(waitUntil([&] { return controller.directory().path == S("/docs/deep"); }));

    // Leaving the field returns to the breadcrumb.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    // Sent directly, so the test does not depend on whether the offscreen window really has the
    // focus.
    QApplication::sendEvent(field, &out);
    EXPECT_EQ(remote->locationStatus(), LocationStatus::bread);

    // The location menu holds the root alone on a POSIX side, as wide as the
    // breadcrumb row and just under it.
    remote->findChild<QToolButton*>(S("locationMenuButton"))->click();
    PopupMenu* menu = shownPopup(remote, S("locationMenu"));
    ASSERT_NE(menu, nullptr) << "the application's popup menu";
    // The "-" is how menuLines writes a separator.
    EXPECT_EQ(menuLines(menu), QStringList({S("/"), S("-")}));
    QWidget* row = remote->findChild<QToolButton*>(S("locationMenuButton"))->parentWidget();
    EXPECT_EQ(menu->line(0)->width(), row->width());
    EXPECT_EQ(menu->window()->geometry().left(), row->mapToGlobal(QPoint(0, 0)).x());
    // Screen coordinates on both sides. The row ends at height() - 1, so height() + 1 leaves one
    // pixel free between the row and the menu.
    EXPECT_EQ(menu->window()->geometry().top(), row->mapToGlobal(QPoint(0, row->height() + 1)).y());
    // Turns null by itself if the press destroys the menu's window, so the check after it is sound
    // whether the menu was hidden or deleted.
    QPointer<QWidget> open(menu->window());
    ASSERT_TRUE(test::pressMenuLine(menu, S("/")));
    EXPECT_FALSE(open && open->isVisible()) << "the menu closes before it opens the folder";
    EXPECT_TRUE(waitUntil([&] { return controller.directory().path == S("/"); }));
}

TEST_F(FileManagerPageTest, SearchFiltersByCaseSensitiveNameAndMoreActsOnTheWholeFolder)
{
    FileManagerView* remote = page_->remotePane();
    FileController& controller = page_->session().fileModel().remoteController();
    auto* search = remote->findChild<QToolButton*>(S("Search"));
    search->click();
    EXPECT_EQ(remote->locationStatus(), LocationStatus::fileSearchBar);
    auto* field = remote->findChild<QLineEdit*>(S("searchField"));
    // The filter listens to textEdited, which setText does not send, so the signal is emitted by
    // hand after each change.
    field->setText(S("E"));
    emit field->textEdited(field->text());
    EXPECT_TRUE(names(remote).isEmpty()) << "names hold only a lower-case e";
    field->setText(S("le."));
    emit field->textEdited(field->text());
    EXPECT_EQ(names(remote), QStringList({S("apple.txt")}));

    // Select All takes every entry of the folder, listed or not.
    remote->findChild<QToolButton*>(S("More"))->click();
    PopupMenu* more = shownPopup(remote, S("moreMenu"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(menuLines(more), QStringList({S("Show Hidden Files"), S("Select All"), S("Unselect All")}));
    test::pressMenuLine(more, S("Select All"));
    // Four, though the filter leaves just apple.txt in the list: the selection covers the folder
    // and not the rows in sight.
    EXPECT_EQ(controller.selectedItems().items().size(), 4);
    EXPECT_FALSE(more->window()->isVisible()) << "a line closes the menu";
    // The old menu must be gone before the next one is asked for, as shownPopup looks menus up by
    // name and could return the closing one.
    ASSERT_TRUE(waitUntil([&] { return remote->findChildren<PopupMenuRoute*>(S("moreMenu")).isEmpty(); }));
    remote->findChild<QToolButton*>(S("More"))->click();
    more = shownPopup(remote, S("moreMenu"));
    ASSERT_NE(more, nullptr);
    test::pressMenuLine(more, S("Unselect All"));
    EXPECT_TRUE(controller.selectedItems().items().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return remote->findChildren<PopupMenuRoute*>(S("moreMenu")).isEmpty(); }));

    // Clear empties the search and lists everything again.
    search->click();
    EXPECT_EQ(remote->locationStatus(), LocationStatus::bread);
    EXPECT_EQ(names(remote).size(), 4);

    // Show Hidden Files re-reads the folder with the hidden entry.
    std::ofstream(home_.path() / "peer/.secret") << "s";
    remote->findChild<QToolButton*>(S("More"))->click();
    more = shownPopup(remote, S("moreMenu"));
    ASSERT_NE(more, nullptr);
    QCheckBox* hidden = test::menuSwitchBox(test::menuLine(more, S("Show Hidden Files")));
    ASSERT_NE(hidden, nullptr) << "a switch";
    EXPECT_FALSE(hidden->isChecked());
    test::pressMenuLine(more, S("Show Hidden Files"));
    EXPECT_TRUE(waitUntil([&] { return names(remote).contains(S(".secret")); }));
    EXPECT_TRUE(controller.options().showHidden);
}

TEST_F(FileManagerPageTest, ATransferLeftUnfinishedComesBackPausedAndResumes)
{
    // The file is here already, so the receive waits on the question.
    std::ofstream(home_.path() / "readme.txt") << "old";
    FileManagerView* remote = page_->remotePane();
    clickRow(remote, 3);
    remote->findChild<QPushButton*>(S("transfer"))->click();
    ASSERT_NE(test::findShown<QCheckBox>(gallery_.window(), S("rememberAll")), nullptr);
    // Closes the session while the overwrite question is still open, which is what leaves the job
    // unfinished. The result is a future, and the wait below lets events run until it is done.
    QFuture<void> closing = page_->session().close();
    ASSERT_TRUE(waitUntil([&] { return closing.isFinished(); }));

    // The next page for this peer lists the job paused with Resume.
    GalleryWindow again{S("123456789")};
    bool reopened = false;
    QObject::connect(&again, &GalleryWindow::opened, [&] { reopened = true; });
    again.open(*findGalleryEntry(S("FileManagerPage")));
    ASSERT_TRUE(waitUntil([&] { return reopened; }, 15000));
    QToolButton* resume = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (resume = test::findShown<QToolButton>(again.window(), S("Resume"))) != nullptr; }));
    expectJobButton(resume, S(":/assets/refresh.svg"), S("Resume"));
    resume->click();
    auto* page = again.window()->findChild<FileManagerPage*>();
    ASSERT_NE(page, nullptr);
    // Resuming meets the same existing file, so the question comes again, this time in the new
    // page. Its OK lets the transfer overwrite "old".
    ASSERT_TRUE(waitUntil([&] { return clickPageOk(page); }));
    ASSERT_TRUE(waitUntil([&] {
        auto* status = again.window()->findChild<QLabel*>(S("jobStatus"));
        return status && status->text().startsWith(S("Finished"));
    }));
    std::ifstream in(home_.path() / "readme.txt");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "hello");
    // Closes the second window's entry here; TearDown sees to the fixture's own, whose session
    // this test has already closed.
    EXPECT_TRUE(test::closeEntry(again, *findGalleryEntry(S("FileManagerPage"))));
}

TEST_F(FileManagerPageTest, APageTitlesItsTabAndIsInTheWindowsRegistryWhileItLives)
{
    engine::Engine& engine = gallery_.engine();
    auto tabs = std::make_shared<DesktopTabController>(DesktopTabType::fileTransfer);
    // Put in the registry before the page is made, so that the page finds a tab controller to
    // report to.
    engine.registry().put<DesktopTabController>(tabs);
    QStringList selected;
    tabs->onSelected = [&](const QString& key) { selected << key; };
    SessionStart start;
    start.id = S("987654321");
    start.password = S("test-peer");
    auto page = std::make_unique<FileManagerPage>(engine, start);
    const QUuid id = page->session().sessionId();
    // The page's session is registered under its session id, and it must be the very same object
    // and not a second one.
    EXPECT_EQ(engine.registry().find<FFI>(id).get(), &page->session());
    // The whole list is compared, so the tab has to be selected exactly once, with the peer's id
    // as its key.
    EXPECT_TRUE(waitUntil([&] { return selected == QStringList({S("987654321")}); }));
    page.reset();
    // Gone as soon as the page is destroyed, without a wait: a later lookup must not find a
    // session that no longer exists.
    EXPECT_EQ(engine.registry().find<FFI>(id), nullptr);
    // The callback refers to the local list above, so it is cleared before that list goes out of
    // scope. The controller then leaves the registry, so the fixture's own page does not meet it
    // while closing.
    tabs->onSelected = nullptr;
    engine.registry().remove<DesktopTabController>();
}

// Presses on the divider, moves it by dx with the button held, lets go.
void drag(QWidget* divider, double dx)
{
    const QPointF from(1, 5);
    const QPointF to(1 + dx, 5);
    // The three events are built before the first is sent. Their screen positions are therefore
    // fixed, and the pointer travels exactly dx even if the divider itself moves during the drag.
    QMouseEvent press(QEvent::MouseButtonPress, from, divider->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // A move names no button as its cause but carries the left one as held, which is what makes it
    // a drag.
    QMouseEvent move(QEvent::MouseMove, to, divider->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, divider->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(divider, &press);
    QApplication::sendEvent(divider, &move);
    QApplication::sendEvent(divider, &release);
}

TEST_F(FileManagerPageTest, DividersMoveTheirBoundaryAndTheColumnsScaleWithTheWindow)
{
    FileManagerView* remote = page_->remotePane();
    QWidget* window = remote->window();
    const double w = window->width();
    // The widths are zero until the pane has been laid out.
    ASSERT_TRUE(waitUntil([&] { return remote->columnWidths()[0] > 0; }));
    EXPECT_DOUBLE_EQ(remote->columnWidths()[0], 0.115 * w);
    EXPECT_DOUBLE_EQ(remote->minColumnWidth(), 0.115 * w / 3);
    const double start = 0.115 * w;
    // A column may shrink to a third of its first width and no further. In a window 1200 wide a
    // column starts at 138 and the least is 46.
    const double least = start / 3;

    struct Case {
        const char* what;
        int divider;
        double dx;
        QList<double> widths;
    };
    // Each row starts from the widths the row before left, so their order matters. With a start of
    // 138 and a least of 46, the size column stands at 126 after the third row; moving by 126 - 46
    // + 1 = 81 would leave 45, one too few, so nothing changes. The last row would take the name
    // column to 0 and is refused as well. A move that goes too far is dropped whole and not cut to
    // the limit.
    const Case cases[] = {
        {"name grows, modified shrinks", 0, 10, {start + 10, start - 10, start}},
        {"back again", 0, -10, {start, start, start}},
        {"modified grows, size shrinks", 1, 12, {start, start + 12, start - 12}},
        {"size would go below the least width: ignored", 1, start - 12 - least + 1, {start, start + 12, start - 12}},
        {"name would go below it: ignored", 0, -start, {start, start + 12, start - 12}},
    };
    for (const Case& c : cases) {
        drag(remote->divider(c.divider), c.dx);
        const QList<double> got = remote->columnWidths();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], c.widths[i], 0.01) << c.what << ", column " << i;
        }
    }
    // The table's own columns are whole pixels, while the pane keeps its widths as fractions.
    EXPECT_EQ(remote->list()->columnWidth(1), qRound(start + 12));

    // A window twice as wide doubles every width and the least one.
    window->resize(window->width() * 2, window->height());
    // Any value between the old least width and its double would do as a threshold; 1.5 tells the
    // new layout clearly from the old one.
    ASSERT_TRUE(waitUntil([&] { return remote->minColumnWidth() > least * 1.5; }));
    EXPECT_NEAR(remote->minColumnWidth(), least * 2, 0.01);
    // The dragged width is scaled too and not reset to the share of the window it started with.
    EXPECT_NEAR(remote->columnWidths()[1], (start + 12) * 2, 0.01);
}

// A Windows peer: each one-letter sub-folder of the served root is a drive,
// the first one its home.
class FileManagerPageWindowsTest : public FileManagerPageTest {
protected:
    std::string peerKeys() const override { return R"("asks": [], "version": "1.3.3", "platform": "Windows")"; }
    // The four entries SetUp waits for are made in here, while the served root stays "peer", so C
    // is a drive below it.
    std::string filesFolder() const override { return "peer/C"; }
};

TEST_F(FileManagerPageWindowsTest, ThisPcAtTheRootAndTheDrivesInTheLocationMenu)
{
    // The second drive is made after the page has opened, and shows up once the root is listed.
    fs::create_directories(home_.path() / "peer/D");
    FileManagerView* remote = page_->remotePane();
    FileController& controller = page_->session().fileModel().remoteController();
    EXPECT_EQ(remote->crumbTexts(), QStringList({S("C:\\")}));
    controller.openDirectory(S("/"));
    ASSERT_TRUE(waitUntil([&] { return remote->crumbTexts() == QStringList({S("This PC")}); }));
    // The two one-letter folders, C and D.
    ASSERT_TRUE(waitUntil([&] { return remote->listModel()->rowCount() == 2; }));
    const QIcon drive = remote->listModel()->data(remote->listModel()->index(0, 0), Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(drive.isNull());
    // Compares row 0 with row 1, so the check holds whichever drive comes first.
    EXPECT_EQ(drive.cacheKey(), FileListModel::iconOf(*remote->listModel()->entryAt(1)).cacheKey()) << "one picture";
    Entry folder;
    folder.entryType = 1;
    EXPECT_NE(drive.cacheKey(), FileListModel::iconOf(folder).cacheKey()) << "drives are not folders";

    remote->findChild<QToolButton*>(S("locationMenuButton"))->click();
    PopupMenu* menu = shownPopup(remote, S("locationMenu"));
    ASSERT_NE(menu, nullptr) << "the application's popup menu";
    // The drives come in the order the peer lists them, with the drive picture.
    QStringList texts = menuLines(menu);
    // Has to hold before the sort below, which reaches four entries into the list.
    ASSERT_EQ(texts.size(), 5);
    // Sorts the entries at 2 and 3, the two drives, and leaves the root and the separators where
    // they are. The end of the range, 4, is not part of it.
    std::sort(texts.begin() + 2, texts.begin() + 4);
    EXPECT_EQ(texts, QStringList({S("This PC"), S("-"), S("C:"), S("D:"), S("-")}));
    // Found by its text, as its place in the menu depends on the peer's order.
    auto* d = qobject_cast<QPushButton*>(test::menuLine(menu, S("D:")));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->icon().cacheKey(), drive.cacheKey());
    test::pressMenuLine(d);
    ASSERT_TRUE(waitUntil([&] { return controller.directory().path == S("D:\\"); }));
    EXPECT_EQ(remote->crumbTexts(), QStringList({S("D:\\")}));
}

// A peer older than renaming: rows have no menu on either side.
class FileManagerPageOldPeerTest : public FileManagerPageTest {
protected:
    // Differs from the base fixture in the version alone, so the missing menu comes from that.
    std::string peerKeys() const override { return R"("asks": [], "version": "1.2.9")"; }
};

TEST_F(FileManagerPageOldPeerTest, RowsOfferNoRenameToAPeerBeforeRenaming)
{
    for (FileManagerView* pane : {page_->remotePane(), page_->localPane()}) {
        // The local pane may still be reading HOME, since SetUp waited for the remote pane only.
        // It is bound to get a row, as HOME holds the peer folder.
        ASSERT_TRUE(waitUntil([&] { return pane->listModel()->rowCount() > 0; }));
        QTableView* list = pane->list();
        emit list->customContextMenuRequested(list->visualRect(pane->listModel()->index(0, 0)).center());
        // The menu is built and shown within the request, or not at all.
        EXPECT_TRUE(pane->findChildren<PopupMenuRoute*>(S("rowMenu")).isEmpty()) << pane->objectName().toStdString();
    }
}

} // namespace
} // namespace app
