#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "exec/abi/psx_frame_trace.h"

namespace {

uint64_t s_now_ms = 0;
uint64_t fake_clock() { return s_now_ms; }

class FrameTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_FRAME_TRACE");
        unsetenv("PSX_FRAME_TRACE_CAP");
        psx_frame_trace_configure_from_env();
        psx_frame_trace_set_enabled(1);
        psx_frame_trace_reset();
        s_now_ms = 1000;
        psx_frame_trace_set_clock(fake_clock);
    }
    void TearDown() override {
        unsetenv("PSX_FRAME_TRACE");
        unsetenv("PSX_FRAME_TRACE_CAP");
        psx_frame_trace_set_clock(nullptr);
        psx_frame_trace_configure_from_env();
        psx_frame_trace_reset();
    }
    // One attempt with a stage time, published or not.
    static void attempt(bool published, uint32_t stage_us = 5) {
        ASSERT_EQ(psx_frame_trace_open(), 1);
        psx_frame_trace_add(1, stage_us);
        psx_frame_trace_result(published ? 1 : 0, 7, -1, nullptr);
        psx_frame_trace_commit();
    }
    static std::string text(int (*fn)(char*, int, uint32_t), uint32_t n = 0) {
        const int len = fn(nullptr, 0, n);
        std::string out(size_t(len) + 1, '\0');
        EXPECT_EQ(fn(out.data(), int(out.size()), n), len);
        out.resize(size_t(len));
        return out;
    }
};

TEST_F(FrameTraceTest, EnvironmentChoosesSwitchAndCapacity) {
    struct Case {
        const char* on;
        const char* cap;
        int enabled;
        uint32_t capacity;
    } cases[] = {
        {nullptr, nullptr, 0, 2048}, {"", "100", 0, 128},   {"0", "5000", 0, 4096}, {"1", "63", 1, 2048},
        {"yes", "abc", 1, 2048},     {"1", "0x100", 1, 256}, {"1", "64", 1, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.on ? c.on : "(unset)") + " / " + (c.cap ? c.cap : "(unset)"));
        if (c.on) setenv("PSX_FRAME_TRACE", c.on, 1);
        else unsetenv("PSX_FRAME_TRACE");
        if (c.cap) setenv("PSX_FRAME_TRACE_CAP", c.cap, 1);
        else unsetenv("PSX_FRAME_TRACE_CAP");
        psx_frame_trace_configure_from_env();
        EXPECT_EQ(psx_frame_trace_enabled(), c.enabled);
        EXPECT_EQ(psx_frame_trace_capacity(), c.capacity);
    }
}

TEST_F(FrameTraceTest, DisabledOrAlreadyOpenRefusesAndRecordingNeedsAnOpenRecord) {
    psx_frame_trace_add(1, 10);  // nothing open: ignored
    psx_frame_trace_commit();
    EXPECT_EQ(psx_frame_trace_committed(), 0u);
    psx_frame_trace_set_enabled(0);
    EXPECT_EQ(psx_frame_trace_open(), 0);
    psx_frame_trace_set_enabled(1);
    EXPECT_EQ(psx_frame_trace_open(), 1);
    EXPECT_EQ(psx_frame_trace_open(), 0);
    psx_frame_trace_add(33, 10);  // out of range: ignored
    psx_frame_trace_commit();
    FrameTraceRecord r{};
    ASSERT_EQ(psx_frame_trace_read(&r, 1), 1u);
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.eye_failed, -1);
    for (uint32_t v : r.stages_us) EXPECT_EQ(v, 0u);
}

TEST_F(FrameTraceTest, WrapKeepsNewestRecordsAndCountsDropped) {
    for (int i = 0; i < 3000; ++i) attempt(true);
    EXPECT_EQ(psx_frame_trace_committed(), 3000u);
    EXPECT_EQ(psx_frame_trace_dropped(), 952u);
    std::vector<FrameTraceRecord> out(4096);
    ASSERT_EQ(psx_frame_trace_read(out.data(), 4096), 2048u);
    for (uint32_t i = 0; i < 2048; ++i) ASSERT_EQ(out[i].seq, 953u + i);
    EXPECT_EQ(psx_frame_trace_read(out.data(), 3), 3u);
    EXPECT_EQ(out[0].seq, 2998u);
    EXPECT_EQ(psx_frame_trace_read(nullptr, 3), 0u);
    EXPECT_EQ(psx_frame_trace_read(out.data(), 0), 0u);
}

TEST_F(FrameTraceTest, CommitRulesForMissingStaleFailedAndPairAge) {
    // No stage times and not shed: missing, flagged.
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_commit();
    // Shed attempts with no times are not missing.
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_attempt(2, 3, 40);
    psx_frame_trace_commit();
    // Published at 1000 ms.
    attempt(true);
    // Failed with an empty text 30 ms later: stale, not failed.
    s_now_ms = 1030;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(2, 1);
    psx_frame_trace_result(0, 0, -5, "");
    psx_frame_trace_commit();
    // Failed with a reason; the clock going back does not move open_ms back.
    s_now_ms = 1010;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(2, 1);
    psx_frame_trace_result(0, 0, 1, "a reason that is longer than twenty-three");
    psx_frame_trace_commit();

    FrameTraceRecord r[5];
    ASSERT_EQ(psx_frame_trace_read(r, 5), 5u);
    EXPECT_EQ(psx_frame_trace_missing(), 1u);
    EXPECT_TRUE(r[0].flags & PSX_FT_NO_TELEMETRY);
    EXPECT_FALSE(r[1].flags & PSX_FT_NO_TELEMETRY);
    EXPECT_TRUE(r[1].flags & PSX_FT_SHED);
    EXPECT_EQ(r[1].shed_ms, 40u);
    EXPECT_EQ(r[2].flags & (PSX_FT_PUBLISHED | PSX_FT_STALE), uint32_t(PSX_FT_PUBLISHED));
    EXPECT_EQ(r[2].source, 1);
    EXPECT_EQ(r[2].pair_age_ms, 0u);
    EXPECT_EQ(r[3].flags & (PSX_FT_STALE | PSX_FT_FAILED), uint32_t(PSX_FT_STALE));
    EXPECT_EQ(r[3].eye_failed, -1);
    EXPECT_EQ(r[3].pair_age_ms, 30u);
    EXPECT_TRUE(r[4].flags & PSX_FT_FAILED);
    EXPECT_EQ(r[4].open_ms, 1030u);
    EXPECT_STREQ(r[4].failure, "a reason that is longer");
    EXPECT_EQ(r[4].eye_failed, 1);
}

TEST_F(FrameTraceTest, CountersSaturateAndEyeRecordsAreKept) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(5, 0xFFFFFFF0u);
    psx_frame_trace_add(5, 0x100);
    psx_frame_trace_gpu(10, 0xFFFFFFFFu);
    psx_frame_trace_gpu(5, 1);
    psx_frame_trace_draw(1, 30, 20);
    psx_frame_trace_draw(0, 10, 4);
    psx_frame_trace_draw(2, 99, 99);
    psx_frame_trace_eye_cycles(1, 123);
    psx_frame_trace_source(3);
    psx_frame_trace_source(4);
    psx_frame_trace_xr_cadence(11, 0);
    psx_frame_trace_io("read");
    psx_frame_trace_commit();
    FrameTraceRecord r{};
    ASSERT_EQ(psx_frame_trace_read(&r, 1), 1u);
    EXPECT_EQ(r.stages_us[5], 0xFFFFFFFFu);
    EXPECT_EQ(r.vram_leaks, 0xFFFFFFFFu);
    EXPECT_EQ(r.tex_bytes, 15u);
    EXPECT_EQ(r.prims, 10u);
    EXPECT_EQ(r.tex_prims, 4u);
    EXPECT_EQ(r.prims_r, 30u);
    EXPECT_EQ(r.tex_prims_r, 20u);
    EXPECT_EQ(r.cycles_r, 123u);
    EXPECT_EQ(r.source, 3);
    EXPECT_TRUE(r.flags & PSX_FT_XR_REPEAT);
    EXPECT_TRUE(r.flags & PSX_FT_IO);
    EXPECT_STREQ(r.note, "read");
}

TEST_F(FrameTraceTest, FlagNamesAndStageNames) {
    char buf[64];
    EXPECT_STREQ(psx_frame_trace_flag_names(0x1 | 0x8 | 0x200, buf, sizeof buf), "published|failed|xr_repeat");
    EXPECT_STREQ(psx_frame_trace_flag_names(0, buf, sizeof buf), "");
    EXPECT_STREQ(psx_frame_trace_flag_names(0x3, buf, 12), "published");
    EXPECT_STREQ(psx_frame_trace_flag_names(0x3, nullptr, 12), "");
    EXPECT_STREQ(psx_frame_trace_stage_name(0), "guest_sim");
    EXPECT_STREQ(psx_frame_trace_stage_name(32), "host_prep");
    EXPECT_STREQ(psx_frame_trace_stage_name(33), "?");
}

TEST_F(FrameTraceTest, JsonExportParsesAndEscapes) {
    psx_frame_trace_session("rt \"x\"\n", 16683);
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(0, 100);
    psx_frame_trace_add(32, 7);
    psx_frame_trace_note("q\"b\\\x01");
    psx_frame_trace_commit();
    attempt(true);
    const std::string s = text(psx_frame_trace_to_json);
    const auto j = nlohmann::json::parse(s);
    EXPECT_EQ(j["runtime"], "rt \"x\"\n");
    EXPECT_EQ(j["target_period_us"], 16683);
    EXPECT_EQ(j["count"], 2);
    ASSERT_EQ(j["records"].size(), 2u);
    EXPECT_EQ(j["records"][0]["note"], "q\"b\\\x01");
    EXPECT_EQ(j["records"][0]["stages_us"]["guest_sim"], 100);
    EXPECT_EQ(j["records"][0]["stages_us"]["host_prep"], 7);
    EXPECT_EQ(j["records"][0]["stages_us"].size(), 33u);
    EXPECT_EQ(j["records"][1]["flags"], PSX_FT_PUBLISHED);
    EXPECT_EQ(nlohmann::json::parse(text(psx_frame_trace_to_json, 1))["records"].size(), 1u);
}

TEST_F(FrameTraceTest, CsvDoublesQuotesAndHasOneColumnPerHeader) {
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(3, 9);
    psx_frame_trace_result(0, 0, 0, "bad \"eye\"");
    psx_frame_trace_note("n");
    psx_frame_trace_commit();
    const std::string s = text(psx_frame_trace_to_csv);
    const size_t nl = s.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string header = s.substr(0, nl), row = s.substr(nl + 1);
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 27 + 33 + 1);
    EXPECT_NE(row.find(",\"stale|failed\","), std::string::npos);
    EXPECT_NE(row.find(",\"bad \"\"eye\"\"\",\"n\"\n"), std::string::npos) << row;
    EXPECT_EQ(row.rfind("1,1000,", 0), 0u);
}

TEST_F(FrameTraceTest, ChromeExportLaysStagesEndToEnd) {
    s_now_ms = 2000;
    ASSERT_EQ(psx_frame_trace_open(), 1);
    psx_frame_trace_add(0, 100);
    psx_frame_trace_add(3, 40);
    psx_frame_trace_add(1, 0);
    psx_frame_trace_add(2, 25);
    psx_frame_trace_commit();
    const auto j = nlohmann::json::parse(text(psx_frame_trace_to_chrome_json));
    const auto& ev = j["traceEvents"];
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0]["name"], "guest_sim");
    EXPECT_EQ(ev[0]["ts"], 2000000);
    EXPECT_EQ(ev[1]["name"], "eye_begin_l");
    EXPECT_EQ(ev[1]["ts"], 2000100);
    EXPECT_EQ(ev[2]["name"], "eye_guest_l");
    EXPECT_EQ(ev[2]["ts"], 2000125);
    EXPECT_EQ(ev[2]["dur"], 40);
    EXPECT_EQ(ev[2]["args"]["flags"], "");
}

TEST_F(FrameTraceTest, TextWritersMeasureAndCut) {
    attempt(true);
    using Fn = int (*)(char*, int, uint32_t);
    for (Fn fn : {Fn(psx_frame_trace_to_json), Fn(psx_frame_trace_to_csv), Fn(psx_frame_trace_to_chrome_json)}) {
        const int full = fn(nullptr, 0, 0);
        ASSERT_GT(full, 20);
        char small[16];
        std::memset(small, 'z', sizeof small);
        EXPECT_EQ(fn(small, sizeof small, 0), full);
        EXPECT_EQ(std::strlen(small), 15u);
        EXPECT_EQ(fn(small, 0, 0), 0);
        EXPECT_EQ(fn(small, -1, 0), 0);
    }
}

}  // namespace
