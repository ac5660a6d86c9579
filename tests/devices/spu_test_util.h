/*
 * Drives the SPU through its registers the way a program would and reads the results back as plain
 * values. A test normally calls fresh, uploads blocks, sets up voices, keys them on and renders;
 * the state, event and RAM readers then show what happened. All helpers act on one SPU shared by
 * the whole process, so state survives from call to call until fresh starts over. Addresses are
 * byte addresses in sound RAM, which the upload and voice helpers convert to the registers' 8-byte
 * units.
 */
#pragma once
// Register-script helpers for the SPU tests.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/spu.h"
#include "fakes/spu_fakes.h"

namespace spu_test {

// Register addresses.
constexpr uint32_t kMainVolL = 0x1F801D80, kMainVolR = 0x1F801D82;
constexpr uint32_t kRevVolL = 0x1F801D84, kRevVolR = 0x1F801D86;
// Each pair splits the voices: bits 0 to 15 of the low register are voices 0 to 15, bits 0 to 7 of
// the high one are voices 16 to 23.
constexpr uint32_t kKeyOn = 0x1F801D88, kKeyOnHi = 0x1F801D8A, kKeyOff = 0x1F801D8C, kKeyOffHi = 0x1F801D8E;
constexpr uint32_t kNoiseOn = 0x1F801D94, kReverbOn = 0x1F801D98, kReverbOnHi = 0x1F801D9A;
constexpr uint32_t kEndx = 0x1F801D9C, kEndxHi = 0x1F801D9E;
constexpr uint32_t kRevBase = 0x1F801DA2, kIrqAddr = 0x1F801DA4, kXferAddr = 0x1F801DA6, kFifo = 0x1F801DA8;
constexpr uint32_t kSpucnt = 0x1F801DAA, kSpustat = 0x1F801DAE;
constexpr uint32_t kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2, kCurMainL = 0x1F801DB8, kCurMainR = 0x1F801DBA;
constexpr uint32_t kRevRegs = 0x1F801DC0;  // dAPF1 .. vRIN, 32 registers

// Voice register offsets.
constexpr uint32_t kVolL = 0, kVolR = 2, kPitch = 4, kStart = 6, kAdsr1 = 8, kAdsr2 = 0xA, kAdsrLevel = 0xC,
                   kRepeat = 0xE;
inline uint32_t voice_reg(int v, uint32_t off) { return 0x1F801C00 + 16 * uint32_t(v) + off; }
inline void vw(int v, uint32_t off, uint16_t value) { spu_write(voice_reg(v, off), value); }
inline uint16_t vr(int v, uint32_t off) { return spu_read(voice_reg(v, off)); }

// SPUCNT bits.
constexpr uint16_t kEnable = 0x8000, kReverbWrite = 0x80, kIrqEnable = 0x40, kCdReverb = 0x04, kCdAudio = 0x01;

// Envelope that reaches 0x7FFF in three frames and holds it (attack linear rate 0, sustain level
// 15, sustain rate 0x7F).
constexpr uint16_t kAdsr1Hold = 0x00FF, kAdsr2Hold = 0x1FC0;

using Block = std::array<uint8_t, 16>;

// A block from a header, flags and 28 nibbles (-8..7).
inline Block make_block(uint8_t header, uint8_t flags, const std::array<int, 28>& nib) {
    // Must start zeroed, because the nibbles are ORed in.
    Block b{};
    b[0] = header;
    b[1] = flags;
    // Even samples take the low half of a byte and odd ones the high half: sample 5 goes to the
    // high half of byte 4. The mask turns -3 into 0xD.
    for (int i = 0; i < 28; ++i) b[2 + i / 2] |= uint8_t((nib[i] & 0xF) << ((i & 1) * 4));
    return b;
}
inline Block flat_block(uint8_t header, uint8_t flags, int nibble) {
    std::array<int, 28> n;
    n.fill(nibble);
    return make_block(header, flags, n);
}

// Fresh SPU: enabled, fixed main volume 0x3FFF on both sides.
inline void fresh(uint16_t spucnt = kEnable) {
    spu_init();
    fake_spu_reset();
    spu_write(kMainVolL, 0x3FFF);
    spu_write(kMainVolR, 0x3FFF);
    // The argument replaces the default as a whole, so a caller passing its own bits has to
    // include kEnable.
    spu_write(kSpucnt, spucnt);
}

// The address should be a multiple of 8, as the division drops the rest. Data goes out as
// little-endian halfwords, and an odd last byte is not sent.
inline void fifo_upload(uint32_t address, const void* data, size_t bytes) {
    spu_write(kXferAddr, static_cast<uint16_t>(address / 8));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i + 1 < bytes; i += 2) spu_write(kFifo, uint16_t(p[i] | p[i + 1] << 8));
}
// Same as fifo_upload but in 32-bit words, so up to three trailing bytes are not sent.
inline void dma_upload(uint32_t address, const void* data, size_t bytes) {
    spu_write(kXferAddr, static_cast<uint16_t>(address / 8));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i + 3 < bytes; i += 4)
        spu_dma_write(uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24);
}
inline void upload_blocks(uint32_t address, const std::vector<Block>& blocks) {
    fifo_upload(address, blocks.data(), blocks.size() * 16);
}

// Voice v plays from byte address `start` with a fixed volume and the holding envelope.
inline void setup_voice(int v, uint32_t start, uint16_t pitch = 0x1000, uint16_t vol = 0x3FFF) {
    vw(v, kVolL, vol);
    vw(v, kVolR, vol);
    vw(v, kPitch, pitch);
    // The SPU masks the start to 16 bytes, so 0x1008 would play from 0x1000.
    vw(v, kStart, static_cast<uint16_t>(start / 8));
    vw(v, kAdsr1, kAdsr1Hold);
    vw(v, kAdsr2, kAdsr2Hold);
}
inline void key_on(int v) {
    // Voice 20, for example, is bit 4 of the high register.
    if (v < 16) spu_write(kKeyOn, uint16_t(1u << v));
    else spu_write(kKeyOnHi, uint16_t(1u << (v - 16)));
}
inline void key_off(int v) {
    if (v < 16) spu_write(kKeyOff, uint16_t(1u << v));
    else spu_write(kKeyOffHi, uint16_t(1u << (v - 16)));
}

inline std::vector<StereoFrame> render(int frames) {
    // A negative count gives an empty vector instead of a huge size, while spu_render still
    // receives the count unchanged.
    std::vector<StereoFrame> out(size_t(frames > 0 ? frames : 0));
    spu_render(out.data(), frames);
    return out;
}

inline int16_t ram16(uint32_t address) {
    int16_t v;
    // No bounds check: the address must be at most 0x7FFFE.
    std::memcpy(&v, spu_get_ram_ptr() + address, 2);
    return v;
}

inline SpuVoiceState voice_state(int v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    return s;
}
inline SpuGlobalState global_state() {
    SpuGlobalState s;
    spu_get_global_state(&s);
    return s;
}

inline std::vector<SpuEvent> events() {
    std::vector<SpuEvent> e(size_t(spu_event_total() < 4096 ? spu_event_total() : 4096));
    // Shrinks the vector to the number of events actually delivered.
    e.resize(spu_event_get(e.data(), uint32_t(e.size())));
    return e;
}

// The Python interpreter behind the configured one (a version-manager shim costs seconds per start).
inline const std::string& python_exe() {
    // The lambda runs on the first call only, so the process is started once and later calls reuse
    // the path.
    static const std::string exe = [] {
        std::string path = KESTROVAN_PYTHON;
        const std::string cmd = path + " -c \"import sys; print(sys.executable)\"";
        // If the command cannot be started or prints nothing, the configured path stays in use.
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            // fgets keeps the line ending, which has to go before the text can serve as a path.
            if (std::fgets(buf, sizeof buf, p)) {
                std::string s(buf);
                while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
                if (!s.empty()) path = s;
            }
            pclose(p);
        }
        return path;
    }();
    return exe;
}

}  // namespace spu_test
