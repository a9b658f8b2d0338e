// Screenshot commands and the BIOS, TTY and kernel views, on a booted
// machine with a known picture in VRAM.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_machine.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_game_options.h"
#include "host/host_osd.h"
#include "host/present_shot.h"
#include "support/png_read.h"

namespace {
using namespace kxdbg;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr uint32_t kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;

void fill(uint32_t bgr, int x, int y, int w, int h) {
    psx_write_word(kGp0, 0x02000000u | bgr);
    psx_write_word(kGp0, uint32_t(y) << 16 | uint32_t(x));
    psx_write_word(kGp0, uint32_t(h) << 16 | uint32_t(w));
}

// 320x240 15-bit display at VRAM (0, 0): blue, with a green block at (16, 16).
void draw_known_picture() {
    psx_write_word(kGp1, 0x00000000u);
    psx_write_word(kGp1, 0x08000001u);
    psx_write_word(kGp1, 0x05000000u);
    psx_write_word(kGp1, 0x06C60260u);
    psx_write_word(kGp1, 0x07040010u);
    psx_write_word(kGp1, 0x03000000u);
    fill(0xFF0000u, 0, 0, 320, 240);
    fill(0x00FF00u, 16, 16, 32, 32);
}

class DebugViewTest : public DebugMachineTest {
protected:
    void SetUp() override {
        DebugMachineTest::SetUp();
        dir_ = fs::temp_directory_path() / ("kx_debug_view_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        debug_server_set_folders(dir_.string(), {});
        // A message an earlier test showed would leave an OSD image behind.
        host_osd_reset();
    }
    void TearDown() override {
        fs::remove_all(dir_);
        DebugMachineTest::TearDown();
    }
    fs::path dir_;
};

TEST_F(DebugViewTest, ScreenshotFileWritesTheDisplayedPicture) {
    draw_known_picture();
    const std::string path = (dir_ / "s.png").string();
    const json r = ask(R"({"cmd":"screenshot_file","id":7,"path":"s.png"})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["path"], path);
    EXPECT_EQ(r["width"], 320);
    EXPECT_EQ(r["height"], 240);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(test_read_png_rgb(path, w, h, rgb));
    ASSERT_EQ(w * h * 3, int(rgb.size()));
    auto at = [&](int x, int y) { return &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3]; };
    EXPECT_GT(at(300, 200)[2], 200);
    EXPECT_LT(at(300, 200)[1], 50);
    EXPECT_GT(at(20, 20)[1], 200);
    EXPECT_LT(at(20, 20)[2], 50);

    // The same rows, as a raw band of VRAM starting at row 0.
    const std::string band = (dir_ / "b.png").string();
    const json b = ask(R"({"cmd":"dump_buffer","path":"b.png"})");
    ASSERT_EQ(b["ok"], true) << b.dump();
    EXPECT_EQ(b["y"], 0);
    ASSERT_TRUE(test_read_png_rgb(band, w, h, rgb));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 240);
    EXPECT_GT(at(20, 20)[1], 200);
}

TEST_F(DebugViewTest, ScreenshotRefusals) {
    draw_known_picture();
    psx_write_word(kGp1, 0x03000001u);  // display off
    EXPECT_EQ(error_of(R"({"cmd":"screenshot_file","path":"x.png"})"),
              "display disabled");
    EXPECT_EQ(error_of(R"({"cmd":"screenshot","path":"x.png"})"), "display disabled");
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
    psx_write_word(kGp1, 0x03000000u);
    // A folder that does not exist: nothing is written, under any name.
    EXPECT_EQ(error_of(R"({"cmd":"screenshot_file","path":"no/x.png"})"),
              "cannot open file");
    // The software renderer has wide surfaces, but no wide frame is drawn.
    EXPECT_EQ(error_of(R"({"cmd":"wide_shot"})"), "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(error_of(R"({"cmd":"host_osd_shot"})"), "need path");
    EXPECT_EQ(error_of(R"({"cmd":"host_osd_shot","path":"o.png"})"),
              "no host OSD text image");
    // A capture is only staged: the reply carries the count before it, and
    // nothing advances until a presenter writes the file.
    const json before = ask(R"({"cmd":"present_shot_seq","id":2})");
    ASSERT_EQ(before["ok"], true);
    const json staged = ask(R"({"cmd":"present_shot","id":3,"path":"p.png"})");
    ASSERT_EQ(staged["ok"], true) << staged.dump();
    EXPECT_EQ(staged["staged"], true);
    EXPECT_EQ(staged["seq"], before["seq"]);
    EXPECT_EQ(ask(R"({"cmd":"present_shot_seq","id":2})"), before);
    present_shot_reset_for_test();
}

TEST_F(DebugViewTest, GuestTtyDumpReturnsTheNewestBytes) {
    psx_guest_tty_reset();
    for (const char c : std::string("ab\"\n")) psx_guest_tty_putchar(c);
    EXPECT_EQ(ask(R"({"cmd":"guest_tty_dump","tail":0,"id":1})"),
              json::parse(R"({"id":1,"ok":true,"total":4,"tail":0,"hex":""})"));
    EXPECT_EQ(ask(R"({"cmd":"guest_tty_dump","tail":2,"id":1})"),
              json::parse(R"({"id":1,"ok":true,"total":4,"tail":2,"hex":"220a"})"));
    EXPECT_EQ(ask(R"({"cmd":"guest_tty_dump","id":1})")["hex"], "6162220a");
    psx_guest_tty_reset();
}

TEST_F(DebugViewTest, EvcbSnapshotListsTheTableBySize) {
    psx_write_word(0x80000120u, 0x80001000u);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t w = 0; w < 7; ++w) psx_write_word(0x80001000u + i * 28 + w * 4, (i + 1) * 0x100 + w);
    struct Case {
        uint32_t size;
        size_t shown;
    };
    for (const Case c : {Case{20, 0}, Case{28, 1}, Case{55, 1}, Case{56, 2}, Case{112, 4}}) {
        psx_write_word(0x80000124u, c.size);
        const json r = ask(R"({"cmd":"evcb_snapshot","id":4})");
        ASSERT_EQ(r["ok"], true) << r.dump();
        const json& s = r["snapshot"];
        EXPECT_EQ(s["evcb_base"], "0x80001000");
        EXPECT_EQ(s["evcb_total_bytes"], c.size);
        EXPECT_EQ(s["entries"].size(), c.shown) << c.size;
        if (c.shown) {
            EXPECT_EQ(s["entries"][0]["class"], "0x00000100");
            EXPECT_EQ(s["entries"][0]["fhandler"], "0x00000104");
            EXPECT_EQ(s["entries"][c.shown - 1]["i"], c.shown - 1);
        }
    }
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(error_of(R"({"cmd":"evcb_snapshot"})"), "no cpu ptr");
    EXPECT_EQ(ask(R"({"cmd":"evcb_walk_dump","id":3})")["snapshots"], json::array());
}

TEST_F(DebugViewTest, BiosInfoComparesTheImageWithTheLoadedRom) {
    const PsxBiosImageInfo saved = psx_bios_image;
    psx_bios_image.image_id = "TEST-1";
    psx_bios_image.image_wordsum = memory_get_bios_checksum();
    json r = ask(R"({"cmd":"bios_info","id":9})");
    EXPECT_EQ(r["image_id"], "TEST-1");
    EXPECT_EQ(r["match"], 1);
    psx_bios_image.image_wordsum += 1;
    r = ask(R"({"cmd":"bios_info","id":9})");
    EXPECT_EQ(r["match"], 0);
    psx_bios_image = saved;

    // Summary with and without "since"; an empty ring lists nothing.
    const json summary = ask(R"({"cmd":"hle_dump","id":1})");
    EXPECT_EQ(summary["backend"], "LLE (didezoiled BIOS)");
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","since":0,"id":1})"), summary);
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","tail":10,"id":1})"),
              json::parse(R"({"id":1,"ok":true,"total":0,"start":0,"entries":[],"truncated":0})"));
    EXPECT_EQ(ask(R"({"cmd":"kernel_bless"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"c0_history"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"a0_history"})")["ok"], true);
}

TEST_F(DebugViewTest, ModCommandsWithoutARegistry) {
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd"})"), "name required");
    EXPECT_EQ(error_of(R"({"cmd":"mod_cmd","name":"nope","args":"x"})"), "unknown mod command");
    s_frame_count = 42;
    EXPECT_EQ(ask(R"({"cmd":"mod_counters","id":5})"),
              json::parse(R"({"id":5,"ok":true,"frame":42,"counters":[],"overflow":0})"));
    // Without a session every field reads as none, the architecture as never
    // captured and the wait as inactive.
    EXPECT_EQ(ask(R"({"cmd":"netplay_status","id":6})"),
              json::parse(R"({"id":6,"ok":true,"active":0,"host":0,"rollback":0,"architecture":"off","max_players":0,)"
                          R"("players":0,"tick":0,"resolved_through":0,"stall":"inactive","remote_lead":0,"desync":0,)"
                          R"("desync_tick":0,"local_hash":0,"remote_hash":0})"));
}

TEST_F(DebugViewTest, GameOptionsAnswerStaysWholeJson) {
    const uint8_t size = 1;
    const uint32_t addr = 0x80012000u;
    const char* name = "speed";
    psx_write_byte(addr, 2);
    game_options_configure("/no/such/dir/game.options", &addr, &size, &name, nullptr, nullptr, 1);
    json j = ask(R"({"cmd":"game_options","id":4})");
    EXPECT_EQ(j["id"], 4);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["go"]["count"], 1);
    EXPECT_EQ(j["go"]["fopen"], 0);
    EXPECT_EQ(j["go"]["path"], "/no/such/dir/game.options");
    EXPECT_EQ(j["go"]["fields"][0]["cur"], 2);

    // 32 fields whose escaped names overrun the 3,072-byte text: the list
    // stops early and the answer still parses.
    std::vector<uint32_t> addrs(32, addr);
    std::vector<uint8_t> sizes(32, 1);
    const std::string quotes(31, '"');
    std::vector<const char*> names(32, quotes.c_str());
    game_options_configure("/no/such/dir/game.options", addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 32);
    j = ask(R"({"cmd":"game_options","id":5})");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["go"]["count"], 32);
    EXPECT_GT(j["go"]["fields"].size(), 0u);
    EXPECT_LT(j["go"]["fields"].size(), 32u);
    EXPECT_EQ(j["go"]["fields"][0]["name"], quotes);
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace
