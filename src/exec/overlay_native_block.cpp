// The native blocklist: overlay entries that always run in the interpreter,
// seeded from PSX_NATIVE_BLOCK at loader set-up and edited by debug commands.
// Emulation thread.
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"

namespace {

constexpr int kBlockCap = 64;

uint32_t s_block[kBlockCap];
int s_block_count;
uint64_t s_block_hits;

}  // namespace

namespace ovl {

bool native_block_hit(uint32_t phys) {
    for (int i = 0; i < s_block_count; ++i)
        if (s_block[i] == phys) {
            ++s_block_hits;
            return true;
        }
    return false;
}

int native_block_add(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int i = 0; i < s_block_count; ++i)
        if (s_block[i] == p) return s_block_count;
    if (s_block_count >= kBlockCap) return -1;
    s_block[s_block_count++] = p;
    return s_block_count;
}

int native_block_count() { return s_block_count; }

void native_block_reset() {
    s_block_count = 0;
    s_block_hits = 0;
}

}  // namespace ovl

uint32_t overlay_loader_native_block_add(uint32_t pc) { return uint32_t(ovl::native_block_add(pc)); }
void overlay_loader_native_block_clear() { ovl::native_block_reset(); }
int overlay_loader_native_block_list(uint32_t* out, int capacity) {
    const int n = s_block_count < capacity ? s_block_count : capacity;
    for (int i = 0; out && i < n; ++i) out[i] = s_block[i];
    return n > 0 ? n : 0;
}
uint64_t overlay_loader_native_block_hits() { return s_block_hits; }
int overlay_native_blocked(uint32_t pc) { return ovl::native_block_hit(pc & 0x1FFFFFFFu) ? 1 : 0; }
