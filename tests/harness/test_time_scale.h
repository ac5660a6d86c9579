#pragma once
// Time limits of tests that run the machine or measure a speed: a sanitizer build runs several
// times slower, and KESTROVAN_TEST_TIME_SCALE (as the Python clients read it) stretches them.
#include <cstdlib>

inline double test_time_scale() {
    const char* s = std::getenv("KESTROVAN_TEST_TIME_SCALE");
    const double v = s ? std::atof(s) : 1.0;
    return v > 1.0 ? v : 1.0;
}
