#pragma once
// What the cue sheet reader has examined in this process: bytes of sheet text split into lines
// and folder entries compared with a FILE name. The hostile-input tests hold them to a function of
// the sheet's size and the folder's, a count of work instead of a time; nothing sets or shows them.
#include <atomic>
#include <cstdint>

namespace KestrovanV4 {

struct CueSheetWork {
    uint64_t text_bytes = 0;
    uint64_t folder_entries = 0;
};

namespace cue_sheet_detail {
inline std::atomic<uint64_t> text_bytes{0}, folder_entries{0};
}  // namespace cue_sheet_detail

inline void cue_sheet_add_work(uint64_t text_bytes, uint64_t folder_entries) {
    cue_sheet_detail::text_bytes.fetch_add(text_bytes, std::memory_order_relaxed);
    cue_sheet_detail::folder_entries.fetch_add(folder_entries, std::memory_order_relaxed);
}

inline CueSheetWork cue_sheet_work_for_tests() {
    return {cue_sheet_detail::text_bytes.load(std::memory_order_relaxed),
            cue_sheet_detail::folder_entries.load(std::memory_order_relaxed)};
}

}  // namespace KestrovanV4
