#pragma once
// The save-state container: a 36-byte header and numbered sections, each stored as it is or
// compressed with zlib. One writer serves files, in-memory states and raw snapshots; one loader
// checks a whole state before it changes anything.
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CPUState;

// Identity of the generated code: the shard cache folder and the shard ABI check use the same set.
constexpr uint32_t kPsxCodegenVersion = 10;
constexpr uint32_t kPsxCodegenHash = 0xEA3D3259;
constexpr uint32_t kPsxAbiTag = 22;

constexpr uint32_t kBootStateMagic = 0x50535842;  // "BXSP"
constexpr uint32_t kBootStateVersion = 7;
constexpr uint32_t kBootStateSectionCount = 16;
constexpr uint32_t kBootStateHeaderBytes = 36;
constexpr uint32_t kBootStateSectionHeaderBytes = 16;
constexpr size_t kBootStateMaxBytes = 0x4000000;  // 64 MiB: files, sections and inflated payloads
constexpr uint32_t kBootStateCompressMin = 256;   // shorter payloads are always stored as they are

// Section ids, in the order the writer emits them (16 before 14).
enum BootStateSectionId : uint32_t {
    kSecCpu = 1,
    kSecRam = 2,
    kSecScratchpad = 3,
    kSecInterrupts = 4,
    kSecTimers = 5,
    kSecCycles = 6,
    kSecGpu = 7,
    kSecVram = 8,
    kSecSpu = 9,
    kSecSpuRam = 10,
    kSecCdrom = 11,
    kSecDma = 12,
    kSecSio = 13,
    kSecDirtyRam = 14,
    kSecMdec = 15,
    kSecIcache = 16,
};

struct BootStateHeader {
    uint32_t magic, version, bios_checksum, entry_pc, codegen_hash, abi_tag, codegen_version, section_count,
        reserved;
};
static_assert(sizeof(BootStateHeader) == kBootStateHeaderBytes);

// Where the writer puts bytes: a file, or a growing buffer that passes to the caller on success.
struct BootStateSink {
    std::FILE* file = nullptr;
    uint8_t* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    int raw = 0;    // store every section as it is; VRAM through the mirror
    int block = 0;  // data is a reusable buffer of the loader's (grows into another one)
};

// Writes the header and all 16 sections from a CPU record whose pc is the resume PC; 1/0.
int boot_state_save_to(BootStateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// A compressed state file, replaced whole (a failed write keeps the old file); 1/0.
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// A compressed state in a new buffer (free with std::free); 0 leaves both outs empty.
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out, size_t* out_len);
// The same uncompressed, VRAM taken through the mirror (in-memory snapshots). The buffer is one
// kept for reuse: give it back with boot_state_buffer_release, never std::free.
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_len);
// Gives back a buffer of boot_state_save_buffer_raw or boot_state_read_file for reuse.
void boot_state_buffer_release(uint8_t* buf);
// Writes the buffers a save and a load need once, on a thread of its own, so that the first save
// or load of the run does not meet fresh memory (start-up calls it once; later calls do nothing).
void boot_state_warm_buffers();
// 1 while the warm-up is still writing its buffers.
int boot_state_buffers_warming();
// Waits until the warm-up has written its buffers.
void boot_state_warm_buffers_wait();

// The compressed form of a raw state (the bytes boot_state_save_buffer would have written for the
// same machine); touches no machine state, so any thread may run it. 0 leaves both outs empty.
int boot_state_compress_raw(const uint8_t* raw, size_t len, uint8_t** out, size_t* out_len);

// 1 when the buffer has a header this build can load; the reasons, joined by ",", go into reason.
int boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                            size_t reason_size);

// Results of a load. Nothing of the machine changes unless the result is kBootStateLoaded.
enum BootStateLoadResult : int {
    kBootStateRejected = 0,    // the header, a section or a device refused the state
    kBootStateLoaded = 1,      // checked whole, then restored
    kBootStateBadResume = -1,  // a sound state whose resume PC the caller refused
};
// Checks every section (sizes, inflated lengths, each device's own checks) and only then restores
// the machine; 1/0.
int boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
// The same, also asking resume_ok about the state's pc before anything is restored; the pc is
// left in *pc_out whenever the CPU section was read.
BootStateLoadResult boot_state_load_buffer_checked(const uint8_t* buf, size_t len, uint32_t bios_checksum,
                                                   uint32_t entry_pc, CPUState* cpu, int (*resume_ok)(uint32_t pc),
                                                   uint32_t* pc_out);
// Reads a state file and loads it; 1/0.
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
// Reads a whole state file (36 bytes to 64 MiB, regular files only) into a buffer kept for reuse
// (give it back with boot_state_buffer_release); prints the reject line and returns 0 when it cannot.
int boot_state_read_file(const char* path, uint8_t** out, size_t* out_len);

// One-shot capture: a state file written when the game is first seen running.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
// Saves the machine once to the capture path, when one has been set.
void boot_state_trigger_capture(CPUState* cpu);

// The root counters as section 5 stores them (48 bytes; also hashed by the state digests).
void boot_state_timers_image(uint8_t out[48]);

// VRAM mirror of raw saves.
void boot_state_vram_mirror_reset();
uint32_t boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
