// Kernel bless: whether a compiled kernel body may run for the kernel code the
// BIOS copied into RAM, decided by comparing the body with the ROM bytes it
// was copied from (outside the backend's patch ranges). Emulation thread only.
#pragma once
#include <cstdint>

#include "exec/abi/psx_abi.h"

// 1 when RAM[start, end) differs from the ROM bytes at
// rom_off + (address - ram_lo), skipping the patch ranges.
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t ram_lo, uint32_t rom_off, uint32_t start,
                         uint32_t end, uint64_t* skipped_counter);
int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address);
int psx_kernel_patch_overlaps(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address,
                              uint32_t length);

// Queries of the active backend's patch ranges as kernel bless last settled
// them (0 before it decided; overlaps only while bless is on).
int psx_kernel_patch_range_ends_at(uint32_t address);
int psx_kernel_patch_range_overlaps(uint32_t address, uint32_t length);

void psx_kernel_bless_note_range(uint32_t address, uint32_t length);
void psx_kernel_bless_reset_for_boot();
void psx_kernel_bless_resync_after_restore();
// -1 undecided, 0 off, 1 on.
int psx_kernel_bless_state();
const char* psx_kernel_bless_off_reason();
int psx_kernel_bless_table_fits(uint32_t* count_out, uint32_t* capacity_out);
void psx_kernel_bless_stats(uint64_t out[8]);
void psx_kernel_bless_paranoid_stats(uint64_t out[5]);
