#!/usr/bin/env python3
"""Checks the quoted includes of runtime/ and launcher/ against the one table of library edges.

Libraries may include only downwards (or across to the peers listed). A lower library reaches a
higher one through a registration or hook table it declares, never by include. Usage:
  check_layering.py <source root> [<stamp file>]
Prints every include that crosses the table and exits 1 when there is one.
"""
import os
import re
import sys

# Lowest first. Each library lists the libraries it may include besides itself.
ALLOWED = {
    'disc': set(),
    'config': {'disc'},
    'core': {'disc', 'config'},
    'devices': {'core', 'disc', 'config'},
    'gpu': {'core', 'disc', 'config', 'devices'},
    'bios': {'core', 'disc', 'config'},
    'overlay': {'core', 'disc', 'config', 'devices', 'gpu'},
    'codegen': {'core', 'disc', 'config', 'overlay'},
    'mods': {'core', 'disc', 'config', 'devices', 'gpu'},
    'state': {'core', 'disc', 'config', 'devices', 'gpu', 'bios', 'overlay'},
    'debug': {'core', 'disc', 'config', 'devices', 'gpu', 'bios', 'overlay', 'mods', 'state'},
    'runtime': {'core', 'disc', 'config', 'devices', 'gpu', 'bios', 'overlay', 'codegen', 'mods', 'state',
                'debug'},
    'launcher': {'core', 'disc', 'config', 'devices', 'gpu', 'bios', 'overlay', 'codegen', 'mods', 'state',
                 'debug', 'runtime'},
    'main': {'core', 'disc', 'config', 'devices', 'gpu', 'bios', 'overlay', 'codegen', 'mods', 'state',
             'debug', 'runtime', 'launcher'},
}

# Includes that still cross the table, each to be replaced by a registration. An entry whose
# include is gone is reported (remove it) but does not fail the check.
WAIVED = {
    ('runtime/codegen/kestrovan_codegen_host.h', 'launcher/launcher_capi.h'),
    ('runtime/launcher_handoff.h', 'launcher/launcher_ng_capi.h'),
    ('runtime/launcher_settings.cpp', 'launcher/launcher_boot_timing.h'),
    ('runtime/launcher_settings.h', 'launcher/launcher_ng_capi.h'),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUBDIRS = [d for d in ALLOWED if d not in ('runtime', 'launcher', 'main')]


def library_of(rel):
    """The library of a path relative to the source root, None outside runtime/ and launcher/."""
    parts = rel.split('/')
    if parts[0] == 'launcher':
        return 'launcher'
    if parts[0] != 'runtime':
        return None
    if len(parts) == 2:
        return 'main' if parts[1] == 'main.cpp' else 'runtime'
    return parts[1] if parts[1] in SUBDIRS else None


def resolve(root, rel, inc):
    """Where an include lands: beside the file, then runtime/, then the source root."""
    for base in (os.path.dirname(rel), 'runtime', ''):
        cand = os.path.normpath(os.path.join(base, inc))
        if os.path.isfile(os.path.join(root, cand)):
            return cand
    return None


def crossings(root):
    found = []
    for top in ('runtime', 'launcher'):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(('.cpp', '.h', '.inc')):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                lib = library_of(rel)
                if lib is None:
                    continue
                with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(root, rel, m.group(1))
                        to = library_of(target) if target else None
                        if to is None or to == lib or to in ALLOWED[lib]:
                            continue
                        found.append((rel, m.group(1), lib, to))
    return found


def main():
    root = sys.argv[1]
    bad = 0
    seen = set()
    for rel, inc, lib, to in crossings(root):
        seen.add((rel, inc))
        if (rel, inc) in WAIVED:
            continue
        print(f'{rel}: includes "{inc}": {lib} may not include {to}')
        bad += 1
    for rel, inc in sorted(WAIVED - seen):
        print(f'{rel}: the waiver for "{inc}" is stale; remove it')
    if bad:
        print(f'layering: {bad} include(s) against the table in cmake/check_layering.py')
        return 1
    if len(sys.argv) > 2:
        with open(sys.argv[2], 'w') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
