/* SPU set-up. Registers are 16 bits wide and written one at a time. */
#include "kv_spu.h"

/* Drives the SPU through its registers: spu_init brings it up, spu_upload copies samples into its
   RAM by DMA, and small setters shape and start voices. The control register is changed through
   set_ctrl, which records the value in s_ctrl so that later changes can keep the other bits. Call
   spu_init first, and upload a sample before keying on a voice that plays it. */
#define CTRL_ENABLE 0x8000
#define CTRL_UNMUTE 0x4000
#define CTRL_REVERB 0x0080
#define CTRL_XFER_MASK 0x0030
#define CTRL_XFER_DMA_WRITE 0x0020
#define CTRL_CD_REVERB 0x0004
#define CTRL_CD_AUDIO 0x0001

/* A small room: delays in units of 8 bytes inside a 16 KiB work area, gains in 1.15. */
static const u16 kReverbRoom[32] = {
    0x00E3, 0x00A9, 0x6000, 0x5000, 0xB800, 0x4000, 0xC400, 0xB000, /* dAPF1..vWALL */
    0x5000, 0x4C00, 0x06F1, 0x05A7, 0x0653, 0x0521, 0x05C9, 0x049B, /* vAPF1..mRCOMB2 */
    0x05A5, 0x0469, 0x0611, 0x04D7, 0x0545, 0x0411, 0x04B1, 0x038F, /* dLSAME..mRCOMB4 */
    0x04D5, 0x060F, 0x0355, 0x02D9, 0x01EB, 0x0167, 0x6000, 0x6000, /* dLDIFF..vRIN */
};

static u16 s_ctrl;

static void set_ctrl(u16 v) {
    s_ctrl = v;
    SPU_CTRL = v;
    /* The status register repeats the low six control bits only after the SPU has taken them over,
       so callers can rely on the new mode. */
    while ((SPU_STAT & 0x3F) != (v & 0x3F)) {
    }
}

void spu_init(void) {
    int v;
    dma_enable(DMA_SPU);
    set_ctrl(0);
    SPU_MAIN_VOL_L = 0;
    SPU_MAIN_VOL_R = 0;
    /* 24 voices: 16 bits in the low register and 8 in the high one. */
    SPU_KEY_OFF_LO = 0xFFFF;
    SPU_KEY_OFF_HI = 0x00FF;
    SPU_REVERB_VOL_L = 0;
    SPU_REVERB_VOL_R = 0;
    SPU_PITCH_MOD_LO = 0;
    SPU_NOISE_LO = 0;
    SPU_NOISE_HI = 0;
    SPU_REVERB_ON_LO = 0;
    SPU_REVERB_ON_HI = 0;
    SPU_CD_VOL_L = 0;
    SPU_CD_VOL_R = 0;
    for (v = 0; v < SPU_VOICES; v++) {
        SPU_VOICE_VOL_L(v) = 0;
        SPU_VOICE_VOL_R(v) = 0;
        SPU_VOICE_PITCH(v) = 0x1000;
        SPU_VOICE_START(v) = SPU_RAM_SAMPLES >> 3;
    }
    /* The work area and delays are set before reverb is enabled, because the running reverb writes
       into that area. Volumes rise last, so the set-up is not heard. */
    SPU_REVERB_BASE = SPU_REVERB_AREA >> 3;
    for (v = 0; v < 32; v++) SPU_REVERB_REG(v) = kReverbRoom[v];
    set_ctrl(CTRL_ENABLE | CTRL_UNMUTE | CTRL_REVERB);
    SPU_MAIN_VOL_L = 0x3FFF;
    SPU_MAIN_VOL_R = 0x3FFF;
    SPU_REVERB_VOL_L = 0x2400;
    SPU_REVERB_VOL_R = 0x2400;
}

/* bytes must be a multiple of 64, as a remainder is not sent, and address a multiple of 8. Returns
   when the data is in SPU RAM. */
void spu_upload(u32 address, const void* data, u32 bytes) {
    set_ctrl(s_ctrl & ~CTRL_XFER_MASK);
    SPU_TRANSFER_CTRL = 0x0004; /* normal transfer */
    SPU_TRANSFER_ADDR = (u16)(address >> 3);
    set_ctrl((s_ctrl & ~CTRL_XFER_MASK) | CTRL_XFER_DMA_WRITE);
    DMA_MADR(DMA_SPU) = (u32)data & 0xFFFFFF;
    /* 4096 bytes make 64 blocks. */
    DMA_BCR(DMA_SPU) = (bytes / 64) << 16 | 16; /* blocks of 16 words */
    DMA_CHCR(DMA_SPU) = 0x01000201;             /* from RAM, blocks, start */
    dma_wait(DMA_SPU);
    /* The SPU may still be writing its last data after the DMA has finished; stopping the transfer
       mode earlier could lose it. */
    while (SPU_STAT & 0x0400) {
    }
    set_ctrl(s_ctrl & ~CTRL_XFER_MASK);
}

void spu_voice_setup(int v, u32 address, u16 adsr1, u16 adsr2) {
    SPU_VOICE_START(v) = (u16)(address >> 3);
    SPU_VOICE_ADSR1(v) = adsr1;
    SPU_VOICE_ADSR2(v) = adsr2;
}

void spu_voice_volume(int v, u16 left, u16 right) {
    SPU_VOICE_VOL_L(v) = left;
    SPU_VOICE_VOL_R(v) = right;
}

void spu_voice_pitch(int v, u16 pitch) { SPU_VOICE_PITCH(v) = pitch; }

void spu_key_on(u32 mask) {
    SPU_KEY_ON_LO = (u16)mask;
    SPU_KEY_ON_HI = (u16)(mask >> 16);
}

void spu_key_off(u32 mask) {
    SPU_KEY_OFF_LO = (u16)mask;
    SPU_KEY_OFF_HI = (u16)(mask >> 16);
}

void spu_set_reverb_voices(u32 mask) {
    SPU_REVERB_ON_LO = (u16)mask;
    SPU_REVERB_ON_HI = (u16)(mask >> 16);
}

/* clock: the noise generator's shift and step as SPUCNT bits 13..8 hold them. */
void spu_set_noise_voices(u32 mask, int clock) {
    /* Replaces only the six clock bits and sets the rate before any voice switches to noise. */
    set_ctrl((u16)((s_ctrl & ~0x3F00) | ((clock & 0x3F) << 8)));
    SPU_NOISE_LO = (u16)mask;
    SPU_NOISE_HI = (u16)(mask >> 16);
}

void spu_cd_input(int on, u16 volume) {
    /* Off sets the volume to zero whatever was passed, then clears both CD bits. */
    SPU_CD_VOL_L = on ? volume : 0;
    SPU_CD_VOL_R = on ? volume : 0;
    set_ctrl(on ? s_ctrl | CTRL_CD_AUDIO | CTRL_CD_REVERB : s_ctrl & ~(CTRL_CD_AUDIO | CTRL_CD_REVERB));
}
