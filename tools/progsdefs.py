"""Tables of the bytecode program file "progs.dat": header, records, types, opcodes and the
fixed system globals and entity fields that the engine reads and writes by position.

Layout (little-endian, every count and offset a signed 32-bit integer, offsets in bytes):
  header     15 integers: version, crc, then (offset, count) of the statements, global
             definitions, field definitions, functions, string block (count in bytes) and
             globals (count in 32-bit words), then the entity field word count
  statement  8 bytes: opcode, a, b, c (unsigned 16-bit each; branch distances signed)
  function   36 bytes: first_statement, parm_start, locals, profile, name, file, num_parms
             (int32 each), parm_size (8 bytes)
  definition 8 bytes: type (u16, bit 0x8000 saved global), offset (u16), name (int32)
"""

import struct

VERSION = 6
SYSTEM_CRC = 5927

HEADER = struct.Struct("<15i")
STATEMENT = struct.Struct("<4H")
FUNCTION = struct.Struct("<7i8B")
DEF = struct.Struct("<HHi")

# Header integer positions.
H_VERSION, H_CRC = 0, 1
LUMPS = ("statements", "globaldefs", "fielddefs", "functions", "strings", "globals")
LUMP_HEADER_INDEX = {name: 2 + 2 * i for i, name in enumerate(LUMPS)}   # offset; count is +1
LUMP_RECORD_SIZE = {"statements": STATEMENT.size, "globaldefs": DEF.size, "fielddefs": DEF.size,
                    "functions": FUNCTION.size, "strings": 1, "globals": 4}
H_ENTITY_FIELDS = 14

DEF_SAVEGLOBAL = 0x8000
MAX_PARMS = 8
MAX_BUILTIN = 79            # the engine's builtin table size
MAX_GLOBALS = 0x10000       # operands are 16-bit word indices

TYPES = ("void", "string", "float", "vector", "entity", "field", "function", "pointer")
TYPE_CODE = {name: code for code, name in enumerate(TYPES)}


def type_size(name):
    return 3 if name == "vector" else 1


# Global words below the system globals.
OFS_RESULT = 1              # words 1-3: return value of the last call
OFS_PARM0 = 4               # parameter n at word 4 + 3n
RESERVED_GLOBALS = 28

SYSTEM_GLOBALS = [
    (28, "self", "entity"), (29, "other", "entity"), (31, "time", "float"),
    (32, "frame_time", "float"), (33, "force_retouch", "float"), (34, "map_name", "string"),
    (35, "deathmatch", "float"), (36, "coop", "float"), (38, "server_flags", "float"),
    (39, "total_secrets", "float"), (40, "total_monsters", "float"),
    (41, "found_secrets", "float"), (42, "killed_monsters", "float"),
] + [(43 + i, f"parm{i + 1}", "float") for i in range(16)] + [
    (59, "dir_forward", "vector"), (62, "dir_up", "vector"), (65, "dir_right", "vector"),
    (68, "trace_all_solid", "float"), (69, "trace_start_solid", "float"),
    (70, "trace_fraction", "float"), (71, "trace_end", "vector"), (74, "trace_normal", "vector"),
    (77, "trace_dist", "float"), (78, "trace_entity", "entity"), (79, "trace_in_open", "float"),
    (80, "trace_in_water", "float"), (81, "message_entity", "entity"),
    (83, "start_frame_func", "function"), (84, "player_pre_think_func", "function"),
    (85, "player_post_think_func", "function"), (86, "client_kill_func", "function"),
    (87, "client_connect_func", "function"), (88, "put_client_in_server_func", "function"),
    (89, "client_disconnect_func", "function"), (90, "set_new_parms_func", "function"),
    (91, "set_change_parms_func", "function"),
]
SYSTEM_GLOBALS_END = 92     # first word the program may use freely (30, 37 and 82 are spare)

SYSTEM_FIELDS = [
    (0, "modelindex", "float"), (1, "absmin", "vector"), (4, "absmax", "vector"),
    (7, "local_time", "float"), (8, "movetype", "float"), (9, "solid", "float"),
    (10, "origin", "vector"), (13, "old_origin", "vector"), (16, "velocity", "vector"),
    (19, "angles", "vector"), (22, "angular_velocity", "vector"),
    (25, "punch_angles", "vector"), (28, "classname", "string"), (29, "model", "string"),
    (30, "frame", "float"), (31, "skin", "float"), (32, "effects", "float"),
    (33, "mins", "vector"), (36, "maxs", "vector"), (39, "size", "vector"),
    (42, "touch", "function"), (44, "think", "function"), (45, "blocked", "function"),
    (46, "next_think", "float"), (47, "ground_entity", "entity"), (48, "health", "float"),
    (49, "frags", "float"), (50, "weapon", "float"), (51, "weapon_model", "string"),
    (52, "weapon_frame", "float"), (53, "current_ammo", "float"), (54, "ammo_shells", "float"),
    (55, "ammo_nails", "float"), (56, "ammo_rockets", "float"), (57, "ammo_cells", "float"),
    (58, "items", "float"), (59, "take_damage", "float"), (60, "chain", "entity"),
    (61, "dead_flag", "float"), (62, "view_offset", "vector"), (65, "button0", "float"),
    (67, "button2", "float"), (68, "impulse", "float"), (69, "fix_angle", "float"),
    (70, "view_angles", "vector"), (73, "idealpitch", "float"), (74, "net_name", "string"),
    (75, "enemy", "entity"), (76, "flags", "float"), (77, "colormap", "float"),
    (78, "team", "float"), (80, "teleport_time", "float"), (81, "armor_type", "float"),
    (82, "armor_value", "float"), (83, "water_level", "float"), (84, "water_type", "float"),
    (85, "ideal_yaw", "float"), (86, "yaw_speed", "float"), (87, "aim_entity", "entity"),
    (88, "goal_entity", "entity"), (89, "spawnflags", "float"), (92, "damage_taken", "float"),
    (93, "damage_saved", "float"), (94, "damage_inflictor", "entity"), (95, "owner", "entity"),
    (96, "move_dir", "vector"), (99, "message", "string"), (100, "sounds", "float"),
]
SYSTEM_FIELDS_END = 101     # first field word the program may use freely (43, 66, 79, 90, 91 spare)

# Opcodes: (number, name, operand form, operand types). Forms: "abc" three value operands
# (c the result), "ab" source and target, "ac" operand and result, "a" one operand, "a?" an
# optional operand, "aj" operand and branch distance in b, "j" branch distance in a.
# Types: f float, v vector, s string, e entity, fld field, fn function, p pointer, * any.
_F, _V, _S, _E, _FLD, _FN, _P, _ANY = "float", "vector", "string", "entity", "field", "function", "pointer", "*"
OPCODES = [
    (0, "DONE", "a?", (_ANY,)),
    (1, "MUL_F", "abc", (_F, _F, _F)), (2, "MUL_V", "abc", (_V, _V, _F)),
    (3, "MUL_FV", "abc", (_F, _V, _V)), (4, "MUL_VF", "abc", (_V, _F, _V)),
    (5, "DIV", "abc", (_F, _F, _F)),
    (6, "ADD_F", "abc", (_F, _F, _F)), (7, "ADD_V", "abc", (_V, _V, _V)),
    (8, "SUB_F", "abc", (_F, _F, _F)), (9, "SUB_V", "abc", (_V, _V, _V)),
    (10, "EQ_F", "abc", (_F, _F, _F)), (11, "EQ_V", "abc", (_V, _V, _F)),
    (12, "EQ_S", "abc", (_S, _S, _F)), (13, "EQ_E", "abc", (_E, _E, _F)),
    (14, "EQ_FNC", "abc", (_FN, _FN, _F)),
    (15, "NE_F", "abc", (_F, _F, _F)), (16, "NE_V", "abc", (_V, _V, _F)),
    (17, "NE_S", "abc", (_S, _S, _F)), (18, "NE_E", "abc", (_E, _E, _F)),
    (19, "NE_FNC", "abc", (_FN, _FN, _F)),
    (20, "LE", "abc", (_F, _F, _F)), (21, "GE", "abc", (_F, _F, _F)),
    (22, "LT", "abc", (_F, _F, _F)), (23, "GT", "abc", (_F, _F, _F)),
    (24, "INDIRECT_F", "abc", (_E, _FLD, _F)), (25, "INDIRECT_V", "abc", (_E, _FLD, _V)),
    (26, "INDIRECT_S", "abc", (_E, _FLD, _S)), (27, "INDIRECT_ENT", "abc", (_E, _FLD, _E)),
    (28, "INDIRECT_FLD", "abc", (_E, _FLD, _FLD)), (29, "INDIRECT_FNC", "abc", (_E, _FLD, _FN)),
    (30, "ADDRESS", "abc", (_E, _FLD, _P)),
    (31, "STORE_F", "ab", (_F, _F)), (32, "STORE_V", "ab", (_V, _V)),
    (33, "STORE_S", "ab", (_S, _S)), (34, "STORE_ENT", "ab", (_E, _E)),
    (35, "STORE_FLD", "ab", (_FLD, _FLD)), (36, "STORE_FNC", "ab", (_FN, _FN)),
    (37, "STOREP_F", "ab", (_F, _P)), (38, "STOREP_V", "ab", (_V, _P)),
    (39, "STOREP_S", "ab", (_S, _P)), (40, "STOREP_ENT", "ab", (_E, _P)),
    (41, "STOREP_FLD", "ab", (_FLD, _P)), (42, "STOREP_FNC", "ab", (_FN, _P)),
    (43, "RETURN", "a?", (_ANY,)),
    (44, "NOT_F", "ac", (_F, _F)), (45, "NOT_V", "ac", (_V, _F)),
    (46, "NOT_S", "ac", (_S, _F)), (47, "NOT_ENT", "ac", (_E, _F)),
    (48, "NOT_FNC", "ac", (_FN, _F)),
    (49, "IF", "aj", (_ANY,)), (50, "IFNOT", "aj", (_ANY,)),
] + [(51 + n, f"CALL{n}", "a", (_FN,)) for n in range(9)] + [
    (60, "STATE", "ab", (_F, _FN)),
    (61, "GOTO", "j", ()),
    (62, "AND", "abc", (_F, _F, _F)), (63, "OR", "abc", (_F, _F, _F)),
    (64, "BITAND", "abc", (_F, _F, _F)), (65, "BITOR", "abc", (_F, _F, _F)),
]
OPCODE_BY_NAME = {name: (num, form, types) for num, name, form, types in OPCODES}
OPCODE_NAME = {num: name for num, name, _, _ in OPCODES}
OPCODE_FORM = {num: (form, types) for num, name, form, types in OPCODES}
NUM_OPCODES = len(OPCODES)  # 66: opcodes 0..65
BRANCHES = {"IF": "b", "IFNOT": "b", "GOTO": "a"}


# Statement fields that name global words for each opcode, with the operand's word width.
def operand_words(op):
    """{"a"|"b"|"c": width} of the operands of opcode op that are global word indices."""
    form, types = OPCODE_FORM[op]
    if OPCODE_NAME[op] in ("DONE", "RETURN"):
        return {"a": 3}     # the return value is copied as three words whatever its type
    slots = {"abc": "abc", "ab": "ab", "ac": "ac", "a": "a", "aj": "a", "j": ""}[form]
    return {slot: type_size(t) for slot, t in zip(slots, types)}


def crc16(data):
    """CRC-16/CCITT-FALSE (polynomial 0x1021, start 0xFFFF, no final xor), as the engine
    computes it over the whole program file."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc
