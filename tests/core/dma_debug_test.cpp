// DMA diagnostics after a guest program reads a file sector by sector through the CD-ROM
// registers and DMA channel 3: the register event ring, the CD transfer history with the first
// and last words of each transfer, the CD read log and the state report.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_state.h"
#include "core/dma_debug.h"
#include "disc/disc_fixture.h"
#include "harness/guest_harness.h"

namespace {

constexpr uint32_t kBuffer = 0x100000;  // where the guest reads every sector to
constexpr uint32_t kSectorWords = 512;

uint32_t word_of(const std::vector<uint8_t>& bytes, size_t i) {
    uint32_t w = 0;
    if (4 * i + 4 <= bytes.size()) std::memcpy(&w, &bytes[4 * i], 4);
    return w;
}

TEST(DmaDebug, CdTransfersLeaveTraceHistoryLogAndAnIdleReport) {
    const disc_fixture::fs::path dir = disc_fixture::scratch("dma-debug");
    const disc_fixture::fs::path tree = dir / "tree";
    disc_fixture::fs::create_directories(tree);
    std::vector<uint8_t> data(3 * 2048 + 100);  // four sectors, the last one short
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7 + (i >> 8));
    disc_fixture::write_file(tree / "DATA.BIN", data);
    const disc_fixture::fs::path cue = disc_fixture::raw_disc_from_tree(tree, dir);
    ASSERT_FALSE(cue.empty()) << "the disc could not be made";

    const uint32_t log0 = cd_dma_log_get_total();
    static CPUState cpu;
    const GuestRun r = guest_harness_run_exe_with_disc(guest_harness_exe_path("cd_read"), cue.string(),
                                                       300000000, &cpu);
    ASSERT_TRUE(r.done);
    ASSERT_EQ(guest_harness_ram_word(kGuestResultAddr + 16), 0u);
    const uint32_t file_lba = guest_harness_ram_word(kGuestResultAddr + 12);
    const uint32_t sectors = 1 + 1 + 4;  // volume descriptor, root directory, the file

    // Register events: a start and a completion per sector on channel 3, in that order.
    DmaTraceRecord* trace = nullptr;
    const uint64_t n_trace = dma_debug_get_trace(&trace);
    std::vector<DmaTraceRecord> ch3;
    for (uint64_t s = n_trace > 16384 ? n_trace - 16384 : 0; s < n_trace; s++)
        if (trace[s & 16383].ch == 3) ch3.push_back(trace[s & 16383]);
    ASSERT_EQ(ch3.size(), 2 * sectors);
    for (size_t i = 0; i < ch3.size(); i++) {
        const DmaTraceRecord& t = ch3[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(t.kind, i % 2 ? kDmaTraceComplete : kDmaTraceStart);
        EXPECT_EQ(t.words, i % 2 ? 0u : kSectorWords);
        EXPECT_EQ(t.bcr, 0x00010200u);
        EXPECT_EQ(t.dpcr & 0x8000, 0x8000u);
        EXPECT_EQ(t.chcr & 0x01000000, i % 2 ? 0u : 0x01000000u) << "a completion shows CHCR after bit 24 cleared";
        EXPECT_EQ(t.addr, 0u);
    }

    // CD history: one completed record per sector, its first and last 16 words.
    CdDmaHistoryRecord* hist = nullptr;
    const uint64_t n_hist = dma_debug_get_cdrom_history(&hist);
    ASSERT_EQ(n_hist, sectors);
    for (uint32_t k = 0; k < 4; k++) {
        const CdDmaHistoryRecord& h = hist[2 + k];
        SCOPED_TRACE(k);
        EXPECT_EQ(h.seq, 2u + k);
        EXPECT_EQ(h.completed, 1u);
        EXPECT_EQ(h.requested_words, kSectorWords);
        EXPECT_EQ(h.moved_words, kSectorWords);
        EXPECT_EQ(h.start_addr, kBuffer + 2048 * k);
        EXPECT_EQ(h.final_addr, kBuffer + 2048 * (k + 1));
        EXPECT_EQ(h.first_count, 16u);
        EXPECT_EQ(h.last_count, 16u);
        for (uint32_t i = 0; i < 16; i++) {
            EXPECT_EQ(h.first_words[i], word_of(data, kSectorWords * k + i)) << i;
            EXPECT_EQ(h.last_words[i], word_of(data, kSectorWords * k + kSectorWords - 16 + i)) << i;
        }
        EXPECT_EQ(h.i_stat_start & 0x8, 0u) << "no DMA interrupt was enabled";
    }

    // CD read log: the Setloc target of each read and where its sector went.
    ASSERT_EQ(cd_dma_log_get_total() - log0, sectors);
    const uint32_t want_lba[] = {16, 0, file_lba, file_lba, file_lba, file_lba};
    for (uint32_t i = 0; i < sectors; i++) {
        int32_t lba = 0;
        uint32_t addr = 0, len = 0;
        cd_dma_log_get_entry(log0 + i, &lba, &addr, &len);
        SCOPED_TRACE(i);
        if (i != 1) {  // the root directory's place is the disc image's choice
            EXPECT_EQ(lba, static_cast<int32_t>(want_lba[i]));
        }
        EXPECT_EQ(addr, kBuffer + (i >= 2 ? 2048 * (i - 2) : 0));
        EXPECT_EQ(len, 2048u);
    }
    int32_t lba = 0;
    uint32_t addr = 0x1234, len = 0x5678;
    cd_dma_log_get_entry(log0 + sectors, &lba, &addr, &len);
    EXPECT_EQ(lba, -1) << "past the newest entry";
    EXPECT_EQ(addr, 0x1234u);
    EXPECT_EQ(len, 0x5678u);

    // Nothing in flight at the end.
    DmaStateReport rep{};
    dma_debug_get_state(&rep);
    EXPECT_EQ(rep.dpcr & 0x8000, 0x8000u);
    EXPECT_EQ(rep.ch[3].active, 0u);
    EXPECT_EQ(rep.ch[3].madr, kBuffer + 4 * 2048);
    EXPECT_EQ(rep.ch[3].bcr, 0x00010200u);
    dma_debug_get_state(nullptr);
}

}  // namespace
