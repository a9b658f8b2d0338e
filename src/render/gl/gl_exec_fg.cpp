// Frame generation's view of the ring on the render thread: the drawing of
// each displayed rectangle is captured into its own list, and a present of a
// new origin decides between the two newest lists whether in-between frames
// may be planned, or says why not.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "render/gl/framegen/fg_math.h"
#include "render/gl/gl_internal.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

struct Rect {
    int x, y, w, h;
};

struct Fg {
    int on;
    Rect known[4];
    int nknown;
    int region = -1;  // index into known of the buffer being drawn, -1 none
    int have_origin, origin_x, origin_y;
    int presents_since_origin;
    int context_given_up;
    uint64_t wait_mark;  // the producer's summed waits at the last flip
    int wait_marked;
    char reason[sizeof RthFgStats::reason];  // as last published
};
Fg f;
std::atomic<int> s_cadence{1};

// What rth_fg_stats reads from other threads. The refusal text is copied
// under the lock, which the render thread takes only when the text changes.
struct Published {
    std::atomic<uint64_t> refusals[kFgRefusalCauses];
    std::atomic<uint64_t> planned;
    std::atomic<int> lists[3], known;
    std::mutex reason_mu;
    char reason[sizeof RthFgStats::reason];
};
Published pub;

void set_reason(const char* text) {
    if (std::strncmp(f.reason, text, sizeof f.reason - 1) == 0) return;
    std::snprintf(f.reason, sizeof f.reason, "%s", text);
    const std::lock_guard<std::mutex> lock(pub.reason_mu);
    std::memcpy(pub.reason, f.reason, sizeof pub.reason);
}

// Records in the older, newer and current lists.
void publish_lists() {
    const int which[3] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        const FgList* l = fg_list(fg_list_index(which[i]));
        pub.lists[i].store(l ? int(l->offsets.size()) : 0, std::memory_order_relaxed);
    }
}

bool captured_op(int op) {
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41 || op == 44;
}

bool triangle_op(int op) { return (op >= 9 && op <= 12) || op == 28; }

int find_rect(int x, int y) {
    for (int i = 0; i < f.nknown; ++i) {
        const Rect& r = f.known[i];
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return i;
    }
    return -1;
}

void close_region() {
    const Rect& r = f.known[f.region];
    const int rect[4] = {r.x, r.y, r.w, r.h};
    fg_rotate(rect, ds.wide_width, ds.wide_margin, g.effective_scale);
    publish_lists();
}

// Word positions of the three vertices' x and y in a triangle payload, and
// the stride to the next vertex.
struct TriLayout {
    int x, y, stride;
};
TriLayout tri_layout(int op) {
    switch (op) {
    case 9: return {0, 1, 2};
    case 10: return {0, 1, 3};
    case 11: return {0, 1, 4};
    case 12: return {0, 1, 5};
    default: return {-1, -1, 0};
    }
}

void capture_triangle(int op, uint32_t cmd, const uint8_t* p, uint32_t payload) {
    FgCaptureRecord rec{};
    rec.cmd = cmd;
    const uint32_t words = payload / 4;
    const int32_t* w = reinterpret_cast<const int32_t*>(p);
    uint32_t h = fg_hash(2166136261u, reinterpret_cast<const uint32_t*>(&op), 1);
    if (op == 28) {
        double v[3][8];
        std::memcpy(v, p, sizeof v);
        for (int i = 0; i < 3; ++i) {
            rec.x[i] = float(v[i][0] / v[i][2]);
            rec.y[i] = float(v[i][1] / v[i][2]);
        }
        // Texture coordinates, colours and the draw words are what identifies it.
        for (int i = 0; i < 3; ++i) {
            float rest[6];
            for (int k = 0; k < 6; ++k) rest[k] = float(v[i][2 + k]);
            h = fg_hash(h, reinterpret_cast<const uint32_t*>(rest), 6);
        }
        h = fg_hash(h, reinterpret_cast<const uint32_t*>(p + 192), 6);
    } else {
        const TriLayout L = tri_layout(op);
        for (int i = 0; i < 3; ++i) {
            rec.x[i] = float(w[L.x + i * L.stride]);
            rec.y[i] = float(w[L.y + i * L.stride]);
        }
        for (uint32_t k = 0; k < words; ++k) {
            const int rel = int(k) % L.stride;
            if (k < uint32_t(3 * L.stride) && (rel == L.x || rel == L.y)) continue;
            h = fg_hash(h, reinterpret_cast<const uint32_t*>(&w[k]), 1);
        }
        if (ds.precise)
            for (int i = 0; i < 3; ++i) rec.x[i] = ds.px[i], rec.y[i] = ds.py[i];
    }
    rec.attr_hash = h;
    for (int i = 0; i < 3; ++i) rec.depth[i] = ds.depth && ds.pz[i] >= 1.0f ? ds.pz[i] : 0.0f;
    rec.area[0] = ds.left, rec.area[1] = ds.top, rec.area[2] = ds.right, rec.area[3] = ds.bottom;
    fg_list_triangle(rec);
}

void refuse(FgRefusal cause, const char* text) {
    pub.refusals[cause].fetch_add(1, std::memory_order_relaxed);
    // The diagnostics' not-planned causes: breaker, ahead, hold, plan.
    static const int kNp[kFgRefusalCauses] = {-1, -1, 0, 1, 3, 2};
    fg_count_flip(kNp[cause], 0);
    set_reason(text);
}

}  // namespace

void rth_fg_capture(const RingRecordHeader* h, const uint8_t* p) {
    if (!f.on || !captured_op(h->op)) return;
    const int op = h->op;
    if (op == 7 || (op >= 9 && op <= 17) || op == 28) {
        int x = ds.left, y = ds.top;
        if (op == 7) std::memcpy(&x, p, 4), std::memcpy(&y, p + 4, 4);
        const int found = find_rect(x, y);
        if (found >= 0 && found != f.region) {
            if (f.region < 0)
                fg_lists_restart();
            else
                close_region();
            f.region = found;
        }
    }
    const FgList* cur = fg_list(fg_list_index(0));
    const size_t before = cur ? cur->offsets.size() : 0;
    fg_list_command(h, p);
    if (cur) pub.lists[2].store(int(cur->offsets.size()), std::memory_order_relaxed);
    if (!triangle_op(op)) return;
    if (cur && cur->offsets.size() > before)
        capture_triangle(op, uint32_t(before), p, h->payload);
    else
        fg_list_source_drop();
}

int32_t rth_fg_present(int op, const int32_t* v, int stale, int behind) {
    if (!f.on) return 0;
    Rect r{v[0], v[1], 0, 0};
    if (op == 31) {
        r.w = v[2], r.h = v[3];
    } else {
        const int w = ds.wide_width - 2 * ds.wide_margin;
        r.w = w < 1 ? 320 : w;
        r.h = v[2];
    }
    int k = -1;
    for (int i = 0; i < f.nknown && k < 0; ++i)
        if (f.known[i].x == r.x && f.known[i].y == r.y) k = i;
    if (k >= 0) {
        f.known[k] = r;
    } else {
        if (f.nknown == 4) {
            std::memmove(f.known, f.known + 1, 3 * sizeof(Rect));
            f.nknown = 3;
            f.region = -1;
        }
        f.known[f.nknown++] = r;
    }
    pub.known.store(f.nknown, std::memory_order_relaxed);
    if (f.context_given_up) {
        f.context_given_up = 0;
        fg_lists_invalidate_closed();
        f.have_origin = 0;
    }
    if (f.have_origin && f.origin_x == r.x && f.origin_y == r.y) {
        ++f.presents_since_origin;
        fg_count_dup();
        // A repeat while a run shows in-between frames keeps the deferred real frame.
        return fg_run_view().active ? -1 : 0;
    }
    fg_run_end_for_lists();
    fg_collect_timings();
    s_cadence.store(f.have_origin ? std::clamp(f.presents_since_origin, 1, 4) : 1);
    fg_note_flip_vblanks(s_cadence.load());
    f.presents_since_origin = 1;
    f.have_origin = 1;
    f.origin_x = r.x, f.origin_y = r.y;
    if (f.region >= 0 && f.known[f.region].x == r.x && f.known[f.region].y == r.y) {
        close_region();
        f.region = -1;
        // The same buffer is drawn next only once a draw lands in it again.
    }
    const uint64_t waits = fg_producer_wait_ns();
    const uint64_t waited = f.wait_marked && waits >= f.wait_mark ? waits - f.wait_mark : 0;
    f.wait_mark = waits, f.wait_marked = 1;
    const int tripped = fg_flip_signals(waited, behind);
    const FgList* n = fg_list(fg_list_index(1));
    if (n && n->valid && (n->rect[0] != r.x || n->rect[1] != r.y)) {
        refuse(kFgRefuseOtherBuffer, "newer list is another buffer");
        return 0;
    }
    if (n) fg_list_note_present(op == 32, op == 31 ? v[4] : v[3], op == 31 ? v[5] : 0);
    const FgList* o = fg_list(fg_list_index(2));
    char text[112];
    if (!o || !o->valid) {
        refuse(kFgRefuseInvalid, "older list invalid");
        return 0;
    }
    if (!n || !n->valid) {
        refuse(kFgRefuseInvalid, "newer list invalid");
        return 0;
    }
    if (o->rect[2] != n->rect[2] || o->rect[3] != n->rect[3]) {
        std::snprintf(text, sizeof text, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o->rect[2], o->rect[3],
                      o->rect[0], o->rect[1], n->rect[2], n->rect[3], n->rect[0], n->rect[1]);
        refuse(kFgRefuseInvalid, text);
        return 0;
    }
    if (o->wide_width != n->wide_width) {
        refuse(kFgRefuseInvalid, "wide width changed");
        return 0;
    }
    if (o->scale < 1) {
        refuse(kFgRefuseInvalid, "no scale");
        return 0;
    }
    set_reason("");
    int32_t ceiling = 0;
    const int forced = fg_forced();
    const int allowed = fg_guards_allow(&ceiling);
    if ((!allowed || (tripped & 1)) && !forced) {
        refuse(kFgRefuseBreaker, "breaker");
        return 0;
    }
    if ((stale || (tripped & 2)) && !forced) {
        refuse(kFgRefuseStale, stale ? "stale" : "behind");
        return 0;
    }
    if (fg_flip_held()) {
        refuse(kFgRefuseHold, "hold");
        return 0;
    }
    // The guest period and the display's rate as configured by the host.
    const double period = double(s_cadence.load()) / fg_guest_rate();
    const double refresh = fg_display_rate();
    uint32_t plan = 0;
    if (forced) {
        plan = uint32_t(std::max(fg_slots(period, refresh) - 1, 1));
    } else {
        plan = fg_plan(ceiling, period, fg_plan_hz(period, refresh), fg_real_cost(), fg_cost_for_plan(period), 0.85);
    }
    if (!plan) {
        refuse(kFgRefusePlanner, "planner");
        return 0;
    }
    if (!fg_fit_for_run(int32_t(plan))) return 0;
    pub.planned.fetch_add(1, std::memory_order_relaxed);
    fg_count_flip(-1, int32_t(plan));
    return int32_t(plan);
}

int rth_fg_on() { return f.on; }

void rth_fg_context_given_up() {
    if (!f.on) return;
    f.context_given_up = 1;
    fg_run_end_for_lists();
    fg_lists_context_lost();
    publish_lists();
}

void rth_fg_set(int on) {
    f = Fg{};
    f.on = on ? 1 : 0;
    fg_lists_reset();
    for (auto& r : pub.refusals) r.store(0, std::memory_order_relaxed);
    pub.planned.store(0, std::memory_order_relaxed);
    pub.known.store(0, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(pub.reason_mu);
        pub.reason[0] = 0;
    }
    publish_lists();
}

void rth_fg_reason(char* out, size_t size) {
    if (!out || !size) return;
    const std::lock_guard<std::mutex> lock(pub.reason_mu);
    std::snprintf(out, size, "%s", pub.reason);
}

RthFgStats rth_fg_stats() {
    constexpr auto rel = std::memory_order_relaxed;
    RthFgStats s{};
    for (int i = 0; i < kFgRefusalCauses; ++i) s.refusals[i] = pub.refusals[i].load(rel);
    s.planned = pub.planned.load(rel);
    s.cadence = s_cadence.load();
    rth_fg_reason(s.reason, sizeof s.reason);
    for (int i = 0; i < 3; ++i) s.lists[i] = pub.lists[i].load(rel);
    s.known = pub.known.load(rel);
    return s;
}

}  // namespace kxgl
