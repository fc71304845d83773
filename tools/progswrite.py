"""Writer of program files: an assembled program to the bytes of "progs.dat", optionally
damaged for the loader's tests, and the JSON manifest of what the file holds.

The lumps follow the 60-byte header in this order, each starting on a 4-byte boundary:
string block, statements, functions, global definitions, field definitions, globals. The
string block is never last: the loader wants it to end before the end of the file.
"""

import types
from dataclasses import dataclass

import makerutil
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


DAMAGE = makerutil.DamageKinds(ProgsError)


# Stages: "records" changes the program's records (w.rec) at a target (w.target, or the first
# that fits) and notes what it hit (w.hit); "order" the order of the lumps (w.order); "header"
# the header's words (w.header, with w.size the file size); "file" the finished file (w.data).
@DAMAGE("wrong-version", "the version is 7", "header")
def _wrong_version(w):
    w.header[H_VERSION] = VERSION + 1


@DAMAGE("wrong-checksum", "the header's system checksum is 5928", "header")
def _wrong_checksum(w):
    w.header[H_CRC] = SYSTEM_CRC + 1


@DAMAGE("short-header", "the file ends inside the 60-byte header (40 bytes)", "file")
def _short_header(w):
    w.data = w.data[:40]


@DAMAGE("truncated", "the file ends in the middle of the globals, the last lump", "file")
def _truncated(w):
    w.data = w.data[:len(w.data) - len(w.rec.globals) // 2]


def _lump_damage(lump):
    at = LUMP_HEADER_INDEX[lump]
    unit = "bytes" if lump == "strings" else "words" if lump == "globals" else "records"
    size = LUMP_RECORD_SIZE[lump]
    rows = (
        ("offset-negative", f"the {lump} offset is -4", 0, lambda w: -4),
        ("offset-past-end", f"the {lump} offset lies 4 bytes beyond the end of the file", 0,
         lambda w: w.size + 4),
        ("count-negative", f"the {lump} count is -1", 1, lambda w: -1),
        ("count-past-end", f"the {lump} count reaches one of its {unit} beyond the end of the file",
         1, lambda w: (w.size - w.header[at]) // size + 1),
        ("count-huge", f"the {lump} count is 0x7FFFFFFF (its size or its end overflows 32 bits)",
         1, lambda w: 0x7FFFFFFF),
    )
    for suffix, text, word, value in rows:
        def write(w, word=word, value=value):
            w.header[at + word] = value(w)
        DAMAGE(f"{lump}-{suffix}", text, "header")(write)


for _lump in LUMPS:
    _lump_damage(_lump)


@DAMAGE("strings-at-end-of-file",
        "the string block is the last lump and ends exactly at the end of the file", "order")
def _strings_at_end_of_file(w):
    w.order.remove("strings")
    w.order.append("strings")


@DAMAGE("strings-unterminated", "the last byte of the string block is 'x', not NUL", "records")
def _strings_unterminated(w):
    w.rec.strings[-1] = ord("x")


@DAMAGE("strings-empty", "the string block is 0 bytes long (no empty text at offset 0)", "header")
def _strings_empty(w):
    w.header[LUMP_HEADER_INDEX["strings"] + 1] = 0


@DAMAGE("globals-count-short",
        f"the globals count is {SYSTEM_GLOBALS_END - 1}: the system globals do not fit", "header")
def _globals_count_short(w):
    w.header[LUMP_HEADER_INDEX["globals"] + 1] = SYSTEM_GLOBALS_END - 1


@DAMAGE("entity-fields-negative", "the entity field count is -1", "header")
def _entity_fields_negative(w):
    w.header[H_ENTITY_FIELDS] = -1


@DAMAGE("entity-fields-short",
        "the entity field count is one word short of the last field definition", "header")
def _entity_fields_short(w):
    w.header[H_ENTITY_FIELDS] = max(d[1] for d in w.rec.fielddefs)


@DAMAGE("entity-fields-huge", "the entity field count is 0x7FFFFFFF (the entity size overflows)",
        "header")
def _entity_fields_huge(w):
    w.header[H_ENTITY_FIELDS] = 0x7FFFFFFF


# Statements: each damage finds its statement and changes it, giving the operand slot it
# changed (or None).
def _statement_damage(name, text):
    def register(change):
        @DAMAGE(name, text, "records")
        def damage(w):
            index, slot = change(w, name)
            w.hit["statement"] = index
            if slot is not None:
                w.hit["operand"] = "abc"[slot]
        return change
    return register


@_statement_damage("statement-bad-opcode",
                   f"the target function's first statement has opcode {NUM_OPCODES}")
def _statement_bad_opcode(w, kind):
    program = w.rec.program
    index = program.functions[_function_target(program, w.target, kind)].first_statement
    w.rec.statements[index][0] = NUM_OPCODES
    return index, None


def _operand_past_end(slot):
    name = "abc"[slot]

    @_statement_damage(f"statement-operand-{name}-past-end",
                       f"the first statement using operand {name} names the word just past "
                       f"the globals")
    def change(w, kind):
        num_globals = w.rec.count("globals")
        if num_globals >= MAX_GLOBALS:
            raise ProgsError(f"damage {kind}: every 16-bit word index is a global")
        index = _statement_target(w.rec, w.rec.program, w.target, kind,
                                  lambda op: name in operand_words(op))
        w.rec.statements[index][1 + slot] = num_globals
        return index, slot


for _slot in range(3):
    _operand_past_end(_slot)


@_statement_damage("statement-vector-operand-at-end",
                   "the first statement with a three-word operand names the last global word "
                   "with it")
def _statement_vector_operand_at_end(w, kind):
    index = _statement_target(w.rec, w.rec.program, w.target, kind,
                              lambda op: 3 in operand_words(op).values())
    op = w.rec.statements[index][0]
    slot = "abc".index([s for s, n in operand_words(op).items() if n == 3][0])
    w.rec.statements[index][1 + slot] = w.rec.count("globals") - 1
    return index, slot


def _branch(name, text, goal):
    @_statement_damage(name, text)
    def change(w, kind):
        rec = w.rec
        index = _statement_target(rec, rec.program, w.target, kind,
                                  lambda op: OPCODE_NAME[op] in BRANCHES)
        op = rec.statements[index][0]
        slot = "abc".index(BRANCHES[OPCODE_NAME[op]])
        distance = goal(rec) - index
        if not -0x8000 <= distance <= 0x7FFF:
            raise ProgsError(f"damage {kind}: the distance does not fit 16 bits")
        rec.statements[index][1 + slot] = distance & 0xFFFF
        return index, slot


_branch("statement-branch-before-start", "the first branch jumps to statement -1", lambda rec: -1)
_branch("statement-branch-past-end", "the first branch jumps to the statement just past the last",
        lambda rec: len(rec.statements))


# Functions: f is the function's record [first statement, parm_start, locals, 0, name, file,
# parameter count, parameter sizes].
def _function_damage(name, text, need_params=False):
    def register(change):
        @DAMAGE(name, text, "records")
        def damage(w):
            program = w.rec.program
            index = _function_target(program, w.target, name, need_params)
            change(w.rec.functions[index], w.rec)
            w.hit["function"] = program.functions[index].name
            w.hit["function_number"] = index
        return change
    return register


def _function_row(name, text, change, need_params=False):
    _function_damage(name, text, need_params)(change)


def _set(f, i, value):
    f[i] = value


_function_row("function-first-statement-past-end",
              "the target function's first statement is the statement count",
              lambda f, rec: _set(f, 0, len(rec.statements)))
_function_row("function-builtin-out-of-range",
              f"the target function is builtin {MAX_BUILTIN}, past the engine's table",
              lambda f, rec: _set(f, 0, -MAX_BUILTIN))
_function_row("function-first-statement-int-min",
              "the target function's first statement is -2^31 (its builtin number overflows)",
              lambda f, rec: _set(f, 0, -0x80000000))
_function_row("function-parm-start-negative", "the target function's parm_start is -1",
              lambda f, rec: _set(f, 1, -1))
_function_row("function-locals-negative", "the target function's locals count is -1",
              lambda f, rec: _set(f, 2, -1))
_function_row("function-locals-past-end",
              "the target function's locals reach one word past the globals",
              lambda f, rec: _set(f, 2, rec.count("globals") - f[1] + 1))
_function_row("function-num-parms-negative", "the target function's parameter count is -1",
              lambda f, rec: _set(f, 6, -1))
_function_row("function-parm-size-too-large",
              "the target function's first parameter is 4 words, more than a parameter slot",
              lambda f, rec: _set(f[7], 0, 4), need_params=True)
_function_row("function-parms-exceed-locals",
              "the target function's parameters are one word more than its locals",
              lambda f, rec: _set(f, 2, sum(f[7][:f[6]]) - 1), need_params=True)
_function_row("function-name-past-end", "the target function's name is the string block size",
              lambda f, rec: _set(f, 4, len(rec.strings)))
_function_row("function-name-negative", "the target function's name is -1",
              lambda f, rec: _set(f, 4, -1))
_function_row("function-file-past-end",
              "the target function's file name lies 10 bytes past the block",
              lambda f, rec: _set(f, 5, len(rec.strings) + 10))


@_function_damage("function-parm-start-past-end",
                  "the target function's parm_start is the globals count")
def _function_parm_start_past_end(f, rec):
    f[1] = rec.count("globals")
    f[2] = max(f[2], 1)


@_function_damage("function-num-parms-too-many",
                  f"the target function has {MAX_PARMS + 1} parameters")
def _function_num_parms_too_many(f, rec):
    f[6] = MAX_PARMS + 1
    f[7] = [1] * MAX_PARMS


# Definitions: d is the definition's record [type, offset, name]; end is the globals count or
# the entity field count.
def _definition(table, suffix, text, change, vector=False):
    kind = f"{table[:-1]}-{suffix}"

    @DAMAGE(kind, text, "records")
    def damage(w):
        rec, program = w.rec, w.rec.program
        first_user = (program.system_globaldefs if table == "globaldefs"
                      else program.system_fielddefs)
        index = _def_target(program, table, first_user, w.target, kind, vector)
        d = getattr(rec, table)[index]
        end = rec.count("globals") if table == "globaldefs" else rec.entity_fields
        change(d, end, rec)
        if not 0 <= d[1] <= 0xFFFF:
            raise ProgsError(f"damage {kind}: offset {d[1]} does not fit 16 bits")
        w.hit["definition"] = getattr(program, table)[index].name
        w.hit["definition_index"] = index


for _table, _what, _vector, _end in (("globaldefs", "global", "vector global", "globals count"),
                                     ("fielddefs", "field", "vector field", "entity field count")):
    _definition(_table, "offset-past-end",
                f"the target {_what} definition's offset is the {_end}",
                lambda d, end, rec: _set(d, 1, end))
    _definition(_table, "vector-past-end",
                f"the target {_vector}'s offset leaves only two words",
                lambda d, end, rec: _set(d, 1, end - 2), vector=True)
    _definition(_table, "name-past-end",
                f"the target {_what} definition's name is the string block size",
                lambda d, end, rec: _set(d, 2, len(rec.strings)))
    _definition(_table, "name-negative", f"the target {_what} definition's name is -1",
                lambda d, end, rec: _set(d, 2, -1))
    _definition(_table, "bad-type", f"the target {_what} definition's type code is 9",
                lambda d, end, rec: _set(d, 0, (d[0] & DEF_SAVEGLOBAL) | 9))
_definition("fielddefs", "saveglobal",
            "the target field definition's type has the saved-global bit",
            lambda d, end, rec: _set(d, 0, d[0] | DEF_SAVEGLOBAL))


def program_bytes(program, damage=None, target=None):
    """Returns (file bytes, what the damage hit) for an assembled program."""
    DAMAGE.check(damage)
    w = types.SimpleNamespace(rec=_Records(program), target=target, hit={},
                              order=list(FILE_ORDER))
    rec = w.rec
    DAMAGE.do(damage, "records", w)
    DAMAGE.do(damage, "order", w)
    body = bytearray()
    w.header = [0] * 15
    w.header[H_VERSION] = VERSION
    w.header[H_CRC] = SYSTEM_CRC
    w.header[H_ENTITY_FIELDS] = rec.entity_fields
    for name in w.order:
        body += b"\0" * (-len(body) % 4)
        w.header[LUMP_HEADER_INDEX[name]] = HEADER.size + len(body)
        w.header[LUMP_HEADER_INDEX[name] + 1] = rec.count(name)
        body += rec.lump(name)
    w.size = HEADER.size + len(body)
    DAMAGE.do(damage, "header", w)

    w.data = HEADER.pack(*w.header) + bytes(body)
    DAMAGE.do(damage, "file", w)
    if damage:
        w.hit["kind"] = damage
    return w.data, w.hit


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
