#include "core/guest_cycle_scale.h"
#include "base/byte_order.h"

#include "exec/abi/psx_mod_services.h"
#include "core/mod_function_entry.h"

namespace {

struct RamGate {
    uint32_t address;  // physical
    uint32_t size;     // 1, 2 or 4
    uint32_t mask;     // truncated to the size
    uint32_t expected;  // already masked
};

struct Scale {
    uint32_t configured = 1;
    uint32_t effective = 1;
    int gated = 0;
    int gate_open = 0;
    int match = 0;
    RamGate gates[PSX_GCS_MAX_RAM_GATES] = {};
    uint32_t gate_count = 0;
    PsxGcsRamReader reader = nullptr;
};
Scale s;

uint32_t recip_of(uint32_t e) { return e <= 1 ? 0x10000u : (0x10000u + e / 2) / e; }

uint32_t size_mask(uint32_t size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

void reevaluate() {
    uint32_t e;
    if (s.gated && !s.gate_open) e = 1;
    else if (s.gate_count == 0 || s.match) e = s.configured;
    else e = 1;
    if (e == s.effective) return;
    s.effective = e;
    g_psx_gcs_recip_q16 = recip_of(e);
    g_psx_gcs_frac = 0;
    psx_modes_changed();
}


}  // namespace

extern "C" {

int g_psx_gcs_batch = 0;

void psx_guest_cycle_scale_set(uint32_t scale) {
    s.configured = scale < 1 ? 1 : scale > PSX_GCS_MAX_SCALE ? PSX_GCS_MAX_SCALE : scale;
    reevaluate();
}

void psx_guest_cycle_scale_set_batch(int flag) { g_psx_gcs_batch = flag ? 1 : 0; }

void psx_guest_cycle_scale_set_gated(int flag) {
    s.gated = flag != 0;
    reevaluate();
}

void psx_guest_cycle_scale_gate_open(int flag) {
    s.gate_open = flag != 0;
    reevaluate();
}

int psx_mod_set_guest_cycle_scale_gate(int flag) {
    if (int scope = g_mod_runtime_services->host_output_scope()) return scope;
    psx_guest_cycle_scale_gate_open(flag);
    return 0;
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s.reader = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t address, uint32_t size, uint32_t mask, uint32_t expected) {
    if (s.gate_count >= PSX_GCS_MAX_RAM_GATES) return 0;
    if (size != 1 && size != 2 && size != 4) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys & ((size - 1) | 0x1F800000u)) return 0;
    const uint32_t m = mask & size_mask(size);
    s.gates[s.gate_count++] = {phys, size, m, expected & m};
    s.match = 0;
    reevaluate();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear(void) {
    s.gate_count = 0;
    s.match = 0;
    reevaluate();
}

void psx_guest_cycle_scale_vblank(void) {
    if (s.gate_count == 0 || !s.reader) return;
    int all = 1;
    for (uint32_t i = 0; i < s.gate_count; ++i) {
        const RamGate& g = s.gates[i];
        if ((s.reader(g.address, g.size) & g.mask) != g.expected) {
            all = 0;
            break;
        }
    }
    if (all == s.match) return;
    s.match = all;
    reevaluate();
}

uint32_t psx_guest_cycle_scale(void) { return s.effective; }
uint32_t psx_mod_guest_cycle_scale(void) { return s.effective; }
uint32_t psx_guest_cycle_scale_config(void) { return s.configured; }

void psx_guest_cycle_scale_snapshot(PsxGuestCycleScaleState* out) {
    if (!out) return;
    out->frac = g_psx_gcs_frac;
    out->gate_open = uint32_t(s.gate_open);
    out->ram_gate_match = uint32_t(s.match);
}

void psx_guest_cycle_scale_restore(const PsxGuestCycleScaleState* in) {
    if (!in) return;
    s.gate_open = in->gate_open != 0;
    s.match = in->ram_gate_match != 0;
    reevaluate();
    // Only the low 16 bits are a fraction; more would charge extra cycles.
    g_psx_gcs_frac = s.effective == 1 ? 0 : (in->frac & 0xFFFFu);
}

void psx_guest_cycle_scale_section_write(uint8_t out[PSX_GCS_SECTION_BYTES]) {
    PsxGuestCycleScaleState st;
    psx_guest_cycle_scale_snapshot(&st);
    put_le32(out, st.frac);
    put_le32(out + 4, st.gate_open);
    put_le32(out + 8, st.ram_gate_match);
}

int psx_guest_cycle_scale_section_read(const uint8_t* data, uint64_t size) {
    if (!data || size != PSX_GCS_SECTION_BYTES) return 0;
    const PsxGuestCycleScaleState st = {le32(data), le32(data + 4), le32(data + 8)};
    psx_guest_cycle_scale_restore(&st);
    return 1;
}

void psx_guest_cycle_scale_reset(void) {
    s = Scale{};
    g_psx_gcs_recip_q16 = 0x10000u;
    g_psx_gcs_frac = 0;
    psx_modes_changed();
}

}  // extern "C"
