// Game tests: the compatibility fixes: impulse 12, the coop hooks and the fish count
#include <gtest/gtest.h>

#include <string>

#include "core/strings.h"
#include "tests/game/vm/entity_fixture.h"

namespace {

// The game logic the coop hooks look for; Killed gives a frag itself when gift is set.
constexpr const char *kCoopSource = R"(
global float gift

function Killed(entity target, entity attacker)
    local float f
    local pointer at
    ifnot gift, given
    indirect_f attacker, .frags, f
    add_f f, 1, f
    address attacker, .frags, at
    storep_f f, at
given:
end

function PutClientInServer()
end

; As released game logic takes a key: it stops being solid and loses its model.
function key_touch()
    local pointer at
    address self, .solid, at
    storep_f 0, at
    address self, .model, at
    storep_s "", at
    address self, .modelindex, at
    storep_f 0, at
end
)";

// Builds assembler source for a handler that loads one field of self into i and compares i with
// number. The result r is left unused, because the tests that take this source load it and look at
// the decision without running the function. With done_first a DONE stands between the load and
// the comparison, so the comparison is present but lies after the first end.
std::string ImpulseHandler(const char *field, const char *number, bool done_first = false) {
    return std::string("function ImpulseCommands()\n    local float i\n    local float r\n    indirect_f self, .") +
           field + ", i\n" + (done_first ? "    done\n" : "") + "    eq_f i, " + number + ", r\nend\n";
}

// Fixture for decisions that are made while a program loads. A test therefore sets its settings
// and the game folder first and loads afterwards; a setting changed later has no effect on the
// armed hooks until Reload.
class FixesTest : public EntityTest {
protected:
    // The last part of the path is what the fixes compare: "/base/arena" is reported as "arena".
    // The copy is bounded by the size of the destination array.
    void SetGameFolder(const char *path) { String_Copy(fs_game_folder, path, sizeof(fs_game_folder)); }
    // Loads the assembled program again, so that the decisions of the load are made anew.
    void Reload() { ASSERT_EQ(Load(program), ""); }
};

// Checks the detection twice for each program: by asking again after the load, and by reading the
// answer which the load stored. Both must agree.
TEST_F(FixesTest, TheProgramsOwnImpulse12IsFoundInItsImpulseHandler) {
    struct Case {
        std::string source;
        int supported;
    };
    // When there is no bytecode to inspect, because the handler is absent or is a builtin, the
    // answer is 1, as if the program had the impulse. A 0 needs a handler that was walked without
    // finding the impulse field compared with 12, so both the field's name and the number count.
    const Case cases[] = {
        {"", 1},  // no handler to look at
        {ImpulseHandler("impulse", "12"), 1},
        {ImpulseHandler("impulse", "11"), 0},
        {"field float other_impulse\n" + ImpulseHandler("other_impulse", "12"), 0},
        {ImpulseHandler("impulse", "12", true), 0},  // the walk ends at the first DONE
        {"builtin 50 ImpulseCommands()\n", 1},       // not a bytecode function
    };
    for (const Case &c : cases) {
        LoadProgram(c.source);
        EXPECT_EQ(PR_ProgsSupportImpulse12(), c.supported) << c.source;
        EXPECT_EQ(progs.fixes.impulse12_support, c.supported) << c.source;
    }
}

TEST_F(FixesTest, TheEngineSuppliesImpulse12AsTheSettingAndTheExceptionListSay) {
    struct Case {
        bool program_has_it;
        float setting;
        const char *folder;
        int override;
        const char *notice;
    };
    // Setting 0 leaves the program alone, 1 fills in a missing impulse and 2 replaces even an
    // existing one. The exception list stops setting 1 but not setting 2, and it compares whole
    // folder names, so "arena2" is not taken for "arena". A setting of 0.5 acts like 1.
    const Case cases[] = {
        {true, 0, "/base/mod", 0, "Mod appears to support impulse 12"},
        {true, 1, "/base/mod", 0, "Mod appears to support impulse 12"},
        {true, 2, "/base/mod", 1, "Overriding existing impulse 12 support"},
        {false, 0, "/base/mod", 0, "Progs.dat does not appear to support impulse 12"},
        {false, 1, "/base/mod", 1, "Overriding missing impulse 12 support"},
        {false, 1, "/base/arena", 0, "Mod \"arena\" is on impulse 12 exception list"},
        {false, 1, "/base/arena2", 1, "Overriding missing impulse 12 support"},
        {false, 2, "/base/arena", 1, "Overriding missing impulse 12 support"},
        {false, 0.5f, "/base/mod", 1, "Overriding missing impulse 12 support"},
    };
    for (const Case &c : cases) {
        sv_gameplayfix_no_impulse12_override.value = c.setting;
        SetGameFolder(c.folder);
        // The program without support still has a handler, one that compares with 13. Leaving the
        // handler out would not do, since a missing handler counts as support.
        LoadProgram(c.program_has_it ? ImpulseHandler("impulse", "12") : ImpulseHandler("impulse", "13"));
        const std::string label = std::string(c.program_has_it ? "supported" : "missing") + ", setting " +
                                  std::to_string(c.setting) + ", " + c.folder;
        EXPECT_EQ(progs.fixes.impulse12_override, c.override) << label;
        EXPECT_NE(TestConsole_Text().find(std::string(c.notice) + "\n"), std::string::npos)
            << label << ": " << TestConsole_Text();
    }
    // The notices are developer lines, so with developer at 0 the load must print none. The search
    // needs a console emptied since the loop above, whose notices contain the same words.
    developer.value = 0;
    sv_gameplayfix_no_impulse12_override.value = 1;
    LoadProgram("");
    EXPECT_EQ(TestConsole_Text().find("impulse 12"), std::string::npos) << "developer lines";
}

TEST_F(FixesTest, TheCoopHooksAreArmedOnlyInCoopWithTheEnhancements) {
    struct Case {
        float coop, enhancements;
        const char *folder, *killed;
        bool killed_armed, put_client_armed, key_armed;
    };
    // Variants of the signature of Killed. The hook needs a bytecode function with at least two
    // parameters and an entity, not a vector, as the first. The type of the second is not held
    // against it: the variant with a vector there is still armed.
    const char *two_parms = "function Killed(entity t, entity a)\nend\n";
    const char *vector_second = "function Killed(entity t, vector v)\nend\n";
    const char *one_parm = "function Killed(entity t)\nend\n";
    const char *vector_first = "function Killed(vector v, entity a)\nend\n";
    const char *builtin = "builtin 60 Killed(entity t, entity a)\n";
    // Both settings must be on for any hook. A refused Killed does not disarm PutClientInServer,
    // and the key hook also needs the folder "vigil", which matches in either case of its letters.
    const Case cases[] = {
        {1, 1, "/base/mod", two_parms, true, true, false},
        {1, 1, "/base/Vigil", two_parms, true, true, true},
        {0, 1, "/base/vigil", two_parms, false, false, false},
        {1, 0, "/base/vigil", two_parms, false, false, false},
        {1, 1, "/base/mod", vector_second, true, true, false},
        {1, 1, "/base/mod", one_parm, false, true, false},
        {1, 1, "/base/mod", vector_first, false, true, false},
        {1, 1, "/base/mod", builtin, false, true, false},
    };
    for (const Case &c : cases) {
        coop.value = c.coop;
        sv_coop_enhancements.value = c.enhancements;
        SetGameFolder(c.folder);
        // PutClientInServer and key_touch are in the program for every row, so a hook that stays
        // unarmed is due to the settings, the folder or the form of Killed, not to a missing
        // function.
        LoadProgram(std::string(c.killed) + "function PutClientInServer()\nend\nfunction key_touch()\nend\n");
        const std::string label = std::string(c.killed) + " coop " + std::to_string(c.coop) + " enhancements " +
                                  std::to_string(c.enhancements) + " " + c.folder;
        EXPECT_EQ(progs.fixes.killed_function != nullptr, c.killed_armed) << label;
        EXPECT_EQ(progs.fixes.put_client_function != nullptr, c.put_client_armed) << label;
        EXPECT_EQ(progs.fixes.key_touch_function != nullptr, c.key_armed) << label;
    }
}

// Runs Killed with the hook armed and compares the attacker's frags. With two client slots,
// entities 1 and 2 are players and 3 to 5 are not.
TEST_F(FixesTest, AClientKillingAMonsterGetsOneFragWhateverTheGameLogicGives) {
    coop.value = 1;
    sv_coop_enhancements.value = 1;
    LoadProgram(kCoopSource);
    MakeClientSlots(2);
    sv.num_edicts = 6;
    struct Case {
        int target, attacker;
        int target_flags;
        float gift;
        float frags_after;
    };
    // Starting from 3 frags, gift 0 makes the program skip its own add and the engine brings the
    // count to 4; with gift 1 the program reaches 4 itself and the engine must not make it 5. The
    // flags 0x21 show that the bit 0x20 is tested, not the whole value.
    const Case cases[] = {
        {3, 1, 0x20, 0, 4},   // the engine's frag
        {3, 1, 0x20, 1, 4},   // the game logic's frag, none more
        {3, 2, 0x21, 0, 4},
        {3, 1, 0x00, 0, 3},   // not a monster
        {4, 3, 0x20, 0, 3},   // a monster killing a monster
        {1, 1, 0x20, 0, 3},   // the player himself
    };
    for (const Case &c : cases) {
        for (int e = 1; e < 6; e++)
            V(e)->frags = 3;
        V(c.target)->flags = static_cast<float>(c.target_flags);
        GlobalFloat(GlobalWord("gift")) = c.gift;
        // A parameter takes three global words, whatever its type, so the first one starts at word
        // 4 and the second at word 7.
        Global(4) = Handle(c.target);
        Global(7) = Handle(c.attacker);
        ASSERT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("Killed")); }), "");
        EXPECT_EQ(V(c.attacker)->frags, c.frags_after)
            << "target " << c.target << " attacker " << c.attacker << " flags " << c.target_flags << " gift " << c.gift;
        EXPECT_EQ(progs.fixes.credit_depth, 0) << "the credit is settled when Killed returns";
        V(c.target)->flags = 0;
    }

    // The gift is still 0 from the last row, so the program jumps past its use of the attacker.
    // The error therefore comes from the hook's own lookup of entity 99.
    Global(7) = Handle(99);
    EXPECT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("Killed")); }), "EDICT_NUM: bad number 99");

    // Switching coop off takes effect through the reload, which leaves Killed without its hook.
    // The row that gave 4 before, a monster killed by player 1 with gift 0, now stays at 3.
    coop.value = 0;
    Reload();
    V(3)->flags = 0x20;
    V(1)->frags = 3;
    Global(4) = Handle(3);
    Global(7) = Handle(1);
    GlobalFloat(GlobalWord("gift")) = 0;
    ASSERT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("Killed")); }), "");
    EXPECT_EQ(V(1)->frags, 3) << "outside coop nothing is added";
}

TEST_F(FixesTest, APlayerPutIntoTheLevelIsProtectedForFiveSeconds) {
    coop.value = 1;
    sv_coop_enhancements.value = 1;
    LoadProgram(kCoopSource);
    MakeClientSlots(2);
    sv.num_edicts = 4;
    sv.time = 12.5;

    // Word 28 is self. Entity 2 belongs to client slot 1, as slots count from 0 and entity 0 is
    // the world.
    Global(28) = Handle(2);
    ASSERT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("PutClientInServer")); }), "");
    EXPECT_EQ(svs.clients[1].spawn_protection_time, 0) << "armed only by the server's spawn";

    // This flag in the server state is separate from the setting sv_coop_enhancements, which armed
    // the hook at load. Once both are on, the protection ends at 12.5 + 5 = 17.5, for the client
    // in self alone.
    sv.coop_enhancements = 1;
    ASSERT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("PutClientInServer")); }), "");
    EXPECT_EQ(svs.clients[1].spawn_protection_time, 17.5);
    EXPECT_EQ(svs.clients[0].spawn_protection_time, 0);

    Global(28) = Handle(3);
    EXPECT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("PutClientInServer")); }),
              "Edict num 3 out of player bounds (1 to 2)");
}

// The hook works in two parts. On entry to key_touch it saves the key's solid, model and
// modelindex, before the program clears them; when the entity is about to be freed,
// PR_KeyHookKeepsEntity puts them back and answers 1 to keep it. The test calls the second part
// directly.
TEST_F(FixesTest, AKeyTakenInTheCommunityReleaseStaysForTheOthers) {
    coop.value = 1;
    sv_coop_enhancements.value = 1;
    SetGameFolder("/base/vigil");
    LoadProgram(kCoopSource);
    MakeClientSlots(2);
    sv.num_edicts = 6;
    const PR_StringHandle key_model = PR_RegisterEngineString("progs/key.mdl");
    auto place_key = [&] {
        V(4)->solid = 1;
        V(4)->model = key_model;
        V(4)->modelindex = 7;
    };
    // Runs key_touch with the key as self, in word 28, and the toucher as other, in word 29.
    auto touch = [&](int toucher) {
        Global(28) = Handle(4);
        Global(29) = Handle(toucher);
        ASSERT_EQ(Catch([&] { PR_ExecuteProgram(FunctionNumber("key_touch")); }), "");
    };

    place_key();
    V(1)->solid = 3;
    touch(1);
    EXPECT_EQ(V(4)->solid, 0) << "the game logic took it";
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(5)), 0) << "another entity is freed as usual";
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(4)), 1);
    EXPECT_EQ(V(4)->solid, 1);
    EXPECT_EQ(V(4)->model, key_model);
    EXPECT_EQ(V(4)->modelindex, 7);
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(4)), 0) << "the saved key is given back once";

    // The key is placed anew before each touch, since a touch whose key is not given back leaves
    // it cleared.
    place_key();
    V(3)->solid = 3;
    touch(3);
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(4)), 0) << "touched by an entity that is not a player";
    place_key();
    V(2)->solid = 2;
    touch(2);
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(4)), 0) << "touched by a player that is not a sliding box";

    place_key();
    touch(1);
    Reload();
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(4)), 0) << "a key saved before the map's load is forgotten";

    SetGameFolder("/base/other");
    Reload();
    place_key();
    touch(1);
    EXPECT_EQ(PR_KeyHookKeepsEntity(EDICT_NUM(4)), 0) << "only for the one release";
}

TEST_F(FixesTest, AFishThatCountsItselfTwiceIsNoted) {
    LoadEntities();
    struct Case {
        float setting, monsters_before;
        const char *classname;
        int flag;
    };
    // The flag falls to 0 with the setting off, for another monster, and for a fish when the count
    // goes from -1 to 0. With 0 or 5 before, the count ends above zero and the fish is noted.
    const Case cases[] = {
        {1, 0, "monster_fish", 1},  {0, 0, "monster_fish", 0}, {1, -1, "monster_fish", 0},
        {1, 0, "monster_dog", 0},   {1, 5, "monster_fish", 1},
    };
    for (const Case &c : cases) {
        sv.num_edicts = 2;
        // Starting from 1 means that a 0 afterwards was written by the load itself.
        progs.fixes.fish_count_flag = 1;  // every spawn starts again
        sv_gameplayfix_fish_count_bug_override.value = c.setting;
        GlobalFloat(40) = c.monsters_before;
        const std::string text = "{ \"classname\" \"worldspawn\" } { \"classname\" \"" + std::string(c.classname) + "\" }";
        ASSERT_EQ(Catch([&] { ED_LoadFromFile(text.c_str()); }), "");
        EXPECT_EQ(progs.fixes.fish_count_flag, c.flag) << c.classname << " setting " << c.setting << " from "
                                                       << c.monsters_before;
        // Word 40 is the monster count. It rises by one in every row, so noting a fish does not
        // alter the count at this point.
        EXPECT_EQ(GlobalFloat(40), c.monsters_before + 1);
    }
}

}  // namespace
