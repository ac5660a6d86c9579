// The game's compiled text as the dispatcher reaches it: a registered table of rows with their
// bodies, run compiled while the text holds the bytes it was compiled from, and interpreted while
// widescreen tests are live and the body holds a word they may apply to (compiled code has none).
#include <cstring>

#include "core/dirty_ram_guards.h"
#include "core/dirty_ram_ws.h"
#include "core/fntrace.h"
#include "core_test_machine.h"

namespace {

constexpr uint32_t kText = 0x10000;
constexpr uint32_t kNop = 0, kJrRa = 0x03E00008, kAddiu = 0x24420001, kSlti = 0x28420010, kLw = 0x8C820000;
int g_compiled_runs;

void fn_entry(CPUState* cpu) {
    ++g_compiled_runs;
    cpu->pc = 0;
}

// Two bodies: 0x10000 (4 words) and 0x10010 (4 words); only the first has a row of its own here.
const DispatchEntry kRows[] = {{kText, fn_entry}};
const uint32_t kBodies[] = {kText, 16};
const PsxGameCode kCode = {kRows, kBodies, 1, kText, kText + 32, "GAME.EXE"};

struct GameCode : CoreMachine {
    uint8_t image[32] = {};

    void SetUp() override {
        CoreMachine::SetUp();
        g_compiled_runs = 0;
        g_ws_interp_on = g_ws_interp_auto = 0;
        std::memset(g_ws_site_bits, 0, sizeof g_ws_site_bits);
        psx_game_code_register(&kCode);
        fntrace_set_game_range(0x80000000u | kText);
    }
    void TearDown() override {
        psx_game_code_register(nullptr);
        g_ws_interp_on = g_ws_interp_auto = 0;
        std::memset(g_ws_site_bits, 0, sizeof g_ws_site_bits);
    }
    // The text as loaded: RAM and its reference image hold the same words.
    void load(const uint32_t (&words)[8]) {
        std::memcpy(image, words, sizeof image);
        std::memcpy(memory_get_ram_ptr() + kText, image, sizeof image);
        dirty_ram_register_text_image(kText, image, sizeof image);
    }
    void set_site(uint32_t pc) { g_ws_site_bits[(pc >> 5) & 511] |= uint8_t(1u << ((pc >> 2) & 7)); }
    // Dispatch the body's entry; true when it ran compiled, false when the interpreter was asked.
    bool runs_compiled() {
        g_fake_exec.dirty_pcs.clear();
        g_compiled_runs = 0;
        psx_dispatch_table_run(&cpu, 0x80000000u | kText, 0, nullptr, 0);
        EXPECT_EQ(g_compiled_runs + g_fake_exec.dirty_pcs.size(), 1u);
        return g_compiled_runs == 1;
    }
};

TEST_F(GameCode, ABodyWithAWordWidescreenTestsNameRunsInterpretedWhileTheyAreLive) {
    struct Case {
        const char* name;
        uint8_t on, automatic;
        uint32_t site;  // a site's PC, 0 for none
        uint32_t body[4];
        bool compiled;
    };
    const Case cases[] = {
        {"widescreen off: a site and its opcodes do not matter", 0, 3, 0x80010004, {kAddiu, kSlti, kJrRa, kNop}, true},
        {"a site inside the body", 1, 0, 0x80010008, {kLw, kNop, kJrRa, kNop}, false},
        {"a site in the next body only", 1, 0, 0x80010010, {kLw, kNop, kJrRa, kNop}, true},
        {"the automatic backdrop's ADDIU", 1, 2, 0, {kLw, kAddiu, kJrRa, kNop}, false},
        {"the automatic cull's SLTI", 1, 1, 0, {kLw, kSlti, kJrRa, kNop}, false},
        {"the cull on, only the backdrop's opcode in the body", 1, 1, 0, {kLw, kAddiu, kJrRa, kNop}, true},
        {"on without automatic tests or sites", 1, 0, 0, {kAddiu, kSlti, kJrRa, kNop}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(g_ws_site_bits, 0, sizeof g_ws_site_bits);
        // The second body holds the backdrop's opcode in every case.
        load({c.body[0], c.body[1], c.body[2], c.body[3], kAddiu, kNop, kJrRa, kNop});
        dirty_ram_clear_image_baseline();
        g_ws_interp_on = c.on;
        g_ws_interp_auto = c.automatic;
        if (c.site) set_site(c.site);
        EXPECT_EQ(runs_compiled(), c.compiled);
        if (!c.compiled) {
            EXPECT_EQ(g_fake_exec.dirty_pcs, std::vector<uint32_t>{0x80000000u | kText});
            EXPECT_TRUE(dirty_ram_is_dirty(kText));  // declared RAM code, so the interpreter takes it
        }
    }
}

TEST_F(GameCode, WidescreenTurnedOffHandsTheBodyBackToCompiledCode) {
    load({kLw, kAddiu, kJrRa, kNop, kNop, kNop, kJrRa, kNop});
    dirty_ram_clear_image_baseline();
    g_ws_interp_on = 1;
    g_ws_interp_auto = 2;
    EXPECT_FALSE(runs_compiled());
    g_ws_interp_on = 0;
    EXPECT_TRUE(runs_compiled());  // the words still match the image: the mark does not block it
}

}  // namespace
