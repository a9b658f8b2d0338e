// Frame generation's view of the ring on the render thread: the drawing of
// each displayed rectangle is captured into its own list, and a present of a
// new origin decides between the two newest lists whether in-between frames
// may be planned, or says why not.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/gl/framegen/fg_math.h"
#include "render/gl/gl_internal.h"

namespace kxgl {

namespace {

struct Rect {
    int x, y, w, h;
};

struct CaptureList {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> index;  // offset of each record
    DrawState seed;               // drawing state when the list began
    Rect rect;
    int used;  // 0: empty (invalid)
    int kind;  // 31 VRAM, 32 native-wide
    int flags[2];
    int wide_width, scale;
};

struct Fg {
    int on;
    Rect known[4];
    int nknown;
    int region = -1;  // index into known, -1 none
    CaptureList current, older, newer;
    int have_origin, origin_x, origin_y;
    int presents_since_origin;
    int context_given_up;
    char reason[112];
    uint64_t refusals[kFgRefusalCauses];
    uint64_t planned;
};
Fg f;
std::atomic<int> s_cadence{1};

bool captured_op(int op) {
    return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
           op == 33 || op == 39 || op == 41 || op == 44;
}

void start_list(CaptureList& l, int region) {
    l.bytes.clear();
    l.index.clear();
    l.seed = ds;
    l.rect = region >= 0 ? Rect{f.known[region].x, f.known[region].y, f.known[region].w, f.known[region].h}
                         : Rect{};
    l.used = 0;
    l.kind = 0;
    l.flags[0] = l.flags[1] = 0;
    l.wide_width = ds.wide_width;
    l.scale = g.effective_scale;
}

// The current list is finished: it becomes the newer one.
void rotate(int next_region) {
    std::swap(f.older, f.newer);
    std::swap(f.newer, f.current);
    start_list(f.current, next_region);
}

int find_rect(int x, int y) {
    for (int i = 0; i < f.nknown; ++i) {
        const Rect& r = f.known[i];
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return i;
    }
    return -1;
}

void append(CaptureList& l, const RingRecordHeader* h, const uint8_t* p) {
    const size_t padded = (size_t(h->payload) + 3) & ~size_t(3);
    const size_t at = l.bytes.size();
    if (l.bytes.capacity() < at + 8 + padded) l.bytes.reserve(std::max<size_t>(l.bytes.capacity() * 2, size_t(1) << 20));
    if (l.index.capacity() == l.index.size()) l.index.reserve(std::max<size_t>(l.index.capacity() * 2, 8192));
    l.bytes.resize(at + 8 + padded, 0);
    const uint16_t head[2] = {uint16_t(h->op), uint16_t(h->mode)};
    std::memcpy(&l.bytes[at], head, 4);
    std::memcpy(&l.bytes[at + 4], &h->payload, 4);
    if (h->payload) std::memcpy(&l.bytes[at + 8], p, h->payload);
    l.index.push_back(uint32_t(at));
    l.used = 1;
}

void refuse(FgRefusal cause, const char* text) {
    ++f.refusals[cause];
    // The diagnostics' not-planned causes: breaker, ahead, hold, plan.
    static const int kNp[kFgRefusalCauses] = {-1, -1, 0, 1, 3, 2};
    fg_count_flip(kNp[cause], 0);
    std::snprintf(f.reason, sizeof f.reason, "%s", text);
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
                start_list(f.current, found);
            else
                rotate(found);
            f.region = found;
        }
    }
    try {
        append(f.current, h, p);
    } catch (...) {
        // Out of memory: this record is not captured.
    }
}

bool rth_fg_present(int op, const int32_t* v, int stale) {
    if (!f.on) return false;
    Rect r{v[0], v[1], 0, 0};
    if (op == 31) {
        r.w = v[2], r.h = v[3];
    } else {
        const int w = ds.wide_width - 2 * ds.wide_margin;
        r.w = w < 1 ? 320 : w;
        r.h = v[2];
    }
    if (f.context_given_up) {
        f.context_given_up = 0;
        f.older.used = f.newer.used = 0;
        f.have_origin = 0;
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
    if (f.have_origin && f.origin_x == r.x && f.origin_y == r.y) {
        ++f.presents_since_origin;
        fg_count_dup();
        return false;  // a repeated present: shown as without generation
    }
    s_cadence.store(f.have_origin ? std::clamp(f.presents_since_origin, 1, 4) : 1);
    fg_note_flip_vblanks(s_cadence.load());
    f.presents_since_origin = 1;
    f.have_origin = 1;
    f.origin_x = r.x, f.origin_y = r.y;
    if (f.region >= 0 && f.known[f.region].x == r.x && f.known[f.region].y == r.y) {
        rotate(f.region);
    }
    CaptureList& n = f.newer;
    if (n.used && (n.rect.x != r.x || n.rect.y != r.y)) {
        refuse(kFgRefuseOtherBuffer, "newer list is another buffer");
        return false;
    }
    n.kind = op;
    n.flags[0] = op == 31 ? v[4] : v[3];
    n.flags[1] = op == 31 ? v[5] : 0;
    const CaptureList& o = f.older;
    char text[112];
    if (!o.used) {
        refuse(kFgRefuseInvalid, "older list invalid");
        return false;
    }
    if (!n.used) {
        refuse(kFgRefuseInvalid, "newer list invalid");
        return false;
    }
    if (o.rect.w != n.rect.w || o.rect.h != n.rect.h) {
        std::snprintf(text, sizeof text, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.rect.w, o.rect.h,
                      o.rect.x, o.rect.y, n.rect.w, n.rect.h, n.rect.x, n.rect.y);
        refuse(kFgRefuseInvalid, text);
        return false;
    }
    if (o.wide_width != n.wide_width) {
        refuse(kFgRefuseInvalid, "wide width changed");
        return false;
    }
    if (n.scale < 1) {
        refuse(kFgRefuseInvalid, "no scale");
        return false;
    }
    f.reason[0] = 0;
    int32_t ceiling = 0;
    if (!fg_guards_allow(&ceiling) && !fg_forced()) {
        refuse(kFgRefuseBreaker, "breaker");
        return false;
    }
    if (stale) {
        refuse(kFgRefuseStale, "stale");
        return false;
    }
    if (fg_flip_held()) {
        refuse(kFgRefuseHold, "hold");
        return false;
    }
    const double interval = double(s_cadence.load()) / 59.94;
    const uint32_t plan = fg_plan(ceiling, interval, fg_plan_hz(interval, 59.94),
                                  rth_measure_cpu_frame_s() * s_cadence.load(), 0.0, 0.85);
    if (!plan) {
        refuse(kFgRefusePlanner, "planner");
        return false;
    }
    ++f.planned;
    fg_count_flip(-1, int32_t(plan));
    return true;
}

int rth_fg_on() { return f.on; }

void rth_fg_context_given_up() {
    if (f.on) f.context_given_up = 1;
    fg_lists_context_lost();
}

void rth_fg_set(int on) {
    f = Fg{};
    f.on = on ? 1 : 0;
}

RthFgStats rth_fg_stats() {
    RthFgStats s{};
    std::memcpy(s.refusals, f.refusals, sizeof s.refusals);
    s.planned = f.planned;
    s.cadence = s_cadence.load();
    std::snprintf(s.reason, sizeof s.reason, "%s", f.reason);
    s.lists[0] = int(f.older.index.size()), s.lists[1] = int(f.newer.index.size());
    s.lists[2] = int(f.current.index.size());
    s.known = f.nknown;
    return s;
}

}  // namespace kxgl
