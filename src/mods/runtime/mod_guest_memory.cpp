// Plugin access to guest memory under the host-output rules: while a
// host-output hook runs on a sandbox copy under an own-view plan (or a
// host-output plugin runs at all under one), nothing it does may reach the
// shared game, so reads become side-effect-free peeks, writes are dropped
// and allocations refused. Emulation thread.
#include "core/code_pages.h"
#include "core/memory.h"
#include "exec/abi/psx_mod_machine.h"
#include "exec/abi/psx_mod_services.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

int32_t& host_output_depth() {
    static int32_t depth = 0;
    return depth;
}

namespace {

bool in_scope() { return host_output_depth() > 0 && runtime_mods().own_view_plan; }

uint32_t peek_aligned(uint32_t address) {
    uint32_t word = 0;
    return psx_peek_word(address & ~3u, &word) ? word : 0;
}

}  // namespace

bool mod_host_output_write_blocked() {
    const RuntimeMods& mods = runtime_mods();
    if (!mods.own_view_plan) return false;
    if (host_output_depth() > 0) return true;
    return mods.current_plugin && mods.current_plugin->host_output;
}

uint32_t ho_peek_word(uint32_t address) { return peek_aligned(address); }
uint16_t ho_peek_half(uint32_t address) {
    return uint16_t(peek_aligned(address) >> ((address & 2u) ? 16 : 0));
}
uint8_t ho_peek_byte(uint32_t address) { return uint8_t(peek_aligned(address) >> (8 * (address & 3u))); }
void ho_drop_word(uint32_t, uint32_t) {}
void ho_drop_half(uint32_t, uint32_t) {}
void ho_drop_byte(uint32_t, uint32_t) {}

}  // namespace KestrixV4

using namespace KestrixV4;

extern "C" {

int psx_mod_host_output_scope(void) { return in_scope() ? 1 : 0; }

uint32_t psx_mod_read_word(uint32_t address) { return in_scope() ? ho_peek_word(address) : psx_read_word(address); }
uint32_t psx_mod_read_half(uint32_t address) { return in_scope() ? ho_peek_half(address) : psx_read_half(address); }
uint32_t psx_mod_read_byte(uint32_t address) { return in_scope() ? ho_peek_byte(address) : psx_read_byte(address); }

void psx_mod_write_word(uint32_t address, uint32_t value) {
    if (!mod_host_output_write_blocked()) psx_host_write_word(address, value);
}
void psx_mod_write_half(uint32_t address, uint16_t value) {
    if (!mod_host_output_write_blocked()) psx_host_write_half(address, value);
}
void psx_mod_write_byte(uint32_t address, uint8_t value) {
    if (!mod_host_output_write_blocked()) psx_host_write_byte(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    if (mod_host_output_write_blocked()) return;
    psx_host_write_word(address, value);
    // The dispatcher must treat the word as changed code.
    dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) {
    return in_scope() ? 0 : psx_mod_memory_alloc(size, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return in_scope() ? 0 : psx_mod_gpu_dma_memory_alloc(size, alignment);
}

}  // extern "C"
