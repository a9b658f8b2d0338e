// State shared by the SPU's register, envelope and render files.
#pragma once

#include "devices/spu.h"

#include <cstdint>

struct SpuSweep {
    int16_t level;
    uint32_t counter;
};

struct SpuVoice {
    int32_t active;
    uint32_t cur_addr;
    uint32_t repeat_addr;
    uint32_t bank;
    uint32_t next_bank;
    // [0..2] are samples 25-27 of the previous block (interpolation
    // history), [3..30] the current decoded block; one array so that the
    // interpolator reads four neighbours without a branch.
    int16_t samples[31];
    int32_t sample_index;
    uint32_t pitch_counter;
    int16_t adpcm_h1;
    int16_t adpcm_h2;
    uint8_t flags;
    uint16_t env_level;
    uint32_t env_counter;
    uint8_t env_phase;
};

enum : uint8_t { SPU_PHASE_ATTACK = 0, SPU_PHASE_DECAY = 1, SPU_PHASE_SUSTAIN = 2, SPU_PHASE_RELEASE = 3 };

constexpr int SPU_HW_VOICES = 24;
constexpr int SPU_ALL_VOICES = 48;

// Register file indexes (byte offset from 0x1F801C00, halved).
enum : uint32_t {
    SPU_R_MAIN_L = 0x180 >> 1,
    SPU_R_MAIN_R = 0x182 >> 1,
    SPU_R_REV_OUT_L = 0x184 >> 1,
    SPU_R_REV_OUT_R = 0x186 >> 1,
    SPU_R_KON_L = 0x188 >> 1,
    SPU_R_KON_H = 0x18A >> 1,
    SPU_R_KOFF_L = 0x18C >> 1,
    SPU_R_KOFF_H = 0x18E >> 1,
    SPU_R_PMON_L = 0x190 >> 1,
    SPU_R_PMON_H = 0x192 >> 1,
    SPU_R_NON_L = 0x194 >> 1,
    SPU_R_NON_H = 0x196 >> 1,
    SPU_R_EON_L = 0x198 >> 1,
    SPU_R_EON_H = 0x19A >> 1,
    SPU_R_ENDX_L = 0x19C >> 1,
    SPU_R_ENDX_H = 0x19E >> 1,
    SPU_R_REV_BASE = 0x1A2 >> 1,
    SPU_R_IRQ_ADDR = 0x1A4 >> 1,
    SPU_R_XFER_ADDR = 0x1A6 >> 1,
    SPU_R_FIFO = 0x1A8 >> 1,
    SPU_R_CTRL = 0x1AA >> 1,
    SPU_R_XFER_CTRL = 0x1AC >> 1,
    SPU_R_STAT = 0x1AE >> 1,
    SPU_R_CD_VOL_L = 0x1B0 >> 1,
    SPU_R_CD_VOL_R = 0x1B2 >> 1,
    SPU_R_CUR_MAIN_L = 0x1B8 >> 1,
    SPU_R_CUR_MAIN_R = 0x1BA >> 1,
};

// Word index inside a voice's eight registers (hardware voices in the
// register file, private voices in their register block).
enum : uint32_t {
    SPU_V_VOL_L = 0,
    SPU_V_VOL_R = 1,
    SPU_V_PITCH = 2,
    SPU_V_START = 3,
    SPU_V_ADSR_LO = 4,
    SPU_V_ADSR_HI = 5,
    SPU_V_ENV = 6,
    SPU_V_REPEAT = 7,
};

// Reference model: a voice's decode ring of four-sample groups.
struct SpuSourceDecode {
    int16_t samples[32];
    uint8_t read_pos;   // below 32
    uint8_t write_pos;  // below 32
    uint8_t fill;       // 0 to 14
    uint8_t shift;      // of the current block
    uint8_t filter;     // of the current block
    uint8_t cpu_repeat; // the CPU wrote the repeat address since key-on
};

struct SpuReference {
    SpuSourceDecode source_decode[SPU_HW_VOICES];
    uint8_t key_on_delay[SPU_HW_VOICES];
    uint32_t pending_kon;
    uint32_t pending_koff;
    int32_t prev_out;
    // Half-rate reverb: input rings, output rings and the shared position.
    int16_t rvb_in[2][64];
    int16_t rvb_out[2][32];
    uint8_t rvb_pos;
};

struct SpuState {
    uint8_t ram[SPU_RAM_BYTES];
    uint16_t regs[256];
    uint8_t irq_flag;
    uint32_t transfer_addr;
    uint32_t endx;
    uint32_t kon_latch;
    uint32_t koff_latch;
    uint32_t key_on_count;
    uint32_t capture_pos;
    uint32_t reverb_cur;
    uint16_t noise_lfsr;
    uint32_t noise_timer;
    uint8_t reverb_phase;
    int32_t reverb_in_l, reverb_in_r;
    int32_t reverb_out_l, reverb_out_r;
    SpuSweep main_sweep[2];
    SpuSweep voice_sweep[SPU_ALL_VOICES][2];
    SpuVoice voices[SPU_ALL_VOICES];
    // Private voices: register block (hardware register order) and mode
    // (bit 0 noise, bit 1 reverb).
    uint16_t priv_regs[SPU_HW_VOICES][8];
    uint8_t priv_mode[SPU_HW_VOICES];
    int32_t private_in_use;
    uint8_t keyoff_model;
    uint8_t reference_model;
    SpuReference ref;
    // Render statistics.
    uint64_t frames_rendered;
    uint64_t frames_nonzero;
    int32_t last_peak;
    int32_t peak;
};

extern SpuState g_spu;

// The eight registers of voice v (hardware or private).
inline const uint16_t* spu_voice_regs(int v) {
    return v < SPU_HW_VOICES ? &g_spu.regs[v * 8] : g_spu.priv_regs[v - SPU_HW_VOICES];
}

// The volume a register stands for: the sweep level in sweep mode, else
// twice the register as a 16-bit value.
inline int16_t spu_volume_of(uint16_t reg, const SpuSweep& sw) {
    return (reg & 0x8000) ? sw.level : int16_t(uint16_t(reg << 1));
}

void spu_irq_fire(uint32_t unit);

// Whether an access can raise the IRQ now.
inline bool spu_irq_armed() { return (g_spu.regs[SPU_R_CTRL] & 0x8040) == 0x8040 && !g_spu.irq_flag; }

// Tests an access of the byte range [a, b] against the IRQ address.
inline void spu_irq_test(uint32_t a, uint32_t b) {
    if (!spu_irq_armed()) return;
    const uint32_t unit = g_spu.regs[SPU_R_IRQ_ADDR];
    if (unit >= (a >> 3) && unit <= (b >> 3)) spu_irq_fire(unit);
}

// Logs a voice event with the voice's registers (kind: KEYON 1, KEYOFF 2,
// END_STOP 3, END_LOOP 4).
void spu_log_voice_event(uint8_t kind, int v, uint32_t address);

// Envelopes and sweeps, one step per output frame.
void sweep_env_step(SpuSweep& sweep, uint16_t reg);
void adsr_run(int v, SpuVoice& voice);

// Key events as the register writes (default model) or the end of a frame
// (reference model) apply them.
void spu_key_on(uint32_t mask);
void spu_key_off(uint32_t mask);

// Reference model (spu_reference.cpp).
void spu_ref_reset();
void spu_ref_sweep_step(SpuSweep& sweep, uint16_t reg);
// Runs the hardware voices for one frame into dry/reverb sums (l, r, rl, rr)
// and writes the capture buffers of voices 1 and 3 at capture position pos.
void spu_ref_voices(int32_t sums[4], int16_t noise, uint32_t pos);
// One frame of the reverb: takes the clamped input, returns the term before
// the output volume.
void spu_ref_reverb(int32_t in_l, int32_t in_r, int32_t* out_l, int32_t* out_r);
// Pending key events and the SPUCNT release, at the end of every frame.
void spu_ref_frame_end();
int32_t src_rvb_tap_load(uint16_t reg, int32_t word_offset);
void src_rvb_tap_store(uint16_t reg, int32_t sample);
