"""The library-edge check (cmake/check_layering.py) on small planted trees and link lines."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.environ.get('KESTROVAN_SOURCE_DIR', os.path.join(os.path.dirname(__file__), '..', '..')),
                     'cmake', 'check_layering.py')

# The headers every planted tree holds, one per library the cases include.
HEADERS = ['runtime/core/memory.h', 'runtime/state/savestate.h', 'runtime/devices/spu.h', 'runtime/gpu/gpu.h',
           'runtime/frontend_state.h', 'runtime/launcher_settings.h', 'launcher/launcher_capi.h',
           'runtime/codegen/codegen_setup.h', 'runtime/host_file.h', 'runtime/disc/iso_reader.h']


def check(files, links=None):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in [(h, '#pragma once\n') for h in HEADERS] + list(files.items()):
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        argv = [sys.executable, CHECK, root]
        if links is not None:
            with open(os.path.join(root, 'links.txt'), 'w') as f:
                f.write(links)
            argv += ['--links', os.path.join(root, 'links.txt')]
        r = subprocess.run(argv, capture_output=True, text=True)
        return r.returncode, r.stdout


class Includes(unittest.TestCase):
    def test_upward_includes_fail_and_downward_ones_pass(self):
        cases = [
            # (file, include, the message, or None when the include is allowed)
            ('runtime/core/timers.cpp', 'state/savestate.h', 'core may not include state'),
            ('runtime/core/timers.cpp', 'gpu/gpu.h', 'core may not include gpu'),
            ('runtime/gpu/gpu.cpp', 'frontend_state.h', 'gpu may not include runtime'),
            ('runtime/state/savestate.cpp', 'frontend_state.h', 'state may not include runtime'),
            ('runtime/host_osd.cpp', 'launcher/launcher_capi.h', 'runtime may not include launcher'),
            ('runtime/host_osd.cpp', 'codegen/codegen_setup.h', 'runtime may not include codegen'),
            ('launcher/launcher_model.cpp', 'launcher_settings.h', 'launcher may not include launch'),
            # Host file I/O sits at the top of runtime/ but below everything.
            ('runtime/host_file.cpp', 'disc/iso_reader.h', 'hostio may not include disc'),
            ('runtime/host_file.cpp', 'frontend_state.h', 'hostio may not include runtime'),
            ('runtime/disc/cue_sheet.cpp', 'host_file.h', None),
            ('runtime/core/traps.cpp', 'host_file.h', None),
            ('launcher/launcher_binds_file.cpp', 'host_file.h', None),
            ('runtime/devices/spu.cpp', 'core/memory.h', None),
            ('launcher/launcher_model.cpp', 'core/memory.h', 'launcher may not include core'),
            ('runtime/state/savestate.cpp', 'gpu/gpu.h', None),
            ('runtime/launcher_settings.cpp', 'launcher/launcher_capi.h', None),
            ('runtime/launcher_settings.cpp', 'codegen/codegen_setup.h', None),
            ('runtime/codegen/codegen_forward.cpp', 'launcher/launcher_capi.h', None),
            ('runtime/main.cpp', 'launcher_settings.h', None),
        ]
        for rel, inc, why in cases:
            with self.subTest(file=rel, include=inc):
                rc, out = check({rel: f'#include "{inc}"\n'})
                if why is None:
                    self.assertEqual((rc, out), (0, ''))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(f'{rel}: includes "{inc}": {why}', out)

    def test_every_crossing_is_listed(self):
        rc, out = check({'runtime/core/a.cpp': '#include "state/savestate.h"\n#include "devices/spu.h"\n',
                         'runtime/devices/b.h': '  #  include "gpu/gpu.h"\n'})
        self.assertEqual(rc, 1)
        self.assertIn('3 edge(s)', out)
        self.assertIn('runtime/devices/b.h: includes "gpu/gpu.h": devices may not include gpu', out)


class Links(unittest.TestCase):
    def test_link_lines_against_the_table(self):
        cases = [
            ('kv_core: kv_hostio;fmt::fmt\n', None),
            ('kv_gpu: kv_devices;kv_core;SDL3::SDL3\n', None),
            ('kv_launch: kv_codegen;kv_launcher;kv_runtime\n', None),
            ('kv_disc: kv_hostio;fmt::fmt\n', None),
            ('kv_hostio: kv_disc\n', 'kv_hostio links kv_disc: hostio may not use disc'),
            ('kv_core: kv_disc;kv_state\n', 'kv_core links kv_state: core may not use state'),
            # Downwards, but an edge the code does not use: the table lists only the ones it does.
            ('kv_gpu: kv_devices;kv_disc\n', 'kv_gpu links kv_disc: gpu may not use disc'),
            ('kv_gpu: kv_host\n', 'kv_gpu links kv_host: gpu may not use runtime'),
            ('kv_runtime: kv_launcher\n', 'kv_runtime links kv_launcher: runtime may not use launcher'),
            ('kv_devices: kv_core;kv_sound\n', 'kv_devices links kv_sound: kv_sound is not in the table of libraries'),
            ('kv_sound: kv_core\n', 'kv_sound: is not in the table of libraries'),
        ]
        for links, why in cases:
            with self.subTest(links=links):
                rc, out = check({}, links)
                if why is None:
                    self.assertEqual((rc, out), (0, ''))
                else:
                    self.assertEqual(rc, 1)
                    self.assertIn(why, out)


if __name__ == '__main__':
    unittest.main()
