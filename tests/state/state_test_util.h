#pragma once
// Fixtures of the save-state tests: the state_mix disc and card folder, whole-file helpers, a
// section walker over a state file, and stderr capture.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../../guest/tests/state/state_link.h"

namespace state_test {

namespace fs = std::filesystem;

// A folder (state-scratch/<name>-<pid>, left for inspection; the caller removes it) with the
// state_mix disc (disc.cue over disc.bin: SYSTEM.CNF booting STATEMIX.EXE, and DATA.BIN, whose
// first word is the number of rounds the program runs, 0 for no end), a card folder with a patterned card1.mcd, and an empty states
// folder.
struct MixFixture {
    bool ok = false;
    std::string why;
    fs::path dir, cue, cards, states;
};
MixFixture make_mix_fixture(const std::string& name, uint32_t rounds = STATE_END_ROUND);

std::vector<uint8_t> read_bytes(const fs::path& p);
void write_bytes(const fs::path& p, const std::vector<uint8_t>& b);

// One section of a state file as stored.
struct StoredSection {
    uint32_t id, flags;
    uint64_t length;
    size_t offset;  // of the payload
};
std::vector<StoredSection> walk_sections(const std::vector<uint8_t>& file);
uint32_t le32(const uint8_t* p);
void put_le32(uint8_t* p, uint32_t v);

// The whole line of text that holds `what`; empty when none does.
std::string line_with(const std::string& text, const std::string& what);

// Captures what the process writes to stderr between begin and end.
void stderr_capture_begin();
std::string stderr_capture_end();

}  // namespace state_test
