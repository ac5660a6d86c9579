// CD audio: XA-ADPCM sectors built by tools/xa_adpcm.py (our encoder), decoded, resampled and pushed;
// ffmpeg's XA decoder as an independent check of the decoded samples; CD-DA tone tracks with
// position reports, end of track and auto-pause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "devices/cdrom_state.h"
#include "devices/cdrom_test_env.h"
#include "disc/disc_fixture.h"

using cdt::Answer;

namespace {

constexpr int kFreq = 1000, kAmplitude = 16000, kXaSectors = 3;  // as kXaScript makes them

struct XaFormat {
    const char* name;
    int rate;
    bool stereo;
    int frames_out;  // per sector at 44,100 Hz
    int frames_in;   // decoded per sector
};
const XaFormat kFormats[] = {
    {"37800 Hz stereo", 37800, true, 2352, 2016},
    {"37800 Hz mono", 37800, false, 4704, 4032},
    {"18900 Hz stereo", 18900, true, 4704, 2016},
    {"18900 Hz mono", 18900, false, 9408, 4032},
};

// Every XA image the tests use, encoded by one run of the Python encoder per build tree (the files
// are shared by later test processes): name, rate, stereo, frequency, channel, end-of-file mark.
constexpr const char* kXaScript = R"(
import os, sys
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import xa_adpcm as xa
out = sys.argv[2]
for name, rate, stereo, freq, channel, eof in [
        ("37800s", 37800, True, 1000, 0, False), ("37800m", 37800, False, 1000, 0, False),
        ("18900s", 18900, True, 1000, 0, False), ("18900m", 18900, False, 1000, 0, False),
        ("37800s-ch1", 37800, True, 2000, 1, False), ("37800s-eof", 37800, True, 1000, 0, True)]:
    frames = xa.sine_frames((2016 if stereo else 4032) * 3, rate, freq, 16000, stereo)
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(xa.encode_stream(frames, rate, stereo, 0, 1, channel, eof))
)";

cdt::fs::path xa_fixture(const std::string& name) {
    static const cdt::fs::path dir = [] {
        // Keyed by the encoder and this script, so a changed encoder makes new files.
        const std::vector<uint8_t> tool = disc_fixture::read_file(KV_XA_ENCODER);
        char key[32];
        std::snprintf(key, sizeof key, "%016zx",
                      std::hash<std::string>{}(std::string(tool.begin(), tool.end()) + kXaScript));
        const cdt::fs::path final_dir = cdt::fs::absolute(std::string("cdrom-xa-fixtures-") + key);
        std::error_code ec;
        if (cdt::fs::exists(final_dir / "complete", ec)) return final_dir;
        const cdt::fs::path tmp = cdt::fs::absolute("cdrom-xa-fixtures-tmp-" + std::to_string(getpid()));
        cdt::fs::remove_all(tmp, ec);
        cdt::fs::create_directories(tmp);
        disc_fixture::write_text(tmp / "make.py", kXaScript);
        if (disc_fixture::run("python3 " + disc_fixture::shell_quote((tmp / "make.py").string()) + " " +
                              disc_fixture::shell_quote(KV_XA_ENCODER) + " " + disc_fixture::shell_quote(tmp.string())) != 0)
            return cdt::fs::path{};
        disc_fixture::write_text(tmp / "complete", "v1");
        cdt::fs::rename(tmp, final_dir, ec);
        if (ec) cdt::fs::remove_all(tmp, ec);  // another test process got there first
        return final_dir;
    }();
    if (dir.empty()) return {};
    return dir / (name + ".bin");
}

cdt::fs::path xa_format_fixture(const XaFormat& f) {
    return xa_fixture(std::to_string(f.rate) + (f.stereo ? "s" : "m"));
}

struct CdromAudio : ::testing::Test {};

// ReadS over every sector of an XA-only image; returns the interrupt codes seen.
std::vector<int> stream_xa(const cdt::fs::path& bin, uint8_t mode, int sectors, std::vector<uint8_t> filter = {}) {
    cdt::reset(bin.c_str());
    cdt::run(0x0E, {mode});
    if (!filter.empty()) cdt::run(0x0D, filter);
    cdt::run(0x02, cdt::setloc_params(0));
    cdt::run(0x1B);
    cdt::g_audio.clear();
    cdt::g_audio_pushes.clear();
    std::vector<int> codes;
    for (int s = 0; s < sectors; ++s) {
        const uint64_t first = (mode & 0x80) ? 451584 : 903168;
        cdt::advance(s == 0 ? first : first / 2);
        if (const int c = cdt::flag()) {
            codes.push_back(c);
            cdt::take();
        }
    }
    return codes;
}

double expected_sine(double freq, int k) { return kAmplitude * std::sin(2.0 * M_PI * freq * k / 44100.0); }

TEST_F(CdromAudio, XaSectorsDecodeToTheSineAtEachFormat) {
    for (const XaFormat& f : kFormats) {
        const cdt::fs::path bin = xa_format_fixture(f);
        ASSERT_FALSE(bin.empty()) << "the XA encoder failed";
        const std::vector<int> codes = stream_xa(bin, 0xC0, kXaSectors);
        EXPECT_TRUE(codes.empty()) << f.name << ": audio sectors are not data, no INT1";
        ASSERT_EQ(cdt::g_audio_pushes, std::vector<int>(kXaSectors, f.frames_out)) << f.name;
        EXPECT_EQ(cdrom_xa_stream_active(), 1);
        EXPECT_EQ(cdrom_load_in_progress(), 0) << "an XA stream is no load";
        // Inside a sector the error is 4-bit ADPCM plus linear interpolation. The resampler restarts
        // its phase every sector, so the outputs after a sector's last input frame hold that frame:
        // there the error is bounded by how far the sine moves in one input interval.
        double worst = 0, worst_edge = 0, sq = 0;
        size_t inner = 0;
        const size_t n = cdt::g_audio.size();
        for (size_t k = 0; k < n; ++k) {
            const double l = cdt::g_audio[k].left - expected_sine(kFreq, int(k));
            const double r = cdt::g_audio[k].right - expected_sine(f.stereo ? 1.5 * kFreq : kFreq, int(k));
            const double e = std::max(std::fabs(l), std::fabs(r));
            const int64_t local = int64_t(k % size_t(f.frames_out));
            if (local * f.rate / 44100 >= f.frames_in - 1) {
                worst_edge = std::max(worst_edge, e);
                continue;
            }
            worst = std::max(worst, e);
            sq += l * l + r * r;
            ++inner;
        }
        // Stated bounds: 5% of the amplitude for the 4-bit coding plus the linear-interpolation error of
        // the highest tone, A (2 pi f / rate)^2 / 8; 2% of the amplitude RMS.
        const double w = 2 * M_PI * (f.stereo ? 1.5 : 1.0) * kFreq / f.rate;
        const double bound = 0.05 * kAmplitude + kAmplitude * w * w / 8;
        const double edge_bound = 0.05 * kAmplitude + kAmplitude * w;
        const double rms = std::sqrt(sq / (2.0 * double(inner)));
        EXPECT_LT(worst, bound) << f.name;
        EXPECT_LT(rms, 0.02 * kAmplitude) << f.name;
        EXPECT_LT(worst_edge, edge_bound) << f.name;
        std::printf("%s: max error %.0f (bound %.0f), RMS %.1f, at sector ends %.0f (bound %.0f), amplitude %d\n",
                    f.name, worst, bound, rms, worst_edge, edge_bound, kAmplitude);
    }
}

TEST_F(CdromAudio, DecodedSamplesEqualFfmpegBeforeResampling) {
    ASSERT_TRUE(*KV_FFMPEG) << "ffmpeg not found at configure time";
    // One ffmpeg run: its psxstr demuxer and XA-ADPCM decoder over each image, to raw s16le.
    const cdt::fs::path dir = cdt::scratch("ffmpeg");
    std::string cmd = disc_fixture::shell_quote(KV_FFMPEG) + " -nostdin -v error";
    for (const XaFormat& f : kFormats) cmd += " -f psxstr -i " + disc_fixture::shell_quote(xa_format_fixture(f).string());
    for (size_t i = 0; i < std::size(kFormats); ++i)
        cmd += " -map " + std::to_string(i) + ":a -f s16le -acodec pcm_s16le -y " +
               disc_fixture::shell_quote((dir / (std::to_string(i) + ".raw")).string());
    disc_fixture::run(cmd);
    for (size_t i = 0; i < std::size(kFormats); ++i) {
        const XaFormat& f = kFormats[i];
        const std::vector<uint8_t> ff = disc_fixture::read_file(dir / (std::to_string(i) + ".raw"));
        const std::vector<uint8_t> raw = disc_fixture::read_file(xa_format_fixture(f));
        ASSERT_EQ(raw.size(), size_t(kXaSectors) * 2352);
        std::vector<int16_t> ours;
        cd_xa_reset();
        std::vector<StereoFrame> frames(4032);
        for (int s = 0; s < kXaSectors; ++s) {
            const int n = cd_xa_decode_sector(raw.data() + s * 2352, f.stereo, frames.data());
            ASSERT_EQ(n, f.frames_in);
            for (int k = 0; k < n; ++k) {
                ours.push_back(frames[k].left);
                if (f.stereo) ours.push_back(frames[k].right);
            }
        }
        ASSERT_EQ(ff.size(), ours.size() * 2) << f.name;
        EXPECT_EQ(std::memcmp(ff.data(), ours.data(), ff.size()), 0) << f.name;
    }
}

TEST_F(CdromAudio, InterleavedChannelsFilterAndStreamRestart) {
    const cdt::fs::path a = xa_fixture("37800s");
    const cdt::fs::path b = xa_fixture("37800s-ch1");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const std::vector<uint8_t> ra = disc_fixture::read_file(a), rb = disc_fixture::read_file(b);
    std::vector<uint8_t> mixed;
    for (int s = 0; s < kXaSectors; ++s)
        for (const std::vector<uint8_t>* src : {&ra, &rb}) {
            const size_t at = mixed.size() / 2352;
            mixed.insert(mixed.end(), src->begin() + s * 2352, src->begin() + (s + 1) * 2352);
            const uint32_t m = uint32_t(at + 150);
            mixed[at * 2352 + 12] = uint8_t(((m / 4500) / 10) << 4 | (m / 4500) % 10);
            mixed[at * 2352 + 13] = uint8_t(((m / 75 % 60) / 10) << 4 | (m / 75 % 60) % 10);
            mixed[at * 2352 + 14] = uint8_t(((m % 75) / 10) << 4 | (m % 75) % 10);
        }
    const cdt::fs::path bin = cdt::scratch("xa-mixed") / "mixed.bin";
    disc_fixture::write_file(bin, mixed);

    // Filter off: every sector decoded; each channel change restarts the stream from zero history,
    // so the first sector of channel 1 decodes exactly as it does on its own.
    stream_xa(bin, 0xC0, 2 * kXaSectors);
    EXPECT_EQ(cdt::g_audio_pushes, std::vector<int>(2 * kXaSectors, 2352));
    cdt::reset(b.c_str());
    cdt::run(0x0E, {0xC0});
    cdt::run(0x02, cdt::setloc_params(0));
    cdt::run(0x1B);
    cdt::advance(451584);
    ASSERT_EQ(cdt::g_audio.size(), 2352u);
    const std::vector<StereoFrame> alone = cdt::g_audio;
    stream_xa(bin, 0xC0, 2);
    ASSERT_EQ(cdt::g_audio.size(), 2u * 2352);
    EXPECT_EQ(std::memcmp(cdt::g_audio.data() + 2352, alone.data(), 2352 * sizeof(StereoFrame)), 0);

    // Filter on file 1, channel 1: the other channel's real-time audio sectors are skipped.
    const std::vector<int> codes = stream_xa(bin, 0xC8, 2 * kXaSectors, {0x01, 0x01});
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(cdt::g_audio_pushes, std::vector<int>(kXaSectors, 2352));
}

TEST_F(CdromAudio, MutedXaIsDeliveredAsData) {
    const cdt::fs::path bin = xa_format_fixture(kFormats[1]);
    cdt::reset(bin.c_str());
    cdt::run(0x0B);  // Mute
    cdt::run(0x0E, {0xC0});
    cdt::run(0x02, cdt::setloc_params(0));
    cdt::run(0x1B);
    EXPECT_EQ(cdt::advance_until_flag(500000), 1) << "not decoded: a data sector";
    EXPECT_TRUE(cdt::g_audio.empty());
}

TEST_F(CdromAudio, XaEndOfFileRaisesDataEndAndAutoPauseStops) {
    const cdt::fs::path bin = xa_fixture("37800s-eof");
    const std::vector<int> codes = stream_xa(bin, 0xC2, kXaSectors + 2);
    EXPECT_EQ(codes, std::vector<int>{4});
    EXPECT_EQ(cdrom_data_read_active(), 0) << "auto-pause stopped the stream";
    EXPECT_EQ(cdt::g_audio_pushes.size(), size_t(kXaSectors));
    // Without auto-pause the stream reads on past the end of the file (zeros: data sectors).
    const std::vector<int> on = stream_xa(bin, 0xC0, kXaSectors + 2);
    ASSERT_GE(on.size(), 2u);
    EXPECT_EQ(on[0], 4);
    EXPECT_EQ(on[1], 1);
}

TEST_F(CdromAudio, ResamplerFrameCounts) {
    std::vector<StereoFrame> in(4032), out(9408);
    for (size_t i = 0; i < in.size(); ++i) in[i] = {int16_t(i), int16_t(-int(i))};
    EXPECT_EQ(cd_xa_resample(in.data(), 2016, 37800, out.data()), 2352);
    EXPECT_EQ(cd_xa_resample(in.data(), 4032, 37800, out.data()), 4704);
    EXPECT_EQ(cd_xa_resample(in.data(), 2016, 18900, out.data()), 4704);
    EXPECT_EQ(cd_xa_resample(in.data(), 4032, 18900, out.data()), 9408);
    // 37800 / 44100 = 6/7: output 7 sits at input 6, output 1 at 6/7 of the way from 0 to 1.
    cd_xa_resample(in.data(), 2016, 37800, out.data());
    EXPECT_EQ(out[7].left, 6);
    EXPECT_EQ(out[1].left, 0) << "6/7 truncated toward zero";
    EXPECT_EQ(out[2].right, -1) << "-1 - 5/7 truncated toward zero";
    EXPECT_EQ(out[2351].left, 2015) << "the last input frame interpolates with itself";
}

// ---- CD-DA ----

// 75 data sectors, so track 2 starts at LBA 225 = 00:05:00 absolute; tracks of 80 sectors.
const cdt::TestDisc& cdda_disc() {
    static const cdt::TestDisc d = cdt::make_disc("cdda", 75, 2, 80);
    return d;
}

std::vector<StereoFrame> track_frames(const cdt::fs::path& bin, uint32_t first_sector, uint32_t sectors) {
    const std::vector<uint8_t> raw = disc_fixture::read_file(bin);
    std::vector<StereoFrame> out(size_t(sectors) * 588);
    std::memcpy(out.data(), raw.data() + size_t(first_sector) * 2352, out.size() * 4);
    return out;
}

TEST_F(CdromAudio, CddaPushesTheTrackBytesAtSingleSpeed) {
    cdt::reset(cdda_disc().cue.c_str());
    cdt::run(0x0E, {0x80});  // double speed does not change CD-DA
    cdrom_set_speed(4);       // nor does the divisor
    const uint64_t t0 = cdt::now();
    EXPECT_EQ(cdt::run(0x03, {0x02}), (Answer{3, {0x82}}));
    cdt::advance(451584 - 1);
    EXPECT_TRUE(cdt::g_audio_pushes.empty());
    cdt::advance(1);
    ASSERT_EQ(cdt::g_audio_pushes, std::vector<int>{588}) << cdt::now() - t0;
    cdt::advance(451584 * 19);
    ASSERT_EQ(cdt::g_audio.size(), 20u * 588);
    const std::vector<StereoFrame> expect = track_frames(cdda_disc().audio_bins[0], 150, 20);
    EXPECT_EQ(std::memcmp(cdt::g_audio.data(), expect.data(), expect.size() * 4), 0);
    EXPECT_EQ(cdt::run(0x11), (Answer{3, {0x02, 0x01, 0x00, 0x00, 0x20, 0x00, 0x05, 0x20}})) << "GetlocP while playing";
}

TEST_F(CdromAudio, CddaReportsEveryTenthSectorAlternatingAbsoluteAndRelative) {
    cdt::reset(cdda_disc().cue.c_str());
    cdt::run(0x0E, {0x04});
    cdt::run(0x03, {0x02});
    std::vector<Answer> reports;
    for (int s = 0; s < 75; ++s) {
        cdt::advance(451584);
        if (cdt::flag()) reports.push_back(cdt::take());
    }
    ASSERT_EQ(reports.size(), 8u) << "8 reports per second";
    const std::vector<StereoFrame> pcm = track_frames(cdda_disc().audio_bins[0], 150, 75);
    for (size_t i = 0; i < reports.size(); ++i) {
        const Answer& r = reports[i];
        EXPECT_EQ(r.code, 1);
        ASSERT_EQ(r.bytes.size(), 8u);
        const int sector = int(i) * 10;  // relative to the track start (frame f = sector)
        int peak = 0;
        for (int k = 0; k < 588; ++k) peak = std::max(peak, std::abs(int(pcm[size_t(sector) * 588 + k].left)));
        const uint8_t f = uint8_t(((sector / 10) << 4) | (sector % 10));
        const std::vector<uint8_t> expect =
            i % 2 == 0 ? std::vector<uint8_t>{0x82, 0x02, 0x01, 0x00, 0x05, f, uint8_t(peak), uint8_t(peak >> 8)}
                       : std::vector<uint8_t>{0x82, 0x02, 0x01, 0x00, 0x80, f, uint8_t(peak), uint8_t(peak >> 8)};
        EXPECT_EQ(r.bytes, expect) << "report " << i;
    }
}

TEST_F(CdromAudio, EndOfTrackAutoPauseAndEndOfDisc) {
    // Auto-pause: the end of track 2 stops with INT4 although track 3 is audio.
    cdt::reset(cdda_disc().cue.c_str());
    cdt::run(0x0E, {0x02});
    cdt::run(0x03, {0x02});
    std::vector<int> codes;
    for (int s = 0; s < 100; ++s) {
        cdt::advance(451584);
        if (const int c = cdt::flag()) {
            codes.push_back(c);
            EXPECT_EQ(cdt::take().bytes, std::vector<uint8_t>{0x02}) << "playing bit cleared";
        }
    }
    EXPECT_EQ(codes, std::vector<int>{4});
    EXPECT_EQ(cdt::g_audio.size(), 80u * 588) << "track 2 up to track 3's pregap";

    // Without auto-pause: on through track 3's pregap and track, INT4 at the end of the disc.
    cdt::reset(cdda_disc().cue.c_str());
    cdt::run(0x03, {0x02});
    codes.clear();
    for (int s = 0; s < 400; ++s) {
        cdt::advance(451584);
        if (const int c = cdt::flag()) {
            codes.push_back(c);
            cdt::take();
        }
    }
    EXPECT_EQ(codes, std::vector<int>{4});
    EXPECT_EQ(cdt::g_audio.size(), size_t(80 + 150 + 80) * 588);
}

TEST_F(CdromAudio, MuteAndVolumeMatrix) {
    cdt::reset(cdda_disc().cue.c_str());
    cdt::run(0x0B);
    cdt::run(0x03, {0x02});
    cdt::advance(451584 * 3);
    EXPECT_EQ(cdt::g_audio.size(), 3u * 588) << "muted CD-DA keeps its timing";
    for (const StereoFrame& f : cdt::g_audio) ASSERT_TRUE(f.left == 0 && f.right == 0);

    cdt::reset(cdda_disc().cue.c_str());
    cdt::wr(cdt::kIndex, 2);
    cdt::wr(cdt::kReg2, 0x40);  // left to left
    cdt::wr(cdt::kReg3, 0x40);  // left to right
    cdt::wr(cdt::kIndex, 3);
    cdt::wr(cdt::kReg1, 0x40);  // right to right
    cdt::wr(cdt::kReg2, 0x40);  // right to left
    cdt::advance(10);
    cdt::wr(cdt::kReg3, 0x20);  // apply
    cdt::run(0x03, {0x02});
    cdt::advance(451584 * 2);
    const std::vector<StereoFrame> pcm = track_frames(cdda_disc().audio_bins[0], 150, 2);
    ASSERT_EQ(cdt::g_audio.size(), pcm.size());
    for (size_t k = 0; k < pcm.size(); ++k) {
        const int mix = (pcm[k].left * 0x40 >> 7) + (pcm[k].right * 0x40 >> 7);
        ASSERT_EQ(cdt::g_audio[k].left, mix) << k;
        ASSERT_EQ(cdt::g_audio[k].right, mix) << k;
    }
}

TEST_F(CdromAudio, StopEmptiesTheSpuInput) {
    cdt::reset(cdda_disc().cue.c_str());
    cdt::run(0x03, {0x02});
    cdt::advance(451584 * 2);
    const int resets = cdt::g_audio_resets;
    cdt::run(0x08);
    EXPECT_GT(cdt::g_audio_resets, resets);
    cdt::advance(451584 * 4);
    EXPECT_EQ(cdt::g_audio.size(), 2u * 588);
}

}  // namespace
