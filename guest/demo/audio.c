/* Music and sound effects on the SPU: a step sequencer run once per frame plays a four-chord
 * song on nine voices (pluck lead, bass, a three-voice pad, kick, noise hats), with reverb on
 * the lead and the pad; effects take voices 16..18. */
#include "demo.h"
#include "kv_cd.h"
#include "kv_spu.h"

/* Turns a bank of samples into music and effects by setting up and keying SPU voices. audio_init
   has to run first, since it uploads the bank and records the addresses and pitches that play()
   looks up. audio_tick then moves the gain and, every STEP_FRAMES calls, lets music_step start the
   notes of one step. audio_music just changes the gain's target, while audio_sfx keys its voices
   at once, outside the music gain. */
enum { S_SILENCE, S_PLUCK, S_BASS, S_PAD, S_KICK, S_BLIP, S_CHIME, S_WHOOSH, S_COUNT };
/* The pad takes V_PAD to V_PAD + 2, so voices 2 to 4 are occupied. MUSIC_VOICES covers 0 to 6 and
   must follow any change here. */
enum { V_LEAD = 0, V_BASS = 1, V_PAD = 2, V_KICK = 5, V_HAT = 6, V_SFX = 16 };

#define STEP_FRAMES 7
#define MUSIC_VOICES 0x7Fu

typedef struct {
    u32 address;
    u16 ref_pitch; /* the pitch word that plays middle C */
} Sample;

static Sample s_samples[S_COUNT];
static int s_step, s_step_timer;
static int s_music_on, s_music_gain; /* gain 0..256, fades towards on/off */
static int s_sfx_next;

static const u16 kSemitone[12] = {4096, 4340, 4598, 4871, 5161, 5468, 5793, 6137, 6502, 6889, 7298, 7732};
static const u8 kChords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
static const s8 kArp[16] = {0, 1, 2, 1, 2, 0, 1, 2, 0, -1, 2, 1, 0, 1, -1, 2};
static const u16 kBassSteps = 0x4141; /* steps 0, 6, 8, 14 */

/* Folds the note into one octave above middle C, then shifts by the octaves removed. Note 57
   becomes semitone 9 in octave -1: with a reference of 4096 that gives 6889 >> 1 = 3444. Results
   are capped at 0x3FFF. */
static u16 pitch_of(int sample, int note) {
    int d = note - 60, oct = 0;
    u32 p;
    while (d < 0) d += 12, oct--;
    while (d >= 12) d -= 12, oct++;
    p = (u32)s_samples[sample].ref_pitch * kSemitone[d] >> 12;
    p = oct >= 0 ? p << oct : p >> -oct;
    return (u16)(p > 0x3FFF ? 0x3FFF : p);
}

/* Applied when a note starts, so a fade is heard from note to note; sounding notes keep their
   level. */
static u16 scaled(u16 vol) { return (u16)((u32)vol * (u32)s_music_gain >> 8); }

static void play(int voice, int sample, int note, u16 adsr1, u16 adsr2, u16 left, u16 right) {
    spu_voice_setup(voice, s_samples[sample].address, adsr1, adsr2);
    spu_voice_pitch(voice, pitch_of(sample, note));
    spu_voice_volume(voice, left, right);
    spu_key_on(1u << voice);
}

void audio_init(const u8* bank) {
    const u32* w = (const u32*)bank;
    /* The sample data begins at the next multiple of 16 after the entries: 8 entries give 4 + 96 =
       100, rounded up to 112. */
    u32 count = w[0], i, head = (4 + 12 * count + 15) & ~15u, bytes = 0;
    for (i = 0; i < count && i < S_COUNT; i++) {
        const u8* e = bank + 4 + 12 * i;
        s_samples[i].address = SPU_RAM_SAMPLES + *(const u32*)e;
        s_samples[i].ref_pitch = *(const u16*)(e + 8);
    }
    for (i = 0; i < count; i++) {
        const u8* e = bank + 4 + 12 * i;
        u32 end = *(const u32*)e + *(const u32*)(e + 4);
        if (end > bytes) bytes = end;
    }
    spu_upload(SPU_RAM_SAMPLES, bank + head, (bytes + 63) & ~63u);
    spu_set_reverb_voices(1u << V_LEAD | 7u << V_PAD | 1u << (V_SFX + 1));
    /* The hat voice plays the noise generator; its sample only keeps it running. */
    spu_voice_setup(V_HAT, s_samples[S_SILENCE].address, 0x0070, 0xC828);
    spu_set_noise_voices(1u << V_HAT, 0x3C);
}

/* Step 42 is bar 2, step 10: the lead plays 55 + 12 + 12 = 79 and the hat sounds. A -1 in kArp is
   a rest. */
static void music_step(void) {
    int bar = (s_step >> 4) & 3, st = s_step & 15, k;
    const u8* chord = kChords[bar];
    if (st == 0)
        for (k = 0; k < 3; k++) play(V_PAD + k, S_PAD, chord[k] + 12, 0xB3FF, 0x1F2F, scaled(0x0900), scaled(0x0B00));
    if (kBassSteps >> st & 1) play(V_BASS, S_BASS, chord[0] - 12, 0x00C8, 0x1F08, scaled(0x2000), scaled(0x2000));
    if (kArp[st] >= 0)
        play(V_LEAD, S_PLUCK, chord[(int)kArp[st]] + 12 + (st >= 8 ? 12 : 0), 0x00A0, 0xCE2C, scaled(0x1000),
             scaled(0x1C00));
    if (st == 0 || st == 8) play(V_KICK, S_KICK, 60, 0x000F, 0x1F2A, scaled(0x2C00), scaled(0x2C00));
    if ((st & 3) == 2) {
        spu_voice_volume(V_HAT, scaled(0x0700), scaled(0x0500));
        spu_key_on(1u << V_HAT);
    }
}

void audio_tick(void) {
    int want = s_music_on ? 256 : 0;
    /* Fading in takes 32 frames, fading out 64. An overshoot from 252 to 260 is brought back to
       256 by the next line. */
    if (s_music_gain < want) s_music_gain += 8;
    if (s_music_gain > want) s_music_gain -= 4;
    if (s_music_gain == 0) {
        if (!s_music_on && s_step) {
            spu_key_off(MUSIC_VOICES);
            s_step = 0;
        }
        return;
    }
    if (--s_step_timer <= 0) {
        s_step_timer = STEP_FRAMES;
        music_step();
        s_step++;
    }
}

void audio_music(int on) {
    s_music_on = on;
    if (on && s_music_gain == 0) s_step_timer = 0;
}

/* which indexes the tables unchecked and must be 0 to 2. A fourth effect reuses the first one's
   voice. */
void audio_sfx(int which) {
    static const u8 kSample[3] = {S_BLIP, S_CHIME, S_WHOOSH};
    static const u8 kNote[3] = {60, 72, 60};
    int v = V_SFX + s_sfx_next;
    s_sfx_next = (s_sfx_next + 1) % 3;
    play(v, kSample[which], kNote[which], 0x000F, 0x1F2A, 0x2400, 0x2400);
}

void audio_cd_input(int on) {
    cd_set_volume(on ? 0x80 : 0, on ? 0x80 : 0);
    spu_cd_input(on, 0x3000);
}
