// Game tests: clients connecting, signing on and sending commands to the server
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/console.h"
#include "net/net.h"
#include "tests/game/server/svclient_fixture.h"

// ---------------------------------------------------------------------------------------------
// Sign-on

TEST_F(ServerClientTest, TheSignOnRunsThroughTheLoopback) {
    // The fixture's SetUp has already connected the client, so these three checks see the slot as
    // the connection left it, before any command. They must stay ahead of "spawn" and of the first
    // send.
    EXPECT_EQ(net_client_count, 1);
    EXPECT_STREQ(slot->name, "unconnected");
    EXPECT_EQ(slot->send_signon, 1);
    // ServerSends also empties the slot's pending data, so the server information cannot mix with
    // the reply to "prespawn".
    const std::vector<uint8_t> info = ServerSends(slot);
    ASSERT_FALSE(info.empty());
    EXPECT_NE(std::find(info.begin(), info.end(), static_cast<uint8_t>(svc_serverinfo)), info.end());

    ClientSends({"prespawn"});
    // The whole reply is compared, not just searched: it must be the signon buffer byte for byte,
    // then two bytes that announce stage 2. A missing, extra or reordered byte fails here.
    std::vector<uint8_t> expected(sv.signon_buffer.data, sv.signon_buffer.data + sv.signon_buffer.current_size);
    expected.push_back(svc_signonnum);
    expected.push_back(2);
    EXPECT_EQ(ServerSends(slot), expected);

    // Only the difference across "spawn" is tested, so the check does not depend on what the
    // program's counter held before.
    const float connects_before = Global("connects");
    ClientSends({"spawn"});
    EXPECT_EQ(Global("connects"), connects_before + 1);
    const edict_fields *player = ED_Fields(slot->entity);
    EXPECT_EQ(player->health, 100) << "PutClientInServer ran";
    EXPECT_EQ(player->colormap, 1);
    EXPECT_EQ(player->team, 1);
    EXPECT_STREQ(PR_GetString(player->net_name), "unconnected");

    const std::vector<uint8_t> spawned = ServerSends(slot);
    // The reply is read strictly in order. One byte too many or too few shifts every later read,
    // so the first failing check marks where the layout departs from what is expected.
    MessageReader in(spawned);
    EXPECT_EQ(in.Byte(), svc_time);
    EXPECT_FLOAT_EQ(in.Float(), static_cast<float>(sv.time));
    // One score row per player slot: the client's scoreboard holds the count the server told it.
    for (int i = 0; i < svs.max_players; i++) {
        SCOPED_TRACE("slot " + std::to_string(i));
        EXPECT_EQ(in.Byte(), svc_updatename);
        EXPECT_EQ(in.Byte(), i);
        EXPECT_EQ(in.String(), i == 0 ? "unconnected" : "");
        EXPECT_EQ(in.Byte(), svc_updatefrags);
        EXPECT_EQ(in.Byte(), i);
        // The score is read only to step over its two bytes; its value is not tested.
        in.Short();
        EXPECT_EQ(in.Byte(), svc_updatecolors);
        EXPECT_EQ(in.Byte(), i);
        EXPECT_EQ(in.Byte(), 0);
    }
    for (int i = 0; i < MAX_LIGHTSTYLES; i++) {
        EXPECT_EQ(in.Byte(), svc_lightstyle);
        EXPECT_EQ(in.Byte(), i);
        // The style's text depends on the map and program, so it is consumed unchecked. The loop
        // still requires a message for each style number, in rising order.
        in.String();
    }
    // Four statistics follow as long values, numbered 11 to 14 in that order, and in this room
    // each one is zero.
    for (int stat = 11; stat <= 14; stat++) {
        EXPECT_EQ(in.Byte(), svc_updatestat);
        EXPECT_EQ(in.Byte(), stat);
        EXPECT_EQ(in.Long(), 0);
    }
    EXPECT_EQ(in.Byte(), svc_setangle);
    // Two of the three angles are read without a check, just to reach the third, which must be
    // zero.
    in.Angle();
    in.Angle();
    EXPECT_EQ(in.Angle(), 0) << "no roll";
    // The decoder is given the server's protocol and must consume the whole player state, or the
    // stage bytes below are read from the wrong place.
    const DecodedPlayerState state = ReadPlayerState(in, sv.protocol);
    EXPECT_TRUE(state.bits & 0x200) << "the items word is always there";
    EXPECT_EQ(in.Byte(), svc_signonnum);
    EXPECT_EQ(in.Byte(), 3);
    // Both checks are needed: AtEnd shows that nothing trails the stage number, and bad being
    // clear shows that no earlier read ran past the data.
    EXPECT_TRUE(in.AtEnd());
    EXPECT_FALSE(in.bad);

    // Once "begin" has set spawned, the earlier steps must be refused. ClientSends clears the
    // console and the slot's data each time, so the full-text comparisons and the final size of 0
    // concern the refused line alone.
    ClientSends({"begin"});
    EXPECT_EQ(slot->spawned, 1);
    ClientSends({"prespawn"});
    EXPECT_EQ(TestConsole_Text(), "prespawn not valid -- already spawned\n");
    ClientSends({"spawn"});
    EXPECT_EQ(TestConsole_Text(), "Spawn not valid -- already spawned\n");
    EXPECT_EQ(slot->message.current_size, 0);
}

TEST_F(ServerClientTest, SignOnStepsAreRefusedFromTheConsole) {
    const struct {
        const char *line, *text;
    } cases[] = {
        {"prespawn", "prespawn is not valid from the console\n"},
        {"spawn", "spawn is not valid from the console\n"},
        {"begin", "begin is not valid from the console\n"},
    };
    // The same three names a client may send are run here as local lines. The source is what makes
    // them invalid, and after all three the slot must still be unspawned.
    for (const auto &c : cases) {
        TestConsole_Clear();
        Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
        EXPECT_EQ(TestConsole_Text(), c.text);
    }
    EXPECT_EQ(slot->spawned, 0);
}

// ---------------------------------------------------------------------------------------------
// Client command lines

TEST_F(ServerClientTest, ClientLinesRunOnlyAsTheListedCommands) {
    // A name on the list that is no command here, taken by an alias and by a setting.
    Cmd_RunLine("alias ban \"echo flown\"", COMMAND_SOURCE_LOCAL);
    // The setting is static because its address is handed to the registration and must outlive
    // this test body. The initializer runs once per process, so the assignment below restores "0"
    // when the test is repeated.
    static cvar give = Cvar_Make(nullptr, "setpos", "0", 0, "");
    give = Cvar_Make(nullptr, "setpos", "0", 0, "");
    Cvar_RegisterVariable(&give);

    // The name is matched whole and without regard to case: "STATUS" runs, while "statusx",
    // "say_teamx" and "kickme" do not, though each begins with a longer or shorter real name.
    // Quotes around the name are removed by the tokenizer before the match.
    const struct {
        const char *line;
        bool runs;
    } cases[] = {
        {"status", true},         {"STATUS", true},    {"status extra words", true},
        {"statusx", false},       {"quit", false},     {"ban", false},
        {"setpos 5", false},        {"say_teamx hi", false}, {"kickme", false},
        {"echo hello", false},    {"\"status\"", true}, {"", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ClientSends({c.line});
        // A refused line costs the client nothing but the line; it stays connected.
        ASSERT_TRUE(slot->active);
        const std::vector<std::string> prints = PrintsTo(slot);
        // The host line is the first thing "status" prints to its sender, so finding it at the
        // front is the sign that the command really ran.
        EXPECT_EQ(!prints.empty() && prints[0] == "host:    UNNAMED\n", c.runs);
        // The empty line is neither run nor reported, so it is left out of the check on the
        // refusal text.
        if (!c.runs && c.line[0]) {
            EXPECT_EQ(TestConsole_Text(), std::string("unconnected tried to ") + c.line + "\n");
        }
        EXPECT_EQ(command_buffer.current_size, 0) << "no alias text was queued";
        // "setpos 5" would have changed this text to "5" if a client line could reach a setting.
        EXPECT_STREQ(give.text, "0");
        // Reading the messages must put the source back to local, or lines run afterwards would
        // still count as coming from a client.
        EXPECT_EQ(command_source, COMMAND_SOURCE_LOCAL);
    }
}

TEST_F(ServerClientTest, ABadMessageDropsOnlyThatClient) {
    const struct {
        const char *name;
        // The explicit lengths keep embedded zero bytes. In the second case the ten bytes are the
        // code 4, "status", a zero, 255 and 2; the 2 is the goodbye code, so the client staying
        // proves that nothing after 255 was read. The cut-off move has two bytes where its time
        // alone needs four.
        std::string bytes;
        bool stays;
        // A null pointer demands that no such line is logged, which separates a goodbye from a bad
        // message although both empty the slot.
        const char *logged;  // the log's line about it, if any
    } cases[] = {
        {"nops and the end", std::string("\1\1\1", 3), true, nullptr},
        {"a byte 255 ends the message", std::string("\4status\0\xff\2", 10), true, nullptr},
        {"goodbye", std::string("\2", 1), false, nullptr},
        {"unknown code", std::string("\x09", 1), false,
         "Client unconnected dropped for a bad message: unknown command char 9\n"},
        {"cut-off move", std::string("\3\0\0", 3), false, "Client unconnected dropped for a bad message: badread\n"},
        {"line without its end", std::string("\4status", 7), false,
         "Client unconnected dropped for a bad message: badread\n"},
    };
    TempDir folder;
    // The console's log state is global, so both values are saved here and put back after the
    // loop; the temporary folder does not outlive the test.
    const int saved_enabled = console_state.log_enabled;
    const std::string saved_path = console_state.log_path;
    console_state.log_enabled = 1;
    String_Copy(console_state.log_path, folder.file("server.log").c_str(), sizeof(console_state.log_path));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A case that dropped the client leaves slot 0 empty. Connecting again refreshes both
        // client_end and slot, and the new client is named "unconnected" again, as the expected
        // log lines require.
        if (!slot->active)
            Connect();
        SZ_Reset(&slot->message);
        // Removing the file gives each case a log of its own. A case that logs nothing may leave
        // no file at all, which the read below treats as empty text.
        std::filesystem::remove(console_state.log_path);
        ClientSendsBytes(c.bytes);
        EXPECT_EQ(slot->active != 0, c.stays);
        const std::string log = std::filesystem::exists(console_state.log_path) ? ReadWholeFile(console_state.log_path) : "";
        EXPECT_EQ(log.find("dropped for a bad message") != std::string::npos, c.logged != nullptr) << log;
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
    console_state.log_enabled = saved_enabled;
    String_Copy(console_state.log_path, saved_path.c_str(), sizeof(console_state.log_path));
    // The count has to agree with the slot after several drops and reconnections, so a drop
    // counted twice or not at all shows up here.
    EXPECT_EQ(net_client_count, svs.clients[0].active ? 1 : 0);
}

TEST_F(ServerClientTest, AMoveReadsThePingSampleAnglesAndButtons) {
    // The ping sample is the server's time less the time in the move: 10 - 9.75 = 0.25 seconds.
    sv.time = 10;
    std::string move("\3", 1);
    const float sent = 9.75f;
    // The float goes in as its four raw bytes. The whole move is 19 bytes: the code, 4 of time, 6
    // of angles, 6 of speeds, the buttons and the impulse.
    move.append(reinterpret_cast<const char *>(&sent), 4);
    // Each angle is a low byte then a high byte, in units of 360/65536 degree: 0x2000 is 8192,
    // which gives 45, and 0x4000 gives 90.
    move += std::string("\0\x20\0\x40\0\0", 6);  // pitch 45, yaw 90, roll 0 in 16-bit angles
    // The speeds are signed 16-bit values, low byte first: 0x0064 is 100 and 0xff9c is -100.
    move += std::string("\x64\0\x9c\xff\0\0", 6);  // forward 100, side -100, up 0
    // The button byte 3 has bits 0 and 1 set; bit 0 arrives in button0 and bit 1 in button2.
    move += std::string("\3\7", 2);                // attack and jump, impulse 7
    // The move is sent unreliably, so this also covers the server reading that kind of message.
    ClientSendsBytes(move, false);
    ASSERT_TRUE(slot->active);
    EXPECT_FLOAT_EQ(slot->ping_times[0], 0.25f);
    EXPECT_EQ(slot->ping_count, 1);
    const edict_fields *player = ED_Fields(slot->entity);
    EXPECT_FLOAT_EQ(player->view_angles[0], 45);
    EXPECT_FLOAT_EQ(player->view_angles[1], 90);
    EXPECT_EQ(slot->move_command[3], 100);
    EXPECT_EQ(slot->move_command[4], -100);
    EXPECT_EQ(player->button0, 1);
    EXPECT_EQ(player->button2, 1);
    EXPECT_EQ(player->impulse, 7);
}

// The move's time is the client's own: whatever it holds, the query replies show a ping in range.
TEST_F(ServerClientTest, AMoveTimeOfAnyValueGivesTheQueriesABoundedPing) {
    const struct {
        float sent;
        // The average is taken over all sixteen samples, so 250 / 16 = 15.625 is cut to 15. A time
        // that is not finite yields 0, and a huge finite one is held at 999999 in either
        // direction; the sign flips because the sent time is subtracted.
        int ping_ms;
    } cases[] = {
        {9.75f, 15},  // one sample of 250 ms among sixteen
        {NAN, 0},
        {INFINITY, 0},
        {-INFINITY, 0},
        {3e38f, -999999},
        {-3e38f, 999999},
    };
    sv.time = 10;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        // Samples from the previous case would enter the average, so all are zeroed and the count
        // restarted before the one move is sent.
        for (float &sample : slot->ping_times)
            sample = 0;
        slot->ping_count = 0;
        std::string move("\3", 1);
        move.append(reinterpret_cast<const char *>(&c.sent), 4);
        // Angles, speeds, buttons and impulse are all zero; only their length matters, since a
        // shorter move would drop the client.
        move += std::string(6 + 6 + 2, '\0');
        ClientSendsBytes(move, false);
        ASSERT_TRUE(slot->active);
        net_client_details details{};
        // The details are fetched through the hook the fixture installed for the network, the same
        // route a query reply takes, and not from the slot directly.
        net_hooks.client_details(0, &details);
        EXPECT_EQ(details.ping_ms, c.ping_ms);
    }
}

// ---------------------------------------------------------------------------------------------
// Kick, pause, ping, kill and status from a client

TEST_F(ServerClientTest, KicksNeedAPrivilegedSenderAndFindTheirTarget) {
    // Numbers after "#" count from 1, so "# 2" is the victim in slot 1; "# 9" lies beyond the four
    // slots and "# 4" names an empty one. Names match without regard to case, and the spaces
    // before a reason are skipped. A local kick is signed with the player's name, or "Console" on
    // a dedicated server.
    const struct {
        const char *line;
        int source;
        int privileged;
        bool removed;
        const char *told;
        int dedicated = 0;
    } cases[] = {
        {"kick victim", COMMAND_SOURCE_CLIENT, 0, false, nullptr},
        {"kick victim", COMMAND_SOURCE_CLIENT, 1, true, "Kicked by boss\n"},
        {"kick # 2 bye now", COMMAND_SOURCE_CLIENT, 1, true, "Kicked by boss: bye now\n"},
        {"kick boss", COMMAND_SOURCE_CLIENT, 1, false, nullptr},
        {"kick VICTIM   see you", COMMAND_SOURCE_LOCAL, 0, true, "Kicked by player: see you\n"},
        {"kick # 2", COMMAND_SOURCE_LOCAL, 0, true, "Kicked by player\n"},
        {"kick # 9", COMMAND_SOURCE_LOCAL, 0, false, nullptr},
        {"kick # 4", COMMAND_SOURCE_LOCAL, 0, false, nullptr},
        {"kick nobody", COMMAND_SOURCE_LOCAL, 0, false, nullptr},
        {"kick victim", COMMAND_SOURCE_LOCAL, 0, true, "Kicked by Console\n", 1},
        // The listen server's own player, the one joined through the loopback, is the local sender.
        {"kick BOSS", COMMAND_SOURCE_LOCAL, 0, false, nullptr},
        {"kick # 1 away with me", COMMAND_SOURCE_LOCAL, 0, false, nullptr},
    };
    String_Copy(slot->name, "boss", sizeof(slot->name));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The slot is filled anew for each case, since the one before may have emptied it.
        client_slot *victim = Attach(1);
        SZ_Reset(&victim->message);  // its server information
        String_Copy(victim->name, "victim", sizeof(victim->name));
        slot->privileged = c.privileged;
        is_dedicated_server = c.dedicated;
        if (c.source == COMMAND_SOURCE_CLIENT) {
            ClientSends({c.line});
        } else {
            // A local line has no client behind it. Clearing the pointer keeps the command from
            // leaning on whichever client the previous case left there.
            host_client = nullptr;
            Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
        }
        EXPECT_EQ(victim->active == 0, c.removed);
        if (c.told) {
            // The slot's data can still be read after the removal, which is how the farewell text
            // is checked once the victim has gone.
            EXPECT_EQ(PrintsTo(victim), std::vector<std::string>{c.told});
        }
        EXPECT_TRUE(slot->active) << "the sender is never removed";
        // The flag is global, so it is cleared before the next case and before teardown.
        is_dedicated_server = 0;
    }
}

TEST_F(ServerClientTest, PauseIsToldToEveryoneAndCanBeForbidden) {
    SignOn();
    // The name differs from the slot's own "unconnected", so the text below proves that the
    // announcement takes it from the entity.
    ED_Fields(slot->entity)->net_name = PR_RegisterEngineString("Ranger");
    ClientSends({"pause"});
    EXPECT_EQ(sv.paused, 1);
    EXPECT_EQ(PrintsTo(slot), std::vector<std::string>{"Ranger paused the game\n"});
    // This guards the two reads from the end of the buffer, which would otherwise fall before its
    // start. Only the tail is examined, because the broadcast may hold earlier messages.
    ASSERT_GE(sv.reliable_broadcast.current_size, 2);
    EXPECT_EQ(sv.reliable_broadcast.data[sv.reliable_broadcast.current_size - 2], svc_setpause);
    EXPECT_EQ(sv.reliable_broadcast.data[sv.reliable_broadcast.current_size - 1], 1);
    ClientSends({"pause"});
    EXPECT_EQ(sv.paused, 0);
    EXPECT_EQ(PrintsTo(slot), std::vector<std::string>{"Ranger unpaused the game\n"});
    EXPECT_EQ(sv.reliable_broadcast.data[sv.reliable_broadcast.current_size - 1], 0);

    // With the setting off the game stays as it was and the sender gets only the refusal.
    Cvar_SetDirect(&pausable, "0");
    ClientSends({"pause"});
    EXPECT_EQ(sv.paused, 0);
    EXPECT_EQ(PrintsTo(slot), std::vector<std::string>{"Pause not allowed.\n"});
}

TEST_F(ServerClientTest, KillNeedsALivingPlayer) {
    SignOn();
    // The first "kill" takes the health to 0 without a word to the sender; that zero is what makes
    // the second one refuse.
    ClientSends({"kill"});
    EXPECT_EQ(ED_Fields(slot->entity)->health, 0);
    EXPECT_TRUE(PrintsTo(slot).empty());
    ClientSends({"kill"});
    EXPECT_EQ(PrintsTo(slot), std::vector<std::string>{"Can't suicide -- already dead!\n"});
}

TEST_F(ServerClientTest, PingListsEveryActivePlayer) {
    String_Copy(slot->name, "boss", sizeof(slot->name));
    // With every sample at 0.059 the average is 59 ms, whatever the number of samples.
    for (float &sample : slot->ping_times)
        sample = 0.059f;
    // Slot 2 is used and slot 1 left empty, so the listing has to step over a gap.
    client_slot *other = Attach(2);
    String_Copy(other->name, "other", sizeof(other->name));
    ClientSends({"ping"});
    EXPECT_EQ(PrintsTo(slot), (std::vector<std::string>{"Client ping times:\n", "  59 boss\n", "   0 other\n"}));
    // With rounding on, both players show 40: 59 is nearer to 40 than to 80, and 0 is raised to
    // the lowest step.
    Cvar_SetDirect(&hn_ping_rounding, "1");
    ClientSends({"ping"});
    EXPECT_EQ(PrintsTo(slot), (std::vector<std::string>{"Client ping times:\n", "  40 boss\n", "  40 other\n"}));
}

TEST(PingTimes, RoundingFollowsTheStepsOfForty) {
    const struct {
        // Rounding goes to the nearest multiple of 40, at least 40 and at most 999: 59 / 40 =
        // 1.475 gives 40, 61 / 40 = 1.525 gives 80, 10 is raised to 40 and 1500 is capped. Without
        // rounding the value is limited only at 999999 either way, and NaN shows as 0.
        double milliseconds;
        int rounding, shown;
    } cases[] = {
        {59, 1, 40}, {61, 1, 80}, {10, 1, 40}, {1500, 1, 999}, {59, 0, 59}, {1500, 0, 1500},
        {NAN, 0, 0}, {NAN, 1, 40}, {1e30, 0, 999999}, {-1e30, 0, -999999},
    };
    for (const auto &c : cases) {
        // The average needs nothing but the slot's samples, so a bare slot serves and no server
        // has to run.
        client_slot client = {};
        for (float &sample : client.ping_times)
            sample = static_cast<float>(c.milliseconds / 1000);
        EXPECT_EQ(SV_AveragePingMilliseconds(&client, c.rounding), c.shown) << c.milliseconds << " " << c.rounding;
    }
}

TEST_F(ServerClientTest, StatusToAClientHidesAddressesAsTheServerSays) {
    const struct {
        const char *masking, *address_line;
    } cases[] = {{"0", "   LOCAL\n"}, {"1", "   LOCAL\n"}, {"2", "   private\n"}};
    String_Copy(slot->name, "boss", sizeof(slot->name));
    for (const auto &c : cases) {
        Cvar_SetDirect(&hn_privacy_ipmasking, c.masking);
        ClientSends({"status"});
        const std::vector<std::string> prints = PrintsTo(slot);
        // This stops the test before the indexes below can run past the end. Four heading prints
        // and two for the single active player make six.
        ASSERT_EQ(prints.size(), 6u);
        EXPECT_EQ(prints[3], "players: 1 active (4 max)\n\n");
        EXPECT_EQ(prints[4], "#1  boss                0   0:00:00\n");
        EXPECT_EQ(prints[5], c.address_line);
    }
}

// ---------------------------------------------------------------------------------------------
// map and changelevel

TEST_F(ServerClientTest, MapKeepsItsCommandAndTheSpawnParameters) {
    const struct {
        // The command is kept in 63 characters with its newline always last, so the third case
        // loses the end of its final word, while the parameters, stored separately, keep all three
        // words. Each kept word is followed by a space.
        const char *line, *map_command, *spawn_parameters;
    } cases[] = {
        {"map spawnroom", "map spawnroom \n", ""},
        {"map spawnroom foo bar", "map spawnroom foo bar \n", "foo bar "},
        {"map spawnroom aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc",
         "map spawnroom aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccc\n",  // 63 characters
         "aaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbb cccccccccccccccccccc "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SZ_Reset(&svs.clients[0].message);  // nothing to flush to a client that reads nothing
        Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
        EXPECT_TRUE(sv.active);
        EXPECT_STREQ(cls.map_command, c.map_command);
        EXPECT_STREQ(cls.spawn_parameters, c.spawn_parameters);
        EXPECT_EQ(cls.client_state, CLIENT_CONNECTED) << "the local client connects at once";
        // The command ends the old server and connects afresh, so the fixture's pointer to the
        // earlier connection must be replaced before it is used again.
        client_end = cls.connection;
        // The new connection waits until the server looks for it; only then does slot 0 become
        // active.
        SV_CheckForNewClients();
        EXPECT_TRUE(svs.clients[0].active);
    }
}

TEST_F(ServerClientTest, ChangelevelKeepsTheClientsAndRefusesAMissingMap) {
    const struct {
        const char *line, *printed;
    } cases[] = {
        {"changelevel", "changelevel <levelname> : continue game on a new level\n"},
        {"changelevel nosuch", "cannot find map maps/nosuch.bsp\n"},
    };
    for (const auto &c : cases) {
        TestConsole_Clear();
        Cmd_RunLine(c.line, COMMAND_SOURCE_LOCAL);
        // The text is searched for, not compared whole, so other lines may surround it. Both
        // refusals must come before anything is shut down, as the next two checks require.
        EXPECT_NE(TestConsole_Text().find(c.printed), std::string::npos) << TestConsole_Text();
        EXPECT_TRUE(sv.active);
        EXPECT_TRUE(slot->active);
    }
    // A value that a fresh spawn would not give (that gives 100) shows that the parameter was
    // saved from the living player.
    ED_Fields(slot->entity)->health = 42;
    Cmd_RunLine("changelevel spawnroom", COMMAND_SOURCE_LOCAL);
    EXPECT_TRUE(sv.active);
    EXPECT_TRUE(slot->active) << "the clients stay connected";
    EXPECT_EQ(slot->spawn_parameters[0], 42) << "SetChangeParms kept the health";
}

// A command that removes the client that sent it (as a rule of the game logic may) ends the
// message, and the client is not removed a second time.
static void RemoveSender_f(Core_LineTokens *) {
    // Slot 0 is the sender in this fixture, so the command pulls the slot from under the code that
    // is still reading its message.
    Host_RemoveClient(0);
}

TEST_F(ServerClientTest, AClientRemovedByItsOwnCommandIsRemovedOnce) {
    host_initialized = 0;  // commands are added during start-up
    // The name has to be one that clients may send, or the line would be refused before it reached
    // the function.
    Cmd_AddCommand("ban", RemoveSender_f, "");
    host_initialized = 1;
    // Both lines travel in one message, so the server still has "status" unread when the first
    // command removes its sender. A count of exactly 0 afterwards shows a single removal.
    ClientSends({"ban", "status"});
    EXPECT_FALSE(slot->active);
    EXPECT_EQ(net_client_count, 0);
}
