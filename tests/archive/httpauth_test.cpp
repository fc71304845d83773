// Tests of HTTP authentication: MD5, Base64, Digest answers, and real servers
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/download.h"
#include "archive/http.h"
#include "archive/httpauth.h"
#include "core/hooks.h"
#include "tests/support/httpservers.h"
#include "tests/support/support.h"

namespace {

TEST(HttpAuthDigests, Md5OfTheReferenceTexts) {
    // MD5 adds one marker byte and an 8-byte length, then fills up to 64-byte blocks. 55 bytes of
    // text just fit in one block (55 + 1 + 8 = 64), 56 need a second one, and 64 fill a block so
    // that the padding stands alone in the next.
    struct Case {
        std::string text;
        const char *hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Lengths around the block's padding boundary.
        {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
        {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
        {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Room for 32 hexadecimal digits and the closing zero.
        char out[33];
        HTTP_MD5Hex(c.text.data(), c.text.size(), out);
        EXPECT_STREQ(out, c.hex);
    }
}

TEST(HttpAuthDigests, Base64WithPadding) {
    // The rows cover each remainder by three: 3 characters need no padding, 4 and 19 characters
    // need two signs, and 5 need one.
    struct Case {
        const char *text, *encoded;
    } cases[] = {
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"u:p", "dTpw"},
        {"us:p", "dXM6cA=="},
        {"use:p", "dXNlOnA="},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HTTP_Base64Encode(c.text, std::strlen(c.text)), c.encoded) << c.text;
}

TEST(HttpAuthDigests, DigestResponseOfThePublishedExample) {
    char ha1[33], ha2[33], response[33];
    // HA1 is the MD5 of user, realm and password joined by colons. It stays in ha1 because all the
    // later steps of this test build on it.
    HTTP_DigestHA1("Mufasa", "testrealm@host.com", "Circle Of Life", false, nullptr, nullptr, ha1);
    // 19 is the length of the text: 4 for "GET:" and 15 for the path. HA2 is the MD5 of the method
    // and the path.
    HTTP_MD5Hex("GET:/dir/index.html", 19, ha2);
    // With a qop the answer is the MD5 of HA1, nonce, count, client nonce, qop and HA2, joined by
    // colons.
    HTTP_DigestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", ha2, response);
    EXPECT_STREQ(response, "6629fae49393a05397450978507c4ef1");
    // The short form without qop, and the -sess form of HA1.
    HTTP_DigestResponse(ha1, "n", "00000001", "c", "", ha2, response);
    char expected[33];
    // Without a qop only HA1, the nonce and HA2 are joined, so the count and client nonce passed
    // above must not affect the answer.
    std::string joined = std::string(ha1) + ":n:" + ha2;
    HTTP_MD5Hex(joined.data(), joined.size(), expected);
    EXPECT_STREQ(response, expected);
    char sess[33];
    HTTP_DigestHA1("Mufasa", "testrealm@host.com", "Circle Of Life", true, "n", "c", sess);
    // The -sess form hashes the plain HA1 again with the nonce and the client nonce, which is why
    // it was written to a buffer of its own and ha1 is still the plain value here.
    joined = std::string(ha1) + ":n:c";
    HTTP_MD5Hex(joined.data(), joined.size(), expected);
    EXPECT_STREQ(sess, expected);
}

TEST(HttpAuthDigests, ChallengeParametersAndQop) {
    // The line is built to mislead a simple search. The realm has a comma inside its quotes, and
    // cnonce stands before nonce and contains its name, so a substring match would return "wrong".
    const std::string line = "Digest realm=\"a, b\", cnonce=\"wrong\", nonce=\"n1\", qop=\"auth-int,auth\", algorithm=MD5-sess";
    struct Case {
        const char *name;
        bool found;
        const char *value;
    } cases[] = {
        {"realm", true, "a, b"}, {"nonce", true, "n1"}, {"ALGORITHM", true, "MD5-sess"},
        {"qop", true, "auth-int,auth"}, {"opaque", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string value;
        // Names match without regard to case, as the ALGORITHM row shows. When the name is absent
        // the value stays empty.
        EXPECT_EQ(HTTP_ChallengeParam(line.data(), line.size(), c.name, &value), c.found);
        EXPECT_EQ(value, c.value);
    }
    // "auth" is chosen wherever it stands in the list, and "auth-int" must not be mistaken for it.
    // An offer without "auth" is returned as it is, even an unknown word.
    struct Qop {
        const char *offered, *chosen;
    } qops[] = {{"auth", "auth"}, {"auth-int,auth", "auth"}, {"auth, auth-int", "auth"}, {"auth-int", "auth-int"},
                {"other", "other"}};
    for (const Qop &q : qops)
        EXPECT_EQ(HTTP_ChooseQop(q.offered), q.chosen) << q.offered;
}

TEST(HttpAuthDigests, ClientNonceComesFromTheSystemAndLeavesTheGameGenerator) {
    std::srand(1234);
    int first = std::rand();
    int second = std::rand();
    // The same seed replays the same sequence, so the next two numbers are known to be first and
    // second.
    std::srand(1234);
    EXPECT_EQ(std::rand(), first);
    char a[33], b[33];
    ASSERT_TRUE(HTTP_MakeCnonce(a));
    ASSERT_TRUE(HTTP_MakeCnonce(b));
    // This holds only if neither call above drew from rand or called srand; a single draw would
    // move the sequence on.
    EXPECT_EQ(std::rand(), second);  // not reseeded in between
    EXPECT_EQ(std::strlen(a), 32u);
    // strspn counts the leading characters from the set, so 32 means that the whole text is
    // lowercase hexadecimal.
    EXPECT_EQ(std::strspn(a, "0123456789abcdef"), 32u);
    EXPECT_STRNE(a, b);
}

TEST(HttpAuthSettings, TypesAndCredentials) {
    http_transfer *t = HTTP_NewTransfer(0);
    EXPECT_EQ(HTTP_SetAuthType(t, 4), HTTP_AUTH_UNSUPPORTED);
    EXPECT_EQ(HTTP_SetAuthType(t, HTTP_AUTH_DIGEST), HTTP_OK);
    EXPECT_STREQ(t->auth_word, "digest");
    // Sixteen characters is the longest user name accepted, and seventeen are refused for either
    // part. A quote or a line end is refused with the same HTTP_TOO_LONG: a quote would end a
    // quoted header value early, and a line end would start a new header.
    EXPECT_EQ(HTTP_SetCredentials(t, "sixteen-chars-ok", "p"), HTTP_OK);
    EXPECT_EQ(HTTP_SetCredentials(t, "seventeen-chars-x", "p"), HTTP_TOO_LONG);
    EXPECT_EQ(HTTP_SetCredentials(t, "u", "seventeen-chars-x"), HTTP_TOO_LONG);
    EXPECT_EQ(HTTP_SetCredentials(t, "u\"x", "p"), HTTP_TOO_LONG);
    EXPECT_EQ(HTTP_SetCredentials(t, "u", "p\r\nX: y"), HTTP_TOO_LONG);
    HTTP_FreeTransfer(&t);
}

// Runs the front end on an argument line into memory; its printed text goes to *out.
struct FrontRun {
    int code;
    unsigned status;
    std::string body, out;
};
FrontRun RunFrontEnd(const std::string &line) {
    download_job job{};
    std::strcpy(job.user_agent, "UA");
    // A non-null block asks for the body in memory; it starts as a single zero byte. The pointer
    // is read back from the job after the run and freed there.
    job.memory = static_cast<char *>(std::calloc(1, 1));
    Core_ParseArgLine(&job.args, line.c_str());
    // Drops console text from earlier runs, so that out holds this run's output only.
    TestConsole_Clear();
    testing::internal::CaptureStdout();
    FrontRun run;
    run.code = HTTP_FrontEnd(&job);
    // Joins standard output and the console text, so the search for passwords in RunCases covers
    // both.
    run.out = testing::internal::GetCapturedStdout() + TestConsole_Text();
    run.status = job.status;
    // Copies by length, since a body may contain zero bytes, and before the block is freed.
    run.body.assign(job.memory, job.memory_length);
    std::free(job.memory);
    return run;
}

struct ServerCase {
    const char *name;
    std::string switches;
    // HTTP_END on success; on a refused login the HTTP status itself, as with 401, or one of the
    // client's error codes.
    int code;
    unsigned status;
    const char *body;
};

void RunCases(const FixtureServer &server, const std::string &path, std::initializer_list<ServerCase> cases) {
    for (const ServerCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row runs with /v added, so the password checks below are made against the most
        // detailed output.
        FrontRun run = RunFrontEnd("anything /h:" + server.url(path) + " " + c.switches + " /v");
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.body, c.body);
        // Credentials are never printed.
        EXPECT_EQ(run.out.find("goodpass"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("badpass"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("sesspass"), std::string::npos) << run.out;
    }
}

TEST(HttpAuthServers, BasicAgainstNginx) {
    FixtureServer nginx({"nginx", "player", "goodpass"});
    ASSERT_GT(nginx.port(), 0) << nginx.error();
    // The configured scheme must be the one the server asks for. With Digest set against a Basic
    // challenge the run stops with HTTP_AUTH_MISMATCH, although the password is right. The page of
    // the 401 is not handed on as a body.
    RunCases(nginx, "/private/secret.txt",
             {
                 {"right", "/a:b /c:player:goodpass", HTTP_END, 200, "the secret text\n"},
                 {"wrong password", "/a:b /c:player:badpass", 401, 401, ""},
                 {"Digest configured, Basic asked", "/a:d /c:player:goodpass", HTTP_AUTH_MISMATCH, 401, ""},
                 {"no credentials", "", 401, 401, ""},
             });
}

TEST(HttpAuthServers, DigestAgainstApache) {
    // The fourth argument is the realm. Its space must survive from the challenge into the digest,
    // or the right password would be refused.
    FixtureServer apache({"apache", "player", "goodpass", "pell realm"});
    ASSERT_GT(apache.port(), 0) << apache.error();
    RunCases(apache, "/private/secret.txt",
             {
                 {"right", "/a:d /c:player:goodpass", HTTP_END, 200, "the secret text\n"},
                 {"wrong password", "/a:d /c:player:badpass", 401, 401, ""},
                 {"Basic configured, Digest asked", "/a:b /c:player:goodpass", HTTP_AUTH_MISMATCH, 401, ""},
             });
}

TEST(HttpAuthServers, DigestCasesOfTheScriptedServer) {
    FixtureServer plain({"plain"});
    ASSERT_GT(plain.port(), 0) << plain.error();
    // With a scheme configured, the client expects the first answer to be a challenge. A 200 at
    // once is therefore a mismatch, and its body is dropped. A challenge with an unsupported
    // algorithm or without a qop ends with a code of its own, and the status stays at 401.
    struct Case {
        const char *name, *path, *switches;
        int code;
        unsigned status;
        const char *body;
    } cases[] = {
        {"md5-sess in capitals, qop from a list", "/digest-sess", "/a:d /c:sessuser:sesspass", HTTP_END, 200,
         "granted"},
        {"md5-sess, wrong password", "/digest-sess", "/a:d /c:sessuser:badpass", 401, 401, ""},
        {"SHA algorithm", "/digest-sha", "/a:d /c:u:goodpass", HTTP_DIGEST_BAD_ALGORITHM, 401, ""},
        {"no qop", "/digest-noqop", "/a:d /c:u:goodpass", HTTP_DIGEST_PARAM_MISSING, 401, ""},
        {"200 to the first request", "/echo", "/a:b /c:u:goodpass", HTTP_AUTH_MISMATCH, 200, ""},
        {"Digest asked, Basic configured", "/wantdigest", "/a:b /c:u:goodpass", HTTP_AUTH_MISMATCH, 401, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunCases(plain, c.path, {{c.name, c.switches, c.code, c.status, c.body}});
    }
}

TEST(HttpProxy, DownloadThroughTinyproxy) {
    FixtureServer proxy({"tinyproxy"});
    ASSERT_GT(proxy.port(), 0) << proxy.error();
    FixtureServer plain({"plain"});
    ASSERT_GT(plain.port(), 0) << plain.error();
    FrontRun run = RunFrontEnd("anything /h:" + plain.url("/chunked") + " /r:127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(run.code, HTTP_END);
    EXPECT_EQ(run.status, 200u);
    EXPECT_EQ(run.body, "hello");
    run = RunFrontEnd("anything /h:" + plain.url("/echo/through") + " /r:127.0.0.1:" + std::to_string(proxy.port()));
    EXPECT_EQ(run.code, HTTP_END);
    // The client sends a proxy the absolute address, but the echo shows only the path, so the
    // request passed through the proxy and was rewritten there.
    EXPECT_EQ(run.body.rfind("GET /echo/through HTTP/1.1\r\n", 0), 0u) << run.body;
    EXPECT_NE(run.body.find("\r\nUser-Agent: UA\r\n"), std::string::npos) << run.body;
}

TEST(HttpProxy, BasicProxyCredentials) {
    FixtureServer proxy({"plain"});  // answers absolute addresses as a proxy would
    ASSERT_GT(proxy.port(), 0) << proxy.error();
    struct Case {
        // The credentials go to HTTP_SetProxy and are separate from those that HTTP_SetCredentials
        // stores for the final server.
        const char *name, *user, *password;
        int send, receive;
        long status;
    } cases[] = {
        {"right", "puser", "ppass", HTTP_OK, HTTP_OK, 200},
        {"wrong", "puser", "wrong", HTTP_OK, HTTP_OK, 407},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        http_transfer *t = HTTP_NewTransfer(0);
        ASSERT_EQ(HTTP_SetProxy(t, "127.0.0.1", proxy.port(), c.user, c.password), HTTP_OK);
        // Names under .invalid never resolve, so the request can succeed only if the client
        // connects to the proxy without looking up the host itself.
        EXPECT_EQ(HTTP_SendRequest(t, "http://files.invalid/proxyauth", "UA", nullptr, 0, 0, 3, 0), c.send);
        long length = 0, status = 0;
        // A refusal by the proxy is not a transfer error: the call returns HTTP_OK and the 407 is
        // found in status.
        EXPECT_EQ(HTTP_ReceiveResponse(t, 3, &length, &status), c.receive);
        EXPECT_EQ(status, c.status);
        // Set in both rows, so it tells that credentials were sent and not that they were
        // accepted.
        EXPECT_EQ(t->auth_sent, 1);
        HTTP_FreeTransfer(&t);
    }
}

}  // namespace
