/*
 * Stands in for the parts of the machine that the CD-ROM controller calls, and drives the
 * controller through its registers. The guest clock psx_cycle_count moves only in step_towards and
 * reset, so register accesses take no time and tests can compare exact cycles. Interrupts, audio
 * and reschedule requests land in the cdt globals, where tests read them back. A test calls reset
 * first, then sends commands, advances the clock and takes each answer before the next. The rest
 * builds disc images whose contents can be computed from the sector or frame number.
 */
#include "devices/cdrom_test_env.h"

#include <cmath>
#include <cstring>

#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/trace_hooks.h"
#include "disc/disc_fixture.h"

// ---- the controller's neighbours ----
uint64_t psx_cycle_count;
uint32_t i_stat, i_mask;
uint32_t g_debug_current_func_addr, g_debug_last_store_pc;
uint64_t s_frame_count;

void psx_irq_raise(int source, int detail) {
    i_stat |= 1u << source;
    // Stamped with the clock as step_towards has already moved it, so a step that ends on an event
    // records the cycle of that event.
    if (source == PSX_IRQ_CDROM) cdt::g_irqs.push_back({psx_cycle_count, detail});
}
int dma_cdrom_transfer_active() { return cdt::g_dma_active; }
uint32_t interrupts_get_cycles_since_vblank() { return 0; }
void psx_idle_note_stable_read() {}  // no idle detector
void psx_devices_reschedule() { ++cdt::g_reschedules; }  // no device service: counted
CoreTraceHooks g_core_trace;          // empty: no trace notes
PsxSessionHooks g_psx_session_hooks;  // empty: no netplay

void spu_cd_audio_push(const StereoFrame* frames, int count) {
    cdt::g_audio.insert(cdt::g_audio.end(), frames, frames + count);
    cdt::g_audio_pushes.push_back(count);
}
void spu_cd_audio_reset() { ++cdt::g_audio_resets; }

namespace cdt {

std::vector<IrqRecord> g_irqs;
std::vector<StereoFrame> g_audio;
std::vector<int> g_audio_pushes;
int g_audio_resets;
int g_dma_active;
int g_reschedules;

void reset(const char* disc) {
    psx_cycle_count = 0;
    i_stat = 0;
    i_mask = 0;
    s_frame_count = 0;
    g_dma_active = 0;
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_init(disc ? disc : "/nonexistent/no-disc.cue");
    // Volumes are left alone by cdrom_init; tests start from unity.
    wr(kIndex, 2);
    // Left to left and right to right get 0x80, which is unity, and the two cross paths get 0. The
    // volumes take effect only with the 0x20 written to register 3 under index 3.
    wr(kReg2, 0x80);
    wr(kReg3, 0x00);
    wr(kIndex, 3);
    wr(kReg1, 0x80);
    wr(kReg2, 0x00);
    wr(kReg3, 0x20);
    wr(kIndex, 0);
    // Cleared last, so that nothing recorded during cdrom_init and the volume writes shows up in a
    // test. g_reschedules is left running.
    g_irqs.clear();
    g_audio.clear();
    g_audio_pushes.clear();
    g_audio_resets = 0;
}

uint64_t now() { return psx_cycle_count; }

// One scheduler step towards end: to the controller's next event, at most 16,384 cycles.
void step_towards(uint64_t end) {
    uint64_t step = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (step == 0) step = 1;
    if (step > 16384) step = 16384;
    // Both sides are unsigned, so end must lie ahead of the clock. The calling loops check that
    // before each step.
    if (step > end - psx_cycle_count) step = end - psx_cycle_count;
    // The clock moves before the controller runs, so interrupts raised inside cdrom_advance carry
    // the new time.
    psx_cycle_count += step;
    cdrom_advance(uint32_t(step));
}

void advance(uint64_t cycles) {
    const uint64_t end = psx_cycle_count + cycles;
    while (psx_cycle_count < end) step_towards(end);
}

int advance_until_flag(uint64_t limit) {
    const uint64_t end = psx_cycle_count + limit;
    while (flag() == 0 && psx_cycle_count < end) step_towards(end);
    return flag();
}

int advance_to_irq(uint64_t limit) {
    // Only interrupts raised after this call count. One already recorded does not end the wait,
    // unlike a flag already showing in advance_until_flag.
    const size_t before = g_irqs.size();
    const uint64_t end = psx_cycle_count + limit;
    while (psx_cycle_count < end && g_irqs.size() == before) step_towards(end);
    return g_irqs.size() > before ? g_irqs.back().detail : 0;
}

uint8_t rd(uint32_t addr) { return uint8_t(cdrom_read(addr)); }
void wr(uint32_t addr, uint8_t value) { cdrom_write(addr, value); }

void command(uint8_t cmd, std::vector<uint8_t> params) {
    wr(kIndex, 0);
    // Parameters go in first, because writing the command byte starts the command with whatever
    // the parameter FIFO holds.
    for (uint8_t p : params) wr(kReg2, p);
    wr(kReg1, cmd);
}

uint8_t flag() {
    wr(kIndex, 1);
    const uint8_t f = rd(kReg3) & 7;
    wr(kIndex, 0);
    return f;
}

std::vector<uint8_t> response() {
    std::vector<uint8_t> out;
    while (rd(kIndex) & 0x20) out.push_back(rd(kReg1));
    return out;
}

void ack(uint8_t value) {
    wr(kIndex, 1);
    wr(kReg3, value);
    wr(kIndex, 0);
}

Answer take() {
    Answer a;
    // Code and response are read before the acknowledge, which clears the flag and may let the
    // next answer in. With nothing pending the code is 0.
    a.code = flag();
    a.bytes = response();
    ack();
    return a;
}

Answer run(uint8_t cmd, std::vector<uint8_t> params) {
    command(cmd, std::move(params));
    return take();
}

Answer second(uint64_t limit) {
    advance_until_flag(limit);
    return take();
}

std::vector<uint8_t> setloc_params(int32_t lba) {
    const int32_t a = lba + 150;
    // Two decimal digits per byte: LBA 30 gives a = 180 and so 0x00, 0x02, 0x30.
    auto bcd = [](int v) { return uint8_t(((v / 10) << 4) | (v % 10)); };
    return {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)};
}

uint8_t data_byte(int32_t lba, int i) {
    if (i < 4) return uint8_t(uint32_t(lba) >> (8 * i));
    return uint8_t(lba * 7 + i);
}

// 441 Hz at 44,100 frames a second repeats every 100 frames, with a peak of 12000.
int16_t tone_left(uint32_t frame) { return int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 441.0 * frame / 44100.0))); }
int16_t tone_right(uint32_t frame) { return int16_t(-tone_left(frame) / 2); }

fs::path scratch(const std::string& name) { return disc_fixture::scratch(name); }

TestDisc make_disc(const std::string& name, uint32_t data_sectors, int audio_tracks, uint32_t audio_sectors) {
    TestDisc d;
    const fs::path dir = scratch(name);
    d.data_bin = dir / "data.bin";
    d.iso = dir / "data.iso";
    std::vector<uint8_t> raw(size_t(data_sectors) * 2352), iso(size_t(data_sectors) * 2048);
    uint8_t user[2048];
    for (uint32_t lba = 0; lba < data_sectors; ++lba) {
        for (int i = 0; i < 2048; ++i) user[i] = data_byte(int32_t(lba), i);
        disc_fixture::encode_mode2_form1(lba, user, 0x08, raw.data() + size_t(lba) * 2352);
        std::memcpy(iso.data() + size_t(lba) * 2048, user, 2048);
    }
    disc_fixture::write_file(d.data_bin, raw);
    disc_fixture::write_file(d.iso, iso);
    std::string cue = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    // Counts on across tracks, so a second audio track continues the tone where the first one
    // stopped.
    uint32_t frame = 0;
    for (int t = 0; t < audio_tracks; ++t) {
        const fs::path bin = dir / ("audio" + std::to_string(t + 2) + ".bin");
        std::vector<uint8_t> pcm((150 + size_t(audio_sectors)) * 2352, 0);
        // A sector holds 2352 / 4 = 588 stereo frames. Starting at 150 * 588 leaves the pregap
        // silent, which matches INDEX 01 at 00:02:00 in the cue sheet.
        for (size_t i = 150 * 588; i < pcm.size() / 4; ++i, ++frame) {
            const int16_t l = tone_left(frame), r = tone_right(frame);
            pcm[i * 4 + 0] = uint8_t(l);
            pcm[i * 4 + 1] = uint8_t(uint16_t(l) >> 8);
            pcm[i * 4 + 2] = uint8_t(r);
            pcm[i * 4 + 3] = uint8_t(uint16_t(r) >> 8);
        }
        disc_fixture::write_file(bin, pcm);
        d.audio_bins.push_back(bin);
        char track[16];
        std::snprintf(track, sizeof track, "%02d", t + 2);
        cue += "FILE \"" + bin.filename().string() + "\" BINARY\n  TRACK " + track +
               " AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    }
    d.cue = dir / "disc.cue";
    disc_fixture::write_text(d.cue, cue);
    return d;
}

}  // namespace cdt
