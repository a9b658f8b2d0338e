// Function-trace, dispatch and override commands over fixture state: armed
// targets, the function-trace ring walked both ways, the entry/exit filter
// and its rings, segment misses, dispatch lookups and the override list.
#include <gtest/gtest.h>

#include <string>

#include "debug/debug_env_arming.h"
#include "debug/debug_trace_rings.h"
#include "debug_machine.h"
#include "debug_run_line.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_func_override.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

int32_t handled(CPUState*) { return 1; }

class FntraceCommands : public DebugServerTest {
protected:
    void SetUp() override {
        DebugServerTest::SetUp();
        clear();
    }
    void TearDown() override {
        clear();
        DebugServerTest::TearDown();
    }
    static void clear() {
        fntrace_arm(0);
        fntrace_clear();
        psx_segment_miss_reset();
        func_override_reset_for_tests();
        g_debug_fn_filter = DebugFnFilter{};
    }
    // Records n..n+count-1 as if dispatched, target 0x80100000 + 16 * n.
    static void record(uint64_t first, uint64_t count) {
        for (uint64_t n = first; n < first + count; ++n) {
            PsxFntraceEntry& e = g_fntrace_ring[n % PSX_FNTRACE_RING_SIZE];
            e = PsxFntraceEntry{};
            e.target = 0x80100000u + 16u * uint32_t(n);
            e.frame = uint32_t(n);
        }
        g_fntrace_seq = first + count;
    }
    static std::string dump(const std::string& fields) {
        return std::string(R"({"cmd":"fntrace_dump","id":7)") + (fields.empty() ? "" : "," + fields) + "}";
    }
};

TEST_F(FntraceCommands, ArmedTargets) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"cmd":"fntrace_arm","id":1,"target":"80010000"})", R"({"id":1,"ok":true,"target":"0x80010000","armed":1})"},
        {R"({"cmd":"fntrace_arm","id":2,"target":"80010000"})", R"({"id":2,"ok":true,"target":"0x80010000","armed":1})"},
        {R"({"cmd":"fntrace_arm","id":3,"target":"FFFFFFFF"})", R"({"id":3,"ok":true,"target":"0xFFFFFFFF","armed":1})"},
        {R"({"cmd":"fntrace_armed","id":4})", R"({"id":4,"ok":true,"count":1,"targets":["0x80010000"]})"},
        {R"({"cmd":"fntrace_arm","id":5,"target":"0"})", R"({"id":5,"ok":true})"},
        {R"({"cmd":"fntrace_armed","id":6})", R"({"id":6,"ok":true,"count":0,"targets":[]})"},
        {R"({"cmd":"fntrace_arm","id":7})", R"({"id":7,"ok":false,"error":"missing target"})"},
        {R"({"cmd":"fntrace_arm_clear","id":8})", R"({"id":8,"ok":true})"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_joined(c.line), c.reply) << c.line;

    for (uint32_t i = 1; i <= 32; ++i)
        run_json(R"({"cmd":"fntrace_arm","id":1,"target":")" + std::to_string(80100000 + i) + "\"}");
    EXPECT_EQ(run_joined(R"({"cmd":"fntrace_arm","id":9,"target":"80200000"})"),
              R"({"id":9,"ok":true,"target":"0x80200000","armed":32})");
    const json j = run_json(R"({"cmd":"fntrace_armed","id":10})");
    ASSERT_EQ(j["targets"].size(), 32u);
    EXPECT_EQ(j["targets"][31], "0x80100032");
}

TEST_F(FntraceCommands, DumpWalks) {
    json j = run_json(dump(""));
    EXPECT_EQ(j["total"], 0);
    EXPECT_EQ(j["entries"].size(), 0u);
    record(0, 10);
    const std::string raw = debug_server_run_line(dump(R"("count":3)").c_str());
    EXPECT_EQ(raw.substr(raw.size() - 2), "\n\n");
    j = json::parse(raw);
    EXPECT_EQ(j["seq_lo"], 0);
    EXPECT_EQ(j["seq_hi"], 0);
    ASSERT_EQ(j["entries"].size(), 3u);
    EXPECT_EQ(j["entries"][0], json::parse(R"({"seq":9,"target":"0x80100090","ra":"0x00000000","a0":"0x00000000",)"
                                           R"("a1":"0x00000000","a2":"0x00000000","a3":"0x00000000",)"
                                           R"("s3":"0x00000000","sp":"0x00000000","frame":9})"));
    EXPECT_EQ(j["entries"][2]["seq"], 7);

    struct Case {
        const char* fields;
        uint64_t seq_lo, seq_hi;
        std::vector<int> seqs;
    };
    const Case cases[] = {
        {R"("seq_lo":2,"seq_hi":5)", 2, 5, {2, 3, 4}},
        {R"("seq_lo":"0x8")", 8, 10, {8, 9}},
        {R"("seq_lo":50)", 10, 10, {}},
        {R"("seq_hi":3)", 0, 3, {0, 1, 2}},
        {R"("seq_hi":99)", 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {R"("seq_lo":1,"count":0)", 1, 10, {1}},
        {R"("count":-4)", 0, 0, {9}},
        {R"("target_lo":"80100020","target_hi":"80100050")", 0, 0, {4, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        j = run_json(dump(c.fields));
        EXPECT_EQ(j["seq_lo"], c.seq_lo);
        EXPECT_EQ(j["seq_hi"], c.seq_hi);
        ASSERT_EQ(j["entries"].size(), c.seqs.size());
        for (size_t i = 0; i < c.seqs.size(); ++i) EXPECT_EQ(j["entries"][i]["seq"], c.seqs[i]);
        EXPECT_EQ(j["emitted"], int(c.seqs.size()));
    }

    // Past the ring's capacity the oldest held record bounds the walk.
    record(PSX_FNTRACE_RING_SIZE + 6, 4);
    j = run_json(dump(R"("seq_lo":3,"count":2)"));
    EXPECT_EQ(j["total"], PSX_FNTRACE_RING_SIZE + 10);
    EXPECT_EQ(j["available"], PSX_FNTRACE_RING_SIZE);
    EXPECT_EQ(j["seq_lo"], 10);
    EXPECT_EQ(j["entries"][0]["seq"], 10);

    EXPECT_EQ(run_joined(R"({"cmd":"fntrace_clear","id":8})"), R"({"id":8,"ok":true})");
    EXPECT_EQ(run_json(dump(""))["total"], 0);
}

TEST_F(FntraceCommands, EntryExitFilterAndRings) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {R"({"cmd":"fn_filter","id":1,"lo":"80010000"})", R"({"id":1,"ok":true,"lo":"0x80010000","hi":"0xFFFFFFFF","active":1})"},
        {R"({"cmd":"fn_stats","id":2})",
         R"({"id":2,"ok":true,"entry_total":0,"exit_total":0,"stack_top":0,"unmatched_returns":0,"stack_overflows":0,)"
         R"("tail_calls":0,"entry_capacity":262144,"exit_capacity":262144,"filter_lo":"0x80010000",)"
         R"("filter_hi":"0xFFFFFFFF","active":1,"direct_seen":0,"direct_no_cpu":0,"direct_filtered":0})"},
        {R"({"cmd":"fn_disable","id":3})", R"({"id":3,"ok":true,"active":0})"},
        {R"({"cmd":"fn_clear","id":4})", R"({"id":4,"ok":true})"},
        {R"({"cmd":"fn_entry_dump","id":5,"seq_lo":"0x20","count":99999})",
         R"({"id":5,"ok":true,"total":0,"oldest":0,"seq_lo":32,"seq_hi":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"fn_exit_dump","id":6})",
         R"({"id":6,"ok":true,"total":0,"oldest":0,"seq_lo":0,"seq_hi":0,"entries":[],"emitted":0})"},
        {R"({"cmd":"fn_entry_tail","id":7,"count":5})", R"({"id":7,"ok":true,"total":0,"entries":[],"emitted":0})"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_joined(c.line), c.reply) << c.line;

    debug_trace_ring_release(g_debug_fn_entry_ring);
    debug_trace_ring_release(g_debug_fn_exit_ring);
    for (const char* line : {R"({"cmd":"fn_entry_dump","id":5})", R"({"cmd":"fn_entry_tail","id":5})",
                             R"({"cmd":"fn_exit_dump","id":5})"})
        EXPECT_EQ(run_joined(line), R"({"id":5,"ok":false,"error":"not initialized"})") << line;
    EXPECT_EQ(run_joined(R"({"cmd":"fn_clear","id":4})"), R"({"id":4,"ok":true})");
    debug_trace_rings_init();
}

TEST_F(FntraceCommands, DispatchAndSegmentMisses) {
    EXPECT_EQ(run_joined(R"({"cmd":"dispatch_check","id":1,"addr":"0x80010000"})"),
              R"({"id":1,"ok":true,"addr":"0x80010000","found":false,"total":0})");
    EXPECT_EQ(debug_server_run_line(R"({"cmd":"dispatch_tail","id":2,"count":"5"})"),
              std::string(R"({"id":2,"ok":true,"total":0,"count":0,"addrs":[)") + "\n]}\n\n");
    json j = run_json(R"({"cmd":"dispatch_stats","id":3})");
    EXPECT_EQ(j["segment_miss_total"], 0);

    psx_segment_miss_record_kind(0x80100000u, 0x80100000u, 0x80010008u, 0x801FFF00u, 5, 1);
    psx_segment_miss_record(0x80200000u, 0x80180000u, 0x80010010u, 0x801FFF00u, 6);
    psx_segment_miss_record(0x80200000u, 0x80180000u, 0x80010018u, 0x801FFF00u, 7);
    j = run_json(R"({"cmd":"segment_misses","id":4,"tail":10})");
    EXPECT_EQ(j["total"], 3);
    EXPECT_EQ(j["unique"], 2);
    EXPECT_EQ(j["tail"], 3);
    ASSERT_EQ(j["entries"].size(), 3u);
    EXPECT_EQ(j["entries"][0]["kind"], "bios");
    EXPECT_EQ(j["entries"][0]["frame"], 5);
    EXPECT_EQ(j["entries"][2]["ra"], "0x80010018");
    j = run_json(R"({"cmd":"segment_misses","id":5,"tail":2})");
    ASSERT_EQ(j["entries"].size(), 2u);
    EXPECT_EQ(j["entries"][0]["frame"], 6);
    j = run_json(R"({"cmd":"segment_misses","id":6})");
    ASSERT_EQ(j["summary"].size(), 2u);
    EXPECT_EQ(j["summary"][0], json::parse(R"({"pc":"0x80200000","home":"0x80180000","count":2,"kind":"game"})"));
    j = run_json(R"({"cmd":"dispatch_stats","id":3})");
    EXPECT_EQ(j["segment_miss_total"], 3);
    EXPECT_EQ(j["segment_miss_unique"], 2);
}

TEST_F(FntraceCommands, Overrides) {
    EXPECT_EQ(run_joined(R"({"cmd":"func_override","id":1})"), R"({"id":1,"ok":true,"count":0,"overrides":[]})");
    const uint32_t guard = 0x27BDFFE8u;
    ASSERT_EQ(func_override_add_guarded("mod.fast_\"copy\"", 0x80012340u, handled, &guard, 1, -1), 0);
    ASSERT_EQ(func_override_add("mod.slow", 0x80012400u, handled, 0), 0);
    func_override_install();
    CPUState cpu{};
    for (int i = 0; i < 2; ++i) ASSERT_EQ(g_psx_func_override_hook(&cpu, 0x00012400u), 1);
    const json j = run_json(R"({"cmd":"func_override","id":2})");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["overrides"][0], json::parse(R"({"id":"mod.fast_\"copy\"","addr":"0x00012340","calls":0,)"
                                             R"("guard_misses":0,"guarded":1,"credit":"self"})"));
    EXPECT_EQ(j["overrides"][1]["credit"], 0);
    EXPECT_EQ(j["overrides"][1]["calls"], 2);

    // A list that outgrows the reply is closed where it stops: control
    // characters take six bytes each once escaped.
    for (uint32_t i = 0; i < 62; ++i)
        ASSERT_EQ(func_override_add(std::string(63, '\x01').c_str(), 0x80010000u + 4 * i, handled, 1), 0);
    const json full = run_json(R"({"cmd":"func_override","id":3})");
    ASSERT_FALSE(full.is_discarded());
    EXPECT_EQ(full["count"], 64);
    EXPECT_LT(full["overrides"].size(), 64u);
    EXPECT_GT(full["overrides"].size(), 20u);
    EXPECT_EQ(full["overrides"][2]["id"], std::string(63, '\x01'));
}

}  // namespace
