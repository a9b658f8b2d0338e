// Draw-distance clamp and mod-immediate sites: the tables as configured,
// their lookups, and the selector rules of a mod activation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ps1_exe.h"
#include "core/code_pages.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/mod_hooks.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"
#include "exec/mips_encode.h"

namespace {

using namespace kxtest::mips;

PSXModImmediateSite imm(uint32_t address, uint32_t expected, uint32_t group, std::vector<uint16_t> values) {
    PSXModImmediateSite s{address, expected, group, uint32_t(values.size()), {}};
    for (size_t i = 0; i < values.size() && i < 16; ++i) s.values[i] = values[i];
    return s;
}

// Stores selectors the way a plugin does: inside an activation.
void select(std::initializer_list<std::pair<uint32_t, uint32_t>> selectors) {
    psx_mod_immediate_begin_activation();
    for (auto [g, s] : selectors) psx_mod_set_immediate_selector(g, s);
    psx_mod_immediate_end_activation();
}

class CodeSitesTest : public ::testing::Test {
protected:
    void TearDown() override {
        psx_draw_distance_set_clamp_sites(nullptr, 0);
        psx_mod_set_draw_distance_clamp(0);
        psx_mod_immediate_set_sites(nullptr, 0);
        psx_mod_immediate_reset();
    }
};

TEST_F(CodeSitesTest, ClampTableKeepsTheFirst256InConfigurationOrderThenSorts) {
    // 300 sites in descending address order: the kept ones are the first
    // 256 given (the highest addresses), not the 256 lowest.
    std::vector<PSXDrawDistanceClampSite> sites;
    for (uint32_t i = 0; i < 300; ++i) sites.push_back({0x80010000u + 4 * (299 - i), 0x1000 + i, 2, int32_t(i)});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrix: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    EXPECT_NE(psx_draw_distance_clamp_find(0x80010000u + 4 * 299, 0x1000), nullptr);
    // Site i = 255 is the lowest kept address; i = 256 was cut.
    const PSXDrawDistanceClampSite* low = psx_draw_distance_clamp_find(0x80010000u + 4 * 44, 0x1000 + 255);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->address, 0x00010000u + 4 * 44);  // stored masked to 29 bits
    EXPECT_EQ(low->max, 255);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 4 * 43, 0x1000 + 256), nullptr);
    // Any segment of the address finds the site.
    EXPECT_EQ(low, psx_draw_distance_clamp_find(0xA0010000u + 4 * 44, 0x1000 + 255));

    EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 3), 0);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), -1), 0);
}

TEST_F(CodeSitesTest, ClampFindNeedsTheExpectedWordAndLiveNeedsTheSwitchAndASite) {
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);  // no site yet
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    const PSXDrawDistanceClampSite site{0x80012340u, 0x00851021u, 5, 3000};
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(&site, 1), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
    EXPECT_NE(psx_draw_distance_clamp_find(0x00012340u, 0x00851021u), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80012340u, 0x00851023u), nullptr);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80012344u, 0x00851021u), nullptr);
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(0), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
}

TEST_F(CodeSitesTest, ImmediatePatchFollowsTheGroupSelector) {
    const uint32_t a = 0x80020000u, w1 = ADDIU(2, 4, 5), w2 = ADDIU(3, 4, 9);
    const std::vector<PSXModImmediateSite> sites = {
        imm(a, w1, 3, {7, 40}),
        imm(a, w2, 4, {0x1234}),               // same address, told apart by the word
        imm(a + 4, w1, 64, {1}),               // group out of range: dropped
        imm(a + 8, w1, 3, {}),                 // no values: dropped
        imm(a + 12, w1, 3, std::vector<uint16_t>(16, 1)),  // 16 values: dropped
    };
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), int(sites.size())), 2);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);  // sites, but every selector 0

    struct Case {
        const char* name;
        uint32_t group3, group4;
        uint32_t pc, word, expected;
    };
    const Case cases[] = {
        {"selector 0 keeps the word", 0, 0, a, w1, w1},
        {"selector 1 takes the first value", 1, 0, a, w1, (w1 & 0xFFFF0000u) | 7},
        {"selector 2 in KSEG1", 2, 0, 0xA0020000u, w1, (w1 & 0xFFFF0000u) | 40},
        {"selector 3 above the count keeps the word", 3, 0, a, w1, w1},
        {"the second word at the address", 2, 1, a, w2, (w2 & 0xFFFF0000u) | 0x1234},
        {"another word at the address", 2, 1, a, ADDIU(5, 4, 5), ADDIU(5, 4, 5)},
        {"a dropped site", 2, 1, a + 4, w1, w1},
        {"no site", 2, 1, a + 16, w1, w1},
    };
    for (const Case& c : cases) {
        select({{3, c.group3}, {4, c.group4}});
        EXPECT_EQ(psx_mod_immediate_patch(c.pc, c.word), c.expected) << c.name;
        EXPECT_EQ(g_psx_mod_immediate_live, c.group3 || c.group4 ? 1 : 0) << c.name;
    }
    select({{3, 0}, {4, 0}});
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
}

TEST_F(CodeSitesTest, OversizedImmediateTableIsCut) {
    std::vector<PSXModImmediateSite> sites;
    for (uint32_t i = 0; i < 4100; ++i) sites.push_back(imm(0x80030000u + 4 * i, ADDIU(2, 4, 1), i % 64, {uint16_t(i)}));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_immediate_set_sites(sites.data(), 4100), 4096);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "kestrix: [[mod_immediate.sites]] lists 4100 sites; keeping the first 4096\n");
    select({{5, 1}});
    EXPECT_EQ(psx_mod_immediate_patch(0x80030000u + 4 * 4037, ADDIU(2, 4, 1)), (ADDIU(2, 4, 1) & 0xFFFF0000u) | 4037);
    EXPECT_EQ(psx_mod_immediate_patch(0x80030000u + 4 * 4101, ADDIU(2, 4, 1)), ADDIU(2, 4, 1));
}

TEST_F(CodeSitesTest, SelectorRules) {
    const PSXModImmediateSite site = imm(0x80020000u, ADDIU(2, 4, 5), 3, {7});
    psx_mod_immediate_set_sites(&site, 1);

    // Outside an activation nothing is stored.
    EXPECT_EQ(psx_mod_set_immediate_selector(3, 1), 0);
    EXPECT_EQ(psx_mod_immediate_select(3), 0u);

    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(64, 1), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(3, 16), 0);
    EXPECT_EQ(psx_mod_set_immediate_selector(3, 1), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(9, 15), 1);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_select(3), 1u);
    EXPECT_EQ(psx_mod_immediate_selector(9), 15u);
    EXPECT_EQ(psx_mod_immediate_select(64), 0u);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

    // Online: selector 0 is accepted, a non-zero one fails the session.
    psx_mod_immediate_begin_session(1);
    EXPECT_EQ(psx_mod_immediate_select(3), 0u);  // a session starts with every selector 0
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(3, 0), 1);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);
    EXPECT_EQ(psx_mod_set_immediate_selector(3, 2), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_select(3), 0u);
    EXPECT_EQ(psx_mod_immediate_session_valid(), 0);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);

    psx_mod_immediate_reset();
    EXPECT_EQ(psx_mod_immediate_session_valid(), 1);

    // Without sites a stored selector reports 0.
    psx_mod_immediate_set_sites(nullptr, 0);
    psx_mod_immediate_begin_activation();
    EXPECT_EQ(psx_mod_set_immediate_selector(3, 1), 0);
    psx_mod_immediate_end_activation();
    EXPECT_EQ(psx_mod_immediate_select(3), 1u);
    EXPECT_EQ(g_psx_mod_immediate_live, 0);
}

// A guest program whose ADDIU is a site: interpreted, it ends with the
// chosen immediate's result.
TEST_F(CodeSitesTest, GuestProgramTakesTheSelectedImmediate) {
    const std::string exe = std::string(KX_GUEST_DIR) + "/mod_immediate.exe";
    const auto syms = kx_elf_symbols(std::string(KX_GUEST_DIR) + "/mod_immediate.elf");
    const uint32_t site = syms.at("immediate_site"), result = syms.at("result");
    struct Case {
        const char* name;
        uint32_t selector;
        uint32_t expected;
    };
    const Case cases[] = {
        {"no selector", 0, 105},
        {"selector 1", 1, 140},
        {"selector 2", 2, 100 + 0x7FFF},
        {"selector 3, above the count", 3, 105},
    };
    for (const Case& c : cases) {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(21), "kx-immediate-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        CPUState cpu = kx_guest_cpu();
        uint32_t entry = 0;
        std::string error;
        ASSERT_TRUE(kx_guest_load_exe(exe, cpu, entry, error)) << error;
        auto parsed = Kestrix::PS1ExeParser::parse_file(exe, error);
        ASSERT_TRUE(parsed) << error;
        dirty_ram_mark_executable_range(parsed->header.load_address(), uint32_t(parsed->text.size()));
        const PSXModImmediateSite s = imm(site, ADDIU(2, 4, 5), 7, {40, 0x7FFF});
        ASSERT_EQ(psx_mod_immediate_set_sites(&s, 1), 1);
        psx_mod_immediate_reset();
        select({{7, c.selector}});
        const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 100000);
        ASSERT_TRUE(run.finished) << c.name << ": " << run.unsupported;
        EXPECT_EQ(psx_read_word(result), c.expected) << c.name;
    }
}

}  // namespace
