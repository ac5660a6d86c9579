// Registers, the command set, responses, interrupt codes, arming delay, queueing and the lid.
#include <gtest/gtest.h>

#include "devices/cdrom_test_env.h"
#include "disc/disc_fixture.h"

using cdt::Answer;

namespace {

// 40 data sectors, then audio tracks 2 and 3 of 10 sectors after 150-sector pregaps:
// track 2 pregap 40, start 190; track 3 pregap 200, start 350; 360 sectors in all.
const cdt::TestDisc& disc() {
    // Built on the first call and then shared by reference, so the image is made once and no test
    // may change it.
    static const cdt::TestDisc d = cdt::make_disc("cmd", 40, 2, 10);
    return d;
}

// Each test starts from a freshly reset controller with the disc above inserted; a test that needs
// another disc, or none, calls reset again itself.
struct CdromCommands : ::testing::Test {
    void SetUp() override { cdt::reset(disc().cue.c_str()); }
};

// One table row: a command, its parameters and the answer expected straight away. An Answer pairs
// the interrupt code with the response bytes, so {3, {0x02}} is INT3 with the single status byte
// 0x02.
struct Case {
    const char* name;
    uint8_t cmd;
    std::vector<uint8_t> params;
    Answer first;
};

TEST_F(CdromCommands, FirstResponsesWithDisc) {
    // The rows share one controller with no reset between them, so their order matters: Setmode's
    // 0x80 and Setfilter's 1 and 2 show up in later Getparam rows, and GetlocP reports the target
    // of the first Setloc. GetTD answers in minutes and seconds only, counting 150 sectors before
    // LBA 0: track 3 is 350 + 150 = 500 = 6 * 75 + 50 and the lead-out 360 + 150 = 510 = 6 * 75 +
    // 60, so both read 00:06. Errors add bit 0x01 to status 0x02, giving 0x03.
    const Case cases[] = {
        {"GetStat", 0x01, {}, {3, {0x02}}},
        {"Test 0x20 version", 0x19, {0x20}, {3, {0x94, 0x09, 0x19, 0xC0}}},
        {"Test other sub-function", 0x19, {0x04}, {3, {0x02}}},
        {"Getparam", 0x0F, {}, {3, {0x02, 0x00, 0x00, 0x00, 0x00}}},
        {"Setmode", 0x0E, {0x80}, {3, {0x02}}},
        {"Getparam after Setmode", 0x0F, {}, {3, {0x02, 0x80, 0x00, 0x00, 0x00}}},
        {"Setfilter", 0x0D, {0x01, 0x02}, {3, {0x02}}},
        {"Getparam after Setfilter", 0x0F, {}, {3, {0x02, 0x80, 0x00, 0x01, 0x02}}},
        {"Setfilter with one parameter changes nothing", 0x0D, {0x07}, {3, {0x02}}},
        {"Getparam unchanged", 0x0F, {}, {3, {0x02, 0x80, 0x00, 0x01, 0x02}}},
        {"Mute", 0x0B, {}, {3, {0x02}}},
        {"Demute", 0x0C, {}, {3, {0x02}}},
        {"Setloc", 0x02, {0x00, 0x02, 0x10}, {3, {0x02}}},
        {"Setloc with two parameters", 0x02, {0x00, 0x02}, {3, {0x02}}},
        {"GetTN, three tracks", 0x13, {}, {3, {0x02, 0x01, 0x03}}},
        {"GetTD lead-out (no parameter)", 0x14, {}, {3, {0x02, 0x00, 0x06}}},
        {"GetTD lead-out (0x00)", 0x14, {0x00}, {3, {0x02, 0x00, 0x06}}},
        {"GetTD lead-out (0xAA)", 0x14, {0xAA}, {3, {0x02, 0x00, 0x06}}},
        {"GetTD track 2", 0x14, {0x02}, {3, {0x02, 0x00, 0x04}}},
        {"GetTD track 3", 0x14, {0x03}, {3, {0x02, 0x00, 0x06}}},
        {"GetlocP before reading: the Setloc target, LBA 10", 0x11, {}, {3, {0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x02, 0x10}}},
        {"GetlocL before reading: read position 0:0:0", 0x10, {}, {3, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}}},
        {"Play of a data track", 0x03, {0x01}, {5, {0x03, 0x10}}},
        {"Play past the last track", 0x03, {0x04}, {5, {0x03, 0x10}}},
        {"unsupported 0x00", 0x00, {}, {5, {0x03}}},
        {"unsupported 0x04", 0x04, {}, {5, {0x03}}},
        {"unsupported 0x12", 0x12, {}, {5, {0x03}}},
        {"unsupported 0x1F", 0x1F, {}, {5, {0x03}}},
        {"unsupported 0xFF", 0xFF, {}, {5, {0x03}}},
    };
    // A mismatch does not stop the loop, but since state carries over, one wrong row can make rows
    // below it fail as well; look at the first name reported.
    for (const Case& c : cases) EXPECT_EQ(cdt::run(c.cmd, c.params), c.first) << c.name;
}

TEST_F(CdromCommands, AnswersWithoutDisc) {
    cdt::reset(nullptr);
    // Status 0x10 stands where the table with a disc has 0x02, and an error adds 0x01 to give
    // 0x11. The seeks carry 0x04 as well: 0x10 | 0x04 | 0x01 = 0x15.
    const Case cases[] = {
        {"GetStat", 0x01, {}, {3, {0x10}}},
        {"Test 0x20", 0x19, {0x20}, {3, {0x94, 0x09, 0x19, 0xC0}}},
        {"GetTN", 0x13, {}, {3, {0x10, 0x01, 0x01}}},
        {"GetTD", 0x14, {}, {5, {0x11, 0x80}}},
        {"ReadN", 0x06, {}, {5, {0x11}}},
        {"ReadS", 0x1B, {}, {5, {0x11}}},
        {"Play", 0x03, {}, {5, {0x11}}},
        {"SeekL", 0x15, {}, {5, {0x15}}},
        {"SeekP", 0x16, {}, {5, {0x15}}},
        {"Setloc past the lead-out", 0x02, {0x80, 0x00, 0x00}, {3, {0x10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(cdt::run(c.cmd, c.params), c.first) << c.name;
    EXPECT_EQ(cdrom_has_disc(), 0);

    // These three are accepted with INT3 even when no disc is in, and the outcome comes only with
    // the second response. It has to be collected before the next command, which would otherwise
    // cancel it.
    EXPECT_EQ(cdt::run(0x1A), (Answer{3, {0x10}})) << "GetID";
    EXPECT_EQ(cdt::second(), (Answer{5, {0x18, 0x80}})) << "GetID without disc";
    EXPECT_EQ(cdt::run(0x1E), (Answer{3, {0x10}})) << "ReadTOC";
    EXPECT_EQ(cdt::second(), (Answer{2, {0x10}})) << "ReadTOC completes without disc";
    EXPECT_EQ(cdt::run(0x0A), (Answer{3, {0x10}})) << "Init";
    EXPECT_EQ(cdt::second(), (Answer{2, {0x10}}));
}

// Second responses and the delay before each, measured from the command.
TEST_F(CdromCommands, SecondResponsesAndTheirDelays) {
    struct Second {
        const char* name;
        uint8_t cmd;
        std::vector<uint8_t> params;
        Answer first, second;
        uint64_t delay;  // cycles from the command to the second interrupt's flag
    };
    // Order matters here too: Stop leaves status 0x00, which MotorOn's first answer still shows
    // before its second brings back 0x02. SeekL answers 0x02 | 0x40 while seeking and 0x02 | 0x20
    // once done.
    const Second cases[] = {
        {"Init", 0x0A, {}, {3, {0x02}}, {2, {0x02}}, 0x20000},
        {"GetID", 0x1A, {}, {3, {0x02}}, {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}, 33868},
        {"ReadTOC", 0x1E, {}, {3, {0x02}}, {2, {0x02}}, 30000000},
        {"Stop", 0x08, {}, {3, {0x02}}, {2, {0x00}}, 30000},
        {"MotorOn after Stop", 0x07, {}, {3, {0x00}}, {2, {0x02}}, 30000},
        {"Pause while idle", 0x09, {}, {3, {0x02}}, {2, {0x02}}, 5000},
        {"SeekL without a far Setloc", 0x15, {}, {3, {0x42}}, {2, {0x22}}, 2048},
    };
    for (const Second& c : cases) {
        // Taken before the command, so that any cycles spent inside run() count towards the delay.
        const uint64_t t0 = cdt::now();
        EXPECT_EQ(cdt::run(c.cmd, c.params), c.first) << c.name;
        // The limit must stay above the longest delay in the table, ReadTOC's 30,000,000 cycles.
        cdt::advance_until_flag(40000000);
        EXPECT_EQ(cdt::now() - t0, c.delay) << c.name;
        EXPECT_EQ(cdt::take(), c.second) << c.name;
    }
    // The SeekL row left status 0x22, and the error bit turns it into 0x23; a different last row
    // would change this byte.
    EXPECT_EQ(cdt::run(0x07), (Answer{5, {0x23, 0x20}})) << "MotorOn with the motor on";
}

TEST_F(CdromCommands, SeekDelayDependsOnDistanceAndDivisor) {
    struct SeekCase {
        int divisor;
        int32_t from, target;  // two Setlocs: the distance between them decides far or near
        uint64_t delay;
    };
    // A distance of 16 sectors (10 to 26) is still near and 17 (10 to 27) is far. The divisor
    // divides either delay, 1806336 / 4 = 451584, but not below 500: 2048 / 8 would be 256.
    // Divisor 0 has its own fixed 17640 for a far seek.
    const SeekCase cases[] = {
        {1, 0, 100, 1806336}, {1, 5, 10, 2048},   {1, 10, 27, 1806336}, {1, 10, 26, 2048}, {2, 0, 100, 903168},
        {4, 0, 100, 451584},  {2, 5, 10, 1024},   {8, 5, 10, 500},      {0, 0, 100, 17640},
    };
    for (const SeekCase& c : cases) {
        // Resetting for each row keeps the previous row's target and seek from affecting the
        // distance measured in this one.
        cdt::reset(disc().cue.c_str());
        cdrom_set_speed(c.divisor);
        cdt::run(0x02, cdt::setloc_params(c.from));
        cdt::run(0x02, cdt::setloc_params(c.target));
        const uint64_t t0 = cdt::now();
        EXPECT_EQ(cdt::run(0x15), (Answer{3, {0x42}}));
        cdt::advance_until_flag(4000000);
        EXPECT_EQ(cdt::now() - t0, c.delay) << "divisor " << c.divisor << " target " << c.target;
        EXPECT_EQ(cdt::take(), (Answer{2, {0x22}})) << "reading bit set, seeking bit clear";
    }
}

TEST_F(CdromCommands, FlagAtOnceInterruptAfterArmDelayAndNeverWhileMasked) {
    // Unlike run(), command() neither collects the answer nor acknowledges it, so the flag stays
    // up for the checks below.
    cdt::command(0x01);
    EXPECT_EQ(cdt::flag(), 3);
    EXPECT_TRUE(cdt::g_irqs.empty());
    // The argument is an interrupt mask in which bit 2 is the CD-ROM source, the one bit cleared
    // in 0xFFFB. A result of 0xFFFFFFFF means that no interrupt is due.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0x0000FFFBu), 0xFFFFFFFFu) << "CD-ROM source not in the mask";
    // Stopping one cycle short and then stepping once pins the delay to exactly 5000 cycles.
    cdt::advance(4999);
    EXPECT_TRUE(cdt::g_irqs.empty());
    cdt::advance(1);
    ASSERT_EQ(cdt::g_irqs.size(), 1u);
    // This compares with the absolute clock, which works only because the command was issued at
    // cycle 0, right after the reset.
    EXPECT_EQ(cdt::g_irqs[0].cycle, 5000u);
    EXPECT_EQ(cdt::g_irqs[0].detail, 3);
    cdt::advance(100000);
    EXPECT_EQ(cdt::g_irqs.size(), 1u) << "signalled once";
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "a signalled flag waits for the acknowledge";
    cdt::take();

    // Enable mask 0: the flag shows, the line stays quiet.
    cdt::wr(cdt::kIndex, 1);
    cdt::wr(cdt::kReg2, 0x00);
    cdt::command(0x01);
    EXPECT_EQ(cdt::flag(), 3);
    cdt::advance(1000000);
    EXPECT_EQ(cdt::g_irqs.size(), 1u);
    // Enable INT4 only: INT3 (bits 0 and 1) is still masked... INT3 & 4 & 7 == 0.
    cdt::wr(cdt::kIndex, 1);
    cdt::wr(cdt::kReg2, 0x04);
    cdt::advance(100000);
    EXPECT_EQ(cdt::g_irqs.size(), 1u);
    // Enabling bit 0 unmasks it; it is signalled on the next step.
    cdt::wr(cdt::kIndex, 1);
    // 3 & 0x1F is not zero, so INT3 now passes. Its 5000-cycle arming delay ran out long ago under
    // the mask, which is why a single cycle is enough.
    cdt::wr(cdt::kReg2, 0x1F);
    cdt::advance(1);
    ASSERT_EQ(cdt::g_irqs.size(), 2u);
    EXPECT_EQ(cdt::g_irqs[1].detail, 3);
}

TEST_F(CdromCommands, CommandDuringUnacknowledgedInterruptIsQueued) {
    cdt::command(0x01);
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x80, 0);
    // Status bit 0x80 reads as set for as long as a command waits in the queue.
    cdt::command(0x19, {0x20});  // queued
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x80, 0x80);
    // There is room for one waiting command, so the newer one overwrites Test 0x20, which then
    // never runs.
    cdt::command(0x0E, {0x80});  // replaces it
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x80, 0x80);
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x08, 0x08) << "the queued parameters left the FIFO";
    EXPECT_EQ(cdt::response(), std::vector<uint8_t>{0x02}) << "GetStat's answer is still there";

    // An acknowledge of 0x40 only empties the parameter FIFO.
    cdt::wr(cdt::kReg2, 0x55);
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x08, 0);
    // Bit 0x08 of the status reads 1 when the parameter FIFO is empty. The INT3 flag must survive
    // this write, or the queued command would start too early.
    cdt::ack(0x40);
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x08, 0x08);
    EXPECT_EQ(cdt::flag(), 3);

    cdt::ack();  // clears the flag: the queued Setmode runs
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x80, 0);
    EXPECT_EQ(cdt::take(), (Answer{3, {0x02}}));
    // Mode 0x80 in the answer shows that the queued command kept its own copy of the parameter:
    // emptying the FIFO in between did not lose it.
    EXPECT_EQ(cdt::run(0x0F), (Answer{3, {0x02, 0x80, 0x00, 0x00, 0x00}})) << "Setmode ran with its parameter";
}

TEST_F(CdromCommands, NewCommandCancelsArmedSecondResponse) {
    EXPECT_EQ(cdt::run(0x1A), (Answer{3, {0x02}}));
    EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x02}}));
    // Well past the 33,868 cycles after which GetID's second response would have come.
    cdt::advance(100000);
    EXPECT_EQ(cdt::flag(), 0) << "GetID's second response was dropped";
}

TEST_F(CdromCommands, SecondResponseWaitsForAcknowledge) {
    cdt::command(0x1A);  // GetID; INT3 left unacknowledged
    // The second response falls due at 33,868 cycles, but the pending INT3 holds it back, so the
    // flag still reads 3 at 50,000.
    cdt::advance(50000);
    EXPECT_EQ(cdt::flag(), 3);
    cdt::ack();  // the due second response comes with the acknowledge
    EXPECT_EQ(cdt::take(), (Answer{2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}));
}

TEST_F(CdromCommands, ResponseAndDataReadsPastTheEndReadZero) {
    cdt::command(0x01);
    EXPECT_EQ(cdt::rd(cdt::kReg1), 0x02);
    EXPECT_EQ(cdt::rd(cdt::kReg1), 0x00);
    EXPECT_EQ(cdt::rd(cdt::kReg1), 0x00);
    EXPECT_EQ(cdt::rd(cdt::kReg2), 0x00) << "no request bit, no data";
    cdt::wr(cdt::kIndex, 3);
    // Code 3 with the upper bits set: 0x03 | 0xE0 = 0xE3.
    EXPECT_EQ(cdt::rd(cdt::kReg3), 0xE3) << "flag register reads with bits 5-7 set";
    cdt::wr(cdt::kIndex, 2);
    EXPECT_EQ(cdt::rd(cdt::kReg3), 0x1F) << "enable register";
    // The controller has four byte-wide registers, 0x1F801800 to 0x1F801803; this address is the
    // first one beyond them.
    EXPECT_EQ(cdrom_read(0x1F801804), 0u);
    for (int i = 0; i < 20; ++i) cdt::wr(cdt::kReg2, uint8_t(i));  // index 2: left-to-left volume, not FIFO
    cdt::wr(cdt::kIndex, 0);
    for (int i = 0; i < 20; ++i) cdt::wr(cdt::kReg2, uint8_t(i));
    // Bit 0x08 is clear because the FIFO holds something, and bit 0x10 is clear because it has no
    // room left; the last four of the 20 writes do not fit.
    EXPECT_EQ(cdt::rd(cdt::kIndex) & 0x18, 0x00) << "16 parameters: not empty, not writable";
}

TEST_F(CdromCommands, PlayWithoutParameterInsideDataTrackPlaysNothing) {
    // LBA 20 lies inside data track 1, which covers sectors 0 to 39. Play is still accepted, with
    // 0x02 | 0x80 as the status.
    cdt::run(0x02, cdt::setloc_params(20));
    EXPECT_EQ(cdt::run(0x03), (Answer{3, {0x82}}));
    // At 451,584 cycles per single-speed sector this covers more than four sectors, time enough
    // for audio to appear if data were played.
    cdt::advance(2000000);
    EXPECT_TRUE(cdt::g_audio.empty());
    EXPECT_EQ(cdt::run(0x03, {0x02}), (Answer{3, {0x82}})) << "Play track 2";
    // Play with a track number moves to the track's start at 190, not to its pregap at 40: 190 +
    // 150 = 340 = 4 * 75 + 40.
    EXPECT_EQ(cdt::run(0x11), (Answer{3, {0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40}}))
        << "GetlocP: track 2, relative 0, absolute 190 + 150 = 00:04:40";
}

TEST_F(CdromCommands, GetIdRegionLettersFollowTheDiscIdentity) {
    ASSERT_TRUE(*KV_GENISOIMAGE) << "genisoimage not found at configure time";
    struct RegionCase {
        const char* serial;  // boot file on the disc, empty for none
        const char* letters;
    };
    // The prefix of the boot file's name selects the last letter; a disc without a boot file gets
    // the same letters as SLUS.
    const RegionCase cases[] = {{"SLUS_123.45", "SCEA"}, {"SLES_123.45", "SCEE"}, {"SCPS_123.45", "SCEI"}, {"", "SCEA"}};
    for (const RegionCase& c : cases) {
        // Two rows expect SCEA, so the serial is part of the directory name too; with the letters
        // alone they would share one tree.
        const cdt::fs::path dir = cdt::scratch(std::string("region-") + c.letters + c.serial);
        const cdt::fs::path tree = dir / "tree";
        cdt::fs::create_directories(tree);
        if (*c.serial) {
            disc_fixture::write_text(tree / "SYSTEM.CNF", std::string("BOOT = cdrom:\\") + c.serial + ";1\r\n");
            disc_fixture::write_file(tree / c.serial, std::vector<uint8_t>(2048, 1));
        } else {
            disc_fixture::write_text(tree / "README.TXT", "no boot file\n");
        }
        const cdt::fs::path iso = dir / "r.iso";
        ASSERT_EQ(disc_fixture::run(disc_fixture::shell_quote(KV_GENISOIMAGE) + " -quiet -o " +
                                    disc_fixture::shell_quote(iso.string()) + " " + disc_fixture::shell_quote(tree.string())),
                  0);
        cdt::reset(iso.c_str());
        cdt::run(0x1A);
        const Answer a = cdt::second();
        // This has to be an ASSERT: the next line starts at byte 4 and would run past the end of a
        // shorter answer.
        ASSERT_EQ(a.bytes.size(), 8u) << c.serial;
        EXPECT_EQ(std::string(a.bytes.begin() + 4, a.bytes.end()), c.letters) << c.serial;
    }
}

// The lid: forced reinsert, the error interrupt, the 2-second close and the shell-open latch.
TEST_F(CdromCommands, LidReinsertAndClose) {
    debug_force_cd_reinsert();
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(cdt::take(), (Answer{5, {0x11, 0x08}})) << "delivered at once with no flag pending";
    EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x11}})) << "GetStat with the lid open";
    EXPECT_EQ(cdt::run(0x06), (Answer{5, {0x11}})) << "ReadN with the lid open";
    const uint64_t t0 = cdt::now();
    // 67,737,600 cycles are two seconds at 33,868,800 per second. The margin of 20,000 covers
    // cycles that the calls since the reinsert may have used; a larger total would close the lid
    // before the next check.
    cdt::advance(67737600 - 20000);
    EXPECT_EQ(cdrom_has_disc(), 0);
    cdt::advance(20000);
    EXPECT_EQ(cdrom_has_disc(), 1) << "closed 67,737,600 cycles after the reinsert (" << cdt::now() - t0 << ")";
    // 0x12 is 0x02 | 0x10. The first GetStat after closing reports the latched 0x10 and clears it,
    // so the second reads plain 0x02.
    EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x12}})) << "shell-open shows once";
    EXPECT_EQ(cdt::run(0x01), (Answer{3, {0x02}}));
}

TEST_F(CdromCommands, LidErrorWaitsForAcknowledge) {
    cdt::command(0x01);
    // GetStat's INT3 is still pending, so the lid error may not replace its flag or its response
    // byte; it is delivered once ack() has cleared the flag.
    debug_force_cd_reinsert();
    EXPECT_EQ(cdt::flag(), 3);
    EXPECT_EQ(cdt::response(), std::vector<uint8_t>{0x02});
    cdt::ack();
    EXPECT_EQ(cdt::take(), (Answer{5, {0x11, 0x08}}));
    EXPECT_EQ(cdt::flag(), 0);
}

}  // namespace
