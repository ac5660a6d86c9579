#pragma once
// The machine summarised as CRC-32 digests per part of its state, and combined digests over
// those: two runs are compared without comparing megabytes. Each digest is the CRC-32 of the
// named items laid end to end, little-endian; device images are their snapshot bytes.
#include <cstdint>

struct CPUState;

struct CoreDigestParts {
    uint32_t cpu;    // r[32], pc, hi, lo, SR, Cause, EPC, GTE data[32], GTE control[32]
    uint32_t clk;    // u64 cycle count, I_STAT, I_MASK, cycles since vblank, 1024 icache tags
    uint32_t tim;    // the root counters as their 48-byte snapshot
    uint32_t ram;    // 2 MiB RAM
    uint32_t dirty;  // dirty-RAM bitmap words
    uint32_t core;   // the five above as u32
};

struct SioDigestParts {
    uint32_t sioR, sioP, sioM, sioT, rest;  // SIO snapshot cut at its section ends
};

void netplay_core_digest_parts(CPUState* cpu, CoreDigestParts* out);
uint32_t netplay_core_digest(CPUState* cpu);
uint32_t netplay_cdrom_digest();
uint32_t netplay_av_digest();
uint32_t netplay_spu_regs_digest();
uint32_t netplay_spu_digest();
uint32_t netplay_mdec_digest();
uint32_t netplay_aux_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
uint32_t netplay_sio_digest();
void netplay_sio_digest_parts(SioDigestParts* out);
uint32_t netplay_baseline_ext_digest();
uint32_t netplay_master_digest(CPUState* cpu);
