#pragma once
// Helpers shared by the launcher model's files (not part of its interface).
#include <stddef.h>
#include <string.h>

#include "launcher/launcher_model.h"

// Copies at most cap - 1 bytes and terminates; null copies the empty text.
inline void lm_copy(char* dst, size_t cap, const char* src) {
    if (!dst || cap == 0) return;
    size_t n = src ? strnlen(src, cap - 1) : 0;
    if (n) memcpy(dst, src, n);
    dst[n] = '\0';
}
template <size_t N>
inline void lm_copy(char (&dst)[N], const char* src) {
    lm_copy(dst, N, src);
}

inline int lm_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// 1 when both texts are equal ignoring the case of A-Z.
int lps_streq_ci(const char* a, const char* b);
// Reads a whole file into a new buffer (malloc) the caller frees; 1 on success. An empty file gives
// a one-byte buffer and size 0.
int lm_read_whole_file(const char* path, unsigned char** data, size_t* size);
// Same, refusing files larger than `cap` bytes.
int lm_read_whole_file_capped(const char* path, size_t cap, unsigned char** data, size_t* size);
void lm_copy_file(const char* src, const char* dst);
// 1 when the path is a regular file that opens for reading: a fifo is never opened (it would
// block), a folder is no file (launcher_model_media.cpp).
int lm_file_opens(const char* path);
// Writes the setup sidecars and tells the host (launcher_model_sidecars.cpp).
void lm_persist_setup_sidecars(LauncherModel* m);
void lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value);
// BIOS change bookkeeping (launcher_model_bios.cpp).
void lm_bios_revert(LauncherModel* m);
void lm_bios_commit(LauncherModel* m);
// Asks the host for the summary of card slot 0 or 1 (launcher_model_players.cpp).
void lm_inspect_memcard(LauncherModel* m, unsigned slot);
