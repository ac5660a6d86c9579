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
void send_err(int id, const char* msg) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, msg); }

const char* spu_kind_name(uint8_t k) {
    static const char* const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return k < 6 ? names[k] : "?";
}

const char* audio_kind_name(uint16_t k) {
    static const char* const names[] = {"?",   "REG", "RENDER", "SKIP", "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
    return k < 11 ? names[k] : "?";
}

// The audio trace writes the file through the output rule (relative, inside, no link).
FILE* open_wav(const char* path) {
    const char* err = nullptr;
    return debug_server_open_output(path, "wb", &err);
}
}  // namespace

DBG_CMD(spu_status) {
    SpuDebugInfo d{};
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,\"cd_r\":%d,"
        "\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%u,\"peak\":%u,\"cd_frames\":%u,"
        "\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\","
        "\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
        "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\","
        "\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.spucnt, d.active_mask, d.main_vol_left, d.main_vol_right, d.cd_vol_left, d.cd_vol_right, d.key_on_count,
        ull(d.rendered_frames), ull(d.nonsilent_frames), d.last_peak, d.peak, d.cd_fill, ull(d.cd_pushed),
        ull(d.cd_overflow), ull(d.cd_underflow), g.pitch_mod, g.noise_enable, g.reverb_enable, g.endx, g.irq_flag,
        g.irq_address, g.reverb_master, g.reverb_base, g.reverb_current, g.capture_position, g.noise_level,
        g.sweep_left_mask, g.sweep_right_mask, g.main_sweep_bits);
}

DBG_CMD(spu_voices) {
    SpuGlobalState g{};
    spu_get_global_state(&g);
    ReplyText t(16384);
    if (!t.ok()) return send_err(id, "alloc");
    t.f("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\",\"koff\":\"0x%06X\","
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.spucnt, g.main_vol_left, g.main_vol_right, g.key_on_latch, g.key_off_latch, g.pitch_mod, g.noise_enable,
        g.reverb_enable, g.endx, g.active_mask);
    for (int v = 0; v < 24; ++v) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        t.f("%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":\"0x%05X\","
            "\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\","
            "\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,"
            "\"vol_cur_r\":%d}",
            v ? "," : "", v, s.active, s.reg_vol_left, s.reg_vol_right, s.reg_pitch, uint32_t(s.reg_start) * 8,
            uint32_t(s.reg_repeat) * 8, s.reg_adsr1, s.reg_adsr2, s.current_address, s.repeat_address, s.block_flags,
            s.sample_index, s.pitch_counter, uint16_t(s.adsr_level), s.adsr_phase, s.cur_vol_left, s.cur_vol_right);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(spu_ram) {
    const long addr = req.get_int("addr", 0);
    const long len = clamp(req.get_int("len", 16), 1, 4096);
    uint8_t bytes[4096];
    // A negative address wraps far past the end and copies nothing.
    const uint32_t n = spu_ram_peek(uint32_t(addr), bytes, uint32_t(len));
    ReplyText t(2 * 4096 + 128);
    if (!t.ok()) return send_err(id, "alloc");
    t.f("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, uint32_t(addr), n);
    hex_bytes(t, bytes, n, true);
    t.f("\"}");
    t.send();
}

DBG_CMD(spu_events) {
    const long count = clamp(req.get_int("count", 256), 1, 4096);
    std::unique_ptr<SpuEvent[]> ev(new (std::nothrow) SpuEvent[size_t(count)]);
    if (!ev) return send_err(id, "alloc");
    const uint32_t n = spu_event_get(ev.get(), uint32_t(count));
    ReplyText t((size_t(n) + 1) * 256);
    if (!t.ok()) return send_err(id, "alloc");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(spu_event_total()), n);
    for (uint32_t i = 0; i < n; ++i) {
        const SpuEvent& e = ev[i];
        t.f("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\",\"adsr_lo\":\"0x%04X\","
            "\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
            i ? "," : "", ull(e.sequence), e.host_frame, spu_kind_name(e.kind), e.voice, e.pitch, e.value, e.adsr1, e.adsr2,
            e.vol_left, e.vol_right);
    }
    t.f("]}");
    t.send();
}

DBG_CMD(spu_events_reset) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

DBG_CMD(audio_stats) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    DebugAudioOut o{};
    if (g_debug_frontend.audio_out) g_debug_frontend.audio_out(&o);
    static const char* const taps[] = {"spu_out", "cd_in", "host"};
    ReplyText t(2048);
    t.f("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (int i = 0; i < 3; ++i)
        t.f("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%u,\"rate\":%u}", i ? "," : "", taps[i],
            ull(s.frames[i]), ull(s.nonzero[i]), ull(s.loud[i]), s.peak[i], audio_trace_tap_rate(i));
    t.f("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,"
        "\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,"
        "\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f}}",
        ull(s.pump_calls), ull(s.pump_skips), ull(s.underruns), s.queue_hiwater, s.queue_lowater, ull(s.mute_events),
        ull(s.unmute_events), ull(s.events_total), o.active, o.legacy ? "legacy-push" : "bridge-pull", o.host_rate, o.fill_ms,
        o.target_ms, ull(o.underruns), ull(o.overflow_drops), o.correction);
    t.send();
}

DBG_CMD(audio_wav) {
    char path[512];
    if (!req.get_str("path", path)) return send_err(id, "missing path");
    const long tap = req.get_int("tap", 0);
    char text[32];
    const long long start = req.get_str("start", text) ? std::strtoll(text, nullptr, 0) : -1;
    const uint32_t count = req.get_str("count", text) ? uint32_t(std::strtoull(text, nullptr, 0)) : 0;
    // A name the output rule refuses never reaches the dump.
    if (const char* bad = debug_server_check_output_name(path)) return send_err(id, bad);
    const long long n = tap < 0 || tap > 3 ? -1 : audio_trace_dump_wav_with(int(tap), path, start, count, open_wav);
    if (n < 0) return send_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%ld,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap, n,
                          audio_trace_tap_rate(int(tap)), ull(audio_trace_tap_total(int(tap))));
}

DBG_CMD(audio_events) {
    const long count = clamp(req.get_int("count", 256), 1, 8192);
    std::unique_ptr<AudioTraceEvent[]> ev(new (std::nothrow) AudioTraceEvent[size_t(count)]);
    if (!ev) return send_err(id, "alloc");
    const uint32_t n = audio_trace_events_get(ev.get(), uint32_t(count));
    ReplyText t(size_t(n) * 192 + 256);
    if (!t.ok()) return send_err(id, "alloc");
    t.f("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(audio_trace_events_total()), n);
    for (uint32_t i = 0; i < n; ++i) {
        const AudioTraceEvent& e = ev[i];
        t.f("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "", ull(e.seq),
            ull(e.smp), e.frame, audio_kind_name(e.kind), e.a, e.b);
    }
    t.f("]}");
    t.send();
}

namespace {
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
