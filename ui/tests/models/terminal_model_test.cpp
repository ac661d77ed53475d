// The terminal model against the stand-in core and its test peer's shells:
// reading the events' ids and flags, the forms of output, input held back
// until the terminal opens, the open and close waits on a clock of the
// test's own, the size it opens with, and the sharing of one session per
// peer in a window.

#include "models/terminal/terminal_emulator.h"
#include "models/terminal/terminal_model.h"

#include "bridge_test_support.h"
#include "core/stand_in.h"
#include "core/wire_exports.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/session_objects.h"
#include "models/terminal/terminal_connection_manager.h"
#include "models/platform/platform_ffi.h"
#include "tests/quiet_windows.h"
#include "models/shell/connect_requests.h"
#include "test_support/qt_helpers.h"
#include "test_support/temp_home.h"
#include "tests/fake_scheduler.h"
#include "tests/shell_views/stand_in_core.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <dlfcn.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace app {
namespace {

using bridge_test::spinUntil;
using bridge_test::waitFor;

using test_support::S;

// Every line of the terminal, scroll-back first.
// The rows from `firstRow` (negative: in the scroll-back) to the screen's
// last, one line each.
QString linesFrom(TerminalModel& model, int firstRow)
{
    TerminalEmulator& t = model.terminal();
    QStringList lines;
    for (int row = firstRow; row < std::max(1, t.rows()); ++row) {
        lines << t.lineText(row);
    }
    return lines.join(QLatin1Char('\n'));
}

QString screenText(TerminalModel& model)
{
    return linesFrom(model, -model.terminal().scrollbackLines());
}

// Whether a row of the screen (not the scroll-back) holds `text`.
bool screenShows(TerminalModel& model, const QString& text)
{
    return linesFrom(model, 0).contains(text);
}

// The arguments of each logged call of `function`, oldest first.
QList<QJsonObject> loggedCalls(const char* function)
{
    QList<QJsonObject> out;
    for (const std::string& line : core::readCallLog()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.value(S("fn")).toString() == S(function)) {
            out << o.value(S("args")).toObject();
        }
    }
    return out;
}

// Records the window methods a model calls.
class RecordingWindows : public test::QuietWindows {
public:
    QFuture<QVariant> callWindow(qint64 windowId, const QString& method, const QVariant& arguments) override
    {
        calls.append({windowId, method, arguments.toString()});
        return QtFuture::makeReadyFuture(QVariant());
    }

    struct Call {
        qint64 windowId;
        QString method;
        QString arguments;
    };
    QList<Call> calls;
};

// A close of a terminal that the peer never answers. The stand-in core
// takes (and frees) the arguments in a harmless call answered on a port
// nobody waits on, so the shell stays.
void unansweredCloseTerminal(int64_t port, wire_uint_8_list* sessionId, int32_t terminalId)
{
    wire_session_resize_terminal(port + (int64_t{1} << 40), sessionId, terminalId, 24, 80);
}

// A window over the stand-in core with a terminal session to the test peer.
class TerminalModelTest : public ::testing::Test {
protected:
    void SetUp() override { test::writeTestAnswers(R"({"peer": {"asks": []}})"); }

    void startBridge(bridge::SymbolLookup lookup = {})
    {
        if (lookup) {
            ffi().setSymbolLookup(std::move(lookup));
        }
        ASSERT_TRUE(waitFor(ffi().init(S("main"))));
    }
    PlatformFFI& ffi() { return engine_.registry().get<PlatformFFI>(); }
    // The session object and its model of terminal 1; the session connects
    // and, on the peer's information, opens the terminal.
    void connect(Scheduler* scheduler = nullptr)
    {
        session_ = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine_);
        model_ = std::make_shared<TerminalModel>(session_.get(), 1, scheduler);
        session_->registerTerminalModel(1, model_);
        SessionStart start;
        start.id = S("424242");
        start.isTerminal = true;
        session_->start(start);
        session_->ffiModel().updateEventListener(session_->sessionId(), start.id);
    }
    void TearDown() override
    {
        if (session_) {
            waitFor(session_->close());
        }
    }

    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    std::shared_ptr<FFI> session_;
    std::shared_ptr<TerminalModel> model_;
};

TEST(TerminalModelEvents, IdsAndSuccessFlagsAreReadOnlyInTheirForms)
{
    struct Row {
        const char* name;
        const char* key; // "terminal_id" or "success"
        QVariant value;  // invalid: no key
        int read;        // the id, or the flag as 0 / 1
    };
    const Row rows[] = {
        {"id missing", "terminal_id", QVariant(), 0},
        {"id int", "terminal_id", QVariant(7), 7},
        {"id whole double", "terminal_id", QVariant(3.0), 3},
        {"id text 7", "terminal_id", QVariant(S("7")), 7},
        {"id text x", "terminal_id", QVariant(S("x")), 0},
        {"id text 7x", "terminal_id", QVariant(S("7x")), 0},
        {"id bool", "terminal_id", QVariant(true), 0},
        {"id list", "terminal_id", QVariant(QVariantList{1}), 0},
        {"success missing", "success", QVariant(), 0},
        {"success true", "success", QVariant(true), 1},
        {"success false", "success", QVariant(false), 0},
        {"success TRUE", "success", QVariant(S("TRUE")), 1},
        {"success True", "success", QVariant(S("True")), 1},
        {"success yes", "success", QVariant(S("yes")), 0},
        {"success number 1", "success", QVariant(1), 0},
        {"success text 1", "success", QVariant(S("1")), 0},
    };
    for (const Row& row : rows) {
        QVariantMap event;
        if (row.value.isValid()) {
            event.insert(S(row.key), row.value);
        }
        const int read = S(row.key) == S("success") ? int(TerminalModel::getSuccessFromEvt(event))
                                                    : TerminalModel::getTerminalIdFromEvt(event);
        EXPECT_EQ(read, row.read) << row.name;
    }
}

TEST(TerminalModelEvents, OutputFormsAreDecodedWithoutEverFailing)
{
    struct Row {
        const char* name;
        QVariant data;
        QString shown;
    };
    const Row rows[] = {
        {"Base64", QVariant(S("aGVsbG8=")), S("hello")},
        {"byte list", QVariant(QVariantList{104, 105}), S("hi")},
        {"not Base64", QVariant(S("not base64!")), S("not base64!")},
        {"Base64 of bad UTF-8", QVariant(QString::fromLatin1(QByteArray("\xff\xfe" "A").toBase64())),
         QString(QChar(0xFFFD)) + QChar(0xFFFD) + S("A")},
        {"null", QVariant(), QString()},
    };
    for (const Row& row : rows) {
        // On the test's clock: all of it is within one frame's share, so it
        // is written at once, however late this thread gets to run.
        test::FakeScheduler clock;
        TerminalModel model(nullptr, 4, &clock);
        QVariantMap event{{S("type"), S("data")}, {S("terminal_id"), 4}, {S("data"), row.data}};
        model.handleTerminalResponse(event);
        EXPECT_EQ(model.terminal().lineText(0), row.shown) << row.name;
    }
}

TEST(TerminalModelEvents, AFloodOfOutputWaitsBoundedAndTheNewestIsShown)
{
    test::FakeScheduler clock;
    TerminalModel model(nullptr, 4, &clock);
    const auto data = [&model](const QByteArray& bytes) {
        model.handleTerminalResponse(
            {{S("type"), S("data")}, {S("terminal_id"), 4}, {S("data"), QString::fromLatin1(bytes.toBase64())}});
    };
    // 16 MiB arrive before the loop gets to run once; the emulator wraps
    // them into lines of 80.
    const QByteArray chunk(48 * 1024, 'y');
    constexpr int kChunks = 341;
    for (int i = 0; i < kChunks; ++i) {
        data(chunk);
        ASSERT_LE(model.pendingOutputBytes(), TerminalModel::kPendingOutputLimit) << "chunk " << i;
    }
    data("\x1b[2J\x1b[Hthe end");
    // Only one frame's share went into the emulator meanwhile.
    const auto linesSeen = [&model] { return model.terminal().droppedLines() + model.terminal().scrollbackLines(); };
    EXPECT_LE(linesSeen(), TerminalModel::kOutputPerFrame / 80 + 1);
    // The frames that follow show what waited, the newest last.
    int frames = 0;
    while (model.pendingOutputBytes() > 0 && frames < 1000) {
        clock.advance(TerminalModel::kOutputFrameMs);
        ++frames;
    }
    EXPECT_LE(frames, TerminalModel::kPendingOutputLimit / TerminalModel::kOutputPerFrame + 2);
    EXPECT_EQ(model.terminal().lineText(0), S("the end"));
    EXPECT_LE(linesSeen(), (TerminalModel::kOutputPerFrame + TerminalModel::kPendingOutputLimit) / 80 + 2);
}

TEST(TerminalModelEvents, OutputAfterAFloodKeepsItsOrder)
{
    test::FakeScheduler clock;
    TerminalModel model(nullptr, 4, &clock);
    const auto data = [&model](const QByteArray& bytes) {
        model.handleTerminalResponse(
            {{S("type"), S("data")}, {S("terminal_id"), 4}, {S("data"), QString::fromLatin1(bytes.toBase64())}});
    };
    data(QByteArray("z").repeated(TerminalModel::kOutputPerFrame));
    data("\x1b[2J\x1b[Hfirst");
    // The closing line waits behind the output before it.
    model.handleTerminalResponse({{S("type"), S("closed")}, {S("terminal_id"), 4}, {S("exit_code"), 2}});
    EXPECT_GT(model.pendingOutputBytes(), 0);
    clock.advance(TerminalModel::kOutputFrameMs);
    EXPECT_EQ(model.pendingOutputBytes(), 0);
    EXPECT_EQ(model.terminal().lineText(0), S("first"));
    EXPECT_EQ(model.terminal().lineText(1), S("Terminal closed with exit code: 2"));
}

TEST(TerminalModelEvents, ACharacterSplitBetweenTwoEventsIsShownWhole)
{
    // The shell's output is read in pieces that may end inside a character.
    const QByteArray word = S("caf\u00e9 \u2713").toUtf8();
    const struct {
        const char* name;
        qsizetype at;
    } cuts[] = {{"inside the two-byte letter", 4}, {"inside the three-byte mark", 8}};
    for (const auto& cut : cuts) {
        // On the test's clock, so the second piece comes within the first one's frame.
        test::FakeScheduler clock;
        TerminalModel model(nullptr, 4, &clock);
        for (const QByteArray& piece : {word.left(cut.at), word.mid(cut.at)}) {
            model.handleTerminalResponse(
                {{S("type"), S("data")}, {S("terminal_id"), 4}, {S("data"), QString::fromLatin1(piece.toBase64())}});
        }
        EXPECT_EQ(model.terminal().lineText(0), S("caf\u00e9 \u2713")) << cut.name;
    }
}

TEST(TerminalCells, CombiningMarksStayWithTheirCharacterOnScreenAndInTheScrollBack)
{
    struct Row {
        const char* name;
        QString written;
        QString firstCell;
    };
    const Row rows[] = {
        {"one accent each", S("e") + QChar(0x0301) + S("t") + QChar(0x0301), S("e") + QChar(0x0301)},
        {"two marks on one letter", S("a") + QChar(0x0323) + QChar(0x0302) + S("b"),
         S("a") + QChar(0x0323) + QChar(0x0302)},
        {"three marks", S("o") + QChar(0x0308) + QChar(0x0304) + QChar(0x0301), S("o") + QChar(0x0308) + QChar(0x0304) + QChar(0x0301)},
    };
    for (const Row& row : rows) {
        TerminalEmulator t(2, 20, 100);
        t.write(row.written);
        EXPECT_EQ(t.lineText(0), row.written) << row.name;
        EXPECT_EQ(t.cell(0, 0).text(), row.firstCell) << row.name;
        // Scrolled off the screen: the marks go into the scroll-back too.
        t.write(QByteArray("\r\n\r\n\r\n"));
        ASSERT_GE(t.scrollbackLines(), 1) << row.name;
        EXPECT_EQ(t.lineText(-t.scrollbackLines()), row.written) << row.name;
        // A taller screen takes lines back from the scroll-back, marks and all.
        t.resize(6, 20, 200, 100);
        QStringList lines;
        for (int r = -t.scrollbackLines(); r < 6; ++r) {
            lines << t.lineText(r);
        }
        EXPECT_TRUE(lines.contains(row.written)) << row.name << ": " << lines.join(S("|")).toStdString();
    }
}

TEST(TerminalModelEvents, EventsOfOtherTerminalsAndUnknownTypesAreIgnored)
{
    TerminalModel model(nullptr, 2);
    model.handleTerminalResponse({{S("type"), S("data")}, {S("terminal_id"), 3}, {S("data"), S("aGk=")}});
    model.handleTerminalResponse({{S("type"), S("resized")}, {S("terminal_id"), 2}});
    EXPECT_EQ(model.terminal().lineText(0), QString());
}

TEST(TerminalModelEvents, ReplyLinesAreWrittenIntoTheTerminal)
{
    struct Row {
        const char* name;
        QVariantMap event;
        const char* line;
        bool open; // the state after the event, from open
    };
    const Row rows[] = {
        {"closed", {{S("type"), S("closed")}, {S("exit_code"), 3}}, "Terminal closed with exit code: 3", false},
        {"closed without code", {{S("type"), S("closed")}}, "Terminal closed with exit code: 0", false},
        {"error", {{S("type"), S("error")}, {S("message"), S("boom")}}, "Terminal error: boom", true},
        {"error without text", {{S("type"), S("error")}}, "Terminal error: Unknown error", true},
    };
    for (const Row& row : rows) {
        // On the test's clock, so the line is written within the frame it came in.
        test::FakeScheduler clock;
        TerminalModel model(nullptr, 1, &clock);
        model.handleTerminalResponse({{S("type"), S("opened")}, {S("terminal_id"), 1}, {S("success"), true}});
        ASSERT_TRUE(model.isOpened());
        QVariantMap event = row.event;
        event.insert(S("terminal_id"), 1);
        model.handleTerminalResponse(event);
        EXPECT_TRUE(screenText(model).contains(S(row.line))) << row.name << ": " << screenText(model).toStdString();
        EXPECT_EQ(model.isOpened(), row.open) << row.name;
    }
}

TEST(TerminalModelEvents, DisposeReleasesTheListenersOnce)
{
    TerminalModel model(nullptr, 1);
    int heard = 0;
    QObject::connect(&model, &ChangeNotifier::changed, [&heard] { ++heard; });
    model.notifyListeners();
    model.dispose();
    model.dispose();
    model.notifyListeners();
    EXPECT_TRUE(model.disposed());
    EXPECT_EQ(heard, 1);
}

TEST_F(TerminalModelTest, ShellOpensOnThePeersInformationAndInputTypedBeforeArrivesAfterInOrder)
{
    startBridge();
    session_ = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine_);
    model_ = std::make_shared<TerminalModel>(session_.get(), 1);
    session_->registerTerminalModel(1, model_);
    // Typed before the session even started.
    model_->terminal().paste(S("echo first-$((1+0)); "));
    model_->terminal().paste(S("echo second-$((1+1))\n"));
    EXPECT_EQ(model_->inputBuffer().size(), 2);
    SessionStart start;
    start.id = S("424242");
    start.isTerminal = true;
    session_->start(start);
    session_->ffiModel().updateEventListener(session_->sessionId(), start.id);
    ASSERT_TRUE(spinUntil([&] { return model_->isOpened(); }, 10000));
    ASSERT_TRUE(spinUntil([&] { return screenText(*model_).contains(S("second-2")); }, 10000))
        << screenText(*model_).toStdString();
    const QString text = screenText(*model_);
    EXPECT_LT(text.indexOf(S("first-1")), text.indexOf(S("second-2")));
    EXPECT_TRUE(model_->inputBuffer().isEmpty());

    // Typed, not pasted: the shell takes a bracketed paste as text, not a command.
    model_->terminal().paste(S("exit 4"));
    model_->terminal().keyPress(Qt::Key_Return, Qt::NoModifier, S("\r"));
    ASSERT_TRUE(spinUntil([&] { return !model_->isOpened(); }, 10000));
    // The line goes out with the output: when the frame that took it had no
    // time left, it is written in the next one.
    EXPECT_TRUE(spinUntil([&] { return screenText(*model_).contains(S("Terminal closed with exit code: 4")); }, 10000))
        << screenText(*model_).toStdString();
}

// The row where line `absolute` of everything written sits now, counting
// the lines dropped from the scroll-back; none when it is gone.
std::optional<int> rowOfLine(TerminalEmulator& t, qint64 absolute)
{
    const qint64 row = absolute - t.droppedLines() - t.scrollbackLines();
    if (row < -t.scrollbackLines() || row >= t.rows()) {
        return std::nullopt;
    }
    return static_cast<int>(row);
}

TEST_F(TerminalModelTest, AWindowFarBehindAFloodLosesNoOutput)
{
    startBridge();
    // The window writes what came only when this clock says so.
    test::FakeScheduler clock;
    connect(&clock);
    TerminalEmulator& t = model_->terminal();
    // The prompt fits into the first frame.
    ASSERT_TRUE(spinUntil([&] { return model_->isOpened() && t.cursor().x() > 0; }, 10000)) << "no prompt";
    const qint64 commandLine = t.droppedLines() + t.scrollbackLines() + t.cursor().y();
    // About 2.3 MB; the shell notes in a file when it printed the last line.
    constexpr int kLines = 300000;
    const QString printed = QDir::home().filePath(S("printed"));
    t.paste(S("seq 1 %1; touch printed").arg(kLines));
    t.keyPress(Qt::Key_Return, Qt::NoModifier, S("\r"));
    // The window stays more than a megabyte behind: it writes a frame's
    // share only once that much or the whole output is waiting.
    constexpr qsizetype kFarBehind = 5 * 256 * 1024;
    qsizetype mostWaiting = 0;
    while (!QFile::exists(printed)) {
        ASSERT_TRUE(spinUntil([&] { return model_->pendingOutputBytes() >= kFarBehind || QFile::exists(printed); },
                              20000))
            << "waiting " << model_->pendingOutputBytes();
        mostWaiting = std::max(mostWaiting, model_->pendingOutputBytes());
        clock.advance(TerminalModel::kOutputFrameMs);
    }
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(TerminalModel::kOutputFrameMs);
        return model_->pendingOutputBytes() == 0 && rowOfLine(t, commandLine + kLines + 1).has_value() &&
               !t.lineText(*rowOfLine(t, commandLine + kLines + 1)).isEmpty();
    }, 20000));
    EXPECT_LT(mostWaiting, TerminalModel::kPendingOutputLimit);
    // Every line came, each where it belongs: the last ten thousand are still
    // in the scroll-back.
    for (qint64 n = kLines - TerminalModel::kScrollbackLines + 1; n <= kLines; ++n) {
        const auto row = rowOfLine(t, commandLine + n);
        ASSERT_TRUE(row.has_value()) << n;
        ASSERT_EQ(t.lineText(*row), QString::number(n)) << "line " << n;
    }
}

// Ignores SIGINT and SIGQUIT while it lives, as a program started in the
// background by a script has them, and SIGPIPE, as a program with sockets does.
class SignalsIgnoredAsInTheBackground {
public:
    SignalsIgnoredAsInTheBackground()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(kSignals[i], &ignore, &before_[i]);
        }
    }
    ~SignalsIgnoredAsInTheBackground()
    {
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &before_[i], nullptr);
        }
    }
    SignalsIgnoredAsInTheBackground(const SignalsIgnoredAsInTheBackground&) = delete;
    SignalsIgnoredAsInTheBackground& operator=(const SignalsIgnoredAsInTheBackground&) = delete;

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGQUIT, SIGPIPE};
    std::array<struct sigaction, 3> before_{};
};

TEST_F(TerminalModelTest, AnEndlessFloodLeavesTheWindowFreeToRunAndStopsOnCtrlC)
{
    // What the process that starts the shell ignores is not the shell's:
    // Ctrl-C still stops the program that floods.
    const SignalsIgnoredAsInTheBackground ignored;
    startBridge();
    connect();
    ASSERT_TRUE(spinUntil([&] { return model_->isOpened(); }, 10000));
    TerminalEmulator& t = model_->terminal();
    t.paste(S("yes"));
    t.keyPress(Qt::Key_Return, Qt::NoModifier, S("\r"));
    // A screen full of its lines.
    ASSERT_TRUE(spinUntil([&] { return t.lineText(0) == S("y") && t.lineText(t.rows() - 2) == S("y"); }, 10000));
    // While it floods, the loop still runs what else is queued, and what
    // waits for the emulator stays bounded.
    for (int round = 0; round < 20; ++round) {
        bool ran = false;
        QTimer::singleShot(0, [&ran] { ran = true; });
        ASSERT_TRUE(spinUntil([&] { return ran; }, 10000)) << "round " << round;
        ASSERT_LE(model_->pendingOutputBytes(), TerminalModel::kPendingOutputLimit);
    }
    // And what is typed reaches the shell.
    t.keyPress(Qt::Key_C, Qt::ControlModifier, S("\x03"));
    t.paste(S("echo calm-$((2+3))"));
    t.keyPress(Qt::Key_Return, Qt::NoModifier, S("\r"));
    ASSERT_TRUE(spinUntil([&] { return screenShows(*model_, S("calm-5")); }, 30000))
        << "waiting " << model_->pendingOutputBytes() << "\n" << linesFrom(*model_, 0).toStdString();
}

TEST_F(TerminalModelTest, AFailedOpenKeepsTheInputForTheNextSuccessfulOne)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}, "terminal": {"open_error": "No shells today"}})");
    startBridge();
    connect();
    model_->terminal().paste(S("echo kept-$((2+2))\n"));
    ASSERT_TRUE(spinUntil([&] { return screenText(*model_).contains(S("Failed to open terminal: No shells today")); },
                          10000));
    EXPECT_FALSE(model_->isOpened());
    EXPECT_EQ(model_->inputBuffer(), QStringList{S("echo kept-$((2+2))\r")});
}

TEST_F(TerminalModelTest, OpenGivesUpAfterFiveSecondsWithoutTheRequestHandedOver)
{
    test::writeTestAnswers(R"({"peer": {"asks": []}, "terminal": {"open_silent": true}})");
    startBridge();
    test::FakeScheduler clock;
    connect(&clock);
    // The open on the peer's information never comes back.
    ASSERT_TRUE(spinUntil([&] { return clock.pending() > 0; }, 10000));
    clock.advance(TerminalModel::kOpenTimeoutMs - 1);
    EXPECT_FALSE(screenText(*model_).contains(S("Connection timeout")));
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return screenText(*model_).contains(S("Failed to open terminal: Connection timeout")); }));
    EXPECT_FALSE(model_->isOpened());
}

TEST_F(TerminalModelTest, CloseGivesUpAfterThreeSecondsAndStillEndsOpen)
{
    startBridge([](const char* name) -> void* {
        if (std::string_view(name) == "wire_session_close_terminal") {
            return bridge_test::standInFor(&wire_session_close_terminal, &unansweredCloseTerminal);
        }
        return dlsym(RTLD_DEFAULT, name);
    });
    test::FakeScheduler clock;
    connect(&clock);
    ASSERT_TRUE(spinUntil([&] { return model_->isOpened(); }, 10000));
    int heard = 0;
    QObject::connect(model_.get(), &ChangeNotifier::changed, [&heard] { ++heard; });
    const QFuture<void> closing = model_->closeTerminal();
    clock.advance(TerminalModel::kCloseTimeoutMs - 1);
    EXPECT_FALSE(closing.isFinished());
    clock.advance(1);
    ASSERT_TRUE(waitFor(closing));
    EXPECT_FALSE(model_->isOpened());
    EXPECT_EQ(heard, 1);
}

TEST_F(TerminalModelTest, AModelGoneWhileItsCloseWaitsCancelsTheCloseAndItsTimerFindsNothing)
{
    startBridge([](const char* name) -> void* {
        if (std::string_view(name) == "wire_session_close_terminal") {
            return bridge_test::standInFor(&wire_session_close_terminal, &unansweredCloseTerminal);
        }
        return dlsym(RTLD_DEFAULT, name);
    });
    test::FakeScheduler clock;
    connect(&clock);
    auto second = std::make_unique<TerminalModel>(session_.get(), 2, &clock);
    QVariantMap opened;
    opened.insert(S("type"), S("opened"));
    opened.insert(S("terminal_id"), 2);
    opened.insert(S("success"), true);
    second->handleTerminalResponse(opened);
    ASSERT_TRUE(second->isOpened());
    const QFuture<void> closing = second->closeTerminal();
    ASSERT_FALSE(closing.isFinished());
    second.reset();
    // Whoever waits on the close hears that it will never end, and the
    // close's timer, still due, touches nothing of the model.
    EXPECT_TRUE(closing.isCanceled());
    clock.advance(TerminalModel::kCloseTimeoutMs);
    QCoreApplication::processEvents();
    EXPECT_TRUE(closing.isCanceled());
}

TEST_F(TerminalModelTest, CloseOfATerminalThatNeverOpenedCallsNothing)
{
    startBridge();
    TerminalModel model(nullptr, 9);
    int heard = 0;
    QObject::connect(&model, &ChangeNotifier::changed, [&heard] { ++heard; });
    EXPECT_TRUE(model.closeTerminal().isFinished());
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(loggedCalls("session_close_terminal").isEmpty());
}

TEST_F(TerminalModelTest, SizesBelowOneOpenWithTheDefaults)
{
    startBridge();
    struct Row {
        int rows;
        int columns;
        int openRows;
        int openColumns;
    };
    const Row rows[] = {{0, 0, 24, 80}, {0, 100, 24, 100}, {30, 120, 30, 120}};
    auto session = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine_);
    SessionStart start;
    start.id = S("424243");
    start.isTerminal = true;
    session->start(start);
    int terminal = 1;
    for (const Row& row : rows) {
        TerminalModel model(session.get(), terminal++);
        model.terminal().resize(row.rows, row.columns, 0, 0);
        ASSERT_TRUE(waitFor(model.openTerminal()));
    }
    const QList<QJsonObject> calls = loggedCalls("session_open_terminal");
    ASSERT_EQ(calls.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].value(S("rows")).toInt(), rows[i].openRows) << i;
        EXPECT_EQ(calls[i].value(S("cols")).toInt(), rows[i].openColumns) << i;
    }
    waitFor(session->close());
}

TEST_F(TerminalModelTest, ResizingAnOpenTerminalResizesTheShellButNotForAZeroSize)
{
    startBridge();
    connect();
    ASSERT_TRUE(spinUntil([&] { return model_->isOpened(); }, 10000));
    model_->terminal().resize(30, 0, 600, 400);
    model_->terminal().resize(30, 100, 0, 400);
    model_->terminal().resize(31, 101, 707, 496);
    // Typed, not pasted: once the shell has asked for bracketed pastes, a
    // pasted line end is text, not the command's end.
    model_->terminal().paste(S("stty size"));
    model_->terminal().keyPress(Qt::Key_Return, Qt::NoModifier, S("\r"));
    ASSERT_TRUE(spinUntil([&] { return screenText(*model_).contains(S("31 101")); }, 10000))
        << screenText(*model_).toStdString();
    const QList<QJsonObject> calls = loggedCalls("session_resize_terminal");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].value(S("rows")).toInt(), 31);
}

TEST_F(TerminalModelTest, PersistentTerminalsReopenAsUniquePositiveIdsAtMostSixteen)
{
    startBridge();
    RecordingWindows windows;
    engine_.registry().get<ConnectRequests>().setMultiWindow(&windows);
    auto session = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine_);
    TerminalModel inWindow(session.get(), 1);
    QVariantList ids{3, 3, -1, 0, S("4"), 2.5, 5};
    for (int i = 100; i < 120; ++i) {
        ids << i;
    }
    const QVariantMap opened{{S("type"), S("opened")},
                             {S("terminal_id"), 1},
                             {S("success"), true},
                             {S("persistent_sessions"), ids}};
    // The main window (no window id) opens no tabs.
    inWindow.handleTerminalResponse(opened);
    EXPECT_TRUE(windows.calls.isEmpty());

    engine_.setWindowId(5);
    TerminalModel again(session.get(), 1);
    again.handleTerminalResponse(opened);
    ASSERT_EQ(windows.calls.size(), 1);
    EXPECT_EQ(windows.calls[0].windowId, 5);
    EXPECT_EQ(windows.calls[0].method, S("restore_terminal_sessions"));
    QString expected = S(R"({"persistent_sessions":[3,5)");
    for (int i = 100; i < 114; ++i) {
        expected += S(",") + QString::number(i);
    }
    EXPECT_EQ(windows.calls[0].arguments, expected + S("]}"));
    engine_.registry().get<ConnectRequests>().setMultiWindow(nullptr);
}

TEST_F(TerminalModelTest, ConnectionsAreSharedPerPeerAndClosedByTheLastHolder)
{
    startBridge();
    TerminalConnectionManager connections(engine_);
    const SessionStart args;
    const auto a1 = connections.getConnection(S("111"), args);
    const auto a2 = connections.getConnection(S("111"), args);
    const auto b = connections.getConnection(S("222"), args);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b);
    EXPECT_EQ(connections.getTerminalCount(S("111")), 2);
    EXPECT_EQ(connections.getTerminalCount(S("222")), 1);
    EXPECT_EQ(connections.connectionCount(), 2);
    EXPECT_EQ(engine_.registry().get<SessionObjects>().find(S("terminal_111")), a1);

    connections.releaseConnection(S("111"));
    EXPECT_TRUE(connections.hasConnection(S("111")));
    EXPECT_EQ(connections.getTerminalCount(S("111")), 1);
    connections.releaseConnection(S("111"));
    EXPECT_FALSE(connections.hasConnection(S("111")));
    EXPECT_EQ(connections.getExistingConnection(S("111")), nullptr);
    EXPECT_EQ(engine_.registry().get<SessionObjects>().find(S("terminal_111")), nullptr);
    EXPECT_TRUE(a1->closed());
    EXPECT_TRUE(connections.hasConnection(S("222")));
    connections.releaseConnection(S("333")); // no session: nothing happens
    EXPECT_EQ(connections.connectionCount(), 1);

    // A session that closed is never handed out again.
    b->markClosed();
    const auto b2 = connections.getConnection(S("222"), args);
    EXPECT_NE(b2, b);
    EXPECT_EQ(connections.getTerminalCount(S("222")), 1);
    connections.releaseConnection(S("222"));
    EXPECT_TRUE(waitFor(b->close()));
    // The closes were started, not awaited; the test ends after them.
    EXPECT_TRUE(spinUntil([&] { return a1->id().isEmpty() && b2->id().isEmpty(); }));
    EXPECT_TRUE(core::drainCoreTasks(5000));
}

} // namespace
} // namespace app
