// What the mod runtime answers the machine and the renderers: plugin hooks on
// guest code, the hook context, the texture-bank and VBlank services and the
// modified disc. The machine reaches these only through its ports (exec's
// PsxModHooks, core's ModRuntimeServices, the GPU's GpuModHooks, the drive's
// ModDiscView and ModDiscFiles), which app fills with them at boot.
// Emulation thread.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "core/mod_function_entry.h"
#include "exec/abi/cpu_state.h"

extern "C" {

// Non-zero when a hook ran the function (cpu->pc holds the continuation).
int psx_mod_function_entry(CPUState* cpu, uint32_t target);
// Called for every dispatched call after the entry hooks declined it.
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t target);
// 1 when a function-entry hook is registered for pc.
int psx_mod_function_entry_has_hook(uint32_t pc);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
// psx_mod_dispatch_guest_function, which compiled BIOS modules reach, is
// declared with the hook flags in exec/abi/psx_abi.h.

void mod_runtime_function_entry_context_save(HookContextSnapshot* out);
void mod_runtime_function_entry_context_restore(const HookContextSnapshot* ctx);
// 1 while a plugin's function-entry hook or filter, a package override
// handler or a function replacement runs.
int psx_mod_function_entry_active(void);

// Every symbol of the function-override and game-option services that
// generated code reaches by name; app refers to it so that each is linked
// into (and exported by) a program that can load a module.
extern const void* const psx_mod_abi_exports[];

}  // extern "C"

// Writes the committed mod plan's executable patches at the game's entry point.
void mod_runtime_on_dispatch(uint32_t pc);

// Texture bank a mod assigned to a packet (0 = none).
int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Perspective weights and float screen positions (x, y per vertex) a mod
// supplies for a banked packet; 1 when it supplied them.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);
// 1 when a primitive drawn from a selected texture bank may share a textured
// batch: mask check off, semi mode 0, 1 or 3, and bank batching switched on.
int mod_texture_bank_batchable(int bank_selected, int check_mask, int semi_mode);
// Per-frame work of the mod runtime at the guest's VBlank.
void mod_runtime_on_vblank();

// The modified disc: an appended extent of extra data sectors, a replacement
// CD audio layout and per-sector patches of the committed plan.
uint32_t mod_runtime_disc_extent_start();
uint32_t mod_runtime_disc_sector_count(uint32_t image_sector_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buffer, int length);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, int length);
int mod_runtime_cdda_track_count();
uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buffer, int length, uint32_t* out_disc_lba);

namespace KestrixV4 {

// While the count of begun sessions on a thread is above zero, the mod
// runtime's disc reads there share one opened image.
void mod_runtime_disc_read_session_begin();
void mod_runtime_disc_read_session_end();

// The committed plan's fingerprint; empty when no plan is committed.
std::string mod_runtime_fingerprint();

// Reads the file's whole 2048-byte sectors into `out`; lba and size (bytes
// per the directory) on success, else false with "<name>: <reason>" in
// `error` (when given).
bool mod_runtime_read_disc_file_sectors(const std::string& name, uint32_t max_bytes, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error);

// Tests: while not empty, stands for the committed plan's fingerprint.
void mod_runtime_set_test_fingerprint(const std::string& fingerprint);

}  // namespace KestrixV4
