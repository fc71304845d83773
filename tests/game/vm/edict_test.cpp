// Game tests: entity allocation and freeing, entity text into fields of every type, and back out
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/game/vm/entity_fixture.h"
#include "game/world/world.h"

namespace {

// One key and value pair as the writers put it (built by appending: g++ 12 warns wrongly about
// a literal + std::string).
std::string Pair(const std::string &key, const std::string &value) {
    // Key and value go in exactly as given, with no escaping, so a quote inside either would end
    // its token early. Pair("weight", "4") gives "weight" "4", quotes included.
    return std::string("\"").append(key).append("\" \"").append(value).append("\"");
}

// Field values are compared as raw 32-bit words, so one table can hold floats, entity handles, and
// field and function numbers side by side. The bytes are copied because a plain cast would convert
// 2.5f to 2.
int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// ---------------------------------------------------------------------------------------------
// Allocation and freeing

TEST_F(EntityTest, AFreedRecordIsReusedAtOnceEarlyInALevelAndLaterOnlyAfterHalfASecond) {
    LoadEntities();
    struct Case {
        // A record freed before time 2 is free for reuse at once. One freed later must have lain
        // free for more than half a second: 5.0 to 5.5 is exactly 0.5 and still too soon, while
        // 5.6 is late enough.
        double freed_at, allocated_at;
        bool reused;
    };
    const Case cases[] = {
        {1.0, 1.0, true}, {1.9, 1.9, true}, {5.0, 5.0, false},
        {5.0, 5.5, false}, {5.0, 5.6, true}, {1.5, 3.0, true},
    };
    for (const Case &c : cases) {
        // Going back to two records in use (the world and the one player) makes the three
        // allocations take 2, 3 and 4 in each round. With 3 freed, the next allocation then gives
        // 3 if that record is reused, or 5 if the array has to grow.
        sv.num_edicts = 2;
        for (int i = 0; i < 3; i++)
            ED_Alloc();
        sv.time = c.freed_at;
        ED_FreeEdict(EDICT_NUM(3));
        sv.time = c.allocated_at;
        const int number = NUM_FOR_EDICT(ED_Alloc());
        EXPECT_EQ(number, c.reused ? 3 : 5) << "freed at " << c.freed_at << ", allocated at " << c.allocated_at;
    }
}

TEST_F(EntityTest, AllocationClearsTheFieldsAndLeavesTheRestOfTheEnginePart) {
    LoadEntities();
    edict *entity = EDICT_NUM(2);
    // Counting three records in use puts record 2 inside the range that allocation searches.
    // Together with the free flag and a free time of 0 it qualifies for reuse at once, so
    // num_edicts has to stay at 3 at the end.
    sv.num_edicts = 3;
    // The fields are filled with a non-zero pattern first, since a fresh record might already hold
    // zeros and would then prove nothing about the clearing.
    std::memset(ED_FieldWords(entity), 0x5A, static_cast<size_t>(progs.entity_fields) * 4);
    entity->free = 1;
    entity->free_time = 0;
    entity->alpha = 9;
    entity->num_leafs = 3;

    ASSERT_EQ(ED_Alloc(), entity);
    EXPECT_EQ(entity->free, 0);
    for (int i = 0; i < progs.entity_fields; i++)
        ASSERT_EQ(ED_FieldWords(entity)[i], 0) << "field word " << i;
    EXPECT_EQ(entity->alpha, 9);
    EXPECT_EQ(entity->num_leafs, 3);
    EXPECT_EQ(sv.num_edicts, 3);
}

TEST_F(EntityTest, ThePlayersRecordsAreNeverHandedOut) {
    LoadEntities();
    // Four players own records 1 to 4, which brings num_edicts to 5. Record 2 is then marked as if
    // freed at time 0, which would make an ordinary record reusable, yet the allocation has to
    // grow the array and give 5.
    MakeClientSlots(4);
    EDICT_NUM(2)->free = 1;
    EDICT_NUM(2)->free_time = 0;
    EXPECT_EQ(NUM_FOR_EDICT(ED_Alloc()), 5);
    EXPECT_EQ(sv.num_edicts, 6);
}

TEST_F(EntityTest, AFullArrayIsAnError) {
    // Of four records, the world and the one player hold 0 and 1, so two allocations fill the
    // array and the third has nowhere to go.
    LoadEntities("", 4);
    ED_Alloc();
    ED_Alloc();
    EXPECT_EQ(sv.num_edicts, 4);
    EXPECT_EQ(Catch([] { ED_Alloc(); }), "ED_Alloc: no free edicts (max_edicts is 4)");
}

TEST_F(EntityTest, FreeingClearsWhatClientsSeeUnlinksAndKeepsTheOtherFields) {
    LoadEntities();
    edict *entity = ED_Alloc();
    edict_fields *v = ED_Fields(entity);
    v->model = 7;
    v->take_damage = v->modelindex = v->colormap = v->skin = v->frame = v->solid = 2;
    v->origin[0] = v->origin[1] = v->origin[2] = 5;
    v->angles[0] = v->angles[1] = v->angles[2] = 6;
    v->next_think = 3;
    v->health = 50;
    Float(2, FieldWord("weight")) = 3;
    entity->alpha = 100;
    // A list head that points at itself is an empty ring. The entity is then hooked in as its one
    // member, so unlinking has to write through both neighbours, and the head pointing at itself
    // again shows that both were mended.
    area_link list = {&list, &list};
    entity->area = {&list, &list};
    list.next = list.prev = &entity->area;
    // 7.25 has an exact float form, so the free time can be compared without a tolerance even
    // though it is stored in a narrower type than the clock's.
    sv.time = 7.25;

    ED_FreeEdict(entity);
    EXPECT_EQ(entity->free, 1);
    EXPECT_EQ(entity->free_time, 7.25f);
    EXPECT_EQ(entity->alpha, 0);
    EXPECT_EQ(v->model, 0);
    for (float cleared : {v->take_damage, v->modelindex, v->colormap, v->skin, v->frame, v->solid, v->origin[0],
                          v->origin[1], v->origin[2], v->angles[0], v->angles[1], v->angles[2]})
        EXPECT_EQ(cleared, 0);
    EXPECT_EQ(v->next_think, -1);
    EXPECT_EQ(v->health, 50) << "kept until the record is reused";
    EXPECT_EQ(Float(2, FieldWord("weight")), 3);
    EXPECT_EQ(list.next, &list) << "taken out of the area list";
    EXPECT_EQ(entity->area.prev, nullptr);
}

// The two directions have different limits. A number is checked against the whole array (0 to 15
// here), but a pointer turns back into a number only if its record is among the num_edicts in use,
// which are 0 and 1. A handle is a byte offset, so minus one record size stands for record -1.
TEST_F(EntityTest, NumbersAndRecordsOutOfRangeAreErrors) {
    LoadEntities();
    EXPECT_EQ(Catch([] { EDICT_NUM(-1); }), "EDICT_NUM: bad number -1");
    EXPECT_EQ(Catch([] { EDICT_NUM(16); }), "EDICT_NUM: bad number 16");
    EXPECT_EQ(Catch([] { EDICT_NUM(15); }), "");
    EXPECT_EQ(Catch([] { NUM_FOR_EDICT(EDICT_NUM(2)); }), "NUM_FOR_EDICT: bad pointer") << "not in use yet";
    EXPECT_EQ(NUM_FOR_EDICT(EDICT_NUM(1)), 1);
    EXPECT_EQ(Catch([] { ED_FromHandle(-progs.edict_size); }), "EDICT_NUM: bad number -1");
}

// ---------------------------------------------------------------------------------------------
// Reading one block

TEST_F(EntityTest, EveryFieldTypeIsReadFromItsText) {
    LoadEntities();
    sv.num_edicts = 4;
    auto F = FloatBits;
    struct Case {
        // The key is what the text says and the field is where the value is looked for, because
        // some keys are stored under another name: "angle" lands in angles and "light" in
        // light_lev. The length of words sets how many words are compared.
        const char *key, *value, *field;
        std::vector<int32_t> words;
    };
    // Vector parts are split at single blanks, so "1  2 3" has an empty second part that reads as
    // 0, and the 3 is left over. An entity value is stored as its number times the record size,
    // and fields and functions are stored as the number found under their name.
    const Case cases[] = {
        {"weight", "2.5", "weight", {F(2.5f)}},
        {"weight", "-1e3", "weight", {F(-1000)}},
        {"weight", "abc", "weight", {F(0)}},
        {"weight   ", "4", "weight", {F(4)}},  // trailing blanks of the key go
        {"spot", "1 2 3", "spot", {F(1), F(2), F(3)}},
        {"spot", "1 2", "spot", {F(1), F(2), F(0)}},
        {"spot", "4", "spot", {F(4), F(0), F(0)}},
        {"spot", "1  2 3", "spot", {F(1), F(0), F(2)}},  // single blanks separate
        {"spot", "", "spot", {F(0), F(0), F(0)}},
        {"angle", "90", "angles", {F(0), F(90), F(0)}},
        {"angles", "10 20 30", "angles", {F(10), F(20), F(30)}},
        {"light", "300", "light_lev", {F(300)}},
        {"friend", "3", "friend", {3 * progs.edict_size}},
        {"friend", "15", "friend", {15 * progs.edict_size}},  // any record of the array
        {"friend", "0", "friend", {0}},
        {"aim_field", "weight", "aim_field", {FieldWord("weight")}},
        {"aim_field", "origin", "aim_field", {10}},
        {"on_use", "info_thing", "on_use", {FunctionNumber("info_thing")}},
        {"handle_field", "7", "handle_field", {0}},  // pointers are not read
    };
    // The rows can share record 2 because reading a block into a record other than the world
    // clears its fields first. Nothing is left from the row before, as the expected zeros need.
    for (const Case &c : cases) {
        const std::string text = Pair(c.key, c.value) + " }";
        ASSERT_EQ(Parse(2, text), "") << text;
        const int field = FieldWord(c.field);
        for (size_t i = 0; i < c.words.size(); i++)
            EXPECT_EQ(Word(2, field + static_cast<int>(i)), c.words[i]) << text << " word " << i;
    }
}

// Backslash and n become a newline. A backslash before another character becomes one backslash and
// that character is lost, so x\qy is stored as x\y. A backslash at the very end stays, and braces
// and slashes inside quotes are plain text.
TEST_F(EntityTest, StringValuesBecomeNewEngineStringsWithTheirEscapes) {
    LoadEntities();
    struct Case {
        const char *value, *stored;
    };
    const Case cases[] = {
        {"plain", "plain"},  {"a\\nb", "a\nb"}, {"x\\qy", "x\\y"}, {"two\\\\", "two\\"},
        {"end\\", "end\\"},  {"\\", "\\"},      {"", ""},          {"{ } // x", "{ } // x"},
    };
    for (const Case &c : cases) {
        const std::string text = "\"note\" \"" + std::string(c.value) + "\" }";
        ASSERT_EQ(Parse(2, text), "") << text;
        const PR_StringHandle handle = Word(2, FieldWord("note"));
        // Engine strings have negative handles, which sets them apart from the strings inside the
        // program.
        EXPECT_LT(handle, 0) << "an engine string";
        EXPECT_EQ(Text(handle), c.stored) << text;
    }
    ASSERT_EQ(Parse(2, "\"note\" \"same\" }"), "");
    ASSERT_EQ(Parse(3, "\"note\" \"same\" }"), "");
    EXPECT_NE(Word(2, FieldWord("note")), Word(3, FieldWord("note"))) << "each value has its own text";
}

// The rows fit 1 + 254 * value, rounded and held to 1 to 255: 0.5 gives 128, 0.25 gives 64.5 and
// so 65, 0.003 gives 1.762 and so 2, and -1 is raised to 1. A value of exactly 0 is the exception
// and gives byte 0.
TEST_F(EntityTest, TheAlphaKeySetsTheEngineByte) {
    LoadEntities();
    struct Case {
        const char *value;
        int byte;
    };
    const Case cases[] = {
        {"0", 0}, {"0.5", 128}, {"2", 255}, {"-1", 1}, {"1", 255}, {"0.001", 1}, {"0.003", 2}, {"0.25", 65},
    };
    for (const Case &c : cases) {
        // 77 is not a result in the table, so a key that failed to write the byte would show, even
        // in the row that expects 0.
        EDICT_NUM(2)->alpha = 77;
        ASSERT_EQ(Parse(2, "\"alpha\" \"" + std::string(c.value) + "\" }"), "");
        EXPECT_EQ(EDICT_NUM(2)->alpha, c.byte) << c.value;
    }
}

TEST_F(EntityTest, KeysThatNameNoFieldPrintOnlyForTheUnexpectedOnes) {
    LoadEntities();
    struct Case {
        const char *key, *printed;
    };
    // A key with a leading underscore passes silently, as do the sky and fog keys and "alpha",
    // although this program has no alpha field. Matching is case-sensitive, so "Fog" is reported.
    const Case cases[] = {
        {"_color", ""}, {"sky", ""}, {"skyname", ""}, {"fog", ""}, {"alpha", ""},
        {"wobble", "\"wobble\" is not a field\n"}, {"Fog", "\"Fog\" is not a field\n"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Parse(2, Pair(c.key, "1") + " }"), "");
        // The rows depend on the console text being emptied between reads: "Fog" expects its own
        // line without the one "wobble" printed before it.
        EXPECT_EQ(TestConsole_Text(), c.printed) << c.key;
    }
    developer.value = 0;
    ASSERT_EQ(Parse(2, "\"wobble\" \"1\" }"), "");
    EXPECT_EQ(TestConsole_Text(), "") << "a developer line";
}

// Loading a map depends on this difference. "angle" "-1" and "angles" "0 -1 0" store the same yaw,
// but the train fix applies to the first form alone, and the flag is what tells them apart once
// the text is gone.
TEST_F(EntityTest, OnlyTheAngleKeyRaisesTheAngleFlag) {
    LoadEntities();
    int had_angle = -1;
    ASSERT_EQ(Parse(2, "\"angle\" \"45\" }", &had_angle), "");
    EXPECT_EQ(had_angle, 1);
    ASSERT_EQ(Parse(2, "\"angles\" \"0 45 0\" }", &had_angle), "");
    EXPECT_EQ(had_angle, 0);
}

TEST_F(EntityTest, AnEmptyBlockGivesAFreeRecordAndTheWorldKeepsItsFields) {
    LoadEntities();
    sv.num_edicts = 3;
    ASSERT_EQ(Parse(2, "}"), "");
    EXPECT_EQ(EDICT_NUM(2)->free, 1);
    // The flag is put back by hand so that the next block starts from a record in use. The outcome
    // then depends on whether reading one pair is enough to keep it so.
    EDICT_NUM(2)->free = 0;
    ASSERT_EQ(Parse(2, "\"_ignored\" \"1\" }"), "");
    EXPECT_EQ(EDICT_NUM(2)->free, 0) << "a pair was read, even if ignored";

    // The same value goes into both records, and the same block is then read into each. The world
    // keeps its health of 5, while record 2 is cleared before its pairs are read and ends at 0.
    V(0)->health = 5;
    V(2)->health = 5;
    ASSERT_EQ(Parse(0, "\"weight\" \"1\" }"), "");
    ASSERT_EQ(Parse(2, "\"weight\" \"1\" }"), "");
    EXPECT_EQ(V(0)->health, 5) << "the server set the world's fields before";
    EXPECT_EQ(V(2)->health, 0);
}

TEST_F(EntityTest, BadBlocksAreErrorsAndNeverReadPastTheText) {
    LoadEntities();
    struct Case {
        const char *text, *error, *printed;
    };
    // A value that starts with a closing brace counts as the end of the block even inside quotes,
    // as in "}x". A brace in a comment or in an unterminated string does not close the block. An
    // entity number too large for an int is held at 2147483647 and then fails the range check.
    const Case cases[] = {
        {"", "ED_ParseEntity: EOF without closing brace", ""},
        {"\"weight\" \"1\"", "ED_ParseEntity: EOF without closing brace", ""},
        {"\"weight\"", "ED_ParseEntity: EOF without closing brace", ""},
        {"\"weight\" }", "ED_ParseEntity: closing brace without data", ""},
        {"\"weight\" \"}x\" }", "ED_ParseEntity: closing brace without data", ""},
        {"\"note\" \"unterminated }", "ED_ParseEntity: EOF without closing brace", ""},
        {"\"weight\" \"1\" // }", "ED_ParseEntity: EOF without closing brace", ""},
        {"\"friend\" \"16\" }", "EDICT_NUM: bad number 16", ""},
        {"\"friend\" \"-1\" }", "EDICT_NUM: bad number -1", ""},
        {"\"friend\" \"99999999999\" }", "EDICT_NUM: bad number 2147483647", ""},
        {"\"on_use\" \"nowhere\" }", "ED_ParseEdict: parse error", "Can't find function nowhere\n"},
        {"\"aim_field\" \"nowhere\" }", "ED_ParseEdict: parse error", "Can't find field nowhere\n"},
        {"\"aim_field\" \"skybox\" }", "ED_ParseEdict: parse error", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Parse(2, c.text), c.error) << c.text;
        const std::string printed = TestConsole_Text();
        // The error itself is also printed, so the text is cut where "Host_Error" begins. Without
        // that word find gives npos and the whole text is compared.
        EXPECT_EQ(printed.substr(0, printed.find("Host_Error")), c.printed) << c.text;
    }
}

TEST_F(EntityTest, OverLongKeysAndValuesAreCut) {
    LoadEntities();
    const std::string key(300, 'k');
    // The key of 300 characters is cut to 255 before it is looked up, so the message names the
    // shortened key and the value after it is still read as its pair.
    ASSERT_EQ(Parse(2, Pair(key, "1") + " }"), "");
    EXPECT_EQ(TestConsole_Text(), std::string("\"").append(255, 'k').append("\" is not a field\n"));

    const std::string value(5000, 'v');
    ASSERT_EQ(Parse(2, "\"note\" \"" + value + "\" }"), "");
    EXPECT_EQ(Text(Word(2, FieldWord("note"))), std::string(1023, 'v')) << "a token holds 1023 characters";
    const std::string written = Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); });
    EXPECT_NE(written.find(Pair("note", std::string(1023, 'v'))), std::string::npos) << "written whole";

    const std::string yaw(40, '1');
    ASSERT_EQ(Parse(2, "\"angle\" \"" + yaw + "\" }"), "");
    // The expected yaw is worked out from 31 digits rather than the 40 given. The float difference
    // is enormous, so a cut at another length would not pass.
    EXPECT_EQ(V(2)->angles[1], static_cast<float>(std::strtod(std::string(31, '1').c_str(), nullptr)));
    EXPECT_EQ(V(2)->angles[2], 0) << "the yaw is cut to 31 characters inside \"0 %s 0\"";
}

// ---------------------------------------------------------------------------------------------
// Saved globals

TEST_F(EntityTest, SavedGlobalsAreReadByName) {
    LoadEntities();
    sv.num_edicts = 4;
    // One unknown name prints a line and the rest of the block is still read. saved_spot and
    // kept_function are accepted here although ED_SaveGlobals does not write a vector or a
    // function, so reading takes more types than writing puts out.
    const std::string text =
        "\"saved_number\" \"7\" \"saved_text\" \"hi\\n\" \"nothing_here\" \"1\" \"saved_spot\" \"4 5 6\" "
        "\"saved_entity\" \"3\" \"kept_function\" \"info_thing\" }";
    EXPECT_EQ(Catch([&] { ED_ParseGlobals(text.c_str()); }), "");
    EXPECT_EQ(TestConsole_Text(), "'nothing_here' is not a global\n");
    EXPECT_EQ(GlobalFloat(GlobalWord("saved_number")), 7);
    EXPECT_EQ(Text(Global(GlobalWord("saved_text"))), "hi\n");
    EXPECT_EQ(GlobalFloat(GlobalWord("saved_spot") + 2), 6);
    EXPECT_EQ(Global(GlobalWord("saved_entity")), Handle(3));
    EXPECT_EQ(Global(GlobalWord("kept_function")), FunctionNumber("info_thing"));
}

TEST_F(EntityTest, BadGlobalsBlocksAreErrors) {
    LoadEntities();
    struct Case {
        const char *text, *error;
    };
    const Case cases[] = {
        {"\"saved_number\" \"1\"", "ED_ParseEntity: EOF without closing brace"},
        {"\"saved_number\" }", "ED_ParseEntity: closing brace without data"},
        {"\"saved_entity\" \"99\" }", "EDICT_NUM: bad number 99"},
        {"\"kept_function\" \"nope\" }", "ED_ParseGlobals: parse error"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Catch([&] { ED_ParseGlobals(c.text); }), c.error) << c.text;

    // The name has 67 characters and is cut to 63, so the message must lack the "tail". This limit
    // is shorter than the 255 characters kept for an entity's key.
    const std::string long_key = std::string(63, 'g') + "tail";
    EXPECT_EQ(Catch([&] { ED_ParseGlobals((Pair(long_key, "1") + " }").c_str()); }), "");
    EXPECT_EQ(TestConsole_Text(), std::string("'").append(63, 'g').append("' is not a global\n"));
}

// ---------------------------------------------------------------------------------------------
// Writing and reading back

TEST_F(EntityTest, AnEntityIsWrittenAsItsNonZeroFieldsInDefinitionOrder) {
    LoadEntities();
    sv.num_edicts = 4;
    // Health is given as 0 and so must be missing from the output. An entity is written as its
    // number, and fields and functions by name, since handles and offsets would mean nothing in
    // another build of the program.
    ASSERT_EQ(Parse(2,
                    "\"origin\" \"1 2 3.5\" \"classname\" \"thing\" \"weight\" \"2.5\" \"friend\" \"1\" "
                    "\"aim_field\" \"weight\" \"on_use\" \"info_thing\" \"health\" \"0\" }"),
              "");
    EXPECT_EQ(Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); }),
              "{\n"
              "\"origin\" \"1.000000 2.000000 3.500000\"\n"
              "\"classname\" \"thing\"\n"
              "\"weight\" \"2.500000\"\n"
              "\"friend\" \"1\"\n"
              "\"aim_field\" \"weight\"\n"
              "\"on_use\" \"info_thing\"\n"
              "}\n");

    // Freeing leaves fields such as weight at 2.5, so the writer has to go by the free flag and
    // not by the values. The empty block it writes marks a record free again when read back.
    ED_FreeEdict(EDICT_NUM(2));
    EXPECT_EQ(Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); }), "{\n}\n");
}

TEST_F(EntityTest, EveryTypeSurvivesWritingAndReadingBack) {
    LoadEntities();
    sv.num_edicts = 5;
    // The numbers have exact six-decimal forms, such as -0.125 and 0.25, so printing them loses
    // nothing and the words can be compared bit for bit.
    const std::string block =
        "\"origin\" \"-1 0.25 1e6\" \"classname\" \"thing\" \"note\" \"line\\none \\\\ back\\\\slash\" "
        "\"weight\" \"-0.125\" \"spot\" \"3 0 -7\" \"friend\" \"4\" \"aim_field\" \"spot\" \"on_use\" \"func_train\" "
        "\"angle\" \"270\" \"light\" \"150\" \"owner\" \"1\" }";
    ASSERT_EQ(Parse(2, block), "");
    const std::string written = Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); });
    ASSERT_EQ(written.substr(0, 2), "{\n");
    // ED_ParseEdict starts after the opening brace, so the first two characters, the brace and its
    // newline, are skipped.
    ASSERT_EQ(Parse(3, written.substr(2)), "") << written;

    for (int i = 0; i < progs.num_fielddefs; i++) {
        const progs_def &def = progs.fielddefs[i];
        const std::string name = PR_GetString(def.name);
        for (int w = 0; w < PR_TypeWords(def.type); w++) {
            const int32_t before = Word(2, def.offset + w), after = Word(3, def.offset + w);
            // Strings are compared by text because reading a value makes a new engine string, and
            // the two handles differ even when the texts match. The save flag is masked off the
            // type first, or a flagged string would be compared by handle.
            if ((def.type & ~DEF_SAVEGLOBAL) == TYPE_STRING)
                EXPECT_EQ(Text(after), Text(before)) << name;
            else
                EXPECT_EQ(after, before) << name << " word " << w << "\n" << written;
        }
    }
    EXPECT_EQ(Text(V(3)->classname), "thing");
    EXPECT_EQ(Text(Word(3, FieldWord("note"))), "line\none \\ back\\slash");
    EXPECT_EQ(Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(3)); }), written) << "a second round is the same";
}

// Written unchanged, this name would end its own value and add a "health" "1000" pair to the
// block. The writer turns quotes into apostrophes, and the change is lasting: the name read back
// has apostrophes too.
TEST_F(EntityTest, AQuoteInATextCannotEndItsValueInTheFile) {
    LoadEntities();
    sv.num_edicts = 4;
    static const char name[] = "x\" \"health\" \"1000";
    V(2)->net_name = PR_RegisterEngineString(name);
    const std::string written = Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); });
    EXPECT_EQ(written, "{\n\"net_name\" \"x' 'health' '1000\"\n}\n");
    ASSERT_EQ(Parse(3, written.substr(2)), "");
    EXPECT_EQ(V(3)->health, 0) << "no key came out of the text";
    EXPECT_EQ(Text(V(3)->net_name), "x' 'health' '1000");
}

// The byte is written as (byte - 1) / 254, so 128 gives 127 / 254 = 0.5. Byte 1 would come out as
// 0, which reads back as byte 0, so it is written as -1. Byte 0 writes no line at all.
TEST_F(EntityTest, TheEngineAlphaIsWrittenOnlyWhenTheProgramHasNoAlphaField) {
    LoadEntities();
    sv.num_edicts = 4;
    V(2)->health = 1;
    struct Case {
        int byte;
        const char *line;
    };
    const Case cases[] = {
        {0, ""}, {1, "\"alpha\" \"-1.000000\"\n"}, {128, "\"alpha\" \"0.500000\"\n"}, {255, "\"alpha\" \"1.000000\"\n"},
    };
    for (const Case &c : cases) {
        EDICT_NUM(2)->alpha = static_cast<uint8_t>(c.byte);
        EXPECT_EQ(Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); }),
                  std::string("{\n\"health\" \"1.000000\"\n") + c.line + "}\n");
    }
    // Six decimals are enough for all 256 bytes. The rounding error of 0.0000005 grows to about
    // 0.0001 when multiplied by 254, far below the half step that would change the byte.
    for (int byte = 0; byte < 256; byte++) {
        EDICT_NUM(2)->alpha = static_cast<uint8_t>(byte);
        const std::string written = Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); });
        // Byte 0 has no line in the text, so the record being read into must already hold 0 for
        // that round to match.
        EDICT_NUM(3)->alpha = 0;
        ASSERT_EQ(Parse(3, written.substr(2)), "");
        EXPECT_EQ(EDICT_NUM(3)->alpha, byte) << written;
    }
}

// With a field of that name, the engine byte is left out on writing, and here the field is 0, so
// no alpha line appears even though the byte is 128. Reading sets both the field and the byte.
TEST_F(EntityTest, AProgramWithAnAlphaFieldKeepsTheValueInItsField) {
    LoadEntities("field float alpha\n");
    sv.num_edicts = 4;
    V(2)->health = 1;
    EDICT_NUM(2)->alpha = 128;
    EXPECT_EQ(Written([](FILE *f) { ED_SaveEdict(f, EDICT_NUM(2)); }), "{\n\"health\" \"1.000000\"\n}\n");
    ASSERT_EQ(Parse(3, "\"alpha\" \"0.5\" }"), "");
    EXPECT_EQ(EDICT_NUM(3)->alpha, 128);
    EXPECT_EQ(Float(3, FieldWord("alpha")), 0.5f);
    EXPECT_EQ(TestConsole_Text(), "");
}

TEST_F(EntityTest, TheGlobalsBlockHoldsTheSavedTextsNumbersAndEntities) {
    LoadEntities();
    sv.num_edicts = 4;
    Global(GlobalWord("saved_entity")) = Handle(3);
    const std::string written = Written([](FILE *f) { ED_SaveGlobals(f); });
    ASSERT_EQ(written.substr(0, 2), "{\n");
    ASSERT_EQ(written.substr(written.size() - 2), "}\n");
    // Zeros and empty texts are written here, unlike in an entity block, so reading the block back
    // also resets globals that have changed since. Vectors, their _x parts and functions are left
    // out.
    for (const char *line : {"\"saved_text\" \"start\"\n", "\"saved_number\" \"5.000000\"\n",
                             "\"saved_entity\" \"3\"\n", "\"spawned\" \"0.000000\"\n", "\"self\" \"0\"\n",
                             "\"total_monsters\" \"0.000000\"\n", "\"map_name\" \"\"\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
    for (const char *absent : {"saved_spot", "kept_function", "dir_forward", "start_frame_func", "_x\""})
        EXPECT_EQ(written.find(absent), std::string::npos) << absent << " in\n" << written;
    EXPECT_LT(written.find("\"saved_text\""), written.find("\"saved_number\"")) << "definition order";

    // The three globals are zeroed first, so the values checked afterwards can have come from the
    // text alone.
    GlobalFloat(GlobalWord("saved_number")) = 0;
    Global(GlobalWord("saved_entity")) = 0;
    Global(GlobalWord("saved_text")) = 0;
    EXPECT_EQ(Catch([&] { ED_ParseGlobals(written.c_str() + 2); }), "");
    EXPECT_EQ(TestConsole_Text(), "");
    EXPECT_EQ(GlobalFloat(GlobalWord("saved_number")), 5);
    EXPECT_EQ(Global(GlobalWord("saved_entity")), Handle(3));
    EXPECT_EQ(Text(Global(GlobalWord("saved_text"))), "start");
}

// ---------------------------------------------------------------------------------------------
// Spawning a map's entities

class MapSpawnTest : public EntityTest {
protected:
    // Gives the error that stopped the loading, or an empty string. The text stays in map_text
    // until the next call, so it outlives the load itself.
    std::string Spawn(const std::string &text) {
        map_text = text;
        return Catch([&] { ED_LoadFromFile(map_text.c_str()); });
    }
    float Spawned() { return GlobalFloat(GlobalWord("spawned")); }
    std::string map_text;
};

TEST_F(MapSpawnTest, EveryBlockAfterTheWorldGetsANewEntityAndItsSpawnFunction) {
    LoadEntities();
    sv.time = 1.5;
    ASSERT_EQ(Spawn("{ \"classname\" \"worldspawn\" \"message\" \"The Hall\" }\n"
                    "{ \"classname\" \"info_thing\" \"weight\" \"2\" }\n"
                    "// a comment between blocks\n"
                    "{ \"classname\" \"info_thing\" \"origin\" \"8 0 0\" }\n"),
              "");
    // The world's block does not add to this count, and its entity is record 0. Record 1 belongs
    // to the player, so the two things take 2 and 3.
    EXPECT_EQ(Spawned(), 2);
    EXPECT_EQ(sv.num_edicts, 4);
    EXPECT_EQ(Text(V(0)->message), "The Hall");
    EXPECT_EQ(Float(2, FieldWord("weight")), 2);
    EXPECT_EQ(V(3)->origin[0], 8);
    EXPECT_EQ(GlobalFloat(31), 1.5f) << "time";
    EXPECT_EQ(Global(28), Handle(3)) << "self is the last spawned";
    EXPECT_EQ(TestConsole_Text(), "0 entities inhibited\n");
    EXPECT_EQ(Spawn(""), "") << "an empty text spawns nothing";
}

TEST_F(MapSpawnTest, EntitiesWithoutClassOrSpawnFunctionArePrintedAndFreed) {
    LoadEntities();
    ASSERT_EQ(Spawn("{ \"classname\" \"worldspawn\" }\n{ }\n{ \"weight\" \"2\" }\n{ \"classname\" \"monster_none\" }\n"),
              "");
    // The empty block leaves its record marked free, which is why it prints as FREE instead of a
    // list of fields. Entities dropped for these reasons do not add to the inhibited count.
    EXPECT_EQ(TestConsole_Text(),
              "No classname for:\nFREE\n"
              "No classname for:\n\nEDICT 2:\nweight           2.0\n"
              "No spawn function for:\n\nEDICT 2:\nclassname      monster_none\n"
              "0 entities inhibited\n");
    EXPECT_EQ(EDICT_NUM(2)->free, 1);
    EXPECT_EQ(sv.num_edicts, 3) << "early in the level each freed record is taken again at once";
}

// The world's block of a map text is never freed, whatever it holds: the level keeps its floor.
TEST_F(MapSpawnTest, TheWorldStaysWhenItsBlockWouldBeFreed) {
    LoadEntities();
    // At skill 1 the spawnflag 512 keeps an ordinary entity out, so the third row would free its
    // record if the world were treated like the others.
    sv.skill = 1;
    for (const char *world : {"{ }", "{ \"classname\" \"no_such_world\" }",
                              "{ \"classname\" \"worldspawn\" \"spawnflags\" \"512\" }"}) {
        SCOPED_TRACE(world);
        sv.num_edicts = 2;
        GlobalFloat(GlobalWord("spawned")) = 0;
        EDICT_NUM(0)->free = 0;
        // Freeing a record sets solid to 0, so finding SOLID_BSP afterwards shows that the world
        // was not freed and then marked as in use again.
        V(0)->solid = SOLID_BSP;
        ASSERT_EQ(Spawn(std::string(world) + "\n{ \"classname\" \"info_thing\" }\n"), "");
        EXPECT_EQ(EDICT_NUM(0)->free, 0);
        EXPECT_EQ(V(0)->solid, SOLID_BSP);
        EXPECT_EQ(Spawned(), 1) << "the next block still spawns";
    }
}

TEST_F(MapSpawnTest, SkillAndDeathmatchKeepEntitiesOut) {
    LoadEntities();
    struct Case {
        float deathmatch, keep_skill_in_deathmatch;
        int skill, spawnflags;
        bool spawned;
    };
    // Flag 256 keeps an entity out at skill 0, 512 at skill 1, and 1024 at skill 2 and 3. At skill
    // -1 none of them applies, even with all three set (1792). In deathmatch 2048 decides instead,
    // unless hn_rbrint is on: then the skill flags count again and 2048 is ignored.
    const Case cases[] = {
        {0, 0, 0, 256, false},  {0, 0, 0, 512, true},   {0, 0, 1, 512, false}, {0, 0, 1, 256, true},
        {0, 0, 2, 1024, false}, {0, 0, 3, 1024, false}, {0, 0, 2, 512, true},  {0, 0, -1, 1792, true},
        {0, 0, 1, 2048, true},  {1, 0, 0, 256, true},   {1, 0, 0, 2048, false}, {1, 1, 0, 2048, true},
        {1, 1, 0, 256, false},
    };
    for (const Case &c : cases) {
        sv.num_edicts = 2;
        GlobalFloat(GlobalWord("spawned")) = 0;
        deathmatch.value = c.deathmatch;
        hn_rbrint.value = c.keep_skill_in_deathmatch;
        sv.skill = c.skill;
        const std::string flags = std::to_string(c.spawnflags);
        ASSERT_EQ(Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_thing\" \"spawnflags\" \"" + flags +
                        "\" }\n"),
                  "");
        const std::string label = "deathmatch " + std::to_string(c.deathmatch) + " hn_rbrint " +
                                  std::to_string(c.keep_skill_in_deathmatch) + " skill " + std::to_string(c.skill) +
                                  " flags " + flags;
        EXPECT_EQ(Spawned(), c.spawned ? 1 : 0) << label;
        EXPECT_EQ(EDICT_NUM(2)->free, c.spawned ? 0 : 1) << label;
        EXPECT_EQ(TestConsole_Text(), c.spawned ? "0 entities inhibited\n" : "1 entities inhibited\n") << label;
    }
}

TEST_F(MapSpawnTest, ATrainGivenANegativeSingleAngleFacesAlongItsPathWhileTheFixIsOn) {
    LoadEntities();
    struct Case {
        float fix;
        const char *classname, *pair;
        float yaw;
    };
    // The yaw becomes 0 only when all of these hold: the setting is on, the class is func_train,
    // the key was "angle" and the value is negative. Changing one of them, as the other rows do,
    // leaves the yaw as written.
    const Case cases[] = {
        {1, "func_train", "\"angle\" \"-1\"", 0},      {0, "func_train", "\"angle\" \"-1\"", -1},
        {1, "info_thing", "\"angle\" \"-1\"", -1},     {1, "func_train", "\"angles\" \"0 -1 0\"", -1},
        {1, "func_train", "\"angle\" \"90\"", 90},     {1, "func_train", "\"angle\" \"-90\"", 0},
    };
    for (const Case &c : cases) {
        sv.num_edicts = 2;
        sv_gameplayfix_func_train_angles.value = c.fix;
        ASSERT_EQ(Spawn("{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"" + std::string(c.classname) + "\" " +
                        c.pair + " }\n"),
                  "");
        EXPECT_EQ(V(2)->angles[1], c.yaw) << c.classname << " " << c.pair << " fix " << c.fix;
    }
}

TEST_F(MapSpawnTest, BadMapTextIsAnError) {
    LoadEntities("", 4);
    struct Case {
        const char *text, *error;
    };
    // The last row needs five records where there are four: the world, the player and two things
    // fit, and the third thing fails. In the row before it, the missing quote takes the closing
    // brace into the string.
    const Case cases[] = {
        {"x", "ED_LoadFromFile: found x when expecting {"},
        {"{ \"classname\" \"worldspawn\" } }", "ED_LoadFromFile: found } when expecting {"},
        {"{ \"classname\" \"worldspawn\" } { \"classname\" \"info_thing\"", "ED_ParseEntity: EOF without closing brace"},
        {"{ \"classname\" \"worldspawn }", "ED_ParseEntity: EOF without closing brace"},
        {"{} { \"classname\" \"info_thing\" } { \"classname\" \"info_thing\" } { \"classname\" \"info_thing\" }",
         "ED_Alloc: no free edicts (max_edicts is 4)"},
    };
    for (const Case &c : cases) {
        sv.num_edicts = 2;
        EXPECT_EQ(Spawn(c.text), c.error) << c.text;
    }
    // With no records at all, even the world's number 0 is out of range, so the first block
    // already fails.
    sv.max_edicts = 0;
    EXPECT_EQ(Spawn("{ }"), "EDICT_NUM: bad number 0");
}

}  // namespace
