// Overlay cache: the tier folders the overlay compiler fills, library names,
// ".ranges" manifests with their checks against RAM, the ABI preflight, the
// cache index and the lazy manifest index that lets a library load only when
// its code is first met. Emulation thread.
#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_cache.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_posix_library.h"
#include "base/env_switches.h"

namespace ovl {

Config g_cfg;
OverlayCacheEntry g_ci[kCacheCap];
int g_ci_count;
OverlayLazyRecord g_lazy[kLazyCap];
int g_lazy_count;
int g_lazy_overflow;
int32_t g_lazy_entry_head_plus1[kEntryBuckets];
int32_t g_lazy_bundle_head[kCacheCap];
namespace {
Link s_lazy_links[kLazyLinkCap];
}
PageChains g_lazy_pages = {{}, {}, s_lazy_links, kLazyLinkCap, 0, 0};
uint64_t g_abi_rejected;

namespace {
uint32_t s_exact_entry_bitmap[kPhysLimit / 4 / 32];
constexpr size_t kManifestMaxBytes = 64u << 20;
constexpr const char* kResidentTag = "kestrix bios resident shard v1";
constexpr const char* kProvenance = "# kestrix overlay provenance ";

bool is_blank(char c) { return c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads n hex digits (all of them must be); false otherwise.
bool hex_exact(const char* s, int n, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = hexval(s[i]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    if (out) *out = v;
    return true;
}

// Hex number of 1 to max_digits digits at *s, followed by a blank or the end.
bool read_hex(const char*& s, const char* end, int max_digits, uint64_t* out) {
    while (s < end && is_blank(*s)) ++s;
    uint64_t v = 0;
    int n = 0;
    while (s < end && hexval(*s) >= 0) {
        if (++n > max_digits) return false;
        v = v << 4 | uint64_t(hexval(*s));
        ++s;
    }
    if (n == 0 || (s < end && !is_blank(*s))) return false;
    *out = v;
    return true;
}

bool only_blanks(const char* s, const char* end) {
    for (; s < end; ++s)
        if (!is_blank(*s)) return false;
    return true;
}

bool valid_segment(uint32_t seg) { return seg == 0x80000000u || seg == 0 || seg == 0xA0000000u; }

bool ranges_overlap(uint32_t a, uint32_t al, uint32_t b, uint32_t bl) {
    return uint64_t(a) < uint64_t(b) + bl && uint64_t(b) < uint64_t(a) + al;
}

uint32_t ram_word(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + ((phys & g_psx_ram_mask) & ~3u), 4);
    return w;
}

bool is_branch(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) return (w & 63) == 8 || (w & 63) == 9;
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return op >= 2 && op <= 7;
}

bool is_branch_likely(uint32_t w) { return (w >> 26) >= 0x14 && (w >> 26) <= 0x17; }
bool is_cop_branch(uint32_t w) { return (w >> 26) >= 0x10 && (w >> 26) <= 0x13 && ((w >> 21) & 31) == 8; }

// A word that may not stand in a delay slot.
bool forbidden_in_slot(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) return (w & 63) == 8 || (w & 63) == 9;
    return (op >= 1 && op <= 7) || is_branch_likely(w) || is_cop_branch(w);
}

bool env_on(const char* name) {
    return base_env_on(name);
}

void read_resident(OverlayCacheEntry& e) {
    char path[kPathSize + 16];
    const size_t n = std::strlen(e.path);
    e.bios_resident = 0;
    if (n < 3) return;
    std::snprintf(path, sizeof path, "%.*s.resident", int(n - 3), e.path);
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    char head[256];
    const size_t got = std::fread(head, 1, 255, f);
    std::fclose(f);
    head[got] = 0;
    const size_t tag = std::strlen(kResidentTag);
    for (size_t i = 0; i + tag <= got; ++i)
        if (std::memcmp(head + i, kResidentTag, tag) == 0) {
            e.bios_resident = 1;
            return;
        }
}

struct AddCtx {
    uint8_t tier;
};

int add_posix_cache_file(const OverlayScanRecord* r, void* user) {
    const size_t n = std::strlen(r->name);
    if (!((n == 20 && r->name[8] == '_') || (n == 29 && r->name[8] == '_' && r->name[17] == '_'))) return 0;
    if (g_ci_count >= kCacheCap) {
        msg("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
            "interpreted. Raise CACHE_IDX_CAP.",
            kCacheCap, r->path);
        return 1;
    }
    if (cache_index_find(r->path) >= 0) return 0;
    OverlayCacheEntry& e = g_ci[g_ci_count++];
    e = OverlayCacheEntry{};
    e.region = r->region;
    e.key = r->key;
    e.segment = cache_seg_from_path(r->path);
    e.mtime = r->mtime;
    e.tier = static_cast<AddCtx*>(user)->tier;
    e.loaded_stamp = -1;
    std::snprintf(e.path, sizeof e.path, "%s", r->path);
    read_resident(e);
    return 0;
}

struct Preflight {
    int rejected = 0;
    int kept = 0;
};

int preflight_one(const OverlayScanRecord* r, void* user) {
    auto* pf = static_cast<Preflight*>(user);
    char error[256] = "";
    void* lib = psx_overlay_posix_library_open(r->path, error, sizeof error);
    bool reject = false;
    if (!lib) {
        msg("ABI preflight rejecting unloadable %s: %s", r->path, error);
        reject = true;
    } else {
        auto abi = reinterpret_cast<int32_t (*)()>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
        const int32_t v = abi ? abi() : 0;
        psx_overlay_posix_library_close(lib);
        if (v != int32_t(kAbiTag)) {
            msg("ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname deletion: %s",
                kAbiTag, unsigned(v), kAbiTag, r->path);
            ++g_abi_rejected;
            keep_stale();
            reject = true;
        }
    }
    if (!reject) {
        ++pf->kept;
        return 0;
    }
    ++pf->rejected;
    const int i = cache_index_find(r->path);
    if (i >= 0) {
        g_ci[i] = g_ci[g_ci_count - 1];
        --g_ci_count;
    }
    return 0;
}

void abi_preflight_sweep(const char* folder) {
    char marker[kPathSize + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder, kAbiTag);
    struct stat st;
    if (stat(marker, &st) == 0) return;
    Preflight pf;
    psx_overlay_posix_scan_cache_dir(folder, preflight_one, &pf);
    if (pf.rejected) {
        msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", pf.rejected, pf.kept, folder);
        return;
    }
    if (FILE* f = std::fopen(marker, "wb")) std::fclose(f);
}

void scan_tier_cache_dirs(const char* tier, uint8_t value) {
    char folder[kPathSize];
    tier_folder(tier, folder, sizeof folder);
    AddCtx ctx{value};
    for (const char* sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
        char path[800];
        std::snprintf(path, sizeof path, "%s%s", folder, sub);
        psx_overlay_posix_scan_cache_dir(path, add_posix_cache_file, &ctx);
        abi_preflight_sweep(path);
    }
}

void warn_on_cgtag_mismatch(const char* tier) {
    char folder[kPathSize], expected[64], found[256];
    std::snprintf(folder, sizeof folder, "%s/%s/%s/%s", g_cfg.root, g_cfg.game, tier, overlay_loader_arch_abi());
    std::snprintf(expected, sizeof expected, "cg%d_%08x_gc%08x_f%u", PSX_OVERLAY_CODEGEN_VER, PSX_CODEGEN_HASH,
                  g_cfg.config_hash, 0u);
    if (!psx_overlay_posix_find_other_cache_tag(folder, expected, found, sizeof found)) return;
    msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The autocompile is "
        "writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays run INTERPRETED "
        "(slow). Fix overlay_autocompile_cmd's --didezoiler/--runtime-include to match THIS build's framework.",
        tier, expected, tier, found);
    keep_stale();
}

namespace {
// The index's chains that hold -1 for "empty".
void lazy_chains_clear() {
    g_lazy_pages.clear();
    std::memset(g_lazy_bundle_head, 0xFF, sizeof g_lazy_bundle_head);
}
}  // namespace

void lazy_index_clear() {
    std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
    g_lazy_count = 0;
    g_lazy_overflow = 0;
    std::memset(g_lazy_entry_head_plus1, 0, sizeof g_lazy_entry_head_plus1);
    lazy_chains_clear();
}

// Enters one library's records; false when an index ran out of room.
bool index_library(int ci, const OverlayManifestRecord* recs, int count) {
    static uint32_t page_stamp[kPages];
    static uint32_t stamp;
    OverlayCacheEntry& e = g_ci[ci];
    for (int i = 0; i < count; ++i) {
        const OverlayManifestRecord& m = recs[i];
        const uint32_t pe = m.entry & 0x1FFFFFFFu;
        if (!(pe & 3) && pe < kPhysLimit) exact_bit_set(pe);
        if (g_lazy_count >= kLazyCap) {
            g_lazy_overflow = 1;
            return false;
        }
        const int li = g_lazy_count++;
        OverlayLazyRecord& r = g_lazy[li];
        r.ci = ci;
        r.rec = m;
        r.gen_sum = 0;
        r.state = kLazyUnchecked;
        r.next_lib = g_lazy_bundle_head[ci];
        g_lazy_bundle_head[ci] = li;
        const uint32_t b = entry_bucket(pe);
        r.next_entry = lazy_entry_first(b);
        g_lazy_entry_head_plus1[b] = li + 1;
        ++e.indexed;
        if (++stamp == 0) {
            std::memset(page_stamp, 0, sizeof page_stamp);
            stamp = 1;
        }
        bool stop = false;
        for (int k = 0; k < m.count && k < kMaxRanges && !stop; ++k) {
            const uint32_t ps = m.start[k] & 0x1FFFFFFFu;
            if (ps >= kPhysLimit) continue;
            if (ram_range_ok(m.start[k], m.len[k])) overlay_watch_set_range(m.start[k] & g_psx_ram_mask, m.len[k]);
            if (m.len[k] == 0) continue;
            uint64_t last = (uint64_t(ps) + m.len[k] - 1) >> 12;
            if (last > kPages - 1) last = kPages - 1;
            for (uint32_t pg = ps >> 12; pg <= last && !stop; ++pg) {
                if (page_stamp[pg] == stamp) continue;
                page_stamp[pg] = stamp;
                if (!g_lazy_pages.append(pg, li)) {
                    g_lazy_overflow = 1;
                    stop = true;
                }
            }
        }
        if (stop) return false;
    }
    return true;
}

}  // namespace

void PageChains::clear() {
    std::memset(head, 0xFF, sizeof head);
    std::memset(tail, 0xFF, sizeof tail);
    count = 0;
    overflow = 0;
}

bool PageChains::append(uint32_t page, int32_t index) {
    if (count >= cap) {
        overflow = 1;
        return false;
    }
    const int l = count++;
    links[l] = {index, -1};
    if (tail[page] < 0) head[page] = l;
    else links[tail[page]].next = l;
    tail[page] = l;
    return true;
}

void cache_reset() {
    g_ci_count = 0;
    g_abi_rejected = 0;
    lazy_index_clear();
}

namespace {
// Chains that hold -1 for "empty" do so from the start, before the first
// scan; the rest of the index is empty as zero.
[[maybe_unused]] const bool s_empty_at_start = (lazy_chains_clear(), true);
}  // namespace

void msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_cfg.last_msg, sizeof g_cfg.last_msg, fmt, ap);
    va_end(ap);
}

void keep_stale() {
    if (!g_cfg.stale_msg[0]) std::snprintf(g_cfg.stale_msg, sizeof g_cfg.stale_msg, "%s", g_cfg.last_msg);
}

void exact_bit_set(uint32_t phys) {
    if (phys < kPhysLimit) s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
}

int exact_bit_test(uint32_t phys) {
    return phys < kPhysLimit && ((s_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1);
}

int lazy_names_pc(uint32_t pc) {
    for (int li = lazy_entry_first(entry_bucket(pc & 0x1FFFFFFFu)); li >= 0; li = g_lazy[li].next_entry)
        if (g_lazy[li].rec.entry == pc) return 1;
    return 0;
}

void tier_folder(const char* tier, char* out, size_t size) {
    std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", g_cfg.root, g_cfg.game, tier,
                  overlay_loader_arch_abi(), PSX_OVERLAY_CODEGEN_VER, PSX_CODEGEN_HASH, g_cfg.config_hash, 0u);
}

uint32_t cache_seg_from_path(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return 0x80000000u;
    const char* start = slash;
    while (start > path && start[-1] != '/') --start;
    const size_t n = size_t(slash - start);
    if (n == 9 && strncasecmp(start, "seg-kuseg", 9) == 0) return 0;
    if (n == 9 && strncasecmp(start, "seg-kseg1", 9) == 0) return 0xA0000000u;
    return 0x80000000u;
}

int cache_index_find(const char* path) {
    for (int i = 0; i < g_ci_count; ++i)
        if (std::strcmp(g_ci[i].path, path) == 0) return i;
    return -1;
}

int cache_entry_loaded(int ci) {
    OverlayCacheEntry& e = g_ci[ci];
    if (e.loaded_stamp == g_loaded_path_count) return e.loaded;
    e.loaded = 0;
    for (int i = 0; i < g_loaded_path_count; ++i)
        if (std::strcmp(g_loaded_paths[i], e.path) == 0) {
            e.loaded = 1;
            break;
        }
    e.loaded_stamp = g_loaded_path_count;
    return e.loaded;
}

int man_structurally_valid(const OverlayManifestRecord& r) {
    if (!r.valid || r.count < 1 || r.count > kMaxRanges) return 0;
    const uint32_t pe = r.entry & 0x1FFFFFFFu;
    if (!valid_segment(r.entry & 0xE0000000u) || pe >= kPhysLimit || (pe & 3)) return 0;
    bool inside = false;
    for (int i = 0; i < r.count; ++i) {
        const uint32_t s = r.start[i], l = r.len[i];
        if (s < 0x80000000u || s > 0x807FFFFCu || (s & 3)) return 0;
        const uint32_t ps = s & 0x1FFFFFFFu;
        if (l < 4 || (l & 3) || uint64_t(ps) + l > kPhysLimit) return 0;
        for (int j = 0; j < i; ++j)
            if (ranges_overlap(ps, l, r.start[j] & 0x1FFFFFFFu, r.len[j])) return 0;
        if (ps <= pe && pe <= ps + l - 4) inside = true;
    }
    return inside ? 1 : 0;
}

uint32_t record_live_crc(const uint32_t* starts, const uint32_t* lens, int count, bool* in_ram) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < count; ++i) {
        if (!ram_range_ok(starts[i], lens[i])) {
            *in_ram = false;
            return 0;
        }
        crc = crc32_update(crc, g_psx_ram + ((starts[i] & 0x1FFFFFFFu) & g_psx_ram_mask), lens[i]);
    }
    *in_ram = true;
    return ~crc;
}

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* lens, int count) {
    if (count < 1 || count > kMaxRanges) return 0;
    for (int i = 0; i < count; ++i) {
        const uint32_t ps = starts[i] & 0x1FFFFFFFu;
        if ((ps & 3) || ps >= kPhysLimit || lens[i] < 4 || (lens[i] & 3) || !ram_range_ok(starts[i], lens[i]))
            return 0;
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t ps = starts[i] & 0x1FFFFFFFu;
        for (uint32_t a = ps; a < ps + lens[i]; a += 4) {
            const uint32_t w = ram_word(a);
            const uint32_t op = w >> 26;
            if ((op == 1 && !is_branch(w)) || is_branch_likely(w) || is_cop_branch(w)) return 0;
            if (!is_branch(w)) continue;
            const uint32_t slot = a + 4;
            if (slot > 0x7FFFFCu) return 0;
            int holder = -1;
            for (int k = 0; k < count && holder < 0; ++k) {
                const uint32_t ks = starts[k] & 0x1FFFFFFFu;
                if (slot >= ks && slot - ks < lens[k]) holder = k;
            }
            if (holder < 0 || !ram_range_ok(starts[holder], lens[holder])) return 0;
            if (forbidden_in_slot(ram_word(slot))) return 0;
        }
    }
    return 1;
}

int record_matches_ram(const OverlayManifestRecord& r, uint32_t* live_crc) {
    bool in_ram = false;
    const uint32_t crc = record_live_crc(r.start, r.len, r.count, &in_ram);
    if (live_crc) *live_crc = crc;
    if (!in_ram || crc != r.crc) return 0;
    return ranges_delay_slots_hashed(r.start, r.len, r.count);
}

OverlayManifestRecord* parse_manifest(const char* path, int* count, uint64_t* pair_id, int* has_pair,
                                      int* provenance, uint32_t* segment) {
    *count = 0;
    *has_pair = 0;
    *provenance = 0;
    *segment = 0x80000000u;
    *pair_id = 0;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, got);
        if (text.size() > kManifestMaxBytes) break;
    }
    std::fclose(f);
    if (text.size() > kManifestMaxBytes) return nullptr;

    int cap = 1024, n = 0, prov = 0;
    auto* recs = static_cast<OverlayManifestRecord*>(std::malloc(sizeof(OverlayManifestRecord) * cap));
    if (!recs) return nullptr;
    uint32_t seg = 0x80000000u;
    bool bad = false, seen_s = false, seen_p = false, seen_prov = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end && !bad) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* le = nl ? nl : end;
        const char* line = p;
        p = nl ? nl + 1 : end;
        const size_t len = size_t(le - line);
        const char* cr = static_cast<const char*>(std::memchr(line, '\r', len));
        if (len > 159 || (cr && size_t(cr - line) > 128)) {
            bad = true;
            break;
        }
        for (const char* c = line; c < le; ++c)
            if (*c == 0 || static_cast<unsigned char>(*c) >= 0x80) bad = true;
        if (bad) break;
        const size_t plen = std::strlen(kProvenance);
        if (len >= plen && std::memcmp(line, kProvenance, plen) == 0) {
            std::string rest(line + plen, le);
            if (!rest.empty() && rest.back() == '\r') rest.pop_back();
            int v = rest == "hosted-v1" ? 1 : rest == "orphan-v1" ? 2 : -1;
            if (seen_prov) v = -1;
            seen_prov = true;
            prov = v;
            continue;
        }
        const char* s = line;
        while (s < le && is_blank(*s)) ++s;
        if (s >= le) continue;
        const char kw = *s;
        if ((kw != 'S' && kw != 'P' && kw != 'F' && kw != 'R') || (s + 1 < le && !is_blank(s[1]))) continue;
        ++s;
        uint64_t a = 0, b = 0;
        switch (kw) {
        case 'S':
            if (!read_hex(s, le, 8, &a) || !only_blanks(s, le) || seen_s || n > 0 || !valid_segment(uint32_t(a)))
                bad = true;
            seen_s = true;
            seg = uint32_t(a);
            break;
        case 'P':
            if (!read_hex(s, le, 16, &a) || !only_blanks(s, le) || seen_p) {
                bad = true;
                break;
            }
            seen_p = true;
            *pair_id = a;
            *has_pair = 1;
            break;
        case 'F':
            if (!read_hex(s, le, 8, &a) || !read_hex(s, le, 8, &b) || !only_blanks(s, le) ||
                (uint32_t(a) & 0xE0000000u) != seg) {
                bad = true;
                break;
            }
            if (n == cap) {
                void* grown = std::realloc(recs, sizeof(OverlayManifestRecord) * size_t(cap) * 2);
                if (!grown) {
                    std::free(recs);
                    return nullptr;
                }
                recs = static_cast<OverlayManifestRecord*>(grown);
                cap *= 2;
            }
            recs[n] = OverlayManifestRecord{};
            recs[n].entry = uint32_t(a);
            recs[n].crc = uint32_t(b);
            recs[n].valid = 1;
            ++n;
            break;
        case 'R':
            if (!read_hex(s, le, 8, &a) || !read_hex(s, le, 8, &b) || !only_blanks(s, le)) {
                bad = true;
                break;
            }
            if (n == 0) break;
            if (b == 0 || recs[n - 1].count >= kMaxRanges) {
                bad = true;
                break;
            }
            recs[n - 1].start[recs[n - 1].count] = uint32_t(a);
            recs[n - 1].len[recs[n - 1].count] = uint32_t(b);
            ++recs[n - 1].count;
            break;
        }
    }
    if (bad || n == 0 || !man_structurally_valid(recs[n - 1])) {
        std::free(recs);
        return nullptr;
    }
    std::unordered_set<uint32_t> entries;
    for (int i = 0; i < n; ++i) {
        const OverlayManifestRecord& r = recs[i];
        const uint32_t pe = r.entry & 0x1FFFFFFFu;
        bool ok = r.count > 0, inside = false;
        for (int k = 0; k < r.count && ok; ++k) {
            const uint32_t ps = r.start[k] & 0x1FFFFFFFu;
            if (ps >= kPhysLimit || uint64_t(ps) + r.len[k] > kPhysLimit) ok = false;
            else if (pe >= ps && pe - ps < r.len[k]) inside = true;
        }
        if (!ok || !inside || !entries.insert(pe).second) {
            std::free(recs);
            return nullptr;
        }
    }
    *count = n;
    *provenance = prov;
    *segment = seg;
    return recs;
}

void scan_cache_dir() {
    scan_tier_cache_dirs("gcc", kTierGcc);
    scan_tier_cache_dirs("tcc", kTierTcc);
    for (int i = 0; i < g_ci_count; ++i) read_resident(g_ci[i]);
    lazy_index_clear();

    bool indexing = true;
    for (int i = 0; i < g_ci_count && indexing; ++i) {
        OverlayCacheEntry& e = g_ci[i];
        const size_t n = std::strlen(e.path);
        if (n < 3 || std::strcmp(e.path + n - 3, ".so") != 0) continue;
        e.funcs = e.indexed = 0;
        e.manifest_ok = 0;
        char man[kPathSize + 8];
        std::snprintf(man, sizeof man, "%.*s.ranges", int(n - 3), e.path);
        int count = 0, has_pair = 0, prov = 0;
        uint64_t pair = 0;
        uint32_t seg = 0;
        OverlayManifestRecord* recs = parse_manifest(man, &count, &pair, &has_pair, &prov, &seg);
        if (!recs) continue;
        if (seg != e.segment) {
            msg("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man, seg,
                e.segment);
            std::free(recs);
            continue;
        }
        e.manifest_ok = 1;
        e.funcs = count;
        indexing = index_library(i, recs, count);
        std::free(recs);
    }
    for (int c = 0; c < g_cand_count; ++c) exact_bit_set(g_cand[c].addr);
    if (g_ci_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_ci_count,
                     overlay_loader_arch_abi());
        for (int i = 0; i < g_ci_count; ++i) {
            const char* base = std::strrchr(g_ci[i].path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, base ? base + 1 : g_ci[i].path,
                         g_ci[i].region, g_ci[i].indexed, g_ci[i].bios_resident ? ", BIOS-resident" : "");
        }
    }
}

}  // namespace ovl

using namespace ovl;

extern "C" {

int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* key) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    if (n != 20 && n != 29) return 0;
    uint32_t r = 0, k = 0;
    if (!hex_exact(name, 8, &r) || name[8] != '_' || !hex_exact(name + 9, 8, &k)) return 0;
    const char* tail = name + 17;
    if (n == 29) {
        if (tail[0] != '_' || !hex_exact(tail + 1, 8, nullptr)) return 0;
        tail += 9;
    }
    if (std::strcmp(tail, ".so") != 0) return 0;
    if (region) *region = r;
    if (key) *key = k;
    return 1;
}

int psx_overlay_posix_scan_cache_dir(const char* folder, OverlayScanFn fn, void* user) {
    if (!folder) return 0;
    DIR* d = opendir(folder);
    if (!d) return 0;
    int seen = 0;
    while (dirent* de = readdir(d)) {
        OverlayScanRecord r{};
        if (!psx_overlay_cache_name_parse(de->d_name, &r.region, &r.key)) continue;
        const int len = std::snprintf(r.path, sizeof r.path, "%s/%s", folder, de->d_name);
        if (len < 0 || len > kPathSize - 1) continue;
        struct stat st;
        if (stat(r.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::snprintf(r.name, sizeof r.name, "%s", de->d_name);
        r.mtime = int64_t(st.st_mtime);
        ++seen;
        if (fn && fn(&r, user)) break;
    }
    closedir(d);
    return seen;
}

int psx_overlay_posix_find_other_cache_tag(const char* tier_folder, const char* expected, char* out,
                                           size_t out_size) {
    if (!tier_folder) return 0;
    DIR* d = opendir(tier_folder);
    if (!d) return 0;
    int found = 0;
    while (dirent* de = readdir(d)) {
        if (std::strncmp(de->d_name, "cg", 2) != 0 || (expected && std::strcmp(de->d_name, expected) == 0)) continue;
        char sub[1024];
        std::snprintf(sub, sizeof sub, "%s/%s", tier_folder, de->d_name);
        struct stat st;
        if (stat(sub, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (psx_overlay_posix_scan_cache_dir(sub, nullptr, nullptr) > 0) {
            if (out && out_size) std::snprintf(out, out_size, "%s", de->d_name);
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

int overlay_path_canonicalize(const char* path, char* out, size_t out_size) {
    if (!path || !*path || !out || out_size <= 1) return 0;
    char* resolved = realpath(path, nullptr);
    if (!resolved) return 0;
    const size_t n = std::strlen(resolved);
    const int ok = n + 1 <= out_size;
    if (ok) std::memcpy(out, resolved, n + 1);
    std::free(resolved);
    return ok;
}

int overlay_loader_has_cached_crc(uint32_t region, uint32_t key) {
    for (int i = 0; i < g_ci_count; ++i) {
        const OverlayCacheEntry& e = g_ci[i];
        if (!e.manifest_ok || e.load_failed || e.region != region || e.key != key) continue;
        if (e.funcs <= 0 || e.funcs != e.indexed) continue;
        int walked = 0;
        bool all = true;
        for (int li = g_lazy_bundle_head[i]; li >= 0; li = g_lazy[li].next_lib) {
            ++walked;
            if (!lazy_man_matches(g_lazy[li])) all = false;
        }
        if (all && walked == e.funcs) return 1;
    }
    return 0;
}

}  // extern "C"
