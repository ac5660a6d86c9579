#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrovanV4 {

struct CueFileRef {
    std::string name;               // as written in the FILE line
    std::filesystem::path path;     // resolved beside the cue
    bool binary = false;
    bool exists = false;
};

// The sector layout a TRACK line declares; Unknown for a type the reader has no layout for
// (the reader then judges the file by its contents).
enum class CueTrackMode : uint8_t { Unknown, Audio, Mode1_2048, Mode1_2352, Mode2_2336, Mode2_2352 };

struct CueTrack {
    int32_t number = 0;
    bool audio = false;
    size_t file_index = 0;
    uint32_t index1_lba = 0;        // sectors from the start of its file
    uint32_t index0_lba = 0;
    bool has_index0 = false;
    CueTrackMode mode = CueTrackMode::Unknown;
};

struct CueSheet {
    bool opened = false;
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;

    bool usable() const;
    bool has_non_binary_file() const;
    size_t data_file_index() const;
};

// Never throws for bad content; what cannot be used is skipped.
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);

bool path_has_extension_ci(const std::filesystem::path& path, const char* extension);

std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& base_folder, const std::string& name);

} // namespace KestrovanV4
