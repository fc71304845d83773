// Game simulation: the loaded bytecode program, its string handles and the entity record layout
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// The program file ("progs.dat"), little-endian, used in place after byte-order conversion.

inline constexpr int PROGS_VERSION = 6;
inline constexpr int PROGS_SYSTEM_CRC = 5927;  // checksum of the system globals and fields below

struct progs_header {
    int32_t version;
    int32_t crc;
    int32_t ofs_statements, num_statements;
    int32_t ofs_globaldefs, num_globaldefs;
    int32_t ofs_fielddefs, num_fielddefs;
    int32_t ofs_functions, num_functions;
    int32_t ofs_strings, num_strings;  // bytes
    int32_t ofs_globals, num_globals;  // 32-bit words
    int32_t entity_fields;             // words of every entity's field area
};
static_assert(sizeof(progs_header) == 60);

// Operands are global word indices; the jumps' distances are signed statement counts.
struct progs_statement {
    uint16_t op;
    uint16_t a, b, c;
};
static_assert(sizeof(progs_statement) == 8);

inline constexpr int PROGS_MAX_PARMS = 8;

struct progs_function {
    int32_t first_statement;  // -n: builtin number n
    int32_t parm_start;       // first global word of the locals, where the parameters land
    int32_t locals;           // local words, parameters included
    int32_t profile;          // statements run in this function (kept by the interpreter)
    int32_t name;             // string handles
    int32_t file;
    int32_t num_parms;
    uint8_t parm_size[PROGS_MAX_PARMS];  // words of each parameter: 1, or 3 for a vector
};
static_assert(sizeof(progs_function) == 36);

inline constexpr uint16_t DEF_SAVEGLOBAL = 0x8000;  // a global that save games write

// A global or field definition.
struct progs_def {
    uint16_t type;    // type code, with DEF_SAVEGLOBAL
    uint16_t offset;  // global word index, or field word index
    int32_t name;
};
static_assert(sizeof(progs_def) == 8);

enum progs_type : int {
    TYPE_VOID = 0,
    TYPE_STRING = 1,
    TYPE_FLOAT = 2,
    TYPE_VECTOR = 3,
    TYPE_ENTITY = 4,
    TYPE_FIELD = 5,
    TYPE_FUNCTION = 6,
    TYPE_POINTER = 7,
};
// Words of a value of a type code (the save bit ignored); codes beyond the table count as one.
inline int PR_TypeWords(int type) {
    return (type & ~DEF_SAVEGLOBAL) == TYPE_VECTOR ? 3 : 1;
}

// ---------------------------------------------------------------------------------------------
// Values held by global words and entity fields.

using PR_StringHandle = int32_t;  // >= 0: offset into the string block; < 0: ~slot of the engine strings
using PR_EntityHandle = int32_t;  // entity number x edict size; 0 is the world
using PR_FunctionNumber = int32_t;

// Global words below the system globals.
inline constexpr int OFS_NULL = 0;
inline constexpr int OFS_RETURN = 1;  // words 1-3: the value of the last call
inline constexpr int OFS_PARM0 = 4;   // parameter n at word 4 + 3n
inline constexpr int OFS_PARM_WORDS = 3;
inline constexpr int OFS_SYSTEM_GLOBALS = 28;

// The system globals: global words 0..91 by fixed position.
struct progs_system_globals {
    int32_t null_word;
    float return_value[3];
    float parms[PROGS_MAX_PARMS][3];
    PR_EntityHandle self;  // 28
    PR_EntityHandle other;
    int32_t spare30;
    float time;  // 31
    float frame_time;
    float force_retouch;
    PR_StringHandle map_name;
    float deathmatch;
    float coop;
    int32_t spare37;
    float server_flags;  // 38
    float total_secrets;
    float total_monsters;
    float found_secrets;
    float killed_monsters;
    float parm[16];  // 43-58: parm1 .. parm16
    float dir_forward[3];  // 59
    float dir_up[3];
    float dir_right[3];
    float trace_all_solid;  // 68
    float trace_start_solid;
    float trace_fraction;
    float trace_end[3];
    float trace_normal[3];
    float trace_dist;  // 77
    PR_EntityHandle trace_entity;
    float trace_in_open;
    float trace_in_water;
    PR_EntityHandle message_entity;  // 81
    int32_t spare82;
    PR_FunctionNumber start_frame_func;  // 83
    PR_FunctionNumber player_pre_think_func;
    PR_FunctionNumber player_post_think_func;
    PR_FunctionNumber client_kill_func;
    PR_FunctionNumber client_connect_func;
    PR_FunctionNumber put_client_in_server_func;
    PR_FunctionNumber client_disconnect_func;
    PR_FunctionNumber set_new_parms_func;
    PR_FunctionNumber set_change_parms_func;  // 91
};
inline constexpr int PROGS_SYSTEM_GLOBAL_WORDS = 92;
static_assert(sizeof(progs_system_globals) == 4 * PROGS_SYSTEM_GLOBAL_WORDS);
static_assert(offsetof(progs_system_globals, self) == 4 * 28);
static_assert(offsetof(progs_system_globals, time) == 4 * 31);
static_assert(offsetof(progs_system_globals, server_flags) == 4 * 38);
static_assert(offsetof(progs_system_globals, parm) == 4 * 43);
static_assert(offsetof(progs_system_globals, dir_forward) == 4 * 59);
static_assert(offsetof(progs_system_globals, trace_all_solid) == 4 * 68);
static_assert(offsetof(progs_system_globals, trace_dist) == 4 * 77);
static_assert(offsetof(progs_system_globals, message_entity) == 4 * 81);
static_assert(offsetof(progs_system_globals, start_frame_func) == 4 * 83);

// The system entity fields: the first 101 words of every field area, by fixed position.
struct edict_fields {
    float modelindex;  // 0
    float absmin[3];
    float absmax[3];
    float local_time;  // 7
    float movetype;
    float solid;
    float origin[3];  // 10
    float old_origin[3];
    float velocity[3];
    float angles[3];  // 19
    float angular_velocity[3];
    float punch_angles[3];
    PR_StringHandle classname;  // 28
    PR_StringHandle model;
    float frame;  // 30
    float skin;
    float effects;
    float mins[3];  // 33
    float maxs[3];
    float size[3];
    PR_FunctionNumber touch;  // 42
    int32_t spare43;
    PR_FunctionNumber think;  // 44
    PR_FunctionNumber blocked;
    float next_think;  // 46
    PR_EntityHandle ground_entity;
    float health;  // 48
    float frags;
    float weapon;
    PR_StringHandle weapon_model;  // 51
    float weapon_frame;
    float current_ammo;
    float ammo_shells;
    float ammo_nails;
    float ammo_rockets;
    float ammo_cells;  // 57
    float items;
    float take_damage;
    PR_EntityHandle chain;  // 60
    float dead_flag;
    float view_offset[3];  // 62
    float button0;  // 65
    int32_t spare66;
    float button2;  // 67
    float impulse;
    float fix_angle;
    float view_angles[3];  // 70
    float idealpitch;  // 73
    PR_StringHandle net_name;
    PR_EntityHandle enemy;
    float flags;  // 76
    float colormap;
    float team;
    int32_t spare79;
    float teleport_time;  // 80
    float armor_type;
    float armor_value;
    float water_level;
    float water_type;
    float ideal_yaw;  // 85
    float yaw_speed;
    PR_EntityHandle aim_entity;
    PR_EntityHandle goal_entity;
    float spawnflags;  // 89
    int32_t spare90;
    int32_t spare91;
    float damage_taken;  // 92
    float damage_saved;
    PR_EntityHandle damage_inflictor;
    PR_EntityHandle owner;  // 95
    float move_dir[3];
    PR_StringHandle message;  // 99
    float sounds;             // 100
};
inline constexpr int PROGS_SYSTEM_FIELD_WORDS = 101;
static_assert(sizeof(edict_fields) == 4 * PROGS_SYSTEM_FIELD_WORDS);
static_assert(offsetof(edict_fields, classname) == 4 * 28);
static_assert(offsetof(edict_fields, touch) == 4 * 42);
static_assert(offsetof(edict_fields, think) == 4 * 44);
static_assert(offsetof(edict_fields, chain) == 4 * 60);
static_assert(offsetof(edict_fields, button0) == 4 * 65);
static_assert(offsetof(edict_fields, button2) == 4 * 67);
static_assert(offsetof(edict_fields, net_name) == 4 * 74);
static_assert(offsetof(edict_fields, teleport_time) == 4 * 80);
static_assert(offsetof(edict_fields, damage_taken) == 4 * 92);
static_assert(offsetof(edict_fields, message) == 4 * 99);

// Bits of the flags field, which the VM and the physics test.
inline constexpr int FL_FLY = 1;
inline constexpr int FL_SWIM = 2;
inline constexpr int FL_MONSTER = 0x20;
inline constexpr int FL_NOTARGET = 0x80;
inline constexpr int FL_ITEM = 0x100;
inline constexpr int FL_ONGROUND = 0x200;
inline constexpr int FL_PARTIALGROUND = 0x400;
inline constexpr int FL_WATERJUMP = 0x800;

// A float field read as an integer, defined for every value (NaN and huge values saturate;
// NaN counts as the lowest).
inline int32_t SV_FieldInt(float value) {
    if (!(value > -2147483648.0f && value < 2147483648.0f))
        return value > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(value);
}

// ---------------------------------------------------------------------------------------------
// The entity record: the engine part, then the program's field area.

// Links of the world's area-node lists; prev null while the entity is not linked.
struct area_link {
    area_link *prev, *next;
};

// The state sent as an entity's baseline.
struct entity_baseline {
    float origin[3];
    float angles[3];
    int modelindex;
    int frame;
    int colormap;
    int skin;
    int effects;
    uint8_t alpha;
};

inline constexpr int EDICT_MAX_LEAFS = 32;

// The engine part (`edict_header`); every record is the edict size long and its field area
// starts at sizeof(edict). The records lie in one array of the server's (sv.edicts).
struct edict {
    int32_t free;
    area_link area;
    int32_t num_leafs;  // EDICT_MAX_LEAFS + 1: more than fit
    int32_t leafnums[EDICT_MAX_LEAFS];
    entity_baseline baseline;
    uint8_t alpha;  // 0 unset, 1 invisible, v: opacity (v - 1) / 254
    int32_t send_interval;
    float free_time;
};
using edict_header = edict;
inline constexpr int EDICT_HEADER_SIZE = static_cast<int>(sizeof(edict));
static_assert(EDICT_HEADER_SIZE % 8 == 0);

// The field area of a record, as the system fields or as words.
inline edict_fields *ED_Fields(edict *e) {
    return reinterpret_cast<edict_fields *>(reinterpret_cast<uint8_t *>(e) + EDICT_HEADER_SIZE);
}
inline int32_t *ED_FieldWords(edict *e) {
    return reinterpret_cast<int32_t *>(reinterpret_cast<uint8_t *>(e) + EDICT_HEADER_SIZE);
}

// ---------------------------------------------------------------------------------------------
// The loaded program.

// Texts registered by the engine (setting values, model names, hunk blocks of entity text);
// the table does not own them.
struct engine_string_table {
    const char **slots;  // zone memory
    int used;
    int capacity;  // grows by ENGINE_STRING_GROWTH
};
inline constexpr int ENGINE_STRING_GROWTH = 256;

// Byte offsets in the field area of fields found by name; 0 when the program has none.
struct progs_optional_fields {
    int gravity;
    int attack_finished;
    int items2;
    int ammo_shells1, ammo_nails1, ammo_lava_nails, ammo_rockets1, ammo_multi_rockets, ammo_cells1, ammo_plasma;
    int alpha;
    int idealpitch, pitch_speed;
    int frags, flags;
};

// State of the engine's compatibility fixes, decided at every load.
struct progs_fix_state {
    int impulse12_override;  // the engine supplies the previous-weapon command
    int impulse12_support;   // the program handles impulse 12 itself
    int fish_count_flag;

    // Coop kill credit: the function "Killed" or null; a pending credit returns at credit_depth.
    const progs_function *killed_function;
    int credit_depth;  // 0: none pending
    float *credit_frags;
    int credit_value;
    // Spawn protection: the function "PutClientInServer" or null.
    const progs_function *put_client_function;
    // Key hook: the function "key_touch" or null, and the saved key (key_depth non-zero).
    const progs_function *key_touch_function;
    int key_depth;
    PR_EntityHandle key_entity;
    int key_solid;
    PR_StringHandle key_model;
    int key_modelindex;
};

struct progs_state {
    char name[64];
    uint8_t *file;  // the whole file in the hunk
    int file_size;
    const progs_header *header;
    progs_statement *statements;
    progs_function *functions;
    progs_def *globaldefs;
    progs_def *fielddefs;
    float *globals;  // the global words, also read as int32_t
    int num_statements, num_functions, num_globaldefs, num_fielddefs, num_globals;
    const char *strings;
    int strings_size;
    int entity_fields;
    uint16_t crc;   // CRC-16 of the file as loaded
    int edict_size; // bytes of every entity record
    engine_string_table engine_strings;
    progs_optional_fields optional;
    int has_alpha_field;  // a field named "alpha" exists
    progs_fix_state fixes;
};
extern progs_state progs;

// The system globals over the loaded program's global words.
inline progs_system_globals *PR_Globals() {
    return reinterpret_cast<progs_system_globals *>(progs.globals);
}
inline int32_t *PR_GlobalWords() {
    return reinterpret_cast<int32_t *>(progs.globals);
}
inline edict *PR_EdictOfHandle(edict *first, PR_EntityHandle handle) {
    return reinterpret_cast<edict *>(reinterpret_cast<uint8_t *>(first) + handle);
}

// Where the compatibility fixes join the loader and the interpreter. Installed by the fixes'
// owner; a null hook is skipped. They outlive program loads.
struct Progs_Fix_Hooks {
    void (*loaded)();  // after the program is in place, before the optional fields are found
    void (*entering_put_client)();  // before "PutClientInServer" is entered
    void (*entered)(const progs_function *function);  // "Killed" or "key_touch" has its parameters
    void (*leaving)();  // a function returns at fixes.credit_depth
};
extern Progs_Fix_Hooks progs_fix_hooks;

// The VM module (owner of the game-rule settings and the VM commands).
struct cvar;
extern cvar deathmatch;
extern cvar *const progs_cvars[];
void PR_Init();
// Runs the game logic's client-disconnect function with self set to the entity (restored after).
void PR_RunClientDisconnect(edict *entity);

// Loads and checks the program file (the name falls back to "progs.dat"); failures are
// recoverable errors.
void PR_LoadProgs(const char *name);
// The same over a file already in memory, which must outlive the program (a hunk block).
void PR_LoadProgsFromMemory(const char *name, uint8_t *data, int size);

// Handles and texts.
const char *PR_GetString(PR_StringHandle handle);  // never null
PR_StringHandle PR_RegisterEngineString(const char *text);
PR_StringHandle PR_AllocEngineString(int size, char **text);
PR_StringHandle PR_AllocEngineStringSized(int size);

// Look-ups by whole name, case-sensitive, first in file order.
progs_def *ED_FindFieldDef(const char *name);
progs_def *ED_FindGlobalDef(const char *name);
progs_def *ED_FieldAtOffset(int offset);   // the field definition with this word offset
progs_def *ED_GlobalAtOffset(int offset);  // the global definition with this word index
progs_function *PR_LookupFunction(const char *name);
progs_function *PR_FindScriptFunction(const char *name);
inline constexpr int FUNCTION_MATCH_CASELESS = 1;
inline constexpr int FUNCTION_MATCH_SKIP_BUILTINS = 2;
inline constexpr int FUNCTION_MATCH_NO_PARMS = 4;
inline constexpr int FUNCTION_MATCH_WHOLE = 8;
progs_function *PR_FindFunctionMatch(int *index, const char *text, int options);
int ED_FieldByteOffset(const char *name);

// Texts of a value of a type (static 512-byte buffers, one per form); an entity value names
// an entity number below num_edicts.
const char *PR_ValueSaveText(int type, const int32_t *value);
const char *PR_ValueDisplayText(int type, const int32_t *value);
