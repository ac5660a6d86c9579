#pragma once
// A fixed ring of the newest N records and the count of records ever written: the diagnostics
// rings of the devices and the core. Record number s lives in slot s % N (a mask when N is a power
// of two), so readers that know a record's number find it while it is among the newest N.
// An aggregate of the array and the count: a global ring is zero-initialised with no constructor
// and costs what the hand-written array and counter did. TraceRingOnUse holds a pointer instead of
// the array, for rings too large to reserve in every run: the owner maps zeroed storage with
// map() before its first record. Slots are mapped a stretch ahead of the writer as the ring first
// fills, not a page fault at a time.
#include "core/host_pages.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <class T, std::size_t N, class Seq = uint64_t, class Slots = T[N]>
struct TraceRing {
    static_assert(N > 0);
    static constexpr std::size_t kSize = N;
    static constexpr bool kOnUse = std::is_pointer_v<Slots>;

    Slots slots;
    Seq seq;     // records written so far
    Seq mapped;  // slots below this one are mapped

    static constexpr std::size_t kStretch = std::max<std::size_t>(1, 65536 / sizeof(T));

    // Storage on first use: maps N zeroed records with `alloc` unless mapped already; false when
    // memory is short (the ring stays empty).
    bool map(void* (*alloc)(std::size_t bytes))
        requires kOnUse
    {
        if (!slots) {
            slots = static_cast<T*>(alloc(sizeof(T) * N));
            mapped = 0;
        }
        return slots != nullptr;
    }

    // The slot of the next record; the caller fills it.
    T& next() {
        if (seq >= mapped) [[unlikely]]
            map_ahead();
        return slots[seq++ % N];
    }
    void push(const T& v) { next() = v; }
    T& at(Seq s) { return slots[s % N]; }
    const T& at(Seq s) const { return slots[s % N]; }
    // The newest record (the ring must not be empty).
    T& newest() { return at(seq - 1); }
    // Records still held, and the number of the oldest of them.
    Seq held() const { return seq < Seq(N) ? seq : Seq(N); }
    Seq oldest() const { return seq - held(); }
    // Copies the newest min(count, held) records oldest first; returns how many.
    uint32_t copy_newest(T* out, uint32_t count) const {
        if (!out) return 0;
        const Seq n = std::min<Seq>(held(), count);
        for (Seq i = 0; i < n; ++i) out[i] = at(seq - n + i);
        return static_cast<uint32_t>(n);
    }
    // Empties the ring; only slots written since the last clear can be non-zero.
    void clear() {
        bool stored = true;  // storage on first use that was never mapped was never written
        if constexpr (kOnUse) stored = slots != nullptr;
        if (stored) std::memset(static_cast<void*>(slots), 0, sizeof(T) * static_cast<std::size_t>(held()));
        seq = 0;
    }
    // Once the writer has gone round, every slot is mapped.
    void map_ahead() {
        if (seq >= Seq(N)) {
            mapped = static_cast<Seq>(~Seq(0));
            return;
        }
        const Seq end = std::min<Seq>(Seq(N), seq + Seq(kStretch));
        host_pages_populate(&slots[seq], sizeof(T) * static_cast<std::size_t>(end - seq));
        mapped = end;
    }
    T* data() { return slots; }
    const T* data() const { return slots; }
};

template <class T, std::size_t N, class Seq = uint64_t>
using TraceRingOnUse = TraceRing<T, N, Seq, T*>;
