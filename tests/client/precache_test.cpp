// Tests of the map download: which names it takes, the address it builds, the download path through a
// stand-in entry and through the real entry against loopback HTTP servers
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/connect.h"
#include "client/keys.h"
#include "client/precache.h"
#include "client_fixture.h"
#include "core/strings.h"
#include "engine/cmd.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "game/server/server.h"
#include "render/rmain.h"
#include "tests/support/httpservers.h"

namespace {

// The map report's keys come from the world entity; a number the map gives as text that is no
// finite number stays unset.
TEST(WorldKeys, AreReadFromTheWorldEntityOnly) {
    // The second row gives "nan" and 1e300. The latter is a finite double but lies beyond a
    // float's largest value of about 3.4e38, so both keys must stay unset with a value of 0. In
    // the third row the sky belongs to a light, the second entity, and must not be picked up.
    const struct {
        const char *entities;
        const char *sky, *fog;
        int skyfog_set, water_set, clip_set;
        float skyfog, water, clip;
    } cases[] = {
        {"{ \"classname\" \"worldspawn\" \"sky\" \"redsun\" \"_fog\" \"0.05 0.3 0.3 0.3\" \"skyfog\" \"0.5\" "
         "\"wateralpha\" \"0.4\" \"sound_clipdistance\" \"2000\" }",
         "redsun", "0.05 0.3 0.3 0.3", 1, 1, 1, 0.5f, 0.4f, 2000},
        {"{ \"classname\" \"worldspawn\" \"wateralpha\" \"nan\" \"skyfog\" \"1e300\" }", "", "", 0, 0, 0, 0, 0, 0},
        {"{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"light\" \"sky\" \"other\" }", "", "", 0, 0, 0, 0, 0, 0},
        {nullptr, "", "", 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entities ? c.entities : "(none)");
        // Set to all ones beforehand, so that the 0 found in decided below can only come from
        // CL_ReadWorldKeys.
        water_vis_state = {1, 1, 1};
        CL_ReadWorldKeys(c.entities);
        EXPECT_STREQ(cl_world_keys.sky, c.sky);
        EXPECT_STREQ(cl_world_keys.fog, c.fog);
        EXPECT_EQ(cl_world_keys.skyfog.set, c.skyfog_set);
        EXPECT_EQ(cl_world_keys.water.set, c.water_set);
        EXPECT_EQ(cl_world_keys.sound_clip.set, c.clip_set);
        EXPECT_FLOAT_EQ(cl_world_keys.skyfog.value, c.skyfog);
        EXPECT_FLOAT_EQ(cl_world_keys.water.value, c.water);
        EXPECT_FLOAT_EQ(cl_world_keys.sound_clip.value, c.clip);
        // No row gives a lava key, and the first row's wateralpha must not spill over into lava.
        EXPECT_EQ(cl_world_keys.lava.set, 0);
        EXPECT_EQ(water_vis_state.decided, 0) << "each level decides its water-vis anew";
    }
}

// GoogleTest finds PrintTo by the argument's type and shows the name in a failure instead of the
// raw bytes of the struct.
struct NameCase {
    const char *name;
    int allowed;
    friend void PrintTo(const NameCase &c, std::ostream *out) { *out << c.name; }
};

class DownloadNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(DownloadNameTest, TakesOnlyPlainNamesOfItsKinds) {
    EXPECT_EQ(CL_DownloadNameAllowed(GetParam().name), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Download, DownloadNameTest,
    testing::Values(NameCase{"maps/e1m1.bsp", 1}, NameCase{"progs/player.mdl", 1}, NameCase{"progs/s_light.spr", 1},
                    NameCase{"sound/misc/null-1.wav", 1}, NameCase{"locs/dm3.loc", 1}, NameCase{"maps/.bsp", 0},
                    NameCase{"maps/../../etc/passwd.bsp", 0}, NameCase{"/maps/e1m1.bsp", 0},
                    NameCase{"*1", 0}, NameCase{"maps/e1m1.bsp\r\nHost: x", 0}, NameCase{"maps/a b.bsp", 0},
                    NameCase{"maps/e1m1.lit", 0}, NameCase{"progs.dat", 0}, NameCase{"sound/x.mdl", 0},
                    NameCase{"maps\\e1m1.bsp", 0}, NameCase{"", 0}));

// This check covers names a server sends, which is a wider set than the names that may be
// downloaded: here *3 passes, while the download check refuses *1.
struct SafeCase {
    const char *name;
    int safe;
    friend void PrintTo(const SafeCase &c, std::ostream *out) { *out << c.name; }
};

class ServerNameTest : public testing::TestWithParam<SafeCase> {};

TEST_P(ServerNameTest, KeepsNamesInsideTheGameFolders) {
    EXPECT_EQ(CL_ServerNameIsSafe(GetParam().name), GetParam().safe);
}

// Two dots count only as a whole path component: a..b/c.wav passes, but sound/.. and progs/../../x
// do not. A leading slash, a colon and a backslash are refused as well, since each can start or
// divide a path on some platform.
INSTANTIATE_TEST_SUITE_P(Precache, ServerNameTest,
                         testing::Values(SafeCase{"maps/start.bsp", 1}, SafeCase{"*3", 1}, SafeCase{"a..b/c.wav", 1},
                                         SafeCase{"../x.mdl", 0}, SafeCase{"progs/../../x", 0},
                                         SafeCase{"/etc/x", 0}, SafeCase{"c:x", 0}, SafeCase{"a\\b", 0},
                                         SafeCase{"sound/..", 0}));

struct UrlCase {
    const char *site, *name, *url;  // url null: refused
    friend void PrintTo(const UrlCase &c, std::ostream *out) { *out << c.site << " " << c.name; }
};

// The URL case keeps only the pointer from c_str(), so the string has to live at namespace scope
// for the whole run. Its 1100 characters cannot fit the 1024-byte buffer of the test, whatever the
// site.
const std::string long_name(1100, 'a');

class DownloadUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(DownloadUrlTest, BuildsAnEncodedAddressOrRefuses) {
    char url[1024];
    const int built = CL_BuildDownloadUrl(url, sizeof(url), GetParam().site, GetParam().name);
    // After a refusal only the return value is checked; the buffer's content is not part of the
    // contract tested here.
    if (!GetParam().url) {
        EXPECT_EQ(built, 0);
        return;
    }
    ASSERT_EQ(built, 1);
    EXPECT_STREQ(url, GetParam().url);
}

// A site's trailing slash is not doubled. Bytes outside the plain set become a percent sign and
// two upper-case hex digits: a space gives %20, the percent sign itself %25, the byte 0xE9 gives
// %E9, while the slashes of the name stay as they are. A line break in the site or in the name is
// refused and not encoded, and so is an empty site.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadUrlTest,
    testing::Values(UrlCase{"127.0.0.1/files", "maps/e1m1.bsp", "http://127.0.0.1/files/maps/e1m1.bsp"},
                    UrlCase{"127.0.0.1/", "maps/e1m1.bsp", "http://127.0.0.1/maps/e1m1.bsp"},
                    UrlCase{"127.0.0.1", "maps/a b%.bsp", "http://127.0.0.1/maps/a%20b%25.bsp"},
                    UrlCase{"127.0.0.1", "maps/\xe9.bsp", "http://127.0.0.1/maps/%E9.bsp"},
                    UrlCase{"127.0.0.1\r\nX: y", "maps/e1m1.bsp", nullptr},
                    UrlCase{"127.0.0.1", "maps/e1m1.bsp\n", nullptr}, UrlCase{"", "maps/e1m1.bsp", nullptr},
                    UrlCase{"127.0.0.1", long_name.c_str(), nullptr}));

// The stand-in entry copies a prepared file, or fails a given number of times first.
std::string stand_in_source;
int stand_in_calls;
// Counts down on each call, and on below zero. Set to 1, the first call fails and the second
// copies the file.
int stand_in_failures;
std::string stand_in_url;

// Has the signature of the download hook: returns 1 with the file written to path, or 0 on
// failure, with the code for the console message in status.
int CopyingDownload(const char *, const char *url, const char *path, int (*progress)(int), int *total, int *status) {
    stand_in_calls++;
    stand_in_url = url;
    if (stand_in_failures-- > 0) {
        *status = 7;
        return 0;
    }
    const std::string bytes = ReadWholeFile(stand_in_source);
    *total = static_cast<int>(bytes.size());
    // A nonzero answer from progress means cancel, so the function leaves before anything is
    // written.
    if (progress(static_cast<int>(bytes.size())))
        return 0;
    // The path is the one the caller chose, which is the temporary name; moving the file to its
    // final name is left to CL_HttpDownloadFile.
    WriteWholeFile(path, bytes);
    *status = 200;
    return 1;
}

// Points the game folder at a temporary directory and swaps the download hook for CopyingDownload,
// so these tests need no network. The replaced state is global, so TearDown has to put it back or
// later tests would inherit it.
class DownloadTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // With a local server running the download is refused before the hook is reached, so it
        // has to be off here.
        sv.active = 0;
        String_Copy(fs_game_folder, folder.path().c_str(), sizeof(fs_game_folder));
        std::filesystem::create_directories(folder.file("maps"));
        stand_in_source = folder.file("source.bsp");
        WriteWholeFile(stand_in_source, "BSP bytes");
        stand_in_calls = stand_in_failures = 0;
        saved_entry = precache_hooks;
        precache_hooks.download_to_file = CopyingDownload;
        Cvar_SetDirect(&hn_download_http_url, "127.0.0.1/files");
    }
    void TearDown() override {
        precache_hooks = saved_entry;
        Cvar_SetDirect(&hn_download_http_url, "");
        fs_game_folder[0] = 0;
        ClientTest::TearDown();
    }
    TempDir folder;
    Precache_Hooks saved_entry = {};
};

TEST_F(DownloadTest, PutsTheFileInPlace) {
    EXPECT_EQ(CL_HttpDownloadFile("maps/e1m1.bsp"), 1);
    EXPECT_EQ(ReadWholeFile(folder.file("maps/e1m1.bsp")), "BSP bytes");
    // The temporary file is gone because it took the final name, not because a copy was made
    // beside it.
    EXPECT_FALSE(std::filesystem::exists(folder.file("maps/e1m1.bsp.tmp")));
    EXPECT_EQ(stand_in_url, "http://127.0.0.1/files/maps/e1m1.bsp");
    // An empty name marks that no download is in progress any more.
    EXPECT_EQ(cls.download.name[0], 0);
    EXPECT_NE(TestConsole_Text().find("HTTP download success: \"maps/e1m1.bsp\""), std::string::npos);
}

TEST_F(DownloadTest, RetriesOnceAndNoMore) {
    stand_in_failures = 1;
    EXPECT_EQ(CL_HttpDownloadFile("maps/e1m1.bsp"), 1);
    EXPECT_EQ(stand_in_calls, 2);
    stand_in_calls = 0;
    stand_in_failures = 5;
    EXPECT_EQ(CL_HttpDownloadFile("maps/e1m2.bsp"), 0);
    EXPECT_EQ(stand_in_calls, 2);
    EXPECT_FALSE(std::filesystem::exists(folder.file("maps/e1m2.bsp.tmp")));
    EXPECT_NE(TestConsole_Text().find("HTTP download failed (7): \"maps/e1m2.bsp\""), std::string::npos);
}

TEST_F(DownloadTest, AnEmptyFileCountsAsFailed) {
    WriteWholeFile(stand_in_source, "");
    EXPECT_EQ(CL_HttpDownloadFile("maps/e1m1.bsp"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.file("maps/e1m1.bsp")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("maps/e1m1.bsp.tmp")));
}

TEST_F(DownloadTest, RefusedWithoutTryingTheEntry) {
    // Each row breaks one condition and leaves the others in order: the name, then the site, then
    // the absence of a local server.
    struct Case {
        const char *name, *site;
        int local_server;
    } cases[] = {
        {"../maps/e1m1.bsp", "127.0.0.1", 0},
        {"maps/e1m1.bsp", "", 0},
        {"maps/e1m1.bsp", "127.0.0.1", 1},
    };
    for (const Case &c : cases) {
        Cvar_SetDirect(&hn_download_http_url, c.site);
        sv.active = c.local_server;
        EXPECT_EQ(CL_HttpDownloadFile(c.name), 0) << c.name;
        // The counter is not reset between rows, so a call made in an earlier row would show here
        // too.
        EXPECT_EQ(stand_in_calls, 0) << c.name;
    }
    sv.active = 0;
}

TEST_F(DownloadTest, WithoutAnEntryTheDownloadIsNotAvailable) {
    // A null hook is a supported state: the function checks it before calling and prints a
    // message.
    precache_hooks.download_to_file = nullptr;
    EXPECT_EQ(CL_HttpDownloadFile("maps/e1m1.bsp"), 0);
    EXPECT_NE(TestConsole_Text().find("download not available"), std::string::npos);
}


// The real download entry against servers on 127.0.0.1: the download runs host frames while it
// waits, and those frames may neither read from the server nor send to it.
std::vector<std::string> entry_paths;
// RecordingEntry has to match the hook's plain signature and has no argument for the function it
// wraps, so the pointer is kept in a global.
int (*real_entry)(const char *, const char *, const char *, int (*)(int), int *, int *);
int nested_frames;
int nested_frame_errors;

// Notes the path and passes the call on unchanged, so the tests see how often and with which file
// name the real download is started.
int RecordingEntry(const char *agent, const char *url, const char *path, int (*progress)(int), int *total,
                   int *status) {
    entry_paths.push_back(path);
    return real_entry(agent, url, path, progress, total, status);
}

// The host's frame as the program fills it: a client read and send. A read here would parse a new
// block while the download's own block is half read.
void ClientExchange() {
    nested_frames++;
    // The abort is counted and then thrown on, so that the host still handles it as it would in
    // the program; swallowing it here would hide the effect on the download.
    try {
        CL_SendCmd();
        CL_ReadFromServer(0, 0.1);
    } catch (const Host_AbortFrame &) {
        nested_frame_errors++;
        throw;
    }
}

// Keeps the real download hook behind RecordingEntry and makes the host's frames run
// ClientExchange, so that a test can see what happens while a download waits.
class LoopbackDownloadTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        sv.active = 0;
        String_Copy(fs_game_folder, game.path().c_str(), sizeof(fs_game_folder));
        saved_entry = precache_hooks;
        saved_host = host_hooks;
        // Has to be read before the next line installs RecordingEntry, or the wrapper would call
        // itself without end.
        real_entry = precache_hooks.download_to_file;
        precache_hooks.download_to_file = RecordingEntry;
        host_hooks.exchange = ClientExchange;
        entry_paths.clear();
        nested_frames = nested_frame_errors = 0;
    }
    void TearDown() override {
        precache_hooks = saved_entry;
        host_hooks = saved_host;
        Cvar_SetDirect(&hn_download_http_url, "");
        // One test marks the client connected although no connection exists, so the state is reset
        // before the base class tears down.
        cls.client_state = CLIENT_DISCONNECTED;
        fs_game_folder[0] = 0;
        ClientTest::TearDown();
    }
    // The path goes into the site address and so ahead of the file name: with "/drip" the request
    // is for /drip/maps/drip.bsp, which is how a test picks the kind of answer it wants from the
    // plain server.
    void UseSite(int port, const std::string &path) {
        Cvar_SetDirect(&hn_download_http_url, ("127.0.0.1:" + std::to_string(port) + path).c_str());
    }
    // Two folders keep the sides apart: the server hands out files from site, and downloads land
    // in game.
    TempDir game, site;
    Precache_Hooks saved_entry = {};
    Host_Hooks saved_host = {};
};

TEST_F(LoopbackDownloadTest, AFileFromTheSiteLandsThroughItsTemporaryName) {
    std::filesystem::create_directories(site.file("maps"));
    // The pattern makes lost, repeated or swapped pieces show. The first term repeats after 256
    // bytes, but i / 251 shifts it: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 once cut
    // to eight bits.
    std::string bytes(200000, 0);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteWholeFile(site.file("maps/far.bsp"), bytes);
    FixtureServer server({"static", site.path()});
    ASSERT_EQ(server.error(), "");
    UseSite(server.port(), "");

    EXPECT_EQ(CL_HttpDownloadFile("maps/far.bsp"), 1);
    EXPECT_EQ(ReadWholeFile(game.file("maps/far.bsp")), bytes);
    ASSERT_EQ(entry_paths.size(), 1u);
    EXPECT_EQ(entry_paths[0], game.file("maps/far.bsp.tmp"));
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/far.bsp.tmp")));
    EXPECT_NE(TestConsole_Text().find("HTTP download success: \"maps/far.bsp\""), std::string::npos);

    // A file the site lacks fails, retried once, and leaves nothing behind.
    EXPECT_EQ(CL_HttpDownloadFile("maps/none.bsp"), 0);
    // One call from the download above and two from this one.
    EXPECT_EQ(entry_paths.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/none.bsp")));
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/none.bsp.tmp")));
}

// Both answers must end in the same clean state as a failure the entry reports: no final file, no
// temporary file and no download name left in the client.
TEST_F(LoopbackDownloadTest, AnEmptyOrSilentAnswerFailsAndLeavesNoFile) {
    FixtureServer server({"plain"});
    ASSERT_EQ(server.error(), "");
    // "headerstall" accepts the request and never answers: the download ends on its time-out.
    for (const char *kind : {"/empty", "/headerstall"}) {
        UseSite(server.port(), kind);
        EXPECT_EQ(CL_HttpDownloadFile("maps/e1m1.bsp"), 0) << kind;
        EXPECT_FALSE(std::filesystem::exists(game.file("maps/e1m1.bsp"))) << kind;
        EXPECT_FALSE(std::filesystem::exists(game.file("maps/e1m1.bsp.tmp"))) << kind;
        EXPECT_EQ(cls.download.name[0], 0) << kind;
    }
}

TEST_F(LoopbackDownloadTest, HostFramesRunButTheClientNeitherReadsNorSends) {
    FixtureServer server({"plain"});
    ASSERT_EQ(server.error(), "");
    UseSite(server.port(), "/drip");  // 3000 bytes in three parts 0.2 s apart
    // Connected without a connection: a read or a send in a nested frame would fail loudly.
    cls.client_state = CLIENT_CONNECTED;
    // ClientExchange asks for reads with a step of 0.1, so a read that was carried out could move
    // the client's clock; the time must be the same after the download.
    const double time_before = cl.time;
    key_last_pressed = K_ESCAPE;  // pressed before the download: not an answer to it

    EXPECT_EQ(CL_HttpDownloadFile("maps/drip.bsp"), 1);
    // Without this check the next one could pass simply because no frame ran during the download.
    EXPECT_GT(nested_frames, 0);
    EXPECT_EQ(nested_frame_errors, 0);
    EXPECT_EQ(cl.time, time_before);
    EXPECT_EQ(TestConsole_Text().find("Host_Error"), std::string::npos) << TestConsole_Text();
}

// Stands in for the user pressing Escape in a host frame, that is, after the download has started.
// The same key set before the start is ignored, as the test above shows.
void PressEscape() {
    key_last_pressed = K_ESCAPE;
}

TEST_F(LoopbackDownloadTest, EscapeDuringTheDownloadCancelsIt) {
    FixtureServer server({"plain"});
    ASSERT_EQ(server.error(), "");
    UseSite(server.port(), "/drip");
    // Replaces ClientExchange for this test; TearDown restores the hooks saved in SetUp.
    host_hooks.exchange = PressEscape;

    EXPECT_EQ(CL_HttpDownloadFile("maps/drip.bsp"), 0);
    EXPECT_NE(TestConsole_Text().find("HTTP download failed"), std::string::npos) << TestConsole_Text();
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/drip.bsp")));
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/drip.bsp.tmp")));
}

TEST_F(LoopbackDownloadTest, DisconnectDuringTheDownloadAbortsIt) {
    FixtureServer server({"plain"});
    ASSERT_EQ(server.error(), "");
    UseSite(server.port(), "/drip");
    // Typed while the download runs: the download's own host frame runs it.
    Cbuf_AddText("disconnect\n");

    EXPECT_EQ(CL_HttpDownloadFile("maps/drip.bsp"), 0);
    // A disconnect is reported as an abort, unlike Escape, which is reported as a failed download.
    // Both leave no file behind.
    EXPECT_NE(TestConsole_Text().find("HTTP download abort"), std::string::npos) << TestConsole_Text();
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/drip.bsp")));
    EXPECT_FALSE(std::filesystem::exists(game.file("maps/drip.bsp.tmp")));
    EXPECT_EQ(cls.download.name[0], 0);
}

}  // namespace

namespace {

// Builds the message a server opens a level with: the protocol, 2 as the number of players, a zero
// byte, the title, the model names and the sound names. Each list of names ends with an empty
// string, so the last one stands for an empty sound list. The first model is the map, which does
// not exist.
std::vector<uint8_t> ServerInfo(int model_names) {
    ServerBlock block;
    MSG_PutByte(&block.buffer, svc_serverinfo);
    MSG_PutLong(&block.buffer, PROTOCOL_EXTENDED);
    MSG_PutByte(&block.buffer, 2);
    MSG_PutByte(&block.buffer, 0);
    MSG_PutString(&block.buffer, "Title");
    for (int i = 0; i < model_names; i++)
        MSG_PutString(&block.buffer, i == 0 ? "maps/missing.bsp" : ("progs/m" + std::to_string(i) + ".mdl").c_str());
    MSG_PutString(&block.buffer, "");
    MSG_PutString(&block.buffer, "");
    // Takes just the bytes written so far, not the whole block behind the buffer.
    return std::vector<uint8_t>(block.data.begin(), block.data.begin() + block.buffer.current_size);
}

struct SetupCase {
    const char *name;
    int model_names;
    float developer;
    bool warns;
    friend void PrintTo(const SetupCase &c, std::ostream *out) { *out << c.name; }
};

// Needs the client set-up and a parameter at once, hence the second base class; TestWithParam
// would bring its own test base.
class ServerSetupTest : public ClientTest, public testing::WithParamInterface<SetupCase> {
protected:
    void TearDown() override {
        // The cases change this global setting, so it goes back to 1 for the tests that follow.
        Cvar_SetDirect(&developer, "1");
        ClientTest::TearDown();
    }
};

TEST_P(ServerSetupTest, AMissingMapStopsThePrecacheAfterTheLimitWarning) {
    const SetupCase &c = GetParam();
    sv.active = 0;
    Cvar_SetDirectNumber(&developer, c.developer);
    // An empty result means that parsing raised no error: a missing map is reported in the console
    // and stops the precache, but does not count as a bad message.
    ASSERT_EQ(Parse(ServerInfo(c.model_names)), "");
    const std::string log = TestConsole_Text();
    EXPECT_NE(log.find("Model maps/missing.bsp not found"), std::string::npos) << log;
    // Compares presence with expectation, so an unexpected warning fails the test as well as a
    // missing one.
    EXPECT_EQ(log.find("256 models exceeds standard limit of 256.") != std::string::npos, c.warns) << log;
    EXPECT_STREQ(cl.model_name, "missing");
    EXPECT_STREQ(cl.level_title, "Title");
    EXPECT_EQ(cl.maxclients, 2);
    EXPECT_EQ(cl.world_model, nullptr);
}

// The number in the warning is one more than the names sent: 255 names give 256 and a warning, 254
// give 255 and none. The warning also needs developer at 2; at 1 the same 255 names pass quietly.
INSTANTIATE_TEST_SUITE_P(Precache, ServerSetupTest,
                         testing::Values(SetupCase{"UnderTheLimit", 254, 2, false},
                                         SetupCase{"AtTheLimit", 255, 2, true},
                                         SetupCase{"AtTheLimitQuietly", 255, 1, false}));

// Unlike a missing map, too long a list is an error that ends the parsing, and Parse returns its
// text.
TEST_F(ClientTest, TooManyModelsIsRefused) {
    sv.active = 0;
    EXPECT_EQ(Parse(ServerInfo(2048)), "Server sent too many model precaches");
}

}  // namespace
