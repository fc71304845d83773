// Archive tests: the zip layer's lookup, listing, extraction and building
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "archive/zip.h"
#include "archive_fixture.h"
#include "core/hooks.h"

namespace {

// Drives the zip functions through real archives on disk and checks both their return values and
// the files they leave behind. A test usually has MakeZip write a small archive at the fixture's
// path, hands that path to the call under test, then looks at names, contents or the folder tree
// under the same temporary directory. The functions take paths, so nothing needs to be opened or
// closed between calls. The last test goes the other way, building an archive from a folder and
// reading it back.
class ZipTest : public testing::Test {
protected:
    void SetUp() override { Core_Init("Pell", nullptr, nullptr); }
    TempDir dir;
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::string zip = dir.file("release.zip");
};

TEST_F(ZipTest, FindsEntriesWithoutRegardToCase) {
    MakeZip(zip, {{"maps/", ""}, {"Maps/Start.BSP", "twelve bytes"}, {"readme.txt", "hi"}});
    struct Case {
        const char *name;
        int mode;
        long long want;
    };
    // Modes 0 and 1 give the entry's place in the archive and mode 2 its size: "twelve bytes" is
    // 12 characters long. Place 0 is a real hit, as "maps/" shows, so a miss has to be -1.
    for (const Case &c : {Case{"maps/start.bsp", 0, 1}, {"MAPS/START.bsp", 1, 1}, {"maps/start.bsp", 2, 12},
                          {"README.TXT", 0, 2}, {"readme.txt", 2, 2}, {"maps/", 0, 0}, {"missing", 0, -1},
                          {"missing", 2, -1}}) {
        EXPECT_EQ(Zip_FindEntry(zip.c_str(), c.name, c.mode), c.want) << c.name << " mode " << c.mode;
    }
    EXPECT_EQ(Zip_HasEntry(zip.c_str(), "READme.txt"), 1);
    EXPECT_EQ(Zip_HasEntry(zip.c_str(), "nope"), 0);
    // A miss gives 0 here, which is also the first entry's place, so only Zip_HasEntry or
    // Zip_FindEntry can tell the two apart.
    EXPECT_EQ(Zip_EntryIndex(zip.c_str(), "nope"), 0);
    EXPECT_EQ(Zip_EntryIndex(zip.c_str(), "readme.txt"), 2);
}

TEST_F(ZipTest, UnreadableArchivesHaveNoEntries) {
    // The text opens with the signature of a zip local header but has no central directory, so a
    // matching start alone must not be accepted.
    WriteWholeFile(dir.file("garbage.zip"), "PK\3\4 this is not really a zip archive at all");
    WriteWholeFile(dir.file("empty.zip"), "");
    for (const std::string &path : {dir.file("garbage.zip"), dir.file("empty.zip"), dir.file("absent.zip")}) {
        EXPECT_EQ(Zip_FindEntry(path.c_str(), "a", 0), -1) << path;
        EXPECT_EQ(Zip_ListNames(path.c_str()), nullptr) << path;
        EXPECT_EQ(Zip_ExtractAll(path.c_str(), dir.file("out").c_str()), 0) << path;
        EXPECT_EQ(Zip_ExtractOne(path.c_str(), "a", dir.file("out/a").c_str()), 0) << path;
        // Gives no result to compare; the call only has to return.
        Zip_WalkEntries(path.c_str());
    }
    // Both extraction calls aimed inside this folder, so it may not be created before the archive
    // has proved readable.
    EXPECT_FALSE(Exists(dir.file("out")));
}

TEST_F(ZipTest, ListsNamesInArchiveOrderWithFolders) {
    MakeZip(zip, {{"z.txt", "1"}, {"maps/", ""}, {"maps/a.bsp", "22"}, {"A.txt", "333"}});
    // "z.txt" comes first and "A.txt" last, so any sorting would show.
    EXPECT_EQ(Names(Zip_ListNames(zip.c_str())),
              (std::vector<std::string>{"z.txt", "maps/", "maps/a.bsp", "A.txt"}));
    // A null separator means a tab, and a folder entry is listed with size 0.
    EXPECT_EQ(Names(Zip_ListNamesWithSizes(zip.c_str(), nullptr)),
              (std::vector<std::string>{"z.txt\t1", "maps/\t0", "maps/a.bsp\t2", "A.txt\t3"}));
    EXPECT_EQ(Names(Zip_ListNamesWithSizes(zip.c_str(), " = ")).front(), "z.txt = 1");
}

TEST_F(ZipTest, ExtractsOneEntryByCaselessNameToTheGivenPath) {
    MakeZip(zip, {{"maps/", ""}, {"Maps/Start.bsp", "map bytes"}});
    // None of these parent folders exist yet, so the call has to make them. The file name also
    // comes from this path, not from the entry.
    std::string out = dir.file("deep/new/folder/here.bsp");
    ASSERT_EQ(Zip_ExtractOne(zip.c_str(), "MAPS/START.BSP", out.c_str()), 1);
    EXPECT_EQ(ReadWholeFile(out), "map bytes");
    EXPECT_EQ(Zip_ExtractOne(zip.c_str(), "absent.bsp", dir.file("x").c_str()), 0);
    EXPECT_FALSE(Exists(dir.file("x")));
}

TEST_F(ZipTest, FolderEntriesNeverBecomeFiles) {
    MakeZip(zip, {{"maps/", ""}, {"empty/", ""}, {"maps/a.bsp", "a"}});
    // The entry exists, yet asking for it alone counts as a failure because it has no file to
    // write.
    EXPECT_EQ(Zip_ExtractOne(zip.c_str(), "maps/", dir.file("single").c_str()), 0);
    EXPECT_FALSE(Exists(dir.file("single")));
    std::string out = dir.file("not/yet/there");
    // The result counts files only: three entries, one file. The maps folder appears because
    // maps/a.bsp needs a parent.
    ASSERT_EQ(Zip_ExtractAll(zip.c_str(), out.c_str()), 1);
    EXPECT_EQ(Tree(out), (std::vector<std::string>{"maps", "maps/a.bsp"}));  // no empty/, no file named maps
    EXPECT_TRUE(std::filesystem::is_directory(out + "/maps"));
}

TEST_F(ZipTest, ExtractedFilesCarryTheEntryTime) {
    MakeZip(zip, {{"one.txt", "1"}, {"sub/two.txt", "2"}});
    ASSERT_EQ(Zip_ExtractAll(zip.c_str(), dir.file("out").c_str()), 2);
    std::tm when = {};
    // std::tm counts years from 1900 and months from 0, while kEntryTime holds the calendar
    // numbers.
    when.tm_year = kEntryTime[0] - 1900;
    when.tm_mon = kEntryTime[1] - 1;
    when.tm_mday = kEntryTime[2];
    when.tm_hour = kEntryTime[3];
    when.tm_min = kEntryTime[4];
    when.tm_sec = kEntryTime[5];
    // A negative value lets mktime work out whether daylight saving applied on that date; a fixed
    // 0 could put the expected time an hour off.
    when.tm_isdst = -1;
    time_t want = std::mktime(&when);
    for (const char *name : {"out/one.txt", "out/sub/two.txt"}) {
        struct stat info;
        ASSERT_EQ(stat(dir.file(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mtime, want) << name;
        // The files are not read before this point, since reading one may move its access time on.
        EXPECT_EQ(info.st_atime, want) << name;
    }
}

TEST_F(ZipTest, FailureAtTheThirdOfFiveKeepsTheFirstTwo) {
    MakeZip(zip, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"d.txt", "D"}, {"e.txt", "E"}});
    std::filesystem::create_directories(dir.file("out/c.txt"));  // a folder where the third file goes
    // The result is 0 rather than 2, so 0 does not mean that nothing was written. Extraction stops
    // at the first failure, and d.txt and e.txt are never reached.
    EXPECT_EQ(Zip_ExtractAll(zip.c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(dir.file("out/a.txt")), "A");
    EXPECT_EQ(ReadWholeFile(dir.file("out/b.txt")), "B");
    EXPECT_FALSE(Exists(dir.file("out/d.txt")));
    EXPECT_FALSE(Exists(dir.file("out/e.txt")));
}

TEST_F(ZipTest, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        const char *name;
        int safe;
    };
    // Two dots are refused only as a whole path component, so "a..b/c" and "a/b../c" pass. "a/.."
    // is refused although it leads back to the folder itself, and a backslash separates components
    // just as a slash does.
    for (const Case &c : {Case{"maps/a.bsp", 1}, {"a..b/c", 1}, {"..a", 1}, {"a/b../c", 1}, {"../a", 0},
                          {"a/../../b", 0}, {"a/..", 0}, {"..", 0}, {"/etc/passwd", 0}, {"a\\..\\b", 0},
                          {"c:evil", 0}, {"", 0}}) {
        EXPECT_EQ(Zip_IsSafeName(c.name), c.safe) << c.name;
    }
}

TEST_F(ZipTest, HostileArchivesExtractNothingOutside) {
    std::string out = dir.file("game/out");
    // An absolute name that lies inside the temporary directory, so a file written there would be
    // found by the check below.
    std::string absolute = dir.file("absolute.txt");
    for (const std::string &hostile : {std::string("../escape.txt"), std::string("sub/../../escape.txt"),
                                       absolute, std::string("..\\escape.txt"), std::string("c:escape.txt")}) {
        SCOPED_TRACE(hostile);
        // Starts each round from an empty tree, so that a file left by one name cannot be blamed
        // on the next.
        std::filesystem::remove_all(dir.file("game"));
        std::filesystem::create_directories(out);
        MakeZip(zip, {{"good.txt", "fine"}, {hostile, "evil"}});
        EXPECT_EQ(Zip_ExtractAll(zip.c_str(), out.c_str()), 0);
        // Not even good.txt may remain, though it comes before the bad name. This differs from a
        // failed write, which keeps the earlier files. "../escape.txt" would land directly in game
        // and show up here too.
        EXPECT_TRUE(Tree(dir.file("game")) == std::vector<std::string>{"out"});
        EXPECT_FALSE(Exists(dir.file("escape.txt")));
        EXPECT_FALSE(Exists(absolute));
    }
}

TEST_F(ZipTest, BuiltArchivePassesUnzipAndReadsBack) {
    WriteWholeFile(dir.file("src/progs.dat"), std::string(5000, 'p'));
    WriteWholeFile(dir.file("src/maps/e1m1.bsp"), "map");
    WriteWholeFile(dir.file("src/.hidden"), "left out");
    std::string built = dir.file("new/folder/built.zip");
    ASSERT_EQ(Zip_CreateFromFolder(built.c_str(), dir.file("src").c_str()), 2);
    // A separate program checks the archive, so a mistake shared by the builder and the reader
    // cannot hide.
    ProcessResult check = RunProcess({"/usr/bin/unzip", "-t", built});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // Only files get entries: there is none for "maps/", and the dot file is missing, which is why
    // the count above is 2.
    EXPECT_EQ(Names(Zip_ListNames(built.c_str())), (std::vector<std::string>{"maps/e1m1.bsp", "progs.dat"}));
    ASSERT_EQ(Zip_ExtractAll(built.c_str(), dir.file("back").c_str()), 2);
    EXPECT_EQ(ReadWholeFile(dir.file("back/progs.dat")), std::string(5000, 'p'));
    EXPECT_EQ(Zip_CreateFromFolder(dir.file("none.zip").c_str(), dir.file("empty-or-absent").c_str()), 0);
    // A source folder that does not exist must not leave an archive behind.
    EXPECT_FALSE(Exists(dir.file("none.zip")));
}

}  // namespace
