// The test peer's file system through the C exports: real copies both ways
// with their job events, overwrite questions, removal, renaming, a Windows
// peer's drives, paths that try to leave the folders they may touch, and
// entries a copy must not read from (FIFOs, devices) or names that are no
// text.

#include "core/core_exports.h"
#include "core/wire_exports.h"
#include "core_test_support.h"
#include "test_support/files.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using core_test::Mailbox;
using core_test::text;
using json = nlohmann::json;

using test_support::readFile;
using test_support::writeFile;

// Each test calls open() itself, because the platform and the scripted file settings differ, and
// then works on two sides: peerRoot_ holds what the peer serves as "/", local_ what this side
// reads and writes. A call's reply goes to a port of its own, while job results arrive as events
// on stream_, so tests make a call and then wait for the event with its job id.
class FileTransferTest : public test_support::TempHomeTest {
protected:
    void SetUp() override { store_post_object_hook(&Mailbox::post); }

    // A file-transfer session with the peer serving `peerRoot_`.
    void open(const std::string& platform = "Linux", const std::string& extra = "")
    {
        // `extra` is a list of JSON members without the outer braces, such as "transfer_error":
        // "x"; text that does not parse throws here, before a session exists. The root is set
        // afterwards, so it wins over one given in `extra`.
        json files = json::parse("{" + extra + "}");
        files["root"] = peerRoot_.path().string();
        // The answers go to disk before the session is added and started, so the peer's platform
        // and root are settled by the time it connects.
        core_test::writeAnswers(
            json{{"peer", {{"platform", platform}, {"asks", json::array()}}}, {"files", files}}.dump());
        core_test::syncText(wire_session_add_sync(core_test::uuid(id_), text("555"), true, false, false, false, false,
                                                  text(""), false, text(""), false, nullptr));
        stream_ = core_test::newPort();
        wire_session_start(stream_, core_test::uuid(id_), text("555"));
        ASSERT_TRUE(Mailbox::instance().waitForText(stream_, "\"name\":\"peer_info\""));
    }
    // id_ is the same in every test, so the session has to be closed before the next test adds its
    // own. Waiting for the reply also puts the close before the destruction of the two folders,
    // which are members of the fixture.
    void TearDown() override
    {
        core_test::answerOf([&](int64_t p) { wire_session_close(p, core_test::uuid(id_)); });
    }

    // Waits for the call's one reply, for at most the mailbox's default of five seconds, and drops
    // it. A call that failed therefore shows only later, when the event the test waits for does
    // not come.
    template <class F>
    void call(F f)
    {
        core_test::answerOf(f);
    }

    // The session's events as JSON objects, oldest first.
    std::vector<json> events()
    {
        std::vector<json> out;
        for (const auto& m : Mailbox::instance().messages(stream_)) {
            // Cuts the object out of the rendered message: "[0, {"name":"x"}]" gives {"name":"x"},
            // from the first brace to the last. Messages without braces are no events and are
            // passed over.
            const auto open = m.find('{');
            const auto close = m.rfind('}');
            if (open != std::string::npos && close != std::string::npos) {
                // With exceptions off, text that does not parse becomes a discarded value instead
                // of a throw; waitEvent steps over it with is_object().
                out.push_back(json::parse(m.substr(open, close - open + 1), nullptr, false));
            }
        }
        return out;
    }
    // Waits for the n-th (1-based) event of that name whose "id" is `id` (any when empty).
    json waitEvent(const std::string& name, const std::string& id = "", size_t nth = 1)
    {
        // Stays null and is what the caller gets after ten seconds without a match, so is_object()
        // on the result is the test for a timeout.
        json found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Starts again at zero in each pass because events() returns the whole history. `nth`
            // thus counts from the start of the session, including events an earlier wait already
            // returned: after one "file_dir" has been read, the next is number 2.
            size_t seen = 0;
            for (const auto& e : events()) {
                // The order of the conditions matters: ++seen runs only for an event whose name
                // and id both match. The id is compared as text, so job 7 is looked up as "7".
                if (e.is_object() && e.value("name", "") == name && (id.empty() || e.value("id", "") == id)
                    && ++seen == nth) {
                    return e;
                }
            }
            // Sleeps until one more message than now is there, or 200 ms pass. A message that
            // slips in between events() and this count is already counted and wakes nobody, but
            // the short limit brings the loop round to find it.
            Mailbox::instance().waitFor(stream_, Mailbox::instance().messages(stream_).size() + 1,
                                        std::chrono::milliseconds(200));
        }
        return found;
    }

    test_support::TempDir peerRoot_;
    test_support::TempDir local_;
    int64_t stream_ = 0;
    // Sixteen bytes, the size of a session id on the wire; the explicit length keeps the string
    // whole whatever bytes it holds.
    const std::string id_ = std::string("\x21\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
};

TEST_F(FileTransferTest, UploadAndDownloadCopyEveryByteAndReportTheirTotals)
{
    open();
    // 3145735 bytes: seven more than a multiple of any usual buffer size, so the copy has to
    // handle a short last block. The pattern below repeats every 251 bytes, a prime, so a block
    // dropped, doubled or shifted by a power of two changes the content.
    std::string big(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 31 % 251);
    }
    writeFile(local_.path() / "up/big.bin", big);
    writeFile(local_.path() / "up/sub/small.txt", "hello");
    fs::create_directories(peerRoot_.path() / "in");

    // The target is the name the copied folder itself gets, not the folder to put it in:
    // up/big.bin arrives as /in/up/big.bin.
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 7, text((local_.path() / "up").string()), text("/in/up"), 0,
                                false, false, true);
    });
    const json totals = waitEvent("update_folder_files");
    ASSERT_TRUE(totals.is_object());
    // "info" is JSON packed as text inside the event and needs a second parse. Only files count as
    // entries, so big.bin and sub/small.txt make 2 and the folder sub adds nothing; the total is
    // 3145735 + 5 = 3145740 bytes.
    const json info = json::parse(totals["info"].get<std::string>());
    EXPECT_EQ(info["id"], 7);
    EXPECT_EQ(info["num_entries"], 2);
    EXPECT_EQ(info["total_size"].get<double>(), static_cast<double>(big.size() + 5));
    ASSERT_TRUE(waitEvent("job_done", "7").is_object()) << "no job_done";
    EXPECT_EQ(readFile(peerRoot_.path() / "in/up/big.bin"), big);
    EXPECT_EQ(readFile(peerRoot_.path() / "in/up/sub/small.txt"), "hello");
    // Looked at only after job_done, when no name containing ".part-" may be left in the served
    // folder.
    for (const auto& e : fs::recursive_directory_iterator(peerRoot_.path())) {
        EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    }

    // And back into a local folder: the peer first lists what it will send.
    fs::create_directories(local_.path() / "down");
    // The middle one of the last three flags gives the direction: true reads from the peer and
    // writes here, false, as in the upload above, the reverse.
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 8, text("/in/up"), text((local_.path() / "down/up").string()),
                                0, false, true, true);
    });
    // This takes the first "file_dir" of the session, so finding id 8 in it also shows that upload
    // 7 posted none.
    const json listing = waitEvent("file_dir");
    ASSERT_TRUE(listing.is_object());
    const json dir = json::parse(listing["value"].get<std::string>());
    EXPECT_EQ(dir["id"], 8);
    EXPECT_EQ(dir["path"], "/in/up");
    EXPECT_EQ(dir["entries"].size(), 2u);
    ASSERT_TRUE(waitEvent("job_done", "8").is_object());
    EXPECT_EQ(readFile(local_.path() / "down/up/big.bin"), big);
    EXPECT_EQ(readFile(local_.path() / "down/up/sub/small.txt"), "hello");
}

// One setting has to stop both directions: job 3 uploads and job 4 downloads, and each must end
// with the scripted text unchanged as its error.
TEST_F(FileTransferTest, AScriptedTransferErrorEndsEveryCopyAtOnceWithNothingWritten)
{
    open("Linux", R"("transfer_error": "one-way-file-transfer-tip")");
    writeFile(local_.path() / "up.txt", "up");
    writeFile(peerRoot_.path() / "down.txt", "down");
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 3, text((local_.path() / "up.txt").string()),
                                text("/up.txt"), 0, false, false, true);
    });
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 4, text("/down.txt"),
                                text((local_.path() / "down.txt").string()), 0, false, true, true);
    });
    for (const char* id : {"3", "4"}) {
        const json error = waitEvent("job_error", id);
        ASSERT_TRUE(error.is_object()) << "job " << id;
        EXPECT_EQ(error["err"], "one-way-file-transfer-tip");
    }
    EXPECT_FALSE(fs::exists(peerRoot_.path() / "up.txt"));
    EXPECT_FALSE(fs::exists(local_.path() / "down.txt"));
    for (const auto& e : events()) {
        EXPECT_NE(e.value("name", ""), "job_done");
    }
}

TEST_F(FileTransferTest, AnExistingTargetWaitsForTheAnswerAndALinkThereIsReplacedNotFollowed)
{
    open();
    writeFile(local_.path() / "a.txt", "new");
    writeFile(peerRoot_.path() / "a.txt", "old");
    // A new job number for each send lets waitEvent tell its question from those of earlier sends
    // to the same target.
    const auto send = [&](int32_t job) {
        call([&](int64_t p) {
            wire_session_send_files(p, core_test::uuid(id_), job, text((local_.path() / "a.txt").string()),
                                    text("/a.txt"), 0, false, false, false);
        });
    };

    send(1);
    json q = waitEvent("override_file_confirm", "1");
    ASSERT_TRUE(q.is_object());
    // "read_path" names the existing target on the peer although this is an upload. The flags in
    // the event are the texts "true" and "false", not JSON booleans.
    EXPECT_EQ(q["read_path"], "/a.txt");
    EXPECT_EQ(q["is_upload"], "true");
    EXPECT_EQ(q["is_identical"], "false");
    // After the job and the file number come the answer (false skips, true overwrites), whether to
    // remember it for the job, and true for an upload. Skipping the only file ends the job with a
    // job_error "skipped", not a job_done.
    call([&](int64_t p) { wire_session_set_confirm_override_file(p, core_test::uuid(id_), 1, 0, false, false, true); });
    const json skipped = waitEvent("job_error", "1");
    EXPECT_EQ(skipped.value("err", ""), "skipped");
    EXPECT_EQ(readFile(peerRoot_.path() / "a.txt"), "old");

    // A link in the target's place: OK replaces the link, the file it points to stays.
    writeFile(local_.path() / "outside.txt", "keep");
    // The old file has to go first, since create_symlink throws when the name is taken.
    fs::remove(peerRoot_.path() / "a.txt");
    fs::create_symlink(local_.path() / "outside.txt", peerRoot_.path() / "a.txt");
    send(2);
    ASSERT_TRUE(waitEvent("override_file_confirm", "2").is_object());
    call([&](int64_t p) { wire_session_set_confirm_override_file(p, core_test::uuid(id_), 2, 0, true, false, true); });
    ASSERT_TRUE(waitEvent("job_done", "2").is_object());
    EXPECT_FALSE(fs::is_symlink(peerRoot_.path() / "a.txt"));
    EXPECT_EQ(readFile(peerRoot_.path() / "a.txt"), "new");
    EXPECT_EQ(readFile(local_.path() / "outside.txt"), "keep");

    // The same bytes again are flagged identical; cancel ends the job and writes nothing.
    send(3);
    q = waitEvent("override_file_confirm", "3");
    EXPECT_EQ(q.value("is_identical", ""), "true");
    call([&](int64_t p) { wire_session_cancel_job(p, core_test::uuid(id_), 3); });
    EXPECT_EQ(readFile(peerRoot_.path() / "a.txt"), "new");
}

TEST_F(FileTransferTest, RememberedAnswerCoversTheRestOfTheJobOnly)
{
    open();
    for (const char* n : {"1", "2", "3"}) {
        writeFile(local_.path() / "f" / n, std::string("new") + n);
        writeFile(peerRoot_.path() / "f" / n, "old");
    }
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 4, text((local_.path() / "f").string()), text("/f"), 0, false,
                                false, true);
    });
    const json first = waitEvent("override_file_confirm", "4");
    ASSERT_TRUE(first.is_object());
    // The number comes as text and belongs to whichever file was asked about first, so the test
    // does not depend on the order in which the folder is listed.
    const int32_t fileNum = std::stoi(first["file_num"].get<std::string>());
    call([&](int64_t p) {
        wire_session_set_confirm_override_file(p, core_test::uuid(id_), 4, fileNum, true, true, true);
    });
    ASSERT_TRUE(waitEvent("job_done", "4").is_object());
    size_t questions = 0;
    for (const auto& e : events()) {
        // Adds 1 for a match and 0 otherwise. The count is taken after job_done, when files 2 and
        // 3 of the job have had their chance to ask.
        questions += e.value("name", "") == "override_file_confirm";
    }
    EXPECT_EQ(questions, 1u);
    for (const char* n : {"1", "2", "3"}) {
        EXPECT_EQ(readFile(peerRoot_.path() / "f" / n), std::string("new") + n);
    }
}

TEST_F(FileTransferTest, PeerPathsNeverLeaveTheServedFolder)
{
    // These two names are put into the peer's listing without being on its disk. The check below
    // expects them to arrive unaltered, next to inside.txt, which shows that "/../.." listed the
    // served root itself.
    open("Linux", R"("extra_entries": ["../x", "/abs"])");
    writeFile(peerRoot_.path() / "inside.txt", "i");
    writeFile(local_.path() / "src.txt", "s");

    call([&](int64_t p) { wire_session_read_remote_dir(p, core_test::uuid(id_), text("/../.."), false); });
    const json listing = json::parse(waitEvent("file_dir")["value"].get<std::string>());
    std::set<std::string> names;
    for (const auto& e : listing["entries"]) {
        names.insert(e["name"].get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"inside.txt", "../x", "/abs"}));

    // An upload aimed above the root lands inside it.
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 5, text((local_.path() / "src.txt").string()),
                                text("/../../up.txt"), 0, false, false, false);
    });
    ASSERT_TRUE(waitEvent("job_done", "5").is_object());
    EXPECT_EQ(readFile(peerRoot_.path() / "up.txt"), "s");
    // Two levels above the root is where the two ".." would have led if they had been followed.
    EXPECT_FALSE(fs::exists(peerRoot_.path().parent_path().parent_path() / "up.txt"));
}

TEST_F(FileTransferTest, AWindowsPeerListsDrivesAndRefusesNamesItCannotHold)
{
    open("Windows");
    // For a Windows peer the top folders of the served root act as drives: C is listed as "C:",
    // and C:\docs is the folder C/docs on disk.
    writeFile(peerRoot_.path() / "C/docs/a.txt", "a");
    fs::create_directories(peerRoot_.path() / "D");

    call([&](int64_t p) { wire_session_read_remote_dir(p, core_test::uuid(id_), text("/"), false); });
    const json drives = json::parse(waitEvent("file_dir")["value"].get<std::string>());
    std::set<std::string> names;
    for (const auto& e : drives["entries"]) {
        EXPECT_EQ(e["entry_type"], 3);
        names.insert(e["name"].get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"C:", "D:"}));

    call([&](int64_t p) { wire_session_read_remote_dir(p, core_test::uuid(id_), text("C:\\docs"), false); });
    // The drive listing was the first "file_dir", so this one is the second.
    const json docs = json::parse(waitEvent("file_dir", "", 2)["value"].get<std::string>());
    EXPECT_EQ(docs["path"], "C:\\docs");
    ASSERT_EQ(docs["entries"].size(), 1u);
    EXPECT_EQ(docs["entries"][0]["name"], "a.txt");

    // A local name a Windows side cannot hold stops the job; nothing is written.
    writeFile(local_.path() / "bad/ok.txt", "o");
    // A colon is legal in a file name here but not on Windows, so the name can be made locally and
    // has to be refused for the copy.
    writeFile(local_.path() / "bad/a:b", "x");
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 9, text((local_.path() / "bad").string()), text("D:\\bad"), 0,
                                false, false, true);
    });
    const json err = waitEvent("job_error", "9");
    ASSERT_TRUE(err.is_object());
    EXPECT_FALSE(fs::exists(peerRoot_.path() / "D/bad/a:b"));
}

TEST_F(FileTransferTest, RemovalRenamingAndFolders)
{
    open();
    writeFile(peerRoot_.path() / "d/1", "1");
    writeFile(peerRoot_.path() / "d/s/2", "2");
    fs::create_directories(peerRoot_.path() / "d/empty");
    writeFile(peerRoot_.path() / "x", "x");
    writeFile(peerRoot_.path() / "y", "y");

    call([&](int64_t p) { wire_session_read_dir_to_remove_recursive(p, core_test::uuid(id_), 11, text("/d"), true, true); });
    const json listed = waitEvent("file_dir");
    EXPECT_EQ(listed["is_local"], "false");
    const json files = json::parse(listed["value"].get<std::string>());
    EXPECT_EQ(files["id"], 11);
    std::set<std::string> names;
    for (const auto& e : files["entries"]) {
        names.insert(e["name"].get<std::string>());
    }
    // The recursive listing gives files only, with paths relative to /d. Neither s nor empty
    // appears, which is why the folders need the separate call further down.
    EXPECT_EQ(names, (std::set<std::string>{"1", "s/2"}));

    call([&](int64_t p) { wire_session_remove_file(p, core_test::uuid(id_), 12, text("/d/1"), 0, true); });
    call([&](int64_t p) { wire_session_remove_file(p, core_test::uuid(id_), 12, text("/d/s/2"), 1, true); });
    // Both removals share job 12 and differ by file number, so the second job_done means both
    // files are gone. Only then are d, d/s and d/empty free of files; clearing them gives the
    // third job_done.
    ASSERT_TRUE(waitEvent("job_done", "12", 2).is_object());
    call([&](int64_t p) { wire_session_remove_all_empty_dirs(p, core_test::uuid(id_), 12, text("/d"), true); });
    ASSERT_TRUE(waitEvent("job_done", "12", 3).is_object());
    EXPECT_FALSE(fs::exists(peerRoot_.path() / "d"));

    // A rename never replaces what is there.
    call([&](int64_t p) { wire_session_rename_file(p, core_test::uuid(id_), 13, text("/x"), text("y"), true); });
    ASSERT_TRUE(waitEvent("job_error", "13").is_object());
    EXPECT_EQ(readFile(peerRoot_.path() / "y"), "y");
    // The refused rename left /x in place, so it can serve again. The new name is a bare name, not
    // a path: the file stays in its folder.
    call([&](int64_t p) { wire_session_rename_file(p, core_test::uuid(id_), 14, text("/x"), text("z"), true); });
    ASSERT_TRUE(waitEvent("job_done", "14").is_object());
    EXPECT_EQ(readFile(peerRoot_.path() / "z"), "x");

    call([&](int64_t p) { wire_session_create_dir(p, core_test::uuid(id_), 15, text("/new"), true); });
    ASSERT_TRUE(waitEvent("job_done", "15").is_object());
    EXPECT_TRUE(fs::is_directory(peerRoot_.path() / "new"));
}

TEST_F(FileTransferTest, ASourceThatIsNoRegularFileFailsItsJobAtOnceAndLeavesNothing)
{
    open();
    fs::create_directories(peerRoot_.path() / "in");
    ASSERT_EQ(::mkfifo((local_.path() / "fifo").c_str(), 0600), 0);
    // The link's target decides here: a check of the link alone would not see that it leads to a
    // device.
    fs::create_symlink("/dev/zero", local_.path() / "zero");
    struct Case {
        const char* source;
        int32_t job;
    };
    for (const Case& c : {Case{"fifo", 31}, Case{"zero", 32}}) {
        SCOPED_TRACE(c.source);
        // A FIFO without a writer would hold an open for reading for ever;
        // the link lists as 0 B and /dev/zero never ends.
        call([&](int64_t p) {
            wire_session_send_files(p, core_test::uuid(id_), c.job, text((local_.path() / c.source).string()),
                                    text(std::string("/in/") + c.source), 0, false, false, false);
        });
        const json err = waitEvent("job_error", std::to_string(c.job));
        ASSERT_TRUE(err.is_object()) << "the job neither failed nor ended";
        EXPECT_NE(err.value("err", "").find("no regular file"), std::string::npos) << err.dump();
    }
    // Neither a target nor a partly written file may be left by the two failed jobs.
    EXPECT_TRUE(fs::is_empty(peerRoot_.path() / "in"));

    // In a folder they are left out; its files are copied.
    fs::create_directories(local_.path() / "mixed");
    fs::rename(local_.path() / "fifo", local_.path() / "mixed/fifo");
    fs::rename(local_.path() / "zero", local_.path() / "mixed/zero");
    // A link to its own parent folder: a walk that followed links would descend through
    // loop/loop/... again and again.
    fs::create_symlink(local_.path() / "mixed", local_.path() / "mixed/loop");
    writeFile(local_.path() / "mixed/plain.txt", "plain");
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 33, text((local_.path() / "mixed").string()),
                                text("/in/mixed"), 0, false, false, true);
    });
    const json totals = waitEvent("update_folder_files");
    ASSERT_TRUE(totals.is_object());
    // Only plain.txt counts; the FIFO, the device link and the looping link are left out of the
    // totals too, not just of the copy.
    EXPECT_EQ(json::parse(totals["info"].get<std::string>())["num_entries"], 1);
    ASSERT_TRUE(waitEvent("job_done", "33").is_object());
    std::set<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(peerRoot_.path() / "in")) {
        written.insert(e.path().lexically_relative(peerRoot_.path() / "in").string());
    }
    EXPECT_EQ(written, (std::set<std::string>{"mixed", "mixed/plain.txt"}));
}

TEST_F(FileTransferTest, ACopyStopsAtTheSizeItListed)
{
    open();
    writeFile(local_.path() / "grows.log", std::string(5000, 'a'));
    // An existing target makes the job stop to ask, which gives the test a fixed moment between
    // listing and copying.
    writeFile(peerRoot_.path() / "grows.log", "old");
    call([&](int64_t p) {
        wire_session_send_files(p, core_test::uuid(id_), 34, text((local_.path() / "grows.log").string()),
                                text("/grows.log"), 0, false, false, false);
    });
    // The job listed the file; it grows while the question waits.
    ASSERT_TRUE(waitEvent("override_file_confirm", "34").is_object());
    {
        // The inner block closes the stream, so all 3000 bytes are on disk before the answer lets
        // the copy begin. The file then has 8000 bytes, of which the 5000 listed are copied.
        std::ofstream more(local_.path() / "grows.log", std::ios::binary | std::ios::app);
        more << std::string(3000, 'b');
    }
    call([&](int64_t p) { wire_session_set_confirm_override_file(p, core_test::uuid(id_), 34, 0, true, false, true); });
    ASSERT_TRUE(waitEvent("job_done", "34").is_object());
    EXPECT_EQ(readFile(peerRoot_.path() / "grows.log"), std::string(5000, 'a'));
}

TEST_F(FileTransferTest, NamesThatAreNoTextAreListedReplacedAndTheUserIsTold)
{
    open();
    // The bytes ff and fe never occur in UTF-8. Each is shown as U+FFFD, which is ef bf bd in
    // UTF-8, so the 9 bytes on disk become 13 in the listing.
    const std::string bad = "bad\xff\xfe.txt";
    const std::string shown = "bad\xef\xbf\xbd\xef\xbf\xbd.txt";
    for (const fs::path& dir : {peerRoot_.path() / "mixed", local_.path() / "mixed"}) {
        writeFile(dir / "ok.txt", "ok");
        writeFile(dir / bad, "bad");
    }
    const auto namesOf = [](const json& listing) {
        std::set<std::string> names;
        for (const auto& e : listing["entries"]) {
            names.insert(e["name"].get<std::string>());
        }
        return names;
    };

    call([&](int64_t p) { wire_session_read_remote_dir(p, core_test::uuid(id_), text("/mixed"), false); });
    const json remote = waitEvent("file_dir");
    ASSERT_TRUE(remote.is_object());
    EXPECT_EQ(namesOf(json::parse(remote["value"].get<std::string>())), (std::set<std::string>{"ok.txt", shown}));
    const json told = waitEvent("toast");
    ASSERT_TRUE(told.is_object());
    EXPECT_EQ(told["type"], "error");
    EXPECT_NE(told["text"].get<std::string>().find(shown), std::string::npos) << told.dump();
    EXPECT_NE(told["text"].get<std::string>().find("/mixed"), std::string::npos) << told.dump();

    // A local listing comes back as the reply to the call, not as an event, so the reply is kept
    // here.
    const std::string local = core_test::answerOf([&](int64_t p) {
        wire_session_read_local_dir_sync(p, core_test::uuid(id_), text((local_.path() / "mixed").string()), false);
    });
    // The reply renders as [0, <listing>].
    const json listing = json::parse(local.substr(local.find('{'), local.rfind('}') - local.find('{') + 1), nullptr,
                                     false);
    ASSERT_TRUE(listing.is_object()) << local;
    EXPECT_EQ(namesOf(listing), (std::set<std::string>{"ok.txt", shown}));
    // Reading the local folder has to tell the user as well; the first toast was the one for the
    // peer's folder.
    EXPECT_TRUE(waitEvent("toast", "", 2).is_object());
}

TEST_F(FileTransferTest, ANameAtTheFileNameLimitIsReceived)
{
    open();
    fs::create_directories(peerRoot_.path() / "in");
    // 255 bytes is the usual limit for one file name on Linux, so a temporary name made by adding
    // to it would not fit; 247 leaves room for just eight bytes more.
    for (const size_t length : {247u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        writeFile(local_.path() / name, name);
        const int32_t job = static_cast<int32_t>(40 + length);
        call([&](int64_t p) {
            wire_session_send_files(p, core_test::uuid(id_), job, text((local_.path() / name).string()),
                                    text("/in/" + name), 0, false, false, false);
        });
        // The text after << is built only on failure; it then waits for the job's error, so that
        // the report gives the reason.
        ASSERT_TRUE(waitEvent("job_done", std::to_string(job)).is_object())
            << waitEvent("job_error", std::to_string(job)).dump();
        EXPECT_EQ(readFile(peerRoot_.path() / "in" / name), name);
    }
}

TEST_F(FileTransferTest, AWindowsTargetRefusesDeviceNamesWithAnExtensionAndControlCharacters)
{
    open("Windows");
    struct Case {
        std::string name;
        bool valid;
    };
    // The part before the first dot decides, in any letter case and without trailing spaces: "Nul
    // .txt" counts as NUL. COM and LPT are devices only with a single digit, so com10 and com are
    // fine, and so is con after the dot.
    const Case cases[] = {
        {"con.txt", false},  {"COM1.log", false},   {"lpt9.tar.gz", false}, {"Nul .txt", false},
        {"a\x01z", false},   {"tab\tname", false},  {"con", false},         {"console.txt", true},
        {"com10.txt", true}, {"a.con", true},       {"com.txt", true},      {"plain name.txt", true},
    };
    int32_t job = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++job;
        // Each case renames a file of its own, so a source left behind by a refused rename cannot
        // disturb the next one.
        const std::string from = "from" + std::to_string(job);
        writeFile(peerRoot_.path() / "C" / from, "x");
        call([&](int64_t p) {
            wire_session_rename_file(p, core_test::uuid(id_), job, text("C:\\" + from), text(c.name), true);
        });
        ASSERT_TRUE(waitEvent(c.valid ? "job_done" : "job_error", std::to_string(job)).is_object());
        // The disk underneath would take all of these names, so a missing file shows that the peer
        // refused it.
        EXPECT_EQ(fs::exists(peerRoot_.path() / "C" / c.name), c.valid);
    }
}

} // namespace
