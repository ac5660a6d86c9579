#pragma once
// The mod runtime's file operations on the game's images: content fingerprints (SHA-256 as 64
// lower-case hex digits), the source file of a cue sheet, the digest of a stock disc range that an
// overlay replaces, and the derived disc that a plan builds with the trusted xdelta3 decoder into
// <mods root>/cache/<plan fingerprint>.bin. Every failure leaves one message in `error`.
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_packages_model.h"
#include "mods/mod_packages_resolution.h"

namespace KestrovanV4 {

// A CHD by its decoded raw sectors, a cue sheet by its data-track file, any other file by its
// bytes. An empty path succeeds with an empty digest.
bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string& error);
// The first FILE of a cue sheet (its folder joined with the name); any other path itself.
std::filesystem::path raw_image_path(const std::filesystem::path& path, std::string& error);
// Reads stock bytes directly, never through sector patching.
bool sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& digest, std::string& error);
// Builds or reuses the plan's derived image; `image` stays empty when the plan has none.
bool materialize_derived_disc(const std::filesystem::path& root, const std::filesystem::path& stock,
                              const ModResolution& plan, std::filesystem::path& image, std::string& error);

// The decoder: KESTROVAN_XDELTA3 when set and not empty, else "xdelta3" beside the mods root.
std::filesystem::path xdelta3_decoder_path(const std::filesystem::path& root);

}  // namespace KestrovanV4
