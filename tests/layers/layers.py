"""Checks that the engine's folders include only the layers below them.

Usage: layers.py SOURCE_DIR LEVEL... where each LEVEL names the folders of one layer, bottom
first, separated by blanks ("net archive"). An include of a folder on a higher level runs up; one
of another folder on the same level runs sideways. Both are reported, one line each.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def level_of_folders(levels):
    table = {}
    for number, level in enumerate(levels):
        for folder in level.split():
            table[folder] = number
    return table


def violations(root, levels):
    table = level_of_folders(levels)
    found = []
    for folder in sorted(table):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(('.cpp', '.h')):
                continue
            file_path = os.path.join(path, name)
            with open(file_path, encoding='utf-8', errors='replace') as source:
                for line_number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match or '/' not in match.group(1):
                        continue
                    target = match.group(1).split('/')[0]
                    if target == folder or target not in table:
                        continue
                    if table[target] > table[folder]:
                        kind = 'up'
                    elif table[target] == table[folder]:
                        kind = 'sideways'
                    else:
                        continue
                    found.append(f'{folder}/{name}:{line_number}: includes "{match.group(1)}" ({kind})')
    return found


def main(arguments):
    if len(arguments) < 3:
        print(__doc__)
        return 2
    found = violations(arguments[1], arguments[2:])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
