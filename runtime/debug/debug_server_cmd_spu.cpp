// SPU and audio commands. This family answers errors with the key "err".
#include <iterator>
#include <memory>
#include <new>

#include "debug/audio_trace.h"
#include "debug/debug_frontend_ops.h"
#include "debug/debug_server_cmd_util.h"
#include "debug/debug_server_cmds.h"
#include "devices/spu.h"

using namespace dbgcmd;

namespace {
// Builds its own object because ok has to be false here. Handlers write return send_err(...), so
// one statement both answers the request and ends the handler.
void send_err(int id, const char* msg) { JsonReply().obj().num("id", id).flag("ok", false).str("err", msg).send(); }

// The kind is an index into names, and a number past the table gives the same question mark as
// kind 0. Kind 4 gives END_LOOP and kind 6 the question mark, so an event with an unknown kind is
// still listed.
const char* spu_kind_name(uint8_t k) {
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    // The bound has to equal the number of names: a smaller one would hide the last names, a
    // larger one would read past the array.
    return k < 6 ? names[k] : "?";
}

// Works like spu_kind_name but with eleven names, so kind 10 is SINK_DROP and 11 or more falls
// back to the question mark.
const char* audio_kind_name(uint16_t k) {
    static const char* const names[] = {"?",   "REG", "RENDER", "SKIP", "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return k < 11 ? names[k] : "?";
}

// The family's one text for a dump that was not written, whatever the cause; a file that could
// not be written has its reason on stdout. A name the path rules refuse is answered with the rule.
constexpr const char* kDumpFailed = "dump failed (bad tap/path or empty ring)";
// Shared by the name check in audio_wav and by open_wav, so both steps work from the same texts.
constexpr DebugFileTexts kWavFile{kDumpFailed, true};

// The audio trace writes the file through the output rule (relative, inside, no link).
FILE* open_wav(const char* path) {
    // The reason stored here goes no further, because the caller sees only the returned file
    // pointer. audio_wav has checked the name beforehand and reports a refusal itself.
    const char* err = nullptr;
    return debug_server_open_output(path, "wb", &err, kWavFile);
}
}  // namespace

// Merges two snapshots, taken one after the other, into one flat reply: d supplies the volumes,
// peaks and frame counters, g the per-voice masks, reverb, noise and sweep state.
DBG_CMD(spu_status) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    JsonReply(id).hex("ctrl", d.spucnt, 4).hex("active_mask", d.active_mask, 6).num("main_l", d.main_vol_left)
        .num("main_r", d.main_vol_right).num("cd_l", d.cd_vol_left).num("cd_r", d.cd_vol_right)
        .num("key_on_count", d.key_on_count).num("render_frames", ull(d.rendered_frames))
        .num("nonzero_frames", ull(d.nonsilent_frames)).num("last_peak", d.last_peak).num("peak", d.peak)
        .num("cd_frames", d.cd_fill).num("cd_push_frames", ull(d.cd_pushed)).num("cd_overflow_frames", ull(d.cd_overflow))
        .num("cd_underflow_frames", ull(d.cd_underflow)).hex("pmon", g.pitch_mod, 6).hex("non", g.noise_enable, 6)
        .hex("eon", g.reverb_enable, 6).hex("endx", g.endx, 6).num("irq_flag", g.irq_flag).hex("irq_addr", g.irq_address, 5)
        .num("reverb_on", g.reverb_master).hex("reverb_mbase", g.reverb_base, 5).hex("reverb_cur", g.reverb_current, 5)
        .hex("capture_pos", g.capture_position, 3).hex("noise_lfsr", g.noise_level, 4).hex("sweep_l_mask", g.sweep_left_mask, 6)
        .hex("sweep_r_mask", g.sweep_right_mask, 6).num("sweep_main", g.main_sweep_bits).send();
}

// All 24 voices share one reply of 16384 bytes, which is about 680 bytes for each before the head
// is counted. A change that adds fields per voice has to keep within that or raise the cap.
DBG_CMD(spu_voices) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    JsonReply t(JsonReply::Cap{16384});
    if (!t.ok()) return send_err(id, "alloc");
    t.head(id).hex("ctrl", g.spucnt, 4).hex("main_l", g.main_vol_left, 4).hex("main_r", g.main_vol_right, 4)
        .hex("kon", g.key_on_latch, 6).hex("koff", g.key_off_latch, 6).hex("pmon", g.pitch_mod, 6).hex("non", g.noise_enable, 6)
        .hex("eon", g.reverb_enable, 6).hex("endx", g.endx, 6).hex("active_mask", g.active_mask, 6).arr("voices");
    // There is one row per voice, and 24 voices are also why the masks above are printed with six
    // hex digits.
    for (int v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // The start and loop registers count in units of 8 bytes, so they are scaled to byte
        // addresses: a register value of 0x0200 prints as 0x01000, and the largest, 0xFFFF, gives
        // 0x7FFF8, which still fits five digits. cur_addr and repeat_addr are printed unscaled.
        t.obj().num("v", v).num("active", s.active).hex("vol_l", s.reg_vol_left, 4).hex("vol_r", s.reg_vol_right, 4)
            .hex("pitch", s.reg_pitch, 4).hex("start", uint32_t(s.reg_start) * 8, 5).hex("loop", uint32_t(s.reg_repeat) * 8, 5)
            .hex("adsr_lo", s.reg_adsr1, 4).hex("adsr_hi", s.reg_adsr2, 4).hex("cur_addr", s.current_address, 5)
            .hex("repeat_addr", s.repeat_address, 5).hex("flags", s.block_flags, 2).num("sample_idx", s.sample_index)
            .hex("phase", s.pitch_counter, 4).hex("env", uint16_t(s.adsr_level), 4).num("env_phase", s.adsr_phase)
            .num("vol_cur_l", s.cur_vol_left).num("vol_cur_r", s.cur_vol_right).end();
    }
    // The first end closes the voices array, the second the reply object.
    t.end().end();
    t.send();
}

DBG_CMD(spu_ram) {
    const long addr = req.get_int("addr", 0);
    // The upper limit equals the size of the bytes buffer below, so the two have to change
    // together. A zero or negative length becomes 1.
    const long len = clamp(req.get_int("len", 16), 1, 4096);
    uint8_t bytes[4096];
    // A negative address wraps far past the end and copies nothing.
    const uint32_t n = spu_ram_peek(uint32_t(addr), bytes, uint32_t(len));
    // Sized for the largest request whatever the length asked for: two hex digits for each of 4096
    // bytes, plus 128 for the other fields. The reply gives n, the number of bytes copied, as len.
    JsonReply t(JsonReply::Cap{2 * 4096 + 128});
    if (!t.ok()) return send_err(id, "alloc");
    t.head(id).hex("addr", uint32_t(addr), 5).num("len", n).hex_bytes("hex", bytes, n, true).send();
}

// Copies the events out first and sizes the reply afterwards, when the real number n is known.
// total is a separate reading and not the number of events listed.
DBG_CMD(spu_events) {
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    // The nothrow form returns null when memory runs out, which lets the handler answer with an
    // error instead of throwing.
    std::unique_ptr<SpuEvent[]> ev(new (std::nothrow) SpuEvent[size_t(count)]);
    if (!ev) return send_err(id, "alloc");
    const uint32_t n = spu_event_get(ev.get(), uint32_t(count));
    // Allows 256 bytes per event and one extra share for the head, so an empty list still gets 256
    // bytes.
    JsonReply t(JsonReply::Cap{(size_t(n) + 1) * 256});
    if (!t.ok()) return send_err(id, "alloc");
    t.head(id).num("total", ull(spu_event_total())).num("count", n).arr("events");
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = ev[i];
        t.obj().num("seq", ull(e.sequence)).num("frame", e.host_frame).str("kind", spu_kind_name(e.kind)).num("v", e.voice)
            .hex("pitch", e.pitch, 4).hex("addr", e.value, 5).hex("adsr_lo", e.adsr1, 4).hex("adsr_hi", e.adsr2, 4)
            .hex("vol_l", e.vol_left, 4).hex("vol_r", e.vol_right, 4).end();
    }
    t.end().end();
    t.send();
}

DBG_CMD(spu_events_reset) {
    spu_event_reset();
    JsonReply(id).send().line();
}

DBG_CMD(audio_stats) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    DebugAudioOut o{};
    // The hook is optional. Without it o keeps its initial values, and the out object is still
    // sent, so a client finds the same keys either way.
    if (g_debug_frontend.audio_out) g_debug_frontend.audio_out(&o);
    // The order matters: the position of a name is the index used for the arrays in s and for
    // audio_trace_tap_rate.
    static const char* const taps[] = {"spu_out", "cd_in", "host"};
    JsonReply t(JsonReply::Cap{2048});
    t.head(id).arr("taps");
    for (int i = 0; i < 3; ++i)
        t.obj().str("name", taps[i]).num("frames", ull(s.frames[i])).num("nonzero", ull(s.nonzero[i]))
            .num("audible", ull(s.loud[i])).num("peak", s.peak[i]).num("rate", audio_trace_tap_rate(i)).end();
    // The first end closes taps. The key underruns appears twice on purpose of scope: the outer
    // one comes from the trace statistics, the one inside out from the audio output hook.
    t.end().num("pump_calls", ull(s.pump_calls)).num("pump_skips", ull(s.pump_skips)).num("underruns", ull(s.underruns))
        .num("queue_hiwater", s.queue_hiwater).num("queue_lowater", s.queue_lowater).num("mutes", ull(s.mute_events))
        .num("unmutes", ull(s.unmute_events)).num("events_total", ull(s.events_total)).obj("out").num("active", o.active)
        .str("mode", o.legacy ? "legacy-push" : "bridge-pull").num("host_rate", o.host_rate).fixed("fill_ms", o.fill_ms, 1)
        .fixed("target_ms", o.target_ms, 1).num("underruns", ull(o.underruns)).num("overflow_drops", ull(o.overflow_drops))
        .fixed("correction", o.correction, 5).end().end();
    t.send();
}

DBG_CMD(audio_wav) {
    char path[512];
    if (!req.get_str("path", path)) return send_err(id, "missing path");
    const long tap = req.get_int("tap", 0);
    char text[32];
    // Read as text and converted with base 0, so decimal and 0x forms both work: "0x100" gives
    // 256. A missing start is passed on as -1. The conversion has to come before the next line,
    // which reuses the text buffer.
    const long long start = req.get_str("start", text) ? std::strtoll(text, nullptr, 0) : -1;
    const uint32_t count = req.get_str("count", text) ? uint32_t(std::strtoull(text, nullptr, 0)) : 0;
    // A name the output rule refuses never reaches the dump.
    if (const char* bad = debug_server_check_output_name(path, kWavFile)) return send_err(id, bad);
    // The tap is compared while still a long, so a huge value cannot wrap into a valid index when
    // narrowed to int. A refused tap gives -1 without starting a dump and shares the failure
    // answer below.
    const long long n = tap < 0 || tap > 3 ? -1 : audio_trace_dump_wav_with(int(tap), path, start, count, open_wav);
    if (n < 0) return send_err(id, kDumpFailed);
    JsonReply(id).num("tap", tap).num("frames", n).num("rate", audio_trace_tap_rate(int(tap)))
        .num("tap_total", ull(audio_trace_tap_total(int(tap)))).send();
}

DBG_CMD(audio_events) {
    const long count = clamp(req.get_int("count", 256), 1, 8192);
    std::unique_ptr<AudioTraceEvent[]> ev(new (std::nothrow) AudioTraceEvent[size_t(count)]);
    if (!ev) return send_err(id, "alloc");
    const uint32_t n = audio_trace_events_get(ev.get(), uint32_t(count));
    // The cap follows the number of events copied, at 192 bytes each: the full 8192 events need
    // 1573120 bytes, while an empty list needs only the 256 for the head.
    JsonReply t(JsonReply::Cap{size_t(n) * 192 + 256});
    if (!t.ok()) return send_err(id, "alloc");
    t.head(id).num("total", ull(audio_trace_events_total())).num("count", n).arr("events");
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = ev[i];
        t.obj().num("seq", ull(e.seq)).num("smp", ull(e.smp)).num("frame", e.frame).str("kind", audio_kind_name(e.kind))
            .hex("a", e.a, 0).hex("b", e.b, 0).end();
    }
    t.end().end();
    t.send();
}

namespace {
// Pairs each command name with the handle_ function that DBG_CMD defines for it. A new command
// needs both its body above and a row here.
const DebugCommand kCommands[] = {
    {"spu_status", handle_spu_status},
    {"spu_voices", handle_spu_voices},
    {"spu_ram", handle_spu_ram},
    {"spu_events", handle_spu_events},
    {"spu_events_reset", handle_spu_events_reset},
    {"audio_stats", handle_audio_stats},
    {"audio_wav", handle_audio_wav},
    {"audio_events", handle_audio_events},
};
}  // namespace

DBG_FAMILY(spu, kCommands);
