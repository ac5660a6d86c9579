#pragma once
// Shards built by the recompiler tool from a capture of RAM code, for the tests and the bench that
// compare them with the interpreter.
#include <cstdint>
#include <string>
#include <vector>

// A capture file ("kestrovan overlay capture v2") of the size bytes of RAM at load (KSEG0), read
// from the harness machine's RAM as the interpreter would have left them, with the given executed
// words and dispatch entry.
std::string capture_of_ram(uint32_t load, uint32_t size, const std::vector<uint32_t>& executed, uint32_t entry);
// Runs the tool's shard command over that capture into the cache at root (game "GAME", configuration
// hash 1); false with the tool's output in err when it fails.
bool build_tool_shard(const std::string& root, const std::string& capture_path, std::string* err = nullptr);
