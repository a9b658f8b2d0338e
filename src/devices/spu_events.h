// SPU diagnostics: a ring of recent voice and interrupt events and read-only
// snapshots of the SPU's state. Emulation thread only; nothing here changes
// how the SPU sounds.
#pragma once

#include <cstdint>

enum : uint8_t {
    SPU_EV_KEYON = 1,
    SPU_EV_KEYOFF = 2,
    SPU_EV_END_STOP = 3,
    SPU_EV_END_LOOP = 4,
    SPU_EV_IRQ = 5,
};

constexpr uint32_t SPU_EVENT_RING = 1u << 20;

struct SpuEventRecord {
    uint64_t seq;
    uint32_t frame;  // host frame, low 32 bits
    uint8_t kind;
    uint8_t voice;  // 0-23 hardware, 24-47 private, 0xFF for IRQ
    uint16_t pitch;
    uint32_t address;  // SPU RAM byte address
    uint16_t adsr_lo;
    uint16_t adsr_hi;
    uint16_t vol_l;
    uint16_t vol_r;
    uint32_t unused;
};
static_assert(sizeof(SpuEventRecord) == 32);

// Records one event (voice 0xFF and zero registers for IRQ events).
void spu_event_log(uint8_t kind, uint8_t voice, uint16_t pitch, uint32_t address, uint16_t adsr_lo,
                   uint16_t adsr_hi, uint16_t vol_l, uint16_t vol_r);
void spu_event_reset();
// Events logged since the last reset.
uint64_t spu_event_total();
// Copies the newest min(total, ring size, max) records, oldest first.
uint32_t spu_event_get(SpuEventRecord* out, uint32_t max);

struct SpuDebugInfo {
    uint32_t ctrl;
    uint32_t active_mask;
    int16_t main_l;
    int16_t main_r;
    int16_t cd_l;
    int16_t cd_r;
    uint32_t key_on_count;
    uint64_t render_frames;
    uint64_t nonzero_frames;
    int32_t last_peak;
    int32_t peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames;
    uint64_t cd_overflow_frames;
    uint64_t cd_underflow_frames;
};

struct SpuVoiceState {
    uint32_t active;
    uint16_t vol_l;
    uint16_t vol_r;
    uint16_t pitch;
    uint16_t start;
    uint16_t adsr_lo;
    uint16_t adsr_hi;
    uint16_t loop;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase;  // pitch counter
    uint16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l;
    int16_t vol_cur_r;
};

struct SpuGlobalState {
    uint16_t ctrl;
    uint16_t main_vol_l;
    uint16_t main_vol_r;
    uint32_t kon;
    uint32_t koff;
    uint32_t pmon;
    uint32_t non;
    uint32_t eon;
    uint32_t endx;
    uint32_t active_mask;
    uint16_t irq_flag;
    uint16_t reverb_on;
    uint32_t irq_addr;
    uint32_t reverb_mbase;
    uint32_t reverb_cur;
    uint32_t capture_pos;
    uint16_t noise_lfsr;
    uint16_t zero;
    uint32_t sweep_l_mask;
    uint32_t sweep_r_mask;
    uint32_t sweep_main;
};

// Fills and returns the record (null gives null). Does not catch up.
SpuDebugInfo* spu_debug_info(SpuDebugInfo* info);
// Zeroes the record, then fills it for voices 0-23.
void spu_get_voice_state(int voice, SpuVoiceState* state);
SpuGlobalState* spu_get_global_state(SpuGlobalState* state);
