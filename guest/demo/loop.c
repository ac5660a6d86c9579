/* The demo's intro and scene played round after round, for runs that watch the host over a
 * long session (its memory). The disc's ROUNDS.TXT holds the number of rounds (decimal, 32
 * when absent: about half an hour of game time); then the run ends as the demo's does. */
#include "demo.h"
#include "kv_bios.h"
#include "kv_cd.h"
#include "kv_gte.h"
#include "kv_mdec.h"
#include "kv_spu.h"

u8 g_assets[40 * 1024];

static const char* const kTextures[] = {"FONT", "HINT", "GROUND", "CRATE", "SPARK", "WATER"}; /* as main.c */

static u32 rounds_wanted(void) {
    char text[12] = {0};
    u32 n = 0, i;
    if (disc_read_file("cdrom:\\ROUNDS.TXT;1", text, sizeof text - 1) <= 0) return 32;
    for (i = 0; text[i] >= '0' && text[i] <= '9'; i++) n = n * 10 + (u32)(text[i] - '0');
    return n ? n : 32;
}

int main(void) {
    const u8* e;
    u32 size, i, round, rounds;
    int lba;

    sys_init();
    gpu_init();
    gpu_fill(0, 0, SCREEN_W, SCREEN_H * 2, 0);
    gte_init();
    spu_init();
    if (disc_read_file("cdrom:\\DATA\\ASSETS.BIN;1", g_assets, sizeof g_assets) <= 0) return 1;
    for (i = 0; i < ARRAY_COUNT(kTextures); i++)
        if ((e = pack_find(g_assets, kTextures[i], 0)) != 0) tim_upload(e);
    if ((e = pack_find(g_assets, "MDECTAB", &size)) != 0) {
        mdec_reset();
        for (i = 0; i < size / 4; i++) {
            while (MDEC_STAT & 0x40000000u) {
            }
            MDEC_CMD = ((const u32*)e)[i];
        }
    }
    if ((e = pack_find(g_assets, "SPUBANK", 0)) != 0) audio_init(e);
    lba = CdGetLbn("cdrom:\\MOVIE\\INTRO.STR;1");
    rounds = rounds_wanted();
    cd_init();
    for (round = 1; round <= rounds; round++) {
        printf("KVLOOP: round %u of %u\n", round, rounds);
        if (lba > 0) intro_play((u32)lba);
        scene_run();
        spu_key_off(0xFFFFFF);
    }
    cd_release();
    StopPad();
    printf("KVLOOP: end\n");
    return 0;
}
