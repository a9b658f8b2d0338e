// Wedge classification, function diversity, dump policy and the backend
// label of the freeze heartbeat.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/freeze_heartbeat.h"

namespace {

using Sample = FreezeHeartbeatSample;

TEST(FreezeWedgeClassify, Table) {
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        int32_t diversity;
        uint32_t want;
    } cases[] = {
        {"too few", {{1, 1, 0, 0, 0}}, -1, 0},
        {"no progress despite changes", {{5, 1, 1, 1, 1}, {5, 900, 2, 3, 4}}, 3, 1},
        {"progress went back", {{7, 0, 0, 0, 0}, {5, 0, 0, 0, 0}}, 3, 1},
        {"runaway", {{0, 0, 0, 0, 0}, {10, 200010, 0, 0, 0}}, 9, 2},
        {"at the runaway bound", {{0, 0, 0, 0, 0}, {10, 200009, 0, 0, 0}}, 9, 0},
        {"crawling", {{0, 0, 0, 0, 0}, {9, 0, 0, 0, 0}}, 9, 3},
        {"activity went down", {{0, 500, 0, 0, 0}, {9, 0, 0, 0, 0}}, 9, 3},
        {"steady, diverse", {{0, 0, 7, 1, 2}, {5, 0, 7, 1, 2}, {20, 0, 7, 1, 2}}, 9, 0},
        {"steady, no functions", {{0, 0, 7, 1, 2}, {5, 0, 7, 1, 2}, {20, 0, 7, 1, 2}}, -1, 5},
        {"steady, eight functions", {{0, 0, 7, 1, 2}, {20, 0, 7, 1, 2}}, 8, 5},
        {"position moved", {{0, 0, 7, 1, 2}, {5, 0, 7, 1, 3}, {20, 0, 7, 1, 2}}, 1, 0},
        {"state moved", {{0, 0, 7, 1, 2}, {20, 0, 8, 1, 2}}, 1, 0},
        {"diversity below -1", {{0, 0, 7, 1, 2}, {20, 0, 7, 1, 2}}, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(freeze_wedge_classify(c.samples.data(), uint32_t(c.samples.size()), c.diversity, nullptr), c.want);
    }
    EXPECT_EQ(freeze_wedge_classify(nullptr, 5, 0, nullptr), 0u);
}

uint32_t g_veto_args[3];
int veto_yes(uint32_t span_plus_one, uint32_t count, int32_t diversity) {
    g_veto_args[0] = span_plus_one;
    g_veto_args[1] = count;
    g_veto_args[2] = uint32_t(diversity);
    return 1;
}
int veto_no(uint32_t, uint32_t, int32_t) { return 0; }

TEST(FreezeWedgeClassify, VetoSeesSpanCountAndDiversity) {
    const Sample s[3] = {{100, 0, 7, 1, 2}, {110, 0, 7, 1, 2}, {130, 0, 7, 1, 2}};
    EXPECT_EQ(freeze_wedge_classify(s, 3, 4, veto_yes), 0u);
    EXPECT_EQ(g_veto_args[0], 31u);
    EXPECT_EQ(g_veto_args[1], 3u);
    EXPECT_EQ(g_veto_args[2], 4u);
    EXPECT_EQ(freeze_wedge_classify(s, 3, 4, veto_no), 5u);
    // A span too large for 32 bits is capped before the +1.
    const Sample big[2] = {{0, 0, 7, 1, 2}, {uint64_t(1) << 40, 0, 7, 1, 2}};
    EXPECT_EQ(freeze_wedge_classify(big, 2, 4, veto_yes), 0u);
    EXPECT_EQ(g_veto_args[0], 4294967295u);
}

// Reader over a small table: index -> (function, skip).
struct Entry {
    uint32_t fn;
    uint32_t skip;
};
std::vector<Entry> g_entries;
int reader(uint64_t index, uint32_t* fn, uint32_t* skip) {
    if (index >= g_entries.size()) return 0;
    *fn = g_entries[index].fn;
    *skip = g_entries[index].skip;
    return 1;
}

TEST(FreezeWindowDiversity, CountsDistinctFunctions) {
    g_entries = {{1, 1}, {2, 1}, {3, 1}};
    EXPECT_EQ(freeze_window_fn_diversity(0, 3, 0, reader), -1);  // every entry skipped
    EXPECT_EQ(freeze_window_fn_diversity(0, 10, 5, reader), -1);  // nothing readable
    EXPECT_EQ(freeze_window_fn_diversity(4, 4, 0, reader), -1);  // empty window
    g_entries = {{1, 0}, {1, 0}, {2, 0}, {9, 1}, {2, 0}};
    EXPECT_EQ(freeze_window_fn_diversity(0, 5, 0, reader), 2);
    EXPECT_EQ(freeze_window_fn_diversity(0, 5, 2, reader), 1);  // oldest available wins over first
    g_entries.clear();
    for (uint32_t i = 0; i < 12; ++i) g_entries.push_back({100 + i, 0});
    g_entries[9].fn = 0xDEAD;  // after the ninth the answer is settled
    EXPECT_EQ(freeze_window_fn_diversity(0, 12, 0, reader), 9);
    g_entries.resize(8);
    EXPECT_EQ(freeze_window_fn_diversity(0, 8, 0, reader), 8);
}

TEST(FreezeDistinctSet, FillsToNine) {
    FreezeDistinctSet set = {};
    for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(freeze_distinct_add(&set, v), 0);
    EXPECT_EQ(freeze_distinct_add(&set, 3), 0);
    EXPECT_EQ(set.count, 8u);
    EXPECT_EQ(freeze_distinct_add(&set, 8), 1);
    EXPECT_EQ(freeze_distinct_add(&set, 42), 1);
    EXPECT_EQ(set.count, 9u);
}

TEST(FreezeDumpPolicy, LatchAfterSuccessAndOneRelease) {
    FreezeDumpPolicy p = {};
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
    EXPECT_EQ(p.pending_kind, 2u);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(p.dumps_written, 1u);
    EXPECT_EQ(p.latched_general, 1u);
    // 20 quiet samples close the episode; the latch still suppresses.
    for (int i = 0; i < 20; ++i) freeze_dump_policy_observe(&p, 0, 0);
    EXPECT_EQ(p.episode_open, 0u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
    EXPECT_EQ(p.dumps_suppressed, 1u);
    // 599 healthy samples are not enough; the 600th releases the latch.
    for (int i = 0; i < 599; ++i) freeze_dump_policy_observe(&p, 0, 0);
    EXPECT_EQ(p.latched_general, 1u);
    freeze_dump_policy_observe(&p, 0, 0);
    EXPECT_EQ(p.latched_general, 0u);
    EXPECT_EQ(p.unlatched_general, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 5, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    // Released only once per record.
    for (int i = 0; i < 700; ++i) freeze_dump_policy_observe(&p, 0, 0);
    EXPECT_EQ(p.latched_general, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);
}

TEST(FreezeDumpPolicy, ThreeFailuresLatchTheClass) {
    FreezeDumpPolicy p = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1) << i;
        freeze_dump_policy_record_result(&p, 0);
        EXPECT_EQ(p.episode_open, 0u);  // the next wedge sample may try again
    }
    EXPECT_EQ(p.dumps_failed, 3u);
    EXPECT_EQ(p.latched_no_progress, 1u);
    EXPECT_EQ(p.latched_general, 0u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);  // episode already open
}

TEST(FreezeDumpPolicy, NoProgressDuringRunawayEpisodeAsksOnce) {
    FreezeDumpPolicy p = {};
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
    EXPECT_EQ(p.episode_kind, 1u);
    freeze_dump_policy_record_result(&p, 1);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 0);
    EXPECT_EQ(p.dumps_written, 2u);
}

TEST(FreezeDumpPolicy, SkipsNullAndOtherKinds) {
    FreezeDumpPolicy p = {};
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 1), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 4, 0), 0);
    EXPECT_EQ(freeze_dump_policy_observe(&p, 7, 0), 0);
    const FreezeDumpPolicy zero = {};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
    freeze_dump_policy_record_result(&p, 1);  // nothing pending
    EXPECT_EQ(p.dumps_written, 0u);
}

TEST(FreezeHeartbeat, LabelPauseAndPath) {
    freeze_heartbeat_start("");
    freeze_heartbeat_start(nullptr);
    EXPECT_STREQ(freeze_heartbeat_backend(), "psx-runtime");
    const std::string forty(40, 'x');
    freeze_heartbeat_start(forty.c_str());
    EXPECT_EQ(std::string(freeze_heartbeat_backend()), forty.substr(0, 31));
    freeze_heartbeat_start("psx-runtime");
    freeze_heartbeat_set_paused(5);
    EXPECT_EQ(s_wedge_classification_paused, 1);
    freeze_heartbeat_set_paused(0);
    EXPECT_EQ(s_wedge_classification_paused, 0);

    char buf[128];
    ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000LL, 0), 1);
    EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
    EXPECT_EQ(freeze_dump_format_path(buf, 20, "psx-runtime", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 20, "a", 1, 0), 0);
    EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 0), 0);
}

}  // namespace
