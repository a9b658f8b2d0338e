// Host timing profiler: the span and frame-wall rings, their commands, and a
// run of recorders on several threads against readers and the sampler.
#include "core/host_profiler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/gpu_timeline.h"
#include "debug/debug_server.h"
#include "debug/phase_sampler.h"

namespace {

using nlohmann::json;

json run(const std::string& line) { return json::parse(debug_server_run_line(line.c_str())); }

TEST(HostProfiler, SpansUnderFiftyMicrosecondsAreNotKept) {
    const uint64_t before = host_span_total();
    host_span_record(16, 10, 49, 7);
    EXPECT_EQ(host_span_total(), before);
    host_span_record(16, 10, 50, 7);
    ASSERT_EQ(host_span_total(), before + 1);
    HostSpanInfo s{};
    ASSERT_EQ(host_span_get(before, &s), 1);
    EXPECT_EQ(s.duration_us, 50u);
    EXPECT_EQ(s.detail, 7u);
    EXPECT_STREQ(host_span_kind_name(s.kind), "disc_read");
    EXPECT_STREQ(host_span_kind_name(17), "?");
    host_span_record(4, 0, 0x100000000ull, 0);
    ASSERT_EQ(host_span_get(before + 1, &s), 1);
    EXPECT_EQ(s.duration_us, 0xFFFFFFFFu);
    EXPECT_EQ(host_span_get(before + 2, &s), 0);  // not written yet
}

TEST(HostProfiler, OldSpansLeaveTheRing) {
    const uint64_t first = host_span_total();
    for (uint64_t i = 0; i <= kHostSpanSlots; ++i) host_span_record(5, i, 60, uint32_t(i));
    EXPECT_EQ(host_span_get(first, nullptr), 0);
    HostSpanInfo s{};
    ASSERT_EQ(host_span_get(first + 1, &s), 1);
    EXPECT_EQ(s.detail, 1u);
    const json r = run(R"({"cmd":"host_span_ring","n":2})");
    const uint64_t total = host_span_total();
    EXPECT_EQ(r["oldest"], total - kHostSpanSlots);
    ASSERT_EQ(r["events"].size(), 2u);
    EXPECT_EQ(r["events"][0][0], total - kHostSpanSlots);
    EXPECT_EQ(r["events"][0][1], "dll_register");
}

TEST(HostProfiler, FrameWallRingIsFlatWithStrideSix) {
    const uint64_t before = host_frame_stamp_total();
    host_frame_stamp(41, 1000, 0);
    host_frame_stamp(42, 2000, 0);
    const json r = run(R"({"cmd":"frame_wall_ring","from":)" + std::to_string(before) + "}");
    EXPECT_EQ(r["stride"], 6);
    EXPECT_EQ(r["from"], before);
    ASSERT_EQ(r["f"].size(), 12u);
    EXPECT_EQ(r["f"][0], 41);
    EXPECT_EQ(r["f"][2], 1000);
    EXPECT_EQ(r["f"][6], 42);
    // A span on this thread now counts as the emulation thread's.
    const uint64_t n = host_span_total();
    host_span_record(1, 0, 100, 0);
    HostSpanInfo s{};
    ASSERT_EQ(host_span_get(n, &s), 1);
    EXPECT_EQ(s.main, 1);
    EXPECT_EQ(s.frame, 42u);
}

TEST(HostProfiler, CommandRepliesAndRefusals) {
    EXPECT_EQ(run(R"({"cmd":"phase_profile","window":100})")["window_s"], 62);
    EXPECT_EQ(run(R"({"cmd":"phase_hot","set":"s"})")["set"], "static");
    EXPECT_EQ(run(R"({"cmd":"phase_hot","set":"static","top":0})")["set"], "static");
    EXPECT_EQ(run(R"({"cmd":"phase_hot"})")["set"], "native");
    const json hp = run(R"({"cmd":"host_profile"})");
    EXPECT_EQ(hp["supported"], 0);
    EXPECT_EQ(hp["image_base"], "0x0");
    EXPECT_TRUE(hp["top"].empty() && hp["modules"].empty());
    EXPECT_EQ(run(R"({"cmd":"gpu_timeline","from":10,"to":5})")["error"], "to < from");
    gpu_timeline_reset_for_test();
    gpu_timeline_note(8, 0, 5);
    const json tl = run(R"({"cmd":"gpu_timeline"})");
    ASSERT_EQ(tl["events"].size(), 1u);
    EXPECT_EQ(tl["events"][0][3], "disp_capture");
    EXPECT_EQ(tl["truncated"], false);
    gpu_timeline_reset_for_test();
    EXPECT_EQ(run(R"({"cmd":"frame_perf"})")["error"],
              "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    const json lt = run(R"({"cmd":"host_launch_timings","count":1000})");
    EXPECT_EQ(lt["capacity"], 256);
    EXPECT_TRUE(lt["entries"].is_array());
    for (const char* cmd : {"perf", "latency", "vk_perf", "stack_profile"})
        EXPECT_EQ(run(std::string(R"({"cmd":")") + cmd + R"(","raw":1})")["ok"], true) << cmd;
}

TEST(HostProfiler, HotTableListsTheBiggestCountsFirst) {
    for (int i = 0; i < 3; ++i) phot_add_to(s_phots_addr, s_phots_cnt, &g_phots_drops, 0x80011000u);
    phot_add_to(s_phots_addr, s_phots_cnt, &g_phots_drops, 0x80012000u);
    const json r = run(R"({"cmd":"phase_hot","set":"static","top":2})");
    ASSERT_GE(r["top"].size(), 2u);
    EXPECT_GE(r["top"][0]["samples"].get<uint64_t>(), r["top"][1]["samples"].get<uint64_t>());
}

// Recorders on several threads, a reader on the "emulation" thread and the
// sampler thread: every recorded span is counted, and the run is clean under
// ThreadSanitizer.
TEST(HostProfiler, ThreadsRecordWhileCommandsRead) {
    phase_sampler_start();
    const uint64_t spans_before = host_span_total();
    const uint64_t stamps_before = host_frame_stamp_total();
    constexpr int kThreads = 4, kSpans = 20000;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kSpans; ++i) host_span_record(uint32_t(1 + t), uint64_t(i), 50 + uint64_t(i % 7), uint32_t(i));
        });
    std::thread stamper([&] {
        for (uint64_t f = 0; f < 1000 || !done.load(); ++f) host_frame_stamp(f, f * 3, 0);
    });
    int replies = 0;
    for (int i = 0; i < 40; ++i) {
        replies += run(R"({"cmd":"host_span_ring","n":256})")["ok"] == true;
        replies += run(R"({"cmd":"frame_wall_ring","n":256})")["ok"] == true;
        replies += run(R"({"cmd":"phase_profile","window":2})")["ok"] == true;
        replies += run(R"({"cmd":"phase_hot"})")["ok"] == true;
    }
    for (std::thread& w : writers) w.join();
    done.store(true);
    stamper.join();
    EXPECT_EQ(replies, 160);
    EXPECT_EQ(host_span_total() - spans_before, uint64_t(kThreads * kSpans));
    EXPECT_GE(host_frame_stamp_total() - stamps_before, 1000u);
}

}  // namespace
