// Tests of the extension messages: blocks before stuffed text, hints, ping lists, the match clock, versions
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/extensions.h"
#include "client/statusbar.h"
#include "client_fixture.h"
#include "core/strings.h"
#include "engine/common.h"
#include "tests/engine/gamefolders.h"

namespace {

// Message bytes are built as text, then copied once.
std::vector<uint8_t> Bytes(const std::string &text) {
    // Copying by iterator pair takes text.size() bytes, so zero bytes inside the text, such as the
    // terminators the helpers below append, survive.
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Each half of the byte travels as its own character raised by 16, high half first, so both lie in
// 16..31 and neither can be the zero that ends the string. 30 is 0x1E and becomes 17, 30. Bits
// above the low eight are dropped.
void PutNibbleByte(std::string *bytes, int v) {
    *bytes += static_cast<char>(((v >> 4) & 15) + 16);
    *bytes += static_cast<char>((v & 15) + 16);
}

// Four characters, high byte first: 0xFFFE becomes 31, 31, 31, 30, and 0 becomes four 16s.
void PutNibbleShort(std::string *bytes, int v) {
    PutNibbleByte(bytes, (v >> 8) & 0xFF);
    PutNibbleByte(bytes, v & 0xFF);
}

// svc_stufftext carrying one extension block and then the text.
std::vector<uint8_t> Block(const std::string &fields, const std::string &text = "") {
    // The braces choose the initializer-list constructor, so the string starts with two
    // characters, the message number and the marker 1; parentheses would mean a count and a fill
    // character. The ending zero is built with a count because appending the literal "\0" would
    // add nothing.
    return Bytes(std::string{static_cast<char>(svc_stufftext), 1} + fields + text + std::string(1, '\0'));
}

std::vector<uint8_t> Print(const std::string &text) {
    return Bytes(std::string(1, static_cast<char>(svc_print)) + text + std::string(1, '\0'));
}

// Without the marker 1 after the message number, the bytes are plain stuffed text; the hint tests
// send their "//hint" lines this way.
std::vector<uint8_t> Stuffed(const std::string &text) {
    return Bytes(std::string(1, static_cast<char>(svc_stufftext)) + text + std::string(1, '\0'));
}

// Fields of an extension block as text.
std::string F(std::initializer_list<int> values) {
    std::string text;
    for (int v : values)
        text += static_cast<char>(v);
    return text;
}

// Looks at the queue without consuming it, so text from earlier messages stays in view until a
// test resets the buffer. The length comes from current_size, not from a terminator.
std::string Pending() {
    return std::string(reinterpret_cast<const char *>(command_buffer.data), command_buffer.current_size);
}

class ExtensionTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // -1 means that no ping list is being read.
        ping_reading_index = -1;
        // With the last reply at 0 and the clock at 1000, the first version query of a test is
        // already more than a minute late and gets its answer.
        version_reply_time = 0;
        host_clock = 1000;
        // Handlers that stamp a time take this one, which is why the tests expect 10 in
        // match_clock_start and last_ping_list.
        cl.time = 10;
        const char *names[] = {"alice", "bob", "carol", "dave"};
        for (int i = 0; i < 4; i++)
            String_Copy(cl.scores[i].name, names[i], sizeof(cl.scores[i].name));
    }
};

// Three blocks act on the same team in turn: command 2 creates it, 4 sets its frags and 3 erases
// it. Team and colour bytes are sent raised by 16, and the team number doubles as the low half of
// the colours: 19 and 20 give team 3 with 4 * 16 + 3 = 67.
TEST_F(ExtensionTest, TeamBlocksKeepColoursAndSignedFrags) {
    std::string frags = F({4, 3 + 16});
    // The sixteen bits are read as a signed number, so 0xFFFE is 65534 - 65536 = -2.
    PutNibbleShort(&frags, 0xFFFE);
    ASSERT_EQ(Parse(Block(F({2, 3 + 16, 4 + 16}))), "");
    EXPECT_EQ(cl.team_scores[3].colors, 4 * 16 + 3);
    EXPECT_EQ(cl.team_game, 1);
    ASSERT_EQ(Parse(Block(frags, "echo after\n")), "");
    EXPECT_EQ(cl.team_scores[3].frags, -2);
    EXPECT_NE(Pending().find("echo after\n"), std::string::npos) << "the text after the block is still read";
    // The team holds colours 67 and -2 frags at this point, so the zeros below can only come from
    // the erase.
    ASSERT_EQ(Parse(Block(F({3, 3 + 16}))), "");
    EXPECT_EQ(cl.team_scores[3].colors, 0);
    EXPECT_EQ(cl.team_scores[3].frags, 0);
    ASSERT_EQ(Parse(Block(F({9, 99}))), "") << "commands above 7 are ignored";
}

TEST_F(ExtensionTest, MatchTimeAndPingTimesBlocks) {
    std::string time = F({5});
    PutNibbleByte(&time, 12);
    PutNibbleByte(&time, 30);
    ASSERT_EQ(Parse(Block(time)), "");
    EXPECT_EQ(cl.match_minutes, 12);
    EXPECT_EQ(cl.match_seconds, 30);
    EXPECT_DOUBLE_EQ(cl.match_clock_start, 10);
    std::string pings = F({7});
    // An entry packs the slot into the top four bits and the ping into the low twelve: 1 * 4096 +
    // 77 is 0x104D, slot 1 with ping 77. The next entry carries 0xFFF, the largest ping that fits.
    PutNibbleShort(&pings, 1 * 4096 + 77);
    PutNibbleShort(&pings, 3 * 4096 + 0xFFF);
    // A zero entry closes the list, and what follows it is ordinary command text. Slot 0 with ping
    // 0 has the same encoding, so a list can't carry that pair.
    PutNibbleShort(&pings, 0);
    ASSERT_EQ(Parse(Block(pings, "echo after\n")), "");
    EXPECT_NE(Pending().find("echo after\n"), std::string::npos);
    EXPECT_EQ(cl.scores[1].ping, 77);
    EXPECT_EQ(cl.scores[3].ping, 0xFFF);
    EXPECT_DOUBLE_EQ(cl.last_ping_list, 10);
    pings = F({7});
    PutNibbleShort(&pings, 2 * 4096 + 9);
    ASSERT_EQ(Parse(Block(pings)), "") << "the text's own end also ends the list";
    EXPECT_EQ(cl.scores[2].ping, 9);
}

// The fields are a std::string because some are computed at run time; error is the exact text
// Parse must return, where an empty one would mean success.
struct BadBlockCase {
    const char *name;
    std::string fields;
    const char *error;
};

// Team numbers are tried just past both ends: 30 - 16 = 14 and 15 - 16 = -1. TeamCutShort has no
// team byte before the text ends, and a missing team counts as out of range too.
TEST_F(ExtensionTest, OutOfRangeTeamsAndSlotsEndTheBlock) {
    std::string far_slot = F({7});
    PutNibbleShort(&far_slot, 4 * 4096 + 5);  // four players: slot 4 is past them
    const BadBlockCase cases[] = {
        {"NewTeam", F({2, 14 + 16, 16}), "CL_ParseHarnetMessage: hnc_new_team invalid team"},
        {"NewTeamBelowZero", F({2, 15, 16}), "CL_ParseHarnetMessage: hnc_new_team invalid team"},
        {"EraseTeam", F({3, 200}), "CL_ParseHarnetMessage: hnc_erase_team invalid team"},
        {"TeamFrags", F({4, 30 + 16, 16, 16, 16, 16}), "CL_ParseHarnetMessage: hnc_team_frags invalid team"},
        {"TeamCutShort", F({4}), "CL_ParseHarnetMessage: hnc_team_frags invalid team"},
        {"PingSlot", far_slot, "CL_ParseHarnetMessage: hnc_ping_times > MAX_SCOREBOARD_16"},
    };
    for (const BadBlockCase &c : cases)
        EXPECT_EQ(Parse(Block(c.fields)), c.error) << c.name;
}

// Expected values of cl.skill_hint and cl.fileserver_port_hint; 0 means the line left that field
// as the loop cleared it.
struct HintCase {
    const char *text;
    int skill, port;
};

// The skill is clamped to 0..3 and stored plus one, so that 0 can mean no hint: 7 becomes 3 and is
// stored as 4, -1 becomes 0 and is stored as 1. Hint names match in either case, but a second
// space before the value spoils the line.
TEST_F(ExtensionTest, HintsAreReadAndMalformedOnesIgnored) {
    const HintCase cases[] = {
        {"skill 7\n", 4, 0},   {"skill -1\n", 1, 0},  {"skill 2\n", 3, 0},      {"SKILL 0\n", 1, 0},
        {"skill  7\n", 0, 0},  {"skill\n", 0, 0},     {"unknown 5\n", 0, 0},    {"fileserver_port 27500\n", 0, 27500},
    };
    for (const HintCase &c : cases) {
        cl.skill_hint = 0;
        cl.fileserver_port_hint = 0;
        ASSERT_EQ(Parse(Stuffed(std::string("//hint ") + c.text)), "") << c.text;
        EXPECT_EQ(cl.skill_hint, c.skill) << c.text;
        EXPECT_EQ(cl.fileserver_port_hint, c.port) << c.text;
    }
    EXPECT_EQ(Pending(), "") << "hints are never queued as commands";
    // The hint texts outlive the loop's resets, which touch only the two numbers. Slot 1 still
    // holds "0" from "SKILL 0", since the malformed skill lines after it changed nothing.
    EXPECT_STREQ(cl.hints[2], "27500");
    EXPECT_STREQ(cl.hints[1], "0");
    TestConsole_Clear();
    Cmd_RunLine("cl_hints", COMMAND_SOURCE_LOCAL);
    EXPECT_EQ(TestConsole_Text(), "Client hints:\ngame      : \nskill     : 0\nfileserver_port: 27500\n");
}

TEST_F(ExtensionTest, AGameHintNamesOnlyAPlainExistingFolder) {
    // The names cover the dot folders, both kinds of slash, a drive colon and a plain name with no
    // folder behind it.
    const char *refused[] = {".", "..", "../other", "sub/dir", "sub\\dir", "/etc", "c:games", "no_such_folder_here"};
    for (const char *name : refused) {
        TestConsole_Clear();
        // A refused game is reported on the console with the whole value, the word after the name
        // included; it is not a parse error, so Parse still returns an empty text.
        ASSERT_EQ(Parse(Stuffed(std::string("//hint game ") + name + " -tessel\n")), "") << name;
        EXPECT_NE(TestConsole_Text().find(std::string("game change to \"") + name + " -tessel\" failed.\n"),
                  std::string::npos)
            << TestConsole_Text();
    }
    TestConsole_Clear();
    ASSERT_EQ(Parse(Stuffed("//hint game\n")), "");
    EXPECT_EQ(TestConsole_Text(), "") << "a game hint without a value is ignored";
}

// The heading starts the list and each matching line moves ping_reading_index on by one, so after
// three players it waits at slot 3. Pings are capped: 12000 is kept as 9999. A line that is no
// ping line ends the list and is printed as usual, and dave's slot keeps its 0.
TEST_F(ExtensionTest, APingListPrintsNothingAndEndsAtAnOtherLine) {
    const char *lines[] = {"Client ping times:\n", "   25 alice\n", " 12000 bob\n", "40 carol\n"};
    for (const char *line : lines)
        ASSERT_EQ(Parse(Print(line)), "");
    EXPECT_EQ(TestConsole_Text(), "");
    EXPECT_EQ(cl.scores[0].ping, 25);
    EXPECT_EQ(cl.scores[1].ping, 9999);
    EXPECT_EQ(cl.scores[2].ping, 40);
    EXPECT_EQ(ping_reading_index, 3);
    ASSERT_EQ(Parse(Print("dave left the game\n")), "");
    EXPECT_EQ(TestConsole_Text(), "dave left the game\n");
    EXPECT_EQ(ping_reading_index, -1);
    EXPECT_EQ(cl.scores[3].ping, 0);
}

TEST_F(ExtensionTest, APingLineOfAnotherNameKeepsTheSlotAndIsBlanked) {
    // A player name may hold a line break, so its ping line spans two lines of text in one print
    // message and must still match as a whole.
    String_Copy(cl.scores[1].name, "two\nlines", sizeof(cl.scores[1].name));
    ASSERT_EQ(Parse(Print("Client ping times:\n")), "");
    // No slot is called mallory: the line is swallowed, yet the index stays at 0, so the following
    // line for alice still finds her slot.
    ASSERT_EQ(Parse(Print("  5 mallory\n")), "");
    EXPECT_EQ(ping_reading_index, 0);
    ASSERT_EQ(Parse(Print("  5 alice\n")), "");
    ASSERT_EQ(Parse(Print("  6 two\nlines\n")), "");
    EXPECT_EQ(cl.scores[1].ping, 6);
    EXPECT_EQ(TestConsole_Text(), "");
}

struct MatchCase {
    const char *text;
    int minutes;  // 33: left alone
    // 10 is cl.time, stamped when a line starts the clock; 0 is the value the loop sets
    // beforehand.
    double clock_start;
};

// The minutes must be digits and the unit must begin with "min", so "Ten minutes" and "5 seconds"
// change nothing. "remaining" counts only at the end of the line and with a number in front. The
// lines for a finished match and for one about to begin set the minutes to 255 and leave the clock
// start alone.
TEST_F(ExtensionTest, MatchAnnouncementsSetTheClock) {
    const MatchCase cases[] = {
        {"Match ends in 5 minutes\n", 5, 10},   {"Match ends in Ten minutes\n", 33, 0},
        {"Match ends in 2 min\n", 2, 10},       {"Match ends in 5 seconds\n", 33, 0},
        {"The match is over\n", 255, 0},        {"Match begins in 10 seconds\n", 255, 0},
        {"12 minutes remaining\n", 12, 10},     {"12 minutes remaining now\n", 33, 0},
        {"minutes remaining\n", 33, 0},
    };
    for (const MatchCase &c : cases) {
        cl.match_minutes = 33;
        cl.match_seconds = 9;
        cl.match_clock_start = 0;
        ASSERT_EQ(Parse(Print(c.text)), "") << c.text;
        EXPECT_EQ(cl.match_minutes, c.minutes) << c.text;
        EXPECT_DOUBLE_EQ(cl.match_clock_start, c.clock_start) << c.text;
    }
    Cvar_RegisterOwned(Sbar_Init);
    Cvar_Set("hn_timer", "1");
    ASSERT_EQ(Parse(Print("Match ends in 5 minutes\n")), "");
    char clock[32];
    int alternate;
    // No time has passed since the announcement, as cl.time and match_clock_start are both 10, so
    // the full five minutes show. The loop left match_seconds at 9, so ":00" also proves that an
    // announcement resets the seconds.
    Sbar_ClockText(clock, sizeof(clock), &alternate);
    EXPECT_STREQ(clock, "  5:00") << "the bar's match clock";
    Cvar_Set("hn_timer", "0");
    // A pause moves the start on by its own length. The match is 6 seconds old when it pauses at
    // 10 and resumes at 25, so the start goes from 4 to 4 + 15 = 19 and the age is still 6.
    cl.match_clock_start = 4;
    ASSERT_EQ(Parse(Print("Match paused\n")), "");
    cl.time = 25;
    ASSERT_EQ(Parse(Print("Match unpaused\n")), "");
    EXPECT_DOUBLE_EQ(cl.match_clock_start, 19);
    EXPECT_DOUBLE_EQ(cl.match_pause_start, 0);
}

TEST_F(ExtensionTest, AVersionQueryIsAnsweredAtMostOnceAMinute) {
    const std::string answer = "say DurArizo Pell SDL (Build: 1038) Linux SW Jun 29 2022\n";
    ASSERT_EQ(Parse(Print("bob: b_version\n")), "");
    EXPECT_EQ(Pending(), answer);
    EXPECT_EQ(TestConsole_Text(), "bob: b_version\n");
    SZ_Reset(&command_buffer);
    // 59 seconds after the answer is still inside the minute; the two seconds added below bring it
    // to 61.
    host_clock += 59;
    ASSERT_EQ(Parse(Print("bob: b_versixx\n")), "");
    EXPECT_EQ(Pending(), "");
    host_clock += 2;
    // The minute is over by now, so only the missing speaker before the colon keeps this line from
    // being answered. Carol's query straight after gets its reply, which shows that a line left
    // unanswered does not restart the minute.
    ASSERT_EQ(Parse(Print(": b_version at the start is not a query\n")), "");
    EXPECT_EQ(Pending(), "");
    ASSERT_EQ(Parse(Print("carol: b_versiOK\n")), "");
    EXPECT_EQ(Pending(), answer);
}

}  // namespace

namespace {

// The game hint over a real base folder: it switches to a plain folder that is there.
class GameHintTest : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        // Both folders hold a file of the same name with different contents, so loading a.txt
        // tells which folder is in use.
        WriteWholeFile(base.file("ul1/a.txt"), "base");
        WriteWholeFile(base.file("other/a.txt"), "other");
        Start({});
        // The flag is down while the three modules set themselves up and goes up only once they
        // are ready for the hints.
        host_initialized = 0;
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        host_initialized = 1;
    }
    void TearDown() override {
        host_initialized = 0;
        GameFolderTest::TearDown();
    }
};

TEST_F(GameHintTest, AnExistingPlainFolderIsSwitchedTo) {
    for (const char *hint : {"game missing\n", "game .\n"}) {
        // Takes the text that follows "//hint " in a stuffed line, without going through the
        // message parser.
        CL_Hint_Set(hint);
        EXPECT_STREQ(COM_GameDirName(), "ul1") << hint;
    }
    CL_Hint_Set("game other\n");
    EXPECT_STREQ(COM_GameDirName(), "other");
    // The reported name alone could change without the search path; reading the file proves that
    // lookups reach the new folder.
    EXPECT_EQ(Loaded("a.txt"), "other");
    EXPECT_STREQ(cl.hints[0], "other");
}

}  // namespace
