// Tests of the bytecode interpreter: every opcode, calls, the limits, run errors and checked access
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/linetokens.h"
#include "tests/game/vm/progs_fixture.h"

namespace {

// Runs small assembled programs through the bytecode interpreter and compares the globals, entity
// fields, console text and execution state they leave behind. Each test passes a source text to
// LoadProgram, which assembles it, loads it and makes four entity records; the test then sets
// globals or parameter slots, calls Run by function name and looks the results up by name. Offsets
// and function numbers come from the assembler's manifest, so loading has to come before any
// lookup. Globals keep their values between runs of one loaded program, so tests that count in
// them set them back to 0. BuiltinTest also swaps rows of the shared builtin table.
const char *const kOpcodes = R"(
field float mass
field vector spin
field string label
field entity buddy
field field which
field function action

global float two = 2
global float three = 3
global float zero = 0
global float minus_zero = @-2147483648
global vector va = '1 2 3'
global vector vb = '4 5 6'
global string abc = "abc"
global string abd = "abd"
global string empty = ""
global string blank
global entity e1
global entity nothing
global function fn_ops = ops
global function fn_none
global pointer p

global float r_mul_f
global float r_mul_v
global vector r_mul_fv
global vector r_mul_vf
global float r_div
global float r_div_zero
global float r_add_f
global vector r_add_v
global float r_sub_f
global vector r_sub_v
global float r_eq_f
global float r_eq_v
global float r_eq_s
global float r_eq_e
global float r_eq_fnc
global float r_ne_f
global float r_ne_v
global float r_ne_s
global float r_ne_s_same
global float r_ne_e
global float r_ne_fnc
global float r_le
global float r_ge
global float r_lt
global float r_gt
global float r_ind_f
global vector r_ind_v
global string r_ind_s
global entity r_ind_ent
global field r_ind_fld
global function r_ind_fnc
global float r_store_f
global vector r_store_v
global string r_store_s
global entity r_store_ent
global field r_store_fld
global function r_store_fnc
global float r_not_f
global float r_not_v
global float r_not_s
global float r_not_s_blank
global float r_not_s_abc
global float r_not_ent
global float r_not_fnc
global float r_if
global float r_ifnot
global float r_and
global float r_or
global float r_bitand
global float r_bitor
global float r_bitor_negative

function ops()
    mul_f two, three, r_mul_f
    mul_v va, vb, r_mul_v
    mul_fv two, va, r_mul_fv
    mul_vf va, three, r_mul_vf
    div three, two, r_div
    div two, zero, r_div_zero
    add_f two, three, r_add_f
    add_v va, vb, r_add_v
    sub_f two, three, r_sub_f
    sub_v vb, va, r_sub_v
    eq_f two, two, r_eq_f
    eq_v va, vb, r_eq_v
    eq_s abc, abc, r_eq_s
    eq_e e1, e1, r_eq_e
    eq_fnc fn_ops, fn_none, r_eq_fnc
    ne_f two, three, r_ne_f
    ne_v va, va, r_ne_v
    ne_s abc, abd, r_ne_s
    ne_s abc, abc, r_ne_s_same
    ne_e e1, nothing, r_ne_e
    ne_fnc fn_ops, fn_ops, r_ne_fnc
    le two, two, r_le
    ge two, three, r_ge
    lt two, three, r_lt
    gt three, two, r_gt
    indirect_f e1, .mass, r_ind_f
    indirect_v e1, .spin, r_ind_v
    indirect_s e1, .label, r_ind_s
    indirect_ent e1, .buddy, r_ind_ent
    indirect_fld e1, .which, r_ind_fld
    indirect_fnc e1, .action, r_ind_fnc
    address e1, .mass, p
    storep_f three, p
    address e1, .spin, p
    storep_v vb, p
    address e1, .label, p
    storep_s abd, p
    address e1, .buddy, p
    storep_ent e1, p
    address e1, .which, p
    storep_fld .mass, p
    address e1, .action, p
    storep_fnc fn_none, p
    store_f two, r_store_f
    store_v va, r_store_v
    store_s abc, r_store_s
    store_ent e1, r_store_ent
    store_fld .spin, r_store_fld
    store_fnc fn_ops, r_store_fnc
    not_f zero, r_not_f
    not_v va, r_not_v
    not_s empty, r_not_s
    not_s blank, r_not_s_blank
    not_s abc, r_not_s_abc
    not_ent nothing, r_not_ent
    not_fnc fn_ops, r_not_fnc
    if minus_zero, taken
    store_f zero, r_if
    goto after
taken:
    store_f two, r_if
after:
    ifnot zero, taken_not
    store_f zero, r_ifnot
    goto after_not
taken_not:
    store_f three, r_ifnot
after_not:
    and two, zero, r_and
    or zero, three, r_or
    bitand 7.9, 3, r_bitand
    bitor 4, 3, r_bitor
    bitor -1.5, 0, r_bitor_negative
end

function thinker()
end
function stater()
    state 7, thinker
end
)";

// Joins the names in a program's source to the words of the loaded program. Entities are addressed
// in two ways here: by record number in Fields and Entity, and by handle, a byte offset, in
// whatever the bytecode itself holds.
class InterpreterTest : public ProgsTest {
protected:
    // The steps depend on each other: the manifest is needed for every lookup by name, and the
    // entity records are sized by progs.edict_size, which belongs to the loaded program. Four
    // records make 0 to 3 the valid entity numbers. It returns void because the ASSERT_ macros
    // require that.
    void LoadProgram(const std::string &source) {
        program = Assemble(source);
        ASSERT_EQ(program.error, "");
        ASSERT_EQ(Load(program), "");
        MakeEntities(4);
    }
    // The offset counts 32-bit words, not bytes, so it indexes progs.globals directly. A name
    // missing from the manifest fails the test inside Fact and gives -1.
    int Global(const std::string &name) { return static_cast<int>(program.Fact("globals/" + name + "/offset")); }
    int Field(const std::string &name) { return static_cast<int>(program.Fact("fields/" + name + "/offset")); }
    int Function(const std::string &name) { return static_cast<int>(program.Fact("functions/" + name + "/number")); }
    // Gives a reference into the loaded program, so a test can set an input as well as read a
    // result. For a vector it is the x component, with y and z in the next two words.
    float &FloatAt(const std::string &name) { return progs.globals[Global(name)]; }
    // The raw word of a global, for handles, field offsets, function numbers and pointers. Reading
    // those as floats would compare unrelated bit patterns.
    int32_t &WordAt(const std::string &name) { return PR_GlobalWords()[Global(name)]; }
    // Byte distance of a record from the first one: entity 0, the world, has handle 0, and entity
    // 2 has twice edict_size.
    int32_t Handle(int number) const { return number * progs.edict_size; }
    // Points at the record's first field word, after its header, so results of Field index it
    // directly.
    int32_t *Fields(int number) { return ED_FieldWords(Entity(number)); }
    // Runs a function; the recoverable error's text, or "".
    std::string Run(const std::string &name) {
        // Catch clears the console first, so the text read after a Run belongs to that run alone
        // and must be fetched before the next one. An error inside the bytecode comes back as just
        // "Program error"; its trace and reason are in the console text.
        return Catch([&] { PR_ExecuteProgram(Function(name)); });
    }
    // Kept for the whole test because the lookups by name read its manifest facts.
    AssembledProgram program;
};

// One run of "ops" executes the listed opcodes, each storing to a global of its own, and the
// tables below check those globals. The field reads come before the stores through addresses in
// the program, so the reads see the values set up here and the stores are checked on the entity
// afterwards.
TEST_F(InterpreterTest, EveryOpcodeGivesItsResult) {
    LoadProgram(kOpcodes);
    WordAt("e1") = Handle(1);
    WordAt("blank") = -1;  // a handle that is not 0 for an empty text
    // Gives fn_none a real function other than ops, so eq_fnc compares two different valid numbers
    // and storep_fnc has a nonzero value to leave in the field.
    WordAt("fn_none") = Function("stater");
    int32_t *e1 = Fields(1);
    // Fields share one array of 32-bit words, so a float field is written through a float view of
    // it; the handles, offsets and function numbers below go in as integers.
    reinterpret_cast<float *>(e1)[Field("mass")] = 1.25f;
    float spin[3] = {7, 8, 9};
    std::memcpy(&e1[Field("spin")], spin, sizeof(spin));
    e1[Field("label")] = WordAt("abd");
    // Entity 3 is what indirect_ent must read. The program later overwrites this field with e1, so
    // the check after the run expects entity 1.
    e1[Field("buddy")] = Handle(3);
    e1[Field("which")] = Field("spin");
    e1[Field("action")] = Function("thinker");

    ASSERT_EQ(Run("ops"), "");

    // The expected value of a float or vector global. A NAN in y marks a single float, and y and z
    // are then not compared.
    struct Case {
        const char *global;
        float x, y, z;  // NAN where the global is one word
    };
    // Worked values: mul_v is the dot product, 1*4 + 2*5 + 3*6 = 32. The bit operations first cut
    // their operands to integers toward zero, so 7.9 & 3 is 7 & 3 = 3 and -1.5 | 0 is -1. r_if is
    // 2 because "if" tests the raw word: minus zero has its sign bit set, so the branch is taken
    // although the number equals 0.
    const Case floats[] = {
        {"r_mul_f", 6, NAN, NAN},     {"r_mul_v", 32, NAN, NAN},   {"r_mul_fv", 2, 4, 6},
        {"r_mul_vf", 3, 6, 9},        {"r_div", 1.5f, NAN, NAN},   {"r_div_zero", INFINITY, NAN, NAN},
        {"r_add_f", 5, NAN, NAN},     {"r_add_v", 5, 7, 9},        {"r_sub_f", -1, NAN, NAN},
        {"r_sub_v", 3, 3, 3},         {"r_eq_f", 1, NAN, NAN},     {"r_eq_v", 0, NAN, NAN},
        {"r_eq_s", 1, NAN, NAN},      {"r_eq_e", 1, NAN, NAN},     {"r_eq_fnc", 0, NAN, NAN},
        {"r_ne_f", 1, NAN, NAN},      {"r_ne_v", 0, NAN, NAN},     {"r_ne_s_same", 0, NAN, NAN},
        {"r_ne_e", 1, NAN, NAN},      {"r_ne_fnc", 0, NAN, NAN},   {"r_le", 1, NAN, NAN},
        {"r_ge", 0, NAN, NAN},        {"r_lt", 1, NAN, NAN},       {"r_gt", 1, NAN, NAN},
        {"r_ind_f", 1.25f, NAN, NAN}, {"r_ind_v", 7, 8, 9},        {"r_store_f", 2, NAN, NAN},
        {"r_store_v", 1, 2, 3},       {"r_not_f", 1, NAN, NAN},    {"r_not_v", 0, NAN, NAN},
        {"r_not_s", 1, NAN, NAN},     {"r_not_s_blank", 1, NAN, NAN}, {"r_not_s_abc", 0, NAN, NAN},
        {"r_not_ent", 1, NAN, NAN},   {"r_not_fnc", 0, NAN, NAN},  {"r_if", 2, NAN, NAN},
        {"r_ifnot", 3, NAN, NAN},     {"r_and", 0, NAN, NAN},      {"r_or", 1, NAN, NAN},
        {"r_bitand", 3, NAN, NAN},    {"r_bitor", 7, NAN, NAN},    {"r_bitor_negative", -1, NAN, NAN},
    };
    for (const Case &c : floats) {
        SCOPED_TRACE(c.global);
        const float *value = &FloatAt(c.global);
        EXPECT_EQ(value[0], c.x);
        // The next two words are compared only for vectors; after a single float they belong to
        // some other global.
        if (!std::isnan(c.y)) {
            EXPECT_EQ(value[1], c.y);
            EXPECT_EQ(value[2], c.z);
        }
    }
    EXPECT_LT(FloatAt("r_ne_s"), 0) << "abc sorts before abd: the comparison's sign, not 1";

    // Results that are not floats are compared as whole words, bit for bit.
    struct WordCase {
        const char *global;
        int32_t word;
    };
    // "p" keeps the address from the last "address" statement, the one for action: the handle of
    // entity 1, plus the record header, plus four bytes for each field word before it.
    const WordCase words[] = {
        {"r_ind_s", WordAt("abd")},        {"r_ind_ent", Handle(3)},     {"r_ind_fld", Field("spin")},
        {"r_ind_fnc", Function("thinker")}, {"r_store_s", WordAt("abc")}, {"r_store_ent", Handle(1)},
        {"r_store_fld", Field("spin")},    {"r_store_fnc", Function("ops")},
        {"p", Handle(1) + EDICT_HEADER_SIZE + 4 * Field("action")},
    };
    for (const WordCase &c : words)
        EXPECT_EQ(WordAt(c.global), c.word) << c.global;

    // The stores through addresses.
    EXPECT_EQ(reinterpret_cast<float *>(e1)[Field("mass")], 3.0f);
    // The last component shows that storep_v wrote three words: the z of vb is 6, where the setup
    // had 9.
    EXPECT_EQ(reinterpret_cast<float *>(e1)[Field("spin") + 2], 6.0f);
    EXPECT_EQ(e1[Field("label")], WordAt("abd"));
    EXPECT_EQ(e1[Field("buddy")], Handle(1));
    EXPECT_EQ(e1[Field("which")], Field("mass"));
    EXPECT_EQ(e1[Field("action")], Function("stater"));
}

// "state" acts on the entity in the self global, so self and time are set before the run. Entity 2
// is used so that a write to the world or to the first entity would not pass.
TEST_F(InterpreterTest, StateSetsTheThinkOfSelf) {
    LoadProgram(kOpcodes);
    PR_Globals()->self = Handle(2);
    PR_Globals()->time = 10.3f;
    ASSERT_EQ(Run("stater"), "");
    const edict_fields *self = ED_Fields(Entity(2));
    // The expected sum is made in double and then narrowed to float, since the comparison is exact
    // and a sum made in float could round differently.
    EXPECT_EQ(self->next_think, static_cast<float>(static_cast<double>(10.3f) + 0.1));
    EXPECT_EQ(self->frame, 7.0f);
    EXPECT_EQ(self->think, Function("thinker"));
}

// Programs about calling. add3 reads both a float and a vector parameter: 1 + 2 + 3 + 4 = 10. fact
// and recurse call themselves and start n + 1 activations for a parameter n. far_fn is given the
// raw word 999, a number with no function behind it, while nothing_fn stays null.
const char *const kCalls = R"(
global float r_call
global float calls
global float spins
global float bumps
global function nothing_fn
global function far_fn = @999

function add3(float a, vector v)
    local float sum
    add_f a, v_x, sum
    add_f sum, v_y, sum
    add_f sum, v_z, sum
    return sum
end
function caller()
    call add3, 1, '2 3 4'
    store_f result, r_call
end

function fact(float n)
    local float t
    ifnot n, base
    sub_f n, 1, t
    call fact, t
    mul_f n, result, t
    return t
base:
    return 1
end

function recurse(float n)
    local float m
    add_f calls, 1, calls
    ifnot n, stop
    sub_f n, 1, m
    call recurse, m
stop:
end

function forever()
loop:
    add_f spins, 1, spins
    goto loop
end

function bump()
    add_f bumps, 1, bumps
end
function forever_calling()
loop:
    call bump
    goto loop
end
function forever_entering()
loop:
    add_f spins, 1, spins
    add_f spins, 1, spins
    call bump
    add_f spins, 1, spins
    goto loop
end

function calls_null()
    call nothing_fn
end
function calls_far()
    call far_fn
end
)";

// A function of more than a third of the local stack, calling itself n times.
std::string HeavySource() {
    // The two single floats n and m take one word each.
    std::string source = "function heavy(float n)\n    local float m\n";
    // 250 vectors of three words add 750, which makes 752 words of locals for each activation.
    for (int i = 0; i < 250; i++)
        source += "    local vector v" + std::to_string(i) + "\n";
    // Calls itself with n - 1 until n is 0, so a parameter of 1 means two activations and 2 means
    // three.
    source += "    ifnot n, stop\n    sub_f n, 1, m\n    call heavy, m\nstop:\nend\n";
    return source;
}

TEST_F(InterpreterTest, CallsPassParametersAndKeepLocals) {
    LoadProgram(kCalls);
    ASSERT_EQ(Run("caller"), "");
    EXPECT_EQ(FloatAt("r_call"), 10.0f);

    // A call from the engine has no argument list, so the parameter goes straight into the first
    // parameter slot. fact(5) nests down to n = 0, six activations sharing the same words for n
    // and t; the product is right only if each return restores the caller's values.
    progs.globals[OFS_PARM0] = 5;
    ASSERT_EQ(Run("fact"), "");
    EXPECT_EQ(progs.globals[OFS_RETURN], 120.0f) << "each call's n survives the nested calls";
    // Both stacks must be empty again after a normal return, or the room for later calls would
    // shrink with every run.
    EXPECT_EQ(pr_exec.depth, 0);
    EXPECT_EQ(pr_exec.local_used, 0);
}

TEST_F(InterpreterTest, ThirtyOneActiveFunctionsWorkAndTheThirtySecondOverflows) {
    LoadProgram(kCalls);
    // A parameter of 30 starts recurse for 30, 29 and so on down to 0, which is 31 activations,
    // the most that fit.
    progs.globals[OFS_PARM0] = 30;
    ASSERT_EQ(Run("recurse"), "");
    EXPECT_EQ(FloatAt("calls"), 31.0f);

    // The counter is a global and the program is not loaded again, so the 31 from the first run
    // has to be cleared.
    FloatAt("calls") = 0;
    progs.globals[OFS_PARM0] = 31;
    EXPECT_EQ(Run("recurse"), "Program error");
    EXPECT_EQ(FloatAt("calls"), 31.0f) << "the 32nd never started";
    const std::string text = TestConsole_Text();
    // The statement, then the stack from the top (recorded there by the error) down to entry 0.
    const std::string call_line = "CALL1      " + std::to_string(program.Fact("functions/recurse/global")) + "(recurse)";
    // rfind with position 0 matches only at the start of the text, so this says the failing call
    // statement is printed before the trace.
    EXPECT_EQ(text.rfind(call_line, 0), 0u) << text;
    std::string stack;
    for (int i = 0; i < 32; i++)
        stack += "    test.pas : recurse\n";
    // The trace has 32 lines for recurse although 31 activations started, because the error
    // records the running function once more on top.
    EXPECT_NE(text.find("\n" + stack + "<NO FUNCTION>\nstack overflow\n"), std::string::npos) << text;
    EXPECT_EQ(pr_exec.depth, 0);
    EXPECT_EQ(pr_exec.local_used, 0);
}

TEST_F(InterpreterTest, TheLocalStackHolds2048Words) {
    // Two activations need 1504 words and fit in 2048; a third would need 2256.
    LoadProgram(HeavySource());
    progs.globals[OFS_PARM0] = 1;
    ASSERT_EQ(Run("heavy"), "") << "two frames of 752 words";
    progs.globals[OFS_PARM0] = 2;
    EXPECT_EQ(Run("heavy"), "Program error");
    const std::string text = TestConsole_Text();
    // The third heavy is already in the trace, so the check on locals fails while that function is
    // being entered and not in its caller.
    EXPECT_NE(text.find("    test.pas : heavy\n    test.pas : heavy\n    test.pas : heavy\n<NO FUNCTION>\n"
                        "PR_ExecuteProgram: locals stack overflow\n"),
              std::string::npos)
        << text;
    // The error leaves the function without its normal return, so the words held by the
    // activations have to be given back on the error path too.
    EXPECT_EQ(pr_exec.local_used, 0);
    progs.globals[OFS_PARM0] = 1;
    EXPECT_EQ(Run("heavy"), "") << "the stack is free again";
}

TEST_F(InterpreterTest, ARunawayLoopStopsAfterTenMillionStatements) {
    LoadProgram(kCalls);
    EXPECT_EQ(Run("forever"), "Program error");
    // The loop is an add and a goto, so ten million statements make five million adds. Floats hold
    // whole numbers exactly up to 2^24, so the count is exact.
    EXPECT_EQ(FloatAt("spins"), 5000000.0f) << "two statements a turn";
    EXPECT_NE(TestConsole_Text().find("    test.pas : forever\n<NO FUNCTION>\nrunaway loop error\n"), std::string::npos);

    // Nested calls count toward the same limit: four statements a turn.
    EXPECT_EQ(Run("forever_calling"), "Program error");
    // A turn is the call, the add in bump, the end of bump and the goto: 10000000 / 4 = 2500000.
    EXPECT_EQ(FloatAt("bumps"), 2500000.0f);
    EXPECT_NE(TestConsole_Text().find("runaway loop error\n"), std::string::npos);

    // Seven statements a turn: the ten millionth is the call of the last turn, which the trace
    // names, with the function it entered on top.
    FloatAt("spins") = FloatAt("bumps") = 0;
    EXPECT_EQ(Run("forever_entering"), "Program error");
    // 1428571 whole turns use 9999997 statements. The three left are the two adds and the call of
    // the next turn, so spins gains 2 more while bump is entered but has not yet added.
    EXPECT_EQ(FloatAt("spins"), 3.0f * 1428571 + 2);
    EXPECT_EQ(FloatAt("bumps"), 1428571.0f);
    const std::string text = TestConsole_Text();
    const std::string call_line = "CALL0      " + std::to_string(program.Fact("functions/bump/global")) + "(bump)";
    EXPECT_EQ(text.rfind(call_line, 0), 0u) << text;
    EXPECT_NE(text.find("    test.pas : bump\n    test.pas : forever_entering\n<NO FUNCTION>\nrunaway loop error\n"),
              std::string::npos)
        << text;

    // Each call has a count of its own.
    FloatAt("bumps") = 0;
    // If the count carried over from the runs that hit the limit, these short calls would fail at
    // once.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(Run("caller"), "");
}

// A depth overflow ends the run from deep inside nested calls. Depth, locals and the current
// function must all be reset, and an ordinary call must then give its usual result.
TEST_F(InterpreterTest, ARunErrorLeavesTheMachineReadyForTheNextCall) {
    LoadProgram(kCalls);
    progs.globals[OFS_PARM0] = 40;
    EXPECT_EQ(Run("recurse"), "Program error");
    EXPECT_EQ(pr_exec.depth, 0);
    EXPECT_EQ(pr_exec.local_used, 0);
    EXPECT_EQ(pr_exec.function, nullptr);
    EXPECT_EQ(Run("caller"), "");
    EXPECT_EQ(FloatAt("r_call"), 10.0f);
    EXPECT_EQ(pr_exec.depth, 0);
}

TEST_F(InterpreterTest, NullAndBadFunctions) {
    LoadProgram(kCalls);
    EXPECT_EQ(Run("calls_null"), "Program error");
    const std::string text = TestConsole_Text();
    // The failing statement names the global that held the null function, not a function, since
    // there is none to name.
    EXPECT_EQ(text.rfind("CALL0      " + std::to_string(Global("nothing_fn")) + "(nothing_fn)", 0), 0u) << text;
    EXPECT_NE(text.find("    test.pas : calls_null\n<NO FUNCTION>\nNULL function\n"), std::string::npos);

    EXPECT_EQ(Run("calls_far"), "Program error");
    EXPECT_NE(TestConsole_Text().find("Bad function number 999\n"), std::string::npos);

    // From the engine: no trace; self is printed when it is not the world.
    static int printed;
    printed = 0;
    // The hook takes a plain function pointer, so the lambda cannot capture; that is why the
    // counter is static and is set to 0 by hand.
    pr_entity_printer = [](edict *) { printed++; };
    EXPECT_EQ(Catch([] { PR_ExecuteProgram(0); }), "PR_ExecuteProgram: NULL function");
    EXPECT_EQ(printed, 0);
    PR_Globals()->self = Handle(2);
    // num_functions is the first number past the table. An engine call with it gets the same
    // message as one with 0, unlike a call from bytecode, which reports the bad number.
    EXPECT_EQ(Catch([] { PR_ExecuteProgram(progs.num_functions); }), "PR_ExecuteProgram: NULL function");
    EXPECT_EQ(TestConsole_Text().find("Program error"), std::string::npos);
    EXPECT_EQ(printed, 1);
    // The hook is global and would otherwise still be set when later tests run.
    pr_entity_printer = nullptr;
}

TEST_F(InterpreterTest, AnOpcodeBeyondTheTableIsARunError) {
    // The first value past the table, one well past it, and the largest values without and with
    // the top bit set. The last would be negative if it were read as a signed 16-bit number.
    const uint16_t opcodes[] = {OPCODE_COUNT, 100, 0x7fff, 0xffff};
    for (const uint16_t opcode : opcodes) {
        SCOPED_TRACE(opcode);
        LoadProgram(kCalls);
        // Patched after loading, so it is the interpreter that meets the bad opcode. bump's first
        // statement is chosen so that the error comes inside a nested call and the trace has two
        // functions.
        progs_statement &first = progs.statements[progs.functions[Function("bump")].first_statement];
        first.op = opcode;
        EXPECT_EQ(Run("forever_calling"), "Program error");
        const std::string text = TestConsole_Text();
        EXPECT_NE(text.find("    test.pas : bump\n    test.pas : forever_calling\n<NO FUNCTION>\nBad opcode " +
                            std::to_string(opcode) + "\n"),
                  std::string::npos)
            << text;
        // The replaced add had no effect: the error comes before any result is stored.
        EXPECT_EQ(FloatAt("bumps"), 0.0f);
        EXPECT_EQ(pr_exec.depth, 0);
    }
}

// A builtin of the tests' own in a spare row, and a second spare row left without a routine,
// both restored at the end.
class BuiltinTest : public InterpreterTest {
protected:
    void SetUp() override {
        InterpreterTest::SetUp();
        // Takes the first two rows named PF_unimplemented from 6 up and stops at the second. Row 5
        // is left out because the test program declares it as its unimplemented builtin.
        for (int n = 6; n < PR_BUILTIN_COUNT && second_row < 0; n++)
            if (std::strcmp(builtin_table[n].name, "PF_unimplemented") == 0)
                (free_row < 0 ? free_row : second_row) = n;
        ASSERT_GT(second_row, 0) << "no spare builtin rows";
        saved = builtin_table[free_row];
        saved_second = builtin_table[second_row];
        // A row without a routine must give an error naming the builtin instead of a jump through
        // a null pointer.
        builtin_table[second_row].routine = nullptr;
    }
    void TearDown() override {
        if (free_row >= 0)
            builtin_table[free_row] = saved;
        if (second_row >= 0)
            builtin_table[second_row] = saved_second;
        InterpreterTest::TearDown();
    }
    // Built at run time because the numbers of the spare rows are known only after SetUp. In
    // "traced" the label loop stands on the ifnot itself, which gives a branch distance of 0, and
    // the goto leads to the statement right after it, a distance of 1.
    std::string Source() const {
        return "builtin 5 unimplemented()\n"
               "builtin " + std::to_string(free_row) + " probe(...)\n"
               "builtin 79 beyond()\n"
               "builtin " + std::to_string(second_row) + " missing()\n"
               "global float r_probe\n"
               "global float two = 2\n"
               "global float three = 3\n"
               "global float r_add\n"
               "function use_probe()\n    call probe, 2, '1 2 3'\n    store_f result, r_probe\nend\n"
               "function use_unimplemented()\n    call unimplemented\nend\n"
               "function use_beyond()\n    call beyond\nend\n"
               "function use_missing()\n    call missing\nend\n"
               "function traced()\n    call probe\n    add_f two, three, r_add\nloop:\n    ifnot r_add, loop\n"
               "    goto next\nnext:\nend\n"
               "function plain()\n    add_f two, three, r_add\nend\n"
               "function toggled()\n    call probe\n    add_f two, three, r_add\n    call probe\n"
               "    add_f r_add, three, r_add\n    call probe\n    goto next\nnext:\nend\n";
    }
    int free_row = -1, second_row = -1;
    builtin_row saved{}, saved_second{};
};

TEST_F(BuiltinTest, BuiltinsRunByNumberWithTheirArguments) {
    builtin_table[free_row].routine = [] {
        const float *g = progs.globals;
        // Parameter slots are three words wide, so the first argument is at word 4 and the second
        // at 7 to 9. With two arguments, 2 and '1 2 3', the result is 200 + 2 + 1 + 2 + 3 = 208,
        // which checks the count and every argument word at once.
        progs.globals[OFS_RETURN] = 100.0f * static_cast<float>(pr_exec.argument_count) + g[4] + g[7] + g[8] + g[9];
    };
    LoadProgram(Source());
    ASSERT_EQ(Run("use_probe"), "");
    EXPECT_EQ(FloatAt("r_probe"), 208.0f);

    EXPECT_EQ(Run("use_unimplemented"), "Program error");
    EXPECT_NE(TestConsole_Text().find("\nunimplemented builtin\n"), std::string::npos);
    EXPECT_EQ(Run("use_beyond"), "Program error");
    EXPECT_NE(TestConsole_Text().find("\nBad builtin call number 79\n"), std::string::npos);
    ASSERT_GT(second_row, 0);
    EXPECT_EQ(Run("use_missing"), "Program error");
    EXPECT_NE(TestConsole_Text().find("\nBuiltin " + std::to_string(second_row) + " (" + builtin_table[second_row].name +
                                      ") is not available\n"),
              std::string::npos)
        << TestConsole_Text();
}

TEST_F(BuiltinTest, TheStatementTrace) {
    // Tracing starts from inside a builtin, so the call that turns it on is not in the expected
    // text; the add after it is the first line.
    builtin_table[free_row].routine = [] { pr_exec.trace = 1; };
    LoadProgram(Source());
    ASSERT_EQ(Run("traced"), "");
    // Builds an operand as the trace prints it: global number, name in brackets and value, filled
    // to 20 columns, then a space. A destination is printed without a value, so r_add has none in
    // the add but shows 5.0 in the ifnot.
    auto operand = [&](const char *name, const char *value) {
        std::string text = std::to_string(Global(name)) + "(" + name + ")" + value;
        text.resize(20, ' ');
        return text + " ";
    };
    const std::string expected = "ADD_F      " + operand("two", "  2.0") + operand("three", "  3.0") +
                                 operand("r_add", "") + "\n" +
                                 "IFNOT      " + operand("r_add", "  5.0") + "branch 0\n" +
                                 "GOTO       branch 1\n" +
                                 "DONE       \n";
    EXPECT_EQ(TestConsole_Text(), expected);

    ASSERT_EQ(Run("plain"), "") << "each call starts with the trace off";
    EXPECT_EQ(TestConsole_Text(), "");
}

TEST_F(BuiltinTest, TheTraceGoesOnAndOffWithinOneCall) {
    builtin_table[free_row].routine = [] { pr_exec.trace = !pr_exec.trace; };
    LoadProgram(Source());
    ASSERT_EQ(Run("toggled"), "");
    EXPECT_EQ(FloatAt("r_add"), 8.0f);
    const std::string text = TestConsole_Text();
    // The second call is traced before it turns the trace off; the third turns it on again.
    EXPECT_EQ(text.rfind("ADD_F      ", 0), 0u) << text;
    std::vector<std::string> names;
    // Collects the first word of each line, the opcode name. When no newline is left, find gives
    // npos and adding 1 wraps to 0, but the trace ends with a newline, so the loop stops at the
    // text's size before that.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        names.push_back(text.substr(at, text.find(' ', at) - at));
    EXPECT_EQ(names, (std::vector<std::string>{"ADD_F", "CALL0", "GOTO", "DONE"})) << text;
    // The statements of the call are all counted, whichever way each ran.
    EXPECT_EQ(progs.functions[Function("toggled")].profile, 7);
}

TEST_F(InterpreterTest, TheProfileCountsStatementsUntilListed) {
    LoadProgram(kCalls);
    Core_LineTokens *args = Core_TokenizeLine("profile", 0);
    TestConsole_Clear();
    PR_Profile_f(args);
    EXPECT_EQ(TestConsole_Text(), "profile : Can't profile .. no active server.\n");

    // The command lists counts only while a server is active; the first half of the test covers
    // its refusal without one.
    sv.active = 1;
    ASSERT_EQ(Run("caller"), "");
    ASSERT_EQ(Run("caller"), "");
    TestConsole_Clear();
    PR_Profile_f(args);
    // One run of caller is 5 statements: two that store the arguments, the call, the store of the
    // result and the end. add3 has three adds and a return, 4 in all. Two runs double both, and
    // the larger count is listed first.
    EXPECT_EQ(TestConsole_Text(), "     10 caller\n      8 add3\n");
    TestConsole_Clear();
    PR_Profile_f(args);
    EXPECT_EQ(TestConsole_Text(), "") << "every count starts again from 0";
    ASSERT_EQ(Run("caller"), "");
    TestConsole_Clear();
    PR_Profile_f(args);
    EXPECT_EQ(TestConsole_Text(), "      5 caller\n      4 add3\n");
    Core_FreeLineTokens(args);
}

// Each function makes one kind of access through globals the test overwrites, so any entity
// handle, field offset or address can be tried without assembling a new program.
const char *const kBadAccess = R"(
field float mass
field vector spin
global entity target
global field which
global pointer forged
global pointer p
global float three = 3
global vector vb = '4 5 6'
global float r
global vector rv

function read()
    indirect_f target, which, r
end
function read_vector()
    indirect_v target, which, rv
end
function address_of()
    address target, which, p
end
function write()
    storep_f three, forged
end
function write_vector()
    storep_v vb, forged
end
function state_of_self()
    state 1, read
end
)";

TEST_F(InterpreterTest, EveryEntityAccessIsRangeChecked) {
    LoadProgram(kBadAccess);
    // A guard block right after the records shows a write past them.
    auto *guard = static_cast<uint8_t *>(Hunk_Alloc(4096, "guard"));
    // Sizes in the cases come from the loaded program: size and header are in bytes, fields counts
    // words.
    const int size = progs.edict_size, header = EDICT_HEADER_SIZE, fields = progs.entity_fields;
    struct Case {
        const char *function;
        int32_t target;
        int32_t which;   // field index, or the forged address
        const char *error;  // "" when the access is sound, else the line after the trace
    };
    // The cases sit on both sides of each limit. With four records, 4 * size is the first handle
    // past the end and size / 2 falls inside a record. A vector needs three words, so fields - 3
    // is the last offset that fits and fields - 2 runs one word over. Addresses must be aligned to
    // four bytes and lie among a record's fields: size + 4 and size + header - 4 point into a
    // header, and size + header + 2 is misaligned.
    const Case cases[] = {
        {"read", size, Field("mass"), ""},
        {"read", size / 2, 0, "PR_ExecuteProgram: bad entity handle"},
        {"read", 4 * size, 0, "PR_ExecuteProgram: bad entity handle"},
        {"read", -size, 0, "PR_ExecuteProgram: bad entity handle"},
        {"read", size, -1, "PR_ExecuteProgram: bad field -1"},
        {"read", size, fields, "PR_ExecuteProgram: bad field"},
        {"read", size, fields - 1, ""},
        {"read_vector", size, fields - 3, ""},
        {"read_vector", size, fields - 2, "PR_ExecuteProgram: bad field"},
        {"address_of", size, fields, "PR_ExecuteProgram: bad field"},
        {"address_of", 3 * size + 8, 0, "PR_ExecuteProgram: bad entity handle"},
        {"address_of", 0, Field("mass"), ""},  // no server: the world may be written
        {"write", 0, header + 4 * Field("mass"), ""},
        {"write", 0, 0, "PR_ExecuteProgram: bad pointer 0"},
        {"write", 0, size + 4, "PR_ExecuteProgram: bad pointer"},
        {"write", 0, size + header - 4, "PR_ExecuteProgram: bad pointer"},
        {"write", 0, size + header + 2, "PR_ExecuteProgram: bad pointer"},
        {"write", 0, 4 * size + header, "PR_ExecuteProgram: bad pointer"},
        {"write", 0, -4, "PR_ExecuteProgram: bad pointer -4"},
        {"write", 0, 3 * size + header + 4 * (fields - 1), ""},
        {"write_vector", 0, 3 * size + header + 4 * (fields - 3), ""},
        {"write_vector", 0, 3 * size + header + 4 * (fields - 2), "PR_ExecuteProgram: bad pointer"},
        {"state_of_self", 5 * size, 0, "PR_ExecuteProgram: bad entity handle"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.target) + " " + std::to_string(c.which));
        WordAt("target") = c.target;
        // state_of_self takes its entity from self, so the handle under test goes there as well as
        // into target.
        PR_Globals()->self = c.target;
        WordAt("which") = c.which;
        WordAt("forged") = c.which;
        // Every engine part, and the guard, must come through unchanged.
        std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(sv.edicts), guard + 4096);
        // Clears what earlier cases wrote to the fields. The copy above was taken before this, so
        // only the headers and the guard can be compared with it afterwards.
        for (int n = 0; n < 4; n++)
            std::memset(Fields(n), 0, static_cast<size_t>(4 * fields));
        const std::string got = Run(c.function);
        if (*c.error) {
            EXPECT_EQ(got, "Program error");
            const std::string text = TestConsole_Text();
            // Finds the line just before "Host_Error": the search starts two characters back to
            // skip the newline that ends that line, and so stops at the newline before it.
            const size_t last_line = text.rfind('\n', text.rfind("Host_Error") - 2);
            // Compares only as many characters as the expected text has, so "bad field" also
            // accepts the number printed after it.
            EXPECT_EQ(text.compare(last_line + 1, std::strlen(c.error), c.error), 0) << text;
        } else {
            EXPECT_EQ(got, "");
        }
        for (int n = 0; n < 4; n++)
            EXPECT_EQ(std::memcmp(before.data() + n * size, Entity(n), static_cast<size_t>(header)), 0) << n;
        EXPECT_EQ(std::memcmp(before.data() + (guard - reinterpret_cast<uint8_t *>(sv.edicts)), guard, 4096), 0);
    }
}

TEST_F(InterpreterTest, TheWorldIsReadOnlyWhileAServerRuns) {
    LoadProgram(kBadAccess);
    sv.active = 1;
    WordAt("which") = Field("mass");
    WordAt("target") = progs.edict_size;
    // Shows that taking an address in an ordinary entity still works with a server active. It has
    // to run before the world case, whose error ends the server.
    EXPECT_EQ(Run("address_of"), "");
    WordAt("target") = 0;
    EXPECT_EQ(Run("address_of"), "Program error");  // which also shuts the server down
    EXPECT_NE(TestConsole_Text().find("\nassignment to world entity\n"), std::string::npos);
}

}  // namespace
