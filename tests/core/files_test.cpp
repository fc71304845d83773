// Tests of the file, folder, path-text and memory-stream routines
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/hooks.h"
#include "core_capture.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;

namespace {

// Checks the file routines of the core library on real files in temporary folders, and with them
// the path texts, text replacement, little-endian values and the memory stream. Texts and Paths
// turn a returned linked list into vectors that can be compared, and OwnedList frees the list at
// the end of its scope. Several tests change state of the whole process for a while, such as the
// hook record, the current folder or the file size limit, so tests in one process must run one
// after another.
std::vector<std::string> Texts(const Core_ListNode *list) {
    std::vector<std::string> texts;
    for (; list; list = list->next)
        texts.push_back(list->text);
    return texts;
}

// The path may be null, as it is in a listing whose text is already the full path, and is then
// written as "(null)" so that it can be compared too.
std::vector<std::string> Paths(const Core_ListNode *list) {
    std::vector<std::string> paths;
    for (; list; list = list->next)
        paths.push_back(list->path ? list->path : "(null)");
    return paths;
}

using Strings = std::vector<std::string>;

// Frees the list even when a failed ASSERT leaves the test early. The list must not be freed by
// hand as well while head still points to it.
struct OwnedList {
    Core_ListNode *head = nullptr;
    ~OwnedList() { List_Free(&head); }
};

// Names one level of a folder, without its path. The tests use it to show that a write leaves no
// helper file beside its result.
std::set<std::string> FolderEntries(const std::string &folder) {
    std::set<std::string> names;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Installs a hook record for the scope of a test and puts the defaults back afterwards.
struct ScopedHooks {
    explicit ScopedHooks(const Core_Hooks &hooks) { Core_Init("PellTest", &hooks, nullptr); }
    ~ScopedHooks() { Core_Init("PellTest", nullptr, nullptr); }
};

// Runs the action with a fatal hook that throws and returns the message. The capture ends with the
// function on either way out, so the old hooks are back when the caller compares the text.
std::string FatalMessage(const std::function<void()> &action) {
    FatalCapture fatal;
    try {
        action();
    } catch (const FatalThrown &thrown) {
        return thrown.message;
    }
    return "(no fatal error)";
}

// --- Folder listings

// A tree with mixed-case names, dot files, and links that loop, dangle, lead to folders,
// lead outside the tree (also to a sibling whose name starts with the root's) or stay inside.
class FolderListing : public testing::Test {
protected:
    void SetUp() override {
        // Each file holds its own name as its contents.
        for (const char *name : {"alpha.txt", "Beta.txt", ".hidden", ".hiddendir/x.txt", "Gamma/delta.TXT",
                                 "Gamma/epsilon.dat", "sub/zeta.txt"})
            WriteWholeFile(root + "/" + name, name);
        WriteWholeFile(outside + "/secret.txt", "keep");
        // The path of root2 starts with that of root, so a test for "inside root" has to compare
        // up to a slash and not just the first characters.
        WriteWholeFile(root + "2/file.txt", "keep");
        // A link is resolved from the folder that holds it. So "loop" in sub leads to itself,
        // "../alpha.txt" leads to a file of root, and "../../root2/file.txt" leads to the sibling
        // folder.
        Link("loop", "sub/loop");
        Link("..", "sub/up");
        Link(outside, "sub/out");
        Link(outside + "/secret.txt", "sub/outfile");
        Link("../../root2/file.txt", "sub/prefix");
        Link("../alpha.txt", "sub/infile");
        Link("nowhere", "sub/dangling");
        // Following this link would list the whole tree again inside itself.
        Link(".", "rootlink");
    }
    // ASSERT_EQ returns only from the function it stands in, so a link that cannot be made ends
    // this helper and marks the test as failed, but does not stop SetUp.
    void Link(const std::string &target, const std::string &name) {
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + name).c_str()), 0) << name;
    }
    Strings Prefixed(const Strings &names) {
        Strings full;
        for (const std::string &name : names)
            full.push_back(root + "/" + name);
        return full;
    }
    // Must stay above root and outside: members are initialised in the order of their declaration,
    // and both paths are built from this one.
    TempDir tmp;
    std::string root = tmp.file("root");
    std::string outside = tmp.file("outside");
};

TEST_F(FolderListing, OrderAndContentsOfEachListing) {
    // The order ignores case, and the contents of a folder stand at the folder's own place among
    // the names. Dot names are left out, and so are links that loop, dangle or lead to a folder or
    // out of the tree. Of the links only sub/infile stays, because its target is a file inside
    // root.
    const Strings files = {"alpha.txt", "Beta.txt", "Gamma/delta.TXT", "Gamma/epsilon.dat", "sub/infile",
                           "sub/zeta.txt"};
    OwnedList recursive;
    recursive.head = Folder_ListFilesRecursive(root.c_str(), nullptr);
    EXPECT_EQ(Texts(recursive.head), Prefixed(files));

    OwnedList all;
    all.head = Folder_ListAllRecursive(root.c_str(), nullptr);
    // Folders are entries of their own here, each one ahead of its contents.
    EXPECT_EQ(Texts(all.head), Prefixed({"alpha.txt", "Beta.txt", "Gamma", "Gamma/delta.TXT", "Gamma/epsilon.dat",
                                         "sub", "sub/infile", "sub/zeta.txt"}));

    OwnedList relative;
    relative.head = Folder_ListFilesRelative(root.c_str(), nullptr);
    // The text is relative to the listed folder, while the path of the same node is complete.
    EXPECT_EQ(Texts(relative.head), files);
    EXPECT_EQ(Paths(relative.head), Prefixed(files));

    OwnedList flat;
    flat.head = Folder_ListFiles(root.c_str(), nullptr);
    EXPECT_EQ(Texts(flat.head), (Strings{"alpha.txt", "Beta.txt"}));
    EXPECT_EQ(Paths(flat.head), Prefixed({"alpha.txt", "Beta.txt"}));

    OwnedList flat_paths;
    flat_paths.head = Folder_ListFilePaths(root.c_str(), nullptr);
    EXPECT_EQ(Texts(flat_paths.head), Prefixed({"alpha.txt", "Beta.txt"}));
    // The text already holds the full path, so the path field stays null.
    EXPECT_EQ(Paths(flat_paths.head), (Strings{"(null)", "(null)"}));
}

TEST_F(FolderListing, FilterAppliesToNamesAndFoldersThatFailAreNotEntered) {
    struct Case { const char *filter; Strings want; };
    // A semicolon separates patterns, and case is ignored. The filter is also applied to folder
    // names: with "*.txt" alone neither Gamma nor sub is entered, and with "Gamma" added that
    // folder opens while sub/zeta.txt is still missing. Inside Gamma the file epsilon.dat matches
    // neither pattern.
    const Case cases[] = {
        {"*.txt", {"alpha.txt", "Beta.txt"}},
        {"Gamma;*.TXT", {"alpha.txt", "Beta.txt", "Gamma/delta.TXT"}},
        {"*.none", {}},
    };
    for (const Case &c : cases) {
        OwnedList list;
        list.head = Folder_ListFilesRelative(root.c_str(), c.filter);
        EXPECT_EQ(Texts(list.head), c.want) << c.filter;
    }
}

TEST_F(FolderListing, DeletingAListingStaysInsideTheFolder) {
    OwnedList list;
    list.head = Folder_ListFilesRecursive(root.c_str(), nullptr);
    // Deleting sub/infile must remove the link and not reach through it. The links that lead
    // outside never got into the listing, so their targets stay.
    File_DeleteListed(list.head);
    EXPECT_EQ(ReadWholeFile(outside + "/secret.txt"), "keep");
    EXPECT_EQ(ReadWholeFile(root + "2/file.txt"), "keep");
    EXPECT_TRUE(fs::exists(root + "/.hidden"));
    EXPECT_FALSE(fs::exists(root + "/alpha.txt"));
    // is_symlink looks at the link itself. A plain exists would follow it and report false merely
    // because alpha.txt is gone.
    EXPECT_FALSE(fs::is_symlink(root + "/sub/infile"));

    OwnedList folders;
    // The first listing held only files, so the folders need a new one. Gamma is empty by now and
    // can go, while sub cannot be removed and must not stop the work.
    folders.head = Folder_ListAllRecursive(root.c_str(), nullptr);
    Folder_DeleteListed(folders.head);
    EXPECT_FALSE(fs::exists(root + "/Gamma"));
    EXPECT_TRUE(fs::exists(root + "/sub"));  // still holds the links that were left out
}

TEST(FolderListingEdges, MissingFolderCaseTwinsAndOverlongNames) {
    TempDir tmp;
    // A missing folder and, below, a plain file both give the empty list, which is a null pointer.
    EXPECT_EQ(Folder_ListFiles(tmp.file("missing").c_str(), nullptr), nullptr);
    WriteWholeFile(tmp.file("plain"), "x");
    EXPECT_EQ(Folder_ListFilesRecursive(tmp.file("plain").c_str(), nullptr), nullptr);

    WriteWholeFile(tmp.file("twins/Readme"), "1");
    WriteWholeFile(tmp.file("twins/readme"), "2");
    WriteWholeFile(tmp.file("twins/a"), "3");
    OwnedList twins;
    twins.head = Folder_ListFiles(tmp.file("twins").c_str(), nullptr);
    Strings texts = Texts(twins.head);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "a");
    // The twins are equal when case is ignored, so the test accepts them in either order; neither
    // may be dropped as a duplicate.
    EXPECT_EQ(std::set<std::string>(texts.begin() + 1, texts.end()), (std::set<std::string>{"Readme", "readme"}));

    // an entry whose full path does not fit 1023 characters is left out, not cut
    std::string deep = tmp.file("deep");
    // Each round adds 61 characters, so the path ends up between 900 and 960 long. Another
    // "/short" stays below 1023, while a slash and 200 letters go beyond it. Each element keeps to
    // 60 letters because file systems limit single names as well.
    while (deep.size() < 900)
        deep += "/" + std::string(60, 'd');
    fs::create_directories(deep);
    WriteWholeFile(deep + "/short", "x");
    WriteWholeFile(deep + "/" + std::string(200, 'n'), "x");
    OwnedList cut;
    cut.head = Folder_ListFiles(deep.c_str(), nullptr);
    EXPECT_EQ(Texts(cut.head), (Strings{"short"}));
}

// --- Whole files

std::string SampleBytes(size_t size) {
    std::string bytes(size, 0);
    // The term i / 256 changes the pattern from one run of 256 bytes to the next. Without it
    // blocks would repeat, and one copied twice or to the wrong place would not show.
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return bytes;
}

TEST(WholeFile, ReadAllGivesExactlyTheBytes) {
    TempDir tmp;
    std::string bytes = SampleBytes(5003);
    WriteWholeFile(tmp.file("data.bin"), bytes);
    // Starts at a wrong value, so that a call that does not set the count is noticed; further down
    // the same is done for the empty file.
    size_t count = 1;
    unsigned char *data = File_ReadAll(tmp.file("data.bin").c_str(), &count);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(count, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), count), bytes);
    // One zero byte follows the data and is not counted, so the contents can be used as a C
    // string.
    EXPECT_EQ(data[count], 0);
    // Goes back through Core_Free and not std::free, because a hook record may bring its own
    // allocator.
    Core_Free(data);

    WriteWholeFile(tmp.file("empty"), "");
    count = 1;
    // An empty file gives null just as a missing one does, so null alone does not mean that
    // reading failed.
    EXPECT_EQ(File_ReadAll(tmp.file("empty").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(File_ReadAll(tmp.file("missing").c_str(), nullptr), nullptr);
}

TEST(WholeFile, ReadRangeBounds) {
    TempDir tmp;
    std::string bytes = SampleBytes(100);
    WriteWholeFile(tmp.file("hundred"), bytes);
    struct Case { size_t offset, length; bool readable; size_t want; };
    // A length of 0 means "to the end", so offset 10 gives 90 bytes. An offset equal to the size
    // is a valid empty range, but 101 is not. A range that ends too late, such as 10 + 95 = 105,
    // is refused and not shortened. The sum 5 + SIZE_MAX would wrap round to 4, so the bounds
    // cannot be tested by adding alone.
    const Case cases[] = {
        {0, 0, true, 100}, {10, 0, true, 90}, {10, 90, true, 90}, {10, 95, false, 0}, {99, 1, true, 1},
        {100, 0, true, 0}, {101, 0, false, 0}, {0, 101, false, 0}, {5, SIZE_MAX, false, 0},
    };
    for (const Case &c : cases) {
        size_t count = 12345;
        unsigned char *data = File_ReadRange(tmp.file("hundred").c_str(), &count, c.offset, c.length);
        EXPECT_EQ(data != nullptr, c.readable) << c.offset << "+" << c.length;
        if (!data)
            continue;
        EXPECT_EQ(count, c.want);
        // substr accepts an offset equal to the size, as in the case {100, 0}, and throws beyond
        // it; the refused cases have been skipped by then.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(data), count), bytes.substr(c.offset, c.want));
        EXPECT_EQ(data[count], 0);
        Core_Free(data);
    }
}

TEST(WholeFile, FolderIsNotReadAsAFile) {
    TempDir tmp;
    fs::create_directories(tmp.file("folder/inner"));
    size_t count = 7;
    // On Linux a folder can be opened for reading and only the read fails, so a successful open
    // does not prove that there is a file.
    EXPECT_EQ(File_ReadAll(tmp.file("folder").c_str(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(File_ReadLines(tmp.file("folder").c_str()), nullptr);
    EXPECT_EQ(File_Copy(tmp.file("folder").c_str(), tmp.file("copy").c_str()), 0);
    EXPECT_FALSE(fs::exists(tmp.file("copy")));
    // Writing to the name of a folder must fail without touching the folder or leaving a helper
    // file in it.
    EXPECT_EQ(File_WriteAll(tmp.file("folder").c_str(), "x", 1), 0);
    EXPECT_TRUE(fs::is_directory(tmp.file("folder/inner")));
    EXPECT_EQ(FolderEntries(tmp.file("folder")), (std::set<std::string>{"inner"}));
}

TEST(WholeFile, ReadLinesInFileOrder) {
    TempDir tmp;
    // Both kinds of line end are removed, the empty line is kept as an entry, and the last line
    // needs no end of its own.
    WriteWholeFile(tmp.file("lines.txt"), "First\r\nsecond\n\nLast");
    OwnedList lines;
    lines.head = File_ReadLines(tmp.file("lines.txt").c_str());
    EXPECT_EQ(Texts(lines.head), (Strings{"First", "second", "", "Last"}));
    WriteWholeFile(tmp.file("empty"), "");
    EXPECT_EQ(File_ReadLines(tmp.file("empty").c_str()), nullptr);
}

TEST(WholeFile, WriteCopyAndSaveReplaceTheDestinationWhole) {
    TempDir tmp;
    std::string bytes = SampleBytes(10000);
    ASSERT_EQ(File_WriteAll(tmp.file("src").c_str(), bytes.data(), bytes.size()), 1);
    EXPECT_EQ(ReadWholeFile(tmp.file("src")), bytes);

    WriteWholeFile(tmp.file("dst"), "old contents that are longer than nothing");
    // The destination must keep its mode. A new file renamed over the old one would otherwise get
    // a mode that follows from the umask.
    chmod(tmp.file("dst").c_str(), 0640);
    EXPECT_EQ(File_Copy(tmp.file("src").c_str(), tmp.file("dst").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(tmp.file("dst")), bytes);
    struct stat info;
    ASSERT_EQ(stat(tmp.file("dst").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    WriteWholeFile(tmp.file("empty"), "");
    // Copying an empty file succeeds and empties the destination, although File_ReadAll gives null
    // for such a file.
    EXPECT_EQ(File_Copy(tmp.file("empty").c_str(), tmp.file("dst").c_str()), 1);
    EXPECT_EQ(ReadWholeFile(tmp.file("dst")), "");
    EXPECT_EQ(File_Copy(tmp.file("missing").c_str(), tmp.file("dst2").c_str()), 0);
    EXPECT_FALSE(fs::exists(tmp.file("dst2")));

    FILE *source = std::fopen(tmp.file("src").c_str(), "rb");
    ASSERT_NE(source, nullptr);
    // Takes the number of bytes asked for from the stream's position and returns that number,
    // leaving the other 4000 bytes unread.
    EXPECT_EQ(File_SaveFromStream(source, 6000, tmp.file("saved").c_str()), 6000u);
    std::fclose(source);
    EXPECT_EQ(ReadWholeFile(tmp.file("saved")), bytes.substr(0, 6000));
    // Neither the failed copy to dst2 nor the successful writes left any other file behind.
    EXPECT_EQ(FolderEntries(tmp.path()), (std::set<std::string>{"src", "dst", "empty", "saved"}));
}

// Lowers the largest file this process may write, so writes fail part-way as on a full disk.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // A write beyond the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored the write fails with an error code, which is what the test needs.
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit is lowered. Raising a lowered hard limit again would need
        // privileges, and the destructor could not put it back.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler, so no write in between can meet the
        // default action.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
    rlimit saved;
    void (*old_handler)(int);
};

TEST(WholeFile, FailedCopyLeavesTheDestinationAsItWas) {
    TempDir tmp;
    std::string bytes = SampleBytes(10000);
    WriteWholeFile(tmp.file("src"), bytes);
    WriteWholeFile(tmp.file("dst"), "old contents");
    WriteWholeFile(tmp.file("short"), bytes.substr(0, 5000));
    {
        // Of the 10000 bytes only 4096 can be written. The limit ends with this block, so the
        // writes after it are not affected.
        FileSizeLimit limit(4096);
        EXPECT_EQ(File_Copy(tmp.file("src").c_str(), tmp.file("dst").c_str()), 0);
        EXPECT_EQ(File_WriteAll(tmp.file("dst").c_str(), bytes.data(), bytes.size()), 0);
    }
    EXPECT_EQ(ReadWholeFile(tmp.file("dst")), "old contents");

    FILE *source = std::fopen(tmp.file("short").c_str(), "rb");
    ASSERT_NE(source, nullptr);
    // The source has 5000 of the 10000 bytes asked for. The result is 0 and not 5000, and the
    // destination must not receive the part that was read.
    EXPECT_EQ(File_SaveFromStream(source, 10000, tmp.file("dst").c_str()), 0u);  // source runs dry
    std::fclose(source);
    EXPECT_EQ(ReadWholeFile(tmp.file("dst")), "old contents");
    EXPECT_EQ(FolderEntries(tmp.path()), (std::set<std::string>{"src", "dst", "short"}));  // no leftovers
}

TEST(WholeFile, WritesThroughTheOpenHookWhichMayMakeFolders) {
    TempDir tmp;
    std::string nested = tmp.file("a/b/c.cfg");
    EXPECT_EQ(File_WriteAll(nested.c_str(), "x", 1), 0);  // the default hook makes no folders
    EXPECT_FALSE(fs::exists(tmp.file("a")));
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.fopen_write = Core_OpenMakingFolders;
    ScopedHooks scoped(hooks);
    EXPECT_EQ(File_WriteAll(nested.c_str(), "x", 1), 1);
    EXPECT_EQ(ReadWholeFile(nested), "x");
    // The new folder holds just the final name, so no helper file stays behind on this path
    // either.
    EXPECT_EQ(FolderEntries(tmp.file("a/b")), (std::set<std::string>{"c.cfg"}));
}

// An unbuffered stream into memory that records the size of every write the stream copy makes.
struct WriteLog {
    std::string data;
    std::vector<size_t> requests;
};

ssize_t LoggedWrite(void *cookie, const char *buffer, size_t size) {
    auto *log = static_cast<WriteLog *>(cookie);
    log->requests.push_back(size);
    // Taking every byte and returning the full size tells the C library that the write is
    // complete; a smaller number would count as a failed write.
    log->data.append(buffer, size);
    return static_cast<ssize_t>(size);
}

// The stream keeps the address of the log, so the log has to live until the stream is closed.
FILE *LoggedStream(WriteLog *log) {
    // The slots are read, write, seek and close, and only writing is provided.
    cookie_io_functions_t functions{nullptr, LoggedWrite, nullptr, nullptr};
    FILE *stream = fopencookie(log, "w", functions);
    // With a buffer the C library could join or split the writes, and the recorded sizes would no
    // longer be those of the copy loop.
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

TEST(WholeFile, StreamCopyWorksInBlocksOf4096) {
    TempDir tmp;
    std::string bytes = SampleBytes(10000);
    WriteWholeFile(tmp.file("full"), bytes);
    WriteWholeFile(tmp.file("half"), bytes.substr(0, 5000));

    WriteLog log;
    FILE *destination = LoggedStream(&log);
    FILE *source = std::fopen(tmp.file("full").c_str(), "rb");
    EXPECT_EQ(File_CopyStream(destination, source, 10000), 10000u);
    std::fclose(source);
    // The last block is the rest: 10000 - 2 * 4096 = 1808.
    EXPECT_EQ(log.requests, (std::vector<size_t>{4096, 4096, 1808}));
    EXPECT_EQ(log.data, bytes);

    source = std::fopen(tmp.file("half").c_str(), "rb");
    EXPECT_EQ(File_CopyStream(destination, source, 10000), 0u);
    std::fclose(source);

    // The failed copy may already have written part of its data, so the log is emptied before the
    // next comparison.
    log.data.clear();
    EXPECT_EQ(File_CopyFromFile(destination, 3000, tmp.file("full").c_str()), 3000u);
    EXPECT_EQ(File_CopyFromFile(destination, 3000, tmp.file("missing").c_str()), 0u);
    EXPECT_EQ(File_CopyFromFile(destination, 6000, tmp.file("half").c_str()), 0u);
    std::fclose(destination);
    // Compares the first 3000 bytes only, because the copy that ran short may have added some
    // after them.
    EXPECT_EQ(log.data.substr(0, 3000), bytes.substr(0, 3000));
}

// --- Every stream is opened close-on-exec

std::vector<bool> close_on_exec_seen;
FILE *RecordingOpen(const char *path, const char *mode) {
    // The mode is passed on as it comes, so the flag is set only when the library itself asks for
    // it in the mode text.
    FILE *stream = std::fopen(path, mode);
    // A failed open has no descriptor to look at and is not counted.
    if (stream)
        close_on_exec_seen.push_back((fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC) != 0);
    return stream;
}

TEST(CloseOnExec, EveryStreamTheLibraryOpens) {
    TempDir tmp;
    Core_Hooks hooks = Core_DefaultHooks;
    hooks.fopen_read = RecordingOpen;
    hooks.fopen_write = RecordingOpen;
    ScopedHooks scoped(hooks);
    // The list is global, so a repeated run in the same process must not start with the entries of
    // the last one.
    close_on_exec_seen.clear();
    std::string path = tmp.file("f.txt");
    ASSERT_EQ(File_WriteAll(path.c_str(), "one two", 7), 1);
    Core_Free(File_ReadAll(path.c_str(), nullptr));
    Core_Free(File_ReadRange(path.c_str(), nullptr, 2, 3));
    OwnedList lines;
    lines.head = File_ReadLines(path.c_str());
    EXPECT_EQ(File_Copy(path.c_str(), tmp.file("g.txt").c_str()), 1);
    EXPECT_EQ(File_ReplaceText(path.c_str(), "one", "1"), 1);
    Core_Free(File_ReplaceTextKeep(path.c_str(), "two", "2", nullptr, nullptr));
    // Opened by the test and not through the hooks, so it does not enter the count.
    FILE *scratch = tmpfile();
    EXPECT_EQ(File_CopyFromFile(scratch, 3, path.c_str()), 3u);
    rewind(scratch);
    EXPECT_EQ(File_SaveFromStream(scratch, 3, tmp.file("h.txt").c_str()), 3u);
    std::fclose(scratch);
    // One stream each for the write, the two whole reads, the line read, the copy from a file and
    // the save make 6; the file copy and the two replacements each read and write and make another
    // 6.
    EXPECT_EQ(close_on_exec_seen.size(), 12u);
    EXPECT_EQ(std::count(close_on_exec_seen.begin(), close_on_exec_seen.end(), false), 0);
}

TEST(CloseOnExec, ChildInheritsNoStreamOfTheLibrary) {
    TempDir tmp;
    // In the shell $$ is its own process number, so the command looks whether the descriptor is
    // still open in the started program. That is the point at which close-on-exec has taken
    // effect.
    auto inherited = [](int fd) {
        std::string check = "test -e /proc/$$/fd/" + std::to_string(fd);
        return RunProcess({"/bin/sh", "-c", check}).status == 0;
    };
    FILE *stream = Core_OpenMakingFolders(tmp.file("new/folder/file").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(inherited(fileno(stream)));
    std::fclose(stream);

    int plain = open(tmp.file("new/folder/file").c_str(), O_RDONLY);  // the check itself sees a leak
    ASSERT_GE(plain, 0);
    EXPECT_TRUE(inherited(plain));
    close(plain);
}

// --- Queries and folders

TEST(FileQueries, ExistenceSizeTimeAndFolders) {
    TempDir tmp;
    WriteWholeFile(tmp.file("f"), "12345");
    // The access time comes first and the modification time second. They differ, so a mix-up of
    // the two shows below.
    utimbuf times{1000000000, 1234567890};
    utime(tmp.file("f").c_str(), &times);
    EXPECT_EQ(File_Exists(tmp.file("f").c_str()), 1);
    // A folder counts as existing here, while Folder_Exists below does not accept a file.
    EXPECT_EQ(File_Exists(tmp.path().c_str()), 1);
    EXPECT_EQ(File_Exists(tmp.file("none").c_str()), 0);
    EXPECT_EQ(Folder_Exists(tmp.path().c_str()), 1);
    EXPECT_EQ(Folder_Exists(tmp.file("f").c_str()), 0);
    EXPECT_EQ(File_GetSize(tmp.file("f").c_str()), 5);
    // A missing file has size 0 and time 0, so these two calls cannot report that it is missing;
    // File_Exists can.
    EXPECT_EQ(File_GetSize(tmp.file("none").c_str()), 0);
    EXPECT_EQ(File_GetModifiedTime(tmp.file("f").c_str()), 1234567890.0);
    EXPECT_EQ(File_GetModifiedTime(tmp.file("none").c_str()), 0.0);
    EXPECT_EQ(Path_IsRelative("ul1/maps"), 1);
    EXPECT_EQ(Path_IsRelative("/abs"), 0);

    EXPECT_EQ(File_Rename(tmp.file("f").c_str(), tmp.file("g").c_str()), 1);
    // The first rename took f away, so there is nothing left to rename and h is not made.
    EXPECT_EQ(File_Rename(tmp.file("f").c_str(), tmp.file("h").c_str()), 0);
    EXPECT_EQ(File_Delete(tmp.file("g").c_str()), 1);
    EXPECT_EQ(File_Delete(tmp.file("g").c_str()), 0);

    // The current folder belongs to the whole process. It is kept as a string so that the test can
    // go back before the temporary folder is removed.
    std::string before = Folder_GetCurrent();
    EXPECT_EQ(Folder_SetCurrent(tmp.path().c_str()), 1);
    // The system reports the current folder with links resolved, so the temporary path has to be
    // resolved before the two are compared.
    EXPECT_EQ(fs::path(Folder_GetCurrent()), fs::canonical(tmp.path()));
    EXPECT_EQ(Folder_SetCurrent(before.c_str()), 1);
    EXPECT_EQ(Folder_SetCurrent(tmp.file("none").c_str()), 0);
}

TEST(FolderCreation, CreateAndCreateParents) {
    TempDir tmp;
    WriteWholeFile(tmp.file("file"), "x");
    // A file of that name is a failure, but a folder that already exists counts as success, as the
    // second call for "made" shows.
    EXPECT_EQ(Folder_Create(tmp.file("file").c_str()), 0);
    EXPECT_EQ(Folder_Create(tmp.file("made").c_str()), 1);
    EXPECT_EQ(Folder_Create(tmp.file("made").c_str()), 1);
    EXPECT_EQ(Folder_Create(tmp.file("no/parent").c_str()), 0);

    // The last element is taken for a file name and not created; only the folders before it are.
    EXPECT_EQ(Folder_CreateParents(tmp.file("a/b/c.txt").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(tmp.file("a/b")));
    EXPECT_FALSE(fs::exists(tmp.file("a/b/c.txt")));
    // A text without a folder part needs no folders, which is success and not an error.
    EXPECT_EQ(Folder_CreateParents("plain"), 1);
    EXPECT_EQ(Folder_CreateParents(""), 1);
    EXPECT_EQ(Folder_CreateParents(tmp.file("file/sub/x").c_str()), 0);  // a file stands in the way

    std::string overlong = tmp.file("long/") + std::string(1100, 'x') + "/f";
    EXPECT_EQ(Folder_CreateParents(overlong.c_str()), 0);
    // The length has to be checked before the first folder is made, or "long" would be left behind
    // by a call that fails.
    EXPECT_FALSE(fs::exists(tmp.file("long")));

    // Only an empty folder is removed, so a still holds b and stays, while b itself can go.
    EXPECT_EQ(Folder_Delete(tmp.file("a").c_str()), 0);  // not empty
    EXPECT_EQ(Folder_Delete(tmp.file("a/b").c_str()), 1);
}

// --- Numbered file names

TEST(NumberedName, FirstFreeNumberInFiveDigits) {
    struct Case { Strings existing; const char *pattern; const char *want; int number; };
    // The lowest free number wins, not the one after the highest: with 00000 and 00002 taken, the
    // result is 1.
    const Case cases[] = {
        {{}, "shot*.tga", "shot00000.tga", 0},
        {{"shot00000.tga", "shot00001.tga"}, "shot*.tga", "shot00002.tga", 2},
        {{"shot00000.tga", "shot00002.tga"}, "shot*.tga", "shot00001.tga", 1},
        {{"shot00000.tga"}, "*", "00000", 0},  // "shot00000.tga" is not "00000"
        {{"a00000b00000"}, "a*b*", "a00001b00001", 1},  // every '*' takes the number
    };
    for (const Case &c : cases) {
        TempDir tmp;
        for (const std::string &name : c.existing)
            WriteWholeFile(tmp.file(name), "");
        char out[1024];
        // The format is filled in first and the '*' replaced afterwards, so a folder name put in
        // through "%s" must not contain a '*' itself.
        EXPECT_EQ(File_MakeNumberedName(out, sizeof(out), "%s/%s", tmp.path().c_str(), c.pattern), c.number);
        EXPECT_EQ(std::string(out), tmp.file(c.want));
    }
    char small[8];
    EXPECT_EQ(File_MakeNumberedName(small, sizeof(small), "%s", "shot*.tga"), 0);
    // Seven characters and the terminator fill the eight bytes; the number is returned even though
    // the name was cut.
    EXPECT_STREQ(small, "shot000");
}

TEST(NumberedName, FatalErrors) {
    char out[1024];
    EXPECT_EQ(FatalMessage([&] { File_MakeNumberedName(out, sizeof(out), "shot.tga"); }), "No asterisk in filename");
    // The '*' has to stand after the last slash, because the number is meant for a file and not
    // for a folder.
    EXPECT_EQ(FatalMessage([&] { File_MakeNumberedName(out, sizeof(out), "dir*/shot.tga"); }),
              "Asterisk not in final path element");
    TempDir tmp;
    // Takes the numbers 0 to 9999. That the call then fails, although n10000 is free, shows that
    // the search ends at 9999 and does not use all that five digits could hold.
    for (int n = 0; n <= 9999; n++) {
        char name[16];
        std::snprintf(name, sizeof(name), "n%05d", n);
        int fd = open(tmp.file(name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        close(fd);
    }
    std::string pattern = tmp.file("n*");
    EXPECT_EQ(FatalMessage([&] { File_MakeNumberedName(out, sizeof(out), "%s", pattern.c_str()); }),
              "Couldn't create wildcard file \"" + pattern + "\"");
}

// --- Path texts

TEST(PathText, ExtensionQueriesAndCuts) {
    struct Case { const char *path, *extension, *stripped; };
    // The query looks only at the last element, so "a.b/c" has no extension, and of "file.tar.gz"
    // only ".gz" counts. The whole of ".cfg" is an extension, and stripping it leaves an empty
    // text.
    const Case cases[] = {
        {"shot.tga", ".tga", "shot"},
        {"a.b/c", "", "a"},  // stripping cuts at the last '.' wherever it stands
        {"noext", "", "noext"},
        {"dir.d/file.tar.gz", ".gz", "dir.d/file.tar"},
        {".cfg", ".cfg", ""},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(Path_GetExtension(c.path), c.extension) << c.path;
        char buffer[64];
        // Stripping edits the text in place, so it gets a copy and not the literal.
        std::strcpy(buffer, c.path);
        EXPECT_STREQ(Path_StripExtension(buffer), c.stripped) << c.path;
    }
}

TEST(PathText, CopyWithoutExtension) {
    struct Case { const char *source, *want; size_t size; };
    // A dot at the very start of the text is kept, so ".cfg" stays whole, but "a/.cfg" is cut to
    // "a/". Dots before a slash of either kind belong to folders and do not count. In the last
    // case a size of 4 leaves room for three characters and the terminator.
    const Case cases[] = {
        {".cfg", ".cfg", 64}, {"a/b.c.d", "a/b.c", 64}, {"", "", 64}, {"dir.d/file", "dir.d/file", 64},
        {"dir.d\\file", "dir.d\\file", 64}, {"a/.cfg", "a/", 64}, {"x.", "x", 64}, {"name.tga", "nam", 4},
    };
    for (const Case &c : cases) {
        // Starting with other contents shows that an empty source still writes its terminator.
        char buffer[64] = "garbage";
        Path_CopyWithoutExtension(buffer, c.source, c.size);
        EXPECT_STREQ(buffer, c.want) << c.source;
    }
    char untouched[4] = {'x', 'y', 'z', 'w'};  // no terminator: a size of 0 must not read it
    Path_CopyWithoutExtension(untouched, "a.b", 0);
    EXPECT_EQ(std::string(untouched, 4), "xyzw");
    char same[] = "maps/e1m1.bsp";
    // Source and destination may be the same buffer, so the copy has to work on overlapping
    // memory.
    Path_CopyWithoutExtension(same, same, sizeof(same));
    EXPECT_STREQ(same, "maps/e1m1");
}

TEST(PathText, ExtensionEdits) {
    using Edit = size_t (*)(char *, const char *, size_t);
    // The edits differ when an extension is already there. Setting replaces it, ensuring appends
    // unless the same one stands there in any case, and adding does nothing if there is any
    // extension at all.
    struct Case { Edit edit; const char *name, *path, *extension; size_t size; const char *want; size_t result; };
    // The result is the length the full text needs, or 0 when nothing had to change. For "abc"
    // with ".png" it is 7, although 6 bytes hold only "abc.p". A result that is not below the size
    // therefore tells the caller that the text was cut.
    const Case cases[] = {
        {Path_SetExtension, "set", "shot.tga", ".png", 64, "shot.png", 8},
        {Path_SetExtension, "set", "shot.PNG", ".png", 64, "shot.PNG", 0},
        {Path_SetExtension, "set", "maps.d/shot", ".png", 64, "maps.d/shot.png", 15},
        {Path_SetExtension, "set", "abc", ".png", 6, "abc.p", 7},
        {Path_EnsureExtension, "ensure", "a.txt", ".png", 64, "a.txt.png", 9},
        {Path_EnsureExtension, "ensure", "save.SAV", ".sav", 64, "save.SAV", 0},
        {Path_EnsureExtension, "ensure", "save", ".sav", 64, "save.sav", 8},
        {Path_AddExtensionIfNone, "add", "dir.old/file", ".dem", 64, "dir.old/file.dem", 16},
        {Path_AddExtensionIfNone, "add", "x.dem", ".sav", 64, "x.dem", 0},
    };
    for (const Case &c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.path);
        EXPECT_EQ(c.edit(buffer, c.extension, c.size), c.result) << c.name << " " << c.path;
        EXPECT_STREQ(buffer, c.want) << c.name << " " << c.path;
    }
}

TEST(PathText, FolderAndFileNameParts) {
    struct Case { const char *path, *file_name, *after_first, *last_two, *last_two_copy, *folder; };
    // The pointer version needs two slashes, so "b/c" gives null, while the copying version also
    // accepts a single slash and returns the whole text. A single slash at the very start, as in
    // "/c", gives null in both. Stripping the file name cuts at the last slash, so "/c" becomes
    // empty and "c", which has none, stays.
    const Case cases[] = {
        {"a/b/c.txt", "c.txt", "b/c.txt", "b/c.txt", "b/c.txt", "a/b"},
        {"/b/c", "c", "b/c", "b/c", "b/c", "/b"},
        {"b/c", "c", "c", nullptr, "b/c", "b"},
        {"/c", "c", "c", nullptr, nullptr, ""},
        {"c", "c", "c", nullptr, nullptr, "c"},
        {"dir/", "", "", nullptr, "dir/", "dir"},
    };
    // Either side may be null, and strcmp must not be given a null pointer.
    auto same = [](const char *got, const char *want) {
        return (got == nullptr && want == nullptr) || (got && want && std::strcmp(got, want) == 0);
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(Path_GetFileName(c.path), c.file_name) << c.path;
        EXPECT_STREQ(Path_SkipFirstElement(c.path), c.after_first) << c.path;
        EXPECT_TRUE(same(Path_GetLastTwoElements(c.path), c.last_two)) << c.path;
        char *copy = Path_CopyLastTwoElements(c.path);
        EXPECT_TRUE(same(copy, c.last_two_copy)) << c.path;
        // The copy belongs to the caller. It may be null here, which free accepts.
        std::free(copy);
        char buffer[64];
        std::strcpy(buffer, c.path);
        EXPECT_STREQ(Path_StripFileName(buffer), c.folder) << c.path;
    }
}

TEST(PathText, SlashesAndDotFields) {
    struct SlashCase { const char *path, *trimmed; };
    // One call removes one slash, so "dir//" still ends in a slash afterwards.
    for (const SlashCase &c : {SlashCase{"dir/", "dir"}, {"dir//", "dir/"}, {"dir", "dir"}, {"", ""}}) {
        char buffer[16];
        std::strcpy(buffer, c.path);
        EXPECT_STREQ(Path_StripTrailingSlash(buffer), c.trimmed);
    }
    char mixed[] = "a\\b/c\\d";
    EXPECT_STREQ(Path_ToForwardSlashes(mixed), "a/b/c/d");
    // Works on the result of the line above, since both calls edit the same buffer in place.
    EXPECT_STREQ(Path_ToBackslashes(mixed), "a\\b\\c\\d");
    char *forward = Path_ToForwardSlashesCopy("x\\y");
    char *back = Path_ToBackslashesCopy("x/y");
    EXPECT_STREQ(forward, "x/y");
    EXPECT_STREQ(back, "x\\y");
    std::free(forward);
    std::free(back);

    struct FieldCase { const char *text; int n; const char *want; };
    // Fields are counted from 1. An empty field before a dot gives null, as in "a..c" and ".x",
    // but an empty field at the end gives an empty text, as in "a." and "".
    const FieldCase fields[] = {
        {"a.b.c", 1, "a"}, {"a.b.c", 3, "c"}, {"a.b.c", 4, nullptr}, {"a.b.c", 0, nullptr},
        {"a..c", 2, nullptr}, {"a.", 2, ""}, {nullptr, 1, nullptr}, {"", 1, ""}, {".x", 1, nullptr},
    };
    for (const FieldCase &c : fields) {
        char *field = Path_GetDotField(c.text, c.n);
        if (c.want) {
            EXPECT_STREQ(field, c.want) << (c.text ? c.text : "(null)") << " " << c.n;
        } else {
            EXPECT_EQ(field, nullptr) << (c.text ? c.text : "(null)") << " " << c.n;
        }
        std::free(field);
    }
}

// --- Text replacement inside files

TEST(ReplaceText, CountsAndKeepsEveryByte) {
    TempDir tmp;
    std::string path = tmp.file("text");
    // The length 15 is given because the text contains a zero byte. The match behind that byte
    // must be found too, which makes the count 3.
    WriteWholeFile(path, std::string("one two one\0one", 15));
    EXPECT_EQ(File_ReplaceText(path.c_str(), "one", "1"), 3);
    // The literal is split because "\0" followed directly by "1" would be read as the single octal
    // escape "\01".
    EXPECT_EQ(ReadWholeFile(path), std::string("1 two 1\0" "1", 9));
    // An empty search text would match everywhere, so it has to be refused: no replacements, and
    // the file stays as it is.
    EXPECT_EQ(File_ReplaceText(path.c_str(), "", "x"), 0);
    EXPECT_EQ(ReadWholeFile(path), std::string("1 two 1\0" "1", 9));
    EXPECT_EQ(File_ReplaceText(tmp.file("missing").c_str(), "a", "b"), -1);

    WriteWholeFile(path, "ab");
    const String_ReplacePair pairs[] = {{"a", "b"}, {"b", "cc"}, {nullptr, nullptr}};
    // The pairs are applied one after the other to the whole text, so a later pair also sees what
    // an earlier one wrote. "ab" becomes "bb" with one replacement and then "cccc" with two more,
    // 3 in all.
    EXPECT_EQ(File_ReplaceTextTable(path.c_str(), pairs), 3);
    EXPECT_EQ(ReadWholeFile(path), "cccc");
    // A missing file gives 0 here, not the -1 of File_ReplaceText, so it looks the same as a file
    // without matches.
    EXPECT_EQ(File_ReplaceTextTable(tmp.file("missing").c_str(), pairs), 0);

    size_t size = 0;
    int count = 0;
    char *kept = File_ReplaceTextKeep(path.c_str(), "cc", "d", &size, &count);
    EXPECT_STREQ(kept, "dd");
    // The size includes the terminator: two characters and one zero byte.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(count, 2);
    Core_Free(kept);
    EXPECT_EQ(ReadWholeFile(path), "dd");
    EXPECT_EQ(File_ReplaceTextKeep(tmp.file("missing").c_str(), "a", "b", &size, &count), nullptr);
}

TEST(ReplaceText, InFilesAppliesEveryPairAndStopsAtAMissingFile) {
    TempDir tmp;
    WriteWholeFile(tmp.file("a.cfg"), "name old\nold");
    WriteWholeFile(tmp.file("b.cfg"), "older");
    const char *const names[] = {"a.cfg", "b.cfg", nullptr};
    // The second pair works on the result of the first: "older" becomes "newer" and then "newest".
    // In a.cfg nothing reads "newer", so only the first pair changes it.
    const String_ReplacePair pairs[] = {{"old", "new"}, {"newer", "newest"}, {nullptr, nullptr}};
    EXPECT_EQ(File_ReplaceTextInFiles(tmp.path().c_str(), names, pairs), 1);
    EXPECT_EQ(ReadWholeFile(tmp.file("a.cfg")), "name new\nnew");
    EXPECT_EQ(ReadWholeFile(tmp.file("b.cfg")), "newest");

    const char *const missing[] = {"a.cfg", "nope", nullptr};
    // A missing file is a fatal error here and is not skipped, and the message gives the path with
    // its folder.
    EXPECT_EQ(FatalMessage([&] { File_ReplaceTextInFiles(tmp.path().c_str(), missing, pairs); }),
              "File '" + tmp.file("nope") + "' not found");
}

// --- Little-endian values on a stream

TEST(StreamValues, LittleEndianRoundTrip) {
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(File_PutShortLE(stream, -2), 0);
    EXPECT_EQ(File_PutLongLE(stream, 0x12345678), 0);
    EXPECT_EQ(File_PutShortLE(stream, 0x7fff), 0);
    EXPECT_EQ(File_PutLongLE(stream, -1), 0);
    std::fputc(0x41, stream);
    rewind(stream);
    unsigned char bytes[13];
    ASSERT_EQ(std::fread(bytes, 1, 13, stream), 13u);
    // The low byte comes first, so -2 is stored as fe ff. The sizes add up to 2 + 4 + 2 + 4 and
    // the one extra byte.
    const unsigned char want[13] = {0xfe, 0xff, 0x78, 0x56, 0x34, 0x12, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0x41};
    EXPECT_EQ(std::memcmp(bytes, want, 13), 0);
    rewind(stream);
    EXPECT_EQ(File_GetShortLE(stream), -2);
    EXPECT_EQ(File_GetLongLE(stream), 0x12345678);
    EXPECT_EQ(File_GetShortLE(stream), 0x7fff);
    EXPECT_EQ(File_GetLongLE(stream), -1);
    // A stored -1 and a value cut off by the end of the file return the same number, so the caller
    // cannot tell them apart by the result.
    EXPECT_EQ(File_GetLongLE(stream), -1);  // only one byte was left
    EXPECT_EQ(File_GetShortLE(stream), -1);
    std::fclose(stream);

    FILE *read_only = std::fopen("/dev/null", "r");
    // The stream is open for reading only, so the write fails and the error must come back as -1
    // and not as 0.
    EXPECT_EQ(File_PutShortLE(read_only, 1), -1);
    EXPECT_EQ(File_PutLongLE(read_only, 1), -1);
    std::fclose(read_only);
}

// --- Memory stream

TEST(MemStream, ReaderValues) {
    const unsigned char bytes[] = {0x01, 0x02, 0xff, 0xff, 0x78, 0x56, 0x34, 0x12, 0x09};
    Core_MemStream *stream = MemStream_Open(bytes, sizeof(bytes));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(MemStream_GetByte(stream), 1);
    EXPECT_EQ(MemStream_GetByte(stream), 2);
    EXPECT_EQ(MemStream_GetShort(stream), -1);  // 0xFFFF reads as -1, like the end of data
    EXPECT_EQ(MemStream_GetLong(stream), 0x12345678);
    EXPECT_EQ(MemStream_GetShort(stream), -1);
    EXPECT_EQ(MemStream_GetLong(stream), -1);
    // The refused short and long reads did not move the position from 2 + 2 + 4 = 8, so the single
    // byte that is left can still be read.
    EXPECT_EQ(MemStream_Tell(stream), 8);
    EXPECT_EQ(MemStream_GetByte(stream), 9);
    EXPECT_EQ(MemStream_GetByte(stream), -1);
    EXPECT_EQ(MemStream_PutByte(1, stream), -1);  // a reader takes no writes
    EXPECT_EQ(MemStream_Write("ab", 1, 2, stream), 0u);

    MemStream_Seek(stream, 0, 0);
    unsigned char items[8] = {};
    // Only whole items are read. 9 bytes hold two items of 4, so 8 bytes are copied, exactly the
    // size of the array, and the ninth byte stays unread.
    EXPECT_EQ(MemStream_Read(items, 4, 5, stream), 2u);
    EXPECT_EQ(std::memcmp(items, bytes, 8), 0);
    EXPECT_EQ(MemStream_Tell(stream), 8);
    EXPECT_EQ(MemStream_Close(stream, nullptr, nullptr), 0);
    EXPECT_EQ(MemStream_Open(bytes, -1), nullptr);
}

TEST(MemStream, SeekTable) {
    const unsigned char bytes[9] = {};
    struct Case { long offset; int origin; int result; int position; };
    // The origins 0, 1 and 2 are start, current position and end, as in C's fseek. Each case
    // starts at position 4 of 9. A target past the end or an unknown origin gives -1 and one
    // before the start gives -2, and a failed seek leaves the position at 4. With LONG_MAX or
    // LONG_MIN, 4 + offset must not be allowed to overflow.
    const Case cases[] = {
        {0, 2, 0, 9}, {1, 2, -1, 4}, {-9, 2, 0, 0}, {-10, 2, -2, 4},
        {3, 0, 0, 3}, {9, 0, 0, 9}, {10, 0, -1, 4}, {-1, 0, -2, 4},
        {2, 1, 0, 6}, {-4, 1, 0, 0}, {-5, 1, -2, 4}, {6, 1, -1, 4},
        {0, 3, -1, 4}, {0, -1, -1, 4}, {LONG_MAX, 1, -1, 4}, {LONG_MIN, 1, -2, 4},
    };
    for (const Case &c : cases) {
        Core_MemStream *stream = MemStream_Open(bytes, sizeof(bytes));
        ASSERT_EQ(MemStream_Seek(stream, 4, 0), 0);
        EXPECT_EQ(MemStream_Seek(stream, c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
        EXPECT_EQ(MemStream_Tell(stream), c.position) << c.offset << " from " << c.origin;
        MemStream_Free(stream);
    }
}

TEST(MemStream, WriterGrowsAndHandsOverItsBuffer) {
    // Null data with length 0 opens a writer that owns a buffer of its own, in contrast to the
    // readers above.
    Core_MemStream *stream = MemStream_Open(nullptr, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->owns, 1);
    EXPECT_EQ(stream->capacity, 1024);
    std::string block(1023, 'w');
    EXPECT_EQ(MemStream_Write(block.data(), 1, block.size(), stream), block.size());
    EXPECT_EQ(stream->capacity, 1024);  // 1023 is below the capacity
    // Only the low byte of 0x1ff is stored and returned. It brings the length to 1024, which
    // equals the capacity, so the buffer grows by one more unit and keeps room for the zero byte.
    EXPECT_EQ(MemStream_PutByte(0x1ff, stream), 0xff);
    EXPECT_EQ(stream->capacity, 2048);  // 1024 is not
    EXPECT_EQ(stream->block_count, 2);
    EXPECT_EQ(MemStream_Printf(stream, "%d-%s", 12, "ab"), 5);
    // 1023 bytes of the block, the single byte and the 5 printed characters make 1029.
    EXPECT_EQ(stream->length, 1029);
    EXPECT_EQ(stream->write_buffer[stream->length], 0);
    EXPECT_EQ(MemStream_GetByte(stream), -1);  // a writer has nothing to read

    unsigned char *data = nullptr;
    int length = 0;
    // Closing with somewhere to put the buffer hands it over, and the caller then has to free it.
    EXPECT_EQ(MemStream_Close(stream, &data, &length), 0);
    ASSERT_EQ(length, 1029);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), 1023), block);
    // Compares one byte more than the length, since the zero byte after the data is handed over as
    // well. The literal is split because the hex escape "\xff" would otherwise take in the digits
    // of "12".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data) + 1023, 7), std::string("\xff" "12-ab\0", 7));
    std::free(data);

    Core_MemStream *fresh = MemStream_Open(nullptr, 0);
    std::string kilo(1024, 'k');
    MemStream_Write(kilo.data(), 4, 256, fresh);
    EXPECT_EQ(fresh->capacity, 2048);  // a new writer given 1024 bytes grows at once
    // Size times count does not fit into size_t here. The product has to be checked before it is
    // used, and the refused write leaves the length at 1024.
    EXPECT_EQ(MemStream_Write(kilo.data(), SIZE_MAX / 2, 4, fresh), 0u);
    EXPECT_EQ(fresh->length, 1024);
    EXPECT_EQ(MemStream_Close(fresh, nullptr, nullptr), 0);
}

}  // namespace
