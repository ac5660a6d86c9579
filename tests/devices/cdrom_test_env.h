#pragma once
// The CD-ROM controller on its own: a settable guest clock, an interrupt recorder, a recording SPU
// CD input and a switch for "CD-ROM DMA running", plus discs made in the test.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/spu.h"

namespace cdt {

namespace fs = std::filesystem;

struct IrqRecord {
    uint64_t cycle;
    int detail;  // the interrupt code
};

extern int g_reschedules;  // times the drive told the device service its state changed
extern std::vector<IrqRecord> g_irqs;
extern std::vector<StereoFrame> g_audio;       // every frame pushed to the SPU's CD input
extern std::vector<int> g_audio_pushes;        // frame count of each push
extern int g_audio_resets;
extern int g_dma_active;                       // dma_cdrom_transfer_active()

// Clock 0, recorders empty, controller initialised with the disc (nullptr: no image).
void reset(const char* disc);
uint64_t now();
// Steps the controller the way the device scheduler does: up to its next event, at most 16,384.
void advance(uint64_t cycles);
// Advances until the flag register shows a code (or limit cycles pass); returns the code or 0.
int advance_until_flag(uint64_t limit);
// Advances until an interrupt is raised (or limit cycles pass); returns its code or 0.
int advance_to_irq(uint64_t limit);

// Registers.
constexpr uint32_t kIndex = 0x1F801800, kReg1 = 0x1F801801, kReg2 = 0x1F801802, kReg3 = 0x1F801803;
uint8_t rd(uint32_t addr);
void wr(uint32_t addr, uint8_t value);
void command(uint8_t cmd, std::vector<uint8_t> params = {});
uint8_t flag();                    // irq_flag & 7
std::vector<uint8_t> response();   // drains the response FIFO
void ack(uint8_t value = 0x1F);
struct Answer {
    int code;
    std::vector<uint8_t> bytes;
    bool operator==(const Answer&) const = default;
};
// Flag + response + acknowledge.
Answer take();
// Command, then its first answer; the second one when wait2 is set (advancing until it comes).
Answer run(uint8_t cmd, std::vector<uint8_t> params = {});
Answer second(uint64_t limit = 40000000);
std::vector<uint8_t> setloc_params(int32_t lba);

// ---- discs made in the test ----
// A data sector's user bytes: its LBA as a little-endian word, then bytes (lba * 7 + i).
uint8_t data_byte(int32_t lba, int i);
// Tone sample i (left, right) of an audio track made by tone_track.
int16_t tone_left(uint32_t frame);
int16_t tone_right(uint32_t frame);

struct TestDisc {
    fs::path cue;   // raw MODE2/2352 data track (+ audio tracks)
    fs::path iso;   // the same data sectors, 2048 bytes each
    fs::path data_bin;
    std::vector<fs::path> audio_bins;
};
// data_sectors of Mode 2 Form 1 sectors carrying their LBA; then audio_tracks tone tracks of
// audio_sectors each (each with a 150-sector pregap taken from the track file).
TestDisc make_disc(const std::string& name, uint32_t data_sectors, int audio_tracks = 0, uint32_t audio_sectors = 0);
fs::path scratch(const std::string& name);

}  // namespace cdt
