// Overlay library loading: opens a library, checks it against its manifest,
// calls its overlay_init with the runtime's table and registers each of its
// functions as a candidate for native execution. Libraries come from the
// resident preload, from region loads the dispatcher asks for, and from the
// publication interface. Emulation thread (prepare may run elsewhere).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/code_pages.h"
#include "core/host_span.h"
#include "core/exec_services.h"
#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_posix_library.h"

namespace ovl {

OverlayCandidate g_cand[kCandCap];
int g_cand_count;
int32_t g_idx_key[kIdxSlots];
int32_t g_idx_head[kIdxSlots];
namespace {
Link s_range_links[kRangeLinkCap];
}
PageChains g_range_pages = {{}, {}, s_range_links, kRangeLinkCap, 0, 0};
uint32_t g_reg_gen = 1;
FlushFn g_dll_flush[kLoadedCap];
int g_dll_count;
int g_loaded_path_count;
char g_loaded_paths[kLoadedCap][kPathSize];
int g_valid_count;
uint64_t g_cand_registered;
uint64_t g_cand_dropped;
uint64_t g_pair_aliases;
uint32_t g_recovered[kRecoveredCap];
int g_recovered_count;
int g_load_attempted;
uint32_t g_last_crc;

namespace {

enum SpanKind : uint32_t { kSpanCommit = 3, kSpanLibrary = 5, kSpanRegion = 6 };

void* s_dll_handle[kLoadedCap];

struct OverlayLoadedPair {
    uint64_t pair_id;
    OverlayManifestRecord* records;
    int32_t count;
    int32_t tier;
    int32_t provenance;
};
OverlayLoadedPair s_pairs[kPairCap];
int s_pair_count;

bool s_root_known;
char s_canonical_root[kPathSize];

struct Span {
    uint32_t kind;
    uint64_t start = host_span_begin();
    uint64_t value = 0;
    ~Span() { host_span_end(kind, start, value); }
};

uint8_t path_tier(const char* path, int ci) {
    if (ci >= 0) return g_ci[ci].tier;
    uint8_t tier = 0;
    const char* p = path;
    while (*p) {
        const char* q = p;
        while (*q && *q != '/' && *q != '\\') ++q;
        const size_t n = size_t(q - p);
        if (n == 3 && strncasecmp(p, "gcc", 3) == 0) return kTierGcc;
        if (n == 3 && strncasecmp(p, "tcc", 3) == 0) tier = kTierTcc;
        p = *q ? q + 1 : q;
    }
    return tier;
}

bool records_equal(const OverlayManifestRecord* a, const OverlayManifestRecord* b, int n) {
    for (int i = 0; i < n; ++i) {
        const OverlayManifestRecord& x = a[i];
        const OverlayManifestRecord& y = b[i];
        if (x.entry != y.entry || x.crc != y.crc || x.valid != y.valid || x.count != y.count) return false;
        for (int k = 0; k < x.count && k < kMaxRanges; ++k)
            if ((x.start[k] & 0x1FFFFFFFu) != (y.start[k] & 0x1FFFFFFFu) || x.len[k] != y.len[k]) return false;
    }
    return true;
}

int loaded_pair_find(int tier, int prov, uint64_t pair, const OverlayManifestRecord* recs, int count) {
    if (prov == -1) return -1;
    for (int i = 0; i < s_pair_count; ++i) {
        const OverlayLoadedPair& p = s_pairs[i];
        if (p.tier == tier && p.provenance == prov && p.pair_id == pair && p.count == count &&
            records_equal(p.records, recs, count))
            return i;
    }
    return -1;
}

void loaded_pair_commit(int tier, int prov, uint64_t pair, const OverlayManifestRecord* recs, int count) {
    if (prov == -1 || count <= 0 || s_pair_count >= kPairCap) return;
    if (loaded_pair_find(tier, prov, pair, recs, count) >= 0) return;
    auto* copy = static_cast<OverlayManifestRecord*>(std::malloc(sizeof(OverlayManifestRecord) * size_t(count)));
    if (!copy) return;
    std::memcpy(copy, recs, sizeof(OverlayManifestRecord) * size_t(count));
    s_pairs[s_pair_count++] = {pair, copy, count, tier, prov};
}

void idx_insert(int c) {
    const uint32_t key = g_cand[c].addr + 1;
    uint32_t slot = entry_bucket(g_cand[c].addr);
    for (int probe = 0; probe < kIdxSlots; ++probe, slot = (slot + 1) & (kIdxSlots - 1)) {
        if (uint32_t(g_idx_key[slot]) == key) {
            int32_t* link = &g_idx_head[slot];
            while (*link >= 0 && g_cand[*link].tier > g_cand[c].tier) link = &g_cand[*link].next;
            g_cand[c].next = *link;
            *link = c;
            return;
        }
        if (g_idx_key[slot] == 0) {
            g_idx_key[slot] = int32_t(key);
            g_idx_head[slot] = c;
            g_cand[c].next = -1;
            return;
        }
    }
}

void range_link(int c) {
    const OverlayCandidate& k = g_cand[c];
    for (int r = 0; r < k.nranges; ++r) {
        const uint32_t ps = k.range_start[r];
        if (ps >= kPhysLimit || k.range_len[r] == 0) continue;
        uint64_t last = (uint64_t(ps) + k.range_len[r] - 1) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (uint32_t pg = ps >> 12; pg <= last; ++pg)
            if (!g_range_pages.append(pg, c)) return;
    }
}

// Registers one record of library `owner`; false when it was skipped.
bool register_record(const OverlayManifestRecord& m, NativeFn fn, int owner, uint8_t tier) {
    OverlayCandidate& c = g_cand[g_cand_count];
    c = OverlayCandidate{};
    c.addr = m.entry & 0x1FFFFFFFu;
    c.seg = m.entry & 0xE0000000u;
    c.native = fn;
    c.dll = owner;
    c.tier = tier;
    c.nranges = m.count;
    for (int r = 0; r < m.count; ++r) {
        c.range_start[r] = m.start[r] & 0x1FFFFFFFu;
        c.range_len[r] = m.len[r];
        if (ram_range_ok(c.range_start[r], c.range_len[r]))
            overlay_watch_set_range(c.range_start[r] & g_psx_ram_mask, c.range_len[r]);
    }
    c.crc = m.crc;
    c.val_gen = int32_t(cand_pagegen_sum(c));
    c.state = record_matches_ram(m, nullptr) ? kCandValid : kCandInvalid;
    const int index = g_cand_count++;
    idx_insert(index);
    exact_bit_set(c.addr);
    range_link(index);
    if (++g_reg_gen == 0) g_reg_gen = 1;
    if (c.state == kCandValid) ++g_valid_count;
    ++g_cand_registered;
    return true;
}

void close_lib(void* lib) {
    if (lib) psx_overlay_posix_library_close(lib);
}

int suppress(int ci, int count) {
    OverlayCacheEntry& e = g_ci[ci];
    e.suppressed = 1;
    g_cand_dropped += uint64_t(count);
    msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
        "coverage is falling back to the interpreter",
        kCandCap, e.path, count, kCandCap - g_cand_count);
    return 1;
}

void add_recovered(uint32_t base) {
    for (int i = 0; i < g_recovered_count; ++i)
        if (g_recovered[i] == base) return;
    if (g_recovered_count < kRecoveredCap) g_recovered[g_recovered_count++] = base;
}

bool page_dirty(uint32_t page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1; }

// Competitor ranking: higher tier, newer file, greater path.
bool better(int a_ci, int b_ci) {
    if (b_ci < 0) return true;
    const OverlayCacheEntry& a = g_ci[a_ci];
    const OverlayCacheEntry& b = g_ci[b_ci];
    if (a.tier != b.tier) return a.tier > b.tier;
    if (a.mtime != b.mtime) return a.mtime > b.mtime;
    return std::strcmp(a.path, b.path) > 0;
}

bool library_open_for_load(int ci) {
    const OverlayCacheEntry& e = g_ci[ci];
    return !e.load_failed && !e.suppressed && !cache_entry_loaded(ci);
}

// Whether every record of a fully indexed library matches RAM now.
bool bundle_matches(int ci) {
    const OverlayCacheEntry& e = g_ci[ci];
    if (e.funcs <= 0 || e.funcs != e.indexed) return false;
    bool all = true;
    for (int li = g_lazy_bundle_head[ci]; li >= 0; li = g_lazy[li].next_lib)
        if (!lazy_man_matches(g_lazy[li])) all = false;
    return all;
}

bool record_contains(const OverlayManifestRecord& m, uint32_t p) {
    for (int k = 0; k < m.count; ++k) {
        const uint32_t s = m.start[k] & 0x1FFFFFFFu;
        if (p >= s && p - s < m.len[k]) return true;
    }
    return false;
}

// A worker thread (prepare) resolves the root for itself and stores no
// message: the cached root and the message buffer belong to the emulation
// thread.
bool published_path_valid(const char* path, char* canonical, bool worker) {
    if (!g_cfg.initialised || !path || !*path) return false;
    char own_root[kPathSize];
    const char* root = s_canonical_root;
    if (worker) {
        if (!overlay_path_canonicalize(g_cfg.root, own_root, sizeof own_root)) return false;
        root = own_root;
    } else if (!s_root_known) {
        if (!overlay_path_canonicalize(g_cfg.root, s_canonical_root, sizeof s_canonical_root)) {
            msg("publication rejected: cache root %s does not canonicalize", g_cfg.root);
            return false;
        }
        s_root_known = true;
    }
    if (!overlay_path_canonicalize(path, canonical, kPathSize)) return false;
    size_t rn = std::strlen(root);
    while (rn > 0 && (root[rn - 1] == '/' || root[rn - 1] == '\\')) --rn;
    if (std::strncmp(canonical, root, rn) != 0) return false;
    if (canonical[rn] != '/' && canonical[rn] != '\\') return false;
    const char* base = std::strrchr(canonical, '/');
    base = base ? base + 1 : canonical;
    return psx_overlay_cache_name_parse(base, nullptr, nullptr) == 1;
}

// Chains hold -1 for "empty" from the start, before the first load.
[[maybe_unused]] const bool s_empty_at_start = (g_range_pages.clear(), true);

}  // namespace

int idx_find(uint32_t phys) {
    const uint32_t key = phys + 1;
    uint32_t slot = entry_bucket(phys);
    for (int probe = 0; probe < kIdxSlots; ++probe, slot = (slot + 1) & (kIdxSlots - 1)) {
        if (uint32_t(g_idx_key[slot]) == key) return g_idx_head[slot];
        if (g_idx_key[slot] == 0) return -1;
    }
    return -1;
}

int cache_entry_suppress_for_shortfall(int ci, int count) {
    if (count <= 0 || ci < 0 || ci >= g_ci_count) return 0;
    if (g_ci[ci].suppressed) return 1;
    if (kCandCap - g_cand_count >= count) return 0;
    return suppress(ci, count);
}

int cache_entry_suppress_at_capacity(int ci) {
    if (ci < 0 || ci >= g_ci_count) return 0;
    if (g_ci[ci].suppressed) return 1;
    if (g_cand_count < kCandCap) return 0;
    int count = g_ci[ci].indexed > 0 ? g_ci[ci].indexed : g_ci[ci].funcs;
    if (count < 1) count = 1;
    return suppress(ci, count);
}

int load_one_dll(const char* path, void* lib) {
    Span span{kSpanLibrary};
    if (tier_hold_active()) {
        tier_violation_check(0);
        if (tier_hold_active()) {
            overlay_loads_allowed();
            close_lib(lib);
            return 0;
        }
    }
    if (g_loaded_path_count >= kLoadedCap) {
        msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
            kLoadedCap, path);
        close_lib(lib);
        return 0;
    }
    const int ci = cache_index_find(path);
    const uint8_t tier = path_tier(path, ci);

    char man[kPathSize + 8];
    const size_t plen = std::strlen(path);
    std::snprintf(man, sizeof man, "%.*s.ranges", int(plen >= 3 ? plen - 3 : plen), path);
    int count = 0, has_pair = 0, prov = 0;
    uint64_t pair = 0;
    uint32_t seg = 0;
    OverlayManifestRecord* recs = parse_manifest(man, &count, &pair, &has_pair, &prov, &seg);
    auto refuse = [&](void* handle) {
        std::free(recs);
        close_lib(handle);
        return 0;
    };
    if (!recs || count <= 0) {
        msg("no/empty manifest %s — DLL left to interpreter", man);
        return refuse(lib);
    }
    const uint32_t dir_seg = cache_seg_from_path(path);
    if (seg != dir_seg) {
        msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", man, seg,
            dir_seg);
        return refuse(lib);
    }
    const bool known_pair = has_pair && loaded_pair_find(tier, prov, pair, recs, count) >= 0;
    if (ci >= 0 && !known_pair) {
        const int sup = g_cand_count < kCandCap ? cache_entry_suppress_for_shortfall(ci, count)
                                                : cache_entry_suppress_at_capacity(ci);
        if (sup) return refuse(lib);
    }
    if (!lib) {
        char error[256] = "";
        lib = psx_overlay_posix_library_open(path, error, sizeof error);
        if (!lib) {
            msg("dlopen(%s) failed: %s", path, error);
            return refuse(nullptr);
        }
    }
    auto abi = reinterpret_cast<int32_t (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
    const int32_t abi_v = abi ? abi() : 0;
    if (abi_v != int32_t(kAbiTag)) {
        msg("ABI/flavor mismatch: dll=0x%X runtime=0x%X — rejecting without pathname deletion: %s", unsigned(abi_v),
            kAbiTag, path);
        ++g_abi_rejected;
        keep_stale();
        return refuse(lib);
    }
    auto pair_fn = reinterpret_cast<uint64_t (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_pair_id"));
    if ((has_pair && !pair_fn) || (pair_fn && !has_pair) || (pair_fn && pair_fn() != pair)) {
        msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
        return refuse(lib);
    }
    auto init = reinterpret_cast<void (*)(const PsxOverlayCallbacks*)>(
        psx_overlay_posix_library_symbol(lib, "overlay_init"));
    if (!init) {
        msg("no overlay_init in %s", path);
        return refuse(lib);
    }
    for (int i = 0; i < count; ++i)
        if (!psx_overlay_posix_library_entry(lib, recs[i].entry)) {
            msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path, recs[i].entry);
            return refuse(lib);
        }
    auto flush = reinterpret_cast<FlushFn>(psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles"));
    if (!flush) {
        msg("no ABI-v11 cycle flush export in %s", path);
        return refuse(lib);
    }

    int result = 0;
    const int owner = g_dll_count;
    if (pair_fn && known_pair) {
        ++g_pair_aliases;
        msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        close_lib(lib);
        lib = nullptr;
        result = -1;
    } else {
        if (g_dll_count >= kLoadedCap) {
            msg("overlay DLL owner table full for %s", path);
            return refuse(lib);
        }
        if (kCandCap - g_cand_count < count) {
            g_cand_dropped += uint64_t(count);
            msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                "coverage is falling back to the interpreter",
                kCandCap, path, count);
            return refuse(lib);
        }
        init(overlay_loader_callbacks());
        g_dll_flush[owner] = flush;
        uint64_t dropped = 0;
        int registered = 0;
        for (int i = 0; i < count; ++i) {
            const OverlayManifestRecord& m = recs[i];
            if (m.entry == 0 || m.count <= 0) continue;
            auto fn = reinterpret_cast<NativeFn>(psx_overlay_posix_library_entry(lib, m.entry));
            if (!fn) continue;
            if (tier_hold_active()) {
                tier_violation_check(m.entry & 0x1FFFFFFFu);
                continue;
            }
            if (g_cand_count >= kCandCap) {
                ++dropped;
                ++g_cand_dropped;
                continue;
            }
            if (!man_structurally_valid(m)) continue;
            register_record(m, fn, owner, tier);
            ++registered;
        }
        if (pair_fn && registered == count) loaded_pair_commit(tier, prov, pair, recs, count);
        if (dropped)
            msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
                "back to the interpreter. Raise CAND_CAP.",
                kCandCap, path, registered, static_cast<unsigned long long>(dropped));
        else
            msg("loaded %s -> %d manifest candidates", path, registered);
        result = registered;
    }
    if (result != 0) {
        std::free(recs);
        advance_loader_gen();
        std::snprintf(g_loaded_paths[g_loaded_path_count++], kPathSize, "%s", path);
        if (result > 0) {
            s_dll_handle[owner] = lib;
            ++g_dll_count;
        }
        return result;
    }
    g_dll_flush[owner] = nullptr;
    return refuse(lib);
}

int lazy_man_matches(OverlayLazyRecord& r) {
    if (!man_structurally_valid(r.rec)) {
        r.state = kLazyMismatch;
        return 0;
    }
    uint32_t g = 0;
    for (int k = 0; k < r.rec.count; ++k) {
        const uint32_t ps = r.rec.start[k] & 0x1FFFFFFFu;
        if (ram_range_ok(ps, r.rec.len[k])) g += overlay_watch_pagegen_sum(ps & g_psx_ram_mask, r.rec.len[k]);
    }
    if (int32_t(g) == r.gen_sum && r.state == kLazyMismatch) return 0;
    if (int32_t(g) == r.gen_sum && r.state == kLazyMatch) return 1;
    uint32_t live = 0;
    const int ok = record_matches_ram(r.rec, &live);
    r.gen_sum = int32_t(g);
    r.state = ok ? kLazyMatch : kLazyMismatch;
    g_last_crc = live;
    return ok;
}

uint32_t region_base_for(uint32_t p) {
    uint32_t page = p >> 12;
    const uint32_t floor = p < 0x10000u ? 0 : p >= g_overlay_region_floor ? (g_overlay_region_floor >> 12) : 16;
    while (page > floor && page - 1 < kPages && page_dirty(page - 1)) --page;
    return page << 12;
}

int try_load_region(uint32_t seg, uint32_t p) {
    Span span{kSpanRegion};
    if (!overlay_loads_allowed()) return 0;
    const uint32_t base = region_base_for(p);
    add_recovered(base);
    for (int attempt = 0; attempt < g_ci_count; ++attempt) {
        int region_ci = -1, bundle_ci = -1;
        for (int li = lazy_entry_first(entry_bucket(p)); li >= 0; li = g_lazy[li].next_entry) {
            OverlayLazyRecord& r = g_lazy[li];
            if ((r.rec.entry & 0x1FFFFFFFu) != p || (r.rec.entry & 0xE0000000u) != seg) continue;
            const int ci = r.ci;
            if (!g_ci[ci].manifest_ok || !library_open_for_load(ci) || !lazy_man_matches(r)) continue;
            if ((g_ci[ci].region & 0x1FFFFFFFu) == base && better(ci, region_ci)) region_ci = ci;
            if (bundle_matches(ci) && better(ci, bundle_ci)) bundle_ci = ci;
        }
        if (p < kPhysLimit && region_ci < 0) {
            for (int l = g_lazy_pages.head[p >> 12]; l >= 0; l = g_lazy_pages.links[l].next) {
                OverlayLazyRecord& r = g_lazy[g_lazy_pages.links[l].index];
                const int ci = r.ci;
                if ((r.rec.entry & 0x1FFFFFFFu) == p || (r.rec.entry & 0xE0000000u) != seg) continue;
                if ((g_ci[ci].region & 0x1FFFFFFFu) != base || !library_open_for_load(ci)) continue;
                if (!record_contains(r.rec, p) || !lazy_man_matches(r)) continue;
                if (better(ci, region_ci)) region_ci = ci;
                if (bundle_matches(ci) && better(ci, bundle_ci)) bundle_ci = ci;
            }
        }
        int choice = bundle_ci;
        if (choice < 0 || (region_ci >= 0 && g_ci[region_ci].tier > g_ci[bundle_ci].tier)) choice = region_ci;
        if (choice < 0) break;
        OverlayCacheEntry& e = g_ci[choice];
        if (!library_open_for_load(choice) || e.funcs < 1) {
            e.load_failed = 1;
            continue;
        }
        g_load_attempted = 1;
        if (load_one_dll(e.path, nullptr) > 0) return 1;
        g_ci[choice].load_failed = 1;
    }
    return 0;
}

void load_bios_resident_shards() {
    int libs = 0, cands = 0;
    for (int i = 0; i < g_ci_count; ++i) {
        const OverlayCacheEntry& e = g_ci[i];
        if (!e.bios_resident || e.funcs <= 0 || e.funcs != e.indexed || e.suppressed || cache_entry_loaded(i))
            continue;
        const int r = load_one_dll(e.path, nullptr);
        if (r > 0) ++libs;
        if (r > 0) cands += r;
    }
    if (libs > 0) msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
}

void forget_canonical_root() { s_root_known = false; }

void candidates_reset() {
    for (int i = 0; i < g_dll_count; ++i) close_lib(s_dll_handle[i]);
    std::memset(s_dll_handle, 0, sizeof s_dll_handle);
    for (int i = 0; i < s_pair_count; ++i) std::free(s_pairs[i].records);
    s_pair_count = 0;
    g_cand_count = 0;
    std::memset(g_idx_key, 0, sizeof g_idx_key);
    g_range_pages.clear();
    g_reg_gen = 1;
    std::memset(g_dll_flush, 0, sizeof g_dll_flush);
    g_dll_count = 0;
    g_loaded_path_count = 0;
    g_valid_count = 0;
    g_cand_registered = g_cand_dropped = g_pair_aliases = 0;
    g_recovered_count = 0;
    g_load_attempted = 0;
    g_last_crc = 0;
    s_root_known = false;
}

}  // namespace ovl

using namespace ovl;

struct OverlayPublishedHandle {
    void* lib;
    char path[kPathSize];
};

OverlayPublishedHandle* overlay_loader_prepare_published(const char* path) {
    char canonical[kPathSize];
    if (!published_path_valid(path, canonical, true)) return nullptr;
    auto* h = static_cast<OverlayPublishedHandle*>(std::calloc(1, sizeof(OverlayPublishedHandle)));
    if (!h) return nullptr;
    std::memcpy(h->path, canonical, sizeof h->path);
    h->lib = psx_overlay_posix_library_open(h->path, nullptr, 0);
    if (!h->lib) {
        std::free(h);
        return nullptr;
    }
    return h;
}

int overlay_loader_commit_published(OverlayPublishedHandle* handle) {
    Span span{kSpanCommit};
    if (!handle) return 0;
    void* lib = handle->lib;
    handle->lib = nullptr;
    auto drop = [&] {
        close_lib(lib);
        std::free(handle);
        return 0;
    };
    if (!overlay_loads_allowed()) return drop();
    char canonical[kPathSize];
    if (!published_path_valid(handle->path, canonical, false)) return drop();
    for (int i = 0; i < g_loaded_path_count; ++i)
        if (std::strcmp(g_loaded_paths[i], canonical) == 0) return drop();
    const int r = load_one_dll(canonical, lib);
    std::free(handle);
    return r;
}

void overlay_loader_discard_prepared(OverlayPublishedHandle* handle) {
    if (!handle) return;
    close_lib(handle->lib);
    std::free(handle);
}
