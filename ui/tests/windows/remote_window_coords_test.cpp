// A session window reaches the other remote windows through the main
// window: their coordinates texts read back as written (a whole number keeps
// its fraction), its own frame comes from the window plugin, and its answer
// is nothing while its session shows no displays.

#include "services/windows/remote_window_coords.h"

#include "window_fleet.h"

#include "models/session/ffi.h"

#include <QUuid>

#include <stdexcept>

namespace app::test {
namespace {

// Checks that a remote window's coordinates survive being sent as JSON text, first through the
// list reader alone and then between two windows of a test fleet. The helpers supply one known
// record, compare two records value by value, and pack record texts into the JSON array of strings
// that the reader takes. In the fleet tests window 1 asks and window 2 replies with whatever was
// put into its answers, so a reply has to be set before the fetch starts.
RemoteWindowCoords sample()
{
    RemoteWindowCoords r;
    r.windowRect = QRectF(100, 50, 800, 600);
    r.canvas = {12.5, 28, 0.5, 0.25, 0, ScrollStyle::scrollbar, QSizeF(798, 571)};
    r.cursor = {QPointF(-3, 7)};
    r.remoteRect = QRectF(1920, 0, 1280, 1024);
    return r;
}

void expectSame(const RemoteWindowCoords& got, const RemoteWindowCoords& want)
{
    EXPECT_EQ(got.windowRect, want.windowRect);
    EXPECT_EQ(got.canvas.x, want.canvas.x);
    EXPECT_EQ(got.canvas.y, want.canvas.y);
    EXPECT_EQ(got.canvas.scale, want.canvas.scale);
    EXPECT_EQ(got.canvas.scrollX, want.canvas.scrollX);
    EXPECT_EQ(got.canvas.scrollStyle, want.canvas.scrollStyle);
    EXPECT_EQ(got.canvas.size, want.canvas.size);
    EXPECT_EQ(got.cursor.offset, want.cursor.offset);
    EXPECT_EQ(got.remoteRect, want.remoteRect);
}

// Only double quotes are escaped, so the texts must hold no backslash or control character, or the
// array would not be valid JSON.
QString listOf(const QStringList& texts)
{
    QString out = QStringLiteral("[");
    for (const QString& t : texts) {
        QString quoted = t;
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        // A size above 1 means that something already follows the opening bracket. The texts a and
        // b therefore become ["a","b"], and an empty list stays [].
        out += (out.size() > 1 ? QStringLiteral(",\"") : QStringLiteral("\"")) + quoted + QLatin1Char('"');
    }
    return out + QLatin1Char(']');
}

TEST(RemoteWindowCoordsList, ReadsTextsInOrderAndRefusesAnythingElse)
{
    RemoteWindowCoords second = sample();
    second.windowRect = QRectF(0, 0, 640, 480);
    const QList<RemoteWindowCoords> read = readRemoteWindowCoordsList(listOf({sample().toJson(), second.toJson()}));
    ASSERT_EQ(read.size(), 2);
    expectSame(read[0], sample());
    expectSame(read[1], second);
    EXPECT_TRUE(readRemoteWindowCoordsList(QStringLiteral("[]")).isEmpty());

    QString integer = sample().toJson();
    integer.replace(QStringLiteral("\"l\":100.0"), QStringLiteral("\"l\":100"));
    // Proves that the replacement found its text. Without this check a change in the written
    // format would leave a valid record in the list of bad ones.
    ASSERT_NE(integer, sample().toJson());
    // The last case puts a good record before the bad one: the reader must throw rather than
    // return the one it could read.
    for (const QString& bad : {QStringLiteral(""), QStringLiteral("{}"), QStringLiteral("[3]"),
                               QStringLiteral("[\"{}\"]"), listOf({sample().toJson(), integer})}) {
        EXPECT_THROW(readRemoteWindowCoordsList(bad), std::runtime_error) << bad.toStdString();
    }
}

class SessionRemoteWindowsTest : public WindowFleetTest {
protected:
    void SetUp() override
    {
        WindowFleetTest::SetUp();
        answerAsMainWindow();
        // With tabs off each peer gets a window of its own, which gives the ids 1 and 2 that the
        // tests use.
        setOpenInTabs(false);
        open(WindowType::RemoteDesktop, QStringLiteral("p1"));
        open(WindowType::RemoteDesktop, QStringLiteral("p2"));
        ASSERT_EQ(fleet->subWindowIds(), (QList<qint64>{1, 2}));
    }
};

TEST_F(SessionRemoteWindowsTest, TheOtherWindowsCoordinatesComeThroughTheMainWindowAsWritten)
{
    answers[2][QStringLiteral("remote_window_coords")] = sample().toJson();
    SessionRemoteWindows windows(*fleet->engineOf(1));
    QFuture<QList<RemoteWindowCoords>> others = windows.getOtherRemoteWindowCoordsFromMain();
    ASSERT_TRUE(waitFor(others));
    ASSERT_EQ(others.result().size(), 1) << "the asking window is left out";
    expectSame(others.result()[0], sample());
    ASSERT_EQ(receivedBy(2, QStringLiteral("remote_window_coords")).size(), 1u);

    // A record that does not read fails the whole fetch.
    answers[2][QStringLiteral("remote_window_coords")] = QStringLiteral(R"({"canvas":{}})");
    QFuture<QList<RemoteWindowCoords>> failing = windows.getOtherRemoteWindowCoordsFromMain();
    ASSERT_TRUE(waitFor(failing));
    // The wait above tells only that the future has finished; waitForFinished() is what throws the
    // exception stored in it.
    EXPECT_THROW(failing.waitForFinished(), std::runtime_error);
}

TEST_F(SessionRemoteWindowsTest, TheOwnFrameIsTheWindowsAndASessionWithoutDisplaysAnswersNothing)
{
    engine::Engine& first = *fleet->engineOf(1);
    // The geometry may still change while the window is being shown, so the frame is asked for
    // only once it is visible.
    ASSERT_TRUE(test_support::waitUntil([&] { return windowOf(1)->isVisible(); }));
    QFuture<QRectF> frame = SessionRemoteWindows(first).getFrame();
    ASSERT_TRUE(waitFor(frame));
    EXPECT_EQ(frame.result(), QRectF(windowOf(1)->geometry()));

    // This session has been given no displays, and its answer must be the same invalid QVariant
    // that a null session gets below.
    FFI session(QUuid::createUuid(), nullptr, &first);
    QFuture<QVariant> answer = answerRemoteWindowCoords(first, &session);
    ASSERT_TRUE(waitFor(answer));
    EXPECT_FALSE(answer.result().isValid());
    QFuture<QVariant> none = answerRemoteWindowCoords(first, nullptr);
    ASSERT_TRUE(waitFor(none));
    EXPECT_FALSE(none.result().isValid());
}

} // namespace
} // namespace app::test
