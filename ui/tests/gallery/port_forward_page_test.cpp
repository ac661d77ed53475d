// The port-forward page offscreen over the stand-in core: the port fields'
// rule, the host rules of Add, a failed add, the saved tunnels and the
// banner, bytes through a tunnel to an echo server on loopback, and the RDP
// page that never reads the saved tunnels.

#include "pages/tools/port_forward_page.h"

#include "gallery_test_support.h"
#include "test_support/loopback_echo.h"
#include "test_support/temp_home.h"
#include "tests/shell_views/stand_in_core.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace app {
namespace {

using test::S;
using test_support::waitUntil;

constexpr const char* kPeer = "123456789";

// Types the text into the field key by key, as a person would.
void typeInto(QLineEdit* field, const QString& text)
{
    field->setFocus();
    for (const QChar c : text) {
        // Key code 0 is enough, because a line edit inserts the text the event carries. sendEvent
        // delivers at once, so the field's rule has run on each character before the next one
        // arrives.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

// Stores tunnels for kPeer, replacing any state file of this test's HOME. The argument goes in
// unescaped, so it must be a JSON array itself: [[4001, "alpha", 22]] becomes {"peers":
// {"123456789": {"port_forwards": [[4001, "alpha", 22]]}}}. Call it before open().
void seedTunnels(const char* json)
{
    std::filesystem::create_directories(core::stateDirectory());
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete when the function returns.
    std::ofstream(core::stateDirectory() / "state.json")
        << std::string(R"({"peers": {")") + kPeer + R"(": {"port_forwards": )" + json + "}}}";
}

class PortForwardPageTest : public ::testing::Test {
protected:
    // The name must be an entry the gallery knows, since the lookup is dereferenced at once. On
    // success page_ points at the page in the window.
    void open(const char* entry)
    {
        test::writeTestAnswers(R"({"peer": {"asks": []}})");
        // Connected before the window is asked to open, so the signal is not missed even if it
        // comes during the call.
        QObject::connect(&gallery_, &GalleryWindow::opened, [this] { opened_ = true; });
        gallery_.open(*findGalleryEntry(S(entry)));
        ASSERT_TRUE(waitUntil([&] { return opened_; }, 15000));
        ASSERT_TRUE(waitUntil([&] { return (page_ = gallery_.window()->findChild<PortForwardPage*>()) != nullptr; }));
    }
    template <class T>
    T* child(const char* name)
    {
        return page_->findChild<T*>(S(name));
    }
    // isVisibleTo leaves out whether the page itself is on screen and asks only whether the banner
    // is hidden within it.
    bool bannerShown() { return child<QWidget>("listeningBanner")->isVisibleTo(page_); }
    // One string per tunnel row, its label texts joined by blanks, as in "4001 alpha 22". The
    // arrow is left out because it carries no data of the tunnel.
    QStringList rowTexts()
    {
        QStringList rows;
        for (QWidget* row : page_->findChildren<QWidget*>(S("tunnelRow"))) {
            QStringList cells;
            for (QLabel* l : row->findChildren<QLabel*>()) {
                if (l->objectName() != S("arrow")) {
                    cells << l->text();
                }
            }
            rows << cells.join(QLatin1Char(' '));
        }
        return rows;
    }
    // Presses Add and waits for the core's answer; the error text, empty on success.
    QString add(const QString& local, const QString& host, const QString& remote)
    {
        child<QLineEdit>("localPort")->setText(local);
        child<QLineEdit>("remoteHost")->setText(host);
        child<QLineEdit>("remotePort")->setText(remote);
        // An empty text means success, so the wait needs a start value that differs from it to
        // tell an answer from none. If no answer comes in time, this text is returned and fails
        // the caller's comparison.
        QString error = S("<no answer>");
        const auto c = QObject::connect(page_, &PortForwardPage::requestFinished,
                                        [&error](const QString& e) { error = e; });
        child<QPushButton>("Add")->click();
        waitUntil([&] { return error != S("<no answer>"); }, 5000);
        // The slot writes to a local variable by reference, so it must be gone before this
        // function returns; a later answer would otherwise write to a variable that no longer
        // exists.
        QObject::disconnect(c);
        return error;
    }

    // Members go in reverse order: the window is destroyed first, while this HOME is still in
    // force.
    test::CoreTempHome home_;
    GalleryWindow gallery_{S(kPeer)};
    bool opened_ = false;
    PortForwardPage* page_ = nullptr;
};

// A text stays only if it is a number from 0 to 65535 in its shortest form; anything else turns
// into an empty text. So 65535 stays and 65536 goes, and a lone 0 stays while 00 and 08 go.
TEST(PortForwardFields, OnlyAPortWithoutLeadingZerosStays)
{
    struct Row {
        const char* typed;
        const char* stays;
    };
    const Row rows[] = {
        {"0", "0"},         {"8", "8"},           {"80", "80"},    {"65535", "65535"}, {"65536", ""},
        {"99999", ""},      {"123456", ""},       {"08", ""},      {"00", ""},         {"-1", ""},
        {"8a", ""},         {" 80", ""},          {"6553", "6553"}, {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PortForwardPage::checkedPort(S(row.typed)), S(row.stays)) << row.typed;
    }
}

TEST_F(PortForwardPageTest, TypingSomethingThatIsNoPortEmptiesTheField)
{
    open("PortForwardPage");
    QLineEdit* local = child<QLineEdit>("localPort");
    typeInto(local, S("6553"));
    EXPECT_EQ(local->text(), S("6553"));
    // The key is appended to 6553, giving 65536, one above the highest port. The whole field is
    // emptied, not just the last key refused.
    typeInto(local, S("6"));
    EXPECT_EQ(local->text(), QString()) << "65536 is no port";
    typeInto(local, S("0"));
    EXPECT_EQ(local->text(), S("0"));
    // The field still holds the 0 typed before, so this makes 08.
    typeInto(local, S("8"));
    EXPECT_EQ(local->text(), QString()) << "a leading zero";
    QLineEdit* host = child<QLineEdit>("remoteHost");
    EXPECT_EQ(host->placeholderText(), S("localhost"));
    // The rule belongs to the port fields: the host field keeps letters, blanks and the 08 that a
    // port field would drop.
    typeInto(host, S("any text: 08"));
    EXPECT_EQ(host->text(), S("any text: 08"));
}

TEST_F(PortForwardPageTest, AddTakesTrimmedHostOrLocalhostAndNeedsBothPorts)
{
    open("PortForwardPage");
    EXPECT_FALSE(bannerShown());
    // An empty host is accepted and stands for localhost, and 0 is accepted as the local port.
    EXPECT_EQ(add(S("0"), QString(), S("22")), QString());
    EXPECT_TRUE(bannerShown());
    EXPECT_EQ(add(S("0"), S("  db.internal  "), S("5432")), QString());
    const QList<PortForwardEntry> tunnels = page_->tunnels();
    ASSERT_EQ(tunnels.size(), 2);
    EXPECT_EQ(tunnels[0].remoteHost, S("localhost"));
    EXPECT_EQ(tunnels[1].remoteHost, S("db.internal"));
    EXPECT_EQ(rowTexts().size(), 2);
    EXPECT_TRUE(child<QLineEdit>("remoteHost")->text().isEmpty()) << "the fields empty after an add";

    // Nothing reaches the core without both ports or with a host of blanks.
    const size_t before = test::calls({"session_add_port_forward"}).size();
    // Each row breaks one condition: no local port, no remote port, a host of blanks. A blank host
    // is refused, unlike the empty one above that became localhost.
    struct Row {
        const char* local;
        const char* host;
        const char* remote;
    };
    for (const Row& row : {Row{"", "h", "22"}, Row{"0", "h", ""}, Row{"0", "   ", "22"}}) {
        child<QLineEdit>("localPort")->setText(S(row.local));
        child<QLineEdit>("remoteHost")->setText(S(row.host));
        child<QLineEdit>("remotePort")->setText(S(row.remote));
        child<QPushButton>("Add")->click();
    }
    EXPECT_EQ(test::calls({"session_add_port_forward"}).size(), before);

    // Removing the tunnels, the last one hides the banner.
    for (int i = 0; i < 2; ++i) {
        QString error = S("<no answer>");
        const auto c = QObject::connect(page_, &PortForwardPage::requestFinished,
                                        [&error](const QString& e) { error = e; });
        // findChild gives one remove button, so each pass takes away one tunnel. The answer is
        // awaited before the next pass looks for a button again.
        page_->findChild<QToolButton*>(S("removeTunnel"))->click();
        ASSERT_TRUE(waitUntil([&] { return error != S("<no answer>"); }));
        QObject::disconnect(c);
    }
    EXPECT_TRUE(page_->tunnels().isEmpty());
    EXPECT_FALSE(bannerShown());
}

TEST_F(PortForwardPageTest, AFailedAddKeepsTheFieldsAndTheList)
{
    open("PortForwardPage");
    // Holds its port until the test ends, so the core cannot listen on it and the add below fails.
    const test_support::LoopbackListener taken;
    const QString port = QString::number(taken.port());
    const QString error = add(port, S("example"), S("80"));
    EXPECT_TRUE(error.contains(S("Failed to listen on port"))) << error.toStdString();
    EXPECT_EQ(child<QLineEdit>("localPort")->text(), port);
    EXPECT_EQ(child<QLineEdit>("remoteHost")->text(), S("example"));
    EXPECT_EQ(child<QLineEdit>("remotePort")->text(), S("80"));
    EXPECT_TRUE(page_->tunnels().isEmpty());
    // The page says why, in the core's words, until an add succeeds.
    QLabel* failure = child<QLabel>("forwardFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->isVisibleTo(page_));
    EXPECT_EQ(failure->text(), error);
    // Plain text shows the core's words as they are, even if they contain something that looks
    // like markup.
    EXPECT_EQ(failure->textFormat(), Qt::PlainText);
    ASSERT_EQ(add(S("0"), S("example"), S("80")), QString());
    EXPECT_FALSE(failure->isVisibleTo(page_));
}

TEST_F(PortForwardPageTest, ATunnelReachesAnEchoServerOnLoopback)
{
    open("PortForwardPage");
    const test_support::EchoServer echo;
    ASSERT_EQ(add(S("0"), S("127.0.0.1"), QString::number(echo.port())), QString());
    ASSERT_EQ(page_->tunnels().size(), 1);
    // The tunnel was added with local port 0, so the port to connect to is known only from the
    // entry the page now lists.
    const int local = page_->tunnels()[0].localPort;
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("%1 127.0.0.1 %2").arg(local).arg(echo.port())});
    const std::string message("through the tunnel and back");
    const int fd = test_support::connectLoopback(local);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(test_support::roundTrip(fd, message), message);
    ::close(fd);
}

TEST_F(PortForwardPageTest, SavedTunnelsAreReadAtStartAndAfterChangesOnly)
{
    seedTunnels(R"([[4001, "alpha", 22], [4002, "beta", 80]])");
    open("PortForwardPage");
    EXPECT_EQ(rowTexts(), (QStringList{S("4001 alpha 22"), S("4002 beta 80")}));
    EXPECT_TRUE(bannerShown());
    // A tunnel stored meanwhile by another session shows only after this
    // page's next add or remove, not when the page lays itself out again.
    SessionStart otherStart;
    otherStart.id = S(kPeer);
    // A second page for the same peer on the same engine, outside the gallery window. Its host
    // stays empty, and its add stores a third tunnel for the peer without page_ being told.
    auto other = std::make_shared<PortForwardPage>(gallery_.engine(), otherStart);
    QString otherDone = S("<no answer>");
    QObject::connect(other.get(), &PortForwardPage::requestFinished, [&](const QString& e) { otherDone = e; });
    other->findChild<QLineEdit*>(S("localPort"))->setText(S("0"));
    other->findChild<QLineEdit*>(S("remotePort"))->setText(S("9"));
    other->findChild<QPushButton*>(S("Add"))->click();
    ASSERT_TRUE(waitUntil([&] { return otherDone != S("<no answer>"); }));
    ASSERT_EQ(otherDone, QString());
    // Forces a new layout; a page that read the saved tunnels while laying out would show three
    // rows here.
    page_->resize(page_->size() + QSize(10, 10));
    page_->adjustSize();
    EXPECT_EQ(rowTexts().size(), 2);
    ASSERT_EQ(add(S("0"), S("gamma"), S("443")), QString());
    // Two seeded, one from the other page and one of its own.
    EXPECT_EQ(rowTexts().size(), 4);
}

TEST_F(PortForwardPageTest, SavedTunnelRowsLineUpWithTheirColumnHeaders)
{
    // Host names and ports of unequal length: if each row were sized to its own content, the
    // columns would drift apart.
    seedTunnels(R"([[4001, "a-rather-long-host-name.example", 22], [4002, "b", 8080]])");
    open("PortForwardPage");
    page_->resize(900, 500);
    ASSERT_EQ(rowTexts().size(), 2);
    auto* header = child<QWidget>("header");
    ASSERT_NE(header, nullptr);
    const QList<QLabel*> titles = header->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(titles.size(), 4) << "Local Port, Remote Host, Remote Port, Action";
    // Titles and cells have different parents, so their left edges are compared in the page's
    // coordinates.
    auto leftOf = [&](QWidget* w) { return w->mapTo(page_, QPoint(0, 0)).x(); };
    QList<int> columns;
    for (QLabel* title : titles) {
        columns << leftOf(title);
    }
    std::sort(columns.begin(), columns.end());
    for (QWidget* row : page_->findChildren<QWidget*>(S("tunnelRow"))) {
        // Positions mean nothing until the row has been laid out.
        ASSERT_TRUE(waitUntil([&] { return row->isVisible() && row->width() > 0; }));
        QList<int> cells;
        for (QLabel* l : row->findChildren<QLabel*>()) {
            if (l->objectName() != S("arrow")) {
                cells << leftOf(l);
            }
        }
        // The remove button is the fourth cell, under Action; with the three labels it matches the
        // four titles. Both lists are sorted, as child order need not be the order on screen.
        cells << leftOf(row->findChild<QToolButton*>(S("removeTunnel")));
        std::sort(cells.begin(), cells.end());
        EXPECT_EQ(cells, columns) << "each cell starts where its header does";
        const int arrowAt = leftOf(row->findChild<QLabel*>(S("arrow")));
        EXPECT_GT(arrowAt, columns[0]);
        EXPECT_LT(arrowAt, columns[1]) << "the arrow sits between the local port and the host";
    }
}

TEST_F(PortForwardPageTest, RdpPageShowsItsRowAndNeverTheSavedTunnels)
{
    // The same kind of seed that fills the list on the ordinary page; here it must leave no trace.
    seedTunnels(R"([[4001, "alpha", 22]])");
    open("PortForwardPageRdp");
    EXPECT_TRUE(bannerShown());
    EXPECT_TRUE(page_->tunnels().isEmpty());
    EXPECT_TRUE(page_->findChildren<QWidget*>(S("tunnelRow")).isEmpty());
    auto* rdp = child<QPushButton>("NewRDP");
    ASSERT_NE(rdp, nullptr);
    EXPECT_EQ(rdp->text(), S("New RDP"));
    QStringList labels;
    for (QLabel* l : child<QWidget>("rdpTable")->findChildren<QLabel*>()) {
        labels << l->text();
    }
    EXPECT_TRUE(labels.contains(S("localhost")));
    EXPECT_TRUE(labels.contains(S("RDP")));
    EXPECT_FALSE(labels.contains(S("Action")));
    rdp->click();
    EXPECT_TRUE(waitUntil([] { return !test::calls({"session_new_rdp"}).empty(); }));
}

} // namespace
} // namespace app
