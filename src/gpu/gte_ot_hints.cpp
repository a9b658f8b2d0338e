// Ordering-table addresses that compiled game code notes and asks for again;
// nothing in the runtime reads them. Emulation thread (guest code) only.
#include "exec/abi/psx_ot_hints.h"

namespace {

constexpr uint32_t kTags[3] = {0x45444F43u, 0x574F4C47u, 0x5F584F42u};  // "CODE", "GLOW", "BOX_"

uint32_t s_last_batch = 0;
uint32_t s_tagged[3] = {};
uint32_t s_sibling = 0;

// A word-aligned KSEG0 address in 0x800F0000..0x800F7FFC.
bool accepted(uint32_t address) { return (address & 0xFFFF8003u) == 0x800F0000u; }

}  // namespace

extern "C" {

void psx_nd_note_wood_batch_ot(uint32_t address) {
  if (accepted(address)) s_last_batch = address;
}

void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag) {
  if (!accepted(address)) return;
  s_last_batch = address;
  for (int i = 0; i < 3; ++i)
    if (tag == kTags[i]) s_tagged[i] = address;
}

uint32_t psx_nd_wood_batch_ot() {
  for (uint32_t a : s_tagged)
    if (a) return a;
  return s_last_batch;
}

void psx_nd_note_sibling_ot_hint(uint32_t address) {
  if (accepted(address)) s_sibling = address;
}

uint32_t psx_nd_sibling_ot_hint() { return s_sibling; }

}  // extern "C"
