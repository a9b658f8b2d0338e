// Precision tracking (PGXP): sub-pixel shadows of guest words, registers and
// GTE registers, carried along the guest's data flow from the GTE to the GPU.
// Emulation thread only. The gpu area defines everything declared here.
#pragma once
#include <cstdint>

#include "core/gpu_services.h"
#include "exec/abi/cpu_state.h"

// --- Value model -------------------------------------------------------------
// A shadow counts only while its generation is the current one; x and y are
// the precise 16.16 values of the low and high 16-bit halves of raw.
struct PGXPValue {
  int32_t x, y;
  uint16_t z, flags;
  uint32_t raw;
  uint32_t generation;
  float projection[4];  // {x*w, y*w, w, h}; [2] also holds an unclamped depth
};
static_assert(sizeof(PGXPValue) == 36, "PGXPValue layout");

enum : uint16_t {
  PGXP_X_VALID = 0x01,
  PGXP_Y_VALID = 0x02,
  PGXP_Z_VALID = 0x04,
  PGXP_PROJ_VALID = 0x08,
  PGXP_X_FRACTION = 0x10,
  PGXP_Y_FRACTION = 0x20,
  PGXP_UNCLAMPED = 0x40,
};

// A saved shadow of one memory word (address masked to 0x1FFFFFFC, RAM
// addresses further by the RAM mask).
struct PGXPWordShadow {
  uint32_t address;
  uint32_t raw;
  uint32_t generation;
  uint32_t valid;
  int32_t x, y;
  uint16_t z, flags;
  float projection[4];
};
static_assert(sizeof(PGXPWordShadow) == 44, "PGXPWordShadow layout");

// Drops every shadow (deferred while a suppression scope is open).
void pgxp_invalidate_all();
// 1 with a filled record for a word-aligned address at or below 0xBFFFFFFF.
int pgxp_capture_word_shadow(uint32_t address, uint32_t raw, PGXPWordShadow* out);
// Put a captured shadow back; only inside an open checkpoint.
int pgxp_restore_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* shadow);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* shadow);
// space 0 memory word, 1 general register (32 HI, 33 LO), 2 GTE data register.
int pgxp_debug_shadow(int space, uint32_t key, int* live, uint32_t* raw, uint32_t* flags, int32_t* x,
                      int32_t* y, uint32_t* z);

// --- Switches ----------------------------------------------------------------
void pgxp_set_enabled(int on);
int pgxp_enabled();
// pgxp_active(): core/gpu_services.h.
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode();
void pgxp_set_position_fallback(int on);
int pgxp_position_fallback();
void pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection();
void pgxp_set_culling(int on);
int pgxp_culling();
void pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking();
// A negative tolerance turns the tolerance test off.
void pgxp_set_tolerance(float value);
float pgxp_tolerance();

// --- Scopes and checkpoints --------------------------------------------------
void pgxp_suppress_begin();
void pgxp_suppress_end();
// Owned by the caller; begin fills it.
struct PgxpProjectiveScope {
  int32_t saved_enabled;
  int32_t saved_cpu_mode;
  int32_t open;
};
// 1 when opened; 0 for a null or open scope, or when tracking cannot start.
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);
// A rollback leaves every shadow as at the outermost begin, or invalidated
// when the journal could not keep up.
void pgxp_checkpoint_begin();
void pgxp_checkpoint_rollback();

// --- Mod and session requests ------------------------------------------------
void pgxp_mod_request(int on, int cpu_mode, int culling);
int pgxp_mod_requested(int* cpu_mode, int* culling);
// As pgxp_mod_requested, then clears the request.
int pgxp_mod_request_take(int* cpu_mode, int* culling);
void psx_pgxp_session_request_corrections(int geometry, int texture);

// Input of the session decision, filled by start-up from the settings.
struct PgxpSessionConfig {
  int32_t geometry_correction;
  int32_t texture_correction;
  int32_t cpu_mode;
  float tolerance;
  int32_t position_fallback;
  int32_t tolerance_set;
  int32_t position_fallback_set;
  int32_t preserve_projection;
  int32_t mod_only;
  int32_t netplay;
  int32_t geometry_explicit;
  int32_t texture_explicit;
};
// What the decision was made from; environment values are -1 when unset.
struct PgxpSessionDecision {
  int32_t geometry_correction;
  int32_t texture_correction;
  int32_t cpu_mode;
  int32_t env_geometry;
  int32_t env_texture;
  int32_t env_cpu_mode;
  int32_t env_culling;
  int32_t mod_requested;
  int32_t mod_cpu_mode;
  int32_t mod_culling;
  int32_t mod_only;
  int32_t netplay;
  int32_t geometry_explicit;
  int32_t texture_explicit;
  int32_t session_requested;
  int32_t session_geometry;
  int32_t session_texture;
};
static_assert(sizeof(PgxpSessionDecision) == 17 * 4, "PgxpSessionDecision layout");
// The corrections that run this session, each 0 or 1.
struct PgxpSessionArm {
  int32_t geometry;
  int32_t texture;
  int32_t cpu_mode;
  int32_t culling;
};
// Decides once per game boot (after psx_pgxp_session_reset and the plugins)
// and applies the result; decision may be null.
PgxpSessionArm psx_pgxp_session_arm(const PgxpSessionConfig* config, PgxpSessionDecision* decision);

// --- Statistics and rings ----------------------------------------------------
struct PgxpStats {
  uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject,
      depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback, tri_precise, tri_mixed,
      tri_native, rect_bypass, rect_partial, nclip_precise, nclip_disagree, nclip_corrected;
  uint64_t word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
};
static_assert(sizeof(PgxpStats) == 27 * 8, "PgxpStats layout");
void pgxp_get_stats(PgxpStats* out);

// One tracked store, as the store ring keeps it.
struct PgxpStoreRecord {
  uint64_t sequence;
  uint32_t first_source, second_source;
  uint32_t address, value;
  uint8_t kind;  // the store's opcode
  uint8_t reg;
  uint8_t source_live;
  uint8_t zero;
  uint16_t source_flags, destination_flags;
  int32_t destination_x, destination_y;
};
static_assert(sizeof(PgxpStoreRecord) == 40, "PgxpStoreRecord layout");
constexpr uint32_t kPgxpStoreRingCapacity = 262144;
// The total number of records written; ring null and capacity 0 until tracking was first enabled.
uint64_t pgxp_store_ring(const PgxpStoreRecord** ring, uint32_t* capacity);
// Each store-ring record copies the targets of these (the host frame counter
// and the guest PC of the last store); a null pointer gives 0.
void pgxp_set_trace_sources(const uint64_t* first, const uint32_t* second);

// --- CPU tracking ------------------------------------------------------------
// Called after each load, store, ALU, multiply/divide and COP2 move with the
// instruction word; the CPU state is not read. pgxp_hooks_table holds them
// while tracking is enabled.
extern "C" {
void psx_pgxp_load(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t insn, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t insn, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b);
void psx_pgxp_cop2(CPUState* cpu, uint32_t insn, uint32_t value, uint32_t address);
}

// --- Test hooks --------------------------------------------------------------
void pgxp_test_seed_gte_sxy(int index, uint32_t raw, int32_t x, int32_t y, uint32_t z, int live);
void pgxp_test_get_gte_sxy(int index, uint32_t* raw, int32_t* x, int32_t* y, uint32_t* z, int* live);
uint32_t pgxp_test_generation();
void pgxp_test_set_generation(uint32_t value);
int pgxp_test_suppress_depth();
int pgxp_test_active();

// GTE side.
void pgxp_gte_op_end(uint32_t op);
void pgxp_gte_reg_written(uint32_t index, uint32_t value);
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t z, uint32_t raw);
// Precise projection of camera-space sums; 0 = none, 1 = candidate (to be
// accepted by pgxp_ppp_accept), 2 = unclamped result.
int pgxp_project_precise(int64_t x, int64_t y, int64_t z, int shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, uint32_t mul,
                         uint32_t div, int32_t* px, int32_t* py);
void pgxp_gte_mark_unclamped(int32_t depth);
int pgxp_ppp_accept(int32_t px, int32_t py, uint32_t sxy);
// Four floats {x, y, z, w}, or null.
void pgxp_gte_set_projection(const float* record);
// Precise cross product (units 2^-32) of the three screen words; 0 when unknown.
int pgxp_gte_nclip_precise(const uint32_t* sxy, int64_t* cross);
void pgxp_note_nclip(int disagree, int corrected);
// Precise 16.16 position of SXYi when current (and, with check, raw matches).
int pgxp_get_gte_sxy_checked(int i, uint32_t raw, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy(int i, int32_t* x, int32_t* y);
// Whether a precise position agrees with its integer coordinates: 0 yes,
// 1 inconsistent, 2 beyond the tolerance.
int pgxp_accept(int32_t x, int32_t y, int32_t sx, int32_t sy, uint32_t raw, uint32_t flags);
// For title code storing an SXY register with flag bits above each 11-bit
// half: gives the stored word the register's shadow moved by those bits; 1 when done.
extern "C" int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t reg_value,
                                          uint32_t stored);
int pgxp_get_gte_projection(int i, uint32_t raw, float* record);

// Inputs and results of one MVMVA.
struct PgxpMvmvaRecord {
  uint32_t mx, v, cv, shift;
  int16_t matrix[9];
  int16_t vector[3];
  int64_t translation[3];  // already x 4096; 0 for none
  int32_t mac[3];
  int16_t ir[3];
  uint32_t flag;
};
void pgxp_gte_mvmva(const PgxpMvmvaRecord* record);
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);

// --- Vertex precision for the GPU's primitive preparation ----------------------
// Precise 16.16 position and depth of a vertex word read from `addr`
// (0xFFFFFFFF when the packet address is unknown): 2 from the word's shadow,
// 1 from the geometry-correction table, 0 with the integer position.
int pgxp_get_precise_vertex(uint32_t addr, uint32_t word, int32_t raw_x, int32_t raw_y,
                            int32_t* px, int32_t* py, uint32_t* z);
// Depth before the 16-bit clamp of a vertex whose depth was clamped; <= 0 when unknown.
float pgxp_get_unclamped_depth(uint32_t addr, uint32_t word);
// Statistics of one prepared triangle.
void pgxp_note_triangle(int resolved);
// Detail of one prepared triangle, as the triangle ring keeps it.
struct PgxpTriangleDetail {
  uint64_t sequence;    // set by the ring
  uint32_t source;
  uint32_t frame;
  uint8_t opcode;
  uint8_t pass;         // set by the ring: 1 when drawn inside a checkpoint
  uint8_t resolved;     // bit i: vertex i had a precise position
  uint8_t index[3];     // word index of each vertex in the command
  uint16_t reserved;
  uint32_t word[3];     // the raw vertex words
  int32_t x[3], y[3];   // 16.16, after offset
  float depth[3];
  uint32_t reserved2[2];
};
static_assert(sizeof(PgxpTriangleDetail) == 80, "PgxpTriangleDetail layout");
void pgxp_note_triangle_detail(const PgxpTriangleDetail* detail);
// Total triangles noted; the ring holds the last 65,536 (null until the first).
uint64_t pgxp_tri_ring(const PgxpTriangleDetail** ring, uint32_t* capacity);
// Homogeneous projection record {x, y, w, near} of a vertex word; 1 when found.
int pgxp_load_projection(uint32_t addr, uint32_t word, float out[4]);
// pgxp_get_precise_vertex's answer without statistics or outputs.
int pgxp_probe_precise_vertex(uint32_t addr, uint32_t word, int32_t x, int32_t y);
// Precise position and depth of a word for texturing; 1 only with a depth.
// Misses are kept in the word-miss ring.
int pgxp_load_precise_word(uint32_t addr, uint32_t word, int32_t* x, int32_t* y, uint32_t* z);
enum : uint8_t { kPgxpMissUntracked = 1, kPgxpMissMismatch = 2, kPgxpMissPartial = 3, kPgxpMissNoZ = 4 };
struct PgxpWordMiss {
  uint64_t sequence;
  uint32_t address;
  uint32_t packet;  // the word asked for
  uint32_t shadow_raw;
  uint8_t flags;  // low byte of the shadow's flags
  uint8_t live;
  uint8_t reason;
};
static_assert(sizeof(PgxpWordMiss) == 24, "PgxpWordMiss layout");
constexpr uint32_t kPgxpWordMissCapacity = 8192;
// The total number of misses; the ring holds the last kPgxpWordMissCapacity.
uint64_t pgxp_word_miss_ring(const PgxpWordMiss** ring, uint32_t* capacity);
// A sprite-ordered quad kept as triangles (1) or as a rectangle (0).
void pgxp_note_rect_bypass(int bypassed);

// --- Test hooks beyond the debug ones ----------------------------------------
// Frees the shadows and rings and returns every switch to its initial value.
void pgxp_test_reset();
// Makes allocations of the marked kinds fail until cleared: 1 the memory
// shadow, 2 the checkpoint bitmap, 4 journal growth.
void pgxp_test_fail_allocations(uint32_t kinds);
uint32_t pgxp_test_journal_capacity();
// A hash of every shadow: memory, scratchpad, registers and scalars.
uint64_t pgxp_test_shadow_hash();
// The memory shadow entry of an address (read mapping), or null.
PGXPValue* pgxp_test_word(uint32_t address);
// space 1 general register (0-33), 2 GTE data, 3 GTE control (0-31); null outside.
PGXPValue* pgxp_test_register(int space, int index);
// Scalar shadow of the same registers: 1 when current, with its value and raw.
int pgxp_test_scalar(int space, int index, double* value, uint32_t* raw);
void pgxp_test_set_scalar(int space, int index, double value, uint32_t raw);
