// Widescreen culling sites: the lists of guest instructions whose screen
// tests are widened in interpreted code, the widening helpers that compiled
// code reaches through the overlay callback table, and the automatic
// screen-cull detector. Emulation thread only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "exec/abi/psx_mod_gpu.h"
#include "exec/gte_nclip.h"
#include "exec/interpreter.h"
#include "exec/ws_sites.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"

namespace {

constexpr int kSiteCap = 256;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

inline uint32_t phys(uint32_t a) { return a & kPhysMask; }
inline int32_t sext16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFF; }

struct SortedList {
  uint32_t pcs[kSiteCap];
  int count;
  WsSiteFilter filter;

  void index() {
    filter.clear();
    for (int i = 0; i < count; ++i) filter.add(pcs[i]);
  }
  bool has(uint32_t pc) const {
    if (!filter.maybe(pc)) return false;
    const uint32_t p = phys(pc);
    const uint32_t* it = std::lower_bound(pcs, pcs + count, p);
    return it != pcs + count && *it == p;
  }
};

// The plain address lists, in the order of their configuration keys.
enum ListId {
  kScreenX, kBias, kSlti, kRange, kBiasLower, kSltiLower, kNegsub, kVxrange, kDepth, kPlaneNx, kXclipLoad,
  kBltz, kBgez, kBranchKeep, kClipEdge, kListCount
};
SortedList s_lists[kListCount];

struct MaskedReject {
  uint32_t address, expected, mask;
};
struct PackedX {
  uint32_t address, expected;
};
struct CullKeep {
  uint32_t address, expected, result;
};
struct CullScale {
  uint32_t address, expected;
  int32_t operand, half_extent;
};
struct SxySite {
  int32_t count;
  uint32_t consumers[4], words[4], regs[4];
  uint32_t fold, fold_word;
};
struct NclipZero {
  uint32_t address, word;
};
struct NclipSite {
  uint32_t address, word;
  int32_t previous;
};

uint32_t address_of(uint32_t a) { return a; }
template <typename T>
uint32_t address_of(const T& r) {
  return r.address;
}

template <typename T, int N>
struct Records {
  T items[N];
  int count;
  WsSiteFilter filter;

  void index() {
    filter.clear();
    for (int i = 0; i < count; ++i) filter.add(address_of(items[i]));
  }
};
Records<MaskedReject, kSiteCap> s_masked;
Records<PackedX, kSiteCap> s_packed;
Records<CullKeep, kSiteCap> s_keep;
Records<CullScale, kSiteCap> s_scale;
Records<SxySite, 64> s_sxy;
Records<PackedX, 64> s_signed_bound;
Records<uint32_t, 16> s_viewport_width;
Records<NclipZero, kSiteCap> s_nclip_zero;
Records<NclipSite, kSiteCap> s_nclip;
uint64_t s_nclip_rescues;

uint32_t s_w_imms[8] = {320, 321};
int s_w_count = 2;
uint32_t s_h_imms[8] = {224, 241};
int s_h_count = 2;
int s_auto_screen_x, s_auto_backdrop;
int s_clip_edge_width = 320;

template <typename T, int N, typename Match>
const T* find(const Records<T, N>& r, uint32_t pc, Match match) {
  if (!r.filter.maybe(pc)) return nullptr;
  for (int i = 0; i < r.count; ++i)
    if (match(r.items[i])) return &r.items[i];
  return nullptr;
}

template <typename T>
bool at(const T& rec, uint32_t pc, uint32_t word) {
  return rec.address == phys(pc) && rec.expected == word;
}

void store_sorted(ListId id, const char* key, const uint32_t* pcs, int n) {
  if (n < 0 || !pcs) n = 0;
  if (n > kSiteCap) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                 "interpreted code\n",
                 key, n, kSiteCap);
    n = kSiteCap;
  }
  SortedList& l = s_lists[id];
  for (int i = 0; i < n; ++i) l.pcs[i] = phys(pcs[i]);
  std::sort(l.pcs, l.pcs + n);
  l.count = int(std::unique(l.pcs, l.pcs + n) - l.pcs);
  l.index();
}

int clamp_count(int n, int cap) { return std::clamp(n, 0, cap); }

[[noreturn]] void plugin_fault(const char* what) {
  std::fprintf(stderr, "kestrix: invalid native-wide NCLIP sites: %s\n", what);
  std::exit(1);
}

bool is_width_imm(uint32_t imm) { return std::find(s_w_imms, s_w_imms + s_w_count, imm) != s_w_imms + s_w_count; }
bool is_height_imm(uint32_t imm) { return std::find(s_h_imms, s_h_imms + s_h_count, imm) != s_h_imms + s_h_count; }
bool is_slti_or_sltiu(uint32_t w) { return (w >> 26) == 10 || (w >> 26) == 11; }
bool compares_width(uint32_t w) { return is_slti_or_sltiu(w) && is_width_imm(zext16(w)); }

}  // namespace

// --- Setters -----------------------------------------------------------------------
// Each one that changes whether any site is set tells the interpreter, whose
// loops read that only as last settled.

void gpu_ws_set_cull_screen_x_sites(const uint32_t* sites, int count) {
  store_sorted(kScreenX, "screen_x_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_count, const uint32_t* slti, int slti_count,
                                    const uint32_t* range, int range_count) {
  store_sorted(kBias, "bias_sites", bias, bias_count);
  store_sorted(kSlti, "slti_sites", slti, slti_count);
  store_sorted(kRange, "range_sites", range, range_count);
  interp_refresh_extras();
}
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* sites, int count) {
  SortedList& l = s_lists[kBiasLower];
  l.count = sites ? clamp_count(count, kSiteCap) : 0;
  for (int i = 0; i < l.count; ++i) l.pcs[i] = phys(sites[i]);
  std::sort(l.pcs, l.pcs + l.count);
  l.index();
  interp_refresh_extras();
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count) {
  store_sorted(kSltiLower, "slti_lower_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count) {
  store_sorted(kNegsub, "negsub_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count) {
  store_sorted(kVxrange, "vxrange_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count) {
  store_sorted(kDepth, "depth_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count) {
  store_sorted(kPlaneNx, "plane_nx_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count) {
  store_sorted(kXclipLoad, "xclip_load_sites", sites, count);
  interp_refresh_extras();
}
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_count, const uint32_t* bgez, int bgez_count,
                                  const uint32_t* keep, int keep_count) {
  store_sorted(kBltz, "bltz_sites", bltz, bltz_count);
  store_sorted(kBgez, "bgez_sites", bgez, bgez_count);
  store_sorted(kBranchKeep, "branch_keep_sites", keep, keep_count);
  interp_refresh_extras();
}
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* sites, int count, int edge_width) {
  store_sorted(kClipEdge, "clip_edge_x_load_sites", sites, count);
  s_clip_edge_width = edge_width == 0 ? 320 : edge_width;
  interp_refresh_extras();
}

void gpu_ws_set_masked_reject_sites(const uint32_t* addresses, const uint32_t* expected, const uint32_t* masks,
                                    int count) {
  if (count > kSiteCap) {
    std::fprintf(stderr, "kestrix: invalid masked reject site count %d\n", count);
    std::exit(1);
  }
  s_masked.count = addresses && expected && masks ? clamp_count(count, kSiteCap) : 0;
  for (int i = 0; i < s_masked.count; ++i) s_masked.items[i] = {phys(addresses[i]), expected[i], masks[i]};
  s_masked.index();
  interp_refresh_extras();
}
void gpu_ws_set_packed_x_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  s_packed.count = addresses && expected ? clamp_count(count, kSiteCap) : 0;
  for (int i = 0; i < s_packed.count; ++i) s_packed.items[i] = {phys(addresses[i]), expected[i]};
  s_packed.index();
  interp_refresh_extras();
}
void gpu_ws_set_cull_keep_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* results,
                                int count) {
  s_keep.count = addresses && expected && results ? clamp_count(count, kSiteCap) : 0;
  for (int i = 0; i < s_keep.count; ++i)
    s_keep.items[i] = {phys(addresses[i]), expected[i], results[i] ? 1u : 0u};
  s_keep.index();
  interp_refresh_extras();
}
void gpu_ws_set_cull_scale_sites(const uint32_t* addresses, const uint32_t* expected, const int32_t* operands,
                                 const int32_t* half_extents, int count) {
  s_scale.count = addresses && expected && operands && half_extents ? clamp_count(count, kSiteCap) : 0;
  for (int i = 0; i < s_scale.count; ++i)
    s_scale.items[i] = {phys(addresses[i]), expected[i], operands[i] ? 1 : 0, half_extents[i]};
  s_scale.index();
  interp_refresh_extras();
}
void gpu_ws_set_sxy_cull_sites(const int32_t* vertex_counts, const uint32_t* consumer_addresses,
                               const uint32_t* consumer_expected, const uint32_t* vertex_regs,
                               const uint32_t* fold_addresses, const uint32_t* fold_expected, int count) {
  s_sxy.count = 0;
  s_sxy.filter.clear();
  if (!vertex_counts || !consumer_addresses || !consumer_expected || !vertex_regs || !fold_addresses ||
      !fold_expected) {
    interp_refresh_extras();
    return;
  }
  int flat = 0;
  for (int i = 0; i < clamp_count(count, 64); ++i) {
    const int n = vertex_counts[i];
    if (n == 3 || n == 4) {
      SxySite& s = s_sxy.items[s_sxy.count++];
      s.count = n;
      for (int k = 0; k < n; ++k) {
        s.consumers[k] = phys(consumer_addresses[flat + k]);
        s.words[k] = consumer_expected[flat + k];
        s.regs[k] = vertex_regs[flat + k] & 31;
        s_sxy.filter.add(s.consumers[k]);
      }
      s.fold = phys(fold_addresses[i]);
      s.fold_word = fold_expected[i];
    }
    flat += std::max(n, 0);
  }
  interp_refresh_extras();
}
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* expected, int count) {
  s_signed_bound.count = addresses && expected ? clamp_count(count, 64) : 0;
  for (int i = 0; i < s_signed_bound.count; ++i) s_signed_bound.items[i] = {phys(addresses[i]), expected[i]};
  s_signed_bound.index();
  interp_refresh_extras();
}
void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count) {
  s_viewport_width.count = sites ? clamp_count(count, 16) : 0;
  for (int i = 0; i < s_viewport_width.count; ++i) s_viewport_width.items[i] = phys(sites[i]);
  s_viewport_width.index();
  interp_refresh_extras();
}
void gpu_ws_set_cull_imms(const uint32_t* width_imms, int width_count, const uint32_t* height_imms,
                          int height_count) {
  s_w_count = width_imms ? clamp_count(width_count, 8) : 0;
  std::copy(width_imms, width_imms + s_w_count, s_w_imms);
  s_h_count = height_imms ? clamp_count(height_count, 8) : 0;
  std::copy(height_imms, height_imms + s_h_count, s_h_imms);
}
void gpu_ws_set_auto_hooks(int screen_x, int backdrop) {
  s_auto_screen_x = screen_x ? 1 : 0;
  s_auto_backdrop = backdrop ? 1 : 0;
  interp_refresh_extras();
}
int gpu_ws_auto_backdrop() { return s_auto_backdrop; }

extern "C" {

void psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* words, int count) {
  if (count < 0 || count > kSiteCap) plugin_fault("more than 256 zero sites");
  if (count && (!addresses || !words)) plugin_fault("null zero-site arrays");
  for (int i = 0; i < count; ++i) {
    const uint32_t w = words[i];
    if ((addresses[i] & 3) || (w >> 26) != 6 || ((w >> 16) & 31) != 0 || ((w >> 21) & 31) == 0)
      plugin_fault("a zero site must be a word-aligned BLEZ of a nonzero register");
  }
  s_nclip_zero.count = count;
  for (int i = 0; i < count; ++i) s_nclip_zero.items[i] = {phys(addresses[i]), words[i]};
  s_nclip_zero.index();
  s_nclip_rescues = 0;
  interp_refresh_extras();
}

void psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* words, int count) {
  if (count < 0 || count > kSiteCap) plugin_fault("more than 256 sites");
  if (count && (!addresses || !words)) plugin_fault("null site arrays");
  for (int i = 0; i < count; ++i) {
    const uint32_t w = words[i], op = w >> 26, rt = (w >> 16) & 31;
    const bool regimm = op == 1 && rt <= 1;
    const bool blez_bgtz = (op == 6 || op == 7) && rt == 0;
    if ((addresses[i] & 3) || !(regimm || blez_bgtz)) plugin_fault("a site must be a word-aligned BLTZ, BGEZ, BLEZ or BGTZ");
  }
  s_nclip.count = count;
  for (int i = 0; i < count; ++i) s_nclip.items[i] = {phys(addresses[i]), words[i], 0};
  s_nclip.index();
  s_nclip_rescues = 0;
  interp_refresh_extras();
}

void psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word) {
  for (int i = 0; i < s_nclip.count; ++i) {
    NclipSite& s = s_nclip.items[i];
    if (s.address == phys(address) && s.word == word) {
      s.previous = 1;
      return;
    }
  }
  plugin_fault("the previous-sign site is not a configured site");
}

uint64_t gpu_ws_native_wide_nclip_rescues(void) { return s_nclip_rescues; }

// --- Queries ---------------------------------------------------------------------------

int psx_ws_sites_active(void) {
  for (const SortedList& l : s_lists)
    if (l.count) return 1;
  return s_masked.count || s_packed.count || s_keep.count || s_scale.count || s_sxy.count || s_signed_bound.count ||
         s_viewport_width.count || s_nclip_zero.count || s_nclip.count || s_auto_screen_x || s_auto_backdrop ||
         ws_aspect_sites_set() || ws_backdrop_sites_set();
}

int psx_ws_auto_cull_on(void) { return s_auto_screen_x; }
int psx_ws_is_cull_screen_x_site(uint32_t pc) { return s_lists[kScreenX].has(pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return s_lists[kBias].has(pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return s_lists[kBiasLower].has(pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return s_lists[kSlti].has(pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return s_lists[kSltiLower].has(pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return s_lists[kRange].has(pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return s_lists[kNegsub].has(pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return s_lists[kVxrange].has(pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return s_lists[kDepth].has(pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return s_lists[kPlaneNx].has(pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return s_lists[kXclipLoad].has(pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return s_lists[kBltz].has(pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return s_lists[kBgez].has(pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return s_lists[kBranchKeep].has(pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return s_lists[kClipEdge].has(pc); }
int psx_ws_clip_edge_width(void) { return s_clip_edge_width; }
int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  const uint32_t p = phys(pc);
  return find(s_viewport_width, p, [p](uint32_t a) { return a == p; }) != nullptr;
}
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
  return find(s_signed_bound, pc, [&](const PackedX& r) { return at(r, pc, word); }) != nullptr;
}
int psx_ws_is_cull_w_imm(uint32_t imm) { return s_w_count > 0 && is_width_imm(imm & 0xFFFF); }
int psx_ws_sxy_cull_sites_exist(void) { return s_sxy.count > 0; }

// --- Site evaluators ---------------------------------------------------------------------

int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t value, int taken) {
  if (psx_ws_x_margin() <= 0) return taken;
  const MaskedReject* r = find(s_masked, pc, [&](const MaskedReject& m) { return at(m, pc, word); });
  return r ? (value & r->mask) != 0 : taken;
}

int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out) {
  if (!find(s_packed, pc, [&](const PackedX& r) { return at(r, pc, word); })) return 0;
  const int32_t m = psx_ws_x_margin();
  uint32_t result = rs < rt;
  if (m > 0 && rt >= 1 && rt <= 0x0400FFFFu && zext16(rs) == 0 && zext16(rt) == 0) {
    const int64_t x = int32_t(rs) >> 16, w = int32_t(rt) >> 16;
    result = x + m >= 0 && x + m < w + 2 * int64_t(m);
  }
  if (out) *out = result;
  return 1;
}

int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t vanilla, uint32_t* out) {
  const CullKeep* r = find(s_keep, pc, [&](const CullKeep& k) { return at(k, pc, word); });
  if (!r) return 0;
  if (out) *out = psx_ws_cull_keep_result(vanilla, r->result);
  return 1;
}

int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out) {
  const CullScale* r = find(s_scale, pc, [&](const CullScale& k) { return at(k, pc, word); });
  if (!r) return 0;
  uint32_t a = rs, b = rt;
  uint32_t& operand = r->operand ? b : a;
  operand = uint32_t(psx_ws_cull_scale(int32_t(operand), r->half_extent));
  // SLT compares signed, SLTU unsigned.
  const bool sltu = (word & 63) == 43;
  if (out) *out = sltu ? a < b : int32_t(a) < int32_t(b);
  return 1;
}

uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, PsxWsFoldFn fold) {
  const uint32_t p = phys(pc);
  if (!s_sxy.filter.maybe(p)) return 0;
  for (int i = 0; i < s_sxy.count; ++i) {
    const SxySite& s = s_sxy.items[i];
    int hit = -1;
    for (int k = 0; k < s.count; ++k)
      if (s.consumers[k] == p && s.words[k] == word) hit = k;
    if (hit < 0 || !fold || fold(s.fold) != s.fold_word) continue;
    bool intact = true;
    for (int k = 0; k < s.count && intact; ++k)
      if (k != hit && fold(s.consumers[k]) != s.words[k]) intact = false;
    if (intact) return s.regs[hit];
  }
  return 0;
}

int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t value, int taken) {
  if (!gpu_ws_precise_nclip_set() || psx_ws_x_margin() <= 0) return taken;
  const uint32_t p = phys(pc);
  const int32_t mac0 = int32_t(value);
  if (value == 0 && find(s_nclip_zero, p, [&](const NclipZero& z) { return z.address == p && z.word == word; }) &&
      gte_nclip_zero_positive(mac0, p)) {
    ++s_nclip_rescues;
    return 0;
  }
  const NclipSite* s = find(s_nclip, p, [&](const NclipSite& n) { return n.address == p && n.word == word; });
  if (!s) return taken;
  int sign = 0;
  const int known = s->previous ? gte_nclip_native_wide_previous_sign(mac0, &sign)
                                : gte_nclip_native_wide_sign(mac0, &sign);
  if (!known) return taken;
  const uint32_t op = word >> 26;
  int decided;
  if (op == 7) decided = sign > 0;
  else if (op == 6) decided = sign <= 0;
  else if (((word >> 16) & 31) == 0) decided = sign < 0;
  else decided = sign >= 0;
  if (decided != (taken != 0)) {
    ++s_nclip_rescues;
    return decided;
  }
  return taken;
}

// --- Widening helpers ----------------------------------------------------------------

int psx_ws_cull_bltz(uint32_t v) { return int32_t(v) < -psx_ws_x_margin(); }
int psx_ws_cull_bgez(uint32_t v) { return int32_t(v) >= -std::max(psx_ws_x_margin(), 0); }
int psx_ws_cull_bltz_hi(uint32_t v) { return int64_t(int32_t(v)) < -int64_t(std::max(psx_ws_x_margin(), 0)) * 65536; }
int psx_ws_cull_slti(uint32_t v, uint32_t imm) { return int32_t(v) < int32_t(imm + uint32_t(psx_ws_x_margin())); }
int psx_ws_cull_slti_lower(uint32_t v, uint32_t imm) {
  return int32_t(v) < int32_t(uint32_t(sext16(imm)) - uint32_t(psx_ws_x_margin()));
}
int psx_ws_cull_sltiu(uint32_t v, uint32_t imm) {
  const uint32_t m = uint32_t(psx_ws_x_margin());
  return m + uint32_t(sext16(v)) < imm + 2 * m;
}
int psx_ws_cull_sltu_band(uint32_t v, uint32_t bound) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return v < bound;
  const int32_t x = sext16(v);
  return x < int32_t(bound) && x >= -4 * m;
}
int psx_ws_cull_vxrange(uint32_t v, uint32_t imm) {
  const uint32_t m = uint32_t(psx_ws_x_margin());
  return zext16(v + m) < 2 * m + uint32_t(sext16(imm));
}
uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
  const int32_t m = psx_ws_x_margin(), h = sext16(imm);
  if (m <= 0) return uint32_t(h) << 16;
  if (h > 0) return uint32_t(h + m) << 16;
  if (h < 0) return uint32_t(h - m) << 16;
  return 0;
}
uint32_t psx_ws_screen_x_bound(uint32_t v) {
  const int32_t x = int32_t(v), m = psx_ws_x_margin();
  if (x < 0) return uint32_t(x) - uint32_t(m);
  if (x > 0) return uint32_t(x) + uint32_t(m);
  return 0;
}
uint32_t psx_ws_player_x_bound(uint32_t v) {
  const int64_t p = psx_ws_x_margin_320();
  if (p <= 0) return v;
  return uint32_t((2 * p + 320) * int64_t(int32_t(v)) / 320);
}
uint32_t psx_ws_xclip_bound(uint32_t v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }
uint32_t psx_ws_clip_edge_x(uint32_t v, int width) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return v;
  if (v == 0) return uint32_t(-m);
  if (v == uint32_t(width)) return uint32_t(width + m);
  return v;
}

}  // extern "C"

namespace {
// Rounded half away from zero.
int64_t div_round(int64_t n, int64_t d) {
  if (d < 0) n = -n, d = -d;
  return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}
}  // namespace

extern "C" {

uint32_t psx_ws_depth_bound(uint32_t v) {
  if (psx_ws_x_margin() <= 0 || g_ws.target_den <= 0) return v;
  return uint32_t(div_round(int64_t(int32_t(v)) * 3 * g_ws.target_num, 4 * int64_t(g_ws.target_den)));
}
uint32_t psx_ws_plane_nx(uint32_t v) {
  if (psx_ws_x_margin() <= 0) return v;
  int half = 0, present = 0;
  int64_t num = 4 * int64_t(g_ws.target_den), den = 3 * int64_t(g_ws.target_num);
  if (ws_local_viewport_layout(nullptr, &half, &present, nullptr)) num = half, den = present;
  if (den < 1) return v;
  return uint32_t(div_round(int64_t(int32_t(v)) * num, den));
}
int32_t psx_ws_cull_scale(int32_t operand, int32_t half_extent) {
  const int64_t p = psx_ws_x_margin_320();
  if (half_extent <= 0 || p <= 0) return operand;
  const int64_t r = int64_t(operand) * (half_extent + p) / half_extent;
  return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}
int psx_ws_masked_reject(uint32_t flag, uint32_t mask) {
  return psx_ws_x_margin() <= 0 ? flag != 0 : (flag & mask) != 0;
}
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t result) {
  return psx_ws_x_margin() <= 0 ? vanilla : result != 0;
}
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex) {
  const uint32_t r = other & vertex;
  const int32_t m = psx_ws_x_margin();
  if ((r & 0x8000u) && m > 0 && sext16(vertex) >= -m) return r & ~0x8000u;
  return r;
}
uint32_t psx_ws_local_viewport_width(uint32_t v) {
  if (g_ws.mode != 1 || !g_ws.netplay_viewport || !ws_split_active()) return v;
  GpuDisplayInfo d;
  gpu_get_display_info(&d);
  if (int32_t(v) <= 0 || int32_t(v) != d.width / 2) return v;
  if (g_ws.squash_den == 0) return 0;
  const int64_t n = int64_t(v) * g_ws.squash_num, den = g_ws.squash_den;
  return uint32_t((n + den - 1) / den);
}

// --- Automatic screen-cull detection ------------------------------------------------

int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count) {
  if (!words || count == 0 || s_w_count == 0 || s_h_count == 0) return 0;
  bool width = false, height = false;
  for (uint32_t i = 0; i < count && !(width && height); ++i) {
    if (!is_slti_or_sltiu(words[i])) continue;
    width = width || is_width_imm(zext16(words[i]));
    height = height || is_height_imm(zext16(words[i]));
  }
  return width && height;
}

int psx_ws_cull_bltz_at(const uint32_t* words, uint32_t count, uint32_t index) {
  if (!words || index >= count || s_w_count == 0) return 0;
  const uint32_t w = words[index];
  if ((w >> 26) != 1 || ((w >> 16) & 31) != 0) return 0;
  if (index + 1 < count && compares_width(words[index + 1])) return 1;
  if (index == 0) return 0;
  const uint32_t add = words[index - 1];
  const uint32_t rs = (w >> 21) & 31;
  if ((add >> 26) != 0 || (add & 0x7FF) != 0x21 || ((add >> 11) & 31) != rs) return 0;
  for (uint32_t k = 1; k <= 4 && index + k < count; ++k) {
    const uint32_t sub = words[index + k];
    if ((sub >> 26) != 0 || (sub & 0x7FF) != 0x23 || (sub >> 16) != (add >> 16)) continue;
    for (uint32_t j = 1; j <= 2 && index + k + j < count; ++j)
      if (compares_width(words[index + k + j])) return 1;
  }
  return 0;
}

}  // extern "C"
