// Overlay loader diagnostics: getters with optional outputs and JSON dumps
// into caller buffers for the debug server, the crash trace and the host
// frame. None changes what the loader does. Emulation thread.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/exec_services.h"
#include "core/overlay_report.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"

using namespace ovl;

namespace {

// Appends only what fits together with `closing` more bytes and the NUL, so
// the text stays one JSON value at every step.
struct JsonOut {
    char* buf;
    int size;
    int len = 0;
    bool add(int closing, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
        char tmp[1024];
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
        va_end(ap);
        if (n < 0 || n >= int(sizeof tmp) || len + n + closing >= size) return false;
        std::memcpy(buf + len, tmp, size_t(n) + 1);
        len += n;
        return true;
    }
    int room() const { return size - len; }
};

// A dump that cannot even hold its empty form writes nothing.
int empty_result(char* buf, int size) {
    if (buf && size > 0) buf[0] = 0;
    return 0;
}

uint32_t live_crc(const OverlayCandidate& c, int* match) {
    bool in_ram = false;
    const uint32_t crc = record_live_crc(c.range_start, c.range_len, c.nranges, &in_ram);
    *match = in_ram && crc == c.crc;
    return crc;
}

uint64_t miss_total() {
    uint64_t above[13], kernel[13], sum = 0;
    overlay_loader_get_miss_reasons(above, kernel);
    for (int i = 0; i < 13; ++i) sum += above[i] + kernel[i];
    return sum;
}

}  // namespace

void overlay_loader_get_status(int* active, int* valid_count, int* regions_checked, char* name, size_t name_size,
                               char* name2, size_t name2_size, uint32_t* addrs, size_t addr_cap,
                               size_t* addr_count, uint32_t* last_crc, int* last_file_found) {
    if (active) *active = g_cfg.initialised;
    if (valid_count) *valid_count = g_valid_count;
    if (regions_checked) *regions_checked = g_recovered_count;
    if (name && name_size) std::snprintf(name, name_size, "%s", g_cfg.root);
    if (name2 && name2_size) std::snprintf(name2, name2_size, "%s", g_cfg.game);
    if (addrs && addr_count) {
        size_t n = size_t(g_recovered_count) < addr_cap ? size_t(g_recovered_count) : addr_cap;
        std::memcpy(addrs, g_recovered, n * sizeof(uint32_t));
        *addr_count = n;
    }
    if (last_crc) *last_crc = g_last_crc;
    if (last_file_found) *last_file_found = g_load_attempted;
}

void overlay_loader_get_counters(uint32_t* loads, uint32_t* takeouts, uint32_t* zero, uint64_t* native,
                                 uint64_t* misses, uint64_t* invalidations, uint64_t* store_pc, uint64_t* store_addr,
                                 uint64_t* store_len, uint64_t* loads_again, int* reloads) {
    const DispatchCounters c = dispatch_counters();
    if (loads) *loads = uint32_t(g_dll_count);
    if (takeouts) *takeouts = uint32_t(c.takeouts);
    if (zero) *zero = 0;
    if (native) *native = c.native_dispatches;
    if (misses) *misses = miss_total();
    if (invalidations) *invalidations = c.invalidations;
    if (store_pc) *store_pc = c.self_mod_pc;
    if (store_addr) *store_addr = c.self_mod_addr;
    if (store_len) *store_len = c.self_mod_len;
    if (loads_again) *loads_again = uint64_t(g_dll_count);
    if (reloads) *reloads = int(c.reloads);
}

void overlay_loader_get_kernel_window_dispatch(uint64_t* native, uint64_t* interp) {
    uint64_t kernel[13], sum = 0;
    overlay_loader_get_miss_reasons(nullptr, kernel);
    for (uint64_t k : kernel) sum += k;
    if (native) *native = dispatch_counters().kernel_native;
    if (interp) *interp = sum;
}

uint32_t overlay_loader_registered_count(void) { return uint32_t(g_valid_count); }

extern "C" {

void overlay_loader_get_reload_debug(int* valid, uint64_t* blacklistings, int* candidates, int* loaded,
                                     uint32_t* last_crc, uint64_t* revalidations, uint64_t* failed,
                                     uint32_t* last_crc_again) {
    const DispatchCounters c = dispatch_counters();
    if (valid) *valid = g_valid_count;
    if (blacklistings) *blacklistings = c.blacklistings;
    if (candidates) *candidates = g_cand_count;
    if (loaded) *loaded = g_dll_count;
    if (last_crc) *last_crc = g_last_crc;
    if (revalidations) *revalidations = c.revalidations;
    if (failed) *failed = c.failed_revalidations;
    if (last_crc_again) *last_crc_again = g_last_crc;
}

void overlay_loader_get_modified_text(uint64_t* loads, uint64_t* takeout_events, uint64_t* pages_at_limit,
                                      uint32_t* limit) {
    const DispatchCounters c = dispatch_counters();
    if (loads) *loads = c.modtext_loads;
    if (takeout_events) *takeout_events = c.takeout_events;
    if (pages_at_limit) *pages_at_limit = c.pages_takeout_limit;
    if (limit) *limit = 32;
}

void overlay_loader_get_modified_text_loads(uint64_t* zero, uint64_t* pages_at_limit, uint32_t* limit) {
    const DispatchCounters c = dispatch_counters();
    if (zero) *zero = 0;
    if (pages_at_limit) *pages_at_limit = c.pages_load_limit;
    if (limit) *limit = c.load_limit;
}

void overlay_loader_get_rehash_counts(uint64_t* revalidations, uint64_t* failed) {
    const DispatchCounters c = dispatch_counters();
    if (revalidations) *revalidations = c.revalidations;
    if (failed) *failed = c.failed_revalidations;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, int* flag) {
    if (flag) *flag = 0;
    return g_last_crc;
}

void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) {
    for (uint64_t* p : {a, b, c})
        if (p) *p = 0;
}

uint64_t overlay_loader_gen_fastpath(void) { return dispatch_counters().fastpath; }
int overlay_loader_range_link_count(void) { return g_range_pages.count; }
int overlay_loader_range_index_overflow(void) { return g_range_pages.overflow; }
int overlay_loader_lazy_manifest_count(void) { return g_lazy_count; }
int overlay_loader_lazy_manifest_overflow(void) { return g_lazy_overflow; }
uint64_t overlay_loader_candidate_overflow(void) { return g_cand_dropped; }
uint64_t overlay_loader_pair_aliases(void) { return g_pair_aliases; }
uint64_t overlay_loader_segment_alias_interp(void) { return dispatch_counters().seg_alias_interp; }
uint64_t overlay_loader_segment_native(void) { return dispatch_counters().seg_native; }
uint64_t overlay_loader_abi_rejected(void) { return g_abi_rejected; }
const char* overlay_loader_stale_cache_msg(void) { return g_cfg.stale_msg; }
const char* overlay_loader_last_msg(void) { return g_cfg.last_msg; }
void overlay_loader_check_cache(const char*, const char*) {}

int overlay_loader_dump_native_ring(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const DispatchCounters c = dispatch_counters();
    JsonOut o{buf, size};
    if (!o.add(2, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
               g_native_exec, static_cast<unsigned long long>(c.native_entries),
               static_cast<unsigned long long>(c.would_run), overlay_loader_get_inprogress()))
        return empty_result(buf, size);
    for (uint64_t back = 0; back < 16384 && o.room() > 140; ++back) {
        uint32_t addr, crc, frame;
        uint64_t seq;
        int returned;
        if (!ring_slot(back, &addr, &crc, &frame, &seq, &returned)) break;
        if (!o.add(2, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                   back ? "," : "", addr, crc, frame, static_cast<unsigned long long>(seq), returned))
            break;
    }
    o.add(0, "]}");
    return o.len;
}

int overlay_loader_dump_candidates(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    JsonOut o{buf, size};
    if (!o.add(1, "[")) return empty_result(buf, size);
    for (int i = 0; i < g_cand_count && o.room() > 160; ++i) {
        const OverlayCandidate& c = g_cand[i];
        int match = 0;
        const uint32_t live = live_crc(c, &match);
        if (!o.add(1,
                   "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                   "\"match\":%d,\"val_gen\":%d,\"gen\":%u,\"dll\":%d,\"diff_passes\":%d}",
                   i ? "," : "", c.addr, c.state, c.nranges, c.crc, live, match, c.val_gen, cand_pagegen_sum(c),
                   c.dll, c.diff_passes))
            break;
    }
    o.add(0, "]");
    return o.len;
}

int overlay_loader_dump_candidates_at(uint32_t pc, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    JsonOut o{buf, size};
    if (!o.add(1, "[")) return empty_result(buf, size);
    const uint32_t p = pc & 0x1FFFFFFFu;
    bool first = true;
    for (int i = 0; i < g_cand_count && o.room() > 180; ++i) {
        const OverlayCandidate& c = g_cand[i];
        if (c.addr != p) continue;
        int match = 0;
        const uint32_t live = live_crc(c, &match);
        if (!o.add(1,
                   "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,"
                   "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%d,\"gen\":%u,\"dll\":%d,"
                   "\"diff_passes\":%d,\"device_touch\":%d}",
                   first ? "" : ",", i, c.addr, c.seg, c.state, c.nranges, c.crc, live, match, c.val_gen,
                   cand_pagegen_sum(c), c.dll, c.diff_passes, c.device_touch))
            break;
        first = false;
    }
    o.add(0, "]");
    return o.len;
}

int overlay_loader_dump_lazy_at(uint32_t pc, char* buf, int size) {
    if (!buf || size <= 0) return 0;
    JsonOut o{buf, size};
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (!o.add(2, "{\"recovered_region\":\"0x%08X\",\"entries\":[", region_base_for(p)))
        return empty_result(buf, size);
    bool first = true;
    for (int li = lazy_entry_first(entry_bucket(p)); li >= 0 && o.room() > 320; li = g_lazy[li].next_entry) {
        const OverlayLazyRecord& r = g_lazy[li];
        if ((r.rec.entry & 0x1FFFFFFFu) != p) continue;
        const OverlayCacheEntry& e = g_ci[r.ci];
        const char* base = std::strrchr(e.path, '/');
        bool in_ram = false;
        const uint32_t live = record_live_crc(r.rec.start, r.rec.len, r.rec.count, &in_ram);
        if (!o.add(2,
                   "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
                   "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
                   "\"contains\":%d}",
                   first ? "" : ",", li, r.ci, e.region, r.rec.entry, base ? base + 1 : e.path, e.funcs, e.indexed,
                   cache_entry_loaded(r.ci), r.rec.crc, live, in_ram && live == r.rec.crc ? 1 : 0,
                   r.rec.entry == pc ? 1 : 0))
            break;
        first = false;
    }
    o.add(0, "]}");
    return o.len;
}

}  // extern "C"
