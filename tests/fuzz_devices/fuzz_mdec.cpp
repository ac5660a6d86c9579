// Garbage command streams, control words, DMA blocks and snapshots into the MDEC.
// Each input is a list of operations: one selector byte, then its operands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/mdec.h"
#include "fakes/devices_fakes.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mdec_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    mdec_write(0x1F801824, 0x80000000u);
    std::vector<uint32_t> words;
    while (in.n) {
        switch (in.u8() % 9) {
        case 0: mdec_write(0x1F801820, in.u32()); break;
        case 1: {  // a decode command with a plausible word count and run-length halves
            const uint32_t count = in.u8() + 1u;
            mdec_write(0x1F801820, (1u << 29) | (uint32_t(in.u8() & 3) << 27) | count);
            for (uint32_t i = 0; i < count && in.n; ++i) mdec_write(0x1F801820, in.u32());
            break;
        }
        case 2: mdec_write(0x1F801824, in.u32()); break;
        case 3: (void)mdec_read(0x1F801820); (void)mdec_read(0x1F801824); break;
        case 4: {
            words.resize(in.u8());
            for (uint32_t& w : words) w = in.u32();
            (void)mdec_dma_write_words(words.data(), uint32_t(words.size()));
            break;
        }
        case 5: {
            words.resize(size_t(in.u8()) * 16);
            (void)mdec_dma_read_words(words.data(), uint32_t(words.size()));
            break;
        }
        case 6: {  // round trip through the snapshot
            std::vector<uint8_t> snap(mdec_snapshot_bytes());
            mdec_snapshot_write(snap.data());
            if (!snap.empty() && in.n) snap[in.u8() % snap.size()] ^= in.u8();
            (void)mdec_snapshot_read(snap.data(), uint32_t(snap.size()));
            break;
        }
        case 7: {  // raw bytes as a snapshot
            const size_t len = in.n < 1200 ? in.n : 1200;
            (void)mdec_snapshot_read(in.p, uint32_t(len));
            in.p += len;
            in.n -= len;
            break;
        }
        default: g_fake_cycle += in.u32(); (void)mdec_recently_active(in.u8()); break;
        }
    }
    return 0;
}
