// Tests of the open-file table: recording, the warning over 25, the full table, shut-down
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.h"
#include "engine/openfiles.h"
#include "tests/support/support.h"

namespace {

// Drives the open-file table through the COM_ open and close calls and checks it from outside: the
// exported slots and count, the text the calls print to the captured console, and for shut-down
// the process's own descriptors. The table is global state, so the fixture empties it before and
// after each test. The exact slot numbers and console texts expected below rest on that empty
// start.
std::string PointerText(const void *pointer) {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

// The directory iterator's own descriptor is counted too. It is there on each call, so only the
// difference between two counts means anything.
int OpenDescriptors() {
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it)
        count++;
    return count;
}

class OpenFilesTest : public testing::Test {
protected:
    void SetUp() override {
        COM_CloseAllFiles();
        // Cleared last, so that text printed while closing leftover streams cannot reach a test's
        // comparison.
        TestConsole_Clear();
    }
    void TearDown() override { COM_CloseAllFiles(); }
    // Opens n new files under the temporary folder, each recorded under its own path.
    std::vector<FILE *> OpenMany(int n, int first = 0) {
        std::vector<FILE *> streams;
        for (int i = first; i < first + n; i++) {
            std::string name = String_FormatTemp("f%d", i);
            FILE *stream = COM_FileOpen(dir.file(name).c_str(), "wb");
            // The ASSERT_ macros need a function returning void, so a failed open is reported here
            // and still lands in the vector as null.
            EXPECT_NE(stream, nullptr);
            streams.push_back(stream);
        }
        return streams;
    }
    TempDir dir;
};

TEST_F(OpenFilesTest, StreamsAreRecordedAndReleased) {
    FILE *a = COM_FileOpen(dir.file("a").c_str(), "wb");
    FILE *b = COM_FileOpenPlain(dir.file("a").c_str(), "rb");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(com_open_file_count, 2);
    EXPECT_EQ(com_open_files[0].stream, a);
    EXPECT_EQ(com_open_files[0].path, dir.file("a"));
    EXPECT_EQ(com_open_files[1].stream, b);

    // Closing a leaves b in slot 1: entries do not move down, which is why the listing below shows
    // the newer c before b.
    EXPECT_EQ(COM_FileClose(a), 0);
    EXPECT_EQ(com_open_file_count, 1);
    EXPECT_STREQ(com_open_files[0].path, "") << "the slot is free again";
    FILE *c = COM_FileOpen(dir.file("c").c_str(), "wb");
    EXPECT_EQ(com_open_files[0].stream, c) << "the first free slot is taken";
    EXPECT_EQ(TestConsole_Text(), "");
    COM_Files_f(nullptr);
    EXPECT_EQ(TestConsole_Text(), std::string("Open files:\n0: ").append(PointerText(c)).append(" ").append(dir.file("c"))
                                      .append("\n1: ").append(PointerText(b)).append(" ").append(dir.file("a")).append("\n\n"));
    COM_FileClose(b);
    COM_FileClose(c);
    EXPECT_EQ(com_open_file_count, 0);
}

TEST_F(OpenFilesTest, FailedOpensRecordNothing) {
    EXPECT_EQ(COM_FileOpen(dir.file("missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(COM_FileOpenPlain(dir.file("no/such/folder/x").c_str(), "wb"), nullptr);
    EXPECT_EQ(com_open_file_count, 0);
    EXPECT_EQ(COM_FileClose(nullptr), EOF);
}

TEST_F(OpenFilesTest, MakePathCreatesTheMissingFolders) {
    std::string path = dir.file("one/two/three.cfg");
    FILE *stream = COM_FileOpenMakePath(path.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(com_open_file_count, 1);
    std::fputs("x", stream);
    // The close flushes the buffered "x"; read before it, the file could still be empty.
    COM_FileClose(stream);
    EXPECT_EQ(ReadWholeFile(path), "x");
}

TEST_F(OpenFilesTest, TheTwentySixthStreamPrintsTheList) {
    std::vector<FILE *> streams = OpenMany(25);
    EXPECT_EQ(TestConsole_Text(), "") << "25 open files are no warning";
    streams.push_back(COM_FileOpen(dir.file("26th").c_str(), "wb"));
    std::string text = TestConsole_Text();
    EXPECT_EQ(text.find("\x02Warning: Over 25 files open!\nOpen files:\n0: "), 0u) << text;
    // Slots count from 0, so the 26th stream is listed as number 25.
    std::string last = std::string("25: ").append(PointerText(streams[25])).append(" ").append(dir.file("26th"));
    EXPECT_NE(text.find(last.append("\n\n")), std::string::npos) << text;

    TestConsole_Clear();
    streams.push_back(COM_FileOpen(dir.file("27th").c_str(), "wb"));
    EXPECT_NE(TestConsole_Text().find("Over 25 files open!"), std::string::npos) << "repeated while over 25";
    for (FILE *s : streams)
        COM_FileClose(s);
}

TEST_F(OpenFilesTest, AFullTableStillOpensButCannotReconcile) {
    std::vector<FILE *> streams = OpenMany(COM_OPEN_FILE_SLOTS);
    EXPECT_EQ(com_open_file_count, 100);
    FILE *extra = COM_FileOpen(dir.file("extra").c_str(), "wb");
    ASSERT_NE(extra, nullptr) << "the open is not refused";
    EXPECT_EQ(com_open_file_count, 100) << "but the stream is not recorded";
    for (const open_file_slot &slot : com_open_files)
        EXPECT_NE(slot.stream, extra);

    // Filling the table went past 25 files and printed warnings. They are dropped here because the
    // next comparison is with the whole console text.
    TestConsole_Clear();
    EXPECT_EQ(COM_FileClose(extra), 0);
    EXPECT_EQ(TestConsole_Text(), std::string("Couldn't reconcile closed file (").append(PointerText(extra)).append(")\n"));
    for (FILE *s : streams)
        COM_FileClose(s);
    // Reaching exactly 0 after 100 closes also shows that closing the unrecorded stream did not
    // lower the count.
    EXPECT_EQ(com_open_file_count, 0);
}

TEST_F(OpenFilesTest, ShutDownClosesEveryRecordedStream) {
    int before = OpenDescriptors();
    // The returned streams are dropped on purpose: from here on only the table can close them.
    OpenMany(30);
    EXPECT_EQ(OpenDescriptors(), before + 30);
    EXPECT_EQ(COM_CloseAllFiles(), 30);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(com_open_file_count, 0);
    for (const open_file_slot &slot : com_open_files)
        EXPECT_STREQ(slot.path, "");
}

}  // namespace
