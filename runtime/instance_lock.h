#pragma once
// One game per folder: while a game runs, its process holds an advisory lock on the folder where
// it writes memory cards and save states, so a second game started on the same folder cannot
// overwrite them. The launcher alone takes no lock.
#include <filesystem>
#include <string>
#include <sys/types.h>

// The lock file inside the folder.
inline constexpr const char* kInstanceLockName = ".kestrovan.lock";

struct InstanceLockAnswer {
    bool held = false;   // this process holds the folder's lock
    pid_t other = 0;     // the process holding it when refused (0 when unknown)
    std::string error;   // why no lock file could be had (the run goes on without one)
};

// Takes the lock of `folder`, creating the folder and its lock file when missing. Refused when
// another process holds it. The lock file is opened close-on-exec, so a process that replaces
// itself (forward, relaunch) lets the lock go with it.
InstanceLockAnswer instance_lock_acquire(const std::filesystem::path& folder);
// Lets the lock go before a hand-over that keeps the process.
void instance_lock_release();
