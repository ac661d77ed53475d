// The stand-in's update download over a loopback HTTP server: the package
// and its signature fetched, then checked against the release key before
// anything is unpacked or recorded as installed; what a signed package may
// put on disk when it is unpacked.

#include "core/stand_in.h"
#include "release_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core_test::readFile;
using core_test::syncText;
using core_test::text;
using core_test::writeFile;

// One entry of a tar archive as the ustar form writes it, content padded.
std::string tarEntry(const std::string& name, char type, unsigned mode, const std::string& content = "",
                     const std::string& link = "")
{
    // The header is one 512-byte block that starts as zeros. `put` overwrites as many bytes as it
    // is given, so each value has to fit its field or the later offsets would be spoiled.
    std::string h(512, '\0');
    const auto put = [&h](size_t at, const std::string& v) { h.replace(at, v.size(), v); };
    const auto octal = [](uint64_t v, int width) {
        // Gives `width - 1` zero-padded octal digits and leaves the last byte of the field as the
        // zero already in the header. For example, `octal(04755, 8)` is "0004755", and byte 107
        // stays zero as the terminator.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*llo", width - 1, static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    put(0, name.substr(0, 100));
    put(100, octal(mode, 8));
    put(108, octal(0, 8));
    put(116, octal(0, 8));
    put(124, octal(content.size(), 12));
    put(136, octal(0, 12));
    // The checksum is defined over the header with its own field read as eight blanks, so these
    // must be in place before the sum is taken, and every other field must be written by then.
    put(148, "        ");
    h[156] = type;
    put(157, link);
    // The literal is split because `\0` followed directly by "00" would be read as the single
    // octal escape `\000`. The explicit length keeps the zero byte inside the string, where a
    // plain conversion would stop.
    put(257, std::string("ustar\0" "00", 8));
    put(329, octal(type == '3' ? 1 : 0, 8));
    put(337, octal(type == '3' ? 3 : 0, 8));
    unsigned sum = 0;
    for (unsigned char c : h) {
        sum += c;
    }
    put(148, octal(sum, 7));
    h[155] = ' ';
    std::string padded = content;
    // Content fills whole 512-byte blocks: 10 bytes become 512, 20000 become 20480, and empty
    // content adds nothing, so such an entry is the header alone.
    padded.resize((content.size() + 511) / 512 * 512, '\0');
    return h + padded;
}

// The tar entries with the end marker, gzip-compressed.
std::string tarGz(const std::string& entries, const fs::path& scratch)
{
    // Two blocks of zeros end a tar archive, hence 1024 bytes.
    core_test::writeFile(scratch, entries + std::string(1024, '\0'));
    // gzip replaces the scratch file with one ending in ".gz", which is read back next; `-f` lets
    // it overwrite one left from before. The check is an EXPECT because an ASSERT cannot be used
    // in a function that returns a value.
    EXPECT_EQ(std::system(("gzip -n -f " + scratch.string()).c_str()), 0);
    return core_test::readFile(scratch.string() + ".gz");
}

// Serves a release from the site folder and drives the core through its common settings:
// `setCommon` starts a step, and the outcome is read from an event or from `getCommon`. The order
// is download, extract, then update, and each later step names the package by the same address as
// the download.
class UpdateTest : public core_test::ReleaseTest {
protected:
    void SetUp() override
    {
        ReleaseTest::SetUp();
        // A package that unpacks to one file.
        const fs::path src = site() / "src";
        writeFile(src / "Pellora/VERSION", "1.2.3\n");
        const std::string tar = "tar -czf " + (release() / "Pellora-1.2.3-x86_64.tar.gz").string() + " -C " +
                                src.string() + " Pellora";
        // tar does not create the folder of its output file, so this has to come before the
        // command runs.
        fs::create_directories(release());
        ASSERT_EQ(std::system(tar.c_str()), 0);
        // The bytes are kept so that tests can sign them, alter them and serve them again.
        package_ = readFile(release() / "Pellora-1.2.3-x86_64.tar.gz");
        core_test::writeAnswers(R"({"update": {"release_key": ")" + key_.publicBase64() + R"("}})");
    }

    fs::path release() const { return site() / "releases/download/1.2.3"; }
    // This hides the base class's `url`, which takes a path, so a test that needs another address
    // must write `ReleaseTest::url`.
    std::string url() const { return ReleaseTest::url("/releases/download/1.2.3/Pellora-1.2.3-x86_64.tar.gz"); }

    static void setCommon(const std::string& key, const std::string& value)
    {
        call([&](int64_t port) { wire_main_set_common(port, text(key), text(value)); });
    }
    static std::string getCommon(const std::string& key) { return syncText(wire_main_get_common_sync(text(key))); }

    // Starts the download and waits until the core has it all; the id.
    std::string download(const std::string& from)
    {
        setCommon("download-new-version", from);
        const auto started = nextEvent("download-new-version");
        // A refused download has no id. The returned text is then no valid id either, so the
        // caller's later lookup cannot pass by accident.
        if (!started.contains("id")) {
            return "error " + started.dump();
        }
        const std::string id = started["id"];
        // At most 1000 rounds with 10 ms pauses, about ten seconds. After that the id is returned
        // anyway, and the caller's own checks fail instead of the test hanging.
        for (int i = 0; i < 1000; ++i) {
            const std::string data = getCommon("download-data-" + id);
            // With exceptions off, an answer that is not JSON, such as "error:Downloader not
            // found", yields a discarded value that fails `is_object`, and polling goes on.
            const auto j = nlohmann::json::parse(data, nullptr, false);
            // Finished means either an error is set or the total is known and reached; a null
            // total means the size is not known yet.
            if (j.is_object() && (!j["error"].is_null() || (!j["total_size"].is_null() && j["total_size"] == j["downloaded_size"]))) {
                return id;
            }
            // The core tells no event when the body is in: poll its answer.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return id;
    }

    // Serves `package` signed, downloads and unpacks it; the "err" answered.
    std::string unpackSigned(const std::string& package)
    {
        writeFile(release() / "Pellora-1.2.3-x86_64.tar.gz", package);
        // The signature covers exactly the bytes served, so a refusal here comes from unpacking
        // and not from the signature check.
        writeFile(release() / "Pellora-1.2.3-x86_64.tar.gz.sig", key_.sign(package));
        download(url());
        setCommon("extract-update-dmg", url());
        const auto extracted = nextEvent("extract-update-dmg");
        // A missing "err" becomes "?", because the empty string means success to the callers.
        return extracted.is_object() ? extracted.value("err", "?") : std::string("<no answer>");
    }

    std::string package_;
};

TEST_F(UpdateTest, TheFileNameAndAnUnknownDownloaderAreAnsweredAtOnce)
{
    EXPECT_EQ(getCommon("download-file-1.2.3"), "Pellora-1.2.3-x86_64.tar.gz");
    EXPECT_EQ(getCommon("download-data-77"), "error:Downloader not found");
}

TEST_F(UpdateTest, OnlyASignedPackageIsUnpackedAndRecorded)
{
    // Each refused row breaks one thing: the body gains an "x" after signing, the signature is
    // absent, a fresh key pair signs, or the answers name no release key.
    const struct {
        const char* name;
        std::string signature; // empty: no .sig on the server
        std::string key;       // the release key the core trusts
        std::string body;      // what the server holds as the package
        const char* err;       // empty: unpacked
    } rows[] = {
        {"tampered", key_.sign(package_), key_.publicBase64(), package_ + "x", "does not match"},
        {"no signature", "", key_.publicBase64(), package_, "no signature"},
        {"wrong key", core_test::KeyPair().sign(package_), key_.publicBase64(), package_, "does not match"},
        {"built-in key", key_.sign(package_), "", package_, "does not match"},
        // Last: what it records stays.
        {"good", key_.sign(package_), key_.publicBase64(), package_, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, files of an earlier row could satisfy or spoil the checks of the next one.
        fs::remove_all(core::stateDirectory() / "update");
        writeFile(release() / "Pellora-1.2.3-x86_64.tar.gz", row.body);
        fs::remove(release() / "Pellora-1.2.3-x86_64.tar.gz.sig");
        if (!row.signature.empty()) {
            writeFile(release() / "Pellora-1.2.3-x86_64.tar.gz.sig", row.signature);
        }
        core_test::writeAnswers(row.key.empty() ? std::string("{}")
                                                : R"({"update": {"release_key": ")" + row.key + R"("}})");
        const std::string id = download(url());
        const auto data = nlohmann::json::parse(getCommon("download-data-" + id));
        // The download succeeds even for a bad package; the refusal comes only at extraction.
        EXPECT_EQ(data["total_size"], row.body.size());
        EXPECT_TRUE(data["error"].is_null());
        // Removing the downloader drops its id but not the package, which the extraction below
        // still finds by address.
        setCommon("remove-downloader", id);
        EXPECT_EQ(getCommon("download-data-" + id), "error:Downloader not found");

        setCommon("extract-update-dmg", url());
        const auto extracted = nextEvent("extract-update-dmg");
        ASSERT_TRUE(extracted.is_object());
        const std::string err = extracted.value("err", "?");
        const fs::path unpacked = core::stateDirectory() / "update/unpacked/Pellora/VERSION";
        // Asked for even after a refusal, to show that the state file then gains no `updated_to`.
        setCommon("update-me", url());
        const std::string state = readFile(core::stateDirectory() / "state.json");
        if (std::string(row.err).empty()) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(readFile(unpacked), "1.2.3\n");
            EXPECT_NE(state.find("\"updated_to\":\"1.2.3\""), std::string::npos) << state;
        } else {
            EXPECT_NE(err.find(row.err), std::string::npos) << err;
            EXPECT_FALSE(fs::exists(unpacked));
            EXPECT_FALSE(fs::exists(core::stateDirectory() / "update/Pellora-1.2.3-x86_64.tar.gz"))
                << "a refused package is deleted";
            EXPECT_EQ(state.find("updated_to"), std::string::npos) << state;
        }
    }
}

TEST_F(UpdateTest, DownloadFailuresAreReportedAndOnlyHttpIsFetched)
{
    // A 404 still gets an id, as the failure shows up later in the polled data; a refused scheme,
    // below, gets an event without one.
    const std::string missing = download(ReleaseTest::url("/releases/download/9.9.9/Pellora-9.9.9-x86_64.tar.gz"));
    const auto data = nlohmann::json::parse(getCommon("download-data-" + missing));
    EXPECT_EQ(data["error"], "the server answered 404");

    for (const std::string& bad : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x")}) {
        setCommon("download-new-version", bad);
        const auto event = nextEvent("download-new-version");
        EXPECT_FALSE(event.contains("id")) << bad;
        EXPECT_NE(event.value("error", "").find("Only http and https"), std::string::npos) << bad;
    }

    setCommon("extract-update-dmg", ReleaseTest::url("/never/downloaded.tar.gz"));
    EXPECT_NE(nextEvent("extract-update-dmg").value("err", "").find("No downloaded package"), std::string::npos);
}

TEST_F(UpdateTest, ACancelledDownloadIsForgotten)
{
    setCommon("download-new-version", url());
    const auto started = nextEvent("download-new-version");
    ASSERT_TRUE(started.contains("id"));
    const std::string id = started["id"];
    setCommon("cancel-downloader", id);
    EXPECT_EQ(getCommon("download-data-" + id), "error:Downloader not found");
}

TEST_F(UpdateTest, UnpackingMakesOnlyFoldersAndPlainFilesWithoutSpecialBits)
{
    // Type '5' is a folder, '0' a file, '6' a fifo, '3' a character device, '2' a symbolic link
    // and '1' a hard link. The unwanted kinds are skipped without failing the unpack, so "err" is
    // still empty.
    const std::string entries = tarEntry("Pellora/", '5', 01777) + tarEntry("Pellora/run", '0', 04755, "#!/bin/sh\n")
                                + tarEntry("Pellora/data", '0', 02644, "data") + tarEntry("Pellora/fifo", '6', 0644)
                                + tarEntry("Pellora/tty", '3', 0666) + tarEntry("Pellora/link", '2', 0777, "", "/etc/passwd")
                                + tarEntry("Pellora/hard", '1', 0644, "", "Pellora/run")
                                + tarEntry("Pellora/VERSION", '0', 0644, "1.2.3\n");
    ASSERT_EQ(unpackSigned(tarGz(entries, site() / "special.tar")), "");
    const fs::path top = core::stateDirectory() / "update/unpacked/Pellora";
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(top)) {
        names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"run", "data", "VERSION"}));
    struct stat st {};
    ASSERT_EQ(::stat((top / "run").c_str(), &st), 0);
    // 07000 covers the setuid, setgid and sticky bits: the archive's 04755 has 04000 there, and
    // the unpacked file must have 0.
    EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << st.st_mode;
    EXPECT_NE(st.st_mode & 0100, 0u) << "the run bit stays";
    ASSERT_EQ(::stat((top / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(::stat(top.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << st.st_mode;
    EXPECT_EQ(readFile(top / "run"), "#!/bin/sh\n");
    EXPECT_EQ(readFile(top / "VERSION"), "1.2.3\n");
}

TEST_F(UpdateTest, AFailedUnpackLeavesNothingBehind)
{
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>(i * 7919 % 251);
    }
    // Valid entries come first, so a later bad entry is met after there was already something to
    // unpack.
    const std::string good = tarEntry("Pellora/", '5', 0755) + tarEntry("Pellora/a", '0', 0644, noise);
    const std::string whole = tarGz(good, site() / "short.tar");
    const struct {
        const char* name;
        std::string package;
    } rows[] = {
        {"cut short", whole.substr(0, whole.size() / 2)},
        {"climbs out", tarGz(good + tarEntry("Pellora/../../escaped", '0', 0644, "x"), site() / "climb.tar")},
        {"absolute", tarGz(good + tarEntry("/tmp/absolute", '0', 0644, "x"), site() / "absolute.tar")},
        {"no tar inside", tarGz(std::string(2048, 'z'), site() / "garbage.tar")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string err = unpackSigned(row.package);
        EXPECT_NE(err, "");
        EXPECT_FALSE(fs::exists(core::stateDirectory() / "update/unpacked"));
        EXPECT_FALSE(fs::exists(core::stateDirectory() / "escaped"));
    }
}

} // namespace
