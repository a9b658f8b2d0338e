// Widescreen culling sites: list storage, the widening helpers at a zero and
// a 53-pixel margin, the interpreter's per-instruction rules in their order,
// and the automatic screen-cull detector.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_gpu.h"
#include "exec/interp_ws.h"
#include "exec/ws_sites.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"
#include "gpu_test_util.h"

namespace ws_cull_sites_test {
namespace {

enum : uint32_t { R0 = 0, T0 = 8, T1 = 9, T2 = 10 };
constexpr uint32_t kPc = 0x80030000u;

constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
  return (op << 26) | (rs << 21) | (rt << 16) | (uint32_t(imm) & 0xFFFFu);
}
constexpr uint32_t R(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd) {
  return (rs << 21) | (rt << 16) | (rd << 11) | fn;
}
constexpr uint32_t SUBU(uint32_t d, uint32_t s, uint32_t t) { return R(0x23, s, t, d); }
constexpr uint32_t ADDU(uint32_t d, uint32_t s, uint32_t t) { return R(0x21, s, t, d); }
constexpr uint32_t SLT(uint32_t d, uint32_t s, uint32_t t) { return R(0x2A, s, t, d); }
constexpr uint32_t SLTU(uint32_t d, uint32_t s, uint32_t t) { return R(0x2B, s, t, d); }
constexpr uint32_t SLTI(uint32_t t, uint32_t s, int32_t imm) { return I(10, s, t, imm); }
constexpr uint32_t SLTIU(uint32_t t, uint32_t s, int32_t imm) { return I(11, s, t, imm); }
constexpr uint32_t BLTZ(uint32_t s) { return I(1, s, 0, 4); }
constexpr uint32_t BGEZ(uint32_t s) { return I(1, s, 1, 4); }
constexpr uint32_t NOP = 0;

void clear_lists() {
  gpu_ws_set_cull_screen_x_sites(nullptr, 0);
  gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
  gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
  gpu_ws_set_negsub_cull_sites(nullptr, 0);
  gpu_ws_set_vxrange_cull_sites(nullptr, 0);
  gpu_ws_set_depth_cull_sites(nullptr, 0);
  gpu_ws_set_plane_nx_sites(nullptr, 0);
  gpu_ws_set_xclip_load_sites(nullptr, 0);
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
  gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 320);
  gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_packed_x_sites(nullptr, nullptr, 0);
  gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
  gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
  gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
  gpu_ws_set_auto_hooks(0, 0);
  const uint32_t w[] = {320, 321}, h[] = {224, 241};
  gpu_ws_set_cull_imms(w, 2, h, 2);
}

// A 320-pixel picture, target 16:9, widescreen off: the margin is whatever
// the override says.
class WsCullSites : public GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    g_ws = WsPolicyState{};
    g_gpu.hres1 = 1;
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    gpu_ws_configure(16, 9, 0, 0, 0);
    clear_lists();
  }
  void TearDown() override {
    clear_lists();
    g_ws = WsPolicyState{};
    GpuTest::TearDown();
  }
};

TEST_F(WsCullSites, SortedListsCapDeduplicateAndMaskSegments) {
  std::vector<uint32_t> sites;
  for (uint32_t i = 0; i < 300; ++i) sites.push_back(kPc + 4 * (300 - i));  // descending
  testing::internal::CaptureStderr();
  gpu_ws_set_cull_screen_x_sites(sites.data(), int(sites.size()));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
            "vanilla in interpreted code\n");
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(sites[0]));
  EXPECT_TRUE(psx_ws_is_cull_screen_x_site(sites[255]));
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(sites[256])) << "past the cap in configuration order";
  EXPECT_FALSE(psx_ws_is_cull_screen_x_site(sites[299]));

  const uint32_t dup[] = {kPc, kPc, 0xA0030000u + 8, kPc + 8};
  gpu_ws_set_depth_cull_sites(dup, 4);
  EXPECT_TRUE(psx_ws_is_cull_depth_site(0xA0030000u)) << "KSEG1 twin of a KSEG0 site";
  EXPECT_TRUE(psx_ws_is_cull_depth_site(0x00030008u)) << "KUSEG view";
  EXPECT_FALSE(psx_ws_is_cull_depth_site(kPc + 4));
  EXPECT_TRUE(psx_ws_sites_active());

  // Record lists need the expected word as well.
  const uint32_t a[] = {kPc}, e[] = {SLTU(T0, T1, T2)};
  gpu_ws_set_packed_x_sites(a, e, 1);
  uint32_t out = 9;
  EXPECT_EQ(psx_ws_cull_packed_x_site(0xA0030000u, SLTU(T0, T1, T2), 1, 2, &out), 1);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(psx_ws_cull_packed_x_site(kPc, SLTU(T0, T2, T1), 1, 2, &out), 0) << "the code changed";
  clear_lists();
  EXPECT_FALSE(psx_ws_sites_active());
}

TEST_F(WsCullSites, ProgrammingErrorsEndTheProcess) {
  std::vector<uint32_t> many(300, kPc);
  EXPECT_EXIT(gpu_ws_set_masked_reject_sites(many.data(), many.data(), many.data(), 300),
              testing::ExitedWithCode(1), "kestrix: invalid masked reject site count 300");
  const uint32_t addr[] = {kPc + 2}, blez[] = {I(6, T1, 0, 4)}, beq[] = {I(4, T1, T2, 4)};
  EXPECT_EXIT(psx_mod_set_native_wide_nclip_zero_sites(addr, blez, 1), testing::ExitedWithCode(1), "NCLIP");
  const uint32_t aligned[] = {kPc};
  EXPECT_EXIT(psx_mod_set_native_wide_nclip_sites(aligned, beq, 1), testing::ExitedWithCode(1), "NCLIP");
  EXPECT_EXIT(psx_mod_set_native_wide_nclip_previous_site(kPc, blez[0]), testing::ExitedWithCode(1), "NCLIP");
}

TEST_F(WsCullSites, HelpersAtZeroAndWideMargins) {
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t at0, at53;
  };
  const auto s16 = [](int32_t v) { return uint32_t(v) & 0xFFFF; };
  const Case cases[] = {
      {"bltz -1", [] { return uint32_t(psx_ws_cull_bltz(uint32_t(-1))); }, 1, 0},
      {"bltz -54", [] { return uint32_t(psx_ws_cull_bltz(uint32_t(-54))); }, 1, 1},
      {"bgez -1", [] { return uint32_t(psx_ws_cull_bgez(uint32_t(-1))); }, 0, 1},
      {"bltz_hi -1 << 16", [] { return uint32_t(psx_ws_cull_bltz_hi(uint32_t(-65536))); }, 1, 0},
      {"slti 330 < 320", [] { return uint32_t(psx_ws_cull_slti(330, 320)); }, 0, 1},
      {"slti_lower -10 < 0", [] { return uint32_t(psx_ws_cull_slti_lower(uint32_t(-10), 0)); }, 1, 0},
      {"sltiu -10", [=] { return uint32_t(psx_ws_cull_sltiu(s16(-10), 320)); }, 0, 1},
      {"sltu_band -10", [=] { return uint32_t(psx_ws_cull_sltu_band(s16(-10), 320)); }, 0, 1},
      {"sltu_band far left", [=] { return uint32_t(psx_ws_cull_sltu_band(s16(-213), 320)); }, 0, 0},
      {"vxrange -10", [=] { return uint32_t(psx_ws_cull_vxrange(s16(-10), 320)); }, 0, 1},
      {"lui_hi 0", [=] { return psx_ws_cull_lui_hi(0); }, 0, 0},
      {"lui_hi 320", [=] { return psx_ws_cull_lui_hi(320); }, 320u << 16, 373u << 16},
      {"lui_hi -1", [=] { return psx_ws_cull_lui_hi(0xFFFF); }, 0xFFFF0000u, uint32_t(-54) << 16},
      {"screen_x_bound -5", [] { return psx_ws_screen_x_bound(uint32_t(-5)); }, uint32_t(-5), uint32_t(-58)},
      {"screen_x_bound 0", [] { return psx_ws_screen_x_bound(0); }, 0, 0},
      {"screen_x_bound 10", [] { return psx_ws_screen_x_bound(10); }, 10, 63},
      {"player_x_bound 100", [] { return psx_ws_player_x_bound(100); }, 100, 133},
      {"xclip_bound", [] { return psx_ws_xclip_bound(7); }, 7, 0x7FFFFFFFu},
      {"clip edge 0", [] { return psx_ws_clip_edge_x(0, 320); }, 0, uint32_t(-53)},
      {"clip edge w", [] { return psx_ws_clip_edge_x(320, 320); }, 320, 373},
      {"clip edge inside", [] { return psx_ws_clip_edge_x(100, 320); }, 100, 100},
      {"depth_bound 1000", [] { return psx_ws_depth_bound(1000); }, 1000, 1333},
      {"depth_bound -1000", [] { return psx_ws_depth_bound(uint32_t(-1000)); }, uint32_t(-1000), uint32_t(-1333)},
      {"plane_nx 1000", [] { return psx_ws_plane_nx(1000); }, 1000, 750},
      {"cull_scale 100 of 160", [] { return uint32_t(psx_ws_cull_scale(100, 160)); }, 100, 133},
      {"masked_reject", [] { return uint32_t(psx_ws_masked_reject(0x10, 0x01)); }, 1, 0},
      {"cull_keep_result", [] { return psx_ws_cull_keep_result(0, 1); }, 0, 1},
      {"sxy_and inside", [] { return psx_ws_cull_sxy_and(0xFFFFFFFFu, 0xFFF6u); }, 0xFFF6u, 0x7FF6u},
      {"sxy_and far left", [] { return psx_ws_cull_sxy_and(0xFFFFFFFFu, 0xFF00u); }, 0xFF00u, 0xFF00u},
      {"local viewport width", [] { return psx_ws_local_viewport_width(160); }, 160, 160},
  };
  for (int margin : {0, 53}) {
    gpu_ws_set_margin_override(margin);
    ASSERT_EQ(psx_ws_x_margin(), margin);
    for (const Case& c : cases)
      EXPECT_EQ(c.call(), margin ? c.at53 : c.at0) << c.name << " at margin " << margin;
  }
}

// One row per opcode and list; a row naming two lists shows which wins.
TEST_F(WsCullSites, InterpreterRulesInOrder) {
  enum Kind { kAlu, kBranch, kLoad };
  struct Row {
    const char* name;
    std::function<void()> lists;
    Kind kind;
    uint32_t word, rs, rt, plain, widened;
  };
  const uint32_t pc[] = {kPc};
  const auto sorted = [&](void (*set)(const uint32_t*, int)) { return [=] { set(pc, 1); }; };
  const auto record = [&](void (*set)(const uint32_t*, const uint32_t*, int), uint32_t word) {
    return [=] {
      const uint32_t w[] = {word};
      set(pc, w, 1);
    };
  };
  const int32_t one[] = {1}, rt_operand[] = {1}, half[] = {160};
  const Row rows[] = {
      {"SUBU negsub", sorted(gpu_ws_set_negsub_cull_sites), kAlu, SUBU(T0, R0, T2), 0, 10, uint32_t(-10),
       uint32_t(-63)},
      {"SLT keep", [&] { const uint32_t w[] = {SLT(T0, T1, T2)}; gpu_ws_set_cull_keep_sites(pc, w, one, 1); }, kAlu,
       SLT(T0, T1, T2), 5, 1, 0, 1},
      {"SLTU packed X", record(gpu_ws_set_packed_x_sites, SLTU(T0, T1, T2)), kAlu, SLTU(T0, T1, T2),
       uint32_t(-10) << 16, 320u << 16, 0, 1},
      {"SLTU packed X, bound with a low halfword", record(gpu_ws_set_packed_x_sites, SLTU(T0, T1, T2)), kAlu,
       SLTU(T0, T1, T2), uint32_t(-10) << 16, 320u << 16 | 1, 0, 0},
      {"SLTU scale", [&] {
         const uint32_t w[] = {SLTU(T0, T1, T2)};
         gpu_ws_set_cull_scale_sites(pc, w, rt_operand, half, 1);
       }, kAlu, SLTU(T0, T1, T2), 120, 100, 0, 1},
      {"SLTU screen X", sorted(gpu_ws_set_cull_screen_x_sites), kAlu, SLTU(T0, T1, T2), 0xFFF6, 320, 0, 1},
      {"ADDIU bias", [&] { gpu_ws_set_explicit_cull_sites(pc, 1, nullptr, 0, nullptr, 0); }, kAlu,
       I(9, T1, T0, 5), 10, 0, 15, 68},
      {"ADDIU bias lower before bias", [&] {
         gpu_ws_set_explicit_cull_sites(pc, 1, nullptr, 0, nullptr, 0);
         gpu_ws_set_bias_lower_cull_sites(pc, 1);
       }, kAlu, I(9, T1, T0, 5), 10, 0, 15, uint32_t(-38)},
      {"ADDIU signed X bound", record(gpu_ws_set_signed_x_bound_sites, I(9, R0, T0, 320)), kAlu,
       I(9, R0, T0, 320), 0, 0, 320, 373},
      {"ORI signed X bound", record(gpu_ws_set_signed_x_bound_sites, I(13, R0, T0, 320)), kAlu,
       I(13, R0, T0, 320), 0, 0, 320, 373},
      {"LUI signed X bound", record(gpu_ws_set_signed_x_bound_sites, I(15, R0, T0, 100)), kAlu,
       I(15, R0, T0, 100), 0, 0, 100u << 16, uint32_t(int64_t(426) * (100 << 16) / 320)},
      {"LUI screen X", sorted(gpu_ws_set_cull_screen_x_sites), kAlu, I(15, R0, T0, 320), 0, 0, 320u << 16,
       373u << 16},
      {"SLTI depth", sorted(gpu_ws_set_depth_cull_sites), kAlu, SLTI(T0, T1, 1000), 1200, 0, 0, 1},
      {"SLTI 0 on the screen X list", sorted(gpu_ws_set_cull_screen_x_sites), kAlu, SLTI(T0, T1, 0),
       uint32_t(-65536), 0, 1, 0},
      {"SLTI lower before SLTI", [&] {
         gpu_ws_set_slti_lower_cull_sites(pc, 1);
         gpu_ws_set_explicit_cull_sites(nullptr, 0, pc, 1, nullptr, 0);
       }, kAlu, SLTI(T0, T1, 0), uint32_t(-10), 0, 1, 0},
      {"SLTI", [&] { gpu_ws_set_explicit_cull_sites(nullptr, 0, pc, 1, nullptr, 0); }, kAlu, SLTI(T0, T1, 320),
       330, 0, 0, 1},
      {"SLTIU depth before vertex X range", [&] {
         gpu_ws_set_depth_cull_sites(pc, 1);
         gpu_ws_set_vxrange_cull_sites(pc, 1);
       }, kAlu, SLTIU(T0, T1, 1000), 1200, 0, 0, 1},
      {"SLTIU vertex X range", sorted(gpu_ws_set_vxrange_cull_sites), kAlu, SLTIU(T0, T1, 320), 0xFFF6, 0, 0, 1},
      {"SLTIU range", [&] { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, pc, 1); }, kAlu,
       SLTIU(T0, T1, 320), 330, 0, 0, 1},
      {"SLTIU screen X", sorted(gpu_ws_set_cull_screen_x_sites), kAlu, SLTIU(T0, T1, 320), 0xFFF6, 0, 0, 1},
      {"BLTZ", [&] { gpu_ws_set_branch_cull_sites(pc, 1, nullptr, 0, nullptr, 0); }, kBranch, BLTZ(T1),
       uint32_t(-10), 0, 1, 0},
      {"BLTZ screen X", sorted(gpu_ws_set_cull_screen_x_sites), kBranch, BLTZ(T1), uint32_t(-65536), 0, 1, 0},
      {"BGEZ", [&] { gpu_ws_set_branch_cull_sites(nullptr, 0, pc, 1, nullptr, 0); }, kBranch, BGEZ(T1),
       uint32_t(-10), 0, 0, 1},
      {"BEQ keep", [&] { gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, pc, 1); }, kBranch,
       I(4, T1, T2, 4), 3, 3, 1, 0},
      {"BNE masked reject", [&] {
         const uint32_t w[] = {I(5, T1, R0, 4)}, m[] = {1};
         gpu_ws_set_masked_reject_sites(pc, w, m, 1);
       }, kBranch, I(5, T1, R0, 4), 2, 0, 1, 0},
      {"LW plane normal X", sorted(gpu_ws_set_plane_nx_sites), kLoad, I(35, T1, T0, 0), 0, 0, 1000, 750},
      {"LW X-clip", sorted(gpu_ws_set_xclip_load_sites), kLoad, I(35, T1, T0, 0), 0, 0, 7, 0x7FFFFFFFu},
      {"LW clip edge", [&] { gpu_ws_set_clip_edge_x_load_sites(pc, 1, 320); }, kLoad, I(35, T1, T0, 0), 0, 0, 0,
       uint32_t(-53)},
      {"LHU clip edge at width 384", [&] { gpu_ws_set_clip_edge_x_load_sites(pc, 1, 384); }, kLoad,
       I(37, T1, T0, 0), 0, 0, 384, 437},
  };
  for (int margin : {0, 53}) {
    for (const Row& r : rows) {
      clear_lists();
      r.lists();
      gpu_ws_set_margin_override(margin);
      CPUState cpu{};
      cpu.gpr[T1] = r.rs;
      cpu.gpr[T2] = r.rt;
      uint32_t got = 0;
      switch (r.kind) {
        case kAlu: got = interp_ws_alu(&cpu, kPc, r.word, r.plain); break;
        case kBranch: got = uint32_t(interp_ws_branch(&cpu, kPc, r.word, int(r.plain))); break;
        case kLoad: got = interp_ws_load(kPc, r.word, r.plain); break;
      }
      EXPECT_EQ(got, margin ? r.widened : r.plain) << r.name << " at margin " << margin;
      EXPECT_EQ(interp_ws_alu(&cpu, kPc + 4, r.word, r.plain) == r.plain || r.kind != kAlu, true)
          << r.name << ": another pc is not a site";
    }
  }
}

uint32_t s_code[16];
uint32_t fold_reader(uint32_t address) { return s_code[(address & 0x3F) / 4]; }

TEST_F(WsCullSites, SxyVertexRegisterNeedsTheWholeFold) {
  constexpr uint32_t kBase = 0x00030000u;
  const uint32_t ands[] = {R(0x24, T0, 11, T0), R(0x24, T0, 12, T0), R(0x24, T0, 13, T0)};
  const int32_t counts[] = {3};
  const uint32_t addrs[] = {kBase, kBase + 4, kBase + 8}, regs[] = {11, 12, 13};
  const uint32_t fold[] = {kBase + 12}, fold_word[] = {I(4, T0, R0, 6)};
  gpu_ws_set_sxy_cull_sites(counts, addrs, ands, regs, fold, fold_word, 1);
  ASSERT_TRUE(psx_ws_sxy_cull_sites_exist());
  for (int i = 0; i < 3; ++i) s_code[i] = ands[i];
  s_code[3] = fold_word[0];
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80030004u, ands[1], fold_reader), 12u);
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80030004u, ands[0], fold_reader), 0u) << "another word";
  s_code[2] = NOP;
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80030004u, ands[1], fold_reader), 0u) << "another AND was patched";
  s_code[2] = ands[2];
  s_code[3] = NOP;
  EXPECT_EQ(psx_ws_sxy_cull_vertex_reg(0x80030004u, ands[1], fold_reader), 0u) << "the branch was patched";
}

TEST_F(WsCullSites, AutomaticScreenCullDetection) {
  const uint32_t a = T1, b = T2, t = 11, u = 12, v = 13;
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t index;
    bool function, bltz;
  };
  const Case cases[] = {
      {"ADDU, BLTZ, SUBU three words later, SLTIU 320",
       {SLTIU(v, u, 224), ADDU(t, a, b), BLTZ(t), NOP, NOP, SUBU(u, a, b), SLTIU(v, u, 320)}, 2, true, true},
      {"SLTI with a width in the delay slot", {SLTI(v, u, 240 + 1), BLTZ(t), SLTI(v, t, 321)}, 1, true, true},
      {"no height compare", {ADDU(t, a, b), BLTZ(t), NOP, SUBU(u, a, b), SLTIU(v, u, 320)}, 1, false, true},
      {"SUBU of other registers", {SLTIU(v, u, 224), ADDU(t, a, b), BLTZ(t), SUBU(u, b, a), SLTIU(v, u, 320)}, 2,
       true, false},
      {"the SLTIU too far after the SUBU",
       {SLTIU(v, u, 224), ADDU(t, a, b), BLTZ(t), SUBU(u, a, b), NOP, NOP, SLTIU(v, u, 320)}, 2, true, false},
      {"BGEZ is no left-edge test", {SLTIU(v, u, 224), BGEZ(t), SLTI(v, t, 320)}, 1, true, false},
      {"index outside", {SLTIU(v, u, 224), BLTZ(t), SLTI(v, t, 320)}, 3, true, false},
  };
  for (const Case& c : cases) {
    const uint32_t n = uint32_t(c.words.size());
    EXPECT_EQ(psx_ws_func_has_screen_cull(c.words.data(), n) != 0, c.function) << c.name;
    EXPECT_EQ(psx_ws_cull_bltz_at(c.words.data(), n, c.index) != 0, c.bltz) << c.name;
  }
  gpu_ws_set_cull_imms(nullptr, 0, nullptr, 0);
  EXPECT_EQ(psx_ws_func_has_screen_cull(cases[0].words.data(), 7), 0) << "no immediates configured";
  EXPECT_EQ(psx_ws_cull_bltz_at(cases[0].words.data(), 7, 2), 0);
}

}  // namespace
}  // namespace ws_cull_sites_test
