// Widescreen code sites as interpreted code meets them: the site lists and
// the widening helpers of the widescreen policy. Each query takes the
// instruction's PC (low 29 bits are compared); evaluators return 1 and write
// through out when the (pc, word) pair is listed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while any site list is set or the automatic detector is on; the
// interpreter skips every test below while it is 0.
int psx_ws_sites_active(void);

// The margin in guest pixels every widened test moves a screen edge outward,
// the same on a 320-pixel basis, and the margin of activation tests.
int32_t psx_ws_x_margin(void);
int32_t psx_ws_x_margin_320(void);
int32_t psx_ws_activation_margin(void);
int psx_ws_auto_cull_on(void);

int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_screen_x_site(uint32_t pc);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_local_viewport_width_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc);
// Width whose loaded value the clip-edge rule widens (320 unless configured).
int psx_ws_clip_edge_width(void);
int psx_ws_is_backdrop_site(uint32_t pc);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_sxy_cull_sites_exist(void);

int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t value, int taken);
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, uint32_t value, int taken);
// Native-wide NCLIP decisions changed since the sites were set.
uint64_t gpu_ws_native_wide_nclip_rescues(void);
int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out);
struct CPUState;
// Aspect-cone site: vanilla is the game's result (1 culls); the object and
// its X, Z, Y offsets come from the site's registers in cpu.
int psx_ws_aspect_cone_site(struct CPUState* cpu, uint32_t pc, uint32_t word, uint32_t vanilla, uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t vanilla, uint32_t* out);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out);
typedef uint32_t (*PsxWsFoldFn)(uint32_t address);
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, PsxWsFoldFn fold);
// 1 when the function around pc holds a screen cull (cached per function).
int ws_cull_site(uint32_t pc);
// How often ws_cull_site analysed code (its cache missed).
uint64_t ws_cull_site_analyses(void);
uint32_t ws_clip_edge_load(uint32_t pc, uint32_t value);
int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count);
int psx_ws_cull_bltz_at(const uint32_t* words, uint32_t count, uint32_t index);

int psx_ws_cull_bltz(uint32_t v);
int psx_ws_cull_bgez(uint32_t v);
int psx_ws_cull_bltz_hi(uint32_t v);
int psx_ws_cull_slti(uint32_t v, uint32_t imm);
int psx_ws_cull_slti_lower(uint32_t v, uint32_t imm);
int psx_ws_cull_sltiu(uint32_t v, uint32_t imm);
int psx_ws_cull_sltu_band(uint32_t v, uint32_t bound);
int psx_ws_cull_vxrange(uint32_t v, uint32_t imm);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_screen_x_bound(uint32_t v);
uint32_t psx_ws_player_x_bound(uint32_t v);
uint32_t psx_ws_depth_bound(uint32_t v);
uint32_t psx_ws_plane_nx(uint32_t v);
uint32_t psx_ws_xclip_bound(uint32_t v);
uint32_t psx_ws_clip_edge_x(uint32_t v, int width);
uint32_t psx_ws_local_viewport_width(uint32_t v);
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex);
uint32_t psx_ws_backdrop_x(uint32_t v);

// Culling decisions that compiled code asks for at listed sites: a masked
// reject test, a kept cull result, the operand scaled to the widened half
// extent, the aspect-cone decision (1 culls) and the widened view angle.
int psx_ws_masked_reject(uint32_t flag, uint32_t mask);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t result);
int32_t psx_ws_cull_scale(int32_t operand, int32_t half_extent);
int psx_ws_aspect_cone_result(uint32_t pc, int vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
int32_t psx_ws_angle_widen(int32_t angle);
// Half-angle a (1/4096 turn) whose tangent grows by (160 + margin) / 160.
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
// Whether offset (x, z, y) lies in the cone around forward (fx, fz, fy) with
// the cosine threshold (1/1024), horizontally widened by extra pixels.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy,
                                int32_t threshold, int32_t extra);

// Backdrop preloading: whether it is on, the widened window bound (second:
// a right bound; magnitude: the window count), the diagnostics ring and the
// RAM range the interpreter's recognition recorded.
int psx_ws_backdrop_preload(void);
// Backward analyses over the interpreter's code window (g_interp_ws_window),
// looking at words low + 1 to index - 1 and at most depth definitions deep:
// 1 and the value reg holds just before word index when it is a constant;
// 1 when that value derives from the halfword at 0x1F800176.
int psx_ws_bd_constant(uint32_t index, uint32_t low, uint32_t reg, uint32_t depth, uint32_t* out);
int psx_ws_bd_camera(uint32_t index, uint32_t low, uint32_t reg, uint32_t depth);
uint32_t psx_ws_backdrop_value(uint32_t operand, int second, uint32_t magnitude);
void psx_ws_backdrop_ring_note(uint32_t pc, uint32_t kind, uint32_t magnitude, uint32_t operand, uint32_t value,
                               int32_t extent, int32_t camera, uint32_t count_byte, uint32_t base, uint32_t dl);
// The ring as JSON members ("seq", "n", "ents") into buffer; returns the length.
size_t psx_ws_backdrop_ring_json(char* buffer, size_t size);
// Set by the interpreter just before it asks for a widened bound, which it
// records itself.
extern int g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;

// Sprite tag: compiled title code calls it at the entry of the listed
// sprite functions; the packet header address is in r4 of cpu.
struct CPUState;
void psx_ws_sprite_tag(struct CPUState* cpu);

#ifdef __cplusplus
}
#endif
