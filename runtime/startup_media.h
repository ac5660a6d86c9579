#pragma once
// The run's media: the BIOS, the disc the run plays (the stock disc), the mod plan committed
// against that very disc, and the image mounted (the stock disc or the plan's derived one).
#include <filesystem>

struct LaunchConfig;
struct StartupChoices;

struct StartupMedia {
    std::filesystem::path bios;          // its backend active
    std::filesystem::path stock_disc;    // empty: an empty drive
    std::filesystem::path mounted_disc;  // the stock disc, or the mods' derived image
};

// The BIOS, then the disc (launch.selected_disc becomes it), then the mod plan committed against
// that disc (a networked game drops every plan instead), then the image to mount. The disc is
// known before the plan, so a plan never checks or patches an image other than the one mounted.
// 0, or 1 after the line that ends the run.
int startup_settle_media(LaunchConfig& launch, const StartupChoices& choices, bool have_game_config, bool netplay,
                         const char* argv0, StartupMedia& media);
