// MDEC movie decoder: the command/status registers (device_regs.h), the DMA
// ends for channels 0 and 1, the activity queries, the diagnostics record and
// the snapshot section. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/device_regs.h"

// Clears the decoder (the decode counter survives). Exits with status 2 when
// the environment asks for the reference decoder, which this build lacks.
void mdec_init();
// Releases the parameter and output buffers.
void mdec_shutdown();

uint32_t mdec_get_decode_count();
// Guest cycles since the last colour decode; -1 when none or in the future.
int64_t mdec_color_age_cycles();

struct MdecDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos;
    uint32_t output_depth, output_signed, output_bit15, busy, input_full;
    uint32_t enable_dma_in, enable_dma_out, last_status;
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words, dma_out_words, dma_read_underflows;
};

void mdec_debug_get_state(MdecDebugState* out);
// One decoder event; kinds 1..11: reset, ctrl_write, cmd_begin, cmd_done,
// decode_done, dma_in_start, dma_in_end, dma_out_start, dma_out_end,
// output_drained, read_underflow. The decoder keeps no event log.
struct MdecDebugEvent {
    uint64_t seq;
    uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos;
    uint32_t macroblocks, blocks, stop_reason, underruns;
};
uint32_t mdec_debug_get_event_total();
// Copies the events numbered seq_lo..seq_hi-1, at most max; returns the count.
uint32_t mdec_debug_copy_events(MdecDebugEvent* out, uint64_t seq_lo, uint64_t seq_hi, uint32_t max);
void mdec_debug_clear();
// Commands and macroblock outputs dropped because memory ran out.
uint32_t mdec_alloc_drops();

// Snapshot section 15.
uint32_t mdec_snapshot_bytes();
void mdec_snapshot_write(uint8_t* buffer);
bool mdec_snapshot_validate(const uint8_t* bytes, size_t size);
bool mdec_snapshot_prepare(const uint8_t* bytes, size_t size);
bool mdec_snapshot_read(const uint8_t* bytes, size_t size);
