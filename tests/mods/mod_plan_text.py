#!/usr/bin/env python3
"""Builds a mod plan's canonical text on its own, from a mods root and its state.toml, with the
standard library only, and prints the text followed by a line with its SHA-256.

Usage: mod_plan_text.py GAME_ID EXE_SHA256 DISC_SHA256 MODS_ROOT...   (one plan per root, each
followed by a line "--")

Covers plans that resolve cleanly (no admission errors, no collisions, every plugin registered):
the tests hold the runtime's text to this one for such plans.
"""
import hashlib
import os
import sys
import tomllib


def semver_key(v):
    core, _, pre = v.partition('-')
    parts = core.rstrip('.').split('.') if core.endswith('.') and core.count('.') == 3 else core.split('.')
    try:
        nums = tuple(int(p) for p in parts)
        if len(nums) != 3:
            raise ValueError
    except ValueError:
        return None
    return nums, pre


def newer(a, b):
    ka, kb = semver_key(a), semver_key(b)
    if ka is None or kb is None:
        return a > b
    if ka[0] != kb[0]:
        return ka[0] > kb[0]
    if ka[1] == kb[1]:
        return False
    if not ka[1]:
        return True
    if not kb[1]:
        return False
    return ka[1] > kb[1]


def load_catalogue(root):
    cat = {}
    for origin in ('bundled', 'installed'):
        base = os.path.join(root, origin)
        if not os.path.isdir(base):
            continue
        for pid in sorted(os.listdir(base)):
            for ver in sorted(os.listdir(os.path.join(base, pid))):
                d = os.path.join(base, pid, ver)
                mf = os.path.join(d, 'manifest.toml')
                if not os.path.isfile(mf):
                    continue
                with open(mf, 'rb') as f:
                    m = tomllib.load(f)
                m['_dir'] = d
                if not m.get('feature'):
                    m['feature'] = [{'id': 'legacy', '_legacy': True}]
                    for key in ('option', 'patch', 'derived_disc'):
                        for e in m.get(key, []):
                            e.setdefault('feature', 'legacy')
                cat.setdefault(pid, {})[ver] = m
    return cat


def load_selections(root):
    path = os.path.join(root, 'state.toml')
    sel = {}
    if not os.path.exists(path):
        return sel
    with open(path, 'rb') as f:
        st = tomllib.load(f)
    for p in st.get('package', []):
        s = sel.setdefault(p['id'], {'enabled': False, 'version': '', 'values': {}, 'features': {}})
        s['enabled'] = p.get('enabled', False)
        s['version'] = p.get('version', '')
        s['values'] = dict(p.get('values', {}))
    for fe in st.get('feature', []):
        s = sel.setdefault(fe['package_id'], {'enabled': False, 'version': '', 'values': {}, 'features': {}})
        s['features'][fe['id']] = {'enabled': fe.get('enabled'), 'values': dict(fe.get('values', {})),
                                   'resources': dict(fe.get('resources', {}))}
    return sel


EMPTY = {'enabled': False, 'version': '', 'values': {}, 'features': {}}


def feature_enabled(pkg, s, fid):
    for f in pkg['feature']:
        if f['id'] == fid:
            if f.get('_legacy'):
                return s['enabled']
            fs = s['features'].get(fid)
            if fs is not None and fs.get('enabled') is not None:
                return fs['enabled']
            return f.get('default_enabled', False)
    return False


def stored_values(pkg, s, fid):
    for f in pkg['feature']:
        if f['id'] == fid:
            if f.get('_legacy'):
                return s['values']
            fs = s['features'].get(fid)
            return fs['values'] if fs else None
    return None


def default_text(o):
    d = o.get('default')
    if isinstance(d, bool):
        return 'true' if d else 'false'
    return str(d)


def option_value(pkg, s, fid, oid):
    vals = stored_values(pkg, s, fid)
    if vals is not None and oid in vals:
        return vals[oid]
    for o in pkg.get('option', []):
        if o['feature'] == fid and o['id'] == oid:
            return default_text(o)
    return ''


def conditions(entry):
    c = dict(entry.get('when', {}))
    if 'when_option' in entry:
        c[entry['when_option']] = entry['when_value']
    return c


def conditions_match(pkg, s, fid, cond):
    return all(option_value(pkg, s, fid, k) == v for k, v in cond.items())


ENC = {'u8': (1, 0xFF), 'u16le': (2, 0xFFFF), 'u32le': (4, 0xFFFFFFFF), 'mips_lui_ori_u32': (8, 0xFFFFFFFF)}


def encode(value, addend, enc):
    if value != str(int(value)) if value.lstrip('-').isdigit() else True:
        return None
    total = int(value) + addend
    width, top = ENC[enc]
    if total < 0 or total > top:
        return None
    if enc == 'mips_lui_ori_u32':
        return [(total >> 16) & 255, (total >> 24) & 255, total & 255, (total >> 8) & 255]
    return [(total >> (8 * i)) & 255 for i in range(width)]


def patch_write(pkg, s, p):
    expected = bytes.fromhex(p['expected'].replace('_', '').replace(' ', ''))
    address = p['address'] if p['target'] == 'main_exe' else p['offset']
    target = {'disc': 'disc_raw'}.get(p['target'], p['target'])
    if 'fields' in p:
        fields = []
        for fd in p['fields']:
            off = fd.get('offset', 0)
            if 'replace' in fd:
                cands = [(off, bytes.fromhex(fd['replace']))]
            else:
                enc = encode(option_value(pkg, s, p['feature'], fd['option']), fd.get('addend', 0), fd['encoding'])
                if fd['encoding'] == 'mips_lui_ori_u32':
                    cands = [(off, bytes(enc[0:2])), (off + 4, bytes(enc[2:4]))]
                else:
                    cands = [(off, bytes(enc))]
            for o, b in cands:
                if expected[o:o + len(b)] != b:
                    fields.append((o, b))
        if not fields:
            return None
        fields.sort(key=lambda x: x[0])
        owned = ''.join('%x=%s,' % (o, b.hex()) for o, b in fields)
        return 'sparse_%s@%x:guard=%s:owned=%s:%s:%s' % (target, address, expected.hex(), owned, pkg['id'], p['feature'])
    if 'replace_from' in p:
        rf = p['replace_from']
        value = option_value(pkg, s, p['feature'], rf['option'])
        omit = rf.get('omit_when_default', False)
        opt = [o for o in pkg.get('option', []) if o['feature'] == p['feature'] and o['id'] == rf['option']]
        if omit and opt and value == default_text(opt[0]):
            return None
        enc = encode(value, rf.get('addend', 0), rf['encoding'])
        rep = bytearray(expected)
        if rf['encoding'] == 'mips_lui_ori_u32':
            rep[0], rep[1], rep[4], rep[5] = enc
        else:
            at = rf.get('offset', 0)
            rep[at:at + len(enc)] = bytes(enc)
        if bytes(rep) == expected and not omit:
            return None
        replace = bytes(rep)
    else:
        replace = bytes.fromhex(p['replace'])
    return '%s@%x:%s>%s:%s:%s' % (target, address, expected.hex(), replace.hex(), pkg['id'], p['feature'])


def integer_holds(pkg, s, p):
    w = p.get('when_integer')
    if not w:
        return True
    v = option_value(pkg, s, p['feature'], w['option'])
    if v != str(int(v)) if v.lstrip('-').isdigit() else True:
        return False
    v, c = int(v), w['value']
    return {'eq': v == c, 'ne': v != c, 'lt': v < c, 'le': v <= c, 'gt': v > c, 'ge': v >= c}[w['op']]


def ordered(entries):
    return sorted(enumerate(entries), key=lambda ie: (ie[1].get('order', ie[0]), ie[0]))


def plan(root, game, exe, disc):
    cat, sel = load_catalogue(root), load_selections(root)
    active = {}
    for pid in sorted(cat):
        s = sel.get(pid, EMPTY)
        versions = cat[pid]
        if s['version']:
            pkg = versions.get(s['version'])
        else:
            best = None
            for v in sorted(versions):
                if best is None or newer(v, best):
                    best = v
            pkg = versions[best]
        if pkg is None or not any(feature_enabled(pkg, s, f['id']) for f in pkg['feature']):
            continue
        if any((t.get('game_id') in ('*', game)) and t.get('exe_sha256', '') in ('', exe) and
               t.get('disc_sha256', '') in ('', disc) for t in pkg.get('target', [])):
            active[pid] = pkg
    order, done = [], set()

    def visit(pid):
        if pid in done:
            return
        done.add(pid)
        for d in sorted(x['id'] for x in active[pid].get('dependency', []) if x['id'] in active):
            visit(d)
        order.append(pid)

    for pid in sorted(active):
        visit(pid)

    lines = ['source_disc=' + disc]
    writes, overlays, derived, plugins, resources = [], [], [], [], []
    for pid in order:
        pkg, s = active[pid], sel.get(pid, EMPTY)
        lines.append('%s@%s' % (pid, pkg['version']))
        for f in pkg['feature']:
            lines.append('feature:%s=%s' % (f['id'], 'enabled' if feature_enabled(pkg, s, f['id']) else 'disabled'))
            vals = stored_values(pkg, s, f['id'])
            for o in pkg.get('option', []):
                if o['feature'] == f['id']:
                    v = vals[o['id']] if vals is not None and o['id'] in vals else default_text(o)
                    lines.append('feature:%s:%s=%s' % (f['id'], o['id'], v))
        on = lambda fid: feature_enabled(pkg, s, fid)
        legacy = pkg['feature'][0].get('_legacy', False)
        if legacy and s['enabled']:
            for d in pkg.get('derived_disc', []):
                if conditions_match(pkg, s, 'legacy', conditions(d)):
                    derived.append('derived_disc:%s:%s:%d:%s:%s' % (d.get('kind', 'vcdiff'), d['patch_sha256'],
                                                                     d['output_size'], d['output_sha256'], pid))
        for _, p in ordered(pkg.get('patch', [])):
            if on(p['feature']) and conditions_match(pkg, s, p['feature'], conditions(p)) and integer_holds(pkg, s, p):
                w = patch_write(pkg, s, p)
                if w:
                    writes.append(w)
        for _, o in ordered(pkg.get('overlay', [])):
            if not on(o['feature']) or not conditions_match(pkg, s, o['feature'], conditions(o)):
                continue
            wf = o.get('when_feature')
            if wf:
                q = active.get(wf['package'])
                state = bool(q) and feature_enabled(q, sel.get(wf['package'], EMPTY), wf['feature'])
                if state != wf['enabled']:
                    continue
            with open(os.path.join(pkg['_dir'], o['file']), 'rb') as fh:
                assert hashlib.sha256(fh.read()).hexdigest() == o['sha256']
            overlays.append('%s@%x:%s:%s:%s:%s' % ('disc_raw_overlay' if o['target'] == 'disc_raw' else 'disc_user_overlay',
                                                   o['offset'], o['sha256'], o.get('expected_sha256', ''), pid, o['feature']))
        for _, pl in ordered(pkg.get('plugin', [])):
            if on(pl['feature']) and conditions_match(pkg, s, pl['feature'], conditions(pl)):
                plugins.append('plugin:%s:%s:%s' % (pl['id'], pid, pl['feature']))
        for r in pkg.get('resource', []):
            if on(r['feature']):
                path = s['features'].get(r['feature'], {}).get('resources', {}).get(r['id'], '')
                if path:
                    resources.append('resource:%s:%s:%s=%s' % (pid, r['feature'], r['id'], path))
    text = '\n'.join(lines + writes + overlays + derived + plugins + resources) + '\n'
    sys.stdout.write(text)
    sys.stdout.write(hashlib.sha256(text.encode()).hexdigest() + '\n--\n')


for mods_root in sys.argv[4:]:
    plan(mods_root, *sys.argv[1:4])
