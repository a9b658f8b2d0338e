// Guest cycle profile: the device scheduler calls the sample hook every
// period of guest cycles; samples go into a preallocated ring for finding
// where guest time goes.
#include <cstdio>
#include <cstdlib>

#include "core/diag.h"
#include "core/exceptions.h"
#include "core/scheduler.h"
#include "core/debug_hooks.h"
#include "core/exec_services.h"
#include "base/env_switches.h"
#include "base/zero_pages.h"

namespace {

constexpr uint64_t kCapacity = PSX_GUEST_CYCLE_PROFILE_CAPACITY;
constexpr uint32_t kDefaultPeriod = 4096;

PsxGuestCycleSample* const s_samples = base_map_zeroed_array<PsxGuestCycleSample>(kCapacity);
uint64_t s_total = 0;
uint32_t s_period = 0;

uint32_t period_from_env() {
    return uint32_t(base_env_int("PSX_GCP_PERIOD", 0, 0xFFFFFFFFll).value_or(kDefaultPeriod));
}

}  // namespace

extern "C" {

void guest_cycle_profile_sample(uint64_t cycle, uint32_t weight) {
    PsxGuestCycleSample& s = s_samples[s_total % kCapacity];
    s.cycle = cycle;
    s.frame = uint32_t(s_frame_count);
    s.block = g_psx_last_block;
    s.fn = g_psx_last_fn_entry;
    s.ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0;
    s.native = overlay_loader_get_inprogress();
    s.disp = g_debug_current_func_addr;
    s.weight = weight ? weight : 1;
    s.phase = uint8_t(psx_exec_phase());
    s.flags = psx_get_in_exception() ? 1 : 0;
    ++s_total;
}

void guest_cycle_profile_install(void) {
    s_period = period_from_env();
    psx_cycle_sample_period = s_period;
    psx_cycle_sample_hook = s_period ? guest_cycle_profile_sample : nullptr;
}

uint32_t guest_cycle_profile_period(void) { return s_period; }
uint64_t guest_cycle_profile_total(void) { return s_total; }
uint32_t guest_cycle_profile_capacity(void) { return uint32_t(kCapacity); }
uint64_t guest_cycle_profile_oldest(void) { return s_total < kCapacity ? 0 : s_total - kCapacity; }

int guest_cycle_profile_get(uint64_t index, PsxGuestCycleSample* out) {
    if (index >= s_total || s_total - index > kCapacity) return 0;
    if (out) *out = s_samples[index % kCapacity];
    return 1;
}

int guest_cycle_profile_write_csv(FILE* f, uint32_t lo_frame, uint32_t hi_frame, uint64_t* rows,
                                  uint64_t* weight_sum) {
    if (!f) return 0;
    std::fputs("seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n", f);
    uint64_t n = 0, weights = 0;
    for (uint64_t i = guest_cycle_profile_oldest(); i < s_total; ++i) {
        const PsxGuestCycleSample& s = s_samples[i % kCapacity];
        if (s.frame < lo_frame || s.frame > hi_frame) continue;
        std::fprintf(f, "%llu,%llu,%u,%u,%u,%u,%08X,%08X,%08X,%08X,%08X\n", static_cast<unsigned long long>(i),
                     static_cast<unsigned long long>(s.cycle), s.frame, s.weight, unsigned(s.phase),
                     unsigned(s.flags), s.block, s.fn, s.ra, s.native, s.disp);
        ++n;
        weights += s.weight;
    }
    if (std::ferror(f)) return 0;
    if (rows) *rows = n;
    if (weight_sum) *weight_sum = weights;
    return 1;
}

}  // extern "C"
