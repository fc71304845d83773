"""Checks that the engine's folders use only the layers below them.

Usage: layers.py SOURCE_DIR LEVEL...
       layers.py --libraries BUILD_DIR LEVEL...
       layers.py --settings SOURCE_DIR LEVEL...
where each LEVEL names the folders of one layer, bottom first, separated by blanks ("net archive").
The first form reads the #include lines of every source and header; the second reads the symbols
of the built libraries (libpell_<folder>.a) with nm, so a declaration written by hand is caught too.
A use of a folder on a higher level runs up; one of another folder on the same level runs
sideways. Both are reported, one line each.
The third form reads settings by name: a folder that looks a setting up by its name
(Cvar_GetNumber("name"), Cvar_GetText, Cvar_Lookup) in a layer below the one that makes its record
(Cvar_Make(owner, "name", ...)) reaches up as surely as an include would.
"""
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SETTING_RECORD = re.compile(r'Cvar_Make\(\s*[A-Za-z_0-9:]+\s*,\s*"([^"]+)"')
SETTING_READ = re.compile(r'\bCvar_(?:GetNumber|GetText|Lookup)\(\s*"([^"]+)"')


def level_of_folders(levels):
    table = {}
    for number, level in enumerate(levels):
        for folder in level.split():
            table[folder] = number
    return table


def direction(table, user, used):
    """'up', 'sideways' or None for a use of folder used by folder user."""
    if used == user or used not in table or user not in table:
        return None
    if table[used] > table[user]:
        return 'up'
    if table[used] == table[user]:
        return 'sideways'
    return None


def sources(root, table):
    """(folder, name, text) of every source and header of the folders in the table."""
    for folder in sorted(table):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for dirpath, _, names in sorted(os.walk(path)):
            for name in sorted(names):
                if name.endswith(('.cpp', '.h')):
                    file_path = os.path.join(dirpath, name)
                    with open(file_path, encoding='utf-8', errors='replace') as source:
                        yield folder, os.path.relpath(file_path, root), source.read()


def violations(root, levels):
    table = level_of_folders(levels)
    found = []
    for folder, path, text in sources(root, table):
        for line_number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or '/' not in match.group(1):
                continue
            kind = direction(table, folder, match.group(1).split('/')[0])
            if kind:
                found.append(f'{path}:{line_number}: includes "{match.group(1)}" ({kind})')
    return found


def setting_violations(root, levels):
    table = level_of_folders(levels)
    files = list(sources(root, table))
    owner = {}
    for folder, _, text in files:
        for name in SETTING_RECORD.findall(text):
            # The lowest maker wins: a record made twice belongs where it is first in reach.
            if name not in owner or table[folder] < table[owner[name]]:
                owner[name] = folder
    found = []
    for folder, path, text in files:
        for line_number, line in enumerate(text.splitlines(), 1):
            for name in SETTING_READ.findall(line):
                kind = direction(table, folder, owner.get(name))
                if kind:
                    found.append(f'{path}:{line_number}: reads setting "{name}" of {owner[name]}/ by name ({kind})')
    return found


def read_symbols(nm_output):
    """(defined, undefined) of nm -A output: {symbol}, and [(object, symbol)]."""
    defined, undefined = set(), []
    for line in nm_output.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        where, kind, symbol = fields[0], fields[-2], fields[-1]
        obj = where.rstrip(':').split(':')[-1]
        if kind == 'U':
            undefined.append((obj, symbol))
        elif kind in 'TDBRVWGSiu':
            defined.add(symbol)
    return defined, undefined


def library_violations(libraries, levels):
    """libraries maps a folder to nm -A output of its library."""
    table = level_of_folders(levels)
    owner, needs = {}, {}
    # Lowest level first: an inline routine is defined (weakly) wherever it is used, and it
    # belongs to the lowest library that has it.
    for folder in sorted(libraries, key=lambda f: (table.get(f, len(levels)), f)):
        defined, undefined = read_symbols(libraries[folder])
        for symbol in defined:
            owner.setdefault(symbol, folder)
        needs[folder] = undefined
    found = set()
    for folder in sorted(needs):
        for obj, symbol in needs[folder]:
            kind = direction(table, folder, owner.get(symbol))
            if kind:
                found.add(f'{folder}/{obj}: uses {symbol} of {owner[symbol]} ({kind})')
    return sorted(found)


def nm_libraries(build, levels):
    libraries = {}
    for folder in level_of_folders(levels):
        path = os.path.join(build, f'libpell_{folder}.a')
        if os.path.exists(path):
            libraries[folder] = subprocess.run(['nm', '-A', path], capture_output=True, text=True,
                                               check=True).stdout
    return libraries


def main(arguments):
    if len(arguments) >= 4 and arguments[1] == '--libraries':
        libraries = nm_libraries(arguments[2], arguments[3:])
        if not libraries:
            print(f'no libpell_*.a in {arguments[2]}')
            return 2
        found = library_violations(libraries, arguments[3:])
    elif len(arguments) >= 4 and arguments[1] == '--settings':
        found = setting_violations(arguments[2], arguments[3:])
    elif len(arguments) >= 3 and not arguments[1].startswith('--'):
        found = violations(arguments[1], arguments[2:])
    else:
        print(__doc__)
        return 2
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
