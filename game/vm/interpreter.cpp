// Game simulation: the bytecode interpreter, its opcodes and run errors
#include "game/vm/interpreter.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "core/linetokens.h"
#include "core/strings.h"
#include "engine/console.h"
#include "engine/host.h"
#include "game/vm/progs.h"
#include "game/server/server.h"

// Runs the game's compiled bytecode against one array of 32-bit globals that serves as operands,
// parameters, locals and return slot. PR_ExecuteProgram pushes a frame and hands it to RunCall,
// which moves between a traced and an untraced copy of the statement loop until the call depth is
// back where it began. PR_PushFunction and LeaveFunction save and restore a function's locals
// around a call, so they have to stay exact mirrors. The call stack, saved locals, current
// statement and trace flag live in pr_exec, which the error paths print and then reset before
// control leaves.
interpreter_state pr_exec;
// Optional hook, null until set. PR_ExecuteProgram uses it to show the self entity when it is
// asked to run a function number it refuses.
void (*pr_entity_printer)(edict *entity);

// Operand words: 1 a float or handle, 3 a vector, 0 not a global.
constexpr opcode_info pr_opcodes[OPCODE_COUNT] = {
    {"DONE", 3, 0, 0, branch_operand::none},
    {"MUL_F", 1, 1, 1, branch_operand::none},
    {"MUL_V", 3, 3, 1, branch_operand::none},
    {"MUL_FV", 1, 3, 3, branch_operand::none},
    {"MUL_VF", 3, 1, 3, branch_operand::none},
    {"DIV", 1, 1, 1, branch_operand::none},
    {"ADD_F", 1, 1, 1, branch_operand::none},
    {"ADD_V", 3, 3, 3, branch_operand::none},
    {"SUB_F", 1, 1, 1, branch_operand::none},
    {"SUB_V", 3, 3, 3, branch_operand::none},
    {"EQ_F", 1, 1, 1, branch_operand::none},
    {"EQ_V", 3, 3, 1, branch_operand::none},
    {"EQ_S", 1, 1, 1, branch_operand::none},
    {"EQ_E", 1, 1, 1, branch_operand::none},
    {"EQ_FNC", 1, 1, 1, branch_operand::none},
    {"NE_F", 1, 1, 1, branch_operand::none},
    {"NE_V", 3, 3, 1, branch_operand::none},
    {"NE_S", 1, 1, 1, branch_operand::none},
    {"NE_E", 1, 1, 1, branch_operand::none},
    {"NE_FNC", 1, 1, 1, branch_operand::none},
    {"LE", 1, 1, 1, branch_operand::none},
    {"GE", 1, 1, 1, branch_operand::none},
    {"LT", 1, 1, 1, branch_operand::none},
    {"GT", 1, 1, 1, branch_operand::none},
    {"INDIRECT", 1, 1, 1, branch_operand::none},
    {"INDIRECT", 1, 1, 3, branch_operand::none},
    {"INDIRECT", 1, 1, 1, branch_operand::none},
    {"INDIRECT", 1, 1, 1, branch_operand::none},
    {"INDIRECT", 1, 1, 1, branch_operand::none},
    {"INDIRECT", 1, 1, 1, branch_operand::none},
    {"ADDRESS", 1, 1, 1, branch_operand::none},
    {"STORE_F", 1, 1, 0, branch_operand::none},
    {"STORE_V", 3, 3, 0, branch_operand::none},
    {"STORE_S", 1, 1, 0, branch_operand::none},
    {"STORE_ENT", 1, 1, 0, branch_operand::none},
    {"STORE_FLD", 1, 1, 0, branch_operand::none},
    {"STORE_FNC", 1, 1, 0, branch_operand::none},
    {"STOREP_F", 1, 1, 0, branch_operand::none},
    {"STOREP_V", 3, 1, 0, branch_operand::none},
    {"STOREP_S", 1, 1, 0, branch_operand::none},
    {"STOREP_ENT", 1, 1, 0, branch_operand::none},
    {"STOREP_FLD", 1, 1, 0, branch_operand::none},
    {"STOREP_FNC", 1, 1, 0, branch_operand::none},
    {"RETURN", 3, 0, 0, branch_operand::none},
    {"NOT_F", 1, 0, 1, branch_operand::none},
    {"NOT_V", 3, 0, 1, branch_operand::none},
    {"NOT_S", 1, 0, 1, branch_operand::none},
    {"NOT_ENT", 1, 0, 1, branch_operand::none},
    {"NOT_FNC", 1, 0, 1, branch_operand::none},
    {"IF", 1, 0, 0, branch_operand::b},
    {"IFNOT", 1, 0, 0, branch_operand::b},
    {"CALL0", 1, 0, 0, branch_operand::none},
    {"CALL1", 1, 0, 0, branch_operand::none},
    {"CALL2", 1, 0, 0, branch_operand::none},
    {"CALL3", 1, 0, 0, branch_operand::none},
    {"CALL4", 1, 0, 0, branch_operand::none},
    {"CALL5", 1, 0, 0, branch_operand::none},
    {"CALL6", 1, 0, 0, branch_operand::none},
    {"CALL7", 1, 0, 0, branch_operand::none},
    {"CALL8", 1, 0, 0, branch_operand::none},
    {"STATE", 1, 1, 0, branch_operand::none},
    {"GOTO", 0, 0, 0, branch_operand::a},
    {"AND", 1, 1, 1, branch_operand::none},
    {"OR", 1, 1, 1, branch_operand::none},
    {"BITAND", 1, 1, 1, branch_operand::none},
    {"BITOR", 1, 1, 1, branch_operand::none},
};

// Drops the frames without copying saved locals back into the globals, so it suits an abandoned
// run and not a normal return. The trace flag and argument count stay as they were.
void PR_ResetInterpreter() {
    pr_exec.depth = 0;
    pr_exec.local_used = 0;
    pr_exec.function = nullptr;
    pr_exec.statement = 0;
}

// ---------------------------------------------------------------------------------------------
// Trace lines

// The entity number of a handle that names a record in use, or -1.
static inline int EntityNumber(int32_t handle) {
    // A handle is a byte offset into the records. As unsigned, a negative handle turns into a huge
    // number, so one comparison covers both ends. With records of 600 bytes, handle 1200 is entity
    // 2, while 1201 leaves a remainder and gives -1.
    const auto value = static_cast<uint32_t>(handle);
    const auto size = static_cast<uint32_t>(progs.edict_size);
    const uint32_t number = value / size;
    if (value % size != 0 || number >= static_cast<uint32_t>(sv.num_edicts))
        return -1;
    return static_cast<int>(number);
}

// The padding counts the length of text, not of the line so far. Text longer than the column width
// is appended whole and gets no padding.
static void AppendPadded(char *line, size_t size, const char *text, size_t columns) {
    String_Append(line, text, size);
    for (size_t n = std::strlen(text); n < columns; n++)
        String_Append(line, " ", size);
}

// Sources are shown with their value, destinations by name alone: the trace runs before the
// statement does, so a destination would still show its old contents.
static void AppendOperand(char *line, size_t size, int index, bool with_value) {
    char text[600];
    // No definition may start at this offset, in which case the bare index is printed. The escaped
    // question marks in that format keep the compiler from reading a trigraph.
    const progs_def *def = ED_GlobalAtOffset(index);
    if (!def)
        String_Format(text, sizeof(text), "%d(?\?\?)", index);
    else if (with_value && (def->type & ~DEF_SAVEGLOBAL) == TYPE_ENTITY && EntityNumber(PR_GlobalWords()[index]) < 0)
        // The listing form refuses such a value, and the trace is often what shows it.
        String_Format(text, sizeof(text), "%d(%s)bad entity %d", index, PR_GetString(def->name),
                      PR_GlobalWords()[index]);
    else if (with_value)
        String_Format(text, sizeof(text), "%d(%s)%s", index, PR_GetString(def->name),
                      PR_ValueDisplayText(def->type, PR_GlobalWords() + def->offset));
    else
        String_Format(text, sizeof(text), "%d(%s)", index, PR_GetString(def->name));
    // A short operand fills 20 columns plus one space; the extra space keeps a longer one apart
    // from what follows.
    AppendPadded(line, size, text, 20);
    String_Append(line, " ", size);
}

void PR_PrintStatement(const progs_statement *st) {
    char line[2048] = "";
    // An opcode past the table has no name to look up. Its operands are still printed, which helps
    // when a bad opcode is the error being reported.
    if (st->op < OPCODE_COUNT) {
        String_Append(line, pr_opcodes[st->op].name, sizeof(line));
        String_Append(line, " ", sizeof(line));
        // The longest names, such as STOREP_ENT, have ten characters, so name and space fill 11
        // columns and the operands line up.
        while (std::strlen(line) < 11)
            String_Append(line, " ", sizeof(line));
    }
    char branch[32];
    if (st->op == OP_IF || st->op == OP_IFNOT) {
        AppendOperand(line, sizeof(line), st->a, true);
        // Branch distances are signed 16-bit values: the pattern 0xFFFD means three statements
        // back.
        String_Format(branch, sizeof(branch), "branch %d", static_cast<int16_t>(st->b));
        String_Append(line, branch, sizeof(line));
    } else if (st->op == OP_GOTO) {
        String_Format(branch, sizeof(branch), "branch %d", static_cast<int16_t>(st->a));
        String_Append(line, branch, sizeof(line));
    } else if (st->op >= OP_STORE_F && st->op <= OP_STORE_FNC) {
        // The second operand of a plain store is its destination, hence the name without a value.
        // The STOREP opcodes take the general path below, as their second operand is an address
        // that is read.
        AppendOperand(line, sizeof(line), st->a, true);
        AppendOperand(line, sizeof(line), st->b, false);
    } else {
        // Offset 0 stands for an absent operand here and is left out of the line.
        if (st->a)
            AppendOperand(line, sizeof(line), st->a, true);
        if (st->b)
            AppendOperand(line, sizeof(line), st->b, true);
        if (st->c)
            AppendOperand(line, sizeof(line), st->c, false);
    }
    Con_WriteQuiet("%s\n", line);
}

// ---------------------------------------------------------------------------------------------
// Run errors

void PR_RaiseRunError(const char *format, ...) {
    // Everything that needs the stack is printed first, then the state is reset, and Host_Error
    // comes last because the run does not continue after it.
    char message[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(message, sizeof(message), format, args);
    va_end(args);

    // The statement number is a plain index into the program, so it is range-checked before use.
    // It is as recent as the last place that recorded it, which is why the loop records it ahead
    // of work that may fail.
    if (pr_exec.statement >= 0 && pr_exec.statement < progs.num_statements)
        PR_PrintStatement(&progs.statements[pr_exec.statement]);
    if (pr_exec.depth <= 0) {
        Con_WriteLine("<NO STACK>");
    } else {
        // The stack holds callers; the running function is only in pr_exec.function. Writing it
        // into the free slot at the top lets one loop list the chain from the innermost function
        // outwards.
        pr_exec.stack[pr_exec.depth].function = pr_exec.function;
        // Slot 0 holds what was running before the outermost call, which is null after a reset. A
        // chain three calls deep thus prints three functions and then the <NO FUNCTION> line.
        for (int i = pr_exec.depth; i >= 0; i--) {
            const progs_function *f = pr_exec.stack[i].function;
            if (f)
                Con_WriteLine("%12s : %s", PR_GetString(f->file), PR_GetString(f->name));
            else
                Con_WriteLine("<NO FUNCTION>");
        }
    }
    Con_WriteLine("%s", message);

    // The whole call chain is abandoned: its saved locals are of no further use.
    PR_ResetInterpreter();
    Host_Error("Program error");
}

// ---------------------------------------------------------------------------------------------
// Entering and leaving functions

int PR_PushFunction(progs_function *function) {
    // Locals have fixed places among the globals, so recursion works only because the words a
    // function is about to use are saved here and put back by LeaveFunction. The result is one
    // below the first statement, the same form as a return address: the caller adds one in both
    // cases.
    int32_t *words = PR_GlobalWords();
    if (function == progs.fixes.put_client_function && progs_fix_hooks.entering_put_client)
        progs_fix_hooks.entering_put_client();

    // pr_exec.statement must already name the call statement, since LeaveFunction hands this value
    // back as the place to resume after.
    pr_exec.stack[pr_exec.depth].statement = pr_exec.statement;
    pr_exec.stack[pr_exec.depth].function = pr_exec.function;
    pr_exec.depth++;
    if (pr_exec.depth >= PR_MAX_STACK_DEPTH)
        PR_RaiseRunError("stack overflow");

    const int count = function->locals;
    // Tested before the copy, so the save area is not overrun. With 10 words in use and 4 locals,
    // slots 10 to 13 are filled and local_used becomes 14.
    if (pr_exec.local_used + count > PR_LOCAL_STACK_SIZE)
        PR_RaiseRunError("PR_ExecuteProgram: locals stack overflow\n");
    // This save has to come before the parameters are copied, because they land in the same words.
    // In the other order a recursive call would destroy its caller's values.
    std::memcpy(&pr_exec.local_stack[pr_exec.local_used], &words[function->parm_start],
                sizeof(int32_t) * static_cast<size_t>(count));
    pr_exec.local_used += count;

    // Parameters arrive in slots of fixed width but are packed in the callee's locals. Sizes 3 and
    // 1 fill parm_start to parm_start + 2 and then parm_start + 3.
    int to = function->parm_start;
    for (int i = 0; i < function->num_parms; i++)
        for (int j = 0; j < function->parm_size[i]; j++)
            words[to++] = words[OFS_PARM0 + OFS_PARM_WORDS * i + j];

    // At this point the parameters are in place and the depth is the callee's, but
    // pr_exec.function still names the caller.
    if ((function == progs.fixes.killed_function || function == progs.fixes.key_touch_function) &&
        progs_fix_hooks.entered)
        progs_fix_hooks.entered(function);

    pr_exec.function = function;
    return function->first_statement - 1;
}

static int LeaveFunction() {
    // The hook runs while the function's locals and depth are still in place. A credit_depth of 0
    // means no frame is being watched.
    if (progs.fixes.credit_depth && progs.fixes.credit_depth == pr_exec.depth && progs_fix_hooks.leaving)
        progs_fix_hooks.leaving();
    // Tested before the frame is popped, since the step below would otherwise read the stack slot
    // before the first one.
    if (pr_exec.depth <= 0)
        Host_Error("prog stack underflow");

    const progs_function *function = pr_exec.function;
    const int count = function->locals;
    // The counter goes down first so that it points at the saved block: from 14 with 4 locals it
    // drops to 10, and slots 10 to 13 are copied back.
    pr_exec.local_used -= count;
    if (pr_exec.local_used < 0)
        PR_RaiseRunError("PR_ExecuteProgram: locals stack underflow");
    std::memcpy(&PR_GlobalWords()[function->parm_start], &pr_exec.local_stack[pr_exec.local_used],
                sizeof(int32_t) * static_cast<size_t>(count));

    pr_exec.depth--;
    pr_exec.function = pr_exec.stack[pr_exec.depth].function;
    return pr_exec.stack[pr_exec.depth].statement;
}

// ---------------------------------------------------------------------------------------------
// Checked access to the entity records

// The field words of an entity, from a handle and a field index; words wide.
static inline int32_t *FieldWords(int32_t handle, int32_t field, int words) {
    if (EntityNumber(handle) < 0)
        PR_RaiseRunError("PR_ExecuteProgram: bad entity handle %d", handle);
    // The limit allows for the width of the access. With 100 field words a vector may start at 97
    // at the latest, covering 97 to 99. The unsigned comparison also refuses negative fields.
    if (static_cast<uint32_t>(field) > static_cast<uint32_t>(progs.entity_fields - words))
        PR_RaiseRunError("PR_ExecuteProgram: bad field %d", field);
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(sv.edicts) + handle + EDICT_HEADER_SIZE) + field;
}

// The words at an address made by ADDRESS: inside the field area of a record in use.
static inline int32_t *AddressWords(int32_t address, int words) {
    // The address is split back into a record number and a byte offset within it. With 400-byte
    // records and a 96-byte header, 908 is record 2, offset 108, which is field word 3.
    const auto value = static_cast<uint32_t>(address);
    const auto size = static_cast<uint32_t>(progs.edict_size);
    const uint32_t number = value / size;
    const uint32_t offset = value % size;
    // The operand is an ordinary global word, so it is checked again at the store; ADDRESS tested
    // room for one word, while a vector store needs three. The header test has to precede the
    // subtraction, which would wrap around for a smaller offset.
    if (number >= static_cast<uint32_t>(sv.num_edicts) || offset < static_cast<uint32_t>(EDICT_HEADER_SIZE) ||
        value % 4 != 0 ||
        (offset - EDICT_HEADER_SIZE) / 4 > static_cast<uint32_t>(progs.entity_fields - words))
        PR_RaiseRunError("PR_ExecuteProgram: bad pointer %d", address);
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(sv.edicts) + value);
}

static void CallBuiltin(const progs_function *function) {
    // Builtins are marked by a negative first statement: -28 selects row 28. Widening before the
    // negation avoids overflow for the lowest 32-bit value. Both callers have already tested the
    // sign, so the number is at least 1.
    const int64_t number = -static_cast<int64_t>(function->first_statement);
    if (number >= PR_BUILTIN_COUNT)
        PR_RaiseRunError("Bad builtin call number %lld", static_cast<long long>(number));
    const builtin_row &row = builtin_table[number];
    // A row may exist without a routine; it still has a name for the message.
    if (!row.routine)
        PR_RaiseRunError("Builtin %d (%s) is not available", static_cast<int>(number), row.name);
    row.routine();
}

// ---------------------------------------------------------------------------------------------
// The statement loop

// Where a call stands between the traced and the untraced loop.
struct run_state {
    const progs_statement *st;  // the statement to run next
    int left;                   // statements this call may still run; the runaway error at 0
    int mark;                   // left at the last profile update (one above the start)
    // The depth before this call's own frame was pushed. A return that reaches it ends this run,
    // even when older frames lie below.
    int exit_depth;
};

// Charges the statements since the last update to the current function, so it must run before a
// call or return changes pr_exec.function. The mark starts one high because the call or return
// itself is not yet counted: with left 100 and mark 101, two statements and a call make left 98
// and charge 3. The unsigned sum wraps without undefined overflow.
static void AddProfile(run_state &run, int left) {
    progs_function *function = pr_exec.function;
    function->profile = static_cast<int32_t>(static_cast<uint32_t>(function->profile) +
                                             static_cast<uint32_t>(run.mark - left));
    run.mark = left;
}

// Dispatch jumps straight from each statement to the next where the compiler takes label
// addresses, and goes through one switch otherwise. The loader leaves opcodes unchecked (a bad
// one is a run error when it runs), so every opcode past the table lands on the bad-opcode case.
// Each case ends in a jump of its own, which the branch predictor follows per opcode; GCC would
// fold them back into one unless told not to.
#if defined(__GNUC__) && !defined(__clang__)
#define PR_OWN_JUMPS __attribute__((optimize("no-crossjumping")))
#else
#define PR_OWN_JUMPS
#endif
#if defined(__GNUC__)
// The unsigned index turns a negative value into one past the table, so a single test guards the
// jump.
#define PR_DISPATCH(op)                                      \
    {                                                        \
        const size_t index = (op);                           \
        if (__builtin_expect(index >= OPCODE_COUNT, 0))      \
            goto bad_opcode_case;                            \
        goto *dispatch[index];                               \
    }
// The same case text becomes a label here and a switch case in the other branch. Under GCC the
// braces after the first dispatch are a plain block entered through its labels, so a case has to
// end in its own jump.
#define PR_CASE(op) op##_case:
#define PR_BAD_OPCODE bad_opcode_case:
#define PR_GO_ON() \
    PR_TRACE()     \
    PR_DISPATCH(st->op)
#else
#define PR_DISPATCH(op) switch (op)
#define PR_CASE(op) case op:
#define PR_BAD_OPCODE default:
#define PR_GO_ON() goto fetch
#endif

// Runs statements from run.st until the call returns to its exit depth (true) or a called
// routine switches the trace flag (false: the caller goes on in the other loop). The loader has
// made every global operand and branch land inside the globals and the statements, and the last
// statement end a function or jump back, so none of that is tested here.
template <bool traced>
PR_OWN_JUMPS static bool RunStatements(run_state &run) {
    // Two views of the same words. Plain moves use the integer view, which carries strings,
    // handles and function numbers over bit for bit.
    float *const g = progs.globals;
    int32_t *const w = PR_GlobalWords();
    const progs_statement *const statements = progs.statements;
    const progs_statement *st = run.st;
    // The position and count are local copies; they have to be written back to run before the loop
    // is left for its other version.
    int left = run.left;
#if defined(__GNUC__)
#define PR_LABEL(op) &&op##_case
    // Indexed by opcode number, so the order must match the opcode values, as in pr_opcodes. A new
    // opcode needs its place in both tables and a case below.
    static const void *const dispatch[OPCODE_COUNT] = {
        PR_LABEL(OP_DONE), PR_LABEL(OP_MUL_F), PR_LABEL(OP_MUL_V), PR_LABEL(OP_MUL_FV), PR_LABEL(OP_MUL_VF),
        PR_LABEL(OP_DIV), PR_LABEL(OP_ADD_F), PR_LABEL(OP_ADD_V), PR_LABEL(OP_SUB_F), PR_LABEL(OP_SUB_V),
        PR_LABEL(OP_EQ_F), PR_LABEL(OP_EQ_V), PR_LABEL(OP_EQ_S), PR_LABEL(OP_EQ_E), PR_LABEL(OP_EQ_FNC),
        PR_LABEL(OP_NE_F), PR_LABEL(OP_NE_V), PR_LABEL(OP_NE_S), PR_LABEL(OP_NE_E), PR_LABEL(OP_NE_FNC),
        PR_LABEL(OP_LE), PR_LABEL(OP_GE), PR_LABEL(OP_LT), PR_LABEL(OP_GT),
        PR_LABEL(OP_INDIRECT_F), PR_LABEL(OP_INDIRECT_V), PR_LABEL(OP_INDIRECT_S), PR_LABEL(OP_INDIRECT_ENT),
        PR_LABEL(OP_INDIRECT_FLD), PR_LABEL(OP_INDIRECT_FNC),
        PR_LABEL(OP_ADDRESS),
        PR_LABEL(OP_STORE_F), PR_LABEL(OP_STORE_V), PR_LABEL(OP_STORE_S), PR_LABEL(OP_STORE_ENT),
        PR_LABEL(OP_STORE_FLD), PR_LABEL(OP_STORE_FNC),
        PR_LABEL(OP_STOREP_F), PR_LABEL(OP_STOREP_V), PR_LABEL(OP_STOREP_S), PR_LABEL(OP_STOREP_ENT),
        PR_LABEL(OP_STOREP_FLD), PR_LABEL(OP_STOREP_FNC),
        PR_LABEL(OP_RETURN),
        PR_LABEL(OP_NOT_F), PR_LABEL(OP_NOT_V), PR_LABEL(OP_NOT_S), PR_LABEL(OP_NOT_ENT), PR_LABEL(OP_NOT_FNC),
        PR_LABEL(OP_IF), PR_LABEL(OP_IFNOT),
        PR_LABEL(OP_CALL0), PR_LABEL(OP_CALL1), PR_LABEL(OP_CALL2), PR_LABEL(OP_CALL3), PR_LABEL(OP_CALL4),
        PR_LABEL(OP_CALL5), PR_LABEL(OP_CALL6), PR_LABEL(OP_CALL7), PR_LABEL(OP_CALL8),
        PR_LABEL(OP_STATE), PR_LABEL(OP_GOTO), PR_LABEL(OP_AND), PR_LABEL(OP_OR), PR_LABEL(OP_BITAND),
        PR_LABEL(OP_BITOR),
    };
#undef PR_LABEL
#endif

// The argument is an operand field of the current statement: a, b or c. These read st anew at each
// use, so they mean something else once st has moved.
#define F(x) g[st->x]
#define W(x) w[st->x]
#define V(x) (g + st->x)
// Records the statement for a run error or a call that may raise one.
#define HERE() (pr_exec.statement = static_cast<int>(st - statements))
// Counts the statement just run, then goes on at the one after it or at a branch's distance.
#define NEXT() JUMP(1)
// The distance counts from the branch itself, so 1 is the next statement. Forward and backward
// steps alike use up the count, and st stays put when it runs out, so the error names the
// statement just run. It expands to several statements and needs braces under an if.
#define JUMP(distance) \
    if (--left == 0)   \
        goto runaway;  \
    st += (distance);  \
    PR_GO_ON()
// Counts a call or return, whose routine may have switched the trace flag, and goes on at st;
// a runaway error names the statement last.
#define NEXT_AFTER_CALL(last)                 \
    if (--left == 0) {                        \
        st = (last);                          \
        goto runaway;                         \
    }                                         \
    if ((pr_exec.trace != 0) != traced) {     \
        run.st = st;                          \
        run.left = left;                      \
        return false;                         \
    }                                         \
    PR_GO_ON()
// The untraced copy of the loop contains no trace code at all; the flag is looked at again only
// after calls and returns.
#define PR_TRACE()                  \
    if constexpr (traced) {         \
        HERE();                     \
        PR_PrintStatement(st);      \
    }

// The first statement enters here by falling in. Later ones come back here only in the switch
// build, hence the unused marker.
[[maybe_unused]] fetch:
    PR_TRACE()
    PR_DISPATCH(st->op) {
        PR_CASE(OP_ADD_F) F(c) = F(a) + F(b); NEXT();
        PR_CASE(OP_ADD_V) {
            V(c)[0] = V(a)[0] + V(b)[0];
            V(c)[1] = V(a)[1] + V(b)[1];
            V(c)[2] = V(a)[2] + V(b)[2];
            NEXT();
        }
        PR_CASE(OP_SUB_F) F(c) = F(a) - F(b); NEXT();
        PR_CASE(OP_SUB_V) {
            V(c)[0] = V(a)[0] - V(b)[0];
            V(c)[1] = V(a)[1] - V(b)[1];
            V(c)[2] = V(a)[2] - V(b)[2];
            NEXT();
        }
        PR_CASE(OP_MUL_F) F(c) = F(a) * F(b); NEXT();
        PR_CASE(OP_MUL_V) F(c) = V(a)[0] * V(b)[0] + V(a)[1] * V(b)[1] + V(a)[2] * V(b)[2]; NEXT();
        PR_CASE(OP_MUL_FV) {
            // The scalar is copied first because it may be a component of the destination. For v =
            // v_x * v with (2, 3, 4) the result is (4, 6, 8); rereading it after the first store
            // would make the second component 12.
            const float k = F(a);
            V(c)[0] = k * V(b)[0];
            V(c)[1] = k * V(b)[1];
            V(c)[2] = k * V(b)[2];
            NEXT();
        }
        PR_CASE(OP_MUL_VF) {
            // Copied for the same reason as in MUL_FV: the store may overwrite the scalar.
            const float k = F(b);
            V(c)[0] = k * V(a)[0];
            V(c)[1] = k * V(a)[1];
            V(c)[2] = k * V(a)[2];
            NEXT();
        }
        // Division by zero raises no run error; with IEEE floats the result is infinity or NaN.
        PR_CASE(OP_DIV) F(c) = F(a) / F(b); NEXT();
        // Numbers are floats, so the bits are combined as integers and converted back: 6 & 3 gives
        // 2.0. A float holds whole numbers exactly up to 24 bits.
        PR_CASE(OP_BITAND) F(c) = static_cast<float>(SV_FieldInt(F(a)) & SV_FieldInt(F(b))); NEXT();
        PR_CASE(OP_BITOR) F(c) = static_cast<float>(SV_FieldInt(F(a)) | SV_FieldInt(F(b))); NEXT();
        PR_CASE(OP_GE) F(c) = F(a) >= F(b); NEXT();
        PR_CASE(OP_LE) F(c) = F(a) <= F(b); NEXT();
        PR_CASE(OP_GT) F(c) = F(a) > F(b); NEXT();
        PR_CASE(OP_LT) F(c) = F(a) < F(b); NEXT();
        // Both operands were computed by earlier statements, so there is no short circuit at
        // script level. The result is 1.0 or 0.0, as for the comparisons.
        PR_CASE(OP_AND) F(c) = F(a) != 0 && F(b) != 0; NEXT();
        PR_CASE(OP_OR) F(c) = F(a) != 0 || F(b) != 0; NEXT();
        PR_CASE(OP_NOT_F) F(c) = F(a) == 0; NEXT();
        PR_CASE(OP_NOT_V) F(c) = V(a)[0] == 0 && V(a)[1] == 0 && V(a)[2] == 0; NEXT();
        // A string is false when its word is 0 or when its text is empty.
        PR_CASE(OP_NOT_S) F(c) = W(a) == 0 || *PR_GetString(W(a)) == 0; NEXT();
        PR_CASE(OP_NOT_FNC)
        PR_CASE(OP_NOT_ENT) F(c) = W(a) == 0; NEXT();
        PR_CASE(OP_EQ_F) F(c) = F(a) == F(b); NEXT();
        PR_CASE(OP_EQ_V) F(c) = V(a)[0] == V(b)[0] && V(a)[1] == V(b)[1] && V(a)[2] == V(b)[2]; NEXT();
        // Strings are compared by text, since equal text may sit at different offsets.
        PR_CASE(OP_EQ_S) F(c) = std::strcmp(PR_GetString(W(a)), PR_GetString(W(b))) == 0; NEXT();
        PR_CASE(OP_EQ_E)
        PR_CASE(OP_EQ_FNC) F(c) = W(a) == W(b); NEXT();
        PR_CASE(OP_NE_F) F(c) = F(a) != F(b); NEXT();
        PR_CASE(OP_NE_V) F(c) = V(a)[0] != V(b)[0] || V(a)[1] != V(b)[1] || V(a)[2] != V(b)[2]; NEXT();
        // Stores the strcmp result itself, so unequal strings give some nonzero value, possibly
        // negative, and not necessarily 1.
        PR_CASE(OP_NE_S) F(c) = static_cast<float>(std::strcmp(PR_GetString(W(a)), PR_GetString(W(b)))); NEXT();
        PR_CASE(OP_NE_E)
        PR_CASE(OP_NE_FNC) F(c) = W(a) != W(b); NEXT();

        PR_CASE(OP_STORE_F)
        PR_CASE(OP_STORE_S)
        PR_CASE(OP_STORE_ENT)
        PR_CASE(OP_STORE_FLD)
        PR_CASE(OP_STORE_FNC) W(b) = W(a); NEXT();
        PR_CASE(OP_STORE_V) {
            w[st->b] = w[st->a];
            w[st->b + 1] = w[st->a + 1];
            w[st->b + 2] = w[st->a + 2];
            NEXT();
        }

        PR_CASE(OP_STOREP_F)
        PR_CASE(OP_STOREP_S)
        PR_CASE(OP_STOREP_ENT)
        PR_CASE(OP_STOREP_FLD)
        PR_CASE(OP_STOREP_FNC) {
            HERE();
            *AddressWords(W(b), 1) = W(a);
            NEXT();
        }
        PR_CASE(OP_STOREP_V) {
            HERE();
            // The three words are checked together before the first is written, so a refused
            // address leaves the entity unchanged.
            int32_t *to = AddressWords(W(b), 3);
            to[0] = w[st->a];
            to[1] = w[st->a + 1];
            to[2] = w[st->a + 2];
            NEXT();
        }

        PR_CASE(OP_ADDRESS) {
            HERE();
            // Handle 0 is the world. Its fields can be addressed for writing only while the server
            // is not yet active.
            if (W(a) == 0 && sv.active)
                PR_RaiseRunError("assignment to world entity");
            // Called for its checks alone; the pointer it returns is not needed.
            FieldWords(W(a), W(b), 1);
            // The result is a byte offset from the start of the records, not a machine pointer, so
            // it fits one global word. Handle 800 and field 5 give 800 + EDICT_HEADER_SIZE + 20.
            W(c) = W(a) + EDICT_HEADER_SIZE + 4 * W(b);
            NEXT();
        }

        PR_CASE(OP_INDIRECT_F)
        PR_CASE(OP_INDIRECT_S)
        PR_CASE(OP_INDIRECT_ENT)
        PR_CASE(OP_INDIRECT_FLD)
        PR_CASE(OP_INDIRECT_FNC) {
            HERE();
            W(c) = *FieldWords(W(a), W(b), 1);
            NEXT();
        }
        PR_CASE(OP_INDIRECT_V) {
            HERE();
            const int32_t *from = FieldWords(W(a), W(b), 3);
            w[st->c] = from[0];
            w[st->c + 1] = from[1];
            w[st->c + 2] = from[2];
            NEXT();
        }

        PR_CASE(OP_IFNOT) {
            // Tests the raw word, so one opcode serves floats, handles and functions. Negative
            // zero has a nonzero word and counts as true here, though NOT_F treats it as zero.
            if (W(a) == 0) {
                JUMP(static_cast<int16_t>(st->b));
            }
            NEXT();
        }
        PR_CASE(OP_IF) {
            if (W(a) != 0) {
                JUMP(static_cast<int16_t>(st->b));
            }
            NEXT();
        }
        PR_CASE(OP_GOTO) JUMP(static_cast<int16_t>(st->a));

        PR_CASE(OP_CALL0)
        PR_CASE(OP_CALL1)
        PR_CASE(OP_CALL2)
        PR_CASE(OP_CALL3)
        PR_CASE(OP_CALL4)
        PR_CASE(OP_CALL5)
        PR_CASE(OP_CALL6)
        PR_CASE(OP_CALL7)
        PR_CASE(OP_CALL8) {
            // The call opcodes are consecutive, so the distance from OP_CALL0 is the argument
            // count: CALL3 gives 3.
            pr_exec.argument_count = st->op - OP_CALL0;
            AddProfile(run, left);
            // Must precede the push, which saves this number as the return address.
            HERE();
            const int32_t number = W(a);
            if (number == 0)
                PR_RaiseRunError("NULL function");
            if (number < 0 || number >= progs.num_functions)
                PR_RaiseRunError("Bad function number %d", number);
            progs_function *callee = &progs.functions[number];
            // Kept because st moves on below, while a runaway error should still name the call.
            const progs_statement *const call = st;
            if (callee->first_statement < 0) {
                // A builtin gets no frame of its own and has finished when it returns, so
                // execution goes on at the next statement.
                CallBuiltin(callee);
                ++st;
            } else {
                st = statements + (PR_PushFunction(callee) + 1);
            }
            NEXT_AFTER_CALL(call);
        }

        PR_CASE(OP_DONE)
        PR_CASE(OP_RETURN) {
            AddProfile(run, left);
            HERE();
            // The value is copied out before LeaveFunction restores the locals, because the
            // operand may be one of them. Three words are moved whatever the type, which covers a
            // vector.
            w[OFS_RETURN] = w[st->a];
            w[OFS_RETURN + 1] = w[st->a + 1];
            w[OFS_RETURN + 2] = w[st->a + 2];
            const int back = LeaveFunction();
            // Reached the depth this run started from: the saved statement belongs to whoever was
            // running before, so it is not followed here.
            if (pr_exec.depth == run.exit_depth)
                return true;
            const progs_statement *const call = statements + back;
            st = call + 1;
            NEXT_AFTER_CALL(call);
        }

        PR_CASE(OP_STATE) {
            HERE();
            progs_system_globals *system = PR_Globals();
            // Checks the whole system part of the record once, so the three stores below need no
            // tests of their own.
            int32_t *self = FieldWords(system->self, 0, PROGS_SYSTEM_FIELD_WORDS);
            auto *fields = reinterpret_cast<edict_fields *>(self);
            // The sum is formed in double and rounded once; adding in float could give a slightly
            // different think time.
            fields->next_think = static_cast<float>(static_cast<double>(system->time) + 0.1);
            fields->frame = F(a);
            fields->think = W(b);
            NEXT();
        }

        PR_BAD_OPCODE {
            HERE();
            PR_RaiseRunError("Bad opcode %d", st->op);
        }
    }

runaway:
    // st still points at the last statement run, so the trace line and the error refer to it.
    HERE();
    PR_RaiseRunError("runaway loop error");
#undef F
#undef W
#undef V
#undef HERE
#undef NEXT
#undef JUMP
#undef NEXT_AFTER_CALL
#undef PR_TRACE
}
#undef PR_DISPATCH
#undef PR_CASE
#undef PR_BAD_OPCODE
#undef PR_GO_ON
#undef PR_OWN_JUMPS

// Runs from the function's first statement, in the loop the trace flag asks for.
static void RunCall(int first, int exit_depth) {
    // The argument is one below the first statement, as PR_PushFunction returns it. The remaining
    // count stays in run when the loops change over, so toggling the trace does not renew the
    // runaway limit.
    run_state run = {progs.statements + (first + 1), PR_RUNAWAY_LIMIT, PR_RUNAWAY_LIMIT + 1, exit_depth};
    for (;;)
        if (pr_exec.trace ? RunStatements<true>(run) : RunStatements<false>(run))
            return;
}

// May be entered again while a program is running: the inner call gets its own exit depth and
// statement limit but shares the stacks in pr_exec.
void PR_ExecuteProgram(int function_number) {
    if (function_number <= 0 || function_number >= progs.num_functions) {
        const PR_EntityHandle self = PR_Globals()->self;
        // Self is validated before printing, as it is a global the program can set. Handle 0, the
        // world, is not printed.
        if (self != 0 && pr_entity_printer && EntityNumber(self) >= 0)
            pr_entity_printer(PR_EdictOfHandle(sv.edicts, self));
        Host_Error("PR_ExecuteProgram: NULL function");
    }

    const int exit_depth = pr_exec.depth;
    // Tracing starts off for each run. An outer traced loop notices the cleared flag after its
    // call and carries on untraced.
    pr_exec.trace = 0;
    progs_function *function = &progs.functions[function_number];
    try {
        // A field or system global may name a builtin: it runs as a call without arguments.
        if (function->first_statement < 0) {
            // A builtin run from here finds no count left over from an earlier call statement.
            pr_exec.argument_count = 0;
            CallBuiltin(function);
            return;
        }
        RunCall(PR_PushFunction(function), exit_depth);
    } catch (...) {
        // Whatever was thrown, the reset drops the frames of outer runs too, not just those above
        // exit_depth. The exception therefore has to travel on, as an outer loop could not resume.
        PR_ResetInterpreter();
        throw;
    }
}

// ---------------------------------------------------------------------------------------------
// The profile command

void PR_Profile_f(Core_LineTokens *args) {
    if (!sv.active) {
        Con_WriteLine("%s : Can't profile .. no active server.", args->items[0]);
        return;
    }
    // Picks the highest remaining count on each pass and clears it, so the listing comes out in
    // descending order, with ties in function order.
    int printed = 0;
    for (;;) {
        progs_function *best = nullptr;
        for (int i = 0; i < progs.num_functions; i++)
            if (progs.functions[i].profile > 0 && (!best || progs.functions[i].profile > best->profile))
                best = &progs.functions[i];
        if (!best)
            return;
        if (printed < 10)
            Con_WriteLine("%7i %s", best->profile, PR_GetString(best->name));
        // The loop goes on past ten lines to clear the remaining counts: with 25 profiled
        // functions, 10 are printed and 25 reset, and the next listing covers only what ran since.
        printed++;
        best->profile = 0;
    }
}
