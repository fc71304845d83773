// Tests of the client's reading of server blocks: bad values, stuffed text, light styles and sign-on
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "client/connect.h"
#include "client/demo.h"
#include "client/keys.h"
#include "client_fixture.h"
#include "core/strings.h"
#include "engine/filesystem.h"
#include "tests/support/support.h"

namespace {

struct BadBlockCase {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *error;
    // GoogleTest finds this friend by argument lookup and prints the case's name in place of its
    // raw bytes.
    friend void PrintTo(const BadBlockCase &c, std::ostream *out) { *out << c.name; }
};

// Each row of the table becomes a test of its own with a new fixture, so an error in one block
// leaves nothing behind in the fixture for the next.
class BadBlockTest : public ClientTest, public testing::WithParamInterface<BadBlockCase> {};

TEST_P(BadBlockTest, EndsTheBlockWithTheReadersError) {
    // Parse gives back the error text, or an empty string for a good block. The whole text is
    // compared, so a block that fails for another reason does not pass.
    EXPECT_EQ(Parse(GetParam().bytes), GetParam().error);
}

// A number read past the end comes back as -1, so most cut-short rows meet the same range check as
// a wrong value. Numbers are stored low byte first: 0x00, 0x20 is 8192, and 0x9A, 0x02, 0, 0 is
// version 666. A first byte with 0x80 set is an entity update, its low bits telling which fields
// follow. In UpdateIsNeverThePrevious, 0x80, 1 is a whole update; the 0 after it is the bad code,
// yet the error names svc_nop as the previous message. In SoundOutsideTheGame the extra 0 ends an
// empty model list.
INSTANTIATE_TEST_SUITE_P(
    Parser, BadBlockTest,
    testing::Values(
        BadBlockCase{"StatPastTheTable", {svc_updatestat, 32, 1, 0, 0, 0}, "svc_updatestat: 32 is invalid"},
        BadBlockCase{"StatCutShort", {svc_updatestat}, "svc_updatestat: -1 is invalid"},
        BadBlockCase{"LightStyleCutShort", {svc_lightstyle}, "svc_lightstyle > MAX_LIGHTSTYLES"},
        BadBlockCase{"ViewCutShort", {svc_setview}, "CL_ParseServerMessage: svc_setview -1 is an invalid number"},
        BadBlockCase{"NameCutShort", {svc_updatename}, "CL_ParseServerMessage: svc_updatename > MAX_SCOREBOARD_16"},
        BadBlockCase{"ColoursCutShort", {svc_updatecolors},
                     "CL_ParseServerMessage: svc_updatecolors > MAX_SCOREBOARD_16"},
        BadBlockCase{"ModelCutShort", {0x80 | 0x01, 0x04, 5}, "CL_ParseModel: bad modnum"},
        BadBlockCase{"StaticModelCutShort", {svc_spawnstatic}, "CL_ParseModel: bad modnum"},
        BadBlockCase{"SoundCutShort", {svc_sound, 0}, "CL_ParseStartSoundPacket: -1 > MAX_CORVANE_SOUNDS"},
        BadBlockCase{"SoundOfAnEntityPastTheLimit", {svc_sound, SOUND_LARGE_ENTITY, 0x00, 0x20, 0, 1, 0, 0, 0, 0, 0, 0},
                     "CL_ParseStartSoundPacket: ent = 8192"},
        BadBlockCase{"LongCutShort", {svc_updatestat, 3, 1}, "CL_ParseServerMessage: Bad server message"},
        BadBlockCase{"EntityPastTheLimit", {0x80 | 0x40 | 0x01, 0x40, 0x00, 0x20, 0},
                     "CL_EntityNum: 8192 is an invalid number"},
        BadBlockCase{"EntityCutShort", {0x80}, "CL_EntityNum: -1 is an invalid number"},
        BadBlockCase{"BaselineEntityNegative", {svc_spawnbaseline, 0xFF, 0xFF}, "CL_EntityNum: -1 is an invalid number"},
        BadBlockCase{"ModelPastTheList", {0x80 | 0x01, 0x04 | 0x80, 5, 0xFF, 0x40, 0x09},
                     "CL_ParseModel: bad modnum"},
        BadBlockCase{"ColourMapPastThePlayers", {0x80 | 0x01, 0x08, 5, 5}, "i >= cl.maxclients"},
        BadBlockCase{"LightStylePastTheTable", {svc_lightstyle, 64, 'a', 0}, "svc_lightstyle > MAX_LIGHTSTYLES"},
        BadBlockCase{"NameOfAMissingPlayer", {svc_updatename, 4, 'x', 0},
                     "CL_ParseServerMessage: svc_updatename > MAX_SCOREBOARD_16"},
        BadBlockCase{"FragsCutShort", {svc_updatefrags}, "CL_ParseServerMessage: svc_updatefrags > MAX_SCOREBOARD_16"},
        BadBlockCase{"ColoursOfAMissingPlayer", {svc_updatecolors, 9, 0},
                     "CL_ParseServerMessage: svc_updatecolors > MAX_SCOREBOARD_16"},
        BadBlockCase{"ViewPastTheEntities", {svc_setview, 0x00, 0x20},
                     "CL_ParseServerMessage: svc_setview 8192 is an invalid number"},
        BadBlockCase{"StaticSoundCutShort", {svc_spawnstaticsound, 0, 0, 0, 0, 0, 0},
                     "CL_ParseServerMessage: static sound -1 is an invalid number"},
        BadBlockCase{"StaticSoundPastTheList", {svc_spawnstaticsound2, 0, 0, 0, 0, 0, 0, 0x00, 0x08, 1, 1},
                     "CL_ParseServerMessage: static sound 2048 is an invalid number"},
        BadBlockCase{"SoundPastTheList", {svc_sound, SOUND_LARGE_SOUND, 8, 0, 0x00, 0x08, 0, 0, 0, 0, 0, 0},
                     "CL_ParseStartSoundPacket: 2048 > MAX_CORVANE_SOUNDS"},
        BadBlockCase{"ObsoleteCode", {svc_nop, 21}, "CL_ParseServerMessage: Illegible server message, previous was svc_nop"},
        BadBlockCase{"CodePastTheTable", {svc_time, 0, 0, 0, 0, 45},
                     "CL_ParseServerMessage: Illegible server message, previous was svc_time"},
        BadBlockCase{"UpdateIsNeverThePrevious", {svc_nop, 0x80, 1, 0},
                     "CL_ParseServerMessage: Illegible server message, previous was svc_nop"},
        BadBlockCase{"UnknownVersion", {svc_version, 16, 0, 0, 0}, "Server returned version 16, not 15, 666 or 668"},
        BadBlockCase{"StageNotAhead", {svc_signonnum, 0}, "Received signon 0 when at 0"},
        BadBlockCase{"StagePastTheLast", {svc_signonnum, 5}, "CL_ParseServerMessage: Bad server message"},
        BadBlockCase{"StageFarPastTheLast", {svc_signonnum, 200}, "CL_ParseServerMessage: Bad server message"},
        BadBlockCase{"TempEntityOfNoType", {svc_temp_entity, 14}, "CL_ParseTEnt: bad type"},
        BadBlockCase{"ServerInfoWithoutPlayers", {svc_serverinfo, 0x9A, 0x02, 0, 0, 0}, "Bad maxclients (0) from server"},
        BadBlockCase{"PrecacheOutsideTheGame", {svc_serverinfo, 0x9A, 0x02, 0, 0, 1, 0, 'T', 0, '.', '.', '/', 'x', 0},
                     "CL_ParseServerSetup: bad model name \"../x\""},
        BadBlockCase{"SoundOutsideTheGame", {svc_serverinfo, 0x9A, 0x02, 0, 0, 1, 0, 'T', 0, 0, '/', 'x', 0},
                     "CL_ParseServerSetup: bad sound name \"/x\""}));

// Running out of bytes between messages is the normal end of a block; only running out inside a
// message is an error. The stat is set beforehand so that an unwanted reset would show.
TEST_F(ClientTest, NopsAndAnEmptyBlockChangeNothing) {
    cl.stats[3] = 7;
    EXPECT_EQ(Parse(std::vector<uint8_t>{}), "");
    EXPECT_EQ(Parse({svc_nop, svc_nop, svc_nop}), "");
    EXPECT_EQ(cl.stats[3], 7);
}

// The average is taken over distances from 'a' and rounded down: 'a', 'a', 'z' gives (0 + 0 + 25)
// / 3 = 8, which is 'i'. An empty style has nothing to divide by and gets 'm' for both values.
TEST_F(ClientTest, LightStylesKeepTheirAverageAndPeak) {
    ASSERT_EQ(Parse({svc_lightstyle, 5, 'a', 'a', 'z', 0, svc_lightstyle, 6, 0}), "");
    EXPECT_EQ(cl.lightstyles[5].length, 3);
    EXPECT_EQ(cl.lightstyles[5].average, 'i');
    EXPECT_EQ(cl.lightstyles[5].peak, 'z');
    EXPECT_EQ(cl.lightstyles[6].average, 'm');
    EXPECT_EQ(cl.lightstyles[6].peak, 'm');
}

TEST_F(ClientTest, AnIntermissionKeepsTheWholeSecondItBegan) {
    const struct {
        std::vector<uint8_t> bytes;
        int state;
    } cases[] = {{{svc_intermission}, 1}, {{svc_finale, 'e', 'n', 'd', 0}, 2}, {{svc_cutscene, 0}, 3}};
    for (const auto &c : cases) {
        // Each message has to raise the intermission from 0 by itself, not inherit the state left
        // by the case before.
        cl.intermission = 0;
        // The fraction tells cutting from rounding: 125.9 must become 125, not 126.
        cl.time = 125.9;
        ASSERT_EQ(Parse(c.bytes), "") << c.state;
        EXPECT_EQ(cl.intermission, c.state);
        EXPECT_EQ(cl.completed_time, 125) << "shown as 2:05";
    }
    cl.intermission = 0;
}

// Builds one stufftext message. The text must hold no zero byte, since that would end the string
// early and the rest would be read as further messages.
std::vector<uint8_t> Stuffed(const std::string &text) {
    std::vector<uint8_t> bytes = {svc_stufftext};
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

std::string PendingCommands() {
    // Takes the length from current_size, not from a closing zero, and only copies, so the
    // commands stay queued.
    return std::string(reinterpret_cast<const char *>(command_buffer.data), command_buffer.current_size);
}

TEST_F(ClientTest, StuffedTextIsQueuedOnlyAsWholeLinesInsideTheMarks) {
    // The newline completes "echo one", which is queued behind the opening mark \x05. "echo tw"
    // has no newline yet and is held back.
    ASSERT_EQ(Parse(Stuffed("echo one\necho tw")), "");
    EXPECT_EQ(PendingCommands(), "\n\x05\necho one\n");
    // The held "echo tw" and the new "o" join into one line. The mark is already open, so no
    // second \x05 is written.
    ASSERT_EQ(Parse(Stuffed("o\n")), "");
    EXPECT_EQ(PendingCommands(), "\n\x05\necho one\necho two\n");
    // Closes the run with \x06 on a line of its own. What lies between the two marks is run as the
    // server's text.
    Cbuf_EndServerText(&server_text);
    EXPECT_EQ(PendingCommands(), "\n\x05\necho one\necho two\n\n\x06\n");
}

// The mark bytes are taken out of the server's text wherever they stand. A line holding only \x06
// becomes an empty line, so "quit" stays inside the marks, and "ec\x06ho\x05 b" closes up to "echo
// b".
TEST_F(ClientTest, StuffedTextCannotEndTheMarkEarly) {
    const struct {
        const char *text, *queued;
    } cases[] = {
        {"echo a\n\x06\nquit\n", "\n\x05\necho a\n\nquit\n"},
        {"echo a\n\x05\nquit\n", "\n\x05\necho a\n\nquit\n"},  // nor open a second one
        {"ec\x06ho\x05 b\n", "\n\x05\necho b\n"},
    };
    for (const auto &c : cases) {
        // Both the buffer and the flag go back to empty. With server_text still set, the next case
        // would queue its text without the opening mark that it expects.
        SZ_Reset(&command_buffer);
        server_text = 0;
        ASSERT_EQ(Parse(Stuffed(c.text)), "") << c.text;
        EXPECT_EQ(PendingCommands(), c.queued) << c.text;
    }
}

// A lone "bf" line is queued bare. Because server_text stays 0, no closing mark is owed either.
TEST_F(ClientTest, StuffedBonusFlashGoesUnmarked) {
    ASSERT_EQ(Parse(Stuffed("bf\n")), "");
    EXPECT_EQ(PendingCommands(), "bf\n");
    EXPECT_EQ(server_text, 0);
}

TEST_F(ClientTest, AServerCannotQuitTheProgram) {
    ASSERT_EQ(Parse(Stuffed("quit\n")), "");
    // The closing mark is queued before the buffer runs, so that one Cbuf_Run passes both marks.
    Cbuf_EndServerText(&server_text);
    Cbuf_Run();  // the program would end here if the line ran as the user's
    EXPECT_NE(TestConsole_Text().find("Server send us a \"quit\" command.  Ignoring ..."), std::string::npos)
        << TestConsole_Text();
    // Had this stayed set, commands the user gives later would be treated as the server's.
    EXPECT_EQ(command_from_server, 0);
}

struct BindCase {
    const char *name;
    // The value given to hn_bindprotect: 0 lets the server's binding in, while 1 and 2 both leave
    // the user's in place.
    float protect;
    const char *while_connected;  // the binding of x while the server's text is in force
};

// With protection 0 the server's "quit" replaces "+jump" for as long as the connection lasts, and
// CL_CloseConnection must bring the user's binding back. With 1 or 2 the key holds "+jump"
// throughout.
TEST_F(ClientTest, AServersBindingNeverOutlastsTheConnection) {
    host_initialized = 0;
    Cmd_RegisterModule(Key_Init);
    host_initialized = 1;
    const BindCase cases[] = {{"Taken", 0, "quit"}, {"Ignored", 1, "+jump"}, {"Reported", 2, "+jump"}};
    for (const BindCase &c : cases) {
        Cvar_SetDirectNumber(&hn_bindprotect, c.protect);
        // Bound from the local source, so this counts as the user's own binding, the one expected
        // again after the close.
        Cmd_RunLine("bind x +jump", COMMAND_SOURCE_LOCAL);
        ASSERT_EQ(Parse(Stuffed("bind x quit\n")), "") << c.name;
        Cbuf_EndServerText(&server_text);
        Cbuf_Run();
        EXPECT_STREQ(Key_GetBinding('x'), c.while_connected) << c.name;
        CL_CloseConnection();
        EXPECT_STREQ(Key_GetBinding('x'), "+jump") << c.name;
    }
    // The setting and the bindings are global and would otherwise carry over into later tests.
    Cvar_SetDirectNumber(&hn_bindprotect, 0);
    Key_ForgetBindings();
}

// A binding is run by the user's key, but what it runs is the server's text when a server set it.
TEST_F(ClientTest, AServersBindingRunsWithTheServersRights) {
    host_initialized = 0;
    Cmd_RegisterModule(Key_Init);
    host_initialized = 1;
    const struct {
        const char *name, *stuffed;  // stuffed: null for the user's own binding
        const char *shown;
    } cases[] = {
        {"ServersQuit", "bind x quit\n", "Server send us a \"quit\" command.  Ignoring ..."},
        {"ServersHeldCommand", "bind x \"+showscores; quit\"\n", "Server send us a \"quit\" command.  Ignoring ..."},
        {"UsersOwn", nullptr, "mine"},
    };
    for (const auto &c : cases) {
        // Gives x a user's binding first, so that the server's has something to replace. In the
        // UsersOwn case it stays, and its "mine" shows that a user's binding still runs.
        Cmd_RunLine("bind x \"echo mine\"", COMMAND_SOURCE_LOCAL);
        if (c.stuffed) {
            ASSERT_EQ(Parse(Stuffed(c.stuffed)), "") << c.name;
            // The mark is closed and the buffer run before the key is touched, so the bind itself
            // is over and only the stored binding can tell whose text it is.
            Cbuf_EndServerText(&server_text);
            Cbuf_Run();
        }
        // Only what the key press prints may count, not the output of the bind commands.
        TestConsole_Clear();
        Key_Dispatch('x', 1, 0);  // the program would end here if the binding ran as the user's
        Key_Dispatch('x', 0, 0);
        Cbuf_Run();
        EXPECT_NE(TestConsole_Text().find(c.shown), std::string::npos) << c.name << ": " << TestConsole_Text();
        // The server's rights must end with the binding's text and not stay on for what runs next.
        EXPECT_EQ(command_from_server, 0) << c.name;
        CL_CloseConnection();
    }
    Key_ForgetBindings();
}

// The strings of the string commands queued in cls.message, in order.
std::vector<std::string> QueuedCommands() {
    std::vector<std::string> commands;
    // Walks the buffer byte by byte. Code 4 starts a string command, whose text is copied and
    // passed over with its zero: for 4, "begin", 0 the position goes from 0 to 7. Other bytes are
    // skipped singly, so this fits only messages whose own data holds no byte 4.
    for (int at = 0; at < cls.message.current_size;) {
        const uint8_t code = cls.message.data[at++];
        if (code != 4)
            continue;
        const char *text = reinterpret_cast<const char *>(cls.message.data + at);
        commands.emplace_back(text);
        at += static_cast<int>(std::strlen(text)) + 1;
    }
    return commands;
}

// Stage 1 is answered with "prespawn", stage 2 with the name, colours and spawn line, and stage 3
// with "begin". The answers pile up in cls.message, so a single check at the end covers their
// order too.
TEST_F(ClientTest, EachSignOnStageIsAnsweredInOrder) {
    // These parameters are appended as they stand to "spawn ", which is why the expected line ends
    // in a space.
    std::strcpy(cls.spawn_parameters, "0 0 ");
    ASSERT_EQ(Parse({svc_signonnum, 1}), "");
    ASSERT_EQ(Parse({svc_signonnum, 2}), "");
    ASSERT_EQ(Parse({svc_signonnum, 3}), "");
    EXPECT_EQ(cls.signon, 3);
    // The byte 0x80 is an update with no further fields and 1 is its entity. Stage 4 comes from
    // this update, not from a svc_signonnum message, and adds no string command.
    ASSERT_EQ(Parse({0x80, 1}), "");  // the first entity update completes the sign-on
    EXPECT_EQ(cls.signon, 4);
    const std::vector<std::string> expected = {"prespawn", "name \"player\"\n", "color 0 0\n", "spawn 0 0 ", "begin"};
    EXPECT_EQ(QueuedCommands(), expected);
    const std::string log = TestConsole_Text();
    EXPECT_NE(log.find("CL_SignonReply: 4"), std::string::npos) << log;
}

// The automatic demo is the real record command's: a file in the game folder, or none.
TEST_F(ClientTest, AutomaticDemosFollowTheSettingAndTheFrameRate) {
    TempDir game;
    // Points the global game folder at the temporary one, so the demo is written there and can be
    // looked for by name.
    String_Copy(fs_game_folder, game.path().c_str(), sizeof(fs_game_folder));
    // Setting 1 records at 72 frames per second but not at 100, 2 records at both, and 0 does not
    // record. The last row has a recording already under way, so no new one is started even with
    // 2.
    struct Case {
        float autodemo, maxfps;
        int recording, records;
    } cases[] = {{1, 72, 0, 1}, {1, 100, 0, 0}, {2, 100, 0, 1}, {0, 72, 0, 0}, {2, 72, 1, 0}};
    const float saved_maxfps = host_maxfps.value;
    const std::string demo = game.file("auto_demo_0.dem");
    for (const Case &c : cases) {
        Cvar_SetDirectNumber(&cl_autodemo, c.autodemo);
        // Written straight to the value field, so the old number is saved above and put back the
        // same way after the loop.
        host_maxfps.value = c.maxfps;
        cls.demo_recording = c.recording;
        // Removes the demo of the pass before, so that a file found below was made in this one.
        std::filesystem::remove(demo);
        // Jumps straight to the finished stage and calls the reply directly, without sending the
        // earlier stages.
        cls.signon = CLIENT_SIGNON_DONE;
        CL_SignonReply();
        EXPECT_EQ(std::filesystem::exists(demo), c.records == 1) << c.autodemo << " at " << c.maxfps;
        // Stops only a recording that this pass started, which closes its file before the next
        // pass removes it. In the row with recording 1 just the flag was set, so there is nothing
        // to stop.
        if (cls.demofile && !c.recording)
            CL_StopRecording();
        cls.demo_recording = 0;
    }
    host_maxfps.value = saved_maxfps;
    Cvar_SetDirectNumber(&cl_autodemo, 0);
    // The temporary folder lasts only as long as this test, so the global path must not go on
    // naming it.
    fs_game_folder[0] = 0;
}

}  // namespace
