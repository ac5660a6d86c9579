#pragma once
// R3000A operations that the interpreter and the recompiled code both perform: one definition of
// their results and latencies, inline so that either path compiles to the same few instructions.
// Forced inline (core/force_inline.h).
#include <cstdint>

#include "core/force_inline.h"

struct MipsHiLo {
    uint32_t hi, lo;
};

// A 16-bit immediate or half-word, sign-extended.
KV_FORCE_INLINE uint32_t sext16(uint32_t v) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
}

// ---- latencies (cycles until HI/LO are ready) ----

inline constexpr uint32_t kMipsDivLatency = 37;  // DIV, DIVU
// MULT/MULTU by the leading zero count of rs (sign bits folded away for MULT): 14, 10 or 7.
inline constexpr uint8_t kMipsMultLatency[24] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14,
                                                 10, 10, 10, 10, 10, 10, 10, 10, 10, 7,  7,  7};

KV_FORCE_INLINE uint32_t mips_mult_latency_s(uint32_t rs) {
    const uint32_t m = rs ^ static_cast<uint32_t>(static_cast<int32_t>(rs) >> 31);
    return kMipsMultLatency[__builtin_clz(m | 0x400)];
}
KV_FORCE_INLINE uint32_t mips_mult_latency_u(uint32_t rs) { return kMipsMultLatency[__builtin_clz(rs | 0x400)]; }

// ---- multiply and divide ----

KV_FORCE_INLINE MipsHiLo mips_mult(uint32_t rs, uint32_t rt) {
    const int64_t p = static_cast<int64_t>(static_cast<int32_t>(rs)) * static_cast<int32_t>(rt);
    return {static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32), static_cast<uint32_t>(p)};
}

KV_FORCE_INLINE MipsHiLo mips_multu(uint32_t rs, uint32_t rt) {
    const uint64_t p = static_cast<uint64_t>(rs) * rt;
    return {static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p)};
}

// Division by zero gives LO all ones (1 for a negative dividend) and HI the dividend;
// 0x80000000 / -1 gives LO 0x80000000, HI 0.
KV_FORCE_INLINE MipsHiLo mips_div(uint32_t rs, uint32_t rt) {
    const int32_t n = static_cast<int32_t>(rs), d = static_cast<int32_t>(rt);
    if (d == 0) return {rs, n < 0 ? 1u : 0xFFFFFFFFu};
    if (rs == 0x80000000u && rt == 0xFFFFFFFFu) return {0, 0x80000000u};
    return {static_cast<uint32_t>(n % d), static_cast<uint32_t>(n / d)};
}

KV_FORCE_INLINE MipsHiLo mips_divu(uint32_t rs, uint32_t rt) {
    if (rt == 0) return {rs, 0xFFFFFFFFu};
    return {rs % rt, rs / rt};
}

// ---- trapping add and subtract: true when the signed result overflows (the register is left alone) ----

KV_FORCE_INLINE bool mips_add_overflows(uint32_t a, uint32_t b, uint32_t* sum) {
    int32_t s;
    const bool o = __builtin_add_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &s);
    *sum = static_cast<uint32_t>(s);
    return o;
}

KV_FORCE_INLINE bool mips_sub_overflows(uint32_t a, uint32_t b, uint32_t* diff) {
    int32_t s;
    const bool o = __builtin_sub_overflow(static_cast<int32_t>(a), static_cast<int32_t>(b), &s);
    *diff = static_cast<uint32_t>(s);
    return o;
}

// ---- unaligned loads and stores: merges of the aligned word at addr & ~3 (little-endian) ----

// LWL: the word's low bytes into the register's high bytes.
KV_FORCE_INLINE uint32_t mips_lwl(uint32_t reg, uint32_t word, uint32_t addr) {
    const uint32_t sh = (3u - (addr & 3u)) * 8u;
    return (reg & ~(0xFFFFFFFFu << sh)) | (word << sh);
}

// LWR: the word's high bytes into the register's low bytes.
KV_FORCE_INLINE uint32_t mips_lwr(uint32_t reg, uint32_t word, uint32_t addr) {
    const uint32_t sh = (addr & 3u) * 8u;
    return (reg & ~(0xFFFFFFFFu >> sh)) | (word >> sh);
}

// SWL: the register's high bytes into the word's low bytes; returns the word to store.
KV_FORCE_INLINE uint32_t mips_swl(uint32_t word, uint32_t reg, uint32_t addr) {
    const uint32_t sh = (3u - (addr & 3u)) * 8u;
    return (word & ~(0xFFFFFFFFu >> sh)) | (reg >> sh);
}

// SWR: the register's low bytes into the word's high bytes; returns the word to store.
KV_FORCE_INLINE uint32_t mips_swr(uint32_t word, uint32_t reg, uint32_t addr) {
    const uint32_t sh = (addr & 3u) * 8u;
    return (word & ~(0xFFFFFFFFu << sh)) | (reg << sh);
}

// ---- the status register's mode stack: (KU, IE) pairs, current in bits 1:0, previous 3:2, old 5:4 ----

// Exception entry: the stack pushed by one pair; the new current pair is kernel mode, interrupts off.
KV_FORCE_INLINE uint32_t mips_sr_exception_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3C); }
// RFE: the stack popped by one pair; the old pair stays where it is.
KV_FORCE_INLINE uint32_t mips_sr_rfe_pop(uint32_t sr) { return (sr & ~0xFu) | ((sr >> 2) & 0xF); }
// A thread context's saved status put back (the kernel's return from its exception frame): popped
// like RFE, with the old pair cleared.
KV_FORCE_INLINE uint32_t mips_sr_context_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0F); }
