// Sector patching: every sector the disc reader hands to the CD-ROM passes here and gets the
// committed plan's disc writes and overlays of its coordinates (raw 2352-byte or user 2048-byte
// sectors; a raw Mode 2 Form 1 sector also gets the user-data patches in its user area). The
// first failing guard turns disc patching off for the rest of the run. EDC/ECC stay stock.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"

namespace {

using KestrovanV4::ModPatchTarget;
using KestrovanV4::ModResolution;
using KestrovanV4::ModSectorIndex;
using KestrovanV4::RuntimeMods;

struct SectorPass {
    ModPatchTarget target;
    const ModSectorIndex& writes;
    const ModSectorIndex& overlays;
};

bool counts(const ModResolution::Write& w, ModPatchTarget target, uint64_t start, uint64_t end) {
    return w.target == target && w.address >= start && w.address <= end && w.expected.size() <= end - w.address;
}

// One coordinate system over one buffer; false when a guard failed (nothing of this pass written).
bool patch_pass(RuntimeMods& mods, const SectorPass& pass, uint32_t lba, uint8_t* data, size_t len) {
    const ModResolution& plan = mods.committed;
    const uint64_t start = uint64_t(lba) * len, end = start + len;
    const auto writes = pass.writes.find(lba);
    if (writes != pass.writes.end()) {
        for (uint64_t i : writes->second) {
            const ModResolution::Write& w = plan.writes[i];
            if (!counts(w, pass.target, start, end)) continue;
            const size_t at = size_t(w.address - start);
            if (std::memcmp(data + at, w.expected.data(), w.expected.size()) != 0) {
                std::fprintf(stderr,
                             "kestrovan: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc "
                             "overlay disabled)\n",
                             plan.fingerprint.c_str(), lba, at);
                mods.disc_guard_failed = true;
                return false;
            }
        }
        for (uint64_t i : writes->second) {
            const ModResolution::Write& w = plan.writes[i];
            if (!counts(w, pass.target, start, end)) continue;
            const size_t at = size_t(w.address - start);
            if (w.fields.empty()) {
                std::memcpy(data + at, w.replace.data(), w.replace.size());
            } else {
                for (const auto& f : w.fields)
                    if (f.offset <= w.expected.size() && f.bytes.size() <= w.expected.size() - f.offset)
                        std::memcpy(data + at + f.offset, f.bytes.data(), f.bytes.size());
            }
        }
    }
    const auto overlays = pass.overlays.find(lba);
    if (overlays != pass.overlays.end()) {
        for (uint64_t i : overlays->second) {
            const ModResolution::Overlay& o = plan.overlays[i];
            const uint64_t from = std::max(start, o.offset);
            const uint64_t to = std::min(end, o.offset + o.bytes.size());
            if (from < to) std::memcpy(data + (from - start), o.bytes.data() + (from - o.offset), size_t(to - from));
        }
    }
    return true;
}

}  // namespace

void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* data, size_t len) {
    RuntimeMods& mods = KestrovanV4::state();
    if (!mods.initialized || !mods.disc_patches_enabled || mods.disc_guard_failed || !data || !len) return;
    const SectorPass raw_pass{ModPatchTarget::disc_raw, mods.disc_raw_writes, mods.disc_raw_overlays};
    const SectorPass user_pass{ModPatchTarget::disc_user, mods.disc_user_writes, mods.disc_user_overlays};
    if (!raw) {
        patch_pass(mods, user_pass, lba, data, len);
        return;
    }
    const bool mode2 = len >= 2072 && data[15] == 2;
    if (!patch_pass(mods, raw_pass, lba, data, len)) return;
    if (mode2 && !(data[18] & 0x20)) patch_pass(mods, user_pass, lba, data + 24, 2048);
}
