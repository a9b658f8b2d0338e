// Mod snapshot sections: the registry of plugin providers, guards and loaded
// observers keyed by package id, the blob ("MSNP") the savestate container
// stores as its mod section, and the layout cookie that lets a loader refuse
// a state whose records do not fit this run. Registrations stay for the
// process; whether one counts is decided anew at every call from the
// committed plan. Emulation thread only.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/pst_io.h"
#include "exec/abi/psx_mod_snapshot.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

constexpr uint32_t kMaxRegistrations = 64;
constexpr uint32_t kMaxIdGuards = 8;
constexpr uint32_t kMaxObservers = 64;
constexpr size_t kMaxName = 96;
constexpr uint32_t kMagic = 0x504E534Du;  // "MSNP"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kRecordHeadBytes = 12;
constexpr uint64_t kMaxBlob = 16u * 1024 * 1024;
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

struct Registration {
    char name[kMaxName + 1];
    uint32_t name_length;
    uint64_t name_hash;
    uint32_t id;
    uint32_t (*size)();
    int (*write)(uint8_t*, uint32_t);
    PsxModSnapshotValidateFn validate;
    int (*read)(const uint8_t*, uint32_t);
    PsxModSnapshotReadyFn ready;
    bool guard;
};

struct Observer {
    char name[kMaxName + 1];
    PsxModSnapshotLoadedFn callback;
};

// Sorted by name, byte-wise.
Registration s_table[kMaxRegistrations];
uint32_t s_count = 0;
// Open-addressed index of the table by name hash: table index + 1, 0 empty.
// Package ids share long prefixes, so lookups by comparison would pay for
// them on every record and every plan package of a capture.
constexpr uint32_t kIndexSlots = 128;
uint8_t s_index[kIndexSlots];
uint32_t s_id_guards = 0;
// In registration order.
Observer s_observers[kMaxObservers];
uint32_t s_observer_count = 0;

// One bit per table index.
using Mask = uint64_t;
constexpr Mask bit(uint32_t index) { return Mask(1) << index; }

bool valid_name(const char* name) {
    if (!name) return false;
    size_t n = 0;
    for (; name[n]; ++n) {
        if (n == kMaxName) return false;
        const char c = name[n];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
    }
    return n > 0 && name[0] != '.' && name[n - 1] != '.';
}

int compare_name(const Registration& r, std::string_view name) {
    return std::string_view(r.name, r.name_length).compare(name);
}

uint64_t hash_name(std::string_view name) { return std::hash<std::string_view>{}(name); }

void rebuild_index() {
    std::memset(s_index, 0, sizeof s_index);
    for (uint32_t i = 0; i < s_count; ++i) {
        uint32_t slot = uint32_t(s_table[i].name_hash) % kIndexSlots;
        while (s_index[slot]) slot = (slot + 1) % kIndexSlots;
        s_index[slot] = uint8_t(i + 1);
    }
}

// The index of the name in the table, or s_count.
uint32_t find(std::string_view name) {
    const uint64_t h = hash_name(name);
    for (uint32_t slot = uint32_t(h) % kIndexSlots; s_index[slot]; slot = (slot + 1) % kIndexSlots) {
        const Registration& r = s_table[s_index[slot] - 1];
        if (r.name_hash == h && compare_name(r, name) == 0) return s_index[slot] - 1u;
    }
    return s_count;
}

int insert(const char* name, const Registration& entry) {
    if (!valid_name(name) || s_count == kMaxRegistrations) return 0;
    const std::string_view n(name);
    if (find(n) != s_count) return 0;
    uint32_t at = 0;
    while (at < s_count && compare_name(s_table[at], n) < 0) ++at;
    std::memmove(s_table + at + 1, s_table + at, (s_count - at) * sizeof(Registration));
    Registration& r = s_table[at];
    r = entry;
    std::memcpy(r.name, name, n.size() + 1);
    r.name_length = uint32_t(n.size());
    r.name_hash = hash_name(n);
    ++s_count;
    rebuild_index();
    return 1;
}

// Whose registrations count now: nobody, only the title profile's id while
// title netplay runs, or else the packages of the committed plan.
struct Activity {
    bool any = false;
    const char* profile_id = nullptr;
};

Activity activity() {
    const KestrixV4::RuntimeMods& mods = KestrixV4::runtime_mods();
    if (!mods.initialized || !mods.committed_plan.ok || mods.own_view_plan) return {};
    const PSXModNetplayProfile* profile = psx_mod_netplay_is_active() ? psx_mod_netplay_profile() : nullptr;
    return {true, profile ? profile->id : nullptr};
}

// The same rule as mod_runtime_snapshot_package_active, for the whole table
// at once: one lookup per plan package rather than a plan walk per entry.
Mask active_mask() {
    const Activity a = activity();
    if (!a.any || s_count == 0) return 0;
    if (a.profile_id) {
        const uint32_t i = find(a.profile_id);
        return i < s_count ? bit(i) : 0;
    }
    Mask mask = 0;
    for (const auto& package : KestrixV4::runtime_mods().committed_plan.packages) {
        if (!package) continue;
        const uint32_t i = find(package->id);
        if (i < s_count) mask |= bit(i);
    }
    return mask;
}

Mask provider_mask() {
    Mask mask = 0;
    for (uint32_t i = 0; i < s_count; ++i)
        if (!s_table[i].guard) mask |= bit(i);
    return mask;
}

bool ready_all(Mask active) {
    for (uint32_t i = 0; i < s_count; ++i)
        if ((active & bit(i)) && s_table[i].ready && !s_table[i].ready()) return false;
    return true;
}

uint32_t fnv_entry(uint32_t h, const Registration& r) {
    for (uint32_t k = 0; k <= r.name_length; ++k) h = (h ^ uint8_t(r.name[k])) * kFnvPrime;
    for (int shift = 0; shift < 32; shift += 8) h = (h ^ ((r.id >> shift) & 0xFFu)) * kFnvPrime;
    return h;
}

// The hash of the entries in `mask`, in table order; 0 for none, never 1.
uint32_t cookie_of(Mask mask) {
    if (!mask) return 0;
    uint32_t h = kFnvBasis;
    for (uint32_t i = 0; i < s_count; ++i)
        if (mask & bit(i)) h = fnv_entry(h, s_table[i]);
    return h <= 1 ? 1 : h;
}

uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Record {
    uint32_t index;
    const uint8_t* payload;
    uint32_t size;
};

struct Parsed {
    Record records[kMaxRegistrations];
    uint32_t count = 0;
};

// `active`: the active providers.
bool parse_records(const uint8_t* blob, uint32_t size, Mask active, Parsed& out) {
    if (!blob || size < kHeaderBytes || size > kMaxBlob) return false;
    if (get_u32(blob) != kMagic || get_u32(blob + 4) != kVersion || get_u32(blob + 12) != 0) return false;
    const uint32_t count = get_u32(blob + 8);
    if (count < 1 || count > kMaxRegistrations || count < uint32_t(std::popcount(active))) return false;
    uint64_t pos = kHeaderBytes;
    Mask seen = 0;
    int64_t previous = -1;
    out.count = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (size - pos < kRecordHeadBytes) return false;
        const uint32_t id = get_u32(blob + pos);
        const uint32_t name_length = get_u32(blob + pos + 4);
        const uint32_t payload = get_u32(blob + pos + 8);
        pos += kRecordHeadBytes;
        if (name_length < 1 || name_length > kMaxName || name_length > size - pos) return false;
        const uint32_t index = find(std::string_view(reinterpret_cast<const char*>(blob + pos), name_length));
        if (index == s_count) return false;
        const Registration& r = s_table[index];
        if (r.id == 0 || r.id != id || int64_t(index) <= previous) return false;
        if (!r.guard && !(active & bit(index))) return false;
        pos += name_length;
        if (payload > size - pos) return false;
        previous = index;
        if (!r.guard) seen |= bit(index);
        out.records[out.count++] = {index, blob + pos, payload};
        pos += payload;
    }
    return pos == size && seen == active;
}

bool validate_records(const uint8_t* blob, uint32_t size, Mask active) {
    Parsed parsed;
    if (!parse_records(blob, size, active, parsed)) return false;
    for (uint32_t k = 0; k < parsed.count; ++k) {
        const Record& rec = parsed.records[k];
        if (!s_table[rec.index].validate(rec.payload, rec.size)) return false;
    }
    return true;
}

void release(uint8_t* buffer, uint8_t** blob, uint32_t* size) {
    std::free(buffer);
    *blob = nullptr;
    *size = 0;
}

}  // namespace

void mod_snapshot_test_reset() {
    s_count = 0;
    rebuild_index();
    s_id_guards = 0;
    s_observer_count = 0;
}

extern "C" {

int mod_runtime_snapshot_package_active(const char* name) {
    const Activity a = activity();
    if (!name || !a.any) return 0;
    if (a.profile_id) return std::strcmp(a.profile_id, name) == 0 ? 1 : 0;
    for (const auto& package : KestrixV4::runtime_mods().committed_plan.packages)
        if (package && package->id == name) return 1;
    return 0;
}

int psx_mod_register_snapshot_provider(const char* name, const PsxModSnapshotProvider* provider) {
    if (!provider || provider->id == 0 || !provider->size || !provider->write || !provider->validate ||
        !provider->read)
        return 0;
    Registration r{};
    r.id = provider->id;
    r.size = provider->size;
    r.write = provider->write;
    r.validate = provider->validate;
    r.read = provider->read;
    r.ready = provider->ready;
    return insert(name, r);
}

int psx_mod_register_snapshot_guard(const char* name, PsxModSnapshotReadyFn ready, uint32_t id,
                                    PsxModSnapshotValidateFn validate) {
    if ((id != 0) != (validate != nullptr)) return 0;
    if (id != 0 && s_id_guards == kMaxIdGuards) return 0;
    Registration r{};
    r.id = id;
    r.validate = validate;
    r.ready = ready;
    r.guard = true;
    if (!insert(name, r)) return 0;
    if (id != 0) ++s_id_guards;
    return 1;
}

int psx_mod_register_snapshot_loaded_observer(const char* name, PsxModSnapshotLoadedFn callback) {
    if (!valid_name(name) || !callback || s_observer_count == kMaxObservers) return 0;
    for (uint32_t i = 0; i < s_observer_count; ++i)
        if (std::strcmp(s_observers[i].name, name) == 0) return 0;
    Observer& o = s_observers[s_observer_count++];
    std::memcpy(o.name, name, std::strlen(name) + 1);
    o.callback = callback;
    return 1;
}

int psx_mod_snapshot_ready(void) { return ready_all(active_mask()) ? 1 : 0; }

uint32_t psx_mod_snapshot_layout_cookie(void) { return cookie_of(active_mask() & provider_mask()); }

int psx_mod_snapshot_layout_cookie_matches(uint32_t stored) {
    if (s_count == 0) return stored == 0 ? 1 : 0;
    const Mask providers = active_mask() & provider_mask();
    uint32_t guards[kMaxIdGuards];
    uint32_t n = 0;
    for (uint32_t i = 0; i < s_count && n < kMaxIdGuards; ++i)
        if (s_table[i].guard && s_table[i].id != 0) guards[n++] = i;
    for (uint32_t subset = 0; subset < (1u << n); ++subset) {
        Mask mask = providers;
        for (uint32_t k = 0; k < n; ++k)
            if (subset & (1u << k)) mask |= bit(guards[k]);
        if (cookie_of(mask) == stored) return 1;
    }
    return 0;
}

int psx_mod_snapshot_capture(uint8_t** blob, uint32_t* size) {
    if (!blob || !size) return 0;
    *blob = nullptr;
    *size = 0;
    const Mask active = active_mask();
    if (!ready_all(active)) return 0;
    const Mask providers = active & provider_mask();
    if (!providers) return 1;

    uint32_t sizes[kMaxRegistrations];
    uint32_t records = 0;
    uint64_t total = kHeaderBytes;
    for (uint32_t i = 0; i < s_count; ++i) {
        if (!(providers & bit(i))) continue;
        sizes[i] = s_table[i].size();
        total += kRecordHeadBytes + uint64_t(s_table[i].name_length) + sizes[i];
        if (total > kMaxBlob) return 0;
        ++records;
    }
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(total)));
    if (!buffer) return 0;
    PstWriter w = pst_writer(buffer, size_t(total));
    bool ok = pst_w_u32(&w, kMagic) && pst_w_u32(&w, kVersion) && pst_w_u32(&w, records) && pst_w_u32(&w, 0);
    for (uint32_t i = 0; ok && i < s_count; ++i) {
        if (!(providers & bit(i))) continue;
        const Registration& r = s_table[i];
        if (r.size() != sizes[i]) {
            ok = false;
            break;
        }
        ok = pst_w_u32(&w, r.id) && pst_w_u32(&w, r.name_length) && pst_w_u32(&w, sizes[i]) &&
             pst_w_bytes(&w, r.name, r.name_length);
        // The payload is written in place, so the room is checked first.
        ok = ok && uint64_t(w.end - w.cur) >= sizes[i] && r.write(w.cur, sizes[i]) != 0;
        if (ok) {
            w.cur += sizes[i];
            w.count += sizes[i];
        }
    }
    // One look at the plan serves the readiness and validation below, as
    // psx_mod_snapshot_ready and psx_mod_snapshot_validate would answer them.
    const Mask now = active_mask();
    ok = ok && w.cur == w.end && (now & provider_mask()) == providers && ready_all(now);
    for (uint32_t i = 0; ok && i < s_count; ++i)
        if ((providers & bit(i)) && s_table[i].size() != sizes[i]) ok = false;
    ok = ok && validate_records(buffer, uint32_t(total), providers);
    if (!ok) {
        release(buffer, blob, size);
        return 0;
    }
    *blob = buffer;
    *size = uint32_t(total);
    return 1;
}

int psx_mod_snapshot_validate(const uint8_t* blob, uint32_t size) {
    return validate_records(blob, size, active_mask() & provider_mask()) ? 1 : 0;
}

int psx_mod_snapshot_read(const uint8_t* blob, uint32_t size) {
    Parsed parsed;
    if (!parse_records(blob, size, active_mask() & provider_mask(), parsed)) return 0;
    int result = 1;
    for (uint32_t k = 0; k < parsed.count; ++k) {
        const Record& rec = parsed.records[k];
        const Registration& r = s_table[rec.index];
        if (r.guard || r.read(rec.payload, rec.size)) continue;
        std::fprintf(stderr, "kestrix: mod snapshot: %s refused its saved section; its state was not restored\n",
                     r.name);
        result = 0;
    }
    return result;
}

void psx_mod_snapshot_notify_loaded(const uint8_t* state, uint32_t size) {
    if (!state || size == 0) return;
    PsxModSnapshotLoadedFn called[kMaxObservers];
    uint32_t n = 0;
    for (uint32_t i = 0; i < s_observer_count; ++i) {
        const Observer& o = s_observers[i];
        if (!mod_runtime_snapshot_package_active(o.name)) continue;
        if (std::find(called, called + n, o.callback) != called + n) continue;
        called[n++] = o.callback;
        o.callback(state, size);
    }
}

}  // extern "C"
