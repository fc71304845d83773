// Game tests: the VM module's registration, its inspection commands and their exact output
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "tests/game/vm/entity_fixture.h"

namespace {

// Puts a running server with four entities, numbers 0 to 3, behind the commands. Tests clear
// sv.active at their end to see what a command says without a server.
class VmCommandTest : public EntityTest {
protected:
    // LoadEntities reads more_source here, so a derived fixture must fill it before calling this
    // SetUp; anything added later is not in the program.
    void SetUp() override {
        EntityTest::SetUp();
        LoadEntities(more_source);
        sv.active = 1;
        sv.num_edicts = 4;
    }
    std::string more_source;
};

// Built on EntityTest directly, since registration needs no running server. It calls the three
// Init functions itself, in the order in which PR_Init can find the command and setting tables
// ready.
TEST_F(EntityTest, TheModuleRegistersItsCommandsAndSettings) {
    host_initialized = 0;
    Cmd_Init();
    Cvar_Init();
    PR_Init();
    struct Command {
        const char *name, *description;
    };
    const Command commands[] = {
        {"bcexec", "Execute a BC function directly."},
        {"bcfuncs", "List BC functions."},
        {"edict", "Display information about a game entity."},
        {"edictcount", "Display the number of entities on the map."},
        {"edicts", "Display information about all of the entities on the map."},
        {"profile", "Display information about the amount of CPU cycles spend on processing game information."},
    };
    for (const Command &c : commands) {
        const command_node *node = Cmd_FindCaseless(c.name);
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(std::string(node->description), c.description);
    }
    struct Setting {
        const char *name, *text;
        int flags;
        bool announced;  // the host's rule-change announcement is its change callback
    };
    // The four settings announced to players are the ones with flags 6, and the saved ones have
    // flags 1. A change to a default, a flag or a callback has to be made in this table too.
    const Setting settings[] = {
        {"deathmatch", "0", 0, false},
        {"coop", "0", 0, false},
        {"teamplay", "0", 6, true},
        {"skill", "1", 0, false},
        {"fraglimit", "0", 6, true},
        {"timelimit", "0", 6, true},
        {"noexit", "0", 6, true},
        {"samelevel", "0", 0, false},
        {"nomonsters", "0", 0, false},
        {"temp1", "0", 0, false},
        {"scratch1", "0", 0, false},
        {"scratch2", "0", 0, false},
        {"scratch3", "0", 0, false},
        {"scratch4", "0", 0, false},
        {"gamecfg", "0", 0, false},
        {"saved1", "0", 1, false},
        {"saved2", "0", 1, false},
        {"saved3", "0", 1, false},
        {"saved4", "0", 1, false},
        {"savedgamecfg", "0", 1, false},
        {"sv_coop_enhancements", "1", 0, false},
        {"sv_gameplayfix_fish_count_bug_override", "1", 0, false},
        {"sv_gameplayfix_no_impulse12_override", "1", 0, false},
        {"sv_gameplayfix_no_impulse12_exceptions", "arena", 0, false},
        {"sv_gameplayfix_flush_alias_exceptions", "osmund", 0, false},
    };
    // progs_cvars ends with a null pointer. Comparing its length with the table catches a setting
    // that was added to the module but not here.
    int registered = 0;
    for (cvar *const *entry = progs_cvars; *entry; entry++)
        registered++;
    EXPECT_EQ(registered, static_cast<int>(std::size(settings)));
    for (const Setting &s : settings) {
        cvar *record = Cvar_Lookup(s.name);
        ASSERT_NE(record, nullptr) << s.name;
        EXPECT_EQ(std::string(record->text), s.text) << s.name;
        // Text that is no number, such as "arena", reads as 0 for strtof, and the setting's value
        // must agree.
        EXPECT_EQ(record->value, std::strtof(s.text, nullptr)) << s.name;
        // Registration itself sets CVAR_REGISTERED, so that bit is masked out before the
        // comparison.
        EXPECT_EQ(record->flags & ~CVAR_REGISTERED, s.flags) << s.name;
        EXPECT_EQ(record->changed == Host_NoticeRuleChange, s.announced) << s.name;
        EXPECT_EQ(record->owner, PR_Init) << s.name;
    }
    EXPECT_EQ(progs_fix_hooks.loaded, PR_DecideFixes);
    EXPECT_EQ(pr_entity_printer, ED_PrintOrFree);
}

TEST_F(VmCommandTest, EdictListsOneEntityOrSaysWhyNot) {
    ASSERT_EQ(Parse(2,
                    "\"classname\" \"a_rather_long_class\" \"origin\" \"1 -2 3.25\" \"friend\" \"1\" "
                    "\"aim_field\" \"spot\" \"on_use\" \"info_thing\" \"weight\" \"1234.56\" \"handle_field\" \"0\" }"),
              "");
    // The word is written directly because a field that is zero is left out of the listing. A
    // pointer is shown by its type alone, so the 99 does not appear.
    Word(2, FieldWord("handle_field")) = 99;
    // The lines follow the order of the field definitions and not that of the parsed text, where
    // classname came first. Names are padded to 15 columns, and 3.25 prints as 3.2 because the tie
    // goes to the even digit.
    EXPECT_EQ(Command("edict 2"),
              "\nEDICT 2:\n"
              "origin         '  1.0  -2.0   3.2'\n"
              "classname      a_rather_long_class\n"
              "weight         1234.6\n"
              "friend         entity 1\n"
              "aim_field      .spot\n"
              "on_use         info_thing()\n"
              "handle_field   pointer\n");
    EXPECT_EQ(Command("edict"), "\nEDICT 0:\n") << "no argument reads as 0";
    ED_FreeEdict(EDICT_NUM(3));
    EXPECT_EQ(Command("edict 3"), "FREE\n");
    // With four entities, 4 is the first number out of range.
    for (const char *bad : {"edict 4", "edict -1", "edict 100000"})
        EXPECT_EQ(Command(bad), "Bad edict number\n") << bad;

    sv.active = 0;
    EXPECT_EQ(Command("edict 2"), "");
}

TEST_F(VmCommandTest, EdictsListsEveryEntityInUse) {
    V(1)->health = 100;
    ED_FreeEdict(EDICT_NUM(3));
    // Set after the entity was freed, so the word is not zero; the listing must still say FREE and
    // show no fields.
    V(3)->health = 7;
    // The number in the first line includes the freed entity, and entities without set fields
    // still get their heading.
    EXPECT_EQ(Command("edicts"),
              "4 entities\n"
              "\nEDICT 0:\n"
              "\nEDICT 1:\nhealth         100.0\n"
              "\nEDICT 2:\n"
              "FREE\n");
    sv.active = 0;
    EXPECT_EQ(Command("edicts"), "");
}

// Entities 0 and 2 have models (view 2), entity 0 alone is solid (touch 1), and 1 and 2 have
// movetype 4 (step 2). One entity may count in several lines.
TEST_F(VmCommandTest, EdictcountCountsLiveModelledSolidAndSteppingEntities) {
    V(0)->model = 1;
    V(0)->solid = 4;
    V(1)->movetype = 4;
    V(2)->model = 3;
    V(2)->movetype = 4;
    ED_FreeEdict(EDICT_NUM(3));
    // A freed entity keeps this movetype but must not be counted, so step stays at 2 and active at
    // 3.
    V(3)->movetype = 4;
    EXPECT_EQ(Command("edictcount"),
              "num_edicts:  4\n"
              "active    :  3\n"
              "view      :  2\n"
              "touch     :  1\n"
              "step      :  2\n");
    sv.active = 0;
    EXPECT_EQ(Command("edictcount"), "");
}

TEST_F(VmCommandTest, BcfuncsListsFunctionsByKind) {
    auto line = [&](const char *name) {
        char text[80];
        std::snprintf(text, sizeof(text), "%05d: %s\n", FunctionNumber(name), name);
        return std::string(text);
    };
    // Without `all`, the names listed are those that begin with a capital.
    const std::string upper = line("Killed") + line("PutClientInServer");
    // Function 0 has an empty name and appears in the full listing alone.
    std::string all = "00000: \n";
    for (const char *name : {"worldspawn", "info_thing", "func_train", "monster_fish", "monster_dog", "item_health",
                             "Killed", "PutClientInServer"})
        all += line(name);
    EXPECT_EQ(Command("bcfuncs"), "BrintC Functions:\n" + upper);
    EXPECT_EQ(Command("bcfuncs other"), "BrintC Functions:\n" + upper) << "any other argument acts as none";
    EXPECT_EQ(Command("bcfuncs all"), "BrintC Functions:\n" + all);
    // Here the numbers are dropped, and worldspawn, info_thing and func_train are left out
    // although they are written in lower case like the others.
    EXPECT_EQ(Command("bcfuncs classnames"), "BrintC Functions:\nmonster_fish\nmonster_dog\nitem_health\n");
    sv.active = 0;
    EXPECT_EQ(Command("bcfuncs"), "No active server\n");
}

// bcexec runs any game function: only the server's own console may use it, never a client.
TEST_F(VmCommandTest, BcexecRunsOnlyFromTheLocalConsole) {
    MakeClientSlots(2);
    developer.value = 1;
    host_client = &svs.clients[1];
    command_source = COMMAND_SOURCE_CLIENT;
    EXPECT_EQ(Command("bcexec info_thing"), "bcexec runs only from the server's own console\n");
    // The global `spawned` goes from 0 to 1 when info_thing runs, which makes it the proof that a
    // refused command executed nothing.
    EXPECT_EQ(GlobalFloat(GlobalWord("spawned")), 0);

    command_source = COMMAND_SOURCE_LOCAL;
    developer.value = 0;
    EXPECT_EQ(Command("bcexec info_thing"), "Only available in developer mode\n");
    developer.value = 1;
    EXPECT_EQ(Command("bcexec nowhere"), "bad function\n");
    EXPECT_EQ(Command("bcexec info_thing"), "");
    EXPECT_EQ(GlobalFloat(GlobalWord("spawned")), 1);
    // host_client still points at the second client, yet self is entity 1: the command picks the
    // local player and not whoever was served last.
    EXPECT_EQ(Global(28), Handle(1)) << "self is the local player's entity";
    sv.active = 0;
    EXPECT_EQ(Command("bcexec info_thing"), "Not running local game\n");
    // Still 1 and not 2, so the function was not run a second time.
    EXPECT_EQ(GlobalFloat(GlobalWord("spawned")), 1);
}

// Without a name there is nothing to run; function 0 is never run in its place.
TEST_F(VmCommandTest, BcexecWithoutANamePrintsItsUsage) {
    developer.value = 1;
    // No name, an empty name and two names all count as wrong use. The answer is the same for a
    // client, so the usage check comes before the check of the source.
    for (const char *line : {"bcexec", "bcexec \"\"", "bcexec a b"}) {
        for (int source : {COMMAND_SOURCE_LOCAL, COMMAND_SOURCE_CLIENT}) {
            command_source = source;
            EXPECT_EQ(Command(line), "Usage: bcexec <function name>\n") << line;
        }
    }
    EXPECT_EQ(GlobalFloat(GlobalWord("spawned")), 0);
}

TEST_F(VmCommandTest, BcexecAtADedicatedConsoleRunsThereWithTheWorldAsSelf) {
    is_dedicated_server = 1;
    developer.value = 0;
    EXPECT_EQ(Command("bcexec info_thing"), "Only available in developer mode\n");
    developer.value = 1;
    // Self starts as entity 3, so the 0 found at the end must have been written by the command and
    // cannot be a leftover.
    Global(28) = Handle(3);
    EXPECT_EQ(Command("bcexec info_thing"), "");
    EXPECT_EQ(GlobalFloat(GlobalWord("spawned")), 1);
    EXPECT_EQ(Global(28), 0);
}

class ProfileCommandTest : public VmCommandTest {
protected:
    // The extra functions must be in more_source before the base SetUp assembles and loads the
    // program.
    void SetUp() override {
        for (int i = 1; i <= 11; i++)
            more_source += "function busy" + std::to_string(i) + "()\nend\n";
        VmCommandTest::SetUp();
    }
};

TEST_F(ProfileCommandTest, ProfileListsTheTenBusiestFunctionsAndStartsTheCountsAgain) {
    for (int i = 1; i <= 11; i++)
        progs.functions[FunctionNumber("busy" + std::to_string(i))].profile = i * 10;
    // Equal to busy5, which stands later in the program, so info_thing has to be listed first.
    progs.functions[FunctionNumber("info_thing")].profile = 50;  // ties keep file order
    std::string expected;
    // The counts from 110 down to 60 give six lines. The two entries with 50, then 40 and 30 make
    // ten, so busy2 and busy1 drop off the end.
    for (int i = 11; i >= 6; i--) {
        char text[40];
        std::snprintf(text, sizeof(text), "%7d busy%d\n", i * 10, i);
        expected += text;
    }
    expected += "     50 info_thing\n     50 busy5\n     40 busy4\n     30 busy3\n";
    EXPECT_EQ(Command("profile"), expected);
    // The counts start again for the whole table, including busy1 and busy2, which were not
    // printed.
    for (int i = 0; i < progs.num_functions; i++)
        EXPECT_EQ(progs.functions[i].profile, 0) << i;
    // Functions with a count of 0 are not listed, so a second call straight away prints nothing.
    EXPECT_EQ(Command("profile"), "");

    ASSERT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("info_thing")); }), "");
    EXPECT_EQ(Command("profile"), "      2 info_thing\n") << "what ran in between: one add and the DONE";

    sv.active = 0;
    EXPECT_EQ(Command("profile"), "profile : Can't profile .. no active server.\n");
}

}  // namespace
