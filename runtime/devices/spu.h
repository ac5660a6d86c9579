#pragma once
#include <cstdint>

// One 44,100 Hz output frame: left, then right.
struct StereoFrame {
    int16_t left;
    int16_t right;
};

// SPU 0x1F801C00-0x1F801FFF.
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read();  // SPUCNT

// DMA channel 4.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();

// CD audio input (XA-ADPCM and CD-DA from the CD-ROM controller).
void spu_cd_audio_push(const StereoFrame* frames, int count);
void spu_cd_audio_reset();
