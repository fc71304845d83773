// Tests of the HTTP client: request bytes, response and body readers, addresses
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/http.h"
#include "tests/support/httpservers.h"

namespace {

struct Fetched {
    // -1 marks a step that was not reached: after a failed send, receive and end keep it, and the
    // tables below expect it.
    int send = -1, receive = -1, end = -1;
    long status = 0, length = 0;
    std::string body;
};

// Runs one whole request: send, receive the header, then read the body until a code other than
// HTTP_OK. Each step runs only if the one before it succeeded, and the transfer is freed on every
// path.
Fetched Fetch(const std::string &url, const char *proxy_host = nullptr, int proxy_port = 0) {
    Fetched f;
    http_transfer *t = HTTP_NewTransfer(0);
    if (proxy_host)
        HTTP_SetProxy(t, proxy_host, proxy_port, nullptr, nullptr);
    f.send = HTTP_SendRequest(t, url.c_str(), "UA", nullptr, 0, 0, 3, 0);
    if (f.send == HTTP_OK) {
        f.receive = HTTP_ReceiveResponse(t, 3, &f.length, &f.status);
        if (f.receive == HTTP_OK) {
            // A small block makes longer bodies take several reads; the 600 bytes of the truncated
            // case need at least six.
            char block[100];
            size_t got;
            do {
                f.end = HTTP_ReadBody(t, block, sizeof(block), 3, &got);
                // The bytes are appended before the code is looked at, since the call that returns
                // HTTP_END may still deliver some. This needs HTTP_ReadBody to set got on every
                // call, also when it fails.
                f.body.append(block, got);
            } while (f.end == HTTP_OK);
        }
    }
    // Takes the pointer's address and sets it to null, which the next line checks.
    HTTP_FreeTransfer(&t);
    EXPECT_EQ(t, nullptr);
    return f;
}

// The whole request is compared, so the order of headers matters. Through a proxy the request line
// holds the absolute address, while Host names the final server and not the proxy. Host carries no
// port in any row, even for files.invalid:8080.
TEST(HttpRequest, BytesOnTheWire) {
    struct Case {
        const char *name;
        std::string path;  // appended to http://127.0.0.1:port, or the whole URL through a proxy
        bool proxy;
        std::string expected;
    } cases[] = {
        {"path", "/dir/file.zip", false, "GET /dir/file.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: UA\r\n\r\n"},
        {"no path", "", false, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: UA\r\n\r\n"},
        {"proxy", "http://files.invalid:8080/dir/file.zip", true,
         "GET http://files.invalid:8080/dir/file.zip HTTP/1.1\r\nHost: files.invalid\r\nUser-Agent: UA\r\n\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row, so that request() holds this row's bytes alone.
        CaptureServer server;
        std::string url = c.proxy ? c.path : "http://127.0.0.1:" + std::to_string(server.port()) + c.path;
        Fetched f = c.proxy ? Fetch(url, "127.0.0.1", server.port()) : Fetch(url);
        EXPECT_EQ(f.send, HTTP_OK);
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(server.request(), c.expected);
    }
}

TEST(HttpRequest, ResultCodes) {
    FixtureServer server({"plain"});
    ASSERT_GT(server.port(), 0) << server.error();
    // The length rows subtract base.size() because the port's digit count varies. With a
    // five-digit port base has 22 characters; a slash and 488 letters make 511, a length that
    // still passes.
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char *name;
        std::string url;
        int send, receive, end;
        // Stays 0 when no status line was understood. The negative length row expects 200 together
        // with HTTP_BAD_RESPONSE, so the status is stored before the length is refused.
        long status;
        std::string body;
    } cases[] = {
        {"ftp", "ftp://127.0.0.1/file", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"512 characters", base + "/" + std::string(511 - base.size(), 'a') + "b", HTTP_TOO_LONG, -1, -1, 0, ""},
        {"511 characters", base + "/" + std::string(510 - base.size(), 'a'), HTTP_OK, HTTP_OK, HTTP_END, 404,
         "missing"},
        {"no scheme separator", "http:/127.0.0.1/x", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"empty host", "http://:80/x", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"port out of range", "http://127.0.0.1:99999/x", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"port not a number", "http://127.0.0.1:8o/x", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"space", base + "/a b", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"header injection", base + "/a\r\nX-Evil: 1", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"tab", base + "/a\tb", HTTP_URL_NOT_PARSED, -1, -1, 0, ""},
        {"https", "https://127.0.0.1:" + std::to_string(server.port()) + "/x", HTTP_SECURE_FAILED, -1, -1, 0, ""},
        {"100 then 200", base + "/continue", HTTP_OK, HTTP_OK, HTTP_END, 200, "ok"},
        {"chunked", base + "/chunked", HTTP_OK, HTTP_OK, HTTP_END, 200, "hello"},
        {"chunk extension and zeros", base + "/chunked-ext", HTTP_OK, HTTP_OK, HTTP_END, 200, "abcde"},
        {"bad chunk size", base + "/chunked-bad", HTTP_OK, HTTP_OK, HTTP_CHUNK_READ_FAILED, 200, ""},
        {"no length, read to the close", base + "/close", HTTP_OK, HTTP_OK, HTTP_END, 200, "until the close"},
        {"header overflow", base + "/bigheader", HTTP_OK, HTTP_BUFFER_FULL, -1, 0, ""},
        {"negative length", base + "/negative", HTTP_OK, HTTP_BAD_RESPONSE, -1, 200, ""},
        {"not a status line", base + "/notstatus", HTTP_OK, HTTP_BAD_RESPONSE, -1, 0, ""},
        {"closed at 600 of 1000", base + "/truncated", HTTP_OK, HTTP_OK, HTTP_END, 200, std::string()},
        {"empty body ends at once", base + "/empty", HTTP_OK, HTTP_OK, HTTP_END, 200, ""},
        {"redirect kept", base + "/redirect", HTTP_OK, HTTP_OK, HTTP_END, 302, "moved"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fetched f = Fetch(c.url);
        EXPECT_EQ(f.send, c.send);
        EXPECT_EQ(f.receive, c.receive);
        EXPECT_EQ(f.end, c.end);
        EXPECT_EQ(f.status, c.status);
        // The table has no body for this row; its 600 bytes are checked by count alone.
        if (std::string(c.name) == "closed at 600 of 1000") {
            EXPECT_EQ(f.body.size(), 600u);  // the reader stops at the close; the entry sees it short
        } else {
            EXPECT_EQ(f.body, c.body);
        }
    }
}

TEST(HttpRequest, RefusedConnectionIsAnError) {
    int port;
    {
        CaptureServer gone;  // a port that was just free
        port = gone.port();
    }
    Fetched f = Fetch("http://127.0.0.1:" + std::to_string(port) + "/x");
    // The refusal may be noticed while connecting or while sending, so both codes are accepted.
    EXPECT_TRUE(f.send == HTTP_SEND_ERROR || f.send == HTTP_CONNECT_FAILED) << f.send;
}

TEST(HttpRequest, ReadBodyBeforeResponseAndWithoutTransfer) {
    http_transfer *t = HTTP_NewTransfer(0);
    char block[16];
    // Starts at 5 so that the 0 expected below proves the call wrote it even though it failed.
    size_t got = 5;
    EXPECT_EQ(HTTP_ReadBody(t, block, sizeof(block), 1, &got), HTTP_NOT_PARSED);
    EXPECT_EQ(got, 0u);
    // The transfer is still without a response, yet the code differs from the one above: the
    // buffer size is checked before the transfer's state.
    EXPECT_EQ(HTTP_ReadBody(t, block, 1, 1, &got), HTTP_BAD_BUFFER_SIZE);
    EXPECT_EQ(HTTP_SetVerb(t, 1), HTTP_UNKNOWN_VERB);
    EXPECT_EQ(HTTP_FreeTransfer(&t), HTTP_OK);
    // The first call left t null, so a second free is a reported error and not a double release.
    EXPECT_EQ(HTTP_FreeTransfer(&t), HTTP_NO_TRANSFER);
    EXPECT_EQ(HTTP_SendRequest(nullptr, "http://127.0.0.1/", "UA", nullptr, 0, 0, 1, 0), HTTP_NO_TRANSFER);
}

// The parser must take the whole text: four numbers up to 255 with single dots, and no spaces,
// extra digits or trailing characters.
TEST(HttpAddress, DottedFourPartsParsedStrictly) {
    struct Case {
        const char *text;
        bool ok;
        unsigned char bytes[4];
    } cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},   {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},       {"256.0.0.1", false, {}},
        {"1.2.3", false, {}},                  {"1.2.3.4.5", false, {}},
        {"0127.0.0.1", false, {}},             {"1..2.3", false, {}},
        {"1.2.3.4x", false, {}},               {" 1.2.3.4", false, {}},
        {"1.2.3.", false, {}},                 {"", false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[4] = {9, 9, 9, 9};
        EXPECT_EQ(HTTP_ParseIPv4(c.text, std::strlen(c.text), out), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::memcmp(out, c.bytes, 4), 0);
        }
    }
}

// Sizes are hexadecimal and anything after a semicolon is ignored: "ff;name=value" is 255. The
// limit applies to the value and not to the digit count: "0000000010" is 16 and FFFFFFFF is
// accepted, while 100000000, one more than FFFFFFFF, fails.
TEST(HttpChunks, SizeLines) {
    struct Case {
        const char *line;
        int code;
        long size;
    } cases[] = {
        {"5", HTTP_OK, 5},           {"0", HTTP_OK, 0},          {"ff;name=value", HTTP_OK, 255},
        {"0000000010", HTTP_OK, 16}, {"FFFFFFFF", HTTP_OK, 0xffffffffL},
        {"100000000", HTTP_CHUNK_READ_FAILED, 0}, {"", HTTP_CHUNK_READ_FAILED, 0},
        {"zz", HTTP_CHUNK_READ_FAILED, 0},         {"5 x", HTTP_CHUNK_READ_FAILED, 0},
        {"-5", HTTP_CHUNK_READ_FAILED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        long size = -1;
        EXPECT_EQ(HTTP_ParseChunkLine(c.line, std::strlen(c.line), &size), c.code);
        // The size is compared only on success; what it holds after an error is not part of the
        // test.
        if (c.code == HTTP_OK) {
            EXPECT_EQ(size, c.size);
        }
    }
}

}  // namespace
