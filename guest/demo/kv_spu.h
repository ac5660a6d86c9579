/* SPU: sound RAM uploads by DMA channel 4, voices, reverb and the CD audio input. */
#ifndef KV_SPU_H
#define KV_SPU_H

#include "kv_hw.h"

#define SPU_VOICES 24
#define SPU_RAM_SAMPLES 0x1000 /* below: the capture buffers */
#define SPU_REVERB_AREA 0x7C000

void spu_init(void);
void spu_upload(u32 address, const void* data, u32 bytes); /* bytes: a multiple of 64 */
void spu_voice_setup(int v, u32 address, u16 adsr1, u16 adsr2);
void spu_voice_volume(int v, u16 left, u16 right);
void spu_voice_pitch(int v, u16 pitch);
void spu_key_on(u32 mask);
void spu_key_off(u32 mask);
void spu_set_reverb_voices(u32 mask);
void spu_set_noise_voices(u32 mask, int clock);
void spu_cd_input(int on, u16 volume);

#endif
