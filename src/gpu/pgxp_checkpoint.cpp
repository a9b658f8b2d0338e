// PGXP checkpoints: a render pass runs guest code again and then rolls every
// shadow back. Memory-shadow entries are journaled once each on first write;
// the register shadows are copied whole. Emulation thread only.
#include <cstdlib>
#include <cstring>

#include "gpu/pgxp_internal.h"

namespace {

struct JournalItem {
  uint64_t entry;  // address of the PGXPValue
  uint64_t bit;
  uint8_t old[sizeof(PGXPValue)];
};
static_assert(sizeof(JournalItem) == 56, "journal item layout");

constexpr size_t kBitmapBytes = (size_t(kPgxpMemEntries) + kPgxpScratchEntries) / 8;
static_assert(kBitmapBytes == 557088, "one bit per memory-shadow and scratchpad entry");
constexpr uint32_t kJournalFirstCapacity = 65536;

uint8_t* s_bitmap = nullptr;
JournalItem* s_journal = nullptr;
uint32_t s_count = 0;
uint32_t s_capacity = 0;
bool s_overflow = false;
const PGXPValue* s_mem_at_begin = nullptr;
PgxpRegisterShadows s_regs;
uint32_t s_generation = 0;
int s_suppress_depth = 0;
int s_pending = 0;

bool journal_grow() {
  if (g_pgxp.fail_allocations & 4u) return false;
  const uint64_t want = s_capacity ? uint64_t(s_capacity) * 2 : kJournalFirstCapacity;
  if (want > 0xFFFFFFFFu) return false;
  void* p = std::realloc(s_journal, size_t(want) * sizeof(JournalItem));
  if (!p) return false;
  s_journal = static_cast<JournalItem*>(p);
  s_capacity = uint32_t(want);
  return true;
}

}  // namespace

void pgxp_checkpoint_mark_overflow() { s_overflow = true; }

bool pgxp_checkpoint_restorable(uint32_t* saved_generation) {
  if (saved_generation) *saved_generation = s_generation;
  return g_pgxp.checkpoint_depth > 0 && !s_overflow;
}

void pgxp_journal(PGXPValue* entry, uint64_t bit) {
  if (g_pgxp.checkpoint_depth <= 0 || s_overflow) return;
  if (!s_bitmap || (bit < kPgxpMemEntries && g_pgxp.mem != s_mem_at_begin)) {
    s_overflow = true;
    return;
  }
  uint8_t& byte = s_bitmap[bit >> 3];
  const uint8_t mask = uint8_t(1u << (bit & 7));
  if (byte & mask) return;
  if (s_count == s_capacity && !journal_grow()) {
    s_overflow = true;
    return;
  }
  JournalItem& item = s_journal[s_count++];
  item.entry = reinterpret_cast<uintptr_t>(entry);
  item.bit = bit;
  std::memcpy(item.old, entry, sizeof item.old);
  byte |= mask;
  // Growing while there is still a free slot keeps a failure ahead of the
  // store that would need it.
  if (s_count == s_capacity && !journal_grow()) s_overflow = true;
}

void pgxp_checkpoint_begin() {
  if (g_pgxp.checkpoint_depth++ > 0) return;
  s_overflow = false;
  if (!s_bitmap && !(g_pgxp.fail_allocations & 2u))
    s_bitmap = static_cast<uint8_t*>(std::calloc(kBitmapBytes, 1));
  if (!s_bitmap) s_overflow = true;
  s_mem_at_begin = g_pgxp.mem;
  s_count = 0;
  s_regs = g_pgxp.regs;
  s_generation = g_pgxp.generation;
  s_suppress_depth = g_pgxp.suppress_depth;
  s_pending = g_pgxp.pending;
}

void pgxp_checkpoint_rollback() {
  if (g_pgxp.checkpoint_depth <= 0) return;
  if (--g_pgxp.checkpoint_depth > 0) return;
  for (uint32_t i = s_count; i-- > 0;) {
    const JournalItem& item = s_journal[i];
    std::memcpy(reinterpret_cast<void*>(uintptr_t(item.entry)), item.old, sizeof item.old);
    s_bitmap[item.bit >> 3] &= uint8_t(~(1u << (item.bit & 7)));
  }
  s_count = 0;
  g_pgxp.regs = s_regs;
  g_pgxp.generation = s_generation;
  g_pgxp.suppress_depth = s_suppress_depth;
  g_pgxp.pending = s_pending;
  // A suppression scope that was open at the begin still holds tracking off.
  g_pgxp.active = g_pgxp.enabled && g_pgxp.suppress_depth == 0;
  if (!s_overflow && g_pgxp.mem == s_mem_at_begin) return;
  s_overflow = false;
  pgxp_invalidate_all();
}

uint32_t pgxp_test_journal_capacity() { return s_capacity; }

void pgxp_checkpoint_test_reset() {
  std::free(s_bitmap);
  std::free(s_journal);
  s_bitmap = nullptr;
  s_journal = nullptr;
  s_count = s_capacity = 0;
  s_overflow = false;
  s_mem_at_begin = nullptr;
}
