/* The demo's script: assets from the disc, the intro movie, the 3D scene; then the end. */
#include "demo.h"
#include "kv_bios.h"
#include "kv_cd.h"
#include "kv_gte.h"
#include "kv_mdec.h"
#include "kv_spu.h"

u8 g_assets[40 * 1024];

static const char* const kTextures[] = {"FONT", "HINT", "GROUND", "CRATE", "SPARK", "WATER"};

/* Quantisation and IDCT tables go in by CPU writes; frames later by DMA. */
static void mdec_tables(const u32* words, u32 count) {
    u32 i;
    mdec_reset();
    for (i = 0; i < count; i++) {
        while (MDEC_STAT & 0x40000000u) {
        }
        MDEC_CMD = words[i];
    }
}

int main(void) {
    const u8* e;
    u32 size, i;
    int lba;

    printf("KVDEMO: start\n");
    sys_init();
    gpu_init();
    gpu_fill(0, 0, SCREEN_W, SCREEN_H * 2, 0);
    gte_init();
    spu_init();

    if (disc_read_file("cdrom:\\DATA\\ASSETS.BIN;1", g_assets, sizeof g_assets) <= 0) {
        printf("KVDEMO: DATA\\ASSETS.BIN could not be read\n");
        return 1;
    }
    for (i = 0; i < ARRAY_COUNT(kTextures); i++)
        if ((e = pack_find(g_assets, kTextures[i], 0)) != 0) tim_upload(e);
    if ((e = pack_find(g_assets, "MDECTAB", &size)) != 0) mdec_tables((const u32*)e, size / 4);
    if ((e = pack_find(g_assets, "SPUBANK", 0)) != 0) audio_init(e);
    lba = CdGetLbn("cdrom:\\MOVIE\\INTRO.STR;1");
    printf("KVDEMO: assets in, movie at sector %d\n", lba);

    cd_init();
    if (lba > 0) intro_play((u32)lba);
    printf("KVDEMO: intro done\n");
    scene_run();

    spu_key_off(0xFFFFFF);
    cd_release();
    StopPad();
    printf("KVDEMO: end\n");
    return 0;
}
