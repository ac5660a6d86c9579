#pragma once
// A word the emulation thread writes and a sampling thread reads (the debug server's phase
// sampler): every access is a relaxed atomic, which on the host is still one plain load or store.
#include <atomic>

template <typename T>
class RelaxedWord {
public:
    RelaxedWord& operator=(T x) {
        v_.store(x, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return v_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> v_{};
};
