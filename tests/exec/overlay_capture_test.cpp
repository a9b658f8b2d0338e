// Overlay capture store: the capture file format, the content-addressed
// history and the addendum, the CD-ROM DMA preserve path with its queue cap,
// and the autocapture's sampling and futility back-off.
#include "exec/overlay_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/host_clock.h"
#include "core/checksum.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/overlay_report.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_shutdown.h"
#include "exec/exec_test_helpers.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

using kxtest::fake_clock;
using kxtest::g_fake_ns;
using kxtest::read_text;

uint64_t fnv(const std::string& bytes) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

std::string hex16(uint64_t v) {
    char t[20];
    std::snprintf(t, sizeof t, "%016llX", static_cast<unsigned long long>(v));
    return t;
}

void set_bit(uint32_t* map, uint32_t phys) { map[phys / 128] |= 1u << ((phys / 4) & 31); }
bool bit(const uint32_t* map, uint32_t phys) { return (map[phys / 128] >> ((phys / 4) & 31)) & 1u; }
void mark_exec(uint32_t phys) { set_bit(g_dirty_ram_exec_pc_bitmap, phys); }
void mark_entry(uint32_t phys, int seg) {
    set_bit(g_dirty_ram_dispatch_pc_bitmap, phys);
    set_bit(g_dirty_ram_dispatch_seg_bitmap + size_t(seg) * PSX_PC_BITMAP_WORDS, phys);
}

// Every test works on a zeroed 2 MiB RAM in a store folder of its own, with
// the game latch set.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        overlay_capture_reset_for_tests();
        clear_marks();
        std::memset(memory_get_ram_ptr(), 0, g_psx_ram_size);
        char tmpl[] = "capture-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = fs::absolute(tmpl);
        path_ = dir_ / "overlay_captures.json";
        ASSERT_EQ(overlay_capture_set_path(path_.c_str()), 1);
        overlay_capture_set_enabled(1);
        fntrace_set_game_started(1);
        const uint8_t word[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x1F0000, 4, word);
        g_fake_ns = uint64_t(5000) * 1000000000u;
        base_host_clock_set_source(fake_clock, nullptr);
        s_frame_count = 1000000;
    }
    void TearDown() override {
        overlay_capture_reset_for_tests();
        clear_marks();
        fntrace_set_game_started(0);
        base_host_clock_set_source(nullptr, nullptr);
        // Left at a million, the frame count would make a later drive test's
        // read burst look recent to the next run of these tests.
        s_frame_count = 0;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void clear_marks() {
        std::fill(std::begin(g_dirty_ram_exec_pc_bitmap), std::end(g_dirty_ram_exec_pc_bitmap), 0u);
        std::fill(std::begin(g_dirty_ram_dispatch_pc_bitmap), std::end(g_dirty_ram_dispatch_pc_bitmap), 0u);
        std::fill(std::begin(g_dirty_ram_dispatch_seg_bitmap), std::end(g_dirty_ram_dispatch_seg_bitmap), 0u);
        std::fill(std::begin(g_dirty_ram_exec_page_bitmap), std::end(g_dirty_ram_exec_page_bitmap), 0u);
    }
    std::vector<fs::path> history() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "overlay_captures.json.d", ec)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    template <typename F>
    static bool wait_for(F&& done, int ms = 5000) {
        for (int i = 0; i < ms / 2 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    }
    fs::path dir_, path_;
};

TEST_F(Capture, GoldenFile) {
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 64; ++i) ram[0x20000 + i] = uint8_t(i * 7 + 1);
    ram[0x22000] = 0xAB;  // the guard word behind the run
    mark_exec(0x5000);
    mark_exec(0xFFFC);  // pages 15 and 16: two windows, two entries
    mark_exec(0x10000);
    mark_exec(0x20000);
    mark_exec(0x20004);
    mark_exec(0x21FFC);
    mark_entry(0x20000, 1);
    mark_entry(0x21000, 0);
    mark_entry(0x21000, 2);
    mark_exec(0x1FFFFC);  // the last page: no guard bytes
    mark_entry(0x1FF000, 1);
    const uint64_t value = overlay_capture_write_json();
    const std::string got = read_text(path_);
    EXPECT_EQ(value, fnv(got));
    const fs::path golden = fs::path(KX_FIXTURE_DIR) / "overlay_capture" / "capture_v3.json";
    const std::string want = read_text(golden);
    if (got != want) {
        std::ofstream("capture_v3.json.got", std::ios::binary) << got;
        ADD_FAILURE() << "capture differs from " << golden << "; got " << fs::absolute("capture_v3.json.got");
    }
}

TEST_F(Capture, EmptyCaptureAndNothingBeforeTheLatch) {
    EXPECT_NE(overlay_capture_write_json(), 0u);
    EXPECT_EQ(read_text(path_), "[\n\n]\n");

    overlay_capture_reset_for_tests();
    fntrace_set_game_started(0);
    const fs::path late = dir_ / "late.json";
    ASSERT_EQ(overlay_capture_set_path(late.c_str()), 1);
    overlay_capture_set_enabled(1);
    mark_exec(0x30000);
    const uint8_t word[4] = {};
    overlay_capture_on_dma(0x30000, 4, word);  // before the game started: no latch
    EXPECT_EQ(overlay_capture_count(), 0);
    overlay_capture_before_dma(0x30000, 2048);
    EXPECT_EQ(overlay_capture_write_json(), 0u);
    EXPECT_FALSE(fs::exists(late));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x30000));
}

TEST_F(Capture, HistoryKeepsOneFilePerContent) {
    mark_exec(0x40000);
    const uint64_t first = overlay_capture_write_json();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(overlay_capture_write_json(), first);
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].filename(), hex16(first) + ".json");
    EXPECT_EQ(read_text(history()[0]), read_text(path_));

    memory_get_ram_ptr()[0x40000] = 0x55;
    const uint64_t second = overlay_capture_write_json();
    ASSERT_NE(second, first);
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(fnv(read_text(path_)), second);
}

TEST_F(Capture, OlderSequenceLandsOnlyInHistory) {
    // The periodic capture (sequence 2) cannot be written: its folder is gone.
    struct Always {
        static int yes() { return 1; }
        static int no() { return 0; }
    };
    static const CodeProvider provider = {"test", Always::yes, Always::yes, Always::no, nullptr};
    overlay_capture_set_provider_for_tests(&provider);
    overlay_autocapture_set_enabled(1);
    mark_exec(0x50000);
    const fs::path moved = dir_.string() + "-away";
    fs::rename(dir_, moved);
    g_dirty_window_dispatches += 200;
    overlay_autocapture_tick();
    ASSERT_TRUE(wait_for([] {
        int state = 0;
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        return state == 2;
    }));
    overlay_autocapture_tick();  // joins: the write failed, the snapshot stays pending
    int pending = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &pending, nullptr, nullptr, nullptr);
    ASSERT_EQ(pending, 1);
    fs::rename(moved, dir_);

    // A newer direct capture with other content becomes the latest file.
    mark_exec(0x60000);
    const uint64_t newer = overlay_capture_write_json();
    ASSERT_NE(newer, 0u);
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();  // the pending one is retried by the preserve writer
    EXPECT_EQ(fnv(read_text(path_)), newer);
    const auto files = history();
    ASSERT_EQ(files.size(), 2u);
    bool older_seen = false;
    for (const fs::path& f : files) older_seen = older_seen || read_text(f).find("0x80050000") != std::string::npos;
    EXPECT_TRUE(older_seen);
}

TEST_F(Capture, AddendumLines) {
    struct Case {
        const char* name;
        bool immutable;
        const char* schema;
    };
    const Case cases[] = {{"no immutable folder", false, "kestrix overlay capture addendum v1"},
                          {"immutable copies", true, "kestrix overlay capture addendum v2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path addendum = dir_ / "overlay_captures.addendum.jsonl";
        std::ofstream(addendum, std::ios::binary) << "{\"old\":1}";  // no final line feed
        const fs::path keep = dir_ / "keep";
        fs::create_directories(keep);
        ::testing::internal::CaptureStdout();
        overlay_capture_configure_history(1, c.immutable ? keep.c_str() : nullptr, "SLUS 123!");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("kestrix: durable overlay capture history enabled (" + addendum.string()), std::string::npos)
            << out;
        mark_exec(0x70000);
        const uint64_t value = overlay_capture_write_json();
        ASSERT_NE(value, 0u);
        EXPECT_EQ(overlay_capture_write_json(), value);  // appended once per content
        const std::string text = read_text(addendum);
        ASSERT_EQ(text.rfind("{\"old\":1}\n{\"schema\":\"", 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
        EXPECT_NE(text.find(std::string("\"schema\":\"") + c.schema + "\",\"game\":\"SLUS_123_\",\"session\":\""),
                  std::string::npos);
        EXPECT_NE(text.find("\"sequence\":1,\"reason\":\"shutdown-or-manual\",\"fnv64\":\"" + hex16(value) + "\","),
                  std::string::npos)
            << text;
        if (c.immutable) {
            ASSERT_EQ(std::distance(fs::directory_iterator(keep), fs::directory_iterator()), 1);
            const fs::path copy = fs::directory_iterator(keep)->path();
            EXPECT_NE(text.find("\"snapshot\":\"" + copy.string() + "\"}\n"), std::string::npos) << text;
            EXPECT_EQ(read_text(copy), read_text(path_));
        } else {
            EXPECT_NE(text.find("\"captures\":[{\"schema\":\"kestrix overlay capture v3\",\"load_addr\":\"0x80070000\","),
                      std::string::npos)
                << text;
        }
        fs::remove_all(keep);
        fs::remove(addendum);
        overlay_capture_configure_history(0, nullptr, nullptr);
    }
}

TEST_F(Capture, DmaIntoUnrunPagesDoesNothing) {
    mark_exec(0x80000);
    overlay_capture_before_dma(0x80090000, 4096);
    overlay_capture_wait_pending();
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x80000));
}

TEST_F(Capture, DmaOverRunCodePreservesItAndClearsTheWindow) {
    mark_exec(0x80FFC);  // the page before the window: kept by widening
    mark_exec(0x81000);
    mark_entry(0x81000, 1);
    mark_exec(0x83000);  // outside the window
    g_dirty_ram_exec_page_bitmap[4] = 0xFFFFFFFFu;  // pages 0x80 to 0x9F
    overlay_capture_before_dma(0xA0081800, 2048);
    EXPECT_FALSE(bit(g_dirty_ram_exec_pc_bitmap, 0x81000));
    EXPECT_FALSE(bit(g_dirty_ram_dispatch_pc_bitmap, 0x81000));
    EXPECT_FALSE(bit(g_dirty_ram_dispatch_seg_bitmap + PSX_PC_BITMAP_WORDS, 0x81000));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x80FFC));
    EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, 0x83000));
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[4], ~(1u << 1));
    overlay_capture_wait_pending();
    const std::string text = read_text(path_);
    EXPECT_NE(text.find("\"load_addr\": \"0x80080000\",\n    \"size\": 8196,"), std::string::npos) << text;
    EXPECT_EQ(text.find("0x80083000"), std::string::npos);
    char report[512];
    ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
    EXPECT_STREQ(report,
                 "{\"cap\": 64, \"queued\": 1, \"held_now\": 0, \"most_at_once\": 1, \"committed_at_cap\": 0, "
                 "\"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, \"dropped\": 0, "
                 "\"given_up_at_quit\": 0}");
    EXPECT_EQ(overlay_capture_queue_report_json(report, 40), -1);
    EXPECT_STREQ(report, "");
}

TEST_F(Capture, QueueAtCapWritesOnTheEmulationThread) {
    // The preserve writer cannot write while the store's folder is away.
    const fs::path moved = dir_.string() + "-away";
    fs::rename(dir_, moved);
    for (int i = 0; i < 64; ++i) {
        mark_exec(0x90000);
        overlay_capture_before_dma(0x90000, 2048);
    }
    char report[512];
    overlay_capture_queue_report_json(report, sizeof report);
    EXPECT_NE(std::string(report).find("\"queued\": 64, \"held_now\": 64, \"most_at_once\": 64"), std::string::npos)
        << report;
    fs::rename(moved, dir_);
    mark_exec(0x90000);
    overlay_capture_before_dma(0x90000, 2048);
    overlay_capture_queue_report_json(report, sizeof report);
    EXPECT_NE(std::string(report).find("\"committed_at_cap\": 1, \"commit_at_cap_failed\": 0"), std::string::npos)
        << report;
    EXPECT_TRUE(fs::exists(path_));
    ::testing::internal::CaptureStdout();
    overlay_capture_wait_pending();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: overlay capture: 64 outgoing snapshots queued (most at once 64, cap 64), 1 committed "
                       "on the emulation thread at the cap, 0 dropped and 0 given up at quit"),
              std::string::npos)
        << out;
}

TEST_F(Capture, DmaLoadTableAndRegionCrc) {
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const int base = overlay_capture_count();
    overlay_capture_on_dma(0x100000, 8, a);
    overlay_capture_on_dma(0x100000, 8, a);
    overlay_capture_on_dma(0x100010, 8, b);
    EXPECT_EQ(overlay_capture_count(), base + 2);
    overlay_capture_on_dma(0x100000, 4, b);  // same destination: data replaced
    EXPECT_EQ(overlay_capture_count(), base + 2);
    uint8_t want[0x14] = {};
    std::memcpy(want, b, 4);
    std::memcpy(want + 0x10, b, 4);  // clipped at the buffer's end
    EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 0x14), crc32_compute(want, sizeof want));
}

// --- autocapture ----------------------------------------------------------------

struct FakeProvider {
    static inline int accept = 1, busy = 0, requests = 0;
    static int yes() { return 1; }
    static int request() {
        ++requests;
        return accept;
    }
    static int is_busy() { return busy; }
};
const CodeProvider kFakeProvider = {"fake", FakeProvider::yes, FakeProvider::request, FakeProvider::is_busy, nullptr};

class Autocapture : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        FakeProvider::accept = 1;
        FakeProvider::busy = 0;
        FakeProvider::requests = 0;
        overlay_capture_set_provider_for_tests(&kFakeProvider);
        overlay_autocapture_set_enabled(1);
        overlay_autocapture_tick();  // first sample
    }
    int write_state() const {
        int s = 0;
        overlay_autocapture_get_gates(nullptr, &s, nullptr, nullptr, nullptr, nullptr);
        return s;
    }
    // One sample with pressure; true when it started a capture (which is then
    // written and handed to the provider).
    bool sample(uint64_t frames, uint64_t ms) {
        s_frame_count += frames;
        g_fake_ns += ms * 1000000u;
        mark_exec(0xA0000);
        g_dirty_window_dispatches += 200;
        overlay_autocapture_tick();
        if (write_state() == 0) return false;
        EXPECT_TRUE(wait_for([&] { return write_state() == 2; }));
        overlay_autocapture_tick();
        return true;
    }
};

TEST_F(Autocapture, PressureThresholds) {
    struct Case {
        const char* name;
        uint64_t dispatches, insns;
        bool starts;
    };
    const Case cases[] = {{"below both", 127, 99999, false},
                          {"dispatches", 128, 0, true},
                          {"instructions", 0, 100000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_frame_count += 20000;
        mark_exec(0xB0000);
        g_dirty_window_dispatches += c.dispatches;
        g_dirty_ram_insns_run += c.insns;
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
        uint64_t dispatch_delta = 0;
        overlay_autocapture_get_status(nullptr, nullptr, &dispatch_delta);
        EXPECT_EQ(dispatch_delta, c.dispatches);
        EXPECT_EQ(overlay_autocapture_last_insns_delta(), c.insns);
        EXPECT_EQ(write_state() != 0, c.starts);
        // A started capture clears the marks it took.
        EXPECT_EQ(bit(g_dirty_ram_exec_pc_bitmap, 0xB0000), !c.starts);
        if (c.starts) {
            ASSERT_TRUE(wait_for([&] { return write_state() == 2; }));
            overlay_autocapture_tick();
            EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
        }
    }
    s_frame_count += 1;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
}

TEST_F(Autocapture, FutileRequestsBackOff) {
    ASSERT_TRUE(sample(20000, 0));
    EXPECT_EQ(FakeProvider::requests, 1);
    uint32_t mult = 0, futile = 0, accepted = 0;
    overlay_autocapture_get_status(nullptr, &accepted, nullptr);
    EXPECT_EQ(accepted, 1u);
    // The same capture again is futile: no request, the wait doubles.
    struct Step {
        uint32_t multiplier;
        uint64_t frames;
    };
    const Step steps[] = {{2, 600}, {4, 1200}, {8, 2400}, {16, 4800}, {32, 9600}, {64, 19200}, {64, 19200}};
    ASSERT_TRUE(sample(300, 0));
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frames);
        overlay_autocapture_get_futility(&mult, nullptr);
        EXPECT_EQ(mult, s.multiplier);
        EXPECT_FALSE(sample(s.frames - 120, 0));
        EXPECT_TRUE(sample(120, 0));
    }
    overlay_autocapture_get_futility(&mult, &futile);
    EXPECT_EQ(futile, 8u);
    EXPECT_EQ(FakeProvider::requests, 1);
    // Time alone opens the gate as well: 64 x 5,000 ms.
    EXPECT_FALSE(sample(200, 319999));
    EXPECT_TRUE(sample(200, 1));

    // New content is accepted and sets the multiplier back to 1.
    memory_get_ram_ptr()[0xA0000] ^= 0xFF;
    ASSERT_TRUE(sample(19200, 0));
    overlay_autocapture_get_futility(&mult, nullptr);
    EXPECT_EQ(mult, 1u);
    EXPECT_EQ(FakeProvider::requests, 2);
    ASSERT_TRUE(sample(300, 0));  // futile again: 600 frames or 10,000 ms
    EXPECT_FALSE(sample(200, 9999));
    EXPECT_TRUE(sample(200, 1));
}

TEST_F(Autocapture, RefusedRequestsRetryOnTheProviderSchedule) {
    FakeProvider::accept = 0;
    ASSERT_TRUE(sample(20000, 0));
    int requested = 0;
    uint32_t retries = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &requested, &retries);
    EXPECT_EQ(requested, 1);
    EXPECT_EQ(retries, 1u);
    s_frame_count += 5;
    overlay_autocapture_tick();  // not yet: 6 frames after a refusal
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    EXPECT_EQ(FakeProvider::requests, 1);
    FakeProvider::accept = 1;
    s_frame_count += 1;
    overlay_autocapture_tick();
    EXPECT_EQ(FakeProvider::requests, 2);
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &requested, nullptr);
    EXPECT_EQ(requested, 0);
}

TEST_F(Autocapture, NoCaptureWhileTheProviderIsBusy) {
    FakeProvider::busy = 1;
    EXPECT_FALSE(sample(20000, 0));
    overlay_autocapture_set_enabled(0);
    s_frame_count += 200;
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled");
}

}  // namespace
