#include "core/icache.h"
#include "base/byte_order.h"
#include "core/cpu_step_observer.h"

#include <cstdlib>
#include <cstring>

#include "exec/abi/psx_abi.h"
#include "base/env_switches.h"

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

constexpr uint32_t kN = PSX_ICACHE_ENTRIES;
constexpr uint32_t kInvalid = 2u;
constexpr uint32_t kResetTag = 1u;  // never equals an aligned pc
constexpr uint32_t kUncachedBase = 0xA0000000u;
constexpr uint32_t kNotRam = 0x1F800000u;  // address bits 23-28

struct Arrays {
    uint32_t tv[kN];
    uint32_t data[kN];
    uint8_t held[kN];
};

const uint8_t* s_ram;
uint32_t s_ram_size;
int s_switch = -1;

int s_shadow;  // 0 idle, 1 recorded, 2 replaying
Arrays s_recorded;
Arrays s_suspended;

void save(Arrays& a) {
    std::memcpy(a.tv, g_psx_icache_tv, sizeof a.tv);
    std::memcpy(a.data, g_psx_icache_data, sizeof a.data);
    std::memcpy(a.held, g_psx_icache_held, sizeof a.held);
}

void load(const Arrays& a) {
    ++g_psx_icache_gen;
    std::memcpy(g_psx_icache_tv, a.tv, sizeof a.tv);
    std::memcpy(g_psx_icache_data, a.data, sizeof a.data);
    std::memcpy(g_psx_icache_held, a.held, sizeof a.held);
}

// RAM word of a cached address, mirrored into the attached size; false when
// nothing is attached or the word lies outside it.
bool ram_word(uint32_t addr, uint32_t* out) {
    if (!s_ram) return false;
    const uint64_t off = addr & 0x1FFFFFFCu & (uint64_t(s_ram_size) + 0x7FFFFFu);
    if (off + 4 > s_ram_size) return false;
    std::memcpy(out, s_ram + off, 4);
    return true;
}

inline bool blocked_by_replay() { return g_ls_replay_active && s_shadow != 2; }

inline int active() {
    int a = g_psx_icache_active;
    if (UNLIKELY(a < 0)) a = g_psx_icache_active = psx_icache_enabled();
    return a;
}

__attribute__((noinline)) void fetch_slow(CPUState* cpu, uint32_t pc) {
    if (blocked_by_replay() || !active()) return;
    uint32_t cost = 4;
    if (pc < kUncachedBase) {
        const uint32_t w = (pc >> 2) & 3u;
        const uint32_t line = pc & ~0xFu;
        const uint32_t base = (pc >> 2) & 0x3FCu;
        const bool from_ram = (pc & kNotRam) == 0;
        ++g_psx_icache_gen;
        for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t i = base + k;
            g_psx_icache_tv[i] = line | (k << 2) | (k < w ? kInvalid : 0u);
            if (k < w) continue;
            uint32_t v = 0;
            if (from_ram && ram_word(line + 4 * k, &v)) {
                g_psx_icache_data[i] = v;
                g_psx_icache_held[i] = 1;
            } else {
                g_psx_icache_held[i] = 0;
            }
        }
        cost = 7 - w;
    }
    if (cpu) {
        uint32_t which = cpu->read_absorb_which;
        cpu->read_absorb[which > 32 ? 32 : which] = 0;
        cpu->read_absorb_which = 0;
    }
    psx_advance_cycles(cost);
}

const bool s_reset_at_load = [] {
    for (uint32_t i = 0; i < kN; ++i) g_psx_icache_tv[i] = kResetTag;
    return true;
}();


}  // namespace

extern "C" {

uint32_t g_psx_icache_tv[PSX_ICACHE_ENTRIES];
uint32_t g_psx_icache_data[PSX_ICACHE_ENTRIES];
uint8_t g_psx_icache_held[PSX_ICACHE_ENTRIES];
uint64_t g_psx_icache_gen = 1;  // 0 is no count: a block's memo starts there
int g_psx_icache_active = -1;
PsxStepBoundaryCallback g_psx_cpu_step_boundary_callback = nullptr;
int g_input_instruction_histogram_active = 0;
PsxInstructionHistogramFn g_input_instruction_histogram_callback = nullptr;

int psx_icache_enabled(void) {
    if (s_switch < 0) {
        s_switch = base_env_on("PSX_ICACHE", true) ? 1 : 0;
    }
    return s_switch;
}

void psx_icache_reset(void) {
    ++g_psx_icache_gen;
    for (uint32_t i = 0; i < kN; ++i) g_psx_icache_tv[i] = kResetTag;
    std::memset(g_psx_icache_data, 0, sizeof g_psx_icache_data);
    std::memset(g_psx_icache_held, 0, sizeof g_psx_icache_held);
    s_switch = -1;
    g_psx_icache_active = psx_icache_enabled();
}

void psx_icache_attach_ram(const uint8_t* ram, uint32_t size) {
    s_ram = ram;
    s_ram_size = size;
}

// A hit is one lookup and one comparison; the model being off costs one more
// comparison (its tags never fill). Everything else is out of line.
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc) {
    if (LIKELY(g_psx_icache_tv[(pc >> 2) & 0x3FFu] == pc) || g_psx_icache_active == 0) return;
    fetch_slow(cpu, pc);
}

int psx_icache_tag_holds(uint32_t address) { return g_psx_icache_tv[(address >> 2) & 0x3FFu] == address ? 1 : 0; }

void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc) {
    PsxStepBoundaryCallback cb = g_psx_cpu_step_boundary_callback;
    if (!cb || g_ls_replay_active) return;
    psx_cyc_batch_flush();
    cb(cpu, pc, psx_get_cycle_count());
}

int psx_cpu_step_boundary_enabled(int force) {
    return g_psx_cpu_step_boundary_callback && (force || !g_ls_replay_active) ? 1 : 0;
}

void input_instruction_histogram_sample(uint32_t pc) {
    if (PsxInstructionHistogramFn cb = g_input_instruction_histogram_callback) cb(pc);
}

void psx_icache_fetch(CPUState* cpu, uint32_t pc) {
    if (UNLIKELY(g_psx_cpu_step_boundary_callback != nullptr)) psx_cpu_step_boundary_fn(cpu, pc);
    if (UNLIKELY(g_input_instruction_histogram_active) && g_input_instruction_histogram_callback)
        g_input_instruction_histogram_callback(pc);
    psx_icache_fetch_miss(cpu, pc);
}

void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t addr, uint32_t value) {
    if (blocked_by_replay() || !active()) return;
    if (!(cache_ctrl & 7u) || !(cache_ctrl & 0x800u)) return;
    const uint32_t m = (cache_ctrl & 4u) ? value << ((addr & 3u) * 8) : 0u;
    const uint32_t base = ((addr >> 4) & 0xFFu) * 4;
    const uint32_t line = addr & ~0xFu;
    ++g_psx_icache_gen;
    for (uint32_t k = 0; k < 4; ++k) {
        g_psx_icache_tv[base + k] = line | (k << 2) | (((m >> k) & 1u) ? 0u : kInvalid);
        g_psx_icache_held[base + k] = 0;
    }
}

void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl) {
    if ((cache_ctrl & 0x804u) != 0x804u) return;
    const uint32_t base = ((address >> 4) & 0xFFu) * 4;
    ++g_psx_icache_gen;
    for (uint32_t k = 0; k < 4; ++k) g_psx_icache_tv[base + k] = kInvalid;
}

void psx_icache_rederive_data(void) {
    for (uint32_t i = 0; i < kN; ++i) {
        const uint32_t t = g_psx_icache_tv[i];
        uint32_t v = 0;
        if (s_ram && t <= 0x9FFFFFFFu && !(t & 3u) && !(t & kNotRam) && ram_word(t, &v)) {
            g_psx_icache_data[i] = v;
            g_psx_icache_held[i] = 1;
        } else {
            g_psx_icache_held[i] = 0;
        }
    }
}

size_t psx_icache_snapshot_bytes(void) { return PSX_ICACHE_SECTION_BYTES; }

void psx_icache_snapshot_write(uint8_t* dst) {
    if (!dst) return;
    for (uint32_t i = 0; i < kN; ++i) {
        put_le32(dst + 4 * i, g_psx_icache_tv[i]);
        put_le32(dst + 4096 + 4 * i, g_psx_icache_data[i]);
    }
    std::memcpy(dst + 8192, g_psx_icache_held, kN);
}

int psx_icache_snapshot_validate(const uint8_t* data, size_t size) {
    if (!data) return 0;
    if (size == PSX_ICACHE_SECTION_TAGS_BYTES) return 1;
    if (size != PSX_ICACHE_SECTION_BYTES) return 0;
    for (uint32_t i = 0; i < kN; ++i)
        if (data[8192 + i] > 1) return 0;
    return 1;
}

int psx_icache_snapshot_read(const uint8_t* data, size_t size) {
    if (!psx_icache_snapshot_validate(data, size)) return 0;
    ++g_psx_icache_gen;
    for (uint32_t i = 0; i < kN; ++i) g_psx_icache_tv[i] = le32(data + 4 * i);
    if (size == PSX_ICACHE_SECTION_TAGS_BYTES) {
        psx_icache_rederive_data();
        return 1;
    }
    for (uint32_t i = 0; i < kN; ++i) g_psx_icache_data[i] = le32(data + 4096 + 4 * i);
    std::memcpy(g_psx_icache_held, data + 8192, kN);
    return 1;
}

int psx_icache_shadow_record_begin(void) {
    if (s_shadow != 0) return 0;
    save(s_recorded);
    s_shadow = 1;
    return 1;
}

int psx_icache_shadow_replay_begin(void) {
    if (s_shadow != 1) return 0;
    save(s_suspended);
    load(s_recorded);
    s_shadow = 2;
    return 1;
}

void psx_icache_shadow_replay_end(void) {
    if (s_shadow != 2) return;
    load(s_suspended);
    s_shadow = 0;
}

void psx_icache_shadow_abort(void) {
    if (s_shadow == 2) load(s_suspended);
    s_shadow = 0;
}

int psx_icache_shadow_state(void) { return s_shadow; }

}  // extern "C"
