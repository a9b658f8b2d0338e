#include "launcher/pad_binds_store.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/startup_services.h"
#include "support/config_fixtures.h"

namespace {

using kxtest::TempDir;

const char* const kGoldenInput =
    "; Kestrix input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up        = dpup\n"
    "down      = dpdown\n"
    "left      = dpleft\n"
    "right     = dpright\n"
    "triangle  = y\n"
    "circle    = b\n"
    "cross     = a\n"
    "square    = x\n"
    "l1        = leftshoulder\n"
    "l2        = lefttrigger\n"
    "r1        = rightshoulder\n"
    "r2        = righttrigger\n"
    "l3        = leftstick\n"
    "r3        = rightstick\n"
    "start     = start\n"
    "select    = back\n"
    "ls_up     = lefty-\n"
    "ls_down   = lefty+\n"
    "ls_left   = leftx-\n"
    "ls_right  = leftx+\n"
    "rs_up     = righty-\n"
    "rs_down   = righty+\n"
    "rs_left   = rightx-\n"
    "rs_right  = rightx+\n"
    "\n";

const char* const kGuid = "030000005e040000e002000000007801";

class PadBindsStore : public ::testing::Test {
protected:
    std::string path() const { return (dir_.path() / "input.ini").string(); }
    std::string text() const { return kxtest::read_text(dir_.path() / "input.ini"); }
    void init(const char* content) {
        if (content) dir_.write("input.ini", content);
        rui_psx_pad_binds_init(path().c_str());
    }
    std::string label(const char* guid, int input) {
        char buf[64];
        rui_psx_pad_binds_label(path().c_str(), guid, input, buf, sizeof buf);
        return buf;
    }
    TempDir dir_;
};

TEST_F(PadBindsStore, MissingFileWritesSeedAndDefaults) {
    init(nullptr);
    EXPECT_EQ(text(), kGoldenInput);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path().c_str()), 0);
}

TEST_F(PadBindsStore, ReadsSourceLists) {
    init("[mapping]\nCross = A, B\ncircle = NONE\nsquare = disabled\nls_up = lefty-\n[other]\nx = 1\n");
    EXPECT_EQ(label(nullptr, 6), "a");
    EXPECT_EQ(label(nullptr, 5), "b");  // unbound base shows the default
    EXPECT_EQ(label(nullptr, 99), "(unbound)");
    rui_psx_pad_binds_set(path().c_str(), kGuid, 4, 1, SDL_GAMEPAD_BUTTON_SOUTH, 0);
    std::string t = text();
    // The runtime honours lists, so an untouched input keeps its whole list.
    EXPECT_NE(t.find("cross     = a, b\n"), std::string::npos);
    EXPECT_NE(t.find("circle    = none\n"), std::string::npos);
    EXPECT_EQ(t.rfind("[other]\nx = 1\n[mapping]\n", 0), 0u);
}

TEST_F(PadBindsStore, CardinalRepair) {
    init("[mapping]\nup = dpup\ndown = dpup\nls_up = lefty-\n");
    EXPECT_NE(text().find("down      = dpdown\n"), std::string::npos);

    const char* swapped = "[mapping]\nup = dpdown\ndown = dpup\nls_up = lefty-\n";
    init(swapped);
    EXPECT_EQ(text(), swapped);  // left alone, not rewritten
    EXPECT_EQ(label(nullptr, 0), "dpdown");
}

TEST_F(PadBindsStore, LegacyFileIsUpgraded) {
    init("; hand comment\n[controller]\nenabled = true\n\n[mapping]\ncross = b\n");
    std::string t = text();
    EXPECT_EQ(t.rfind("; hand comment\n[controller]\nenabled = true\n[mapping]\n", 0), 0u);
    EXPECT_NE(t.find("cross     = b\n"), std::string::npos);
    EXPECT_NE(t.find("rs_right  = rightx+\n"), std::string::npos);
}

TEST_F(PadBindsStore, DeviceMaps) {
    init(nullptr);
    std::string p = path();
    rui_psx_pad_binds_set(p.c_str(), kGuid, 6, 1, SDL_GAMEPAD_BUTTON_EAST, 0);
    std::string t = text();
    size_t dev = t.find(std::string("[mapping.") + kGuid + "]\ndeadzone  = 10\nname_custom = 0\n");
    ASSERT_NE(dev, std::string::npos);
    EXPECT_GT(dev, t.find("[mapping]\n"));
    EXPECT_NE(t.find("cross     = b\n", dev), std::string::npos);
    EXPECT_EQ(label(kGuid, 6), "b");

    struct Case {
        int kind, code, dir;
        const char* want;
    } cases[] = {
        {2, SDL_GAMEPAD_AXIS_LEFTY, -1, "lefty-"},
        {2, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 1, "righttrigger+"},
        {2, 77, 1, "axis+"},
        {2, 77, -5, "axis-"},
        {0, 0, 0, "y"},  // unbound device source shows the base
    };
    for (const Case& c : cases) {
        rui_psx_pad_binds_set(p.c_str(), kGuid, 4, c.kind, c.code, c.dir);
        EXPECT_EQ(label(kGuid, 4), c.want);
    }

    char guid[40], name[64];
    ASSERT_EQ(rui_psx_pad_binds_known_at(p.c_str(), 0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_EQ(std::string(name), "Controller \xE2\x80\xA6" "00007801");
    rui_psx_pad_binds_remember(p.c_str(), "abc", "Gamepad", 30);
    ASSERT_EQ(rui_psx_pad_binds_known_at(p.c_str(), 1, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_EQ(std::string(name), "Controller");
    EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "abc"), 30);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(p.c_str(), "zzz"), 10);

    rui_psx_pad_binds_rename(p.c_str(), "abc", "My Pad");
    rui_psx_pad_binds_remember(p.c_str(), "abc", "Xbox", -1);  // a custom name stays
    rui_psx_pad_binds_name(p.c_str(), "abc", name, sizeof name);
    EXPECT_EQ(std::string(name), "My Pad");
    EXPECT_EQ(rui_psx_pad_binds_name_is_custom(p.c_str(), "abc"), 1);
    EXPECT_NE(text().find("[gamepads]\nabc = My Pad\n\n[mapping]\n"), std::string::npos);

    rui_psx_pad_binds_delete(p.c_str(), "abc");
    EXPECT_EQ(rui_psx_pad_binds_known_count(p.c_str()), 1);
    EXPECT_EQ(text().find("\n[gamepads]\n"), std::string::npos);
}

TEST_F(PadBindsStore, GamepadsNameWinsAndSeventeenthDeviceIsDropped) {
    std::string s = "[mapping.aa]\nname = From Section\n[gamepads]\naa = From List\n";
    init(s.c_str());
    char name[64];
    rui_psx_pad_binds_name(path().c_str(), "aa", name, sizeof name);
    EXPECT_EQ(std::string(name), "From List");
    for (int i = 1; i < 17; ++i) rui_psx_pad_binds_remember(path().c_str(), ("dev" + std::to_string(i)).c_str(), "P", -1);
    EXPECT_EQ(rui_psx_pad_binds_known_count(path().c_str()), 16);
    EXPECT_EQ(text().find("dev16"), std::string::npos);
}

// Stores are never given back, so the filling runs in a child process and
// the tests after this one keep theirs.
TEST(PadBindsStoreLimits, FifthSpecHasNoStore) {
    TempDir dir;
    std::string p = (dir.path() / "x.ini").string();
    EXPECT_EXIT(
        {
            // The PS1 and GBA specs may hold two stores already; fill the rest.
            static RuiPadSpec extra[4];
            for (RuiPadSpec& s : extra) {
                s = kRuiGbaPadSpec;
                rui_pad_binds_init(&s, p.c_str());
            }
            rui_pad_binds_init(&kPsxPadSpec, p.c_str());
            rui_pad_binds_init(&kRuiGbaPadSpec, p.c_str());
            // No exit handlers: they would stop the X server the parent uses.
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "\\[pad_binds\\] no free store for spec 0x[0-9a-f]+ \xE2\x80\x94 raise RUI_PAD_MAX_STORES\n");
}

TEST(PadBindsStoreLimits, SiblingPath) {
    char out[64];
    rui_pad_binds_sibling_path("/data/keybinds.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "/data/input.ini");
    rui_pad_binds_sibling_path("keybinds.ini", "input.ini", out, sizeof out);
    EXPECT_STREQ(out, "input.ini");
    rui_pad_binds_sibling_path("/data/keybinds.ini", "input.ini", out, 8);
    EXPECT_STREQ(out, "/data/i");
}

// The runtime's reader loads what the store writes to the same sources, and
// the runtime's own default file loads in the store unchanged.
TEST_F(PadBindsStore, RuntimeReaderAgrees) {
    std::string p = path();
    g_data_dir = dir_.path();
    load_input_config("/nowhere/kestrix");  // the runtime's default file
    std::string runtime_default = text();
    init(nullptr);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(label(nullptr, i), kPsxPadDefaults[i]) << i;
    EXPECT_EQ(text(), runtime_default);

    rui_psx_pad_binds_set(p.c_str(), kGuid, 6, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
    rui_psx_pad_binds_set(p.c_str(), kGuid, 16, 2, SDL_GAMEPAD_AXIS_RIGHTY, -1);
    load_input_config("/nowhere/kestrix");
    const ControllerMap* dev = controller_device_map(kGuid);
    ASSERT_NE(dev, nullptr);
    const ControllerMap& base = controller_default_map();
    // The runtime keeps its entries in its own order; match them by key name.
    auto entry = [](const ControllerMap& m, const char* key) -> const PsxButtonMap& {
        for (const PsxButtonMap& e : m)
            if (std::string(e.name) == key) return e;
        ADD_FAILURE() << key;
        return m[0];
    };
    for (int i = 0; i < 24; ++i) {
        SCOPED_TRACE(kPsxPadKeyName[i]);
        ASSERT_EQ(entry(*dev, kPsxPadKeyName[i]).sources.size(), 1u);
        ASSERT_EQ(entry(base, kPsxPadKeyName[i]).sources.size(), 1u);
    }
    EXPECT_EQ(entry(*dev, "cross").sources[0], (ControllerSource{kSourceButton, SDL_GAMEPAD_BUTTON_NORTH}));
    EXPECT_EQ(entry(*dev, "ls_up").sources[0], (ControllerSource{kSourceAxisNegative, SDL_GAMEPAD_AXIS_RIGHTY}));
    EXPECT_EQ(entry(*dev, "circle").sources[0], (ControllerSource{kSourceButton, SDL_GAMEPAD_BUTTON_EAST}));
    EXPECT_EQ(entry(base, "cross").sources[0], (ControllerSource{kSourceButton, SDL_GAMEPAD_BUTTON_SOUTH}));
    g_data_dir.clear();
    psx_keybinds_reset_all();
}

}  // namespace
