// Tests of demos: the file layout written and read, damaged files, reverse play, timedemo and the demo loop
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/packratops.h"
#include "client/demo.h"
#include "client_fixture.h"
#include "core/files.h"
#include "core/strings.h"
#include "engine/common.h"
#include "engine/filesystem.h"
#include "render/rpart.h"
#include "tests/support/support.h"

namespace {

// One block as the file holds it: length, three angles, the message.
// A length other than the message's size may be given for damaged blocks.
constexpr int64_t kOwnLength = INT64_MIN;
// The default length is a sentinel below the range of int32_t, so no damaged length a test writes
// can be taken for it. A message of 5 bytes gives 21 bytes with 5 in the first four; Block("\1",
// 0, 0, 0, -5) gives 17 bytes whose header claims -5.
std::string Block(const std::string &message, float pitch = 0, float yaw = 0, float roll = 0,
                  int64_t length = kOwnLength) {
    std::string bytes(16, '\0');
    const int32_t n = static_cast<int32_t>(length == kOwnLength ? static_cast<int64_t>(message.size()) : length);
    std::memcpy(&bytes[0], &n, 4);  // the test machines are little-endian, as the file is
    std::memcpy(&bytes[4], &pitch, 4);
    std::memcpy(&bytes[8], &yaw, 4);
    std::memcpy(&bytes[12], &roll, 4);
    return bytes + message;
}

// svc_time with the value, as the server writes it.
std::string TimeMessage(float seconds) {
    std::string bytes(1, static_cast<char>(svc_time));
    bytes.append(reinterpret_cast<const char *>(&seconds), 4);
    return bytes;
}

// Gives each test its own game folder and temporary folder and points the engine's file globals at
// them. Tests write a demo with WriteWholeFile, start it through Run, then pull its blocks with
// ReadAll. The search path holds the address of a member of this fixture, so it has to be cleared
// before the fixture is destroyed.
class DemoTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        SZ_Create(&received_message, DEMO_MAX_MESSAGE);
        String_Copy(fs_game_folder, game.path().c_str(), sizeof(fs_game_folder));
        String_Copy(search.folder, game.path().c_str(), sizeof(search.folder));
        fs_search_path = &search;
        String_Copy(fs_temp_folder, temp.path().c_str(), sizeof(fs_temp_folder));
        command_source = COMMAND_SOURCE_LOCAL;
        // With the index at -1 the demo loop is off. At 0 or above, the end of a demo would queue
        // a nextstartdemo line, as the demo loop test shows.
        cls.demo_index = -1;
    }
    // Undoes the globals while the folders and the search entry they refer to still exist. The
    // archive hook is dropped as well, so a test that needs an extractor has to install one
    // itself.
    void TearDown() override {
        CL_CloseConnection();
        demo_archive_hooks = {};
        fs_search_path = nullptr;
        fs_game_folder[0] = fs_temp_folder[0] = 0;
        SZ_Reset(&command_buffer);
        ClientTest::TearDown();
    }
    // Runs a command line; the console text it printed, or the recoverable error's text.
    std::string Run(const std::string &line) {
        // The console is cleared first, so the text returned belongs to this one line. When a
        // recoverable error is raised, its text is returned instead and the printed lines can
        // still be read from TestConsole_Text.
        TestConsole_Clear();
        const std::string error = HostErrorOf([&] { Cmd_RunLine(line.c_str(), COMMAND_SOURCE_LOCAL); });
        return error.empty() ? TestConsole_Text() : error;
    }
    // Reads messages as the frame does, each parsed; the server times of the blocks read.
    std::vector<float> ReadAll(int limit = 100) {
        // Stops at the first result other than 1, which means either that the demo has ended or
        // that the next block is not due yet; tests tell the two apart through cls.demo_playback.
        // The limit keeps a demo that goes on giving blocks from looping forever. A block without
        // svc_time would repeat the time of the block before it.
        std::vector<float> times;
        for (int i = 0; i < limit; i++) {
            if (CL_GetMessage() != 1)
                break;
            CL_ParseServerMessage(&server_text);
            times.push_back(static_cast<float>(cl.server_times[0]));
        }
        return times;
    }
    // The buffer's size gives the end of the text, so no terminating zero is needed.
    std::string Queued() {
        return std::string(reinterpret_cast<const char *>(command_buffer.data),
                           static_cast<size_t>(command_buffer.current_size));
    }
    TempDir game, temp;
    search_dir search = {};
};

TEST_F(DemoTest, DamagedBlocksEndPlaybackOrRaiseTheirError) {
    // 65536 bytes is the longest message accepted; the "too long" row adds one byte to reach the
    // error.
    const std::string full(65536, static_cast<char>(svc_nop));
    const struct {
        const char *name;
        std::string blocks;
        // This field and the next are compared only in rows without an error, since the loop moves
        // on as soon as the error text has been checked.
        int result;       // of the first read
        int playing;      // still playing after it
        const char *error;
    } cases[] = {
        {"longest", Block(full), 1, 1, ""},
        {"too long", Block(full + std::string(1, '\1')), 0, 1, "Demo message > MAX_VELK_MSGLEN"},
        {"empty block", Block(""), 0, 0, ""},
        {"negative", Block("\1", 0, 0, 0, -5), 0, 1, "Demo message of negative length -5 in damaged.dem"},
        {"cut message", Block("\1\1\1\1\1\1").substr(0, 19), 0, 0, ""},
        {"cut header", Block("\1").substr(0, 9), 0, 0, ""},
        {"no blocks", "", 0, 0, ""},
    };
    // Every row starts with a good track line, so playback begins normally and the damage is met
    // by the first read. In "cut message" the header promises 6 bytes, but 19 - 16 = 3 are left;
    // in "cut header" only 9 of the 16 header bytes exist. Both end playback quietly, while a bad
    // length raises an error.
    for (const auto &c : cases) {
        const std::string name = "damaged";
        WriteWholeFile(game.file(name + ".dem"), "-1\n" + c.blocks);
        ASSERT_EQ(Run("playdemo " + name), "Playing demo from " + name + ".dem.\n") << c.name;
        // No row expects -2, so a result left unset by the read would fail the comparison.
        int result = -2;
        const std::string error = HostErrorOf([&] { result = CL_GetMessage(); });
        EXPECT_EQ(error, c.error) << c.name;
        if (!error.empty())
            continue;  // the recoverable error ends playback through the host
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(cls.demo_playback, c.playing) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(received_message.current_size, 65536) << c.name;
        }
        // Closes what the "longest" row leaves playing, before the next row writes the same file
        // again.
        CL_EndDemoPlayback();
    }
}

// The track is read character by character up to the newline, and a minus sign anywhere makes the
// whole number negative. So "1-2" gathers the digits to 12 and gives -12, while an empty line
// gives 0. Too many digits wrap around instead of failing.
TEST_F(DemoTest, FirstLineGivesTheForcedTrack) {
    const struct {
        std::string line;
        int track;
        int block_read;  // the block after the line is found
    } cases[] = {
        {"5\n", 5, 1},     {"-1\n", -1, 1},  {"-12\n", -12, 1}, {"1-2\n", -12, 1},
        {"12", 12, 0},     {"", 0, 0},       {"\n", 0, 1},
        {"99999999999999999999\n", 1661992959, 1},  // the value modulo 2^32
    };
    for (const auto &c : cases) {
        // A block is added only after a finished line. Without the newline, the block's bytes
        // would be read as more of the track number, so those rows end with the file and expect no
        // block.
        const bool ends = c.line.empty() || c.line.back() != '\n';
        WriteWholeFile(game.file("track.dem"), c.line + (ends ? "" : Block(TimeMessage(3))));
        Run("playdemo track");
        EXPECT_EQ(cls.forcetrack, c.track) << c.line;
        EXPECT_EQ(ReadAll().size(), static_cast<size_t>(c.block_read)) << c.line;
        CL_EndDemoPlayback();
    }
}

TEST_F(DemoTest, APlayedDemoStopsAtTheEndOfItsStretchOfTheFile) {
    // A demo inside a pak: the bytes after its stretch belong to the next file.
    const std::string demo = "-1\n" + Block(TimeMessage(1));
    // The stretch is 3 bytes of track line plus a block of 16 + 5, 24 bytes in all. The file goes
    // on for another 21 bytes holding a complete block at time 2, so reading past the stretch
    // would show up as a second time in the list.
    WriteWholeFile(game.file("inside.dem"), demo + Block(TimeMessage(2)));
    FILE *file = std::fopen(game.file("inside.dem").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The open file has to be in place before the call, because CL_BeginPlayback is given only the
    // name and the length of the stretch.
    cls.demofile = file;
    CL_BeginPlayback("inside.dem", static_cast<int>(demo.size()));
    EXPECT_EQ(ReadAll(), std::vector<float>{1});
    EXPECT_EQ(cls.demo_playback, 0);
}

TEST_F(DemoTest, StopWritesTheDisconnectTrailer) {
    EXPECT_EQ(Run("record first"), "recording to " + game.file("first.dem") + "\n");
    // Three different angles make a swapped order in the block header visible.
    cl.viewangles[0] = 10, cl.viewangles[1] = 20, cl.viewangles[2] = 30;
    EXPECT_EQ(Run("stop"), "Completed demo first.dem, type \"showfile\" to open folder\n");
    // Nothing was connected while recording, so the file holds just the track line and the one
    // block that stop adds: a one-byte message under the current view angles.
    EXPECT_EQ(ReadWholeFile(game.file("first.dem")), "-1\n" + Block(std::string(1, '\2'), 10, 20, 30));
    EXPECT_EQ(Block("\2").size(), 17u);
    EXPECT_EQ(cls.demo_recording, 0);
    EXPECT_EQ(cls.demofile, nullptr);
    EXPECT_EQ(Run("stop"), "Not recording a demo.\n");
}

TEST_F(DemoTest, RecordAndPlayRefuseWhatTheyCannotDo) {
    const struct {
        const char *line;
        const char *printed;
        // Tells apart a command refused for its arguments from one that got further. playdemo with
        // a name turns the loop off before the name is checked, so even "../up" leaves -1;
        // playdemo without a name, and the refused record lines, leave 3.
        int loop_after;  // the demo loop's index, 3 before
    } cases[] = {
        {"record", "record <demoname> [<map> [cd track]]\n", 3},
        {"record a b c d", "record <demoname> [<map> [cd track]]\n", 3},
        {"record ../up", "Relative pathnames are not allowed.\n", 3},
        {"record sub/../../up", "Relative pathnames are not allowed.\n", 3},
        {"record /tmp/up", "Absolute pathnames are not allowed.\n", 3},
        {"record \\up", "Absolute pathnames are not allowed.\n", 3},
        {"playdemo", "playdemo <demoname> : plays a demo\n", 3},
        {"playdemo ../up", "Relative pathnames are not allowed.\n", -1},
        {"timedemo", "timedemo <demoname> : gets demo speeds\n", 3},
        {"playdemo nothere", "Playing demo from nothere.dem.\nERROR: couldn't open nothere.dem\n", -1},
        {"stop", "Not recording a demo.\n", 3},
    };
    for (const auto &c : cases) {
        // Set again for each row, because some of the playdemo rows leave it at -1.
        cls.demo_index = 3;
        EXPECT_EQ(Run(c.line), c.printed) << c.line;
        EXPECT_EQ(cls.demo_index, c.loop_after) << c.line;
    }
    EXPECT_FALSE(std::filesystem::exists(game.file("../up.dem")));

    cls.client_state = CLIENT_CONNECTED;
    // Connected but still at sign-on stage 1, which is too early for a recording to start. Both
    // values are put back below, so that the next record line is not refused for the same reason.
    cls.signon = 1;
    EXPECT_EQ(Run("record early"), "Can't record - try again when connected\n");
    cls.client_state = CLIENT_DISCONNECTED;
    cls.signon = 0;
    Run("record cut nomap 7");  // the map cannot start here
    // rfind with position 0 tests for a prefix, so whatever the failed map start prints after the
    // track line does not matter.
    EXPECT_EQ(TestConsole_Text().rfind("Forcing CD track to 7\n", 0), 0u) << TestConsole_Text();
    EXPECT_FALSE(std::filesystem::exists(game.file("cut.dem"))) << "no map started, so nothing is recorded";

    WriteWholeFile(game.file("played.dem"), "-1\n" + Block(TimeMessage(1)));
    // No block is read here, so the demo is still playing when record is tried.
    Run("playdemo played");
    EXPECT_EQ(Run("record during"), "Can't record during demo playback\n");
}

TEST_F(DemoTest, AutomaticDemosKeepTheLastThree) {
    // Each file holds its own old number, so the checks below can tell where its contents went.
    // Recording shifts 1 to 2 and 0 to 1 and then starts a new 0; the old "2" is lost.
    for (int i = 0; i < 3; i++)
        WriteWholeFile(game.file("auto_demo_" + std::to_string(i) + ".dem"), std::to_string(i));
    cls.demo_index = 2;
    EXPECT_EQ(Run("record automatic_demo"), "recording to " + game.file("auto_demo_0.dem") + "\n");
    EXPECT_EQ(cls.demo_index, -1);
    EXPECT_EQ(ReadWholeFile(game.file("auto_demo_2.dem")), "1");
    EXPECT_EQ(ReadWholeFile(game.file("auto_demo_1.dem")), "0");
    EXPECT_EQ(ReadWholeFile(game.file("auto_demo_0.dem")), "-1\n");
    EXPECT_EQ(Run("stop"), "Completed demo auto_demo_0.dem\n");
    Cvar_SetDirect(&developer, "0");
    // A second recording shifts the files once more: the contents "0", moved to slot 1 by the
    // first recording, now reach slot 2.
    Run("record automatic_demo");
    EXPECT_EQ(Run("stop"), "") << "the automatic demo's lines are developer lines";
    EXPECT_EQ(ReadWholeFile(game.file("auto_demo_2.dem")), "0");
}

TEST_F(DemoTest, ReversePlayWalksBackThroughTheStackAndStopsAtItsStart) {
    std::string blocks = "-1\n";
    // The pitch equals the block's time, so the angles show which block was read last.
    for (int i = 1; i <= 6; i++)
        blocks += Block(TimeMessage(static_cast<float>(i)), static_cast<float>(i));
    WriteWholeFile(game.file("steps.dem"), blocks);
    Run("playdemo steps");
    // Until sign-on is complete, blocks are read without regard to the clock and the rewind stack
    // is kept empty, so this has to be set before the first read.
    cls.signon = CLIENT_SIGNON_DONE;  // paced from here on
    cl.anim_time = 3.5;
    // The clock is compared with the message already read: 3 is not past 3.5, so 4 is read too,
    // and 4 then stops the loop. Each forward read leaves one entry on the stack.
    EXPECT_EQ(ReadAll(), (std::vector<float>{1, 2, 3, 4})) << "forwards until the message time passes the clock";
    EXPECT_EQ(CL_DemoRewindDepth(), 4);

    cls.demo_reverse = 1;
    // A clock of 0 lies below every message time, so only the stack limits the backward reads. Its
    // four entries allow four: the block at the current place, 5, then 4, 3 and 2. The file is
    // then left at block 1, where forward play starts again.
    cl.anim_time = 0;
    // The block after the last one read forwards, then back down to the second.
    EXPECT_EQ(ReadAll(), (std::vector<float>{5, 4, 3, 2}));
    EXPECT_FLOAT_EQ(cl.msg_view_angles[0][0], 2) << "each block's angles come with it";
    EXPECT_EQ(CL_DemoRewindDepth(), 0);
    EXPECT_EQ(CL_GetMessage(), 0) << "at the start nothing more comes backwards";
    EXPECT_EQ(cls.demo_playback, 1);

    cls.demo_reverse = 0;
    cl.anim_time = 10;
    EXPECT_EQ(ReadAll(2), (std::vector<float>{1, 2})) << "forwards again from the first block";
    EXPECT_EQ(CL_DemoRewindDepth(), 2);

    cl.anim_time = 1.5;  // backwards: paced until the clock falls below the message time
    cls.demo_reverse = 1;
    // The two forward reads left the file at block 3, so this read gives time 3 and the next one
    // gives time 2.
    EXPECT_EQ(CL_GetMessage(), 1);
    CL_ParseServerMessage(&server_text);
    EXPECT_EQ(CL_GetMessage(), 1);
    CL_ParseServerMessage(&server_text);
    EXPECT_FLOAT_EQ(static_cast<float>(cl.server_times[0]), 2);
    cl.anim_time = 2.5;
    EXPECT_EQ(CL_GetMessage(), 0);
}

// Whole client frames: the animation clock runs back, older messages come in turn, and lights
// keep fading and particles moving although the client clock falls back with them.
TEST_F(DemoTest, ReverseFramesRunTheClockBackWhileLightsFadeAndParticlesMove) {
    std::string blocks = "-1\n";
    for (int i = 1; i <= 8; i++)
        blocks += Block(TimeMessage(0.1f * static_cast<float>(i)));
    WriteWholeFile(game.file("frames.dem"), blocks);
    Run("playdemo frames");
    cls.signon = CLIENT_SIGNON_DONE;
    // Six frames of 0.1 s bring the clock near 0.6, leaving later blocks unread and enough older
    // ones for three frames backwards.
    for (int frame = 0; frame < 6; frame++)
        CL_ReadFromServer(0, 0.1);
    const double forward_time = cl.server_times[0];
    EXPECT_GT(forward_time, 0.45);
    dynamic_light *light = CL_TakeDynamicLight(1);
    light->radius = 200;
    light->decay = 100;
    // The light's end lies far ahead, so a smaller radius can come only from its decay.
    light->die_time = 100;
    // Two still particles: one lives on and keeps moving along its velocity, one has died.
    particle_slot pool[2] = {};
    r_particles_pool = pool;
    r_particle_count = 2;
    // Resetting threads the two slots into the free list, which is how the second one is found
    // through next. The lines below then move both to the active list by hand, setting every link
    // themselves.
    R_ResetParticles();
    particle_slot *moving = r_free_particles, *dead = moving->next;
    r_free_particles = nullptr;
    r_active_particles = moving;
    moving->next = dead;
    dead->next = nullptr;
    moving->velocity[0] = 10;
    moving->die = 100;
    // The clock is still well above 0.05 after three frames back, so this particle counts as past
    // its time throughout.
    dead->die = 0.05f;
    cls.demo_reverse = 1;
    std::vector<double> times;
    std::vector<float> radii, particle_x;
    for (int frame = 0; frame < 3; frame++) {
        const double anim_before = cl.anim_time;
        // The message read comes first because it moves the clock and sets the frame's length that
        // the lights and particles are then advanced by.
        CL_ReadFromServer(0, 0.1);
        CL_FadeDynamicLights();
        R_EffectUpdateParticles();
        EXPECT_LT(cl.anim_time, anim_before) << frame;
        times.push_back(cl.server_times[0]);
        radii.push_back(light->radius);
        particle_x.push_back(moving->origin[0]);
    }
    EXPECT_GT(times[0], times[1]);
    EXPECT_GT(times[1], times[2]);
    // The first backward read gives the block after the last one read forwards, so times[0] need
    // not lie below forward_time; by the third frame the time has to.
    EXPECT_LT(times[2], forward_time);
    EXPECT_GT(radii[0], radii[1]);
    EXPECT_GT(radii[1], radii[2]);
    EXPECT_LT(radii[0], 200);
    EXPECT_GT(particle_x[0], 0);
    EXPECT_GT(particle_x[1], particle_x[0]) << "particles move by the frame's length, whichever way the clock runs";
    EXPECT_GT(particle_x[2], particle_x[1]);
    EXPECT_EQ(R_LiveParticleCount(), 1) << "a particle past its time is gone";
    // The pool is a local array, so the renderer's pointers into it must be cleared before the
    // test returns.
    r_particles_pool = r_free_particles = r_active_particles = nullptr;
    r_particle_count = 0;
}

TEST_F(DemoTest, BeforeFullSignOnTheStackIsDropped) {
    WriteWholeFile(game.file("drop.dem"), "-1\n" + Block(TimeMessage(1)) + Block(TimeMessage(2)) + Block(TimeMessage(3)));
    Run("playdemo drop");
    cls.signon = CLIENT_SIGNON_DONE;
    cl.anim_time = 1.5;
    EXPECT_EQ(ReadAll().size(), 2u);
    EXPECT_EQ(CL_DemoRewindDepth(), 2);
    // Any stage short of CLIENT_SIGNON_DONE drops the positions gathered so far, so reverse play
    // cannot go back across the start of a level.
    cls.signon = 3;  // a new level
    EXPECT_EQ(ReadAll().size(), 1u);
    EXPECT_EQ(CL_DemoRewindDepth(), 0);
}

TEST_F(DemoTest, TimedemoReadsOneMessagePerFrameAndPrintsTheRate) {
    std::string blocks = "-1\n";
    for (int i = 1; i <= 5; i++)
        blocks += Block(TimeMessage(static_cast<float>(100 * i)));  // far ahead of any clock
    WriteWholeFile(game.file("timed.dem"), blocks);
    host_frame_count = 40;
    host_clock = 7;
    Run("timedemo timed");
    ASSERT_EQ(cls.timedemo, 1);
    cls.signon = CLIENT_SIGNON_DONE;
    std::vector<size_t> per_frame;
    while (cls.demo_playback) {
        host_frame_count++;
        host_clock += 0.5;
        TestConsole_Clear();
        // The first read takes a block and the second, in the same host frame, gives 0, so ReadAll
        // returns one time however far ahead the blocks are. The sixth frame finds the end of the
        // file, prints the rate and ends the loop.
        per_frame.push_back(ReadAll().size());
    }
    EXPECT_EQ(per_frame, (std::vector<size_t>{1, 1, 1, 1, 1, 0}));
    // Frames 42 to 46 counted from the first message's frame (41) at 7.5 s to the end at 10.0 s.
    EXPECT_EQ(TestConsole_Text(), "5 frames   2.5 seconds   2.0 fps\n");
    EXPECT_EQ(cls.timedemo, 0);
    host_frame_count = 0;
    host_clock = 0;
}

TEST_F(DemoTest, TheDemoLoopRotatesThroughItsNames) {
    String_Copy(cls.demos[0], "first", sizeof(cls.demos[0]));
    String_Copy(cls.demos[1], "second", sizeof(cls.demos[1]));
    cls.demo_index = 0;
    std::string order;
    for (int i = 0; i < 5; i++) {
        // Emptied before each step, so every call adds just its own line to the order.
        SZ_Reset(&command_buffer);
        CL_AdvanceDemoLoop();
        order += Queued();
    }
    EXPECT_EQ(order, "nextstartdemo \"first\"\nnextstartdemo \"second\"\nnextstartdemo \"first\"\n"
                     "nextstartdemo \"second\"\nnextstartdemo \"first\"\n");

    // A demo of the loop keeps the loop; one that is cut short moves it on.
    WriteWholeFile(game.file("first.dem"), "-1\n" + Block(TimeMessage(1)));
    // The index names the demo to come next. The end of "first" therefore queues "second", and
    // nextstartdemo leaves the list of names alone, unlike playdemo below.
    cls.demo_index = 1;
    SZ_Reset(&command_buffer);
    Run("nextstartdemo first");
    EXPECT_EQ(cls.demo_playback, 1);
    EXPECT_STREQ(cls.demos[1], "second");
    EXPECT_EQ(ReadAll().size(), 1u);
    EXPECT_EQ(cls.demo_playback, 0);
    EXPECT_EQ(Queued(), "nextstartdemo \"second\"\n");

    // playdemo empties it.
    SZ_Reset(&command_buffer);
    Run("playdemo first");
    EXPECT_EQ(cls.demo_index, -1);
    EXPECT_STREQ(cls.demos[0], "");

    // An index of 0 over an empty list makes the loop report that it has no names and turn itself
    // off, instead of queueing an empty one.
    cls.demo_index = 0;
    TestConsole_Clear();
    CL_AdvanceDemoLoop();
    EXPECT_EQ(TestConsole_Text(), "No demos listed with startdemos\n");
    EXPECT_EQ(cls.demo_index, -1);
}

// Stands in for the archive module: extracts a demo named like the archive into the current folder.
int FakeExtract(int argc, const char *const *argv) {
    // Accepts only the arguments "-x -f archive" after the program name; anything else fails the
    // extraction, so the test also checks how the client calls the module.
    if (argc != 4 || std::strcmp(argv[1], "-x") != 0 || std::strcmp(argv[2], "-f") != 0)
        return 1;
    std::string name = Path_GetFileName(argv[3]);
    // Drops the three characters of ".kz", so packed.kz gives packed.dem.
    name = name.substr(0, name.size() - 3) + ".dem";
    WriteWholeFile("./" + name, "-1\n" + Block(TimeMessage(4)));  // relative: the current folder
    return 0;
}

TEST_F(DemoTest, ArchivedDemosNeedTheArchiveModuleAndLeaveTheCurrentFolder) {
    const std::string start = std::filesystem::current_path().string();
    EXPECT_EQ(Run("playdemo missing.kz"), "ERROR: couldn't open missing.kz\n");

    WriteWholeFile(game.file("packed.kz"), "archive bytes");
    WriteWholeFile(temp.file("stale.dem"), "old");
    cls.demo_index = 2;
    // No archive hook is installed at this point, so the archive is found but nothing is
    // extracted. The loop has been turned off and the temporary folder emptied all the same.
    EXPECT_EQ(Run("playdemo packed.kz"),
              "\2\nunpacking demo. please wait...\n\n"
              "File \"packed.dem\" was not able to be extracted from archive\n");
    EXPECT_EQ(cls.demo_index, -1);
    EXPECT_FALSE(std::filesystem::exists(temp.file("stale.dem"))) << "the temporary folder is emptied";

    // The temporary folder named relative to the start: the paths kept are absolute all the same.
    const std::string relative = std::filesystem::relative(temp.path(), start).string();
    // Extraction works inside the temporary folder, so a relative path kept from before the change
    // of folder would point somewhere else afterwards.
    String_Copy(fs_temp_folder, relative.c_str(), sizeof(fs_temp_folder));
    demo_archive_hooks.packrat_main = FakeExtract;
    Run("playdemo packed.kz");
    EXPECT_EQ(cls.demo_playback, 1);
    EXPECT_EQ(std::string(cls.demo_temp_path), temp.file("packed.dem"));
    EXPECT_EQ(std::filesystem::current_path().string(), start) << "the extraction leaves the current folder as it was";
    EXPECT_EQ(ReadAll(), std::vector<float>{4});
    EXPECT_FALSE(std::filesystem::exists(temp.file("packed.dem"))) << "the end of playback deletes the extracted demo";
    EXPECT_EQ(cls.demo_temp_path[0], 0);
}

// The archive module itself: a demo packed by it plays from the archive as it does from its own file.
TEST_F(DemoTest, AnArchivedDemoPlaysAsThePlainDemoDoes) {
    const struct {
        const char *folder;  // the game folder, under the test's own
        const char *name;
    } cases[] = {
        {"", "walk"},
        // Blanks, quotes and switches in the paths stay inside the one argument they make.
        {"game \"dir\" -l", "my demo -x"},
    };
    for (const auto &c : cases) {
        const std::string folder = game.path() + (c.folder[0] ? "/" + std::string(c.folder) : "");
        std::filesystem::create_directories(folder);
        // Both globals move to the row's folder: the game folder and the search entry through
        // which the demo is found.
        String_Copy(fs_game_folder, folder.c_str(), sizeof(fs_game_folder));
        String_Copy(search.folder, folder.c_str(), sizeof(search.folder));
        const std::string name = c.name;
        const std::string demo = "-1\n" + Block(TimeMessage(1)) + Block(TimeMessage(2.5f)) + Block(TimeMessage(4));
        WriteWholeFile(folder + "/" + name + ".dem", demo);
        Run("playdemo \"" + name + "\"");
        ASSERT_EQ(cls.demo_playback, 1) << name;
        // Sign-on is not complete, so all blocks come at once whatever the clock says. These times
        // are the standard for the archived copy below.
        const std::vector<float> plain = ReadAll();
        EXPECT_EQ(plain, (std::vector<float>{1, 2.5f, 4})) << name;

        // Packed as a user packs a demo: from its folder, so the member is named like the archive.
        const std::filesystem::path start = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        const std::string member = name + ".dem", archive = name + ".kz";
        const char *const pack[] = {"packrat", member.c_str(), "-o", archive.c_str()};
        const int packed = Packrat_Main(4, pack);
        // Put back before the result is asserted, so a failed packing does not leave the later
        // tests in another folder.
        std::filesystem::current_path(start);
        ASSERT_EQ(packed, 0) << name;
        std::filesystem::remove(folder + "/" + member);  // only the archive holds it now
        demo_archive_hooks.packrat_main = Packrat_Main;
        Run("playdemo \"" + archive + "\"");
        ASSERT_EQ(cls.demo_playback, 1) << name << ": " << TestConsole_Text();
        EXPECT_EQ(std::string(cls.demo_temp_path), temp.file(member)) << name;
        EXPECT_EQ(ReadAll(), plain) << name;
        EXPECT_FALSE(std::filesystem::exists(temp.file(member))) << name << ": the extracted demo is deleted at the end";
        EXPECT_EQ(std::filesystem::current_path(), start) << name;
    }
}

}  // namespace
