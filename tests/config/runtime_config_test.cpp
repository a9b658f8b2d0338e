#include "config/runtime_parse.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;
using KestrixV4::RuntimeConfig;

namespace {

enum class RuntimeFails { No, Exactly, MissingKey, WrongType };

std::ostream& operator<<(std::ostream& os, RuntimeFails f) {
    const char* names[] = {"no failure", "runtime error", "missing key", "type error"};
    return os << names[int(f)];
}

struct RuntimeCase {
    const char* name;
    std::string toml;
    std::function<void(const RuntimeConfig&)> check = nullptr;
    RuntimeFails fails = RuntimeFails::No;
    std::string error = "";
    std::string stderr_has = "";  // "" means nothing may be printed
};

const fs::path kRoot = "/projects/title";

toml::value parse_text(const std::string& text) {
    std::istringstream in(text);
    return toml::parse(in, "test.toml");
}

std::string repeat_routes(int n, int first_arm) {
    std::string s = "[runtime]\n";
    for (int i = 0; i < n; ++i)
        s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(first_arm + i) + "\nlbas = [1]\n";
    return s;
}

std::string gate_array(int n) {
    std::string s = "[timing]\nguest_cycle_scale_gate = [";
    for (int i = 0; i < n; ++i) s += std::string(i ? ", " : "") + "{ addr = 0x80010000, value = 1 }";
    return s + "]\n";
}

const std::vector<RuntimeCase>& runtime_cases() {
    static const std::vector<RuntimeCase> cases = {
        // [localization] and the first [runtime] keys
        {"runtime language wins", "[localization]\nlanguage = \"fr\"\n[runtime]\nlanguage = \"de\"\n",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.language, "de"); }},
        {"default wins over language", "[localization]\ndefault = \"es\"\nlanguage = \"fr\"\n",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.language, "es"); }},
        {"languages that are not a list are ignored", "[localization]\nlanguages = \"fr\"\n",
         [](const RuntimeConfig& r) { EXPECT_TRUE(r.languages.empty()); }},
        {"language list",
         "[localization]\nlanguages = [{ label = \"Only label\" }, { code = \"\" , label = \"Empty\" }, "
         "{ code = \"fr\" }, { code = \"ja\", label = \"Japanese\" }]\n",
         [](const RuntimeConfig& r) {
             ASSERT_EQ(r.languages.size(), 2u);
             EXPECT_EQ(r.languages[0].code, "fr");
             EXPECT_EQ(r.languages[0].label, "fr");
             EXPECT_EQ(r.languages[1].code, "ja");
             EXPECT_EQ(r.languages[1].label, "Japanese");
         }},
        {"language entry that is not a table", "[localization]\nlanguages = [\"fr\"]\n", nullptr, RuntimeFails::WrongType},
        {"debug port at the top", "[runtime]\ndebug_port = 65535\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_debug_port);
             EXPECT_EQ(r.debug_port, 65535);
         }},
        {"debug port too large", "[runtime]\ndebug_port = 65536\n", nullptr, RuntimeFails::Exactly,
         "[runtime] debug_port out of range (0..65535): 65536"},
        {"debug port negative", "[runtime]\ndebug_port = -1\n", nullptr, RuntimeFails::Exactly,
         "[runtime] debug_port out of range (0..65535): -1"},
        {"debug port as text", "[runtime]\ndebug_port = \"4370\"\n", nullptr, RuntimeFails::WrongType},
        {"window title", "[runtime]\nwindow_title = \"My Game\"\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_window_title);
             EXPECT_EQ(r.window_title, "My Game");
         }},
        {"controller lower-cased", "[runtime]\ncontroller = \"DualShock\"\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_controller);
             EXPECT_EQ(r.controller, "dualshock");
         }},
        {"unknown controller", "[runtime]\ncontroller = \"Analog\"\n", nullptr, RuntimeFails::Exactly,
         "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"relative memcard folder", "[runtime]\nmemcard_dir = \"cards\"\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_memcard_dir);
             EXPECT_EQ(r.memcard_dir, "/projects/title/cards");
         }},
        {"absolute memcard folder", "[runtime]\nmemcard_dir = \"/var/cards\"\n",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.memcard_dir, "/var/cards"); }},
        {"runtime that is not a table", "runtime = 3\n", nullptr, RuntimeFails::WrongType},

        // disc pacing, BIOS and idle-skip switches
        {"disc speed any text", "[runtime]\ndisc_speed = \"warp\"\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_disc_speed);
             EXPECT_EQ(r.disc_speed, "warp");
         }},
        {"instant budget bounds", "[runtime]\ninstant_max_per_frame = 4096\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_instant_max_per_frame);
             EXPECT_EQ(r.instant_max_per_frame, 4096);
         }},
        {"instant budget one", "[runtime]\ninstant_max_per_frame = 1\n",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.instant_max_per_frame, 1); }},
        {"instant budget zero", "[runtime]\ninstant_max_per_frame = 0\n", nullptr, RuntimeFails::Exactly,
         "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"instant budget too large", "[runtime]\ninstant_max_per_frame = 4097\n", nullptr, RuntimeFails::Exactly,
         "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
        {"switches",
         "[runtime]\nfast_boot = true\nopenbios = false\nbios_hle = false\nbios_hle_keep_intro = true\n"
         "hide_hidden_mod_features = true\nhle_scheduler = false\nfast_loading_optout = true\n"
         "turbo_audio_sink = true\nidle_skip = true\nidle_skip_store_counters = true\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.fast_boot);
             EXPECT_FALSE(r.openbios);
             EXPECT_FALSE(r.bios_hle);
             EXPECT_TRUE(r.bios_hle_keep_intro);
             EXPECT_TRUE(r.hide_hidden_mod_features);
             EXPECT_FALSE(r.hle_scheduler);
             EXPECT_TRUE(r.fast_loading_optout);
             EXPECT_TRUE(r.turbo_audio_sink);
             EXPECT_TRUE(r.idle_skip);
             EXPECT_TRUE(r.idle_skip_store_counters);
         }},
        {"switch given as integer", "[runtime]\nfast_boot = 1\n", nullptr, RuntimeFails::WrongType},
        {"deprecated turbo keys still flagged", "[runtime]\nturbo_loads = false\noffer_turbo_loads = false\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_turbo_loads);
             EXPECT_TRUE(r.has_offer_turbo_loads);
             EXPECT_FALSE(r.turbo_loads);
         }},
        {"store-counter sites", "[runtime]\nidle_skip_store_counter_sites = [\"0xA4\", \"a4\", \"12 note\"]\n",
         [](const RuntimeConfig& r) {
             EXPECT_EQ(r.idle_skip_store_counter_sites, (std::vector<uint32_t>{0xA4, 0xA4, 0x12}));
         }},
        {"store-counter site with glued text", "[runtime]\nidle_skip_store_counter_sites = [\"12g4\"]\n",
         [](const RuntimeConfig& r) { EXPECT_EQ(r.idle_skip_store_counter_sites, (std::vector<uint32_t>{0x12})); },
         RuntimeFails::No, "", "config field 'runtime.idle_skip_store_counter_sites'"},
        {"store-counter site without digits", "[runtime]\nidle_skip_store_counter_sites = [\"zz\"]\n", nullptr,
         RuntimeFails::Exactly,
         "config field 'runtime.idle_skip_store_counter_sites': expected hex string, got 'zz' (stoull)"},

        // warm CD routes
        {"routes with default budget",
         "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 201]\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [300]\ninstant_max_per_frame = 8\n",
         [](const RuntimeConfig& r) {
             ASSERT_EQ(r.warm_cd_routes.size(), 2u);
             EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 100u);
             EXPECT_EQ(r.warm_cd_routes[0].lbas, (std::vector<uint32_t>{200, 201}));
             EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32);
             EXPECT_EQ(r.warm_cd_routes[1].instant_max_per_frame, 8);
         }},
        {"duplicate route",
         "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200]\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [300]\n"
         "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 5]\n",
         nullptr, RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 2 duplicates route arm 100 / first LBA 200"},
        {"deprecated single route",
         "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [8, 9]\n",
         [](const RuntimeConfig& r) {
             ASSERT_EQ(r.warm_cd_routes.size(), 1u);
             EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 7u);
         },
         RuntimeFails::No, "",
         "kestrix: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n"},
        {"single route duplicated by the list",
         "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [8]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [8, 1]\n",
         nullptr, RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 8",
         "is deprecated"},
        {"seventeen routes", repeat_routes(17, 0) + "[[runtime.warm_cd_routes]]\nlbas = \"broken\"\n", nullptr,
         RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"sixteen routes", repeat_routes(16, 0),
         [](const RuntimeConfig& r) { EXPECT_EQ(r.warm_cd_routes.size(), 16u); }},
        {"empty route list", "[runtime]\nwarm_cd_routes = []\n", nullptr, RuntimeFails::Exactly,
         "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"route list that is not a list", "[runtime]\nwarm_cd_routes = 5\n", nullptr, RuntimeFails::Exactly,
         "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"route entry that is not a table", "[runtime]\nwarm_cd_routes = [1]\n", nullptr, RuntimeFails::Exactly,
         "[[runtime.warm_cd_routes]] entries must be tables"},
        {"second route without lbas",
         "[runtime]\n[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\n[[runtime.warm_cd_routes]]\narm_lba = 3\n",
         nullptr, RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 1 arm_lba and lbas are required"},
        {"single route without arm", "[runtime.warm_cd_route]\nlbas = [2]\n", nullptr, RuntimeFails::Exactly,
         "[runtime.warm_cd_route] arm_lba and lbas are required", "is deprecated"},
        {"arm out of range", "[[runtime.warm_cd_routes]]\narm_lba = 2147483648\nlbas = [1]\n", nullptr,
         RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: 2147483648"},
        {"LBA too large", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2147483647, 2147483648]\n", nullptr,
         RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"LBA negative", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [-1]\n", nullptr, RuntimeFails::Exactly,
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -1"},
        {"no LBAs", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n", nullptr, RuntimeFails::Exactly,
         "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"65 LBAs",
         "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [" + [] {
             std::string s;
             for (int i = 0; i < 65; ++i) s += std::to_string(i) + ",";
             return s;
         }() + "]\n",
         nullptr, RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"route budget out of range", "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [2]\ninstant_max_per_frame = 0\n",
         nullptr, RuntimeFails::Exactly, "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},

        // [vimmeth_timing] and [timing]
        {"vimmeth mode only", "[vimmeth_timing]\nmode = \"Early\"\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_vimmeth_timing);
             EXPECT_EQ(r.vimmeth_mode, "early");
             EXPECT_EQ(r.vimmeth_extra_early, 0);
             EXPECT_EQ(r.vimmeth_extra_late, 0);
         }},
        {"empty vimmeth table still counts", "[vimmeth_timing]\n",
         [](const RuntimeConfig& r) {
             EXPECT_TRUE(r.has_vimmeth_timing);
             EXPECT_EQ(r.vimmeth_mode, "stock");
         }},
        {"vimmeth allowances", "[vimmeth_timing]\nextra_early = 60\nextra_late = 3\n",
         [](const RuntimeConfig& r) {
             EXPECT_EQ(r.vimmeth_extra_early, 60);
             EXPECT_EQ(r.vimmeth_extra_late, 3);
         }},
        {"vimmeth early too large", "[vimmeth_timing]\nextra_early = 61\n", nullptr, RuntimeFails::Exactly,
         "[vimmeth_timing] extra_early out of range (0..60): 61"},
        {"vimmeth late negative", "[vimmeth_timing]\nextra_late = -1\n", nullptr, RuntimeFails::Exactly,
         "[vimmeth_timing] extra_late out of range (0..60): -1"},
        {"cycle scale top", "[timing]\nguest_cycle_scale = 64\nguest_cycle_scale_gated = true\n"
                            "guest_cycle_scale_batch = true\n",
         [](const RuntimeConfig& r) {
             EXPECT_EQ(r.guest_cycle_scale, 64);
             EXPECT_TRUE(r.guest_cycle_scale_gated);
             EXPECT_TRUE(r.guest_cycle_scale_batch);
         }},
        {"cycle scale zero", "[timing]\nguest_cycle_scale = 0\n", nullptr, RuntimeFails::Exactly,
         "[timing] guest_cycle_scale must be 1..64"},
        {"cycle scale too large", "[timing]\nguest_cycle_scale = 65\n", nullptr, RuntimeFails::Exactly,
         "[timing] guest_cycle_scale must be 1..64"},
        {"gate as one table", "[timing.guest_cycle_scale_gate]\naddr = 0x10000\nvalue = 3\n",
         [](const RuntimeConfig& r) {
             ASSERT_EQ(r.guest_cycle_scale_gate.size(), 1u);
             const auto& p = r.guest_cycle_scale_gate[0];
             EXPECT_EQ(p.addr, 0x10000u);
             EXPECT_EQ(p.value, 3u);
             EXPECT_EQ(p.size, 4u);
             EXPECT_EQ(p.mask, 0xFFFFFFFFu);
         }},
        {"gate array keeps segment prefix",
         "[timing]\nguest_cycle_scale_gate = [{ addr = 0x80010004, value = 1, size = 2, mask = 0xFF }, "
         "{ addr = 0xA0000001, value = 0, size = 1 }]\n",
         [](const RuntimeConfig& r) {
             ASSERT_EQ(r.guest_cycle_scale_gate.size(), 2u);
             EXPECT_EQ(r.guest_cycle_scale_gate[0].addr, 0x80010004u);
             EXPECT_EQ(r.guest_cycle_scale_gate[0].size, 2u);
             EXPECT_EQ(r.guest_cycle_scale_gate[0].mask, 0xFFu);
             EXPECT_EQ(r.guest_cycle_scale_gate[1].addr, 0xA0000001u);
         }},
        {"empty gate array", "[timing]\nguest_cycle_scale_gate = []\n",
         [](const RuntimeConfig& r) { EXPECT_TRUE(r.guest_cycle_scale_gate.empty()); }},
        {"eight predicates", gate_array(8),
         [](const RuntimeConfig& r) { EXPECT_EQ(r.guest_cycle_scale_gate.size(), 8u); }},
        {"nine predicates fail before any is read", [] {
             std::string s = gate_array(9);
             s.replace(s.find("{ addr"), 32, "{ broken = 1 }");
             return s;
         }(),
         nullptr, RuntimeFails::Exactly, "[timing] guest_cycle_scale_gate: at most 8 predicates"},
        {"odd address for halfword", "[timing]\nguest_cycle_scale_gate = { addr = 0x80010001, value = 1, size = 2 }\n",
         nullptr, RuntimeFails::Exactly,
         "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"size three", "[timing]\nguest_cycle_scale_gate = { addr = 0x80010000, value = 1, size = 3 }\n", nullptr,
         RuntimeFails::Exactly, "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"address past main RAM", "[timing]\nguest_cycle_scale_gate = { addr = 0x80800000, value = 1 }\n", nullptr,
         RuntimeFails::Exactly, "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"},
        {"mask beyond 32 bits", "[timing]\nguest_cycle_scale_gate = { addr = 0, value = 1, mask = 4294967296 }\n",
         nullptr, RuntimeFails::Exactly, "[timing] guest_cycle_scale_gate: mask must be 0..0xFFFFFFFF"},
        {"negative value", "[timing]\nguest_cycle_scale_gate = { addr = 0, value = -1, size = -1 }\n", nullptr,
         RuntimeFails::Exactly, "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"},
        {"predicate without value", "[timing]\nguest_cycle_scale_gate = { addr = 0 }\n", nullptr, RuntimeFails::MissingKey},
        {"predicate that is not a table", "[timing]\nguest_cycle_scale_gate = 5\n", nullptr, RuntimeFails::WrongType},
    };
    return cases;
}

void run_case(const RuntimeCase& c) {
    SCOPED_TRACE(c.name);
    const toml::value root = parse_text(c.toml);
    testing::internal::CaptureStderr();
    std::optional<RuntimeConfig> got;
    std::string what;
    RuntimeFails kind = RuntimeFails::No;
    try {
        got = KestrixV4::parse_runtime_block(root, kRoot);
    } catch (const toml::type_error& e) {
        kind = RuntimeFails::WrongType;
        what = e.what();
    } catch (const std::out_of_range& e) {
        kind = RuntimeFails::MissingKey;
        what = e.what();
    } catch (const std::runtime_error& e) {
        kind = RuntimeFails::Exactly;
        what = e.what();
    }
    const std::string err_out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kind, c.fails) << what;
    if (c.fails == RuntimeFails::Exactly) {
        EXPECT_EQ(what, c.error);
    }
    if (c.fails == RuntimeFails::No && got && c.check) c.check(*got);
    if (c.stderr_has.empty())
        EXPECT_EQ(err_out, "");
    else
        EXPECT_NE(err_out.find(c.stderr_has), std::string::npos) << err_out;
}

TEST(RuntimeConfigTest, KeyTable) {
    for (const auto& c : runtime_cases()) run_case(c);
}

TEST(RuntimeConfigTest, DefaultsWithoutTables) {
    const RuntimeConfig r = KestrixV4::parse_runtime_block(parse_text("[game]\nname = \"x\"\n"), kRoot);
    EXPECT_EQ(r.language, "en");
    EXPECT_TRUE(r.languages.empty());
    EXPECT_FALSE(r.has_debug_port);
    EXPECT_FALSE(r.has_window_title);
    EXPECT_FALSE(r.has_controller);
    EXPECT_FALSE(r.has_memcard_dir);
    EXPECT_FALSE(r.has_disc_speed);
    EXPECT_FALSE(r.has_instant_max_per_frame);
    EXPECT_TRUE(r.warm_cd_routes.empty());
    for (bool on : {r.openbios, r.bios_hle, r.hle_scheduler, r.antialiasing, r.accurate_blending,
                    r.offer_render_pipeline, r.low_latency_input, r.offer_frame_interpolation, r.offer_skip_fmv,
                    r.select_shortcuts, r.multitap, r.multitap_analog, r.pgxp_position_fallback})
        EXPECT_TRUE(on);
    for (bool off : {r.fast_boot, r.bios_hle_keep_intro, r.turbo_loads, r.has_turbo_loads, r.idle_skip,
                     r.has_vimmeth_timing, r.overlay_cache, r.guest_cycle_scale_gated, r.has_pad_mode})
        EXPECT_FALSE(off);
    EXPECT_EQ(r.vimmeth_mode, "stock");
    EXPECT_EQ(r.renderer, 1);
    EXPECT_EQ(r.vsync, 1);
    EXPECT_EQ(r.dithering, 1);
    EXPECT_EQ(r.aspect_w, 4);
    EXPECT_EQ(r.aspect_h, 3);
    EXPECT_EQ(r.buffer_ms, 180);
    EXPECT_EQ(r.guest_cycle_scale, 1);
    EXPECT_EQ(r.supersample_milli, 1000);
    EXPECT_EQ(r.dynamic_resolution_min, 720);
    EXPECT_EQ(r.resolution_reference_lines, 240);
    EXPECT_EQ(r.depth24_trailing_margin, 8);
    EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(r.anisotropic_filtering, 1);
    EXPECT_EQ(r.multitap_port, 1);
    EXPECT_EQ(r.p1_mode, 1);
    EXPECT_EQ(r.p2_mode, 1);
    EXPECT_DOUBLE_EQ(r.pgxp_tolerance, 0.5);
    EXPECT_DOUBLE_EQ(r.pgxp_depth_threshold, 4096.0);
    EXPECT_DOUBLE_EQ(r.scanline_strength, 0.5);
}

TEST(RuntimeConfigTest, TomlNumber) {
    const toml::value t = parse_text("f = 0.25\ni = 3\ns = \"1\"\n");
    EXPECT_DOUBLE_EQ(KestrixV4::toml_number(t, "f"), 0.25);
    EXPECT_DOUBLE_EQ(KestrixV4::toml_number(t, "i"), 3.0);
    EXPECT_THROW(KestrixV4::toml_number(t, "s"), toml::type_error);
}

}  // namespace
