// The debug server's device command families, run in process against the devices' own state:
// replies compared byte for byte where their form is fixed, limits and clamps as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/interrupts.h"
#include "core/timers.h"
#include "debug/audio_trace.h"
#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "devices/cdrom.h"
#include "devices/spu.h"
#include "debug_test_util.h"

using namespace debug_test;

namespace {

std::string run(const std::string& line) {
    char* buf = nullptr;
    size_t len = 0;
    debug_server_run_line(line.c_str(), &buf, &len);
    std::string out(buf ? buf : "", len);
    std::free(buf);
    return out;
}

// The text of a string or number member in a one-line reply ("" when absent).
std::string member(const std::string& reply, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    size_t p = reply.find(k);
    if (p == std::string::npos) return "";
    p += k.size();
    if (reply[p] == '"') {
        const size_t e = reply.find('"', p + 1);
        return reply.substr(p + 1, e - p - 1);
    }
    size_t e = p;
    while (e < reply.size() && reply[e] != ',' && reply[e] != '}' && reply[e] != ']') ++e;
    return reply.substr(p, e - p);
}

TEST(DebugServerCmdDevices, TimersAndPendingInterrupts) {
    timers_init();
    timers_write(0x1F801114, 0x0058);  // counter 1 mode
    timers_write(0x1F801118, 1234);    // counter 1 target
    const std::string t = run(R"({"cmd":"timers_state","id":3})");
    EXPECT_EQ(t.rfind("{\"id\":3,\"ok\":true,\"timers\":[{\"ch\":0,", 0), 0u) << t;
    EXPECT_NE(t.find("{\"ch\":1,\"counter\":0,\"mode\":\"0x0458\",\"target\":1234,"), std::string::npos) << t;

    i_stat = 0x5;
    i_mask = 0x1;
    const std::string c = run(R"({"cmd":"cycles_to_next_event","id":4})");
    EXPECT_EQ(c.rfind("{\"id\":4,\"ok\":true,\"i_stat\":\"0x00000005\",\"i_mask\":\"0x00000001\",\"cycles_to_next_event\":", 0), 0u)
        << c;
    EXPECT_EQ(member(run(R"({"cmd":"irq_state"})"), "pending"), "0x00000001");
    i_stat = i_mask = 0;
}

TEST(DebugServerCmdDevices, RingListsWithNothingRecorded) {
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"dma_trace_clear","id":1})", "{\"id\":1,\"ok\":true}\n"},
        {R"({"cmd":"dma_trace_dump","id":1,"count":0})", "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"mdec_trace_clear","id":2})", "{\"id\":2,\"ok\":true}\n"},
        {R"({"cmd":"mdec_trace","id":2,"seq_lo":"9","seq_hi":"3"})",
         "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":9,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n"},
        {R"({"cmd":"cd_read_log","id":3,"max_entries":0})", "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"entries\":[\n]}\n\n"},
        {R"({"cmd":"cdrom_bursts","id":4})",
         "{\"id\":4,\"ok\":true,\"total\":0,\"instant_max_per_frame\":%R,\"bursts\":[\n]}\n\n"},
        {R"({"cmd":"cd_overwrite","id":5})",
         "{\"id\":5,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},\"last\":{\"prev_int\":0,"
         "\"new_int\":0,\"frame\":0}}\n\n"},
        {R"({"cmd":"spu_events_reset","id":6})", "{\"id\":6,\"ok\":true}\n\n"},
        {R"({"cmd":"spu_events","id":6})", "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
    };
    const std::string rate = member(run(R"({"cmd":"cdrom_instant_rate"})"), "instant_max_per_frame");
    for (const Case& c : cases) {
        std::string want = c.reply;
        if (const size_t p = want.find("%R"); p != std::string::npos) want.replace(p, 2, rate);
        EXPECT_EQ(run(c.request), want) << c.request;
    }
}

TEST(DebugServerCmdDevices, ClampedSwitchesOfTheCdromFamily) {
    const int rate = cdrom_get_instant_rate();
    struct Case {
        const char* request;
        const char* key;
        const char* want;
    } cases[] = {
        {R"({"cmd":"cdrom_instant_rate","n":9999})", "instant_max_per_frame", "4096"},
        {R"({"cmd":"cdrom_instant_rate","n":0})", "instant_max_per_frame", "4096"},   // reports only
        {R"({"cmd":"cdrom_instant_rate","n":-3})", "instant_max_per_frame", "4096"},  // reports only
        {R"({"cmd":"cdrom_instant_rate","n":12})", "instant_max_per_frame", "12"},
        {R"({"cmd":"turbo_loads","n":2})", "enabled", "0"},  // neither 0 nor 1: unchanged
        {R"({"cmd":"vram_peek","w":0})", "w", "1"},
        {R"({"cmd":"vram_peek","w":500})", "w", "128"},
        {R"({"cmd":"vram_peek","h":-4})", "h", "1"},
        {R"({"cmd":"gl_fbo_peek","id":8,"x":1020,"w":8})", "error", "GL pipeline inactive or rect out of range"},
        {R"({"cmd":"gl_vram_diff"})", "error", "GL pipeline inactive"},
    };
    for (const Case& c : cases) EXPECT_EQ(member(run(c.request), c.key), c.want) << c.request;
    EXPECT_EQ(member(run(R"({"cmd":"vram_peek","w":500})"), "hex").size(), 128u * 4);
    EXPECT_EQ(member(run(R"({"cmd":"vram_peek","x":1023,"w":3})"), "hex").substr(4), "00000000") << "outside VRAM reads 0000";
    cdrom_set_instant_rate(rate);
}

TEST(DebugServerCmdDevices, PgxpToleranceIsReadByHand) {
    run(R"({"cmd":"pgxp","tolerance":.5})");
    EXPECT_EQ(member(run(R"({"cmd":"pgxp"})"), "tolerance"), "0.500");
    EXPECT_EQ(member(run(R"({"cmd":"pgxp","tolerance":"x"})"), "tolerance"), "0.500");
    EXPECT_EQ(member(run(R"({"cmd":"pgxp","tolerance":"1.25"})"), "tolerance"), "1.250");
}

TEST(DebugServerCmdDevices, SpuRamWindowAndVoiceAddresses) {
    spu_init();
    spu_get_ram()[kSpuRamBytes - 8] = 0xAB;
    const std::string r = run(R"({"cmd":"spu_ram","id":2,"addr":524280,"len":16})");
    EXPECT_EQ(r, "{\"id\":2,\"ok\":true,\"addr\":\"0x7FFF8\",\"len\":8,\"hex\":\"AB00000000000000\"}\n");
    EXPECT_EQ(member(run(R"({"cmd":"spu_ram","addr":-1})"), "len"), "0");
    EXPECT_EQ(member(run(R"({"cmd":"spu_ram","addr":0,"len":99999})"), "len"), "4096");
    spu_write(0x1F801C06, 0x200);  // voice 0 start address, in 8-byte units
    const std::string v = run(R"({"cmd":"spu_voices"})");
    EXPECT_NE(v.find("{\"v\":0,\"active\":0,\"vol_l\":\"0x0000\",\"vol_r\":\"0x0000\",\"pitch\":\"0x0000\",\"start\":\"0x01000\","),
              std::string::npos)
        << v;
}

class DebugServerCmdFiles : public InFolder {};

TEST_F(DebugServerCmdFiles, AudioWavErrorsUseErrAndTheOutputRule) {
    audio_trace_init();
    audio_trace_set_tap_rate(0, 44100);
    StereoFrame f[100];
    for (int i = 0; i < 100; ++i) f[i] = {int16_t(i * 100), int16_t(-i * 100)};
    audio_trace_pcm(0, f, 100);
    ::mkdir("inner", 0755);
    ASSERT_EQ(::symlink("/tmp", "out"), 0);
    struct Case {
        const char* request;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"audio_wav","id":7})", "{\"id\":7,\"ok\":false,\"err\":\"missing path\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"a.wav","tap":5})",
         "{\"id\":7,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"b.wav","tap":1})",
         "{\"id\":7,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"/tmp/kv_dbgcmd_abs.wav"})",
         "{\"id\":7,\"ok\":false,\"err\":\"path must be relative to the current directory\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"../x.wav"})", "{\"id\":7,\"ok\":false,\"err\":\"path must not contain ..\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"out/kv_dbgcmd_link.wav"})",
         "{\"id\":7,\"ok\":false,\"err\":\"path leaves the current directory\"}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"inner/x.wav","start":"10","count":20})",
         "{\"id\":7,\"ok\":true,\"tap\":0,\"frames\":20,\"rate\":44100,\"tap_total\":100}\n"},
        {R"({"cmd":"audio_wav","id":7,"path":"all.wav"})",
         "{\"id\":7,\"ok\":true,\"tap\":0,\"frames\":100,\"rate\":44100,\"tap_total\":100}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply) << c.request;
    EXPECT_FALSE(fs::exists("a.wav"));
    EXPECT_FALSE(fs::exists("/tmp/kv_dbgcmd_abs.wav"));
    EXPECT_FALSE(fs::exists("/tmp/kv_dbgcmd_link.wav"));
    EXPECT_FALSE(fs::exists("../x.wav"));
    EXPECT_EQ(py("import wave, sys\nw = wave.open(sys.argv[1])\nprint(w.getframerate(), w.getnchannels(), w.getnframes(),"
                 " w.readframes(2).hex())",
                 {"inner/x.wav"}),
              "44100 2 20 e80318fc4c04b4fb");
}

}  // namespace
