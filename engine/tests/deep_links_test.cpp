/*
 * Exercises the local socket that receives deep links and the plugin that hands them to a page.
 * The server tests use real QLocalSocket clients or sendDeepLink on a socket in a temporary
 * folder, and collect delivered links in a list that waitUntil polls. The plugin test goes one
 * step further and checks which links reach the page over the method channel. Lists captured by
 * reference are declared before the server that fills them, so they outlive it.
 */
#include "engine/plugins/deep_links.h"

#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/plugin_registrar.h"

#include "test_support/temp_home.h"

#include "test_support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>

#include <sys/stat.h>

#include <optional>
#include <unistd.h>

namespace engine {
namespace {

using test_support::waitUntil;

// Each test has its own temporary folder, so socket paths do not collide between tests.
QString socketIn(const test_support::TempDir& dir)
{
    return QString::fromStdString((dir.path() / "links").string());
}

TEST(DeepLinkServer, ReadsLinksOnlyFromTheAllowedUser)
{
    // A test cannot easily connect as someone else, so the second row turns it round: the client
    // keeps its own user id and the server is told to allow a different one.
    struct Row {
        const char* name;
        uid_t allowed;
        bool delivered;
    } rows[] = {
        {"own user", ::geteuid(), true},
        {"another user", ::geteuid() + 1000, false},
    };
    for (const Row& row : rows) {
        test_support::TempDir dir;
        QStringList links;
        DeepLinkServer server(socketIn(dir), row.allowed, [&](const QString& l) { links.append(l); });
        ASSERT_TRUE(server.listen()) << row.name;

        QLocalSocket client;
        client.connectToServer(server.path());
        ASSERT_TRUE(client.waitForConnected(1000)) << row.name;
        // Two links in one write, so the server has to split them at the newline.
        client.write("pellora://connect/123?password=x\npellora://file-transfer/9\n");
        client.flush();
        if (row.delivered) {
            EXPECT_TRUE(waitUntil([&] { return links.size() == 2; })) << row.name;
            EXPECT_EQ(links.value(0), QStringLiteral("pellora://connect/123?password=x"));
        } else {
            // Waits for the disconnect first. Checking the list straight away would pass even if
            // the server had simply not read yet.
            EXPECT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }))
                << "a stranger's connection is closed unread";
            EXPECT_TRUE(links.isEmpty()) << row.name;
        }
    }
}

TEST(DeepLinkServer, ReplacesAStaleSocketButNotALiveListener)
{
    test_support::TempDir dir;
    const QString path = socketIn(dir);
    {
        DeepLinkServer first(path, ::geteuid(), {});
        ASSERT_TRUE(first.listen());
        // Both servers are alive here, so the second finds a path that still answers. The scope
        // then ends both before the leftover file is made.
        DeepLinkServer second(path, ::geteuid(), {});
        EXPECT_FALSE(second.listen()) << "a live listener keeps its socket";
    }
    // A file left where the socket was, as after a crash.
    QFile stale(path);
    // A plain file, not a socket, stands in for the leftover. Opening it for writing would fail if
    // the first server's socket were still at this path.
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QStringList links;
    DeepLinkServer third(path, ::geteuid(), [&](const QString& l) { links.append(l); });
    ASSERT_TRUE(third.listen());
    // A true result alone only says the link was sent; the wait below shows that the new server
    // received it.
    EXPECT_TRUE(sendDeepLink(path, QStringLiteral("pellora://connect/1")));
    EXPECT_TRUE(waitUntil([&] { return links.size() == 1; }));
}

TEST(DeepLinkServer, AssemblesSplitLinesAndClosesOnAnOverlongOne)
{
    test_support::TempDir dir;
    QStringList links;
    DeepLinkServer server(socketIn(dir), ::geteuid(), [&](const QString& l) { links.append(l); });
    ASSERT_TRUE(server.listen());
    struct stat st{};
    // Checked on the file itself, since the file mode decides which users may connect.
    ASSERT_EQ(::stat(QFile::encodeName(server.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is the user's alone";

    QLocalSocket split;
    split.connectToServer(server.path());
    ASSERT_TRUE(split.waitForConnected(1000));
    split.write("pellora://conn");
    split.flush();
    // Gives the server a chance to read the first half alone, so that it must keep it until the
    // rest of the line comes.
    QCoreApplication::processEvents();
    split.write("ect/42\n\n  pellora://terminal/7  \n");
    split.flush();
    EXPECT_TRUE(waitUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links, (QStringList{QStringLiteral("pellora://connect/42"), QStringLiteral("pellora://terminal/7")}))
        << "blank lines are skipped, blanks around a link trimmed";

    QLocalSocket flood;
    flood.connectToServer(server.path());
    ASSERT_TRUE(flood.waitForConnected(1000));
    // No newline is sent, so the server has to give up on length alone, 100 bytes past its limit.
    flood.write(QByteArray(DeepLinkServer::kMaxLinkBytes + 100, 'a'));
    flood.flush();
    EXPECT_TRUE(waitUntil([&] { return flood.state() == QLocalSocket::UnconnectedState; }))
        << "a line longer than any link ends the connection";
    // Still the two links from before: nothing of the overlong line was delivered.
    EXPECT_EQ(links.size(), 2);

    // The first connection still works after the other was dropped.
    split.write("pellora://file-transfer/3\n");
    split.flush();
    EXPECT_TRUE(waitUntil([&] { return links.size() == 3; }));
}

TEST(DeepLinkServer, SendingWithoutAListenerFails)
{
    test_support::TempDir dir;
    EXPECT_FALSE(sendDeepLink(socketIn(dir), QStringLiteral("pellora://connect/1")));
    // The address of a Unix socket holds 108 bytes on Linux, so 300 characters cannot fit. The
    // send must report failure, not use a shortened path.
    EXPECT_FALSE(sendDeepLink(QString(300, QLatin1Char('x')), QStringLiteral("pellora://connect/1")))
        << "a path too long for a socket address";
}

TEST(DeepLinkServer, RefusesAFolderOthersCanWrite)
{
    test_support::TempDir dir;
    const std::string folder = (dir.path() / "shared").string();
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // mkdir applies the umask, which would turn 0777 into 0755 under a umask of 022. chmod sets
    // the write bits for others regardless.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    DeepLinkServer server(QString::fromStdString(folder + "/links"), ::geteuid(), {});
    EXPECT_FALSE(server.listen());
}

TEST(DeepLinkPlugin, InitialLinkFromArgumentsAndLaterLinksToTheFirstWindow)
{
    test_support::TempDir dir;
    const QString path = socketIn(dir);
    // Only an argument with the registered scheme counts as an initial link; otherwise the reply
    // holds an invalid QVariant, which a page sees as null.
    struct Row {
        const char* name;
        QStringList args;
        QVariant initial;
    } rows[] = {
        {"link argument", {QStringLiteral("pellora://connect/123")}, QStringLiteral("pellora://connect/123")},
        {"other scheme", {QStringLiteral("https://example.com")}, QVariant()},
        {"plain arguments", {QStringLiteral("--connect"), QStringLiteral("123")}, QVariant()},
    };
    for (const Row& row : rows) {
        // The engine ends with each pass, before the next one registers the plugin on the same
        // path.
        Engine e({}, row.args);
        DeepLinkPlugin::registerWith(e.registrarForPlugin(QLatin1String(DeepLinkPlugin::kPluginKey)), path,
                                     QStringLiteral("pellora"));
        std::optional<MethodReply> got;
        MethodChannel(e.messenger(), channels::deepLinks())
            .invokeMethod(QStringLiteral("getInitialLink"), {}, [&](const MethodReply& r) { got = r; });
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); })) << row.name;
        EXPECT_EQ(got->value, row.initial) << row.name;
    }

    Engine first({}, {});
    auto* plugin = DeepLinkPlugin::registerWith(first.registrarForPlugin(QLatin1String(DeepLinkPlugin::kPluginKey)),
                                                path, QStringLiteral("pellora"));
    ASSERT_NE(plugin->server(), nullptr);
    QStringList pushed;
    MethodChannel(first.messenger(), channels::deepLinks()).setMethodCallHandler([&](const MethodCall& c, const MethodResult& r) {
        if (c.method == QLatin1String("onLink")) {
            pushed.append(c.arguments.toString());
        }
        r.success();
    });
    // Sent ahead of the valid link. The comparison below then shows that it was dropped, as the
    // list holds the second link alone.
    ASSERT_TRUE(sendDeepLink(path, QStringLiteral("not a link")));
    ASSERT_TRUE(sendDeepLink(path, QStringLiteral("pellora://view-camera/5")));
    EXPECT_TRUE(waitUntil([&] { return !pushed.isEmpty(); }));
    EXPECT_EQ(pushed, QStringList{QStringLiteral("pellora://view-camera/5")});

    // The arguments have the shape windowfleet gives a further window. The first engine is still
    // alive and keeps the socket.
    Engine further({}, {QStringLiteral("multi_window"), QStringLiteral("1"), QStringLiteral("{}")});
    auto* furtherPlugin = DeepLinkPlugin::registerWith(
        further.registrarForPlugin(QLatin1String(DeepLinkPlugin::kPluginKey)), path, QStringLiteral("pellora"));
    EXPECT_EQ(furtherPlugin->server(), nullptr) << "only the first window listens";
}

} // namespace
} // namespace engine
