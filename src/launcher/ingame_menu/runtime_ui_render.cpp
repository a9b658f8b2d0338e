// The in-game menu drawn into 32-bit 0xAARRGGBB pixels with no graphics API:
// rectangles, outlines and a 5x7 bitmap font, every size a whole multiple of
// a scale taken from the buffer height. Allocates nothing; runs on the
// caller's thread once per displayed frame.
#include <string.h>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/ingame_menu/runtime_ui.h"
#include "launcher/ingame_menu/runtime_ui_internal.h"

namespace {

// Seven 5-bit rows, row r in bits 5r..5r+4, bit 4 of a row the leftmost
// column.
constexpr uint64_t glyph(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4, uint8_t r5, uint8_t r6) {
    return uint64_t(r0) | uint64_t(r1) << 5 | uint64_t(r2) << 10 | uint64_t(r3) << 15 | uint64_t(r4) << 20 |
           uint64_t(r5) << 25 | uint64_t(r6) << 30;
}

constexpr uint64_t kFallback = glyph(0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04);

// ASCII 32..95; characters without a glyph of their own show the fallback.
constexpr uint64_t kFont[64] = {
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00),  // space
    glyph(0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04),  // !
    kFallback,                                        // "
    glyph(0x0A, 0x1F, 0x0A, 0x0A, 0x1F, 0x0A, 0x00),  // #
    kFallback,                                        // $
    glyph(0x11, 0x02, 0x04, 0x04, 0x08, 0x10, 0x11),  // %
    kFallback,                                        // &
    glyph(0x04, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00),  // '
    glyph(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02),  // (
    glyph(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08),  // )
    kFallback,                                        // *
    glyph(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),  // +
    glyph(0x00, 0x00, 0x00, 0x00, 0x06, 0x06, 0x04),  // ,
    glyph(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00),  // -
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06),  // .
    glyph(0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10),  // /
    glyph(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E),  // 0
    glyph(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),  // 1
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F),  // 2
    glyph(0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E),  // 3
    glyph(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02),  // 4
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E),  // 5
    glyph(0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E),  // 6
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),  // 7
    glyph(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E),  // 8
    glyph(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E),  // 9
    glyph(0x00, 0x04, 0x04, 0x00, 0x04, 0x04, 0x00),  // :
    kFallback,                                        // ;
    glyph(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02),  // <
    glyph(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00),  // =
    glyph(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08),  // >
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04),  // ?
    kFallback,                                        // @
    glyph(0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // A
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),  // B
    glyph(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),  // C
    glyph(0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E),  // D
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),  // E
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),  // F
    glyph(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),  // G
    glyph(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // H
    glyph(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),  // I
    glyph(0x07, 0x02, 0x02, 0x02, 0x12, 0x12, 0x0C),  // J
    glyph(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),  // K
    glyph(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),  // L
    glyph(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),  // M
    glyph(0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11),  // N
    glyph(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // O
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),  // P
    glyph(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),  // Q
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),  // R
    glyph(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),  // S
    glyph(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),  // T
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // U
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04),  // V
    glyph(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),  // W
    glyph(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11),  // X
    glyph(0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04),  // Y
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F),  // Z
    glyph(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E),  // [
    kFallback,                                        // backslash
    glyph(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E),  // ]
    kFallback,                                        // ^
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),  // _
};

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr const char* kNavHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

struct Target {
    uint32_t* pixels;
    int width, height;
    size_t stride_px;
    uint32_t* row(int y) const { return pixels + size_t(y) * stride_px; }
};

// Two pixels at a time: each channel product sits in its own 16-bit lane
// (at most 65,280 after the rounding terms, so no lane carries into the
// next), and x / 255 is (x + 1 + (x >> 8)) >> 8 in every lane.
constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
inline uint64_t div255_lanes(uint64_t x) { return ((x + 0x0001000100010001ull + ((x >> 8) & kLanes)) >> 8) & kLanes; }

// (src + dst * k) / 255 per channel of two pixels, src being a colour
// already multiplied by its weight, split as red/blue and alpha/green lanes
// (zero for a plain scale).
inline uint64_t mix2(uint64_t src_rb, uint64_t src_ag, uint64_t d, uint64_t k) {
    const uint64_t rb = div255_lanes(src_rb + (d & kLanes) * k);
    const uint64_t g = div255_lanes(src_ag + ((d >> 8) & 0x000000FF000000FFull) * k);
    return 0xFF000000FF000000ull | rb | g << 8;
}

// A row of pixels mixed with one weighted colour.
void mix_span(uint32_t* p, int n, uint64_t src_rb, uint64_t src_ag, uint32_t k) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t d;
        memcpy(&d, p + i, 8);
        d = mix2(src_rb, src_ag, d, k);
        memcpy(p + i, &d, 8);
    }
    if (i < n) p[i] = uint32_t(mix2(src_rb, src_ag, p[i], k));
}

uint32_t rgb_of(const float c[4]) {
    auto ch = [](float v) {
        const int i = static_cast<int>(v * 255.0f);
        return uint32_t(i < 0 ? 0 : (i > 255 ? 255 : i));
    };
    return ch(c[0]) << 16 | ch(c[1]) << 8 | ch(c[2]);
}

bool clip(const Target& t, int& x, int& y, int& w, int& h) {
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > t.width) w = t.width - x;
    if (y + h > t.height) h = t.height - y;
    return w > 0 && h > 0;
}

void rect(const Target& t, int x, int y, int w, int h, uint32_t rgb, int alpha) {
    if (!clip(t, x, y, w, h)) return;
    if (alpha >= 255) {
        const uint32_t v = kOpaque | rgb;
        for (int j = 0; j < h; ++j) {
            uint32_t* p = t.row(y + j) + x;
            for (int i = 0; i < w; ++i) p[i] = v;
        }
        return;
    }
    const uint32_t a = uint32_t(alpha < 0 ? 0 : alpha);
    const uint64_t rb = rgb & 0x00FF00FFu, g = (rgb >> 8) & 0xFFu;
    const uint64_t src_rb = a * (rb | rb << 32), src_ag = a * (g | g << 32);
    for (int j = 0; j < h; ++j) mix_span(t.row(y + j) + x, w, src_rb, src_ag, 255 - a);
}

void outline(const Target& t, int x, int y, int w, int h, uint32_t rgb, int thick) {
    rect(t, x, y, w, thick, rgb, 255);
    rect(t, x, y + h - thick, w, thick, rgb, 255);
    rect(t, x, y, thick, h, rgb, 255);
    rect(t, x + w - thick, y, thick, h, rgb, 255);
}

void draw_text(const Target& t, int x, int y, int s, uint32_t rgb, const char* text, int clip_right) {
    if (!text) return;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        if (*c >= 0x80) continue;
        if (x + 5 * s > clip_right) return;
        unsigned ch = *c;
        if (ch >= 'a' && ch <= 'z') ch -= 32;
        const uint64_t g = (ch >= 32 && ch < 96) ? kFont[ch - 32] : kFallback;
        for (int r = 0; r < 7; ++r) {
            const unsigned bits = unsigned(g >> (5 * r)) & 0x1F;
            for (int col = 0; col < 5; ++col)
                if (bits & (0x10u >> col)) rect(t, x + col * s, y + r * s, s, s, rgb, 255);
        }
        x += 6 * s;
    }
}

int text_w(const char* text, int s) { return 6 * s * runtime_ui_text_chars(text); }

void dim_all(const Target& t, float backdrop) {
    // The default backdrop (150/255) dims by 130; computed in double so that
    // it lands on 130 exactly.
    const double d = double(backdrop) * 130.0 / 0.5882353;
    const uint32_t dim = d >= 255.0 ? 255u : (d <= 0 ? 0u : uint32_t(d));
    const uint32_t k = 255 - dim;
    for (int y = 0; y < t.height; ++y) mix_span(t.row(y), t.width, 0, 0, k);
}

void render_toast_argb(const DidezoRuntimeUi* ui, const Target& t, const LauncherTheme& th, int s) {
    const char* lines[8];
    int n = 0;
    if (ui->toast_title[0]) lines[n++] = ui->toast_title;
    const int title_lines = n;
    char body[320];
    memcpy(body, ui->toast_body, sizeof body);
    body[319] = 0;
    char* rest = body;
    while (*rest && n < 8) {
        lines[n++] = rest;
        char* nl = strchr(rest, '\n');
        if (!nl) break;
        *nl = 0;
        rest = nl + 1;
    }
    if (n == 0) return;
    int widest = 0;
    for (int k = 0; k < n; ++k)
        if (text_w(lines[k], s) > widest) widest = text_w(lines[k], s);
    int bw = widest + 8 * s;
    if (bw > t.width - 2 * s) bw = t.width - 2 * s;
    const int x = (t.width - bw) / 2;
    rect(t, x, 4 * s, bw, 6 * s + 9 * s * n, rgb_of(th.panel), int(ui->panel_alpha * 230));
    outline(t, x, 4 * s, bw, 6 * s + 9 * s * n, rgb_of(th.heading), s / 2 > 1 ? s / 2 : 1);
    for (int k = 0; k < n; ++k)
        draw_text(t, x + 4 * s, 8 * s + 9 * s * k, s, rgb_of(k < title_lines ? th.heading : th.text), lines[k],
                  x + bw - 4 * s);
}

struct Colours {
    uint32_t panel, card_hover, border, heading, text, muted;
};

void draw_rows(DidezoRuntimeUi* ui, const Target& t, const DidezoRuntimeUiLayout& l, const Colours& c) {
    const int s = l.scale;
    const int right = l.panel_x + l.panel_w - l.pad;
    const size_t cursor = didezo_runtime_ui_view_selected_row(ui);
    for (int i = 0; i < l.visible_rows && l.first_row + size_t(i) < l.total_rows; ++i) {
        const size_t row = l.first_row + size_t(i);
        const int ty = l.header_h + i * l.row_h;
        const bool on_cursor = row == cursor;
        if (on_cursor)
            rect(t, l.panel_x + l.pad / 2, l.header_h - 3 * s + i * l.row_h, l.panel_w - l.pad, l.row_h, c.card_hover,
                 255);
        char name[96];
        const DidezoRuntimeUiItem* item = nullptr;
        int folder = 0;
        if (!ui->in_section) {
            const char* sec = ui->sections[row];
            draw_text(t, l.panel_x + l.pad, ty, s, on_cursor ? c.text : c.muted, sec, right - 12 * s);
            draw_text(t, right - 5 * s, ty, s, on_cursor ? c.heading : c.muted, ">", right);
            continue;
        }
        runtime_ui_page_walk(ui, row, &item, name, sizeof name, &folder);
        if (folder || !item) {
            draw_text(t, l.panel_x + l.pad, ty, s, on_cursor ? c.text : c.muted, name, right - 12 * s);
            draw_text(t, right - 5 * s, ty, s, on_cursor ? c.heading : c.muted, ">", right);
            continue;
        }
        const bool active = on_cursor && didezo_runtime_ui_item_enabled(ui, item);
        const uint32_t label_rgb = active ? c.text : c.muted;
        char value[96];
        runtime_ui_item_value(ui, item, value);
        const int vw = text_w(value, s);
        if (!l.touch || item->kind == DIDEZO_RUNTIME_UI_ACTION || item->kind == DIDEZO_RUNTIME_UI_TEXT) {
            const int vx = right - vw;
            draw_text(t, l.panel_x + l.pad, ty, s, label_rgb, item->label, vx - 8 * s);
            draw_text(t, vx, ty, s, active ? c.heading : c.muted, value, right);
            continue;
        }
        const int plus_x = right - 22 * s;
        const int minus_x = plus_x - 22 * s - (vw + 8 * s);
        const int box_y = l.header_h - s + i * l.row_h;
        outline(t, minus_x, box_y, 22 * s, 22 * s, c.border, s);
        outline(t, plus_x, box_y, 22 * s, 22 * s, c.border, s);
        draw_text(t, minus_x + 8 * s, box_y + (15 * s) / 2, s, label_rgb, "-", minus_x + 22 * s);
        draw_text(t, plus_x + 8 * s, box_y + (15 * s) / 2, s, label_rgb, "+", plus_x + 22 * s);
        draw_text(t, plus_x - vw - 4 * s, ty, s, label_rgb, value, plus_x - 4 * s);
        draw_text(t, l.panel_x + l.pad, ty, s, label_rgb, item->label, minus_x - 4 * s);
    }
}

void draw_footer(const DidezoRuntimeUi* ui, const Target& t, const DidezoRuntimeUiLayout& l, const Colours& c) {
    const int s = l.scale;
    const int right = l.panel_x + l.panel_w - l.pad;
    if (l.touch) {
        static const char* const kNames[4] = {"Back", "Up", "Down", "Close"};
        for (int b = 0; b < 4; ++b) {
            const DidezoRuntimeUiButton& bt = l.buttons[b];
            outline(t, bt.x, bt.y, bt.w, bt.h, c.border, s);
            draw_text(t, bt.x + (bt.w - text_w(kNames[b], s)) / 2, bt.y + (bt.h - 7 * s) / 2, s, c.text, kNames[b],
                      bt.x + bt.w);
        }
        return;
    }
    const char* hint = kNavHint;
    if (ui->in_section) {
        const DidezoRuntimeUiItem* item = nullptr;
        int folder = 0;
        runtime_ui_page_walk(ui, ui->selected, &item, nullptr, 0, &folder);
        if (folder)
            hint = "ENTER OPEN  ESC BACK";
        else if (item && item->description && item->description[0])
            hint = item->description;
    }
    draw_text(t, l.panel_x + l.pad, l.footer_y + 3 * s, s, c.muted, hint, right);
}

}  // namespace

extern "C" void didezo_runtime_ui_render_argb8888(DidezoRuntimeUi* ui, uint32_t* pixels, int width, int height,
                                                  int stride) {
    if (!ui || !pixels || width <= 0 || height <= 0 || int64_t(stride) < 4 * int64_t(width)) return;
    const Target t{pixels, width, height, size_t(stride) / 4};
    const LauncherTheme th = launcher_theme_by_name(ui->theme_name);
    const DidezoRuntimeUiLayout l = runtime_layout(ui, width, height);
    const int s = l.scale;
    const bool toast = didezo_runtime_ui_toast_visible(ui);
    if (!ui->open) {
        if (toast) render_toast_argb(ui, t, th, s);
        return;
    }
    const Colours c{rgb_of(th.panel),   rgb_of(th.card_hover), rgb_of(th.border),
                    rgb_of(th.heading), rgb_of(th.text),       rgb_of(th.text_muted)};
    const int right = l.panel_x + l.panel_w - l.pad;
    dim_all(t, ui->backdrop_dim);
    rect(t, l.panel_x, l.panel_y, l.panel_w, l.panel_h, c.panel, int(ui->panel_alpha * 238));
    outline(t, l.panel_x, l.panel_y, l.panel_w, l.panel_h, c.heading, s);
    draw_text(t, l.panel_x + l.pad, l.panel_y + l.pad, s, c.heading, ui->title ? ui->title : "Settings", right);
    char crumb[256];
    const char* header = runtime_ui_header_text(ui, crumb);
    if (header[0]) {
        int hx = right - text_w(header, s);
        if (hx < l.panel_x + l.pad) hx = l.panel_x + l.pad;
        draw_text(t, hx, l.panel_y + l.pad + (l.title_extra ? 10 * s : 0), s, c.muted, header, right);
    }
    rect(t, l.panel_x + l.pad, l.panel_y + l.title_extra + 24 * s, right - (l.panel_x + l.pad), s, c.border, 255);
    draw_rows(ui, t, l, c);
    rect(t, l.panel_x + l.pad, l.footer_y - 4 * s, right - (l.panel_x + l.pad), s, c.border, 255);
    draw_footer(ui, t, l, c);
    if (ui->status_ticks > 0) {
        const int sy = l.touch ? l.footer_y + 24 * s : l.panel_y + l.panel_h - 12 * s;
        draw_text(t, right - text_w(ui->status_text, s), sy, s, c.heading, ui->status_text, right);
        --ui->status_ticks;
    }
    if (toast) render_toast_argb(ui, t, th, s);
}
