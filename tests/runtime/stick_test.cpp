// The radial stick conversion: dead zone, anti-dead zone, full deflection and the centre.
#include <gtest/gtest.h>

#include "psx_stick.h"

namespace {

// One row of the table: the stick position, the dead zone and anti-dead zone on the same 32767
// scale, and the two bytes expected back, where 128 is the centre.
struct StickCase {
    const char* meaning;
    int x, y, dz, adz;
    int out_x, out_y;
};

TEST(Stick, RadialConversionTable) {
    // The expected bytes fit value / 256 rounded down, plus 128: 1000 gives 3 + 128 = 131, 16384
    // gives 64 + 128 = 192, and an anti-dead zone of 8192 gives 32 + 128 = 160.
    const StickCase cases[] = {
        {"centre", 0, 0, 3277, 0, 128, 128},
        {"exactly at the dead zone magnitude", 3277, 0, 3277, 0, 128, 128},
        {"inside the dead zone diagonally", 2000, -2000, 3277, 0, 128, 128},
        {"full right", 32767, 0, 3277, 0, 255, 128},
        {"full left (-32768 is past full scale)", -32768, 0, 3277, 0, 0, 128},
        {"full up", 0, -32768, 3277, 0, 128, 0},
        {"full down", 0, 32767, 3277, 0, 128, 255},
        {"full diagonal stays on the circle", 32767, 32767, 3277, 0, 218, 218},
        {"just past the dead zone jumps to the anti-dead zone", 3278, 0, 3277, 8192, 160, 128},
        {"just past the dead zone without anti-dead zone", 3278, 0, 3277, 0, 128, 128},
        {"dead zone 32767 always centres", 32767, 32767, 32767, 0, 128, 128},
        {"dead zone above 32767 always centres", -32768, 0, 40000, 0, 128, 128},
        {"negative dead zone counts as 0", 1000, 0, -5, 0, 131, 128},
        {"anti-dead zone is clamped to 32767", 5000, 0, 3277, 99999, 255, 128},
        {"half deflection, no dead zone", 16384, 0, 0, 0, 192, 128},
    };
    for (const StickCase& c : cases) {
        uint8_t x = 0, y = 0;
        psx_stick_to_dualshock(c.x, c.y, c.dz, c.adz, &x, &y);
        // The int casts make a failure print numbers; gtest would show a uint8_t as a character.
        EXPECT_EQ(int(x), c.out_x) << c.meaning;
        EXPECT_EQ(int(y), c.out_y) << c.meaning;
    }
}

}  // namespace
