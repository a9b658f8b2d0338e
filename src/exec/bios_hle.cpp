// BIOS high-level emulation: the kernel event calls of the B0 table answered
// here where the active image has the DeliverEvent anchor, the boot skip at
// the shell entry, and the ring of every call that reaches the hook.
// Emulation thread only.
#include <cstring>
#include <initializer_list>

#include "core/diag.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "exec/bios_hle_plan.h"

namespace {

constexpr uint32_t kEventArrayPtr = 0x120u;
constexpr uint32_t kEventArraySize = 0x124u;
constexpr uint32_t kCurrentTcbPtr = 0x108u;
constexpr uint32_t kEventBlockBytes = 28u;
// Sizes the kernel can hold: 28 bytes up to 4,096 blocks.
constexpr uint32_t kEventArrayMaxSpan = 0x1C000u;

enum : uint32_t {
    kEvClass = 0,
    kEvStatus = 4,
    kEvSpec = 8,
    kEvMode = 12,
    kEvHandler = 16,
};
enum : uint32_t {
    kStatusFree = 0,
    kStatusDisabled = 0x1000,
    kStatusEnabled = 0x2000,
    kStatusDelivered = 0x4000,
    kModeCall = 0x1000,
    kModeMark = 0x2000,
};
enum : uint8_t { kRouteBios = 0, kRouteHandled = 1, kRouteShellSkipped = 2 };

struct ShellExitGpu {
    const char* image_id;
    uint32_t display_mode, h_range, v_range;
};
// GP1 values the shell leaves behind, per BIOS image.
constexpr ShellExitGpu k_shell_exit_gpu[] = {
    {"SCPH-1001", 0x08000027u, 0x06C60260u, 0x0703FC10u},
    {"SCPH-5500", 0x08000027u, 0x06C60260u, 0x0703FC10u},
    {"SCPH-5552", 0x0800002Fu, 0x06C7E27Eu, 0x0704682Bu},
};
constexpr uint32_t kGp0 = 0x1F801810u, kGp1 = 0x1F801814u;

int s_tier = 0;
int s_boot_skip = 0;
int s_boot_skip_done = 0;

PsxHleCall s_ring[PSX_HLE_RING_SIZE];
uint64_t s_ring_seq = 0;
// Identical calls within this many newest entries fold into one.
constexpr uint64_t kFoldWindow = 8;

uint32_t current_tcb(CPUState* cpu) {
    const uint32_t p = cpu->read_word(kCurrentTcbPtr);
    if (p == 0 || (p & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    return cpu->read_word(p);
}

void hle_record(CPUState* cpu, uint32_t vec, uint32_t fn, uint32_t v0, uint8_t route) {
    const uint32_t* r = cpu->gpr;
    PsxHleCall c{};
    c.vec = vec;
    c.fn = fn;
    c.a0 = r[4];
    c.a1 = r[5];
    c.a2 = r[6];
    c.a3 = r[7];
    c.ra = r[31];
    c.v0 = v0;
    c.tcb = current_tcb(cpu);
    c.exc = psx_get_in_exception() ? 1u : 0u;
    c.route = route;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t look = s_ring_seq < kFoldWindow ? s_ring_seq : kFoldWindow;
    for (uint64_t k = 1; k <= look; ++k) {
        PsxHleCall& e = s_ring[(s_ring_seq - k) % PSX_HLE_RING_SIZE];
        if (e.vec == c.vec && e.fn == c.fn && e.route == c.route && e.a0 == c.a0 && e.a1 == c.a1 &&
            e.a2 == c.a2 && e.a3 == c.a3 && e.ra == c.ra && e.v0 == c.v0 && e.tcb == c.tcb && e.exc == c.exc) {
            ++e.repeat;
            e.cycle_last = now;
            return;
        }
    }
    c.seq = s_ring_seq;
    c.cycle = c.cycle_last = now;
    c.repeat = 1;
    s_ring[s_ring_seq % PSX_HLE_RING_SIZE] = c;
    ++s_ring_seq;
}

// The event control blocks of the guest kernel, read and written through
// the CPU's word callbacks.
struct EventTable {
    CPUState* cpu;
    uint32_t base, n;
    uint32_t field(uint32_t i, uint32_t off) const { return cpu->read_word(base + i * kEventBlockBytes + off); }
    void set(uint32_t i, uint32_t off, uint32_t v) const { cpu->write_word(base + i * kEventBlockBytes + off, v); }
};

void deliver_event(const EventTable& t, uint32_t cls, uint32_t spec) {
    CPUState* cpu = t.cpu;
    const uint32_t ret = psx_bios_image.deliver_event_ret;
    for (uint32_t i = 0; i < t.n; ++i) {
        if (t.field(i, kEvStatus) != kStatusEnabled || t.field(i, kEvClass) != cls || t.field(i, kEvSpec) != spec)
            continue;
        const uint32_t mode = t.field(i, kEvMode);
        const uint32_t handler = t.field(i, kEvHandler);
        if (mode == kModeCall && handler != 0) {
            const uint32_t saved_ra = cpu->gpr[31];
            const int saved_phase = g_exec_phase;
            cpu->gpr[31] = ret;
            psx_exec_phase_set(PSX_EXEC_PHASE_STATIC);
            psx_dispatch_call(cpu, handler, ret);
            psx_exec_phase_set(saved_phase);
            cpu->gpr[31] = saved_ra;
        } else if (mode == kModeMark) {
            t.set(i, kEvStatus, kStatusDelivered);
        }
    }
}

// The B0 event calls; 1 with v0 and the cost when handled here.
int event_call(CPUState* cpu, uint32_t fn, uint32_t* v0, uint32_t* cost) {
    const uint32_t base = cpu->read_word(kEventArrayPtr);
    const uint32_t size = cpu->read_word(kEventArraySize);
    if (base == 0 || size - kEventBlockBytes >= kEventArrayMaxSpan) return 0;
    const EventTable t{cpu, base, size / kEventBlockBytes};
    const uint32_t a0 = cpu->gpr[4];
    const uint32_t index = a0 & 0xFFFFu;
    switch (fn) {
    case 0x07:
        deliver_event(t, a0, cpu->gpr[5]);
        *v0 = 0;
        *cost = 12 * t.n + 36;
        return 1;
    case 0x08:
        for (uint32_t i = 0; i < t.n; ++i) {
            if (t.field(i, kEvStatus) != kStatusFree) continue;
            t.set(i, kEvClass, a0);
            t.set(i, kEvSpec, cpu->gpr[5]);
            t.set(i, kEvMode, cpu->gpr[6]);
            t.set(i, kEvHandler, cpu->gpr[7]);
            t.set(i, kEvStatus, kStatusDisabled);
            *v0 = 0xF1000000u | i;
            *cost = 6 * (i + 1) + 40;
            return 1;
        }
        *v0 = 0xFFFFFFFFu;
        *cost = 6 * t.n + 40;
        return 1;
    case 0x09:
        t.set(index, kEvStatus, kStatusFree);
        *v0 = 1;
        *cost = 36;
        return 1;
    case 0x0B:
        *v0 = 0;
        if (t.field(index, kEvStatus) == kStatusDelivered) {
            t.set(index, kEvStatus, kStatusEnabled);
            *v0 = 1;
        }
        *cost = 40;
        return 1;
    case 0x0C:
    case 0x0D:
        if (t.field(index, kEvStatus) != kStatusFree)
            t.set(index, kEvStatus, fn == 0x0C ? kStatusEnabled : kStatusDisabled);
        *v0 = 1;
        *cost = 40;
        return 1;
    default:
        return 0;
    }
}

const ShellExitGpu* shell_exit_row(const char* id) {
    if (!id) return nullptr;
    for (const ShellExitGpu& row : k_shell_exit_gpu)
        if (std::strcmp(row.image_id, id) == 0) return &row;
    return nullptr;
}

int boot_skip(CPUState* cpu, uint32_t address) {
    const uint32_t entry = psx_bios_image.shell_entry_phys;
    if (entry == 0 || entry != address || !s_boot_skip || s_boot_skip_done || fntrace_is_game_started()) return 0;
    s_boot_skip_done = 1;
    if (const ShellExitGpu* row = shell_exit_row(psx_bios_image.image_id)) {
        const uint32_t gp1[] = {row->display_mode, 0x05000800u, row->h_range, row->v_range};
        for (uint32_t w : gp1) cpu->write_word(kGp1, w);
        for (uint32_t w : {0xE100060Bu, 0xE3000800u, 0xE4077E7Fu, 0xE5001000u}) cpu->write_word(kGp0, w);
        cpu->write_word(kGp1, 0x03000000u);
    }
    cpu->gpr[2] = 0;
    hle_record(cpu, address, 0, 0, kRouteShellSkipped);
    return 1;
}

}  // namespace

extern "C" {
PsxBiosHleHookFn g_psx_bios_hle_hook = nullptr;

int bios_hle_dispatch(CPUState* cpu, uint32_t vector) {
    const uint32_t fn = cpu->gpr[9];
    if (vector == 0xA0u || vector == 0xC0u) {
        hle_record(cpu, vector, fn, 0, kRouteBios);
        return 0;
    }
    if (vector != 0xB0u) return boot_skip(cpu, vector);
    uint32_t v0 = 0, cost = 0;
    if (!s_tier || !event_call(cpu, fn, &v0, &cost)) {
        hle_record(cpu, vector, fn, 0, kRouteBios);
        return 0;
    }
    psx_cpu_charge(cost);
    cpu->gpr[2] = v0;
    hle_record(cpu, vector, fn, v0, kRouteHandled);
    return 1;
}

void psx_bios_hle_configure(int kernel_calls, int boot_skip_on) {
    s_tier = kernel_calls != 0 && psx_bios_image.deliver_event_ret != 0;
    s_boot_skip = boot_skip_on != 0 && psx_bios_image.shell_entry_phys != 0;
    s_boot_skip_done = 0;
    g_psx_bios_hle_hook = s_tier || s_boot_skip ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled(void) { return s_tier; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip; }
int psx_bios_hle_boot_turbo_active(void) { return s_boot_skip && !fntrace_is_game_started(); }

uint64_t psx_hle_ring_seq(void) { return s_ring_seq; }

void psx_hle_ring_reset(void) {
    s_ring_seq = 0;
    for (PsxHleCall& e : s_ring) e = PsxHleCall{};
}

int psx_hle_ring_entry(uint64_t seq, PsxHleCall* out) {
    if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return 0;
    if (out) *out = s_ring[seq % PSX_HLE_RING_SIZE];
    return 1;
}
}

const char* psx_bios_hle_backend_name() { return s_tier ? "HLE (LLE fallback)" : "LLE (didezoiled BIOS)"; }
