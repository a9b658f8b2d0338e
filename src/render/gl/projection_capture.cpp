// Projection capture and replay through the geometry unit's projection hook,
// and render passes as the frame-interpolation source.
#include "render/gl/projection_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/render_pass.h"
#include "exec/abi/cpu_state.h"
#include "core/present_overlays.h"
#include "exec/abi/psx_mod_options.h"
#include "core/mod_function_entry.h"
#include "gpu/projection_hook.h"
#include "render/gl/passes/render_pass_mod.h"

struct PSXProjectionSet {
    uint32_t capacity = 0;
    std::vector<PSXProjectionRecord> records[2];  // current, previous
    uint32_t current = 0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> index;
    std::vector<uint8_t> used;
    PSXProjectionStats stats{};
    bool capturing = false, replaying = false, valid = false;
    double t = 1.0;
    PSXProjectionSet* next = nullptr;
};

namespace {

constexpr uint32_t kMaxRecords = 262144;
constexpr double kMaxTurn = 1.2;
constexpr uint64_t kKeyBasis = 0x14650FB0739D0383ull, kKeyPrime = 0x100000001B3ull;

PSXProjectionSet* s_sets = nullptr;
PSXProjectionSet* s_owner = nullptr;
int s_fallback = -1;  // the pass-status fallback last remembered

std::vector<PSXProjectionRecord>& current(PSXProjectionSet& s) { return s.records[s.current]; }
std::vector<PSXProjectionRecord>& previous(PSXProjectionSet& s) { return s.records[s.current ^ 1]; }

void take_hook(PSXProjectionSet* s) {
    s_owner = s;
    g_psx_projection_command = psx_projection_command;
}

void drop_hook(const PSXProjectionSet* s) {
    if (s_owner != s) return;
    s_owner = nullptr;
    g_psx_projection_command = nullptr;
}

// The record of the command the unit is about to run.
PSXProjectionRecord record_of(const CPUState* cpu, uint32_t command) {
    PSXProjectionRecord r{};
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    const bool triple = (command & 0x3F) == 0x30;
    auto vertex = [&](int i) { return uint64_t(d[2 * i]) | uint64_t(d[2 * i + 1] & 0xFFFF) << 32; };
    r.vertex0 = vertex(0);
    if (triple) r.vertex1 = vertex(1), r.vertex2 = vertex(2);
    r.ra = cpu->gpr[31] & 0x1FFFFFFFu;
    r.command = command;
    uint64_t h = kKeyBasis;
    auto mix = [&](uint32_t x) { h = (h ^ x) * kKeyPrime; };
    mix(r.ra);
    mix(command);
    for (int i = 0; i < (triple ? 3 : 1); ++i) {
        mix(d[2 * i]);
        mix(d[2 * i + 1] & 0xFFFF);
    }
    r.key = h;
    for (int i = 0; i < 4; ++i) {
        r.matrix.m[2 * i] = int16_t(c[i] & 0xFFFF);
        r.matrix.m[2 * i + 1] = int16_t(c[i] >> 16);
    }
    r.matrix.m[8] = int16_t(c[4] & 0xFFFF);
    for (int i = 0; i < 3; ++i) r.matrix.tr[i] = int32_t(c[5 + i]);
    return r;
}

bool same_site(const PSXProjectionRecord& a, const PSXProjectionRecord& b) {
    return a.ra == b.ra && a.command == b.command && a.vertex0 == b.vertex0 && a.vertex1 == b.vertex1 &&
           a.vertex2 == b.vertex2;
}

bool same_matrix(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    return std::equal(a.m, a.m + 9, b.m) && std::equal(a.tr, a.tr + 3, b.tr);
}

void write_matrix(CPUState* cpu, const PSXMotionMatrix& m) {
    uint32_t* c = cpu->gte_ctrl;
    for (int i = 0; i < 4; ++i) c[i] = uint32_t(uint16_t(m.m[2 * i])) | uint32_t(uint16_t(m.m[2 * i + 1])) << 16;
    c[4] = uint32_t(int32_t(m.m[8]));
    for (int i = 0; i < 3; ++i) c[5 + i] = uint32_t(m.tr[i]);
}

void build_index(PSXProjectionSet& s, const std::vector<PSXProjectionRecord>& records) {
    s.index.clear();
    for (uint32_t i = 0; i < records.size(); ++i) s.index[records[i].key].push_back(i);
}

double distance(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
    double d = 0;
    for (int i = 0; i < 3; ++i) {
        const double t = double(b.tr[i]) - a.tr[i];
        d += t * t;
    }
    for (int i = 0; i < 9; ++i) {
        const double e = (double(b.m[i]) - a.m[i]) / 16.0;
        d += e * e;
    }
    return d;
}

}  // namespace

extern "C" {

PSXProjectionSet* psx_projection_create(uint32_t n) {
    if (n == 0 || n > kMaxRecords) return nullptr;
    try {
        auto* s = new PSXProjectionSet();
        s->capacity = n;
        s->records[0].reserve(n);
        s->records[1].reserve(n);
        s->used.reserve(n);
        s->index.max_load_factor(1.0f);
        s->next = s_sets;
        s_sets = s;
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void psx_projection_invalidate(PSXProjectionSet* set) {
    if (!set) return;
    set->records[0].clear();
    set->records[1].clear();
    set->index.clear();
    set->used.clear();
    set->stats = PSXProjectionStats{};
    set->capturing = set->replaying = set->valid = false;
    drop_hook(set);
}

void psx_projection_destroy(PSXProjectionSet* set) {
    if (!set) return;
    psx_projection_invalidate(set);
    for (PSXProjectionSet** p = &s_sets; *p; p = &(*p)->next)
        if (*p == set) {
            *p = set->next;
            break;
        }
    delete set;
}

void psx_projection_reset_session(void) {
    for (PSXProjectionSet* s = s_sets; s; s = s->next) psx_projection_invalidate(s);
    s_owner = nullptr;
    g_psx_projection_command = nullptr;
}

void psx_projection_capture_begin(PSXProjectionSet* set) {
    if (!set || g_psx_render_pass_active) return;
    set->current ^= 1;  // the current capture becomes the previous one
    current(*set).clear();
    set->index.clear();
    set->stats = PSXProjectionStats{};
    set->capturing = true;
    set->replaying = false;
    take_hook(set);
}

void psx_projection_capture_end(PSXProjectionSet* set, uint32_t frame_gap, double max_speed) {
    if (!set) return;
    PSXProjectionSet& s = *set;
    s.capturing = false;
    drop_hook(set);
    std::vector<PSXProjectionRecord>& now = current(s);
    std::vector<PSXProjectionRecord>& before = previous(s);
    s.stats.entries = uint32_t(now.size());
    s.index.clear();
    if (frame_gap >= 1 && frame_gap <= 8 && s.valid && s.stats.dropped == 0) {
        build_index(s, before);
        s.used.assign(before.size(), 0);
        const double limit = double(frame_gap) * max_speed;
        for (PSXProjectionRecord& r : now) {
            const auto it = s.index.find(r.key);
            int64_t best = -1;
            double best_d = 0;
            if (it != s.index.end())
                for (uint32_t i : it->second) {
                    if (s.used[i] || !same_site(before[i], r)) continue;
                    const double d = distance(before[i].matrix, r.matrix);
                    if (best < 0 || d < best_d) best = i, best_d = d;
                }
            if (best < 0) {
                ++s.stats.unmatched;
                continue;
            }
            s.used[size_t(best)] = 1;
            r.prev = before[size_t(best)].matrix;
            bool within = true;
            for (int i = 0; i < 3; ++i)
                if (std::fabs(double(r.matrix.tr[i]) - r.prev.tr[i]) > limit) within = false;
            PSXMotionMatrix probe;
            if (within && psx_motion_blend_matrix(&r.prev, &r.matrix, &probe, 0.5, kMaxTurn)) {
                r.blendable = 1;
                ++s.stats.blended;
                if (!same_matrix(r.prev, r.matrix)) ++s.stats.moving;
            } else {
                ++s.stats.rejected;
            }
        }
    } else {
        s.stats.unmatched = s.stats.entries;
    }
    s.valid = s.stats.dropped == 0 && !now.empty();
    build_index(s, now);
}

void psx_projection_replay_begin(PSXProjectionSet* set, uint32_t t16) {
    if (!set || !g_psx_render_pass_active) return;
    set->used.assign(current(*set).size(), 0);
    set->replaying = true;
    set->capturing = false;
    set->t = double(std::min<uint32_t>(t16, 65536)) / 65536.0;
    set->stats.replayed = 0;
    take_hook(set);
}

void psx_projection_replay_end(PSXProjectionSet* set) {
    if (!set) return;
    set->replaying = false;
    drop_hook(set);
}

void psx_projection_stats(const PSXProjectionSet* set, PSXProjectionStats* out) {
    if (!out) return;
    *out = set ? set->stats : PSXProjectionStats{};
}

int psx_projection_command(CPUState* cpu, uint32_t command) {
    PSXProjectionSet* s = s_owner;
    const uint32_t op = command & 0x3F;
    if (!s || !cpu || (op != 0x01 && op != 0x30)) return 0;
    if (s->replaying && !g_psx_render_pass_active) {
        s->replaying = false;
        drop_hook(s);
        return 0;
    }
    const PSXProjectionRecord r = record_of(cpu, command);
    if (s->capturing && !g_psx_render_pass_active) {
        std::vector<PSXProjectionRecord>& now = current(*s);
        if (now.size() >= s->capacity) ++s->stats.dropped;
        else now.push_back(r);
        return 0;
    }
    if (!s->replaying) return 0;
    const auto it = s->index.find(r.key);
    if (it == s->index.end()) return 0;
    std::vector<PSXProjectionRecord>& now = current(*s);
    for (uint32_t i : it->second) {
        PSXProjectionRecord& c = now[i];
        if (s->used[i] || !same_site(c, r) || !same_matrix(c.matrix, r.matrix)) continue;
        s->used[i] = 1;
        if (!c.blendable || same_matrix(c.prev, c.matrix)) return 0;
        PSXMotionMatrix blended;
        psx_motion_blend_matrix(&c.prev, &c.matrix, &blended, s->t, kMaxTurn);
        write_matrix(cpu, blended);
        ++s->stats.replayed;
        return 1;
    }
    return 0;
}

int psx_mod_activate_render_pass_rate(const char* package_id, const char* feature_id, const char* option_id,
                                      int32_t flip) {
    uint32_t rate = 0;
    char value[16] = "";
    if (package_id && feature_id && option_id &&
        g_mod_runtime_services->option_value(package_id, feature_id, option_id, value, sizeof value) &&
        std::strcmp(value, "display") != 0) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(value, &end, 10);
        if (end != value && *end == 0 && value[0] >= '0' && value[0] <= '9' && v <= UINT32_MAX) rate = uint32_t(v);
    }
    s_fallback = -1;
    int r = g_present_host->set_frame_interpolation_source(1);
    if (r) r = psx_mod_set_render_pass_flip(uint32_t(flip));
    if (r) r = g_present_host->set_frame_interpolation_blend(2);
    if (r) r = g_present_host->set_frame_interpolation(rate);
    return r;
}

int psx_mod_render_pass_frame(CPUState* ctx, const RenderPassFrameRequest* request,
                              int (*callback)(CPUState* ctx, void* user, uint32_t alpha), void* user) {
    const int status = psx_mod_render_pass_status();
    const int fallback = status == 2 || status == 3 ? 1 : 0;
    if (fallback != s_fallback) {
        s_fallback = fallback;
        g_present_host->set_frame_interpolation_blend(fallback ? 1 : 2);
    }
    if (!ctx || !request || !callback || request->struct_size < 20 || request->frames == 0 || request->w == 0 ||
        request->h == 0)
        return 0;
    uint32_t phases[16];
    const uint32_t n = psx_mod_render_pass_plan(request->frames, request->delay, phases, 16);
    int done = 0;
    for (uint32_t i = 0; i < n && i < 16; ++i) {
        const RenderPassRequest pass{16, phases[i], request->x, request->y, request->w, request->h};
        if (psx_mod_render_pass(ctx, &pass, callback, user)) ++done;
    }
    return done;
}

}  // extern "C"
