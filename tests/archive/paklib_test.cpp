// Archive tests: the pak library over files and memory, and the pak and zip console tools
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/install.h"
#include "archive/paklib.h"
#include "archive_fixture.h"
#include "core/files.h"
#include "core/hooks.h"
#include "engine/cmd.h"
#include "engine/console.h"
#include "engine/showfile.h"

namespace {

// The library's messages reach the console, as in the engine.
void UseConsolePrint() {
    // Starts from a copy of the defaults, so only the print hook differs and the other hooks keep
    // their usual behaviour.
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.print = Con_WriteDevLine;
    Core_Init("Pell", &hooks, nullptr);
}

// The raw directory as stored: (name, length) of every slot, deleted ones with an empty name.
std::vector<std::pair<std::string, int>> Slots(const std::string &path) {
    // Reads the bytes directly instead of asking the library, so deleted slots stay visible. The
    // header is taken as it stands, so the pak must be one the library accepts.
    std::string data = ReadWholeFile(path);
    std::vector<std::pair<std::string, int>> out;
    pak_header header;
    std::memcpy(&header, data.data(), sizeof(header));
    // Integer division drops a partial slot at the end of the directory.
    for (int i = 0; i < header.directory_length / PAK_ENTRY_BYTES; i++) {
        pak_entry entry;
        // Copied out because an entry can start at any byte of the file, with no alignment
        // promised for its int fields.
        std::memcpy(&entry, data.data() + header.directory_offset + i * PAK_ENTRY_BYTES, sizeof(entry));
        // A name may fill the whole field with no terminating zero, so its length is bounded by
        // the field. A deleted slot gives an empty string.
        out.emplace_back(std::string(entry.name, strnlen(entry.name, PAK_NAME_FIELD)), entry.length);
    }
    return out;
}

// Gives count entries named f0, f1 and so on, each with one byte of data. The names are distinct,
// so each takes a slot of its own.
ArchiveFiles Numbered(int count) {
    ArchiveFiles files;
    for (int i = 0; i < count; i++)
        files.emplace_back(std::string("f").append(std::to_string(i)), "x");
    return files;
}

// Each test gets its own temporary folder and starts with an empty console that receives the
// library's messages, so text found there comes from that test. The pak path is only a name at
// first: the test must create the file.
class PakTest : public testing::Test {
protected:
    void SetUp() override {
        UseConsolePrint();
        TestConsole_Clear();
    }
    // The hooks are global, so the library is initialised again without the console hook before
    // the next test.
    void TearDown() override { Core_Init("Pell", nullptr, nullptr); }
    // Must stay declared before pak, whose initialiser calls dir.file(); members are initialised
    // in the order of declaration.
    TempDir dir;
    std::string pak = dir.file("pak0.pak");
    // Writes the file and returns its path, so a call can sit in an argument list and the source
    // exists by the time the library reads it.
    std::string Source(const std::string &name, const std::string &data) {
        WriteWholeFile(dir.file(name), data);
        return dir.file(name);
    }
};

TEST_F(PakTest, LooksUpListsAndExtracts) {
    MakePakFile(pak, {{"progs.dat", "PROGS"}, {"maps/e1m1.bsp", "a map"}, {"sound/x.wav", ""}});
    EXPECT_EQ(Names(Pak_ListNames(pak.c_str())), (std::vector<std::string>{"progs.dat", "maps/e1m1.bsp", "sound/x.wav"}));
    // A null separator means a tab between name and size.
    EXPECT_EQ(Names(Pak_ListNamesWithSizes(pak.c_str(), nullptr)).at(1), "maps/e1m1.bsp\t5");
    EXPECT_EQ(Names(Pak_ListNamesWithSizes(pak.c_str(), ":")).at(0), "progs.dat:5");
    struct Case {
        const char *name;
        int kind;
        int want;
    };
    // Kind 2 asks for the length and kind 3 for the data offset. The first file starts right after
    // the 12 byte header and PROGS takes 5 bytes, so the second starts at 17. An absent or empty
    // name gives -1, and case is ignored.
    for (const Case &c : {Case{"MAPS/E1M1.BSP", 0, 1}, {"maps/e1m1.bsp", 2, 5}, {"progs.dat", 3, 12},
                          {"maps/e1m1.bsp", 3, 17}, {"absent", 0, -1}, {"", 0, -1}}) {
        EXPECT_EQ(Pak_FindEntry(pak.c_str(), c.name, c.kind), c.want) << c.name << " kind " << c.kind;
    }
    EXPECT_EQ(Pak_HasEntry(pak.c_str(), "Progs.Dat"), 1);
    EXPECT_EQ(Pak_EntryIndex(pak.c_str(), "sound/x.wav"), 2);
    EXPECT_EQ(Pak_HasEntry(dir.file("absent.pak").c_str(), "progs.dat"), 0);

    // The folder "one" is not made by the test, so the extraction has to create it.
    ASSERT_EQ(Pak_ExtractOne(pak.c_str(), "maps/E1M1.bsp", dir.file("one/map.bsp").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("one/map.bsp")), "a map");
    EXPECT_NE(TestConsole_Text().find("Extracted to " + dir.file("one/map.bsp")), std::string::npos);
    ASSERT_EQ(Pak_ExtractAll(pak.c_str(), dir.file("all").c_str()), 3);
    EXPECT_EQ(ReadWholeFile(dir.file("all/progs.dat")), "PROGS");
    EXPECT_EQ(ReadWholeFile(dir.file("all/sound/x.wav")), "");
}

// Deleting only blanks the name, and the slot stays in the directory until an add takes it or a
// compact drops it. The raw slots are checked because the name lists would not show which slot was
// used.
TEST_F(PakTest, DeleteThenAddReusesTheSlot) {
    MakePakFile(pak, {{"a.txt", "AAAA"}, {"b.txt", "BBBBBBBB"}, {"c.txt", "C"}});
    ASSERT_EQ(Pak_DeleteFile(pak.c_str(), "B.TXT"), 1);
    EXPECT_EQ(Pak_HasEntry(pak.c_str(), "b.txt"), 0);
    // The blanked slot no longer matches its old name, so a second delete finds nothing and
    // returns 0.
    EXPECT_EQ(Pak_DeleteFile(pak.c_str(), "b.txt"), 0);
    ASSERT_EQ(Pak_AddFile(pak.c_str(), "new.txt", Source("src", "fresh").c_str()), 1);
    auto slots = Slots(pak);
    // Still three slots: new.txt went into slot 1, which b.txt had held, and its length is 5, not
    // the 8 of the old data.
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[1], (std::pair<std::string, int>{"new.txt", 5}));
    ASSERT_EQ(Pak_ExtractOne(pak.c_str(), "new.txt", dir.file("out").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("out")), "fresh");
    ASSERT_EQ(Pak_AddFile(pak.c_str(), "d.txt", Source("src2", "").c_str()), 1);  // empty but readable
    // No blank slot is left after new.txt, so d.txt extends the directory from three slots to
    // four.
    EXPECT_EQ(Slots(pak).size(), 4u);
    // Checks that the adds, which write data and a directory, left the bytes of an older entry
    // alone.
    EXPECT_EQ(Pak_ExtractOne(pak.c_str(), "a.txt", dir.file("a").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("a")), "AAAA");
}

TEST_F(PakTest, CompactRemovesWasteAndSortsByRawName) {
    MakePakFile(pak, {{"b.txt", "BB"}, {"gone1", std::string(100, 'g')}, {"a.txt", "a"}, {"A.txt", "AAA"},
                      {"gone2", std::string(30, 'h')}});
    EXPECT_EQ(Pak_WastedSpace(pak.c_str()), 0);
    Pak_DeleteFile(pak.c_str(), "gone1");
    Pak_DeleteFile(pak.c_str(), "gone2");
    // Each deleted file wastes its data and its 64 byte directory slot: 164 for gone1 and 94 for
    // gone2, 258 in all.
    EXPECT_EQ(Pak_WastedSpace(pak.c_str()), 100 + 64 + 30 + 64);
    struct stat before;
    // The old file keeps its inode while the new one is being written, so the two numbers can't be
    // equal if the pak was really replaced.
    ASSERT_EQ(stat(pak.c_str(), &before), 0);
    ASSERT_EQ(Pak_Compact(pak.c_str()), 1);
    EXPECT_EQ(Pak_WastedSpace(pak.c_str()), 0);
    // The sort compares bytes, so "A.txt" (65) comes before "a.txt" (97). Names that differ only
    // in case are both kept.
    EXPECT_EQ(Names(Pak_ListNames(pak.c_str())), (std::vector<std::string>{"A.txt", "a.txt", "b.txt"}));
    ASSERT_EQ(Pak_ExtractAll(pak.c_str(), dir.file("out").c_str()), 3);
    EXPECT_EQ(ReadWholeFile(dir.file("out/A.txt")), "AAA");
    EXPECT_EQ(ReadWholeFile(dir.file("out/b.txt")), "BB");
    struct stat after;
    ASSERT_EQ(stat(pak.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
    EXPECT_FALSE(Exists(dir.file("pak0_")));
}

TEST_F(PakTest, CompactRefusesWhenTheWorkFileExists) {
    MakePakFile(pak, {{"a", "1"}, {"b", "2"}});
    // Leaves waste in the pak, so the refusal can't be mistaken for having nothing to do.
    Pak_DeleteFile(pak.c_str(), "a");
    WriteWholeFile(dir.file("pak0_"), "someone's file");
    std::string before = ReadWholeFile(pak);
    EXPECT_EQ(Pak_Compact(pak.c_str()), 0);
    EXPECT_EQ(ReadWholeFile(pak), before);
    EXPECT_EQ(ReadWholeFile(dir.file("pak0_")), "someone's file");
}

// The limit of 2048 is inclusive: a directory of 2048 slots opens and one of 2049 is refused with
// a message.
TEST_F(PakTest, EntryLimits) {
    MakePakFile(pak, {}, "too-many-files");
    EXPECT_EQ(Pak_Open(pak.c_str(), 0), nullptr);
    EXPECT_NE(TestConsole_Text().find(pak + " has 2049 files > max 2048"), std::string::npos);

    std::string full = dir.file("full.pak");
    MakePakFile(full, Numbered(PAK_MAX_FILES));
    ASSERT_NE(Pak_Open(full.c_str(), 0), nullptr);
    TestConsole_Clear();
    EXPECT_EQ(Pak_AddFile(full.c_str(), "more", Source("more", "m").c_str()), 0);
    EXPECT_NE(TestConsole_Text().find("File file is full 2048 files"), std::string::npos);
    // The limit counts slots, not live names: with f7 deleted the directory still has 2048 slots,
    // so the add is refused and the file stays as it was.
    ASSERT_EQ(Pak_DeleteFile(full.c_str(), "f7"), 1);
    std::string before = ReadWholeFile(full);
    EXPECT_EQ(Pak_AddFile(full.c_str(), "more", dir.file("more").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(full), before);
}

// A source that can't be read must give 0 before the pak is touched. Treating it as empty would
// store a zero length file or, in a replace, lose the old contents.
TEST_F(PakTest, UnreadableSourcesAreNotAddedEmpty) {
    MakePakFile(pak, {{"keep.txt", "kept"}});
    // A folder is a case of its own: the path exists, and on some systems it can even be opened,
    // but it has no file data to read.
    std::filesystem::create_directories(dir.file("a-folder"));
    std::string before = ReadWholeFile(pak);
    for (const std::string &source : {dir.file("missing"), dir.file("a-folder")}) {
        EXPECT_EQ(Pak_AddFile(pak.c_str(), "new", source.c_str()), 0) << source;
        EXPECT_EQ(Pak_ReplaceFile(pak.c_str(), "keep.txt", source.c_str()), 0) << source;
        EXPECT_EQ(ReadWholeFile(pak), before) << source;
    }
    // The same replace works with a readable source, here with data one byte longer than the old,
    // so the refusals above came from the source.
    ASSERT_EQ(Pak_ReplaceFile(pak.c_str(), "keep.txt", Source("new", "newer").c_str()), 1);
    ASSERT_EQ(Pak_ExtractOne(pak.c_str(), "keep.txt", dir.file("out").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("out")), "newer");
}

TEST_F(PakTest, AnEmptyPakWithItsDirectoryAtZeroTakesFilesAfterTheHeader) {
    // The length of 12 is needed because the string would otherwise end at the first zero byte.
    // Directory offset and length are both 0.
    WriteWholeFile(pak, std::string("PACK\0\0\0\0\0\0\0\0", 12));
    ASSERT_NE(Pak_Open(pak.c_str(), 0), nullptr);
    ASSERT_EQ(Pak_AddFile(pak.c_str(), "a.txt", Source("a", "contents").c_str()), 1);
    // Adding at the directory offset, here 0, would write over the magic, so the data has to start
    // at 12, just past the header.
    EXPECT_EQ(ReadWholeFile(pak).substr(0, 4), "PACK");
    EXPECT_EQ(Pak_FindEntry(pak.c_str(), "a.txt", 3), PAK_HEADER_BYTES);
    ASSERT_EQ(Pak_ExtractOne(pak.c_str(), "a.txt", dir.file("out").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("out")), "contents");
}

TEST_F(PakTest, RenameCutsLongNamesAndRefusesEmptyOnes) {
    MakePakFile(pak, {{"old", "1"}});
    // Cut to 55 characters, which leaves one byte of the 56 byte name field for the terminating
    // zero.
    std::string long_name(70, 'n');
    ASSERT_EQ(Pak_RenameFile(pak.c_str(), "OLD", long_name.c_str()), 1);
    EXPECT_EQ(Names(Pak_ListNames(pak.c_str())), std::vector<std::string>{std::string(55, 'n')});
    // An empty name marks a deleted slot, so renaming to one would lose the entry. The old name is
    // the cut one, which exists, so the 0 comes from the new name.
    EXPECT_EQ(Pak_RenameFile(pak.c_str(), std::string(55, 'n').c_str(), ""), 0);
    EXPECT_EQ(Pak_RenameFile(pak.c_str(), "absent", "x"), 0);
}

// Covers a parent path, a path that climbs out after entering a folder, an absolute path and a
// drive letter. One such name refuses the whole extraction.
TEST_F(PakTest, ExtractionRefusesNamesThatLeaveTheFolder) {
    for (const char *hostile : {"../escape.txt", "a/../../escape.txt", "/abs.txt", "c:\\escape.txt"}) {
        SCOPED_TRACE(hostile);
        MakePakFile(pak, {{"fine.txt", "ok"}, {hostile, "evil"}});
        EXPECT_EQ(Pak_ExtractAll(pak.c_str(), dir.file("game/out").c_str()), 0);
        // The good file comes first in the pak, yet not even the output folder exists afterwards:
        // all names must be checked before anything is written.
        EXPECT_FALSE(Exists(dir.file("game")));
        EXPECT_FALSE(Exists(dir.file("escape.txt")));
        std::string image = ReadWholeFile(pak);
        pak_memory_record *record = Pak_OpenMemory(image.data(), image.size());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(Pak_MemoryExtractAll(record, image.data(), dir.file("game/out").c_str(), nullptr, nullptr), 0);
        Pak_MemoryClose(record);
        EXPECT_FALSE(Exists(dir.file("escape.txt")));
    }
}

// The file and memory openers must agree on every kind of damage. Two kinds are tolerated: a
// directory length that isn't a multiple of the entry size, and a name with no terminating zero.
TEST_F(PakTest, DamagedArchivesAreRefused) {
    struct Case {
        const char *damage;
        bool opens;
    };
    for (const Case &c : {Case{"bad-magic", false}, {"short-header", false}, {"dir-offset-past-end", false},
                          {"dir-offset-negative", false}, {"dir-length-past-end", false},
                          {"dir-length-negative", false}, {"dir-length-remainder", true}, {"entry-past-end", false},
                          {"entry-offset-negative", false}, {"entry-length-negative", false},
                          {"entry-overflow", false}, {"name-unterminated", true}, {"truncated", false}}) {
        SCOPED_TRACE(c.damage);
        MakePakFile(pak, {{"first.txt", "one"}, {"second.txt", "two"}}, c.damage);
        EXPECT_EQ(Pak_Open(pak.c_str(), 0) != nullptr, c.opens);
        std::string image = ReadWholeFile(pak);
        pak_memory_record *record = Pak_OpenMemory(image.data(), image.size());
        EXPECT_EQ(record != nullptr, c.opens);
        // The record is null for each refused archive, so closing must accept null.
        Pak_MemoryClose(record);
        std::string before = ReadWholeFile(pak);
        if (!c.opens) {
            // The source file is valid, so the 0 can only come from the damaged pak. Every
            // operation that could write must leave the bytes unchanged.
            EXPECT_EQ(Pak_AddFile(pak.c_str(), "x", Source("x", "x").c_str()), 0);
            EXPECT_EQ(Pak_Compact(pak.c_str()), 0);
            EXPECT_EQ(Pak_ExtractAll(pak.c_str(), dir.file("out").c_str()), 0);
            EXPECT_EQ(ReadWholeFile(pak), before);
        }
    }
}

TEST_F(PakTest, BuildsFromAFolder) {
    WriteWholeFile(dir.file("src/progs.dat"), "P");
    WriteWholeFile(dir.file("src/maps/a.bsp"), "AB");
    ASSERT_EQ(Pak_CreateFromFolder(pak.c_str(), dir.file("src").c_str()), 2);
    // Stored names are relative to the source folder and use forward slashes. They come out
    // sorted, although progs.dat was written first.
    EXPECT_EQ(Names(Pak_ListNamesWithSizes(pak.c_str(), "=")), (std::vector<std::string>{"maps/a.bsp=2", "progs.dat=1"}));
    EXPECT_EQ(Pak_CreateFromFolder(dir.file("none.pak").c_str(), dir.file("absent").c_str()), 0);
    // The loop runs through PAK_MAX_FILES itself, giving 2049 files, one too many. The limit must
    // be noticed without leaving a partial pak behind.
    for (int i = 0; i <= PAK_MAX_FILES; i++)
        WriteWholeFile(dir.file(std::string("many/f").append(std::to_string(i))), "");
    EXPECT_EQ(Pak_CreateFromFolder(dir.file("many.pak").c_str(), dir.file("many").c_str()), 0);
    EXPECT_FALSE(Exists(dir.file("many.pak")));
}

TEST_F(PakTest, MemoryPaks) {
    MakePakFile(pak, {{"maps/a.bsp", "AAA"}, {"maps/b.bsp", "B"}, {"progs.dat", "PR"}});
    std::string image = ReadWholeFile(pak);
    pak_memory_record *record = Pak_OpenMemory(image.data(), image.size());
    ASSERT_NE(record, nullptr);
    int count = 0;
    EXPECT_EQ(Names(Pak_MemoryListNames(record, "maps/*", &count)), (std::vector<std::string>{"maps/a.bsp", "maps/b.bsp"}));
    EXPECT_EQ(count, 2);
    size_t length = 0;
    unsigned char *copy = Pak_MemoryLoad(record, image.data(), "PROGS.DAT", &length);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(length, 2u);
    // The loaded copy has a zero byte after its data that the length of 2 doesn't count, so it can
    // be read as a C string. The caller frees it with Core_Free.
    EXPECT_STREQ(reinterpret_cast<char *>(copy), "PR");
    Core_Free(copy);
    const unsigned char *data = Pak_MemoryData(record, image.data(), "maps/a.bsp", &length);
    ASSERT_NE(data, nullptr);
    // This pointer is not freed and carries no promise of a terminating zero, so the string is
    // built from the length.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(data), length), "AAA");
    EXPECT_EQ(Pak_MemoryData(record, image.data(), "absent", &length), nullptr);
    EXPECT_EQ(Pak_MemoryExtractOne(record, image.data(), "maps/b.bsp", dir.file("one/b").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(dir.file("one/b")), "B");
    // The list of pairs ends with a null pair.
    const String_ReplacePair pairs[] = {{"maps/", "levels/"}, {nullptr, nullptr}};
    // The filter is matched against the stored names and the pairs change the output path:
    // maps/a.bsp lands in levels/a.bsp. The result is 1 for success although two files are
    // written, unlike Pak_ExtractAll, which returns the count.
    EXPECT_EQ(Pak_MemoryExtractAll(record, image.data(), dir.file("all").c_str(), "maps/*", pairs), 1);
    EXPECT_EQ(Tree(dir.file("all")), (std::vector<std::string>{"levels", "levels/a.bsp", "levels/b.bsp"}));
    Pak_MemoryClose(record);

    TestConsole_Clear();
    // Sixteen bytes are enough for a header, so it is the magic that gets refused, not the size.
    EXPECT_EQ(Pak_OpenMemory("JUNKJUNKJUNKJUNK", 16), nullptr);
    EXPECT_NE(TestConsole_Text().find("Data not a packfile"), std::string::npos);
    MakePakFile(pak, {}, "too-many-files");
    image = ReadWholeFile(pak);
    EXPECT_EQ(Pak_OpenMemory(image.data(), image.size()), nullptr);
    EXPECT_NE(TestConsole_Text().find("<embedded packfile> has 2049 files > max 2048"), std::string::npos);
}

// The tools as a console command would run them.
std::string Tool(const std::string &line) {
    // Cleared first, so the returned text holds only what this one command printed.
    TestConsole_Clear();
    Core_LineTokens *args = Core_TokenizeLine(line.c_str(), 0);
    if (std::strcmp(args->items[0], "zip") == 0)
        Zip_Tool_f(args);
    else
        Pak_Tool_f(args);
    Core_FreeLineTokens(args);
    return TestConsole_Text();
}

TEST_F(PakTest, ToolsCheckTheirArguments) {
    MakePakFile(pak, {{"a.txt", "A"}});
    struct Case {
        std::string line;
        std::string want;
    };
    // Each wanted text is a part of the output, not all of it. In the A.TXT case the pak serves as
    // its own source because it surely exists, so the check for a duplicate name, which ignores
    // case, is what stops the command.
    const std::vector<Case> cases = {
        {"pak", "Usage: pak {help|list|unzip|zip}\nType 'pak help' for examples and detail\n"},
        {"pak frob", "Invalid pak command frob"},
        {"zip frob", "Invalid zip command frob"},
        {"pak rem " + pak, "Wrong number of arguments for \"rem\": needs 2, have 1\nUsage: pak rem <file.pak> <file in pak>"},
        {"pak list " + dir.file("absent.pak"), "File \"" + dir.file("absent.pak") + "\" doesn't exist"},
        {"pak rem " + pak + " b.txt", "File \"b.txt\" does not exist in pak \"" + pak + "\""},
        {"pak extract " + pak + " b.txt " + dir.file("x"), "File \"b.txt\" does not exist in pak"},
        {"pak extract " + pak + " a.txt " + dir.file("nofolder/x"), "Destination folder for \"" + dir.file("nofolder/x") + "\" does not exist"},
        {"pak extract " + pak + " a.txt " + pak + "/x", "is a file"},
        {"pak add " + pak + " n.txt " + dir.file("absent"), "New file \"" + dir.file("absent") + "\" does not exist"},
        {"pak add " + pak + " A.TXT " + pak, "A file named \"A.TXT\" is already in the pak"},
        {"pak zip " + dir.file("z.pak") + " " + dir.file("absent"), "Source folder \"" + dir.file("absent") + "\" does not exist"},
        {"pak unzip " + pak + " " + dir.file("no/such/out"), "Destination \"" + dir.file("no/such/out") + "\" does not exist"},
        {"zip add " + pak + " a b", "Unsupported at this time"},
        {"zip compress " + pak, "Unsupported at this time"},
        {"zip rem " + pak + " a", "Unsupported at this time"},
    };
    std::string before = ReadWholeFile(pak);
    // The call in the failure message runs only when the check fails, and then it runs the command
    // a second time.
    for (const Case &c : cases)
        EXPECT_NE(Tool(c.line).find(c.want), std::string::npos) << c.line << "\n got: " << Tool(c.line);
    EXPECT_EQ(ReadWholeFile(pak), before);
}

TEST_F(PakTest, ToolsEditArchives) {
    WriteWholeFile(dir.file("src/a.txt"), "A");
    WriteWholeFile(dir.file("src/sub/b.txt"), "BB");
    std::string built = dir.file("built.pak");
    Tool("pak zip " + built + " " + dir.file("src"));
    // After a build the recent path is the new archive; after an unzip it is the output folder.
    EXPECT_EQ(std::string(showfile_recent), built);
    EXPECT_EQ(Pak_FindEntry(built.c_str(), "sub/b.txt", 2), 2);
    Tool("pak add " + built + " c.txt " + dir.file("src/a.txt"));
    EXPECT_EQ(Pak_HasEntry(built.c_str(), "c.txt"), 1);
    // Has to come after the add of c.txt, which would otherwise take the freed slot and leave less
    // to save.
    Tool("pak rem " + built + " a.txt");
    // The deleted a.txt wastes 1 byte of data and a 64 byte slot.
    EXPECT_NE(Tool("pak list " + built).find("Savings by compressing pak is 65"), std::string::npos);
    EXPECT_NE(Tool("pak compress " + built).find("Pak compress successful"), std::string::npos);
    EXPECT_EQ(Pak_WastedSpace(built.c_str()), 0);
    // The two files left are sub/b.txt and c.txt.
    EXPECT_NE(Tool("pak unzip " + built + " " + dir.file("out")).find("2 files extracted"), std::string::npos);
    EXPECT_EQ(std::string(showfile_recent), dir.file("out"));
    Tool("pak extract " + built + " SUB/B.TXT " + dir.file("one.txt"));
    EXPECT_EQ(ReadWholeFile(dir.file("one.txt")), "BB");

    std::string zip = dir.file("built.zip");
    Tool("zip zip " + zip + " " + dir.file("src"));
    EXPECT_NE(Tool("zip unzip " + zip + " " + dir.file("zout")).find("2 files extracted"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(dir.file("zout/sub/b.txt")), "BB");
    EXPECT_NE(Tool("zip list " + zip).find("Files in zip \"" + zip + "\":"), std::string::npos);
    std::string help = Tool("zip help");
    EXPECT_NE(help.find("zip unzip c:\\brint\\ul1\\zip.0.zip c:\\brint2"), std::string::npos) << help;
    EXPECT_NE(help.find("Usage: zip zip <folder_to_zip> <output.zip> - resets everything"), std::string::npos);
    EXPECT_NE(Tool("pak help").find("pak zip c:\\brint\\ul1\\maps c:\\brint\\ul1\\mymaps.pak"), std::string::npos);
    Tool("pak extract " + built.substr(0, built.size() - 9) + "\\built.pak a.txt " + dir.file("x"));  // backslashes
}

}  // namespace

namespace {

// No command row of the engine leads to the tools; install's three commands are filed under its init.
TEST(ArchiveCommandRows, ToolsAreUnreachableAndInstallCommandsAreListed) {
    std::vector<std::string> install_rows;
    // The list of tables ends with a null pointer and each table with a row whose owner is null.
    for (const command_row *const *table = command_tables; *table; table++) {
        for (const command_row *row = *table; row->owner; row++) {
            EXPECT_NE(row->handler, Pak_Tool_f) << row->name;
            EXPECT_NE(row->handler, Zip_Tool_f) << row->name;
            if (row->owner == Install_Init)
                install_rows.emplace_back(row->name);
        }
    }
    // Names are collected in table order, so moving a row breaks this check just as adding one
    // does.
    EXPECT_EQ(install_rows, (std::vector<std::string>{"dir", "install", "uninstall"}));
}

}  // namespace
