#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/diag.h"
#include "core/scheduler.h"
#include "core/debug_hooks.h"
#include "exec/abi/machine_entry.h"

namespace {

TEST(CardReadSummary, HoldsTheFirst32Reads) {
    card_read_summary_reset();
    card_read_summary_set_dest(0x80010000u);  // no entry: nothing changes
    const PsxCardReadSummary* e = nullptr;
    EXPECT_EQ(card_read_summary_get(&e), 0);
    uint8_t peek[16];
    for (int i = 0; i < 16; ++i) peek[i] = uint8_t(0xA0 + i);
    for (int i = 0; i < 33; ++i) card_read_summary_record(1, 0x52, uint16_t(i), 0x5C, 128, i == 0 ? peek : nullptr);
    ASSERT_EQ(card_read_summary_get(&e), 32);
    EXPECT_EQ(e[0].peek[15], 0xAF);
    EXPECT_EQ(e[1].peek[0], 0);
    EXPECT_EQ(e[31].seq, 31u);
    EXPECT_EQ(e[31].sector, 31u);
    EXPECT_EQ(e[0].dest, 0u);
    card_read_summary_set_dest(0x1234u);
    EXPECT_EQ(e[31].dest, 0x1234u);
    EXPECT_EQ(e[30].dest, 0u);
    card_read_summary_reset();
    EXPECT_EQ(card_read_summary_get(&e), 0);
}

TEST(CardDataWrites, RecordsOnlyTheFirstMatchingStorePerArming) {
    card_data_writes_reset();
    g_debug_last_store_pc = 0x80012340u;
    card_data_writes_arm(0x5A, 11, 7, 1);
    EXPECT_EQ(g_card_data_watch_armed, 1);
    EXPECT_EQ(card_data_writes_check(0x1000, 0x12, 1), 0);
    EXPECT_EQ(card_data_writes_check(0x1004, 0x0000005Au, 4), 1);
    EXPECT_EQ(g_card_data_watch_armed, 0);
    EXPECT_EQ(card_data_writes_check(0x1008, 0x5A, 1), 0) << "disarmed until the next arming";
    const PsxCardDataWrite* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    ASSERT_EQ(card_data_writes_get(&ring, &total, &head), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(head, 1u);
    EXPECT_EQ(ring[0].addr, 0x1004u);
    EXPECT_EQ(ring[0].width, 4);
    EXPECT_EQ(ring[0].mc_state, 11);
    EXPECT_EQ(ring[0].mc_idx, 7);
    EXPECT_EQ(ring[0].slot, 1);
    EXPECT_EQ(ring[0].store_pc, 0x80012340u);
    // The ring keeps 4,096 entries.
    for (int i = 0; i < 5000; ++i) {
        card_data_writes_arm(uint8_t(i), 0, 0, 0);
        card_data_writes_check(uint32_t(i), uint32_t(i), 2);
    }
    EXPECT_EQ(card_data_writes_get(nullptr, &total, &head), 4096u);
    EXPECT_EQ(total, 5001u);
    EXPECT_EQ(head, 5001u % 4096u);
    card_data_writes_arm(1, 0, 0, 0);
    card_data_writes_reset();
    EXPECT_EQ(g_card_data_watch_armed, 0);
    EXPECT_EQ(card_data_writes_get(nullptr, &total, nullptr), 0u);
}

TEST(GuestCycleProfile, PeriodFromTheEnvironment) {
    struct Case {
        const char* value;
        uint32_t period;
    } cases[] = {{nullptr, 4096}, {"", 4096}, {"0x1000", 4096}, {"010", 8}, {"100", 100}, {"0", 0}};
    for (const Case& c : cases) {
        if (c.value) ::setenv("PSX_GCP_PERIOD", c.value, 1);
        else ::unsetenv("PSX_GCP_PERIOD");
        guest_cycle_profile_install();
        EXPECT_EQ(guest_cycle_profile_period(), c.period) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(psx_cycle_sample_period, c.period);
        EXPECT_EQ(psx_cycle_sample_hook != nullptr, c.period != 0);
    }
    ::unsetenv("PSX_GCP_PERIOD");
    psx_cycle_sample_period = 0;
    psx_cycle_sample_hook = nullptr;
}

TEST(GuestCycleProfile, RingAndCsvExport) {
    const uint64_t base = guest_cycle_profile_total();
    s_frame_count = 10;
    guest_cycle_profile_sample(4096, 1);
    s_frame_count = 11;
    guest_cycle_profile_sample(20480, 4);
    PsxGuestCycleSample s{};
    ASSERT_EQ(guest_cycle_profile_get(base + 1, &s), 1);
    EXPECT_EQ(s.cycle, 20480u);
    EXPECT_EQ(s.weight, 4u);
    EXPECT_EQ(s.frame, 11u);
    EXPECT_EQ(guest_cycle_profile_get(base + 2, &s), 0);
    EXPECT_EQ(guest_cycle_profile_capacity(), 524288u);

    const std::string path = ::testing::TempDir() + "gcp_test.csv";
    uint64_t rows = 9, weights = 9;
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(guest_cycle_profile_write_csv(out, 11, 11, &rows, &weights), 1);
    std::fclose(out);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n" + std::to_string(base + 1) +
                              ",20480,11,4,0,0,00000000,00000000,00000000,00000000,00000000\n");
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(weights, 4u);
    out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(guest_cycle_profile_write_csv(out, 10, 9, &rows, &weights), 1);
    std::fclose(out);
    std::ifstream again(path);
    std::stringstream header;
    header << again.rdbuf();
    EXPECT_EQ(header.str(), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    EXPECT_EQ(rows, 0u);
    std::remove(path.c_str());
    EXPECT_EQ(guest_cycle_profile_write_csv(nullptr, 0, 100, nullptr, nullptr), 0);

    // Overwritten samples are no longer held. They go to frame 0 so a later
    // run of this test finds none of them in frames 10 and 11.
    s_frame_count = 0;
    for (uint32_t i = 0; i < guest_cycle_profile_capacity(); ++i) guest_cycle_profile_sample(i, 1);
    EXPECT_EQ(guest_cycle_profile_oldest(), guest_cycle_profile_total() - 524288u);
    EXPECT_EQ(guest_cycle_profile_get(base + 1, &s), 0);
    EXPECT_EQ(guest_cycle_profile_get(guest_cycle_profile_oldest(), &s), 1);
    s_frame_count = 0;
}

TEST(StarvationHooks, DoNothing) {
    starvation_ring_reset();
    starvation_ring_record(1, 2, 3);
    starvation_watchdog_heartbeat();
    starvation_watchdog_check(1, 2);
    starvation_ring_pc_sample();
    starvation_ring_dump(stderr, 0);
    EXPECT_EQ(starvation_ring_total(), 0u);
    PsxStarvationRecord r;
    r.kind = 77;
    EXPECT_EQ(starvation_ring_get(0, &r), 0);
    EXPECT_EQ(r.kind, 77u);
}

}  // namespace
