#pragma once
// One game per folder: while a game runs, its process holds an exclusive lock on the folder where
// it writes memory cards and save states, so a second game started on the same folder cannot
// overwrite them. The lock is on the folder itself, opened as a directory: no file inside it can
// be replaced, planted or linked to get round it. The launcher alone takes no lock.
#include <filesystem>
#include <string>
#include <sys/types.h>

struct InstanceLockAnswer {
    bool held = false;   // this process holds the folder's lock (a probe: it could have it)
    pid_t other = 0;     // the process holding it when refused (0 when the kernel does not say)
    std::string error;   // why the folder cannot be locked at all (the run goes on without a lock)
};

// Takes the lock of `folder`, creating the folder when missing. Refused when another process
// holds it. The folder is opened close-on-exec, so a process that replaces itself (forward,
// relaunch) lets the lock go with it; the kernel lets it go when the process ends.
InstanceLockAnswer instance_lock_acquire(const std::filesystem::path& folder);
// Tries the lock as start-up will take it and lets it go at once, so the folder is never left
// locked by the asker (the launcher's Play asks before the launcher run ends).
InstanceLockAnswer instance_lock_probe(const std::filesystem::path& folder);
// Lets the lock go before a hand-over that keeps the process.
void instance_lock_release();
// "the folder F is in use by another game (process N)", for a refused answer.
std::string instance_lock_refusal(const std::filesystem::path& folder, const InstanceLockAnswer& answer);
