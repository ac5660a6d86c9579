#pragma once
#include <string>
#include <vector>

// One ordered log shared by the execution core's fakes, so tests can check call order across devices.
extern std::vector<std::string> g_core_fake_log;
extern bool g_core_fake_log_on;
void core_fake_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
