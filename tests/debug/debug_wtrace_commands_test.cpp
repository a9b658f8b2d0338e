// Write-trace commands: the range table from its built-in start through arm,
// delete and replace; the five rings' empty replies, their absent replies and
// resets that leave unwritten pages alone; the trace-range list parser.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debug/debug_env_arming.h"
#include "debug/debug_trace_rings.h"
#include "debug_machine.h"
#include "debug_run_line.h"

namespace {
using namespace kxdbg;

using WtraceCommands = DebugServerTest;

std::string arm(uint32_t lo, uint32_t hi) {
    char line[96];
    std::snprintf(line, sizeof line, R"({"cmd":"wtrace_arm","id":1,"lo":"%X","hi":"%X"})", lo, hi);
    return line;
}

TEST_F(WtraceCommands, RangeTableFromStartToFull) {
    nlohmann::json j = run_json(R"({"cmd":"wtrace_ranges","id":2})");
    ASSERT_EQ(j["count"], 22);
    ASSERT_EQ(j["ranges"].size(), 22u);
    EXPECT_EQ(j["ranges"][0], nlohmann::json::parse(R"({"slot":0,"lo":"0x00079EB0","hi":"0x00079EC0"})"));
    EXPECT_EQ(j["ranges"][21]["lo"], "0x00007260");

    for (int slot = 22; slot < 64; ++slot) {
        j = run_json(arm(0x80010000u + uint32_t(slot), 0x80020000u));
        ASSERT_EQ(j["slot"], slot);
        // Cached-segment addresses are stored physical.
        char physical[16];
        std::snprintf(physical, sizeof physical, "0x%08X", 0x00010000u + uint32_t(slot));
        ASSERT_EQ(j["lo"], physical);
    }
    j = run_json(arm(0x100, 0x200));
    EXPECT_EQ(j["ok"], false);
    EXPECT_FALSE(j["error"].get<std::string>().empty());
    // Only the refusal changed: 64 ranges, the last one as armed, every
    // reply listing the whole table.
    j = run_json(R"({"cmd":"wtrace_ranges","id":2})");
    EXPECT_EQ(j["count"], 64);
    ASSERT_EQ(j["ranges"].size(), 64u);
    EXPECT_EQ(j["ranges"][63]["lo"], "0x0001003F");
    EXPECT_EQ(run_json(R"({"cmd":"wtrace_stats","id":3})")["ranges"], 64);
}

TEST_F(WtraceCommands, DeleteReplaceAndTheirRefusals) {
    ASSERT_EQ(run_joined(R"({"cmd":"wtrace_disarm_all","id":1})"), R"({"id":1,"ok":true})");
    for (uint32_t i = 0; i < 3; ++i) run_json(arm(0x1000u * (i + 1), 0x1000u * (i + 1) + 0x10u));
    EXPECT_EQ(run_joined(R"({"cmd":"wtrace_del","id":4,"slot":0})"), R"({"id":4,"ok":true})");
    nlohmann::json j = run_json(R"({"cmd":"wtrace_ranges","id":5})");
    ASSERT_EQ(j["count"], 2);
    EXPECT_EQ(j["ranges"][0], nlohmann::json::parse(R"({"slot":0,"lo":"0x00002000","hi":"0x00002010"})"));
    EXPECT_EQ(j["ranges"][1]["lo"], "0x00003000");

    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"cmd":"wtrace_disarm","id":6})", R"({"id":6,"ok":false,"error":"invalid slot"})"},
        {R"({"cmd":"wtrace_disarm","id":6,"slot":"x"})", R"({"id":6,"ok":false,"error":"invalid slot"})"},
        {R"({"cmd":"wtrace_disarm","id":6,"slot":-1})", R"({"id":6,"ok":false,"error":"invalid slot"})"},
        {R"({"cmd":"wtrace_disarm","id":6,"slot":2})", R"({"id":6,"ok":false,"error":"invalid slot"})"},
        {R"({"cmd":"wtrace_arm","id":7,"hi":"10"})", R"({"id":7,"ok":false,"error":"missing lo"})"},
        {R"({"cmd":"wtrace_add","id":7,"lo":"10"})", R"({"id":7,"ok":false,"error":"missing hi"})"},
        {R"({"cmd":"wtrace_range","id":8,"lo":"10"})", R"({"id":8,"ok":false,"error":"missing hi"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_joined(c.line), c.reply) << c.line;
    EXPECT_EQ(run_json(R"({"cmd":"wtrace_ranges","id":5})")["count"], 2) << "a refusal changes nothing";

    EXPECT_EQ(run_joined(R"({"cmd":"wtrace_range","id":9,"lo":"A0001000","hi":"A0001000"})"),
              R"({"id":9,"ok":true,"lo":"0x00001000","hi":"0x00001000"})");
    EXPECT_EQ(run_json(R"({"cmd":"wtrace_ranges","id":5})")["count"], 0);
    run_json(R"({"cmd":"wtrace_range","id":9,"lo":"1000","hi":"1004"})");
    EXPECT_EQ(run_json(R"({"cmd":"wtrace_ranges","id":5})")["count"], 1);
}

struct RingCase {
    const char* line;
    const char* reply;
    DebugTraceRing* ring;
    const char* absent;  // error text while the ring is absent, null for none
};

const RingCase kRingCases[] = {
    {R"({"cmd":"wtrace_dump","id":1})",
     R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x00000000","pc_hi":"0xFFFFFFFF","entries":[],"emitted":0})",
     &g_debug_wtrace_ring, "trace not initialized"},
    {R"({"cmd":"wtrace_dump","id":1,"pc_lo":"80010000","pc_hi":4096,"count":9999})",
     R"({"id":1,"ok":true,"total":0,"available":0,"pc_lo":"0x80010000","pc_hi":"0x00001000","entries":[],"emitted":0})",
     &g_debug_wtrace_ring, "trace not initialized"},
    {R"({"cmd":"wtrace_stats","id":2})",
     R"({"id":2,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":22})", nullptr, nullptr},
    {R"({"cmd":"wtrace_boot_dump","id":3})", R"({"id":3,"ok":true,"total":0,"stored":0,"entries":[],"emitted":0})",
     &g_debug_wtrace_boot_ring, "boot trace not initialized"},
    {R"({"cmd":"wtrace_boot_summary","id":4,"max_addrs":5})",
     R"({"id":4,"ok":true,"total":0,"stored":0,"distinct":0,"overflow":false,"entries":[]})",
     &g_debug_wtrace_boot_ring, "boot trace not initialized"},
    {R"({"cmd":"wtrace_boot_stats","id":5})",
     R"({"id":5,"ok":true,"total":0,"stored":0,"capacity":262144,"newest_seq":0,"ranges":1,"full":false,"env_ranges":0,"env_error":""})",
     nullptr, nullptr},
    {R"({"cmd":"wtrace_all_dump","id":6})", R"({"id":6,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})",
     &g_debug_wtrace_all_ring, "wtrace_all not initialized"},
    {R"({"cmd":"wtrace_all_stats","id":7})",
     R"({"id":7,"ok":true,"total":0,"capacity":4194304,"oldest_seq":0,"newest_seq":0})", nullptr, nullptr},
    {R"({"cmd":"wtrace_trans_dump","id":8,"seq_lo":"0x10"})",
     R"({"id":8,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})", &g_debug_wtrace_trans_ring,
     "wtrace_trans not initialized"},
    {R"({"cmd":"wtrace_trans_stats","id":9})",
     R"({"id":9,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0,"ranges":1,"env_ranges":0,"env_error":""})",
     nullptr, nullptr},
    {R"({"cmd":"call_focus_dump","id":10,"func":"80010000"})",
     R"({"id":10,"ok":true,"total":0,"available":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})",
     &g_debug_call_focus_ring, "call_focus not initialized"},
    {R"({"cmd":"call_focus_stats","id":11})",
     R"({"id":11,"ok":true,"total":0,"capacity":1048576,"oldest_seq":0,"newest_seq":0})", nullptr, nullptr},
    {R"({"cmd":"wtrace_reset","id":12})", R"({"id":12,"ok":true})", &g_debug_wtrace_ring, nullptr},
    {R"({"cmd":"wtrace_clear","id":12})", R"({"id":12,"ok":true})", &g_debug_wtrace_ring, nullptr},
    {R"({"cmd":"wtrace_boot_reset","id":13})", R"({"id":13,"ok":true})", &g_debug_wtrace_boot_ring, nullptr},
    {R"({"cmd":"wtrace_all_reset","id":14})", R"({"id":14,"ok":true})", &g_debug_wtrace_all_ring, nullptr},
    {R"({"cmd":"wtrace_trans_reset","id":15})", R"({"id":15,"ok":true})", &g_debug_wtrace_trans_ring, nullptr},
    {R"({"cmd":"call_focus_reset","id":16})", R"({"id":16,"ok":true})", &g_debug_call_focus_ring, nullptr},
};

TEST_F(WtraceCommands, RingRepliesPresentAndAbsent) {
    for (const RingCase& c : kRingCases) EXPECT_EQ(run_joined(c.line), c.reply) << c.line;
    for (const RingCase& c : kRingCases) {
        if (!c.ring) continue;
        debug_trace_ring_release(*c.ring);
        const std::string want = c.absent ? std::string(R"({"id":)") + std::to_string(run_json(c.line)["id"].get<int>()) +
                                                R"(,"ok":false,"error":")" + c.absent + "\"}"
                                          : std::string(c.reply);
        EXPECT_EQ(run_joined(c.line), want) << c.line;
        debug_trace_rings_init();
        ASSERT_NE(c.ring->data, nullptr);
    }
}

// Pages of the mapping that are resident now.
size_t resident_pages(const DebugTraceRing& ring) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> map((ring.bytes + page - 1) / page);
    if (mincore(ring.data, ring.bytes, map.data()) != 0) return size_t(-1);
    size_t n = 0;
    for (unsigned char v : map) n += v & 1u;
    return n;
}

TEST_F(WtraceCommands, ResetsZeroWrittenPagesAndLeaveTheRestUntouched) {
    DebugTraceRing& ring = g_debug_call_focus_ring;
    ASSERT_EQ(ring.bytes, size_t(1048576) * 208);
    run_json(R"({"cmd":"call_focus_reset","id":1})");
    EXPECT_EQ(resident_pages(ring), 0u) << "a reset of an empty ring committed memory";

    unsigned char* bytes = static_cast<unsigned char*>(ring.data);
    bytes[0] = 0xAB;
    bytes[ring.bytes - 1] = 0xCD;
    run_json(R"({"cmd":"call_focus_reset","id":1})");
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[ring.bytes - 1], 0);
}

TEST(TraceRangeParser, Lists) {
    struct Case {
        const char* text;
        int capacity;
        int result;
        std::vector<DebugWtraceRange> ranges;
    };
    const Case cases[] = {
        {"0x80010000,0x80010100; 0x80020000 , 0x80020010", 8, 2, {{0x10000, 0x10100}, {0x20000, 0x20010}}},
        {"  0x100,0x200  ", 8, 1, {{0x100, 0x200}}},
        {"16,0x20;010,9", 8, 2, {{16, 32}, {8, 9}}},
        {"", 8, 0, {}},
        {" \t", 8, 0, {}},
        {"0x80010000,0x80010100; 0x80020000,0x80020010;", 8, -1, {}},
        {"0x80010000,0x80010100; ", 8, -1, {}},
        {"0x100,0x100", 8, -1, {}},
        {"0x200,0x100", 8, -1, {}},
        {"0x80000100,0x100", 8, -1, {}},  // equal once physical
        {"0x100 0x200", 8, -1, {}},
        {"-1,0x200", 8, -1, {}},
        {"0x100,", 8, -1, {}},
        {"0x100000000,0x200000000", 8, -1, {}},
        {"0x1,0x2;0x3,0x4|", 8, -1, {}},
        {"1,2;3,4;5,6", 2, -2, {}},
        {"1,2", 0, -2, {}},
        {"1,2", -1, -1, {}},
    };
    for (const Case& c : cases) {
        DebugWtraceRange out[8] = {};
        EXPECT_EQ(psx_debug_parse_trace_ranges(c.text, out, c.capacity), c.result) << c.text;
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(out[i].lo, c.ranges[i].lo) << c.text << " range " << i;
            EXPECT_EQ(out[i].hi, c.ranges[i].hi) << c.text << " range " << i;
        }
    }
    DebugWtraceRange out[1];
    EXPECT_EQ(psx_debug_parse_trace_ranges(nullptr, out, 1), -1);
    EXPECT_EQ(psx_debug_parse_trace_ranges("1,2", nullptr, 1), -1);
}

}  // namespace
