// The address-book and accessible-devices tabs and the address-book dialogs
// in a dialog_gallery window over the stand-in core, signed in against the
// local account server with seeded books, groups, users and devices.

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/account/ab_dialogs.h"
#include "widgets/account/address_book_tag.h"
#include "widgets/base/color_picker.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/peers/peer_card_menu_view.h"
#include "widgets/peers/peers_view.h"
#include "widgets/base/material_mod_popup_menu.h"
#include "tests/menu_lines.h"
#include "core/stand_in.h"
#include "pages/peers/account_tab_frame.h"
#include "pages/peers/address_book_page.h"
#include "pages/peers/my_group_page.h"
#include "engine/engine.h"
#include "gallery/gallery.h"
#include "gallery_test_support.h"
#include "models/account/ab_model.h"
#include "models/session/ffi.h"
#include "models/account/group_model.h"
#include "models/account/user_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/connect_requests.h"
#include "models/shell/translation.h"
#include "test_support/local_servers.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/quiet_windows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test::S;
using test_support::waitUntil;

// Each seed serves a case below. Peer 100 is in both the personal book and Team, so "Exist in" has
// two names to show; 101 carries a hash, and 102 has no tags and so falls under Untagged. Team has
// rule 2 and Archive rule 1, which the page shows as Read/Write and Read-only. The book named R&D
// is there for its ampersand. Changing a peer, tag or device here shifts the counts and id lists
// the tests expect.
constexpr const char* kAccount = R"({"account": {
  "books": [
    {"name": "My address book", "tags": [{"name": "work", "color": 4278190335}, {"name": "home", "color": 4294901760}],
     "peers": [{"id": "100", "alias": "desk", "tags": ["work"]}, {"id": "101", "tags": ["home"], "hash": "h"},
               {"id": "102", "tags": []}]},
    {"name": "Team", "guid": "gt", "owner": "bob", "rule": 2,
     "tags": [{"name": "ops", "color": 4278255360}],
     "peers": [{"id": "100", "password": "pw"}, {"id": "200"}]},
    {"name": "Archive", "guid": "ga", "owner": "ann", "rule": 1, "peers": [{"id": "300"}]},
    {"name": "R&D", "guid": "gr", "owner": "ann", "rule": 1, "peers": []}],
  "device_groups": [{"name": "Lab"}, {"name": "Office"}],
  "users": [{"name": "ann"}, {"name": "tester"}],
  "devices": [{"id": "700", "user_name": "ann", "device_group_name": "Lab", "info": {"hostname": "a"}},
              {"id": "701", "user_name": "tester", "device_group_name": "Office", "info": {"hostname": "b"}}]}})";

// Tests call open() first, which starts the server and the window, and then signIn(), which fills
// the models; choose() and the ab() lookups depend on both. The ASSERT macros inside these helpers
// return from the helper only, so a test body carries on after such a failure.
class AddressBookPageTest : public ::testing::Test {
protected:
    // The steps depend on each other: the answers are on disk before the server starts, the
    // server's address is known only once it runs, and state.json has to hold that address before
    // the gallery entry opens and its core goes looking for an account server.
    void open(const char* entry, const std::string& answers = kAccount)
    {
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "test_answers.json") << answers;
        server_.emplace();
        ASSERT_FALSE(server_->url().empty());
        std::ofstream(core::stateDirectory() / "state.json")
            << nlohmann::json{{"options", {{"api-server", server_->url()}}}}.dump();
        bool opened = false;
        // Connected before open() is called, so a signal emitted during that call is not missed.
        QObject::connect(&gallery_, &GalleryWindow::opened, [&opened] { opened = true; });
        gallery_.open(*findGalleryEntry(S(entry)));
        ASSERT_TRUE(waitUntil([&] { return opened; }, 15000));
    }
    // Signs in as tester and waits for the books and groups.
    void signIn()
    {
        LoginRequest request;
        request.username = S("tester");
        request.password = S("test-peer");
        request.type = S("account");
        QFuture<LoginResponse> login = user().login(request);
        ASSERT_TRUE(waitUntil([&] { return login.isFinished(); }, 10000));
        ASSERT_TRUE(login.result().accessToken);
        // The test stores the token itself, and waits for the store to finish, before it asks for
        // the other models; login() is only relied on here to return the token, not to save it.
        QFuture<void> stored = coreOf(engine()).mainSetLocalOption(S("access_token"), *login.result().accessToken);
        ASSERT_TRUE(waitUntil([&] { return stored.isFinished(); }));
        QFuture<void> pulled = user().updateOtherModels();
        ASSERT_TRUE(waitUntil([&] { return pulled.isFinished(); }, 15000));
        // Waits for two things, the list of books and the content of the current one, because
        // tests read peers and tags straight after this returns.
        ASSERT_TRUE(waitUntil([&] { return ab().bookListReady() && ab().current().pullSucceeded(); }, 15000));
    }
    void choose(const char* book)
    {
        // Waits for the switch and also for the chosen book's pull, so that a following
        // ab().find() or tags() reads the new book's content.
        QFuture<void> set = ab().setCurrentName(S(book));
        ASSERT_TRUE(waitUntil([&] { return set.isFinished() && ab().current().pullSucceeded(); }, 15000));
    }

    engine::Engine& engine() { return gallery_.engine(); }
    UserModel& user() { return gallery_.engine().registry().get<FFI>().userModel(); }
    AbModel& ab() { return gallery_.engine().registry().get<FFI>().abModel(); }
    GroupModel& groups() { return gallery_.engine().registry().get<FFI>().groupModel(); }
    // T defaults to QWidget for lookups where the object name alone is enough.
    template <class T = QWidget>
    T* find(const QString& name)
    {
        return test::findShown<T>(gallery_.window(), name);
    }
    AddressBookPage* page() { return find<AddressBookPage>(S("AddressBook")); }
    // The dialog `inside` sits in (the page's own frame is one too).
    static CustomAlertDialog* dialogOf(QWidget* inside)
    {
        // The walk starts at the widget itself and goes outwards, so the innermost dialog wins.
        // That keeps a widget in an opened dialog from being matched to the page's frame further
        // out.
        for (QWidget* w = inside; w; w = w->parentWidget()) {
            if (auto* d = qobject_cast<CustomAlertDialog*>(w)) {
                return d;
            }
        }
        return nullptr;
    }
    // The label is the button's object name, looked up only within the dialog that holds the given
    // widget, so an "OK" elsewhere cannot match. Null means there is no such dialog or button, and
    // one test relies on that to show that "Remove" is absent.
    static QPushButton* button(QWidget* inside, const char* label)
    {
        CustomAlertDialog* d = dialogOf(inside);
        return d ? d->findChild<QPushButton*>(S(label)) : nullptr;
    }
    static bool closes(QWidget* inside)
    {
        // Closing may delete the dialog, so it is held by a QPointer, and either a deleted or a
        // hidden dialog counts as closed. The given widget must still exist at the call, since its
        // parents are walked here; one that sits in no dialog gives true at once.
        QPointer<CustomAlertDialog> d(dialogOf(inside));
        return waitUntil([&] { return !d || !d->isVisible(); });
    }
    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* a : menu->actions()) {
            out.append(a->isSeparator() ? S("-") : a->objectName());
        }
        return out;
    }
    // The lines of one of the application's popup menus, each read back to
    // the word it translates, so rows name them as the code does.
    QStringList entries(PopupMenuRoute* menu)
    {
        // A new menu word has to be added here. A line without an entry comes back as the
        // translated text on screen, which matches the expected word only where the translation
        // equals it.
        static const char* const words[] = {
            "Add ID", "Add Tag", "Unselect all tags", "Sort tags", "Sync with recent sessions",
            "Filter by intersection", "ab_web_console_tip", "Rename", "Change Color", "Delete", "Forget Password",
            "Change Password", "Edit Tag", "Add to address book", "Exist in"};
        // Keyed by the translation, with the source word as value. If two words translated to the
        // same text, the later one would replace the earlier.
        QHash<QString, QString> wordOf;
        for (const char* word : words) {
            wordOf.insert(translate(engine(), S(word)), S(word));
        }
        QStringList out;
        for (const QString& line : test::menuLines(menu->menu())) {
            out.append(line == S("-") ? line : wordOf.value(line, line));
        }
        return out;
    }
    // Presses the line that shows this word.
    void press(PopupMenuRoute* menu, const char* word)
    {
        ASSERT_NE(menu, nullptr) << word;
        // The word is translated before the search, so callers can name lines by their source word
        // whatever language the window shows.
        ASSERT_TRUE(test::pressMenuLine(menu->menu(), translate(engine(), S(word)))) << word;
    }
    PopupMenuRoute* cardMenu()
    {
        PopupMenuRoute* menu = nullptr;
        // The pointer is set inside the condition, so a timeout leaves it null and the result of
        // the wait needs no check. The search also finds a closed menu that still exists, which is
        // why tests that open several card menus delete each one before the next.
        waitUntil([&] { return (menu = page()->findChild<PopupMenuRoute*>(S("peerCardMenu"))) != nullptr; });
        return menu;
    }

    // Reads the ids from the view's model, not from the cards drawn, and sorts them as strings so
    // that comparisons do not depend on the order in which the view lists peers.
    static QStringList shownIds(PeersView* view)
    {
        QStringList ids;
        for (const auto& p : view->model().peers()) {
            ids.append(p->id);
        }
        ids.sort();
        return ids;
    }
    // Polls until a visible chip of this name is in the side panel and gives null on timeout.
    // Chips inside a dialog, such as Edit Tag's, are outside the panel and do not match.
    AddressBookTag* chip(const QString& name)
    {
        AddressBookTag* found = nullptr;
        waitUntil([&] {
            for (auto* tag : page()->sidePanel()->findChildren<AddressBookTag*>()) {
                if (tag->name() == name && tag->isVisible()) {
                    found = tag;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Sends a press and a release straight to the widget, so the handlers have run by the time
    // this returns. The release names the button but reports none held, because Qt's held-buttons
    // value describes the state after the event.
    static void click(QWidget* w, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint at = w->rect().center();
        QMouseEvent down(QEvent::MouseButtonPress, at, w->mapToGlobal(at), button, button, Qt::NoModifier);
        QApplication::sendEvent(w, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &up);
    }
    // The requests the account server saw to `path`, their bodies parsed.
    std::vector<nlohmann::json> requestsTo(const std::string& path)
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(core::stateDirectory() / "account_requests.jsonl");
        for (std::string line; std::getline(in, line);) {
            // Exceptions are turned off, so a line that is not complete JSON yields a discarded
            // value; that is no object, and the next check skips it.
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j.value("path", "") == path) {
                out.push_back(j);
            }
        }
        return out;
    }

    // The order of these three members matters. They are destroyed in reverse, so the window goes
    // first, then the server it talks to, and the temporary home last. The server is optional
    // because it can start only in open(), after its answers are written.
    test::CoreTempHome home_;
    std::optional<test_support::AccountServerProcess> server_;
    GalleryWindow gallery_{S("123456789")};
};

TEST_F(AddressBookPageTest, SignedOutTheTabShowsLoginThenTheBookWithItsTagsAndPermissions)
{
    open("AddressBook");
    ASSERT_NE(find<QPushButton>(S("loginButton")), nullptr);
    EXPECT_FALSE(page()->frame()->showsContent());
    signIn();
    ASSERT_TRUE(waitUntil([&] { return page()->frame()->showsContent(); }));
    EXPECT_EQ(page()->sidePanel()->width(), 200);
    EXPECT_TRUE(page()->bookSelector()->text().startsWith(S("My address book")));
    // The chips are waited for separately: the frame may already show its content before they
    // appear.
    ASSERT_TRUE(waitUntil([&] { return chip(S("work")) != nullptr; }));
    EXPECT_NE(chip(S("Untagged")), nullptr);
    EXPECT_NE(find<QLabel>(S("Personal")), nullptr) << "the personal book's icon";

    // Archive is seeded with rule 1 and owner ann, Team with rule 2. The labels checked here come
    // from those values.
    choose("Archive");
    EXPECT_NE(find<QLabel>(S("Read-only")), nullptr);
    EXPECT_NE(find<QLabel>(S("Owner: ann")), nullptr);
    choose("Team");
    EXPECT_NE(find<QLabel>(S("Read/Write")), nullptr);
}

TEST_F(AddressBookPageTest, TheBookSelectorShowsNamesAsWrittenWithTheFullNameAfterHalfASecond)
{
    open("AddressBook");
    signIn();
    // Qt treats a single ampersand in button and menu text as a shortcut marker, so "R&D" set
    // unescaped would show as "RD" with the D underlined.
    choose("R&D");
    // What a screen reader reads is what the button and the entries show.
    const auto shown = [](QObject* o) { return QAccessible::queryAccessibleInterface(o)->text(QAccessible::Name); };
    ASSERT_TRUE(waitUntil([&] { return shown(page()->bookSelector()).startsWith(S("R&D")); }))
        << shown(page()->bookSelector()).toStdString();

    QMenu* menu = page()->openBookMenu();
    ASSERT_NE(menu, nullptr);
    // The action is found by its object name, which is the plain book name, whatever escaping its
    // visible text needs.
    QAction* entry = menu->findChild<QAction*>(S("R&D"));
    ASSERT_NE(entry, nullptr);
    QAccessibleInterface* menuAccess = QAccessible::queryAccessibleInterface(menu);
    QStringList names;
    for (int i = 0; i < menuAccess->childCount(); ++i) {
        names.append(menuAccess->child(i)->text(QAccessible::Name));
    }
    EXPECT_TRUE(names.contains(S("R&D"))) << names.join(S(" | ")).toStdString();

    auto* delay = menu->findChild<QTimer*>(S("abBookTooltipDelay"));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->interval(), 500);
    // Making the entry active stands in for hovering over it. The two checks that follow run
    // before the event loop turns again, so they see the delay running and no tooltip yet.
    menu->setActiveAction(entry);
    EXPECT_TRUE(delay->isActive()) << "the full name waits for the pointer to rest";
    EXPECT_FALSE(QToolTip::isVisible());
    ASSERT_TRUE(waitUntil([] { return QToolTip::isVisible(); }));
    // The tooltip text is HTML-escaped, so the ampersand is expected as an entity here, unlike in
    // the button and the menu entries.
    EXPECT_TRUE(QToolTip::text().contains(S("R&amp;D"))) << QToolTip::text().toStdString();
    menu->close();
}

TEST_F(AddressBookPageTest, ChipsFilterTheBooksPeersByUnionOrIntersection)
{
    open("AddressBook");
    signIn();
    PeersView* view = page()->peersView();
    // Waiting for all three peers first makes sure that the shorter lists below come from the
    // chips and not from a view that is still filling.
    ASSERT_TRUE(waitUntil([&] { return shownIds(view).size() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return chip(S("work")) != nullptr; }));
    // Each click adds to the selection. In union mode "work" gives 100, adding "Untagged" brings
    // in 102, and adding "home" brings in 101, which makes all three.
    click(chip(S("work")));
    EXPECT_TRUE(waitUntil([&] { return shownIds(view) == QStringList{S("100")}; }));
    click(chip(S("Untagged")));
    EXPECT_TRUE(waitUntil([&] { return shownIds(view) == QStringList({S("100"), S("102")}); }));
    click(chip(S("home")));
    EXPECT_TRUE(waitUntil([&] { return shownIds(view).size() == 3; })) << "union";

    // All three chips are still selected. Peer 100 has only "work" and 101 only "home", so neither
    // meets both tags and both drop out, while 102 stays through "Untagged".
    press(page()->openTagMenu(QPoint()), "Filter by intersection");
    EXPECT_TRUE(waitUntil([&] { return shownIds(view) == QStringList{S("102")}; }))
        << "only untagged peers carry neither both tags";
    // The mode is also written to the core's local options, as "Y" when on.
    EXPECT_TRUE(waitUntil([&] { return coreOf(engine()).mainGetLocalOption(S("filter-ab-by-intersection")) == S("Y"); }));

    // Hiding the panel keeps the filter.
    press(page()->openTagMenu(QPoint()), "Unselect all tags");
    // With no chip selected nothing is filtered, so all three peers return although the mode was
    // left on intersection.
    EXPECT_TRUE(waitUntil([&] { return shownIds(view).size() == 3; }));
}

TEST_F(AddressBookPageTest, TheTagMenuAndChipMenusFollowTheBooksRight)
{
    open("AddressBook");
    signIn();
    // The personal book and Team, which can be written to, offer the same lines; read-only Archive
    // keeps just the two that change the view and not the book.
    const struct {
        const char* book;
        QStringList menu;
        bool chipMenu;
    } rows[] = {
        {"My address book",
         {S("Add ID"), S("Add Tag"), S("Unselect all tags"), S("Sync with recent sessions"), S("Filter by intersection"),
          S("-"), S("ab_web_console_tip")},
         true},
        {"Team",
         {S("Add ID"), S("Add Tag"), S("Unselect all tags"), S("Sync with recent sessions"), S("Filter by intersection"),
          S("-"), S("ab_web_console_tip")},
         true},
        {"Archive", {S("Unselect all tags"), S("Filter by intersection")}, false},
    };
    for (const auto& row : rows) {
        choose(row.book);
        PopupMenuRoute* menu = page()->openTagMenu(QPoint());
        EXPECT_EQ(entries(menu), row.menu) << row.book;
        menu->close();
        // value(0) gives an empty string for a book without tags, so a row whose book has none, as
        // Archive is seeded, goes on to the Untagged check.
        const QString tag = ab().current().tags().value(0);
        if (!tag.isEmpty()) {
            PopupMenuRoute* chipMenu = page()->openChipMenu(tag, QPoint());
            EXPECT_EQ(chipMenu != nullptr, row.chipMenu) << row.book;
            if (chipMenu) {
                EXPECT_EQ(entries(chipMenu), QStringList({S("Rename"), S("Change Color"), S("Delete")}));
                chipMenu->close();
            }
        }
        EXPECT_EQ(page()->openChipMenu(S("Untagged"), QPoint()), nullptr) << "Untagged never offers a menu";
    }
}

TEST_F(AddressBookPageTest, CardMenusFollowTheBookKindAndExistInNamesEveryBook)
{
    open("AddressBook");
    signIn();
    // Opens the card menu for one peer of the chosen book and returns its lines. It uses EXPECT
    // and returns an empty list on failure, because the ASSERT macros cannot be used in a function
    // that returns a value.
    const auto menuOf = [&](const char* id) -> QStringList {
        const PeerPtr peer = ab().find(S(id));
        EXPECT_NE(peer, nullptr) << id;
        if (!peer) {
            return {};
        }
        showPeerCardMenu(gallery_.engine(), page(), PeerTabIndex::ab, peer, QPoint());
        PopupMenuRoute* menu = cardMenu();
        if (!menu) {
            return {};
        }
        // The first six lines are left out, so each expected list starts at the menu's seventh
        // line. A line added or removed near the top of the menu would shift all three lists.
        QStringList names = entries(menu).mid(6);
        menu->close();
        // Deleted at once, or the next cardMenu() could find this menu in place of the new one.
        delete menu;
        return names;
    };
    // Peer 101 sits in the personal book with a hash and gets "Forget Password"; a peer in
    // writable Team gets "Change Password" in that place, and read-only Archive leaves just the
    // lines that do not alter the book.
    EXPECT_EQ(menuOf("101"), QStringList({S("-"), S("Rename"), S("Forget Password"), S("Edit Tag"),
                                          S("Add to address book"), S("Exist in"), S("-"), S("Delete")}));
    choose("Team");
    EXPECT_EQ(menuOf("100"), QStringList({S("-"), S("Rename"), S("Change Password"), S("Edit Tag"),
                                          S("Add to address book"), S("Exist in"), S("-"), S("Delete")}));
    choose("Archive");
    EXPECT_EQ(menuOf("300"), QStringList({S("Add to address book"), S("Exist in")}));

    // "Exist in" shows the books that hold the peer.
    choose("My address book");
    showPeerCardMenu(gallery_.engine(), page(), PeerTabIndex::ab, ab().find(S("100")), QPoint());
    press(cardMenu(), "Exist in");
    QLabel* books = find<QLabel>(S("existIn"));
    ASSERT_NE(books, nullptr);
    EXPECT_EQ(books->text(), S("My address book, Team"));
}

TEST_F(AddressBookPageTest, ForgetPasswordTellsTheCoreWhateverTheBookAnswersAndNamesARefusal)
{
    open("AddressBook");
    signIn();
    // The first row makes the account server answer the peer update with status 500; the second
    // replaces the file with an empty object, which removes that fault.
    const struct {
        const char* what;
        const char* answers;
        const char* toast;
        bool red;
    } rows[] = {
        {"the book refuses", R"({"account": {"faults": {"PUT /api/ab/peer/update/personal-tester": {"status": 500}}}})",
         "Failed", true},
        {"the book takes it", "{}", "Successful", false},
    };
    for (const auto& row : rows) {
        std::ofstream(core::stateDirectory() / "test_answers.json") << row.answers;
        // A toast left from the previous row would satisfy the search below with the old text and
        // colour. The loop runs over a list already collected, so deleting the labels meanwhile
        // does not disturb it.
        for (QLabel* old : gallery_.window()->findChildren<QLabel*>(S("toast"))) {
            delete old;
        }
        // Recorded calls add up over the rows, so each row waits for exactly one more than it
        // started with. Both rows expect that call, the refused one included.
        const std::size_t before = test::calls({"main_forget_password"}).size();
        showPeerCardMenu(gallery_.engine(), page(), PeerTabIndex::ab, ab().find(S("101")), QPoint());
        PopupMenuRoute* menu = cardMenu();
        press(menu, "Forget Password");
        delete menu;
        ASSERT_TRUE(waitUntil([&] { return test::calls({"main_forget_password"}).size() == before + 1; })) << row.what;
        EXPECT_EQ(test::calls({"main_forget_password"}).back().args.value("id", ""), "101") << row.what;
        QLabel* toast = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            toast = gallery_.window()->findChild<QLabel*>(S("toast"));
            return toast != nullptr;
        })) << row.what;
        EXPECT_EQ(toast->text(), S(row.toast)) << row.what;
        EXPECT_EQ(toast->property("error").toBool(), row.red) << row.what;
    }
}

TEST_F(AddressBookPageTest, ConnectingFromTheBookGivesTheCoreTheBooksAliasWhenItHasNone)
{
    open("AddressBook");
    signIn();
    const PeerPtr desk = ab().find(S("100"));
    ASSERT_NE(desk, nullptr);
    connectInPeerTab(gallery_.engine(), *desk, PeerTabIndex::ab);
    ASSERT_TRUE(waitUntil([] { return !test::calls({"main_set_peer_alias"}).empty(); }));
    const auto set = test::calls({"main_set_peer_alias"});
    EXPECT_EQ(set.back().args.value("id", ""), "100");
    EXPECT_EQ(set.back().args.value("alias", ""), "desk");
}

TEST_F(AddressBookPageTest, ConnectingFromASharedBookGivesThePeersPasswordElseTheBooksAsShared)
{
    // Each book covers one source of a password: Team has a peer with its own and one with none,
    // Lab adds a default for the book, and "Empty default" has a default that is an empty string.
    open("AddressBook", R"({"account": {"books": [
        {"name": "My address book", "peers": [{"id": "101", "hash": "h"}]},
        {"name": "Team", "guid": "gt", "owner": "bob", "rule": 2,
         "peers": [{"id": "100", "password": "own"}, {"id": "200"}]},
        {"name": "Lab", "guid": "gl", "owner": "bob", "rule": 1, "info": {"password": "book-default"},
         "peers": [{"id": "300"}, {"id": "301", "password": "own"}]},
        {"name": "Empty default", "guid": "ge", "owner": "bob", "rule": 1, "info": {"password": ""},
         "peers": [{"id": "400"}]}]}})");
    signIn();
    // The session window's end: the request the main window opens it with.
    test::SessionRecorder sessions;
    ConnectRequests& connects = engine().registry().get<ConnectRequests>();
    MultiWindowRequests* const previous = connects.multiWindow();
    connects.setMultiWindow(&sessions);
    // The recorder is a local, so the previous target must be put back even when an ASSERT leaves
    // the test early. The guard is declared after the recorder and therefore runs before the
    // recorder is destroyed.
    const auto restore = qScopeGuard([&] { connects.setMultiWindow(previous); });
    // In Lab, 300 has no password and takes "book-default", while 301 keeps "own" over that
    // default. An empty default counts as none, so 400 connects without a password and is not
    // marked shared. The hash of 101 in the personal book is not passed on as a password either.
    const struct {
        const char* book;
        const char* id;
        PeerTabIndex tab;
        const char* password;
        bool shared;
    } rows[] = {
        {"Team", "100", PeerTabIndex::ab, "own", true},
        {"Team", "200", PeerTabIndex::ab, "", false},
        {"Lab", "300", PeerTabIndex::ab, "book-default", true},
        {"Lab", "301", PeerTabIndex::ab, "own", true},
        {"Empty default", "400", PeerTabIndex::ab, "", false},
        {"My address book", "101", PeerTabIndex::ab, "", false},
        // The same peer outside the book's tab: no password at all.
        {"Team", "100", PeerTabIndex::recent, "", false},
    };
    for (const auto& row : rows) {
        choose(row.book);
        const PeerPtr peer = ab().find(S(row.id));
        ASSERT_NE(peer, nullptr) << row.book << " " << row.id;
        const std::size_t before = sessions.opened.size();
        connectInPeerTab(gallery_.engine(), *peer, row.tab);
        ASSERT_TRUE(waitUntil([&] { return sessions.opened.size() == before + 1; })) << row.book << " " << row.id;
        const SessionWindowRequest& r = sessions.opened.back();
        EXPECT_EQ(r.peerId, S(row.id));
        // An absent password and an empty one are treated alike, and an absent shared flag counts
        // as false.
        EXPECT_EQ(r.password.value_or(QString()), S(row.password)) << row.book << " " << row.id;
        EXPECT_EQ(r.isSharedPassword.value_or(false), row.shared) << row.book << " " << row.id;
    }
}

TEST_F(AddressBookPageTest, EditTagFromACardStartsWithThePeersTagsAndSetsTheChosenOnes)
{
    open("AddressBook");
    signIn();
    showPeerCardMenu(gallery_.engine(), page(), PeerTabIndex::ab, ab().find(S("100")), QPoint());
    press(cardMenu(), "Edit Tag");
    auto* chips = find<QWidget>(S("tagChips"));
    ASSERT_NE(chips, nullptr);
    AddressBookTag* work = nullptr;
    AddressBookTag* home = nullptr;
    // Every chip not named "work" is taken for "home", which holds because the personal book is
    // seeded with just these two tags. A third tag there would need a check by name.
    for (auto* chip : chips->findChildren<AddressBookTag*>()) {
        (chip->name() == S("work") ? work : home) = chip;
    }
    ASSERT_TRUE(work && home);
    EXPECT_TRUE(work->isSelected()) << "the peer's own tag starts chosen";
    EXPECT_FALSE(home->isSelected());
    // Selects one tag and clears the other, so the saved list has to replace the peer's old tags:
    // [work] becomes [home], not [work, home].
    click(home);
    click(work);
    button(chips, "OK")->click();
    ASSERT_TRUE(closes(chips));
    EXPECT_TRUE(waitUntil([&] {
        const PeerPtr p = ab().find(S("100"));
        return p && p->tags == QJsonArray{S("home")};
    }, 10000));
}

TEST_F(AddressBookPageTest, AddTagSplitsTheNamesAndRefusesUntagged)
{
    open("AddressBook");
    signIn();
    abAddTag(engine());
    auto* field = find<QPlainTextEdit>(S("tags"));
    ASSERT_NE(field, nullptr);
    // The space splits this into two names, and the one reserved name is enough to refuse the
    // whole entry.
    field->setPlainText(S("a Untagged"));
    button(field, "OK")->click();
    EXPECT_TRUE(field->isVisible()) << "a forbidden name keeps the dialog";
    // Covers the other separators: a comma followed by a space, and a semicolon, giving a, b and
    // c.
    field->setPlainText(S("a, b;c"));
    button(field, "OK")->click();
    ASSERT_TRUE(closes(field));
    ASSERT_TRUE(waitUntil([&] { return ab().current().tags().contains(S("c")); }, 10000));
    EXPECT_TRUE(ab().current().tags().contains(S("a")) && ab().current().tags().contains(S("b")));
    EXPECT_FALSE(ab().current().tags().contains(S("Untagged")));
}

TEST_F(AddressBookPageTest, AddIdRefusesAPresentIdAndAddsANewOne)
{
    open("AddressBook");
    signIn();
    addIdToCurrentAb(engine());
    auto* id = find<QLineEdit>(S("id"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(dialogOf(id)->findChild<QLineEdit*>(S("password")), nullptr) << "the personal book keeps no password";
    id->setText(S("100"));
    button(id, "OK")->click();
    // The error text belongs to the DialogTextField that wraps the line edit, so it is reached
    // through the edit's parent.
    auto* field = qobject_cast<DialogTextField*>(id->parentWidget());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->errorText(), S("ID already exists"));
    // The id is stored without its spaces, as 555666777. The alias loses only its outer spaces, so
    // the one inside "new one" stays.
    id->setText(S("555 666 777"));
    find<QLineEdit>(S("alias"))->setText(S("  new one "));
    button(id, "OK")->click();
    ASSERT_TRUE(closes(id));
    ASSERT_TRUE(waitUntil([&] { return ab().find(S("555666777")) != nullptr; }, 10000));
    EXPECT_EQ(ab().find(S("555666777"))->alias, S("new one"));
}

TEST_F(AddressBookPageTest, AddIdOnAFullBookOpensNoDialog)
{
    // Three peers a book at most: the personal book is full, Team (two peers) is not.
    std::string answers = kAccount;
    // Puts the limit in as the first member of the account object. The 13 is the length of the
    // text searched for and must change along with it, or the JSON is cut in the wrong place.
    answers.replace(answers.find(R"({"account": {)"), 13, R"({"account": {"max_peer_one_ab": 3, )");
    open("AddressBook", answers);
    signIn();
    // Confirms that the limit has reached the model; without it a missing dialog would prove
    // nothing.
    ASSERT_EQ(ab().maxPeersPerBook(), 3);
    addIdToCurrentAb(engine());
    // Gives a dialog opened through a queued event the chance to appear before its absence is
    // checked.
    QApplication::processEvents();
    EXPECT_EQ(find<QLineEdit>(S("id")), nullptr) << "no dialog for a full book";
    EXPECT_TRUE(requestsTo("/api/ab/peer/add/personal-tester").empty());

    choose("Team");
    addIdToCurrentAb(engine());
    EXPECT_TRUE(waitUntil([&] { return find<QLineEdit>(S("id")) != nullptr; }));
}

TEST_F(AddressBookPageTest, AddToAddressBookRefusesATypedNameThatIsNoBook)
{
    open("AddressBook");
    signIn();
    auto peer = std::make_shared<Peer>();
    peer->id = S("900");
    peer->hash = S("secret-hash");
    addPeersToAbDialog(engine(), page(), {peer}, true);
    auto* books = find<QComboBox>(S("books"));
    ASSERT_NE(books, nullptr);
    EXPECT_EQ(books->findData(S("My address book")), -1) << "the current book is not offered from its own tab";
    // "Tea" is only the start of "Team". The dialog must not complete it to that book, so it has
    // to stay open and send nothing to Team's path.
    books->setEditText(S("Tea"));
    const auto before = requestsTo("/api/ab/peer/add/gt").size();
    button(books, "OK")->click();
    EXPECT_TRUE(books->isVisible());
    EXPECT_EQ(requestsTo("/api/ab/peer/add/gt").size(), before);
    books->setCurrentIndex(books->findData(S("Team")));
    button(books, "OK")->click();
    ASSERT_TRUE(closes(books));
    // The log is read without waiting, so the add must have reached the server by the time the
    // dialog closes.
    const auto adds = requestsTo("/api/ab/peer/add/gt");
    ASSERT_EQ(adds.size(), before + 1);
    // The search covers the whole logged request, so the hash would be found under whatever key it
    // was sent.
    EXPECT_EQ(adds.back().dump().find("secret-hash"), std::string::npos) << "no hash leaves with the peer";
}

TEST_F(AddressBookPageTest, TheSharedPasswordDialogSetsAndRemovesThePassword)
{
    open("AddressBook");
    signIn();
    choose("Team");
    const PeerPtr peer = ab().find(S("100"));
    ASSERT_NE(peer, nullptr);
    setSharedAbPasswordDialog(engine(), S("Team"), *peer);
    auto* password = find<QLineEdit>(S("password"));
    ASSERT_NE(password, nullptr);
    EXPECT_FALSE(button(password, "OK")->isEnabled()) << "nothing typed yet";
    ASSERT_NE(find<QWidget>(S("shareWarning")), nullptr);
    button(password, "Remove")->click();
    ASSERT_TRUE(closes(password));
    // The peer is looked up again on each poll, and not read through the earlier pointer, so the
    // check follows what the book holds now.
    ASSERT_TRUE(waitUntil([&] {
        const PeerPtr p = ab().find(S("100"));
        return p && p->password.isEmpty();
    }, 10000));

    setSharedAbPasswordDialog(engine(), S("Team"), *ab().find(S("100")));
    // The earlier field belonged to the dialog that has closed, so the pointer is taken again from
    // the new one.
    password = find<QLineEdit>(S("password"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(button(password, "Remove"), nullptr) << "nothing to remove";
    // The leading space is deliberate: a password must keep it, whereas an alias in the add dialog
    // is trimmed.
    password->setText(S(" new pw"));
    ASSERT_TRUE(button(password, "OK")->isEnabled());
    button(password, "OK")->click();
    ASSERT_TRUE(closes(password));
    EXPECT_TRUE(waitUntil([&] {
        const PeerPtr p = ab().find(S("100"));
        return p && p->password == S(" new pw");
    }, 10000)) << "the password goes as typed";
}

TEST_F(AddressBookPageTest, TheColourPickerSetsTheChosenColourOnly)
{
    open("AddressBook");
    signIn();
    const quint32 before = ab().currentAbTagColor(S("work"));
    press(page()->openChipMenu(S("work"), QPoint()), "Change Color");
    auto* picker = find<ColorPicker>(S("colorPicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->tabs()->tabText(0), S("Primary Color"));
    EXPECT_EQ(picker->tabs()->tabText(1), S("HSV Color"));
    // The first swatch stands for the first entry of primaryColors(), the value expected once the
    // book is updated.
    find<QToolButton>(S("swatch0"))->click();
    button(picker, "OK")->click();
    ASSERT_TRUE(closes(picker));
    EXPECT_TRUE(waitUntil([&] { return ab().currentAbTagColor(S("work")) == ColorPicker::primaryColors().first(); },
                          10000));
    // Shows that the colour did change: had the tag started with the first primary colour, the
    // wait above would have passed without any update.
    EXPECT_NE(before, ColorPicker::primaryColors().first());
}

TEST_F(AddressBookPageTest, AccessibleDevicesListGroupsThenUsersAndFilterTheDevices)
{
    open("MyGroup");
    auto* page = find<MyGroupPage>(S("MyGroup"));
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->frame()->showsContent());
    signIn();
    // Four items are the two device groups followed by the two users.
    ASSERT_TRUE(waitUntil([&] { return page->items()->count() == 4; }, 10000));
    QStringList names;
    for (int i = 0; i < page->items()->count(); ++i) {
        names.append(page->items()->itemWidget(page->items()->item(i))->accessibleName());
    }
    // Groups come first. Among the users, tester precedes ann although the seed lists ann first.
    EXPECT_EQ(names, QStringList({S("Lab"), S("Office"), S("tester"), S("ann")})) << "the signed-in user first";
    EXPECT_NE(find<QLabel>(S("meBadge")), nullptr);

    PeersView* view = page->peersView();
    ASSERT_TRUE(waitUntil([&] { return shownIds(view).size() == 2; }));
    // The second argument is true for a device group and false for a user. Lab holds device 700,
    // and tester owns 701.
    page->tapItem(S("Lab"), true);
    EXPECT_TRUE(waitUntil([&] { return shownIds(view) == QStringList{S("700")}; }));
    page->tapItem(S("Lab"), true);
    EXPECT_TRUE(waitUntil([&] { return shownIds(view).size() == 2; })) << "a second tap clears the selection";
    page->tapItem(S("tester"), false);
    EXPECT_TRUE(waitUntil([&] { return shownIds(view) == QStringList{S("701")}; }));
    // "off" matches only "Office", ignoring case, so one of the four items remains. The selection
    // must be dropped as soon as the text is set, since it is checked without a wait.
    page->searchField()->setText(S("off"));
    EXPECT_TRUE(groups().selectedAccessibleItemName().value().isEmpty()) << "typing drops the selection";
    EXPECT_TRUE(waitUntil([&] { return page->items()->count() == 1; }));
}

} // namespace
} // namespace app
