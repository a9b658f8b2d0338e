// Load timing: each guest load charges its base cycle, the R3000A load
// pipeline (a load's latency can be absorbed by later independent
// instructions), the bus wait states of the region read and the DMA penalty.
// Device reads are split around the access so the device is read at the
// exact cycle of the access.
#include <cstdlib>
#include <cstring>

#include "core/guest_cycle_scale.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "exec/abi/cpu_timing.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "base/env_switches.h"

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

constexpr uint32_t kNoLoad = 32;

inline bool load_delay_on() {
    if (UNLIKELY(g_psx_load_delay < 0)) g_psx_load_delay = base_env_on("PSX_LOAD_DELAY", true);
    return g_psx_load_delay != 0;
}

inline bool mmio_wait_on() {
    if (UNLIKELY(g_psx_mmio_wait < 0)) g_psx_mmio_wait = base_env_on("PSX_MMIO_WAIT", true);
    return g_psx_mmio_wait != 0;
}

bool mmio_wait_ref_on() {
    if (g_psx_mmio_wait_ref < 0) g_psx_mmio_wait_ref = base_env_on("PSX_MMIO_WAIT", true);
    return g_psx_mmio_wait_ref != 0;
}

inline uint32_t poll_proof() {
    if (UNLIKELY(g_psx_poll_proof < 0))
        g_psx_poll_proof = int(base_env_int("PSX_POLL_PROOF", 1, INT32_MAX).value_or(0));
    return uint32_t(g_psx_poll_proof);
}

inline bool in_register_window(uint32_t p) { return p - 0x1F801000u < 0x2000u; }
inline bool is_scratchpad(uint32_t p) { return p - 0x1F800000u < 0x400u; }

// Charges cycles that do not need the devices to be current first.
inline void charge_batched(uint32_t n) {
    n = psx_gcs_scale_cycles(n);
    if (n) psx_cyc_batch_charge(n);
}

// RAM read without the bus hooks, when nothing needs to see the access.
inline bool direct_ram_ok(uint32_t addr) {
    return (g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active | g_dma_exec_depth) == 0 &&
           addr < 0xC0000000u && (addr & 0x1F800000u) == 0;
}

// A register window address's wait states by the bus's decode; the table
// below holds it for every word.
constexpr uint32_t kSpuWait = 0xFE, kDriveWait = 0xFF;
constexpr uint8_t register_wait(uint32_t p) {
    if ((p & 0x1F803C00u) == 0x1F801C00u) return kSpuWait;
    if ((p & 0x1F803FF0u) == 0x1F801800u) return kDriveWait;
    const uint32_t p8 = p & 0x1F803FF8u;
    if (p8 == 0x1F801810u || p8 == 0x1F801820u || p8 == 0x1F801070u) return 1;
    if ((p & 0x1F803FE0u) == 0x1F801040u) return 1;
    if ((p & 0x1F803F80u) == 0x1F801080u) return 1;
    if (p < 0x1F801024u) return 1;
    if ((p & 0x1F803FC0u) == 0x1F801100u) return 1;
    return 0;
}

// A decode rule's wait for every word of the register window.
template <uint8_t (*Rule)(uint32_t)>
struct RegisterWaits {
    uint8_t word[0x2000 / 4];
    constexpr RegisterWaits() : word() {
        for (uint32_t i = 0; i < 0x2000 / 4; ++i) word[i] = Rule(0x1F801000u + i * 4);
    }
};
constexpr RegisterWaits<register_wait> kRegisterWaits;

// A polling loop asks at every turn: one table look-up for the registers.
uint32_t wait_states(uint32_t p, uint32_t width) {
    if (p < 0x00800000u) return 3;
    if (!in_register_window(p) || !mmio_wait_on()) return 0;
    const uint32_t w = kRegisterWaits.word[(p - 0x1F801000u) >> 2];
    if (LIKELY(w < kSpuWait)) return w;
    return w == kSpuWait ? (width == 4 ? 36 : 16) : 6 * width;
}

void charge_poll_proof() {
    const uint32_t extra = poll_proof();
    if (!extra || g_ls_replay_active) return;
    if (g_psx_gcs_recip_q16 != 0x10000u) psx_cpu_charge(extra);
    else psx_cyc_batch_charge(extra);
}

// Wait states and the charge before the access; returns what is left to
// charge after it.
uint32_t readmem(CPUState* cpu, uint32_t p, uint32_t width, uint32_t base, uint32_t rt, bool post_charging) {
    cpu->read_absorb[cpu->read_absorb_which & 31] = 0;
    cpu->read_absorb_which = 0;
    if (is_scratchpad(p)) {
        cpu->ld_absorb = 0;
        cpu->ld_which = uint8_t(rt);
        return 0;
    }
    const uint32_t total = wait_states(p, width) + base + g_dma_cpu_read_wait;
    cpu->ld_absorb = total;
    const bool reg = in_register_window(p);
    const uint32_t post = (post_charging && reg) ? base : 0;
    const uint32_t now = total + psx_cyc_no_pending_extra(cpu->read_fudge) - post;
    if (reg) {
        // Devices must be current when the register is read.
        psx_cpu_charge(now);
    } else {
        charge_batched(now);
    }
    cpu->ld_which = uint8_t(rt);
    if (p < 0x00800000u) charge_poll_proof();
    return post;
}

inline void deps_and_retire(CPUState* cpu, uint32_t rt, uint32_t src_mask) {
    for (uint32_t m = src_mask & ~1u; m; m &= m - 1) cpu->read_absorb[__builtin_ctz(m)] = 0;
    uint32_t slot = cpu->ld_which == rt ? 0u : cpu->ld_which;
    if (slot > kNoLoad) slot = kNoLoad;
    cpu->read_absorb[slot] = uint8_t(cpu->ld_absorb);
    cpu->read_fudge = uint8_t(slot);
    cpu->read_absorb_which |= uint8_t(slot & 31);
    cpu->ld_which = kNoLoad;
}

// Reference table used while the reference-timed GPU service runs: a
// register window word's wait by the bus's decode, which the table below
// holds for every word (the drive's and the SPU's depend on the width).
constexpr uint8_t ref_register_wait(uint32_t p) {
    if ((p & 0x1FFFFFF0u) == 0x1F801800u) return kDriveWait;
    if ((p & 0x1F803C00u) == 0x1F801C00u) return kSpuWait;
    const uint32_t p8 = p & 0x1F803FF8u;
    if (p8 == 0x1F801070u || p8 == 0x1F801810u || p8 == 0x1F801820u) return 5;
    if ((p & 0x1F803FE0u) == 0x1F801040u) return 5;
    if (p < 0x1F801024u || (p >= 0x1F801080u && p < 0x1F801140u)) return 5;
    return 4;
}

constexpr RegisterWaits<ref_register_wait> kRefRegisterWaits;

uint32_t ref_wait(uint32_t p, uint32_t width) {
    if (p < 0x00800000u) return 7;
    if (!in_register_window(p)) return 4;
    if (!mmio_wait_ref_on()) return 4;
    const uint32_t w = kRefRegisterWaits.word[(p - 0x1F801000u) >> 2];
    if (LIKELY(w < kSpuWait)) return w;
    return w == kSpuWait ? (width == 4 ? 40 : 20) : 6 * width + 4;
}

enum class Kind { Word, Half, Byte, TimingOnly, Lwc2 };

uint32_t plain_read(uint32_t addr, Kind k) {
    switch (k) {
    case Kind::Word: case Kind::Lwc2: return psx_read_word(addr);
    case Kind::Half: return psx_read_half(addr);
    case Kind::Byte: return psx_read_byte(addr);
    default: return 0;
    }
}

// plain_read of a register window address p through KUSEG or KSEG0/1 with
// no read hooks on: the bus goes straight to the register.
uint32_t register_read(uint32_t p, Kind k) {
    switch (k) {
    case Kind::Word: case Kind::Lwc2: return mmio_read32(p);
    case Kind::Half: return mmio_read16(p);
    case Kind::Byte: return mmio_read8(p);
    default: return 0;
    }
}

uint32_t source_bus_load(CPUState* cpu, uint32_t addr, uint32_t width, uint32_t rt, uint32_t src_mask, Kind k) {
    const bool lwc = k == Kind::Lwc2;
    if (!lwc) {
        if (!load_delay_on()) return plain_read(addr, k);
        psx_cyc_base(cpu);
        deps_and_retire(cpu, rt, src_mask);
    }
    const uint32_t p = addr & 0x1FFFFFFFu;
    cpu->read_absorb[cpu->read_absorb_which & 31] = 0;
    cpu->read_absorb_which = 0;
    uint32_t post = 0, v = 0;
    bool quiet = false;
    if (is_scratchpad(p)) {
        cpu->ld_absorb = 0;
        cpu->ld_which = uint8_t(rt);
    } else {
        const uint32_t w = ref_wait(p, width);
        const uint32_t l = lwc ? 1u : 0u;
        const uint32_t t = w + dma_cpu_read_penalty() - l;
        cpu->ld_absorb = t - 2;
        const uint32_t due = (cpu->read_fudge & 0x20u) ? t : t - 2;
        const bool reg = in_register_window(p);
        bool exact = false;
        if (reg) {
            const bool cd = (p & 0x1FFFFFF0u) == 0x1F801800u;
            if (lwc) {
                exact = cd;
            } else if (k != Kind::TimingOnly) {
                exact = cd || p - 0x1F801070u < 8u || (p & 0x1F803F80u) == 0x1F801080u ||
                        (width == 4 && (p & 0x1F803FF8u) == 0x1F801810u);
            }
            post = exact ? w - l - 2 : 2 - l;
        }
        if (k == Kind::TimingOnly) post = 0;
        if (due > post) psx_advance_cycles(due - post);
        if (exact) {
            quiet = k == Kind::Word && addr < 0xC0000000u && (g_ls_mode | g_ds_recording) == 0 &&
                    mmio_read_dma_between_events(p, &v);
            if (!quiet) psx_devices_service_to_now();
        }
        cpu->ld_which = uint8_t(rt);
        if (p < 0x00800000u) {
            const uint32_t extra = poll_proof();
            if (extra && !g_ls_replay_active) psx_advance_cycles(extra);
        }
    }
    if (k == Kind::TimingOnly) return 0;
    if (!quiet) {
        const bool direct = addr < 0xC0000000u && in_register_window(p) && (g_ls_mode | g_ds_recording) == 0;
        v = direct ? register_read(p, k) : plain_read(addr, k);
    }
    if (post) psx_advance_cycles(post);
    return v;
}

// Whether n more cycles cannot reach the next device service, charged under
// the plain rules: one batched sum of them then ends as charging them in
// steps through psx_advance_cycles does.
inline bool charge_stays_quiet(uint32_t n) {
    if (!psx_cyc_load_timing_plain()) return false;
    const uint32_t b = g_psx_cyc_batch;
    return b ? b + n >= b && b + n < g_psx_cyc_batch_limit : n < psx_cyc_batch_limit_now();
}

// A reference-mode load from RAM takes the fast path's steps: the reference
// table's 7 cycles are its base and access, the same DMA wait and 2 more with
// no load pending. Only the fast path's one sum differs from the reference
// bus's two charges, which cannot be told apart short of a service; the
// poll-proof wait is charged differently, so it must be off.
inline bool source_ram_load_plain(uint32_t p) {
    return p < 0x00800000u && g_psx_poll_proof == 0 && charge_stays_quiet(8u + g_dma_cpu_read_wait);
}

template <Kind K>
__attribute__((noinline)) uint32_t cyc_load(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    constexpr uint32_t width = (K == Kind::Half) ? 2u : (K == Kind::Byte) ? 1u : 4u;
    if (UNLIKELY(!load_delay_on())) return plain_read(addr, K);
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (LIKELY(p < 0x00800000u)) {
        // RAM: the same steps as below with the fields kept in locals (byte
        // stores would otherwise force every field and global to be
        // reloaded), and the base cycle and the access charged as one batched
        // charge (the scale's carried fraction makes the sum the same).
        const uint32_t dma_wait = g_dma_cpu_read_wait;
        const uint32_t which = cpu->read_absorb_which;
        const uint32_t ld = cpu->ld_which;
        const uint8_t ld_abs = uint8_t(cpu->ld_absorb);
        uint8_t* ab = cpu->read_absorb;
        uint32_t c = 1;
        if (ab[which & 31]) {
            --ab[which & 31];
            c = 0;
        }
        for (uint32_t m = src_mask & ~1u; m; m &= m - 1) ab[__builtin_ctz(m)] = 0;
        uint32_t slot = ld == rt ? 0u : ld;
        if (slot > kNoLoad) slot = kNoLoad;
        ab[slot] = ld_abs;
        ab[(which | slot) & 31] = 0;
        const uint32_t total = 3u + 2u + dma_wait;
        cpu->read_fudge = uint8_t(slot);
        cpu->read_absorb_which = 0;
        cpu->ld_absorb = total;
        cpu->ld_which = uint8_t(rt);
        c += total + psx_cyc_no_pending_extra(slot);
        charge_batched(c);
        if (UNLIKELY(g_psx_poll_proof != 0)) charge_poll_proof();
        if (K == Kind::TimingOnly) return 0;
        if (K == Kind::Byte && direct_ram_ok(addr)) return g_psx_ram[addr & g_psx_ram_mask];
        return plain_read(addr, K);
    }
    psx_cyc_base(cpu);
    deps_and_retire(cpu, rt, src_mask);
    const uint32_t post = readmem(cpu, p, width, 2, rt, K != Kind::TimingOnly);
    if (K == Kind::TimingOnly) return 0;
    const uint32_t v = plain_read(addr, K);
    // The device saw the access before the load's last cycles elapsed.
    if (post) psx_cpu_charge(post);
    return v;
}

// A load through the reference bus while the reference GPU runs (it reads as
// plainly as cyc_load with the load-delay model off), else cyc_load; kept
// apart, so that a register load reaches the reference bus as a tail call.
template <Kind K>
inline uint32_t bus_load(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    constexpr uint32_t width = (K == Kind::Half) ? 2u : (K == Kind::Byte) ? 1u : 4u;
    if (UNLIKELY(source_gpu_runtime_active()) && !source_ram_load_plain(addr & 0x1FFFFFFFu))
        return source_bus_load(cpu, addr, width, rt, src_mask, K);
    return cyc_load<K>(cpu, addr, rt, src_mask);
}

}  // namespace

extern "C" {

int g_psx_load_delay = -1;
int g_psx_mmio_wait = -1;
int g_psx_mmio_wait_ref = -1;
int g_psx_poll_proof = -1;

int psx_load_delay_enabled(void) { return load_delay_on() ? 1 : 0; }

uint32_t psx_poll_proof_cycles(void) { return poll_proof(); }

void psx_load_timing_env_reset(void) {
    g_psx_load_delay = -1;
    g_psx_mmio_wait = -1;
    g_psx_mmio_wait_ref = -1;
    g_psx_poll_proof = -1;
}

uint32_t psx_cyc_wait_states(uint32_t p, uint32_t width) { return wait_states(p, width); }

void psx_cyc_base(CPUState* cpu) {
    uint8_t& a = cpu->read_absorb[cpu->read_absorb_which & 31];
    if (a) {
        --a;
        return;
    }
    charge_batched(1);
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    return bus_load<Kind::Word>(cpu, addr, rt, src_mask);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    return bus_load<Kind::Half>(cpu, addr, rt, src_mask);
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    return bus_load<Kind::Byte>(cpu, addr, rt, src_mask);
}

uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask) {
    return bus_load<Kind::TimingOnly>(cpu, addr, rt, src_mask);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr) {
    if (UNLIKELY(source_gpu_runtime_active())) return source_bus_load(cpu, addr, 4, kNoLoad, 0, Kind::Lwc2);
    const uint32_t post = readmem(cpu, addr & 0x1FFFFFFFu, 4, 1, kNoLoad, true);
    uint32_t v;
    const uint32_t off = addr & g_psx_ram_mask;
    if (direct_ram_ok(addr) && uint64_t(off) + 4 <= uint64_t(g_psx_ram_mask) + 1) std::memcpy(&v, g_psx_ram + off, 4);
    else v = psx_read_word(addr);
    if (post) psx_cpu_charge(post);
    return v;
}

}  // extern "C"
