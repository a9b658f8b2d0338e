// Motion tracking and matrix blending for plugins. Values are read from and
// written to guest memory through the mod memory services.
#include "render/gl/motion_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "exec/abi/psx_mod_services.h"
#include "core/mod_function_entry.h"

struct PSXMotionSet {
    uint32_t capacity = 0;
    std::vector<PSXMotionEntry> entries[2];
    uint32_t count[2] = {};
    uint32_t frame[2] = {};
    uint32_t open[2] = {};
    uint32_t sorted[2] = {};
    uint32_t current = 0;
    uint32_t prev_open = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (older index, current index)
    uint32_t pair_count = 0;
    uint32_t frame_gap = 0;
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kMaxKind = 7;

int32_t half(uint32_t address) { return int16_t(uint16_t(g_mod_runtime_services->read_half(address))); }

int32_t round_away(double v) { return int32_t(std::llround(v)); }

double lerp(int32_t a, int32_t b, double t) { return a + (double(b) - a) * t; }

// A 12-bit angle difference brought into -2,047..2,048.
int32_t wrap12(int32_t d) {
    d &= 0xFFF;
    return d > 2048 ? d - 4096 : d;
}

void read_value(PSXMotionEntry& e) {
    const uint32_t a = e.address;
    switch (e.kind) {
    case 1:
    case 2:
    case 7:
        for (int i = 0; i < 9; ++i) e.value[i] = half(a + 2 * i);
        if (e.kind != 7)
            for (int i = 0; i < 3; ++i) e.value[9 + i] = int32_t(g_mod_runtime_services->read_word(a + 20 + 4 * i));
        break;
    case 3:
        for (int i = 0; i < 3; ++i) e.value[i] = int32_t(g_mod_runtime_services->read_word(a + 4 * i));
        break;
    case 4:
    case 5:
        for (int i = 0; i < 3; ++i) e.value[i] = half(a + 2 * i);
        break;
    case 6:
        e.value[0] = int32_t(g_mod_runtime_services->read_word(a));
        break;
    }
}

bool entry_before(const PSXMotionEntry& a, const PSXMotionEntry& b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.seq < b.seq;
}

bool same_slot(const PSXMotionEntry& a, const PSXMotionEntry& b) { return a.address == b.address && a.kind == b.kind; }

// Sorted by address, kind and order of tracking; of equal address and kind
// the last tracked is kept.
void sort_buffer(PSXMotionSet& s, uint32_t b) {
    if (s.sorted[b]) return;
    PSXMotionEntry* e = s.entries[b].data();
    std::sort(e, e + s.count[b], entry_before);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s.count[b]; ++i) {
        if (kept && same_slot(e[kept - 1], e[i])) e[kept - 1] = e[i];
        else e[kept++] = e[i];
    }
    s.count[b] = kept;
    s.sorted[b] = 1;
}

// --- Rotations ---

struct Quat {
    double w, x, y, z;
};

bool orthonormal(const int32_t* m) {
    double r[3][3];
    for (int i = 0; i < 9; ++i) r[i / 3][i % 3] = m[i];
    auto dot = [&](int i, int j) { return r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2]; };
    for (int i = 0; i < 3; ++i)
        if (std::fabs(std::sqrt(dot(i, i)) - 4096.0) > 163.84) return false;
    return std::fabs(dot(0, 1)) <= 671088.64 && std::fabs(dot(0, 2)) <= 671088.64 && std::fabs(dot(1, 2)) <= 671088.64;
}

double determinant(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

Quat quaternion(const double* m) {
    Quat q;
    const double tr = m[0] + m[4] + m[8];
    if (tr > 0) {
        const double s = std::sqrt(tr + 1.0) * 2;
        q = {s / 4, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] > m[4] && m[0] > m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2;
        q = {(m[7] - m[5]) / s, s / 4, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] > m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2;
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, s / 4, (m[5] + m[7]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2;
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4};
    }
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

// Scaled copies (1/4,096) with an improper matrix's third row negated.
bool proper_copy(const int32_t* m, double* out) {
    for (int i = 0; i < 9; ++i) out[i] = m[i] / 4096.0;
    if (determinant(out) >= 0) return false;
    for (int i = 6; i < 9; ++i) out[i] = -out[i];
    return true;
}

// The angle between two orthonormal rotations (both proper or both
// improper after the flip); false when exactly one is improper.
bool rotation_angle(const int32_t* a, const int32_t* b, double* angle, Quat* qa, Quat* qb, bool* improper) {
    double ca[9], cb[9];
    const bool ia = proper_copy(a, ca), ib = proper_copy(b, cb);
    if (ia != ib) return false;
    *improper = ia;
    *qa = quaternion(ca);
    *qb = quaternion(cb);
    double dot = qa->w * qb->w + qa->x * qb->x + qa->y * qb->y + qa->z * qb->z;
    if (dot < 0) {
        *qb = {-qb->w, -qb->x, -qb->y, -qb->z};
        dot = -dot;
    }
    *angle = std::acos(std::min(dot, 1.0));
    return true;
}

// Blends the rotation parts; false (out untouched) when the blend fails.
bool blend_rotation(const int32_t* a, const int32_t* b, double t, double max_turn, int32_t* out) {
    if (orthonormal(a) && orthonormal(b)) {
        double angle = 0;
        Quat qa, qb;
        bool improper = false;
        if (!rotation_angle(a, b, &angle, &qa, &qb, &improper)) return false;
        if (2 * angle > (max_turn <= 0 ? kPi : max_turn)) return false;
        double wa = 1 - t, wb = t;
        if (angle > 1e-6) {
            wa = std::sin((1 - t) * angle) / std::sin(angle);
            wb = std::sin(t * angle) / std::sin(angle);
        }
        const Quat q = {wa * qa.w + wb * qb.w, wa * qa.x + wb * qb.x, wa * qa.y + wb * qb.y, wa * qa.z + wb * qb.z};
        const double w = q.w, x = q.x, y = q.y, z = q.z;
        const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                             2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                             2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
        for (int i = 0; i < 9; ++i) {
            const int32_t v = round_away(std::clamp(r[i] * 4096.0, -32768.0, 32767.0));
            out[i] = improper && i >= 6 ? -v : v;
        }
        return true;
    }
    for (int i = 0; i < 9; ++i)
        if (std::abs(a[i] - b[i]) > 4096) return false;
    for (int i = 0; i < 9; ++i) out[i] = round_away(lerp(a[i], b[i], t));
    return true;
}

double distance3(const int32_t* a, const int32_t* b) {
    double s = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(b[i]) - a[i];
        s += d * d;
    }
    return std::sqrt(s);
}

bool plausible_rotation(const int32_t* a, const int32_t* b, double turn) {
    if (orthonormal(a) && orthonormal(b)) {
        double angle = 0;
        Quat qa, qb;
        bool improper = false;
        if (!rotation_angle(a, b, &angle, &qa, &qb, &improper)) return turn >= 2 * kPi;
        return 2 * angle <= turn;
    }
    for (int i = 0; i < 9; ++i)
        if (std::abs(a[i] - b[i]) > 4096) return false;
    return true;
}

bool plausible(const PSXMotionEntry& a, const PSXMotionEntry& b, double step, double turn) {
    switch (a.kind) {
    case 1:
        return distance3(a.value + 9, b.value + 9) <= step && plausible_rotation(a.value, b.value, turn);
    case 7:
        return plausible_rotation(a.value, b.value, turn);
    case 2:
        return distance3(a.value + 9, b.value + 9) <= step;
    case 3:
    case 4:
        return distance3(a.value, b.value) <= step;
    case 5:
        for (int i = 0; i < 3; ++i)
            if (std::fabs(double(wrap12(b.value[i] - a.value[i]))) > turn * 4096.0 / (2 * kPi)) return false;
        return true;
    case 6:
        return std::fabs(double(b.value[0]) - a.value[0]) <= step;
    }
    return false;
}

// The value of a pair at t, in the entry's slots.
void blend_pair(const PSXMotionEntry& a, const PSXMotionEntry& b, double t, int32_t* out) {
    std::copy(b.value, b.value + 12, out);
    switch (a.kind) {
    case 1:
    case 7:
        if (!blend_rotation(a.value, b.value, t, 2 * kPi, out)) std::copy(b.value, b.value + 9, out);
        [[fallthrough]];
    case 2:
        for (int i = 9; i < 12; ++i) out[i] = a.kind == 7 ? 0 : round_away(lerp(a.value[i], b.value[i], t));
        break;
    case 5:
        for (int i = 0; i < 3; ++i) out[i] = round_away(a.value[i] + wrap12(b.value[i] - a.value[i]) * t);
        break;
    case 3:
    case 4:
        for (int i = 0; i < 3; ++i) out[i] = round_away(lerp(a.value[i], b.value[i], t));
        break;
    case 6:
        out[0] = round_away(lerp(a.value[0], b.value[0], t));
        break;
    }
}

void write_value(uint32_t kind, uint32_t address, const int32_t* v) {
    switch (kind) {
    case 1:
    case 7:
        for (int i = 0; i < 9; ++i) g_mod_runtime_services->write_half(address + 2 * i, uint16_t(v[i]));
        if (kind == 7) break;
        [[fallthrough]];
    case 2:
        for (int i = 0; i < 3; ++i) g_mod_runtime_services->write_word(address + 20 + 4 * i, uint32_t(v[9 + i]));
        break;
    case 3:
        for (int i = 0; i < 3; ++i) g_mod_runtime_services->write_word(address + 4 * i, uint32_t(v[i]));
        break;
    case 4:
        for (int i = 0; i < 3; ++i) g_mod_runtime_services->write_half(address + 2 * i, uint16_t(v[i]));
        break;
    case 5:
        for (int i = 0; i < 3; ++i) g_mod_runtime_services->write_half(address + 2 * i, uint16_t(v[i] & 0xFFF));
        break;
    case 6:
        g_mod_runtime_services->write_word(address, uint32_t(v[0]));
        break;
    }
}

// A value handed to a plugin in the form of its kind.
void hand_out(uint32_t kind, const int32_t* v, void* out) {
    if (kind == 1 || kind == 2 || kind == 7) {
        PSXMotionMatrix m{};
        for (int i = 0; i < 8; ++i) m.m[i] = int16_t(v[i]);
        for (int i = 0; i < 3; ++i) m.tr[i] = v[9 + i];
        // The ninth entry goes out as 32 bits over the entry and its padding.
        std::memcpy(reinterpret_cast<uint8_t*>(&m) + 16, &v[8], 4);
        std::memcpy(out, &m, sizeof m);
    } else if (kind == 6) {
        std::memcpy(out, v, 4);
    } else {
        std::memcpy(out, v, 12);
    }
}

}  // namespace

extern "C" {

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = 0x811C9DC5u;
    for (uint32_t v : {a, b, c})
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
    return h;
}

PSXMotionSet* psx_motion_set_create(uint32_t n) {
    if (n == 0) return nullptr;
    try {
        auto* s = new PSXMotionSet();
        s->capacity = n;
        s->entries[0].resize(n);
        s->entries[1].resize(n);
        s->pairs.resize(n);
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;  // the vectors free what they had
    }
}

void psx_motion_set_destroy(PSXMotionSet* set) { delete set; }

void psx_motion_invalidate(PSXMotionSet* set) {
    if (!set) return;
    set->prev_open = 0;
    set->open[0] = set->open[1] = 0;
    set->count[0] = set->count[1] = 0;
    set->pair_count = set->frame_gap = 0;
}

void psx_motion_begin(PSXMotionSet* set, uint32_t frame) {
    if (!set) return;
    set->prev_open = set->open[set->current];
    set->current ^= 1;
    const uint32_t c = set->current;
    set->count[c] = 0;
    set->frame[c] = frame;
    set->open[c] = 1;
    set->sorted[c] = 0;
    set->pair_count = set->frame_gap = 0;
}

void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix* out) {
    if (!out) return;
    PSXMotionMatrix m{};
    for (int i = 0; i < 9; ++i) m.m[i] = int16_t(half(address + 2 * i));
    for (int i = 0; i < 3; ++i) m.tr[i] = int32_t(g_mod_runtime_services->read_word(address + 20 + 4 * i));
    *out = m;
}

void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix* matrix, int32_t with_rotation) {
    if (!matrix) return;
    if (with_rotation)
        for (int i = 0; i < 9; ++i) g_mod_runtime_services->write_half(address + 2 * i, uint16_t(matrix->m[i]));
    for (int i = 0; i < 3; ++i) g_mod_runtime_services->write_word(address + 20 + 4 * i, uint32_t(matrix->tr[i]));
}

int psx_motion_track(PSXMotionSet* set, uint32_t kind, uint32_t address, uint32_t id) {
    if (!set || kind < 1 || kind > kMaxKind) return 0;
    const uint32_t c = set->current;
    if (!set->open[c] || set->count[c] >= set->capacity) return 0;
    PSXMotionEntry& e = set->entries[c][set->count[c]];
    e = PSXMotionEntry{};
    e.address = address;
    e.id = id;
    e.kind = uint8_t(kind);
    e.seq = set->count[c]++;
    set->sorted[c] = 0;
    read_value(e);
    return 1;
}

uint32_t psx_motion_prepare(PSXMotionSet* set, const PSXMotionLimits* limits, PSXMotionStats* stats) {
    if (stats) *stats = PSXMotionStats{};
    if (!set || !set->open[set->current]) return 0;
    PSXMotionSet& s = *set;
    const uint32_t cur = s.current, old = cur ^ 1;
    sort_buffer(s, cur);
    s.pair_count = s.frame_gap = 0;
    uint32_t rejected = 0, unmatched = 0;
    const uint32_t gap = s.frame[cur] - s.frame[old];
    if (s.prev_open && s.open[old] && gap >= 1 && gap <= 8) {
        s.frame_gap = gap;
        sort_buffer(s, old);
        const double max_step = limits ? limits->max_step : 0.0;
        const double max_turn = limits ? limits->max_turn : 0.0;
        const double step = max_step > 0 ? max_step * gap : HUGE_VAL;
        const double turn = max_turn > 0 ? max_turn : kPi;
        const PSXMotionEntry* older = s.entries[old].data();
        uint32_t o = 0;
        for (uint32_t i = 0; i < s.count[cur]; ++i) {
            const PSXMotionEntry& e = s.entries[cur][i];
            while (o < s.count[old] &&
                   (older[o].address < e.address || (older[o].address == e.address && older[o].kind < e.kind)))
                ++o;
            if (o >= s.count[old] || !same_slot(older[o], e) || older[o].id != e.id) {
                ++unmatched;
                continue;
            }
            if (plausible(older[o], e, step, turn)) s.pairs[s.pair_count++] = {o, i};
            else ++rejected;
        }
    } else {
        unmatched = s.count[cur];
    }
    if (stats) *stats = {s.count[cur], s.pair_count, rejected, unmatched, s.frame_gap};
    return s.pair_count;
}

void psx_motion_apply(PSXMotionSet* set, double t) {
    if (!set || set->pair_count == 0) return;
    const uint32_t cur = set->current, old = cur ^ 1;
    for (uint32_t p = 0; p < set->pair_count; ++p) {
        const PSXMotionEntry& a = set->entries[old][set->pairs[p].first];
        const PSXMotionEntry& b = set->entries[cur][set->pairs[p].second];
        int32_t v[12];
        blend_pair(a, b, t, v);
        write_value(b.kind, b.address, v);
    }
}

int psx_motion_blend_at(PSXMotionSet* set, uint32_t kind, uint32_t address, void* out, double t) {
    if (!set || !out || !set->open[set->current]) return -1;
    const uint32_t cur = set->current, old = cur ^ 1;
    const PSXMotionEntry* e = set->entries[cur].data();
    const uint32_t n = set->count[cur];
    if (set->sorted[cur]) {
        PSXMotionEntry key{};
        key.address = address;
        key.kind = uint8_t(kind);
        const PSXMotionEntry* at = std::lower_bound(e, e + n, key, [](const PSXMotionEntry& a, const PSXMotionEntry& b) {
            return a.address != b.address ? a.address < b.address : a.kind < b.kind;
        });
        if (at == e + n || at->address != address || at->kind != kind) return -1;
        const uint32_t index = uint32_t(at - e);
        for (uint32_t p = 0; p < set->pair_count; ++p)
            if (set->pairs[p].second == index) {
                int32_t v[12];
                blend_pair(set->entries[old][set->pairs[p].first], *at, t, v);
                hand_out(kind, v, out);
                return 1;
            }
        hand_out(kind, at->value, out);
        return 0;
    }
    for (uint32_t i = n; i-- > 0;)
        if (e[i].address == address && e[i].kind == kind) {
            hand_out(kind, e[i].value, out);
            return 0;
        }
    return -1;
}

int psx_motion_blend_matrix(const PSXMotionMatrix* a, const PSXMotionMatrix* b, PSXMotionMatrix* out, double t,
                            double max_turn) {
    if (!a || !b || !out) return 0;
    int32_t ma[9], mb[9], r[9];
    for (int i = 0; i < 9; ++i) {
        ma[i] = a->m[i];
        mb[i] = b->m[i];
    }
    PSXMotionMatrix result = *b;
    result.pad = 0;
    const bool blended = blend_rotation(ma, mb, t, max_turn, r);
    if (blended) {
        for (int i = 0; i < 9; ++i) result.m[i] = int16_t(r[i]);
        for (int i = 0; i < 3; ++i) result.tr[i] = round_away(lerp(a->tr[i], b->tr[i], t));
    }
    *out = result;
    return blended ? 1 : 0;
}

}  // extern "C"
