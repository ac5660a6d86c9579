/*
 * Hands a screenshot path from a requesting thread to the presenting thread through one
 * mutex-guarded slot. A request fills the slot, a take copies and empties it, and the finished
 * shot is reported through two atomics that can be polled without the lock.
 */
#include "screenshots.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "frontend_state.h"
#include "presentation.h"

namespace {

constexpr size_t kPathCap = 512;

std::mutex s_present_shot_mtx;
bool s_present_shot_pending;
char s_present_shot_path[kPathCap];
std::atomic<int> s_present_shot_ok;
std::atomic<uint32_t> s_present_shot_seq;

}  // namespace

int present_shot_request(const char* path) {
    if (!path || !path[0] || g_settings.headless || g_vk_active) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    // A second request made before the take replaces the first path.
    std::strncpy(s_present_shot_path, path, kPathCap - 1);
    s_present_shot_path[kPathCap - 1] = 0;
    s_present_shot_pending = true;
    return 1;
}

int present_shot_take(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::lock_guard<std::mutex> lock(s_present_shot_mtx);
    if (!s_present_shot_pending) return 0;
    std::strncpy(buffer, s_present_shot_path, static_cast<size_t>(size) - 1);
    buffer[size - 1] = 0;
    s_present_shot_pending = false;
    return 1;
}

int present_shot_done(int ok) {
    // Stored before the counter moves, so whoever sees the new count finds this result.
    s_present_shot_ok.store(ok != 0);
    s_present_shot_seq.fetch_add(1);
    return ok != 0;
}

uint32_t present_shot_seq() { return s_present_shot_seq.load(); }
int present_shot_ok() { return s_present_shot_ok.load(); }

