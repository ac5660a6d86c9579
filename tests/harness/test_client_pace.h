#pragma once
// The test clients' slow-client switch: KESTROVAN_TEST_CLIENT_DELAY_MS (whole milliseconds, default
// 0) is slept before every debug request and every look at a running demo, so that a test which
// only passes while its client keeps up with a free-running guest shows itself.
#include <chrono>
#include <cstdlib>
#include <thread>

inline void test_client_pace() {
    static const long ms = [] {
        const char* s = std::getenv("KESTROVAN_TEST_CLIENT_DELAY_MS");
        return s ? std::atol(s) : 0L;
    }();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
