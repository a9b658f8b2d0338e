// The save-state menu's panel: slot windows, replay descriptions, the bottom
// line and the runtime page, checked against goldens, and the redraw rule.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "host/host_debug_services.h"
#include "host/host_boot.h"
#include "host/host_keymap.h"
#include "host/runtime_menu.h"
#include "host/host_menu_overlays.h"
#include "state/replay_file.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/disc_images.h"
#include "support/png_read.h"

namespace {

std::vector<uint8_t> rgb_of(const uint32_t* px, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        out[i * 3] = uint8_t(px[i] >> 16);
        out[i * 3 + 1] = uint8_t(px[i] >> 8);
        out[i * 3 + 2] = uint8_t(px[i]);
    }
    return out;
}

// KX_UPDATE_GOLDENS=1 rewrites the golden; a mismatch writes NAME.got.png
// into the test temp folder.
void expect_golden(const std::string& name) {
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1) << name;
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const std::vector<uint8_t> got = rgb_of(px, w, h);
    const std::string golden = std::string(KX_FIXTURE_DIR) + "/host/" + name + ".png";
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        ASSERT_EQ(png_write_file(golden.c_str(), got.data(), w, h), 1);
        return;
    }
    int gw = 0, gh = 0;
    std::vector<uint8_t> want;
    const bool ok = test_read_png_rgb(golden, gw, gh, want) && gw == w && gh == h && want == got;
    const std::string out = testing::TempDir() + name + ".got.png";
    if (!ok) png_write_file(out.c_str(), got.data(), w, h);
    EXPECT_TRUE(ok) << "golden " << golden << " differs; see " << out;
}

class SaveStateOverlayTest : public testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        old_tz_ = tz ? tz : "";
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        savestate_set_dir(dir_.path().c_str());
        host_keymap_load(nullptr);  // the built-in hotkey labels
        reset();
    }
    void TearDown() override {
        reset();
        savestate_set_dir(nullptr);
        if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void reset() {
        psx_savestate_menu_set_state(0, 0);
        psx_savestate_menu_set_replays(0);
        psx_savestate_menu_set_runtime_settings(0, 0, 0);
        psx_savestate_menu_set_runtime_ui(nullptr);
        psx_savestate_menu_set_notice(nullptr);
        psx_savestate_menu_set_unavailable(nullptr);
    }
    // A slot file with a fixed modification time.
    void write_slot(int slot, time_t when) {
        const std::string path = savestate_slot_path(slot);
        std::ofstream(path) << "x";
        const timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    }

    // A replay of that name in a slot, with a fixed modification time.
    void write_replay(int slot, const std::string& name, time_t when) {
        ReplayFile f;
        f.power_on = true;
        f.name = name;
        const std::vector<uint8_t> bytes = replay_file_encode(f);
        char path[1024];
        ASSERT_EQ(replay_session_slot_path(slot, path, sizeof path), 1);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimes(path, times), 0);
    }

    kxtest::TempDir dir_;
    std::string old_tz_;
    bool had_tz_ = false;
};

constexpr time_t kJan2 = 1767323040;  // 2026-01-02 03:04 UTC

TEST_F(SaveStateOverlayTest, ClosedGivesNothingAndTheStateIsNormalised) {
    uint32_t* px = reinterpret_cast<uint32_t*>(1);
    int w = 5, h = 5;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);

    struct Case {
        int open, selected, want_open, want_selected;
    } cases[] = {{1, 25, 1, 11}, {7, -4, 1, 0}, {0, 5, 0, 5}};
    for (const Case& c : cases) {
        psx_savestate_menu_set_state(c.open, c.selected);
        int open = -1, selected = -1, unavailable = -1;
        psx_savestate_menu_get_state(&open, &selected, &unavailable);
        EXPECT_EQ(open, c.want_open);
        EXPECT_EQ(selected, c.want_selected);
        EXPECT_EQ(unavailable, 0);
    }
    psx_savestate_menu_set_runtime_settings(1, 0, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
}

TEST_F(SaveStateOverlayTest, SaveStateBrowserGoldens) {
    write_slot(0, kJan2);
    write_slot(2, kJan2 + 86400 + 3600);
    write_slot(11, kJan2);
    psx_savestate_menu_set_state(1, 0);
    expect_golden("savestate_menu_first");  // 01-03 / 12, first card selected
    psx_savestate_menu_set_state(1, 11);
    expect_golden("savestate_menu_last");   // 10-12 / 12, third card selected
    psx_savestate_menu_set_unavailable("SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE");
    int unavailable = 0;
    psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
    EXPECT_EQ(unavailable, 1);
    psx_savestate_menu_set_notice("Replay deleted");  // the unavailable text wins
    expect_golden("savestate_menu_unavailable");
}

// A filled slot shows the picture saved beside it in its box, not "NEW".
TEST_F(SaveStateOverlayTest, FilledSlotShowsItsPicture) {
    write_slot(0, kJan2);
    write_slot(1, kJan2);
    std::string thumb = "PSTH";
    for (uint32_t v : {128u, 96u})
        for (int i = 0; i < 4; ++i) thumb += char((v >> (8 * i)) & 0xFF);
    for (int i = 0; i < 128 * 96; ++i) thumb += std::string("\x40\xC0\x20\xFF", 4);  // 0xFF20C040
    std::ofstream(dir_.path() / "slot0.thumb", std::ios::binary) << thumb;
    psx_savestate_menu_set_state(1, 0);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    // The first card's box is 136 x 102 at (146, 61); the second card's at (146, 175).
    int picture = 0, empty = 0;
    for (int y = 0; y < 102; ++y)
        for (int x = 0; x < 136; ++x) {
            picture += (px[(61 + y) * w + 146 + x] & 0xFFFFFFu) == 0x20C040u;
            empty += (px[(175 + y) * w + 146 + x] & 0xFFFFFFu) == 0x20C040u;
        }
    EXPECT_EQ(picture, 136 * 102);
    EXPECT_EQ(empty, 0) << "a slot without a picture keeps the empty box";
}

TEST_F(SaveStateOverlayTest, ReplayDescriptionsAndNotice) {
    write_replay(0, "Stage 2 \xC2\xB7 boss rush caf\xC3\xA9", kJan2);
    write_replay(1, "abcdefghijklmnopqrstuvwxyz0123456789ABCD", kJan2 + 600);  // 40 characters
    write_replay(2, "", kJan2 + 86400);
    psx_savestate_menu_set_replays(1);
    psx_savestate_menu_set_state(1, 1);
    psx_savestate_menu_set_notice("Press Delete / Triangle again to delete this replay");
    expect_golden("savestate_menu_replays");

    // In replays mode the unavailable text does not show.
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    psx_savestate_menu_overlay_image(&px, &w, &h);
    const std::vector<uint8_t> before = rgb_of(px, w, h);
    psx_savestate_menu_set_unavailable("ONLY THE NETPLAY HOST CAN SAVE OR LOAD");
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(rgb_of(px, w, h), before);

    // Without a notice the bottom line names every key's action.
    psx_savestate_menu_set_notice(nullptr);
    expect_golden("savestate_menu_replays_keys");
}

TEST_F(SaveStateOverlayTest, RuntimePageGoldens) {
    psx_savestate_menu_set_runtime_settings(1, 1, 1);
    expect_golden("savestate_menu_route_swapped");
    // Unavailable whatever the swap state.
    psx_savestate_menu_set_runtime_settings(1, 1, 0);
    expect_golden("savestate_menu_route_unavailable");
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    psx_savestate_menu_overlay_image(&px, &w, &h);
    const std::vector<uint8_t> swapped = rgb_of(px, w, h);
    psx_savestate_menu_set_runtime_settings(1, 0, 0);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(rgb_of(px, w, h), swapped);
}

TEST_F(SaveStateOverlayTest, RedrawsOnlyWhenTheStateChanged) {
    psx_savestate_menu_set_state(1, 3);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    psx_savestate_menu_overlay_image(&px, &w, &h);
    const int drawn = psx_savestate_menu_redraws();
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(psx_savestate_menu_redraws(), drawn);

    EXPECT_EQ(psx_savestate_menu_set_notice("Slot 4 is empty"), 1);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(psx_savestate_menu_redraws(), drawn + 1);
    EXPECT_EQ(psx_savestate_menu_set_notice("Slot 4 is empty"), 0);
    psx_savestate_menu_set_state(1, 3);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(psx_savestate_menu_redraws(), drawn + 1);

    // A notice is compared on its first 95 characters only.
    const std::string long_a(120, 'A');
    std::string long_b = long_a;
    long_b[110] = 'B';
    EXPECT_EQ(psx_savestate_menu_set_notice(long_a.c_str()), 1);
    EXPECT_EQ(psx_savestate_menu_set_notice(long_b.c_str()), 0);

    // A slot change forces a redraw, so new dates show.
    psx_savestate_menu_overlay_image(&px, &w, &h);
    const int now = psx_savestate_menu_redraws();
    psx_savestate_menu_note_slots_changed();
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(psx_savestate_menu_redraws(), now + 1);
}

TEST_F(SaveStateOverlayTest, AttachedMenuIsDrawnOnEveryRequest) {
    psx_runtime_menu_set_host(nullptr);
    DidezoRuntimeUi* ui = psx_runtime_menu_init();
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(psx_runtime_menu_open(), 1);
    psx_savestate_menu_set_runtime_ui(ui);
    psx_savestate_menu_set_runtime_settings(1, 0, 1);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    const int before = psx_savestate_menu_redraws();
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    const std::vector<uint8_t> first = rgb_of(px, w, h);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(psx_savestate_menu_redraws(), before + 2);
    // Not the built-in page.
    psx_savestate_menu_set_runtime_ui(nullptr);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_NE(rgb_of(px, w, h), first);
    psx_runtime_menu_close();
}

}  // namespace
