// Tests of the download entry: result codes, files left behind, progress and cancel
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/download.h"
#include "core/hooks.h"
#include "tests/support/httpservers.h"
#include "tests/support/support.h"

namespace {

// True for a folder as well as a file, which the write error test relies on.
bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The bytes count 0 to 255 and start again, so byte 256 is 0. A lost, repeated or shifted piece
// shows up in a comparison, unless the shift is a multiple of 256. It must equal what the fixture
// server sends for /file/ with the same number.
std::string Pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; i++)
        out[i] = static_cast<char>(i & 0xff);
    return out;
}

struct Progress {
    std::vector<std::pair<unsigned, unsigned>> calls;
    // Counts calls from 0; -1 matches no call, so nothing is cancelled.
    int cancel_at = -1;
};
// Record is a plain function and cannot see the fixture, so SetUp points this at the running
// test's record. It must be set before any download that uses Record.
Progress *progress_record;
int Record(int, unsigned before, unsigned after) {
    progress_record->calls.emplace_back(before, after);
    // Returns 1 to cancel and 0 to go on. The call was stored first, so size - 1 is its index:
    // with cancel_at at 2, the third call returns 1.
    return static_cast<int>(progress_record->calls.size()) - 1 == progress_record->cancel_at;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_GT(server.port(), 0) << server.error();
        progress_record = &progress;
    }
    int ToFile(const std::string &url, const std::string &path) {
        // Values no download here should leave behind: a call that fails to set status is seen as
        // 99, not as the result of the call before.
        status = 99;
        size = 0;
        return Download_ToFile("UA", url.c_str(), path.c_str(), Record, nullptr, &size, &status);
    }
    FixtureServer server{{"plain"}};
    TempDir dir;
    Progress progress;
    unsigned status = 99, size = 0;
};

TEST_F(DownloadTest, ResultsAndFiles) {
    // The status is either one of the DL_ codes or the server's own HTTP status, as for 404 and
    // 401. A redirect counts as success and its own body is saved, so the target is not followed.
    // Each failing row also expects that no file is left.
    struct Case {
        const char *name;
        std::string url;
        int ok;
        unsigned status;
        std::string file;  // the file's content; empty: no file remains
    } cases[] = {
        {"file", server.url("/file/5000"), 1, DL_OK, Pattern(5000)},
        {"chunked", server.url("/chunked"), 1, DL_OK, "hello"},
        {"read to the close", server.url("/close"), 1, DL_OK, "until the close"},
        {"redirect body saved", server.url("/redirect"), 1, DL_OK, "moved"},
        {"404", server.url("/nothing-here"), 0, 404, ""},
        {"empty body of a kept-alive connection", server.url("/empty"), 0, DL_SIZE_ZERO, ""},
        {"401 without credentials", server.url("/basic401"), 0, 401, ""},
        {"closed at 600 of 1000", server.url("/truncated"), 0, DL_INCOMPLETE, ""},
        {"negative length", server.url("/negative"), 0, DL_SIZE_ZERO, ""},
        {"header overflow", server.url("/bigheader"), 0, DL_SIZE_ZERO, ""},
        {"capital scheme", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/file/10", 0, DL_BAD_URL, ""},
        {"ftp", "ftp://127.0.0.1/file", 0, DL_BAD_URL, ""},
        {"https", "https://127.0.0.1/file", 0, DL_BAD_URL, ""},
        {"space would split the switches", server.url("/file/10 /r:127.0.0.1:1"), 0, DL_BAD_URL, ""},
        {"line end", server.url("/file/10\r\nX: y"), 0, DL_BAD_URL, ""},
        {"too long for the client", server.url("/" + std::string(600, 'a')), 0, DL_SIZE_ZERO, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("target.bin");
        EXPECT_EQ(ToFile(c.url, path), c.ok);
        EXPECT_EQ(status, c.status);
        if (c.file.empty()) {
            EXPECT_FALSE(Exists(path));
        } else {
            EXPECT_EQ(ReadWholeFile(path), c.file);
        }
        // All rows share one path, so a file left by one row would make the next row's check for
        // absence fail.
        unlink(path.c_str());
    }
}

// The calls must form a chain: each one starts from the total at which the last one ended,
// beginning at 0 and ending at the full 3000 bytes.
TEST_F(DownloadTest, ProgressRunsWhileBytesArrive) {
    std::string path = dir.file("drip.bin");
    ASSERT_EQ(ToFile(server.url("/drip"), path), 1);
    EXPECT_EQ(size, 3000u);
    ASSERT_GE(progress.calls.size(), 3u);
    unsigned total = 0;
    for (auto [before, after] : progress.calls) {
        EXPECT_EQ(before, total);
        EXPECT_GE(after, before);
        total = after;
    }
    EXPECT_EQ(total, 3000u);
    // The server sends its three pieces apart, so the callback sees totals short of the whole.
    EXPECT_LT(progress.calls.front().second, 3000u);
}

TEST_F(DownloadTest, CancelDeletesThePartialFile) {
    // Cancels once at the very first call and once after two calls have let the download go on.
    // The body of 200000 bytes is long enough to reach a third call.
    for (int at : {0, 2}) {
        SCOPED_TRACE(at);
        // Record takes a call's index from the size of this list, so calls left from the first
        // round would shift the second.
        progress.calls.clear();
        progress.cancel_at = at;
        std::string path = dir.file("cancel.bin");
        EXPECT_EQ(ToFile(server.url("/file/200000"), path), 0);
        EXPECT_EQ(status, DL_CANCELLED);
        // Exactly at + 1 calls shows that the callback is not called again after it asked to
        // cancel.
        EXPECT_EQ(progress.calls.size(), static_cast<size_t>(at + 1));
        EXPECT_FALSE(Exists(path));
    }
}

TEST_F(DownloadTest, WriteErrorIsNotSuccess) {
    // The target is a folder, so no block can be stored; the folder itself stays.
    std::string folder = dir.file("a-folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // The same result is expected for a plain file and for a body that ends when the server closes
    // the connection. DL_INCOMPLETE is reported although the server sent everything.
    for (const char *path : {"/file/5000", "/close"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ToFile(server.url(path), folder), 0);
        EXPECT_EQ(status, DL_INCOMPLETE);
        EXPECT_TRUE(Exists(folder));
    }
}

TEST_F(DownloadTest, ToMemory) {
    unsigned got_size = 0, got_status = 99;
    // The user agent, callback and size pointer may be null, as the calls in this test show. On
    // success the caller owns the block and gives it back with core_hooks.free.
    char *data = Download_ToMemory(nullptr, server.url("/file/70000").c_str(), nullptr, nullptr, &got_size, &got_status);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(got_status, DL_OK);
    EXPECT_EQ(got_size, 70000u);
    EXPECT_EQ(std::string(data, 70000), Pattern(70000));
    // One zero byte follows the body and is not counted in the size, so a text answer can be used
    // as a C string, as the /echo check below does.
    EXPECT_EQ(data[70000], '\0');
    core_hooks.free(data);
    // The user agent defaults to "User Agent", and the request carries it.
    data = Download_ToMemory(nullptr, server.url("/echo").c_str(), nullptr, nullptr, nullptr, &got_status);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(std::string(data).find("\r\nUser-Agent: User Agent\r\n"), std::string::npos) << data;
    core_hooks.free(data);
    // A body cut short returns null, not the part that arrived, so there is nothing to free.
    EXPECT_EQ(Download_ToMemory(nullptr, server.url("/truncated").c_str(), nullptr, nullptr, nullptr, &got_status),
              nullptr);
    EXPECT_EQ(got_status, DL_INCOMPLETE);
}

TEST_F(DownloadTest, UnreachableEndsWithinItsTimeOut) {
    FullListener full;
    std::string path = dir.file("never.bin");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ToFile("http://127.0.0.1:" + std::to_string(full.port()) + "/x", path), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // How the attempt ends may vary, so either code is accepted; the time limit below is the firm
    // requirement.
    EXPECT_TRUE(status == DL_NOT_RESPONSIVE || status == DL_TIMEOUT) << status;
    EXPECT_LT(seconds, 10.0);  // the request's 3 seconds, on a clock of whole seconds
    EXPECT_FALSE(Exists(path));
}

TEST_F(DownloadTest, StalledServerEndsWithTimeOut) {
    for (const char *stall : {"/headerstall", "/stall"}) {
        SCOPED_TRACE(stall);
        std::string path = dir.file("stall.bin");
        EXPECT_EQ(ToFile(server.url(stall), path), 0);
        // A stall within the body is a time-out. A stall in the header gives DL_SIZE_ZERO, the
        // same code that an oversized header gets in the results table.
        EXPECT_EQ(status, std::string(stall) == "/stall" ? DL_TIMEOUT : DL_SIZE_ZERO);
        EXPECT_FALSE(Exists(path));
    }
}

// Each bad line must return -1, print the banner first and then name the switch at fault.
TEST(DownloadFrontEnd, SwitchErrors) {
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"anything", "Error: did not get key parameters."},
        {"anything /v", "Error: /H argument is missing"},
        {"anything /h:http://127.0.0.1:1/ /c:nocolon", "Error: /C argument must be in the form of user:password"},
        {"anything /h:http://127.0.0.1:1/ /a:x", "Error: /A argument must be 'b' (for basic) or 'd' (for digest)"},
        {"anything /?", "\nUsage: HTTPClient [/H:Host name]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        download_job job{};
        // The first word stands where a program name would, so "anything" alone counts as having
        // no parameters.
        Core_ParseArgLine(&job.args, c.line);
        testing::internal::CaptureStdout();
        int code = HTTP_FrontEnd(&job);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, -1);
        // rfind with position 0 can match only at the start, so this checks that the banner comes
        // before all other output.
        EXPECT_EQ(out.rfind("\nHTTP Client v1.0\n", 0), 0u) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
