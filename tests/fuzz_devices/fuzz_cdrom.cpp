// CD-ROM controller under random register writes and reads, time steps, DMA pulls, warm routes,
// speed changes, lid events and damaged snapshots, on one fixed disc: data sectors, XA sectors of
// every coding (some unsupported) with arbitrary sound groups, and two audio tracks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/psx_cycles.h"
#include "devices/cdrom_test_env.h"
#include "disc/disc_fixture.h"

namespace {

cdt::TestDisc s_disc;

// Sectors 20..31 of the data track become Mode 2 Form 2 XA sectors.
void add_xa_sectors() {
    std::vector<uint8_t> bin = disc_fixture::read_file(s_disc.data_bin);
    // One coding byte for each of the twelve sectors, which the loop below indexes with i.
    const uint8_t codings[] = {0x00, 0x01, 0x04, 0x05, 0x08, 0x10, 0x11, 0x0C, 0x00, 0x01, 0x04, 0x05};
    uint32_t x = 7;
    for (uint32_t i = 0; i < 12; ++i) {
        uint8_t* s = bin.data() + size_t(20 + i) * 2352;
        // The channel cycles through 0, 1 and 2, and only the last sector has bit 7 of the submode
        // set, the XA end-of-file mark. The subheader is stored twice, as Mode 2 sectors require.
        const uint8_t sub[4] = {1, uint8_t(i % 3), uint8_t(i == 11 ? 0xE4 : 0x64), codings[i]};
        std::memcpy(s + 16, sub, 4);
        std::memcpy(s + 20, sub, 4);
        // Fills the 2,304 bytes of sound groups. The generator starts from a fixed seed and runs
        // on across sectors, so their contents differ but the disc is the same in every run.
        for (int k = 24; k < 2328; ++k) {
            x = x * 1103515245u + 12345u;
            s[k] = uint8_t(x >> 16);
        }
    }
    disc_fixture::write_file(s_disc.data_bin, bin);
}

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        // Exhausted input reads as zero, so an operation cut short still completes and the main
        // loop then ends.
        if (!n) return 0;
        --n;
        return *p++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_disc = cdt::make_disc("fuzz", 40, 2, 20);
    // The image must be patched before cdt::reset() is given the cue.
    add_xa_sectors();
    cdt::reset(s_disc.cue.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psx_cycle_count = 0;
    cdt::g_dma_active = 0;
    cdt::g_irqs.clear();
    cdt::g_audio.clear();
    cdt::g_audio_pushes.clear();
    cdrom_init(nullptr);  // keeps the open disc
    cdrom_set_speed(1);
    cdrom_set_instant_rate(32);
    Input in{data, size};
    // Caps the guest time an input can spend, however many time steps it asks for.
    uint64_t budget = 400000000;  // guest cycles per input
    static std::vector<uint8_t> snap(cdrom_snapshot_bytes());
    static char json[2048];
    static uint8_t sector[4096];
    while (in.n) {
        // The remainder picks the operation while some cases reuse the high bits of op: 233
        // selects case 3 with a shift of 7.
        const uint8_t op = in.byte(), a = in.byte(), b = in.byte();
        switch (op % 10) {
        case 0: cdrom_write(0x1F801800 + (a & 3), b); break;
        case 1: (void)cdrom_read(0x1F801800 + (a & 3)); break;
        case 2: {  // a command with up to three parameters from the input
            // Selects register index 0 first, so the next writes reach the parameter and command
            // ports whatever index an earlier operation left.
            cdrom_write(0x1F801800, 0);
            for (int i = 0; i < (b & 3); ++i) cdrom_write(0x1F801802, in.byte());
            cdrom_write(0x1F801801, a % 0x20);
            break;
        }
        case 3: {
            // With op 33, a 0 and b 1 this is 256 << 1 = 512 cycles. The minimum keeps the budget
            // from wrapping below zero; once it is spent, further steps advance by 0.
            const uint64_t cycles = std::min<uint64_t>(budget, uint64_t(a | b << 8) << (op >> 5));
            budget -= cycles;
            cdt::advance(cycles);
            break;
        }
        case 4:
            cdt::g_dma_active = a & 1;
            (void)cdrom_dma_sector_word_count();
            // Pulls at most 1,020 times and stops as soon as the controller has no data ready.
            for (int i = 0; i < b * 4 && cdrom_dma_ready(); ++i) (void)cdrom_dma_read();
            break;
        case 5: {  // snapshot round trip, sometimes damaged
            cdrom_snapshot_write(snap.data());
            // An odd a makes the mask non-zero, so the chosen byte always changes; an even a
            // leaves the snapshot whole.
            if (a & 1) snap[(size_t(b) * 19 + a) % snap.size()] ^= uint8_t(a | 1);
            (void)cdrom_snapshot_read(snap.data(), uint32_t(snap.size()));
            break;
        }
        case 6:
            // The four rare events get 8 values of a each; the other 224 set a speed from -5 to 5.
            if (a < 8) debug_force_cd_reinsert();
            else if (a < 16) cdrom_accelerate_after_savestate();
            else if (a < 24) (void)cdrom_savestate_boost_vblank();
            else if (a < 32) cdrom_resync_deadlines_after_restore();
            else cdrom_set_speed(int8_t(b) % 6);
            break;
        case 7:
            // The signed product spans -32,640 to 32,385, so zero and negative rates are tried
            // too.
            cdrom_set_instant_rate(int(int8_t(a)) * int(b));
            if (b & 1) cdrom_notify_game_started();
            cdrom_set_game_speed(a % 5);
            break;
        case 8: {
            const int32_t lbas[3] = {a, int32_t(a) + 1, b};
            // The count stays within 1 to 3, the size of lbas, whose entries may repeat or be out
            // of order.
            if (op & 0x10) cdrom_register_warm_route(b, lbas, 1 + (a % 3), a);
            else cdrom_warm_route_set_enabled(a & 1);
            break;
        }
        default: {
            cdrom_warm_route_stats_json(json, int(sizeof json));
            (void)cdrom_timing_stats_json(json, int(sizeof json));
            CdromDebugSnapshot d;
            cdrom_debug_snapshot(&d);
            CdromLastSectorInfo info;
            (void)cdrom_debug_copy_last_sector(uint32_t(a) * 16, uint32_t(b) * 16, sector, &info);
            // The request is for 0 to 4 bursts, never more than the array holds.
            CdromBurst bursts[4];
            (void)cdrom_get_bursts(bursts, a % 5);
            CdromTimingRecord rec;
            (void)cdrom_timing_record(cdrom_timing_total() - (b % 8), &rec);
            (void)cdrom_load_in_progress();
            (void)cdrom_fmv_stream_pending();
            break;
        }
        }
    }
    return 0;
}
