// The phase sampler thread. It reads the emulation thread's phase and
// addresses without synchronisation: a sample may mix two moments, which
// only blurs counts that are approximate anyway.
#include "debug/phase_sampler.h"

#include <pthread.h>
#include <time.h>

#include <atomic>

#include "core/exceptions.h"
#include "debug/debug_server.h"
#include "core/exec_services.h"

PhaseSamplerState g_phase_sampler;
std::atomic<uint32_t> s_phot_addr[kPhotSlots];
PhaseTotal s_phot_cnt[kPhotSlots];
PhaseTotal g_phot_drops{0};
std::atomic<uint32_t> s_phots_addr[kPhotSlots];
PhaseTotal s_phots_cnt[kPhotSlots];
PhaseTotal g_phots_drops{0};

namespace {

std::atomic<int> s_started{0};

uint64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void* phase_sampler_main(void*) {
    pthread_setname_np(pthread_self(), "psx-phase");
    for (;;) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
        phase_sampler_sample(mono_ms());
    }
    return nullptr;
}

}  // namespace

void phot_add_to(std::atomic<uint32_t>* addresses, PhaseTotal* counts, PhaseTotal* drops, uint32_t address) {
    if (address == 0) return;
    const uint32_t home = ((address >> 2) * 2481u) % uint32_t(kPhotSlots);
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t slot = (home + i) % uint32_t(kPhotSlots);
        const uint32_t held = phase_load(addresses[slot]);
        if (held == address) {
            phase_bump(counts[slot]);
            return;
        }
        if (held == 0) {
            counts[slot].store(1, std::memory_order_relaxed);
            addresses[slot].store(address, std::memory_order_relaxed);
            return;
        }
    }
    phase_bump(*drops);
}

void phase_sampler_sample(uint64_t now_ms) {
    PhaseSamplerState& st = g_phase_sampler;
    const uint64_t s = now_ms / 1000;
    PhaseBucket& b = st.buckets[s % kPhaseBuckets];
    if (phase_load(b.second) != s) {
        for (PhaseCount* c : {&b.samples, &b.interp, &b.native, &b.static_code, &b.gpu, &b.exc})
            c->store(0, std::memory_order_relaxed);
        b.second.store(s, std::memory_order_relaxed);
    }
    phase_bump(b.samples);
    phase_bump(st.samples);
    switch (psx_exec_phase()) {
        case PSX_EXEC_PHASE_INTERP:
            phase_bump(b.interp);
            phase_bump(st.interp_samples);
            break;
        case PSX_EXEC_PHASE_NATIVE:
            phase_bump(b.native);
            phase_bump(st.native_samples);
            phot_add_to(s_phot_addr, s_phot_cnt, &g_phot_drops, overlay_loader_native_inprogress());
            break;
        case PSX_EXEC_PHASE_STATIC:
            phase_bump(b.static_code);
            phase_bump(st.static_samples);
            phot_add_to(s_phots_addr, s_phots_cnt, &g_phots_drops, g_psx_last_fn_entry);
            break;
        case PSX_EXEC_PHASE_GPU:
            phase_bump(b.gpu);
            break;
        default:
            break;
    }
    if (psx_get_in_exception()) phase_bump(b.exc);
}

void phase_sampler_start() {
    if (s_started.exchange(1) != 0) return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, phase_sampler_main, nullptr) != 0) s_started.store(0);
    pthread_attr_destroy(&attr);
}
