// The disc tray and the runtime Game menu over a roster of test images.
#include "host/disc_tray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/cdrom_services.h"
#include "cdrom/disc_roster_select.h"
#include "core/cdrom_regs.h"
#include "host/host_debug_services.h"
#include "host/host_boot.h"
#include "host/host_menu_overlays.h"
#include "host/runtime_menu.h"
#include "launcher/ingame_menu/runtime_ui.h"
#include "net/netplay_services.h"
#include "support/disc_images.h"
#include "support/png_read.h"
#include "base/png_write.h"

namespace fs = std::filesystem;

namespace {

std::string write_disc(const fs::path& folder, const std::string& name) {
    kxtest::IsoBuilder builder("KESTRIX TRAY");
    builder.add_text("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n");
    kxtest::write_raw_image(folder / (name + ".bin"), builder.build().user);
    const fs::path cue = folder / (name + ".cue");
    kxtest::write_text(cue, "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue.string();
}

struct HookCall {
    int disc;
    std::string path;
};
std::vector<HookCall> g_hook_calls;
void record_hook(void* context, int disc, const char* path) {
    EXPECT_EQ(context, &g_hook_calls);
    g_hook_calls.push_back({disc, path ? path : ""});
}

const PsxDiscTrayEvent& last_event() {
    const PsxDiscTrayEvent* ring = nullptr;
    const uint64_t n = psx_disc_tray_log(&ring);
    return ring[(n - 1) % PSX_DISC_TRAY_LOG_SIZE];
}

class DiscTrayTest : public testing::Test {
protected:
    void SetUp() override {
        cdrom_init(nullptr);
        cdrom_disc_roster_set(nullptr, 0, 0);
        netplay_test_set_active(0);
        g_hook_calls.clear();
        psx_disc_tray_set_host_hook(record_hook, &g_hook_calls);
        psx_disc_tray_reset_session();
    }
    void TearDown() override {
        psx_runtime_menu_set_host(nullptr);
        psx_runtime_menu_init();
        psx_disc_tray_set_host_hook(nullptr, nullptr);
        netplay_test_set_active(0);
        cdrom_disc_roster_set(nullptr, 0, 0);
    }
    // A roster of two images; disc 1 mounted.
    void two_discs() {
        paths_ = {write_disc(dir_.path(), "disc1"), write_disc(dir_.path(), "disc2")};
        const char* p[] = {paths_[0].c_str(), paths_[1].c_str()};
        ASSERT_EQ(cdrom_disc_roster_set(p, 2, 1), 2);
        ASSERT_EQ(cdrom_disc_select(1), 1);
    }
    kxtest::TempDir dir_;
    std::vector<std::string> paths_;
};

TEST_F(DiscTrayTest, NamesOfResultsAndOrigins) {
    const char* results[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed", "unknown"};
    for (int code = 0; code <= 5; ++code) EXPECT_STREQ(psx_disc_tray_result_name(code), results[code]);
    EXPECT_STREQ(psx_disc_tray_result_name(-1), "unknown");
    const char* origins[] = {"unknown", "menu", "hotkey_reinsert", "debug_select", "debug_reinsert", "debug_menu",
                             "auto", "unknown"};
    for (int code = 0; code <= 7; ++code) EXPECT_STREQ(psx_disc_tray_origin_name(code), origins[code]);
}

TEST_F(DiscTrayTest, RefusalsAreLoggedWithTheDiscBeforeAndAfter) {
    EXPECT_EQ(psx_disc_tray_disc_path(1), nullptr);
    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_ORIGIN_MENU), PSX_DISC_TRAY_NO_ROSTER);
    EXPECT_EQ(psx_disc_tray_cycle(0, PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT), PSX_DISC_TRAY_OK);  // reinsert
    EXPECT_EQ(last_event().origin, PSX_DISC_TRAY_ORIGIN_DEBUG_REINSERT);

    two_discs();
    struct Case {
        int disc;
        bool netplay;
        int result;
    } cases[] = {{3, false, PSX_DISC_TRAY_OUT_OF_RANGE}, {-1, false, PSX_DISC_TRAY_OUT_OF_RANGE},
                 {2, true, PSX_DISC_TRAY_NETPLAY}, {0, true, PSX_DISC_TRAY_NETPLAY}};
    for (const Case& c : cases) {
        netplay_test_set_active(c.netplay ? 1 : 0);
        EXPECT_EQ(psx_disc_tray_cycle(c.disc, PSX_DISC_TRAY_ORIGIN_DEBUG_SELECT), c.result) << c.disc;
        const PsxDiscTrayEvent& e = last_event();
        EXPECT_EQ(e.requested, c.disc);
        EXPECT_EQ(e.disc_before, 1);
        EXPECT_EQ(e.disc_after, 1);
        EXPECT_EQ(e.result, c.result);
    }
    EXPECT_TRUE(g_hook_calls.empty());
}

TEST_F(DiscTrayTest, ChangesTellTheHostOnlyForAnotherDisc) {
    two_discs();
    const int notes = psx_savestate_menu_slot_changes();
    // The mounted disc again by number: no hook, but the slots are redrawn.
    EXPECT_EQ(psx_disc_tray_cycle(1, PSX_DISC_TRAY_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    EXPECT_TRUE(g_hook_calls.empty());
    EXPECT_EQ(psx_savestate_menu_slot_changes(), notes + 1);

    EXPECT_EQ(psx_disc_tray_cycle(2, PSX_DISC_TRAY_ORIGIN_MENU), PSX_DISC_TRAY_OK);
    ASSERT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(g_hook_calls[0].disc, 2);
    EXPECT_EQ(g_hook_calls[0].path, paths_[1]);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    EXPECT_EQ(last_event().disc_before, 1);
    EXPECT_EQ(last_event().disc_after, 2);

    // An image that no longer opens.
    fs::remove(fs::path(paths_[0]).replace_extension(".bin"));
    fs::remove(paths_[0]);
    EXPECT_EQ(psx_disc_tray_cycle(1, PSX_DISC_TRAY_ORIGIN_MENU), PSX_DISC_TRAY_OPEN_FAILED);
    EXPECT_EQ(g_hook_calls.size(), 1u);
    EXPECT_EQ(last_event().result, PSX_DISC_TRAY_OPEN_FAILED);
}

TEST_F(DiscTrayTest, LogRingKeepsTheLast32) {
    const PsxDiscTrayEvent* ring = nullptr;
    const uint64_t start = psx_disc_tray_log(nullptr);
    // Fill up to a multiple of 32, then 33 more.
    const uint64_t first = start + (32 - start % 32) % 32;
    while (psx_disc_tray_log(nullptr) < first) psx_disc_tray_cycle(9, 0);
    for (int i = 0; i < 33; ++i) psx_disc_tray_cycle(100 + i, PSX_DISC_TRAY_ORIGIN_DEBUG_MENU);
    EXPECT_EQ(psx_disc_tray_log(&ring), first + 33);
    // The 33rd event took the first one's place.
    EXPECT_EQ(ring[first % 32].requested, 132);
    EXPECT_EQ(ring[first % 32].seq, first + 32);
    EXPECT_EQ(ring[(first + 1) % 32].requested, 101);
}

TEST_F(DiscTrayTest, AutomaticRequestIsTriedOncePerDistinctRequest) {
    // No roster: the request fails once and is not retried.
    const uint64_t before = psx_disc_tray_log(nullptr);
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_NO_ROSTER);
    for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
    EXPECT_EQ(psx_disc_tray_log(nullptr), before + 1);
    EXPECT_EQ(last_event().origin, PSX_DISC_TRAY_ORIGIN_AUTO);

    two_discs();
    EXPECT_EQ(psx_disc_tray_auto_poll(0, 1), -1);   // no request
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1);   // not ready: counts as a new request
    EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), PSX_DISC_TRAY_OK);
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), PSX_DISC_TRAY_OK);  // a new request
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);                // already mounted and fired
    psx_disc_tray_reset_session();
    EXPECT_EQ(psx_disc_tray_log(nullptr), 0u);  // a new session starts a new log
    EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);  // mounted already
}

// ---- runtime Game menu ----

struct FakeHost {
    int values[3] = {1, 2, 80};
    int window_size_enabled = 1;
    std::vector<std::pair<int, int>> sets;
};
FakeHost g_host;
int fake_get(void* ctx, int which, int* value) {
    EXPECT_EQ(ctx, &g_host);
    *value = g_host.values[which];
    return 1;
}
int fake_set(void*, int which, int value) {
    g_host.sets.emplace_back(which, value);
    g_host.values[which] = value;
    return 1;
}
int fake_enabled(void*, int which) { return which != 1 || g_host.window_size_enabled; }

std::vector<std::string> keys_of(const DidezoRuntimeUi* ui) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < ui->item_count; ++i) keys.push_back(ui->items[i].key);
    return keys;
}

const DidezoRuntimeUiItem* item_of(const DidezoRuntimeUi* ui, const std::string& key) {
    for (size_t i = 0; i < ui->item_count; ++i)
        if (key == ui->items[i].key) return &ui->items[i];
    return nullptr;
}

TEST_F(DiscTrayTest, GameMenuItemsFollowTheHostSettings) {
    psx_runtime_menu_set_host(nullptr);
    DidezoRuntimeUi* ui = psx_runtime_menu_init();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(psx_runtime_menu_model(), ui);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"media.disc", "media.insert", "system.resume"}));
    const PsxRuntimeMenuHost without_set{&g_host, fake_get, nullptr, nullptr};
    psx_runtime_menu_set_host(&without_set);  // counts as none
    EXPECT_EQ(psx_runtime_menu_init()->item_count, 3u);

    g_host = FakeHost{};
    const PsxRuntimeMenuHost host{&g_host, fake_get, fake_set, fake_enabled};
    psx_runtime_menu_set_host(&host);
    ui = psx_runtime_menu_init();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(keys_of(ui), (std::vector<std::string>{"media.disc", "media.insert", "display.fullscreen",
                                                     "display.window_scale", "audio.volume", "system.resume"}));
    const DidezoRuntimeUiItem* volume = item_of(ui, "audio.volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->step, 5);
    int32_t v = 0;
    EXPECT_EQ(ui->get_value(ui->user_data, volume, &v), 1);
    EXPECT_EQ(v, 80);
    EXPECT_EQ(ui->set_value(ui->user_data, volume, 55), 1);
    ASSERT_EQ(g_host.sets.size(), 1u);
    EXPECT_EQ(g_host.sets[0], std::make_pair(2, 55));
    // The window size is refused while the host says it is not enabled.
    g_host.window_size_enabled = 0;
    EXPECT_EQ(ui->set_value(ui->user_data, item_of(ui, "display.window_scale"), 3), 0);
    EXPECT_EQ(ui->is_enabled(ui->user_data, item_of(ui, "display.window_scale")), 0);
    EXPECT_EQ(g_host.sets.size(), 1u);
    // Disc items are off without a roster.
    EXPECT_EQ(ui->is_enabled(ui->user_data, item_of(ui, "media.insert")), 0);
    EXPECT_EQ(ui->is_enabled(ui->user_data, item_of(ui, "system.resume")), 1);

    // Without a roster the menu still opens and says so.
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    EXPECT_EQ(psx_runtime_menu_select_disc(1), 0);  // no disc to pick
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_TRUE(psx_runtime_menu_is_open());
    psx_runtime_menu_close();
    EXPECT_EQ(psx_runtime_menu_insert(), 0);  // closed

    psx_runtime_menu_set_fallback_enabled(0);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    psx_runtime_menu_set_fallback_enabled(1);
    netplay_test_set_active(1);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    netplay_test_set_active(0);
}

TEST_F(DiscTrayTest, GameMenuInsertsTheChosenDisc) {
    two_discs();
    psx_runtime_menu_set_host(nullptr);
    DidezoRuntimeUi* ui = psx_runtime_menu_init();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(item_of(ui, "media.disc")->max, 2);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_EQ(psx_runtime_menu_selected_disc(), 1);
    EXPECT_STREQ(ui->subtitle, "Mounted: Disc 1");
    EXPECT_EQ(psx_runtime_menu_select_disc(3), 0);
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 1);

    // Through the model: into the "Disc" section, down to "Insert disc and
    // resume", accept.
    psx_runtime_menu_input(DIDEZO_RUNTIME_UI_NAV_ACCEPT, 0);
    psx_runtime_menu_input(DIDEZO_RUNTIME_UI_NAV_DOWN, 0);
    psx_runtime_menu_input(7, 0);  // not an action code: ignored
    psx_runtime_menu_input(-1, 0);
    EXPECT_TRUE(psx_runtime_menu_is_open());
    psx_runtime_menu_input(DIDEZO_RUNTIME_UI_NAV_ACCEPT, 0);
    EXPECT_FALSE(psx_runtime_menu_is_open());
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    EXPECT_EQ(last_event().origin, PSX_DISC_TRAY_ORIGIN_MENU);

    // A disc whose image is gone: the menu stays open with the message.
    fs::remove(fs::path(paths_[0]).replace_extension(".bin"));
    fs::remove(paths_[0]);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    EXPECT_STREQ(ui->subtitle, "Mounted: Disc 2");
    ASSERT_EQ(psx_runtime_menu_select_disc(1), 1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_TRUE(psx_runtime_menu_is_open());
    // The model shows status texts cut to 47 characters.
    EXPECT_EQ(std::string(ui->status_text),
              std::string("Could not open that disc. Check its image files and try again.").substr(0, 47));
    EXPECT_STREQ(ui->subtitle, "No disc inserted");

    // During netplay the change is refused with the game-mode message.
    ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
    netplay_test_set_active(1);
    EXPECT_EQ(psx_runtime_menu_insert(), 0);
    EXPECT_EQ(std::string(ui->status_text),
              std::string("Disc changes are unavailable in this game mode.").substr(0, 47));
    EXPECT_EQ(psx_runtime_menu_select_disc(2), 0);
    netplay_test_set_active(0);
    psx_runtime_menu_close();
}

TEST_F(DiscTrayTest, GameMenuImageWhileOpen) {
    two_discs();
    g_host = FakeHost{};
    const PsxRuntimeMenuHost host{&g_host, fake_get, fake_set, fake_enabled};
    psx_runtime_menu_set_host(&host);
    psx_runtime_menu_init();
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    ASSERT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        rgb[i * 3] = uint8_t(px[i] >> 16);
        rgb[i * 3 + 1] = uint8_t(px[i] >> 8);
        rgb[i * 3 + 2] = uint8_t(px[i]);
    }
    const std::string golden = std::string(KX_FIXTURE_DIR) + "/host/runtime_game_menu.png";
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        ASSERT_EQ(png_write_file(golden.c_str(), rgb.data(), w, h), 1);
    } else {
        int gw = 0, gh = 0;
        std::vector<uint8_t> want;
        const bool ok = test_read_png_rgb(golden, gw, gh, want) && gw == w && gh == h && want == rgb;
        const std::string out = testing::TempDir() + "runtime_game_menu.got.png";
        if (!ok) png_write_file(out.c_str(), rgb.data(), w, h);
        EXPECT_TRUE(ok) << "golden " << golden << " differs; see " << out;
    }
    psx_runtime_menu_close();
}

}  // namespace
