// Intro-scene ordering-table notes: which addresses are kept and which cell the getter returns.
#include <gtest/gtest.h>

#include "devices/nd_intro_ot.h"

namespace {

// Four-character tags with the first character in the lowest byte: 0x43 is the C of CODE.
constexpr uint32_t kCode = 0x45444F43, kGlow = 0x574F4C47, kBox = 0x5F584F42;

TEST(NdIntroOt, AcceptedAndRefusedAddressesAndTagPriority) {
    // Both getters read 0 until something is noted. The notes outlive a call, so these checks must
    // come first.
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0u);
    EXPECT_EQ(psx_nd_sibling_ot_hint(), 0u);
    // Kept are word-aligned addresses from 0x800F0000 up to 0x800F7FFC; the same memory written
    // with another segment prefix is refused.
    struct Case {
        uint32_t address;
        bool kept;
    } cases[] = {{0x800F0000, true},  {0x800F7FFC, true},  {0x800F8000, false}, {0x800EFFFC, false},
                 {0x800F0002, false}, {0x000F1000, false}, {0xA00F1000, false}, {0, false}};
    for (const Case& c : cases) {
        // Primes the cell with a valid address, so a refusal shows as the old value staying and
        // not as 0.
        psx_nd_note_sibling_ot_hint(0x800F4444);
        psx_nd_note_sibling_ot_hint(c.address);
        EXPECT_EQ(psx_nd_sibling_ot_hint(), c.kept ? c.address : 0x800F4444u) << std::hex << c.address;
        psx_nd_note_wood_batch_ot(0x800F4444);
        psx_nd_note_wood_batch_ot(c.address);
        EXPECT_EQ(psx_nd_wood_batch_ot(), c.kept ? c.address : 0x800F4444u) << std::hex << c.address;
    }
    // The general cell still holds 0x800F4444 here. From now on each step depends on the cells
    // filled before it.
    psx_nd_note_wood_batch_ot_tagged(0x800F1000, kBox);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F1000u);
    psx_nd_note_wood_batch_ot_tagged(0x800F2000, kGlow);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F2000u) << "GLOW before BOX_";
    psx_nd_note_wood_batch_ot(0x800F3000);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F2000u) << "a tagged cell wins over the general one";
    psx_nd_note_wood_batch_ot_tagged(0x800F5000, 0x12345678);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F2000u) << "an unknown tag sets only the general cell";
    psx_nd_note_wood_batch_ot_tagged(0x800F8000, kCode);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F2000u) << "refused address, known tag";
    psx_nd_note_wood_batch_ot_tagged(0x800F6000, kCode);
    EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F6000u) << "CODE first";
}

}  // namespace
