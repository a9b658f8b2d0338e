// Frame generation's capture lists on the render thread: four lists of the
// commands drawn for one display buffer each, with the triangles turned into
// primitives for the camera fit when a list is closed. The newer and older
// lists are kept; a running generation pins its two, which are never reused.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

struct Lists {
    FgList list[4];
    int current = 0, newer = -1, older = -1;
    std::vector<FgCaptureRecord> tris;
    int have_source = 0;
    int32_t source[21];
    int context_lost = 0;
};
Lists ls;

void start(FgList& l) {
    l.bytes.clear();
    l.offsets.clear();
    l.prim_of.clear();
    fg_prims_reset(&l.prims);
    l.valid = 0;
    l.wide = 0;
    l.start = ds;
    rth_exec_view_words(l.start_view);
    rth_exec_ws_values(&l.start_ws[0], &l.start_ws[1], &l.start_ws[2]);
    ls.tris.clear();
    ls.have_source = 0;
}

bool overlaps(const int32_t a[4], const int r[4]) {
    return a[2] >= r[0] && a[0] < r[0] + r[2] && a[3] >= r[1] && a[1] < r[1] + r[3];
}

float as_float(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

bool build_prims(FgList& l) {
    try {
        l.prim_of.assign(l.offsets.size(), -1);
    } catch (...) {
        return false;
    }
    fg_prims_reset(&l.prims);
    for (const FgCaptureRecord& c : ls.tris) {
        if (!overlaps(c.area, l.rect)) continue;
        const uint32_t rel[4] = {uint32_t(c.area[0] - l.rect[0]), uint32_t(c.area[1] - l.rect[1]),
                                 uint32_t(c.area[2] - l.rect[0]), uint32_t(c.area[3] - l.rect[1])};
        FgPrim p{};
        p.seq = c.cmd;
        p.draw_hash = fg_hash(c.attr_hash, rel, 4);
        p.view_id = fg_hash(2166136261u, rel, 4);
        for (int i = 0; i < 4; ++i) p.rect[i] = float(int32_t(rel[i]));
        for (int i = 0; i < 3; ++i) {
            p.src[i] = c.src[i];
            p.sx[i] = c.x[i] - float(l.rect[0]);
            p.sy[i] = c.y[i] - float(l.rect[1]);
            for (int k = 0; k < 3; ++k) p.cam[i][k] = c.source[3 * i + k];
            p.h[i] = c.source[9 + i];
            p.extra[i] = c.depth[i];
        }
        if (!fg_prims_add(&l.prims, &p)) return false;
        if (c.cmd < l.prim_of.size()) l.prim_of[c.cmd] = int32_t(l.prims.count - 1);
    }
    return true;
}

}  // namespace

void fg_lists_reset() {
    for (FgList& l : ls.list) l.valid = 0;
    ls.newer = ls.older = -1;
    ls.context_lost = 0;
    ls.current = 0;
    start(ls.list[0]);
}

void fg_lists_release() {
    for (FgList& l : ls.list) {
        fg_prims_free(&l.prims);
        l = FgList{};
    }
    ls.tris = {};
    ls.newer = ls.older = -1;
    ls.current = 0;
}

int fg_list_index(int which) { return which == 0 ? ls.current : which == 1 ? ls.newer : ls.older; }

const FgList* fg_list(int index) { return index >= 0 && index < 4 ? &ls.list[index] : nullptr; }

void fg_list_command(const RingRecordHeader* h, const uint8_t* p) {
    FgList& l = ls.list[ls.current];
    const size_t padded = (size_t(h->payload) + 3) & ~size_t(3);
    const size_t at = l.bytes.size();
    try {
        if (l.bytes.capacity() < at + 8 + padded)
            l.bytes.reserve(std::max<size_t>(l.bytes.capacity() * 2, std::max<size_t>(at + 8 + padded, 1u << 20)));
        if (l.offsets.capacity() == l.offsets.size()) l.offsets.reserve(std::max<size_t>(l.offsets.size() * 2, 8192));
        l.bytes.resize(at + 8 + padded, 0);
    } catch (...) {
        return;  // out of memory: the command is not captured
    }
    const uint16_t head[2] = {uint16_t(h->op), uint16_t(h->mode)};
    std::memcpy(&l.bytes[at], head, 4);
    std::memcpy(&l.bytes[at + 4], &h->payload, 4);
    if (h->payload) std::memcpy(&l.bytes[at + 8], p, h->payload);
    l.offsets.push_back(uint32_t(at));
}

void fg_list_source(const int32_t* words) {
    std::memcpy(ls.source, words, sizeof ls.source);
    ls.have_source = 1;
}

void fg_list_triangle(FgCaptureRecord rec) {
    // A source is kept for the triangle drawn where its vertices were projected.
    if (ls.have_source) {
        bool near = true;
        for (int i = 0; i < 3 && near; ++i)
            near = std::fabs(rec.x[i] - as_float(ls.source[3 + 2 * i])) <= 1.5f &&
                   std::fabs(rec.y[i] - as_float(ls.source[4 + 2 * i])) <= 1.5f;
        if (near) {
            for (int i = 0; i < 3; ++i) {
                rec.src[i] = uint32_t(ls.source[i]);
                for (int k = 0; k < 3; ++k) rec.source[3 * i + k] = float(ls.source[9 + 3 * i + k]);
                rec.source[9 + i] = float(ls.source[18 + i]);
            }
        }
    }
    // A source not taken by the triangle after it belongs to no later one.
    ls.have_source = 0;
    try {
        ls.tris.push_back(rec);
    } catch (...) {
    }
}

double fg_unplaced_area(const FgList& l) {
    double sum = 0;
    bool started = false;
    for (uint32_t i = 0; i < l.prims.count; ++i) {
        const FgPrim& p = l.prims.items[i];
        const bool sourced = p.src[0] || p.src[1] || p.src[2];
        const float w = std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
        const float h = std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
        const bool small = w <= 160 && h <= 120 && (w < 24 || h < 24);
        // What comes before the first placed or small triangle is taken as backdrop.
        if (sourced || small) {
            started = true;
            continue;
        }
        const bool deep = p.extra[0] >= 1 && p.extra[1] >= 1 && p.extra[2] >= 1;
        if (!started || deep) continue;
        sum += std::fabs(double(p.sx[1] - p.sx[0]) * (p.sy[2] - p.sy[0]) -
                         double(p.sx[2] - p.sx[0]) * (p.sy[1] - p.sy[0])) / 2;
    }
    return sum;
}

void fg_lists_context_lost() { ls.context_lost = 1; }

void fg_lists_restart() { start(ls.list[ls.current]); }

void fg_list_source_drop() { ls.have_source = 0; }

void fg_lists_invalidate_closed() {
    for (int i = 0; i < 4; ++i)
        if (i != ls.current) ls.list[i].valid = 0;
}

void fg_list_note_present(int wide, int32_t p1, int32_t p2) {
    if (ls.newer < 0) return;
    FgList& l = ls.list[ls.newer];
    l.wide = wide;
    l.present[0] = p1, l.present[1] = p2;
}

void fg_rotate(const int rect[4], int wide_width, int wide_margin, int scale) {
    FgList& l = ls.list[ls.current];
    l.valid = 1;
    std::memcpy(l.rect, rect, sizeof l.rect);
    l.wide_width = wide_width;
    l.wide_margin = wide_margin;
    l.scale = scale;
    if (!build_prims(l)) l.valid = 0;
    if (ls.context_lost) l.valid = 0, ls.context_lost = 0;
    ls.older = ls.newer;
    ls.newer = ls.current;
    int pins[2] = {-1, -1};
    const bool running = fg_run_pins(pins);
    auto taken = [&](int i, bool with_pins) {
        return i == ls.older || i == ls.newer || (with_pins && (i == pins[0] || i == pins[1]));
    };
    int next = -1;
    for (int i = 0; i < 4 && next < 0; ++i)
        if (!taken(i, running)) next = i;
    if (next < 0) {
        // Every free list is pinned by the run: the run ends with the real frame.
        fg_run_end_for_lists();
        for (int i = 0; i < 4 && next < 0; ++i)
            if (!taken(i, false)) next = i;
    }
    ls.current = next;
    start(ls.list[next]);
}

}  // namespace kxgl
