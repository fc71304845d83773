// Game simulation: the bytecode interpreter, its opcodes and run errors
#pragma once

#include <cstdint>

#include "core/common.h"

struct Core_LineTokens;
struct progs_function;
struct progs_statement;

enum opcode : uint16_t {
    OP_DONE, OP_MUL_F, OP_MUL_V, OP_MUL_FV, OP_MUL_VF, OP_DIV,
    OP_ADD_F, OP_ADD_V, OP_SUB_F, OP_SUB_V,
    OP_EQ_F, OP_EQ_V, OP_EQ_S, OP_EQ_E, OP_EQ_FNC,
    OP_NE_F, OP_NE_V, OP_NE_S, OP_NE_E, OP_NE_FNC,
    OP_LE, OP_GE, OP_LT, OP_GT,
    OP_INDIRECT_F, OP_INDIRECT_V, OP_INDIRECT_S, OP_INDIRECT_ENT, OP_INDIRECT_FLD, OP_INDIRECT_FNC,
    OP_ADDRESS,
    OP_STORE_F, OP_STORE_V, OP_STORE_S, OP_STORE_ENT, OP_STORE_FLD, OP_STORE_FNC,
    OP_STOREP_F, OP_STOREP_V, OP_STOREP_S, OP_STOREP_ENT, OP_STOREP_FLD, OP_STOREP_FNC,
    OP_RETURN,
    OP_NOT_F, OP_NOT_V, OP_NOT_S, OP_NOT_ENT, OP_NOT_FNC,
    OP_IF, OP_IFNOT,
    OP_CALL0, OP_CALL1, OP_CALL2, OP_CALL3, OP_CALL4, OP_CALL5, OP_CALL6, OP_CALL7, OP_CALL8,
    OP_STATE, OP_GOTO, OP_AND, OP_OR, OP_BITAND, OP_BITOR,
    OPCODE_COUNT
};
static_assert(OPCODE_COUNT == 66);

// How a statement of each opcode uses its operands: the global words each of a, b and c
// covers (0: not a global), and which operand is a branch distance.
enum class branch_operand : uint8_t { none, a, b };
struct opcode_info {
    const char *name;
    uint8_t a, b, c;
    branch_operand branch;
};
extern const opcode_info pr_opcodes[OPCODE_COUNT];

inline constexpr int PR_MAX_STACK_DEPTH = 32;
inline constexpr int PR_LOCAL_STACK_SIZE = 2048;
inline constexpr int PR_RUNAWAY_LIMIT = 10000000;  // statements of one call, nested calls included
inline constexpr int PR_BUILTIN_COUNT = 79;

struct progs_stack_entry {
    int statement;
    progs_function *function;
};

// The interpreter's state, shared by nested calls.
struct interpreter_state {
    progs_function *function;  // the current function
    int statement;             // the current statement, up to date at calls and run errors

    // One room more than the pushes fill: a run error after an overflow records the
    // current function at the top.
    progs_stack_entry stack[PR_MAX_STACK_DEPTH + 1];
    int depth;

    int32_t local_stack[PR_LOCAL_STACK_SIZE];
    int local_used;

    int argument_count;  // of the current builtin call
    int trace;           // print every statement
};
extern interpreter_state pr_exec;

// The builtins by number; a row without a routine is not built yet, and calling it is a run
// error that names it.
using builtin_fn = void (*)();
struct builtin_row {
    const char *name;
    builtin_fn routine;
};
extern builtin_row builtin_table[PR_BUILTIN_COUNT];

// Runs a function of the loaded program to completion.
void PR_ExecuteProgram(int function_number);
// Enters a function; returns its first statement - 1.
int PR_PushFunction(progs_function *function);
// Prints the statement and the call stack, then ends in the recoverable error "Program error".
[[noreturn]] void PR_RaiseRunError(const char *format, ...) PELL_PRINTF(1, 2);
void PR_PrintStatement(const progs_statement *statement);
void PR_Profile_f(Core_LineTokens *args);
// Clears the return and local stacks (after an abandoned call chain).
void PR_ResetInterpreter();

struct edict;
// Prints an entity as the "PR_ExecuteProgram: NULL function" error shows it; set by the
// entity module.
extern void (*pr_entity_printer)(edict *entity);
