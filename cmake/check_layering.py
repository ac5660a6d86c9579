#!/usr/bin/env python3
"""Checks the library edges of runtime/ and launcher/ against one table: the quoted includes of
every source, and the libraries each CMake library links.

Libraries may include and link only downwards (or across to the peers listed). A lower library
reaches a higher one through a registration or hook table it declares, never by include or link.
Usage:
  check_layering.py <source root> [<stamp file>] [--links <file of "library: linked;libraries" lines>]
Prints every edge that crosses the table and exits 1 when there is one.
"""
import os
import re
import sys

# Lowest first. Each library lists the libraries it includes or links besides itself: the edges the
# code uses, no more, so that a new edge is a decision taken here. Every edge runs downwards: host
# file I/O is the floor, the build driver and start-up's launcher phase (the hand-off records and
# the settings read back after Play) are the launcher's clients and sit above it; nothing below
# reaches them.
ALLOWED = {
    'hostio': set(),
    'disc': {'hostio'},
    'config': {'hostio', 'disc'},
    'core': {'hostio'},
    'devices': {'hostio', 'core', 'disc'},
    'gpu': {'core', 'devices'},
    'bios': {'core'},
    'overlay': {'hostio', 'core', 'disc', 'devices'},
    'mods': {'hostio', 'core', 'disc', 'config', 'devices', 'gpu'},
    'state': {'hostio', 'core', 'disc', 'devices', 'gpu', 'overlay'},
    'debug': {'hostio', 'core', 'disc', 'devices', 'gpu', 'overlay', 'mods', 'state'},
    'runtime': {'hostio', 'core', 'disc', 'config', 'devices', 'gpu', 'bios', 'overlay', 'mods', 'state', 'debug'},
    'launcher': {'hostio', 'disc', 'mods'},
    'codegen': {'hostio', 'core', 'disc', 'launcher'},
    'launch': {'hostio', 'core', 'disc', 'config', 'devices', 'gpu', 'mods', 'runtime', 'launcher', 'codegen'},
    'main': {'core', 'disc', 'gpu', 'mods', 'debug', 'runtime', 'launcher', 'codegen', 'launch'},
}
# Start-up's launcher phase: files at the top of runtime/ that belong to the level above the launcher.
LAUNCH_FILES = {'launcher_handoff.h', 'launcher_handoff.cpp', 'launcher_settings.h', 'launcher_settings.cpp'}
# Host file I/O: files at the top of runtime/ that form the lowest library.
HOSTIO_FILES = {'host_file.h', 'host_file.cpp'}
# The CMake libraries and the level each belongs to.
LIBRARIES = {
    'kv_hostio': 'hostio', 'kv_disc': 'disc', 'kv_toml_scan': 'config', 'kv_config': 'config', 'kv_core': 'core',
    'kv_bios': 'bios', 'kv_devices': 'devices', 'kv_gpu': 'gpu', 'kv_overlay': 'overlay', 'kv_mods': 'mods',
    'kv_state': 'state', 'kv_debug': 'debug', 'kv_host': 'runtime', 'kv_runtime': 'runtime',
    'kv_launcher': 'launcher', 'kv_codegen': 'codegen', 'kv_launch': 'launch',
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SUBDIRS = [d for d in ALLOWED if d not in ('hostio', 'runtime', 'launcher', 'launch', 'main')]


def library_of(rel):
    """The library of a path relative to the source root, None outside runtime/ and launcher/."""
    parts = rel.split('/')
    if parts[0] == 'launcher':
        return 'launcher'
    if parts[0] != 'runtime':
        return None
    if len(parts) == 2:
        if parts[1] == 'main.cpp':
            return 'main'
        if parts[1] in HOSTIO_FILES:
            return 'hostio'
        return 'launch' if parts[1] in LAUNCH_FILES else 'runtime'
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


def link_crossings(path):
    """Library links against the table: (library, linked library, why) for each one that crosses it."""
    found = []
    with open(path, encoding='utf-8') as f:
        for line in f:
            name, _, linked = line.strip().partition(':')
            if not name:
                continue
            if name not in LIBRARIES:
                found.append((name, '', 'is not in the table of libraries'))
                continue
            lib = LIBRARIES[name]
            for dep in filter(None, (d.strip() for d in linked.split(';'))):
                if not dep.startswith('kv_'):
                    continue
                to = LIBRARIES.get(dep)
                if to is None:
                    found.append((name, dep, f'{dep} is not in the table of libraries'))
                elif to != lib and to not in ALLOWED[lib]:
                    found.append((name, dep, f'{lib} may not use {to}'))
    return found


def main():
    args = sys.argv[1:]
    links = None
    if '--links' in args:
        at = args.index('--links')
        links = args[at + 1]
        del args[at:at + 2]
    root = args[0]
    bad = 0
    for rel, inc, lib, to in crossings(root):
        print(f'{rel}: includes "{inc}": {lib} may not include {to}')
        bad += 1
    for name, dep, why in link_crossings(links) if links else []:
        print(f'{name} links {dep}: {why}' if dep else f'{name}: {why}')
        bad += 1
    if bad:
        print(f'layering: {bad} edge(s) against the table in cmake/check_layering.py')
        return 1
    if len(args) > 1:
        with open(args[1], 'w') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
