"""Writer of program files: an assembled program to the bytes of "progs.dat", optionally
damaged for the loader's tests, and the JSON manifest of what the file holds.

The lumps follow the 60-byte header in this order, each starting on a 4-byte boundary:
string block, statements, functions, global definitions, field definitions, globals. The
string block is never last: the loader wants it to end before the end of the file.
"""

from dataclasses import dataclass

from progsdefs import (BRANCHES, DEF, DEF_SAVEGLOBAL, FUNCTION, H_CRC, H_ENTITY_FIELDS,
                       H_VERSION, HEADER, LUMP_HEADER_INDEX, LUMP_RECORD_SIZE, LUMPS,
                       MAX_BUILTIN, MAX_GLOBALS, MAX_PARMS, NUM_OPCODES, OPCODE_NAME,
                       STATEMENT, SYSTEM_CRC, SYSTEM_GLOBALS_END, TYPE_CODE, VERSION, crc16,
                       operand_words)

FILE_ORDER = ("strings", "statements", "functions", "globaldefs", "fielddefs", "globals")


class ProgsError(ValueError):
    pass


class StringPool:
    """The string block: offset 0 holds the empty text; equal texts share one place."""

    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {"": 0}

    def add(self, text, where=None):
        if text in self.offsets:
            return self.offsets[text]
        try:
            raw = text.encode("latin-1")
        except UnicodeEncodeError:
            raise ProgsError(f"{where or 'string'}: {text!r} holds a character above 255")
        if b"\0" in raw:
            raise ProgsError(f"{where or 'string'}: {text!r} holds a NUL byte")
        offset = len(self.data)
        self.data += raw + b"\0"
        self.offsets[text] = offset
        return offset


@dataclass
class Def:
    type: int           # type code, with DEF_SAVEGLOBAL for a saved global
    offset: int
    name: str


@dataclass
class Function:
    first_statement: int
    parm_start: int
    locals: int
    name: str
    file: str
    parm_size: list


@dataclass
class Program:
    statements: list
    functions: list
    globaldefs: list
    fielddefs: list
    strings: StringPool
    globals: bytes
    entity_fields: int
    info: dict
    system_globaldefs: int = 1
    system_fielddefs: int = 1

    @property
    def num_globals(self):
        return len(self.globals) // 4


def _per_lump_damage():
    kinds = {}
    for lump in LUMPS:
        unit = "bytes" if lump == "strings" else "words" if lump == "globals" else "records"
        kinds[f"{lump}-offset-negative"] = f"the {lump} offset is -4"
        kinds[f"{lump}-offset-past-end"] = f"the {lump} offset lies 4 bytes beyond the end of the file"
        kinds[f"{lump}-count-negative"] = f"the {lump} count is -1"
        kinds[f"{lump}-count-past-end"] = (f"the {lump} count reaches one of its {unit} beyond "
                                           f"the end of the file")
        kinds[f"{lump}-count-huge"] = (f"the {lump} count is 0x7FFFFFFF (its size or its end "
                                       f"overflows 32 bits)")
    return kinds


DAMAGE = {
    "wrong-version": "the version is 7",
    "wrong-checksum": "the header's system checksum is 5928",
    "short-header": "the file ends inside the 60-byte header (40 bytes)",
    "truncated": "the file ends in the middle of the globals, the last lump",
    **_per_lump_damage(),
    "strings-at-end-of-file": "the string block is the last lump and ends exactly at the end "
                              "of the file",
    "strings-unterminated": "the last byte of the string block is 'x', not NUL",
    "strings-empty": "the string block is 0 bytes long (no empty text at offset 0)",
    "globals-count-short": f"the globals count is {SYSTEM_GLOBALS_END - 1}: the system globals "
                           f"do not fit",
    "entity-fields-negative": "the entity field count is -1",
    "entity-fields-short": "the entity field count is one word short of the last field "
                           "definition",
    "entity-fields-huge": "the entity field count is 0x7FFFFFFF (the entity size overflows)",
    "statement-bad-opcode": f"the target function's first statement has opcode {NUM_OPCODES}",
    "statement-operand-a-past-end": "the first statement using operand a names the word "
                                    "just past the globals",
    "statement-operand-b-past-end": "the first statement using operand b names the word "
                                    "just past the globals",
    "statement-operand-c-past-end": "the first statement using operand c names the word "
                                    "just past the globals",
    "statement-vector-operand-at-end": "the first statement with a three-word operand names "
                                       "the last global word with it",
    "statement-branch-before-start": "the first branch jumps to statement -1",
    "statement-branch-past-end": "the first branch jumps to the statement just past the last",
    "function-first-statement-past-end": "the target function's first statement is the "
                                         "statement count",
    "function-builtin-out-of-range": f"the target function is builtin {MAX_BUILTIN}, past "
                                     f"the engine's table",
    "function-first-statement-int-min": "the target function's first statement is -2^31 "
                                        "(its builtin number overflows)",
    "function-parm-start-negative": "the target function's parm_start is -1",
    "function-parm-start-past-end": "the target function's parm_start is the globals count",
    "function-locals-negative": "the target function's locals count is -1",
    "function-locals-past-end": "the target function's locals reach one word past the globals",
    "function-num-parms-negative": "the target function's parameter count is -1",
    "function-num-parms-too-many": f"the target function has {MAX_PARMS + 1} parameters",
    "function-parm-size-too-large": "the target function's first parameter is 4 words, more "
                                    "than a parameter slot",
    "function-parms-exceed-locals": "the target function's parameters are one word more than "
                                    "its locals",
    "function-name-past-end": "the target function's name is the string block size",
    "function-name-negative": "the target function's name is -1",
    "function-file-past-end": "the target function's file name lies 10 bytes past the block",
    "globaldef-offset-past-end": "the target global definition's offset is the globals count",
    "globaldef-vector-past-end": "the target vector global's offset leaves only two words",
    "globaldef-name-past-end": "the target global definition's name is the string block size",
    "globaldef-name-negative": "the target global definition's name is -1",
    "globaldef-bad-type": "the target global definition's type code is 9",
    "fielddef-offset-past-end": "the target field definition's offset is the entity field count",
    "fielddef-vector-past-end": "the target vector field's offset leaves only two words",
    "fielddef-name-past-end": "the target field definition's name is the string block size",
    "fielddef-name-negative": "the target field definition's name is -1",
    "fielddef-bad-type": "the target field definition's type code is 9",
    "fielddef-saveglobal": "the target field definition's type has the saved-global bit",
}


class _Records:
    """The program as mutable records, so that damage can change any of them."""

    def __init__(self, program):
        s = program.strings.offsets
        self.program = program
        self.statements = [list(st) for st in program.statements]
        self.functions = [[f.first_statement, f.parm_start, f.locals, 0, s[f.name], s[f.file],
                           len(f.parm_size), (list(f.parm_size) + [0] * MAX_PARMS)[:MAX_PARMS]]
                          for f in program.functions]
        self.globaldefs = [[d.type, d.offset, s[d.name]] for d in program.globaldefs]
        self.fielddefs = [[d.type, d.offset, s[d.name]] for d in program.fielddefs]
        self.strings = bytearray(program.strings.data)
        self.globals = bytearray(program.globals)
        self.entity_fields = program.entity_fields

    def lump(self, name):
        if name == "strings":
            return bytes(self.strings)
        if name == "globals":
            return bytes(self.globals)
        if name == "statements":
            return b"".join(STATEMENT.pack(*st) for st in self.statements)
        if name == "functions":
            return b"".join(FUNCTION.pack(*f[:7], *f[7]) for f in self.functions)
        table = self.globaldefs if name == "globaldefs" else self.fielddefs
        return b"".join(DEF.pack(t, o, n) for t, o, n in table)

    def count(self, name):
        return {"strings": len(self.strings), "globals": len(self.globals) // 4,
                "statements": len(self.statements), "functions": len(self.functions),
                "globaldefs": len(self.globaldefs), "fielddefs": len(self.fielddefs)}[name]


def _function_target(program, target, kind, need_params=False):
    names = [f.name for f in program.functions]
    if target is not None:
        if target not in names[1:]:
            raise ProgsError(f"damage {kind}: no function {target!r}")
        index = names.index(target, 1)
        fn = program.functions[index]
        if fn.first_statement < 0 and kind.startswith("statement-"):
            raise ProgsError(f"damage {kind}: {target!r} is a builtin")
        if need_params and not fn.parm_size:
            raise ProgsError(f"damage {kind}: {target!r} has no parameters")
        return index
    for index, fn in enumerate(program.functions[1:], 1):
        if fn.first_statement >= 0 and (fn.parm_size or not need_params):
            return index
    raise ProgsError(f"damage {kind}: the program has no bytecode function"
                     + (" with parameters" if need_params else ""))


def _def_target(program, table, first_user, target, kind, vector=False):
    defs = program.globaldefs if table == "globaldefs" else program.fielddefs
    wanted = TYPE_CODE["vector"]
    if target is not None:
        for index, d in enumerate(defs[1:], 1):
            if d.name == target:
                if vector and d.type & ~DEF_SAVEGLOBAL != wanted:
                    raise ProgsError(f"damage {kind}: {target!r} is not a vector")
                return index
        raise ProgsError(f"damage {kind}: no definition {target!r}")
    order = list(range(first_user, len(defs))) + list(range(1, first_user))
    for index in order:
        if not vector or defs[index].type & ~DEF_SAVEGLOBAL == wanted:
            return index
    raise ProgsError(f"damage {kind}: no definition to damage")


def _statement_target(rec, program, target, kind, test):
    start = 1
    if target is not None:
        start = program.functions[_function_target(program, target, kind)].first_statement
    for index in range(start, len(rec.statements)):
        op = rec.statements[index][0]
        if op < NUM_OPCODES and test(op):
            return index
    raise ProgsError(f"damage {kind}: no statement to damage")


def _damage_records(rec, kind, target):
    """Applies damage that changes records; returns what was hit."""
    program = rec.program
    hit = {}
    num_globals = rec.count("globals")
    if kind.startswith("statement-"):
        slot = "abc".index(kind[18]) if kind.startswith("statement-operand-") else None
        if kind == "statement-bad-opcode":
            fn = program.functions[_function_target(program, target, kind)]
            index = fn.first_statement
            rec.statements[index][0] = NUM_OPCODES
        elif slot is not None:
            if num_globals >= MAX_GLOBALS:
                raise ProgsError(f"damage {kind}: every 16-bit word index is a global")
            name = "abc"[slot]
            index = _statement_target(rec, program, target, kind,
                                      lambda op: name in operand_words(op))
            rec.statements[index][1 + slot] = num_globals
        elif kind == "statement-vector-operand-at-end":
            index = _statement_target(rec, program, target, kind,
                                      lambda op: 3 in operand_words(op).values())
            op = rec.statements[index][0]
            slot = "abc".index([s for s, w in operand_words(op).items() if w == 3][0])
            rec.statements[index][1 + slot] = num_globals - 1
        else:
            index = _statement_target(rec, program, target, kind,
                                      lambda op: OPCODE_NAME[op] in BRANCHES)
            op = rec.statements[index][0]
            slot = "abc".index(BRANCHES[OPCODE_NAME[op]])
            goal = -1 if kind == "statement-branch-before-start" else len(rec.statements)
            distance = goal - index
            if not -0x8000 <= distance <= 0x7FFF:
                raise ProgsError(f"damage {kind}: the distance does not fit 16 bits")
            rec.statements[index][1 + slot] = distance & 0xFFFF
        hit["statement"] = index
        if slot is not None:
            hit["operand"] = "abc"[slot]
    elif kind.startswith("function-"):
        need_params = kind in ("function-parm-size-too-large", "function-parms-exceed-locals")
        index = _function_target(program, target, kind, need_params)
        f = rec.functions[index]
        if kind == "function-first-statement-past-end":
            f[0] = len(rec.statements)
        elif kind == "function-builtin-out-of-range":
            f[0] = -MAX_BUILTIN
        elif kind == "function-first-statement-int-min":
            f[0] = -0x80000000
        elif kind == "function-parm-start-negative":
            f[1] = -1
        elif kind == "function-parm-start-past-end":
            f[1] = num_globals
            f[2] = max(f[2], 1)
        elif kind == "function-locals-negative":
            f[2] = -1
        elif kind == "function-locals-past-end":
            f[2] = num_globals - f[1] + 1
        elif kind == "function-num-parms-negative":
            f[6] = -1
        elif kind == "function-num-parms-too-many":
            f[6] = MAX_PARMS + 1
            f[7] = [1] * MAX_PARMS
        elif kind == "function-parm-size-too-large":
            f[7][0] = 4
        elif kind == "function-parms-exceed-locals":
            f[2] = sum(f[7][:f[6]]) - 1
        elif kind == "function-name-past-end":
            f[4] = len(rec.strings)
        elif kind == "function-name-negative":
            f[4] = -1
        elif kind == "function-file-past-end":
            f[5] = len(rec.strings) + 10
        hit["function"] = program.functions[index].name
        hit["function_number"] = index
    elif kind.startswith(("globaldef-", "fielddef-")):
        table = kind.split("-", 1)[0] + "s"
        first_user = program.system_globaldefs if table == "globaldefs" else program.system_fielddefs
        index = _def_target(program, table, first_user, target, kind, "-vector-" in kind)
        d = getattr(rec, table)[index]
        end = num_globals if table == "globaldefs" else rec.entity_fields
        if kind.endswith("-offset-past-end"):
            d[1] = end
        elif kind.endswith("-vector-past-end"):
            d[1] = end - 2
        elif kind.endswith("-name-past-end"):
            d[2] = len(rec.strings)
        elif kind.endswith("-name-negative"):
            d[2] = -1
        elif kind.endswith("-bad-type"):
            d[0] = (d[0] & DEF_SAVEGLOBAL) | 9
        elif kind == "fielddef-saveglobal":
            d[0] |= DEF_SAVEGLOBAL
        if not 0 <= d[1] <= 0xFFFF:
            raise ProgsError(f"damage {kind}: offset {d[1]} does not fit 16 bits")
        hit["definition"] = getattr(program, table)[index].name
        hit["definition_index"] = index
    elif kind == "strings-unterminated":
        rec.strings[-1] = ord("x")
    return hit


def program_bytes(program, damage=None, target=None):
    """Returns (file bytes, what the damage hit) for an assembled program."""
    if damage is not None and damage not in DAMAGE:
        raise ProgsError(f"unknown damage {damage!r}")
    rec = _Records(program)
    hit = _damage_records(rec, damage, target) if damage else {}

    order = list(FILE_ORDER)
    if damage == "strings-at-end-of-file":
        order.remove("strings")
        order.append("strings")
    body = bytearray()
    header = [0] * 15
    header[H_VERSION] = VERSION
    header[H_CRC] = SYSTEM_CRC
    header[H_ENTITY_FIELDS] = rec.entity_fields
    for name in order:
        body += b"\0" * (-len(body) % 4)
        header[LUMP_HEADER_INDEX[name]] = HEADER.size + len(body)
        header[LUMP_HEADER_INDEX[name] + 1] = rec.count(name)
        body += rec.lump(name)
    size = HEADER.size + len(body)

    for lump in LUMPS:
        at = LUMP_HEADER_INDEX[lump]
        unit = LUMP_RECORD_SIZE[lump]
        if damage == f"{lump}-offset-negative":
            header[at] = -4
        elif damage == f"{lump}-offset-past-end":
            header[at] = size + 4
        elif damage == f"{lump}-count-negative":
            header[at + 1] = -1
        elif damage == f"{lump}-count-past-end":
            header[at + 1] = (size - header[at]) // unit + 1
        elif damage == f"{lump}-count-huge":
            header[at + 1] = 0x7FFFFFFF
    if damage == "wrong-version":
        header[H_VERSION] = VERSION + 1
    elif damage == "wrong-checksum":
        header[H_CRC] = SYSTEM_CRC + 1
    elif damage == "strings-empty":
        header[LUMP_HEADER_INDEX["strings"] + 1] = 0
    elif damage == "globals-count-short":
        header[LUMP_HEADER_INDEX["globals"] + 1] = SYSTEM_GLOBALS_END - 1
    elif damage == "entity-fields-negative":
        header[H_ENTITY_FIELDS] = -1
    elif damage == "entity-fields-short":
        header[H_ENTITY_FIELDS] = max(d[1] for d in rec.fielddefs)
    elif damage == "entity-fields-huge":
        header[H_ENTITY_FIELDS] = 0x7FFFFFFF

    data = HEADER.pack(*header) + bytes(body)
    if damage == "short-header":
        data = data[:40]
    elif damage == "truncated":
        data = data[:len(data) - len(rec.globals) // 2]
    if damage:
        hit["kind"] = damage
    return data, hit


def manifest(program, data, damage=None):
    """What the file holds and where: the header, every global and field definition, every
    function's number and first statement, and the string offsets."""
    out = {"size": len(data), "checksum": crc16(data)}
    if len(data) >= HEADER.size:
        h = HEADER.unpack_from(data)
        out["version"], out["crc"] = h[H_VERSION], h[H_CRC]
        out["lumps"] = {lump: {"offset": h[LUMP_HEADER_INDEX[lump]],
                               "count": h[LUMP_HEADER_INDEX[lump] + 1]} for lump in LUMPS}
        out["entity_fields"] = h[H_ENTITY_FIELDS]
    out["num_globals"] = program.num_globals
    out["num_statements"] = len(program.statements)
    out["globals"] = program.info["globals"]
    out["fields"] = program.info["fields"]
    out["functions"] = program.info["functions"]
    out["strings"] = dict(program.strings.offsets)
    out["damage"] = damage or None
    return out
