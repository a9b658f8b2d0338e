// PGXP value model: where the shadows live, the address mapping, generations,
// invalidation, word-shadow capture and restore, and the debug reads.
// Emulation thread only.
#include <sys/mman.h>

#include <cstring>

#include <xxhash.h>

#include "base/log.h"
#include "core/gpu_services.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_mod_machine.h"
#include "gpu/pgxp_internal.h"

PgxpState g_pgxp;

namespace {

PGXPValue* entry_at(int64_t index) {
  if (index < 0) return nullptr;
  if (index >= int64_t(kPgxpMemEntries)) return &g_pgxp.scratch[index - kPgxpMemEntries];
  return g_pgxp.mem ? &g_pgxp.mem[index] : nullptr;
}

// The masked form a captured record keeps its address in.
uint32_t masked_address(uint32_t address) {
  uint32_t p = address & 0x1FFFFFFCu;
  if (p < 0x00800000u) p &= g_psx_ram_mask;
  return p;
}

bool scratchpad_address(uint32_t address) { return (address & 0x1FFFFC00u) == 0x1F800000u; }

// Capture and restore accept main RAM, the scratchpad and the used mod
// GPU-DMA arena; other words above 8 MiB are refused.
bool word_address_accepted(uint32_t address) {
  if ((address & 3u) || address > 0xBFFFFFFFu) return false;
  if ((address & 0x1FFFFFFFu) < 0x00800000u || scratchpad_address(address)) return true;
  return psx_mod_gpu_dma_memory_contains(address, 4) == 1;
}

void zero_everything() {
  // Dropping the pages zero-fills them and gives their memory back.
  if (g_pgxp.mem) madvise(g_pgxp.mem, kPgxpMemBytes, MADV_DONTNEED);
  std::memset(g_pgxp.scratch, 0, sizeof g_pgxp.scratch);
  std::memset(&g_pgxp.regs, 0, sizeof g_pgxp.regs);
}

}  // namespace

PGXPValue* pgxp_ptr(uint32_t address) { return entry_at(pgxp_entry_index(address, g_psx_ram_mask)); }

PGXPValue* pgxp_ptr_w(uint32_t address) {
  const int64_t index = pgxp_entry_index(address, g_psx_ram_mask);
  PGXPValue* e = entry_at(index);
  if (e && g_pgxp.checkpoint_depth > 0) pgxp_journal(e, uint64_t(index));
  return e;
}

bool pgxp_memory_shadow_reserve() {
  if (g_pgxp.mem) return true;
  if (g_pgxp.fail_allocations & 1u) return false;
  // Anonymous pages read as zero and cost nothing until first written, so
  // the 153 MiB only become resident where the guest keeps vertices.
  void* p = mmap(nullptr, kPgxpMemBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    base_logf("kestrix: pgxp: cannot reserve the %zu MiB memory shadow; precision tracking stays off\n",
              kPgxpMemBytes >> 20);
    return false;
  }
  g_pgxp.mem = static_cast<PGXPValue*>(p);
  return true;
}

void pgxp_advance_generation() {
  if (g_pgxp.generation != 0xFFFFFFFFu) {
    ++g_pgxp.generation;
    return;
  }
  if (g_pgxp.checkpoint_depth > 0) pgxp_checkpoint_mark_overflow();
  zero_everything();
  g_pgxp.generation = 1;
}

void pgxp_invalidate_all() {
  if (g_pgxp.suppress_depth > 0)
    g_pgxp.pending = 1;
  else
    pgxp_advance_generation();
}

extern "C" void pgxp_invalidate_word(uint32_t address) {
  if (!g_pgxp.active) return;
  if (PGXPValue* e = pgxp_ptr_w(address)) e->generation = 0;
}

int pgxp_capture_word_shadow(uint32_t address, uint32_t raw, PGXPWordShadow* out) {
  if (!out || !word_address_accepted(address)) return 0;
  PGXPWordShadow r{};
  r.address = masked_address(address);
  r.raw = raw;
  r.generation = g_pgxp.generation;
  const PGXPValue* e = pgxp_ptr(address);
  if (g_pgxp.enabled && e && pgxp_current(*e) && e->raw == raw) {
    r.valid = 1;
    r.x = e->x;
    r.y = e->y;
    r.z = e->z;
    r.flags = e->flags;
    std::memcpy(r.projection, e->projection, sizeof r.projection);
  }
  *out = r;
  return 1;
}

namespace {

// Restore targets may be any shadowed word as well.
bool restore_address_accepted(uint32_t address) {
  if ((address & 3u) || address > 0xBFFFFFFFu) return false;
  return pgxp_entry_index(address, g_psx_ram_mask) >= 0 || psx_mod_gpu_dma_memory_contains(address, 4) == 1;
}

int restore(uint32_t address, uint32_t raw, const PGXPWordShadow* s, bool relocated, uint32_t saved_generation,
            bool open) {
  if (!s || !open) return 0;
  if (!restore_address_accepted(address) || !restore_address_accepted(s->address)) return 0;
  if (masked_address(s->address) != s->address) return 0;
  if (!relocated && masked_address(address) != s->address) return 0;
  if (raw != s->raw || s->valid > 1 || s->generation != saved_generation) return 0;
  if (s->valid && !g_pgxp.enabled) return 0;
  const int64_t index = pgxp_entry_index(address, g_psx_ram_mask);
  PGXPValue* e = entry_at(index);
  if (!e) return s->valid == 0;
  pgxp_journal(e, uint64_t(index));
  PGXPValue v{};
  if (s->valid) {
    v.x = s->x;
    v.y = s->y;
    v.z = s->z;
    v.flags = s->flags;
    v.raw = s->raw;
    v.generation = g_pgxp.generation;
    std::memcpy(v.projection, s->projection, sizeof v.projection);
  }
  *e = v;
  return 1;
}

}  // namespace

int pgxp_restore_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* shadow) {
  uint32_t gen = 0;
  const bool open = pgxp_checkpoint_restorable(&gen);
  return restore(address, raw, shadow, false, gen, open);
}

int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t raw, const PGXPWordShadow* shadow) {
  uint32_t gen = 0;
  const bool open = pgxp_checkpoint_restorable(&gen);
  return restore(address, raw, shadow, true, gen, open);
}

int pgxp_debug_shadow(int space, uint32_t key, int* live, uint32_t* raw, uint32_t* flags, int32_t* x, int32_t* y,
                      uint32_t* z) {
  const PGXPValue* v = nullptr;
  if (space == 0)
    v = pgxp_ptr(key);
  else if (space == 1 && key < uint32_t(kPgxpGprCount))
    v = &g_pgxp.regs.gpr[key];
  else if (space == 2 && key < 32)
    v = &g_pgxp.regs.gte_data[key];
  if (!v) return 0;
  if (live) *live = pgxp_current(*v) ? 1 : 0;
  if (raw) *raw = v->raw;
  if (flags) *flags = v->flags;
  if (x) *x = v->x;
  if (y) *y = v->y;
  if (z) *z = v->z;
  return 1;
}

// --- Test hooks ----------------------------------------------------------------

void pgxp_test_seed_gte_sxy(int index, uint32_t raw, int32_t x, int32_t y, uint32_t z, int live) {
  if (index < 0 || index > 3) return;
  PGXPValue& v = g_pgxp.regs.gte_data[12 + index];
  v = PGXPValue{};
  v.x = x;
  v.y = y;
  v.z = uint16_t(z);
  v.flags = z ? 7 : 3;
  v.raw = raw;
  v.generation = live ? g_pgxp.generation : 0;
}

void pgxp_test_get_gte_sxy(int index, uint32_t* raw, int32_t* x, int32_t* y, uint32_t* z, int* live) {
  if (index < 0 || index > 3) return;
  const PGXPValue& v = g_pgxp.regs.gte_data[12 + index];
  if (raw) *raw = v.raw;
  if (x) *x = v.x;
  if (y) *y = v.y;
  if (z) *z = v.z;
  if (live) *live = pgxp_current(v) && (v.flags & 3) ? 1 : 0;
}

uint32_t pgxp_test_generation() { return g_pgxp.generation; }
void pgxp_test_set_generation(uint32_t value) { g_pgxp.generation = value; }
int pgxp_test_suppress_depth() { return g_pgxp.suppress_depth; }
int pgxp_test_active() { return g_pgxp.active; }

void pgxp_test_fail_allocations(uint32_t kinds) { g_pgxp.fail_allocations = kinds; }

void pgxp_test_reset() {
  pgxp_checkpoint_test_reset();
  pgxp_session_test_reset();
  if (g_pgxp.mem) munmap(g_pgxp.mem, kPgxpMemBytes);
  g_pgxp = PgxpState{};
  pgxp_hooks_install(0);
}

uint64_t pgxp_test_shadow_hash() {
  XXH3_state_t* st = XXH3_createState();
  XXH3_64bits_reset(st);
  if (g_pgxp.mem) XXH3_64bits_update(st, g_pgxp.mem, kPgxpMemBytes);
  XXH3_64bits_update(st, g_pgxp.scratch, sizeof g_pgxp.scratch);
  XXH3_64bits_update(st, &g_pgxp.regs, sizeof g_pgxp.regs);
  const uint64_t h = XXH3_64bits_digest(st);
  XXH3_freeState(st);
  return h;
}

PGXPValue* pgxp_test_word(uint32_t address) { return pgxp_ptr(address); }

PGXPValue* pgxp_test_register(int space, int index) {
  PgxpRegisterShadows& r = g_pgxp.regs;
  if (space == 1 && index >= 0 && index < kPgxpGprCount) return &r.gpr[index];
  if (space == 2 && index >= 0 && index < 32) return &r.gte_data[index];
  if (space == 3 && index >= 0 && index < 32) return &r.gte_ctrl[index];
  return nullptr;
}

namespace {
PgxpScalar* scalar_of(int space, int index) {
  PgxpRegisterShadows& r = g_pgxp.regs;
  if (space == 1 && index >= 0 && index < kPgxpGprCount) return &r.gpr_scalar[index];
  if (space == 2 && index >= 0 && index < 32) return &r.data_scalar[index];
  if (space == 3 && index >= 0 && index < 32) return &r.ctrl_scalar[index];
  return nullptr;
}
}  // namespace

int pgxp_test_scalar(int space, int index, double* value, uint32_t* raw) {
  const PgxpScalar* s = scalar_of(space, index);
  if (!s || s->generation != g_pgxp.generation) return 0;
  if (value) *value = s->value;
  if (raw) *raw = s->raw;
  return 1;
}

void pgxp_test_set_scalar(int space, int index, double value, uint32_t raw) {
  if (PgxpScalar* s = scalar_of(space, index)) *s = PgxpScalar{value, raw, g_pgxp.generation};
}
