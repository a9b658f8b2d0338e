// What the default MDEC decoder shares with the reference-timed one: the
// tables, the block decode and the pixel formats; and the reference
// decoder's entry points the registers and DMA ends branch to.
#pragma once
#include <cstddef>
#include <cstdint>

struct MdecShared {
    uint8_t* luma;    // 64 quantisation bytes
    uint8_t* chroma;  // 64 quantisation bytes
    int16_t* scale;   // 64 entries, already divided by 8 (mdec_scale_entry), column-major
    uint8_t* scale_narrow;
};
MdecShared mdec_shared_tables();

// A received scale entry as the transform keeps it: divided by 8 toward zero,
// as the console does (a negative entry is not floored).
inline int16_t mdec_scale_entry(uint16_t received) { return int16_t(int16_t(received) / 8); }

// Run-length decode, dequantisation, zig-zag and inverse transform of one
// block from in[*pos .. end); false when no block starts there.
bool mdec_decode_block(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* q, int8_t* px);
// A colour component: Y plus a colour difference, 9-bit wrap and clamp.
uint8_t mdec_component(int32_t y, int32_t d);
// An 8-bit component as 5 bits.
uint32_t mdec_five(uint8_t v);
// A colour macroblock (Cr, Cb, then the four luma blocks) as 24-bit
// (768 bytes) or 15-bit (512 bytes) pixels; gives the byte count.
uint32_t mdec_colour_macroblock(const int8_t blk[6][64], uint32_t depth, bool is_signed, bool bit15, uint8_t* out);
// A monochrome block as 8-bit (64 bytes) or 4-bit (32 bytes) pixels.
uint32_t mdec_mono_bytes(const int8_t* px, uint32_t depth, bool is_signed, uint8_t* buf);

// Reference decoder (mdec_source.cpp). mdec_source_active, the grid advance
// and the output DMA's read are declared with the device registers.
void mdec_source_init();
uint32_t mdec_source_status();
uint32_t mdec_source_data_read();
void mdec_source_control_write(uint32_t value);
void mdec_source_data_write(uint32_t word);
uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count);
int mdec_source_in_ready();
int mdec_source_out_ready();

void source_mdec_run(uint32_t cycles);
uint32_t source_decode_block(uint32_t command, uint32_t block_counter, const uint16_t* halfwords, uint32_t count,
                             uint32_t* staging);
// kind 0: a quantisation word at byte index; kind 1: a scale word at entry index.
void source_table_word(int kind, uint32_t index, uint32_t word);

struct MdecSourceState {
    uint32_t in[32];
    uint8_t in_rd, in_count;
    uint32_t out[32];
    uint8_t out_rd, out_count;
    uint32_t command;
    uint32_t control;
    uint16_t param_counter;  // 0xFFFF when no parameters are expected
    int32_t budget;
    uint8_t phase;  // 0 fetch, 1 dispatch, 2 parameters, 3 block latency, 4 output
    uint8_t in_command;
    uint8_t coef_index;
    uint16_t block[64];
    uint8_t block_count;
    uint8_t block_counter;  // 0 Cr, 1 Cb, 2-5 Y1-Y4
    uint8_t pending;
    uint32_t staging[48];
    uint8_t copy_pos;
    uint8_t quant_index, scale_index;
    int16_t cr[64], cb[64];
    uint8_t row_offset, row_words, words_per_row;
    uint8_t unqualified;
};
MdecSourceState& mdec_source_state();

// The reference decoder's part of the snapshot section: 913 bytes while it
// is active, else 0.
uint32_t mdec_source_tail_bytes();
void mdec_source_tail_write(uint8_t* buffer);
// Parses and checks a tail without applying it (out may be null).
bool mdec_source_tail_parse(const uint8_t* bytes, size_t size, MdecSourceState* out);
