// Frame history, capture marks, the dirty break with the cycle watch, and
// the freeze-dump sections, through the commands where there is one.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "debug/debug_server.h"
#include "core/dirty_ram.h"
#include "core/gpu_services.h"
#include "core/overlay_report.h"
#include "debug/debug_env_arming.h"
#include "debug/debug_probe_state.h"
#include "debug/frame_history.h"
#include "debug_machine.h"
#include "exec/abi/psx_video_telemetry.h"

namespace kxdbg {
namespace {

using nlohmann::json;

class FrameHistoryTest : public DebugMachineTest {
protected:
    void SetUp() override {
        setenv("PSX_DISPLAY_RING", "0", 1);
        DebugMachineTest::SetUp();
        frame_history_reset_for_test();
    }
    void TearDown() override {
        frame_history_reset_for_test();
        g_cyc_watch = CycWatchState{};
        g_debug_read_watch = DebugReadWatch{};
        unsetenv("PSX_DISPLAY_RING");
        DebugMachineTest::TearDown();
    }
    void record(int frames) {
        for (int i = 0; i < frames; ++i) debug_server_record_frame(0);
    }
    // What a writer puts in a stream.
    template <typename Fn>
    std::string written(Fn fn) {
        FILE* f = tmpfile();
        fn(f);
        std::string out(size_t(ftell(f)), '\0');
        rewind(f);
        EXPECT_EQ(fread(out.data(), 1, out.size(), f), out.size());
        fclose(f);
        return out;
    }
};

TEST_F(FrameHistoryTest, HistoryKeepsTheNewest36000Frames) {
    record(36001);
    EXPECT_EQ(s_frame_count, 36001u);
    json h = ask(R"({"cmd":"history","id":1})");
    EXPECT_EQ(h["count"], 36001);
    EXPECT_EQ(h["oldest"], 1);
    EXPECT_EQ(h["newest"], 36000);
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","frame":0})"), "frame not in buffer");
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","frame":36001})"), "frame not in buffer");
    EXPECT_EQ(error_of(R"({"cmd":"get_frame"})"), "missing frame");
    json g = ask(R"({"cmd":"get_frame","frame":36000})");
    EXPECT_EQ(g["frame"], 36000);
    EXPECT_EQ(g["verify_pass"], -1);
    EXPECT_EQ(g["last_func"], "(no tracking)");
    EXPECT_EQ(g["total_dispatches"], 36000);
    EXPECT_EQ(g["gpr"].size(), 32u);

    EXPECT_EQ(ask(R"({"cmd":"frame_range","start":10,"end":209})")["frames"].size(), 200u);
    EXPECT_EQ(error_of(R"({"cmd":"frame_range","start":10,"end":210})"), "max 200 frames per request");
    EXPECT_EQ(error_of(R"({"cmd":"frame_timeseries","start":10})"), "missing start/end");
    EXPECT_TRUE(ask(R"({"cmd":"frame_range","start":20,"end":10})")["frames"].empty());
    json edge = ask(R"({"cmd":"frame_timeseries","start":35999,"end":36002})")["ts"];
    ASSERT_EQ(edge.size(), 4u);
    EXPECT_EQ(edge[1]["f"], 36000);
    EXPECT_TRUE(edge[2].is_null());
    json r = ask(R"({"cmd":"frame_range","start":0,"end":1})")["frames"];
    EXPECT_EQ(r[0]["available"], false);
    EXPECT_EQ(r[1]["frame"], 1);

    json ff = ask(R"({"cmd":"first_failure","id":2})");
    EXPECT_EQ(ff["frame"], -1);
    EXPECT_EQ(ff["message"], "no failures found");
    // A verification failure is found from the oldest record on.
    g_frame_history[500 % kFrameHistorySlots].verify_pass = 0;
    g_frame_history[500 % kFrameHistorySlots].diff_count = 3;
    g_frame_history[700 % kFrameHistorySlots].verify_pass = 0;
    ff = ask(R"({"cmd":"first_failure"})");
    EXPECT_EQ(ff["frame"], 500);
    EXPECT_EQ(ff["diff_count"], 3);
}

TEST_F(FrameHistoryTest, RamWindowsServeOnlyWhatTheyHold) {
    for (uint32_t i = 0; i < 128; ++i) psx_write_byte(0x80010000u + i, i);
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","slot":4,"addr":"0x80010000"})"), "invalid slot (0-3)");
    EXPECT_EQ(error_of(R"({"cmd":"set_snapshot","slot":0})"), "missing addr");
    ask(R"({"cmd":"set_snapshot","slot":0,"addr":"0x80010000"})");
    ask(R"({"cmd":"set_snapshot","slot":1,"addr":"0x10"})");
    record(1);

    json ok = ask(R"({"cmd":"read_frame_ram","frame":0,"addr":"0x8001007C","len":4})");
    EXPECT_EQ(ok["hex"], "7c7d7e7f");
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","frame":0,"addr":"0x8001007E","len":4})"),
              "address not in any snapshot region for this frame");
    // The bounds are 64-bit: 0xFFFFFFF0 + 32 does not wrap into the window at 0x10.
    EXPECT_EQ(error_of(R"({"cmd":"read_frame_ram","frame":0,"addr":"0xFFFFFFF0","len":32})"),
              "address not in any snapshot region for this frame");
    const struct {
        const char* line;
        const char* error;
    } refusals[] = {
        {R"({"cmd":"read_frame_ram","addr":"0x10"})", "missing frame"},
        {R"({"cmd":"read_frame_ram","frame":0})", "missing addr"},
        {R"({"cmd":"read_frame_ram","frame":5,"addr":"0x10"})", "frame not in buffer"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error_of(c.line), c.error) << c.line;

    ask(R"({"cmd":"set_snapshot","slot":0,"addr":"0"})");
    json snaps = ask(R"({"cmd":"get_snapshots"})")["snapshots"];
    EXPECT_EQ(snaps[0]["active"], 0);
    EXPECT_EQ(snaps[1]["addr"], "0x00000010");
    EXPECT_EQ(snaps[1]["active"], 1);
    record(1);
    EXPECT_EQ(g_frame_history[1].window_addr[0], 0u);
    for (uint8_t b : g_frame_history[1].window_bytes[0]) ASSERT_EQ(b, 0);
}

TEST_F(FrameHistoryTest, FingerprintsCarryTheSeedsAndResetAfterAnArmedLoad) {
    record(3);
    json fp = ask(R"({"cmd":"frame_fingerprint","count":2,"frame_lo":2})");
    EXPECT_EQ(fp["total"], 3);
    EXPECT_EQ(fp["available"], 3);
    ASSERT_EQ(fp["entries"].size(), 2u);
    EXPECT_EQ(fp["entries"][0]["frame"], 2);
    EXPECT_EQ(fp["entries"][0]["wr"], "0x14650fb0739d0383");
    EXPECT_EQ(fp["entries"][0]["wc"], 0);
    debug_server_note_savestate_loaded();
    EXPECT_EQ(g_fingerprint_total, 3u);  // not armed: nothing resets
    EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint","reset_on_load":1})")["armed"], 1);
    debug_server_note_savestate_loaded();
    EXPECT_EQ(ask(R"({"cmd":"frame_fingerprint"})")["total"], 0);
}

TEST_F(FrameHistoryTest, ReadWatchRecordsOnlyTheArmedFrame) {
    g_debug_read_watch = DebugReadWatch{0x1000, 0x2000};
    json r = ask(R"({"cmd":"record_frame","frame":-1})");
    EXPECT_EQ(r["armed_frame"], -1);
    debug_server_trace_ram_read_watch(0x1800, 7);
    EXPECT_EQ(ask(R"({"cmd":"record_frame_dump"})")["total"], 0);

    ask(R"({"cmd":"record_frame","frame":0})");
    debug_server_trace_ram_read_watch(0x1800, 7);
    debug_server_trace_ram_read_watch(0x2000, 8);  // outside [lo, hi)
    record(1);
    debug_server_trace_ram_read_watch(0x1804, 9);  // frame 1 is not armed
    json d = ask(R"({"cmd":"record_frame_dump","kind":4})");
    EXPECT_EQ(d["total"], 1);
    ASSERT_EQ(d["entries"].size(), 1u);
    EXPECT_EQ(d["entries"][0]["kind"], "ramr");
    EXPECT_EQ(d["entries"][0]["addr"], "0x00001800");
    EXPECT_EQ(ask(R"({"cmd":"record_frame_dump","kind":2})")["entries"].size(), 0u);
    EXPECT_EQ(ask(R"({"cmd":"record_reads_dump"})")["entries"].size(), 0u);
}

TEST_F(FrameHistoryTest, CaptureMarkFreezesUntilReleased) {
    EXPECT_EQ(error_of(R"({"cmd":"capture_mark","op":"grab"})"), "op must be status|mark|release");
    record(5);
    json m = ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(m["frozen"], 1);
    EXPECT_EQ(m["mark_frame"], 5);
    EXPECT_EQ(m["wide_path"], "capture_mark_5_wide.png");
    EXPECT_EQ(present_image_ring_frozen(), 1);
    record(2);
    m = ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(m["mark_frame"], 5);
    EXPECT_EQ(m["count"], 1);
    m = ask(R"({"cmd":"capture_mark","op":"release"})");
    EXPECT_EQ(m["frozen"], 0);
    EXPECT_EQ(present_image_ring_frozen(), 0);
    m = ask(R"({"cmd":"capture_mark","op":"mark"})");
    EXPECT_EQ(m["mark_frame"], 7);
    EXPECT_EQ(m["count"], 2);
    ask(R"({"cmd":"capture_mark","op":"release"})");
    std::error_code ec;
    std::filesystem::remove("capture_mark_5_wide.png", ec);
    std::filesystem::remove("capture_mark_7_wide.png", ec);

    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","frame":0})")["frozen"], 0);
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","frame":3})")["frozen"], 1);
    EXPECT_EQ(ask(R"({"cmd":"capture_freeze","frame":99})")["frozen"], 0);
}

TEST_F(FrameHistoryTest, DisplayRingCapturesUnlessFrozen) {
    setenv("PSX_DISPLAY_RING", "1", 1);
    frame_history_reset_for_test();
    gpu_write_gp1(0x03000000u);  // display on
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) GTEST_SKIP() << "display is off after reset";
    record(2);
    json m = ask(R"({"cmd":"capture_mark"})");
    EXPECT_EQ(m["display_ring"][0], 0);
    EXPECT_EQ(m["display_ring"][1], 1);
    debug_server_capture_mark(0);
    record(1);
    EXPECT_EQ(s_disp_ring[2].valid, 0);
    ask(R"({"cmd":"capture_mark","op":"release"})");
    std::error_code ec;
    std::filesystem::remove("capture_mark_2_wide.png", ec);
}

TEST_F(FrameHistoryTest, DirtyBreakFiresOnceInsideItsRange) {
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010000"})"), "invalid range");
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","hi":"0x80010000"})"), "missing lo");
    EXPECT_EQ(error_of(R"({"cmd":"dirty_break_range","lo":"0x80010000"})"), "missing hi");
    ask(R"({"cmd":"dirty_break_range","lo":"0x80010000","hi":"0x80010100"})");
    cpu_.gpr[4] = 0x44;
    cpu_.gpr[31] = 0x80012345u;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100u, &cpu_), 0);  // hi is outside
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &cpu_), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010010u, &cpu_), 0);
    json s = ask(R"({"cmd":"dirty_break_state"})");
    EXPECT_EQ(s["active"], false);
    EXPECT_EQ(s["hits"], 1);
    EXPECT_EQ(s["target"], "0x80010010");
    EXPECT_EQ(s["a0"], "0x00000044");
    EXPECT_EQ(s["ra"], "0x80012345");
    EXPECT_EQ(s["paused"], false);
}

TEST_F(FrameHistoryTest, FreezeDumpSectionsParse) {
    record(4000);
    json hist = json::parse(written([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 3600); }));
    ASSERT_EQ(hist.size(), 3600u);
    EXPECT_EQ(hist[0]["frame"], 400);
    EXPECT_EQ(hist[3599]["disp"].size(), 5u);
    EXPECT_EQ(written([](FILE* f) { debug_server_freeze_dump_frame_history_json(f, 0); }), "[]");
    EXPECT_TRUE(json::parse(written([](FILE* f) { debug_server_freeze_dump_dirty_block_json(f, 8); })).is_array());
    for (auto writer : {debug_server_freeze_dump_wtrace_all_json, debug_server_freeze_dump_wtrace_json,
                        debug_server_freeze_dump_sio_pc_json, debug_server_freeze_dump_thread_trace_json,
                        debug_server_freeze_dump_restore_trace_json, debug_server_freeze_dump_fn_entry_json})
        EXPECT_EQ(written([&](FILE* f) { writer(f, 10); }), "[]");
    json dma = json::parse(written([](FILE* f) { debug_server_freeze_dump_dma_trace_json(f, 128); }));
    EXPECT_TRUE(dma["entries"].is_array());
    EXPECT_EQ(dma["emitted"], dma["entries"].size());

    g_debug_read_watch = DebugReadWatch{0x1000, 0x2000};
    ask(R"({"cmd":"record_frame","frame":4000})");
    debug_server_trace_ram_read_watch(0x1800, 7);
    debug_server_trace_ram_read_watch(0x1900, 8);
    const uint32_t watched[] = {0x1900};
    std::istringstream lines(written([&](FILE* f) { debug_server_dump_watched_writes(f, watched, 1); }));
    std::string line;
    std::vector<json> parsed;
    while (std::getline(lines, line)) parsed.push_back(json::parse(line));
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0]["kind"], "coverage");
    EXPECT_EQ(parsed[1]["kind"], "recorded_frame_coverage");
    EXPECT_EQ(parsed[2]["kind"], "recorded_read");
    EXPECT_EQ(parsed[2]["addr"], 0x1900);
    EXPECT_EQ(written([&](FILE* f) { debug_server_dump_watched_writes(f, watched, 33); }), "");
}

// The dirty-block section shows the latest record of the block log whole.
TEST_F(FrameHistoryTest, FreezeDumpDirtyBlockSectionShowsEveryRegister) {
    const DirtyRamBlockLog saved = g_dirty_ram_block_log;
    const uint64_t saved_seq = g_dirty_ram_block_log_seq;
    g_dirty_ram_block_log = {4, 0x80010000u, 0x80011000u, 1, 2, 3, 4, 5, 6, 7, 0x801FFF00u, 99};
    g_dirty_ram_block_log_seq = 5;
    const json j = json::parse(written([](FILE* f) { debug_server_freeze_dump_dirty_block_json(f, 8); }));
    g_dirty_ram_block_log = saved;
    g_dirty_ram_block_log_seq = saved_seq;
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["a2"], "0x00000003");
    EXPECT_EQ(j[0]["a3"], "0x00000004");
    EXPECT_EQ(j[0]["t0"], "0x00000005");
    EXPECT_EQ(j[0]["t1"], "0x00000006");
    EXPECT_EQ(j[0]["sp"], "0x801FFF00");
    EXPECT_EQ(j[0]["frame"], 99);
}

TEST_F(FrameHistoryTest, FreezeCheckKeepsItsKeyOrder) {
    g_async_rfe_set_count = 7;
    const std::string reply = request("{\"cmd\":\"freeze_check\",\"window\":999999}\n");
    g_async_rfe_set_count = 0;
    const json j = json::parse(reply);
    EXPECT_EQ(j["window"], 65536);
    EXPECT_EQ(j["async_rfe_set"], 7);
    EXPECT_TRUE(j["hist"].is_array() && j["hist"].empty());
    const char* order[] = {"current_func", "total_checks", "sio_irq_pending", "async_rfe_resume_pc", "slice_fired",
                           "fn_entry_total", "psx_cycle_count", "window", "pczero_count", "nestgate_iec", "hist"};
    size_t at = 0;
    for (const char* key : order) {
        const size_t found = reply.find(std::string("\"") + key + "\"");
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key;
        at = found;
    }
}

TEST_F(FrameHistoryTest, RecorderOnlyCountsWhileMoviesAreQuiet) {
    debug_server_set_fmv_quiet(1);
    record(3);
    debug_server_set_fmv_quiet(0);
    EXPECT_EQ(s_frame_count, 3u);
    EXPECT_EQ(ask(R"({"cmd":"history"})")["count"], 3);
    EXPECT_EQ(error_of(R"({"cmd":"get_frame","frame":1})"), "frame record mismatch");
    EXPECT_EQ(ask(R"({"cmd":"frame"})")["frame"], 3);
}

}  // namespace
}  // namespace kxdbg
