// SPU register window, RAM transfers, key on/off and reset.
#include "devices/spu.h"

#include "base/zero_pages.h"
#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/spu_banks.h"
#include "devices/spu_clock.h"
#include "devices/spu_events.h"
#include "devices/spu_internal.h"
#include "devices/spu_shadow.h"

#include <cstdlib>
#include <cstring>
#include "base/env_switches.h"

SpuState g_spu;

namespace {

constexpr uint32_t kWindowBase = 0x1F801C00;
constexpr uint32_t kWindowWriteEnd = 0x1F801DFF;
constexpr uint32_t kWindowReadEnd = 0x1F801E5F;

// A volume register write: outside sweep mode the level follows at once;
// the sweep always restarts its counter.
void volume_written(SpuSweep& sw, uint16_t value) {
    if (!(value & 0x8000)) sw.level = int16_t(uint16_t(value << 1));
    sw.counter = 0;
}

uint16_t read_stat() {
    const uint16_t reg = g_spu.regs[SPU_R_STAT];
    uint16_t v = reg & 0x3F;
    if (g_spu.irq_flag) v |= 0x40;
    if (reg & 0x20) v |= 0x80;
    if (g_spu.capture_pos & 0x200) v |= 0x800;
    return v;
}

// Key registers: the default model acts at the write; the reference model
// gathers them for the end of the output frame.
void key_register_written(uint32_t idx, uint16_t val) {
    const bool high = idx == SPU_R_KON_H || idx == SPU_R_KOFF_H;
    const bool on = idx == SPU_R_KON_L || idx == SPU_R_KON_H;
    uint32_t& latch = on ? g_spu.kon_latch : g_spu.koff_latch;
    latch = high ? (latch & 0xFFFFu) | (uint32_t(val) << 16) : (latch & 0xFFFF0000u) | val;
    if (g_spu.reference_model) {
        uint32_t& pending = on ? g_spu.ref.pending_kon : g_spu.ref.pending_koff;
        pending = high ? (pending & 0xFFFFu) | (uint32_t(val & 0xFF) << 16) : (pending & 0xFFFF0000u) | val;
        return;
    }
    const uint32_t mask = high ? uint32_t(val) << 16 : val;
    if (on)
        spu_key_on(mask);
    else
        spu_key_off(mask);
}

bool env_equals(const char* name, const char* value) {
    const char* e = base_env(name);
    return e && std::strcmp(e, value) == 0;
}

}  // namespace

void spu_key_on(uint32_t mask) {
    mask &= 0xFFFFFF;
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice& vc = g_spu.voices[v];
        const uint32_t bank = vc.next_bank;
        std::memset(&vc, 0, sizeof(vc));
        const uint16_t* vr = &g_spu.regs[v * 8];
        vc.bank = bank;
        vc.active = 1;
        vc.cur_addr = uint32_t(vr[SPU_V_START] & 0xFFFE) * 8;
        vc.repeat_addr = uint32_t(vr[SPU_V_REPEAT] & 0xFFFE) * 8;
        vc.sample_index = 28;
        vc.env_phase = SPU_PHASE_ATTACK;
        if (g_spu.reference_model) {
            SpuSourceDecode& d = g_spu.ref.source_decode[v];
            d.read_pos = d.write_pos = d.fill = 0;
            d.cpu_repeat = 0;
            g_spu.ref.key_on_delay[v] = 4;
        }
        ++g_spu.key_on_count;
        g_spu.endx &= ~(1u << v);
        spu_log_voice_event(SPU_EV_KEYON, v, vc.cur_addr);
    }
}

void spu_key_off(uint32_t mask) {
    mask &= 0xFFFFFF;
    const bool reference = g_spu.reference_model;
    for (int v = 0; v < SPU_HW_VOICES; ++v) {
        if (!(mask & (1u << v))) continue;
        SpuVoice& vc = g_spu.voices[v];
        if (reference) {
            // A key-off too soon after a key-on is lost unless the older
            // key-off rule is asked for.
            if (vc.env_phase == SPU_PHASE_RELEASE) continue;
            if (!g_spu.keyoff_model && g_spu.ref.key_on_delay[v] > 2) continue;
        } else if (!vc.active) {
            continue;
        }
        spu_log_voice_event(SPU_EV_KEYOFF, v, vc.cur_addr);
        vc.env_phase = SPU_PHASE_RELEASE;
        vc.env_counter = 0;
    }
}

void spu_irq_fire(uint32_t unit) {
    g_spu.irq_flag = 1;
    psx_irq_raise(9, unit * 8);
    spu_event_log(SPU_EV_IRQ, 0xFF, 0, unit * 8, 0, 0, 0, 0);
}

void spu_log_voice_event(uint8_t kind, int v, uint32_t address) {
    const uint16_t* vr = spu_voice_regs(v);
    spu_event_log(kind, uint8_t(v), vr[SPU_V_PITCH], address, vr[SPU_V_ADSR_LO], vr[SPU_V_ADSR_HI],
                  vr[SPU_V_VOL_L], vr[SPU_V_VOL_R]);
}

void spu_init() {
    g_spu.keyoff_model = env_equals("PSX_SPU_KEYOFF_MODEL", "octoshock-1.11.9") ? 1 : 0;
    spu_sample_banks_reset();
    // The bounded GPU DMA models are verification runs against the
    // reference SPU behaviour as well.
    const bool reference = env_equals("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-linked-list") ||
                           env_equals("PSX_GPU_DMA_MODEL", "octoshock-2.2.2-bounded-quad");
    const uint8_t keyoff_model = g_spu.keyoff_model;
    base_zero_pages(&g_spu, sizeof(g_spu));
    g_spu.keyoff_model = keyoff_model;
    g_spu.reference_model = reference ? 1 : 0;
    if (reference) spu_ref_reset();
    spu_event_reset();
    spu_cd_audio_reset();
    spu_shadow_reset();
    spu_clock_reset();
}

uint32_t spu_read(uint32_t address) {
    spu_catch_up();
    if (address < kWindowBase || address > kWindowReadEnd) return 0;
    const uint32_t off = (address - kWindowBase) & ~1u;
    if (off >= 0x200) {
        const uint32_t v = (off - 0x200) >> 2;
        const uint32_t side = (off >> 1) & 1;
        return uint16_t(spu_volume_of(g_spu.regs[v * 8 + side], g_spu.voice_sweep[v][side]));
    }
    const uint32_t idx = off >> 1;
    if (off < 0x180) {
        const uint32_t v = off >> 4;
        switch (idx & 7) {
        case SPU_V_VOL_L:
        case SPU_V_VOL_R: {
            const uint16_t reg = g_spu.regs[idx];
            return (reg & 0x8000) ? uint16_t(g_spu.voice_sweep[v][idx & 1].level) : reg;
        }
        case SPU_V_ENV:
            return g_spu.voices[v].env_level;
        default:
            return g_spu.regs[idx];
        }
    }
    switch (idx) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R: {
        const uint16_t reg = g_spu.regs[idx];
        return (reg & 0x8000) ? uint16_t(g_spu.main_sweep[idx - SPU_R_MAIN_L].level) : reg;
    }
    case SPU_R_ENDX_L:
        return g_spu.endx & 0xFFFF;
    case SPU_R_ENDX_H:
        return (g_spu.endx >> 16) & 0xFF;
    case SPU_R_STAT:
        return read_stat();
    case SPU_R_CUR_MAIN_L:
    case SPU_R_CUR_MAIN_R: {
        const uint32_t side = idx - SPU_R_CUR_MAIN_L;
        return uint16_t(spu_volume_of(g_spu.regs[SPU_R_MAIN_L + side], g_spu.main_sweep[side]));
    }
    default:
        return g_spu.regs[idx];
    }
}

void spu_write(uint32_t address, uint32_t value) {
    spu_catch_up();
    if (address < kWindowBase || address > kWindowWriteEnd) return;
    const uint16_t val = uint16_t(value);
    audio_trace_event(1, address, val);
    const uint32_t idx = ((address - kWindowBase) & ~1u) >> 1;
    g_spu.regs[idx] = val;
    if (idx < 0xC0) {
        const uint32_t v = idx >> 3;
        switch (idx & 7) {
        case SPU_V_VOL_L:
        case SPU_V_VOL_R:
            if (!g_spu.reference_model) volume_written(g_spu.voice_sweep[v][idx & 1], val);
            break;
        case SPU_V_ENV:
            if (g_spu.reference_model) g_spu.voices[v].env_level = val;
            break;
        case SPU_V_REPEAT:
            g_spu.voices[v].repeat_addr = (uint32_t(val) * 8) & 0x7FFF0;
            if (g_spu.reference_model) g_spu.ref.source_decode[v].cpu_repeat = 1;
            break;
        default:
            break;
        }
        return;
    }
    switch (idx) {
    case SPU_R_MAIN_L:
    case SPU_R_MAIN_R:
        if (!g_spu.reference_model) volume_written(g_spu.main_sweep[idx - SPU_R_MAIN_L], val);
        break;
    case SPU_R_KON_L:
    case SPU_R_KON_H:
    case SPU_R_KOFF_L:
    case SPU_R_KOFF_H:
        key_register_written(idx, val);
        break;
    case SPU_R_REV_BASE:
        g_spu.reverb_cur = uint32_t(val) * 8;
        break;
    case SPU_R_IRQ_ADDR:
        spu_irq_test(g_spu.transfer_addr, g_spu.transfer_addr + 1);
        break;
    case SPU_R_XFER_ADDR:
        g_spu.transfer_addr = (uint32_t(val) * 8) & 0x7FFFF;
        spu_irq_test(g_spu.transfer_addr, g_spu.transfer_addr + 1);
        break;
    case SPU_R_FIFO: {
        const uint32_t a = g_spu.transfer_addr;
        spu_irq_test(a, a + 1);
        if (a + 1 < SPU_RAM_BYTES) {
            g_spu.ram[a] = uint8_t(val);
            g_spu.ram[a + 1] = uint8_t(val >> 8);
        }
        g_spu.transfer_addr = (a + 2) & 0x7FFFF;
        break;
    }
    case SPU_R_CTRL:
        if (!(val & 0x40))
            g_spu.irq_flag = 0;
        else
            spu_irq_test(g_spu.transfer_addr, g_spu.transfer_addr + 1);
        break;
    default:
        break;
    }
}

uint16_t spu_ctrl_read() { return g_spu.regs[SPU_R_CTRL]; }

void spu_dma_write(uint32_t word) {
    spu_catch_up();
    const uint32_t a = g_spu.transfer_addr;
    spu_irq_test(a, a + 3);
    if (a + 3 < SPU_RAM_BYTES) {
        g_spu.ram[a] = uint8_t(word);
        g_spu.ram[a + 1] = uint8_t(word >> 8);
        g_spu.ram[a + 2] = uint8_t(word >> 16);
        g_spu.ram[a + 3] = uint8_t(word >> 24);
    }
    g_spu.transfer_addr = (a + 4) & 0x7FFFF;
}

uint32_t spu_dma_read() {
    spu_catch_up();
    const uint32_t a = g_spu.transfer_addr;
    spu_irq_test(a, a + 3);
    uint32_t word = 0;
    if (a + 3 < SPU_RAM_BYTES) {
        word = uint32_t(g_spu.ram[a]) | (uint32_t(g_spu.ram[a + 1]) << 8) |
               (uint32_t(g_spu.ram[a + 2]) << 16) | (uint32_t(g_spu.ram[a + 3]) << 24);
    }
    g_spu.transfer_addr = (a + 4) & 0x7FFFF;
    return word;
}

int spu_dma_ready() { return 1; }

uint8_t* spu_get_ram() { return g_spu.ram; }

uint8_t* spu_get_ram_ptr() { return g_spu.ram; }

uint32_t spu_get_ram_bytes() { return SPU_RAM_BYTES; }

uint32_t spu_ram_peek(uint32_t address, void* destination, uint32_t length) {
    if (!destination || address > 0x7FFFF) return 0;
    const uint32_t avail = SPU_RAM_BYTES - address;
    const uint32_t n = length < avail ? length : avail;
    std::memcpy(destination, g_spu.ram + address, n);
    return n;
}
