// The overlay loader's set-up: its configuration and the switches read at
// start-up, the rescan of the cache folder, and the reset between tests.
// Dispatch itself is in overlay_dispatch.cpp. Emulation thread only.
#include <cstdio>
#include <cstdlib>

#include "core/host_span.h"
#include "core/memory.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "base/env_switches.h"

using namespace ovl;

namespace {

bool env_on(const char* name) {
    return base_env_on(name);
}

}  // namespace

void overlay_loader_init(const char* root, const char* game, uint32_t config_hash) {
    dispatch_init(env_on("PSX_RUNTIME_PERF_DIAG"));
    g_range_pages.clear();
    std::snprintf(g_cfg.root, sizeof g_cfg.root, "%s", root ? root : "");
    std::snprintf(g_cfg.game, sizeof g_cfg.game, "%s", game ? game : "");
    g_cfg.config_hash = config_hash;
    forget_canonical_root();
    ds_init(root, game);
    overlay_loader_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();

    if (const char* v = base_env("PSX_NATIVE_BLOCK")) {
        int added = 0;
        const char* p = v;
        while (*p) {
            while (*p == ' ' || *p == '\t' || *p == ',') ++p;
            if (!*p) break;
            char* end = nullptr;
            const unsigned long n = std::strtoul(p, &end, 0);
            if (end == p) {
                while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
                continue;
            }
            p = end;
            const int before = native_block_count();
            if (n != 0 && native_block_add(uint32_t(n)) > before) ++added;
        }
        msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        g_native_exec = 0;
        msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    OverlayCiPolicy policy = overlay_loader_ci_policy();
    DispatchSwitches sw;
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        policy.suppress = true;
        policy.rate = 0;
        msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const auto n = base_env_int("PSX_OVERLAY_IRQ_RATELIMIT", 0, UINT32_MAX)) {
        policy.suppress = true;
        policy.rate = *n > 1 ? uint32_t(*n) : 1;
        msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", policy.rate);
    }
    if (const auto n = base_env_int("PSX_OVERLAY_IRQ_BUDGET", 0, UINT32_MAX)) {
        policy.budget = uint32_t(*n);
        sw.restart_pump_budget = true;
        msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", unsigned(*n));
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        policy.cdrom_only_suppress = true;
        msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        policy.cdrom_defer = true;
        msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    overlay_loader_set_ci_policy(policy);
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        sw.post_pump = true;
        sw.restart_pump_budget = true;
        msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        sw.diff_on = true;
        msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const auto n = base_env_int("PSX_OVERLAY_DIFF_ADDR", 0, UINT32_MAX)) {
        sw.has_diff_addr = true;
        sw.diff_addr = uint32_t(*n);
        msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", sw.diff_addr);
    }
    dispatch_apply_switches(sw);
    g_cfg.initialised = 1;
}

void overlay_loader_rescan() {
    if (!g_cfg.initialised || !overlay_loads_allowed()) return;
    const uint64_t start = host_span_begin();
    scan_cache_dir();
    load_bios_resident_shards();
    g_recovered_count = 0;
    advance_loader_gen();
    host_span_end(4, start, uint64_t(g_ci_count));
}

void overlay_loader_clear_lazy_miss() {
    advance_loader_gen();
    g_recovered_count = 0;
}

int overlay_unit_defer_enabled() {
    static const int on = [] {
        return base_env_on("PSX_OVERLAY_UNIT_DEFER", true) ? 1 : 0;
    }();
    return on;
}

void overlay_loader_reset_for_tests() {
    candidates_reset();
    dispatch_reset();
    tier_reset();
    cache_reset();
    overlay_shadow_reset();
    g_cfg = Config{};
    g_overlay_flush_pending_cycles = nullptr;
    psx_store_watch_refresh();
    g_psx_cps_mode = 0;
}
