// GTE commands: registers in, registers and FLAG out; timing; unassigned opcodes.
#include <gtest/gtest.h>

#include <vector>

#include "gte_test_util.h"

namespace {

using namespace Kestrovan::GTE;

// Packs the fields at their bit positions without masking: sf is bit 19, lm bit 10, mx bits 17-18,
// v bits 15-16 and cv bits 13-14. cmd(GTE_OP_MVMVA, 1, 0, 2, 0, 1) therefore adds 0x80000 +
// 0x40000 + 0x2000 = 0xC2000 to the opcode. mx, v and cv must stay within 0-3; an mx of 4 would
// land on the sf bit.
constexpr uint32_t cmd(uint32_t op, int sf = 1, int lm = 0, uint32_t mx = 0, uint32_t v = 0, uint32_t cv = 0) {
    return op | (static_cast<uint32_t>(sf) << 19) | (static_cast<uint32_t>(lm) << 10) | (mx << 17) | (v << 15) |
           (cv << 13);
}
// Red sits in the lowest byte and the code byte in the highest. Expectations built with the
// default code 0x5A also check that a command carries the code from data register 6 into the
// colour FIFO.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t code = 0x5A) {
    return r | (g << 8) | (b << 16) | (code << 24);
}
// Converts modulo 2^32, so u(-20) is 0xFFFFFFEC, the sign-extended word that a register read
// returns for a negative value.
constexpr uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

// One expected register after the command. ctrl selects the control bank instead of the data bank,
// and registers that a case does not list are not compared.
struct Out {
    bool ctrl;
    uint32_t reg, value;
};
// One row of the table. setup is a plain function pointer, so a lambda used here cannot capture
// anything; the inputs have to be written out inside it. name is what identifies the row in a
// failure message.
struct CommandCase {
    const char* name;
    uint32_t command;
    void (*setup)(CPUState&);
    std::vector<Out> expect;
};

// Register names for readable expectations.
enum : uint32_t { IR0 = 8, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP, SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2 };
// These numbers do not continue the run above: IR0 to RGB2 cover data registers 8 to 22 without a
// gap, while OTZ is 7 and the MACs start at 24.
enum : uint32_t { OTZ = 7, MAC0 = 24, MAC1, MAC2, MAC3 };
constexpr Out d(uint32_t reg, uint32_t value) { return {false, reg, value}; }
// FLAG is control register 31 and is compared as a whole word, so flag(0) asserts that no bit is
// set, and a listed mask asserts that no further bit is.
constexpr Out flag(uint32_t value) { return {true, 31, value}; }

// Vertex (100, 50, 0) in front of the default camera. The expectations rest on depth 1000, H/SZ3 =
// 1.0 and a screen offset of (160, 120), which puts the vertex at (260, 170).
void camera_v0(CPUState& c) {
    setup_identity_camera(c);
    set_data(c, {{0, pack_xy(100, 50)}, {1, 0}});
}

// Identity matrices make the light stages traceable by hand: normal V0 passes through as (2048,
// 1024, 512), and adding BK gives (2064, 1056, 576). V1 has just a Y component and V2 is zero, so
// the three-normal commands produce a different colour per normal. IR0 0x800 is an interpolation
// factor of one half.
void lighting(CPUState& c) {
    set_ctrl(c, {{8, 0x1000}, {9, 0}, {10, 0x1000}, {11, 0}, {12, 0x1000},     // LLM identity
                 {16, 0x1000}, {17, 0}, {18, 0x1000}, {19, 0}, {20, 0x1000},   // LCM identity
                 {13, 0x10}, {14, 0x20}, {15, 0x40},                            // BK
                 {21, 0x800}, {22, 0x800}, {23, 0x800}});                       // FC
    set_data(c, {{6, rgb(0x80, 0x40, 0x20)}, {IR0, 0x800},
                 {0, pack_xy(0x800, 0x400)}, {1, 0x200},
                 {2, pack_xy(0, 0x1000)}, {3, 0},
                 {4, 0}, {5, 0}});
}

// Gives every selectable matrix and translation its own values, so a wrong selection changes the
// sums. RT has rows (1, 0.5, 0), (0, 1, -1) and (0, 0, 2); LLM scales by 2 and LCM by 0.5.
// RT*V0+TR is then 100 + 100 + 10 = 210, 200 - 300 - 20 = -120 and 600 + 30 = 630.
void mvmva_setup(CPUState& c) {
    set_ctrl(c, {{0, 0x08001000}, {1, 0}, {2, 0xF0001000}, {3, 0}, {4, 0x2000},
                 {5, 10}, {6, u(-20)}, {7, 30},
                 {8, 0x2000}, {9, 0}, {10, 0x2000}, {11, 0}, {12, 0x2000},
                 {16, 0x800}, {17, 0}, {18, 0x800}, {19, 0}, {20, 0x800},
                 {13, 7}, {14, 8}, {15, 9},
                 {21, 1}, {22, 2}, {23, 3}});
    // IR holds the same vector as V0, so selecting IR must reproduce the RT*V0+TR result. V2 is V0
    // negated.
    set_data(c, {{0, pack_xy(100, 200)}, {1, 300},
                 {2, pack_xy(1, 2)}, {3, 3},
                 {4, pack_xy(-100, -200)}, {5, u(-300)},
                 {IR1, 100}, {IR2, 200}, {IR3, 300}});
}

// The table is built on the first call and shared by reference between the tests that walk it.
// Both run every row, so a new row must satisfy the register expectations and the canonical-form
// checks alike.
const std::vector<CommandCase>& command_cases() {
    static const std::vector<CommandCase> cases = {
        // --- projection ---
        {"RTPS through identity camera pushes both FIFOs", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // DQA -0x20 and DQB 0x400000 with n = 0x10000 give MAC0 = -0x200000 + 0x400000 =
             // 0x200000, and IR0 = MAC0 >> 12 = 512. The preset FIFO entries show the shift: the
             // old SZ1 to SZ3 move down to SZ0 to SZ2.
             camera_v0(c);
             set_ctrl(c, {{27, u(-0x20)}, {28, 0x400000}});
             set_data(c, {{SZ1, 1}, {SZ2, 2}, {SZ3, 3}, {SXY1, pack_xy(1, 1)}, {SXY2, pack_xy(2, 2)}});
         },
         {d(SXY0, pack_xy(1, 1)), d(SXY1, pack_xy(2, 2)), d(SXY2, pack_xy(260, 170)), d(SXYP, pack_xy(260, 170)),
          d(SZ0, 1), d(SZ1, 2), d(SZ2, 3), d(SZ3, 1000), d(MAC1, 100), d(MAC2, 50), d(MAC3, 1000), d(IR1, 100),
          d(IR2, 50), d(IR3, 1000), d(MAC0, 0x200000), d(IR0, 512), flag(0)}},
        {"RTPS with SZ3 0 overflows the divide", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // With a depth of 0 the quotient saturates at 0x1FFFF, just under 2.0. X is then 1.99
             // + 160, which truncates to 161 rather than reaching 162.
             setup_identity_camera(c, 0);
             set_data(c, {{0, pack_xy(1, 1)}, {1, 0}});
         },
         {d(SZ3, 0), d(SXY2, pack_xy(161, 121)), flag(GTE_FLAG_DIVIDE | GTE_FLAG_ERROR)}},
        {"RTPS with H equal to 2*SZ3 overflows the divide", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // The overflow limit is inclusive: H is 1000 and SZ3 is 500, so H equals 2*SZ3
             // exactly and the divide bit must already be set.
             setup_identity_camera(c, 500);
             set_data(c, {{0, 0}, {1, 0}});
         },
         {d(SZ3, 500), flag(GTE_FLAG_DIVIDE | GTE_FLAG_ERROR)}},
        {"RTPS saturates SX2 low and SY2 high", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // The unclamped positions are -2000 + 160 = -1840 and 2000 + 120 = 2120, outside the
             // screen range of -1024 to 1023 on opposite sides.
             setup_identity_camera(c);
             set_data(c, {{0, pack_xy(-2000, 2000)}, {1, 0}});
         },
         {d(SXY2, pack_xy(-1024, 1023)), flag(GTE_FLAG_SX2 | GTE_FLAG_SY2 | GTE_FLAG_ERROR)}},
        {"RTPS lm clamps a negative IR1 at 0", cmd(GTE_OP_RTPS, 1, 1),
         [](CPUState& c) {
             // MAC1 keeps -100 while IR1 becomes 0. The projection uses the clamped IR1, hence X =
             // 0 + 160 and not 60.
             setup_identity_camera(c);
             set_data(c, {{0, pack_xy(-100, 50)}, {1, 0}});
         },
         {d(MAC1, u(-100)), d(IR1, 0), d(SXY2, pack_xy(160, 170)), flag(GTE_FLAG_IR1 | GTE_FLAG_ERROR)}},
        {"RTPS sf 0 clamps IR3 without its flag while the depth is in range", cmd(GTE_OP_RTPS, 0),
         camera_v0,
         {d(MAC3, 4096000), d(IR3, 32767), d(IR1, 32767), d(IR2, 32767), d(SZ3, 1000),
          d(SXY2, pack_xy(1023, 1023)),  // 32767 * 0x10000 + 160 << 16 is past 2^31 - 1: MAC0 bit too
          flag(GTE_FLAG_IR1 | GTE_FLAG_IR2 | GTE_FLAG_SX2 | GTE_FLAG_SY2 | GTE_FLAG_MAC0_POS | GTE_FLAG_ERROR)}},
        {"RTPS depth beyond 16 bits sets IR3 and SZ3 flags", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // Depth 65536 is one more than SZ3 can hold. It saturates to 0xFFFF, and the divide
             // bit stays clear because H is far below twice that depth.
             setup_identity_camera(c, 0x10000);
             set_data(c, {{0, 0}, {1, 0}});
         },
         {d(IR3, 32767), d(SZ3, 0xFFFF), flag(GTE_FLAG_IR3 | GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        {"RTPS behind the camera clamps SZ3 at 0", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // IR3 can represent -100, so its flag stays clear, but SZ3 is unsigned and clamps to
             // 0. That zero then makes the divide overflow as well.
             setup_identity_camera(c, -100);
             set_data(c, {{0, 0}, {1, 0}});
         },
         {d(SZ3, 0), d(IR3, u(-100)), flag(GTE_FLAG_SZ_OTZ | GTE_FLAG_DIVIDE | GTE_FLAG_ERROR)}},
        {"RTPS depth cue above 2^31", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // The sum is 0x7FFF0000 + 0x7FFFFFFF = 0xFFFEFFFF, past 2^31 - 1. MAC0 keeps the low
             // 32 bits, but IR0 is clamped from the unwrapped sum: taken from MAC0 as a signed
             // word it would be 0, not 4096.
             camera_v0(c);
             set_ctrl(c, {{27, 0x7FFF}, {28, 0x7FFFFFFF}});
         },
         {d(MAC0, 0xFFFEFFFF), d(IR0, 4096), flag(GTE_FLAG_MAC0_POS | GTE_FLAG_IR0 | GTE_FLAG_ERROR)}},
        {"RTPS depth cue below -2^31", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // DQA 0x8000 reads as -32768, so the sum is -2^31 - 2^31 = -2^32 and MAC0 wraps to 0.
             // The IR0 bit shows that the clamp saw the full sum, since a plain 0 would be in
             // range.
             camera_v0(c);
             set_ctrl(c, {{27, 0x8000}, {28, 0x80000000}});
         },
         {d(MAC0, 0), d(IR0, 0), flag(GTE_FLAG_MAC0_NEG | GTE_FLAG_IR0 | GTE_FLAG_ERROR)}},
        {"RTPS IR0 above 4096 is not an error", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // 0x1000000 + 0x1000000 = 0x2000000, and >> 12 that is 8192, above the IR0 limit of
             // 4096. The IR0 bit stands alone, without the error summary.
             camera_v0(c);
             set_ctrl(c, {{27, 0x100}, {28, 0x01000000}});
         },
         {d(MAC0, 0x2000000), d(IR0, 4096), flag(GTE_FLAG_IR0)}},
        {"RTPT projects three vertices, IR0 from the third", cmd(GTE_OP_RTPT),
         [](CPUState& c) {
             // The third vertex has depth 1000 + 1000 = 2000, so n is 0x8000 and MAC0 = 0x100 *
             // 0x8000 = 0x800000. The first two vertices, at n = 0x10000, would give twice that.
             setup_identity_camera(c);
             set_ctrl(c, {{27, 0x100}, {28, 0}});
             set_data(c, {{0, pack_xy(100, 50)}, {1, 0}, {2, pack_xy(-100, -50)}, {3, 0}, {4, 0}, {5, 1000}});
         },
         {d(SXY0, pack_xy(260, 170)), d(SXY1, pack_xy(60, 70)), d(SXY2, pack_xy(160, 120)), d(SZ1, 1000),
          d(SZ2, 1000), d(SZ3, 2000), d(MAC0, 0x800000), d(IR0, 0x800), flag(0)}},
        // Screen sums OFX + IR1*n and OFY + IR2*n pass through MAC0: 16384 * 0x1FFFF + 160 << 16 =
        // 2157953024 is past 2^31 - 1; -16384 * 0x1FFFF - 120 << 16 = -2155331584 is below -2^31.
        {"RTPS screen X sum past 2^31 sets the MAC0 positive bit", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // MAC0 ends at 0 because the depth cue, with DQA and DQB zero, writes it after the
             // screen sums. The overflow stays visible in FLAG alone.
             setup_identity_camera(c, 0);
             set_data(c, {{0, pack_xy(0x4000, 0)}, {1, 0}});
         },
         {d(IR1, 0x4000), d(SZ3, 0), d(SXY2, pack_xy(1023, 120)), d(MAC0, 0), d(IR0, 0),
          flag(GTE_FLAG_MAC0_POS | GTE_FLAG_DIVIDE | GTE_FLAG_SX2 | GTE_FLAG_ERROR)}},
        {"RTPS screen Y sum below -2^31 sets the MAC0 negative bit", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             setup_identity_camera(c, 0);
             // The offset is turned negative to push the sum out of range: with the usual +120 it
             // would be -2139602944, still above -2^31.
             set_ctrl(c, {{25, u(-(120 << 16))}});
             set_data(c, {{0, pack_xy(0, -0x4000)}, {1, 0}});
         },
         {d(IR2, u(-0x4000)), d(SXY2, pack_xy(160, -1024)),
          flag(GTE_FLAG_MAC0_NEG | GTE_FLAG_DIVIDE | GTE_FLAG_SY2 | GTE_FLAG_ERROR)}},
        {"RTPT keeps the MAC0 bit of its first vertex", cmd(GTE_OP_RTPT),
         [](CPUState& c) {
             // The second and third vertices project to the screen centre without a MAC0 overflow,
             // so the bit must accumulate over the three passes instead of being replaced by the
             // last one.
             setup_identity_camera(c, 0);
             set_data(c, {{0, pack_xy(0x4000, 0)}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}});
         },
         {d(SXY0, pack_xy(1023, 120)), d(SXY1, pack_xy(160, 120)), d(SXY2, pack_xy(160, 120)), d(MAC0, 0),
          flag(GTE_FLAG_MAC0_POS | GTE_FLAG_DIVIDE | GTE_FLAG_SX2 | GTE_FLAG_ERROR)}},
        // The depth sum wraps at 44 bits: TRZ 0x7FFFFFFF * 4096 + 0x1000 * 1 = 2^43 becomes -2^43, so
        // SZ3 = -2^31 clamped to 0 and the divide overflows; MAC3 (bits 12-43) is 0x80000000 either way.
        {"RTPS depth sum reaching 2^43 wraps negative", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             setup_identity_camera(c, 0x7FFFFFFF);
             set_data(c, {{0, 0}, {1, 1}});
         },
         {d(MAC3, 0x80000000), d(IR3, u(-32768)), d(SZ3, 0), d(SXY2, pack_xy(160, 120)),
          flag(GTE_FLAG_IR3 | GTE_FLAG_SZ_OTZ | GTE_FLAG_DIVIDE | GTE_FLAG_ERROR)}},
        {"RTPS depth sum just below 2^43 stays positive", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             // With VZ0 0 the sum is 0x7FFFFFFF * 4096 = 2^43 - 4096, the largest that this
             // translation alone can reach. The previous case adds one step of 4096 and wraps.
             setup_identity_camera(c, 0x7FFFFFFF);
             set_data(c, {{0, 0}, {1, 0}});
         },
         {d(MAC3, 0x7FFFFFFF), d(IR3, 32767), d(SZ3, 0xFFFF), flag(GTE_FLAG_IR3 | GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        // -2^31 * 4096 - 4096 = -2^43 - 4096 wraps to 2^43 - 4096: SZ3 saturates high, no divide overflow.
        {"RTPS depth sum below -2^43 wraps positive", cmd(GTE_OP_RTPS),
         [](CPUState& c) {
             setup_identity_camera(c, u(INT32_MIN));
             // VZ0 0xFFFF reads as -1, which supplies the -4096 that takes the sum below -2^43.
             set_data(c, {{0, 0}, {1, 0xFFFF}});
         },
         {d(MAC3, 0x7FFFFFFF), d(SZ3, 0xFFFF), flag(GTE_FLAG_IR3 | GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        // --- NCLIP ---
        {"NCLIP counter-clockwise", cmd(GTE_OP_NCLIP),
         [](CPUState& c) { set_data(c, {{SXY0, pack_xy(0, 0)}, {SXY1, pack_xy(10, 0)}, {SXY2, pack_xy(0, 10)}}); },
         {d(MAC0, 100), flag(0)}},
        {"NCLIP clockwise", cmd(GTE_OP_NCLIP),
         [](CPUState& c) { set_data(c, {{SXY0, pack_xy(0, 0)}, {SXY1, pack_xy(0, 10)}, {SXY2, pack_xy(10, 0)}}); },
         {d(MAC0, u(-100)), flag(0)}},
        {"NCLIP below -2^31", cmd(GTE_OP_NCLIP),
         [](CPUState& c) {
             // The edges from SXY0 are (-65535, 65535) and (0, 65535), so the cross product is
             // -65535 * 65535 = -4294836225. Adding 2^32 leaves 0x1FFFF in MAC0: the wrapped sign
             // is the opposite of the real one, and the flag is what tells them apart.
             set_data(c, {{SXY0, pack_xy(32767, -32768)}, {SXY1, pack_xy(-32768, 32767)},
                          {SXY2, pack_xy(32767, 32767)}});
         },
         {d(MAC0, 0x1FFFF), flag(GTE_FLAG_MAC0_NEG | GTE_FLAG_ERROR)}},
        {"NCLIP above 2^31-1", cmd(GTE_OP_NCLIP),
         [](CPUState& c) {
             // Swapping the last two points negates the product to 4294836225 = 0xFFFE0001, which
             // reads as a negative word.
             set_data(c, {{SXY0, pack_xy(32767, -32768)}, {SXY1, pack_xy(32767, 32767)},
                          {SXY2, pack_xy(-32768, 32767)}});
         },
         {d(MAC0, 0xFFFE0001), flag(GTE_FLAG_MAC0_POS | GTE_FLAG_ERROR)}},
        // --- OP, SQR ---
        {"OP cross product with the rotation diagonal", cmd(GTE_OP_OP),
         [](CPUState& c) {
             // The diagonal is (1.0, 2.0, 3.0). MAC1 = 2 * 0x200 - 3 * 0x300 = -1280, MAC2 = 3 *
             // 0x100 - 1 * 0x200 = 256 and MAC3 = 1 * 0x300 - 2 * 0x100 = 256.
             set_ctrl(c, {{0, 0x1000}, {2, 0x2000}, {4, 0x3000}});
             set_data(c, {{IR1, 0x100}, {IR2, 0x300}, {IR3, 0x200}});
         },
         {d(MAC1, u(-1280)), d(MAC2, 256), d(MAC3, 256), d(IR1, u(-1280)), d(IR2, 256), d(IR3, 256), flag(0)}},
        {"OP lm clamps at 0", cmd(GTE_OP_OP, 1, 1),
         [](CPUState& c) {
             // Same inputs as the case before, to show that lm acts on IR and leaves the negative
             // MAC1 as it is.
             set_ctrl(c, {{0, 0x1000}, {2, 0x2000}, {4, 0x3000}});
             set_data(c, {{IR1, 0x100}, {IR2, 0x300}, {IR3, 0x200}});
         },
         {d(MAC1, u(-1280)), d(IR1, 0), flag(GTE_FLAG_IR1 | GTE_FLAG_ERROR)}},
        {"SQR sf 0 saturates", cmd(GTE_OP_SQR, 0),
         [](CPUState& c) { set_data(c, {{IR1, u(-3)}, {IR2, 200}, {IR3, 0x4000}}); },
         {d(MAC1, 9), d(MAC2, 40000), d(MAC3, 0x10000000), d(IR1, 9), d(IR2, 32767), d(IR3, 32767),
          flag(GTE_FLAG_IR2 | GTE_FLAG_IR3 | GTE_FLAG_ERROR)}},
        {"SQR sf 1 shifts", cmd(GTE_OP_SQR, 1),
         [](CPUState& c) { set_data(c, {{IR1, u(-3)}, {IR2, 200}, {IR3, 0x4000}}); },
         {d(MAC1, 0), d(MAC2, 9), d(MAC3, 0x10000), d(IR3, 32767), flag(GTE_FLAG_IR3)}},  // IR3 is outside the summary
        // --- averages ---
        {"AVSZ3 average", cmd(GTE_OP_AVSZ3),
         [](CPUState& c) {
             // SZ0 is a decoy that must not enter the three-value sum: (100 + 200 + 300) * 341 =
             // 204600, and >> 12 that truncates to 49.
             set_ctrl(c, {{29, 341}});
             set_data(c, {{SZ0, 5000}, {SZ1, 100}, {SZ2, 200}, {SZ3, 300}});
         },
         {d(MAC0, 204600), d(OTZ, 49), flag(0)}},
        {"AVSZ3 negative gives OTZ 0", cmd(GTE_OP_AVSZ3),
         [](CPUState& c) {
             // The factor 0xFFFF reads as -1, giving -600. OTZ is preset to 77 so that the
             // expected 0 proves the register was written.
             set_ctrl(c, {{29, 0xFFFF}});
             set_data(c, {{SZ1, 100}, {SZ2, 200}, {SZ3, 300}, {OTZ, 77}});
         },
         {d(MAC0, 0xFFFFFDA8), d(OTZ, 0), flag(GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        {"AVSZ3 above 2^31", cmd(GTE_OP_AVSZ3),
         [](CPUState& c) {
             // 196605 * 32767 = 6442156035 is more than 2^32, so MAC0 wraps to 0x7FFB8003, a
             // positive word that looks in range. The overflow bit has to come from the full
             // product.
             set_ctrl(c, {{29, 0x7FFF}});
             set_data(c, {{SZ1, 0xFFFF}, {SZ2, 0xFFFF}, {SZ3, 0xFFFF}});
         },
         {d(MAC0, 0x7FFB8003), d(OTZ, 0xFFFF), flag(GTE_FLAG_MAC0_POS | GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        {"AVSZ3 below -2^31", cmd(GTE_OP_AVSZ3),
         [](CPUState& c) {
             // 196605 * -32768 = -6442352640 wraps to 0x80018000, while OTZ clamps to 0.
             set_ctrl(c, {{29, 0x8000}});
             set_data(c, {{SZ1, 0xFFFF}, {SZ2, 0xFFFF}, {SZ3, 0xFFFF}});
         },
         {d(MAC0, 0x80018000), d(OTZ, 0), flag(GTE_FLAG_MAC0_NEG | GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        {"AVSZ3 beyond 16 bits", cmd(GTE_OP_AVSZ3),
         [](CPUState& c) {
             // 196605 * 4096 = 805294080 still fits MAC0, so its overflow bit stays clear. The
             // shifted value 196605 is what exceeds the 16 bits of OTZ.
             set_ctrl(c, {{29, 0x1000}});
             set_data(c, {{SZ1, 0xFFFF}, {SZ2, 0xFFFF}, {SZ3, 0xFFFF}});
         },
         {d(MAC0, 805294080), d(OTZ, 0xFFFF), flag(GTE_FLAG_SZ_OTZ | GTE_FLAG_ERROR)}},
        {"AVSZ4 average", cmd(GTE_OP_AVSZ4),
         [](CPUState& c) {
             // Here SZ0 does count: 4000 * 0x100 = 1024000, and >> 12 that is 250.
             set_ctrl(c, {{30, 0x100}});
             set_data(c, {{SZ0, 1000}, {SZ1, 1000}, {SZ2, 1000}, {SZ3, 1000}});
         },
         {d(MAC0, 1024000), d(OTZ, 250), flag(0)}},
        // --- general purpose interpolation ---
        {"GPF colour bits do not raise the summary", cmd(GTE_OP_GPF),
         [](CPUState& c) {
             // IR0 halves the vector to (2048, 4096, -128). Colours are MAC >> 4, so 128 fits, 256
             // saturates to 255 and -8 to 0. The G and B bits are set without the error summary.
             set_data(c, {{6, rgb(0, 0, 0)}, {IR0, 0x800}, {IR1, 0x1000}, {IR2, 0x2000}, {IR3, u(-0x100)}});
         },
         {d(MAC1, 2048), d(MAC2, 4096), d(MAC3, u(-128)), d(IR3, u(-128)), d(RGB2, rgb(128, 255, 0)),
          flag(GTE_FLAG_COLOR_G | GTE_FLAG_COLOR_B)}},
        {"GPF lm clamps at 0", cmd(GTE_OP_GPF, 1, 1),
         [](CPUState& c) { set_data(c, {{IR0, 0x800}, {IR1, 0x1000}, {IR2, 0x2000}, {IR3, u(-0x100)}}); },
         {d(IR3, 0), flag(GTE_FLAG_IR3 | GTE_FLAG_COLOR_G | GTE_FLAG_COLOR_B)}},
        {"GPL accumulates onto MAC", cmd(GTE_OP_GPL),
         [](CPUState& c) {
             // Same products as in GPF, added to the old MAC values: 2048 + 100 = 2148, 4096 + 200
             // = 4296 and -128 + 300 = 172. Blue is now 172 >> 4 = 10, so its saturation bit
             // disappears.
             set_data(c, {{6, rgb(0, 0, 0, 0x11)}, {IR0, 0x800}, {IR1, 0x1000}, {IR2, 0x2000}, {IR3, u(-0x100)},
                          {MAC1, 100}, {MAC2, 200}, {MAC3, 300}});
         },
         {d(MAC1, 2148), d(MAC2, 4296), d(MAC3, 172), d(RGB2, rgb(134, 255, 10, 0x11)), flag(GTE_FLAG_COLOR_G)}},
        {"GPL wraps MAC at 32 bits", cmd(GTE_OP_GPL),
         [](CPUState& c) { set_data(c, {{IR0, 0x800}, {IR1, 0x1000}, {MAC1, 0x7FFFFFFF}}); },
         {d(MAC1, 0x800007FF), d(IR1, u(-32768)), flag(GTE_FLAG_IR1 | GTE_FLAG_COLOR_R | GTE_FLAG_ERROR)}},
        // --- depth cueing ---
        {"DPCS halfway to black", cmd(GTE_OP_DPCS),
         [](CPUState& c) { set_data(c, {{6, rgb(0x80, 0x40, 0x20)}, {IR0, 0x800}}); },
         {d(MAC1, 1024), d(MAC2, 512), d(MAC3, 256), d(IR1, 1024), d(RGB2, rgb(64, 32, 16)), flag(0)}},
        {"DPCS to a bright far colour saturates the colour", cmd(GTE_OP_DPCS),
         [](CPUState& c) {
             // A factor of 1.0 lands on the far colour itself. 0x1000 >> 4 is 256, one above what
             // a colour byte holds.
             set_ctrl(c, {{21, 0x1000}});
             set_data(c, {{6, rgb(0x80, 0, 0)}, {IR0, 0x1000}});
         },
         {d(MAC1, 4096), d(RGB2, rgb(255, 0, 0)), flag(GTE_FLAG_COLOR_R)}},
        {"DPCS sf 0 saturates the far-colour difference", cmd(GTE_OP_DPCS, 0),
         [](CPUState& c) { set_data(c, {{6, rgb(0x80, 0x40, 0x20)}, {IR0, 0x800}}); },
         {d(MAC1, 0xFC800000), d(IR1, u(-32768)), d(RGB2, rgb(0, 0, 0)), flag(0x81F80000)}},
        // The far-colour difference reaches IR through the 32-bit MAC: 0x625896E9 << 12 = 0x625896E9000
        // holds 0x896E9000 (-1989242880) in MAC, so IR1 saturates to -32768, then MAC1 = -32768 * 4096 =
        // 0xF8000000 and lm gives IR1 0.
        {"DPCS far-colour difference past 2^31 saturates from the 32-bit MAC", cmd(GTE_OP_DPCS, 0, 1),
         [](CPUState& c) {
             set_ctrl(c, {{21, 0x625896E9}, {22, 0}, {23, 0}});
             set_data(c, {{6, rgb(0, 0, 0)}, {IR0, 0x1000}});
         },
         {d(MAC1, 0xF8000000), d(IR1, 0), d(MAC2, 0), d(RGB2, rgb(0, 0, 0)),
          flag(GTE_FLAG_IR1 | GTE_FLAG_COLOR_R | GTE_FLAG_ERROR)}},
        // sf 1: (0x7FFFFFFF * 4096 + 4096) >> 12 = 2^31 is -2^31 in MAC; IR -32768;
        // MAC1 = (-4096 - 32768 * 4096) >> 12 = -32769.
        {"INTPL far-colour difference wraps in MAC with sf 1", cmd(GTE_OP_INTPL),
         [](CPUState& c) {
             set_ctrl(c, {{21, 0x7FFFFFFF}, {22, 0}, {23, 0}});
             set_data(c, {{6, rgb(0, 0, 0)}, {IR0, 0x1000}, {IR1, u(-1)}, {IR2, 0}, {IR3, 0}});
         },
         {d(MAC1, u(-32769)), d(IR1, u(-32768)), d(MAC2, 0), d(RGB2, rgb(0, 0, 0)),
          flag(GTE_FLAG_IR1 | GTE_FLAG_COLOR_R | GTE_FLAG_ERROR)}},
        // sf 1: (-2^31 * 4096 - 128 * 4096) >> 12 = -2^31 - 128 is 0x7FFFFF80 in MAC; IR 32767;
        // MAC1 = (128 * 4096 + 32767 * 4096) >> 12 = 32895.
        {"INTPL far-colour difference below -2^31 wraps positive in MAC", cmd(GTE_OP_INTPL),
         [](CPUState& c) {
             set_ctrl(c, {{21, 0x80000000}, {22, 0}, {23, 0}});
             set_data(c, {{6, rgb(0, 0, 0)}, {IR0, 0x1000}, {IR1, 128}, {IR2, 0}, {IR3, 0}});
         },
         {d(MAC1, 32895), d(IR1, 32767), d(MAC2, 0), d(RGB2, rgb(255, 0, 0)),
          flag(GTE_FLAG_IR1 | GTE_FLAG_COLOR_R | GTE_FLAG_ERROR)}},
        {"INTPL from IR towards the far colour", cmd(GTE_OP_INTPL),
         [](CPUState& c) {
             // Half of the way from IR (4096, 2048, 0) to FC (0, 4096, 2048) is (2048, 3072,
             // 1024), which covers a falling and a rising channel.
             set_ctrl(c, {{21, 0}, {22, 0x1000}, {23, 0x800}});
             set_data(c, {{6, rgb(0, 0, 0, 0x33)}, {IR0, 0x800}, {IR1, 0x1000}, {IR2, 0x800}, {IR3, 0}});
         },
         {d(MAC1, 2048), d(MAC2, 3072), d(MAC3, 1024), d(IR2, 3072), d(RGB2, rgb(128, 192, 64, 0x33)), flag(0)}},
        {"DCPL scales the colour by IR", cmd(GTE_OP_DCPL),
         [](CPUState& c) {
             // IR0 0 switches the interpolation off, leaving the product. Red is (0x80 << 4) *
             // 0x1000 >> 12 = 2048 and blue is (0x20 << 4) * -0x100 >> 12 = -32, which the colour
             // byte clamps to 0.
             set_data(c, {{6, rgb(0x80, 0x40, 0x20)}, {IR0, 0}, {IR1, 0x1000}, {IR2, 0x800}, {IR3, u(-0x100)}});
         },
         {d(MAC1, 2048), d(MAC2, 512), d(MAC3, u(-32)), d(RGB2, rgb(128, 32, 0)), flag(GTE_FLAG_COLOR_B)}},
        {"DCPL lm replaces a negative product by 0", cmd(GTE_OP_DCPL, 1, 1),
         [](CPUState& c) {
             // The product -32 is clamped to 0 before it enters the interpolation, so MAC3 is 0
             // too and the blue colour bit stays clear. Without lm the case above keeps -32.
             set_data(c, {{6, rgb(0x80, 0x40, 0x20)}, {IR0, 0}, {IR1, 0x1000}, {IR2, 0x800}, {IR3, u(-0x100)}});
         },
         {d(MAC3, 0), d(IR3, 0), d(RGB2, rgb(128, 32, 0)), flag(GTE_FLAG_IR3)}},
        {"DPCT runs through the colour FIFO", cmd(GTE_OP_DPCT),
         [](CPUState& c) {
             // With IR0 0 the colours come through unchanged. Three pushes replace the whole FIFO
             // in the same order, and the code byte 0x5A from data register 6 takes the place of
             // the zero codes. IR holds the last colour times 16, so 0x90 becomes 0x900.
             set_data(c, {{6, rgb(0, 0, 0, 0x5A)}, {IR0, 0}, {RGB0, 0x00102030}, {RGB1, 0x00405060},
                          {RGB2, 0x00708090}});
         },
         {d(RGB0, 0x5A102030), d(RGB1, 0x5A405060), d(RGB2, 0x5A708090), d(IR1, 0x900), d(IR2, 0x800),
          d(IR3, 0x700), flag(0)}},
        // --- MVMVA selections ---
        {"MVMVA RT*V0+TR", cmd(GTE_OP_MVMVA, 1, 0, 0, 0, 0), mvmva_setup,
         {d(MAC1, 210), d(MAC2, u(-120)), d(MAC3, 630), d(IR1, 210), d(IR2, u(-120)), d(IR3, 630), flag(0)}},
        {"MVMVA lm clamps at 0", cmd(GTE_OP_MVMVA, 1, 1, 0, 0, 0), mvmva_setup,
         {d(MAC2, u(-120)), d(IR2, 0), flag(GTE_FLAG_IR2 | GTE_FLAG_ERROR)}},
        {"MVMVA RT*IR+TR", cmd(GTE_OP_MVMVA, 1, 0, 0, 3, 0), mvmva_setup,
         {d(MAC1, 210), d(MAC2, u(-120)), d(MAC3, 630), flag(0)}},
        {"MVMVA RT*V2 without translation", cmd(GTE_OP_MVMVA, 1, 0, 0, 2, 3), mvmva_setup,
         {d(MAC1, u(-200)), d(MAC2, 100), d(MAC3, u(-600)), flag(0)}},
        {"MVMVA LLM*V0", cmd(GTE_OP_MVMVA, 1, 0, 1, 0, 3), mvmva_setup,
         {d(MAC1, 200), d(MAC2, 400), d(MAC3, 600), flag(0)}},
        {"MVMVA LCM*V0+BK", cmd(GTE_OP_MVMVA, 1, 0, 2, 0, 1), mvmva_setup,
         {d(MAC1, 57), d(MAC2, 108), d(MAC3, 159), flag(0)}},
        {"MVMVA LCM*V1+FC is a plain translation", cmd(GTE_OP_MVMVA, 1, 0, 2, 1, 2), mvmva_setup,
         {d(MAC1, 1), d(MAC2, 3), d(MAC3, 4), flag(0)}},
        {"MVMVA matrix 3 is all zero", cmd(GTE_OP_MVMVA, 1, 0, 3, 0, 0), mvmva_setup,
         {d(MAC1, 10), d(MAC2, u(-20)), d(MAC3, 30), flag(0)}},
        {"MVMVA matrix 3 with FC", cmd(GTE_OP_MVMVA, 1, 0, 3, 0, 2), mvmva_setup,
         {d(MAC1, 1), d(MAC2, 2), d(MAC3, 3), flag(0)}},
        {"MVMVA sf 0 flags sums beyond 2^35", cmd(GTE_OP_MVMVA, 0, 0, 3, 0, 0),
         [](CPUState& c) { set_ctrl(c, {{5, 0x7FFFFFFF}, {6, 0x80000000}, {7, 0x100}}); },
         {d(MAC1, 0xFFFFF000), d(MAC2, 0), d(MAC3, 0x100000), d(IR1, u(-4096)), d(IR2, 0), d(IR3, 32767),
          flag(GTE_FLAG_MAC1_POS | GTE_FLAG_MAC2_NEG | GTE_FLAG_IR3 | GTE_FLAG_ERROR)}},
        {"MVMVA sf 1 sets no MAC bits", cmd(GTE_OP_MVMVA, 1, 0, 3, 0, 0),
         [](CPUState& c) { set_ctrl(c, {{5, 0x7FFFFFFF}, {6, 0x80000000}, {7, 0x100}}); },
         {d(MAC1, 0x7FFFFFFF), d(MAC2, 0x80000000), d(MAC3, 0x100), d(IR1, 32767), d(IR2, u(-32768)),
          d(IR3, 0x100), flag(GTE_FLAG_IR1 | GTE_FLAG_IR2 | GTE_FLAG_ERROR)}},
        // --- lighting ---
        {"NCS", cmd(GTE_OP_NCS, 1, 1), lighting,
         {d(MAC1, 2064), d(MAC2, 1056), d(MAC3, 576), d(IR1, 2064), d(RGB2, rgb(129, 66, 36)), flag(0)}},
        {"NCCS", cmd(GTE_OP_NCCS, 1, 1), lighting,
         {d(MAC1, 1032), d(MAC2, 264), d(MAC3, 72), d(IR1, 1032), d(IR3, 72), d(RGB2, rgb(64, 16, 4)), flag(0)}},
        {"NCCS ignores sf", cmd(GTE_OP_NCCS, 0, 1), lighting,
         {d(MAC1, 1032), d(MAC2, 264), d(MAC3, 72), d(RGB2, rgb(64, 16, 4)), flag(0)}},
        {"NCDS interpolates before the colour multiply", cmd(GTE_OP_NCDS, 1, 1), lighting,
         {d(MAC1, 1028), d(MAC2, 388), d(MAC3, 164), d(IR2, 388), d(RGB2, rgb(64, 24, 10)), flag(0)}},
        {"CC", cmd(GTE_OP_CC, 1, 1),
         [](CPUState& c) {
             // These IR values are what the light matrix yields for V0 in NCCS. CC starts after
             // that stage, so the results must equal the NCCS row.
             lighting(c);
             set_data(c, {{IR1, 2048}, {IR2, 1024}, {IR3, 512}});
         },
         {d(MAC1, 1032), d(MAC2, 264), d(MAC3, 72), d(RGB2, rgb(64, 16, 4)), flag(0)}},
        {"CDP", cmd(GTE_OP_CDP, 1, 1),
         [](CPUState& c) {
             // Preloaded in the same way, CDP must match the NCDS row. Red goes from 2064 halfway
             // to 2048, giving 2056, and 128 * 2056 >> 8 = 1028.
             lighting(c);
             set_data(c, {{IR1, 2048}, {IR2, 1024}, {IR3, 512}});
         },
         {d(MAC1, 1028), d(MAC2, 388), d(MAC3, 164), d(RGB2, rgb(64, 24, 10)), flag(0)}},
        // Light colour gives IR1 = RBK = -1; the far step (0x7FFFFFFF * 4096 + 4096) >> 12 is -2^31 in
        // MAC (IR -32768), MAC1 = (-4096 - 32768 * 4096) >> 12 = -32769, IR1 -32768; the colour
        // multiply then gives (128 * -32768) >> 8 = -16384.
        {"CDP far-colour step saturates from the 32-bit MAC", cmd(GTE_OP_CDP),
         [](CPUState& c) {
             set_ctrl(c, {{16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 0},
                          {13, u(-1)}, {14, 0}, {15, 0}, {21, 0x7FFFFFFF}, {22, 0}, {23, 0}});
             set_data(c, {{6, rgb(0x80, 0x80, 0x80)}, {IR0, 0x1000}});
         },
         {d(MAC1, 0xFFFFC000), d(IR1, 0xFFFFC000), d(MAC2, 0), d(RGB2, rgb(0, 0, 0)),
          flag(GTE_FLAG_IR1 | GTE_FLAG_COLOR_R | GTE_FLAG_ERROR)}},
        {"NCT lights three normals", cmd(GTE_OP_NCT, 1, 1), lighting,
         {d(RGB0, rgb(129, 66, 36)), d(RGB1, rgb(1, 255, 4)), d(RGB2, rgb(1, 2, 4)), d(IR2, 32), flag(GTE_FLAG_COLOR_G)}},
        {"NCCT lights three normals", cmd(GTE_OP_NCCT, 1, 1), lighting,
         {d(RGB0, rgb(64, 16, 4)), d(RGB1, rgb(0, 64, 0)), d(RGB2, rgb(0, 0, 0)), d(MAC1, 8), flag(0)}},
        {"NCDT lights three normals", cmd(GTE_OP_NCDT, 1, 1), lighting,
         {d(RGB0, rgb(64, 24, 10)), d(RGB1, rgb(32, 48, 8)), d(RGB2, rgb(32, 16, 8)), d(MAC2, 260), flag(0)}},
    };
    return cases;
}

// The clock, the latency record and the projection counter are fakes in global variables.
// Resetting them before each test lets a test expect absolute values, such as cycle 22 or a count
// of 4, whatever ran before.
class GteCommands : public ::testing::Test {
protected:
    void SetUp() override { reset_gte_world(); }
};

// Runs every row on a zeroed CPUState, so registers that a setup leaves out are 0. The FLAG write
// comes after the setup, so a setup cannot undo it, and the results are read back through the
// register accessors instead of the raw arrays.
TEST_F(GteCommands, RegistersInRegistersOut) {
    for (const auto& c : command_cases()) {
        CPUState cpu{};
        c.setup(cpu);
        gte_write_ctrl(&cpu, 31, 0x7FFFF000);  // every command starts from a clear FLAG
        gte_execute(&cpu, c.command);
        for (const auto& e : c.expect) {
            const uint32_t got = e.ctrl ? gte_read_ctrl(&cpu, e.reg) : gte_read_data(&cpu, e.reg);
            EXPECT_EQ(got, e.value) << c.name << ": " << (e.ctrl ? "ctrl " : "data ") << e.reg;
        }
    }
}

// Canonicalising a copy must change nothing, which means a command already leaves the packed
// register arrays in canonical form. A case passes here even if its numeric results are wrong;
// those are checked by the test above.
TEST_F(GteCommands, PackedResultIsCanonical) {
    for (const auto& c : command_cases()) {
        CPUState cpu{};
        c.setup(cpu);
        gte_execute(&cpu, c.command);
        CPUState canon = cpu;
        gte_canonicalize_cpu_state(&canon);
        EXPECT_EQ(0, memcmp(canon.gte_data, cpu.gte_data, sizeof cpu.gte_data)) << c.name;
        EXPECT_EQ(0, memcmp(canon.gte_ctrl, cpu.gte_ctrl, sizeof cpu.gte_ctrl)) << c.name;
        const uint32_t f = cpu.gte_ctrl[31];
        // Bit 31 must agree with the masked bits in both directions: set when one of them is set,
        // and clear when just bits outside the mask, such as the IR3 or colour bits, are.
        EXPECT_EQ((f >> 31) != 0, (f & GTE_FLAG_ERROR_MASK) != 0) << c.name << " summary bit";
        EXPECT_EQ(f & 0xFFF, 0u) << c.name;
    }
}

// Checks the quotient twice per row: first its upper bits through the screen coordinate, then
// every bit through MAC0. The rows keep H below 2*SZ3, so the divide does not overflow.
TEST_F(GteCommands, DivideMatchesPublishedTable) {
    // n = H/SZ3 in 1.16, read back through SX2 with IR1 = 1.0 and no offset.
    struct DivCase {
        // n is the table's result, not a plain division: 1000 * 65536 / 501 truncates to 130810,
        // but 0x1FEFB is 130811. The simpler rows are exact, such as 300/400 = 0.75 = 0xC000.
        uint32_t h, sz3, n;
    } const cases[] = {{1000, 1000, 0x10000}, {500, 1000, 0x8000}, {300, 1200, 0x4000},
                       {300, 400, 0xC000},    {1000, 501, 0x1FEFB}, {0xFFFF, 0x8000, 0x1FFFE}};
    for (const auto& c : cases) {
        CPUState cpu{};
        // R11 is the one nonzero matrix element, so the depth is the translation in register 7 and
        // SZ3 equals c.sz3 exactly.
        set_ctrl(cpu, {{0, 0x1000}, {7, c.sz3}, {26, c.h}, {24, 0}, {25, 0}});
        // MAC1 = 1 << 10 with sf 1 gives X = n << 10; 16.16 -> SX = n >> 6.
        set_data(cpu, {{0, pack_xy(1024, 0)}, {1, 0}});
        gte_execute(&cpu, cmd(GTE_OP_RTPS));
        // The cast keeps the low half, which is X. For n = 0x10000 the shift gives 1024, one past
        // the screen limit, hence the min with 1023.
        EXPECT_EQ(static_cast<int16_t>(gte_read_data(&cpu, SXY2)), std::min<int>(1023, c.n >> 6)) << c.h << "/" << c.sz3;
        // DQA = 1 and DQB = 0 expose n itself in MAC0.
        set_ctrl(cpu, {{27, 1}, {28, 0}, {7, c.sz3}});
        gte_execute(&cpu, cmd(GTE_OP_RTPS));
        EXPECT_EQ(gte_read_data(&cpu, MAC0), c.n) << c.h << "/" << c.sz3;
    }
}

// With all other registers zero these commands raise no flag, so a nonzero FLAG afterwards must be
// left over from before. RTPS and RTPT are absent from the list because a zero SZ3 sets their
// divide bit.
TEST_F(GteCommands, EveryCommandClearsFlagFirst) {
    const uint32_t quiet[] = {GTE_OP_OP, GTE_OP_SQR, GTE_OP_AVSZ3, GTE_OP_AVSZ4, GTE_OP_MVMVA, GTE_OP_NCLIP,
                              GTE_OP_GPF, GTE_OP_GPL, GTE_OP_DPCS, GTE_OP_INTPL, GTE_OP_DCPL, GTE_OP_DPCT,
                              GTE_OP_NCS, GTE_OP_NCT, GTE_OP_NCCS, GTE_OP_NCCT, GTE_OP_NCDS, GTE_OP_NCDT,
                              GTE_OP_CC, GTE_OP_CDP};
    for (uint32_t op : quiet) {
        CPUState cpu{};
        gte_write_ctrl(&cpu, 31, 0xFFFFFFFF);
        gte_execute(&cpu, cmd(op));
        EXPECT_EQ(gte_read_ctrl(&cpu, 31), 0u) << "opcode " << op;
    }
}

// Each command must report to the cycle model exactly once, with its own latency. The CPUState is
// shared by all rows, so time spent waiting for an earlier command must not show up in the
// reported number.
TEST_F(GteCommands, LatencyGoesToTheCycleModel) {
    const struct {
        uint32_t op, latency;
    } table[] = {{GTE_OP_RTPS, 14}, {GTE_OP_NCLIP, 7}, {GTE_OP_OP, 5},    {GTE_OP_DPCS, 7},  {GTE_OP_INTPL, 7},
                 {GTE_OP_MVMVA, 7}, {GTE_OP_NCDS, 18}, {GTE_OP_CDP, 12},  {GTE_OP_NCDT, 43}, {GTE_OP_NCCS, 16},
                 {GTE_OP_CC, 10},   {GTE_OP_NCS, 13},  {GTE_OP_NCT, 29},  {GTE_OP_SQR, 4},   {GTE_OP_DCPL, 7},
                 {GTE_OP_DPCT, 16}, {GTE_OP_AVSZ3, 4}, {GTE_OP_AVSZ4, 4}, {GTE_OP_RTPT, 22}, {GTE_OP_GPF, 4},
                 {GTE_OP_GPL, 4},   {GTE_OP_NCCT, 38}};
    CPUState cpu{};
    for (const auto& t : table) {
        const uint32_t calls = g_fake_gte_set_calls;
        // Upper command bits are not part of the opcode.
        gte_execute(&cpu, cmd(t.op) | 0x1F00000);
        EXPECT_EQ(g_fake_gte_set_calls, calls + 1);
        EXPECT_EQ(g_fake_gte_last_latency, t.latency) << "opcode " << t.op;
    }
}

// RTPT issued at cycle 0 is ready at 22. NCDT has to move the clock to 22 before it starts, and
// with its 43 cycles it is ready at 22 + 43 = 65.
TEST_F(GteCommands, BackToBackCommandsWaitForTheGte) {
    CPUState cpu{};
    gte_execute(&cpu, cmd(GTE_OP_RTPT));
    EXPECT_EQ(cpu.gte_ready, 22u);
    gte_execute(&cpu, cmd(GTE_OP_NCDT));
    EXPECT_EQ(g_fake_cycle, 22u);
    EXPECT_EQ(cpu.gte_ready, 65u);
}

// Counts vertices, not commands: RTPS adds 1, RTPT adds 3 and NCLIP adds none, which makes 4.
TEST_F(GteCommands, ProjectionsAreReportedToWidescreen) {
    CPUState cpu{};
    gte_execute(&cpu, cmd(GTE_OP_RTPS));
    gte_execute(&cpu, cmd(GTE_OP_RTPT));
    gte_execute(&cpu, cmd(GTE_OP_NCLIP));
    EXPECT_EQ(g_fake_ws_projected, 4);
    // An assertion rather than an expectation: if the sandbox did not open, the unchanged count
    // checked below would mean nothing.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_execute(&cpu, cmd(GTE_OP_RTPT));
    gte_replay_side_effects_end();
    EXPECT_EQ(g_fake_ws_projected, 4) << "replays are not counted";
}

// Runs the same command on equal states outside and inside the sandbox and compares the raw
// register arrays. The sandbox does not nest: begin returns 1 when it opens and 0 when it is
// already open.
TEST_F(GteCommands, ReplaySandboxComputesTheSame) {
    CPUState a{}, b{};
    camera_v0(a);
    camera_v0(b);
    gte_execute(&a, cmd(GTE_OP_RTPS));
    EXPECT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "already open";
    gte_execute(&b, cmd(GTE_OP_RTPS));
    gte_replay_side_effects_end();
    gte_replay_side_effects_end();  // closing twice is harmless
    EXPECT_EQ(0, memcmp(a.gte_data, b.gte_data, sizeof a.gte_data));
    EXPECT_EQ(0, memcmp(a.gte_ctrl, b.gte_ctrl, sizeof a.gte_ctrl));
}

// Walks all 64 possible opcodes, so an extra assigned opcode fails just as a missing one does.
TEST(GteOpcodes, AssignedSetIsExactlyTheCommandList) {
    const uint32_t assigned[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                 0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    uint64_t mask = 0;
    // The 64-bit constant is needed because opcodes run up to 0x3F, and shifting a 32-bit value by
    // 32 or more is undefined.
    for (uint32_t op : assigned) mask |= 1ull << op;
    for (uint32_t op = 0; op < 64; ++op)
        EXPECT_EQ(gte_opcode_assigned(op), ((mask >> op) & 1) != 0) << "opcode " << op;
}

// The command has to end the process with status 1 and name the opcode on stderr. Each statement
// runs in a child process, so the test itself survives and can try the next opcode.
TEST(GteOpcodesDeathTest, UnassignedOpcodeExitsNamingIt) {
    CPUState cpu{};
    EXPECT_EXIT(gte_execute(&cpu, 0x02), ::testing::ExitedWithCode(1), "unassigned opcode 0x02");
    // Bits 19 and 20 are set but the low six are 0, so the message must name 0x00: the upper bits
    // are not part of the reported opcode.
    EXPECT_EXIT(gte_execute(&cpu, 0x0180000), ::testing::ExitedWithCode(1), "unassigned opcode 0x00");
    EXPECT_EXIT(gte_execute(&cpu, 0x3C), ::testing::ExitedWithCode(1), "unassigned opcode 0x3C");
}

}  // namespace
