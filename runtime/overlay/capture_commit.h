#pragma once
// The one road from a written capture snapshot to files: the content-addressed store beside the
// capture file, the capture file itself (never replaced by an older snapshot) and the durable
// history of JSON lines with optional immutable copies.
#include <cstdint>

// Capture path and commit mutex shared with overlay capture (set by its path setters).
void capture_commit_set_path(const char* path);
const char* capture_commit_path();
// Signature of a committed temporary snapshot when it is in the store, else 0.
uint64_t capture_commit_temp(const char* temp_path, const char* reason, uint64_t sequence);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);

// File utilities.
uint64_t capture_file_sig(const char* path);
int capture_files_equal(const char* a, const char* b);
int capture_copy_file(const char* src, const char* dst);
int copy_file_atomic(const char* src, const char* dst);
// Opens path for writing without following a link at that name; a leftover file or link of the
// same name is replaced. -1 on failure.
int capture_open_new(const char* path);

// Test support: the history's addendum path and game id as configured, and a reset of the
// latest committed sequence and history.
const char* capture_history_addendum_path();
const char* capture_history_game_id();
const char* capture_history_session_id();
void capture_commit_reset_for_tests();
