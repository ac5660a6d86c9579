"""The debug server over loopback against the demo played headless by the real executable."""
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from debug_client import TIME_SCALE, Demo, answered, elf_symbol, free_port, pace, png_pixels


def lines(reply):
    return [l for l in reply.split(b"\n") if l]


class ServerCase(unittest.TestCase):
    """One demo for the class's cases. Its emulation halts at the program's end with the server
    still answering, so a case is never cut short by the demo ending before its client is done;
    loop: the intro and scene round after round, for cases that need a guest that keeps moving."""
    env = None
    loop = False

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo(env=cls.env, loop=cls.loop, halt=not cls.loop)
        cls.demo.wait_listening()

    @classmethod
    def tearDownClass(cls):
        cls.demo.close()


_halted = []


class HaltedCase(unittest.TestCase):
    """Cases that read a guest that no longer moves: the demo played to its end, the emulation
    halted there and the server answering (one such demo for the module)."""

    @classmethod
    def setUpClass(cls):
        if not _halted:
            _halted.append(Demo(halt=True))
            _halted[0].wait_listening()
            _halted[0].wait_halted()
        cls.demo = _halted[0]


def tearDownModule():
    for d in _halted:
        d.close()


class Protocol(HaltedCase):
    def test_ping_forms(self):
        self.assertEqual(self.demo.raw(b'{"cmd":"ping","id":5}\n'), b'{"id":0,"ok":true,"pong":true,"io_thread":true}\n')
        bare = json.loads(self.demo.raw(b"ping\n"))
        self.assertEqual(list(bare), ["id", "ok", "frame", "dispatch_miss_total", "dispatch_miss_unique"])
        self.assertEqual(bare["id"], 0)

    def test_names_ids_and_empty_lines(self):
        self.assertEqual(self.demo.raw(b'{"cmd":"nope","id":9}\n'), b'{"id":9,"ok":false,"error":"unknown command"}\n')
        self.assertTrue(self.demo.raw(b"frame   \r\n").startswith(b'{"id":0,"ok":true,"frame":'))
        self.assertEqual(self.demo.raw(b"  frame\n"), b'{"id":0,"ok":false,"error":"unknown command"}\n')
        self.assertEqual(self.demo.raw(b"\n"), b"")
        self.assertEqual(self.demo.raw(b"\r\n"), b"")

    def test_one_request_per_connection(self):
        reply = self.demo.raw(b'{"cmd":"frame","id":1}\n{"cmd":"frame","id":2}\n')
        self.assertEqual(len(lines(reply)), 1)
        self.assertEqual(json.loads(reply)["id"], 1)

    def test_removed_run_control_texts(self):
        want = {
            "continue": "continue is removed (pause is removed; nothing to resume)",
            "step": "step is removed; query a ring buffer over the window of interest instead of advancing N frames synchronously",
            "run_to_frame": "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead",
        }
        for name, text in want.items():
            self.assertEqual(self.demo.cmd(name, id=4), {"id": 4, "ok": False, "error": text})

    def test_frame_history_follows_the_frontend_counter(self):
        # The recorder reads the frontend's counter: one history record per frame, never two counts.
        d = self.demo
        a = d.frame()
        h = d.ask("history")
        b = d.frame()
        self.assertTrue(a <= h["count"] <= b, (a, h, b))
        self.assertGreater(h["count"], 3000, "the whole demo ran")
        self.assertEqual(h["newest"], h["count"] - 1)
        r = d.ask("frame_range", start=h["count"] - 100, end=h["count"] - 1)
        self.assertEqual([f["frame"] for f in r["frames"]], list(range(h["count"] - 100, h["count"])))
        self.assertTrue(all("available" not in f for f in r["frames"]))
        self.assertEqual(len(d.ask("frame_range", start=0, end=199)["frames"]), 200)
        self.assertEqual(d.refused("frame_range", id=3, start=0, end=200), "max 200 frames per request")
        g = d.ask("get_frame", frame=h["count"] - 2)
        self.assertEqual((g["frame"], len(g["gpr"]), g["last_func"]), (h["count"] - 2, 32, "(no tracking)"))
        fp = d.raw(b'{"cmd":"frame_fingerprint","count":3}\n')
        self.assertTrue(fp.endswith(b"}\n\n"))
        self.assertEqual(len(answered(fp)["entries"]), 3)


class Limits(HaltedCase):
    def test_long_line_is_cut_at_8191_bytes(self):
        # The id sits past byte 8,191 and is lost with the rest; the request still runs.
        pad = "A" * (10000 - 40)
        line = ('{"cmd":"frame","pad":"%s","id":7}' % pad).encode()
        self.assertGreater(len(line), 8191)
        reply = self.demo.raw(line)
        self.assertTrue(reply.startswith(b'{"id":0,"ok":true,"frame":'), reply[:80])

    def test_a_70000_byte_reply_line_arrives_whole(self):
        reply = self.demo.raw(b'{"cmd":"read_ram","id":2,"addr":"80010000","len":35000}\n')
        self.assertEqual(len(lines(reply)), 1)
        self.assertEqual(len(answered(reply)["hex"]), 70000)

    def test_read_ram_mirror_and_clamps(self):
        d = self.demo
        a = d.ask("read_ram", addr="80000000", len=64)["hex"]
        self.assertEqual(a, d.ask("read_ram", addr="00000000", len=64)["hex"])
        self.assertEqual(len(d.ask("read_ram", addr="0", len=5000000)["hex"]), 2 * 2097152)
        self.assertEqual(d.ask("read_ram", addr="0", len=-3)["len"], 1)
        self.assertEqual(d.ask("read_ram", addr="FFFF0000", len=8)["hex"], "00" * 8)

    def test_write_ram_takes_the_low_byte(self):
        # Above the stack's top (0x801FFF00) and its callee's argument slots, on the halted guest.
        self.assertTrue(self.demo.ask("write_ram", addr="801FFF80", val="1FF"))
        self.assertEqual(self.demo.ask("read_ram", addr="801FFF80")["hex"], "ff")


class Binding(unittest.TestCase):
    def test_only_loopback_listens(self):
        demo = Demo(halt=True)
        try:
            demo.wait_listening()
            probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                probe.connect(("192.0.2.1", 9))  # no packet is sent; picks the outward address
                outward = probe.getsockname()[0]
            except OSError:
                outward = None
            probe.close()
            if outward and not outward.startswith("127."):
                pace()
                with self.assertRaises(OSError):
                    socket.create_connection((outward, demo.port), timeout=5).close()
            demo.ask("frame")
        finally:
            demo.close()

    def test_a_taken_port_is_reported_and_the_run_goes_on(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        demo = Demo(port=port)
        try:
            self.assertTrue(demo.wait_for("kestrovan: debug server bind(%d) FAILED" % port))
            self.assertTrue(demo.wait_for("kestrovan runtime: execution completed", timeout=240 * TIME_SCALE), demo.text())
            self.assertEqual(demo.proc.wait(60), 0)
        finally:
            demo.close()
            holder.close()

    def test_without_the_switch_nothing_listens(self):
        port = free_port()
        demo = Demo(env={"KESTROVAN_DEBUG_PORT": ""}, port=port)
        try:
            self.assertTrue(demo.wait_for("executing from PC"))
            self.assertNotIn("debug server", demo.text())
            pace()
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
        finally:
            demo.close()


class Traces(ServerCase):
    # Recorders armed by a case fill while the guest moves: a guest that keeps running.
    loop = True

    def test_write_ranges_table(self):
        d = self.demo
        d.ask("wtrace_disarm_all")
        self.assertEqual(d.ask("wtrace_add", lo="80010000", hi="80010010")["lo"], "0x00010000")
        r = d.raw(b'{"cmd":"wtrace_add","id":1,"lo":4096,"hi":8192}\n')
        self.assertEqual(answered(r)["lo"], "0x00001000")
        d.ask("wtrace_add", lo="3000", hi="4000")
        d.ask("wtrace_del", slot=0)
        self.assertEqual([x["lo"] for x in d.ask("wtrace_ranges")["ranges"]], ["0x00001000", "0x00003000"])
        self.assertEqual(d.cmd("wtrace_del", slot=2, id=5), {"id": 5, "ok": False, "error": "invalid slot"})
        d.ask("wtrace_disarm_all")
        for k in range(64):
            d.ask("wtrace_add", lo="%X" % (0x100000 + k * 16), hi="%X" % (0x100010 + k * 16))
        self.assertFalse(d.cmd("wtrace_add", lo="1", hi="2")["ok"])
        full = d.ask("wtrace_ranges")
        self.assertEqual((full["count"], len(full["ranges"])), (64, 64))
        d.ask("wtrace_disarm_all")
        self.assertEqual(d.cmd("wtrace_range", lo="10", hi="10"), {"id": 1, "ok": True, "lo": "0x00000010", "hi": "0x00000010"})
        self.assertEqual(d.ask("wtrace_stats")["ranges"], 0)

    def test_read_ranges_and_mmio_rings(self):
        d = self.demo
        d.wait_frame(30)
        rr = lines(d.raw(b'{"cmd":"rtrace_ranges","id":1}\n'))
        self.assertEqual(answered(b"".join(rr))["count"], d.ask("rtrace_stats")["ranges"])
        n = d.ask("rtrace_stats")["ranges"]
        for k in range(8 - n):
            d.ask("rtrace_arm", lo="1F801100", hi="1F801130")
        self.assertEqual(d.cmd("rtrace_arm", id=8, lo="1F801100", hi="1F801130"),
                         {"id": 8, "ok": False, "error": "max ranges reached"})
        # I_STAT reads and I/O writes of the running demo.
        reads = d.ask("rtrace_dump", addr="1F801070", count=5, newest=1)
        self.assertGreater(reads["total"], 0)
        self.assertTrue(reads["entries"] and all(e["addr"] == "0x1F801070" for e in reads["entries"]), reads)
        writes = d.ask("mmio_dump", count=50, newest=1)
        self.assertGreater(writes["emitted"], 0)
        self.assertTrue(all(e["addr"].startswith("0x1F80") for e in writes["entries"]))

    def test_writes_to_a_demo_variable(self):
        d = self.demo
        addr = elf_symbol(d.elf, "g_db")  # the buffer index the demo flips every frame
        phys = addr & 0x1FFFFFFF
        d.ask("wtrace_add", lo="%X" % addr, hi="%X" % (addr + 4))
        self.assertEqual(d.ask("watch", addr="%X" % addr)["slot"], 0)
        start = d.frame()
        d.wait_frame(start + 10)
        dump = d.ask("wtrace_dump", addr_lo="%X" % phys, addr_hi="%X" % (phys + 4), count=100000, newest=1)
        self.assertGreater(dump["emitted"], 0, dump)
        self.assertLessEqual(dump["emitted"], 2048)
        e = dump["entries"][0]
        self.assertEqual(e["addr"], "0x%08X" % phys)
        self.assertGreaterEqual(e["frame"], start)
        self.assertNotEqual(e["old"], e["new"])
        trans = d.ask("wtrace_trans_dump", addr_lo="%X" % phys, addr_hi="%X" % (phys + 4), newest=1, count=4)
        self.assertGreater(trans["emitted"], 0)
        allw = d.ask("wtrace_all_dump", addr_lo="%X" % phys, addr_hi="%X" % (phys + 4), newest=1, count=4)
        self.assertEqual(allw["entries"][0]["addr"], "0x%08X" % phys)
        d.ask("unwatch", addr="%X" % addr)

    def test_watchpoint_hits_reach_the_event_client(self):
        d = self.demo
        addr = elf_symbol(d.elf, "g_db")  # flipped between 0 and 1 every frame
        self.assertEqual(d.ask("freeze_check")["client_connected"], 0)
        self.assertEqual(d.ask("watch", id=3, addr="%X" % (addr + 1))["slot"], 0)  # a byte that stays 0
        self.addCleanup(d.ask, "unwatch", addr="%X" % (addr + 1))
        pace()
        with socket.create_connection(("127.0.0.1", d.port), timeout=30) as s, s.makefile("rb") as stream:
            s.sendall(b'{"cmd":"watch","id":4,"addr":"%X","events":1}\n' % addr)
            self.addCleanup(d.ask, "unwatch", addr="%X" % addr)
            self.assertEqual(json.loads(stream.readline()), {"id": 4, "ok": True, "slot": 1, "addr": "0x%08X" % addr})
            self.assertEqual(d.ask("freeze_check")["client_connected"], 1)
            # The first hits after the watch, however late they are read: the server queues them.
            hits = [json.loads(stream.readline()) for _ in range(4)]
            self.assertEqual({h["event"] for h in hits}, {"watchpoint"})
            self.assertEqual({h["addr"] for h in hits}, {"0x%08X" % addr}, "the byte that never changes reports nothing")
            for h in hits:
                self.assertIn((h["old"], h["new"]), {("0x00", "0x01"), ("0x01", "0x00")})
            for a, b in zip(hits, hits[1:]):
                self.assertEqual(a["new"], b["old"], "each hit starts from the byte the last one left")
                self.assertGreater(b["frame"], a["frame"])
            # Ordinary requests still get one reply per connection while the event client stays.
            self.assertEqual(d.raw(b'{"cmd":"nope","id":9}\n'), b'{"id":9,"ok":false,"error":"unknown command"}\n')
        # The I/O thread lets the client go when it sees the close (the count only tells a hang).
        for _ in range(1200):
            if d.ask("freeze_check")["client_connected"] == 0:
                break
            time.sleep(0.05)
        self.assertEqual(d.ask("freeze_check")["client_connected"], 0, "a client that left is let go")

    def test_cycle_watch_and_break_on_demo_functions(self):
        d = self.demo
        begin, end = elf_symbol(d.elf, "frame_begin"), elf_symbol(d.elf, "frame_end")
        w = d.ask("cyc_watch", pc="%X" % begin, end="%X" % end, n=3)
        self.assertEqual((w["anchor_phys"], w["end_phys"], w["region"]), ("0x%08X" % (begin & 0x1FFFFFFF), "0x%08X" % (end & 0x1FFFFFFF), 1))
        d.ask("dirty_break_range", lo="%X" % end, hi="%X" % (end + 4))
        d.wait_frame(d.frame() + 10)
        dump = answered(b"".join(lines(d.raw(b'{"cmd":"cyc_watch_dump","id":2}\n'))))
        self.assertEqual((dump["hits"], dump["armed"], len(dump["entries"])), (3, 0, 3))
        self.assertTrue(all(e["pc"] == "0x%08X" % (end & 0x1FFFFFFF) and e["cycles"] > 0 for e in dump["entries"]))
        b = d.ask("dirty_break_state")
        self.assertEqual((b["active"], b["hits"], b["target"], b["paused"]), (False, 1, "0x%08X" % end, False))

    def test_irq_state_pending_is_stat_and_mask(self):
        r = self.demo.ask("irq_state")
        self.assertEqual(int(r["pending"], 16), int(r["i_stat"], 16) & int(r["i_mask"], 16))
        self.assertEqual(r["IEc"], int(r["cop0_sr"], 16) & 1)

    def test_freeze_check_keys(self):
        f = self.demo.ask("freeze_check", window=0)
        self.assertEqual(list(f)[:10], ["id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count",
                                        "in_exception", "post_exception_cooldown", "exception_entries",
                                        "exception_reentry_blocks"])
        self.assertEqual(list(f)[-6:], ["pczero_dirty_safe", "nestgate_depth", "nestgate_rfepend", "nestgate_escreason",
                                        "nestgate_iec", "hist"])
        self.assertEqual(len(f), 66)
        self.assertEqual((f["window"], f["step_count"], f["run_to"], f["paused"]), (1, 0, 0, 0))

    def test_core_rings_and_bounded_counts(self):
        d = self.demo
        d.wait_frame(60)
        r = d.ask("disp_ring", count=1000)
        self.assertLessEqual(len(r["entries"]), 128)
        self.assertGreater(len(r["entries"]), 0)
        self.assertEqual(d.cmd("restore_trace_window", id=3), {"id": 3, "ok": False, "error": "missing byte_seq"})
        self.assertTrue(d.raw(b'{"cmd":"thread_ctx_ring","count":0}\n').endswith(b"]}\n\n"))
        self.assertEqual(d.ask("irqctx_ring", frame_lo=10, frame_hi=5)["emitted"], 0)
        self.assertLessEqual(len(d.ask("sp_ring", count=9999)["entries"]), 512)


def colours(rows):
    return {bytes(r[i:i + 3]) for r in rows for i in range(0, len(r), 3)}


class Shots(HaltedCase):
    def test_files_stay_in_the_current_directory(self):
        d = self.demo
        os.makedirs(os.path.join(d.dir, "sub"), exist_ok=True)
        outside = os.path.join(os.path.dirname(d.dir), os.path.basename(d.dir) + "-outside")
        os.makedirs(outside, exist_ok=True)
        if not os.path.lexists(os.path.join(d.dir, "out")):
            os.symlink(outside, os.path.join(d.dir, "out"))
        os.symlink(os.path.join(outside, "f.png"), os.path.join(d.dir, "lnk.png"))
        refused = {
            "/tmp/kv-dbg-abs.png": "path must be relative to the current directory",
            "../x.png": "path must not contain ..",
            "sub/../../x.png": "path must not contain ..",
            "out/x.png": "path leaves the current directory",
            "lnk.png": "path leaves the current directory",
        }
        for name in ("screenshot_file", "dump_buffer"):
            for path, err in refused.items():
                self.assertEqual(d.cmd(name, id=3, path=path), {"id": 3, "ok": False, "error": err}, (name, path))
        self.assertEqual(os.listdir(outside), [])
        self.assertFalse(os.path.exists("/tmp/kv-dbg-abs.png"))
        r = d.ask("screenshot_file", path="sub/shot.png")
        self.assertEqual(r["path"], "sub/shot.png")
        w, h, _, rows = png_pixels(os.path.join(d.dir, "sub", "shot.png"))
        self.assertEqual((w, h), (r["width"], r["height"]))
        # The demo's last picture: the sound bars under the faded scene.
        self.assertGreater(len(colours(rows)), 4, "a picture, not one colour")
        r = d.ask("screenshot_file")
        self.assertEqual(r["path"], "psx_screenshot.png")
        self.assertTrue(os.path.exists(os.path.join(d.dir, "psx_screenshot.png")))
        # A fifo, a link and the run's own card: refused at once, the game going on, the card as it was.
        os.mkfifo(os.path.join(d.dir, "pipe.png"))
        os.symlink("cards/card2.mcd", os.path.join(d.dir, "card.png"))
        card = os.path.join(d.dir, "cards", "card2.mcd")

        def card_bytes():
            with open(card, "rb") as f:
                return f.read()

        before = card_bytes()
        for name in ("screenshot_file", "dump_buffer"):
            for path, err in (("pipe.png", "path is not a regular file"), ("card.png", "path is a link"),
                              ("cards/card2.mcd", "cards/card2.mcd: the player's cards, states and settings are never replaced")):
                reply = d.raw(b'{"cmd":"%s","id":3,"path":"%s"}\n' % (name.encode(), path.encode()), timeout=10)
                self.assertEqual(json.loads(reply), {"id": 3, "ok": False, "error": err}, (name, path))
        self.assertEqual(card_bytes(), before)
        d.ask("frame")
        # A backslash in a name (read as is: the reader knows no escapes) comes back escaped.
        q = d.raw(b'{"cmd":"dump_buffer","id":1,"path":"a\\b.png"}\n')
        self.assertEqual(answered(q)["path"], "a\\b.png")
        self.assertTrue(os.path.exists(os.path.join(d.dir, "a\\b.png")))

    def test_display_ring(self):
        # The last 64 frames of the halted demo, one picture each, and each frame's VRAM.
        d = self.demo
        st = d.ask("display_ring_stats")
        self.assertEqual((st["capacity"], st["valid"], st["newest_frame"] - st["oldest_frame"]), (64, 64, 63))
        frame = st["newest_frame"] - 2
        r = d.ask("display_ring_get", frame=frame, path="ring.png")
        self.assertEqual(r["frame"], frame)
        w, h, _, rows = png_pixels(os.path.join(d.dir, "ring.png"))
        self.assertEqual((w, h), (r["width"], r["height"]))
        self.assertGreater(len(colours(rows)), 4, "a picture, not one colour")
        self.assertEqual(d.refused("display_ring_get", id=2, frame=frame - 64, path="x.png"), "frame not in display ring")
        self.assertEqual(d.refused("display_ring_get", id=2, path="x.png"), "missing frame")
        self.assertEqual(d.refused("display_ring_aux", id=2, frame=frame), "missing path")
        aux = d.ask("display_ring_aux", frame=frame, path="vram.bin")
        self.assertEqual((aux["frame"], aux["vram_words"]), (frame, 524288))
        with open(os.path.join(d.dir, "vram.bin"), "rb") as f:
            vram = struct.unpack("<524288H", f.read())
        # The picture is that frame's VRAM, one of the two display buffers, 5 bits a channel.
        def buffer_rows(top):
            return [bytes(c << 3 for x in range(w) for v in (vram[(top + y) * 1024 + x],)
                          for c in (v & 31, v >> 5 & 31, v >> 10 & 31)) for y in range(h)]
        self.assertIn(rows, (buffer_rows(0), buffer_rows(240)), "the picture is the frame's own VRAM")


class Dispatch(ServerCase):
    loop = True

    def test_function_trace_of_a_demo_callback(self):
        d = self.demo
        d.wait_frame(60)
        # Every dispatch for a moment, to find the demo's own callbacks among the targets.
        d.ask("fntrace_arm", target="FFFFFFFF")
        d.ask("fntrace_clear")
        d.wait_frame(d.frame() + 5)
        seen = d.ask("fntrace_dump", target_lo="80010000", target_hi="80017000", count=50)
        self.assertGreater(seen["emitted"], 0, seen)
        target = int(seen["entries"][0]["target"], 16)
        d.ask("fntrace_arm", target="0")
        self.assertEqual(d.ask("fntrace_armed")["count"], 0)
        r = d.ask("fntrace_arm", target="%X" % target)
        self.assertEqual((r["target"], r["armed"]), ("0x%08X" % target, 1))
        d.ask("fntrace_clear")
        d.ask("call_focus_reset")
        d.wait_frame(d.frame() + 5)
        dump = answered(d.raw(b'{"cmd":"fntrace_dump","id":4,"count":8}\n'))
        self.assertGreater(dump["emitted"], 0)
        self.assertTrue(all(e["target"] == "0x%08X" % target for e in dump["entries"]))
        seqs = [e["seq"] for e in dump["entries"]]
        self.assertEqual(seqs, sorted(seqs, reverse=True), "newest first")
        self.assertEqual(d.ask("fntrace_dump", seq_lo=5, seq_hi=2)["seq_lo"], 2)
        # Disarmed, both rings stand still: the call-focus ring's newest entries are the function
        # trace's newest calls, with the registers and the first argument's object.
        d.ask("fntrace_arm", target="0")
        focus = d.ask("call_focus_dump", func="%X" % target, count=9999, newest=1)
        self.assertGreater(focus["emitted"], 0, focus)
        self.assertLessEqual(focus["emitted"], 512)
        entries = focus["entries"]
        self.assertEqual({e["func"] for e in entries}, {"0x%08X" % target})
        self.assertEqual([e["seq"] for e in entries], list(range(focus["total"] - 1, focus["total"] - 1 - len(entries), -1)))
        self.assertEqual([e["frame"] for e in entries], sorted((e["frame"] for e in entries), reverse=True))
        calls = [(e["ra"], e["a0"]) for e in d.ask("fntrace_dump", count=len(entries))["entries"]]
        self.assertEqual([(e["ra"], e["a0"]) for e in entries], calls)
        self.assertEqual(list(entries[0])[-3:], ["obje8", "obje9", "objea"])
        newest = d.ask("call_focus_dump", count=1, newest=1, seq_hi=10 ** 12)
        self.assertEqual(newest["seq_hi"], newest["total"])
        self.assertEqual(newest["entries"][0]["seq"], newest["total"] - 1)
        self.assertEqual(d.ask("call_focus_dump", func_lo="%X" % (target + 4))["emitted"], 0)
        d.ask("fntrace_arm_clear")
        d.ask("call_focus_reset")
        self.assertEqual(d.ask("call_focus_stats")["total"], 0)
        self.assertEqual(d.ask("call_focus_dump")["entries"], [])

    def test_unknown_dispatch_summary_twice_and_bios_info(self):
        d = self.demo
        a = answered(d.raw(b'{"cmd":"unknown_dispatch_log","id":1}\n'))
        misses = d.ask("dispatch_stats")["miss_total"]
        b = answered(d.raw(b'{"cmd":"unknown_dispatch_log","id":1}\n'))
        self.assertTrue(a["total"] <= misses <= b["total"], (a["total"], misses, b["total"]))
        self.assertLessEqual(b["unique"], 1024)
        self.assertEqual(sum(x["count"] for x in b["summary"]), min(b["total"], 65536))
        info = answered(d.raw(b"bios_info\n"))
        import zlib
        with open(os.environ["KESTROVAN_OPENBIOS_BIN"], "rb") as f:
            rom = f.read()
        self.assertEqual((info["image_id"], info["size"], info["match"], info["bundled"]), ("OPENBIOS", len(rom), 1, 1))
        self.assertEqual(info["crc32"], "%08X" % zlib.crc32(rom))
        # The dispatcher's last targets: the addresses inline on the first line, the close on the second.
        tail = d.raw(b'{"cmd":"dispatch_tail","id":2,"count":9}\n')
        self.assertRegex(tail, rb'^\{"id":2,"ok":true,"total":\d+,"count":9,"addrs":\["0x[0-9A-F]{8}"(,"0x[0-9A-F]{8}"){8}\n\]\}\n\n$')


class Quit(unittest.TestCase):
    def test_quit_after_a_card_save_flushes_the_card(self):
        # The scene saves on X; a press that lands in the intro of a later round is not seen, so the
        # press is repeated (a count of tries) until the card in the machine holds the save.
        demo = Demo(loop=True)
        try:
            demo.wait_listening()
            demo.wait_frame(520)
            cross = 0xFFFF & ~0x4000
            for _ in range(5):
                demo.ask("press", buttons=cross, frames=8)
                demo.wait_frame(demo.frame() + 40)
                held = bytes.fromhex(demo.ask("card_buffer_dump", slot=0, offset=0, len=8192)["hex"])
                if b"BAKVDM-00001DEMO" in held:
                    break
            self.assertIn(b"BAKVDM-00001DEMO", held)
            self.assertEqual(demo.raw(b'{"cmd":"quit","id":77}\n'), b'{"id":77,"ok":true}\n')
            self.assertEqual(demo.proc.wait(60), 0, demo.text())
            with open(os.path.join(demo.dir, "cards", "card1.mcd"), "rb") as f:
                card = f.read()
            self.assertIn(b"BAKVDM-00001DEMO", card)
            with open(os.path.join(demo.dir, "psx_last_run_report.json")) as f:
                report = json.load(f)
            self.assertEqual(report["exit_origin"], "tcp_quit")
        finally:
            demo.close()


class Peers(ServerCase):
    def test_a_slow_client_holds_the_server_for_the_deadline_only(self):
        # One byte a second: the slow client's line would be whole after about a minute. The server
        # drops it at its deadline, says so, and answers the next client long before that line.
        d = self.demo
        line = b'{"cmd":"frame","id":1,"pad":"' + b"a" * 32 + b'"}\n'
        connected, stop = threading.Event(), threading.Event()
        sent = []

        def trickle():
            pace()
            with socket.create_connection(("127.0.0.1", d.port), timeout=300) as s:
                connected.set()
                for b in line:
                    if stop.wait(1.0):
                        return
                    try:
                        s.sendall(bytes([b]))
                    except OSError:
                        return
                    sent.append(b)

        slow = threading.Thread(target=trickle)
        slow.start()
        try:
            self.assertTrue(connected.wait(60))
            # Connected after the slow client: the server takes this one second.
            reply = d.raw(b'{"cmd":"frame","id":2}\n', timeout=300)
        finally:
            stop.set()
            slow.join()
        self.assertTrue(reply.startswith(b'{"id":2,"ok":true,"frame":'), reply)
        self.assertTrue(d.wait_for("kestrovan: debug server dropped a client"), d.text())
        drops = re.findall(r"kestrovan: debug server dropped a client after (\d+) ms: no whole request line within "
                           r"(\d+) ms \((\d+) bytes\)\n", d.text())
        self.assertEqual(len(drops), 1, d.text())
        held, deadline, got = map(int, drops[0])
        self.assertEqual(deadline, 5000)
        self.assertGreaterEqual(held, deadline, "dropped before its deadline")
        self.assertLess(got, len(line))

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root to act as a second user")
    def test_another_user_is_refused_with_one_line(self):
        d = self.demo
        client = ("import socket, sys\n"
                  "s = socket.create_connection(('127.0.0.1', %d), timeout=20)\n"
                  "s.sendall(b'{\"cmd\":\"frame\",\"id\":3}\\n')\n"
                  "data = b''\n"
                  "while True:\n"
                  "    try:\n"
                  "        k = s.recv(4096)\n"
                  "    except ConnectionResetError:\n"
                  "        break\n"
                  "    if not k: break\n"
                  "    data += k\n"
                  "sys.stdout.write(repr(data))\n") % d.port
        # The system's interpreter: one under root's home is out of the other user's reach.
        python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
        pace()
        out = subprocess.run([python, "-c", client], preexec_fn=lambda: os.setuid(65534), capture_output=True,
                             timeout=60, cwd="/")
        self.assertEqual((out.returncode, out.stdout), (0, b"b''"), out.stderr)
        self.assertTrue(d.wait_for("kestrovan: debug server refused a connection from user 65534 (only user 0 may connect)\n"))
        self.assertEqual(d.text().count("refused a connection"), 1)
        d.ask("frame")  # our own user is still served


class Signals(unittest.TestCase):
    def test_sigterm_ends_the_run_cleanly_with_the_server_on(self):
        demo = Demo(loop=True)  # still running when the signal comes, however slow the client
        try:
            demo.wait_listening()
            demo.wait_frame(30)
            # A client in the middle of its request: the I/O thread is inside its read.
            pace()
            slow = socket.create_connection(("127.0.0.1", demo.port))
            slow.sendall(b'{"cmd":"fra')
            demo.proc.send_signal(signal.SIGTERM)
            self.assertEqual(demo.proc.wait(300), 0, demo.text())
            slow.close()
            self.assertNotIn("terminate called", demo.text())
            # The stop ended the read at once: the request deadline (5 s) never cut the client.
            self.assertNotIn("dropped a client", demo.text())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", demo.port), timeout=2).close()
            with open(os.path.join(demo.dir, "psx_last_run_report.json")) as f:
                report = json.load(f)
            self.assertNotIn("signal_", report.get("reason", ""))
        finally:
            demo.close()


def fps_frames(out):
    """The frame counts of the emulation thread's once-a-second readout lines among these lines."""
    return [int(m.group(1)) for m in (re.match(r"\[FPS\] game: .* frames: (\d+)$", l.strip()) for l in out) if m]


class BadInput(ServerCase):
    # The emulation thread writes a line with its frame count about once a second: its progress is
    # seen without the server's I/O thread.
    env = {"PSX_FPS_TELEMETRY": "1"}
    loop = True

    def test_garbage_gets_one_json_reply_or_nothing(self):
        d = self.demo
        junk = [bytes(range(256)) + b"\n", b"\x00\xff\xfe\n", b'{"cmd":"\\"\\\\\x01\x1f","id":"x"}\n',
                b'{"cmd":"get_frame","frame":"\x7f"}\n', b'{"cmd":"read_ram","addr":"","len":"-"}\n',
                b'{"cmd":"wtrace_dump","count":-5,"addr_lo":"zz","frame_lo":"\\""}\n', b"{" * 9000]
        for j in junk:
            for l in lines(d.raw(j)):
                json.loads(l)

    def test_vanishing_clients_and_a_reader_that_never_reads(self):
        d = self.demo
        for _ in range(5):  # closes mid-request
            pace()
            s = socket.create_connection(("127.0.0.1", d.port))
            s.sendall(b'{"cmd":"fra')
            s.close()
        # Some hundred frames of I/O writes: their newest-first list is megabytes long.
        d.wait_frame(600)
        # A client that asks for that list and never reads it holds up the I/O thread, not the
        # emulation: frames keep coming while the send waits, until the server gives the reply up.
        lazy = socket.socket()
        lazy.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        lazy.settimeout(300)
        pace()
        lazy.connect(("127.0.0.1", d.port))
        try:
            lazy.sendall(b'{"cmd":"mmio_dump","id":5,"count":150000,"newest":1}\n')
            # The reply's head: the newest write's frame, the frame the emulation answered in (or
            # the one before, when it had written nothing yet in its own).
            head = b""
            while not re.search(rb'"frame":\d+,', head):
                k = lazy.recv(64)
                self.assertTrue(k, head)
                head += k
            answered_in = int(re.search(rb'"frame":(\d+),', head).group(1))
            self.assertTrue(d.wait_for("kestrovan: debug server gave up a reply", timeout=300), d.text())
        finally:
            lazy.close()
        out = list(d.out)
        cut = next(i for i, l in enumerate(out) if "gave up a reply" in l)
        took = re.search(r"gave up a reply after \d+ ms: the client took (\d+) of (\d+) bytes", out[cut])
        self.assertIsNotNone(took, out[cut])
        self.assertLess(int(took.group(1)), int(took.group(2)))
        # The readouts written before the give-up line, in the order the process wrote them:
        # counts past the frame the reply was made in come only from an emulation that went on
        # while the send was held.
        frames = fps_frames(out[:cut])
        self.assertEqual(frames, sorted(set(frames)), frames)
        self.assertGreater(max(frames, default=0), answered_in + 1, (answered_in, "".join(out)))
        d.ask("frame")  # the next client is served


if __name__ == "__main__":
    unittest.main()
