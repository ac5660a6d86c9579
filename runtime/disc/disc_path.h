#pragma once
#include <filesystem>
#include <string>

namespace KestrovanV4 {

struct DiscPathResolution {
    std::filesystem::path requested_path;
    std::filesystem::path mount_path;
    std::filesystem::path data_path;
    bool cue_mounted = false;
    bool cue_redirected = false;
    bool cue_fallback = false;
    std::string note;
};

// Never fails: missing files and unreadable cue sheets are answered by the fields.
DiscPathResolution resolve_disc_path(const std::filesystem::path& path);

} // namespace KestrovanV4
