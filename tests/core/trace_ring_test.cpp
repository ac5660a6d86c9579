// The diagnostics ring: record numbers map to slots across the wrap, the held window and the
// oldest record follow the count, copies come oldest first, and a clear zeroes only what was written.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/trace_ring.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

struct Rec {
    uint64_t seq;
    uint32_t value;
};

TEST(TraceRing, NewestRecordsAcrossTheWrap) {
    struct Case {
        const char* name;
        uint32_t pushed, ask;
        uint64_t held, oldest;
        std::vector<uint32_t> copied;  // values of the copied records, oldest first
    } cases[] = {
        {"empty", 0, 4, 0, 0, {}},
        {"part full, ask more", 3, 8, 3, 0, {100, 101, 102}},
        {"exactly full", 5, 5, 5, 0, {100, 101, 102, 103, 104}},
        {"wrapped, ask fewer", 12, 2, 5, 7, {110, 111}},
        {"wrapped, ask all", 12, 9, 5, 7, {107, 108, 109, 110, 111}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static TraceRing<Rec, 5> ring;  // a global-style ring: zeroed storage, no constructor
        ring.clear();
        for (uint32_t i = 0; i < c.pushed; ++i) {
            const uint64_t seq = ring.seq;
            Rec& r = ring.next();
            r = {seq, 100 + i};
        }
        EXPECT_EQ(ring.seq, c.pushed);
        EXPECT_EQ(ring.held(), c.held);
        EXPECT_EQ(ring.oldest(), c.oldest);
        for (uint64_t s = ring.oldest(); s < ring.seq; ++s) EXPECT_EQ(ring.at(s).seq, s);
        if (c.pushed) {
            EXPECT_EQ(ring.newest().value, 100 + c.pushed - 1);
        }
        std::vector<Rec> out(c.ask + 1, Rec{~0ull, 0});
        const uint32_t n = ring.copy_newest(out.data(), c.ask);
        ASSERT_EQ(n, c.copied.size());
        for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i].value, c.copied[i]) << i;
        EXPECT_EQ(out[n].seq, ~0ull) << "nothing past the copied records is written";
        EXPECT_EQ(ring.copy_newest(nullptr, c.ask), 0u);
    }
}

TEST(TraceRing, ClearZeroesOnlyWrittenSlotsAndRestartsTheCount) {
    static TraceRing<Rec, 8> ring;
    ring.clear();
    for (uint32_t i = 0; i < 3; ++i) ring.push({i, 7});
    ring.slots[6] = {99, 99};  // a slot no record reached: a clear need not look at it
    ring.clear();
    EXPECT_EQ(ring.seq, 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ring.slots[i].value, 0u) << i;
    EXPECT_EQ(ring.slots[6].value, 99u);
}

TEST(TraceRing, NarrowCountKeepsSlotsInStepAcrossItsOwnWrap) {
    static TraceRing<Rec, 16, uint32_t> ring;
    ring.seq = 0xFFFFFFFEu;  // 2^32 is a multiple of 16: the slot of each record stays seq % 16
    ring.push({0, 1});
    ring.push({0, 2});
    ring.push({0, 3});
    EXPECT_EQ(ring.seq, 1u);
    EXPECT_EQ(ring.slots[14].value, 1u);
    EXPECT_EQ(ring.slots[15].value, 2u);
    EXPECT_EQ(ring.slots[0].value, 3u);
    EXPECT_EQ(ring.newest().value, 3u);
}

// Storage on first use: nothing is taken until the owner maps it, a failed map leaves the ring
// empty and retryable, a map happens once, and records then land as in the array ring.
TEST(TraceRing, StorageOnFirstUseIsMappedOnceThenBehavesAsTheArrayRing) {
    static int calls;
    static bool refuse;
    static Rec storage[8];
    calls = 0;
    refuse = true;
    auto alloc = [](std::size_t bytes) -> void* {
        ++calls;
        EXPECT_EQ(bytes, sizeof storage);
        return refuse ? nullptr : storage;
    };
    static TraceRingOnUse<Rec, 8> ring;  // a global-style ring: null storage, zero count
    ring.clear();
    EXPECT_EQ(ring.slots, nullptr);
    EXPECT_EQ(ring.held(), 0u);
    EXPECT_EQ(ring.copy_newest(storage, 8), 0u);

    EXPECT_FALSE(ring.map(alloc));
    EXPECT_EQ(ring.slots, nullptr);
    refuse = false;
    EXPECT_TRUE(ring.map(alloc));
    EXPECT_TRUE(ring.map(alloc));
    EXPECT_EQ(calls, 2) << "a mapped ring maps nothing more";
    EXPECT_EQ(ring.data(), storage);

    static TraceRing<Rec, 8> array;
    array.clear();
    for (uint32_t i = 0; i < 11; ++i) {
        ring.push({i, 200 + i});
        array.push({i, 200 + i});
    }
    EXPECT_EQ(ring.seq, array.seq);
    EXPECT_EQ(ring.oldest(), 3u);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(storage[k].value, array.slots[k].value) << k;
    Rec out[8];
    ASSERT_EQ(ring.copy_newest(out, 3), 3u);
    EXPECT_EQ(out[0].value, 208u);
    EXPECT_EQ(out[2].value, 210u);
    ring.clear();
    EXPECT_EQ(ring.seq, 0u);
    EXPECT_EQ(storage[5].value, 0u);
}

}  // namespace

// Slots are mapped a stretch ahead of the writer: records that straddle the stretches, the wrap
// and a count set back by hand all land whole, and mapping ahead never touches a written slot.
TEST(TraceRing, RecordsLandWholeAcrossTheStretchesMappedAhead) {
    struct Big {
        uint64_t seq;
        uint32_t words[9];  // 44 bytes: records straddle pages and stretches
    };
    constexpr std::size_t kN = 3 * TraceRing<Big, 1>::kStretch + 7;
    static TraceRing<Big, kN> ring;
    ring.clear();
    auto fill = [](Big& b, uint64_t s) {
        b.seq = s;
        for (uint32_t k = 0; k < 9; ++k) b.words[k] = static_cast<uint32_t>(s * 9 + k);
    };
    auto whole = [](const Big& b, uint64_t s) {
        for (uint32_t k = 0; k < 9; ++k)
            if (b.words[k] != static_cast<uint32_t>(s * 9 + k)) return false;
        return b.seq == s;
    };
    for (uint64_t s = 0; s < kN / 2; ++s) fill(ring.next(), s);
    // A count set back by hand (as the debug commands do): the slots past it keep their records
    // until the writer reaches them again.
    const uint64_t back = kN / 2;
    ring.seq = 0;
    for (uint64_t s = 0; s < 10; ++s) fill(ring.next(), s);
    for (uint64_t s = 10; s < back; ++s) EXPECT_TRUE(whole(ring.slots[s], s)) << s;
    ring.seq = back;
    for (uint64_t s = back; s < 2 * kN + 3; ++s) fill(ring.next(), s);
    for (uint64_t s = ring.oldest(); s < ring.seq; ++s) ASSERT_TRUE(whole(ring.at(s), s)) << s;
}

#if defined(__linux__)
// Storage mapped on first use takes pages only as its writer comes to them: nothing at the map,
// then the stretch ahead of the first records and no page past it, however large the ring; a
// clear touches no more.
TEST(TraceRing, MappedStorageIsPagedInOnlyAsItsWriterComes) {
    constexpr std::size_t kN = std::size_t{1} << 20;  // 16 MiB of records
    constexpr std::size_t kBytes = sizeof(Rec) * kN;
    static TraceRingOnUse<Rec, kN> ring;
    ASSERT_TRUE(ring.map([](std::size_t bytes) -> void* {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }));
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto resident = [&] {  // (resident pages, one past the last of them)
        std::vector<unsigned char> in((kBytes + page - 1) / page);
        EXPECT_EQ(mincore(ring.data(), kBytes, in.data()), 0);
        std::size_t n = 0, end = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            if (in[i] & 1) n++, end = i + 1;
        return std::pair{n, end};
    };
    EXPECT_EQ(resident().first, 0u) << "nothing before the first record";
    const std::size_t records = 3 * page / sizeof(Rec) + 1;  // three pages and one record on a fourth
    for (uint32_t i = 0; i < records; ++i) ring.push({i, i});
    const std::size_t stretch = (sizeof(Rec) * decltype(ring)::kStretch + page - 1) / page;
    ASSERT_LT(stretch, kBytes / page);
    EXPECT_EQ(resident(), std::pair(stretch, stretch));
    ring.clear();
    EXPECT_EQ(resident(), std::pair(stretch, stretch));
    EXPECT_EQ(ring.data()[records - 1].value, 0u);
    munmap(ring.data(), kBytes);
}
#endif
