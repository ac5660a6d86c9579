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
