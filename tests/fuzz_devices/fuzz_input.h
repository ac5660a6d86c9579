#pragma once
// Operands taken one by one from a fuzzer's input; zeros once it runs out.
#include <cstddef>
#include <cstdint>

struct FuzzInput {
    const uint8_t* p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
};
