// A file-transfer session end to end with the test peer: both panes open,
// files go both ways with every byte, overwrite questions are answered one at
// a time with the remember box, and the panes' folders are stored on close.

#include "models/files/file_model.h"

#include "session_fixture.h"
#include "test_support/files.h"

#include <QPromise>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace app::session_test {
namespace {

namespace fs = std::filesystem;

using test_support::readFile;
using test_support::writeFile;

// The path goes through its narrow string, which QString reads as UTF-8. The panes report folders
// as QString, so folders on disk are turned into that form before they are compared or opened.
QString Q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// The pane's entries of these names, as a selection of its side.
std::unique_ptr<SelectedItems> selectNamed(FileController& pane, const QStringList& names)
{
    // The selection takes the pane's own side, since a pane acts on a selection of its side alone:
    // a removal handed the other side's selection asks nothing and does nothing.
    auto selection = std::make_unique<SelectedItems>(pane.isLocal());
    for (const auto& e : pane.directory().entries) {
        // A name the pane does not list is passed over silently, so a listing that is out of date
        // gives a smaller or empty selection. Wait for the listing before calling this.
        if (names.contains(e->name)) {
            selection->add(e);
        }
    }
    return selection;
}

// Answers the overwrite questions from a script, recording each.
class ScriptedQuestions : public FileQuestions {
public:
    // For an overwrite, no value skips the file, true replaces it and false cancels the job. For a
    // removal, true deletes and false cancels. The remember flag is the state of the box when the
    // answer is given.
    struct Answer {
        std::optional<bool> answer;
        bool remember = false;
    };
    // Takes the next answer from the front of the script. With the script used up the answer is a
    // default one, which skips the file and leaves the box unticked, so an unexpected question
    // overwrites nothing but still shows up in the recorded list.
    QFuture<std::optional<bool>> askOverwrite(const QString& path, bool identical, std::shared_ptr<bool> remember) override
    {
        asked << path + (identical ? QStringLiteral(" (identical)") : QString());
        const Answer a = script.empty() ? Answer{} : script.front();
        if (!script.empty()) {
            script.erase(script.begin());
        }
        *remember = a.remember;
        // The future is already finished when it is returned, so the remember flag has to be
        // written before this point for whoever reads the answer to see it.
        return QtFuture::makeReadyFuture(a.answer);
    }
    QFuture<std::optional<bool>> askRemove(const QString& title, const QString& content, bool showRemember,
                                           std::shared_ptr<bool> remember) override
    {
        // Title, content and box are joined into one string, such as "title | content [box]", so a
        // test can check the counter with startsWith and the box with endsWith.
        removals << title + QStringLiteral(" | ") + content + (showRemember ? QStringLiteral(" [box]") : QString());
        // Unlike the overwrite question, an empty script here means yes without the box. A test
        // can therefore delete a whole folder without scripting a reply per file.
        const Answer a = removeScript.empty() ? Answer{true, false} : removeScript.front();
        if (!removeScript.empty()) {
            removeScript.erase(removeScript.begin());
        }
        *remember = a.remember;
        return QtFuture::makeReadyFuture(a.answer);
    }
    void showWaiting(bool shown) override { waiting << shown; }
    void showError(const QString& text) override { errors << text; }
    QFuture<std::optional<QString>> askRename(const QString&, std::function<QString(const QString&)> check) override
    {
        // Runs the model's own name check over the prepared names, in order, and keeps the
        // messages; an empty message means the name is accepted. The final answer is renameTo
        // whatever the checks said, so a test must put an acceptable name there itself.
        for (const QString& name : renameTries) {
            renameChecks << check(name);
        }
        return QtFuture::makeReadyFuture(renameTo);
    }
    QFuture<std::optional<QString>> askNewFolderName(std::function<QString(const QString&)> check) override
    {
        for (const QString& name : renameTries) {
            renameChecks << check(name);
        }
        return QtFuture::makeReadyFuture(renameTo);
    }
    // Consumed from the front as questions come in, whereas the recorded lists keep growing until
    // a test clears them. Counts checked after a second action therefore include the first one's
    // questions.
    std::vector<Answer> script;
    QStringList asked;
    std::vector<Answer> removeScript;
    QStringList removals;
    QList<bool> waiting;
    QStringList errors;
    QStringList renameTries;
    QStringList renameChecks;
    // Without a value the name dialogs answer as if no name had been given.
    std::optional<QString> renameTo;
};

// Runs a file-transfer session between two temporary folders, one serving as the peer's root and
// one as a local working folder. Actions on the panes are asynchronous, so tests wait for a
// folder, a listing or a job row before they go on.
class FileSessionTest : public SessionTest {
protected:
    // Starts a session on the peer root. The peer's description is given first, and timers and
    // questions are in place before start(), so nothing the session does can run ahead of them. A
    // second call in one test replaces the first session but keeps the peer id and the folders.
    void open(const char* platform = "Linux")
    {
        const std::string json = std::string(R"({"peer": {"asks": [], "version": "1.3.3", "platform": ")") + platform
            + R"("}, "files": {"root": ")" + peerRoot_.path().string() + R"("}})";
        answers(json.c_str());
        ffi_ = std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine_);
        ffi_->ffiModel().setTimers(timers_);
        added_.push_back(ffi_->sessionId());
        ffi_->fileModel().setQuestions(&questions_);
        SessionStart start;
        start.id = peerId_;
        start.isFileTransfer = true;
        ffi_->start(start);
    }
    FileModel& model() { return ffi_->fileModel(); }
    // The stand-in keeps a closed session's unfinished transfer per peer for
    // the whole process; a peer of its own keeps one test's leftover out of
    // the next one's job list.
    static QString nextPeerId()
    {
        // The counter is static, so it goes on across the tests of one process: the first gets
        // 765432100, the next 765432101.
        static int n = 0;
        return QString::number(765432100 + n++);
    }
    // Set once per fixture object, and each test gets a fresh one. Two open() calls in the same
    // test thus reach the same peer, which is what lets stored folders be found again.
    const QString peerId_ = nextPeerId();
    bool waitFor(const std::function<bool()>& done) { return test_support::waitUntil(done); }
    // Rows count from 0 in the order jobs are added. An error also counts as finished, so a true
    // result does not mean success; check the state or the files afterwards.
    bool jobFinished(int row)
    {
        return waitFor([&] {
            const auto& jobs = model().jobController().jobs();
            // The size is tested first because the row may not have been added yet when polling
            // starts.
            return jobs.size() > row && (jobs[row].state == JobState::done || jobs[row].state == JobState::error);
        });
    }

    test_support::TempDir peerRoot_;
    test_support::TempDir local_;
    ScriptedQuestions questions_;
    // Declared last so that it is destroyed first: the session holds a pointer to questions_ and
    // works in the two folders, which must outlive it.
    std::unique_ptr<FFI> ffi_;
};

TEST_F(FileSessionTest, BothPanesOpenThenFilesGoBothWaysWithEveryByte)
{
    writeFile(peerRoot_.path() / "docs/report.txt", "remote bytes");
    fs::create_directories(peerRoot_.path() / "docs/empty/deeper");
    writeFile(local_.path() / "up/a.bin", std::string(300000, 'x'));
    fs::create_directories(local_.path() / "up/hollow");
    open();

    FileController& remote = model().remoteController();
    FileController& local = model().localController();
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/"); }));
    // The local pane starts in the home folder of the fixture, not in local_, so the test has to
    // move it there itself.
    ASSERT_TRUE(waitFor([&] { return local.directory().path == Q(home_.path()); }));
    EXPECT_EQ(remote.options().home, QStringLiteral("/"));

    local.openDirectory(Q(local_.path()));
    remote.openDirectory(QStringLiteral("/docs"));
    // Both panes must have arrived before anything is sent, because the selection and the
    // destination are read from the folders they show at that moment.
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/docs"); }));
    ASSERT_TRUE(waitFor([&] { return local.directory().path == Q(local_.path()); }));

    // Upload a folder: its files and its empty sub-folder arrive.
    SelectedItems up(true);
    // The local folder holds just "up", so selecting the whole listing makes one job, row 0.
    up.selectAll(local.directory().entries);
    model().localController().sendFiles(up, remote.directoryData());
    ASSERT_TRUE(jobFinished(0));
    EXPECT_EQ(model().jobController().jobs()[0].state, JobState::done);
    EXPECT_EQ(readFile(peerRoot_.path() / "docs/up/a.bin"), std::string(300000, 'x'));
    // The empty folder is polled for rather than checked at once, so the test does not rely on it
    // being there the moment the job row finishes.
    EXPECT_TRUE(waitFor([&] { return fs::is_directory(peerRoot_.path() / "docs/up/hollow"); }));

    // Download the folder: files, then the empty folders the peer lists.
    remote.refresh();
    // The pane still shows the listing from before the upload. The refreshed one has three
    // entries: "report.txt", "empty" and the newly arrived "up".
    ASSERT_TRUE(waitFor([&] { return remote.directory().entries.size() == 3; }));
    const auto down = selectNamed(remote, {QStringLiteral("report.txt"), QStringLiteral("empty")});
    ASSERT_EQ(down->items().size(), 2);
    remote.sendFiles(*down, local.directoryData());
    // Two selected entries make two jobs, rows 1 and 2, after the upload in row 0.
    ASSERT_TRUE(jobFinished(1));
    ASSERT_TRUE(jobFinished(2));
    EXPECT_EQ(readFile(local_.path() / "report.txt"), "remote bytes");
    EXPECT_TRUE(waitFor([&] { return fs::is_directory(local_.path() / "empty/deeper"); }));
    for (const auto& job : model().jobController().jobs()) {
        // The job is found by its path, so the test does not depend on which of the two downloads
        // got which row. "remote bytes" is 12 bytes long, hence 12.00 B.
        if (job.jobPath == QStringLiteral("/docs/report.txt")) {
            EXPECT_EQ(job.getStatus(), QStringLiteral("Finished, 1/1 files, 12.00 B"));
        }
    }
}

TEST_F(FileSessionTest, OverwriteQuestionsOneAtATimeWithTheRememberBox)
{
    for (const char* n : {"1", "2", "3"}) {
        // The sides differ in content, "new1" against "old", so what is read back tells whether a
        // file was replaced.
        writeFile(local_.path() / "f" / n, std::string("new") + n);
        writeFile(peerRoot_.path() / "f" / n, "old");
    }
    writeFile(local_.path() / "solo", "new");
    writeFile(peerRoot_.path() / "solo", "old");
    open();
    FileController& remote = model().remoteController();
    FileController& local = model().localController();
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/"); }));
    local.openDirectory(Q(local_.path()));
    ASSERT_TRUE(waitFor([&] { return local.directory().entries.size() == 2; }));
    // The remote pane stays at "/", so "f" goes to "/f" and "solo" to "/solo", onto the files
    // already there. The selection is a temporary that dies when the call ends.
    const auto pick = [&](const char* name) {
        return local.sendFiles(*selectNamed(local, {QString::fromLatin1(name)}), remote.directoryData());
    };

    // Skip with the box ticked: one question for the whole folder.
    questions_.script = {{std::nullopt, true}};
    pick("f");
    ASSERT_TRUE(jobFinished(0));
    // Three files clash but one question is asked: the ticked box carries the skip over to the
    // other two.
    EXPECT_EQ(questions_.asked.size(), 1);
    for (const char* n : {"1", "2", "3"}) {
        EXPECT_EQ(readFile(peerRoot_.path() / "f" / n), "old");
    }

    // The next run asks again; OK replaces.
    questions_.script = {{true, false}};
    pick("solo");
    ASSERT_TRUE(jobFinished(1));
    // The count runs on from the first job, so 2 means one new question. The remembered skip
    // belonged to the earlier job and did not carry over.
    EXPECT_EQ(questions_.asked.size(), 2);
    EXPECT_EQ(readFile(peerRoot_.path() / "solo"), "new");

    // Identical bytes are flagged; Cancel ends the job, marked cancelled, nothing written.
    writeFile(local_.path() / "solo", "newer");
    writeFile(peerRoot_.path() / "solo", "newer");
    questions_.script = {{false, false}};
    pick("solo");
    ASSERT_TRUE(jobFinished(2));
    EXPECT_EQ(questions_.asked.last(), QStringLiteral("/solo (identical)"));
    // A cancelled job ends as done, not as error; what tells it from a successful one is err being
    // "cancel", along with the status text and its count of 0 files.
    EXPECT_EQ(model().jobController().jobs()[2].state, JobState::done);
    EXPECT_EQ(model().jobController().jobs()[2].err, QStringLiteral("cancel"));
    EXPECT_TRUE(model().jobController().jobs()[2].getStatus().startsWith(QStringLiteral("Cancel, 0/1 files")))
        << model().jobController().jobs()[2].getStatus().toStdString();
}

TEST_F(FileSessionTest, NamesAPeerListsThatLeaveTheDestinationAreNeverTargets)
{
    writeFile(peerRoot_.path() / "ok.txt", "ok");
    open();
    FileController& remote = model().remoteController();
    FileController& local = model().localController();
    // The destination sits inside a folder of this test's own, so a name that
    // climbs out of it is looked for where only this test writes: a shared
    // temporary folder may hold an "x" of someone else's.
    const fs::path dest = local_.path() / "dest";
    fs::create_directories(dest);
    // Waiting for the one entry, "ok.txt", shows that the peer has answered before the made-up
    // entries are sent.
    ASSERT_TRUE(waitFor([&] { return remote.directory().entries.size() == 1; }))
        << "remote entries: " << remote.directory().entries.size();
    local.openDirectory(Q(dest));
    ASSERT_TRUE(waitFor([&] { return local.directory().path == Q(dest); }))
        << "local folder: " << local.directory().path.toStdString();

    // The entries are built by hand, as though the peer had listed them: a climb to the parent, an
    // absolute path, and the two dot names.
    for (const char* name : {"../x", "/abs", "..", "."}) {
        auto e = std::make_shared<Entry>();
        e->name = QString::fromLatin1(name);
        e->path = QStringLiteral("/") + e->name;
        // False marks the selection as the remote side's, matching the pane it is sent from.
        SelectedItems s(false);
        s.add(e);
        remote.sendFiles(s, local.directoryData());
    }
    // Only the four jobs made here are looked at: a paused job the core
    // offers back on connecting is not this test's.
    const auto& jobs = model().jobController().jobs();
    std::vector<std::string> made;
    for (const auto& j : jobs) {
        // No wait comes before this loop: the refusal has to be in the job's state by the time
        // sendFiles returns. A job in another state is written with its number, so a failure shows
        // what it was doing.
        if (j.state != JobState::paused) {
            made.push_back(j.jobPath.toStdString()
                           + (j.state == JobState::error ? " error" : " state " + std::to_string(static_cast<int>(j.state))));
        }
    }
    EXPECT_EQ(made, (std::vector<std::string>{"/../x error", "//abs error", "/.. error", "/. error"}));
    // From "dest", the name "../x" would land here, one folder up.
    EXPECT_FALSE(fs::exists(local_.path() / "x"));
    // The message is evaluated only if the check fails, when the folder has an entry to name; the
    // iterator could not be dereferenced on an empty folder.
    EXPECT_TRUE(fs::is_empty(dest)) << fs::directory_iterator(dest)->path();
}

TEST_F(FileSessionTest, AWindowsPeerOpensItsDrivesAndUpGoesBackToThem)
{
    // The folder "C" under the peer's root plays the drive, so this file is "C:\Users\a.txt" to
    // the session.
    writeFile(peerRoot_.path() / "C/Users/a.txt", "a");
    open("Windows");
    FileController& remote = model().remoteController();
    ASSERT_TRUE(waitFor([&] { return !remote.directory().path.isEmpty(); }));
    EXPECT_TRUE(remote.options().isWindows);
    EXPECT_EQ(remote.directory().path, QStringLiteral("C:\\"));
    remote.goToParentDirectory();
    // Above a drive's root there is one more level, "/", whose entries are the drives.
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/"); }));
    ASSERT_EQ(remote.directory().entries.size(), 1);
    EXPECT_TRUE(remote.directory().entries[0]->isDrive());
    remote.openDirectory(remote.directory().entries[0]->path);
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("C:\\"); }));
    remote.openDirectory(QStringLiteral("C:\\Users"));
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("C:\\Users"); }));
    ASSERT_EQ(remote.directory().entries.size(), 1);
    EXPECT_EQ(remote.directory().entries[0]->path, QStringLiteral("C:\\Users\\a.txt"));
}

TEST_F(FileSessionTest, ClosingStoresEachSidesFolderAndHiddenChoiceForThePeer)
{
    fs::create_directories(peerRoot_.path() / "kept");
    open();
    FileController& remote = model().remoteController();
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/"); }));
    remote.openDirectory(QStringLiteral("/kept"));
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/kept"); }));
    // Switched on for the remote pane alone, so the stored values of the two sides must differ.
    remote.toggleShowHidden();
    ASSERT_TRUE(finished(model().close()));
    // Closing empties the pane, so the folder has to be stored before it is cleared for "/kept" to
    // appear below.
    EXPECT_TRUE(remote.directory().path.isEmpty());

    QStringList stored;
    for (const auto& c : calls("session_peer_option")) {
        stored << argsOf(c).value(QStringLiteral("name")).toString() + QStringLiteral("=")
                + argsOf(c).value(QStringLiteral("value")).toString();
    }
    // The order is part of the check: local before remote, and folder before hidden choice. Off is
    // stored as an empty value, on as "Y".
    EXPECT_EQ(stored, QStringList({QStringLiteral("local_dir=") + Q(home_.path()), QStringLiteral("local_show_hidden="),
                                   QStringLiteral("remote_dir=/kept"), QStringLiteral("remote_show_hidden=Y")}));

    // A new session opens where the last one was left.
    open();
    // The pane is fetched anew because the reference above belongs to the session that the second
    // open() replaced.
    ASSERT_TRUE(waitFor([&] { return model().remoteController().directory().path == QStringLiteral("/kept"); }));
    EXPECT_TRUE(model().remoteController().options().showHidden);
}

TEST_F(FileSessionTest, DeletingAFolderAsksPerFileWithCountersThenRemovesTheTree)
{
    for (const char* n : {"1", "2", "3"}) {
        writeFile(peerRoot_.path() / "a/b" / n, n);
    }
    fs::create_directories(peerRoot_.path() / "a/bc");
    writeFile(peerRoot_.path() / "a/solo.txt", "s");
    open();
    FileController& remote = model().remoteController();
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/"); }));
    // Visiting both folders before going back to "/a" puts them in the pane's history, which is
    // checked after the removal.
    remote.openDirectory(QStringLiteral("/a/b"));
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/a/b"); }));
    remote.openDirectory(QStringLiteral("/a/bc"));
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/a/bc"); }));
    remote.openDirectory(QStringLiteral("/a"));
    ASSERT_TRUE(waitFor([&] { return remote.directory().path == QStringLiteral("/a") && remote.directory().entries.size() == 3; }));

    // Nothing is scripted, so the three file questions get the default yes without the box and the
    // tree goes.
    ASSERT_TRUE(finished(remote.removeAction(*selectNamed(remote, {QStringLiteral("b")}))));
    ASSERT_EQ(questions_.removals.size(), 3);
    EXPECT_TRUE(questions_.removals[0].startsWith(QStringLiteral("Not an empty directory (1/3) | ")));
    EXPECT_TRUE(questions_.removals[2].startsWith(QStringLiteral("Not an empty directory (3/3) | ")));
    EXPECT_TRUE(questions_.removals[0].endsWith(QStringLiteral("[box]")));
    // The waiting notice goes up once and comes down once for the whole action, not once per file.
    EXPECT_EQ(questions_.waiting, QList<bool>({true, false}));
    ASSERT_TRUE(waitFor([&] { return !fs::exists(peerRoot_.path() / "a/b"); }));
    EXPECT_TRUE(fs::exists(peerRoot_.path() / "a/bc"));
    // The removed folder leaves the history too. Matching on the bare start of the text would take
    // "/a/bc" along with "/a/b", so the match has to respect folder boundaries.
    EXPECT_FALSE(remote.history().contains(QStringLiteral("/a/b")));
    EXPECT_TRUE(remote.history().contains(QStringLiteral("/a/bc"))) << "a sibling sharing the start stays";

    // A single file: one question without the box; Cancel keeps it.
    questions_.removals.clear();
    questions_.removeScript = {{false, false}};
    const auto one = selectNamed(remote, {QStringLiteral("solo.txt")});
    ASSERT_TRUE(finished(remote.removeAction(*one)));
    ASSERT_EQ(questions_.removals.size(), 1);
    EXPECT_TRUE(questions_.removals[0].startsWith(QStringLiteral("Are you sure you want to delete this file? | /a/solo.txt")));
    EXPECT_FALSE(questions_.removals[0].endsWith(QStringLiteral("[box]")));
    EXPECT_TRUE(fs::exists(peerRoot_.path() / "a/solo.txt"));
    // A refused removal still leaves a job row behind, and its status says so.
    EXPECT_EQ(model().jobController().jobs().last().getStatus(), QStringLiteral("Cancel"));

    // The other pane's selection does nothing.
    SelectedItems wrong(true);
    // The entry is a real one from this pane; only the side of the selection is wrong, so the side
    // alone must stop the removal.
    wrong.add(one->items().first());
    questions_.removals.clear();
    ASSERT_TRUE(finished(remote.removeAction(wrong)));
    EXPECT_TRUE(questions_.removals.isEmpty());
}

TEST_F(FileSessionTest, TheRememberBoxRemovesTheRestAfterOneAnswer)
{
    for (const char* n : {"1", "2", "3"}) {
        writeFile(peerRoot_.path() / "d" / n, n);
    }
    open();
    FileController& remote = model().remoteController();
    ASSERT_TRUE(waitFor([&] { return remote.directory().entries.size() == 1; }));
    questions_.removeScript = {{true, true}};
    SelectedItems all(false);
    all.selectAll(remote.directory().entries);
    ASSERT_TRUE(finished(remote.removeAction(all)));
    // The count is what proves the box works: had it been ignored, the default yes would have
    // deleted the other files just the same.
    EXPECT_EQ(questions_.removals.size(), 1);
    ASSERT_TRUE(waitFor([&] { return !fs::exists(peerRoot_.path() / "d"); }));
}

TEST_F(FileSessionTest, RenameChecksTheNameThenRenames)
{
    writeFile(peerRoot_.path() / "C/x.txt", "x");
    writeFile(peerRoot_.path() / "C/y.txt", "y");
    open("Windows");
    FileController& remote = model().remoteController();
    ASSERT_TRUE(waitFor([&] {
        return remote.directory().path == QStringLiteral("C:\\") && remote.directory().entries.size() == 2;
    }));
    ASSERT_TRUE(remote.options().isWindows);
    // Relies on "x.txt" being listed ahead of "y.txt".
    const EntryPtr x = remote.directory().entries.first();
    // In turn: the entry's own name is accepted, a sibling's name is taken, a colon and the device
    // name CON are refused on Windows, and a free name is accepted.
    questions_.renameTries = {QStringLiteral("x.txt"), QStringLiteral("y.txt"), QStringLiteral("a:b"),
                              QStringLiteral("CON"), QStringLiteral("z.txt")};
    questions_.renameTo = QStringLiteral("z.txt");
    remote.renameAction(x);
    // Can be compared without waiting, since the scripted dialog runs its checks while it is being
    // asked. The rename on the peer's disk does need the wait below.
    EXPECT_EQ(questions_.renameChecks, QStringList({QString(), QStringLiteral("Already exists"),
                                                    QStringLiteral("Invalid file name"),
                                                    QStringLiteral("Invalid file name"), QString()}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(peerRoot_.path() / "C/z.txt"); }));
    EXPECT_FALSE(fs::exists(peerRoot_.path() / "C/x.txt"));
}

} // namespace
} // namespace app::session_test
