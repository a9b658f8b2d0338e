// Instruction cache model: a 4 KiB direct-mapped cache of 256 lines of four
// words, modelled for timing and for the stale words the interpreter runs.
// Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_icache.h"

#define PSX_ICACHE_SECTION_BYTES 9216u
#define PSX_ICACHE_SECTION_TAGS_BYTES 4096u

#ifdef __cplusplus
extern "C" {
#endif

// Moves with every change of any tag (fill, isolated store, reset, load): a
// test of tags made under the same count still holds.
extern uint64_t g_psx_icache_gen;

void psx_icache_attach_ram(const uint8_t* ram, uint32_t size);
// A store made while the cache is isolated (status register bit 16).
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
// The runtime's own fetch hook (interrupt checks, VSync-query shortcut).
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
// Lookup and miss charge only (the interpreter calls it directly).
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
// 1 unless PSX_ICACHE begins with "0".
int psx_icache_enabled(void);
// All tags invalid, data and held cleared; re-reads the switch.
void psx_icache_reset(void);
// Recomputes data and held from RAM for the current tags.
void psx_icache_rederive_data(void);

size_t psx_icache_snapshot_bytes(void);
void psx_icache_snapshot_write(uint8_t* dst);
// 1 for a 4,096-byte section (tags only) or a 9,216-byte one whose held
// bytes are all 0 or 1; 0 otherwise (also for null data).
int psx_icache_snapshot_validate(const uint8_t* data, size_t size);
int psx_icache_snapshot_read(const uint8_t* data, size_t size);

// Shadow runs: state 0 idle, 1 recorded, 2 replaying.
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
int psx_icache_shadow_state(void);

#ifdef __cplusplus
}
#endif
