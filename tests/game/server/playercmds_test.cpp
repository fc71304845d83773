// Game tests: name, colours, chat and cheats sent by a client over the loopback and run by the server
#include <cstring>
#include <string>
#include <vector>

#include "game/server/playercmds.h"
#include "tests/game/server/svclient_fixture.h"

namespace {

// The table ends at a null word. The count after the loop also guards against an empty table, for
// which the checks inside would never run.
TEST(ChatFilter, EveryPairKeepsTheLengthOfItsWord) {
    int pairs = 0;
    for (const chat_word_pair *pair = chat_word_pairs; pair->word; pair++, pairs++) {
        EXPECT_EQ(std::strlen(pair->word), std::strlen(pair->replacement)) << pair->word;
        EXPECT_EQ(Chat_Normalize(pair->word), pair->word) << "words are stored as the filter searches them";
    }
    EXPECT_EQ(pairs, 25);
}

TEST(ChatFilter, DigitAndCapitalVariantsAreCaughtOnlyTheFirstOfEachWord) {
    // The fourth row shows that a repeated word is replaced once, the fifth that different words
    // are each replaced. In the last row every letter has its high bit set: 0xe2 is 'b' (0x62)
    // plus 0x80, and the five spell "blorp".
    struct Case {
        const char *text;
        const char *filtered;  // "" when nothing was filtered
    } cases[] = {
        {"hello there", ""},
        {"you blorp", "you happy"},
        {"you BL0RP", "you happy"},
        {"bl0rp blorp", "happy blorp"},
        {"SN4RF and zonk", "sunny and cool"},
        {"n00b", "hero"},
        {"\xe2\xec\xef\xf2\xf0!", "happy!"},  // the console's alternate characters
    };
    for (const Case &c : cases)
        EXPECT_EQ(Chat_FilterWords(c.text), c.filtered) << c.text;
}

// Names are cut to 15 characters. Line ends and the bytes 1 and 2 each become an underscore, so
// they do not shorten the name.
TEST(ClientNames, AreCutAndLoseLineEndsAndConsoleControlBytes) {
    struct Case {
        const char *given;
        const char *kept;
    } cases[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {"a\nb\rc", "a_b_c"},
        {"\1talk\2alt", "_talk_alt"},
        {"plain", "plain"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Host_CleanClientName(c.given), c.kept) << c.given;
}

class PlayerCommandTest : public ServerClientTest {
protected:
    void SetUp() override {
        ServerClientTest::SetUp();
        // The base SetUp has to come first, since signing on needs the server and slot it
        // prepares. The player's fields are looked up after that, once the slot's entity is in
        // use.
        SignOn();
        player = ED_Fields(slot->entity);
        // Drops what signing on broadcast, so a reader started at the first byte meets the message
        // of the test's own command.
        SZ_Reset(&sv.reliable_broadcast);
    }
    void TearDown() override {
        // These settings are globals that outlive the fixture; without the reset, a filter or mute
        // set by one test would change the replies in the next.
        for (cvar *setting : {&hn_chat_word_filter, &hn_chat_time_to_talk, &hn_chat_color_change_mute,
                              &hn_chat_frags_to_talk, &teamplay, &coop})
            Cvar_RestoreDefault(setting);
        ServerClientTest::TearDown();
    }
    // The prints the server put out for the client after one command.
    std::vector<std::string> Replies(const std::string &line) {
        ClientSends({line});
        std::vector<std::string> replies = PrintsTo(slot);
        // Emptied after reading, so the next command's replies are not mixed with these.
        SZ_Reset(&slot->message);
        return replies;
    }
    // Gives the first print only. Silence becomes "(none)", which lets the tables below expect it
    // like any other text; use Replies where the number of prints matters.
    std::string Reply(const std::string &line) {
        const std::vector<std::string> replies = Replies(line);
        return replies.empty() ? "(none)" : replies[0];
    }
    edict_fields *player = nullptr;
};

TEST_F(PlayerCommandTest, NamesAreKeptAndRenamesToldOnce) {
    ClientSends({"name alpha"});
    EXPECT_STREQ(slot->name, "alpha");
    EXPECT_EQ(TestConsole_Text().find("renamed"), std::string::npos) << "the first name is no rename";
    EXPECT_STREQ(PR_GetString(player->net_name), "alpha");
    // The broadcast buffer was emptied in SetUp, so the name update is its first message; the 0
    // after the code is the client's slot.
    MessageReader in(sv.reliable_broadcast.data, sv.reliable_broadcast.current_size);
    EXPECT_EQ(in.Byte(), svc_updatename);
    EXPECT_EQ(in.Byte(), 0);
    EXPECT_EQ(in.String(), "alpha");

    // Cut at 15 characters, which falls inside "character"; the rename notice must show the name
    // as kept, not as typed.
    ClientSends({"name a twenty character name"});
    EXPECT_STREQ(slot->name, "a twenty charac");
    EXPECT_NE(TestConsole_Text().find("alpha renamed to a twenty charac\n"), std::string::npos);
    // Sent in its cut form, the name equals the stored one, so nothing is announced.
    ClientSends({"name a twenty charac"});
    EXPECT_EQ(TestConsole_Text().find("renamed"), std::string::npos) << TestConsole_Text();
    ClientSends({std::string("name \"x\1y\2z\"")});
    EXPECT_STREQ(slot->name, "x_y_z");
}

TEST_F(PlayerCommandTest, ColoursAreMaskedAndClamped) {
    // Each number is masked with 15 and then limited to 13: 20 & 15 = 4, while 14 and 15 both
    // become 13. A single number sets shirt and pants alike. In the last row -1 masks to 15 and so
    // gives 13, and "x" reads as 0.
    struct Case {
        const char *line;
        int shirt, pants;
    } cases[] = {{"color 20", 4, 4}, {"color 14 15", 13, 13}, {"color 3 7", 3, 7}, {"color -1 x", 13, 0}};
    for (const Case &c : cases) {
        // Emptied for each row, since the reader below starts at the first byte and would
        // otherwise see the previous row's message.
        SZ_Reset(&sv.reliable_broadcast);
        ClientSends({c.line});
        // Both colours share one number, the shirt in the upper four bits: 3 and 7 give 3 * 16 + 7
        // = 55. The team is the pants colour plus one, here 8.
        EXPECT_EQ(slot->colours, c.shirt * 16 + c.pants) << c.line;
        EXPECT_EQ(player->team, c.pants + 1) << c.line;
        MessageReader in(sv.reliable_broadcast.data, sv.reliable_broadcast.current_size);
        EXPECT_EQ(in.Byte(), svc_updatecolors);
        EXPECT_EQ(in.Byte(), 0);
        EXPECT_EQ(in.Byte(), c.shirt * 16 + c.pants);
    }
    // A dedicated coop server puts every player on one team.
    PR_Globals()->coop = 1;
    Cvar_SetDirect(&teamplay, "1");
    is_dedicated_server = 1;
    ClientSends({"color 3 7"});
    // The pants asked for, 7, are replaced by 12, while the shirt keeps its 3.
    EXPECT_EQ(slot->colours, 3 * 16 + 12);
}

TEST_F(PlayerCommandTest, SayLinesAreCutWithTheirPrefixAndNeverFormatted) {
    ClientSends({"name bob"});
    // The prefix "\1bob: " takes 6 bytes, so 56 of the 100 letters fit before the newline, 63
    // bytes in all. The percent signs must come back untouched. A carriage return is heard as
    // 0x8d, its code with the high bit set; the literal is split there so that the 'b' is not read
    // as another hex digit.
    struct Case {
        std::string line;
        std::string heard;
    } cases[] = {
        {"say " + std::string(100, 'x'), "\1bob: " + std::string(62 - 6, 'x') + "\n"},
        {"say \"quoted words\"", "\1bob: quoted words\n"},
        {"say %s%n%x%d", "\1bob: %s%n%x%d\n"},
        {"say a\rb", "\1bob: a\x8d" "b\n"},
    };
    for (const Case &c : cases) {
        const std::string heard = Reply(c.line);
        EXPECT_EQ(heard, c.heard) << c.line;
        EXPECT_LE(heard.size(), 63u);
    }
    EXPECT_EQ(Replies("say").size(), 0u);
    Cvar_SetDirect(&hn_chat_word_filter, "1");
    // The filter catches the variant with a digit and capitals and, as in the filter's own test,
    // leaves the second occurrence alone.
    EXPECT_EQ(Reply("say GR1MBLE grimble"), "\1bob: lovely! grimble\n");
    Cvar_SetDirect(&teamplay, "1");
    // With teamplay on, say_team puts the sender's name in parentheses.
    EXPECT_EQ(Reply("say_team hi"), "\1(bob): hi\n");
}

TEST_F(PlayerCommandTest, TheLogShowsAPlayersControlBytesEscapedWhilePlayersGetThemAsSent) {
    ClientSends({"name bob"});
    Cvar_SetDirect(&hn_chat_to_log, "1");
    // Clears the earlier naming from the console, so the text captured below belongs to the
    // rename.
    TestConsole_Clear();
    ClientSends({"name \"b\x1b[2Jo\tb\""});
    // Escape and tab are not among the bytes a name loses, so the slot keeps them raw; escaping
    // happens on the way to the log.
    EXPECT_STREQ(slot->name, "b\x1b[2Jo\tb");
    const std::string renamed = TestConsole_Text();
    EXPECT_NE(renamed.find("bob renamed to b\\x1b[2Jo\\tb\n"), std::string::npos) << renamed;
    EXPECT_EQ(Reply("say \"x\x1by\""), "\1b\x1b[2Jo\tb: x\x1by\n");
    // Joins the rename notice and the chat line, so the search for a raw escape byte covers both.
    const std::string logged = renamed + TestConsole_Text();
    // The text is matched from the closing parenthesis on; what the log puts before it is left
    // open.
    EXPECT_NE(logged.find(") b\\x1b[2Jo\\tb: x\\x1by\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
    // TearDown does not restore this setting, so the test does it here.
    Cvar_RestoreDefault(&hn_chat_to_log);
}

TEST_F(PlayerCommandTest, AntiSpamRulesHoldBackNewOrQuietPlayers) {
    struct Case {
        cvar *setting;
        const char *value;
        const char *before;  // a command sent first, or null
        const char *heard;
    } cases[] = {
        {&hn_chat_time_to_talk, "1000", nullptr, "(none)"},
        {&hn_chat_color_change_mute, "1", "color 2", "(none)"},
        {&hn_chat_frags_to_talk, "5", nullptr, "Server: Play some and then you can talk\n"},
        {&hn_chat_frags_to_talk, "0", nullptr, "\1unconnected: hello\n"},
    };
    // Each rule is switched on alone and restored before the next row. The last row sets the frags
    // needed to 0 and must be heard, which shows that the silence above comes from the rules; its
    // sender has sent no name and appears as "unconnected".
    for (const Case &c : cases) {
        Cvar_SetDirect(c.setting, c.value);
        if (c.before)
            ClientSends({c.before});
        EXPECT_EQ(Reply("say hello"), c.heard) << c.setting->name;
        Cvar_RestoreDefault(c.setting);
    }
}

TEST_F(PlayerCommandTest, TellReachesTheNamedPlayer) {
    ClientSends({"name Bob"});
    // "bob" finds "Bob", so case is ignored in the lookup. The client tells itself, which lets one
    // slot serve as sender and receiver.
    EXPECT_EQ(Reply("tell bob \"psst there\""), "Bob: psst there\n");
    // "Bob: " takes 5 bytes and the newline one, so 57 letters make up the same 63 bytes as a say
    // line.
    EXPECT_EQ(Reply("tell bob " + std::string(80, 'y')), "Bob: " + std::string(57, 'y') + "\n");
    // An unknown name and a missing text both end without a reply.
    EXPECT_EQ(Replies("tell nobody hi").size(), 0u);
    EXPECT_EQ(Replies("tell bob").size(), 0u);
}

TEST_F(PlayerCommandTest, TheCheatGateRefusesOrStaysSilent) {
    constexpr const char *kRefused = "No cheats allowed, use sv_cheats 1 and restart level to enable.\n";
    // Deathmatch silences god and give, while switched-off cheats get the refusal text. A
    // privileged client passes both for god. Give looks at minor_off, so cheats_off alone does not
    // stop it. For freezeall, deathmatch silences with 16 slots, but with a single slot the
    // refusal is sent instead.
    struct Case {
        const char *line;
        int deathmatch, cheats_off, minor_off, privileged, slots;
        const char *reply;
    } cases[] = {
        {"god", 0, 0, 0, 0, 16, "godmode ON\n"},
        {"god", 1, 0, 0, 0, 16, "(none)"},
        {"god", 0, 1, 1, 0, 16, kRefused},
        {"god", 1, 1, 1, 1, 16, "godmode ON\n"},
        {"give h 5", 0, 1, 0, 0, 16, "(none)"},  // allowed, gives without a reply
        {"give h 5", 0, 1, 1, 0, 16, kRefused},
        {"give h 5", 1, 0, 0, 0, 16, "(none)"},
        {"freezeall", 1, 1, 1, 0, 16, "(none)"},
        {"freezeall", 1, 1, 1, 0, 1, kRefused},
        {"freezeall", 0, 1, 0, 0, 16, kRefused},
        {"freezeall", 0, 0, 0, 0, 16, "freeze mode ON\n"},
    };
    for (const Case &c : cases) {
        PR_Globals()->deathmatch = static_cast<float>(c.deathmatch);
        sv.cheats_off = c.cheats_off;
        sv.minor_cheats_off = c.minor_off;
        slot->privileged = c.privileged;
        svs.slot_count = c.slots;
        // The commands toggle, so a flag left from an earlier row would turn the expected ON into
        // OFF; freeze_all is cleared for the same reason.
        player->flags = 0;
        sv.freeze_all = 0;
        EXPECT_EQ(Reply(c.line), c.reply) << c.line << " dm " << c.deathmatch << " off " << c.cheats_off << "/"
                                          << c.minor_off << " privileged " << c.privileged;
    }
}

TEST_F(PlayerCommandTest, TogglesFlipOrSetTheirState) {
    sv.cheats_off = sv.minor_cheats_off = 0;
    EXPECT_EQ(Reply("god"), "godmode ON\n");
    EXPECT_EQ(static_cast<int>(player->flags) & 0x40, 0x40);
    EXPECT_EQ(Reply("god"), "godmode OFF\n");
    // With a value the command sets the state and does not flip it, so sending it twice answers ON
    // both times.
    EXPECT_EQ(Reply("god 1"), "godmode ON\n");
    EXPECT_EQ(Reply("god 1"), "godmode ON\n");
    EXPECT_EQ(Reply("notarget"), "notarget ON\n");
    // 0x40 from god and 0x80 from notarget: each command changes its own bit and leaves the other
    // standing.
    EXPECT_EQ(static_cast<int>(player->flags), 0xC0);
    EXPECT_EQ(Reply("noclip"), "noclip ON\n");
    EXPECT_EQ(player->movetype, 8);
    // Goes straight from noclip's movetype 8 to 5; switching it off below gives 3, not the earlier
    // noclip.
    EXPECT_EQ(Reply("fly"), "flymode ON\n");
    EXPECT_EQ(player->movetype, 5);
    EXPECT_EQ(Reply("fly 0"), "flymode OFF\n");
    EXPECT_EQ(player->movetype, 3);
    // Too many arguments change nothing for the client to read; the usage text goes to the
    // console.
    EXPECT_EQ(Replies("god 1 2").size(), 0u);
    EXPECT_NE(TestConsole_Text().find("god [value] : toggle god mode. values: 0 = off, 1 = on"), std::string::npos);
}

TEST_F(PlayerCommandTest, GiveStoresItemsArmourAndAmmo) {
    sv.cheats_off = sv.minor_cheats_off = 0;
    // The amount picks the armour class as well as the value: 50, 120 and 200 give absorption 0.3,
    // 0.6 and 0.8, each with its own item bit. A negative amount leaves no armour and no bit. A
    // digit names a weapon by item bit, so 3 gives 0x2.
    struct Case {
        const char *line;
        float armor_type, armor_value, health, shells;
        int items;  // bits expected afterwards
    } cases[] = {
        {"give a 120", 0.6f, 120, 100, 0, 0x4000},
        {"give a 200", 0.8f, 200, 100, 0, 0x8000},
        {"give a 50", 0.3f, 50, 100, 0, 0x2000},
        {"give a -5", 0, 0, 100, 0, 0},
        {"give h 55", 0, 0, 55, 0, 0},
        {"give 3", 0, 0, 100, 0, 0x2},
        {"give 1", 0, 0, 100, 0, 0},
        {"give s 40", 0, 0, 100, 40, 0},
        {"give goldkey", 0, 0, 100, 0, 0x40000},
        {"give silverkey", 0, 0, 100, 0, 0x20000},
    };
    for (const Case &c : cases) {
        // Cleared for each row, because the items are compared as a whole and the keys toggle.
        player->armor_type = player->armor_value = player->items = player->ammo_shells = 0;
        player->health = 100;
        ClientSends({c.line});
        EXPECT_FLOAT_EQ(player->armor_type, c.armor_type) << c.line;
        EXPECT_EQ(player->armor_value, c.armor_value) << c.line;
        EXPECT_EQ(player->health, c.health) << c.line;
        EXPECT_EQ(player->ammo_shells, c.shells) << c.line;
        EXPECT_EQ(static_cast<int>(player->items), c.items) << c.line;
    }
    // The item 1 gives nothing but still sets the current ammo from the held weapon.
    player->weapon = 1;
    player->ammo_shells = 30;
    player->current_ammo = 0;
    ClientSends({"give 1"});
    // The 30 is the shell count set above, taken over because weapon 1 is held.
    EXPECT_EQ(player->current_ammo, 30);
    // Keys and runes toggle.
    ClientSends({"give goldkey"});
    ClientSends({"give goldkey"});
    // Masks out the gold key's bit, since the silver key from the table's last row is still held.
    EXPECT_EQ(static_cast<int>(player->items) & 0x40000, 0);
    // Runes toggle too, so the flags must start at 0 for rune2 to leave exactly bit 2. They live
    // in the globals, not in the player's items.
    PR_Globals()->server_flags = 0;
    EXPECT_EQ(Reply("give rune2"), "may require 'changelevel start' or equivalent for intended effect.\n");
    EXPECT_EQ(PR_Globals()->server_flags, 2);
}

}  // namespace
