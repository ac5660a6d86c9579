#pragma once
#include <cstdint>

// Memory-card images: two slots, each a raw 131,072-byte file (1,024 sectors of 128 bytes),
// card1.mcd and card2.mcd in the card folder unless the configuration names other files.
// Images live in memory; a written sector is flushed to the file at once, and again at exit.
// Files are replaced whole through a temporary beside them, so a failed write never tears one.

constexpr uint32_t kMemcardBytes = 0x20000;
constexpr uint32_t kMemcardSectors = 1024;
constexpr uint32_t kMemcardPathMax = 511;

struct MemcardSlotConfig {
    const char* path;  // explicit file; null or empty: "<folder>/card<n>.mcd"
    int enabled;
};

// Summary of a card file (the launcher's card inspection reads it).
struct MemcardSummary {
    int present, formatted, used_blocks, total_blocks;
    uint8_t used[15];  // block 1 first
    int64_t mtime, bytes_read;
};

// Binds both slots (start-up): creates the folder, loads each file or creates a blank card.
// `slots` may be null (both enabled, default names). Problems are reported on stderr.
void memcard_init_slots(const char* folder, const MemcardSlotConfig* slots);
void memcard_init(const char* folder);

int memcard_is_present(int slot);
int memcard_read_sector(int slot, uint32_t sector, uint8_t out[128]);       // 0 or -1
int memcard_write_sector(int slot, uint32_t sector, const uint8_t in[128]); // 0 or -1; marks dirty
void memcard_flush(int slot);
int memcard_flush_all();
// The last flush, at process exit: a card still not written after it gets one line on stderr
// (the card, its file and why), so an unsaved change is never dropped without a word.
int memcard_flush_at_exit();

void memcard_format(uint8_t image[kMemcardBytes]);
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* out);

int memcard_debug_info(int slot, const char** path, uint8_t magic[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t length, uint8_t* out);
int memcard_export_raw(int slot, uint8_t out[kMemcardBytes]);
int memcard_import_raw(int slot, const uint8_t in[kMemcardBytes]);
int memcard_rebind_dir(const char* folder);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_reload_bound();
