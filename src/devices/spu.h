// SPU: 512 KiB of sample RAM, 24 voices, reverb, CD audio input and capture.
// The guest reaches it through the register window 0x1F801C00-0x1F801E5F and
// DMA channel 4; the render clock turns elapsed guest cycles into frames.
#pragma once

#include <cstdint>

constexpr uint32_t SPU_RAM_BYTES = 0x80000;
constexpr int SPU_BLOCK_MAX_FRAMES = 2048;

// Resets the whole SPU. Exits with status 2 when the environment selects the
// reference model, which this build does not have.
void spu_init();

// Register window. Reads outside 0x1F801C00-0x1F801E5F answer 0; writes
// outside 0x1F801C00-0x1F801DFF are ignored. Only the low 16 bits of a
// written value are used.
uint32_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
// SPUCNT as last written, without catching up rendering.
uint16_t spu_ctrl_read();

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

// Render clock and CD audio input.
void spu_catch_up();
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();
