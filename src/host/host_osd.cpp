// On-screen messages, status and diagnostic lines, the volume bar and the
// REC badge: their state, the present rules (one more present after anything
// disappears) and their ARGB images, plus the SDL compositing of those
// images and the full-screen menu and rewind overlays.
#include "host/host_osd.h"

#include <cstdio>
#include <cstring>

#include "base/host_clock.h"
#include "host/host_debug_services.h"  // psx_savestate_menu_overlay_image
#include "exec/abi/psx_video_telemetry.h"
#include "host/host_pause.h"
#include "host/host_menu_overlays.h"
#include "state/session_services.h"

namespace {

constexpr uint32_t kBoxBackground = 0xFF202020u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kVolumeFrame = 0xFFE0E0E0u;
constexpr uint32_t kRecRed = 0xFFE8262Au;
constexpr int kMaxLine = 38;
constexpr int kBoxMaxW = 616;
constexpr int kBoxMaxH = 64;
constexpr int kVolW = 32;
constexpr int kVolH = 240;
constexpr int kRecW = 72;
constexpr int kRecH = 16;

struct SdlSlot {
    SDL_Texture* tex = nullptr;
    int w = 0;
    int h = 0;
};

struct OsdState {
    bool msg_active = false;
    char msg[256] = {};
    uint32_t msg_deadline = 0;
    bool msg_valid = false;
    bool status_active = false;
    char status[256] = {};
    bool status_valid = false;
    char diag1[38] = {};
    char diag2[38] = {};
    bool diag_present = false;
    bool diag_valid = false;
    bool vol_active = false;
    uint32_t vol_deadline = 0;
    int vol_value = 100;
    bool vol_valid = false;
    bool rec_on = false;
    bool rec_built = false;
    bool erase_pending = false;
    int master_volume = 100;
    int box_w = 0;
    int box_h = 0;
};

OsdState s;
uint32_t s_box[kBoxMaxW * kBoxMaxH];
uint32_t s_vol[kVolW * kVolH];
uint32_t s_rec[kRecW * kRecH];
SDL_Renderer* s_sdl_renderer = nullptr;
SdlSlot s_slot_msg, s_slot_vol, s_slot_rec, s_slot_rewind, s_slot_menu;

uint32_t now_ms() { return static_cast<uint32_t>(base_host_now_ns() / 1000000u); }

bool expired(uint32_t deadline) { return static_cast<int32_t>(now_ms() - deadline) >= 0; }

int clamp100(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

int give(uint32_t* img, int w, int h, uint32_t** pixels, int* pw, int* ph) {
    if (pixels) *pixels = img;
    if (pw) *pw = w;
    if (ph) *ph = h;
    return img ? 1 : 0;
}

void retire_message_if_expired() {
    if (s.msg_active && expired(s.msg_deadline)) {
        s.msg_active = false;
        s.msg[0] = 0;
        s.msg_valid = false;
        s.erase_pending = true;
    }
}

void retire_volume_if_expired() {
    if (s.vol_active && expired(s.vol_deadline)) {
        s.vol_active = false;
        s.erase_pending = true;
    }
}

bool anything_active() { return s.msg_active || s.status_active || s.diag_present || s.vol_active || s.rec_on; }

const uint8_t* glyph(unsigned char c) {
    if (c < 32 || c > 126) c = '?';
    return &FONT8X8[(c - 32) * 8];
}

// One glyph at twice its size, clipped to the image.
void draw_glyph2x(uint32_t* img, int iw, int ih, int x, int y, unsigned char c, uint32_t colour) {
    const uint8_t* g = glyph(c);
    for (int row = 0; row < 8; ++row) {
        for (int col = 0; col < 8; ++col) {
            if (!((g[row] >> col) & 1)) continue;
            for (int dy = 0; dy < 2; ++dy) {
                const int py = y + row * 2 + dy;
                if (py < 0 || py >= ih) continue;
                for (int dx = 0; dx < 2; ++dx) {
                    const int px = x + col * 2 + dx;
                    if (px >= 0 && px < iw) img[py * iw + px] = colour;
                }
            }
        }
    }
}

// The font has the printable ASCII set only: text arrives as UTF-8, so each
// character beyond it becomes one stand-in (dashes a hyphen, quotes
// straight ones, an ellipsis three dots, the rest '?') instead of a '?' per
// byte.
void fold_to_font(const char* in, char* out, size_t size) {
    size_t o = 0;
    auto put = [&](const char* t) {
        for (; *t && o + 1 < size; ++t) out[o++] = *t;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    while (*p && o + 1 < size) {
        if (*p < 0x80) {
            out[o++] = char(*p++);
            continue;
        }
        int len = (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 1;
        uint32_t cp = len == 2 ? (*p & 0x1Fu) : len == 3 ? (*p & 0x0Fu) : (*p & 0x07u);
        int k = 1;
        for (; k < len && (p[k] & 0xC0) == 0x80; ++k) cp = cp << 6 | (p[k] & 0x3Fu);
        if (k < len) len = k;  // a cut sequence counts as one character
        p += len;
        if (cp == 0x2013 || cp == 0x2014 || cp == 0x2212) put("-");
        else if (cp == 0x2018 || cp == 0x2019) put("'");
        else if (cp == 0x201C || cp == 0x201D) put("\"");
        else if (cp == 0x2026) put("...");
        else put("?");
    }
    out[o] = 0;
}

struct Lines {
    char text[3][kMaxLine + 1] = {};
    int count = 0;
};

// Greedy word wrap of `p` into at most `max_lines` lines appended to `out`;
// returns the text left over (points at its terminator when all fit).
const char* wrap_words(const char* p, Lines& out, int max_lines) {
    while (*p == ' ') ++p;
    int used = 0;
    while (*p && used < max_lines) {
        char* line = out.text[out.count + used];
        int len = 0;
        while (*p) {
            const char* w = p;
            while (*w && *w != ' ') ++w;
            const int wlen = static_cast<int>(w - p);
            if (len == 0) {
                if (wlen > kMaxLine) {  // a long word is cut and continues on the next line
                    std::memcpy(line, p, kMaxLine);
                    len = kMaxLine;
                    p += kMaxLine;
                    break;
                }
                std::memcpy(line, p, wlen);
                len = wlen;
            } else {
                if (len + 1 + wlen > kMaxLine) break;
                line[len] = ' ';
                std::memcpy(line + len + 1, p, wlen);
                len += 1 + wlen;
            }
            p = w;
            while (*p == ' ') ++p;
        }
        line[len] = 0;
        ++used;
    }
    out.count += used;
    return p;
}

Lines wrap_main_text(const char* text) {
    Lines out;
    const int len = static_cast<int>(std::strlen(text));
    if (len <= kMaxLine) {
        std::memcpy(out.text[0], text, len + 1);
        out.count = 1;
        return out;
    }
    // A "title: detail" text keeps its title on the first line when the
    // detail fits the other two.
    const char* colon = std::strstr(text, ": ");
    if (colon && colon - text <= kMaxLine - 1) {
        const char* rest = colon + 1;
        while (*rest == ' ') ++rest;
        if (*rest) {
            Lines split;
            const int head = static_cast<int>(colon - text) + 1;
            std::memcpy(split.text[0], text, head);
            split.text[0][head] = 0;
            split.count = 1;
            if (*wrap_words(rest, split, 2) == 0) return split;
        }
    }
    const char* left = wrap_words(text, out, 3);
    if (*left && out.count == 3) {
        char* l3 = out.text[2];
        int at = static_cast<int>(std::strlen(l3));
        if (at > kMaxLine - 3) at = kMaxLine - 3;
        std::memcpy(l3 + at, "...", 4);
    }
    return out;
}

void build_box() {
    char main_text[sizeof s.msg > sizeof s.status ? sizeof s.msg : sizeof s.status];
    fold_to_font(s.msg_active ? s.msg : s.status_active ? s.status : "", main_text, sizeof main_text);
    Lines lines;
    int w, h, line_step;
    if (s.diag_present) {
        char raw[117], composed[117];
        const bool has_main = main_text[0] != 0;
        std::snprintf(raw, sizeof raw, "%.63s%s%s%s%s", main_text, (has_main && s.diag1[0]) ? "\n" : "", s.diag1,
                      (s.diag2[0] && (has_main || s.diag1[0])) ? "\n" : "", s.diag2);
        fold_to_font(raw, composed, sizeof composed);
        const char* p = composed;
        while (lines.count < 3) {
            const char* e = std::strchr(p, '\n');
            const int n = e ? static_cast<int>(e - p) : static_cast<int>(std::strlen(p));
            const int keep = n > kMaxLine ? kMaxLine : n;
            std::memcpy(lines.text[lines.count], p, keep);
            lines.text[lines.count][keep] = 0;
            ++lines.count;
            if (!e) break;
            p = e + 1;
        }
        line_step = 16;
        h = lines.count * 16 + 8;
    } else {
        lines = wrap_main_text(main_text);
        line_step = 20;
        h = lines.count == 1 ? 24 : lines.count == 2 ? 44 : 64;
    }
    int longest = 0;
    for (int i = 0; i < lines.count; ++i) {
        const int n = static_cast<int>(std::strlen(lines.text[i]));
        if (n > longest) longest = n;
    }
    w = longest * 16 + 8;
    w = w < 1 ? 1 : w > kBoxMaxW ? kBoxMaxW : w;
    h = h < 1 ? 1 : h > kBoxMaxH ? kBoxMaxH : h;
    for (int i = 0; i < w * h; ++i) s_box[i] = kBoxBackground;
    for (int j = 0; j < lines.count; ++j)
        for (int k = 0; lines.text[j][k]; ++k)
            draw_glyph2x(s_box, w, h, 4 + 16 * k, 4 + line_step * j, static_cast<unsigned char>(lines.text[j][k]),
                         kWhite);
    s.box_w = w;
    s.box_h = h;
    s.msg_valid = s.status_valid = s.diag_valid = true;
}

void build_volume() {
    for (int y = 0; y < kVolH; ++y)
        for (int x = 0; x < kVolW; ++x) {
            const bool frame = y < 4 || y >= kVolH - 4 || x < 4 || x >= kVolW - 4;
            s_vol[y * kVolW + x] = frame ? kVolumeFrame : kBoxBackground;
        }
    const uint32_t v = static_cast<uint32_t>(s.vol_value);
    const int f = static_cast<int>(((v * 232u + 50u) * 5243u) >> 19);
    for (int y = 236 - f; y <= 235; ++y)
        for (int x = 4; x <= 27; ++x) s_vol[y * kVolW + x] = kWhite;
    s.vol_valid = true;
}

void build_rec() {
    for (uint32_t& p : s_rec) p = 0;
    struct Band {
        int y0, y1, x0, x1;
    };
    static const Band kDisc[] = {{0, 1, 4, 11}, {2, 3, 2, 13}, {4, 11, 0, 15}, {12, 13, 2, 13}, {14, 15, 4, 11}};
    for (const Band& b : kDisc)
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x) s_rec[y * kRecW + x] = kRecRed;
    draw_glyph2x(s_rec, kRecW, kRecH, 24, 0, 'R', kRecRed);
    draw_glyph2x(s_rec, kRecW, kRecH, 40, 0, 'E', kRecRed);
    draw_glyph2x(s_rec, kRecW, kRecH, 56, 0, 'C', kRecRed);
    s.rec_built = true;
}

void forget_slot(SdlSlot& slot) {
    if (slot.tex) SDL_DestroyTexture(slot.tex);
    slot = SdlSlot{};
}

// Logical size when a logical presentation is set, else the output size.
void target_size(SDL_Renderer* r, int* W, int* H) {
    int w = 0, h = 0;
    SDL_RendererLogicalPresentation mode;
    if (!SDL_GetRenderLogicalPresentation(r, &w, &h, &mode) || w <= 0 || h <= 0) {
        w = h = 0;
        if (!SDL_GetRenderOutputSize(r, &w, &h)) w = h = 0;
    }
    *W = w > 0 ? w : 640;
    *H = h > 0 ? h : 480;
}

}  // namespace

void host_osd_push(const char* text, int ms) {
    if (!text || !text[0]) return;
    std::snprintf(s.msg, sizeof s.msg, "%s", text);
    s.msg_deadline = now_ms() + static_cast<uint32_t>(ms < 1 ? 2000 : ms);
    s.msg_active = true;
    s.msg_valid = false;
    s.erase_pending = false;
}

void host_osd_set_status(const char* text) {
    if (text && text[0]) {
        std::snprintf(s.status, sizeof s.status, "%s", text);
        s.status_active = true;
        s.status_valid = false;
        s.erase_pending = false;
        return;
    }
    if (s.status_active) s.erase_pending = true;
    s.status_active = false;
    s.status[0] = 0;
    s.status_valid = false;
}

void host_osd_set_diagnostics(const char* line1, const char* line2) {
    char a[38] = {}, b[38] = {};
    if (line1) std::strncpy(a, line1, 37);
    if (line2) std::strncpy(b, line2, 37);
    if (std::memcmp(a, s.diag1, sizeof a) == 0 && std::memcmp(b, s.diag2, sizeof b) == 0) return;
    std::memcpy(s.diag1, a, sizeof a);
    std::memcpy(s.diag2, b, sizeof b);
    s.diag_valid = false;
    const bool was = s.diag_present;
    s.diag_present = a[0] || b[0];
    if (was && !s.diag_present) s.erase_pending = true;
}

void host_osd_show_volume(int level, int duration_ms) {
    s.vol_value = clamp100(level);
    s.vol_deadline = now_ms() + static_cast<uint32_t>(duration_ms < 1 ? 2000 : duration_ms);
    s.vol_active = true;
    s.vol_valid = false;
    s.erase_pending = false;
}

void host_osd_set_rec(int on) {
    if (!on && s.rec_on) s.erase_pending = true;
    s.rec_on = on != 0;
}

int host_volume_get() { return s.master_volume; }
void host_volume_set(int v) { s.master_volume = clamp100(v); }

int host_volume_adjust(int delta) {
    const int v = clamp100(s.master_volume + delta);
    s.master_volume = v;
    host_osd_show_volume(v, 2000);
    return v;
}

int host_osd_needs_present() {
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present()) return 1;
    // An open in-game menu draws over a picture that may not change (a
    // running static screen), and a screenshot waits for the next present.
    // A menu that closed leaves one present more, which draws the picture
    // without it.
    if (psx_host_ui_capture_active()) {
        s.erase_pending = true;
        return 1;
    }
    if (present_shot_pending()) return 1;
    retire_message_if_expired();
    if (s.msg_active) return 1;
    if (s.status_active || s.diag_present) return 1;
    retire_volume_if_expired();
    if (s.vol_active) return 1;
    if (s.rec_on) return 1;
    return s.erase_pending ? 1 : 0;
}

void host_osd_present_done() {
    if (!anything_active()) s.erase_pending = false;
}

int host_osd_image(uint32_t** pixels, int* w, int* h) {
    retire_message_if_expired();
    if (!s.msg_active && !s.status_active && !s.diag_present) return give(nullptr, 0, 0, pixels, w, h);
    if (!(s.msg_valid && s.status_valid && s.diag_valid)) build_box();
    return give(s_box, s.box_w, s.box_h, pixels, w, h);
}

int host_osd_volume_image(uint32_t** pixels, int* w, int* h) {
    retire_volume_if_expired();
    if (!s.vol_active) return give(nullptr, 0, 0, pixels, w, h);
    if (!s.vol_valid) build_volume();
    return give(s_vol, kVolW, kVolH, pixels, w, h);
}

int host_osd_rec_image(uint32_t** pixels, int* w, int* h) {
    if (!s.rec_on) return give(nullptr, 0, 0, pixels, w, h);
    if (!s.rec_built) build_rec();
    return give(s_rec, kRecW, kRecH, pixels, w, h);
}

int psx_host_menu_overlay_image(uint32_t** pixels, int* w, int* h) {
    uint32_t* p = nullptr;
    int iw = 0, ih = 0;
    if (psx_runtime_menu_overlay_image(&p, &iw, &ih) && p && iw > 0 && ih > 0) return give(p, iw, ih, pixels, w, h);
    p = nullptr;
    iw = ih = 0;
    if (psx_savestate_menu_overlay_image(&p, &iw, &ih) && p && iw > 0 && ih > 0) return give(p, iw, ih, pixels, w, h);
    return give(nullptr, 0, 0, pixels, w, h);
}

void sdl_blit_argb(SDL_Renderer* renderer, SDL_Texture** slot, int* cached_w, int* cached_h, const uint32_t* pixels,
                   int w, int h, int x, int y, int dw, int dh) {
    if (!renderer || !slot || !cached_w || !cached_h || !pixels || w < 1 || h < 1) return;
    if (!*slot || *cached_w != w || *cached_h != h || SDL_GetRendererFromTexture(*slot) != renderer) {
        if (*slot) SDL_DestroyTexture(*slot);
        *slot = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        *cached_w = w;
        *cached_h = h;
        if (!*slot) return;
        SDL_SetTextureBlendMode(*slot, SDL_BLENDMODE_BLEND);
    }
    void* dst = nullptr;
    int pitch = 0;
    if (!SDL_LockTexture(*slot, nullptr, &dst, &pitch)) return;
    for (int row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(row) * pitch, pixels + static_cast<size_t>(row) * w,
                    static_cast<size_t>(w) * 4);
    SDL_UnlockTexture(*slot);
    const SDL_FRect rect{static_cast<float>(x), static_cast<float>(y), static_cast<float>(dw < 1 ? w : dw),
                         static_cast<float>(dh < 1 ? h : dh)};
    SDL_RenderTexture(renderer, *slot, nullptr, &rect);
}

void host_osd_draw_sdl(SDL_Renderer* r) {
    if (!r) return;
    if (s_sdl_renderer != r) {
        // Textures of another renderer cannot be drawn here; that renderer
        // owns (and frees) them.
        s_slot_msg = s_slot_vol = s_slot_rec = s_slot_rewind = s_slot_menu = SdlSlot{};
        s_sdl_renderer = r;
    }
    int W, H;
    target_size(r, &W, &H);
    int sc = H / 480;
    sc = sc < 1 ? 1 : sc > 8 ? 8 : sc;
    const int m = 8 * sc;

    uint32_t* p = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&p, &w, &h))
        sdl_blit_argb(r, &s_slot_msg.tex, &s_slot_msg.w, &s_slot_msg.h, p, w, h, m, m, sc * w, sc * h);
    if (host_osd_volume_image(&p, &w, &h)) {
        int x = W - sc * w - m;
        if (x <= 0) x = m;
        const int y = H - sc * h > 0 ? (H - sc * h) / 2 : m;
        sdl_blit_argb(r, &s_slot_vol.tex, &s_slot_vol.w, &s_slot_vol.h, p, w, h, x, y, sc * w, sc * h);
    }
    if (host_osd_rec_image(&p, &w, &h)) {
        int x = W - sc * w - m;
        if (x <= 0) x = m;
        sdl_blit_argb(r, &s_slot_rec.tex, &s_slot_rec.w, &s_slot_rec.h, p, w, h, x, m, sc * w, sc * h);
    }
    host_osd_present_done();

    p = nullptr;
    w = h = 0;
    if (psx_rewind_overlay_image(&p, &w, &h) && p && w > 0 && h > 0) {
        target_size(r, &W, &H);
        const int64_t tall = static_cast<int64_t>(h) * H;
        const int dh = tall < 3840 ? h : static_cast<int>(tall / 480);
        const int y = H - static_cast<int>(psx_rewind_slide() * static_cast<float>(dh) + 0.5f);
        sdl_blit_argb(r, &s_slot_rewind.tex, &s_slot_rewind.w, &s_slot_rewind.h, p, w, h, 0, y, W, dh);
    }
    if (psx_host_menu_overlay_image(&p, &w, &h))
        sdl_blit_argb(r, &s_slot_menu.tex, &s_slot_menu.w, &s_slot_menu.h, p, w, h, 0, 0, W, H);
}

void host_osd_release_sdl_textures() {
    forget_slot(s_slot_msg);
    forget_slot(s_slot_vol);
    forget_slot(s_slot_rec);
    forget_slot(s_slot_rewind);
    forget_slot(s_slot_menu);
    s_sdl_renderer = nullptr;
}

void host_osd_reset() { s = OsdState{}; }
const char* host_osd_message() { return s.msg_active ? s.msg : ""; }
