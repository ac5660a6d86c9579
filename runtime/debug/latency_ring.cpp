/*
 * Records time stamps for recent frames in a fixed ring and turns them into JSON text on request.
 * latency_ring_frame_begin opens a record at s_head and advances it, so marks and restamps go to
 * the record at s_head - 1 and do nothing before the first frame. Both reports walk forward from a
 * window start clamped to frame 0, and look records up through valid() so that reused slots are
 * skipped. The summary passes one interval at a time through collect() and stats(), which share
 * the s_samples scratch array.
 */
#include "debug/latency_ring.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {
// Frame f lives in slot f % kLatencyRingSize, so a new frame overwrites the one 4096 frames older.
LatencyRecord s_ring[kLatencyRingSize];
// Count of frames opened, which is also the number the next frame will get.
uint64_t s_head;
char s_backend[16] = "?";
int s_present_mode = 1;
// Scratch filled by collect() and then sorted in place by stats(), so one interval must be
// finished before the next is collected.
double s_samples[kLatencyRingSize];
// The host's monotonic high-resolution clock, in nanoseconds.
uint64_t host_counter() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
constexpr uint64_t kHostFrequency = 1000000000u;

uint64_t (*s_now)() = host_counter;
uint64_t s_frequency = kHostFrequency;

uint64_t frequency() { return s_frequency; }

// At the host's 1e9 ticks per second this gives 0.001. A frequency of zero counts as one tick per
// second, which avoids the division.
double us_per_tick() {
    const uint64_t f = frequency();
    return f > 0 ? 1e6 / static_cast<double>(f) : 1e6;
}

// The stored number tells whether the slot still belongs to the frame: with s_head at 5000, frame
// 100 shares slot 100 with frame 4196 and yields null. The test against s_head rejects zeroed
// slots, which would otherwise pass for frame 0.
const LatencyRecord* valid(uint64_t frame) {
    const LatencyRecord& r = s_ring[frame % kLatencyRingSize];
    return r.frame == frame && frame < s_head ? &r : nullptr;
}

struct Stats {
    double mean = 0, min = 0, max = 0, p50 = 0, p95 = 0;
    int n = 0;
};

// Takes the first n entries of s_samples; with none, all figures stay 0. The percentiles pick an
// element without interpolating: for n = 10 they are sorted entries 5 and 9.
Stats stats(int n) {
    Stats s;
    s.n = n;
    if (n == 0) return s;
    std::sort(s_samples, s_samples + n);
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += s_samples[k];
    s.min = s_samples[0];
    s.max = s_samples[n - 1];
    s.mean = sum / n;
    s.p50 = s_samples[static_cast<int>(0.5 * n)];
    s.p95 = s_samples[static_cast<int>(0.95 * n)];
    return s;
}

// The order must match kNames in latency_ring_summary_json, which casts its loop index to this
// type.
enum Interval { kFramePeriod, kInputToSwap, kSwapBlock, kInputToPaced };

// Samples of one interval over the window's valid frames into s_samples; returns the count.
int collect(Interval which, uint64_t first) {
    const double scale = us_per_tick();
    int n = 0;
    for (uint64_t f = first; f < s_head && n < static_cast<int>(kLatencyRingSize); ++f) {
        const LatencyRecord* r = valid(f);
        if (!r) continue;
        uint64_t from = 0, to = 0;
        switch (which) {
        case kFramePeriod: {
            // The period runs from input to input, so the frame before is needed. For the first
            // frame of the window that may be one just outside it.
            const LatencyRecord* prev = f > 0 ? valid(f - 1) : nullptr;
            if (!prev) continue;
            from = prev->input;
            to = r->input;
            break;
        }
        case kInputToSwap: from = r->input, to = r->swap_begin; break;
        case kSwapBlock: from = r->swap_begin, to = r->swap_end; break;
        case kInputToPaced: from = r->input, to = r->paced; break;
        }
        // Skips frames with a missing stamp. A restamped input can also be later than the end
        // point, and the unsigned difference would then wrap to a huge value.
        if (!from || !to || to < from) continue;
        s_samples[n++] = static_cast<double>(to - from) * scale;
    }
    return n;
}

// Converting before subtracting lets a stamp earlier than base come out negative instead of
// wrapping. An unstamped point gives -1.0.
double since(uint64_t stamp, uint64_t base, double scale) {
    return stamp ? (static_cast<double>(stamp) - static_cast<double>(base)) * scale : -1.0;
}
}  // namespace

uint64_t latency_ring_frame_begin() {
    LatencyRecord& r = s_ring[s_head % kLatencyRingSize];
    // Clears the stamps of the frame that held the slot before, so points not reached in this
    // frame read as 0.
    r = {0, 0, 0, 0, s_head};
    ++s_head;
    r.input = s_now();
    return r.input;
}

void latency_ring_mark(int point) {
    if (!s_head || point < 1 || point > 3) return;
    LatencyRecord& r = s_ring[(s_head - 1) % kLatencyRingSize];
    const uint64_t now = s_now();
    if (point == LATENCY_PACED) r.paced = now;
    else if (point == LATENCY_SWAP_BEGIN) r.swap_begin = now;
    else r.swap_end = now;
}

// Moves the newest frame's input stamp to now and leaves its other stamps alone; the value
// latency_ring_frame_begin returned is then out of date.
void latency_ring_restamp_input() {
    if (s_head) s_ring[(s_head - 1) % kLatencyRingSize].input = s_now();
}

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::strncpy(s_backend, name, sizeof s_backend - 1);
    // strncpy writes no terminator when the name fills the space it was given.
    s_backend[sizeof s_backend - 1] = 0;
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char* buf, int size, int window) {
    if (!buf || size <= 0) return 0;
    if (window <= 0) window = 240;
    const uint64_t w = static_cast<uint64_t>(window);
    const uint64_t first = s_head - (w < s_head ? w : s_head);
    int len = std::snprintf(buf, static_cast<size_t>(size), "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%" PRIu64 ",",
                            s_backend, s_present_mode, s_head);
    static const char* const kNames[] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
    for (int k = 0; k < 4 && len > 0 && len < size; ++k) {
        const Stats s = stats(collect(static_cast<Interval>(k), first));
        len += std::snprintf(buf + len, static_cast<size_t>(size - len),
                             "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,"
                             "\"p95_us\":%.1f,\"n\":%d}",
                             k ? "," : "", kNames[k], s.mean, s.min, s.max, s.p50, s.p95, s.n);
    }
    if (len > 0 && len < size) len += std::snprintf(buf + len, static_cast<size_t>(size - len), "}");
    // snprintf returns the length it wanted, so len can pass size when the text is cut. The result
    // is then size - 1, the characters really stored.
    return len < size ? len : size - 1;
}

int latency_ring_dump_json(char* buf, int size, int n) {
    if (!buf || size <= 1) return 0;
    if (n <= 0) n = 120;
    const uint64_t want = static_cast<uint64_t>(n);
    const uint64_t first = s_head - (want < s_head ? want : s_head);
    const double scale = us_per_tick();
    int len = 0;
    buf[len++] = '[';
    bool have_base = false;
    uint64_t base = 0;
    for (uint64_t f = first; f < s_head && size - len >= 128; ++f) {
        const LatencyRecord* r = valid(f);
        if (!r) continue;
        if (!have_base) {
            base = r->input;
            have_base = true;
        }
        // The entry is built aside and copied whole or not at all, so a small buffer gives fewer
        // frames but still a closed array.
        char entry[320];
        const int m = std::snprintf(entry, sizeof entry,
                                    "%s{\"f\":%" PRIu64 ",\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,"
                                    "\"swap_end\":%.1f}",
                                    len == 1 ? "" : ",", f, since(r->input, base, scale),
                                    since(r->paced, base, scale), since(r->swap_begin, base, scale),
                                    since(r->swap_end, base, scale));
        // Keeps two bytes free for the closing bracket and the terminator.
        if (m <= 0 || m >= size - len - 1) break;
        std::memcpy(buf + len, entry, static_cast<size_t>(m));
        len += m;
    }
    buf[len++] = ']';
    buf[len] = 0;
    return len;
}

// A null function restores the host clock and its frequency together, whatever frequency is
// passed. Stamps already taken are kept.
void latency_ring_set_clock_for_tests(uint64_t (*now)(), uint64_t frequency) {
    s_now = now ? now : host_counter;
    s_frequency = now ? frequency : kHostFrequency;
}

void latency_ring_reset_for_tests() {
    std::memset(s_ring, 0, sizeof s_ring);
    s_head = 0;
    std::strcpy(s_backend, "?");
    s_present_mode = 1;
}
