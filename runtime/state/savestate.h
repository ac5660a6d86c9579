#pragma once
// Twelve save-state slots (0..11, shown as 1..12) in a folder per BIOS, the requests that the
// hotkeys, the slot menu, the debug server and start-up queue, and the poll that carries them
// out at an interrupt check, the one place where the machine can stop and restart safely.
#include <cstddef>
#include <cstdint>
#include <ctime>

struct CPUState;

constexpr int kSaveStateSlots = 12;
constexpr int kSaveStateThumbW = 128, kSaveStateThumbH = 96;
constexpr uint32_t kSaveStateThumbMagic = 0x48545350;  // "PSTH"
constexpr uint32_t kSaveStateDeferMs = 2000;           // a save waits this long for a safe resume PC

// ---- configuration and paths ----
// A disc number above 0 scopes the slot names to that disc ("_disc%d"); call before configure.
void savestate_set_disc_scope(int disc);
// Slot folder: "<root>/<bios token>" (created; legacy files moved once), the root alone without a
// token, the working directory without a root.
void savestate_configure(const char* save_root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
uint32_t savestate_openbios_wordsum();
void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);

int savestate_slot_path(int slot, char* buf, size_t size);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, std::time_t* out);
// The whole slot file (1 byte to 8 MiB) in a new buffer (std::free).
int savestate_read_slot(int slot, uint8_t** out, size_t* out_len);
// Replaces the slot file with these bytes (a failed write keeps the old file).
int savestate_write_slot(int slot, const uint8_t* data, size_t len);
int savestate_slot_compatible(int slot, char* reason, size_t reason_size);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// ---- requests and outcome ----
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* data, size_t len);
// Carries out the queued save, then the queued load. A successful load, and a successful save
// that continues from the written state, resume the guest and do not return.
void savestate_poll(CPUState* cpu, uint32_t pc);
int savestate_pending();
// Five JSON members without braces: generation, pending, last_ok, last_op, last_slot.
int savestate_status_json(char* buf, size_t size);
// Waits for a save's file write that is still running and reports its outcome (shutdown, tests).
void savestate_wait_writes();
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
uint32_t savestate_last_save_pc();

// Tests: forget the configuration, the requests and the outcome.
void savestate_reset_for_tests();
// Tests: the clock (milliseconds) of a save's wait for a safe resume PC; nullptr: the host's.
void savestate_set_clock_for_tests(uint64_t (*now_ms)());
