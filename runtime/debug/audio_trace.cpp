/*
 * Records the sound passing through four taps, along with a ring of audio events, and writes a
 * tap's recent frames out as a WAV file. Writers reserve slots in a tap's ring, store the packed
 * samples, update the level counters and publish the new total last; readers start from that total
 * to find what the ring still holds. Events carry the frame total of tap 0, which places them on
 * that tap's timeline. Everything shared is accessed atomically without locks, so a writer never
 * waits for a reader.
 */
#include "debug/audio_trace.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/host_pages.h"
#include "devices/spu.h"

namespace {

constexpr uint32_t kDefaultRate = 44100;
// A frame is loud when its larger channel is above this level; 256 itself does not count.
constexpr uint32_t kLoud = 256;

// Ring fields are plain integers accessed atomically, so a reader racing a writer gets no
// half-written value, though the fields of one event may then come from two different writes.
template <typename T>
T load(const T& v) {
    return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
template <typename T>
void store(T& v, T x) {
    __atomic_store_n(&v, x, __ATOMIC_RELAXED);
}
template <typename T>
void raise_to(std::atomic<T>& v, T x) {
    T cur = v.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop ends once x is stored or another thread has
    // stored something at least as high.
    while (x > cur && !v.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
    }
}
template <typename T>
void lower_to(std::atomic<T>& v, T x) {
    T cur = v.load(std::memory_order_relaxed);
    while (x < cur && !v.compare_exchange_weak(cur, x, std::memory_order_relaxed)) {
    }
}

struct Tap {
    uint32_t ring[kAudioTapFrames];  // left in the low half, right in the high half
    // reserved hands out slots before the samples are stored, while total grows only afterwards;
    // readers go by total.
    std::atomic<uint64_t> reserved, total, nonzero, loud;
    std::atomic<uint64_t> mapped;  // ring slots below this one are mapped
    std::atomic<uint32_t> peak, rate;
};
Tap s_taps[4];

AudioTraceEvent s_events[kAudioEventRing];
std::atomic<uint64_t> s_event_head;
std::atomic<uint32_t> s_noted_frame;
std::atomic<uint64_t> s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
// The low mark starts at the largest value so that the first render lowers it.
std::atomic<uint32_t> s_queue_hiwater, s_queue_lowater{0xFFFFFFFFu};

// Sets the default rates during static initialisation. audio_trace_init leaves the rates alone, so
// one chosen earlier survives a reset.
const bool s_rates_set = [] {
    for (Tap& t : s_taps) t.rate.store(kDefaultRate);
    return true;
}();

// Widened before negating, since 32768, the magnitude of -32768, does not fit in 16 bits.
uint32_t magnitude(int16_t s) { return s < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(s)) : static_cast<uint32_t>(s); }

// The rings are zero storage the process has not touched: as a ring first fills, its slots are
// mapped a stretch ahead of the writers in one call instead of a page fault every 1,024 frames.
constexpr uint64_t kMapStretch = 65536 / sizeof(uint32_t);

// The caller caps end at the ring size, so this returns at once when the whole ring is mapped. A
// stretch is 16384 slots: a first write of 512 frames maps up to slot 16896, or to the end of a
// shorter ring. Two writers may map the same stretch, and raise_to keeps the higher mark.
void map_ahead(Tap& t, uint64_t end) {
    const uint64_t from = t.mapped.load(std::memory_order_relaxed);
    if (end <= from) return;
    const uint64_t to = end + kMapStretch < kAudioTapFrames ? end + kMapStretch : kAudioTapFrames;
    host_pages_populate(&t.ring[from], static_cast<std::size_t>(to - from) * sizeof(uint32_t));
    raise_to(t.mapped, to);
}

// Writes byte by byte, so the file is little-endian on any host.
void put_le(uint8_t* p, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

// The ring contents stay, but zero totals hide them from the readers. mapped is kept too, because
// the pages remain mapped.
void audio_trace_init() {
    for (Tap& t : s_taps) {
        t.reserved.store(0);
        t.total.store(0);
        t.nonzero.store(0);
        t.loud.store(0);
        t.peak.store(0);
    }
    s_event_head.store(0);
    s_noted_frame.store(0);
    for (auto* c : {&s_pump_calls, &s_pump_skips, &s_underruns, &s_mute_events, &s_unmute_events}) c->store(0);
    s_queue_hiwater.store(0);
    s_queue_lowater.store(0xFFFFFFFFu);
}

void audio_trace_set_tap_rate(int tap, uint32_t rate) {
    if (tap >= 0 && tap <= 3 && rate) s_taps[tap].rate.store(rate, std::memory_order_relaxed);
}

uint32_t audio_trace_tap_rate(int tap) {
    return tap >= 0 && tap <= 3 ? s_taps[tap].rate.load(std::memory_order_relaxed) : kDefaultRate;
}

void audio_trace_note_frame(uint32_t frame) { s_noted_frame.store(frame, std::memory_order_relaxed); }

void audio_trace_pcm(int tap, const StereoFrame* frames, int count) {
    if (!frames || count < 1 || tap < 0 || tap > 3) return;
    Tap& t = s_taps[tap];
    // Two writers may share a tap (the pump and the audio callback): each takes its own slots.
    const uint64_t first = t.reserved.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
    const uint64_t end = first + static_cast<uint64_t>(count);
    map_ahead(t, end < kAudioTapFrames ? end : kAudioTapFrames);
    // The levels apart from the stores, so that the compiler can widen this loop.
    uint64_t nonzero = 0, loud = 0;
    uint32_t peak = 0;
    // The louder channel sets a frame's level: left -300 and right 100 count as non-zero and loud,
    // with a peak of 300.
    for (int i = 0; i < count; ++i) {
        const uint32_t ml = magnitude(frames[i].left), mr = magnitude(frames[i].right);
        const uint32_t m = ml > mr ? ml : mr;
        nonzero += m != 0;
        loud += m > kLoud;
        peak = m > peak ? m : peak;
    }
    // Going through uint16_t stops the sign of the left sample from spilling into the right half:
    // left -1 and right 2 are stored as 0x0002FFFF.
    for (int i = 0; i < count; ++i)
        store(t.ring[(first + static_cast<uint64_t>(i)) % kAudioTapFrames],
              static_cast<uint32_t>(static_cast<uint16_t>(frames[i].left)) |
                  static_cast<uint32_t>(static_cast<uint16_t>(frames[i].right)) << 16);
    t.nonzero.fetch_add(nonzero, std::memory_order_relaxed);
    t.loud.fetch_add(loud, std::memory_order_relaxed);
    raise_to(t.peak, peak);
    // The release pairs with the acquire loads in the readers: whoever sees this total also sees
    // the samples and levels stored by this call.
    t.total.fetch_add(static_cast<uint64_t>(count), std::memory_order_release);
}

void audio_trace_event(int kind, uint32_t a, uint32_t b) {
    // The counter gives each event its own number, which also picks its slot, so concurrent
    // callers do not share one until the ring has gone round.
    const uint64_t n = s_event_head.fetch_add(1, std::memory_order_relaxed);
    AudioTraceEvent& e = s_events[n % kAudioEventRing];
    store(e.seq, n);
    store(e.smp, s_taps[0].total.load(std::memory_order_relaxed));
    store(e.frame, s_noted_frame.load(std::memory_order_relaxed));
    store(e.kind, static_cast<uint16_t>(kind));
    store(e.zero, uint16_t{0});
    store(e.a, a);
    store(e.b, b);
    switch (kind) {
    case AUDIO_EV_RENDER:
        s_pump_calls.fetch_add(1, std::memory_order_relaxed);
        // For a render event, b is taken as the queue level.
        raise_to(s_queue_hiwater, b);
        lower_to(s_queue_lowater, b);
        break;
    case AUDIO_EV_SKIP: s_pump_skips.fetch_add(1, std::memory_order_relaxed); break;
    case AUDIO_EV_UNDERRUN: s_underruns.fetch_add(1, std::memory_order_relaxed); break;
    case AUDIO_EV_MUTE: s_mute_events.fetch_add(1, std::memory_order_relaxed); break;
    case AUDIO_EV_UNMUTE: s_unmute_events.fetch_add(1, std::memory_order_relaxed); break;
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats* s) {
    if (!s) return;
    for (int k = 0; k < 4; ++k) {
        s->frames[k] = s_taps[k].total.load(std::memory_order_acquire);
        s->nonzero[k] = s_taps[k].nonzero.load(std::memory_order_relaxed);
        s->loud[k] = s_taps[k].loud.load(std::memory_order_relaxed);
        s->peak[k] = s_taps[k].peak.load(std::memory_order_relaxed);
    }
    s->pump_calls = s_pump_calls.load(std::memory_order_relaxed);
    s->pump_skips = s_pump_skips.load(std::memory_order_relaxed);
    s->underruns = s_underruns.load(std::memory_order_relaxed);
    s->queue_hiwater = s_queue_hiwater.load(std::memory_order_relaxed);
    const uint32_t low = s_queue_lowater.load(std::memory_order_relaxed);
    // Reports 0 rather than the starting value when no render has been recorded.
    s->queue_lowater = low == 0xFFFFFFFFu ? 0 : low;
    s->mute_events = s_mute_events.load(std::memory_order_relaxed);
    s->unmute_events = s_unmute_events.load(std::memory_order_relaxed);
    s->events_total = s_event_head.load(std::memory_order_relaxed);
}

uint64_t audio_trace_tap_total(int tap) {
    return tap >= 0 && tap <= 3 ? s_taps[tap].total.load(std::memory_order_acquire) : 0;
}

uint64_t audio_trace_events_total() { return s_event_head.load(std::memory_order_relaxed); }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t count) {
    const uint64_t total = s_event_head.load(std::memory_order_relaxed);
    if (!out || !count || !total) return 0;
    const uint64_t kept = total < kAudioEventRing ? total : kAudioEventRing;
    const uint32_t n = static_cast<uint32_t>(count < kept ? count : kept);
    for (uint32_t i = 0; i < n; ++i) {
        // Newest n events, oldest first: with 10 recorded and 3 asked for, these are numbers 7, 8
        // and 9.
        const AudioTraceEvent& e = s_events[(total - n + i) % kAudioEventRing];
        out[i] = {load(e.seq), load(e.smp), load(e.frame), load(e.kind), 0, load(e.a), load(e.b)};
    }
    return n;
}

long long audio_trace_dump_wav(int tap, const char* path, long long start, uint32_t count) {
    return audio_trace_dump_wav_with(tap, path, start, count, [](const char* p) { return std::fopen(p, "wb"); });
}

// Returns the number of frames written, or -1 on failure. A negative start means the oldest frame
// still held, and a count of 0 or one too large means all that are available.
long long audio_trace_dump_wav_with(int tap, const char* path, long long start, uint32_t count,
                                    std::FILE* (*open_out)(const char* path)) {
    if (tap < 0 || tap > 3 || !path || !path[0]) return -1;
    const Tap& t = s_taps[tap];
    const uint64_t total = t.total.load(std::memory_order_acquire);
    if (!total) return -1;
    const uint64_t kept = total < kAudioTapFrames ? total : kAudioTapFrames;
    uint64_t first, n;
    if (start < 0) {
        first = total - kept;
        n = count >= 1 && count <= kept ? count : kept;
    } else {
        // A start that has already been overwritten moves up to the oldest frame held. With 1000
        // frames, all still held, start 900 and count 500 write 100 frames.
        first = static_cast<uint64_t>(start) > total - kept ? static_cast<uint64_t>(start) : total - kept;
        if (first >= total) return -1;
        const uint64_t avail = total - first;
        n = count >= 1 && count <= avail ? count : avail;
        if (n > kAudioTapFrames) n = kAudioTapFrames;
    }
    std::FILE* f = open_out(path);
    if (!f) return -1;
    const uint32_t rate = t.rate.load(std::memory_order_relaxed);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, plus 4 per frame.
    put_le(h + 4, static_cast<uint32_t>(4 * n + 36), 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    // Format 1 is uncompressed PCM, with two channels of 16 bits, hence 4 bytes per frame and rate
    // * 4 bytes per second.
    put_le(h + 20, 1, 2);
    put_le(h + 22, 2, 2);
    put_le(h + 24, rate, 4);
    put_le(h + 28, rate * 4, 4);
    put_le(h + 32, 4, 2);
    put_le(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, static_cast<uint32_t>(4 * n), 4);
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    // Static to keep 64 KB off the stack; it is shared between calls, so two dumps must not run at
    // once.
    static uint8_t chunk[64 * 1024];
    for (uint64_t done = 0; ok && done < n;) {
        const uint64_t take = n - done < sizeof chunk / 4 ? n - done : sizeof chunk / 4;
        for (uint64_t k = 0; k < take; ++k) put_le(chunk + 4 * k, load(t.ring[(first + done + k) % kAudioTapFrames]), 4);
        ok = std::fwrite(chunk, 4, take, f) == take;
        done += take;
    }
    // Buffered data may fail to reach the disk only at the close, so its result counts too.
    if (std::fclose(f) != 0) ok = false;
    return ok ? static_cast<long long>(n) : -1;
}
