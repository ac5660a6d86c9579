// Register writes and reads of any value at any address and width in and around the SPU window,
// interleaved with rendering, transfers, CD input and damaged snapshots.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "devices/spu.h"

namespace {

struct Input {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint32_t take(int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes && n; ++i, ++p, --n) v |= uint32_t(*p) << (8 * i);
        return v;
    }
};

StereoFrame s_out[4096];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spu_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    spu_init();
    spu_shadow_set_enabled(size & 1);
    Input in{data, size};
    while (!in.empty()) {
        const uint32_t op = in.take(1);
        switch (op % 10) {
        case 0:
        case 1:
        case 2: {  // a write into the register window, any value; odd addresses and word values too
            const uint32_t addr = 0x1F801C00 + (in.take(2) % 0x480);
            spu_write(addr, in.take(4));
            break;
        }
        case 3:  // anywhere at all
            spu_write(in.take(4), in.take(4));
            spu_read(in.take(4));
            break;
        case 4:
            spu_read(0x1F801C00 + (in.take(2) % 0x480));
            break;
        case 5:
            spu_render(s_out, int(in.take(2) % 4096) - 8);
            break;
        case 6:
            for (uint32_t k = in.take(1); k; --k) spu_dma_write(in.take(4));
            spu_dma_read();
            break;
        case 7: {
            StereoFrame f[64];
            const int count = int(in.take(1) % 65) - 1;
            for (int i = 0; i < 64; ++i) f[i] = StereoFrame{int16_t(in.take(2)), int16_t(i)};
            spu_cd_audio_push(count < 0 ? nullptr : f, count);
            break;
        }
        case 8: {  // a snapshot with bytes from the input
            std::vector<uint8_t> snap(spu_snapshot_bytes());
            spu_snapshot_write(snap.data());
            const size_t at = (in.take(2) % snap.size()) / 2;
            const size_t k = std::min(in.n, snap.size() / 2);
            std::memcpy(snap.data() + at, in.p, k);
            in.p += k;
            in.n -= k;
            spu_snapshot_read(snap.data(), uint32_t(snap.size()) - (op >> 7));
            break;
        }
        default: {  // key on many voices with random registers
            for (int v = 0; v < 24; ++v)
                for (uint32_t r = 0; r < 16; r += 2) spu_write(0x1F801C00 + 16 * uint32_t(v) + r, in.take(2));
            spu_write(0x1F801D88, in.take(2));
            spu_write(0x1F801D8A, in.take(2));
            break;
        }
        }
    }
    spu_render(s_out, 4096);
    return 0;
}
