// tools/psx_adpcm.py (our encoder) against the SPU's block decoder, and ffmpeg's PS ADPCM decoder
// on the same blocks as a VAG file: a loose outside check of block decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "devices/spu_test_util.h"

namespace {

// Runs the Python encoder as a child process and decodes its blocks two ways, with the SPU's own
// block decoder and with ffmpeg, to compare samples. Data passes through files in a temporary
// directory that lives as long as its TempDir: raw PCM goes in, and block, VAG or assembler files
// are read back with slurp. Commands go to the shell through run, whose exit code is checked
// before their output is used. The second test covers loop flags, the assembler form and refused
// input.
struct TempDir {
    std::string path;
    // mkdtemp overwrites the X characters in place, so the template must be a writable array. On
    // failure path stays empty, which the tests assert against and the destructor checks before
    // deleting.
    TempDir() {
        char t[] = "/tmp/kv_spu_adpcm_XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const char* name) const { return path + "/" + name; }
};

// Gives -1 when the command did not exit normally, so that outcome cannot pass for the exit codes
// 0 or 1 the tests expect.
int run(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
std::vector<uint8_t> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::vector<int16_t> as_pcm(const std::vector<uint8_t>& b) {
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}
std::string tool() { return spu_test::python_exe() + " " + KESTROVAN_SOURCE_DIR + "/tools/psx_adpcm.py"; }

// The two history samples start at zero and carry from block to block, because a block is
// predicted from the end of the one before. Each 16 bytes give 28 samples; a shorter tail is
// ignored.
std::vector<int16_t> spu_decode(const std::vector<uint8_t>& blocks) {
    std::vector<int16_t> out;
    int16_t hist[2] = {0, 0};
    for (size_t i = 0; i + 16 <= blocks.size(); i += 16) {
        int16_t s[28];
        spu_adpcm_decode_block(blocks.data() + i, hist, s);
        out.insert(out.end(), s, s + 28);
    }
    return out;
}

// got must be at least as long as ref, since ref sets the loop. The value is a power ratio, so 30
// dB means the error has a thousandth of the signal's power; identical input gives 999 in place of
// a division by zero.
double snr_db(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double sig = 0, err = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        sig += double(ref[i]) * ref[i];
        err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
    }
    return err == 0 ? 999.0 : 10 * std::log10(sig / err);
}

TEST(SpuAdpcmTool, EncoderOutputDecodesCloseToTheInputAndFfmpegAgrees) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // A rising chirp with a little noise: every filter and several shifts get used.
    std::vector<int16_t> pcm(28 * 200);
    uint32_t x = 7;
    for (size_t i = 0; i < pcm.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // The phase step grows from 0.002 to about 0.047 cycles per sample over the 5600 samples.
        // Noise adds -300 to 299, so the peak stays near 14300, inside 16 bits.
        const double ph = 2 * M_PI * (0.002 * double(i) + 0.000004 * double(i) * double(i));
        pcm[i] = int16_t(14000 * std::sin(ph) + double(int(x >> 16) % 600) - 300);
    }
    {
        std::ofstream f(dir / "in.raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }
    ASSERT_EQ(run(tool() + " encode " + (dir / "in.raw") + " " + (dir / "out.bin")), 0);
    ASSERT_EQ(run(tool() + " encode " + (dir / "in.raw") + " " + (dir / "out.vag") + " --rate 22050"), 0);
    const auto blocks = slurp(dir / "out.bin");
    ASSERT_EQ(blocks.size(), 200u * 16);
    EXPECT_EQ(blocks[1], 0x00);
    EXPECT_EQ(blocks[blocks.size() - 15], 0x01);  // one-shot: the last block ends without repeat
    std::array<bool, 5> filters{};
    for (size_t i = 0; i < blocks.size(); i += 16) {
        // This limit also guards the index into filters, which has five entries; the value is the
        // header's upper four bits and could be as high as 15.
        ASSERT_LT(blocks[i] >> 4, 5);
        ASSERT_LE(blocks[i] & 0xF, 12);
        filters[blocks[i] >> 4] = true;
    }
    EXPECT_GE(std::count(filters.begin(), filters.end(), true), 3) << "the cross-check should cover several filters";

    const auto ours = spu_decode(blocks);
    ASSERT_EQ(ours.size(), pcm.size());
    EXPECT_GT(snr_db(pcm, ours), 30.0);

    const auto vag = slurp(dir / "out.vag");
    ASSERT_EQ(vag.size(), 48 + blocks.size());
    EXPECT_EQ(std::memcmp(vag.data(), "VAGp", 4), 0);
    // The rate is stored high byte first at offset 16, and the blocks follow the 48-byte header
    // unchanged.
    EXPECT_EQ(vag[16] << 24 | vag[17] << 16 | vag[18] << 8 | vag[19], 22050);
    EXPECT_EQ(std::memcmp(vag.data() + 48, blocks.data(), blocks.size()), 0);

    ASSERT_EQ(run("ffmpeg -hide_banner -loglevel error -y -i " + (dir / "out.vag") + " -f s16le -acodec pcm_s16le " +
                  (dir / "ff.raw")),
              0)
        << "ffmpeg (Debian package) is needed for this cross-check";
    const auto ff = as_pcm(slurp(dir / "ff.raw"));
    // ffmpeg may return up to one block, 28 samples, fewer; both streams are then cut to the
    // shorter length before comparing.
    ASSERT_GE(ff.size(), ours.size() - 28);
    std::vector<int16_t> ff_cut(ff.begin(), ff.begin() + std::ptrdiff_t(std::min(ff.size(), ours.size())));
    std::vector<int16_t> ours_cut(ours.begin(), ours.begin() + std::ptrdiff_t(ff_cut.size()));
    // ffmpeg predicts without the +32 rounding, so its samples drift by a few dozen at most.
    int worst = 0;
    for (size_t i = 0; i < ff_cut.size(); ++i) worst = std::max(worst, std::abs(ours_cut[i] - ff_cut[i]));
    EXPECT_LE(worst, 64);
    EXPECT_GT(snr_db(ours_cut, ff_cut), 40.0);
}

TEST(SpuAdpcmTool, LoopFlagsAssemblerOutputAndBadInput) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<int16_t> pcm(28 * 6, 1000);
    {
        std::ofstream f(dir / "in.raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    }
    ASSERT_EQ(run(tool() + " encode " + (dir / "in.raw") + " " + (dir / "loop.bin") + " --loop-start 60"), 0);
    const auto b = slurp(dir / "loop.bin");
    ASSERT_EQ(b.size(), 6u * 16);
    const uint8_t flags[6] = {0, 0, 4, 0, 0, 3};  // sample 60 lies in block 2
    for (int i = 0; i < 6; ++i) EXPECT_EQ(b[size_t(16 * i + 1)], flags[i]) << i;
    ASSERT_EQ(run(tool() + " encode " + (dir / "in.raw") + " " + (dir / "s.S") + " --symbol tone"), 0);
    const auto s = slurp(dir / "s.S");
    const std::string text(s.begin(), s.end());
    EXPECT_NE(text.find(".globl tone\ntone:\n"), std::string::npos);
    // Six blocks of 16 bytes give the size 96.
    EXPECT_NE(text.find(".set tone_size, 96"), std::string::npos);
    // A stereo WAV is refused with a message.
    const uint8_t wav[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                           1,   0,   2,   0,   0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a',
                           4,   0,   0,   0,   0,   0,   0, 0};
    {
        std::ofstream f(dir / "st.wav", std::ios::binary);
        f.write(reinterpret_cast<const char*>(wav), sizeof wav);
    }
    EXPECT_EQ(run(tool() + " encode " + (dir / "st.wav") + " " + (dir / "x.bin") + " 2>/dev/null"), 1);
    EXPECT_EQ(run(tool() + " encode " + (dir / "missing.raw") + " " + (dir / "x.bin") + " 2>/dev/null"), 1);
}

}  // namespace
