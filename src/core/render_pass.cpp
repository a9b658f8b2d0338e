// What guest code may reach while a render pass re-runs it: stores go to RAM,
// the scratchpad and a few register blocks, other stores are dropped by
// class; reads of devices that a re-run would disturb are refused.
#include "core/render_pass.h"

#include <algorithm>
#include <cstring>

#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/scheduler.h"

namespace {

bool in(uint32_t a, uint32_t lo, uint32_t hi) { return a >= lo && a <= hi; }

void put_le(uint8_t* dst, uint32_t value, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = uint8_t(value >> (8 * k));
}

void no_device_read_fault(uint32_t, int) {}

constexpr RenderPassPort kDefaultPort = {no_device_read_fault};
const RenderPassPort* s_port = &kDefaultPort;

}  // namespace

void render_pass_port_set(const RenderPassPort* port) { s_port = port ? port : &kDefaultPort; }

int render_pass_mmio_class(uint32_t address, uint32_t value, int width) {
    const uint32_t a = address & 0x1FFFFFFFu;
    if (a == 0x1F801814u) return width == 4 && ((value >> 24) == 0x04u || (value >> 24) == 0x10u) ? -1 : kDropGpu;
    if (a == 0x1F801810u) return width == 4 ? -1 : kDropGpu;
    if (in(a, 0x1F801070u, 0x1F801077u) || in(a, 0x1F8010F0u, 0x1F8010F7u) || in(a, 0x1F8010A0u, 0x1F8010AFu) ||
        in(a, 0x1F8010E0u, 0x1F8010EFu))
        return -1;
    if (in(a, 0x1F801080u, 0x1F8010FFu)) return kDropDma;
    if (in(a, 0x1F801C00u, 0x1F801FFFu)) return kDropSpu;
    if (in(a, 0x1F801800u, 0x1F801803u)) return kDropCd;
    if (in(a, 0x1F801100u, 0x1F80112Fu)) return kDropTimer;
    return kDropOther;
}

extern "C" int render_pass_store_to(const RenderPassStoreContext* ctx, uint32_t addr, uint32_t value, int width) {
    if (!ctx || (width != 1 && width != 2 && width != 4)) return kDropOther;
    if (addr > 0xBFFFFFFFu) return kDropOther;
    if (ctx->isolated) return -1;
    uint32_t p = addr & 0x1FFFFFFFu;
    if ((p & 0x1F800000u) == 0 && ctx->ram_size) p %= ctx->ram_size;
    if (p < ctx->ram_size) {
        if (ctx->ram) put_le(ctx->ram + p, value, std::min<uint32_t>(uint32_t(width), ctx->ram_size - p));
        return -1;
    }
    if (p < 0x1F800000u) return kDropOther;
    if (p < 0x1F800000u + ctx->scratchpad_size) {
        const uint32_t off = p - 0x1F800000u;
        if (ctx->scratchpad) put_le(ctx->scratchpad + off, value, std::min<uint32_t>(uint32_t(width), ctx->scratchpad_size - off));
        return -1;
    }
    if (!in(p, 0x1F801000u, 0x1F803FFFu)) return kDropOther;
    const int cls = render_pass_mmio_class(p, value, width);
    if (cls < 0 && ctx->mmio_write) ctx->mmio_write(p, value, width);
    return cls;
}

extern "C" int render_pass_mmio_read_allowed(uint32_t addr, int width) {
    if (!g_psx_render_pass_active) return 1;
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (!(in(p, 0x1F801040u, 0x1F80105Fu) || in(p, 0x1F801800u, 0x1F801803u) || in(p, 0x1F801820u, 0x1F801827u) ||
          in(p, 0x1F801C00u, 0x1F801FFFu)))
        return 1;
    s_port->device_read_fault(p, width);
    return 0;
}

extern "C" void render_pass_exec_words_save(RenderPassExecWords* out) {
    std::memcpy(out->icache_tv, g_psx_icache_tv, sizeof out->icache_tv);
    out->i_stat = i_stat;
    out->i_mask = i_mask;
    out->store_count = g_guest_store_count;
    out->mmio_count = g_mmio_access_count;
    out->last_store_pc = g_debug_last_store_pc;
    out->current_func = g_debug_current_func_addr;
    out->dispatch_depth = g_psx_dispatch_depth;
    out->call_bail = g_psx_call_bail;
    out->call_unit_depth = g_call_unit_depth;
    out->dma_exec_depth = g_dma_exec_depth;
    out->host_store_depth = g_host_store_depth;
    out->dma_ch = g_dma_cur_ch;
    out->dma_madr = g_dma_cur_madr;
    out->dma_bcr = g_dma_cur_bcr;
    out->dma_pc = g_dma_initiator_pc;
    out->interp_active = g_dirty_ram_interp_active;
    out->precise = g_precise_mode;
    out->safe_resume_pc = g_dirty_safe_resume_pc;
    out->flush = g_overlay_flush_pending_cycles;
}

extern "C" void render_pass_exec_words_restore(const RenderPassExecWords* in) {
    ++g_psx_icache_gen;
    std::memcpy(g_psx_icache_tv, in->icache_tv, sizeof in->icache_tv);
    i_stat = in->i_stat;
    i_mask = in->i_mask;
    g_guest_store_count = in->store_count;
    g_mmio_access_count = in->mmio_count;
    psx_devices_queries_unsettled();
    g_debug_last_store_pc = in->last_store_pc;
    g_debug_current_func_addr = in->current_func;
    g_psx_dispatch_depth = in->dispatch_depth;
    g_psx_call_bail = in->call_bail;
    g_call_unit_depth = in->call_unit_depth;
    g_dma_exec_depth = in->dma_exec_depth;
    g_host_store_depth = in->host_store_depth;
    g_dma_cur_ch = in->dma_ch;
    g_dma_cur_madr = in->dma_madr;
    g_dma_cur_bcr = in->dma_bcr;
    g_dma_initiator_pc = in->dma_pc;
    g_dirty_ram_interp_active = in->interp_active;
    g_precise_mode = in->precise;
    g_dirty_safe_resume_pc = in->safe_resume_pc;
    g_overlay_flush_pending_cycles = in->flush;
    psx_store_watch_refresh();
}
