"""The tool's shard command on capture files written here: the shard and manifest it writes for a
routine, what it leaves alone, and malformed input refused with a message and nothing written."""
import base64
import ctypes
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from unittest import mock

CLI = os.environ.get("KESTROVAN_CLI", os.path.join(os.path.dirname(__file__), "..", "..", "kestrovan", "kestrovan_cli.py"))

# move v0,zero; li t0,0x1234; 1: addu v0,v0,a0; addiu a0,a0,-1; bnez a0,1b; lw t1,0(a1); jr ra; addu v0,v0,t1
ROUTINE = [0x00001021, 0x34081234, 0x00441021, 0x2484FFFF, 0x1480FFFD, 0x8CA90000, 0x03E00008, 0x00491021]


def window(words, load=0x800A0000, size=4100, **extra):
    data = struct.pack("<%dI" % len(words), *words)
    data += bytes(size - len(data))
    w = {"schema": "kestrovan overlay capture v2", "load_addr": "0x%08X" % load, "size": size, "guard_bytes": 4,
         "bytes_b64": base64.b64encode(data).decode(),
         "executed_pcs": ["0x%08X" % (load + 4 * i) for i in range(len(words))],
         "dispatch_entry_pcs": ["0x%08X" % load], "function_entry_pcs": [], "seeds": ["0x%08X" % load]}
    w.update(extra)
    return w


class ShardCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kv_shard_")
        self.out = os.path.join(self.dir, "cache")
        self.folder = os.path.join(self.out, "GAME", "gcc", "linux-x64", "cg10_ea3d3259_gc0000abcd_f0")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_tool(self, capture_text, *extra):
        path = os.path.join(self.dir, "captures.json")
        with open(path, "w" if isinstance(capture_text, str) else "wb") as f:
            f.write(capture_text)
        return subprocess.run([sys.executable, CLI, "shard", "--captures", path, "--out-dir", self.out, "--game-id",
                               "GAME", "--config-hash", "abcd"] + list(extra), capture_output=True, text=True)

    def files(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []

    def test_routine_gives_a_shard_and_its_manifest(self):
        w = window(ROUTINE)
        r = self.run_tool(json.dumps([w]))
        self.assertEqual(r.returncode, 0, r.stderr)
        data = base64.b64decode(w["bytes_b64"])
        name = "000a0000_%08x" % zlib.crc32(data)
        self.assertEqual(self.files(), [name + ".ranges", name + ".so"])
        crc = zlib.crc32(data[:32])
        with open(os.path.join(self.folder, name + ".ranges")) as f:
            text = f.read()
        records = "F 800A0000 %08X\nR 800A0000 20" % crc
        pid = 0xCBF29CE484222325
        for b in records.encode():
            pid = ((pid ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        self.assertEqual(text, "# kestrovan overlay provenance hosted-v1\nP %016X\n%s\n" % (pid, records))
        so = os.path.join(self.folder, name + ".so")
        nm = subprocess.run(["nm", "-D", "--defined-only", so], capture_output=True, text=True).stdout
        for sym in ("overlay_abi", "overlay_init", "overlay_flush_cycles", "overlay_pair_id", "func_800A0000"):
            self.assertIn(" " + sym + "\n", nm)
        lib = ctypes.CDLL(so)
        lib.overlay_pair_id.restype = ctypes.c_uint64
        self.assertEqual(lib.overlay_pair_id(), pid, "the export and the P line agree")
        self.assertEqual(lib.overlay_abi(), 22)

    def test_what_is_left_alone(self):
        cases = {
            # a branch in a delay slot
            "branch-in-slot": window([0x10000002, 0x10000001, 0, 0x03E00008, 0]),
            # below the overlay floor
            "low": window(ROUTINE, load=0x80010000),
        }
        for name, w in cases.items():
            with self.subTest(name):
                r = self.run_tool(json.dumps([w]))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.files(), [])
        # The same window twice (the capture file and its store entry) builds one shard.
        r = self.run_tool(json.dumps([window(ROUTINE), window(ROUTINE)]))
        self.assertIn("1 shard(s)", r.stdout)

    def test_ordinary_routines_compile(self):
        cases = {
            # lw s0,0(sp); jr ra; nop: a load into a register no other word names
            "load-into-unnamed-register": [0x8FB00000, 0x03E00008, 0],
            # lb t3,1(a1); lhu t4,2(a1); lwl t2,5(a1); lwr t2,2(a1); jr ra; nop
            "loads-of-every-width": [0x80AB0001, 0x94AC0002, 0x88AA0005, 0x98AA0002, 0x03E00008, 0],
        }
        for name, words in cases.items():
            with self.subTest(name):
                r = self.run_tool(json.dumps([window(words)]))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("1 shard(s)", r.stdout)
                self.assertEqual([n[-3:] for n in self.files()], ["ges", ".so"])
                shutil.rmtree(self.out)

    def test_one_function_the_compiler_refuses_leaves_the_others_in_the_shard(self):
        # Two functions a word apart: the routine, and at word 16 lw s0,0(sp); jr ra; nop, which a
        # stand-in compiler refuses whenever it appears.
        words = ROUTINE + [0] * 8 + [0x8FB00000, 0x03E00008, 0]
        w = window(words, executed_pcs=["0x%08X" % (0x800A0000 + 4 * i) for i in list(range(8)) + [16, 17, 18]])
        cc = os.path.join(self.dir, "cc")
        with open(cc, "w") as f:
            f.write("#!%s\nimport subprocess, sys\n"
                    "src = sys.stdin.read() if '-' in sys.argv else open(sys.argv[-1]).read()\n"
                    "if 'func_800A0040' in src:\n    sys.exit('refused')\n"
                    "sys.exit(subprocess.run(['cc'] + sys.argv[1:], input=src, text=True).returncode)\n"
                    % sys.executable)
        os.chmod(cc, 0o755)
        r = self.run_tool(json.dumps([w]), "--cc", cc)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("skip 0x800A0040: its C does not compile", r.stdout)
        self.assertIn("1 function(s)", r.stdout)
        [ranges] = [n for n in self.files() if n.endswith(".ranges")]
        with open(os.path.join(self.folder, ranges)) as f:
            self.assertEqual([x.split()[1] for x in f if x.startswith("F ")], ["800A0000"])
        # A compiler that refuses everything, the prelude too, is an error, not a skip.
        with open(cc, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        r = self.run_tool(json.dumps([w]), "--cc", cc)
        self.assertEqual(r.returncode, 1)
        self.assertIn("failed", r.stderr)

    def test_a_translation_fault_in_one_function_leaves_the_others(self):
        sys.path.insert(0, os.path.dirname(CLI))
        import shard_build
        words = ROUTINE + [0] * 8 + [0x8FB00000, 0x03E00008, 0]
        w = shard_build.Window(window(words, executed_pcs=["0x800A0000", "0x800A0040"]))
        emit = shard_build.ShardEmitter.emit

        def faulty(self):
            if self.entry == 0x800A0040:
                raise KeyError("planted")
            return emit(self)
        logged = []
        with mock.patch.object(shard_build.ShardEmitter, "emit", faulty):
            funcs = shard_build.build_window(w, logged.append)
        self.assertEqual([r[0] for _lines, r in funcs], [0x800A0000])
        self.assertEqual(logged, ["skip 0x800A0040: not translated (KeyError: 'planted')"])

    def test_malformed_captures_are_refused_and_nothing_is_written(self):
        good = json.dumps([window(ROUTINE)])
        cases = {
            "truncated": good[: len(good) // 2],
            "not-json": "[\n  {\n",
            "not-an-array": json.dumps(window(ROUTINE)),
            "item-not-an-object": json.dumps([1]),
            "schema": json.dumps([window(ROUTINE, schema="kestrovan overlay capture v1")]),
            "missing-bytes": json.dumps([{k: v for k, v in window(ROUTINE).items() if k != "bytes_b64"}]),
            "bad-base64": json.dumps([window(ROUTINE, bytes_b64="@@@@")]),
            "size-mismatch": json.dumps([dict(window(ROUTINE), size=8)]),
            "bad-pc": json.dumps([window(ROUTINE, executed_pcs=["zz"])]),
            "binary": b"\xff\xfe\x00[",
            "nested-too-deeply": "[" * 100000 + "]" * 100000,
        }
        for name, text in cases.items():
            with self.subTest(name):
                r = self.run_tool(text)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith("kestrovan_cli: "), r.stderr)
                self.assertEqual(self.files(), [])

    def test_game_id_must_be_a_plain_name(self):
        for gid in ("../up", "a/b", ""):
            with self.subTest(gid):
                path = os.path.join(self.dir, "c.json")
                with open(path, "w") as f:
                    f.write(json.dumps([window(ROUTINE)]))
                r = subprocess.run([sys.executable, CLI, "shard", "--captures", path, "--out-dir", self.out,
                                    "--game-id", gid, "--config-hash", "1"], capture_output=True, text=True)
                self.assertEqual(r.returncode, 1)
                self.assertFalse(os.path.exists(self.out))


if __name__ == "__main__":
    unittest.main()
