// Tests of demos as a program: the sample game recorded, played back frame by frame, timed and looped
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/packrat.h"
#include "archive/packratops.h"
#include "tests/archive/demo_fixture.h"
#include "tests/support/sample_run.h"

namespace {

// The player walks from the hall's start into the trigger that opens the door (entity model
// *1), printing the client's entities every frame.
std::string WalkToTheDoor() {
    std::string steps;
    for (int frame = 0; frame < 110; frame++) {
        if (frame == 10)
            steps += "+moveright\n";
        if (frame == 18)
            steps += "-moveright\n+forward\n";
        if (frame == 70)
            steps += "-forward\n";
        steps += "entities\nwait\n";
    }
    return steps;
}

// The log's lines but its first: a row of an `entities` print follows a line break.
std::vector<std::string> LinesAfterTheFirst(const std::string &log) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The entity number of a row of an `entities` print ("   12:model ..."), or -1 for another line.
int EntityRowNumber(const std::string &line) {
    int number = -1, end = 0;
    if (line.empty() || line[0] != ' ' || std::sscanf(line.c_str(), "%d:%n", &number, &end) != 1 || end == 0)
        return -1;
    return number;
}

// The door's row of each `entities` print, in order: one a frame. Its model is *1; a frame number
// and the parenthesised origin follow.
std::vector<std::string> DoorRows(const std::string &log) {
    std::vector<std::string> rows;
    for (const std::string &line : LinesAfterTheFirst(log)) {
        int number, frame, origin = 0;
        if (line[0] == ' ' && std::sscanf(line.c_str(), "%d:*1:%d (%n", &number, &frame, &origin) == 2 && origin &&
            line.find(')', origin) != std::string::npos)
            rows.push_back(line);
    }
    return rows;
}

// From the first frame the door leaves its place to the first frame it stands open.
std::vector<std::string> DoorMotion(const std::vector<std::string> &rows) {
    std::vector<std::string> motion;
    for (const std::string &row : rows) {
        const bool closed = row.find("(  0.0,  0.0,  0.0)") != std::string::npos;
        if (closed && motion.empty())
            continue;
        motion.push_back(row);
        if (row.find(",120.0)") != std::string::npos)
            break;
    }
    return motion;
}

// Every entity's row of each `entities` print, a print a frame, from the print in which the
// door first leaves its place to the one in which it first stands open.
std::vector<std::string> PrintsDuringTheRise(const std::string &log) {
    std::vector<std::string> prints;
    for (const std::string &line : LinesAfterTheFirst(log)) {
        const int number = EntityRowNumber(line);
        if (number == 0)
            prints.emplace_back();
        if (number >= 0 && !prints.empty())
            prints.back() += "\n" + line;
    }
    std::vector<std::string> rise;
    for (const std::string &print : prints) {
        const std::vector<std::string> door = DoorRows(print);
        if (door.size() != 1)
            continue;
        const bool closed = door[0].find("(  0.0,  0.0,  0.0)") != std::string::npos;
        if (closed && rise.empty())
            continue;
        rise.push_back(print);
        if (door[0].find(",120.0)") != std::string::npos)
            break;
    }
    return rise;
}

class DemoProgramTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "the sample game opens a window: run under xvfb-run";
        game = new TempDir;
        CopySampleGame(game->path());
        // From the map command on, with a forced track; and from the middle of a running game.
        demo = RecordSampleDemo(game->path(), "walk", "hall 5", WalkToTheDoor(), &live_log);
        ASSERT_NE(demo, "") << live_log;
        const SampleRun middle = RunSampleScript(game->path(), "host_framerate 0.05\nmap hall\n" + Frames(20) +
                                                                   "record middle\n" + WalkToTheDoor() + "stop\n");
        ASSERT_EQ(middle.result.status, 0) << middle.log;
        middle_log = middle.log;
    }
    static void TearDownTestSuite() {
        delete game;
        game = nullptr;
    }
    static SampleRun Play(const std::string &script) {
        SampleRun run = RunSampleScript(game->path(), script);
        EXPECT_EQ(run.result.status, 0) << run.log;
        EXPECT_EQ(run.log.find("Host_Error"), std::string::npos) << run.log;
        return run;
    }
    static TempDir *game;
    static std::string demo, live_log, middle_log;
};
TempDir *DemoProgramTest::game;
std::string DemoProgramTest::demo, DemoProgramTest::live_log, DemoProgramTest::middle_log;

TEST_F(DemoProgramTest, TheRecordingHoldsTheForcedTrackAndEndsWithTheTrailer) {
    EXPECT_NE(live_log.find("Forcing CD track to 5"), std::string::npos) << live_log;
    const std::string bytes = ReadWholeFile(demo);
    ASSERT_GT(bytes.size(), 2u + 17u);
    EXPECT_EQ(bytes.substr(0, 2), "5\n");
    const std::string trailer = bytes.substr(bytes.size() - 17);
    EXPECT_EQ(trailer.substr(0, 4), std::string("\1\0\0\0", 4));
    EXPECT_EQ(trailer[16], '\2');
    EXPECT_NE(live_log.find("Completed demo walk.dem"), std::string::npos);
}

TEST_F(DemoProgramTest, PlaybackGivesTheSamePositionsFrameByFrame) {
    const std::vector<std::string> live = DoorMotion(DoorRows(live_log));
    ASSERT_EQ(live.size(), 24u) << "the door rises 120 in steps of 5, one a frame:\n" << live_log;
    const SampleRun played = Play("host_framerate 0.05\nplaydemo walk\n" + Frames(150, "entities\n"));
    EXPECT_NE(played.log.find("CL_SignonReply: 4"), std::string::npos) << played.log;
    EXPECT_EQ(DoorMotion(DoorRows(played.log)), live);
    // The player and every other entity stand where they stood live, print by print.
    const std::vector<std::string> live_prints = PrintsDuringTheRise(live_log);
    ASSERT_EQ(live_prints.size(), 24u);
    EXPECT_EQ(PrintsDuringTheRise(played.log), live_prints);
    EXPECT_NE(played.log.find("Host_EndGame: Server disconnected"), std::string::npos) << "the trailer ends it";
}

TEST_F(DemoProgramTest, ARecordingStartedMidGamePlaysFromItsStart) {
    const std::vector<std::string> live = DoorMotion(DoorRows(middle_log));
    ASSERT_EQ(live.size(), 24u) << middle_log;
    const SampleRun played = Play("host_framerate 0.05\nplaydemo middle\n" + Frames(150, "entities\n"));
    const size_t playing = played.log.find("Playing demo from middle.dem.");
    ASSERT_NE(playing, std::string::npos) << played.log;
    EXPECT_NE(played.log.find("CL_SignonReply: 4", playing), std::string::npos) << played.log;
    EXPECT_EQ(DoorMotion(DoorRows(played.log)), live);
}

// The door's heights of the rows, in order.
std::vector<double> DoorHeights(const std::vector<std::string> &rows) {
    std::vector<double> heights;
    for (const std::string &row : rows) {
        const size_t close = row.find(')');
        const size_t comma = row.rfind(',', close);
        heights.push_back(std::stod(row.substr(comma + 1, close - comma - 1)));
    }
    return heights;
}

// The left arrow held in the window while the door rises plays the demo backwards: the door
// goes down again, and rises once more when the key is let go.
TEST_F(DemoProgramTest, TheLeftArrowPlaysTheDemoBackwards) {
    TempDir copy;
    std::filesystem::copy(game->path(), copy.path(), std::filesystem::copy_options::recursive);
    // Ten host frames to a recorded one, so that a key can be pressed in the middle of the rise.
    WriteWholeFile(copy.file("ul1/steps.cfg"),
                   "host_maxfps 150\nhost_framerate 0.005\nplaydemo walk\n" + Frames(1600, "entities\n") + "quit\n");
    const std::string log = copy.file("ul1/bconsole.log");
    std::string command = "'";
    command += PELL_EXE;
    command += "' -basedir '" + copy.path() + "' -window -width 320 -height 240 +developer 1 +exec steps.cfg & pid=$!; ";
    command += "w=$(timeout 20 xdotool search --sync --pid $pid --name 'DurArizo Pell SDL' | head -n 1); ";
    // Wait for the door to stand 40 to 99 units up, hold the key, and let the run finish.
    command += "for i in $(seq 1 800); do kill -0 $pid 2>/dev/null || break; ";
    command += "grep -qE ':\\*1: *[0-9]+ +\\( *0\\.0, *0\\.0, *[4-9][0-9]\\.[0-9]\\)' '" + log;
    command += "' && break; sleep 0.05; done; ";
    command += "xdotool windowfocus \"$w\" keydown Left sleep 0.4 keyup Left; ";
    command += "for i in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.5; done; ";
    command += "kill $pid 2>/dev/null; wait $pid";
    // An X server of its own: other tests' windows on the shared one take the keyboard focus.
    const ProcessResult result =
        RunProcess({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 640x480x24 +extension GLX", "/bin/sh", "-c", command},
                   {"SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=detect_leaks=0"}, 100);
    const std::string played = ReadWholeFile(log);
    EXPECT_EQ(result.status, 0) << result.err << played;
    const std::vector<double> heights = DoorHeights(DoorRows(played));
    // The first height of 40 or more, then the lowest after it, then the highest after that.
    size_t risen = 0;
    while (risen < heights.size() && heights[risen] < 40)
        risen++;
    ASSERT_LT(risen, heights.size()) << played;
    size_t lowest = risen;
    for (size_t i = risen; i < heights.size(); i++)
        if (heights[i] < heights[lowest])
            lowest = i;
    EXPECT_LT(heights[lowest], heights[risen] - 20) << "backwards, the door goes down";
    double highest = 0;
    for (size_t i = lowest; i < heights.size(); i++)
        highest = std::max(highest, heights[i]);
    EXPECT_EQ(highest, 120) << "forwards again, it rises to the top";
}

TEST_F(DemoProgramTest, TimedemoPrintsItsRate) {
    const SampleRun timed = Play("timedemo walk\n" + Frames(300));
    int frames = -1;
    std::string rate;
    for (const std::string &line : LinesAfterTheFirst("\n" + timed.log)) {
        int count, end = 0;
        float seconds, fps;
        if (std::sscanf(line.c_str(), "%d frames %f seconds %f fps%n", &count, &seconds, &fps, &end) == 3 && end) {
            frames = count;
            rate = line;
        }
    }
    ASSERT_GE(frames, 0) << timed.log;
    // One message a frame from full sign-on: about as many frames as the walk had.
    EXPECT_GT(frames, 90) << rate;
    EXPECT_LT(frames, 130) << rate;
}

// The engine's own recordings through the archive's coder: fully coded, rebuilt byte for byte,
// and never larger than zlib alone at any level.
TEST_F(DemoProgramTest, RecordingsRoundTripThroughTheArchiveCoder) {
    for (const std::string name : {"walk", "middle"}) {
        const std::string bytes = ReadWholeFile(game->path() + "/ul1/" + name + ".dem");
        ASSERT_GT(bytes.size(), 1000u) << name;
        const Coded coded = Encode(bytes);
        EXPECT_EQ(coded.warning, "") << name;
        EXPECT_EQ(coded.literal_bytes, 0u) << name;
        EXPECT_EQ(coded.type, KZ_TYPE_DEMO) << name;
        std::string back;
        EXPECT_TRUE(Decode(coded.stream, coded.type, back)) << name;
        EXPECT_TRUE(back == bytes) << name << ": the rebuilt demo differs";
        for (int level : {1, 6, 9})
            EXPECT_LE(ZlibOf(coded.stream, level).size(), ZlibOf(bytes, level).size()) << name << " at level " << level;
    }
}

// A recording packed by the archive module plays from the archive as it does from its own file.
TEST_F(DemoProgramTest, AnArchivedRecordingPlaysAsThePlainOne) {
    const std::string folder = game->path() + "/ul1";
    std::filesystem::copy_file(demo, folder + "/packed.dem", std::filesystem::copy_options::overwrite_existing);
    const std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::current_path(folder);  // the member is named as the user packs it: packed.dem
    const char *const pack[] = {"packrat", "-f", "packed.dem", "-o", "packed.kz"};
    const int packed = Packrat_Main(5, pack);
    std::filesystem::current_path(start);
    ASSERT_EQ(packed, 0);
    std::filesystem::remove(folder + "/packed.dem");  // only the archive holds it now
    const SampleRun played = Play("host_framerate 0.05\nplaydemo packed.kz\n" + Frames(150, "entities\n"));
    EXPECT_NE(played.log.find("unpacking demo. please wait..."), std::string::npos) << played.log;
    EXPECT_EQ(played.log.find("was not able to be extracted"), std::string::npos) << played.log;
    const std::vector<std::string> live = DoorMotion(DoorRows(live_log));
    ASSERT_EQ(live.size(), 24u) << live_log;
    EXPECT_EQ(DoorMotion(DoorRows(played.log)), live);
    EXPECT_NE(played.log.find("Host_EndGame: Server disconnected"), std::string::npos) << "the trailer ends it";
}

TEST_F(DemoProgramTest, TheStartUpLoopPlaysItsDemosInTurn) {
    const SampleRun looped = Play("host_framerate 0.05\nstartdemos walk missing walk\n" + Frames(300));
    const std::vector<std::string> expected = {
        "3 demo(s) in loop",       "Playing demo from walk.dem.",      "Host_EndGame: Server disconnected",
        "Playing demo from missing.dem.", "ERROR: couldn't open missing.dem",
    };
    size_t at = 0;
    for (const std::string &text : expected) {
        const size_t found = looped.log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "\"" << text << "\" after " << at << " in:\n" << looped.log;
        at = found + text.size();
    }
    EXPECT_EQ(looped.log.find("Playing demo from", at), std::string::npos) << "a demo that cannot open ends the loop";
}

}  // namespace
