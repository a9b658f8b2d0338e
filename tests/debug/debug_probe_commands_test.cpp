// PC probes, the cycle watch and the xprobe watch list through their commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/debug_hooks.h"
#include "debug/debug_probe_state.h"
#include "debug/debug_server.h"
#include "exec/abi/cpu_state.h"

namespace {

using nlohmann::json;

// Multi-line replies join into one document.
json run(const std::string& line) {
    std::string text = debug_server_run_line(line.c_str());
    for (char& c : text)
        if (c == '\n') c = ' ';
    return json::parse(text);
}

class ProbeCommands : public ::testing::Test {
protected:
    void TearDown() override {
        run(R"({"cmd":"pc_probe_clear"})");
        run(R"({"cmd":"cyc_watch_clear"})");
        run(R"({"cmd":"xprobe_watch","targets":""})");
    }
    // One dispatch notification at a cycle.
    void offer(uint32_t target, uint64_t cycle) {
        psx_cycle_count = cycle;
        debug_server_dirty_break_maybe_pause(target, nullptr);
    }
};

TEST_F(ProbeCommands, PcProbeArmCases) {
    std::string twenty = "0x1000";
    for (int i = 1; i < 20; ++i) twenty += "," + std::to_string(0x1000 + 4 * i);
    const struct {
        std::string line;
        int n_pcs;
        int sample_max;
        int zo_intro;
    } cases[] = {
        {R"({"cmd":"pc_probe_arm","zo_intro":4,"pcs":"0x80044580"})", 9, 32, 4},
        {R"({"cmd":"pc_probe_arm","zo_intro":7})", 9, 32, 7},
        {R"({"cmd":"pc_probe_arm","zo_intro":3,"n":200})", 8, 64, 3},
        {R"({"cmd":"pc_probe_arm","pcs":"0x1000","n":0})", 1, 1, 0},
        {R"({"cmd":"pc_probe_arm","pcs":")" + twenty + R"("})", 16, 32, 0},
    };
    for (const auto& c : cases) {
        const json j = run(c.line);
        EXPECT_EQ(j["n_pcs"], c.n_pcs) << c.line;
        EXPECT_EQ(j["sample_max"], c.sample_max) << c.line;
        EXPECT_EQ(j["zo_intro"], c.zo_intro) << c.line;
        EXPECT_EQ(run(R"({"cmd":"pc_probe_dump"})")["slots"].size(), size_t(c.n_pcs)) << c.line;
    }
    for (const char* none : {R"({"cmd":"pc_probe_arm"})", R"({"cmd":"pc_probe_arm","zo_intro":0})"}) {
        EXPECT_EQ(run(none)["error"], "pc_probe_arm needs pcs=... and/or zo_intro=1..5");
        const json d = run(R"({"cmd":"pc_probe_dump"})");
        EXPECT_EQ(d["armed"], 0);
        EXPECT_EQ(d["n_pcs"], 0);
    }
    const json d = (run(R"({"cmd":"pc_probe_arm","pcs":"0x80044580"})"), run(R"({"cmd":"pc_probe_dump"})"));
    EXPECT_EQ(d["slots"][0]["pc"], "0x00044580");
    EXPECT_EQ(d["samples"].size(), 0u);
}

TEST_F(ProbeCommands, PointModeStopsAtItsLimit) {
    EXPECT_EQ(run(R"({"cmd":"cyc_watch"})")["error"], "cyc_watch requires pc");
    const json a = run(R"({"cmd":"cyc_watch","pc":"0x80050000","end":"0x80000000","n":2})");
    EXPECT_EQ(a["anchor_phys"], "0x00050000");
    EXPECT_EQ(a["region"], 0);  // the end's physical form is 0
    offer(0x80050000u, 100);
    offer(0x80050000u, 100);  // same target, same cycle: one hit
    offer(0x00050000u, 250);
    offer(0x80050000u, 400);
    const json d = run(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(d["armed"], 0);
    EXPECT_EQ(d["hits"], 2);
    EXPECT_EQ(d["entries"][0]["cycles"], 100);
    EXPECT_EQ(d["entries"][1]["cycles"], 250);
}

TEST_F(ProbeCommands, RegionModeTimesFromTheFirstAnchor) {
    run(R"({"cmd":"cyc_watch","pc":"0x80050000","end":"0x80060000","n":4})");
    offer(0x80060000u, 50);  // the end before any anchor counts nothing
    offer(0x80050000u, 100);
    offer(0x80050000u, 150);
    offer(0x80060000u, 400);
    const json d = run(R"({"cmd":"cyc_watch_dump"})");
    EXPECT_EQ(d["region"], 1);
    EXPECT_EQ(d["armed"], 1);
    ASSERT_EQ(d["hits"], 1);
    EXPECT_EQ(d["entries"][0]["pc"], "0x00060000");
    EXPECT_EQ(d["entries"][0]["cycles"], 300);
    run(R"({"cmd":"cyc_watch_clear"})");
    EXPECT_EQ(run(R"({"cmd":"cyc_watch_dump"})")["max_hits"], 4);
}

TEST_F(ProbeCommands, XprobeWatchKeepsThirtyTwoTargets) {
    std::string forty;
    for (int i = 0; i < 40; ++i) forty += (i ? "," : "") + std::to_string(0x1000 + 4 * i);
    json w = run(R"({"cmd":"xprobe_watch","targets":")" + forty + R"("})");
    EXPECT_EQ(w["count"], 32);
    EXPECT_EQ(w["watching"].size(), 32u);
    EXPECT_FALSE(w.contains("note"));
    w = run(R"({"cmd":"xprobe_watch","targets":""})");
    EXPECT_EQ(w["count"], 0);
    EXPECT_TRUE(w.contains("note"));
    const json arm = run(R"({"cmd":"xprobe_arm","frame_trip":0,"stk_kb":64})");
    EXPECT_EQ(arm["stk_kb"], 64);
    EXPECT_EQ(arm["warmup"], 0);
    EXPECT_TRUE(run(R"({"cmd":"xprobe"})")["xprobe"].is_object());
}

}  // namespace
