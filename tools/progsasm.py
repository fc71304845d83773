#!/usr/bin/env python3
"""Bytecode assembler: program assembly sources (progsparse.py describes the language) to a
"progs.dat" program file (progsdefs.py describes the format), with a JSON manifest of where
everything landed and deliberately damaged files for the loader's tests (progswrite.py).

Every program starts with the system globals and entity fields at their fixed words; the
program's own globals follow word 92 and its own fields word 101 (the spare words between the
system ones are free for 'at'). Every global, constant, function, parameter and local has a
global definition, every field a field definition, and each vector also has float definitions
of its NAME_x, NAME_y and NAME_z words; literal operands share one word per value and have no
definition. Each function ends in DONE; functions are numbered in source order from 1.

Command:
  progsasm.py OUT.dat SOURCE.pas ... [--manifest OUT.json] [--damage KIND [--target NAME]]
  progsasm.py --damage-kinds
"""

import json
import os
import struct
import sys
from dataclasses import dataclass, field as dc_field

from progsdefs import (DEF_SAVEGLOBAL, MAX_GLOBALS, MAX_PARMS, OFS_PARM0, OFS_RESULT,
                       OPCODE_BY_NAME, SYSTEM_FIELDS, SYSTEM_FIELDS_END, SYSTEM_GLOBALS,
                       SYSTEM_GLOBALS_END, TYPE_CODE, type_size)
from progsparse import (AsmError, BuiltinDecl, FieldDecl, FunctionDecl, GlobalDecl, InitDecl,
                        Instr, Label, LocalDecl, Where, parse)
import makerutil
import progswrite

ANY = "*"
STORE_FOR_TYPE = {"float": "STORE_F", "vector": "STORE_V", "string": "STORE_S",
                  "entity": "STORE_ENT", "field": "STORE_FLD", "function": "STORE_FNC"}


@dataclass
class Symbol:
    name: str
    type: str
    offset: int
    kind: str               # system, global, const, function, local, reserved
    elem: str = None        # element type of a field reference, when known
    saved: bool = False


@dataclass
class FieldSym:
    name: str
    type: str
    offset: int


@dataclass
class Func:
    number: int
    name: str
    file: str
    params: list
    where: Where
    builtin: int = None
    global_offset: int = 0
    decl: FunctionDecl = None
    first_statement: int = 0
    parm_start: int = 0
    locals: int = 0
    local_map: dict = dc_field(default_factory=dict)
    labels: dict = dc_field(default_factory=dict)

    @property
    def fixed_params(self):
        return [p for p in self.params if p.type != "..."]

    @property
    def variadic(self):
        return any(p.type == "..." for p in self.params)


@dataclass
class Operand:
    offset: int
    type: str
    elem: str = None


class _Words:
    """Occupancy of a word space (globals or entity fields) with a sequential allocator."""

    def __init__(self, start, what):
        self.used, self.next, self.what = {}, start, what

    def place(self, at, size, owner, where):
        for w in range(at, at + size):
            if w in self.used:
                raise AsmError(f"{where}: {owner!r} at {self.what} word {at} overlaps "
                               f"{self.used[w]!r}")
        for w in range(at, at + size):
            self.used[w] = owner
        return at

    def alloc(self, size, owner, where):
        at = self.next
        while any(w in self.used for w in range(at, at + size)):
            at += 1
        self.place(at, size, owner, where)
        self.next = at + size
        return at

    def count(self, least):
        return max([least] + [w + 1 for w in self.used])


class Assembler:
    def __init__(self):
        self.strings = progswrite.StringPool()
        self.gwords = _Words(SYSTEM_GLOBALS_END, "global")
        self.fwords = _Words(SYSTEM_FIELDS_END, "field")
        self.values = {}            # global word -> 4 bytes
        self.symbols = {}           # global namespace
        self.fields = {}
        self.functions = [None]     # function 0 is the null function
        self.func_by_name = {}
        self.globaldefs = [progswrite.Def(0, 0, "")]
        self.fielddefs = [progswrite.Def(0, 0, "")]
        self.statements = [(0, 0, 0, 0)]
        self.constants = {}         # (type, bytes) -> word
        self.initialised = set()
        self.system_globaldefs = self.system_fielddefs = 0
        self._declare_system()

    # -- names and words --------------------------------------------------------------

    def _add_def(self, table, type_name, offset, name, saved=False):
        code = TYPE_CODE[type_name] | (DEF_SAVEGLOBAL if saved else 0)
        table.append(progswrite.Def(code, offset, name))
        self.strings.add(name)

    def _global_symbol(self, name, type_name, offset, kind, where, saved=False, elem=None,
                       table=None, with_def=True):
        table = self.symbols if table is None else table
        if name in table or (table is self.symbols and name in self.func_by_name):
            raise AsmError(f"{where}: {name!r} is already declared")
        sym = Symbol(name, type_name, offset, kind, elem, saved)
        table[name] = sym
        if with_def:
            self._add_def(self.globaldefs, type_name, offset, name, saved)
        if type_name == "vector":
            for k, axis in enumerate("xyz"):
                part = f"{name}_{axis}"
                if part in table:
                    raise AsmError(f"{where}: {part!r} is already declared")
                table[part] = Symbol(part, "float", offset + k, "component")
                if with_def:
                    self._add_def(self.globaldefs, "float", offset + k, part)
        return sym

    def _field_symbol(self, name, type_name, offset, where):
        if name in self.fields:
            raise AsmError(f"{where}: field {name!r} is already declared")
        self.fields[name] = FieldSym(name, type_name, offset)
        self._add_def(self.fielddefs, type_name, offset, name)
        if type_name == "vector":
            for k, axis in enumerate("xyz"):
                part = f"{name}_{axis}"
                if part in self.fields:
                    raise AsmError(f"{where}: field {part!r} is already declared")
                self.fields[part] = FieldSym(part, "float", offset + k)
                self._add_def(self.fielddefs, "float", offset + k, part)

    def _declare_system(self):
        here = Where("<system>", 0)
        self.gwords.place(0, SYSTEM_GLOBALS_END - 0, "<reserved>", here)
        for name, offset, size in [("result", OFS_RESULT, 3)] + [
                (f"arg{n}", OFS_PARM0 + 3 * n, 3) for n in range(MAX_PARMS)]:
            self.symbols[name] = Symbol(name, ANY, offset, "reserved")
        for offset, name, type_name in SYSTEM_GLOBALS:
            self._global_symbol(name, type_name, offset, "system", here,
                                saved=type_name not in ("function", "field"))
        # The spare words between the system globals may be claimed with 'at'.
        claimed = {o + k for o, _, t in SYSTEM_GLOBALS for k in range(type_size(t))}
        for w in range(SYSTEM_GLOBALS_END):
            if w >= 28 and w not in claimed:
                del self.gwords.used[w]
        self.system_globaldefs = len(self.globaldefs)
        for offset, name, type_name in SYSTEM_FIELDS:
            self.fwords.place(offset, type_size(type_name), name, here)
            self._field_symbol(name, type_name, offset, here)
        self.system_fielddefs = len(self.fielddefs)

    def _set_words(self, offset, raw):
        for k in range(0, len(raw), 4):
            self.values[offset + k // 4] = raw[k:k + 4]

    def _encode(self, type_name, value, where):
        """Bytes of a value of a declared type."""
        kind = value.kind
        if kind == "raw":
            return struct.pack("<i", value.value) * type_size(type_name)
        if type_name == "float" and kind == "number":
            return struct.pack("<f", value.value)
        if type_name == "vector" and kind == "vector":
            return struct.pack("<3f", *value.value)
        if type_name == "string" and kind == "string":
            return struct.pack("<i", self.strings.add(value.value, where))
        if type_name == "field" and kind == "field":
            return struct.pack("<i", self._field(value).offset)
        if type_name == "function" and kind == "name" and value.value in self.func_by_name:
            return struct.pack("<i", self.func_by_name[value.value].number)
        if kind == "name" and value.value in self.symbols:
            sym = self.symbols[value.value]
            if sym.kind == "const" and sym.type == type_name:
                return b"".join(self.values[sym.offset + k] for k in range(type_size(type_name)))
        raise AsmError(f"{where}: {value.text} is not a value of type {type_name}")

    def _field(self, value):
        if value.value not in self.fields:
            raise AsmError(f"{value.where}: unknown field {value.text}")
        return self.fields[value.value]

    # -- declarations -----------------------------------------------------------------

    def declare(self, decl, filename):
        w = decl.where
        if isinstance(decl, GlobalDecl):
            if decl.type == "void":
                raise AsmError(f"{w}: a global cannot be void")
            size = type_size(decl.type)
            if decl.at is not None:
                if not 0 <= decl.at <= MAX_GLOBALS - size:
                    raise AsmError(f"{w}: global word {decl.at} is out of range")
                offset = self.gwords.place(decl.at, size, decl.name, w)
            else:
                offset = self.gwords.alloc(size, decl.name, w)
            saved = not decl.const and decl.type not in ("function", "field")
            self._global_symbol(decl.name, decl.type, offset, "const" if decl.const else "global",
                                w, saved=saved)
            if decl.value is not None:
                self.initialised.add(decl.name)
        elif isinstance(decl, FieldDecl):
            if decl.type == "void":
                raise AsmError(f"{w}: a field cannot be void")
            size = type_size(decl.type)
            if decl.at is not None:
                if not 0 <= decl.at <= MAX_GLOBALS - size:
                    raise AsmError(f"{w}: field word {decl.at} is out of range")
                offset = self.fwords.place(decl.at, size, decl.name, w)
            else:
                offset = self.fwords.alloc(size, decl.name, w)
            self._field_symbol(decl.name, decl.type, offset, w)
        elif isinstance(decl, (BuiltinDecl, FunctionDecl)):
            if decl.name in self.symbols or decl.name in self.func_by_name:
                raise AsmError(f"{w}: {decl.name!r} is already declared")
            if len([p for p in decl.params if p.type != "..."]) > MAX_PARMS:
                raise AsmError(f"{w}: {decl.name!r} has more than {MAX_PARMS} parameters")
            if any(p.type == "void" for p in decl.params):
                raise AsmError(f"{w}: a parameter cannot be void")
            fn = Func(len(self.functions), decl.name, os.path.basename(filename), decl.params, w)
            if isinstance(decl, BuiltinDecl):
                if not 1 <= decl.number <= 0x7FFFFFFF:
                    raise AsmError(f"{w}: builtin number {decl.number} is out of range")
                fn.builtin = decl.number
            else:
                fn.decl = decl
            self.strings.add(fn.name)
            self.strings.add(fn.file)
            fn.global_offset = self.gwords.alloc(1, fn.name, w)
            self._set_words(fn.global_offset, struct.pack("<i", fn.number))
            self._add_def(self.globaldefs, "function", fn.global_offset, fn.name)
            self.functions.append(fn)
            self.func_by_name[fn.name] = fn
        elif isinstance(decl, InitDecl):
            if decl.name in self.func_by_name or decl.name not in self.symbols or \
                    self.symbols[decl.name].kind not in ("global", "system"):
                raise AsmError(f"{w}: {decl.name!r} is not a global variable")
            if decl.name in self.initialised:
                raise AsmError(f"{w}: {decl.name!r} already has a value")
            self.initialised.add(decl.name)

    def initialise(self, decl):
        """Second pass: the starting values, now that every name is known."""
        if isinstance(decl, GlobalDecl) and decl.value is not None:
            sym = self.symbols[decl.name]
            self._set_words(sym.offset, self._encode(sym.type, decl.value, decl.where))
        elif isinstance(decl, InitDecl):
            sym = self.symbols[decl.name]
            self._set_words(sym.offset, self._encode(sym.type, decl.value, decl.where))

    # -- function bodies --------------------------------------------------------------

    def _constant(self, type_name, raw, elem=None):
        key = (type_name, raw)
        if key not in self.constants:
            offset = self.gwords.alloc(len(raw) // 4, f"<constant {type_name}>", None)
            self._set_words(offset, raw)
            self.constants[key] = offset
        return Operand(self.constants[key], type_name, elem)

    def _operand(self, value, fn):
        w = value.where
        if value.kind == "raw":
            if not -0x8000 <= value.value <= 0xFFFF:
                raise AsmError(f"{w}: raw word {value.text} does not fit 16 bits")
            return Operand(value.value & 0xFFFF, ANY)
        if value.kind == "number":
            return self._constant("float", struct.pack("<f", value.value))
        if value.kind == "vector":
            return self._constant("vector", struct.pack("<3f", *value.value))
        if value.kind == "string":
            return self._constant("string", struct.pack("<i", self.strings.add(value.value, w)))
        if value.kind == "field":
            f = self._field(value)
            return self._constant("field", struct.pack("<i", f.offset), f.type)
        name = value.value
        if name in fn.local_map:
            sym = fn.local_map[name]
        elif name in self.symbols:
            sym = self.symbols[name]
        elif name in self.func_by_name:
            callee = self.func_by_name[name]
            return Operand(callee.global_offset, "function")
        elif name in fn.labels:
            raise AsmError(f"{w}: label {name!r} used as a value")
        else:
            raise AsmError(f"{w}: unknown name {name!r}")
        return Operand(sym.offset, sym.type, sym.elem)

    @staticmethod
    def _check(expected, got, where, what, elem=None):
        if expected != ANY and got.type != ANY and expected != got.type:
            raise AsmError(f"{where}: {what} must be {expected}, not {got.type}")
        if elem and got.elem and elem != got.elem:
            raise AsmError(f"{where}: {what} reads a {elem} field, not a {got.elem} field")

    def _branch(self, value, fn, here):
        if value.kind == "name" and value.value in fn.labels:
            distance = fn.labels[value.value] - here
        elif value.is_integer() or value.kind == "raw":
            distance = int(value.value)
        else:
            raise AsmError(f"{value.where}: {value.text} is not a label of {fn.name!r}")
        if not -0x8000 <= distance <= 0x7FFF:
            raise AsmError(f"{value.where}: branch of {distance} statements does not fit 16 bits")
        return distance & 0xFFFF

    @staticmethod
    def _size(instr):
        return len(instr.operands) if instr.mnemonic.lower() == "call" else 1

    def assemble_function(self, fn):
        decl = fn.decl
        here = len(self.statements)
        fn.first_statement = here
        # Labels and locals first, so that branches may go forward.
        locals_ = []
        for item in decl.body:
            if isinstance(item, Label):
                if item.name == "end":
                    raise AsmError(f"{item.where}: 'end' is the label of the closing DONE")
                if item.name in fn.labels:
                    raise AsmError(f"{item.where}: label {item.name!r} is defined twice")
                fn.labels[item.name] = here
            elif isinstance(item, LocalDecl):
                if item.type == "void":
                    raise AsmError(f"{item.where}: a local cannot be void")
                locals_.append(item)
            else:
                here += self._size(item)
        fn.labels["end"] = here  # the closing DONE

        words = [(p.type, p.name, decl.where) for p in fn.params] + \
                [(l.type, l.name, l.where) for l in locals_]
        size = sum(type_size(t) for t, _, _ in words)
        fn.parm_start = self.gwords.alloc(size, f"<locals of {fn.name}>", decl.where) \
            if size else self.gwords.next
        fn.locals = size
        offset = fn.parm_start
        for t, name, where in words:
            if name in fn.labels:
                raise AsmError(f"{where}: {name!r} is both a label and a local")
            self._global_symbol(name, t, offset, "local", where, table=fn.local_map)
            offset += type_size(t)

        for item in decl.body:
            if isinstance(item, Instr):
                self._instruction(item, fn)
        self.statements.append((0, 0, 0, 0))

    def _emit(self, op, a=0, b=0, c=0):
        self.statements.append((op, a, b, c))

    def _instruction(self, instr, fn):
        w, ops = instr.where, instr.operands
        mnemonic = instr.mnemonic.upper()
        here = len(self.statements)
        if mnemonic == "CALL":
            return self._call(instr, fn)
        if mnemonic == "OP":
            if not ops or not ops[0].is_integer() or not 0 <= int(ops[0].value) <= 0xFFFF:
                raise AsmError(f"{w}: 'op' needs an opcode number of 0 .. 65535 first")
            if len(ops) > 4:
                raise AsmError(f"{w}: 'op' takes at most three operands")
            words = []
            for v in ops[1:]:
                if v.kind == "name" and v.value in fn.labels:
                    words.append(self._branch(v, fn, here))
                else:
                    words.append(self._operand(v, fn).offset)
            return self._emit(int(ops[0].value), *words)
        if mnemonic not in OPCODE_BY_NAME:
            raise AsmError(f"{w}: unknown opcode {instr.mnemonic!r}")
        op, form, types = OPCODE_BY_NAME[mnemonic]
        counts = {"abc": (3,), "ab": (2,), "ac": (2,), "a": (1,), "a?": (0, 1), "aj": (2,),
                  "j": (1,)}[form]
        if len(ops) not in counts:
            raise AsmError(f"{w}: {mnemonic} takes {' or '.join(map(str, counts))} operands, "
                           f"not {len(ops)}")
        if form == "j":
            return self._emit(op, self._branch(ops[0], fn, here))
        if form == "aj":
            a = self._operand(ops[0], fn)
            return self._emit(op, a.offset, self._branch(ops[1], fn, here))
        got = [self._operand(v, fn) for v in ops]
        for k, (expected, operand) in enumerate(zip(types, got)):
            elem = None
            if k == 1 and mnemonic.startswith("INDIRECT_"):
                elem = types[2]
            self._check(expected, operand, w, f"{mnemonic} operand {'abc'[k]}", elem)
        slots = {"abc": "abc", "ab": "ab", "ac": "ac", "a": "a", "a?": "a"}[form]
        words = {"a": 0, "b": 0, "c": 0}
        for slot, operand in zip(slots, got):
            words[slot] = operand.offset
        self._emit(op, words["a"], words["b"], words["c"])

    def _call(self, instr, fn):
        w, ops = instr.where, instr.operands
        if not ops:
            raise AsmError(f"{w}: call needs a function")
        target, args = ops[0], ops[1:]
        if len(args) > MAX_PARMS:
            raise AsmError(f"{w}: a call passes at most {MAX_PARMS} arguments")
        callee = self.func_by_name.get(target.value) if target.kind == "name" and \
            target.value not in fn.local_map else None
        if callee is not None:
            fixed = callee.fixed_params
            if len(args) < len(fixed) or (len(args) > len(fixed) and not callee.variadic):
                raise AsmError(f"{w}: {callee.name} takes {len(fixed)} arguments, "
                               f"not {len(args)}")
        func = self._operand(target, fn)
        self._check("function", func, w, "the called function")
        for n, v in enumerate(args):
            operand = self._operand(v, fn)
            if operand.type not in STORE_FOR_TYPE:
                raise AsmError(f"{w}: argument {n + 1} ({v.text}) has no known type; "
                               f"store it into arg{n} yourself")
            if callee is not None and n < len(callee.fixed_params):
                self._check(callee.fixed_params[n].type, operand, w,
                            f"argument {n + 1} of {callee.name}")
            self._emit(OPCODE_BY_NAME[STORE_FOR_TYPE[operand.type]][0], operand.offset,
                       OFS_PARM0 + 3 * n)
        self._emit(OPCODE_BY_NAME[f"CALL{len(args)}"][0], func.offset)

    # -- result -----------------------------------------------------------------------

    def program(self):
        num_globals = self.gwords.count(SYSTEM_GLOBALS_END)
        if num_globals > MAX_GLOBALS:
            raise AsmError(f"the program needs {num_globals} global words; operands reach "
                           f"{MAX_GLOBALS}")
        globals_ = bytearray(4 * num_globals)
        for offset, raw in self.values.items():
            globals_[4 * offset:4 * offset + 4] = raw
        functions = [progswrite.Function(0, 0, 0, "", "", [])]
        for fn in self.functions[1:]:
            sizes = [type_size(p.type) for p in fn.fixed_params]
            if fn.builtin is not None:
                functions.append(progswrite.Function(-fn.builtin, 0, 0, fn.name, fn.file, sizes))
            else:
                functions.append(progswrite.Function(fn.first_statement, fn.parm_start,
                                                     fn.locals, fn.name, fn.file, sizes))
        info = {
            "globals": {s.name: {"offset": s.offset, "type": s.type, "kind": s.kind,
                                 "saved": s.saved}
                        for s in self.symbols.values() if s.kind in ("system", "global", "const")},
            "fields": {f.name: {"offset": f.offset, "type": f.type}
                       for n, f in self.fields.items()
                       if not (n[-2:] in ("_x", "_y", "_z") and n[:-2] in self.fields)},
            "functions": {fn.name: {
                "number": fn.number, "global": fn.global_offset,
                "first_statement": -fn.builtin if fn.builtin is not None else fn.first_statement,
                "builtin": fn.builtin, "parm_start": fn.parm_start, "locals": fn.locals,
                "parm_size": [type_size(p.type) for p in fn.fixed_params],
                "local_words": {n: s.offset for n, s in fn.local_map.items()
                                if s.kind == "local"},
                "labels": fn.labels} for fn in self.functions[1:]},
        }
        return progswrite.Program(
            statements=self.statements, functions=functions, globaldefs=self.globaldefs,
            fielddefs=self.fielddefs, strings=self.strings, globals=bytes(globals_),
            entity_fields=self.fwords.count(SYSTEM_FIELDS_END), info=info,
            system_globaldefs=self.system_globaldefs, system_fielddefs=self.system_fielddefs)


def assemble(sources):
    """Assembles sources, a sequence of (file name, text) pairs, into one progswrite.Program."""
    asm = Assembler()
    decls = []
    for filename, text in sources:
        decls += [(d, filename) for d in parse(text, filename)]
    for d, filename in decls:
        asm.declare(d, filename)
    for d, _ in decls:
        asm.initialise(d)
    for fn in asm.functions[1:]:
        if fn.decl is not None:
            asm.assemble_function(fn)
    return asm.program()


def assemble_text(text, filename="test.pas"):
    return assemble([(filename, text)])


def assemble_files(paths):
    sources = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            sources.append((os.path.basename(path), f.read()))
    return assemble(sources)


def source_files(folder):
    """The assembly sources of a folder, in name order."""
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".pas")]


def main(argv=None):
    parser = makerutil.maker_parser("Assemble a bytecode program file.", "the program file to write")
    parser.add_argument("sources", nargs="*", help="assembly sources, or folders of .pas files")
    parser.add_argument("--target", help="the function or definition the damage hits")
    makerutil.add_tail(parser, progswrite.DAMAGE, manifest=True)
    args = parser.parse_args(argv)
    if makerutil.listed_damage_kinds(parser, args, progswrite.DAMAGE):
        return 0
    if not args.sources:
        parser.error("the output file and at least one source are needed")
    paths = []
    for item in args.sources:
        paths += source_files(item) if os.path.isdir(item) else [item]
    try:
        program = assemble_files(paths)
        data, damage = progswrite.program_bytes(program, args.damage, args.target)
        with open(args.out, "wb") as f:
            f.write(data)
        if args.manifest:
            with open(args.manifest, "w", encoding="utf-8") as f:
                json.dump(progswrite.manifest(program, data, damage), f, indent=1, sort_keys=True)
                f.write("\n")
    except (AsmError, progswrite.ProgsError, OSError) as e:
        return makerutil.failed("progsasm.py", e)
    return 0


if __name__ == "__main__":
    sys.exit(main())
