// The CPU, CD-ROM, SPU, DMA/MDEC and serial-port command families: each
// table sends a request over fixture records put in place through the
// devices' own recording paths and checks the fields of the reply (whole
// multi-line replies parsed as one JSON document).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "../devices/memcard_test_util.h"
#include "../devices/sio_test_util.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_state.h"
#include "cdrom/disc_roster_select.h"
#include "core/cdrom_regs.h"
#include "core/diag.h"
#include "core/event_ring.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/mmio.h"
#include "host/host_debug_services.h"
#include "host/host_osd.h"
#include "debug_machine.h"
#include "devices/audio_trace.h"
#include "devices/dma_trace.h"
#include "devices/sio_diag.h"
#include "devices/spu_events.h"

namespace {
using namespace kxdbg;
using nlohmann::json;
namespace fs = std::filesystem;

// One request and the reply fields it must carry, by JSON pointer.
struct Expect {
    const char* line;
    std::vector<std::pair<const char*, json>> fields;
};

class DebugDeviceCommandsTest : public DebugMachineTest {
protected:
    void check(const std::vector<Expect>& cases) {
        for (const Expect& c : cases) {
            SCOPED_TRACE(c.line);
            const json r = ask(c.line);
            ASSERT_FALSE(r.is_discarded()) << request(std::string(c.line) + "\n");
            for (const auto& [pointer, value] : c.fields)
                EXPECT_EQ(r.value(json::json_pointer(pointer), json()), value) << pointer << " in " << r.dump();
        }
    }
};

// --- CPU, interrupts, timers, rings -------------------------------------------

TEST_F(DebugDeviceCommandsTest, InterruptStateAndSwitches) {
    i_stat = 0x05;
    i_mask = 0x0C;
    cpu_.cop0[PSX_COP0_SR] = 0x00400401;
    const int idle = g_idle_skip_enabled;
    g_idle_skip_enabled = 1;
    check({
        {R"({"cmd":"irq_state","id":1})",
         {{"/pending", "0x00000004"}, {"/cop0_sr", "0x00400401"}, {"/IEc", 1}, {"/IM2", 1}, {"/BEV", 1}}},
        {R"({"cmd":"cycles_to_next_event","id":2})", {{"/sio", 4294967295u}, {"/i_mask", "0x0000000C"}}},
        {R"({"cmd":"idle_skip","id":3,"enable":2})", {{"/enabled", 1}}},
        {R"({"cmd":"idle_skip","id":4,"enable":0})", {{"/enabled", 0}}},
        {R"({"cmd":"timers_state","id":5})", {{"/timers/2/ch", 2}}},
        {R"({"cmd":"irq_exc_stats","id":6})", {{"/src/sw/n", 0}, {"/deliveries", json(g_irqctx_seq)}}},
        {R"({"cmd":"pace_state","id":7})", {{"/sio_model", "cycle_paced"}, {"/sio_quantum_cycles", 64}}},
    });
    g_idle_skip_enabled = idle;
    debug_server_set_cpu(nullptr);
    check({{R"({"cmd":"irq_state","id":8})", {{"/cop0_sr", "0x00000000"}, {"/IEc", 0}, {"/IM2", 0}, {"/BEV", 0}}}});
    i_stat = i_mask = 0;
}

TEST_F(DebugDeviceCommandsTest, InterruptMaskTrace) {
    memory_imask_trace_reset();
    check({{R"({"cmd":"imask_trace","id":1})", {{"/total", 0}, {"/count", 0}, {"/entries", json::array()}}}});
    // Sets of bit 7 only: a window without clears.
    interrupt_write_mask_masked(0x80, 0x7FF, 4);
    interrupt_write_mask_masked(0x81, 0x7FF, 2);
    const std::string reply = request(R"({"cmd":"imask_trace","id":2,"only_b7c":1})" "\n");
    EXPECT_EQ(reply, "{\"id\":2,\"ok\":true,\"bit7_sets\":1,\"bit7_clears\":0,\"total\":2,\"count\":2,"
                     "\"entries\":[\n]}\n\n");
    interrupt_write_mask_masked(0x01, 0x7FF, 4);
    check({
        {R"({"cmd":"imask_trace","id":3})",
         {{"/count", 3}, {"/entries/0/b7s", 1}, {"/entries/2/b7c", 1}, {"/entries/2/old", "0x081"}}},
        {R"({"cmd":"imask_trace","id":4,"only_b7c":1,"count":2})", {{"/count", 2}, {"/entries/0/new", "0x001"}}},
    });
    memory_imask_trace_reset();
    i_mask = 0;
}

TEST_F(DebugDeviceCommandsTest, DeliveryAndThreadRings) {
    const uint64_t saved_irq = g_irqctx_seq, saved_ctx = g_thread_ctx_ring_seq;
    g_irqctx_seq = 0;
    for (uint32_t k = 0; k < 20; ++k) {
        PsxIrqCtxRecord& e = g_irqctx_ring[k];
        e = PsxIrqCtxRecord{};
        e.seq = k;
        e.frame = k;  // frames 0..19
        e.restore_count = k % 3;
        ++g_irqctx_seq;
    }
    g_thread_ctx_ring_seq = 0;
    for (uint32_t k = 0; k < 300; ++k) {
        g_thread_ctx_ring[k % PSX_THREAD_CTX_RING] = PsxThreadCtxRecord{k, k, uint8_t(k & 1), 0x100, 0, 0, 0, 0, 0};
        ++g_thread_ctx_ring_seq;
    }
    check({
        // The newest ten are frames 10..19; frames 0..5 match only older ones.
        {R"({"cmd":"irqctx_ring","id":1,"count":10,"frame_hi":5})", {{"/emitted", 0}, {"/total", 20}}},
        {R"({"cmd":"irqctx_ring","id":2,"count":10,"frame_lo":18})",
         {{"/emitted", 2}, {"/entries/0/seq", 18}, {"/entries/1/redirects", 1}}},
        {R"({"cmd":"irqctx_ring","id":3,"count":0})", {{"/emitted", 1}, {"/entries/0/seq", 19}}},
        {R"({"cmd":"thread_ctx_ring","id":4,"count":0})", {{"/entries", json::array()}, {"/available", 256}}},
        {R"({"cmd":"thread_ctx_ring","id":5,"count":1000})",
         {{"/entries/0/seq", 44}, {"/entries/255/seq", 299}, {"/entries/255/op", "restore"}, {"/total", 300}}},
    });
    EXPECT_EQ(ask(R"({"cmd":"thread_ctx_ring","id":6,"count":1000})")["entries"].size(), 256u);
    g_irqctx_seq = saved_irq;
    g_thread_ctx_ring_seq = saved_ctx;
}

TEST_F(DebugDeviceCommandsTest, CycleProfileAggregatesAndWritesCsv) {
    const uint64_t base = guest_cycle_profile_total();
    const uint32_t saved_fn = g_psx_last_fn_entry;
    // A frame window no earlier sample reaches, this test's earlier runs
    // included: the ring keeps samples for the whole process.
    static uint64_t run = 0;
    const uint64_t frame = 1000000 + run++;
    s_frame_count = frame;
    const struct {
        uint32_t fn;
        uint32_t weight;
    } samples[] = {{0x80010000, 10}, {0x80020000, 30}, {0x80010000, 5}, {0x80030000, 1}};
    for (const auto& s : samples) {
        g_psx_last_fn_entry = s.fn;
        guest_cycle_profile_sample(base + 1, s.weight);
    }
    g_psx_last_fn_entry = saved_fn;
    const std::string window = "\"frame_lo\":" + std::to_string(frame) + ",";
    check({
        {(R"({"cmd":"gcp_ring","id":1,)" + window + R"("key":"x"})").c_str(),
         {{"/rows", 4}, {"/weight", 46}, {"/top/0/addr", "0x80020000"}, {"/top/1/addr", "0x80010000"},
          {"/top/1/weight", 15}, {"/newest_frame", frame}}},
        {(R"({"cmd":"gcp_ring","id":2,)" + window + R"("key":"fn","top":1})").c_str(),
         {{"/top/0/weight", 30}}},
    });
    EXPECT_EQ(ask(R"({"cmd":"gcp_ring","id":3,)" + window + R"("key":"f","top":1})")["top"].size(), 1u);
    EXPECT_FALSE(ask(R"({"cmd":"gcp_ring","id":4})").contains("rows"));

    const fs::path dir = fs::temp_directory_path() / ("kx-gcp-" + std::to_string(getpid()));
    fs::create_directories(dir);
    debug_server_set_folders(dir.string(), {});
    const fs::path csv = dir / "gcp.csv";
    const json r = ask(R"({"cmd":"gcp_ring","id":5,)" + window + R"("key":"fn","path":"gcp.csv"})");
    EXPECT_EQ(r["rows"], 4);
    EXPECT_FALSE(r.contains("top")) << "with a path only the file is written";
    const std::vector<uint8_t> bytes = memcard_test::read_bytes(csv);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", 0), 0u) << text;
    EXPECT_EQ(error_of(R"({"cmd":"gcp_ring","id":6,"path":"no/x.csv"})"), "cannot open path");
    fs::remove_all(dir);
    s_frame_count = 0;
}

// Until boot names one, the debug output folder is "debug_output" in the
// working folder.
TEST_F(DebugDeviceCommandsTest, EventRingDumpDefaultsToDebugOutputInTheWorkingFolder) {
    const fs::path dir = fs::temp_directory_path() / ("kx-evring-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    event_ring_clear();
    event_ring_record(1, 0);
    const json r = ask(R"({"cmd":"event_ring_dump","id":1})");
    EXPECT_EQ(r["file"], (dir / "debug_output" / "event_ring.json").string());
    EXPECT_EQ(r["entries"], 1);
    EXPECT_TRUE(fs::exists(dir / "debug_output" / "event_ring.json"));
    check({
        {R"({"cmd":"event_ring_tail","id":2,"n":5})", {{"/ring/total", 1}, {"/ring/events/0/kind", "IRQ_DELIVER"}}},
        {R"({"cmd":"event_ring_clear","id":3})", {{"/cleared", true}}},
        {R"({"cmd":"event_ring_tail","id":4})", {{"/ring/total", 0}}},
    });
    fs::current_path(before);
    fs::remove_all(dir);
}

// Replies of recorders this program does not keep, and the remaining
// multi-line and embedded-member replies: each must parse whole.
TEST_F(DebugDeviceCommandsTest, EmptyRecordersAndEmbeddedReplies) {
    check({
        {R"({"cmd":"restore_trace_window","id":1})", {{"/error", "missing byte_seq"}}},
        {R"({"cmd":"restore_trace_window","id":2,"byte_seq":7})", {{"/byte_seq", 7}, {"/emitted", 0}}},
        {R"({"cmd":"probe_trace","id":3})", {{"/entries", json::array()}}},
        {R"({"cmd":"sreg_trace_stats","id":4})", {{"/capacity", 262144}}},
        {R"({"cmd":"starv_ring","id":5,"kind":3})", {{"/total", 0}, {"/returned", 0}}},
        {R"({"cmd":"sio_burst_stats","id":6})", {{"/last_break_reason", "n/a"}}},
        {R"({"cmd":"cdrom_timing_dump","id":7})", {{"/entries", json::array()}}},
        {R"({"cmd":"cdrom_bursts","id":8})", {{"/bursts", json::array()}}},
        {R"({"cmd":"load_transitions","id":9})", {{"/ok", true}}},
        {R"({"cmd":"cdrom_timing","id":10,"reset":1})", {{"/ok", true}}},
        {R"({"cmd":"warm_cd_route","id":11,"enable":3})", {{"/ok", true}}},
        {R"({"cmd":"resident_status","id":12})", {{"/packs", json::array()}}},
        {R"({"cmd":"vblank_rate","id":13})", {{"/video_standard", "NTSC"}}},
        {R"({"cmd":"d44_ring","id":14})", {{"/ok", true}}},
        {R"({"cmd":"sp_ring","id":15,"count":9999})", {{"/ok", true}}},
        {R"({"cmd":"disp_ring","id":16})", {{"/ok", true}}},
        {R"({"cmd":"mdec_state","id":17})", {{"/trace_total", 0}}},
        {R"({"cmd":"dma_hold_stats","id":18})", {{"/ok", true}}},
        {R"({"cmd":"sio_state","id":19})", {{"/ok", true}}},
    });
}

// --- CD-ROM ----------------------------------------------------------------------

TEST_F(DebugDeviceCommandsTest, CdromRingsAndLoadingAids) {
    cdrom_init(nullptr);
    cdrom_debug_clear_sector_history();
    cdrom_debug_clear_command_history();
    cdrom_debug_clear_trace();
    uint8_t bytes[2352] = {};
    for (int32_t lba : {10, 16, 10, 16, 16}) record_sector_history(lba, 2048, 0x80, 0, bytes, 0);
    for (uint8_t cmd : {0x01, 0x02, 0x03}) cdrom::trace_command(cmd, nullptr, 0, 'C');
    for (int32_t v : {1, 2, 3}) cdrom::trace_cdrom('W', 0x1F801800, v, 1);
    const int rate = cdrom_get_instant_rate();
    const uint8_t turbo = g_turbo_loads_enabled;
    const uint32_t log_total = cd_dma_log_get_total();
    for (int k = 0; k < 3; ++k) cd_dma_log_append(100 + k, 0x80010000u + 0x800u * uint32_t(k), 2048);
    const uint32_t retained = log_total + 3 < CD_DMA_LOG_RING ? log_total + 3 : CD_DMA_LOG_RING;
    check({
        {R"({"cmd":"cdrom_sector_dump","id":1,"offset":5000})", {{"/len", 0}, {"/hex", ""}}},
        {R"({"cmd":"cdrom_sector_history","id":2,"lba":"10"})",
         {{"/emitted", 3}, {"/entries/0/lba", 16}, {"/entries/0/seq", 4}}},
        {R"({"cmd":"cdrom_sector_history","id":3,"lba":10})", {{"/emitted", 2}, {"/entries/1/lba", 10}}},
        {R"({"cmd":"cdrom_command_history","id":4,"count":2})",
         {{"/emitted", 2}, {"/entries/0/cmd", "0x03"}, {"/entries/1/cmd", "0x02"}, {"/entries/0/kind", "exec"}}},
        {R"({"cmd":"cdrom_trace_dump","id":5,"count":2})",
         {{"/emitted", 2}, {"/entries/0/val", "0x00000002"}, {"/entries/1/val", "0x00000003"},
          {"/entries/0/kind", "write"}}},
        {R"({"cmd":"cdrom_trace_clear","id":6})", {{"/ok", true}}},
        {R"({"cmd":"cdrom_trace_dump","id":7})", {{"/total", 0}, {"/oldest", 0}, {"/emitted", 0}}},
        {R"({"cmd":"cdrom_instant_rate","id":8,"n":0})", {{"/instant_max_per_frame", rate}}},
        {R"({"cmd":"cdrom_instant_rate","id":9,"n":100000})", {{"/instant_max_per_frame", 4096}}},
        {R"({"cmd":"cd_read_log","id":10,"tail":-1})",
         {{"/count", json(retained)}, {"/total", json(log_total + 3)}}},
        {R"({"cmd":"cd_read_log","id":11,"tail":2,"lba_lo":102})", {{"/count", 2}, {"/entries/0/lba", 102}}},
        {R"({"cmd":"resident_events","id":12,"count":0})", {{"/error", "count must be positive"}}},
        {R"({"cmd":"turbo_loads","id":13,"n":5})", {{"/enabled", int(turbo)}}},
        {R"({"cmd":"cd_overwrite","id":14})", {{"/overwrites", 0}, {"/last/frame", 0}}},
        {R"({"cmd":"cdrom_state","id":15})", {{"/read_hold_cycles", 0}, {"/has_disc", 0}}},
    });
    EXPECT_EQ(ask(R"({"cmd":"cd_read_log","id":16,"tail":-1})")["entries"].size(), size_t(retained));
    cdrom_set_instant_rate(rate);
    g_turbo_loads_enabled = turbo;
}

TEST_F(DebugDeviceCommandsTest, DiscSelectionOverTheRoster) {
    cdrom_init(nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    check({{R"({"cmd":"disc_select","id":1,"n":2})", {{"/error", "no multi-disc roster registered"}}}});
    const char* paths[] = {"/nonexistent/disc \"1\".cue", "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    const PsxDiscTrayEvent* log = nullptr;
    const uint64_t before = psx_disc_tray_log(&log);
    check({
        {R"({"cmd":"disc_select","id":2,"n":0})",
         {{"/ok", true}, {"/count", 2}, {"/discs/0", paths[0]}, {"/discs/1", paths[1]}}},
        {R"({"cmd":"disc_select","id":3,"n":3})", {{"/ok", false}, {"/count", 2}}},
    });
    const uint64_t after = psx_disc_tray_log(&log);
    ASSERT_EQ(after, before + 1) << "n 0 changes nothing, n 3 leaves one record";
    const json tray = ask(R"({"cmd":"disc_tray_log","id":5})");
    EXPECT_EQ(tray["events"].back()["result"], "out_of_range");
    EXPECT_EQ(tray["events"].back()["origin"], "debug_select");
    cdrom_disc_roster_set(nullptr, 0, 0);
}

// --- SPU and audio -------------------------------------------------------------

TEST_F(DebugDeviceCommandsTest, SpuAndAudioCommands) {
    uint8_t* ram = spu_get_ram();
    for (uint32_t i = 0; i < 16; ++i) ram[0x80000 - 16 + i] = uint8_t(0xA0 + i);
    spu_event_reset();
    audio_trace_init();
    for (int k = 0; k < 5000; ++k) spu_event_log(SPU_EV_KEYON, uint8_t(k % 24), 0x1000, 0x1000, 0, 0, 0, 0);
    for (int k = 0; k < 9000; ++k) audio_trace_event(AUDIO_EV_REG, uint32_t(k), 0);
    const fs::path out = fs::temp_directory_path() / ("kx-wav-" + std::to_string(getpid()));
    debug_server_set_folders(out.string(), {});
    check({
        {R"({"cmd":"spu_ram","id":1,"addr":"0x7FFF8","len":64})", {{"/len", 8}, {"/hex", "A8A9AAABACADAEAF"}}},
        {R"({"cmd":"spu_ram","id":2,"addr":"0x80000","len":64})", {{"/len", 0}, {"/hex", ""}}},
        {R"({"cmd":"spu_ram","id":3,"addr":-8,"len":64})", {{"/len", 0}, {"/hex", ""}}},
        {R"({"cmd":"spu_events","id":4,"count":10000})",
         {{"/count", 4096}, {"/total", 5000}, {"/events/4095/seq", 4999}, {"/events/0/kind", "KEYON"}}},
        {R"({"cmd":"audio_events","id":5,"count":10000})",
         {{"/count", 8192}, {"/total", 9000}, {"/events/0/kind", "REG"}}},
        {R"({"cmd":"audio_stats","id":6})",
         {{"/queue_lowater", 0}, {"/taps/2/name", "host"}, {"/events_total", 9000},
          {"/out/mode", std::getenv("KESTRIX_AUDIO_LEGACY") ? "legacy-push" : "bridge-pull"}}},
        {R"({"cmd":"audio_wav","id":7,"path":"never.wav"})",
         {{"/ok", false}, {"/err", "dump failed (bad tap/path or empty ring)"}}},
        {R"({"cmd":"audio_wav","id":8})", {{"/err", "missing path"}}},
        {R"({"cmd":"spu_events_reset","id":9})", {{"/ok", true}}},
        {R"({"cmd":"spu_events","id":10})", {{"/total", 0}, {"/count", 0}, {"/events", json::array()}}},
        {R"({"cmd":"spu_status","id":11})", {{"/ok", true}}},
    });
    EXPECT_FALSE(fs::exists(out / "never.wav"));
    fs::remove_all(out);
    const json v = ask(R"({"cmd":"spu_voices","id":12})");
    ASSERT_EQ(v["voices"].size(), 24u);
    EXPECT_EQ(v["voices"][23]["v"], 23);
    const int sink = g_turbo_audio_sink_enabled;
    check({{R"({"cmd":"turbo_audio_sink","id":13,"n":1})", {{"/enabled", 1}, {"/active", 0}}},
           {R"({"cmd":"turbo_audio_sink","id":14,"n":7})", {{"/enabled", 1}}}});
    g_turbo_audio_sink_enabled = sink;
    spu_event_reset();
    audio_trace_init();
}

// --- DMA, MDEC, movies -----------------------------------------------------------

// A GPU whose queue never has room: a linked list started on channel 2
// waits in its first node until it is stopped.
const DmaDeviceEnds* stalled_gpu() {
    static DmaDeviceEnds ends = [] {
        DmaDeviceEnds e = *dma_default_device_ends();
        e.gpu_queue_has_space = [] { return 0; };
        e.gpu_queue_cycles_to_event = [] { return 50u; };
        e.gpu_write_gp0 = [](uint32_t) {};
        return e;
    }();
    return &ends;
}

TEST_F(DebugDeviceCommandsTest, DmaMdecAndMovieCommands) {
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
    for (uint32_t words : {4u, 8u, 12u}) {
        cdrom_dma_history_open(words);
        cdrom_dma_history_word(0xC0DE0000u + words);
        cdrom_dma_history_close(0x80010000u, 1);
    }
    check({
        {R"({"cmd":"dma_trace_dump","id":1})",
         {{"/total", 0}, {"/oldest", 0}, {"/entries", json::array()}, {"/emitted", 0}}},
        {R"({"cmd":"dma_cdrom_history","id":2,"count":1})",
         {{"/emitted", 1}, {"/entries/0/requested_words", 4}, {"/entries/0/first_words/0", "0xC0DE0004"}}},
        {R"({"cmd":"dma_cdrom_history","id":3,"count":1,"newest":1})",
         {{"/emitted", 1}, {"/entries/0/requested_words", 12}}},
        {R"({"cmd":"dma_state","id":4})", {{"/gpu_ot_cancels", json::array()}}},
        {R"({"cmd":"mdec_trace","id":5})", {{"/total", 0}, {"/entries", json::array()}, {"/emitted", 0}}},
        {R"({"cmd":"mdec_trace_clear","id":6})", {{"/ok", true}}},
        {R"({"cmd":"fmv_state","id":7})", {{"/config_path", "(null)"}}},
        {R"({"cmd":"dma_hold_ring","id":8})", {{"/ok", true}}},
    });

    // Ten lists started and stopped while the GPU queue is full.
    const uint32_t node[3] = {0x02FFFFFFu, 0xE1000123u, 0xE2000456u};
    std::memcpy(memory_get_ram_ptr() + 0x10000, node, sizeof node);
    dma_set_device_ends(stalled_gpu());
    dma_write(0x1F8010F0, 0x0FFFFFFF);
    for (int k = 0; k < 10; ++k) {
        dma_write(0x1F8010A0, 0x10000);
        dma_write(0x1F8010A8, 0x01000401);
        dma_write(0x1F8010A8, 0x00000401);
    }
    dma_set_device_ends(nullptr);
    const json st = ask(R"({"cmd":"dma_state","id":9})");
    EXPECT_EQ(st["gpu_ot_chcr"]["cancel_ring_count"], 10) << st.dump();
    EXPECT_EQ(st["gpu_ot_cancels"].size(), 8u);
    EXPECT_EQ(st["channels"].size(), 7u);
    dma_init();
    dma_debug_clear_trace();
    dma_debug_clear_cdrom_history();
}

// --- Serial port and memory cards -----------------------------------------------

class DebugSioCommandsTest : public DebugDeviceCommandsTest {
protected:
    void SetUp() override {
        DebugDeviceCommandsTest::SetUp();
        sio_test::clear_model_env();
        sio_test::fresh_port();
        sio_diag_reset();
        dir_ = memcard_test::scratch_dir();
        memcard_init(dir_.c_str());
    }
    void TearDown() override {
        memcard_test::reset_cards();
        fs::remove_all(dir_);
        sio_diag_reset();
        DebugDeviceCommandsTest::TearDown();
    }
    fs::path dir_;
};

TEST_F(DebugSioCommandsTest, TraceWindowsAndCardRecords) {
    // 24 pad bytes (three polls of eight) and one open card read.
    for (int k = 0; k < 3; ++k) sio_test::transact(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0});
    sio_test::ctrl(sio_test::kSelectPort0);
    sio_test::exchange(0x81);
    sio_test::exchange('R');
    check({
        {R"({"cmd":"sio_trace","id":1,"count":0})",
         {{"/count", 1}, {"/total", 26}, {"/entries/0/seq", 25}, {"/entries/0/tx", "0x52"}}},
        {R"({"cmd":"sio_trace_window","id":2,"seq":3})",
         {{"/emitted", 20}, {"/entries/0/seq", 0}, {"/entries/19/seq", 19}}},
        {R"({"cmd":"sio_trace_window","id":3})", {{"/error", "missing seq"}}},
        {R"({"cmd":"sio_irq_window","id":4,"byte_seq":5,"before":8,"after":0})",
         {{"/byte_seq", 5}, {"/src_filter", -1}}},
        {R"({"cmd":"sio_irq_window","id":5})", {{"/error", "missing byte_seq"}}},
        {R"({"cmd":"card_txn_dump","id":6,"slot":0})",
         {{"/open", true}, {"/emitted", 1}, {"/entries/0/live", true}, {"/entries/0/tx/1", "0x52"}}},
        {R"({"cmd":"card_txn_dump","id":7,"slot":1})", {{"/emitted", 0}}},
        {R"({"cmd":"card_handoff","id":8,"count":-5})", {{"/count", 0}, {"/entries", json::array()}}},
        {R"({"cmd":"sio_arm_audit","id":9})", {{"/by_device/none/tx_total", 0}, {"/countdown_after_last_card", 0}}},
        {R"({"cmd":"sio_pc_window","id":10,"byte_seq":3})", {{"/emitted", 0}, {"/byte_seq", 3}}},
        {R"({"cmd":"sio_ctrl_reg_trace","id":11})", {{"/total", 0}, {"/entries", json::array()}}},
        {R"({"cmd":"card_trace_dump","id":12,"count":99999,"addr_lo":"0x10"})", {{"/count", 65536}, {"/filtered", 1}}},
    });
    const json irq = ask(R"({"cmd":"sio_irq_window","id":13,"byte_seq":5,"before":8,"after":0})");
    for (const json& e : irq["entries"]) EXPECT_LE(e["byte_seq"].get<int>(), 5) << irq.dump();
    EXPECT_EQ(ask(R"({"cmd":"sio_irq_dump","id":14,"count":1000})")["emitted"],
              ask(R"({"cmd":"sio_irq_dump","id":15,"count":1000})")["shown"]);
    sio_test::ctrl(0);
}

TEST_F(DebugSioCommandsTest, MemoryCardImages) {
    check({
        {R"({"cmd":"mc_status","id":1})",
         {{"/slot0/magic", "MC"}, {"/slot0/magic_hex", "4D43"}, {"/slot0/present", true}}},
        {R"({"cmd":"card_buffer_dump","id":2,"offset":131000,"len":256})", {{"/len", 72}, {"/offset", 131000}}},
        {R"({"cmd":"card_buffer_dump","id":3,"slot":2,"offset":999999})", {{"/error", "bad slot"}}},
        {R"({"cmd":"card_buffer_dump","id":4,"offset":-1})", {{"/error", "bad offset"}}},
        {R"({"cmd":"card_buffer_dump","id":5,"offset":131073})", {{"/error", "bad offset"}}},
        {R"({"cmd":"card_buffer_dump","id":6,"len":0})", {{"/error", "bad len"}}},
        {R"({"cmd":"card_buffer_dump","id":7,"offset":131072})", {{"/error", "slot empty or read failed"}}},
        {R"({"cmd":"card_buffer_dump","id":8,"len":2})", {{"/hex", "4d43"}}},
        {R"({"cmd":"card_read_summary","id":9})", {{"/cap", 32}}},
        {R"({"cmd":"card_data_writes","id":10})", {{"/count", 0}}},
    });
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","id":11,"offset":131000,"len":256})")["hex"].get<std::string>().size(),
              144u);
}

// While the card's file cannot be written the status says the card is not
// saved, and why, and the player is told on screen; once a write succeeds the
// status says saved.
TEST_F(DebugSioCommandsTest, MemoryCardStatusSaysWhenTheCardIsNotSaved) {
    host_osd_reset();
    check({{R"({"cmd":"mc_status","id":1})", {{"/slot0/saved", true}, {"/slot0/unsaved_reason", ""}}}});
    memcard_test_set_rename([](const char*, const char*) {
        errno = ENOSPC;
        return -1;
    });
    const std::vector<uint8_t> sector(128, 0x42);
    memcard_write_sector(0, 3, sector.data());
    memcard_flush(0);
    memcard_test_set_rename(nullptr);
    check({{R"({"cmd":"mc_status","id":2})",
            {{"/slot0/saved", false},
             {"/slot0/dirty", true},
             {"/slot0/flush_result", -1},
             {"/slot0/unsaved_reason", std::strerror(ENOSPC)},
             {"/slot1/saved", true}}}});
    EXPECT_EQ(std::string(host_osd_message()),
              std::string("Memory card 1 is not being saved: ") + std::strerror(ENOSPC));
    memcard_flush(0);
    check({{R"({"cmd":"mc_status","id":3})",
            {{"/slot0/saved", true}, {"/slot0/dirty", false}, {"/slot0/flush_result", 0},
             {"/slot0/unsaved_reason", ""}}}});
    host_osd_reset();
}

// A million trace records do not fit the 64 MiB reply: the list stops early
// and the reply still closes as one JSON document. The test code is built
// unoptimised, where parsing 64 MiB into a document takes half a minute, so
// the reply is checked by its lines: each record line is whole (a sample of
// them parsed) and the separators alternate with them; its first line, first
// and last records and its close are then parsed as one document.
TEST_F(DebugSioCommandsTest, ReplyAtTheSizeLimitStaysWholeJson) {
    sio_test::ctrl(sio_test::kSelectPort0);
    for (uint32_t k = 0; k < (1u << 20) + 5; ++k) {
        sio_write(sio_test::kData, k & 0xFF);
        sio_advance(SIO_BYTE_CYCLES);
        sio_read(sio_test::kData);
    }
    sio_test::ctrl(0);
    const std::string reply = request(R"({"cmd":"sio_trace","id":1,"count":2000000})" "\n");
    EXPECT_GT(reply.size(), size_t(60) << 20);
    ASSERT_GT(reply.size(), 5u);
    EXPECT_EQ(reply.substr(reply.size() - 5), "\n]}\n\n");

    std::vector<std::string_view> lines;
    for (size_t at = 0; at < reply.size();) {
        const size_t end = reply.find('\n', at);
        if (end == std::string::npos) break;
        lines.emplace_back(reply.data() + at, end - at);
        at = end + 1;
    }
    // Head, records separated by "," lines, "]}" and the empty line the
    // server ends the reply with.
    ASSERT_GE(lines.size(), 5u);
    ASSERT_EQ(lines.size() % 2, 0u);
    EXPECT_EQ(lines[lines.size() - 2], "]}");
    EXPECT_EQ(lines.back(), "");
    const size_t records = (lines.size() - 2) / 2;
    size_t bad = 0;
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        const std::string_view l = lines[i];
        const bool ok = i % 2 ? l.size() > 10 && l.substr(0, 7) == R"({"seq":)" && l.back() == '}' &&
                                    l.find('{', 1) == std::string_view::npos && l.find('}') == l.size() - 1
                              : l == ",";
        if (!ok && bad++ < 3) ADD_FAILURE() << "line " << i << ": " << std::string(l.substr(0, 200));
    }
    EXPECT_EQ(bad, 0u);
    for (size_t i = 1; i + 2 < lines.size(); i += 2 * 997) {
        const json rec = json::parse(lines[i], nullptr, false);
        EXPECT_FALSE(rec.is_discarded()) << "record line " << i;
    }

    const std::string whole = std::string(lines[0]) + "\n" + std::string(lines[1]) + "\n,\n" +
                              std::string(lines[lines.size() - 3]) + "\n]}";
    const json r = json::parse(whole, nullptr, false);
    ASSERT_FALSE(r.is_discarded()) << whole;
    EXPECT_EQ(r["count"], 1 << 20);
    EXPECT_LT(records, size_t(1) << 20);
    EXPECT_EQ(r["entries"][0]["seq"], 5);
    EXPECT_EQ(r["entries"][1]["seq"], 5 + records - 1);
}

}  // namespace
