// Freeze heartbeat: the backend label and pause flag, the fatal freeze dump,
// and the exported wedge classification and dump-rate policy.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FREEZE_WEDGE_NONE = 0,
    FREEZE_WEDGE_NO_PROGRESS = 1,
    FREEZE_WEDGE_RUNAWAY = 2,
    FREEZE_WEDGE_CRAWLING = 3,
    FREEZE_WEDGE_FATAL = 4,
    FREEZE_WEDGE_STUCK = 5,
};

typedef struct FreezeHeartbeatSample {
    uint64_t progress;
    uint64_t activity;
    uint64_t state;
    uint32_t pos_a;
    uint32_t pos_b;
} FreezeHeartbeatSample;

typedef struct FreezeDistinctSet {
    uint32_t values[9];
    uint32_t count;
} FreezeDistinctSet;

typedef struct FreezeDumpPolicy {
    uint32_t dumps_written;
    uint32_t dumps_failed;
    uint32_t dumps_suppressed;
    uint32_t quiet_samples;
    uint32_t episode_kind;
    uint32_t pending_kind;
    uint32_t fail_streak_general;
    uint32_t fail_streak_no_progress;
    uint32_t latched_general;
    uint32_t latched_no_progress;
    uint32_t episode_open;
    uint32_t healthy_samples;
    uint32_t unlatched_general;
    uint32_t unlatched_no_progress;
} FreezeDumpPolicy;

typedef int (*FreezeFnReader)(uint64_t index, uint32_t* fn_addr, uint32_t* skip);
typedef int (*FreezeWedgeVeto)(uint32_t span_plus_one, uint32_t sample_count, int32_t diversity);

extern int s_wedge_classification_paused;

void freeze_heartbeat_start(const char* label);
void freeze_heartbeat_set_paused(int paused);
void freeze_heartbeat_fatal_dump(const char* reason);
const char* freeze_heartbeat_backend(void);
int freeze_dump_format_path(char* buffer, size_t size, const char* label, long long seconds, uint32_t sequence);
uint32_t freeze_wedge_classify(const FreezeHeartbeatSample* samples, uint32_t count, int32_t diversity,
                               FreezeWedgeVeto veto);
int32_t freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest, FreezeFnReader reader);
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value);
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, uint32_t kind, int skip);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int success);

#ifdef __cplusplus
}
#endif
