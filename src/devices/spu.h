// SPU: 512 KiB of sample RAM, 24 voices, reverb, CD audio input and capture.
// The guest reaches it through the register window 0x1F801C00-0x1F801E5F and
// DMA channel 4; the render clock turns elapsed guest cycles into frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_regs.h"  // spu_read, spu_write

constexpr uint32_t SPU_RAM_BYTES = 0x80000;
constexpr int SPU_BLOCK_MAX_FRAMES = 2048;

// Resets the whole SPU. Exits with status 2 when the environment selects the
// reference model, which this build does not have.
void spu_init();

// Register window: spu_read, spu_write and spu_ctrl_read in core/device_regs.h.

// DMA channel 4, one word per call; the SPU advances its transfer address.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
int spu_dma_ready();

uint8_t* spu_get_ram();
uint8_t* spu_get_ram_ptr();
uint32_t spu_get_ram_bytes();
// Copies min(length, 0x80000 - address) bytes; 0 for an address past the
// end or a null destination.
uint32_t spu_ram_peek(uint32_t address, void* destination, uint32_t length);

// Renders count frames (at most SPU_BLOCK_MAX_FRAMES; below 1 does nothing)
// into the block buffer as interleaved left/right samples.
void spu_render_block(int count);
const int16_t* spu_block_buffer();

// The console's Gaussian interpolation table.
extern const int16_t spu_gauss_table[512];

// Render clock: renders the frames that the guest cycles elapsed since the
// last call are worth (one per SPU_CYCLES_PER_FRAME), in blocks, into the
// output ring. Called before every SPU access and by the host before it pops.
constexpr uint32_t SPU_CYCLES_PER_FRAME = 768;
void spu_catch_up();

// Output ring, drained by the host audio pump on the emulation thread. When
// full, the oldest frame is dropped and counted.
constexpr uint32_t SPU_OUTPUT_FRAMES = 16384;
uint32_t spu_output_available();
// Copies min(available, max) frames, oldest first, as interleaved pairs.
uint32_t spu_output_pop(int16_t* destination, uint32_t max);
void spu_output_drop(uint32_t n);
void spu_output_flush();
uint64_t spu_output_overflow_drops();

// While an installed gate answers nonzero, rendered frames are not queued.
typedef int (*SpuOutputGate)(void);
void spu_set_output_gate(SpuOutputGate gate);
// An installed overlay may change each rendered block in place before it is
// queued.
typedef void (*SpuPcmOverlay)(int16_t* frames, int count);
void spu_set_pcm_overlay(SpuPcmOverlay overlay);

// CD audio input: decoded 44.1 kHz frames from the CD-ROM drive, eight
// seconds at most; the oldest frames are dropped and counted on overflow.
constexpr uint32_t SPU_CD_RING_FRAMES = 352800;
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();
// Sample-clock position kept for the SPU snapshot section; spu_init clears
// both and only a snapshot load changes them.
extern uint64_t spu_sample_last_cycle;
extern uint64_t spu_sample_cycle_carry;

// Set when the CD ring was refilled from a snapshot; taking it clears it.
extern int g_spu_cd_restored;
int spu_cd_take_restored();

// CD ring snapshot section: frame count, then the frames oldest first.
uint32_t spu_cd_snapshot_bytes();
// Writes spu_cd_snapshot_bytes() bytes; false for a null buffer.
bool spu_cd_snapshot_write(uint8_t* buffer);
bool spu_cd_snapshot_validate(const uint8_t* buffer, size_t length);
// Validates, then replaces the ring; false with nothing changed on failure.
bool spu_cd_snapshot_read(const uint8_t* buffer, size_t length);
