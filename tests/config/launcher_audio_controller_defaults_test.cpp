#include <gtest/gtest.h>

#include <string>

#include "title_defaults_case.h"

namespace {

using namespace title_defaults;
using R = RuntimeConfig;

const std::string kHybrid =
    "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
    "Use \"analog\" or \"digital\" here.";
const std::string kShortcutNames =
    "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got ";

Case modes(const char* name, const std::string& lines, int32_t p1, int32_t p2) {
    return {name, "[controller]\n" + lines, [p1, p2](const R& r, const fs::path&) {
                EXPECT_EQ(r.p1_mode, p1);
                EXPECT_EQ(r.p2_mode, p2);
                EXPECT_TRUE(r.has_pad_mode);
            }};
}

Case stick(const char* name, const char* key, int64_t value, int32_t R::*field, bool R::*has) {
    return {name, std::string("[controller]\n") + key + " = " + std::to_string(value) + "\n",
            [field, has, value](const R& r, const fs::path&) {
                EXPECT_EQ(r.*field, value);
                EXPECT_TRUE(r.*has);
            }};
}

Case stick_fails(const char* key, int64_t value) {
    const std::string v = std::to_string(value);
    return fails(key, std::string("[controller]\n") + key + " = " + v + "\n",
                 std::string("[controller] ") + key + " out of range (0..32767): " + v);
}

Case buffer(int64_t ms) {
    const std::string v = std::to_string(ms);
    return {"buffer accepted", "[audio]\nbuffer_ms = " + v + "\n",
            [ms](const R& r, const fs::path&) { EXPECT_EQ(r.buffer_ms, ms); }};
}

Case buffer_fails(int64_t ms) {
    const std::string v = std::to_string(ms);
    return fails("buffer refused", "[audio]\nbuffer_ms = " + v + "\n", "[audio] buffer_ms out of range (30..500): " + v);
}

const std::vector<Case>& audio_controller_cases() {
    static const std::vector<Case> cases = {
        // [launcher] and [audio]
        {"quick controls", "[launcher]\nquick_controls = true\n",
         [](const R& r, const fs::path&) { EXPECT_TRUE(r.quick_controls); }},
        {"high-quality mix", "[audio]\nspu_hq = true\n", [](const R& r, const fs::path&) { EXPECT_TRUE(r.spu_hq); }},
        buffer(30),
        buffer(500),
        buffer_fails(29),
        buffer_fails(501),
        buffer_fails(-1),
        wrong_type("buffer as text", "[audio]\nbuffer_ms = \"180\"\n"),

        // Pad modes: later keys win, per-port over shared and text over switch.
        modes("shared switch off", "default_analog = false\n", 2, 2),
        modes("per-port text over the shared switch", "default_analog = false\np2_mode = \"Analog\"\n", 2, 1),
        modes("per-port switch over the shared one", "default_analog = true\np1_analog = false\n", 2, 1),
        modes("shared text over per-port switches", "p1_analog = true\np2_analog = true\ndefault_mode = \"DIGITAL\"\n",
              2, 2),
        modes("per-port text over shared text", "default_mode = \"digital\"\np1_mode = \"analog\"\n", 1, 2),
        modes("unknown text falls back to analog", "default_analog = false\np1_mode = \"negcon\"\n", 1, 2),
        fails("hybrid refused", "[controller]\np1_mode = \"Hybrid\"\n", kHybrid),
        fails("hybrid refused as the shared mode", "[controller]\ndefault_mode = \"hybrid\"\n", kHybrid),
        wrong_type("mode as a boolean", "[controller]\np2_mode = true\n"),
        {"no pad-mode key", "[controller]\nlock_mode = true\n",
         [](const R& r, const fs::path&) {
             EXPECT_FALSE(r.has_pad_mode);
             EXPECT_EQ(r.p1_mode, 1);
             EXPECT_EQ(r.p2_mode, 1);
         }},

        // Devices and locks
        {"devices", "[controller]\np1_device = \"\"\np2_device = \"jogcon\"\nlock_mode = true\nlock_device = true\n",
         [](const R& r, const fs::path&) {
             EXPECT_EQ(r.p1_device, "");
             EXPECT_FALSE(r.has_p1_device);
             EXPECT_EQ(r.p2_device, "jogcon");
             EXPECT_TRUE(r.has_p2_device);
             EXPECT_TRUE(r.lock_mode);
             EXPECT_TRUE(r.lock_device);
         }},

        // Stick units
        stick("deadzone zero is stated", "deadzone", 0, &R::deadzone, &R::has_deadzone),
        stick("deadzone at full deflection", "deadzone", 32767, &R::deadzone, &R::has_deadzone),
        stick("anti-deadzone zero is stated", "anti_deadzone", 0, &R::anti_deadzone, &R::has_anti_deadzone),
        stick("anti-deadzone at full deflection", "anti_deadzone", 32767, &R::anti_deadzone, &R::has_anti_deadzone),
        stick_fails("deadzone", 32768),
        stick_fails("deadzone", -1),
        stick_fails("anti_deadzone", 32768),
        stick_fails("anti_deadzone", -1),

        // Multitap
        {"multitap on port 2", "[controller]\nmultitap_port = 2\nmultitap = false\nmultitap_analog = false\n",
         [](const R& r, const fs::path&) {
             EXPECT_EQ(r.multitap_port, 2);
             EXPECT_TRUE(r.has_multitap_port);
             EXPECT_FALSE(r.multitap);
             EXPECT_TRUE(r.has_multitap);
             EXPECT_FALSE(r.multitap_analog);
             EXPECT_TRUE(r.has_multitap_analog);
         }},
        {"multitap unstated", "[controller]\nlegacy_pad_config = true\n",
         [](const R& r, const fs::path&) {
             EXPECT_TRUE(r.legacy_pad_config);
             EXPECT_TRUE(r.multitap);
             EXPECT_FALSE(r.has_multitap);
             EXPECT_TRUE(r.multitap_analog);
             EXPECT_FALSE(r.has_multitap_analog);
             EXPECT_EQ(r.multitap_port, 1);
             EXPECT_FALSE(r.has_multitap_port);
         }},
        fails("multitap port 3", "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"),
        fails("multitap port 0", "[controller]\nmultitap_port = 0\n", "[controller] multitap_port must be 1 or 2, got 0"),
        fails("multitap port negative", "[controller]\nmultitap_port = -2\n",
              "[controller] multitap_port must be 1 or 2, got -2"),

        // Direct shortcut
        {"direct shortcut with its button",
         "[controller]\ndirect_shortcut = \"fast_forward_toggle\"\ndirect_shortcut_button = \"anything at all\"\n",
         [](const R& r, const fs::path&) {
             EXPECT_EQ(r.direct_shortcut, "fast_forward_toggle");
             EXPECT_EQ(r.direct_shortcut_button, "anything at all");
         }},
        {"button without a shortcut is ignored", "[controller]\ndirect_shortcut_button = \"l3\"\n",
         [](const R& r, const fs::path&) {
             EXPECT_EQ(r.direct_shortcut, "");
             EXPECT_EQ(r.direct_shortcut_button, "");
         }},
        fails("shortcut without its button", "[controller]\ndirect_shortcut = \"rewind\"\n",
              "[controller] direct_shortcut needs direct_shortcut_button"),
        fails("shortcut capitalised", "[controller]\ndirect_shortcut = \"Rewind\"\ndirect_shortcut_button = \"l3\"\n",
              kShortcutNames + "'Rewind'"),
        fails("empty shortcut", "[controller]\ndirect_shortcut = \"\"\ndirect_shortcut_button = \"l3\"\n",
              kShortcutNames + "''"),
        wrong_type("button as a number", "[controller]\ndirect_shortcut = \"rewind\"\ndirect_shortcut_button = 3\n"),

        // Remaining switches
        {"remaining switches",
         "[controller]\nselect_shortcuts = false\nexperimental_jogcon_force_feedback = true\n"
         "experimental_jogcon_force_feedback_invert = true\n",
         [](const R& r, const fs::path&) {
             EXPECT_FALSE(r.select_shortcuts);
             EXPECT_TRUE(r.experimental_jogcon_force_feedback);
             EXPECT_TRUE(r.experimental_jogcon_force_feedback_invert);
         }},
        wrong_type("switch as text", "[controller]\nlock_mode = \"yes\"\n"),

        // The first failure in reading order is the one reported.
        fails("earliest key fails first", "[controller]\nanti_deadzone = -1\np1_mode = \"hybrid\"\n", kHybrid),
    };
    return cases;
}

TEST(LauncherAudioControllerDefaultsTest, KeyTable) {
    for (const auto& c : audio_controller_cases()) run(c);
}

TEST(LauncherAudioControllerDefaultsTest, WithoutTablesTheRecordKeepsItsDefaults) {
    run({"no tables", "", [](const R& r, const fs::path&) {
             EXPECT_EQ(r.buffer_ms, 180);
             EXPECT_FALSE(r.quick_controls);
             EXPECT_FALSE(r.has_pad_mode);
             EXPECT_FALSE(r.has_deadzone);
             EXPECT_FALSE(r.has_anti_deadzone);
             EXPECT_TRUE(r.select_shortcuts);
             EXPECT_EQ(r.direct_shortcut, "");
         }});
}

}  // namespace
