// File-transfer records: listings read from the core's JSON, the sort rules,
// paths of both styles with the name checks, the selection of a pane and the
// type-ahead buffer.

#include "models/files/file_records.h"

#include "models/files/path_util.h"
#include "models/peers/timeout_string_buffer.h"
#include "test_support/qt_helpers.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

// Failures print texts, not bytes.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace app {
namespace {

using test_support::S;

// Checks the data side of the file panes with entries built in memory, JSON literals and, for
// drops, a real temporary directory. Entries made here go through sorting, formatting and
// selection, and the names of the result are compared with an expected order. The type numbers
// matter throughout: 4 reads as a file, 1 as a directory, and 3 is used for drives. Each call
// returns a new shared object, so two entries with equal fields are still different entries to the
// selection, which goes by identity.
EntryPtr entry(const char* name, int type = 4, qint64 size = 0, qint64 modified = 0)
{
    auto e = std::make_shared<Entry>();
    e->name = S(name);
    e->entryType = type;
    e->size = size;
    e->modifiedTime = modified;
    return e;
}

// Reduces a list to its names in the same order, so that one comparison checks both the order and
// which entries are present.
QStringList names(const QList<EntryPtr>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        out.append(e->name);
    }
    return out;
}

TEST(FileDirectoryJson, ReadsEveryFieldAndKeepsArrayOrder)
{
    // The file comes before the directory on purpose: reading must not sort, which is left to
    // format.
    const auto dir = FileDirectory::fromJson(R"({"id": 7, "path": "/home/u", "entries": [
        {"entry_type": 4, "modified_time": 1700000000, "name": "b.txt", "size": 12},
        {"entry_type": 1, "modified_time": 5, "name": "a", "size": 0}]})");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->id, 7);
    EXPECT_EQ(dir->path, S("/home/u"));
    ASSERT_EQ(dir->entries.size(), 2);
    EXPECT_EQ(dir->entries[0]->name, S("b.txt"));
    EXPECT_EQ(dir->entries[0]->size, 12);
    EXPECT_EQ(dir->entries[0]->modifiedTime, 1700000000);
    EXPECT_TRUE(dir->entries[0]->isFile());
    EXPECT_TRUE(dir->entries[1]->isDirectory());
    EXPECT_TRUE(dir->entries[0]->path.isEmpty()) << "paths are set by format, not by the read";
}

TEST(FileDirectoryJson, AnyMissingOrMistypedKeyFailsTheWholeListing)
{
    // Each text breaks one rule: a missing key, a wrong type, a fraction where an integer is
    // needed, text after the object or an object left open. In the two rows with a repeated key
    // the first value is good and the last is bad, and the last one decides. One bad entry is
    // enough to lose the whole listing.
    const char* bad[] = {
        "not json",
        "[]",
        R"({"path": "/", "entries": []})",
        R"({"id": "1", "path": "/", "entries": []})",
        R"({"id": 1, "entries": []})",
        R"({"id": 1, "path": "/"})",
        R"({"id": 1, "path": "/", "entries": [1]})",
        R"({"id": 1, "path": "/", "entries": [{"entry_type": 4, "modified_time": 0, "name": "a"}]})",
        R"({"id": 1, "path": "/", "entries": [{"entry_type": 4.5, "modified_time": 0, "name": "a", "size": 1}]})",
        R"({"id": 1, "path": "/", "entries": [{"entry_type": 4, "modified_time": 0, "name": 3, "size": 1}]})",
        R"({"id": 1, "path": "/", "entries": [{"entry_type": 4, "modified_time": 0, "name": {"a": 1}, "size": 1}]})",
        R"({"id": 1, "path": "/", "entries": [[]]})",
        R"({"id": 1, "id": "1", "path": "/", "entries": []})",
        R"({"id": 1, "path": "/", "entries": [], "entries": 5})",
        R"({"id": 1, "path": "/", "entries": []} trailing)",
        R"({"id": 1, "path": "/", "entries": [{"entry_type": 4, "modified_time": 0, "name": "a", "size": 1})",
    };
    for (const char* text : bad) {
        QString error;
        EXPECT_FALSE(FileDirectory::fromJson(QByteArrayView(text), &error)) << text;
        // A refusal must also fill the error text, so a caller has something to show or log.
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    // An id of 0 and an empty array are valid values, not signs of a missing key, so an empty
    // folder still gives a listing.
    const auto empty = FileDirectory::fromJson(R"({"id": 0, "path": "/", "entries": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.isEmpty());
}

TEST(FileDirectoryJson, KeysInAnyOrderTheLastOfARepeatedKeyAndUnknownKeysSkipped)
{
    // "id" is first a string and then 3, and the listing is accepted because only the last value
    // counts. The unknown keys "x" and "extra" hold known names such as "size" and "entries" at
    // deeper levels, so a reader has to skip their values whole or it would pick those up. "size"
    // is 2 and then 3, which gives 3.
    const auto dir = FileDirectory::fromJson(R"({"entries": [{"x": {"name": 5, "y": [1, {"size": "no"}]},
        "entry_type": 4, "modified_time": 1, "name": "a", "size": 2, "size": 3}],
        "extra": [[{"id": "no"}], {"entries": 7}], "id": "first", "path": "/", "id": 3})");
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->id, 3);
    ASSERT_EQ(dir->entries.size(), 1);
    EXPECT_EQ(dir->entries[0]->name, S("a"));
    EXPECT_EQ(dir->entries[0]->size, 3);

    // The second list replaces the first. Appending instead would leave both "old" and "new".
    const auto again = FileDirectory::fromJson(
        R"({"id": 0, "path": "/", "entries": [{"entry_type": 4, "modified_time": 0, "name": "old", "size": 0}],
            "entries": [{"entry_type": 1, "modified_time": 0, "name": "new", "size": 0}]})");
    ASSERT_TRUE(again);
    EXPECT_EQ(names(again->entries), QStringList{S("new")}) << "a repeated \"entries\" counts with its last list";
}

TEST(FileDirectoryFormat, JoinsPathsInTheSidesStyle)
{
    FileDirectory dir;
    dir.path = S("C:\\Users");
    dir.entries = {entry("a"), entry("b", 1)};
    // format sets the paths and also sorts: directory b moves ahead of file a although a was added
    // first and sorts earlier by name.
    dir.format(true, SortBy::name);
    EXPECT_EQ(dir.entries[0]->path, S("C:\\Users\\b"));
    EXPECT_EQ(dir.entries[1]->path, S("C:\\Users\\a"));
}

struct SortCase {
    const char* what;
    SortBy key;
    bool ascending;
    QStringList expected;
};

TEST(SortRules, FoldersFirstLargestAndNewestFirstWhenAscending)
{
    // Directories Z-dir, A-dir; drive C:; files of 10, 30, 20 bytes; the times
    // make the directory the newest.
    const QList<EntryPtr> entries{
        entry("Z-dir", 1, 0, 50),  entry("b.txt", 4, 10, 10), entry("A-dir", 0, 0, 5),
        entry("a.TXT", 4, 30, 30), entry("C:", 3, 0, 1),      entry("c.bin", 4, 20, 20),
    };
    // Folders and drives lead in both directions for name and size, and descending only reverses
    // the order inside each group. Size ascending gives 30, 20, 10 bytes, with the folders ordered
    // by name. Sorting by modified time drops the grouping: 50, 30, 20, 10, 5, 1. For type, "bin"
    // precedes "txt", while b.txt and a.TXT tie and come out in their input order.
    const SortCase cases[] = {
        {"name ascending", SortBy::name, true, {"A-dir", "C:", "Z-dir", "a.TXT", "b.txt", "c.bin"}},
        {"name descending", SortBy::name, false, {"Z-dir", "C:", "A-dir", "c.bin", "b.txt", "a.TXT"}},
        {"size ascending: largest first", SortBy::size, true, {"A-dir", "C:", "Z-dir", "a.TXT", "c.bin", "b.txt"}},
        {"size descending", SortBy::size, false, {"Z-dir", "C:", "A-dir", "b.txt", "c.bin", "a.TXT"}},
        {"modified ascending: newest first, mixed", SortBy::modified, true,
         {"Z-dir", "a.TXT", "c.bin", "b.txt", "A-dir", "C:"}},
        {"modified descending", SortBy::modified, false, {"C:", "A-dir", "b.txt", "c.bin", "a.TXT", "Z-dir"}},
        {"type: by extension", SortBy::type, true, {"A-dir", "C:", "Z-dir", "c.bin", "b.txt", "a.TXT"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(sortedEntries(entries, c.key, c.ascending)), c.expected) << c.what;
    }
}

TEST(SortRules, TypeComparesExtensionsCaseBlindAndNameWithoutDotIsItsExtension)
{
    // The keys compared are "txt", "zz", "txt" and "abc", so w.abc comes first and zz last.
    const QList<EntryPtr> entries{entry("x.TXT"), entry("zz"), entry("y.txt"), entry("w.abc")};
    const auto sorted = names(sortedEntries(entries, SortBy::type, true));
    EXPECT_EQ(sorted.indexOf(S("w.abc")), 0);
    // Only the distance between the two is checked, so the test doesn't fix which of two equal
    // extensions comes first.
    EXPECT_EQ(std::abs(sorted.indexOf(S("x.TXT")) - sorted.indexOf(S("y.txt"))), 1)
        << "equal extensions sit together";
    EXPECT_EQ(sorted.last(), S("zz"));
    EXPECT_EQ(toString(SortBy::modified), S("Modified"));
}

struct JoinCase {
    const char* a;
    const char* b;
    bool windows;
    const char* expected;
};

TEST(PathUtil, JoinInBothStyles)
{
    // A second part that is absolute replaces the first, as "/b" does on POSIX and "D:\\y" or a
    // share path on Windows. The exception shown is "/" with "C:", which gives "/C:". A separator
    // already at the end is kept and not doubled, even a forward slash on Windows. An empty second
    // part adds no separator.
    const JoinCase cases[] = {
        {"/a", "b", false, "/a/b"},         {"/a/", "b", false, "/a/b"},
        {"", "b", false, "b"},              {"/a", "/b", false, "/b"},
        {"/", "C:", true, "/C:"},           {"C:\\x", "y", true, "C:\\x\\y"},
        {"C:\\", "y", true, "C:\\y"},       {"C:\\x", "D:\\y", true, "D:\\y"},
        {"C:/x/", "y", true, "C:/x/y"},     {"a", "\\\\srv\\share", true, "\\\\srv\\share"},
        {"/a", "C:", false, "/a/C:"},       {"/a", "", false, "/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathUtil::join(S(c.a), S(c.b), c.windows), S(c.expected)) << c.a << " + " << c.b;
    }
}

TEST(PathUtil, DirnameAndSplitInBothStyles)
{
    struct Case {
        const char* path;
        bool windows;
        const char* dirname;
        QStringList split;
    };
    // The root keeps its separator and counts as the first part, so "C:\\a" splits into "C:\\" and
    // "a". Server and share together form one root. On Windows both slashes separate, while on
    // POSIX a backslash is an ordinary character and "a\\b" is a single name. A bare "C:" is not a
    // root here, so its dirname is ".".
    const Case cases[] = {
        {"/", false, "/", {"/"}},
        {"/a", false, "/", {"/", "a"}},
        {"/a/b/", false, "/a", {"/", "a", "b"}},
        {"a", false, ".", {"a"}},
        {"C:\\", true, "C:\\", {"C:\\"}},
        {"C:\\a", true, "C:\\", {"C:\\", "a"}},
        {"C:\\a/b", true, "C:\\a", {"C:\\", "a", "b"}},
        {"C:", true, ".", {"C:"}},
        {"\\\\srv\\share\\d", true, "\\\\srv\\share\\", {"\\\\srv\\share\\", "d"}},
        {"\\x", true, "\\", {"\\", "x"}},
        {"a\\b", false, ".", {"a\\b"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathUtil::dirname(S(c.path), c.windows), S(c.dirname)) << c.path;
        EXPECT_EQ(PathUtil::split(S(c.path), c.windows), c.split) << c.path;
    }
}

TEST(PathUtil, ValidNameOnEachSide)
{
    struct Case {
        const char* name;
        bool posix;
        bool windows;
    };
    // POSIX refuses just the empty name, the two dot names and those with a slash. Windows also
    // refuses its reserved characters, a trailing dot or space, and device names in either case.
    // Device names are matched whole, so CONSOLE passes, and COM0 passes because the numbered ones
    // start at 1.
    const Case cases[] = {
        {"a.txt", true, true}, {"", false, false},     {".", false, false},     {"..", false, false},
        {"a:b", true, false},  {"a?b", true, false},   {"a/b", false, false},   {"a\\b", true, false},
        {"a*", true, false},   {"a.", true, false},    {"a ", true, false},     {"CON", true, false},
        {"nul", true, false},  {"COM1", true, false},  {"lpt9", true, false},   {"COM0", true, true},
        {"CONSOLE", true, true}, {"..a", true, true},  {"a<b>", true, false},   {"x|y", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathUtil::validName(S(c.name), false), c.posix) << "posix: " << c.name;
        EXPECT_EQ(PathUtil::validName(S(c.name), true), c.windows) << "windows: " << c.name;
    }
    // The table can't hold this name, since a C string ends at its first null character. It is
    // therefore built as a QString of length one.
    EXPECT_FALSE(PathUtil::validName(QString(QChar(u'\0')), false));
}

TEST(PathUtil, OtherSidePathStaysUnderTheDestination)
{
    struct Case {
        const char* from;
        const char* path;
        bool fromWindows;
        const char* to;
        bool toWindows;
        std::optional<const char*> expected;
    };
    // The parts of from are removed from path and the rest is joined to to in the other style:
    // "C:\\a\\b\\c" without "C:\\a" leaves b and c, giving "/x/b/c". Matching is by whole parts,
    // so "/xy/b" is not under "/x", and Windows paths match without regard to case. The remaining
    // names must be valid at the destination: "a:b" is a fine POSIX name but is refused for
    // Windows, as is one whose backslashes would turn into separators there.
    const Case cases[] = {
        {"C:\\a", "C:\\a\\b\\c", true, "/x", false, "/x/b/c"},
        {"c:/A", "C:\\a\\b", true, "/x", false, "/x/b"},
        {"/x", "/x/b/c", false, "D:\\t", true, "D:\\t\\b\\c"},
        {"/x", "/x", false, "/y", false, "/y"},
        {"/x", "/xy/b", false, "/y", false, std::nullopt},
        {"/x", "/x/../etc/passwd", false, "/y", false, std::nullopt},
        {"/x", "/x/./b", false, "/y", false, std::nullopt},
        {"/x", "/etc/passwd", false, "/y", false, std::nullopt},
        {"/x", "/x/a:b", false, "C:\\y", true, std::nullopt},
        {"/x", "/x/a\\..\\..\\z", false, "C:\\y", true, std::nullopt},
        {"C:\\a", "D:\\a\\b", true, "/y", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = PathUtil::getOtherSidePath(S(c.from), S(c.path), c.fromWindows, S(c.to), c.toWindows);
        if (c.expected) {
            // The assertion leaves the test when there is no result, so the optional is not read
            // while empty.
            ASSERT_TRUE(got) << c.path;
            EXPECT_EQ(*got, S(*c.expected)) << c.path;
        } else {
            EXPECT_FALSE(got) << c.path << " gave " << got.value_or(QString()).toStdString();
        }
    }
}

TEST(SelectedItems, IdentityNotEqualityAndDrivesNeverAdded)
{
    SelectedItems sel(true);
    int changes = 0;
    QObject::connect(&sel, &SelectedItems::changed, [&] { ++changes; });
    const auto a = entry("a");
    // Same fields as a, but another object. It must be added beside a, while the second add of a
    // itself must do nothing.
    const auto twin = entry("a");
    const auto drive = entry("C:", 3);

    sel.add(a);
    sel.add(a);
    sel.add(twin);
    sel.add(drive);
    EXPECT_EQ(sel.items(), (QList<EntryPtr>{a, twin}));
    // Four calls, two changes: repeating a and adding the drive leave the list alone and so emit
    // nothing.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(sel.valid());

    sel.remove(a);
    EXPECT_EQ(sel.items(), QList<EntryPtr>{twin});

    sel.selectAll({drive});
    EXPECT_EQ(sel.items(), QList<EntryPtr>{drive}) << "select all keeps drives";
    EXPECT_FALSE(sel.valid()) << "drives alone are nothing to send or delete";

    sel.clear();
    EXPECT_TRUE(sel.items().isEmpty());
    EXPECT_FALSE(sel.valid());
}

TEST(SelectedItems, ShiftClickSpansTheListedPositionsOfTheSelectionAndTheClickedEntry)
{
    // Listed: a, the drive C:, c, d, e; "gone" is selected but not listed.
    const QList<EntryPtr> listed = {entry("a"), entry("C:", 3), entry("c"), entry("d"), entry("e")};
    const auto gone = entry("gone");
    struct Row {
        const char* name;
        QList<int> selected; // positions in `listed`, -1 for "gone"
        int clicked;
        QStringList expected;
    };
    // The span runs from the lowest to the highest position among the selected entries and the
    // clicked one. With 0 and 4 selected and 2 clicked it is 0 to 4, and the drive at 1 is left
    // out. With "gone" and 3 selected and 4 clicked, only 3 counts, so the result is 3 to 4 and
    // "gone" is dropped. Results follow the listed order, whatever the order of selecting.
    const Row rows[] = {
        {"nothing selected: the clicked entry alone", {}, 3, {S("d")}},
        {"downwards from the selection", {2}, 4, {S("c"), S("d"), S("e")}},
        {"upwards from the selection", {4}, 2, {S("c"), S("d"), S("e")}},
        {"inside the selection's span: the whole span", {0, 4}, 2, {S("a"), S("c"), S("d"), S("e")}},
        {"a drive inside the span stays out", {0}, 2, {S("a"), S("c")}},
        {"an entry not listed neither counts nor stays", {-1, 3}, 4, {S("d"), S("e")}},
        {"the order of selecting does not matter", {4, 2}, 3, {S("c"), S("d"), S("e")}},
    };
    for (const Row& row : rows) {
        SelectedItems sel(false);
        for (int at : row.selected) {
            sel.add(at < 0 ? gone : listed[at]);
        }
        int changes = 0;
        // Connected after the setup, so the adds above are not counted. The whole span must then
        // arrive as one change, not one for each entry.
        QObject::connect(&sel, &SelectedItems::changed, [&] { ++changes; });
        sel.selectSpan(listed, listed[row.clicked]);
        EXPECT_EQ(names(sel.items()), row.expected) << row.name;
        EXPECT_EQ(changes, 1) << row.name;
    }
}

TEST(DroppedEntries, FilesWithTheirLengthFoldersAsFoldersOfSizeZero)
{
    namespace fs = std::filesystem;
    test_support::TempDir dir;
    fs::create_directories(dir.path() / "folder");
    // The temporary stream is closed at the end of this statement, so the five bytes are on disk
    // before the length is read.
    std::ofstream(dir.path() / "a file.txt") << "12345";
    fs::create_directory_symlink(dir.path() / "folder", dir.path() / "linked");
    const auto at = [&](const char* name) { return QString::fromStdString((dir.path() / name).string()); };

    const auto entries = droppedEntries({at("a file.txt"), at("folder"), at("linked")});
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3);
    // Results keep the order of the dropped paths, which is why they can be checked by index.
    const EntryPtr& file = (*entries)[0];
    EXPECT_EQ(file->name, S("a file.txt"));
    EXPECT_EQ(file->path, at("a file.txt"));
    EXPECT_TRUE(file->isFile());
    EXPECT_EQ(file->size, 5);
    EXPECT_EQ(file->modifiedTime, 0);
    for (const EntryPtr& folder : {(*entries)[1], (*entries)[2]}) {
        EXPECT_TRUE(folder->isDirectory()) << folder->name.toStdString() << ": sent as a folder, links followed";
        EXPECT_EQ(folder->size, 0);
    }
    EXPECT_EQ((*entries)[2]->name, S("linked"));

    // One item that cannot be read abandons the whole drop.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    // The dangling link exists itself, but links are followed and its target doesn't exist. In the
    // next check the bad item comes first, so a readable one after it doesn't rescue the drop.
    EXPECT_FALSE(droppedEntries({at("a file.txt"), at("dangling")}).has_value());
    EXPECT_FALSE(droppedEntries({at("missing"), at("folder")}).has_value());
}

TEST(TimeoutStringBuffer, KeysWithinTheTimeoutExtendOrAskForTheNext)
{
    struct Step {
        qint64 atMs;
        const char* key;
        ListSearchAction action;
        const char* buffer;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    using A = ListSearchAction;
    // A key that repeats a buffer of just that letter asks for the next match and leaves the
    // buffer as it is, ignoring case. Once the buffer is "ab", another b extends it to "abb". The
    // limit is inclusive: from 10 to 1510 is 1500 ms and continues, while 1511 starts over. It is
    // measured from the previous key, so 1000, 2400 and 3800 form one word although they span 2800
    // ms.
    const Case cases[] = {
        {"aaa", {{10, "a", A::search, "a"}, {20, "a", A::next, "a"}, {30, "a", A::next, "a"}}},
        {"abb", {{10, "a", A::search, "a"}, {20, "b", A::search, "ab"}, {30, "b", A::search, "abb"}}},
        {"case", {{10, "a", A::search, "a"}, {20, "A", A::next, "a"}}},
        {"1500 continues", {{10, "a", A::search, "a"}, {1510, "b", A::search, "ab"}}},
        {"1501 restarts", {{10, "a", A::search, "a"}, {1511, "b", A::search, "b"}}},
        {"runs from the previous key",
         {{1000, "a", A::search, "a"}, {2400, "b", A::search, "ab"}, {3800, "c", A::search, "abc"}}},
        {"late first key", {{1501, "x", A::search, "x"}}},
    };
    for (const auto& c : cases) {
        qint64 now = 0;
        // The buffer reads this variable as its clock, so now has to be set before each input. A
        // new buffer for each case keeps typed keys from carrying over.
        TimeoutStringBuffer buffer([&] { return now; });
        for (const auto& s : c.steps) {
            now = s.atMs;
            EXPECT_EQ(buffer.input(S(s.key)), s.action) << c.what << " at " << s.atMs;
            EXPECT_EQ(buffer.buffer(), S(s.buffer)) << c.what << " at " << s.atMs;
        }
    }
}

} // namespace
} // namespace app
