// Whole-machine snapshots in memory for netplay: raw containers in a heap
// buffer, their check and load, and what the last one stored of VRAM.
// Emulation thread only.
//
// Least versions over the snapshot container: the container carries no BIOS
// or game-entry word, so the words are taken and not compared, and VRAM is
// stored whole every time (no mirror, never incremental).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "exec/abi/cpu_state.h"

// Largest snapshot a check or load accepts.
constexpr size_t kBootStateMaxBytes = size_t(64) << 20;

// 1 with a new malloc'd container of the machine with `cpu` as its CPU state
// (the caller frees it); 0, *out_data null and nothing allocated on failure.
int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t bios_word, uint32_t entry_word, uint8_t** out_data,
                               size_t* out_size);
// True when the bytes are a loadable snapshot of this machine; on false the
// reasons, comma-separated, go into `reason` (may be null). Changes nothing.
bool boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t bios_word, uint32_t entry_word, char* reason,
                             size_t reason_cap);
// Non-zero when the snapshot was applied to the machine and *cpu; 0 when it
// was refused ("boot_state: reject — %s" names why) and nothing changed.
int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t bios_word, uint32_t entry_word, CPUState* cpu);
// The next snapshot stores all VRAM rows; returns its argument.
int boot_state_vram_mirror_reset(int value);
// VRAM rows the last snapshot stored, and whether it stored them against a
// mirror.
uint32_t boot_state_last_vram_dirty_rows();
bool boot_state_last_vram_incremental();
// The container writer as a capture into a recycled buffer (the snapshot
// ring's capture shape): may replace *data by a larger malloc'd buffer,
// updating *capacity; sets *out_size. Non-zero on success.
int boot_state_capture_into(const CPUState* cpu, uint8_t** data, size_t* capacity, size_t* out_size);
