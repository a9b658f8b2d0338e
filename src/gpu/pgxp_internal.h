// Precision tracking internals shared by the shadow, session, checkpoint and
// CPU-tracking files. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/pgxp.h"

struct PgxpScalar {
  double value;
  uint32_t raw;
  uint32_t generation;
};

constexpr uint32_t kPgxpMemEntries = 0x440000;
constexpr size_t kPgxpMemBytes = size_t(kPgxpMemEntries) * sizeof(PGXPValue);
constexpr uint32_t kPgxpScratchEntries = 256;
constexpr int kPgxpGprCount = 34;  // 32 = HI, 33 = LO

// The register and scalar shadows, kept together so a checkpoint copies them at once.
struct PgxpRegisterShadows {
  PGXPValue gpr[kPgxpGprCount];
  PGXPValue gte_data[32];
  PGXPValue gte_ctrl[32];
  PgxpScalar gpr_scalar[kPgxpGprCount];
  PgxpScalar data_scalar[32];
  PgxpScalar ctrl_scalar[32];
};

struct PgxpState {
  PGXPValue* mem = nullptr;  // kPgxpMemEntries, from the first enable
  PGXPValue scratch[kPgxpScratchEntries] = {};
  PgxpRegisterShadows regs = {};
  uint32_t generation = 1;
  int pending = 0;
  int suppress_depth = 0;
  int enabled = 0;
  int active = 0;
  int cpu_mode = 0;
  int projection_tracking = 0;
  int position_fallback = 1;
  int preserve_projection = 0;
  int culling = 0;
  float tolerance = 0.5f;
  int checkpoint_depth = 0;  // journaling runs while non-zero
  uint32_t fail_allocations = 0;
  PgxpStats stats = {};
};
extern PgxpState g_pgxp;

inline bool pgxp_current(const PGXPValue& v) { return v.generation == g_pgxp.generation; }

// Makes v stand for the integer word w: halves that changed lose their precision.
inline void pgxp_validate(PGXPValue& v, uint32_t w) {
  if (!pgxp_current(v)) return;
  uint16_t f = v.flags;
  if (w != v.raw) f &= uint16_t(~(PGXP_PROJ_VALID | PGXP_UNCLAMPED));
  if (((w ^ v.raw) & 0xFFFFu) && (f & PGXP_X_VALID))
    f &= uint16_t(~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_FRACTION));
  if (((w ^ v.raw) >> 16) && (f & PGXP_Y_VALID))
    f &= uint16_t(~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_FRACTION));
  v.flags = f;
  v.raw = w;
}

inline void pgxp_set_integer(PGXPValue& v, uint32_t w) {
  v = PGXPValue{};
  v.raw = w;
  v.generation = g_pgxp.generation;
}

// Entry index of a shadowed address: memory-shadow entries first, then the
// scratchpad at kPgxpMemEntries + word. -1 when the address has no shadow.
inline int64_t pgxp_entry_index(uint32_t address, uint32_t ram_mask) {
  const uint32_t p = address & 0x1FFFFFFFu;
  if ((address & 0x1F800000u) == 0) return (p & ram_mask) >> 2;
  if (p - 0x00800000u < 0x00800000u) return 0x200000 | ((p - 0x00800000u) >> 2);
  if (p - 0x1F000000u < 0x00100000u) return 0x400000 | ((p - 0x1F000000u) >> 2);
  if ((address & 0x1FFFFC00u) == 0x1F800000u) return int64_t(kPgxpMemEntries) + ((address >> 2) & 0xFF);
  return -1;
}

// Read mapping: the entry of an address, or null.
PGXPValue* pgxp_ptr(uint32_t address);
// Write mapping: as pgxp_ptr, journaling the entry inside a checkpoint.
PGXPValue* pgxp_ptr_w(uint32_t address);
// Journals one entry (bit = its entry index) while a checkpoint is open.
void pgxp_journal(PGXPValue* entry, uint64_t bit);
// Generation + 1; at wrap-around every shadow is zeroed and an open checkpoint overflows.
void pgxp_advance_generation();
// Whether a checkpoint is open without overflow, with the generation saved
// when it opened.
bool pgxp_checkpoint_restorable(uint32_t* saved_generation);
// Marks the open checkpoint overflowed (rollback becomes a full invalidation).
void pgxp_checkpoint_mark_overflow();
// Reserves the memory shadow; false when it cannot be had.
bool pgxp_memory_shadow_reserve();
void pgxp_store_ring_reserve();
void pgxp_store_ring_note(uint32_t address, uint32_t value, uint8_t kind, uint8_t reg, const PGXPValue* source,
                          const PGXPValue& destination);
// Installs or removes the CPU hooks of the interpreter and compiled code.
void pgxp_hooks_install(int on);
// Frees what the test reset frees outside the shadow file.
void pgxp_checkpoint_test_reset();
void pgxp_session_test_reset();
