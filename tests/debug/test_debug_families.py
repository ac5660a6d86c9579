"""The debug server's device command families against the demo played headless (software renderer)."""
import contextlib
import json
import os
import shutil
import struct
import tempfile
import time
import unittest
import wave

from debug_client import EXE, TIME_SCALE, Demo, elf_symbol, parsed, png_pixels

# The demo's intro lasts about 300 frames of each round of the round-after-round disc: a window
# longer than that holds frames of its 3D scene wherever it begins.
PAST_AN_INTRO = 400


def joined(reply):
    """A reply whose lines together form one JSON object (streamed lists, trailing empty lines)."""
    return parsed(reply, whole=True)


class FamilyCase(unittest.TestCase):
    """One demo for the class's cases, with a PC probe on the BIOS's A vector preset from the
    environment. Played to its end with the emulation halted there (a guest that no longer moves),
    or with loop, the intro and scene round after round (a guest that keeps moving)."""
    loop = False

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo(env={"PSX_PC_PROBE": "0xA0"}, loop=cls.loop, halt=not cls.loop)
        cls.demo.wait_listening()
        if cls.loop:
            cls.demo.wait_frame(400)
        else:
            cls.demo.wait_halted()

    @classmethod
    def tearDownClass(cls):
        cls.demo.close()

    def full(self, cmd, **keys):
        return self.demo.ask_whole(cmd, **keys)


class Families(FamilyCase):
    """What the recorders and devices hold after the whole demo, read on the halted guest."""

    def test_bios_calls_dispatch_and_the_probe(self):
        d = self.demo
        # memcpy through the A table (the intro's chunks): the recorded function is the one the table names.
        word = struct.unpack("<I", bytes.fromhex(d.ask("read_ram", addr="%08X" % (0x200 + 4 * 0x2A), len=4)["hex"]))[0]
        calls = self.full("bioscall_dump", tail=65536, table="0xA0", index=0x2A)["entries"]
        self.assertTrue(calls, "the demo copies through A(2Ah)")
        self.assertEqual({c["func"] for c in calls if c["func"] != "0x00000000"}, {"0x%08X" % (word & 0x1FFFFFFF)})
        counts = self.full("bioscall_dump")
        self.assertGreater(counts["unique"], 3)
        self.assertIn({"table": "0x000000A0", "index": 0x2A, "count": len(calls)}, counts["counts"])
        # The dispatcher's last targets, oldest first.
        tail = self.full("dispatch_tail", count=8)
        self.assertGreater(tail["total"], 8)
        self.assertEqual((tail["count"], len(tail["addrs"])), (8, 8))
        self.assertTrue(all(a.startswith("0x") and len(a) == 10 for a in tail["addrs"]), tail["addrs"])
        self.assertEqual(self.full("dispatch_tail", count=-1)["count"], 1)
        # dispatch_check counts a frequent target among the ring's last dispatches; a word of
        # the scratchpad is never dispatched to.
        recent = self.full("dispatch_tail", count=256)["addrs"]
        hot = max(set(recent), key=recent.count)
        self.assertGreaterEqual(self.full("dispatch_check", addr=hot)["total"], 1, hot)
        self.assertEqual(self.full("dispatch_check", addr="0x1F800004")["total"], 0)
        # The environment's probe counts every arrival at the vector and traces it.
        self.assertIn("kestrovan: pc_probe armed (1 pcs)", d.text())
        probe = self.full("pc_probe_dump")
        self.assertEqual(probe["slots"][0]["pc"], "0x000000A0")
        self.assertGreater(probe["slots"][0]["count"], 10)
        trace = self.full("probe_trace", count=4)
        self.assertEqual({e["pc"] for e in trace["entries"]}, {"0x000000A0"})
        self.assertEqual(trace["entries"][-1]["seq"], trace["total"] - 1)

    def test_cdrom_state_and_histories_of_the_data_reads(self):
        d = self.demo
        st = d.ask("cdrom_state")
        self.assertEqual(st["has_disc"], 1)
        self.assertEqual(len(st["read_msf"]), 3)
        self.assertRegex(st["i_stat"], "^0x[0-9A-F]{8}$")
        sec = d.ask("cdrom_sector_history", count=8)
        self.assertGreater(sec["total"], 16, "the demo has read its data file")
        self.assertEqual(len(sec["entries"]), 8)
        seqs = [e["seq"] for e in sec["entries"]]
        self.assertEqual(seqs, sorted(seqs, reverse=True), "newest first")
        lba = sec["entries"][-1]["lba"]
        bare = d.ask("cdrom_sector_history", count=64, lba=lba)["entries"]
        self.assertTrue(bare and all(e["lba"] == lba for e in bare))
        as_hex = d.ask("cdrom_sector_history", count=64, lba=str(lba))["entries"]
        self.assertTrue(all(e["lba"] == int(str(lba), 16) for e in as_hex))
        cmds = d.ask("cdrom_command_history", count=16)
        self.assertGreater(cmds["total"], 0)
        self.assertTrue({e["kind"] for e in cmds["entries"]} <= {"exec", "queued"})
        self.assertIn("0x06", {e["cmd"] for e in d.ask("cdrom_command_history", count=8192)["entries"]}, "ReadN seen")
        dump = d.ask("cdrom_sector_dump", len=4000)
        self.assertLessEqual(dump["len"], 2340)
        self.assertEqual(len(dump["hex"]), 2 * dump["len"])
        cd = d.ask("dma_cdrom_history", count=2, newest=1)
        self.assertGreater(cd["total"], 0)
        self.assertEqual(cd["entries"][-1]["seq"], cd["total"] - 1)
        log = self.full("cd_read_log", tail=4)
        self.assertLessEqual(len(log["entries"]), 4)
        self.full("cdrom_bursts", count=500)

    def test_dma_timers_and_interrupts(self):
        d = self.demo
        st = d.ask("dma_state")
        self.assertEqual([c["ch"] for c in st["channels"]], list(range(7)))
        self.assertGreater(st["gpu_ot"]["starts"], 0, "the demo draws through ordering tables")
        t = d.ask("timers_state")
        self.assertEqual([c["ch"] for c in t["timers"]], [0, 1, 2])
        irq = d.ask("irq_state")
        self.assertEqual(int(irq["pending"], 16), int(irq["i_stat"], 16) & int(irq["i_mask"], 16))
        trace = d.ask("dma_trace_dump", count=32)
        self.assertTrue(all(e["kind"] in ("start", "write", "complete") for e in trace["entries"]))
        self.assertEqual(d.ask("mdec_trace", id=4, seq_lo="9", seq_hi="3")["emitted"], 0)
        # The intro movie went through the decoder: commands, decodes and drained output.
        mdec = d.ask("mdec_trace", count=4096, seq_lo="0")
        self.assertGreater(mdec["total"], 0)
        self.assertEqual(len(mdec["entries"]), mdec["total"], "the whole movie's trace")
        kinds = {e["kind"] for e in mdec["entries"]}
        self.assertTrue({"cmd_begin", "decode_done", "output_drained"} <= kinds, kinds)
        # Its DMA transfers on channels 0 and 1, each start with its end.
        ends = {k: sum(1 for e in mdec["entries"] if e["kind"] == k)
                for k in ("dma_in_start", "dma_in_end", "dma_out_start", "dma_out_end")}
        self.assertGreater(ends["dma_in_end"], 0, kinds)
        self.assertGreater(ends["dma_out_end"], 0, kinds)
        self.assertEqual(ends["dma_in_start"], ends["dma_in_end"])
        self.assertEqual(ends["dma_out_start"], ends["dma_out_end"])
        self.assertEqual(d.ask("mdec_state")["trace_total"], d.ask("mdec_trace", count=1)["total"])
        self.assertEqual(d.ask("cd_overwrite")["overwrites"], 0, "the demo acknowledges every CD-ROM interrupt")

    def test_spu_window_voices_and_a_wav_of_the_music(self):
        d = self.demo
        self.assertEqual(d.ask("spu_ram", addr=0x80000 - 8, len=16)["len"], 8)
        v = d.ask("spu_voices")
        self.assertEqual(len(v["voices"]), 24)
        self.assertGreater(int(v["active_mask"], 16) | int(v["endx"], 16), 0, "music voices have played")
        st = d.ask("audio_stats")
        self.assertEqual([t["name"] for t in st["taps"]], ["spu_out", "cd_in", "host"])
        self.assertEqual(d.cmd("audio_wav", id=5), {"id": 5, "ok": False, "err": "missing path"})
        self.assertEqual(d.refused("audio_wav", id=5, path="x.wav", tap=5), "dump failed (bad tap/path or empty ring)")
        self.assertEqual(d.refused("audio_wav", id=5, path="/tmp/kv-dbg-abs.wav"),
                         "path must be relative to the current directory")
        # The demo's last second: its music fading out.
        r = d.ask("audio_wav", path="music.wav", tap=0, count=44100)
        self.assertEqual(r["frames"], 44100)
        with wave.open(os.path.join(d.dir, "music.wav")) as w:
            self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (r["rate"], 2, 2))
            self.assertEqual(w.getnframes(), 44100)
            pcm = w.readframes(44100)
        peak = max(abs(s) for s in struct.unpack("<%dh" % (len(pcm) // 2), pcm))
        self.assertGreater(peak, 500, "the music window is not silent")
        ev = d.ask("spu_events", count=16)
        self.assertLessEqual(ev["count"], 16)
        self.assertTrue(all(e["kind"] in ("KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ") for e in ev["events"]))

    def test_gpu_peeks_and_state(self):
        d = self.demo
        g = d.ask("gpu_state")
        self.assertEqual((g["width"], g["height"], g["depth"]), (320, 240, 15))
        peek = d.ask("vram_peek", x=g["display_x"], y=g["display_y"], w=500, h=2)
        self.assertEqual((peek["w"], peek["h"], len(peek["hex"])), (128, 2, 128 * 2 * 4))
        self.assertEqual(d.ask("vram_peek", x=1023, w=2)["hex"][4:], "0000")
        self.assertTrue(d.ask("gpu_opcodes")["opcodes"], "GP0 commands counted")
        gte = d.ask("gte_state")
        self.assertEqual((len(gte["gte_ctrl"]), len(gte["gte_data"])), (32, 32))
        self.assertGreater(gte["gte_exec"], 0, "the 3D scene ran GTE commands")
        self.assertEqual(d.refused("gl_fbo_peek", id=6, x=1020, w=8), "GL pipeline inactive or rect out of range")
        self.assertEqual(d.refused("frame_perf", id=6),
                         "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)")
        self.assertTrue(d.refused("present_shot", id=6).startswith("present_shot unavailable (headless"))
        self.assertEqual(d.refused("gpu_frame_dump", id=6), "missing frame")
        stats = d.ask("gpu_ring_stats")
        self.assertLessEqual(stats["oldest_frame"], stats["newest_frame"])
        before = d.frame()
        lat = d.ask("latency")
        after = d.frame()
        self.assertEqual(lat["summary"]["backend"], "software")
        self.assertTrue(before <= lat["summary"]["frames"] <= after + 1, (before, lat["summary"]["frames"], after))

    def test_serial_cards_and_event_blocks(self):
        d = self.demo
        mc = d.ask("mc_status")
        self.assertEqual((mc["slot0"]["magic"], mc["slot0"]["magic_hex"]), ("MC", "4D43"))
        self.assertEqual(d.refused("card_buffer_dump", id=2, slot=2, offset=-1), "bad slot")
        tail = d.ask("card_buffer_dump", slot=0, offset=131072 - 72, len=256)
        self.assertEqual((tail["len"], len(tail["hex"])), (72, 144))
        self.full("card_txn_dump", count=4)
        self.assertGreater(self.full("sio_trace", count=8)["total"], 0, "the pads are polled")
        ctrl = self.full("sio_ctrl_reg_trace", count=4)
        self.assertGreater(ctrl["total"], 0, "every poll selects the pad through JOY_CTRL")
        self.assertEqual(len(ctrl["entries"]), 4)
        near = self.full("sio_ctrl_reg_window", byte_seq=ctrl["entries"][-1]["byte_seq"], before=0, after=0)
        self.assertIn(ctrl["entries"][-1]["seq"], [e["seq"] for e in near["entries"]])
        ev = self.full("evcb_snapshot")["snapshot"]
        base = int(ev["evcb_base"], 16)
        words = bytes.fromhex(d.ask("read_ram", addr="00000120", len=8)["hex"])
        self.assertEqual((base, ev["evcb_total_bytes"]), struct.unpack("<II", words))
        self.assertEqual(ev["entry_count"], min(ev["evcb_total_bytes"] // 28, 32))
        self.assertEqual(len(ev["entries"]), ev["entry_count"])
        self.assertGreater(ev["entry_count"], 0, "the kernel has event blocks")
        first = bytes.fromhex(d.ask("read_ram", addr="%08X" % (base & 0x1FFFFF), len=8)["hex"])
        self.assertEqual((int(ev["entries"][0]["class"], 16), int(ev["entries"][0]["status"], 16)), struct.unpack("<II", first))
        # The demo opens its vblank event and enables it through the B table: each call's blocks
        # as they stood at its entry and at its exit, the exit with the call's result.
        st = self.full("evcb_walk_stats")
        self.assertEqual((st["ring_cap"], st["max_entries"], st["pending_active"]), (4096, 32, 0))
        self.assertGreaterEqual(st["exit_count"], 2, st)
        walk = self.full("evcb_walk_dump", count=4096)
        self.assertEqual((walk["total"], walk["shown"]), (st["total"], len(walk["snapshots"])))
        snaps = {s["seq"]: s for s in walk["snapshots"]}
        exits = [(snaps[s["fn_entry_seq"]], s) for s in walk["snapshots"] if s["tag"] == "exit"]
        opened = [(a, b) for a, b in exits if a["a0"] == "0xF2000003"]
        self.assertTrue(opened, "OpenEvent(vblank) seen")
        enter, out = opened[0]
        self.assertEqual((enter["tag"], enter["a1"], enter["fn_entry_seq"]), ("entry", "0x00000002", enter["seq"]))
        handle = int(out["v0"], 16)
        self.assertEqual(handle & 0xFF000000, 0xF1000000, out["v0"])
        i = handle & 0xFFFF
        self.assertEqual((enter["entries"][i]["status"], out["entries"][i]["status"]), ("0x00000000", "0x00001000"))
        self.assertEqual((out["entries"][i]["class"], out["entries"][i]["spec"]), ("0xF2000003", "0x00000002"))
        enabled = [b for a, b in exits if int(a["a0"], 16) == handle]
        self.assertTrue(enabled and enabled[0]["entries"][i]["status"] == "0x00002000", "EnableEvent seen")
        self.assertEqual(self.full("evcb_walk_dump", count=0)["shown"], 1)
        im = self.full("imask_trace", count=8)
        self.assertLessEqual(len(im["entries"]), 8)

    def test_profiles_rings_and_file_rules(self):
        d = self.demo
        p = d.ask("phase_profile", window=100)
        self.assertEqual(p["window_s"], 62)
        self.assertGreater(p["samples"], 0)
        self.assertEqual(d.ask("phase_hot", set="static")["set"], "static")
        self.assertEqual(d.ask("phase_hot", set="xyz")["set"], "native")
        os.makedirs(os.path.join(d.dir, "adir"), exist_ok=True)
        for bad, why in (("adir", "event_ring file open failed"),
                         ("/tmp/kv-dbg-ring.json", "event_ring file open failed"),
                         ("../kv-dbg-ring.json", "event_ring file open failed")):
            self.assertEqual(d.refused("event_ring_dump", id=3, path=bad), why, bad)
        r = d.ask("event_ring_dump", path="ring.json")
        with open(os.path.join(d.dir, "ring.json")) as f:
            self.assertEqual(len(json.load(f)), r["entries"])
        self.assertEqual(d.ask("parity_ctl", arm=2)["armed"], 0)

    def test_native_code_and_overlay_state(self):
        d = self.demo
        st = self.full("overlay_loader_status")
        for key in ("active", "registered", "cache_dir", "game_id", "dispatch_native", "irq_skip_nested"):
            self.assertIn(key, st)
        self.assertIn("candidates", self.full("overlay_candidates", pc="80100000"))
        self.assertIn("ring", d.ask("overlay_native_ring"))
        self.assertGreaterEqual(self.full("overlay_capture_dump")["capture_entries"], 0)
        self.assertIn("recording", d.ask("data_shards"))
        self.assertEqual(d.refused("overlay_native_event_granularity", id=2), "missing mode (conservative|normal)")
        self.assertEqual(self.full("overlay_native_event_granularity", mode="Conservative")["event_granularity"], "normal")
        self.assertEqual(self.full("overlay_irq_ratelimit", n=0)["ratelimit"], 1)
        self.full("overlay_irq_suppress_off")
        blk = self.full("overlay_native_block", clear=1, addr="80123450")
        self.assertEqual((blk["count"], blk["blocked"]), (1, ["0x00123450"]))
        self.full("overlay_native_block", clear=1)
        self.assertEqual(self.full("dirty_block_log")["emitted"], self.full("dirty_block_log")["available"])

class MovingFamilies(FamilyCase):
    """Recorders a case arms, filled while the guest moves."""
    loop = True

    def test_call_and_gp1_recorders(self):
        d = self.demo
        start = d.frame()
        d.ask("fn_filter", lo="0", hi="FFFFFFFF")
        d.wait_frame(start + 3)
        d.ask("fn_disable")
        # Every entry an exit names carries that exit's number back, for the same function.
        entries = {e["seq"]: e for e in d.ask("fn_entry_dump", count=2048)["entries"]}
        exits = d.ask("fn_exit_dump", count=2048)["entries"]
        paired = [x for x in exits if x["entry_seq"] in entries]
        self.assertGreater(len(paired), 10, exits[:4])
        for x in paired:
            e = entries[x["entry_seq"]]
            self.assertEqual((e["func"], e["exit_seq"], e["depth"]), (x["func"], x["seq"], x["depth"]))
        self.assertGreaterEqual(d.ask("fn_stats")["entry_total"], len(entries))
        # The display start moves every frame the demo swaps its buffers.
        gp1 = d.ask("gp1_dump", newest=1, count=64)
        self.assertEqual(gp1["emitted"], 64)
        self.assertIn("0x05", {e["val"][:4] for e in gp1["entries"]})
        frames = [e["frame"] for e in gp1["entries"]]
        self.assertEqual(frames, sorted(frames, reverse=True))
        self.assertGreaterEqual(frames[0], start)

    def test_gte_and_device_traces_of_the_running_scene(self):
        d = self.demo
        # The 3D scene runs GTE commands every frame.
        gte = d.ask("gte_state")["gte_exec"]
        d.wait_frame(d.frame() + PAST_AN_INTRO)
        self.assertGreater(d.ask("gte_state")["gte_exec"], gte)
        dev = self.full("devtrace_ctl", arm=1)
        d.wait_frame(d.frame() + 5)
        dump = self.full("devtrace_dump", count=64, src=0)
        self.full("devtrace_ctl", arm=0)
        self.assertEqual(dev["armed"], 1)
        self.assertTrue(dump["events"] and all(e["src"] == "vblank" for e in dump["events"]), dump)

    def test_widescreen_tuning_and_the_census(self):
        d = self.demo
        self.assertEqual(d.refused("ws_aspect", id=2, num=16, den=0), "need num>0 den>0 (4 3 = squash off)")
        self.assertEqual(d.cmd("ws_aspect", num=4, den=3), {"id": 1, "ok": True, "num": 4, "den": 3})
        self.assertEqual(d.refused("ws_margin", id=2, value=-5), "missing value (>=0 to force, -1 to clear)")
        self.assertEqual(d.ask("ws_margin", value=-1)["override"], -1)
        self.assertEqual(d.ask("ws_backdrop_margin")["mode"], "off")
        self.assertIn("sz_n", d.ask("ws_far_threshold"))
        self.full("ws_backdrop_ring")
        self.full("ws_ui_groups")
        self.assertEqual(d.ask("ws_census", action="on")["on"], 1)
        # The demo skips drawing for some frames while it loads, and the intro draws no scene: the
        # window is longer than both.
        start = d.frame() + 1
        f = d.wait_frame(start + PAST_AN_INTRO)
        dump = d.ask("ws_census", start=start, end=f, out="census.csv")
        d.ask("ws_census", action="off")
        self.assertGreater(dump["rows"], 0, "the demo draws in the window")
        with open(os.path.join(d.dir, "census.csv")) as c:
            rows = c.read().splitlines()
        self.assertEqual(rows[0].split(",")[0], "frame")
        self.assertEqual(len(rows) - 1, dump["rows"])
        self.assertEqual(d.refused("ws_census", id=2, start=0, end=1, out="../census.csv"), "path must not contain ..")


class RamCodeLogs(unittest.TestCase):
    """The RAM-code interpreter's last-record logs and the instruction-log freeze, on a demo of their own
    (once asked for, the word logs make the interpreter go word by word), the intro and scene round
    after round: a guest that keeps moving."""

    @classmethod
    def setUpClass(cls):
        cls.demo = Demo(loop=True)
        cls.demo.wait_listening()
        cls.demo.wait_frame(60)

    @classmethod
    def tearDownClass(cls):
        cls.demo.close()

    def full(self, cmd, **keys):
        return self.demo.ask_whole(cmd, **keys)

    def ram_word(self, addr):
        return struct.unpack("<I", bytes.fromhex(self.demo.ask("read_ram", addr="%08X" % (addr & 0x1FFFFF), len=4)["hex"]))[0]

    def wait_status(self, frozen, timeout=300):
        # The limit only tells a hang: the trigger is two frames away.
        end = time.time() + timeout * TIME_SCALE
        while time.time() < end:
            st = self.demo.ask("insn_freeze_status")
            if st["frozen"] == frozen:
                return st
            time.sleep(0.05)
        self.fail("the instruction log never became frozen=%d" % frozen)

    def test_records_of_the_running_demo_and_the_freeze(self):
        d = self.demo
        # Block entries are recorded from the server's start.
        blk = self.full("dirty_block_log")
        self.assertEqual((blk["available"], blk["emitted"]), (1, 1))
        self.assertEqual(blk["entries"][0]["seq"], blk["total"] - 1)
        # The filter holds back a record outside [lo, hi) (the held record moves on meanwhile).
        for _ in range(20):
            low = self.full("dirty_block_log", target_hi="80000000")
            self.assertEqual(low["emitted"], len(low["entries"]))
            self.assertTrue(all(int(e["target"], 16) < 0x80000000 for e in low["entries"]), low)
        # The word logs from the first request for them on.
        self.full("insn_freeze", addr="0")
        start = d.wait_frame(d.frame() + 3)
        ins, flow = self.full("dirty_insn_log"), self.full("dirty_flow_log")
        self.assertGreater(ins["total"], 1000)
        self.assertGreater(flow["total"], 100)
        r, f = ins["entries"][0], flow["entries"][0]
        self.assertEqual((r["seq"], f["seq"]), (ins["total"] - 1, flow["total"] - 1))
        self.assertGreaterEqual(min(r["frame"], f["frame"]), start - 1)
        # The word recorded is the word at its pc: a record in the program's own code, which no
        # overlay replaces meanwhile (the log holds one record; a count of tries finds one there).
        text = {"pc_lo": "80010000", "pc_hi": "80100000"}
        for _ in range(50):
            mine = self.full("dirty_insn_log", **text)["entries"]
            if mine:
                break
        self.assertTrue(mine, "a record in the program's code")
        self.assertEqual(self.ram_word(int(mine[0]["pc"], 16)), int(mine[0]["insn"], 16))
        for _ in range(20):
            high = self.full("dirty_insn_log", pc_lo="80000000", pc_hi="A0000000", changed_only=1)
            self.assertEqual(high["emitted"], len(high["entries"]))
            for e in high["entries"]:
                self.assertTrue(0x80000000 <= int(e["pc"], 16) < 0xA0000000, e)
                self.assertNotEqual(e["before_s0"], e["after_s0"])

        # Freeze at the second entry of the vblank event's handler, a PC entered every frame of the
        # intro and of the scene alike (counted among the interpreter's PCs over two frames): the
        # instruction log stops, transfers go on.
        hot = "0x%08X" % elf_symbol(d.elf, "vsync_event")
        before = {p["pc"]: p["hits"] for p in self.full("dirty_ram_stats")["per_pc"]}
        d.wait_frame(d.frame() + 2)
        after = {p["pc"]: p["hits"] for p in self.full("dirty_ram_stats")["per_pc"]}
        self.assertGreater(after.get(hot, 0), before.get(hot, 0), hot)
        fr = d.ask("insn_freeze", addr=hot, nth=2)
        self.assertEqual((fr["freeze_addr"], fr["nth"]), ("0x%08X" % (int(hot, 16) & 0x1FFFFFFF), 2))
        st = self.wait_status(1)
        self.assertGreaterEqual(st["count"], 2)
        held = self.full("dirty_insn_log")
        flow0 = self.full("dirty_flow_log")["total"]
        d.wait_frame(d.frame() + 2)
        self.assertEqual(self.full("dirty_insn_log"), held)
        self.assertEqual(d.ask("insn_freeze_status")["insn_log_seq"], held["total"])
        self.assertGreater(self.full("dirty_flow_log")["total"], flow0)
        dump = d.ask("dirty_insn_dump_file", path="insn.json")
        self.assertEqual((dump["file"], dump["entries"]), ("insn.json", 1))
        with open(os.path.join(d.dir, "insn.json")) as fh:
            rec = json.load(fh)
        self.assertEqual(list(rec[0]), ["seq", "pc", "insn", "next_pc", "target", "before_s0", "after_s0", "sp", "ra", "v0",
                                        "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "frame", "transferred"])
        self.assertEqual({k: rec[0][k] for k in ("seq", "pc", "insn", "frame")},
                         {k: held["entries"][0][k] for k in ("seq", "pc", "insn", "frame")})
        # No address: no trigger; the log runs again.
        d.ask("insn_freeze", addr="0")
        self.wait_status(0)
        d.wait_frame(d.frame() + 2)
        self.assertGreater(d.ask("insn_freeze_status")["insn_log_seq"], held["total"])

    def test_bad_input_gives_an_error_or_a_clamp_and_valid_json(self):
        d = self.demo
        quotes = '"\\"\x01\x1f\'' * 4
        cases = [
            ("dirty_block_log", {"target_lo": "zz", "target_hi": -1}, {"target_lo": "0x00000000", "target_hi": "0xFFFFFFFF"}),
            ("dirty_flow_log", {"target_lo": "FFFFFFFF", "target_hi": "0"}, {"entries": [], "emitted": 0}),
            ("dirty_insn_log", {"pc_hi": 10 ** 30, "changed_only": quotes}, {"pc_hi": "0xFFFFFFFF"}),
            ("dirty_insn_log", {"pc_lo": quotes, "count": -7}, {"pc_lo": "0x00000000"}),
            ("insn_freeze", {"addr": "0", "nth": -5}, {"nth": 1}),
            ("insn_freeze", {"addr": "0", "nth": 0}, {"nth": 1}),
            ("insn_freeze", {"addr": "0", "nth": 10 ** 12}, {"nth": 4294967295}),
            ("insn_freeze", {"addr": "0", "nth": "3"}, {"nth": 3}),
            ("insn_freeze", {"addr": "FFFFFFFFF"}, {"freeze_addr": "0x1FFFFFFF"}),
            ("insn_freeze", {"addr": "0"}, {"freeze_addr": "0x00000000", "nth": 1}),
            ("dirty_insn_dump_file", {"path": "/tmp/kv-dbg-insn.json"},
             {"ok": False, "error": "open failed"}),
            ("dirty_block_dump_file", {"path": "../kv-dbg-block.json"}, {"ok": False, "error": "open failed"}),
            ("dirty_block_dump_file", {"path": quotes}, {}),
            ("dirty_insn_gate", {"lo": quotes, "hi": -1}, {}),
            ("insn_freeze_target", {"target": quotes}, {}),
            ("insn_freeze_snapshot", {}, {"valid": 0}),
        ]
        for cmd, keys, want in cases:
            reply = joined(d.raw(d.line(cmd, id=9, **keys)))
            self.assertEqual(reply["id"], 9, (cmd, keys))
            self.assertIn(reply["ok"], (True, False), (cmd, keys))
            for k, v in want.items():
                self.assertEqual(reply[k], v, (cmd, keys, reply))
        # Bare words and a cut-off request answer too.
        for line in (b'{"cmd":"dirty_insn_log","id":9,"pc_lo":}\n', b'{"cmd":"insn_freeze","id":9,"nth":\n',
                     b'{"cmd":"dirty_flow_log","id":9,"target_lo":tru}\n'):
            self.assertEqual(joined(d.raw(line))["id"], 9, line)
        self.assertFalse(os.path.exists("/tmp/kv-dbg-insn.json"))
        self.assertEqual(d.ask("insn_freeze_status")["frozen"], 0)


class WindowedDemo(Demo):
    """The demo round after round in a window on the OpenGL backend (needs a display: the test runs
    under Xvfb)."""

    def __init__(self, exe=None):
        super().__init__(loop=True, headless=False, exe=exe, args=("--renderer", "opengl"))


@contextlib.contextmanager
def running(demo, frame):
    """A demo run listening and past the given frame; closed afterwards."""
    try:
        demo.wait_listening()
        demo.wait_frame(frame)
        yield demo
    finally:
        demo.close()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (Xvfb)")
class OpenGL(unittest.TestCase):
    def test_frame_buffer_peeks_and_a_presented_shot(self):
        with running(WindowedDemo(), 120) as d:
            g = d.ask("gpu_state")
            peek = d.ask("gl_fbo_peek", x=g["display_x"], y=g["display_y"], w=8, h=2)
            self.assertEqual((peek["w"], peek["h"], len(peek["hex"])), (8, 2, 64), peek)
            self.assertEqual(len(peek["pending"]), 5)
            self.assertEqual(d.refused("gl_fbo_peek", id=2, x=1020, w=8), "GL pipeline inactive or rect out of range")
            diff = d.ask("gl_vram_diff")
            self.assertEqual(len(diff["bbox"]), 4)
            self.assertLessEqual(len(diff["samples_xy_fbo_cpu"]), 8)
            coh = d.ask("gl_coh_ring", n=16)
            self.assertGreater(coh["total"], 0)
            self.assertIn("peek", {e[2] for e in d.ask("gl_coh_ring", n=8192)["events"]})
            self.assertEqual(d.refused("present_shot", id=3, path="/tmp/kv-dbg-present.png"),
                             "path must be relative to the current directory")
            staged = d.ask("present_shot", path="presented.png")
            self.assertTrue(staged["staged"])
            for _ in range(200):
                s = d.ask("present_shot_seq")
                if s["seq"] > staged["seq"]:
                    break
                d.wait_frame(d.frame() + 1)
            self.assertGreater(s["seq"], staged["seq"])
            self.assertEqual(s["wrote"], 1)
            with open(os.path.join(d.dir, "presented.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            # No mod sets a wide aspect here: the OpenGL backend has its compositor but nothing is wide.
            self.assertEqual(d.refused("wide_shot", id=4), "native-wide not engaged (extra=0; need a wide game frame)")
            hi = d.ask("screenshot_hires", path="hires.png")
            self.assertEqual((hi["width"], hi["height"]), (320 * hi["scale"], 240 * hi["scale"]))


class ModdedWindowedDemo(WindowedDemo):
    """The windowed OpenGL demo with the bundled demo mod on (16:9, drawn natively wide): the
    executable is reached through a folder of links whose mods state enables the mod."""

    def __init__(self):
        self.exe_dir = tempfile.mkdtemp(prefix="kv-dbg-exe-")
        real = os.path.dirname(EXE)
        for name in os.listdir(real):
            if name != "mods":
                os.symlink(os.path.join(real, name), os.path.join(self.exe_dir, name))
        os.makedirs(os.path.join(self.exe_dir, "mods"))
        os.symlink(os.path.join(real, "mods", "bundled"), os.path.join(self.exe_dir, "mods", "bundled"))
        with open(os.path.join(self.exe_dir, "mods", "state.toml"), "w") as f:
            f.write('format_version = 2\n[[feature]]\npackage_id = "kestrovan.demo-wide"\nid = "wide"\nenabled = true\n')
        super().__init__(exe=os.path.join(self.exe_dir, "kestrovan"))

    def close(self):
        super().close()
        shutil.rmtree(self.exe_dir, ignore_errors=True)


def lit_margin(path, g):
    """The wide picture's size, its scale over the 4:3 picture, and how many pixels of its left
    margin (beyond the 4:3 picture) are drawn."""
    width, height, colour, rows = png_pixels(path)
    assert colour == 2, "%s: not an RGB picture" % path
    scale = height // g["height"]
    margin = (width - scale * g["width"]) // 2
    return width, height, scale, margin, sum(1 for row in rows for x in range(margin) if any(row[3 * x:3 * x + 3]))


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (Xvfb)")
class OpenGLWide(unittest.TestCase):
    def test_frame_timing_and_a_wide_shot_of_the_modded_demo(self):
        # Into the 3D scene, drawn wide.
        with running(ModdedWindowedDemo(), 450) as d:
            perf = d.ask("frame_perf")
            self.assertGreater(perf["samples"], 100, perf)
            self.assertEqual(perf["samples"], perf["wide_frames"] + perf["frames_4_3"])
            self.assertGreater(perf["wide_frames"], 0, "the mod presents at 16:9")
            a, w = perf["all"], perf["wide_16_9"]
            self.assertGreater(a["scene_gpu_ms_avg"], 0)
            self.assertGreater(a["present_gpu_ms_avg"], 0)
            self.assertGreater(a["prims_avg"], 0)
            self.assertGreaterEqual(a["total_ms_max"], a["total_ms_avg"])
            # A frame's host time is its emulation plus its present.
            self.assertAlmostEqual(a["total_ms_avg"], a["emu_cpu_ms_avg"] + a["present_wall_ms_avg"], delta=0.01)
            self.assertGreater(w["mirror_passes_avg"], 0, "the wide scene draws into the wide target")
            # The mirror passes' GPU time is part of the scene's; the rest is the canonical picture.
            self.assertGreater(w["mirror_gpu_ms_avg"], 0, w)
            self.assertLess(w["mirror_gpu_ms_avg"], w["scene_gpu_ms_avg"], w)
            self.assertGreaterEqual(w["mirror_gpu_ms_max"], w["mirror_gpu_ms_avg"])
            self.assertAlmostEqual(w["canon_gpu_ms_avg"], w["scene_gpu_ms_avg"] - w["mirror_gpu_ms_avg"], delta=0.002)
            self.assertAlmostEqual(w["mirror_pass_us"], 1000 * w["mirror_gpu_ms_avg"] / w["mirror_passes_avg"],
                                   delta=0.05 * w["mirror_pass_us"] + 0.002)
            self.assertEqual(len(perf["batch_diag"]), 8)
            self.assertTrue(0 <= perf["tex_frac"] <= 1)
            # A shot of the scene drawn wide: the margins beyond the 4:3 picture are drawn (the
            # stretched sky), not left black. A shot taken in the intro or the fade of a later round
            # has none, so the shot is taken again a second of frames later (a count of tries).
            for _ in range(20):
                g = d.ask("gpu_state")
                shot = d.cmd("wide_shot", path="wide.png")
                if shot["ok"]:
                    width, height, scale, margin, lit = lit_margin(os.path.join(d.dir, "wide.png"), g)
                    if lit > margin * height // 2:
                        break
                d.wait_frame(d.frame() + 60)
            self.assertTrue(shot["ok"], shot)
            self.assertEqual((width, height), (shot["width"], shot["height"]))
            self.assertEqual(height % g["height"], 0)
            self.assertGreater(width, scale * g["width"], "wider than the 4:3 picture")
            self.assertGreater(lit, margin * height // 2, "the left margin is drawn")
            # The backdrop gate's counts of the last frame and the wide target it drew into. The demo
            # skips drawing for a few frames while it loads: a drawn frame comes among the next ones.
            for _ in range(200):
                bd = d.ask("ws_backdrop_stretch")["dbg"]
                if bd["prims"]:
                    break
                d.wait_frame(d.frame() + 1)
            self.assertGreater(bd["prims"], 0)
            self.assertLessEqual(bd["applied"], bd["prims"])
            self.assertEqual((bd["wide_cur"], bd["wide_w"]), (1, width // scale))
            self.assertEqual(bd["off"], (bd["wide_w"] - g["width"]) // 2)
            if os.environ.get("KESTROVAN_KEEP_SHOT"):
                shutil.copy(os.path.join(d.dir, "wide.png"), os.environ["KESTROVAN_KEEP_SHOT"])


if __name__ == "__main__":
    unittest.main()
