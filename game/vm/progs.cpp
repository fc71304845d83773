// Game simulation: the loaded bytecode program, its string handles and the entity record layout
#include "game/vm/progs.h"

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/strings.h"
#include "engine/console.h"
#include "engine/crc.h"
#include "engine/cvar.h"
#include "engine/filesystem.h"
#include "engine/host.h"
#include "engine/memory.h"
#include "engine/parser.h"
#include "game/vm/interpreter.h"
#include "game/server/server.h"

// Holds the one loaded bytecode program and answers questions about it: texts by handle,
// definitions and functions by name or offset, and values as text. Both load entry points store
// the name and pass the bytes to UseFile, which clears the old program, converts the file in place
// to the host's byte order, checks it, and then derives the entity size and optional field
// offsets. A refused file leaves the cleared record behind, not a half-loaded one. Strings have
// two sources sharing one handle type: the file's block for handles from 0 up, and a table of
// engine pointers for negative ones.
progs_state progs;
Progs_Fix_Hooks progs_fix_hooks;

void PR_RunClientDisconnect(edict *entity) {
    // The program finds its subject in the global self, so the entity is put there for the call
    // and the old value restored afterwards, as a script may already be running with its own self.
    // An entity handle is the byte distance from the start of sv.edicts.
    progs_system_globals *globals = PR_Globals();
    const PR_EntityHandle saved = globals->self;
    globals->self = static_cast<PR_EntityHandle>(reinterpret_cast<uint8_t *>(entity) -
                                                 reinterpret_cast<uint8_t *>(sv.edicts));
    PR_ExecuteProgram(globals->client_disconnect_func);
    globals->self = saved;
}

// What the record points at while no program is loaded, so that the engine's reads of the
// system globals and of texts stay harmless.
static int32_t no_program_globals[PROGS_SYSTEM_GLOBAL_WORDS];
constexpr char engine_empty_text[] = "";

// Puts the record into a consistent "nothing loaded" state: counts of 0 make each look-up end
// without a match, and the globals pointer refers to zeroed words of its own. The name is kept,
// because RefuseFile prints it after calling this.
static void ClearProgram() {
    progs.file = nullptr;
    progs.file_size = 0;
    progs.header = nullptr;
    progs.statements = nullptr;
    progs.functions = nullptr;
    progs.globaldefs = nullptr;
    progs.fielddefs = nullptr;
    std::memset(no_program_globals, 0, sizeof(no_program_globals));
    progs.globals = reinterpret_cast<float *>(no_program_globals);
    progs.num_statements = progs.num_functions = progs.num_globaldefs = progs.num_fielddefs = 0;
    progs.num_globals = PROGS_SYSTEM_GLOBAL_WORDS;
    progs.strings = engine_empty_text;
    progs.strings_size = 1;
    progs.entity_fields = 0;
    progs.edict_size = EDICT_HEADER_SIZE;
    progs.optional = {};
    progs.has_alpha_field = 0;
    progs_fix_state &fixes = progs.fixes;
    fixes.killed_function = fixes.put_client_function = fixes.key_touch_function = nullptr;
    fixes.credit_depth = 0;
    fixes.credit_frags = nullptr;
    progs.engine_strings.used = 0;  // the texts may lie in the last map's hunk
}

// ---------------------------------------------------------------------------------------------
// String handles

static void GrowEngineStrings() {
    // Grows the table by a fixed step when it is full. The slot array may move, but handles are
    // slot numbers and not addresses, so those already given to the program stay valid.
    engine_string_table &table = progs.engine_strings;
    if (table.used < table.capacity)
        return;
    table.capacity += ENGINE_STRING_GROWTH;
    table.slots = static_cast<const char **>(
        Z_Realloc(table.slots, static_cast<int>(sizeof(const char *)) * table.capacity));
    Con_WriteDevLine("PR_AllocStringSlots: realloc'ing for %d slots", table.capacity);
}

static PR_StringHandle NewEngineStringSlot(const char *text) {
    GrowEngineStrings();
    engine_string_table &table = progs.engine_strings;
    table.slots[table.used] = text;
    // The complement maps slot 0 to handle -1, slot 1 to -2 and so on. Engine handles are
    // therefore below zero and cannot collide with offsets into the string block.
    return ~table.used++;
}

static void EmptyEngineStrings() {
    engine_string_table &table = progs.engine_strings;
    if (table.slots)
        Z_Free(table.slots);
    table = {};
    // Takes slot 0 of the fresh table, so this text has handle -1. UseFile calls this while
    // progs.strings still refers to the same text with a size of 1. PR_RegisterEngineString's
    // block test then allows no offset at all, and the text gets a slot.
    PR_RegisterEngineString(engine_empty_text);
}

const char *PR_GetString(PR_StringHandle handle) {
    // A handle outside the block, or a slot at or beyond the used count, gives the start of the
    // current string block instead of failing. Only a used slot that holds a null pointer is an
    // error.
    if (handle >= 0)
        return handle < progs.strings_size ? progs.strings + handle : progs.strings;
    const int slot = ~handle;
    if (slot >= progs.engine_strings.used)
        return progs.strings;
    const char *text = progs.engine_strings.slots[slot];
    if (!text)
        Host_Error("PR_GetString: attempt to get a non-existant string %d", handle);
    return text;
}

PR_StringHandle PR_RegisterEngineString(const char *text) {
    if (!text)
        return 0;
    const auto address = reinterpret_cast<uintptr_t>(text);
    const auto block = reinterpret_cast<uintptr_t>(progs.strings);
    // A pointer into the program's own block becomes its plain offset and needs no slot. The
    // block's last byte is left out of the range, so a pointer to it is given a slot.
    if (address >= block && address - block < static_cast<uintptr_t>(progs.strings_size - 1))
        return static_cast<PR_StringHandle>(address - block);
    const engine_string_table &table = progs.engine_strings;
    // Slots are matched by address and not by content, so registering the same buffer again
    // returns the same handle while equal texts elsewhere get their own. Only the pointer is kept:
    // the text has to stay alive for as long as the program may use the handle.
    for (int slot = 0; slot < table.used; slot++)
        if (table.slots[slot] == text)
            return ~slot;
    return NewEngineStringSlot(text);
}

PR_StringHandle PR_AllocEngineString(int size, char **text) {
    // Reserves room for a text that the caller fills in later through the returned pointer. The
    // block is new, so no search for an existing slot is made. The memory is on the hunk, which is
    // why ClearProgram forgets the slots.
    char *block = static_cast<char *>(Hunk_Alloc(size, "string"));
    if (text)
        *text = block;
    return NewEngineStringSlot(block);
}

PR_StringHandle PR_AllocEngineStringSized(int size) {
    return size ? PR_AllocEngineString(size, nullptr) : 0;
}

// ---------------------------------------------------------------------------------------------
// Look-ups

static progs_def *FindDefByName(progs_def *defs, int count, const char *name) {
    // A linear search in file order: if a name occurs twice, the first definition wins.
    for (int i = 0; i < count; i++)
        if (std::strcmp(PR_GetString(defs[i].name), name) == 0)
            return &defs[i];
    return nullptr;
}

static progs_def *FindDefByOffset(progs_def *defs, int count, int offset) {
    for (int i = 0; i < count; i++)
        if (defs[i].offset == offset)
            return &defs[i];
    return nullptr;
}

progs_def *ED_FindFieldDef(const char *name) {
    return FindDefByName(progs.fielddefs, progs.num_fielddefs, name);
}

progs_def *ED_FindGlobalDef(const char *name) {
    return FindDefByName(progs.globaldefs, progs.num_globaldefs, name);
}

progs_def *ED_FieldAtOffset(int offset) {
    return FindDefByOffset(progs.fielddefs, progs.num_fielddefs, offset);
}

progs_def *ED_GlobalAtOffset(int offset) {
    return FindDefByOffset(progs.globaldefs, progs.num_globaldefs, offset);
}

int ED_FieldByteOffset(const char *name) {
    const progs_def *def = ED_FindFieldDef(name);
    // Definitions count in 4-byte words, so offset 10 gives byte 40. The result 0 stands for "no
    // such field", and callers cannot tell it from a field at offset 0.
    return def ? 4 * def->offset : 0;
}

progs_function *PR_LookupFunction(const char *name) {
    for (int i = 0; i < progs.num_functions; i++)
        if (std::strcmp(PR_GetString(progs.functions[i].name), name) == 0)
            return &progs.functions[i];
    return nullptr;
}

progs_function *PR_FindScriptFunction(const char *name) {
    // A negative first statement marks a builtin. Those are passed over, so a script function is
    // found even when a builtin of the same name comes earlier in the table.
    for (int i = 0; i < progs.num_functions; i++)
        if (progs.functions[i].first_statement >= 0 && std::strcmp(PR_GetString(progs.functions[i].name), name) == 0)
            return &progs.functions[i];
    return nullptr;
}

progs_function *PR_FindFunctionMatch(int *index, const char *text, int options) {
    const size_t length = std::strlen(text);
    // The search starts at *index itself, and *index is changed only on a match. To walk through
    // all matches, the caller adds 1 before the next call, or it gets the same function again. A
    // negative start counts as 0.
    for (int i = *index < 0 ? 0 : *index; i < progs.num_functions; i++) {
        progs_function *function = &progs.functions[i];
        if ((options & FUNCTION_MATCH_SKIP_BUILTINS) && function->first_statement < 0)
            continue;
        if ((options & FUNCTION_MATCH_NO_PARMS) && function->num_parms != 0)
            continue;
        const char *name = PR_GetString(function->name);
        const bool caseless = options & FUNCTION_MATCH_CASELESS;
        if (options & FUNCTION_MATCH_WHOLE) {
            // Without FUNCTION_MATCH_WHOLE the text only has to be a prefix of the name: "player_"
            // finds "player_run". The two comparisons differ in sense, as String_EqualCaseless
            // reports equality while the others return 0 for it.
            if (caseless ? !String_EqualCaseless(name, text) : std::strcmp(name, text) != 0)
                continue;
        } else if (caseless ? strncasecmp(name, text, length) != 0 : std::strncmp(name, text, length) != 0) {
            continue;
        }
        *index = i;
        return function;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Texts of values

static int EntityNumberOfValue(PR_EntityHandle handle) {
    // The inverse of the handle made in PR_RunClientDisconnect: with entities of 800 bytes, handle
    // 1600 is number 2. Numbers at or beyond sv.num_edicts end in an error, so a text is never
    // made for an entity that is not in use by count.
    const int number = handle / progs.edict_size;
    if (number < 0 || number >= sv.num_edicts)
        Host_Error("NUM_FOR_EDICT: bad pointer");
    return number;
}

static const char *FieldName(int32_t value) {
    const progs_def *def = value >= 0 && value <= 0xFFFF ? ED_FieldAtOffset(value) : nullptr;
    return def ? PR_GetString(def->name) : "";
}

static const char *FunctionName(int32_t value) {
    return value >= 0 && value < progs.num_functions ? PR_GetString(progs.functions[value].name) : "";
}

const char *PR_ValueSaveText(int type, const int32_t *value) {
    // The result lies in a static buffer that the next call overwrites, so copy it before asking
    // for a second value. PR_ValueDisplayText has a buffer of its own, and the two results can be
    // held together.
    static char text[512];
    const auto *number = reinterpret_cast<const float *>(value);
    // The save flag shares the type word with the type and is masked off first. Otherwise a global
    // marked for saving would match no case and come out as a bad type.
    switch (type & ~DEF_SAVEGLOBAL) {
    case TYPE_VOID: String_Copy(text, "void", sizeof(text)); break;
    case TYPE_STRING: String_Copy(text, PR_GetString(*value), sizeof(text)); break;
    case TYPE_FLOAT: String_Format(text, sizeof(text), "%f", number[0]); break;
    case TYPE_VECTOR: String_Format(text, sizeof(text), "%f %f %f", number[0], number[1], number[2]); break;
    case TYPE_ENTITY: String_Format(text, sizeof(text), "%d", EntityNumberOfValue(*value)); break;
    case TYPE_FIELD: String_Copy(text, FieldName(*value), sizeof(text)); break;
    case TYPE_FUNCTION: String_Copy(text, FunctionName(*value), sizeof(text)); break;
    default: String_Format(text, sizeof(text), "bad type %d", type & ~DEF_SAVEGLOBAL); break;
    }
    return text;
}

// The form for reading on screen: a float 0.5 is "  0.5" here but "0.500000" in PR_ValueSaveText.
// Entities, fields, functions and vectors get decoration such as "entity 3" or quotes, so this
// text is not interchangeable with the saved one.
const char *PR_ValueDisplayText(int type, const int32_t *value) {
    static char text[512];
    const auto *number = reinterpret_cast<const float *>(value);
    switch (type & ~DEF_SAVEGLOBAL) {
    case TYPE_VOID: String_Copy(text, "void", sizeof(text)); break;
    case TYPE_STRING: String_Copy(text, PR_GetString(*value), sizeof(text)); break;
    case TYPE_FLOAT: String_Format(text, sizeof(text), "%5.1f", number[0]); break;
    case TYPE_VECTOR:
        String_Format(text, sizeof(text), "'%5.1f %5.1f %5.1f'", number[0], number[1], number[2]);
        break;
    case TYPE_ENTITY: String_Format(text, sizeof(text), "entity %d", EntityNumberOfValue(*value)); break;
    case TYPE_FIELD: String_Format(text, sizeof(text), ".%s", FieldName(*value)); break;
    case TYPE_FUNCTION: String_Format(text, sizeof(text), "%s()", FunctionName(*value)); break;
    case TYPE_POINTER: String_Copy(text, "pointer", sizeof(text)); break;
    default: String_Format(text, sizeof(text), "bad type %d", type & ~DEF_SAVEGLOBAL); break;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Loading

[[noreturn]] static void RefuseFile(const char *format, ...) PELL_PRINTF(1, 2);
static void RefuseFile(const char *format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    String_FormatV(message, sizeof(message), format, args);
    va_end(args);
    // Host_Error does not come back, so the record has to be cleared first. Otherwise the engine
    // would go on with pointers into a file that failed its checks.
    ClearProgram();
    Host_Error("%s %s", progs.name, message);
}

struct lump_rule {
    const char *name;
    int offset_index;  // of the header's integers; the count follows
    // In bytes. A size of 1 also marks the string block, which CheckLumps excuses from alignment.
    int record_size;
};

// The lumps and their records, as the header lists them.
constexpr lump_rule lump_rules[] = {
    {"statements", 2, static_cast<int>(sizeof(progs_statement))},
    {"global definitions", 4, static_cast<int>(sizeof(progs_def))},
    {"field definitions", 6, static_cast<int>(sizeof(progs_def))},
    {"functions", 8, static_cast<int>(sizeof(progs_function))},
    {"strings", 10, 1},
    {"globals", 12, 4},
};

// Every lump lies inside the file, on a word boundary unless it is the string block, and no
// two overlap: the program writes its globals and the interpreter the functions' profiles,
// and neither may change what the loader has checked.
static void CheckLumps(const int32_t *header) {
    // 64-bit arithmetic, because offset and count come straight from the file: a count near 2^31
    // times the record size would overflow an int and could pass the range test.
    int64_t starts[std::size(lump_rules)], ends[std::size(lump_rules)];
    for (size_t i = 0; i < std::size(lump_rules); i++) {
        const lump_rule &rule = lump_rules[i];
        const int64_t offset = header[rule.offset_index];
        const int64_t count = header[rule.offset_index + 1];
        if (offset < 0 || count < 0 || offset + count * rule.record_size > progs.file_size)
            RefuseFile("has its %s outside the file (offset %lld, count %lld)", rule.name,
                       static_cast<long long>(offset), static_cast<long long>(count));
        if (rule.record_size > 1 && offset % 4 != 0)
            RefuseFile("has its %s at an unaligned offset %lld", rule.name, static_cast<long long>(offset));
        starts[i] = offset;
        ends[i] = offset + count * rule.record_size;
        // An empty lump is excused, as nothing is read from it and its offset may well be 0.
        if (count > 0 && starts[i] < static_cast<int64_t>(sizeof(progs_header)))
            RefuseFile("has its %s inside its header", rule.name);
        // Compares with the lumps already examined, so each pair is tested once. The ranges are
        // half open: 100..200 and 200..240 only touch and pass, while 100..200 and 196..240 clash.
        // Empty lumps clash with nothing.
        for (size_t k = 0; k < i; k++)
            if (starts[i] < ends[i] && starts[k] < ends[k] && starts[i] < ends[k] && starts[k] < ends[i])
                RefuseFile("has its %s overlapping its %s", rule.name, lump_rules[k].name);
    }
}

static bool InStringBlock(int32_t handle) {
    return handle >= 0 && handle < progs.strings_size;
}

// Every global operand lies inside the globals and every branch inside the statements, so
// the interpreter need not test them.
static void CheckStatements() {
    const int count = progs.num_statements;
    for (int i = 0; i < count; i++) {
        const progs_statement &st = progs.statements[i];
        if (st.op >= OPCODE_COUNT)
            continue;  // "Bad opcode" when it runs
        const opcode_info &info = pr_opcodes[st.op];
        const uint16_t operands[3] = {st.a, st.b, st.c};
        const uint8_t words[3] = {info.a, info.b, info.c};
        // An operand may cover several words, so its last word counts too: with 100 globals, a
        // three-word operand at 97 passes and one at 98 is refused. The sum is an int and does not
        // wrap at 65535.
        for (int k = 0; k < 3; k++)
            if (words[k] && operands[k] + words[k] > progs.num_globals)
                RefuseFile("statement %d (%s) names global %d beyond the %d globals", i, info.name,
                           operands[k], progs.num_globals);
        if (info.branch != branch_operand::none) {
            // The operand is stored unsigned but means a signed distance from the statement
            // itself: 65535 is -1, so statement 10 branches to 9.
            const int distance = static_cast<int16_t>(info.branch == branch_operand::a ? st.a : st.b);
            if (i + distance < 0 || i + distance >= count)
                RefuseFile("statement %d (%s) branches to %d, outside the %d statements", i, info.name,
                           i + distance, count);
        }
    }
    if (count > 0) {
        const uint16_t last = progs.statements[count - 1].op;
        // Execution must not fall off the end of the table. The three named opcodes do not
        // continue to a next statement, and an unknown opcode stops with an error when it runs. A
        // conditional branch is refused here, since it can fall through.
        if (last != OP_DONE && last != OP_RETURN && last != OP_GOTO && last < OPCODE_COUNT)
            RefuseFile("has a last statement (%s) that runs past the end of the statements", pr_opcodes[last].name);
    }
}

static void CheckFunctions() {
    for (int i = 0; i < progs.num_functions; i++) {
        const progs_function &f = progs.functions[i];
        if (!InStringBlock(f.name) || !InStringBlock(f.file))
            RefuseFile("function %d has a name outside the string block", i);
        // Tested before the loop below, which uses the count to index parm_size.
        if (f.num_parms < 0 || f.num_parms > PROGS_MAX_PARMS)
            RefuseFile("function %d has %d parameters", i, f.num_parms);
        int parm_words = 0;
        for (int p = 0; p < f.num_parms; p++) {
            if (f.parm_size[p] > OFS_PARM_WORDS)
                RefuseFile("function %d has a parameter of %d words", i, f.parm_size[p]);
            parm_words += f.parm_size[p];
        }
        if (f.first_statement < 0)
            continue;  // a builtin: its number is tested when it is called
        if (f.first_statement >= progs.num_statements)
            RefuseFile("function %d starts at statement %d beyond the %d statements", i, f.first_statement,
                       progs.num_statements);
        if (f.parm_start < 0 || f.locals < 0 ||
            static_cast<int64_t>(f.parm_start) + f.locals > progs.num_globals)
            RefuseFile("function %d has its locals outside the globals", i);
        // The parameters take up the first part of a function's locals, so they have to fit: two
        // vectors and a float need 3 + 3 + 1 = 7 words. Without this a call could write parameters
        // past the range tested just above.
        if (parm_words > f.locals)
            RefuseFile("function %d has parameters of %d words in %d locals", i, parm_words, f.locals);
    }
}

static void CheckDefs(const progs_def *defs, int count, int limit, const char *kind) {
    for (int i = 0; i < count; i++) {
        if (!InStringBlock(defs[i].name))
            RefuseFile("%s definition %d has a name outside the string block", kind, i);
        // The whole value must fit and not just its first word: a vector at offset 98 of 100 words
        // would end at 101 and is refused.
        if (defs[i].offset + PR_TypeWords(defs[i].type) > limit)
            RefuseFile("%s definition %d (%s) lies beyond the %d %s words", kind, i, PR_GetString(defs[i].name),
                       limit, kind);
    }
}

static void FindOptionalFields() {
    // Programs need not define these fields. An offset of 0 means that this one does not, and code
    // using the record has to test for it before touching the field.
    progs_optional_fields &o = progs.optional;
    o.gravity = ED_FieldByteOffset("gravity");
    o.attack_finished = ED_FieldByteOffset("attack_finished");
    o.items2 = ED_FieldByteOffset("items2");
    o.ammo_shells1 = ED_FieldByteOffset("ammo_shells1");
    o.ammo_nails1 = ED_FieldByteOffset("ammo_nails1");
    o.ammo_lava_nails = ED_FieldByteOffset("ammo_lava_nails");
    o.ammo_rockets1 = ED_FieldByteOffset("ammo_rockets1");
    o.ammo_multi_rockets = ED_FieldByteOffset("ammo_multi_rockets");
    o.ammo_cells1 = ED_FieldByteOffset("ammo_cells1");
    o.ammo_plasma = ED_FieldByteOffset("ammo_plasma");
    o.alpha = ED_FieldByteOffset("alpha");
    o.idealpitch = ED_FieldByteOffset("idealpitch");
    o.pitch_speed = ED_FieldByteOffset("pitch_speed");
    o.frags = ED_FieldByteOffset("frags");
    o.flags = ED_FieldByteOffset("flags");
}

// The largest field area: field definitions address at most 65536 words.
constexpr int PROGS_MAX_ENTITY_FIELDS = 0x10000;

static void UseFile(uint8_t *data, int size) {
    ClearProgram();
    PR_ResetInterpreter();
    Con_WriteDevLine("Programs occupy %d K.", size / 1024);
    // Taken before anything is converted, because the conversions below rewrite the data in place
    // and the checksum is meant for the bytes as they were in the file.
    progs.crc = CRC_Block(data, static_cast<size_t>(size));
    progs.file = data;
    progs.file_size = size;

    // The size has to be tested before the header words are touched, as the loop below reads and
    // rewrites the first 15 of them.
    if (size < static_cast<int>(sizeof(progs_header)))
        RefuseFile("is too short for its header (%d bytes)", size);
    auto *header = reinterpret_cast<int32_t *>(data);
    for (int i = 0; i < 15; i++)
        header[i] = COM_FromLittle32(header[i]);
    const auto *h = reinterpret_cast<const progs_header *>(data);
    if (h->version != PROGS_VERSION)
        RefuseFile("has wrong version number (%d should be %d)", h->version, PROGS_VERSION);
    if (h->crc != PROGS_SYSTEM_CRC)
        RefuseFile("system vars have been modified, progdefs is out of date");
    // Stricter than CheckLumps, which accepts a lump that ends exactly at the end of the file: in
    // a file of 1000 bytes, strings at 900 may be 99 long but not 100.
    if (static_cast<int64_t>(h->ofs_strings) + h->num_strings >= size) {
        ClearProgram();
        Host_Error("progs.dat strings go past end of file");
    }

    EmptyEngineStrings();

    CheckLumps(header);
    // With a NUL as the last byte, every handle that passes InStringBlock gives a text that ends
    // inside the block. Reading that byte relies on CheckLumps having confirmed the string block's
    // place first.
    if (h->num_strings < 1 || data[h->ofs_strings + h->num_strings - 1] != 0)
        RefuseFile("has a string block that does not end in a NUL");
    // The engine reads the system globals at fixed places through PR_Globals, so a shorter block
    // would let those reads run past it. The lower limit on entity fields does the same for the
    // fixed part of an entity.
    if (h->num_globals < PROGS_SYSTEM_GLOBAL_WORDS)
        RefuseFile("has %d globals, fewer than the %d system globals", h->num_globals, PROGS_SYSTEM_GLOBAL_WORDS);
    if (h->entity_fields < PROGS_SYSTEM_FIELD_WORDS || h->entity_fields > PROGS_MAX_ENTITY_FIELDS)
        RefuseFile("has %d entity fields, outside %d .. %d", h->entity_fields, PROGS_SYSTEM_FIELD_WORDS,
                   PROGS_MAX_ENTITY_FIELDS);

    // From here on the record points into the file's own bytes and nothing is copied. The buffer
    // has to stay in place for as long as the program is loaded, and running the program changes
    // it.
    progs.header = h;
    progs.statements = reinterpret_cast<progs_statement *>(data + h->ofs_statements);
    progs.functions = reinterpret_cast<progs_function *>(data + h->ofs_functions);
    progs.globaldefs = reinterpret_cast<progs_def *>(data + h->ofs_globaldefs);
    progs.fielddefs = reinterpret_cast<progs_def *>(data + h->ofs_fielddefs);
    progs.strings = reinterpret_cast<const char *>(data + h->ofs_strings);
    progs.strings_size = h->num_strings;
    progs.num_statements = h->num_statements;
    progs.num_functions = h->num_functions;
    progs.num_globaldefs = h->num_globaldefs;
    progs.num_fielddefs = h->num_fielddefs;
    progs.num_globals = h->num_globals;
    progs.globals = reinterpret_cast<float *>(data + h->ofs_globals);
    progs.entity_fields = h->entity_fields;

    for (int i = 0; i < progs.num_statements; i++) {
        progs_statement &st = progs.statements[i];
        st.op = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(st.op)));
        st.a = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(st.a)));
        st.b = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(st.b)));
        st.c = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(st.c)));
    }
    for (int i = 0; i < progs.num_functions; i++) {
        // Only the 32-bit members are converted. The parameter sizes are left alone, which
        // CheckFunctions reads as they are.
        progs_function &f = progs.functions[i];
        f.first_statement = COM_FromLittle32(f.first_statement);
        f.parm_start = COM_FromLittle32(f.parm_start);
        f.locals = COM_FromLittle32(f.locals);
        f.name = COM_FromLittle32(f.name);
        f.file = COM_FromLittle32(f.file);
        f.num_parms = COM_FromLittle32(f.num_parms);
    }
    for (int i = 0; i < progs.num_globaldefs; i++) {
        progs_def &d = progs.globaldefs[i];
        d.type = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(d.type)));
        d.offset = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(d.offset)));
        d.name = COM_FromLittle32(d.name);
    }
    for (int i = 0; i < progs.num_fielddefs; i++) {
        progs_def &d = progs.fielddefs[i];
        d.type = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(d.type)));
        // The save flag belongs to globals only. A field carrying it is taken as a broken file,
        // and the record is cleared before the error as in RefuseFile.
        if (d.type & DEF_SAVEGLOBAL) {
            ClearProgram();
            Host_Error("PR_LoadProgs: pr_fielddefs[i].type & DEF_SAVEGLOBAL");
        }
        d.offset = static_cast<uint16_t>(COM_FromLittle16(static_cast<int16_t>(d.offset)));
        d.name = COM_FromLittle32(d.name);
        // CheckDefs has not run yet, so the name handle is tested here before it is used as an
        // offset.
        if (InStringBlock(d.name) && std::strcmp(progs.strings + d.name, "alpha") == 0)
            progs.has_alpha_field = 1;
    }
    auto *words = reinterpret_cast<int32_t *>(progs.globals);
    // Every global is converted as a 32-bit word whatever its type. This is right for floats too,
    // since only the order of the bytes changes.
    for (int i = 0; i < progs.num_globals; i++)
        words[i] = COM_FromLittle32(words[i]);

    // These checks compare operands, offsets and counts as numbers, so they must follow the
    // conversions above. They also use the counts already stored in the record.
    CheckStatements();
    CheckFunctions();
    CheckDefs(progs.globaldefs, progs.num_globaldefs, progs.num_globals, "global");
    CheckDefs(progs.fielddefs, progs.num_fielddefs, progs.entity_fields, "field");

    // Header plus 4 bytes per field, rounded up to a multiple of 8 so that entities laid end to
    // end stay aligned: 420 becomes 427 & ~7 = 424, and 424 stays 424.
    progs.edict_size = (EDICT_HEADER_SIZE + 4 * progs.entity_fields + 7) & ~7;

    // The hook is optional. It runs on a checked program whose entity size is known, but before
    // the optional offsets are looked up: they are still 0 from ClearProgram, so the hook cannot
    // rely on them.
    if (progs_fix_hooks.loaded)
        progs_fix_hooks.loaded();
    FindOptionalFields();
}

// A name of letters, digits and dots, else the standard one.
static void StoreName(const char *name) {
    // One unsuitable character rejects the whole name: "mods/a.dat" has a slash and becomes
    // "progs.dat". Null and empty names end the same way. The cast is needed because isalnum is
    // undefined for negative char values.
    bool usable = name && *name;
    for (const char *c = name; usable && *c; c++)
        usable = std::isalnum(static_cast<unsigned char>(*c)) || *c == '.';
    String_Copy(progs.name, usable ? name : "progs.dat", sizeof(progs.name));
}

void PR_LoadProgs(const char *name) {
    StoreName(name);
    // The stored name is loaded, not the argument, so a rejected name loads the standard file. If
    // that fails, the previous program is cleared before the error.
    auto *data = static_cast<uint8_t *>(COM_LoadToHunk(progs.name));
    if (!data) {
        ClearProgram();
        Host_Error("PR_LoadProgs: couldn't load \"%s\"", progs.name);
    }
    // The size comes from the file system's global for the file just found, so no other file may
    // be looked up between the load and this line.
    UseFile(data, fs_found_size);
}

void PR_LoadProgsFromMemory(const char *name, uint8_t *data, int size) {
    // The caller's buffer is used directly: it has to be writable, since UseFile converts it in
    // place, and must outlive the loaded program. The name serves only for the record and for
    // error texts here.
    StoreName(name);
    UseFile(data, size);
}
