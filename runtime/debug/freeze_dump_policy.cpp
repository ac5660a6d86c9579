/*
 * Turns a stream of watchdog observations into a decision on when to dump. A wedge opens an
 * episode, and a 1 from observe leaves a pending kind that the caller must settle through
 * record_result. All state lives in the caller's struct, which has to start zeroed.
 */
#include "debug/freeze_dump_policy.h"

namespace {
constexpr uint32_t kHardFreeze = 1;
constexpr uint32_t kQuietToEndEpisode = 20;
constexpr uint32_t kMaxFailures = 3;

void end_episode(FreezeDumpPolicy* p) {
    p->quiet_observations = 0;
    p->episode_kind = 0;
    p->in_episode = 0;
}
}  // namespace

int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int suppress) {
    if (!p || suppress) return 0;
    if (kind == 0) {
        // The 20th healthy observation in a row ends the episode; a wedge in between restarts the
        // count.
        if (p->in_episode && ++p->quiet_observations >= kQuietToEndEpisode) end_episode(p);
        return 0;
    }
    if (kind != 1 && kind != 2 && kind != 3 && kind != 5) return 0;
    p->quiet_observations = 0;
    if (p->in_episode) {
        if (kind != kHardFreeze || p->episode_kind == kHardFreeze) return 0;
        // A hard freeze during another wedge escalates the episode and is judged as a new one.
    }
    p->in_episode = 1;
    p->episode_kind = kind;
    uint32_t& done = kind == kHardFreeze ? p->done_hard : p->done_other;
    if (done) {
        ++p->dumps_suppressed;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int ok) {
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == kHardFreeze;
    if (ok) {
        (hard ? p->done_hard : p->done_other) = 1;
        ++p->dumps_written;
        p->pending_kind = 0;
        return;
    }
    ++p->dumps_failed;
    uint32_t& failures = hard ? p->failures_hard : p->failures_other;
    if (++failures >= kMaxFailures) (hard ? p->done_hard : p->done_other) = 1;
    // Closing the episode lets a wedge that persists ask for a dump again, until the third failure
    // marks its kind done.
    end_episode(p);
    p->pending_kind = 0;
}
