// Guarded writes into the main executable: applied when the guest first dispatches to the entry
// point (the BIOS has loaded the executable, none of it has run) and again after a state load.
// Every guard of the plan is tested before the first byte is stored; stores go through the guest
// bus one byte at a time, and each stored range is reported as modified code.
#include <cstdio>
#include <map>

#include "core/dirty_ram_guards.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

using KestrovanV4::ModExeState;
using KestrovanV4::ModPatchTarget;
using KestrovanV4::ModResolution;
using KestrovanV4::RuntimeMods;

void store_bytes(uint32_t address, const KestrovanV4::ModBytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_write_byte(uint32_t(address + i), bytes[i]);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, uint32_t(bytes.size()));
}

void apply_main_write(const ModResolution::Write& write) {
    const uint32_t address = uint32_t(write.address);
    if (write.fields.empty()) {
        store_bytes(address, write.replace);
        return;
    }
    for (const ModResolution::Write::Field& field : write.fields) store_bytes(uint32_t(address + field.offset), field.bytes);
}

bool is_main(const ModResolution::Write& w) { return w.target == ModPatchTarget::main_exe; }

// Every byte the main-executable writes store, later writes winning.
std::map<uint32_t, uint8_t> planned_bytes(const ModResolution& plan) {
    std::map<uint32_t, uint8_t> planned;
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main(w)) continue;
        const uint32_t address = uint32_t(w.address);
        if (w.fields.empty()) {
            for (size_t i = 0; i < w.replace.size(); ++i) planned[uint32_t(address + i)] = w.replace[i];
        } else {
            for (const auto& f : w.fields)
                for (size_t i = 0; i < f.bytes.size(); ++i) planned[uint32_t(address + f.offset + i)] = f.bytes[i];
        }
    }
    return planned;
}

// The first guard byte that fails, or false when all pass. With `planned`, a byte that already
// holds the mod's value passes too (a state saved with the mod applied).
bool first_failing_guard(const ModResolution& plan, const std::map<uint32_t, uint8_t>* planned, uint32_t& at) {
    for (const ModResolution::Write& w : plan.writes) {
        if (!is_main(w)) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t address = uint32_t(w.address + i);
            const uint8_t seen = uint8_t(psx_read_byte(address));
            if (seen == w.expected[i]) continue;
            if (planned) {
                const auto it = planned->find(address);
                if (it != planned->end() && it->second == seen) continue;
            }
            at = address;
            return true;
        }
    }
    return false;
}

size_t main_write_count(const ModResolution& plan) {
    size_t n = 0;
    for (const ModResolution::Write& w : plan.writes) n += is_main(w);
    return n;
}

void apply_all(const ModResolution& plan) {
    for (const ModResolution::Write& w : plan.writes)
        if (is_main(w)) apply_main_write(w);
}

void settle(RuntimeMods& mods, ModExeState to) {
    mods.main_exe_settled = true;
    mods.exe_state = to;
}

}  // namespace

void mod_runtime_on_dispatch(uint32_t pc) {
    RuntimeMods& mods = KestrovanV4::state();
    if (!mods.initialized || mods.main_exe_settled || (pc & 0x1FFFFFFFu) != mods.entry_pc) return;
    const ModResolution& plan = mods.committed;
    if (plan.writes.empty()) return settle(mods, ModExeState::applied);
    uint32_t at = 0;
    if (first_failing_guard(plan, nullptr, at)) {
        std::fprintf(stderr, "kestrovan: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), at);
        return settle(mods, ModExeState::rejected);
    }
    apply_all(plan);
    settle(mods, ModExeState::applied);
    std::printf("kestrovan: applied mod plan %s\n", plan.fingerprint.c_str());
}

// A plan refused at the entry point is tested again here rather than written over bytes it does
// not know: the state keeps "rejected" apart from "applied".
void mod_runtime_on_savestate_loaded() {
    RuntimeMods& mods = KestrovanV4::state();
    const ModResolution& plan = mods.committed;
    if (!mods.initialized || !plan.ok) return;
    const size_t writes = main_write_count(plan);
    if (mods.exe_state != ModExeState::applied) {
        if (plan.writes.empty() && mods.exe_state == ModExeState::pending) return settle(mods, ModExeState::applied);
        const std::map<uint32_t, uint8_t> planned = planned_bytes(plan);
        uint32_t at = 0;
        if (first_failing_guard(plan, &planned, at)) {
            std::fprintf(stderr,
                         "kestrovan: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                         plan.fingerprint.c_str(), at);
            return;
        }
        if (planned.empty()) {
            if (mods.exe_state == ModExeState::pending) settle(mods, ModExeState::applied);
            return;
        }
    } else if (plan.writes.empty()) {
        return;
    }
    apply_all(plan);
    settle(mods, ModExeState::applied);
    if (writes) std::printf("kestrovan: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}
