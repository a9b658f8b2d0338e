// Overlay loader and auto-compile commands: switches under a tier hold, the
// interrupt-check suppression, event granularity and blocklist; dirty
// regions saved to files; candidates of a loaded fixture library before and
// after their RAM is overwritten; the loader status with awkward texts; the
// compile request while a job runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug_machine.h"
#include "debug_run_line.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"
#include "support/config_fixtures.h"

namespace {
using namespace kxdbg;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr uint32_t kAdd = 0x80100000u;
constexpr uint32_t kConfigHash = 0x12345678u;

class OverlayCommands : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        dirty_ram_reset_for_boot();
        g_overlay_region_floor = 0x98000u;
        overlay_loader_reset_for_tests();
    }
    void TearDown() override {
        overlay_loader_reset_for_tests();
        dirty_ram_reset_for_boot();
        autocompile_reset_for_tests();
        g_event_step_conservative = 0;
        DebugMachineTest::TearDown();
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(OverlayCommands, NativeSwitchesUnderATierHold) {
    for (int before : {1, 0}) {
        SCOPED_TRACE(before);
        overlay_loader_set_native_exec(before);
        ASSERT_EQ(overlay_loader_tier_hold(1), 1);
        OverlayTierWitness w0{}, w1{};
        overlay_loader_tier_witness(&w0);
        EXPECT_EQ(run_joined(R"({"cmd":"overlay_native_on","id":1})"), R"({"id":1,"ok":true,"native_exec":1})");
        EXPECT_EQ(overlay_loader_get_native_exec(), 0);
        overlay_loader_tier_witness(&w1);
        EXPECT_EQ(w1.blocked_flag_changes, w0.blocked_flag_changes + 1) << "the request is counted";
        EXPECT_EQ(run_joined(R"({"cmd":"overlay_native_off","id":2})"), R"({"id":2,"ok":true,"native_exec":0})");
        overlay_loader_tier_release(1);
        EXPECT_EQ(overlay_loader_get_native_exec(), before) << "neither request outlived the hold";
    }
    run_json(R"({"cmd":"overlay_native_on","id":3})");
    EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    run_json(R"({"cmd":"overlay_native_off","id":4})");
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
}

TEST_F(OverlayCommands, SuppressionGranularityAndBlocklist) {
    struct Case {
        const char* line;
        const char* reply;
        int on;
        uint32_t rate;
    };
    const Case cases[] = {
        {R"({"cmd":"overlay_irq_ratelimit","id":1,"n":0})", R"({"id":1,"ok":true,"irq_suppress":1,"ratelimit":1})", 1, 1},
        {R"({"cmd":"overlay_irq_ratelimit","id":2})", R"({"id":2,"ok":true,"irq_suppress":1,"ratelimit":1})", 1, 1},
        {R"({"cmd":"overlay_irq_ratelimit","id":3,"n":-5})", R"({"id":3,"ok":true,"irq_suppress":1,"ratelimit":1})", 1, 1},
        {R"({"cmd":"overlay_irq_ratelimit","id":4,"n":8})", R"({"id":4,"ok":true,"irq_suppress":1,"ratelimit":8})", 1, 8},
        {R"({"cmd":"overlay_irq_suppress_on","id":5})", R"({"id":5,"ok":true,"irq_suppress":1})", 1, 0},
        {R"({"cmd":"overlay_irq_suppress_off","id":6})", R"({"id":6,"ok":true,"irq_suppress":0,"was_suppressed":0})", 0, 0},
        {R"({"cmd":"overlay_native_event_granularity","id":7,"mode":"conservative"})",
         R"({"id":7,"ok":true,"event_granularity":"conservative"})", -1, 0},
        {R"({"cmd":"overlay_native_event_granularity","id":8,"mode":"conservativeX"})",
         R"({"id":8,"ok":true,"event_granularity":"normal"})", -1, 0},
        {R"({"cmd":"overlay_native_event_granularity","id":9,"mode":"conservative"})",
         R"({"id":9,"ok":true,"event_granularity":"conservative"})", -1, 0},
        {R"({"cmd":"overlay_native_event_granularity","id":10,"mode":"Conservative"})",
         R"({"id":10,"ok":true,"event_granularity":"normal"})", -1, 0},
        {R"({"cmd":"overlay_native_event_granularity","id":11,"mode":"conservative"})",
         R"({"id":11,"ok":true,"event_granularity":"conservative"})", -1, 0},
        {R"({"cmd":"overlay_native_event_granularity","id":12})",
         R"x({"id":12,"ok":false,"error":"missing mode (conservative|normal)"})x", -1, 0},
        {R"({"cmd":"overlay_static_entries","id":13})",
         R"x({"id":13,"ok":false,"error":"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)"})x", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_joined(c.line), c.reply) << c.line;
        if (c.on < 0) continue;
        int on = -1;
        uint32_t rate = 99;
        overlay_loader_get_irq_suppress(&on, &rate, nullptr);
        EXPECT_EQ(on, c.on) << c.line;
        EXPECT_EQ(rate, c.rate) << c.line;
    }
    EXPECT_EQ(g_event_step_conservative, 1) << "a missing mode leaves the switch";

    run_json(R"({"cmd":"overlay_native_block","id":1,"addr":"80101000"})");
    run_json(R"({"cmd":"overlay_native_block","id":1,"addr":"80102000"})");
    EXPECT_EQ(run_joined(R"({"cmd":"overlay_native_block","id":2,"clear":1,"addr":"80103000"})"),
              R"({"id":2,"ok":true,"count":1,"hits":0,"blocked":["0x00103000"]})");
    for (uint32_t i = 0; i < 70; ++i)
        run_json(R"({"cmd":"overlay_native_block","id":3,"addr":")" + std::to_string(80110000 + 4 * i) + "\"}");
    const json j = run_json(R"({"cmd":"overlay_native_block","id":4})");
    EXPECT_EQ(j["count"], 64);
    ASSERT_EQ(j["blocked"].size(), 64u);
    EXPECT_EQ(j["blocked"][0], "0x00103000");
    run_json(R"({"cmd":"overlay_native_block","id":5,"clear":1})");
    EXPECT_EQ(run_json(R"({"cmd":"overlay_native_block","id":6})")["count"], 0);
}

TEST_F(OverlayCommands, DirtyRegionsToFiles) {
    kxtest::TempDir dir;
    debug_server_set_folders(dir.path().string(), {});
    const fs::path out = dir.path() / "nested" / "overlays";
    const std::string line = R"({"cmd":"overlay_dump","id":1,"dir":"nested/overlays")";
    EXPECT_EQ(run_joined(line + "}"), R"({"id":1,"ok":true,"regions":[]})");
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::is_empty(out));

    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 9 * 4096; ++i) ram[152 * 4096 + i] = uint8_t(i * 7 + i / 4096);
    uint32_t words[16] = {};
    words[0] = 1u << 10;                   // page 10: below the default start
    words[4] = (1u << 24) | (1u << 25);    // pages 152, 153
    words[5] = 1u << 0;                    // page 160
    words[15] = 1u << 31;                  // page 511: the last page
    dirty_ram_set_bitmap_words(words, 16);

    json j = run_json(line + "}");
    ASSERT_EQ(j["regions"].size(), 3u);
    const uint32_t crc = crc32_compute(ram + 152 * 4096, 2 * 4096);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "0x%08X", crc);
    EXPECT_EQ(j["regions"][0], json({{"addr", "0x00098000"}, {"size", 8192}, {"crc32", crc_text}, {"file", name}}));
    EXPECT_EQ(read(out / name), std::string(reinterpret_cast<const char*>(ram + 152 * 4096), 8192));
    EXPECT_EQ(j["regions"][1]["addr"], "0x000A0000");
    EXPECT_EQ(j["regions"][2]["addr"], "0x001FF000");
    EXPECT_EQ(j["regions"][2]["size"], 4096);
    // Files are named by their bytes' CRC: page 511 holds zeros and page 160
    // does not, so every region has its own file.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);

    j = run_json(line + R"(,"lo":"0x000A0000"})");
    ASSERT_EQ(j["regions"].size(), 2u);
    EXPECT_EQ(j["regions"][0]["addr"], "0x000A0000");
    j = run_json(line + R"(,"lo":0})");
    EXPECT_EQ(j["regions"][0]["addr"], "0x0000A000");
}

TEST_F(OverlayCommands, CandidatesFollowTheirRam) {
    // A cache tree with the fixture library covering kAdd: add v0 = a0 + a1.
    kxtest::TempDir root;
    char last[64];
    std::snprintf(last, sizeof last, "cg19_68ad6057_gc%08x_f0", kConfigHash);
    const fs::path tier = root.path() / "GAME" / "gcc" / overlay_loader_arch_abi() / last;
    fs::create_directories(tier);
    psx_write_word(kAdd, 0x03E00008u);
    psx_write_word(kAdd + 4, 0x00851021u);
    const uint32_t crc = crc32_compute(memory_get_ram_ptr() + (kAdd & 0x1FFFFFu), 8);
    fs::copy_file(fs::path(KX_OVERLAY_FIXTURE_DIR) / "overlay_ok.so", tier / "80100000_00000001.so");
    char manifest[96];
    std::snprintf(manifest, sizeof manifest, "F %08X %08X\nR %08X %X\n", kAdd, crc, kAdd, 8);
    std::ofstream(tier / "80100000_00000001.ranges", std::ios::binary) << manifest;
    overlay_loader_init(root.path().c_str(), "GAME", kConfigHash);
    CPUState cpu = kx_guest_cpu();
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kAdd), 1);

    json j = run_json(R"({"cmd":"overlay_candidates","id":1,"pc":"80100000"})");
    ASSERT_EQ(j["candidates"].size(), 1u);
    EXPECT_EQ(j["candidates"][0]["match"], 1);
    EXPECT_EQ(j["candidates"][0]["index"], 0);
    EXPECT_EQ(j, run_json(R"({"cmd":"overlay_candidates","id":1,"pc":"00100000"})"));

    psx_write_word(kAdd + 4, 0x00851023u);  // subu
    const uint32_t live = crc32_compute(memory_get_ram_ptr() + (kAdd & 0x1FFFFFu), 8);
    char live_text[16];
    std::snprintf(live_text, sizeof live_text, "0x%08X", live);
    for (const char* l : {R"({"cmd":"overlay_candidates","id":2})", R"({"cmd":"overlay_candidates","id":2,"pc":"80100000"})"}) {
        j = run_json(l);
        ASSERT_EQ(j["candidates"].size(), 1u) << l;
        EXPECT_EQ(j["candidates"][0]["match"], 0) << l;
        EXPECT_EQ(j["candidates"][0]["live"], live_text) << l;
    }
    j = run_json(R"({"cmd":"overlay_candidates","id":3,"pc":"80100000","lazy":1})");
    EXPECT_EQ(j["candidates"]["entries"][0]["file"], "80100000_00000001.so");
    EXPECT_EQ(run_json(R"({"cmd":"overlay_candidates","id":4,"pc":"80200000"})")["candidates"], json::array());
    j = run_json(R"({"cmd":"overlay_native_ring","id":5})");
    EXPECT_EQ(j["ring"]["recent"][0]["addr"], "0x00100000");
}

TEST_F(OverlayCommands, LoaderStatusIsJsonWhateverItsTexts) {
    kxtest::TempDir root;
    const fs::path awkward = root.path() / "a \"quoted\" \\ folder";
    fs::create_directories(awkward);
    overlay_loader_init(awkward.c_str(), "GAME\"1\n", kConfigHash);
    const json j = run_json(R"({"cmd":"overlay_loader_status","id":1})");
    ASSERT_FALSE(j.is_discarded()) << run_joined(R"({"cmd":"overlay_loader_status","id":1})");
    EXPECT_EQ(j["cache_dir"], awkward.string());
    EXPECT_EQ(j["game_id"], "GAME\"1\n");
    EXPECT_EQ(j["unregistered_funcs"], 0);
    EXPECT_TRUE(j["last_msg"].is_string());
    const char* order[] = {"id", "ok", "active", "registered", "regions_checked", "last_crc", "file_found",
                           "cache_dir", "game_id", "last_msg"};
    const std::string raw = run_joined(R"({"cmd":"overlay_loader_status","id":1})");
    size_t at = 0;
    for (const char* key : order) {
        const size_t found = raw.find(std::string("\"") + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    EXPECT_EQ(raw.substr(raw.size() - std::string(R"("image_warm_pending":0})").size()), R"("image_warm_pending":0})");
}

TEST_F(OverlayCommands, CompileRequestsAndStatus) {
    json j = run_json(R"({"cmd":"autocompile_run","id":1})");
    EXPECT_EQ(j, json::parse(R"({"id":1,"ok":true,"started":0,"backend":"gcc"})")) << "nothing configured";
    autocompile_configure("sleep 30", nullptr);
    EXPECT_EQ(run_json(R"({"cmd":"autocompile_run","id":2})")["started"], 1);
    EXPECT_EQ(run_json(R"({"cmd":"autocompile_run","id":3})")["started"], 0) << "a job is running";
    j = run_json(R"({"cmd":"autocompile_status","id":4})");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["compile"]["state"], "running");
    EXPECT_EQ(j["autocapture"]["wedged"], 0);
    autocompile_shutdown();
    EXPECT_EQ(run_joined(R"({"cmd":"overlay_rescan","id":5})"), R"({"id":5,"ok":true})");
    j = run_json(R"({"cmd":"overlay_cps_probe","id":6,"addr":"80100000"})");
    EXPECT_EQ(j, json::parse(R"({"id":6,"ok":true,"probe_pc":"0x00100000","count":0,"chosen_addr":"0x00000000",)"
                             R"("ci":-2,"chosen_nranges":-1,"cands_in_range":0,"crc_matched":-1,"outcome":-1})"));
}

}  // namespace
