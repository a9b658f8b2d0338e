// The CPU side of a render pass: the checkpoint of the machine taken before
// the plugin's callback and put back after it (what guest stores and device
// reads may do meanwhile is core/render_pass.cpp's), the nesting check and the state hash that proves a
// restore exact.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_services.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/guest_cycle_scale.h"
#include "core/interrupts.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/mod_function_entry.h"
#include "core/timers.h"
#include "devices/dma_snapshot.h"
#include "devices/mdec.h"
#include "devices/sio_snapshot.h"
#include "devices/spu_snapshot.h"
#include "exec/abi/psx_icache.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu_snapshot.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"
#include "base/env_switches.h"

namespace {

constexpr uint64_t kPrime = 0x100000001B3ull;

struct TimerSnap {
    uint16_t counters[3];
    uint32_t modes[3];
    uint16_t targets[3];
    uint32_t toggles[3];
    uint32_t remainders[3];
};

// Everything a pass may disturb on the CPU side; kept between transactions
// so its buffers are reused.
struct CpuCheckpoint {
    CPUState cpu;
    uint8_t* ram = nullptr;
    uint32_t ram_cap = 0, ram_len = 0;
    uint8_t scratch[PSX_SCRATCHPAD_SIZE];
    RenderPassExecWords words;
    uint32_t since_vblank;
    TimerSnap timers;
    uint8_t* dma = nullptr;
    uint32_t dma_len = 0;
    int exec_phase;
    uint32_t ld_delay[4];
    int ovl_depth;
    uint32_t ovl_inprogress;
    HookContextSnapshot mod_entry;
    uint32_t host_call_depth;
    GteRenderPose pose;
    uint32_t span_start, span_end;
};
CpuCheckpoint s_ck;
const char* s_fail = nullptr;

int s_verify = -1;

uint64_t fold_word(uint64_t h, uint64_t w) { return (h ^ w) * kPrime; }

uint64_t fold_bytes(uint64_t h, const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = fold_word(h, b[i]);
    return h;
}

template <typename T>
uint64_t fold_value(uint64_t h, const T& v) {
    return fold_bytes(h, &v, sizeof v);
}

// Device snapshots are written into a buffer of their own size and folded.
template <typename SizeFn, typename WriteFn>
uint64_t fold_snapshot(uint64_t h, SizeFn size, WriteFn write) {
    const size_t n = size_t(size());
    if (n == 0) return h;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(n));
    if (!buf) return fold_word(h, 0);
    std::memset(buf, 0, n);
    write(buf);
    h = render_pass_fold(h, buf, n);
    std::free(buf);
    return h;
}

void save_words(CPUState* ctx) {
    s_ck.cpu = *ctx;
    std::memcpy(s_ck.scratch, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
    render_pass_exec_words_save(&s_ck.words);
    s_ck.since_vblank = interrupts_get_cycles_since_vblank();
    TimerSnap& t = s_ck.timers;
    timers_get_snapshot(t.counters, t.modes, t.targets, t.toggles, t.remainders);
    s_ck.exec_phase = g_exec_phase;
    dirty_ram_ld_delay_save(s_ck.ld_delay);
    overlay_loader_native_nesting(&s_ck.ovl_depth, &s_ck.ovl_inprogress);
    g_mod_runtime_services->context_save(&s_ck.mod_entry);
    s_ck.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&s_ck.pose);
    dirty_ram_span_get(&s_ck.span_start, &s_ck.span_end);
}

}  // namespace

uint64_t render_pass_fold(uint64_t h, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = fold_word(h, w);
    }
    return fold_bytes(h, p + i, size - i);
}

int render_pass_verification_enabled() {
    if (s_verify < 0) {
        s_verify = base_env_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    }
    return s_verify;
}

const char* checkpoint_failure_reason() { return s_fail; }
uint32_t checkpoint_ram_length() { return s_ck.ram_len; }

int checkpoint_save(CPUState* ctx, int reuse) {
    s_fail = nullptr;
    const uint32_t ram_size = memory_get_ram_bytes();
    const uint32_t dma_len = dma_snapshot_bytes();
    if (reuse && s_ck.ram && s_ck.dma && s_ck.ram_len == ram_size && s_ck.dma_len == dma_len) {
        if (!gpu_pass_checkpoint_save()) {
            s_fail = "checkpoint_gpu";
            return 0;
        }
        gte_precision_checkpoint_begin();
        return 1;
    }
    if (s_ck.ram_cap < ram_size) {
        void* grown = std::realloc(s_ck.ram, ram_size);
        if (!grown) {
            s_fail = "checkpoint_ram";
            return 0;
        }
        s_ck.ram = static_cast<uint8_t*>(grown);
        s_ck.ram_cap = ram_size;
    }
    if (!s_ck.dma || s_ck.dma_len < dma_len) {
        // One buffer, sized for the largest section the configuration makes.
        void* d = std::realloc(s_ck.dma, dma_len ? dma_len : 1);
        if (!d) {
            s_fail = "checkpoint_dma";
            return 0;
        }
        s_ck.dma = static_cast<uint8_t*>(d);
    }
    if (!gpu_pass_checkpoint_save()) {
        s_fail = "checkpoint_gpu";
        return 0;
    }
    std::memcpy(s_ck.ram, memory_get_ram_ptr(), ram_size);
    s_ck.ram_len = ram_size;
    s_ck.dma_len = dma_snapshot_write(s_ck.dma, dma_len);
    save_words(ctx);
    gte_precision_checkpoint_begin();
    return 1;
}

void checkpoint_restore(CPUState* ctx) {
    gpu_pass_checkpoint_restore();
    if (s_ck.dma && s_ck.dma_len) dma_snapshot_read(s_ck.dma, s_ck.dma_len);
    const TimerSnap& t = s_ck.timers;
    timers_set_snapshot(t.counters, t.modes, t.targets, t.toggles, t.remainders);
    interrupts_set_cycles_since_vblank(s_ck.since_vblank);
    render_pass_exec_words_restore(&s_ck.words);
    if (s_ck.ram && s_ck.ram_len) {
        std::memcpy(memory_get_ram_ptr(), s_ck.ram, s_ck.ram_len);
        psx_kernel_bless_note_range(0, s_ck.ram_len);
    }
    std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratch, PSX_SCRATCHPAD_SIZE);
    if (ctx) {
        *ctx = s_ck.cpu;
        const bool pending = (i_stat & i_mask & 0x7FFu) != 0;
        ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x400u) | (pending ? 0x400u : 0u);
    }
    psx_exec_phase_set(s_ck.exec_phase);
    dirty_ram_ld_delay_restore(s_ck.ld_delay);
    overlay_loader_set_native_nesting(s_ck.ovl_depth, s_ck.ovl_inprogress);
    psx_store_watch_refresh();
    g_mod_runtime_services->context_restore(&s_ck.mod_entry);
    psx_snapshot_host_call_restore(s_ck.host_call_depth);
    gte_render_pose_set(&s_ck.pose);
    dirty_ram_span_set(s_ck.span_start, s_ck.span_end);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

uint64_t state_hash(const CPUState* ctx) {
    uint64_t h = kRenderPassHashSeed;
    if (ctx) {
        for (int i = 0; i < 32; i += 2) h = fold_word(h, uint64_t(ctx->gpr[i]) | uint64_t(ctx->gpr[i + 1]) << 32);
        h = fold_value(h, ctx->hi);
        h = fold_value(h, ctx->lo);
        for (uint32_t w : ctx->cop0) h = fold_word(h, w);
        for (uint32_t w : ctx->gte_data) h = fold_word(h, w);
        for (uint32_t w : ctx->gte_ctrl) h = fold_word(h, w);
    }
    h = render_pass_fold(h, memory_get_ram_ptr(), memory_get_ram_bytes());
    h = render_pass_fold(h, memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE);
    h = fold_word(h, render_pass_mod_arenas_hash());
    h = render_pass_fold(h, g_psx_icache_tv, sizeof g_psx_icache_tv);
    h = fold_value(h, i_stat);
    h = fold_value(h, i_mask);
    h = fold_value(h, interrupts_get_cycles_since_vblank());
    h = fold_word(h, psx_cycle_count);
    PsxGuestCycleScaleState gcs;
    psx_guest_cycle_scale_snapshot(&gcs);
    h = fold_word(h, gcs.frac);
    h = fold_word(h, gcs.gate_open);
    h = fold_word(h, gcs.ram_gate_match);
    h = fold_word(h, psx_guest_cycle_scale());
    TimerSnap t;
    timers_get_snapshot(t.counters, t.modes, t.targets, t.toggles, t.remainders);
    for (int i = 0; i < 3; ++i) {
        h = fold_word(h, t.counters[i]);
        h = fold_word(h, t.modes[i]);
        h = fold_word(h, t.targets[i]);
        h = fold_word(h, t.toggles[i]);
        h = fold_word(h, t.remainders[i]);
    }
    if (s_ck.dma)
        h = fold_snapshot(h, dma_snapshot_bytes, [](uint8_t* b) { dma_snapshot_write(b, dma_snapshot_bytes()); });
    h = fold_word(h, gpu_pass_state_hash());
    h = fold_snapshot(h, cdrom_snapshot_bytes, [](uint8_t* b) { cdrom_snapshot_write(b); });
    h = fold_snapshot(h, spu_snapshot_bytes, [](uint8_t* b) { spu_snapshot_write(b); });
    h = fold_snapshot(h, sio_snapshot_bytes, [](uint8_t* b) { sio_snapshot_write(b); });
    h = fold_snapshot(h, mdec_snapshot_bytes, [](uint8_t* b) { mdec_snapshot_write(b); });
    return h;
}

namespace {

struct Nesting {
    int call_unit, dma_depth, host_store, interp, phase, precise, ovl_depth;
    uint32_t ovl_inprogress;
    PsxOverlayFlushFn flush;
    uint32_t span_start, span_end;
    HookContextSnapshot mod;
    uint32_t host_call;
    uint32_t ld_pending;
};

Nesting current_nesting() {
    Nesting n{};
    n.call_unit = g_call_unit_depth;
    n.dma_depth = g_dma_exec_depth;
    n.host_store = g_host_store_depth;
    n.interp = g_dirty_ram_interp_active;
    n.phase = g_exec_phase;
    n.precise = g_precise_mode;
    overlay_loader_native_nesting(&n.ovl_depth, &n.ovl_inprogress);
    n.flush = g_overlay_flush_pending_cycles;
    dirty_ram_span_get(&n.span_start, &n.span_end);
    g_mod_runtime_services->context_save(&n.mod);
    n.host_call = psx_snapshot_host_call_depth();
    uint32_t ld[4];
    dirty_ram_ld_delay_save(ld);
    n.ld_pending = ld[3];
    return n;
}

// The rest of the hook context: replacement depth, the CPU and a requested
// finish.
bool same_completion(const HookContextSnapshot& a, const HookContextSnapshot& b) {
    return a.replacement_depth == b.replacement_depth && a.current_cpu == b.current_cpu &&
           a.finish_requested == b.finish_requested;
}

}  // namespace

int nesting_balanced() {
    const Nesting n = current_nesting();
    return n.call_unit == s_ck.words.call_unit_depth && n.dma_depth == s_ck.words.dma_exec_depth &&
           n.host_store == s_ck.words.host_store_depth && n.interp == s_ck.words.interp_active && n.phase == s_ck.exec_phase &&
           n.precise == s_ck.words.precise && n.ovl_depth == s_ck.ovl_depth && n.flush == s_ck.words.flush &&
           n.span_start == s_ck.span_start && n.span_end == s_ck.span_end && n.mod.function_entry_depth == s_ck.mod_entry.function_entry_depth &&
           n.mod.current_plugin == s_ck.mod_entry.current_plugin && same_completion(n.mod, s_ck.mod_entry) &&
           n.host_call == s_ck.host_call_depth;
}

int nesting_describe(int saved_cycle_deferral, char* detail, size_t size) {
    const Nesting n = current_nesting();
    char buf[512];
    size_t len = 0;
    int items = 0;
    buf[0] = 0;
    auto add = [&](const char* fmt, auto... args) {
        if (len >= sizeof buf) return;
        if (items > 0) len += size_t(std::snprintf(buf + len, sizeof buf - len, ", "));
        if (len < sizeof buf) len += size_t(std::snprintf(buf + len, sizeof buf - len, fmt, args...));
        ++items;
    };
    if (g_psx_cyc_bb_defer != saved_cycle_deferral) add("cycle deferral %+d", g_psx_cyc_bb_defer - saved_cycle_deferral);
    if (n.call_unit != s_ck.words.call_unit_depth) add("call unit %+d", n.call_unit - s_ck.words.call_unit_depth);
    if (n.ovl_depth != s_ck.ovl_depth) add("shard stack %+d", n.ovl_depth - s_ck.ovl_depth);
    if (n.flush != s_ck.words.flush) add("shard cycle hook");
    if (n.dma_depth != s_ck.words.dma_exec_depth) add("DMA depth %+d", n.dma_depth - s_ck.words.dma_exec_depth);
    if (n.host_store != s_ck.words.host_store_depth) add("host store depth %+d", n.host_store - s_ck.words.host_store_depth);
    if (n.interp != s_ck.words.interp_active) add("interpreter flag");
    if (n.precise != s_ck.words.precise) add("precise flag");
    if (n.phase != s_ck.exec_phase) add("exec phase %d->%d", n.phase, s_ck.exec_phase);
    if (n.ld_pending != s_ck.ld_delay[3]) add("pending load");
    if (n.mod.function_entry_depth != s_ck.mod_entry.function_entry_depth)
        add("mod entries %+d", int(n.mod.function_entry_depth) - int(s_ck.mod_entry.function_entry_depth));
    if (n.mod.current_plugin != s_ck.mod_entry.current_plugin) add("mod owner");
    if (!same_completion(n.mod, s_ck.mod_entry)) add("mod completion context");
    if (n.host_call != s_ck.host_call_depth) add("host adapter depth %u->%u", s_ck.host_call_depth, n.host_call);
    if (n.span_start != s_ck.span_start || n.span_end != s_ck.span_end) add("guest span");
    if (detail && size) {
        const size_t keep = std::min(std::min(len, size_t(191)), size - 1);
        std::memcpy(detail, buf, keep);
        detail[keep] = 0;
    }
    return items;
}

void render_pass_guest_env_reread() { s_verify = -1; }
