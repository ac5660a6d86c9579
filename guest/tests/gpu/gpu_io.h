/* GPU and DMA channel 2 registers used by the GPU test programs. */
#ifndef GPU_IO_H
#define GPU_IO_H

#include <stdint.h>

#include "guest_asm.h"

#define GP0 (*(volatile uint32_t*)0x1F801810)
#define GPUREAD (*(volatile uint32_t*)0x1F801810)
#define GP1 (*(volatile uint32_t*)0x1F801814)
#define GPUSTAT (*(volatile uint32_t*)0x1F801814)
#define D2_MADR (*(volatile uint32_t*)0x1F8010A0)
#define D2_BCR (*(volatile uint32_t*)0x1F8010A4)
#define D2_CHCR (*(volatile uint32_t*)0x1F8010A8)
#define DPCR (*(volatile uint32_t*)0x1F8010F0)
#define RESULT ((volatile uint32_t*)GUEST_RESULT_ADDR)

#endif
