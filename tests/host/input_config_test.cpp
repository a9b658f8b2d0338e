// input.ini: source lists, loading, the default file and the evaluation of a
// map against a virtual pad.
#include "host/input_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/program_folder.h"
#include "host/startup_services.h"
#include "base/file_util.h"
#include "host/keybinds.h"
#include "host/player_input.h"
#include "host_input_fixtures.h"
#include "support/config_fixtures.h"

namespace {

using kxtest::TempDir;
using kxtest::VirtualPad;
using Sources = std::vector<ControllerSource>;

constexpr ControllerSource btn(int i) { return {kSourceButton, i}; }
constexpr ControllerSource pos(int i) { return {kSourceAxisPositive, i}; }
constexpr ControllerSource neg(int i) { return {kSourceAxisNegative, i}; }

const char* const kDefaultFile =
    "; Kestrix input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n"
    "up = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\n"
    "cross = a\ncircle = b\nsquare = x\ntriangle = y\n"
    "l1 = leftshoulder\nr1 = rightshoulder\nl2 = lefttrigger\nr2 = righttrigger\n"
    "l3 = leftstick\nr3 = rightstick\nstart = start\nselect = back\n"
    "ls_up = lefty-\nls_down = lefty+\nls_left = leftx-\nls_right = leftx+\n"
    "rs_up = righty-\nrs_down = righty+\nrs_left = rightx-\nrs_right = rightx+\n";

const Sources kDefaultSources[24] = {
    {btn(11)}, {btn(12)}, {btn(13)}, {btn(14)}, {btn(0)},  {btn(1)},  {btn(2)},  {btn(3)},
    {btn(9)},  {btn(10)}, {pos(4)},  {pos(5)},  {btn(7)},  {btn(8)},  {btn(6)},  {btn(4)},
    {neg(1)},  {pos(1)},  {neg(0)},  {pos(0)},  {neg(3)},  {pos(3)},  {neg(2)},  {pos(2)},
};

int entry(const char* name) {
    const ControllerMap& m = controller_default_map();
    for (int i = 0; i < 24; ++i)
        if (std::string(m[i].name) == name) return i;
    ADD_FAILURE() << name;
    return 0;
}

class InputConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_keybinds_reset_all();
        g_data_dir = dir_.path();
        g_controller_deadzone = 3277;
    }
    void TearDown() override {
        g_data_dir.clear();
        g_controller_deadzone = 3277;
        psx_keybinds_reset_all();
    }
    // Loads `text` as input.ini; returns what went to standard output.
    std::string load(const std::string& text) {
        dir_.write("input.ini", text);
        testing::internal::CaptureStdout();
        load_input_config("/nowhere/kestrix");
        return testing::internal::GetCapturedStdout();
    }
    TempDir dir_;
};

TEST(InputSources, ParseSourceList) {
    struct Case {
        const char* value;
        Sources want;
    } cases[] = {
        {"a", {btn(0)}},
        {"A , rightshoulder", {btn(0), btn(10)}},
        {"", {}},
        {"none", {}},
        {"NONE, disabled", {}},
        {" , x ,none, y", {btn(2), btn(3)}},
        {"a,a", {btn(0), btn(0)}},  // duplicates stay
        {"view", {btn(4)}},
        {"back", {btn(4)}},
        {"select", {btn(4)}},
        {"menu", {btn(6)}},
        {"start", {btn(6)}},
        {"guide", {btn(5)}},
        {"lb, l1, rb, r1", {btn(9), btn(9), btn(10), btn(10)}},
        {"dpadup, dpaddown, dpadleft, dpadright", {btn(11), btn(12), btn(13), btn(14)}},
        {"lefttrigger", {pos(4)}},
        {"lefttrigger+", {pos(4)}},
        {"lefttrigger-", {neg(4)}},
        {"lt, rt, l2, r2-", {pos(4), pos(5), pos(4), neg(5)}},
        {"lefty", {}},  // a stick axis needs a direction
        {"lefty-, lefty+, leftx-, leftx+", {neg(1), pos(1), neg(0), pos(0)}},
        {"rightx+, righty-", {pos(2), neg(3)}},
        {"LeftX\xE2\x88\x92", {neg(0)}},  // U+2212 as the minus sign
        {"\xE2\x88\x92", {}},
        {"lsup, lsdown+, lsleft-, lsright", {neg(1), pos(1), neg(0), pos(0)}},
        {"rsup, rsdown, rsleft, rsright", {neg(3), pos(3), neg(2), pos(2)}},
        {"misc1, paddle1, touchpad", {btn(15), btn(16), btn(20)}},  // names SDL knows
        {"a+", {btn(0)}},                                         // direction ignored for buttons
        {"+, -, a+-, bogus", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_source_list(c.value), c.want) << c.value;
}

TEST(InputSources, ApplySourcesToMapReplacesOneEntry) {
    ControllerMap m = controller_default_map();
    apply_sources_to_map(m, "cross", "b, x");
    apply_sources_to_map(m, "nonsense", "a");
    apply_sources_to_map(m, nullptr, "a");
    EXPECT_EQ(m[4].sources, (Sources{btn(1), btn(2)}));
    for (int i = 0; i < 24; ++i) {
        if (i == 4) continue;
        EXPECT_EQ(m[i].sources, controller_default_map()[i].sources) << i;
    }
}

TEST_F(InputConfigTest, MissingFileIsCreatedWithTheDefaultText) {
    testing::internal::CaptureStdout();
    load_input_config("/nowhere/kestrix");
    const std::string out = testing::internal::GetCapturedStdout();
    std::string text;
    ASSERT_TRUE(base_read_file(dir_.path() / "input.ini", text));
    EXPECT_EQ(text, kDefaultFile);
    const ControllerMap& m = controller_default_map();
    for (int i = 0; i < 24; ++i) EXPECT_EQ(m[i].sources, kDefaultSources[i]) << m[i].name;
    EXPECT_EQ(controller_device_map_count(), 0u);
    // The keyboard bindings are loaded (here: written) beside it.
    EXPECT_EQ(out, "[Keybinds] Wrote " + (dir_.path() / "keybinds.ini").string() + "\n");

    // Loading the written file gives the same maps.
    load(text);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(m[i].sources, kDefaultSources[i]) << m[i].name;
}

TEST_F(InputConfigTest, FileLocation) {
    EXPECT_EQ(input_config_path("/opt/game/kestrix"), (dir_.path() / "input.ini").string());
    g_data_dir.clear();
    // Without a data folder: beside the running program, whatever argv[0] says.
    const std::string beside = (exe_dir_from_argv("/opt/game/kestrix") / "input.ini").string();
    EXPECT_EQ(input_config_path("/opt/game/kestrix"), beside);
    EXPECT_EQ(input_config_path("kestrix"), beside);
}

TEST_F(InputConfigTest, ADanglingLinkIsNeverFollowedOrReplaced) {
    // The status check fails, but something is there: nothing is created.
    ASSERT_EQ(::symlink("target.ini", (dir_.path() / "input.ini").c_str()), 0);
    testing::internal::CaptureStdout();
    load_input_config("/nowhere/kestrix");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "target.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "input.ini"));
    EXPECT_EQ(controller_default_map()[4].sources, Sources{btn(0)});
}

TEST_F(InputConfigTest, LoadingSectionsAndEntries) {
    load("[mapping.030000005e040000]   ; written before [mapping]\n"
         "cross = b\n"
         "[mapping]\n"
         "cross = a, rightshoulder\n"
         "circle = none\n"
         "square =\n"
         "l2 = lefttrigger-\n"
         "ls_up = lefty\n"
         "select = view\n"
         "start = menu\n"
         "bogus = a\n"
         "no equals sign\n"
         "[Mapping.ABCDEF]\n"
         "triangle = x   # a comment\n"
         "  R1 = leftstick ; another\n"
         "[mapping.]\n"
         "cross = y\n"
         "[other]\n"
         "cross = y\n"
         "[mapping.030000005e040000]\n"
         "circle = x\n");
    const ControllerMap& m = controller_default_map();
    EXPECT_EQ(m[entry("cross")].sources, (Sources{btn(0), btn(10)}));
    EXPECT_EQ(m[entry("circle")].sources, Sources{});
    EXPECT_EQ(m[entry("square")].sources, Sources{});
    EXPECT_EQ(m[entry("l2")].sources, Sources{neg(4)});
    EXPECT_EQ(m[entry("ls_up")].sources, Sources{});
    EXPECT_EQ(m[entry("select")].sources, Sources{btn(4)});
    EXPECT_EQ(m[entry("start")].sources, Sources{btn(6)});
    EXPECT_EQ(m[entry("triangle")].sources, Sources{btn(3)});
    EXPECT_EQ(m[entry("r1")].sources, Sources{btn(10)});

    ASSERT_EQ(controller_device_map_count(), 2u);
    const ControllerMap* early = controller_device_map("030000005e040000");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ((*early)[entry("cross")].sources, Sources{btn(1)});
    EXPECT_EQ((*early)[entry("circle")].sources, Sources{btn(2)});   // reopened section adds to it
    EXPECT_EQ((*early)[entry("square")].sources, Sources{btn(2)});   // built-in, not the file's
    const ControllerMap* late = controller_device_map("abcdef");    // lowercased key
    ASSERT_NE(late, nullptr);
    EXPECT_EQ((*late)[entry("cross")].sources, (Sources{btn(0), btn(10)}));  // the file's mapping so far
    EXPECT_EQ((*late)[entry("circle")].sources, Sources{});
    EXPECT_EQ((*late)[entry("triangle")].sources, Sources{btn(2)});
    EXPECT_EQ((*late)[entry("r1")].sources, Sources{btn(7)});
    EXPECT_EQ(controller_device_map("ABCDEF"), nullptr);

    PlayerInput p;
    std::snprintf(p.device, sizeof p.device, "abcdef");
    EXPECT_EQ(&controller_map_for(p), late);
    std::snprintf(p.device, sizeof p.device, "ABCDEF");
    EXPECT_EQ(&controller_map_for(p), &m);
    p.device[0] = '\0';
    EXPECT_EQ(&controller_map_for(p), &m);

    // A reload starts from the built-in defaults and drops device maps.
    load("[controller]\n");
    EXPECT_EQ(m[entry("cross")].sources, Sources{btn(0)});
    EXPECT_EQ(controller_device_map_count(), 0u);
}

TEST_F(InputConfigTest, DeadzoneValues) {
    struct Case {
        const char* value;
        int want;
    } cases[] = {{"99999", 32767}, {"-5", 0}, {"abc", 0}, {" 1200xyz", 1200}, {"+7", 7}, {"32767", 32767},
                 {"99999999999999999999", 32767}, {"-99999999999999999999", 0}};
    for (const Case& c : cases) {
        load(std::string("[controller]\ndeadzone = ") + c.value + "\n");
        EXPECT_EQ(g_controller_deadzone, c.want) << c.value;
    }
    load("[controller]\ndeadzone = 1234\n");
    load("[controller]\nenabled = true\n");
    EXPECT_EQ(g_controller_deadzone, 1234);  // kept when the file has no key
    load("[mapping]\ndeadzone = 50\n");
    EXPECT_EQ(g_controller_deadzone, 1234);  // only in [controller]
}

TEST_F(InputConfigTest, EnabledFlag) {
    struct Case {
        const char* lines;
        bool has_sources;
    } cases[] = {
        {"enabled = false\n", false},
        {"enabled = OFF\n", false},
        {"enabled = 0\n", false},
        {"enabled = no\n", false},
        {"enabled = no\nenabled = maybe\n", false},  // unknown words leave the flag
        {"enabled = maybe\n", true},
        {"enabled = off\nenabled = Yes\n", true},
        {"enabled = 1\n", true},
        {"enabled = on\n", true},
    };
    for (const Case& c : cases) {
        load(std::string("[controller]\n") + c.lines + "[mapping.abc]\ncross = b\n");
        const ControllerMap* dev = controller_device_map("abc");
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(controller_default_map()[4].sources.empty(), !c.has_sources) << c.lines;
        EXPECT_EQ((*dev)[4].sources.empty(), !c.has_sources) << c.lines;
        EXPECT_EQ((*dev)[0].sources.empty(), !c.has_sources) << c.lines;
    }
}

class PadEvalTest : public kxtest::SdlGamepadTest {
protected:
    void SetUp() override {
        kxtest::SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        g_data_dir = dir_.path();
        g_controller_deadzone = 3277;
        testing::internal::CaptureStdout();
        load_input_config("/nowhere/kestrix");  // defaults
        testing::internal::GetCapturedStdout();
        pad_ = std::make_unique<VirtualPad>("Test Pad");
        gamepad_ = SDL_OpenGamepad(pad_->id());
        ASSERT_NE(gamepad_, nullptr);
    }
    void TearDown() override {
        if (gamepad_) SDL_CloseGamepad(gamepad_);
        pad_.reset();
        g_data_dir.clear();
        psx_keybinds_reset_all();
        kxtest::SdlGamepadTest::TearDown();
    }
    TempDir dir_;
    std::unique_ptr<VirtualPad> pad_;
    SDL_Gamepad* gamepad_ = nullptr;
};

TEST_F(PadEvalTest, ButtonWordThroughTheDefaultMap) {
    struct Case {
        const char* what;
        std::vector<int> buttons;
        std::vector<std::pair<int, int16_t>> axes;
        bool analog;
        int deadzone;
        uint32_t skip;
        uint16_t word;
    } cases[] = {
        {"nothing", {}, {}, false, 0, 0, 0xFFFF},
        {"a is cross", {0}, {}, false, 0, 0, 0xBFFF},
        {"a is cross (analog)", {0}, {}, true, 0, 0, 0xBFFF},
        {"dpup", {11}, {}, false, 0, 0, 0xFFEF},
        {"back and start", {4, 6}, {}, false, 0, 0, 0xFFF6},
        {"left stick up drives the D-pad", {}, {{1, -20000}}, false, 0, 0, 0xFFEF},
        {"left stick left drives the D-pad", {}, {{0, -20000}}, false, 0, 0, 0xFF7F},
        {"analog ignores the stick", {}, {{1, -20000}}, true, 0, 0, 0xFFFF},
        {"inside the global deadzone", {}, {{1, -3000}}, false, 0, 0, 0xFFFF},
        {"past the global deadzone", {}, {{1, -3300}}, false, 0, 0, 0xFFEF},
        {"inside the player's deadzone", {}, {{1, -5000}}, false, 6000, 0, 0xFFFF},
        {"right stick does nothing", {}, {{2, 30000}, {3, -30000}}, false, 0, 0, 0xFFFF},
        {"left trigger is l2", {}, {{4, 32767}}, false, 0, 0, 0xFEFF},
        {"left trigger is l2 (analog)", {}, {{4, 32767}}, true, 0, 0, 0xFEFF},
        {"skipped button", {0, 1}, {}, false, 0, 1u << 0, 0xDFFF},
        {"skip mask bit of a button not pressed", {1}, {}, false, 0, 1u << 0, 0xDFFF},
    };
    for (const Case& c : cases) {
        pad_->release_all();
        for (int b : c.buttons) pad_->button(b);
        for (auto [a, v] : c.axes) pad_->axis(a, v);
        EXPECT_EQ(controller_pad_buttons(controller_default_map(), gamepad_, c.analog, c.deadzone, c.skip), c.word)
            << c.what;
    }
    EXPECT_EQ(controller_pad_buttons(controller_default_map(), nullptr, false, 0, 0), 0xFFFF);
}

TEST_F(PadEvalTest, MappedDpadUsesThePlayersMapWithoutSticks) {
    PlayerInput p;
    pad_->button(14);
    EXPECT_TRUE(controller_mapped_dpad_active(p, gamepad_, 0));
    pad_->release_all();
    pad_->axis(0, 30000);
    EXPECT_FALSE(controller_mapped_dpad_active(p, gamepad_, 0));
    pad_->button(0);
    EXPECT_FALSE(controller_mapped_dpad_active(p, gamepad_, 0));
    EXPECT_FALSE(controller_mapped_dpad_active(p, nullptr, 0));

    // A device map that puts up on the a button.
    dir_.write("input.ini", "[mapping." + pad_->guid() + "]\nup = a\n");
    testing::internal::CaptureStdout();
    load_input_config("/nowhere/kestrix");
    testing::internal::GetCapturedStdout();
    std::snprintf(p.device, sizeof p.device, "%s", pad_->guid().c_str());
    EXPECT_TRUE(controller_mapped_dpad_active(p, gamepad_, 0));
    EXPECT_EQ(controller_pad_buttons(controller_map_for(p), gamepad_, false, 0, 0), 0xBFCF);  // up and cross from a, the D-pad mirror of ls_right
}

}  // namespace
