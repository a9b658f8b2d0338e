// Widescreen code analyses: the backward constant and camera analyses over
// the interpreter's code window, and the screen-cull cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/interp_ws.h"
#include "exec/ws_sites.h"
#include "support/synthetic_bios.h"

namespace ws_code_sites_test {
namespace {

enum : uint32_t { R0 = 0, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, S0 = 16 };

constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (uint32_t(imm) & 0xFFFFu);
}
constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) { return (rs << 21) | (rt << 16) | (rd << 11) | fn; }
constexpr uint32_t LUI(uint32_t t, uint32_t imm) { return I(0x0F, 0, t, int32_t(imm)); }
constexpr uint32_t ADDIU(uint32_t t, uint32_t s, int32_t imm) { return I(0x09, s, t, imm); }
constexpr uint32_t ORI(uint32_t t, uint32_t s, uint32_t imm) { return I(0x0D, s, t, int32_t(imm)); }
constexpr uint32_t LH(uint32_t t, uint32_t b, int32_t off) { return I(0x21, b, t, off); }
constexpr uint32_t LHU(uint32_t t, uint32_t b, int32_t off) { return I(0x25, b, t, off); }
constexpr uint32_t LW(uint32_t t, uint32_t b, int32_t off) { return I(0x23, b, t, off); }
constexpr uint32_t ADDU(uint32_t d, uint32_t s, uint32_t t) { return R(0x21, s, t, d); }
constexpr uint32_t SUBU(uint32_t d, uint32_t s, uint32_t t) { return R(0x23, s, t, d); }
constexpr uint32_t OR(uint32_t d, uint32_t s, uint32_t t) { return R(0x25, s, t, d); }
constexpr uint32_t BEQ(uint32_t s, uint32_t t, int32_t off) { return I(4, s, t, off); }
constexpr uint32_t BNE(uint32_t s, uint32_t t, int32_t off) { return I(5, s, t, off); }
constexpr uint32_t J(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t JAL(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t JALR(uint32_t s) { return R(9, s, 0, 31); }
constexpr uint32_t NOP = 0;
constexpr uint32_t USE = R(0x18, T0, T1, 0);  // the MULT whose operand is asked about

// Each window starts with a word at index 0 that the walk never reaches
// (low 0) and ends with the instruction the question is asked before.
struct Case {
    const char* name;
    std::vector<uint32_t> window;
    uint32_t reg, depth;
    bool ok;
    uint32_t value;  // for the constant analysis
};

void load_window(const std::vector<uint32_t>& words) {
    ASSERT_LE(words.size(), kInterpWsWindowWords);
    std::memcpy(g_interp_ws_window, words.data(), words.size() * 4);
}

TEST(WsCodeSites, ConstantAnalysis) {
    const Case cases[] = {
        {"LUI then ORI", {NOP, LUI(T0, 0x6666), ORI(T0, T0, 0x6667), USE}, T0, 4, true, 0x66666667u},
        {"LUI then ADDIU (sign-extended)", {NOP, LUI(T0, 0x1234), ADDIU(T0, T0, -1), USE}, T0, 4, true, 0x1233FFFFu},
        {"other writes are skipped", {NOP, LUI(T0, 0x1234), ADDIU(T1, T1, 7), LW(T2, T3, 0), USE}, T0, 4, true,
         0x12340000u},
        {"ADDU with r0 first", {NOP, LUI(T1, 0x1234), ADDU(T0, R0, T1), USE}, T0, 4, true, 0x12340000u},
        {"OR with r0 second", {NOP, LUI(T1, 0x1234), OR(T0, T1, R0), USE}, T0, 4, true, 0x12340000u},
        {"ADDU of two registers", {NOP, LUI(T1, 0x1234), ADDU(T0, T1, T2), USE}, T0, 4, false, 0},
        {"a load is no constant", {NOP, LW(T0, T1, 0), USE}, T0, 4, false, 0},
        {"ADDIU of an unknown register", {NOP, ADDIU(T0, T1, 5), USE}, T0, 4, false, 0},
        {"register 0", {NOP, USE}, R0, 4, true, 0},
        {"depth 0", {NOP, LUI(T0, 1), USE}, T0, 0, false, 0},
        {"three steps within depth 4", {NOP, LUI(T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), USE},
         T0, 4, true, 0x10003u},
        {"depth runs out", {NOP, LUI(T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), USE},
         T0, 4, false, 0},
        {"reaching low", {LUI(T0, 1), USE}, T0, 4, false, 0},
        {"JAL keeps s0", {NOP, LUI(S0, 2), JAL(0x80010000u), NOP, USE}, S0, 4, true, 0x20000u},
        {"JAL ends t0", {NOP, LUI(T0, 2), JAL(0x80010000u), NOP, USE}, T0, 4, false, 0},
        {"JALR ends t0", {NOP, LUI(T0, 2), JALR(T3), NOP, USE}, T0, 4, false, 0},
        {"J with one branch into the next instruction",
         {NOP, LUI(T0, 0x1111), BEQ(A0, R0, 3), NOP, J(0x80010000u), LUI(T0, 0x2222), NOP, USE}, T0, 4, true,
         0x11110000u},
        {"J with two branches into the next instruction",
         {NOP, LUI(T0, 0x1111), BNE(A1, R0, 5), NOP, BEQ(A0, R0, 3), NOP, J(0x80010000u), LUI(T0, 0x2222), NOP, USE},
         T0, 4, false, 0},
        {"J with no branch into the next instruction",
         {NOP, LUI(T0, 0x1111), BEQ(A0, R0, 7), NOP, J(0x80010000u), LUI(T0, 0x2222), NOP, USE}, T0, 4, false, 0},
    };
    for (const Case& c : cases) {
        load_window(c.window);
        uint32_t v = 0xDEADBEEFu;
        const uint32_t index = uint32_t(c.window.size() - 1);
        EXPECT_EQ(psx_ws_bd_constant(index, 0, c.reg, c.depth, &v) != 0, c.ok) << c.name;
        if (c.ok) { EXPECT_EQ(v, c.value) << c.name; }
    }
}

TEST(WsCodeSites, CameraAnalysis) {
    const uint32_t base = LUI(T1, 0x1F80);
    const Case cases[] = {
        {"LH from the camera half", {NOP, base, LH(T0, T1, 0x176), USE}, T0, 8, true, 0},
        {"LHU from the camera half", {NOP, base, LHU(T0, T1, 0x176), USE}, T0, 8, true, 0},
        {"LH from another half", {NOP, base, LH(T0, T1, 0x174), USE}, T0, 8, false, 0},
        {"LH through a constant built with ORI", {NOP, LUI(T1, 0x1F80), ORI(T1, T1, 0x100), LH(T0, T1, 0x76), USE}, T0,
         8, true, 0},
        {"a word load follows its base", {NOP, base, LH(T3, T1, 0x176), LW(T0, T3, 0), USE}, T0, 8, true, 0},
        {"a load with base r0", {NOP, LW(T0, R0, 0x176), USE}, T0, 8, false, 0},
        {"ADDU tries rt", {NOP, base, LH(T4, T1, 0x176), ADDU(T0, T2, T4), USE}, T0, 8, true, 0},
        {"SUBU takes rs", {NOP, base, LH(T4, T1, 0x176), SUBU(T0, T4, T2), USE}, T0, 8, true, 0},
        {"SUBU does not try rt", {NOP, base, LH(T4, T1, 0x176), SUBU(T0, T2, T4), USE}, T0, 8, false, 0},
        {"OR with r0", {NOP, base, LH(T4, T1, 0x176), OR(T0, R0, T4), USE}, T0, 8, true, 0},
        {"OR of two registers", {NOP, base, LH(T4, T1, 0x176), OR(T0, T2, T4), USE}, T0, 8, false, 0},
        {"anything else", {NOP, base, LH(T4, T1, 0x176), ADDIU(T0, T4, 1), USE}, T0, 8, false, 0},
        {"JAL keeps s0", {NOP, base, LH(S0, T1, 0x176), JAL(0x80010000u), NOP, USE}, S0, 8, true, 0},
        {"JAL ends t0", {NOP, base, LH(T0, T1, 0x176), JAL(0x80010000u), NOP, USE}, T0, 8, false, 0},
        {"J with one branch", {NOP, base, LH(T0, T1, 0x176), BEQ(A0, R0, 3), NOP, J(0x80010000u), NOP, NOP, USE}, T0,
         8, true, 0},
        {"J with two branches",
         {NOP, base, LH(T0, T1, 0x176), BNE(A1, R0, 5), NOP, BEQ(A0, R0, 3), NOP, J(0x80010000u), NOP, NOP, USE}, T0,
         8, false, 0},
        {"depth runs out", {NOP, base, LH(T0, T1, 0x176), ADDU(T0, T0, R0), ADDU(T0, T0, R0), USE}, T0, 2, false, 0},
        {"within depth", {NOP, base, LH(T0, T1, 0x176), ADDU(T0, T0, R0), ADDU(T0, T0, R0), USE}, T0, 3, true, 0},
        {"register 0", {NOP, USE}, R0, 8, false, 0},
    };
    for (const Case& c : cases) {
        load_window(c.window);
        const uint32_t index = uint32_t(c.window.size() - 1);
        EXPECT_EQ(psx_ws_bd_camera(index, 0, c.reg, c.depth) != 0, c.ok) << c.name;
    }
}

TEST(WsCodeSites, CullSiteAnswersFromItsCacheUntilCodeChanges) {
    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(9), "kx-ws-cull-bios");
    psx_mod_set_main_ram_8mb(0);
    ASSERT_EQ(memory_init(bios.c_str()), 0);
    const uint32_t pc = 0x80040100u;
    psx_write_word(pc, NOP);
    const uint64_t n = ws_cull_site_analyses();
    EXPECT_EQ(ws_cull_site(pc), 0);  // no screen-cull detector lists widths yet
    EXPECT_EQ(ws_cull_site_analyses(), n + 1);
    EXPECT_EQ(ws_cull_site(pc), 0);
    EXPECT_EQ(ws_cull_site_analyses(), n + 1);  // cached

    dirty_ram_mark_executable_range(0x80050000u, 4);  // a new code generation
    ws_cull_site(pc);
    EXPECT_EQ(ws_cull_site_analyses(), n + 2);
    ws_cull_site(pc);
    EXPECT_EQ(ws_cull_site_analyses(), n + 2);

    psx_write_word(pc, LUI(T0, 1));  // another word at the pc
    ws_cull_site(pc);
    EXPECT_EQ(ws_cull_site_analyses(), n + 3);

    ws_cull_site(pc + 0x8000);  // the same entry, another pc
    EXPECT_EQ(ws_cull_site_analyses(), n + 4);
    ws_cull_site(pc);
    EXPECT_EQ(ws_cull_site_analyses(), n + 5);

    EXPECT_EQ(ws_clip_edge_load(pc, 320), 320u);
}

}  // namespace
}  // namespace ws_code_sites_test
