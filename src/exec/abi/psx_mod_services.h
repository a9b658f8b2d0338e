/* Services the mod runtime exports to trusted plugins and title code: the
   hook context, guest memory under the host-output rules, commands,
   counters, texture packs, display forwarders, guest calls, RAM and SPU
   writes, texture banks and function replacements. Results are 1 for
   success and 0 for refusal unless said otherwise. Emulation thread, except
   the command registry. */
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- Hook context ---------------------------------------------------------- */
/* Inside a function-entry callback: the guest function is handled and
   returns to ra. 1 accepted, 0 refused (no live CPU callback, or another
   CPU). */
int psx_mod_finish_function(CPUState* cpu);

typedef void (*PsxGameNetplayEntryFn)(CPUState* cpu, uint32_t pc);
typedef int32_t (*PsxGameNetplayFilterFn)(CPUState* cpu, uint32_t pc);
/* Title code's own hooks, which act in netplay (and offline under the probe
   switch); never removed. */
int psx_game_register_netplay_function_entry(uint32_t pc, PsxGameNetplayEntryFn callback);
int psx_game_register_netplay_function_filter(uint32_t pc, PsxGameNetplayFilterFn callback);

/* 1 once the game has started (the function trace's game-start mark). */
int psx_mod_game_started(void);

/* --- Guest memory ---------------------------------------------------------- */
uint32_t psx_mod_read_word(uint32_t address);
uint32_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_byte(uint32_t address);
void psx_mod_write_word(uint32_t address, uint32_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_byte(uint32_t address, uint8_t value);
/* A write that also marks the word as changed code. */
void psx_mod_write_code_word(uint32_t address, uint32_t value);
/* Non-zero while a host-output hook runs on a sandboxed CPU under an
   own-view plan: guest-visible effects are then refused. */
int psx_mod_host_output_scope(void);
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment);
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment);

/* --- Commands -------------------------------------------------------------- */
typedef int (*PsxModCommandFn)(const char* arguments, char* reply, int capacity);
/* Names of 1 to 63 characters; at most 16 names; re-registering replaces. */
int psx_mod_register_command(const char* name, PsxModCommandFn handler);
/* The handler's result with its reply terminated; -1 for no such command
   or no reply buffer. */
int psx_mod_run_command(const char* name, const char* arguments, char* reply, int capacity);

/* --- HD texture packs ------------------------------------------------------ */
int psx_mod_set_hd_texture_dump(int enable);
int psx_mod_reload_hd_texture_pack(void);

/* --- Display and widescreen ------------------------------------------------ */
int psx_mod_widescreen_x_margin(void);
int psx_mod_widescreen_view_x_margin(void);
void psx_mod_set_widescreen_view_anchor(int enable, int anchor);
int psx_mod_tag_hud_primitive(uint32_t packet, int anchor_side);
void psx_mod_anchor_hud_primitive(uint32_t packet, int anchor);
void psx_mod_anchor_hud_primitive_projected(uint32_t packet, int anchor);
int psx_mod_tag_world_primitive(uint32_t packet, int flag);
void psx_mod_tag_screen_mask_quad(uint32_t packet, int arg);
void psx_mod_tag_reveal_edge_quad(uint32_t packet, int edge);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet, int arg, float radius_factor);
void psx_mod_tag_feedback_rect(uint32_t packet, int arg);
void psx_mod_set_gte_sxy_tracking(int enable);
int psx_mod_gte_sxy_recent(int x, int y);
uint32_t psx_mod_display_width(void);
uint32_t psx_mod_display_height(void);

/* --- Guest calls and RAM --------------------------------------------------- */
/* Calls the guest function at target with a0..a3 and ra = return_address;
   returns v0, registers as they were. */
uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3);
/* The same call in an uncharged-cycle window: *charged 1 when guest time
   kept the call's cycles, *cycles what it consumed. */
uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* charged,
                                              uint64_t* cycles);
uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* charged);
/* RAM written as a CD-ROM DMA would (source_sector -1 for none). */
int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t bytes, int source_sector);
int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t bytes);

/* --- Sound ----------------------------------------------------------------- */
int psx_mod_spu_sample_bank(uint32_t slot, const void* data, uint32_t bytes);
uint32_t psx_mod_spu_sample_bank_epoch(void);
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t slot);
/* regs: the 16-byte voice register block. */
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t slot, const void* regs, uint32_t mode);
void psx_mod_spu_private_voice_stop(uint32_t mask);
int psx_mod_spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active(void);
int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop_after);

/* --- Images and texture banks ---------------------------------------------- */
int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t address);
/* A bank never changes once defined: the same size and pixels again is 1. */
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
typedef void (*PsxModTextureBankResolverFn)(uint32_t bank, int* width, int* height);
void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolverFn resolver);
void psx_mod_set_texture_bank_batching(int enable);
/* Packet memory whose tail may name a bank and precision values. */
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t bytes, uint32_t alignment);
/* Non-zero reset forgets every bank and packet; 0 keeps them. */
int mod_texture_banks_begin_session(int reset);
int mod_texture_banks_reset_session(void);
/* The bank's pixels (asking the resolver once when undefined), or null. */
const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height);

/* --- Function replacements ------------------------------------------------- */
typedef int32_t (*PsxModReplacementFn)(CPUState* cpu, uint32_t pc);
/* Null removes the address's replacement. At most 64. */
int psx_mod_set_function_replacement(uint32_t address, PsxModReplacementFn replacement);
void psx_mod_clear_function_replacements(void);
uint32_t psx_mod_function_replacement_depth(void);
void psx_mod_function_replacement_restore_depth(uint32_t depth);

#ifdef __cplusplus
}
#endif
