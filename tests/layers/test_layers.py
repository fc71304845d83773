"""Tests of the layer check on small made-up trees."""
import os
import tempfile
import unittest

import layers

LEVELS = ['core', 'engine', 'net archive', 'game', 'program']


class LayerCheckTest(unittest.TestCase):
    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                    out.write(text)
            return layers.violations(root, LEVELS)

    def test_cases(self):
        cases = [
            ('down is fine', {'game/a.cpp': '#include "engine/b.h"\n#include "core/c.h"\n'}, []),
            ('own folder is fine', {'net/a.cpp': '#include "net/a.h"\n#include "a.h"\n'}, []),
            ('system headers are not looked at', {'core/a.cpp': '#include <game/x.h>\n'}, []),
            ('the top sees everything', {'program/a.cpp': '#include "game/x.h"\n#include "core/y.h"\n'}, []),
            ('up is caught', {'engine/a.cpp': '// x\n#include "game/server.h"\n'},
             ['engine/a.cpp:2: includes "game/server.h" (up)']),
            ('sideways is caught', {'net/a.h': '  #  include "archive/b.h"\n'},
             ['net/a.h:1: includes "archive/b.h" (sideways)']),
            ('up from a header to the top', {'core/a.h': '#include "program/p.h"\n'},
             ['core/a.h:1: includes "program/p.h" (up)']),
            ('folders outside the layers are left alone', {'tests/a.cpp': '#include "program/p.h"\n',
                                                            'engine/b.cpp': '#include "tests/x.h"\n'}, []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.check(files), expected)

    def test_setting_cases(self):
        made = {'game/server.cpp': 'cvar sv_public = Cvar_Make(SV_Init, "sv_public", "0", 0, "");\n',
                'engine/console.cpp': 'cvar con_x = Cvar_Make(Con_Init, "con_x", "1", 0, "");\n'}
        cases = [
            ('a record of a layer below is fine', {'game/a.cpp': 'Cvar_GetNumber("con_x");\n'}, []),
            ('the own layer is fine', {'game/a.cpp': 'Cvar_GetText( "sv_public");\n'}, []),
            ('a name nobody makes is left alone', {'net/a.cpp': 'Cvar_Lookup("nothing");\n'}, []),
            ('a read up is caught', {'net/a.cpp': '// x\nif (Cvar_GetNumber("sv_public"))\n'},
             ['net/a.cpp:2: reads setting "sv_public" of game/ by name (up)']),
            ('rooms of a folder are read too', {'engine/sub/a.cpp': 'Cvar_Lookup("sv_public");\n'},
             ['engine/sub/a.cpp:1: reads setting "sv_public" of game/ by name (up)']),
            ('the record itself is not a read', {'net/a.cpp': 'cvar y = Cvar_Make(nullptr, "y", "", 0, "");\n'}, []),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                with tempfile.TemporaryDirectory() as root:
                    for path, text in {**made, **files}.items():
                        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                        with open(os.path.join(root, path), 'w', encoding='utf-8') as out:
                            out.write(text)
                    self.assertEqual(layers.setting_violations(root, LEVELS), expected)

    def test_library_cases(self):
        def nm(folder, lines):
            return '\n'.join(f'libpell_{folder}.a:{line}' for line in lines) + '\n'
        core = nm('core', ['strings.cpp.o:0000000000000010 T String_Copy',
                           'strings.cpp.o:0000000000000020 W inline_helper',
                           'strings.cpp.o:0000000000000000 r .LC0'])
        cases = [
            ('down is fine', {'core': core, 'engine': nm('engine', ['cmd.cpp.o:                 U String_Copy'])}, []),
            ('up is caught', {'core': core,
                              'engine': nm('engine', ['cmd.cpp.o:                 U cls']),
                              'client': nm('client', ['client.cpp.o:0000000000000000 B cls'])},
             ['engine/cmd.cpp.o: uses cls of client (up)']),
            ('sideways is caught', {'net': nm('net', ['net.cpp.o:                 U Install_Init']),
                                    'archive': nm('archive', ['install.cpp.o:0000000000000000 T Install_Init'])},
             ['net/net.cpp.o: uses Install_Init of archive (sideways)']),
            ('a weak copy above does not own a routine', {
                'core': core,
                'client': nm('client', ['keys.cpp.o:0000000000000000 W inline_helper']),
                'engine': nm('engine', ['host.cpp.o:                 U inline_helper'])}, []),
            ('local symbols own nothing', {
                'engine': nm('engine', ['host.cpp.o:                 U helper']),
                'game': nm('game', ['spawn.cpp.o:0000000000000000 t helper'])}, []),
            ('outside libraries are left alone', {'engine': nm('engine', ['host.cpp.o:                 U SDL_Init'])}, []),
        ]
        for name, libraries, expected in cases:
            with self.subTest(name):
                self.assertEqual(layers.library_violations(libraries, LEVELS[:3] + ['game', 'render sound', 'client']),
                                 expected)

    def test_exit_status_follows_what_was_found(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, 'core'))
            self.assertEqual(layers.main(['layers.py', root] + LEVELS), 0)
            with open(os.path.join(root, 'core', 'a.cpp'), 'w', encoding='utf-8') as out:
                out.write('#include "engine/b.h"\n')
            self.assertEqual(layers.main(['layers.py', root] + LEVELS), 1)
            self.assertEqual(layers.main(['layers.py']), 2)
            self.assertEqual(layers.main(['layers.py', '--libraries', root] + LEVELS), 2, 'no libraries built')


if __name__ == '__main__':
    unittest.main()
