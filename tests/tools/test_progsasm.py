"""Bytecode assembler: programs read back through an independent reader and run on a small
interpreter; the system layout is the fixed one; every damage is refused for its reason."""

import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import progsasm
import progswrite
from progsparse import AsmError
from readers import (OPCODE_TABLE, PROGS_SYSTEM_FIELDS, PROGS_SYSTEM_GLOBALS, FormatError,
                     Machine, RunError, progs_crc, progs_string, read_pak, read_progs)

TOOL = os.path.join(os.path.dirname(progsasm.__file__), "progsasm.py")
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample")

# Every opcode once or more; the results land in globals that the tests look at.
EVERY_OPCODE = r"""
builtin 1 arg_count(...)
global float two = 2
global float three = 3
global vector va = '1 2 3'
global vector vb = '4 5 6'
global string abc = "abc"
global string abd = "abd"
global entity e1
global entity nothing
global function twice_fn = twice
global function no_fn
field field field_ref

global float r_mul
global float r_dot
global vector r_mulfv
global vector r_mulvf
global float r_div
global float r_add
global vector r_addv
global float r_sub
global vector r_subv
global vector r_cmp_1        ; eq_f eq_v eq_s
global vector r_cmp_2        ; eq_e eq_fnc ne_f
global vector r_cmp_3        ; ne_v ne_e ne_fnc
global float r_nes
global vector r_order_1      ; le ge lt
global float r_gt
global float r_indf
global vector r_indv
global string r_inds
global entity r_indent
global field r_indfld
global function r_indfnc
global float r_storef
global vector r_storev
global string r_stores
global entity r_storeent
global field r_storefld
global function r_storefnc
global vector r_not_1        ; not_f not_v not_s
global vector r_not_2        ; not_ent not_fnc
global float r_loop
global float r_call1
global vector r_argc_1       ; call0 call2 call3
global vector r_argc_2       ; call4 call5 call6
global vector r_argc_3       ; call7 call8
global vector r_logic        ; and or bitand
global float r_bitor

function twice(float x)
    local float y
    mul_f x, 2, y
    return y
end

function exercise()
    local pointer at
    local float t
    mul_f two, three, r_mul
    mul_v va, vb, r_dot
    mul_fv two, va, r_mulfv
    mul_vf va, three, r_mulvf
    div three, two, r_div
    add_f two, three, r_add
    add_v va, vb, r_addv
    sub_f two, three, r_sub
    sub_v vb, va, r_subv
    eq_f two, 2, r_cmp_1_x
    eq_v va, '1 2 3', r_cmp_1_y
    eq_s abc, "abc", r_cmp_1_z
    eq_e e1, e1, r_cmp_2_x
    eq_fnc twice_fn, twice, r_cmp_2_y
    ne_f two, three, r_cmp_2_z
    ne_v va, va, r_cmp_3_x
    ne_e e1, nothing, r_cmp_3_y
    ne_fnc twice_fn, exercise, r_cmp_3_z
    ne_s abc, abd, r_nes
    le two, three, r_order_1_x
    ge two, three, r_order_1_y
    lt two, three, r_order_1_z
    gt two, three, r_gt
    address e1, .health, at
    storep_f three, at
    indirect_f e1, .health, r_indf
    address e1, .origin, at
    storep_v vb, at
    indirect_v e1, .origin, r_indv
    address e1, .classname, at
    storep_s abd, at
    indirect_s e1, .classname, r_inds
    address e1, .enemy, at
    storep_ent e1, at
    indirect_ent e1, .enemy, r_indent
    address e1, .field_ref, at
    storep_fld .health, at
    indirect_fld e1, .field_ref, r_indfld
    address e1, .think, at
    storep_fnc twice_fn, at
    indirect_fnc e1, .think, r_indfnc
    store_f three, r_storef
    store_v va, r_storev
    store_s abc, r_stores
    store_ent e1, r_storeent
    store_fld .origin, r_storefld
    store_fnc twice_fn, r_storefnc
    not_f 0, r_not_1_x
    not_v '0 0 1', r_not_1_y
    not_s "", r_not_1_z
    not_ent nothing, r_not_2_x
    not_fnc no_fn, r_not_2_y
    store_f 0, r_loop
again:
    add_f r_loop, 1, r_loop
    lt r_loop, 5, t
    if t, again
    ifnot r_loop, never
    goto past
never:
    store_f 99, r_loop
past:
    call twice, three
    store_f result, r_call1
    call0 arg_count
    store_f result, r_argc_1_x
    call arg_count, two, two
    store_f result, r_argc_1_y
    call arg_count, two, two, two
    store_f result, r_argc_1_z
    call arg_count, two, two, two, two
    store_f result, r_argc_2_x
    call arg_count, two, two, two, two, two
    store_f result, r_argc_2_y
    call arg_count, two, two, two, two, two, two
    store_f result, r_argc_2_z
    call arg_count, two, two, two, two, two, two, two
    store_f result, r_argc_3_x
    call arg_count, two, two, two, two, two, two, two, two
    store_f result, r_argc_3_y
    state 7, twice
    and two, 0, r_logic_x
    or two, 0, r_logic_y
    bitand 6, 3, r_logic_z
    bitor 6, 3, r_bitor
    return r_mul
end
"""

EXPECTED = {
    "r_mul": 6, "r_dot": 32, "r_mulfv": (2, 4, 6), "r_mulvf": (3, 6, 9), "r_div": 1.5,
    "r_add": 5, "r_addv": (5, 7, 9), "r_sub": -1, "r_subv": (3, 3, 3),
    "r_cmp_1": (1, 1, 1), "r_cmp_2": (1, 1, 1), "r_cmp_3": (0, 1, 1),
    "r_order_1": (1, 0, 1), "r_gt": 0, "r_indf": 3, "r_indv": (4, 5, 6),
    "r_storef": 3, "r_storev": (1, 2, 3), "r_not_1": (1, 0, 1), "r_not_2": (1, 1, 0),
    "r_loop": 5, "r_call1": 6, "r_argc_1": (0, 2, 3), "r_argc_2": (4, 5, 6),
    "r_argc_3": (7, 8, 0), "r_logic": (0, 1, 2), "r_bitor": 7,
}


def build(text, damage=None, target=None):
    program = progsasm.assemble_text(text)
    data, hit = progswrite.program_bytes(program, damage, target)
    return program, data, hit


def arg_count(machine):
    machine.set_f(1, float(machine.argc))


class Layout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program, cls.data, _ = build(EVERY_OPCODE)
        cls.progs = read_progs(cls.data)

    def test_header_and_lumps(self):
        p = self.progs
        self.assertEqual((p["version"], p["crc"]), (6, 5927))
        spans = sorted((ofs, ofs + count * size, name) for (name, size), (ofs, count) in
                       zip([("statements", 8), ("globaldefs", 8), ("fielddefs", 8),
                            ("functions", 36), ("strings", 1), ("globals", 4)],
                           p["lumps"].values()))
        self.assertEqual(spans[0][0], 60)
        for (_, end, _), (start, _, name) in zip(spans, spans[1:]):
            self.assertLessEqual(end, start, name)
            self.assertEqual(start % 4, 0, name)
        self.assertEqual(spans[-1][1], len(self.data))
        self.assertNotEqual(spans[-1][2], "strings")
        self.assertEqual(p["statements"][0], (0, 0, 0, 0))
        self.assertEqual(p["strings"][0], 0)
        first = p["functions"][0]
        self.assertEqual((first["first_statement"], first["name"], first["num_parms"]), (0, "", 0))
        for defs in (p["globaldefs"], p["fielddefs"]):
            self.assertEqual(defs[0], {"type": "void", "saved": False, "offset": 0, "name": ""})

    def test_system_globals_and_fields_sit_at_their_words(self):
        for defs, table, end in ((self.progs["globaldefs"], PROGS_SYSTEM_GLOBALS, 92),
                                 (self.progs["fielddefs"], PROGS_SYSTEM_FIELDS, 101)):
            named = {d["name"]: d for d in defs}
            system = {d["offset"]: (d["name"], d["type"]) for d in defs
                      if d["name"] in {n for n, _ in table.values()}}
            self.assertEqual(system, table)
            for offset, (name, typ) in table.items():
                if typ == "vector":
                    for k, axis in enumerate("xyz"):
                        part = named[f"{name}_{axis}"]
                        self.assertEqual((part["offset"], part["type"]), (offset + k, "float"))
                if defs is self.progs["globaldefs"]:
                    self.assertEqual(named[name]["saved"], typ != "function", name)
            system_words = {o + k for o, (_, t) in table.items() for k in range(3 if t == "vector" else 1)}
            own = [d for d in defs[1:] if d["offset"] not in system_words]
            self.assertTrue(own)
            self.assertGreaterEqual(min(d["offset"] for d in own), end)
        self.assertGreaterEqual(self.progs["num_globals"], 92)
        self.assertGreaterEqual(self.progs["entity_fields"], 101)

    def test_spare_system_words_can_be_claimed(self):
        _, data, _ = build("global float spare at 30\nfield float spare_field at 66\n"
                           "global float next\n")
        p = read_progs(data)
        globals_ = {d["name"]: d["offset"] for d in p["globaldefs"]}
        fields = {d["name"]: d["offset"] for d in p["fielddefs"]}
        self.assertEqual((globals_["spare"], fields["spare_field"], globals_["next"]), (30, 66, 92))
        for text in ("global float clash at 29", "field vector clash at 64",
                     "global float a at 200\nglobal float b at 200"):
            with self.subTest(text), self.assertRaisesRegex(AsmError, "overlaps"):
                progsasm.assemble_text(text)

    def test_values_of_globals(self):
        program, data, _ = build('const float HALF = 0.5\nglobal vector spot = \'1 -2 3.5\'\n'
                                 'global string hello = "hi\\n\\x01"\nglobal field which = .origin_y\n'
                                 'global float copy = HALF\nglobal function go = main\n'
                                 'init time = 7\nglobal entity raw = @4096\nfunction main()\nend\n')
        m = Machine(read_progs(data))
        g = program.info["globals"]
        self.assertEqual(m.f(g["HALF"]["offset"]), 0.5)
        self.assertEqual(m.v(g["spot"]["offset"]), (1, -2, 3.5))
        self.assertEqual(m.text(g["hello"]["offset"]), "hi\n\x01")
        self.assertEqual(m.i(g["which"]["offset"]), 11)
        self.assertEqual(m.f(g["copy"]["offset"]), 0.5)
        self.assertEqual(m.i(g["go"]["offset"]), program.info["functions"]["main"]["number"])
        self.assertEqual(m.f(31), 7)
        self.assertEqual(m.i(g["raw"]["offset"]), 4096)
        saved = {d["name"]: d["saved"] for d in read_progs(data)["globaldefs"]}
        self.assertEqual([saved[n] for n in ("HALF", "spot", "hello", "which", "go", "raw")],
                         [False, True, True, False, False, True])


class Functions(unittest.TestCase):
    SOURCE = """
builtin 5 bounds(entity, vector lo, vector hi)
builtin 78 last_one(string, ...)
function Killed(entity target, entity attacker)
    local vector v
    local float n
end
function none()
end
"""

    def test_records(self):
        program, data, _ = build(self.SOURCE)
        p = read_progs(data)
        by_name = {f["name"]: f for f in p["functions"]}
        self.assertEqual(by_name["bounds"]["first_statement"], -5)
        self.assertEqual((by_name["bounds"]["num_parms"], by_name["bounds"]["parm_size"]), (3, [1, 3, 3]))
        self.assertEqual((by_name["last_one"]["first_statement"], by_name["last_one"]["num_parms"]), (-78, 1))
        killed = by_name["Killed"]
        self.assertEqual((killed["num_parms"], killed["parm_size"], killed["locals"]), (2, [1, 1], 6))
        words = {d["name"]: d["offset"] for d in p["globaldefs"]}
        start = killed["parm_start"]
        self.assertEqual([words[n] for n in ("target", "attacker", "v", "n")],
                         [start, start + 1, start + 2, start + 5])
        self.assertEqual(by_name["none"]["locals"], 0)
        self.assertEqual(p["statements"][by_name["none"]["first_statement"]], (0, 0, 0, 0))
        self.assertEqual({f["file"] for f in p["functions"][1:]}, {"test.pas"})
        for name, f in program.info["functions"].items():
            self.assertEqual(p["functions"][f["number"]]["name"], name)
            self.assertEqual(Machine(p).i(f["global"]), f["number"])

    def test_parameters_reach_the_callee_and_locals_come_back(self):
        _, data, _ = build("""
global float got
function inner(float a, vector b, float c)
    local float keep
    add_f a, b_z, keep
    add_f keep, c, got
    return got
end
function outer()
    local float mine
    store_f 10, mine
    call inner, mine, '1 2 3', 100
    add_f result, mine, got
end
""")
        p = read_progs(data)
        m = Machine(p)
        m.run([f["name"] for f in p["functions"]].index("outer"))
        self.assertEqual(m.f(m.glob("got")), 123)

    def test_each_function_ends_in_done(self):
        program, data, _ = build(EVERY_OPCODE)
        p = read_progs(data)
        for name, f in program.info["functions"].items():
            if f["builtin"] is None:
                self.assertEqual(p["statements"][f["labels"]["end"]], (0, 0, 0, 0), name)
        self.assertEqual(p["statements"][-1], (0, 0, 0, 0))


class Opcodes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program, cls.data, _ = build(EVERY_OPCODE)
        cls.progs = read_progs(cls.data)

    def test_every_opcode_appears_by_its_number(self):
        used = {st[0] for st in self.progs["statements"]}
        self.assertEqual(used, set(range(66)))
        self.assertEqual(len(OPCODE_TABLE), 66)

    def test_the_program_computes_what_it_says(self):
        m = Machine(self.progs, builtins={1: arg_count})
        m.set_i(m.glob("e1"), m.entity(1))
        m.set_i(m.glob("self"), m.entity(2))
        m.set_f(m.glob("time"), 10)
        fn = self.program.info["functions"]["exercise"]["number"]
        m.run(fn)
        for name, want in EXPECTED.items():
            with self.subTest(name):
                got = m.v(m.glob(name)) if isinstance(want, tuple) else m.f(m.glob(name))
                self.assertEqual(got, want)
        self.assertLess(m.f(m.glob("r_nes")), 0)
        self.assertEqual(m.text(m.glob("r_inds")), "abd")
        self.assertEqual(m.i(m.glob("r_indent")), m.entity(1))
        self.assertEqual(m.i(m.glob("r_indfld")), 48)
        self.assertEqual(m.i(m.glob("r_storefld")), 10)
        twice = self.program.info["functions"]["twice"]["number"]
        self.assertEqual(m.i(m.glob("r_indfnc")), twice)
        self.assertEqual(m.f(1), 6)
        self.assertEqual((m.field_f(2, "frame"), m.field_i(2, "think")), (7, twice))
        self.assertAlmostEqual(m.field_f(2, "next_think"), 10.1, places=5)

    def test_operand_places(self):
        source = """
global float x
global float y
global vector v
function f()
top:
    store_f x, y
    not_v v, y
    if x, top
    ifnot x, +2
    goto end
    op 70, x, @65535, top
    return v
    done
end
"""
        program, data, _ = build(source)
        g = program.info["globals"]
        x, y, v = g["x"]["offset"], g["y"]["offset"], g["v"]["offset"]
        start = program.info["functions"]["f"]["first_statement"]
        got = [tuple(st) for st in program.statements[start:start + 9]]
        self.assertEqual(got, [(31, x, y, 0), (45, v, 0, y), (49, x, 0xFFFE, 0), (50, x, 2, 0),
                               (61, 4, 0, 0), (70, x, 0xFFFF, 0xFFFB), (43, v, 0, 0),
                               (0, 0, 0, 0), (0, 0, 0, 0)])

    def test_constants_are_shared(self):
        program, _, _ = build("global float a\nfunction f()\nadd_f a, 1, a\nadd_f a, 1.0, a\n"
                              "sub_f a, -0.0, a\nsub_f a, 0, a\nend\n")
        start = program.info["functions"]["f"]["first_statement"]
        b = [program.statements[start + k][2] for k in range(4)]
        self.assertEqual(b[0], b[1])
        self.assertNotEqual(b[2], b[3])   # -0.0 and 0.0 differ in their bits


class Errors(unittest.TestCase):
    CASES = {
        "unknown opcode": ("function f()\nfrob 1\nend", "test.pas:2: unknown opcode"),
        "operand count": ("function f()\nadd_f 1, 2\nend", "takes 3 operands"),
        "operand type": ("global vector v\nfunction f()\nadd_f v, 1, v\nend", "must be float"),
        "field type": ("global vector v\nfunction f()\nindirect_v self, .health, v\nend",
                       "reads a vector field, not a float field"),
        "unknown name": ("function f()\nstore_f nowhere, time\nend", "unknown name 'nowhere'"),
        "unknown field": ("function f()\nstore_fld .nowhere, @100\nend", "unknown field"),
        "unknown label": ("function f()\ngoto nowhere\nend", "not a label"),
        "label as a value": ("function f()\nhere:\nstore_f here, time\nend", "label 'here'"),
        "label twice": ("function f()\na:\na:\nend", "defined twice"),
        "end label": ("function f()\nend:\nend", "closing DONE"),
        "global twice": ("global float a\nglobal string a", "already declared"),
        "component taken": ("global float spot_x\nglobal vector spot", "already declared"),
        "function and global": ("global float f\nfunction f()\nend", "already declared"),
        "system field again": ("field float origin", "already declared"),
        "missing end": ("function f()\nstore_f 1, time", "has no 'end'"),
        "nested function": ("function f()\nfunction g()\nend", "has no 'end'"),
        "nine parameters": ("function f(float a, float b, float c, float d, float e, float g,"
                            " float h, float i, float j)\nend", "more than 8"),
        "argument count": ("function g(float a)\nend\nfunction f()\ncall g\nend", "takes 1"),
        "argument type": ("function g(float a)\nend\nfunction f()\ncall g, \"s\"\nend",
                          "argument 1 of g must be float"),
        "untyped argument": ("function g(float a)\nend\nfunction f()\ncall g, @40\nend",
                             "no known type"),
        "const without value": ("const float A", "has no value"),
        "value type": ("global float a = \"text\"", "not a value of type float"),
        "init unknown": ("init nothing_here = 1", "not a global variable"),
        "init twice": ("global float a = 1\ninit a = 2", "already has a value"),
        "init a function": ("function f()\nend\ninit f = 1", "not a global variable"),
        "bad escape": ('global string a = "\\q"', "unknown escape"),
        "NUL in a string": ('global string a = "\\x00"', "NUL"),
        "short vector": ("global vector a = '1 2'", "three numbers"),
        "builtin zero": ("builtin 0 nothing()", "out of range"),
        "void global": ("global void a", "cannot be void"),
        "unknown type": ("global int a", "unknown type"),
        "stray text": ("global float a b", "unexpected 'b'"),
        "wide raw word": ("function f()\nstore_f @70000, time\nend", "does not fit 16 bits"),
        "word out of range": ("global vector a at 65534", "out of range"),
        "too many globals": ("\n".join(f"global vector g{i}" for i in range(21815)),
                             "needs 65537 global words"),
    }

    def test_bad_sources_are_refused_with_their_place(self):
        for label, (source, message) in self.CASES.items():
            with self.subTest(label):
                with self.assertRaises((AsmError, progswrite.ProgsError)) as caught:
                    progsasm.assemble_text(source)
                self.assertIn(message, str(caught.exception))

    def test_comments_and_case(self):
        program, _, _ = build('global string s = "a ; b" ; note\nfunction f() ; more\n'
                              '  STORE_S s, s ; and more\nend\n')
        g = program.info["globals"]["s"]["offset"]
        self.assertIn("a ; b", program.strings.offsets)
        self.assertEqual(program.statements[1], (33, g, g, 0))


class Damage(unittest.TestCase):
    REASONS = {
        "wrong-version": "version", "wrong-checksum": "checksum", "short-header": "short header",
        "truncated": "globals lump",
        **{f"{lump}-{what}": f"{lump} lump"
           for lump in ("statements", "globaldefs", "fielddefs", "functions", "strings", "globals")
           for what in ("offset-negative", "offset-past-end", "count-negative", "count-past-end",
                        "count-huge")},
        "strings-at-end-of-file": "strings reach the end of the file",
        "strings-unterminated": "strings unterminated", "strings-empty": "strings empty",
        "globals-count-short": "system globals", "entity-fields-negative": "entity fields",
        "entity-fields-short": "fielddefs offset", "entity-fields-huge": "entity fields",
        "statement-bad-opcode": "opcode",
        "statement-operand-a-past-end": "operand", "statement-operand-b-past-end": "operand",
        "statement-operand-c-past-end": "operand", "statement-vector-operand-at-end": "operand",
        "statement-branch-before-start": "branch", "statement-branch-past-end": "branch",
        "function-first-statement-past-end": "function first statement",
        "function-builtin-out-of-range": "function first statement",
        "function-first-statement-int-min": "function first statement",
        "function-parm-start-negative": "function locals",
        "function-parm-start-past-end": "function locals",
        "function-locals-negative": "function locals",
        "function-locals-past-end": "function locals",
        "function-num-parms-negative": "function parameters",
        "function-num-parms-too-many": "function parameters",
        "function-parm-size-too-large": "function parameter size",
        "function-parms-exceed-locals": "function parameters exceed locals",
        "function-name-past-end": "function name", "function-name-negative": "function name",
        "function-file-past-end": "function file name",
        "globaldef-offset-past-end": "globaldefs offset",
        "globaldef-vector-past-end": "globaldefs offset",
        "globaldef-name-past-end": "globaldefs name", "globaldef-name-negative": "globaldefs name",
        "globaldef-bad-type": "globaldefs type",
        "fielddef-offset-past-end": "fielddefs offset",
        "fielddef-vector-past-end": "fielddefs offset",
        "fielddef-name-past-end": "fielddefs name", "fielddef-name-negative": "fielddefs name",
        "fielddef-bad-type": "fielddefs type", "fielddef-saveglobal": "fielddefs saved",
    }

    @classmethod
    def setUpClass(cls):
        cls.program = progsasm.assemble_text(EVERY_OPCODE)
        cls.clean = progswrite.program_bytes(cls.program)[0]

    def test_every_damage_is_refused_for_its_reason(self):
        self.assertEqual(set(self.REASONS), set(progswrite.DAMAGE))
        for kind, reason in self.REASONS.items():
            with self.subTest(kind):
                data, hit = progswrite.program_bytes(self.program, kind)
                self.assertEqual(hit["kind"], kind)
                with self.assertRaises(FormatError) as caught:
                    read_progs(data)
                self.assertEqual(str(caught.exception), reason)

    def test_record_damage_changes_only_the_record_it_names(self):
        offsets = {name: struct.unpack_from("<i", self.clean, 8 + 8 * k)[0]
                   for k, name in enumerate(("statements", "globaldefs", "fielddefs", "functions"))}
        size = {"statement": 8, "function_number": 36, "definition_index": 8}
        for kind in progswrite.DAMAGE:
            if not kind.startswith(("statement-", "function-", "globaldef-", "fielddef-")):
                continue
            with self.subTest(kind):
                data, hit = progswrite.program_bytes(self.program, kind)
                key = next(k for k in size if k in hit)
                lump = {"statement": "statements", "function_number": "functions"}.get(
                    key, kind.split("-")[0] + "s")
                at = offsets[lump] + size[key] * hit[key]
                changed = [i for i in range(len(data)) if data[i] != self.clean[i]]
                self.assertEqual(len(data), len(self.clean))
                self.assertTrue(changed)
                self.assertTrue(all(at <= i < at + size[key] for i in changed), changed)

    def test_targets_and_their_choices(self):
        p = read_progs(self.clean)
        names = [f["name"] for f in p["functions"]]
        _, hit = progswrite.program_bytes(self.program, "function-locals-negative", "twice")
        self.assertEqual((hit["function"], hit["function_number"]), ("twice", names.index("twice")))
        _, hit = progswrite.program_bytes(self.program, "statement-bad-opcode", "exercise")
        self.assertEqual(hit["statement"], p["functions"][names.index("exercise")]["first_statement"])
        _, hit = progswrite.program_bytes(self.program, "globaldef-name-negative")
        self.assertEqual(hit["definition"], "arg_count")   # the first of the program's own
        _, hit = progswrite.program_bytes(self.program, "globaldef-vector-past-end")
        self.assertEqual(hit["definition"], "va")
        data, hit = progswrite.program_bytes(self.program, "statement-vector-operand-at-end")
        st = read_progs(self.clean)["statements"][hit["statement"]]
        self.assertIn(3, [OPCODE_TABLE[st[0]][1 + "abc".index(hit["operand"])]])
        for kind, target in (("function-locals-negative", "nobody"),
                             ("function-parms-exceed-locals", "exercise"),
                             ("globaldef-vector-past-end", "two"),
                             ("statement-bad-opcode", "arg_count")):
            with self.subTest(kind), self.assertRaises(progswrite.ProgsError):
                progswrite.program_bytes(self.program, kind, target)


class Manifest(unittest.TestCase):
    def test_manifest_matches_the_file(self):
        program, data, _ = build(EVERY_OPCODE)
        m = progswrite.manifest(program, data)
        p = read_progs(data)
        self.assertEqual(m["checksum"], progs_crc(data))
        self.assertEqual((m["version"], m["crc"], m["size"]), (6, 5927, len(data)))
        self.assertEqual({k: (v["offset"], v["count"]) for k, v in m["lumps"].items()}, p["lumps"])
        self.assertEqual(m["entity_fields"], p["entity_fields"])
        globaldefs = {d["name"]: d for d in reversed(p["globaldefs"])}
        for name, g in m["globals"].items():
            self.assertEqual((globaldefs[name]["offset"], globaldefs[name]["type"],
                              globaldefs[name]["saved"]), (g["offset"], g["type"], g["saved"]), name)
        fielddefs = {d["name"]: d for d in p["fielddefs"]}
        for name, f in m["fields"].items():
            self.assertEqual((fielddefs[name]["offset"], fielddefs[name]["type"]),
                             (f["offset"], f["type"]))
        self.assertEqual(set(m["fields"]), {n for n, _ in PROGS_SYSTEM_FIELDS.values()} | {"field_ref"})
        for name, f in m["functions"].items():
            record = p["functions"][f["number"]]
            self.assertEqual((record["name"], record["first_statement"], record["parm_start"],
                              record["locals"]),
                             (name, f["first_statement"], f["parm_start"], f["locals"]))
            for local, word in f["local_words"].items():
                self.assertEqual(globaldefs.get(local, {}).get("offset", word), word)
        for text, offset in m["strings"].items():
            self.assertEqual(progs_string(p, offset), text)
        self.assertIsNone(m["damage"])
        json.dumps(m)


class Command(unittest.TestCase):
    def run_tool(self, *args):
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)

    def test_folder_manifest_and_damage(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            os.makedirs(src)
            with open(os.path.join(src, "b.pas"), "w") as f:
                f.write("function later()\n    call sooner\nend\n")
            with open(os.path.join(src, "a.pas"), "w") as f:
                f.write("global float count\nfunction sooner()\n    add_f count, 1, count\nend\n")
            out, manifest = os.path.join(tmp, "progs.dat"), os.path.join(tmp, "progs.json")
            done = self.run_tool(out, src, "--manifest", manifest)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(out, "rb") as f:
                p = read_progs(f.read())
            with open(manifest) as f:
                m = json.load(f)
            self.assertEqual([f["name"] for f in p["functions"]], ["", "sooner", "later"])
            self.assertEqual([f["file"] for f in p["functions"][1:]], ["a.pas", "b.pas"])
            self.assertEqual(m["functions"]["later"]["number"], 2)

            done = self.run_tool(out, src, "--manifest", manifest, "--damage",
                                 "function-name-negative", "--target", "later")
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(manifest) as f:
                self.assertEqual(json.load(f)["damage"]["function"], "later")
            with open(out, "rb") as f, self.assertRaises(FormatError):
                read_progs(f.read())

            with open(os.path.join(src, "c.pas"), "w") as f:
                f.write("function broken()\n    add_f 1\nend\n")
            done = self.run_tool(out, src)
            self.assertEqual(done.returncode, 1)
            self.assertIn("c.pas:2:", done.stderr)
        listing = self.run_tool("--damage-kinds").stdout
        self.assertEqual(len(listing.splitlines()), len(progswrite.DAMAGE))


class SampleGame(unittest.TestCase):
    ENTRY = {83: "StartFrame", 84: "PlayerPreThink", 85: "PlayerPostThink", 86: "ClientKill",
             87: "ClientConnect", 88: "PutClientInServer", 89: "ClientDisconnect",
             90: "SetNewParms", 91: "SetChangeParms"}

    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([sys.executable, os.path.join(SAMPLE, "build.py"), tmp], check=True)
            with open(os.path.join(tmp, "ul1", "pak0.pak"), "rb") as f:
                cls.data = dict(read_pak(f.read()))["progs.dat"]
        cls.progs = read_progs(cls.data)
        cls.numbers = {f["name"]: n for n, f in enumerate(cls.progs["functions"])}

    # The engine functions the logic calls: the precaches from worldspawn, and the others.
    BUILTINS = {"precache_sound": 19, "precache_model": 20, "setmodel": 3, "sound": 8, "find": 18,
                "lightstyle": 35, "particle": 48}
    HELPERS = {"brush_entity": 2}  # functions of the logic's own that take parameters

    def test_entry_functions_are_bound_and_worldspawn_calls_only_the_precache_and_light_styles(self):
        wanted = set(self.ENTRY.values()) | {"worldspawn", "info_player_start", "misc_crate", "misc_glow", "light", "main"}
        self.assertLessEqual(wanted, set(self.numbers))
        m = Machine(self.progs)
        for word, name in self.ENTRY.items():
            self.assertEqual(m.i(word), self.numbers[name], name)
        for f in self.progs["functions"][1:]:
            if f["name"] in self.BUILTINS:
                self.assertEqual(f["first_statement"], -self.BUILTINS[f["name"]], f["name"])
                continue
            self.assertGreaterEqual(f["first_statement"], 0, f["name"])
            self.assertEqual(f["num_parms"], self.HELPERS.get(f["name"], 0), f["name"])
        starts = sorted(f["first_statement"] for f in self.progs["functions"][1:] if f["first_statement"] >= 0)
        worldspawn = self.progs["functions"][self.numbers["worldspawn"]]["first_statement"]
        after = [n for n in starts if n > worldspawn]
        end = after[0] if after else len(self.progs["statements"])
        calls = [n for n in range(worldspawn, end) if OPCODE_TABLE[self.progs["statements"][n][0]][0].startswith("CALL")]
        self.assertEqual(len(calls), 6)  # three models, a sound, two light styles

    def test_a_level_spawns_and_a_player_enters(self):
        precached, sounds, styles, sprays, models = [], [], [], [], []
        m = Machine(self.progs, entities=4,
                    builtins={3: lambda m: models.append((m.i(4), progs_string(self.progs, m.i(7)))),
                              20: lambda m: precached.append(progs_string(self.progs, m.i(4))),
                              19: lambda m: sounds.append(progs_string(self.progs, m.i(4))),
                              35: lambda m: styles.append((m.f(4), progs_string(self.progs, m.i(7)))),
                              48: lambda m: sprays.append((tuple(m.f(4 + k) for k in range(3)),
                                                           m.f(10), m.f(13)))})
        spot = 3
        m.set_i(m.glob("self"), m.entity(0))
        m.run(self.numbers["worldspawn"])
        self.assertEqual(precached, ["progs/player.mdl", "progs/v_rod.mdl", "progs/crate.mdl"])
        self.assertEqual(sounds, ["misc/trigger.wav"])
        self.assertEqual([s for s, _ in styles], [0, 1])   # steady, then the flickering lamp
        self.assertEqual(styles[0][1], "m")
        self.assertGreater(len(set(styles[1][1])), 1)
        for origin in ((64, -32, 24), (500, 500, 500)):
            for k in range(3):
                m.set_field_f(spot, "origin", origin[k], k)
            m.set_field_f(spot, "angles", 90, 1)
            m.set_i(m.glob("self"), m.entity(spot))
            m.run(self.numbers["info_player_start"])
        m.set_i(m.glob("self"), m.entity(1))
        for name in ("SetNewParms", "ClientConnect", "PutClientInServer", "StartFrame",
                     "PlayerPreThink", "PlayerPostThink", "SetChangeParms", "ClientKill",
                     "SetChangeParms", "ClientDisconnect", "main"):
            with self.subTest(name):
                try:
                    m.run(self.numbers[name])
                except RunError as e:
                    self.fail(f"{name}: {e}")
            if name == "PutClientInServer":
                self.assertEqual(m.field_v(1, "origin"), (64, -32, 24))
                self.assertEqual(m.field_v(1, "angles"), (0, 90, 0))
                self.assertEqual((m.field_f(1, "health"), m.field_f(1, "movetype"),
                                  m.field_f(1, "solid")), (100, 3, 3))
                self.assertEqual(progs_string(self.progs, m.field_i(1, "classname")), "player")
                self.assertEqual(m.field_v(1, "view_offset"), (0, 0, 22))
                self.assertEqual(progs_string(self.progs, m.field_i(1, "weapon_model")), "progs/v_rod.mdl")
                # the body has the player model, which the client needs to move the view with it
                self.assertIn((m.entity(1), "progs/player.mdl"), models)
                m.set_field_f(1, "health", 40)
        self.assertEqual(m.f(m.glob("parm1")), 100)   # after the kill: a dead player starts whole
        self.assertEqual(m.f(m.glob("start_spots")), 2)
        # The first frame sprays the pool's particles; the next ones wait their turn.
        self.assertEqual(sprays, [((128, 128, 0), 208, 24)])
        for _ in range(23):
            m.run(self.numbers["StartFrame"])
        self.assertEqual(len(sprays), 1)
        m.run(self.numbers["StartFrame"])
        self.assertEqual(len(sprays), 2)

    def test_the_pak_holds_the_assembled_sources(self):
        program = progsasm.assemble_files(progsasm.source_files(os.path.join(SAMPLE, "progs")))
        self.assertEqual(progswrite.program_bytes(program)[0], self.data)


if __name__ == "__main__":
    unittest.main()
