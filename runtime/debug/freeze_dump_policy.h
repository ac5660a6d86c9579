#pragma once
#include <cstdint>

// Which wedges of one watchdog deserve a freeze dump: one per episode, one hard-freeze dump and one
// dump of the other kinds per process, three failed attempts of a kind and it is given up.
struct FreezeDumpPolicy {
    uint32_t dumps_written;
    uint32_t dumps_failed;
    uint32_t dumps_suppressed;
    uint32_t quiet_observations;  // healthy observations in a row during an episode
    uint32_t episode_kind;        // 0 none
    uint32_t pending_kind;        // dump the caller was told to write and has not reported
    uint32_t failures_other;
    uint32_t failures_hard;
    uint32_t done_other;
    uint32_t done_hard;
    uint32_t in_episode;
};

// kind 0 is a healthy observation; 1, 2, 3, 5 are wedges. 1 when the caller should dump now.
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int suppress);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);
