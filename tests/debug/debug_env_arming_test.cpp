// Environment switches the debug server reads when it starts.
#include "debug/debug_env_arming.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "debug/debug_probe_state.h"
#include "core/debug_hooks.h"
#include "debug_client.h"

namespace {

TEST(DebugEnvArming, InitialPadTypeMustBeAWholeNumberUpToTwo) {
    struct Case {
        const char* text;
        bool ok;
        long type;
    };
    const Case cases[] = {{"0", true, 0}, {"2", true, 2}, {"0x1", true, 1}, {"3", false, 0},
                          {"-1", false, 0}, {"1x", false, 0}, {"", false, 0}, {" ", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long type = -7;
        EXPECT_EQ(debug_parse_initial_pad_type(c.text, &type), c.ok);
        if (c.ok) {
            EXPECT_EQ(type, c.type);
        }
    }
}

TEST(DebugEnvArming, FunctionFilterTakesFourSeparatorsAndNeedsHiAboveLo) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t lo, hi;
    };
    const Case cases[] = {
        {"0x80010000-0x80020000", true, 0x80010000u, 0x80020000u},
        {"0x10 , 0x20", true, 0x10, 0x20},
        {"16:\t32", true, 16, 32},
        {"0x10;0x11", true, 0x10, 0x11},
        {"0x20-0x20", false, 0, 0},
        {"0x20-0x10", false, 0, 0},
        {"0x10/0x20", false, 0, 0},
        {"0x10", false, 0, 0},
        {"x-0x20", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(debug_parse_fn_filter(c.text, &lo, &hi), c.ok);
        if (c.ok) {
            EXPECT_EQ(lo, c.lo);
            EXPECT_EQ(hi, c.hi);
        }
    }
}

TEST(DebugEnvArming, BootWriteRangesCountOrRefuse) {
    struct Case {
        const char* text;
        int count;
        const char* error;
    };
    const Case cases[] = {
        {"100-200", 1, ""},
        {"0x100-0x200, 1000 - 1010,80001000-80002000", 3, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10", 8, ""},
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", -1, "more than 8 ranges"},
        {"100", -1, "range 1: expected hex lo-hi"},
        {"100-200,", -1, "range 2: expected hex lo-hi"},
        {"100-200,zz-300", -1, "range 2: expected hex lo-hi"},
        {"100-200 x", -1, "range 1: expected hex lo-hi"},
        {"200-100", -1, "range 1: hi must exceed lo (physical)"},
        // The same physical address in two segments is not a range.
        {"80001000-00001000", -1, "range 1: hi must exceed lo (physical)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char error[96];
        EXPECT_EQ(debug_parse_wtrace_boot_ranges(c.text, error, sizeof error), c.count);
        EXPECT_STREQ(error, c.error);
    }
}

TEST(DebugEnvArming, ReadWatchNeedsLoBelowHi) {
    uint32_t lo = 0, hi = 0;
    EXPECT_TRUE(debug_parse_read_watch("0x80010000,0x80010010", &lo, &hi));
    EXPECT_EQ(lo, 0x80010000u);
    EXPECT_EQ(hi, 0x80010010u);
    EXPECT_FALSE(debug_parse_read_watch("0x10,0x10", &lo, &hi));
    EXPECT_FALSE(debug_parse_read_watch("0x10", &lo, &hi));
    EXPECT_FALSE(debug_parse_read_watch(nullptr, &lo, &hi));
}

TEST(DebugEnvArming, ProbeListsKeepSixteenDistinctPhysicalAddresses) {
    pc_probe_clear();
    pc_probe_add_intro_set(4);
    EXPECT_EQ(g_pc_probe.slot_count, 9);
    pc_probe_parse_list("0x80044580 0 0xA006A608");  // both already there
    EXPECT_EQ(g_pc_probe.slot_count, 9);
    pc_probe_parse_list("1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(g_pc_probe.slot_count, 16);
    EXPECT_EQ(g_pc_probe.slots[15].pc, 7u);
    pc_probe_clear();
    pc_probe_add_intro_set(7);
    EXPECT_EQ(g_pc_probe.slot_count, 9);
    EXPECT_EQ(g_pc_probe.slots[1].pc, 0x44C80u);
    pc_probe_clear();
}

// What a start arms: the write-trace counts, the function filter, the read
// watch and the cycle watch; a restart loads the same ranges again.
TEST(DebugEnvArming, ServerStartArmsFromTheEnvironment) {
    setenv("PSX_WTRACE_BOOT_RANGES", "100-200,300-400", 1);
    setenv("PSX_FN_FILTER", "0x1000-0x2000", 1);
    setenv("PSX_READ_WATCH", "0x80000100,0x80000200", 1);
    setenv("PSX_CYC_WATCH", "0x80010000", 1);
    setenv("PSX_CYC_WATCH_N", "0", 1);
    testing::internal::CaptureStdout();
    debug_server_init(kxdbg::free_port());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=1\n"), std::string::npos)
        << out;
    EXPECT_EQ(g_debug_wtrace.range_count, 22);
    EXPECT_EQ(g_debug_wtrace.ranges[21].lo, 0x7260u);
    EXPECT_EQ(g_debug_wtrace.boot_range_count, 3);
    EXPECT_EQ(g_debug_wtrace.trans_range_count, 3);
    EXPECT_EQ(g_debug_wtrace.env_range_count, 2);
    EXPECT_EQ(g_debug_fn_filter.active, 1);
    EXPECT_EQ(g_debug_fn_filter.lo, 0x1000u);
    EXPECT_EQ(g_debug_fn_filter.hi, 0x2000u);
    EXPECT_EQ(g_debug_read_watch.lo, 0x80000100u);
    EXPECT_EQ(g_ram_read_watch_active, 1);
    EXPECT_EQ(g_cyc_watch.armed, 1);
    EXPECT_EQ(g_cyc_watch.anchor_phys, 0x10000u);
    debug_server_shutdown();

    setenv("PSX_WTRACE_BOOT_RANGES", "1-2,x", 1);
    testing::internal::CaptureStdout();
    debug_server_init(kxdbg::free_port());
    const std::string again = testing::internal::GetCapturedStdout();
    EXPECT_NE(again.find("kestrix: PSX_WTRACE_BOOT_RANGES refused (range 2: expected hex lo-hi); no extra "
                         "write-ring ranges armed\n"),
              std::string::npos)
        << again;
    EXPECT_EQ(g_debug_wtrace.boot_range_count, 1);
    EXPECT_EQ(g_debug_wtrace.env_range_count, 0);
    EXPECT_STREQ(g_debug_wtrace.env_error, "range 2: expected hex lo-hi");
    debug_server_shutdown();

    for (const char* v : {"PSX_WTRACE_BOOT_RANGES", "PSX_FN_FILTER", "PSX_READ_WATCH", "PSX_CYC_WATCH", "PSX_CYC_WATCH_N"})
        unsetenv(v);
    g_ram_read_watch_active = 0;
    g_cyc_watch = CycWatchState{};
    g_debug_fn_filter = DebugFnFilter{};
}

}  // namespace
