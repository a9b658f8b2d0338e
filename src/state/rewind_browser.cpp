// The rewind browser: a strip that rises from the bottom of the picture with
// the held snapshots as small pictures; left and right choose one, confirm
// goes back to it, cancel (or the rewind key) closes the strip. The strip is
// drawn in software into a 640 x 176 ARGB image, again only when what it
// shows changed. Emulation thread only (the host's rewind loop drives it).
#include <stdio.h>
#include <string.h>

#include "base/font8x8.h"
#include "core/interrupts.h"
#include "core/present_overlays.h"
#include "state/rewind_ring.h"
#include "state/savestate.h"
#include "state/session_services.h"

namespace {

constexpr int kW = 640, kH = 176;
constexpr int kShown = 5;  // pictures in the strip, the chosen one in the middle
constexpr int kThumbGap = 12, kThumbX = 16, kThumbY = 38;
// The strip rises or falls in this long.
constexpr float kSlideMs = 160.0f;
// A held direction steps once, then again after the delay at the rate.
constexpr uint32_t kRepeatDelayMs = 350, kRepeatEveryMs = 70;

constexpr uint32_t kPanel = 0xF0101420u, kBand = 0xFF1A2030u, kGold = 0xFFFFD24Du, kLight = 0xFFE2E5EBu,
                   kDim = 0xFF7F8796u, kFrame = 0xFF3A4352u, kEmpty = 0xFF242A35u;

struct Browser {
    bool open = false;
    int selected = 0;
    float slide = 0.0f;
    uint32_t last_tick = 0;
    bool ticked = false;
    // Inputs seen held at the last call: a press acts on its leading edge,
    // and whatever is held as the strip opens waits for its release.
    bool held[4] = {};
    int repeat_dir = 0;
    uint32_t repeat_at = 0;
    bool dirty = true;
    // Tests of the presenters: an image shown instead of the strip.
    uint32_t* test_pixels = nullptr;
    int test_w = 0, test_h = 0;
    float test_slide = 0.0f;
};
Browser s;
uint32_t s_image[kW * kH];

void put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < kW && y < kH) s_image[y * kW + x] = c;
}

void fill_rect(int x, int y, int w, int h, uint32_t c) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) put(xx, yy, c);
}

void stroke_rect(int x, int y, int w, int h, int t, uint32_t c) {
    fill_rect(x, y, w, t, c);
    fill_rect(x, y + h - t, w, t, c);
    fill_rect(x, y, t, h, c);
    fill_rect(x + w - t, y, t, h, c);
}

int text_width(const char* text, int scale) { return int(strlen(text)) * 8 * scale; }

void draw_text(int x, int y, const char* text, uint32_t colour, int scale) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, x += 8 * scale) {
        const unsigned c = *p < 32 || *p > 126 ? '?' : *p;
        const uint8_t* g = &FONT8X8[(c - 32) * 8];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if ((g[row] >> col) & 1) fill_rect(x + col * scale, y + row * scale, scale, scale, colour);
    }
}

uint32_t argb_of(uint16_t c) {
    const uint32_t r = (c >> 10) & 31, g = (c >> 5) & 31, b = c & 31;
    return 0xFF000000u | (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
}

void draw_thumb(int x, int y, const uint16_t* thumb) {
    for (int j = 0; j < kRewindThumbH; ++j)
        for (int i = 0; i < kRewindThumbW; ++i) put(x + i, y + j, argb_of(thumb[size_t(j) * kRewindThumbW + i]));
}

void redraw() {
    s.dirty = false;
    for (uint32_t& p : s_image) p = kPanel;
    fill_rect(0, 0, kW, 30, kBand);
    draw_text(16, 7, "REWIND", kGold, 2);
    const int count = rewind_ring_count();
    char text[64];
    snprintf(text, sizeof text, "%d / %d", count ? s.selected + 1 : 0, count);
    draw_text(kW - 16 - text_width(text, 2), 7, text, kLight, 2);

    const int first = s.selected - kShown / 2;
    for (int k = 0; k < kShown; ++k) {
        const int x = kThumbX + k * (kRewindThumbW + kThumbGap);
        RewindSnapInfo info;
        if (!rewind_ring_info(first + k, &info)) {
            fill_rect(x, kThumbY, kRewindThumbW, kRewindThumbH, kEmpty);
            continue;
        }
        draw_thumb(x, kThumbY, info.thumb);
        const bool chosen = first + k == s.selected;
        stroke_rect(x - 3, kThumbY - 3, kRewindThumbW + 6, kRewindThumbH + 6, chosen ? 3 : 1, chosen ? kGold : kFrame);
    }

    RewindSnapInfo info;
    if (rewind_ring_info(s.selected, &info)) {
        const double rate = psx_video_timing_is_pal() ? 50.0 : 60.0;
        const double ago = double(rewind_ring_frame_now() - info.frame) / rate;
        snprintf(text, sizeof text, "%.1f SECONDS BACK", ago);
        draw_text((kW - text_width(text, 2)) / 2, 132, text, kLight, 2);
    }
    const char* help = "LEFT / RIGHT CHOOSE    CONFIRM GOES BACK THERE    CANCEL CLOSES";
    draw_text((kW - text_width(help, 1)) / 2, 160, help, kDim, 1);
}

void step(int dir) {
    const int count = rewind_ring_count();
    const int next = s.selected + dir;
    if (next < 0 || next >= count) return;
    s.selected = next;
    s.dirty = true;
}

void close_strip() {
    if (!s.open) return;
    s.open = false;
    s.repeat_dir = 0;
    s.dirty = true;
}

}  // namespace

void rewind_browser_close() { close_strip(); }

extern "C" {

int psx_rewind_is_open(void) { return s.open ? 1 : 0; }

void psx_rewind_toggle(void) {
    if (s.open) {
        close_strip();
        return;
    }
    if (const char* why = rewind_ring_refusal()) {
        printf("kestrix: rewind: %s\n", why);
        g_state_frontend->state_notice(why, 1800);
        return;
    }
    s.open = true;
    s.selected = rewind_ring_count() - 1;
    for (bool& h : s.held) h = true;
    s.repeat_dir = 0;
    s.dirty = true;
}

void psx_rewind_nav_held(int left, int right, int confirm, int cancel, uint32_t ticks_ms) {
    if (!s.open) return;
    const bool now[4] = {left != 0, right != 0, confirm != 0, cancel != 0};
    bool pressed[4];
    for (int i = 0; i < 4; ++i) {
        pressed[i] = now[i] && !s.held[i];
        s.held[i] = now[i];
    }
    if (pressed[3]) {
        close_strip();
        return;
    }
    if (pressed[2]) {
        rewind_ring_request_apply(s.selected);
        close_strip();
        return;
    }
    const int dir = now[0] == now[1] ? 0 : now[0] ? -1 : 1;
    if (dir == 0) {
        s.repeat_dir = 0;
        return;
    }
    if (pressed[0] || pressed[1] || dir != s.repeat_dir) {
        if (!pressed[dir < 0 ? 0 : 1]) {
            // A direction held since the strip opened does not move it.
            s.repeat_dir = 0;
            return;
        }
        step(dir);
        s.repeat_dir = dir;
        s.repeat_at = ticks_ms + kRepeatDelayMs;
        return;
    }
    if (int32_t(ticks_ms - s.repeat_at) >= 0) {
        step(dir);
        s.repeat_at = ticks_ms + kRepeatEveryMs;
    }
}

void psx_rewind_present_tick(uint32_t ticks_ms) {
    const float dt = s.ticked ? float(uint32_t(ticks_ms - s.last_tick)) : 0.0f;
    s.ticked = true;
    s.last_tick = ticks_ms;
    const float target = s.open ? 1.0f : 0.0f;
    const float d = dt / kSlideMs;
    s.slide = s.slide < target ? (s.slide + d > target ? target : s.slide + d)
                               : (s.slide - d < target ? target : s.slide - d);
}

int psx_rewind_needs_present(void) { return s.open || s.slide > 0.0f ? 1 : 0; }

float psx_rewind_slide(void) { return s.test_pixels ? s.test_slide : s.slide; }

int psx_rewind_overlay_image(uint32_t** pixels, int* w, int* h) {
    if (s.test_pixels) {
        if (pixels) *pixels = s.test_pixels;
        if (w) *w = s.test_w;
        if (h) *h = s.test_h;
        return 1;
    }
    const int shown = s.open || s.slide > 0.0f;
    if (shown && s.dirty) redraw();
    if (pixels) *pixels = shown ? s_image : nullptr;
    if (w) *w = shown ? kW : 0;
    if (h) *h = shown ? kH : 0;
    return shown;
}

void psx_rewind_test_set_overlay(uint32_t* pixels, int w, int h, float slide) {
    const bool usable = pixels && w > 0 && h > 0;
    s.test_pixels = usable ? pixels : nullptr;
    s.test_w = usable ? w : 0;
    s.test_h = usable ? h : 0;
    s.test_slide = slide;
}

void psx_rewind_test_set_open(int open) {
    s.open = open != 0;
    s.dirty = true;
}

}  // extern "C"
