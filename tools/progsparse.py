"""Reader of the program assembly language: source text to a list of declarations.

The language, one statement a line, ';' starts a comment:

  global TYPE NAME [at WORD] [= VALUE]    a global variable (written by save games unless it
                                          holds a function or a field)
  const TYPE NAME = VALUE                 a named constant
  field TYPE NAME [at WORD]               an entity field of type TYPE
  init NAME = VALUE                       the starting value of a global declared elsewhere
                                          (the system globals, for one)
  builtin NUMBER NAME(TYPE [NAME] ...)    an engine function called by number; a last
                                          parameter '...' lets calls pass further arguments
  function NAME(TYPE NAME ...)            a function of up to 8 parameters; its body runs
                                          up to 'end':
      local TYPE NAME                       a local word (or three, for a vector)
      LABEL:                                a branch target
      OPCODE OPERAND, ...                   one statement
      call NAME, ARG, ...                   parameters stored into the slots, then CALLn
      op NUMBER, OPERAND, ...               any opcode number with up to three raw operands
  end                                     the closing DONE, also the label 'end'

TYPE is one of void, string, float, vector, entity, field, function, pointer. Operands and
values: a name (global, constant, local, parameter or function; NAME_x, NAME_y and NAME_z are
the components of a vector), a number 1.5, a vector '1 2 3', a string "text" (escapes \\n \\t
\\" \\\\ \\xNN), a field .NAME, and for branches a label or a signed statement distance.
'result' names the return value words, 'arg0' .. 'arg7' the parameter slots. @N is global word
N as an operand and the 32-bit integer N as a value. Opcode names are those of progsdefs.py,
in any case; INDIRECT_F .. INDIRECT_FNC are the field reads 24-29.
"""

import re
from dataclasses import dataclass, field as dc_field

from progsdefs import TYPES


class AsmError(ValueError):
    pass


@dataclass(frozen=True)
class Where:
    file: str
    line: int

    def __str__(self):
        return f"{self.file}:{self.line}"


@dataclass
class Value:
    kind: str           # number, vector, string, field, name, raw
    value: object
    where: Where
    text: str = ""

    def is_integer(self):
        return self.kind == "number" and re.fullmatch(r"[+-]?\d+", self.text) is not None


@dataclass
class GlobalDecl:
    type: str
    name: str
    where: Where
    at: int = None
    value: Value = None
    const: bool = False


@dataclass
class FieldDecl:
    type: str
    name: str
    where: Where
    at: int = None


@dataclass
class InitDecl:
    name: str
    value: Value
    where: Where


@dataclass
class Param:
    type: str
    name: str


@dataclass
class BuiltinDecl:
    number: int
    name: str
    params: list
    where: Where


@dataclass
class LocalDecl:
    type: str
    name: str
    where: Where


@dataclass
class Label:
    name: str
    where: Where


@dataclass
class Instr:
    mnemonic: str
    operands: list
    where: Where


@dataclass
class FunctionDecl:
    name: str
    params: list
    where: Where
    body: list = dc_field(default_factory=list)


TOKEN = re.compile(r"""
    \s*(?:
      (?P<string>"(?:[^"\\]|\\.)*")
    | (?P<vector>'[^']*')
    | (?P<raw>@[+-]?\d+)
    | (?P<ellipsis>\.\.\.)
    | (?P<field>\.[A-Za-z_][A-Za-z0-9_]*)
    | (?P<number>[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)
    | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
    | (?P<punct>[(),=:])
    | (?P<bad>\S)
    )""", re.VERBOSE)

ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def _unescape(body, where):
    out, i = [], 0
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            out.append(ch)
            i += 1
            continue
        nxt = body[i + 1]
        if nxt in ESCAPES:
            out.append(ESCAPES[nxt])
            i += 2
        elif nxt == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", body[i + 2:i + 4]):
            out.append(chr(int(body[i + 2:i + 4], 16)))
            i += 4
        else:
            raise AsmError(f"{where}: unknown escape \\{nxt}")
    return "".join(out)


def _strip_comment(text):
    quote, i = None, 0
    while i < len(text):
        ch = text[i]
        if quote == '"' and ch == "\\":
            i += 1                      # the escaped character cannot end the string
        elif quote and ch == quote:
            quote = None
        elif not quote and ch in "\"'":
            quote = ch
        elif not quote and ch == ";":
            return text[:i]
        i += 1
    return text


def tokenize(text, where):
    tokens, pos = [], 0
    text = _strip_comment(text).rstrip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        pos = m.end()
        kind = m.lastgroup
        raw = m.group(kind)
        if kind == "bad":
            raise AsmError(f"{where}: unexpected character {raw!r}")
        tokens.append(Value(kind, raw, where, raw))
    return tokens


def _value(tok):
    """Turns a token into an operand value."""
    w = tok.where
    if tok.kind == "number":
        return Value("number", float(tok.text), w, tok.text)
    if tok.kind == "vector":
        parts = tok.text[1:-1].split()
        try:
            nums = [float(p) for p in parts]
        except ValueError:
            nums = []
        if len(nums) != 3:
            raise AsmError(f"{w}: a vector needs three numbers: {tok.text}")
        return Value("vector", tuple(nums), w, tok.text)
    if tok.kind == "string":
        return Value("string", _unescape(tok.text[1:-1], w), w, tok.text)
    if tok.kind == "raw":
        return Value("raw", int(tok.text[1:]), w, tok.text)
    if tok.kind == "field":
        return Value("field", tok.text[1:], w, tok.text)
    if tok.kind == "name":
        return Value("name", tok.text, w, tok.text)
    raise AsmError(f"{w}: expected a value, found {tok.text!r}")


class _Line:
    def __init__(self, tokens, where):
        self.tokens, self.pos, self.where = tokens, 0, where

    def more(self):
        return self.pos < len(self.tokens)

    def peek(self, text=None):
        if not self.more():
            return None
        tok = self.tokens[self.pos]
        if text is not None and not (tok.kind in ("punct", "name") and tok.text == text):
            return None
        return tok

    def take(self, what="a token"):
        if not self.more():
            raise AsmError(f"{self.where}: expected {what} at the end of the line")
        tok = self.tokens[self.pos]
        self.pos += 1
        return tok

    def expect(self, text):
        tok = self.take(repr(text))
        if tok.text != text:
            raise AsmError(f"{self.where}: expected {text!r}, found {tok.text!r}")

    def name(self, what="a name"):
        tok = self.take(what)
        if tok.kind != "name":
            raise AsmError(f"{self.where}: expected {what}, found {tok.text!r}")
        return tok.text

    def type(self):
        t = self.name("a type")
        if t not in TYPES:
            raise AsmError(f"{self.where}: unknown type {t!r}")
        return t

    def integer(self, what):
        tok = self.take(what)
        if tok.kind != "number" or not re.fullmatch(r"[+-]?\d+", tok.text):
            raise AsmError(f"{self.where}: expected {what}, found {tok.text!r}")
        return int(tok.text)

    def value(self):
        return _value(self.take("a value"))

    def done(self):
        if self.more():
            raise AsmError(f"{self.where}: unexpected {self.tokens[self.pos].text!r}")

    def params(self, names_required):
        params = []
        if not self.peek("("):
            return params
        self.expect("(")
        while not self.peek(")"):
            if params:
                self.expect(",")
            if self.more() and self.tokens[self.pos].kind == "ellipsis":
                if names_required:
                    raise AsmError(f"{self.where}: only a builtin takes further arguments (...)")
                self.take()
                params.append(Param("...", ""))
                break
            t = self.type()
            name = ""
            if self.more() and self.tokens[self.pos].kind == "name":
                name = self.name()
            elif names_required:
                raise AsmError(f"{self.where}: parameter {len(params) + 1} has no name")
            params.append(Param(t, name))
        self.expect(")")
        return params


def _declaration(line, keyword):
    w = line.where
    if keyword in ("global", "const"):
        t = line.type()
        decl = GlobalDecl(t, line.name(), w, const=keyword == "const")
        if line.peek("at"):
            line.take()
            decl.at = line.integer("a global word")
        if line.peek("="):
            line.take()
            decl.value = line.value()
        elif decl.const:
            raise AsmError(f"{w}: constant {decl.name!r} has no value")
        return decl
    if keyword == "field":
        t = line.type()
        decl = FieldDecl(t, line.name(), w)
        if line.peek("at"):
            line.take()
            decl.at = line.integer("a field word")
        return decl
    if keyword == "init":
        name = line.name()
        line.expect("=")
        return InitDecl(name, line.value(), w)
    if keyword == "builtin":
        number = line.integer("a builtin number")
        return BuiltinDecl(number, line.name(), line.params(False), w)
    raise AsmError(f"{w}: unknown declaration {keyword!r}")


def _body_line(line, fn):
    w = line.where
    tok = line.take()
    if tok.kind != "name":
        raise AsmError(f"{w}: expected an opcode or a label, found {tok.text!r}")
    if line.peek(":"):
        line.take()
        fn.body.append(Label(tok.text, w))
        if not line.more():
            return
        tok = line.take()
        if tok.kind != "name":
            raise AsmError(f"{w}: expected an opcode, found {tok.text!r}")
    if tok.text == "local":
        t = line.type()
        fn.body.append(LocalDecl(t, line.name(), w))
        line.done()
        return
    operands = []
    while line.more():
        if operands:
            line.expect(",")
        operands.append(line.value())
    fn.body.append(Instr(tok.text, operands, w))


def parse(text, filename="<source>"):
    """Returns the declarations of one source text, in order."""
    decls, fn = [], None
    for number, raw in enumerate(text.splitlines(), 1):
        where = Where(filename, number)
        tokens = tokenize(raw, where)
        if not tokens:
            continue
        line = _Line(tokens, where)
        first = tokens[0]
        if fn is not None:
            if first.kind == "name" and first.text == "end" and len(tokens) == 1:
                decls.append(fn)
                fn = None
            elif first.kind == "name" and first.text == "function":
                raise AsmError(f"{where}: function {fn.name!r} has no 'end'")
            else:
                _body_line(line, fn)
            continue
        keyword = line.name("a declaration")
        if keyword == "function":
            fn = FunctionDecl(line.name("a function name"), [], where)
            fn.params = line.params(True)
            line.done()
            continue
        decls.append(_declaration(line, keyword))
        line.done()
    if fn is not None:
        raise AsmError(f"{fn.where}: function {fn.name!r} has no 'end'")
    return decls
