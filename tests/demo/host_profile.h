#pragma once
// Where the host's CPU time goes over a stretch of a run: a process CPU-time timer samples the
// instruction address of the thread it interrupts, and each sample is put down to one kind of
// code through the executable's own symbol table (the function it lies in, not its callers).
#include <cstdint>

enum HostCodeKind {
    kHostGameCode,     // the game's compiled functions
    kHostBiosCode,     // the BIOS's compiled functions
    kHostInterpreter,  // the interpreter's own code
    kHostOther,        // devices, GPU, scheduling, memory and the helpers both kinds of guest code call
    kHostKinds,
};

struct HostProfile {
    uint64_t samples[kHostKinds] = {};
    uint64_t total() const {
        uint64_t n = 0;
        for (uint64_t s : samples) n += s;
        return n;
    }
    double share(HostCodeKind k) const { return total() ? double(samples[k]) / double(total()) : 0.0; }
};

const char* host_code_kind_name(HostCodeKind k);
// false when the executable's symbols cannot be read (nothing is sampled then).
bool host_profile_start();
HostProfile host_profile_stop();
