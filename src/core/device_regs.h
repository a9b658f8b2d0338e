// Peripheral-device services that the machine core calls: DMA, the serial
// port, the MDEC and the SPU registers. The bus dispatches to them; core owns
// this contract and the devices area defines it.
#pragma once
#include <stdint.h>

#include "core/memory.h"

#ifdef __cplusplus
extern "C" {
#endif

// DMA.
uint32_t dma_read(uint32_t addr);
// Channel ch's CHCR as dma_read gives it (with the read's notes).
uint32_t dma_read_chcr(int ch);
// The notes of n reads of channel ch's CHCR by dma_read_chcr, at once.
void dma_note_chcr_reads(int ch, uint64_t n);
// Whether the DMA registers change only at the DMA's own events (no
// reference model or reference GPU service steps them in between).
int dma_registers_follow_events(void);
void dma_write(uint32_t addr, uint32_t value);
// addr & 0x1F8010FC, value already shifted into its lane, lane mask.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t lane_mask);
void dma_advance(uint32_t cycles);
// Cycles until the next DMA step, at least 1; 0xFFFFFFFF for none.
uint32_t dma_cycles_to_internal_event(void);
// 1 while no channel has a transfer or completion under way and no model
// runs: the query above then answers none whatever the other devices hold.
int dma_idle(void);
// Cycles until the next DMA interrupt when line 3 is enabled in the mask.
uint32_t dma_cycles_to_irq(uint32_t irq_mask);
// The same, counting only channels whose interrupt DICR would deliver.
uint32_t dma_cycles_to_deliverable_irq(uint32_t irq_mask);
// Extra cycles the DMA model currently imposes on CPU reads; the published
// value is g_dma_cpu_read_wait (exec/abi/psx_abi.h).
uint32_t dma_cpu_read_penalty(void);
// Non-zero while a transfer writes memory; what started it and where it is.
extern int g_dma_exec_depth;
// After g_dma_exec_depth changes: its bit of the store watch word, without
// the whole word's recomputation (transfers step at every device service).
static inline void psx_store_watch_dma_refresh(void) {
    if (g_dma_exec_depth > 0) g_psx_store_watch |= PSX_STORE_WATCH_DMA;
    else g_psx_store_watch &= ~PSX_STORE_WATCH_DMA;
}
extern uint32_t g_dma_initiator_pc;
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;

// 1 while DMA channel 3 (CD-ROM) is enabled and its transfer runs.
int dma_cdrom_transfer_active(void);

// Serial port.
uint32_t sio_read(uint32_t addr);
// sio_read of a register for which sio_register_follows_events holds: the
// same read and effects, with no countdown to step.
uint32_t sio_read_following(uint32_t addr);
// n more reads by sio_read_following of the register it last read (not port
// 0's data register) counted at once: 1 where each would read the same and move
// nothing but the count, else 0 with nothing counted.
int sio_reads_again(uint64_t n);
void sio_write(uint32_t addr, uint32_t value);
void sio_tick(int arg);
// 1 while each read of I_STAT or of a serial register moves the port's
// legacy countdown (sio_tick).
int sio_reads_tick(void);
// Whether the register at addr (as sio_read takes it) reads, between the
// port's events, what it would after the devices' catch-up, and leaves
// later reads as they were: not the data register, and no countdown,
// acknowledge that a count of reads clears, or pulse that ends at no event.
int sio_register_follows_events(uint32_t addr);
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t irq_mask);
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// Byte-transfer sequence counter (changes on every transfer).
int32_t sio_get_seq(void);
// 1 while a memory-card transaction is in progress on either slot.
int sio_card_protocol_active(void);
// 1 while a memory-card exchange asks the host present to wait (netplay).
int sio_hold_present_for_card(void);

// MDEC.
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
// 1 when the MDEC decoded colour within the last n frames' worth of cycles.
int mdec_recently_active(uint32_t n);
// DMA channels 0 (input) and 1 (output).
int mdec_dma_write_ready(void);
int mdec_dma_read_ready(void);
void mdec_dma_write_word(uint32_t word);
// Takes words until a decode leaves output pending; returns how many it took.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);
uint32_t mdec_dma_read_word(void);
// Reads up to count output words while output is pending; returns how many.
uint32_t mdec_dma_read_words(uint32_t* words, uint32_t count);
// Start and end of the DMA transfers, for the decoder's diagnostics; the end
// of an input transfer adds its words to the decoder's DMA-in count.
void mdec_debug_dma_in_start(uint32_t address, uint32_t words);
void mdec_debug_dma_in_end(uint32_t address, uint32_t words);
void mdec_debug_dma_out_start(uint32_t address, uint32_t words);
void mdec_debug_dma_out_end(uint32_t address, uint32_t words);
// 1 while the reference-timed decoder runs in place of the default one.
int mdec_source_active(void);
// Runs the reference decoder for the cycles (the DMA machine's grid).
void mdec_source_advance(uint32_t cycles);
// Pops one output word of the reference decoder (0 when empty) and reports
// the RAM offset in words the output DMA adds for it.
uint32_t mdec_source_dma_read(int32_t* offset);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// SPU register window (C++ linkage). Reads outside 0x1F801C00-0x1F801E5F
// answer 0; writes outside 0x1F801C00-0x1F801DFF are ignored. Only the low
// 16 bits of a written value are used.
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// SPUCNT as last written, without catching up rendering.
uint16_t spu_ctrl_read();
#endif
