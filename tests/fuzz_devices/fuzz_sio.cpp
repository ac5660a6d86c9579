// Register writes, reads, time and host pad calls into the serial port with pads and two cards;
// also garbage snapshots. Each input is a list of operations: a selector byte and its operands.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_game_hooks.h"
#include "fakes/devices_fakes.h"
#include "fuzz_input.h"
#include "../fuzz/fuzz_scratch.h"

namespace {

// Seven entries, matching the `% 7` at both places that index it; shortening the list without
// changing those would read past its end.
constexpr uint32_t kRegs[] = {0x1F801040, 0x1F801044, 0x1F801048, 0x1F80104A, 0x1F80104E, 0x1F801050, 0x1F80105C};

}  // namespace

// Kept at namespace scope so that the c_str() pointer handed to memcard_init_slots stays valid for
// the whole run.
std::string s_card_dir;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    s_card_dir = fuzz_scratch("cards").string();
    sio_game_hooks_register();
    memcard_init_slots(s_card_dir.c_str(), nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    // The bus and the port start over for each input, while the card slots are set up once, in
    // LLVMFuzzerInitialize.
    fake_bus_reset();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_connected(1, in.u8() & 1);
    while (in.n) {
        // The whole byte is kept because case 7 also looks at its top bits: 0x89 (137) and 0xC5
        // (197) both give 7, but the first passes 0 to sio_set_legacy_cfg and the second a nonzero
        // value.
        const uint8_t op = in.u8();
        switch (op % 10) {
        case 0:
        case 1: sio_write(kRegs[in.u8() % 7], in.u16()); break;
        case 2: sio_write(0x1F801040, in.u8()); break;  // DATA, the common case
        case 3: (void)sio_read(kRegs[in.u8() % 7]); break;
        case 4: sio_advance(in.u16()); g_fake_cycle += 1000; break;
        case 5: {  // run to the next event like the scheduler
            const uint32_t h = sio_cycles_to_irq(0xFFFFFFFFu);
            // A horizon of 0 still advances by one cycle, and 0xFFFFFFFF, the limit passed in,
            // advances nothing.
            if (h != 0xFFFFFFFFu) sio_advance(h ? h : 1);
            break;
        }
        case 6: i_stat &= ~(1u << 7); sio_tick(in.u8()); break;
        case 7: {
            const int slot = in.u8() % 3;
            sio_set_pad_state_slot(slot, in.u16());
            sio_request_pad_type(slot, in.u8() & 1);
            sio_set_pad_config_capable(slot, in.u8() & 1);
            if (op & 0x80) sio_set_legacy_cfg(op & 0x40);
            break;
        }
        case 8: {
            std::vector<uint8_t> snap(sio_snapshot_bytes());
            sio_snapshot_write(snap.data());
            // The right side is evaluated first since C++17, so the value byte comes before the
            // index byte; one index byte reaches only offsets 0 to 255, hence the 16-bit index
            // below.
            snap[in.u8() % snap.size()] ^= in.u8();
            snap[in.u16() % snap.size()] = in.u8();
            (void)sio_snapshot_read(snap.data(), (op & 0x80) ? 541 : 557);
            break;
        }
        default:
            fake_guest_word_set(0x800A6C10 + 4u * (in.u8() % 3), in.u8());
            (void)sio_card_should_hold_imask_bit7();
            sio_card_handoff_on_imask(in.u8(), in.u8());
            sio_zeq_card_unstick_pump();
            break;
        }
    }
    return 0;
}
