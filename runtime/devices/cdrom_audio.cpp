// CD-ROM audio: XA-ADPCM sectors met by the read stream and CD-DA tracks started by Play, both
// through the volume matrix into the SPU's CD input at 44,100 Hz.
#include <cstring>

#include "core/trace_hooks.h"
#include "devices/cdrom_state.h"
#include "disc/iso_reader_c.h"

namespace {

// Turns disc sectors into 44,100 Hz stereo frames for the SPU along two paths that share the
// volume matrix and the final push. Sectors met by the read stream are checked against mode and
// filter, decoded with a predictor history that carries from sector to sector, then resampled.
// Track playback runs on a cycle countdown instead: it plays the sectors that have come due and
// reports position or end through interrupt responses. An end that meets an unacknowledged
// interrupt is held until the flag clears.
CdromState& S = g_cdrom;

constexpr int kOutRate = 44100;
// Worst case: 4032 mono frames at 18,900 Hz become 4032 * 44100 / 18900 = 9408.
constexpr int kMaxOutFrames = 9408;
// 18 groups of 8 units of 28 samples, each sample a frame of its own in mono.
constexpr int kMaxDecodedFrames = 4032;
constexpr int kCddaFrames = 588;
constexpr int kCddaMaxCatchUp = 16;
constexpr int kSilentRun = 64;

// Prediction filter pairs.
constexpr int kK0[4] = {0, 60, 115, 98};
constexpr int kK1[4] = {0, 0, -52, -55};

StereoFrame s_decoded[kMaxDecodedFrames];
StereoFrame s_resampled[kMaxOutFrames];
StereoFrame s_cdda[kCddaFrames];
uint8_t s_cdda_raw[kRawBytes];

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Sample j of sound unit k of one 128-byte group, with its history (hist[0] most recent).
inline int16_t decode_nibble(const uint8_t* group, int k, int j, int32_t* hist) {
    const uint8_t param = group[4 + k];
    const uint8_t byte = group[16 + 4 * j + k / 2];
    const int32_t nibble = (k & 1) ? byte >> 4 : byte & 0x0F;
    // Sign-extends four bits: 0xF gives 7 - 8 = -1, 0x7 gives 15 - 8 = 7.
    int32_t x = (nibble ^ 8) - 8;
    const int range = param & 0x0F;
    // Range 0 scales by 4096; 13 to 15 leave the nibble unscaled, as 12 does.
    if (range <= 12) x *= 1 << (12 - range);
    const int f = (param >> 4) & 3;
    const int16_t s = clamp16(x + ((hist[0] * kK0[f] + hist[1] * kK1[f] + 32) >> 6));
    // The clamped output feeds the next prediction, so samples must be decoded in order, once
    // each.
    hist[1] = hist[0];
    hist[0] = s;
    return s;
}

void apply_volume(StereoFrame* frames, int count) {
    const uint8_t* v = S.decode_vol;
    // 0x80 is unity, so this matrix would change nothing.
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    const int32_t ll = v[0], lr = v[1], rl = v[2], rr = v[3];
    for (int i = 0; i < count; ++i) {
        // Both inputs are copied first, since left is overwritten before right is computed.
        const int32_t l = frames[i].left, r = frames[i].right;
        frames[i].left = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[i].right = clamp16(((r * rr) >> 7) + ((l * lr) >> 7));
    }
}

void report_silent_runs(const StereoFrame* frames, int count, int32_t lba, uint32_t tag) {
    int start = -1;
    // Runs one step past the end so that a run reaching the last frame is reported too.
    for (int i = 0; i <= count; ++i) {
        const bool silent = i < count && frames[i].left == 0 && frames[i].right == 0;
        if (silent) {
            if (start < 0) start = i;
            continue;
        }
        if (start >= 0 && i - start >= kSilentRun) {
            // The length gets 14 bits and the start the 14 above; a start below 9408 fits, leaving
            // bit 28 for the caller's tag.
            const uint32_t run = uint32_t(i - start) > 0x3FFF ? 0x3FFF : uint32_t(i - start);
            psx_trace_audio(9, uint32_t(lba), tag | run | uint32_t(start) << 14);
        }
        start = -1;
    }
}

int32_t track_limit(int track) {
    // The track ends where the next one's pregap begins, or at the end of the disc.
    if (track < iso_track_count(S.disc)) return int32_t(iso_track_pregap_lba(S.disc, track + 1));
    return int32_t(iso_sector_count(S.disc));
}

void cdda_report(int64_t track_start, int peak) {
    const int64_t lba = S.cdda_lba, a = lba + 150 < 0 ? 0 : lba + 150, f = a % 75;
    if (!(S.mode_reg & kModeReport) || S.irq_flag || f % 10) return;
    // Reports every tenth frame, alternating absolute and track-relative time. With a track
    // starting at 0, LBA 0 gives absolute 00:02:00 and LBA 10 gives relative 00:00:10 with 0x80
    // set in the seconds. Inside a pregap the distance counts down to the start.
    const int64_t d = (f / 10) % 2 == 0 ? a : (lba >= track_start ? lba - track_start : track_start - lba);
    const uint8_t r[8] = {S.stat_reg,
                          cd_bcd(S.cdda_track),
                          uint8_t(lba >= track_start ? 1 : 0),
                          cd_bcd(int(d / 4500)),
                          uint8_t(cd_bcd(int(d / 75 % 60)) | ((f / 10) % 2 ? 0x80 : 0)),
                          cd_bcd(int(d % 75)),
                          uint8_t(peak),
                          uint8_t(peak >> 8)};
    cd_arm_response(kIntDataReady, r, 8);
    cd_fire_irq();
}

void cdda_stop_with_end() {
    S.cdda_playing = 0;
    S.cdda_track = 0;
    S.cdda_delay = 0;
    S.stat_reg &= 0x7F;
    if (S.irq_flag == 0) {
        cd_arm_stat(kIntDataEnd);
        cd_fire_irq();
    } else {
        // cd_cdda_end_check raises it once the flag is clear.
        S.cdda_data_end_pending = 1;
    }
}

void play_one_cdda_sector() {
    const int32_t lba = S.cdda_lba;
    // A sector that can't be read plays as silence, so timing and position still advance.
    if (!(S.disc && lba >= 0 && iso_read_raw_sector(S.disc, uint32_t(lba), s_cdda_raw, kRawBytes)))
        std::memset(s_cdda_raw, 0, sizeof s_cdda_raw);
    int peak = 0;
    for (int i = 0; i < kCddaFrames; ++i) {
        const uint8_t* p = s_cdda_raw + i * 4;
        s_cdda[i].left = int16_t(p[0] | p[1] << 8);
        s_cdda[i].right = int16_t(p[2] | p[3] << 8);
        const int m = s_cdda[i].left < 0 ? -s_cdda[i].left : s_cdda[i].left;
        if (m > peak) peak = m;
    }
    // The negated -32768 is 32768, which would not fit the signed 16-bit range.
    if (peak > 32767) peak = 32767;
    const int64_t track_start = iso_track_start_lba(S.disc, S.cdda_track);
    cdda_report(track_start, peak);
    // Muting comes after the peak was taken and still pushes 588 frames.
    if (S.muted) std::memset(s_cdda, 0, sizeof s_cdda);
    apply_volume(s_cdda, kCddaFrames);
    spu_cd_audio_push(s_cdda, kCddaFrames);
    ++S.cdda_sectors_played;
    cd_trace('a', 0, lba, uint8_t(S.cdda_track));
    // Added, not assigned, so that lateness carries over to the next sector.
    S.cdda_delay += kCddaSectorCycles;
    ++S.cdda_lba;

    if (S.cdda_lba < track_limit(S.cdda_track)) return;
    const int next = S.cdda_track + 1;
    if ((S.mode_reg & kModeAutoPause) || next > iso_track_count(S.disc) || !iso_track_is_audio(S.disc, next))
        cdda_stop_with_end();
    else
        S.cdda_track = next;
}

}  // namespace

void cd_xa_reset() {
    S.xa_hist_l[0] = S.xa_hist_l[1] = 0;
    S.xa_hist_r[0] = S.xa_hist_r[1] = 0;
    S.xa_stream_file = S.xa_stream_channel = S.xa_stream_coding = 0xFF;
    S.xa_stream_active = 0;
}

// Unlike cdda_stop_with_end, this also drops an end still waiting to be signalled, and raises
// none.
void cd_cdda_stop() {
    S.cdda_playing = 0;
    S.cdda_track = 0;
    S.cdda_delay = 0;
    S.cdda_data_end_pending = 0;
}

void cd_audio_reset_all() {
    cd_xa_reset();
    spu_cd_audio_reset();
}

int cd_xa_decode_sector(const uint8_t* raw, bool stereo, StereoFrame* out) {
    int n = 0;
    for (int g = 0; g < 18; ++g) {
        // Skips 24 bytes: sync 12, header 4, subheader 8.
        const uint8_t* group = raw + 24 + g * 128;
        if (stereo) {
            // Even units hold left and the odd ones after them right, giving 2016 frames against
            // 4032 in mono.
            for (int u = 0; u < 8; u += 2)
                for (int j = 0; j < 28; ++j, ++n) {
                    out[n].left = decode_nibble(group, u, j, S.xa_hist_l);
                    out[n].right = decode_nibble(group, u + 1, j, S.xa_hist_r);
                }
        } else {
            for (int u = 0; u < 8; ++u)
                for (int j = 0; j < 28; ++j, ++n) out[n].left = out[n].right = decode_nibble(group, u, j, S.xa_hist_l);
        }
    }
    // Keeps both histories equal after mono, which decodes through the left one alone.
    if (!stereo) {
        S.xa_hist_r[0] = S.xa_hist_l[0];
        S.xa_hist_r[1] = S.xa_hist_l[1];
    }
    return n;
}

// Linear interpolation with e as the phase in 1/44100 steps. 2016 frames at 37,800 Hz give exactly
// 2352, so a full sector ends on phase 0 and the next call can start there.
int cd_xa_resample(const StereoFrame* in, int count, int source_rate, StereoFrame* out) {
    int n = 0, j = 0, e = 0;
    while (j < count && n < kMaxOutFrames) {
        // The last frame has no successor and is held.
        const StereoFrame a = in[j], b = j + 1 < count ? in[j + 1] : in[j];
        out[n].left = int16_t(a.left + (b.left - a.left) * e / kOutRate);
        out[n].right = int16_t(a.right + (b.right - a.right) * e / kOutRate);
        ++n;
        e += source_rate;
        while (e >= kOutRate) {
            e -= kOutRate;
            ++j;
        }
    }
    return n;
}

int cd_maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t header[5]) {
    // Needs a mode 2 sector with both submode bits, 0x04 audio and 0x40 real-time. A 0 result
    // means nothing was pushed.
    if (!(S.mode_reg & kModeXaAdpcm) || S.muted || header[0] != 2 || (header[3] & 0x44) != 0x44) return 0;
    const uint8_t file = header[1], channel = header[2], coding = header[4];
    const int32_t id = int32_t(uint32_t(file) << 16 | uint32_t(channel) << 8 | coding);
    if ((S.mode_reg & kModeXaFilter) && (file != S.filter_file || channel != S.filter_channel)) {
        cd_trace('a', 0, id, 0);
        return 0;
    }
    const int rate_code = (coding >> 2) & 3;
    if (rate_code > 1 || ((coding >> 4) & 3)) {
        cd_trace('X', 0, id, 0);
        return 0;
    }
    const bool stereo = coding & 1;
    // Another file, channel or coding starts a new stream, whose prediction must not build on the
    // old one's samples.
    if (!(S.xa_stream_active && S.xa_stream_file == file && S.xa_stream_channel == channel &&
          S.xa_stream_coding == coding)) {
        S.xa_hist_l[0] = S.xa_hist_l[1] = S.xa_hist_r[0] = S.xa_hist_r[1] = 0;
        S.xa_stream_file = file;
        S.xa_stream_channel = channel;
        S.xa_stream_coding = coding;
        S.xa_stream_active = 1;
    }
    const int decoded = cd_xa_decode_sector(raw, stereo, s_decoded);
    report_silent_runs(s_decoded, decoded, lba, 0);
    const int frames = cd_xa_resample(s_decoded, decoded, rate_code ? 18900 : 37800, s_resampled);
    report_silent_runs(s_resampled, frames, lba, 0x10000000u);
    apply_volume(s_resampled, frames);
    spu_cd_audio_push(s_resampled, frames);
    cd_trace('A', 0, int32_t(uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(coding) << 8 | uint32_t(frames / 32)),
             0);
    return 1;
}

void cd_cdda_end_check() {
    if (S.cdda_data_end_pending && S.irq_flag == 0) {
        S.cdda_data_end_pending = 0;
        cd_arm_stat(kIntDataEnd);
        cd_fire_irq();
    }
}

void cd_process_cdda_stream(uint32_t elapsed) {
    if (!S.cdda_playing) return cd_cdda_end_check();
    const int64_t delay = int64_t(S.cdda_delay) - elapsed;
    // Subtracted in 64 bits and clamped, so a huge elapsed count cannot wrap to a positive delay.
    S.cdda_delay = delay < INT32_MIN ? INT32_MIN : int32_t(delay);
    if (S.cdda_delay <= 0) {
        for (int i = 0; i < kCddaMaxCatchUp && S.cdda_playing && S.cdda_delay <= 0; ++i) play_one_cdda_sector();
        // After 16 sectors the remaining backlog is dropped: 20 sectors behind plays 16 and
        // restarts the countdown.
        if (S.cdda_delay < 1) S.cdda_delay = kCddaSectorCycles;
    }
    cd_cdda_end_check();
}
