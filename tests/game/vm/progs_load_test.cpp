// Tests of program loading: the checked file, string handles, look-ups and the texts of values
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "engine/cmdline.h"
#include "engine/crc.h"
#include "tests/game/vm/progs_fixture.h"
#include "tests/engine/gamefolders.h"

namespace {

// Each declaration is there for a check below: `where` for a vector's third word, `gravity_field`
// for a global holding a field offset, the two builtins for negative first statements, and
// zero_args beside Zero_Case for matching with and without regard to case. Their order matters to
// the search tests, so a new function belongs at the end and must not start with a prefix already
// searched for.
const char *const kProgram = R"(
builtin 1 angles(vector a)
builtin 7 random()
field float gravity
field float alpha
field float pitch_speed
field vector spin
global float two = 2
global vector where = '1 2 3'
global string greeting = "hello"
global entity someone
global field gravity_field = .gravity
global function main_fn = main
global pointer somewhere

function main()
    add_f two, two, two
end
function helper(float x, vector v)
    local float y
    add_f x, x, y
end
function zero_args()
end
function Zero_Case()
end
)";

// Gives each test a freshly loaded program together with the assembler's own record of it. The
// expected offsets, counts and numbers come from program.Fact, so they follow the source text when
// it changes.
class ProgsLoadTest : public ProgsTest {
protected:
    // The static keeps the assembler to one run for the whole test process. Each test gets its own
    // copy in `program` and its own load, and a failed load here keeps the test body from running.
    void SetUp() override {
        ProgsTest::SetUp();
        static const AssembledProgram made = Assemble(kProgram);
        program = made;
        ASSERT_EQ(Load(program), "");
    }
    // Returns the word offset of a global, not a byte offset. It therefore indexes both
    // progs.globals (the words as floats) and PR_GlobalWords() (the same words as integers), and
    // Global("where") + 2 is the vector's z.
    int Global(const char *name) { return static_cast<int>(program.Fact(std::string("globals/") + name + "/offset")); }
    AssembledProgram program;
};

TEST_F(ProgsLoadTest, AnAssembledProgramIsInPlace) {
    EXPECT_EQ(progs.num_statements, program.Fact("num_statements"));
    EXPECT_EQ(progs.num_globals, program.Fact("num_globals"));
    EXPECT_EQ(progs.num_functions, program.Fact("lumps/functions/count"));
    EXPECT_EQ(progs.num_globaldefs, program.Fact("lumps/globaldefs/count"));
    EXPECT_EQ(progs.num_fielddefs, program.Fact("lumps/fielddefs/count"));
    EXPECT_EQ(progs.strings_size, program.Fact("lumps/strings/count"));
    EXPECT_EQ(progs.entity_fields, program.Fact("entity_fields"));
    EXPECT_EQ(progs.crc, program.Fact("checksum"));
    EXPECT_EQ(progs.crc, CRC_Block(program.bytes.data(), program.bytes.size())) << "over the file as loaded";
    // Adding 7 and then dividing and multiplying by 8 rounds the size up to a multiple of 8: a
    // header and fields of 412 bytes would give 419 / 8 = 52, so 416.
    EXPECT_EQ(progs.edict_size, (EDICT_HEADER_SIZE + 4 * progs.entity_fields + 7) / 8 * 8);
    EXPECT_EQ(progs.edict_size % 8, 0);
    EXPECT_STREQ(progs.name, "progs.dat");

    EXPECT_EQ(progs.globals[Global("two")], 2.0f);
    EXPECT_EQ(progs.globals[Global("where") + 2], 3.0f);
    EXPECT_STREQ(PR_GetString(PR_GlobalWords()[Global("greeting")]), "hello");
    // A global of field type holds the field's offset in words, the same number the assembler
    // records, with no factor of 4.
    EXPECT_EQ(PR_GlobalWords()[Global("gravity_field")], program.Fact("fields/gravity/offset"));
    const progs_function &helper = progs.functions[program.Fact("functions/helper/number")];
    EXPECT_STREQ(PR_GetString(helper.name), "helper");
    EXPECT_STREQ(PR_GetString(helper.file), "test.pas");
    EXPECT_EQ(helper.first_statement, program.Fact("functions/helper/first_statement"));
    EXPECT_EQ(helper.parm_start, program.Fact("functions/helper/parm_start"));
    // One word for x, three for v and one for the local y: parameters count among the locals.
    EXPECT_EQ(helper.locals, 5);
    EXPECT_EQ(helper.num_parms, 2);
    EXPECT_EQ(helper.parm_size[1], 3);
    // A builtin has no statements. Its first_statement is its number negated, so `builtin 7` is
    // stored as -7.
    EXPECT_EQ(progs.functions[program.Fact("functions/random/number")].first_statement, -7);
}

// Engine strings have negative handles, with slot n reached as ~n. Slot 0, handle -1, is taken by
// the empty text during loading, which is why one slot is already used before a test registers
// anything.
TEST_F(ProgsLoadTest, TheEngineStringTableStartsWithTheEmptyText) {
    EXPECT_STREQ(PR_GetString(-1), "");
    EXPECT_EQ(progs.engine_strings.used, 1);
    EXPECT_EQ(progs.engine_strings.capacity, 256);
    EXPECT_NE(TestConsole_Text().find("PR_AllocStringSlots: realloc'ing for 256 slots\n"), std::string::npos);

    // A second load starts the table over.
    PR_RegisterEngineString("extra");
    // Loading the same program again drops "extra" from the count, so an engine handle obtained
    // before a load must not be used after it.
    ASSERT_EQ(Load(program), "");
    EXPECT_EQ(progs.engine_strings.used, 1);
    EXPECT_EQ(progs.engine_strings.capacity, 256);
}

// A handle of zero or more is a byte offset into the program's string block, and a negative one
// names an engine slot. The test goes through both ranges, the border between them and values that
// belong to neither.
TEST_F(ProgsLoadTest, StringHandles) {
    static const char engine_text[] = "engine text";
    const PR_StringHandle first = PR_RegisterEngineString(engine_text);
    // Slot 1 is the first free one after the empty text, and ~1 is -2.
    EXPECT_EQ(first, -2);
    EXPECT_EQ(PR_RegisterEngineString(engine_text), first) << "the same pointer, the same slot";
    EXPECT_STREQ(PR_GetString(first), "engine text");
    // A null pointer takes no slot and gives offset 0, which reads as the empty text.
    EXPECT_EQ(PR_RegisterEngineString(nullptr), 0);

    const PR_StringHandle hello = PR_GlobalWords()[Global("greeting")];
    // A pointer into the string block gets no slot: its distance from progs.strings is already a
    // valid handle.
    EXPECT_EQ(PR_RegisterEngineString(progs.strings + hello), hello) << "a text of the block is its offset";
    EXPECT_EQ(PR_RegisterEngineString(progs.strings), 0);
    // The block's last byte is its final NUL, outside the offsets a text may start at.
    EXPECT_LT(PR_RegisterEngineString(progs.strings + progs.strings_size - 1), 0);

    // The last valid offset is below strings_size, so this is the first one out of range. Bad
    // handles read as the empty text instead of raising an error.
    EXPECT_STREQ(PR_GetString(progs.strings_size), "") << "beyond the block";
    EXPECT_STREQ(PR_GetString(0x7FFFFFFF), "");
    EXPECT_STREQ(PR_GetString(-1000), "") << "beyond the used slots";
    // The complement of INT32_MIN is 2147483647, a slot far past the used ones, whereas negating
    // it would overflow a 32-bit integer.
    EXPECT_STREQ(PR_GetString(INT32_MIN), "");

    char *block = nullptr;
    // The call returns a handle and passes the writable memory back through `block`. The 16 bytes
    // arrive zeroed, so the handle reads as an empty text until something is copied in.
    const PR_StringHandle made = PR_AllocEngineString(16, &block);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, std::string(16, '\0').data(), 16), 0);
    std::strcpy(block, "made");
    EXPECT_STREQ(PR_GetString(made), "made");
    // A request for no bytes gives handle 0 and not a new slot.
    EXPECT_EQ(PR_AllocEngineStringSized(0), 0);
    // Slots are handed out upwards, so handles run downwards and a later allocation compares as
    // less.
    EXPECT_LT(PR_AllocEngineStringSized(4), made);
}

TEST_F(ProgsLoadTest, TheTableGrowsBy256Slots) {
    // The rows are equal empty texts at 300 different addresses. Slots are shared by pointer and
    // not by content, so each row needs a slot of its own. They are static because the table goes
    // on holding their addresses after the test returns.
    static char texts[300][2];
    // The load in SetUp has already printed its line for 256 slots. Clearing it lets the whole
    // console text be compared below, which also proves that the table grew just once.
    TestConsole_Clear();
    for (int i = 0; i < 300; i++)
        EXPECT_EQ(PR_RegisterEngineString(texts[i]), ~(i + 1));
    // The empty text and 300 rows make 301 slots, more than 256 and fewer than 512, so one step of
    // 256 is enough.
    EXPECT_EQ(progs.engine_strings.capacity, 512);
    EXPECT_EQ(TestConsole_Text(), "PR_AllocStringSlots: realloc'ing for 512 slots\n");
    // Both sides are char pointers, so this compares addresses. The first argument is the last
    // handle, -301, and it must still lead to the very pointer registered before and after the
    // table moved.
    EXPECT_EQ(PR_GetString(~300), texts[299]);
}

TEST_F(ProgsLoadTest, LookupsByName) {
    // Offsets in definitions count words. Origin and self belong to the system part that comes
    // before a program's own names, hence the fixed numbers.
    EXPECT_EQ(ED_FindFieldDef("origin")->offset, 10);
    EXPECT_EQ(ED_FindFieldDef("spin")->offset, program.Fact("fields/spin/offset"));
    EXPECT_EQ(ED_FindFieldDef("Origin"), nullptr) << "case-sensitive";
    EXPECT_EQ(ED_FindFieldDef("origi"), nullptr) << "whole names";
    EXPECT_EQ(ED_FindGlobalDef("self")->offset, 28);
    // This look-up answers in bytes, four to a word, and gives 0 for a name that is not there, so
    // a caller has to test for 0 before using the result.
    EXPECT_EQ(ED_FieldByteOffset("gravity"), 4 * program.Fact("fields/gravity/offset"));
    EXPECT_EQ(ED_FieldByteOffset("no_such_field"), 0);

    // Subtracting the start of the function table turns the returned pointer into a function
    // number. This look-up finds builtins as well, while PR_FindScriptFunction passes them over.
    EXPECT_EQ(PR_LookupFunction("random") - progs.functions, program.Fact("functions/random/number"));
    EXPECT_EQ(PR_FindScriptFunction("random"), nullptr) << "a builtin";
    EXPECT_EQ(PR_FindScriptFunction("helper") - progs.functions, program.Fact("functions/helper/number"));
    EXPECT_EQ(PR_LookupFunction("Helper"), nullptr);
}

// With no options the search takes the first function whose name begins with the text, minds case
// and includes builtins. Each option changes one of these rules, and they can be combined, as the
// last row does.
TEST_F(ProgsLoadTest, FunctionMatchOptions) {
    struct Case {
        int start;
        const char *text;
        int options;
        const char *found;  // null: none
    };
    // The rows starting at zero_args + 1 continue a search past its first hit: "zero" then reaches
    // Zero_Case if case is ignored and nothing otherwise. A start of -5 still finds the first
    // builtin, and "he" with FUNCTION_MATCH_NO_PARMS fails because helper takes two parameters.
    const Case cases[] = {
        {0, "ze", 0, "zero_args"},
        {0, "zero", FUNCTION_MATCH_CASELESS, "zero_args"},
        {static_cast<int>(program.Fact("functions/zero_args/number")) + 1, "zero", FUNCTION_MATCH_CASELESS,
         "Zero_Case"},
        {static_cast<int>(program.Fact("functions/zero_args/number")) + 1, "zero", 0, nullptr},
        {-5, "an", 0, "angles"},
        {0, "an", FUNCTION_MATCH_SKIP_BUILTINS, nullptr},
        {0, "he", 0, "helper"},
        {0, "he", FUNCTION_MATCH_NO_PARMS, nullptr},
        {0, "main", FUNCTION_MATCH_WHOLE, "main"},
        {0, "mai", FUNCTION_MATCH_WHOLE, nullptr},
        {0, "MAIN", FUNCTION_MATCH_WHOLE | FUNCTION_MATCH_CASELESS, "main"},
    };
    for (const Case &c : cases) {
        // The index goes in as the start and comes out as the number of the function found, so a
        // caller goes on from index + 1. A search without a hit does not change it.
        int index = c.start;
        const progs_function *f = PR_FindFunctionMatch(&index, c.text, c.options);
        SCOPED_TRACE(std::string(c.text) + " options " + std::to_string(c.options));
        if (!c.found) {
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(index, c.start) << "left alone";
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(PR_GetString(f->name), c.found);
        EXPECT_EQ(index, f - progs.functions);
    }
}

// progs.optional holds byte offsets worked out at load time, with 0 for a field the program does
// not declare. Code that uses one must check for 0 first, as offset 0 would address another field.
TEST_F(ProgsLoadTest, OptionalFieldsAndTheAlphaFlag) {
    EXPECT_EQ(progs.optional.gravity, 4 * program.Fact("fields/gravity/offset"));
    EXPECT_EQ(progs.optional.alpha, 4 * program.Fact("fields/alpha/offset"));
    EXPECT_EQ(progs.optional.pitch_speed, 4 * program.Fact("fields/pitch_speed/offset"));
    EXPECT_EQ(progs.optional.idealpitch, 4 * 73) << "a system field";
    EXPECT_EQ(progs.optional.frags, 4 * 49);
    EXPECT_EQ(progs.optional.attack_finished, 0);
    EXPECT_EQ(progs.optional.ammo_plasma, 0);
    EXPECT_EQ(progs.has_alpha_field, 1);

    // This program declares no fields of its own. Loading it over the first shows that the offsets
    // and the alpha flag are worked out afresh and do not linger.
    ASSERT_EQ(Load(Assemble("function main()\nend\n")), "");
    EXPECT_EQ(progs.has_alpha_field, 0);
    EXPECT_EQ(progs.optional.gravity, 0);
}

// Each value has two texts: a plain one for saving, and one for listings with fixed widths and
// punctuation that shows the type.
TEST_F(ProgsLoadTest, TextsOfValues) {
    // Entities 0 to 2 exist afterwards, so the handle of entity 2 is good and 3 * edict_size lies
    // just beyond the last.
    MakeEntities(3);
    const int32_t spin = static_cast<int32_t>(program.Fact("fields/spin/offset"));
    const int32_t main_number = static_cast<int32_t>(program.Fact("functions/main/number"));
    float vector[3] = {1, -2.5f, 3};
    float number = 2.25f;
    int32_t handle = PR_GlobalWords()[Global("greeting")];
    // An entity value is the byte distance from the first entity, hence the entity number times
    // edict_size.
    int32_t entity = 2 * progs.edict_size;
    int32_t words[3];
    // The text functions read values as 32-bit words, so the floats are copied bit for bit and not
    // converted.
    std::memcpy(words, vector, sizeof(words));
    struct Case {
        int type;
        const int32_t *value;
        const char *save;
        const char *listing;
    };
    // The last two name no field and no function of this program. They give an empty save text,
    // and in the listing just the punctuation.
    const int32_t field_value = spin, function_value = main_number, no_field = 0x7FFF, no_function = 999;
    // DEF_SAVEGLOBAL is a flag on top of the type and must not alter the text. The listing keeps
    // one decimal: 2.25 is exact in binary, so the tie goes to the even digit and prints 2.2. A
    // pointer has a listing text but no save text, which is why its number 7 is reported as a bad
    // type there.
    const Case cases[] = {
        {TYPE_VOID, &handle, "void", "void"},
        {TYPE_STRING | DEF_SAVEGLOBAL, &handle, "hello", "hello"},
        {TYPE_FLOAT, reinterpret_cast<const int32_t *>(&number), "2.250000", "  2.2"},
        {TYPE_VECTOR, words, "1.000000 -2.500000 3.000000", "'  1.0  -2.5   3.0'"},
        {TYPE_ENTITY, &entity, "2", "entity 2"},
        {TYPE_FIELD, &field_value, "spin", ".spin"},
        {TYPE_FIELD, &no_field, "", "."},
        {TYPE_FUNCTION, &function_value, "main", "main()"},
        {TYPE_FUNCTION, &no_function, "", "()"},
        {TYPE_POINTER, &handle, "bad type 7", "pointer"},
        {9, &handle, "bad type 9", "bad type 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_STREQ(PR_ValueSaveText(c.type, c.value), c.save);
        EXPECT_STREQ(PR_ValueDisplayText(c.type, c.value), c.listing);
    }
    // One handle is just past the last entity and one just before the first. Both are whole
    // multiples of edict_size, so it is the range and not the alignment that fails.
    for (int32_t bad : {3 * progs.edict_size, -progs.edict_size}) {
        EXPECT_EQ(Catch([&] { PR_ValueSaveText(TYPE_ENTITY, &bad); }), "NUM_FOR_EDICT: bad pointer");
        EXPECT_EQ(Catch([&] { PR_ValueDisplayText(TYPE_ENTITY, &bad); }), "NUM_FOR_EDICT: bad pointer");
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged files

// The damaged copies of one program, made by the assembler in one run: kind -> file.
std::map<std::string, std::string> DamagedCopies(const std::string &source) {
    // The source and the damaged copies share this folder. The copies are read into memory before
    // returning, so the tests work without the files.
    TempDir work;
    WriteWholeFile(work.file("test.pas"), source);
    // The script takes the source path and the output folder as arguments and writes one file per
    // kind, named exactly after the kind. That name later becomes the key of the map.
    const char *script = R"(
import os, sys
import progsasm, progswrite
program = progsasm.assemble_files([sys.argv[1]])
for kind in sorted(progswrite.DAMAGE):
    data, hit = progswrite.program_bytes(program, kind)
    open(os.path.join(sys.argv[2], kind), "wb").write(data)
)";
    // PYTHONPATH lets the script import the tools' modules, and PYTHONDONTWRITEBYTECODE keeps
    // Python from leaving cache files beside them.
    ProcessResult made = RunProcess({"/usr/bin/python3", "-c", script, work.file("test.pas"), work.path()},
                                    {"PYTHONDONTWRITEBYTECODE=1", std::string("PYTHONPATH=") + PELL_TOOLS_DIR});
    // An ASSERT cannot be used in a function that returns a value. After a failed run the map
    // simply holds whatever was written, and the tests that look kinds up in it fail there.
    EXPECT_EQ(made.status, 0) << made.err;
    std::map<std::string, std::string> copies;
    // The .pas source lies in the same folder and is not a damaged copy, so it is left out by its
    // extension.
    for (const auto &entry : std::filesystem::directory_iterator(work.path()))
        if (entry.path().extension() != ".pas")
            copies[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    return copies;
}

// A program with a branch, a vector operand, parameters and locals, for every damage to hit.
const char *const kDamageTarget = R"(
builtin 1 angles(vector a)
field vector spin
global vector where
function main(float x, vector v)
    local float y
    ifnot x, skip
    add_v v, where, where
skip:
    add_f x, x, y
end
)";

// What a damaged file gives: the loader's refusal, or "" for damage that loads and is met
// when it runs (as the interpreter or the value texts report it).
const std::map<std::string, std::string> kDamageOutcomes = {
    {"wrong-version", "progs.dat has wrong version number (7 should be 6)"},
    {"wrong-checksum", "progs.dat system vars have been modified, progdefs is out of date"},
    {"short-header", "progs.dat is too short for its header (40 bytes)"},
    {"truncated", "progs.dat has its globals outside the file"},
    {"strings-at-end-of-file", "progs.dat strings go past end of file"},
    {"strings-offset-past-end", "progs.dat strings go past end of file"},
    {"strings-count-past-end", "progs.dat strings go past end of file"},
    {"strings-count-huge", "progs.dat strings go past end of file"},
    {"strings-offset-negative", "progs.dat has its strings outside the file"},
    {"strings-count-negative", "progs.dat has its strings outside the file"},
    {"strings-unterminated", "progs.dat has a string block that does not end in a NUL"},
    {"strings-empty", "progs.dat has a string block that does not end in a NUL"},
    {"globals-count-short", "progs.dat has 91 globals, fewer than the 92 system globals"},
    {"entity-fields-negative", "progs.dat has -1 entity fields, outside 101 .. 65536"},
    {"entity-fields-huge", "progs.dat has 2147483647 entity fields, outside 101 .. 65536"},
    {"entity-fields-short", "progs.dat field definition"},
    {"statement-bad-opcode", ""},
    {"statement-operand-a-past-end", "progs.dat statement 1 (IFNOT) names global"},
    {"statement-operand-b-past-end", "progs.dat statement 2 (ADD_V) names global"},
    {"statement-operand-c-past-end", "progs.dat statement 2 (ADD_V) names global"},
    {"statement-vector-operand-at-end", "progs.dat statement 2 (ADD_V) names global"},
    {"statement-branch-before-start", "progs.dat statement 1 (IFNOT) branches to -1, outside the"},
    {"statement-branch-past-end", "progs.dat statement 1 (IFNOT) branches to 5, outside the 5 statements"},
    {"function-first-statement-past-end", "progs.dat function 2 starts at statement 5 beyond the 5 statements"},
    {"function-builtin-out-of-range", ""},
    {"function-first-statement-int-min", ""},
    {"function-parm-start-negative", "progs.dat function 2 has its locals outside the globals"},
    {"function-parm-start-past-end", "progs.dat function 2 has its locals outside the globals"},
    {"function-locals-negative", "progs.dat function 2 has its locals outside the globals"},
    {"function-locals-past-end", "progs.dat function 2 has its locals outside the globals"},
    {"function-num-parms-negative", "progs.dat function 2 has -1 parameters"},
    {"function-num-parms-too-many", "progs.dat function 2 has 9 parameters"},
    {"function-parm-size-too-large", "progs.dat function 2 has a parameter of 4 words"},
    {"function-parms-exceed-locals", "progs.dat function 2 has parameters of 4 words in 3 locals"},
    {"function-name-past-end", "progs.dat function 2 has a name outside the string block"},
    {"function-name-negative", "progs.dat function 2 has a name outside the string block"},
    {"function-file-past-end", "progs.dat function 2 has a name outside the string block"},
    {"globaldef-offset-past-end", "progs.dat global definition"},
    {"globaldef-vector-past-end", "progs.dat global definition"},
    {"globaldef-name-past-end", "progs.dat global definition"},
    {"globaldef-name-negative", "progs.dat global definition"},
    {"globaldef-bad-type", ""},
    {"fielddef-offset-past-end", "progs.dat field definition"},
    {"fielddef-vector-past-end", "progs.dat field definition"},
    {"fielddef-name-past-end", "progs.dat field definition"},
    {"fielddef-name-negative", "progs.dat field definition"},
    {"fielddef-bad-type", ""},
    {"fielddef-saveglobal", "PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL"},
};

// Builds the message for damage to a lump's place or size from the kind's own name:
// "globaldefs-offset-past-end" would give "progs.dat has its global definitions outside the file".
// Strings are not in the table, as their refusals differ and are listed one by one.
std::string LumpOutcome(const std::string &kind) {
    static const std::map<std::string, std::string> names = {
        {"statements", "statements"}, {"globaldefs", "global definitions"}, {"fielddefs", "field definitions"},
        {"functions", "functions"},   {"globals", "globals"},
    };
    // rfind with position 0 is a test for a prefix. The plural and the dash matter:
    // "globaldef-offset-past-end" concerns a single definition and must not match
    // "globaldefs-offset-".
    for (const auto &[lump, name] : names)
        if (kind.rfind(lump + "-offset-", 0) == 0 || kind.rfind(lump + "-count-", 0) == 0)
            return "progs.dat has its " + name + " outside the file";
    // This text matches no loader message, so a kind added to the assembler fails the test until
    // its outcome is listed.
    return "(no outcome listed)";
}

class ProgsDamageTest : public ProgsTest {
protected:
    // The listed outcomes must be asked first. "globals-count-short" also has the form LumpOutcome
    // accepts, which would answer "outside the file" where the loader complains of too few
    // globals.
    std::string Outcome(const std::string &kind) {
        auto found = kDamageOutcomes.find(kind);
        return found != kDamageOutcomes.end() ? found->second : LumpOutcome(kind);
    }
    // Loads raw bytes without the assembler's facts, which would no longer describe a damaged
    // file. Returns the loader's error, or an empty text when the load succeeds.
    std::string LoadExact(const std::string &bytes) {
        AssembledProgram program;
        program.bytes = bytes;
        return Load(program);
    }
};

// The kinds come from the tool's own listing and not from a table here, so a new kind is tested as
// soon as the assembler knows it.
TEST_F(ProgsDamageTest, EveryDamageKindIsRefusedWithItsReasonOrMetAtRunTime) {
    const auto copies = DamagedCopies(kDamageTarget);
    ProcessResult listed = RunProcess({"/usr/bin/python3", std::string(PELL_TOOLS_DIR) + "/progsasm.py", "--damage-kinds"},
                                      {"PYTHONDONTWRITEBYTECODE=1"});
    std::istringstream lines(listed.out);
    std::string line;
    int kinds = 0;
    while (std::getline(lines, line)) {
        // A listed line is the kind, a colon and its description; without a colon the whole line
        // is taken.
        const std::string kind = line.substr(0, line.find(':'));
        SCOPED_TRACE(kind);
        kinds++;
        // This has to be an ASSERT, because copies.at below throws for a missing kind.
        ASSERT_EQ(copies.count(kind), 1u);
        const std::string expected = Outcome(kind);
        const std::string got = LoadExact(copies.at(kind));
        if (expected.empty()) {
            EXPECT_EQ(got, "");
        } else {
            // Just the beginning is compared, since many listed outcomes stop before the numbers
            // that depend on the layout of the system definitions.
            EXPECT_EQ(got.rfind(expected, 0), 0u) << got;
            EXPECT_EQ(progs.num_functions, 0) << "no program is left half loaded";
            EXPECT_STREQ(PR_GetString(0), "");
        }
    }
    // Each listed kind was found among the copies, so equal counts also rule out a copy that the
    // listing does not mention.
    EXPECT_EQ(kinds, static_cast<int>(copies.size()));
}

// These faults are harmless until the damaged item is used, so the loader accepts them. The error
// raised is the bare "Program error", and the detail has to be looked for in the console text.
TEST_F(ProgsDamageTest, DamageThatLoadsIsMetWhenItRuns) {
    const auto copies = DamagedCopies(kDamageTarget);
    ASSERT_EQ(LoadExact(copies.at("statement-bad-opcode")), "");
    // The copies come from one program and keep its function order, so this number holds for the
    // later loads too, even when main itself has been made to look like a builtin.
    const int main_number = PR_FindScriptFunction("main") - progs.functions;
    EXPECT_EQ(Catch([&] { PR_ExecuteProgram(main_number); }), "Program error");
    EXPECT_NE(TestConsole_Text().find("\nBad opcode 66\n"), std::string::npos) << TestConsole_Text();

    ASSERT_EQ(LoadExact(copies.at("function-builtin-out-of-range")), "");
    EXPECT_EQ(Catch([&] { PR_ExecuteProgram(main_number); }), "Program error");
    EXPECT_NE(TestConsole_Text().find("Bad builtin call number 79\n"), std::string::npos) << TestConsole_Text();

    ASSERT_EQ(LoadExact(copies.at("function-first-statement-int-min")), "");
    EXPECT_EQ(Catch([&] { PR_ExecuteProgram(main_number); }), "Program error");
    // A negative first_statement is read as a builtin number with its sign turned. For INT_MIN
    // that is 2147483648, one more than a 32-bit signed integer can hold, so the message also
    // shows that the negation did not wrap.
    EXPECT_NE(TestConsole_Text().find("Bad builtin call number 2147483648\n"), std::string::npos);

    for (const char *kind : {"globaldef-bad-type", "fielddef-bad-type"}) {
        ASSERT_EQ(LoadExact(copies.at(kind)), "");
        // The first letter tells the two kinds apart and selects the table that holds the damaged
        // entry.
        const progs_def *defs = kind[0] == 'g' ? progs.globaldefs : progs.fielddefs;
        const int count = kind[0] == 'g' ? progs.num_globaldefs : progs.num_fielddefs;
        int bad = 0;
        for (int i = 0; i < count; i++)
            if ((defs[i].type & ~DEF_SAVEGLOBAL) == 9) {
                bad++;
                // The value passed is just some readable word, as an unknown type is reported
                // without looking at it.
                EXPECT_STREQ(PR_ValueDisplayText(defs[i].type, PR_GlobalWords()), "bad type 9");
            }
        // Exactly one hit proves that the damage reached the table and that the other definitions
        // were left as they were.
        EXPECT_EQ(bad, 1) << kind;
    }
}

// Each case changes one pair of header words, offset and count, starting from the undamaged bytes,
// so that one fault is met at a time.
TEST_F(ProgsDamageTest, LumpsMayNotOverlapOrLieMisaligned) {
    AssembledProgram program = Assemble(kDamageTarget);
    ASSERT_EQ(program.error, "");
    // Overwrites one 32-bit header word, counted from the start of the file. Words 4 and 5 are the
    // offset and count of the global definitions, 8 and 9 those of the functions, 12 and 13 those
    // of the globals.
    auto header = [&](int index, int32_t value) { std::memcpy(&program.bytes[4 * index], &value, 4); };
    const std::string clean = program.bytes;
    // The globals laid over the statements would let the program rewrite checked operands.
    header(12, static_cast<int32_t>(program.Fact("lumps/statements/offset")));
    // The count stays at the required minimum, so the loader cannot refuse the file for having too
    // few globals before it looks at the overlap.
    header(13, PROGS_SYSTEM_GLOBAL_WORDS);
    EXPECT_EQ(LoadExact(program.bytes), "progs.dat has its globals overlapping its statements");

    program.bytes = clean;
    // Two bytes further on is no longer a multiple of four. The count of 1 keeps the shifted lump
    // within the space the functions already had, so it touches no neighbour.
    header(8, static_cast<int32_t>(program.Fact("lumps/functions/offset")) + 2);
    header(9, 1);
    EXPECT_EQ(LoadExact(program.bytes).rfind("progs.dat has its functions at an unaligned offset", 0), 0u);

    program.bytes = clean;
    header(4, 0);
    header(5, 1);
    EXPECT_EQ(LoadExact(program.bytes), "progs.dat has its global definitions inside its header");

    program.bytes = clean;
    // The same offset 0 as before, now with no entries: the count alone decides whether the place
    // matters.
    header(4, 0);
    header(5, 0);
    EXPECT_EQ(LoadExact(program.bytes), "") << "an empty lump may lie anywhere";
}

// The interpreter goes on to the next statement after an ADD_F, so a program ending in one would
// read beyond its statements. The loader has to refuse it, since nothing checks the end by then.
TEST_F(ProgsDamageTest, TheLastStatementMayNotRunOffTheEnd) {
    AssembledProgram program = Assemble("global float x\nfunction main()\n    add_f x, x, x\nend\n");
    ASSERT_EQ(program.error, "");
    // Drop the closing DONE from the statement count.
    int32_t count = static_cast<int32_t>(program.Fact("lumps/statements/count")) - 1;
    // Word 3 of the header is the statement count. The bytes of the DONE stay in the file but no
    // longer belong to the lump.
    std::memcpy(&program.bytes[4 * 3], &count, 4);
    EXPECT_EQ(LoadExact(program.bytes), "progs.dat has a last statement (ADD_F) that runs past the end of the statements");
}

// ---------------------------------------------------------------------------------------------
// Through the file system

class ProgsFileTest : public GameFolderTest {
protected:
    // The game folder has to exist before Put can write a program into it.
    void SetUp() override {
        GameFolderTest::SetUp();
        std::filesystem::create_directories(base.file("ul1"));
    }
    // The flag is global to the process and would otherwise carry over into tests that expect a
    // host not yet started.
    void TearDown() override {
        host_initialized = 0;
        GameFolderTest::TearDown();
    }
    // The file system, then a host that turns recoverable errors into a thrown abort (a
    // dedicated server would stop instead).
    void StartFiles() {
        // Start must come first: the two flags are set afterwards so that they override what the
        // dedicated start leaves behind.
        Start({"-dedicated"});
        is_dedicated_server = 0;
        host_initialized = 1;
    }
    // A source that does not assemble fails here and writes no file. The ASSERT leaves just this
    // function, so the calling test carries on and reports the missing program as well.
    static void Put(const std::string &path, const char *source) {
        const AssembledProgram program = Assemble(source);
        ASSERT_EQ(program.error, "");
        WriteWholeFile(path, program.bytes);
    }
};

TEST_F(ProgsFileTest, TheNameFallsBackToProgsDatAndTheSizeIsADeveloperLine) {
    // The two programs differ in their one function, so finding it tells which file was really
    // read, independently of progs.name.
    Put(base.file("ul1/progs.dat"), "function standard()\nend\n");
    Put(base.file("ul1/other.dat"), "function alternative()\nend\n");
    StartFiles();
    struct Case {
        const char *setting;
        const char *name;
        const char *function;
    };
    // A name with a folder, an empty or null one and one with a space are not accepted as file
    // names and fall back to progs.dat.
    const Case cases[] = {
        {"other.dat", "other.dat", "alternative"},
        {"maps/other.dat", "progs.dat", "standard"},
        {"", "progs.dat", "standard"},
        {nullptr, "progs.dat", "standard"},
        {"other dat", "progs.dat", "standard"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(null)");
        EXPECT_EQ(HostErrorOf([&] { PR_LoadProgs(c.setting); }), "");
        EXPECT_STREQ(progs.name, c.name);
        EXPECT_NE(PR_FindScriptFunction(c.function), nullptr);
    }
    // A well-formed name whose file does not exist is an error and does not fall back. The program
    // loaded before is gone afterwards.
    EXPECT_EQ(HostErrorOf([&] { PR_LoadProgs("missing.dat"); }), "PR_LoadProgs: couldn't load \"missing.dat\"");
    EXPECT_EQ(progs.num_functions, 0);

    // The size is printed in whole kilobytes, rounded down: 2500 bytes would read as 2 K.
    const int size = static_cast<int>(std::filesystem::file_size(base.file("ul1/progs.dat")));
    EXPECT_EQ(HostErrorOf([&] { PR_LoadProgs("progs.dat"); }), "");
    EXPECT_NE(TestConsole_Text().find("Programs occupy " + std::to_string(size / 1024) + " K.\n"), std::string::npos);
}

}  // namespace
