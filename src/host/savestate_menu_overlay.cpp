// The save-state menu's full-screen panel: the browser of the twelve
// save-state (or replay) slots, or the runtime page about the controller
// route, drawn in software into a 640 x 480 ARGB image. The save-state loop
// pushes the state; the panel is redrawn only when that state changed.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/state_services.h"
#include "host/host_debug_services.h"
#include "host/host_keymap.h"
#include "host/host_menu_overlays.h"
#include "host/host_osd.h"
#include "host/runtime_ui_toolkit.h"
#include "state/session_services.h"

namespace {

constexpr int kW = 640, kH = 480, kSlots = 12;
constexpr int kThumbW = 128, kThumbH = 96;

constexpr uint32_t kBackground = 0xFF0F1118u, kBand = 0xFF171B25u, kGold = 0xFFFFD24Du, kLight = 0xFFE2E5EBu,
                   kGrey = 0xFFB8BDC8u, kGrey2 = 0xFFB2B8C2u, kDim = 0xFF7F8796u, kCardSelected = 0xFF2B2830u,
                   kCard = 0xFF191D27u, kCardBorder = 0xFF303746u, kThumbEmpty = 0xFF242A35u,
                   kThumbBorder = 0xFF3A4352u, kThumbLabel = 0xFF707887u, kNoticeBand = 0xFF3A3218u,
                   kRec = 0xFFE8262Au, kRouteCard = 0xFF202631u, kRouteOff = 0xFF596171u, kRed = 0xFFFF6B6Bu,
                   kCircle = 0xFFFF6B6Bu, kCross = 0xFF5FA8FFu, kTriangle = 0xFF5FE0B0u, kSquare = 0xFFFF7EB6u,
                   kDpad = 0xFFD7DCE6u, kWhite = 0xFFFFFFFFu;

struct Panel {
    int open = 0;
    int selected = 0;
    int replays = 0;
    int runtime_open = 0, swapped = 0, route_available = 0;
    DidezoRuntimeUi* runtime_ui = nullptr;
    char notice[96] = "";
    char unavailable[96] = "";
    bool valid = false;
    int redraws = 0;
    int slot_notes = 0;
    uint32_t* test_pixels = nullptr;
    int test_w = 0, test_h = 0;
};
Panel s;
uint32_t s_image[kW * kH];
uint32_t s_thumbs[kSlots][kThumbW * kThumbH];
bool s_has_thumb[kSlots];
char s_desc[kSlots][97];

void put(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < kW && y < kH) s_image[y * kW + x] = c;
}

void fill_rect(int x, int y, int w, int h, uint32_t c) {
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx) put(xx, yy, c);
}

void stroke_rect(int x, int y, int w, int h, uint32_t c) {
    for (int i = 0; i < w; ++i) {
        put(x + i, y, c);
        put(x + i, y + h - 1, c);
    }
    for (int j = 0; j < h; ++j) {
        put(x, y + j, c);
        put(x + w - 1, y + j, c);
    }
}

// FONT8: code points 32..90 of the 8x8 font; lower case as capitals.
void draw_text(int x, int y, const char* text, uint32_t colour, int scale) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, x += 8 * scale) {
        unsigned c = *p;
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 32 || c > 90) c = '?';
        const uint8_t* g = &FONT8X8[(c - 32) * 8];
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col)
                if ((g[row] >> col) & 1) fill_rect(x + col * scale, y + row * scale, scale, scale, colour);
    }
}

// A face-button glyph of the legend, rows 425..441.
void draw_psx_button(int x, char kind) {
    if (kind == 'o') {
        for (int dy = -8; dy <= 8; ++dy)
            for (int dx = -8; dx <= 8; ++dx)
                if (dx * dx + dy * dy <= 64) put(x + 9 + dx, 433 + dy, kCircle);
        for (int dy = -5; dy <= 5; ++dy)
            for (int dx = -5; dx <= 5; ++dx)
                if (dx * dx + dy * dy <= 25) put(x + 9 + dx, 433 + dy, kBand);
    } else if (kind == 'x') {
        for (int i = 0; i <= 10; ++i) {
            fill_rect(x + 3 + i, 427 + i, 2, 2, kCross);
            fill_rect(x + 13 - i, 427 + i, 2, 2, kCross);
        }
    } else if (kind == 's') {
        stroke_rect(x + 3, 427, 13, 13, kSquare);
        stroke_rect(x + 4, 428, 11, 11, kSquare);
    } else if (kind == 't') {
        for (int side = -1; side <= 1; side += 2) {
            int px = x + 9, py = 427, e = -6;
            const int end_x = side < 0 ? x + 3 : x + 15;
            for (;;) {
                fill_rect(px - 1, py - 1, 2, 2, kTriangle);
                if (px == end_x && py == 439) break;
                const int old = e;
                if (old >= -6) {
                    px += side;
                    e -= 12;
                }
                if (old < 4) {
                    py += 1;
                    e += 6;
                }
                if (py > 439) break;
            }
        }
        fill_rect(x + 2, 438, 14, 2, kTriangle);
    } else {
        fill_rect(x + 7, 426, 5, 15, kDpad);
        fill_rect(x + 2, 431, 15, 5, kDpad);
    }
}

const char* hotkey_label(int action, const char* fallback, char* buf, size_t cap) {
    host_keymap_label(action, buf, cap);
    return buf[0] ? buf : fallback;
}

// A replay description in the font's range: a middle dot becomes "-", any
// other non-ASCII sequence one "?"; longer than 36 characters: 34 and "..".
void replay_label(const char* in, char* out, size_t cap) {
    char tmp[128];
    size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    while (*p && n + 1 < sizeof tmp) {
        if (p[0] == 0xC2 && p[1] == 0xB7) {
            tmp[n++] = '-';
            p += 2;
        } else if (*p >= 0x80) {
            tmp[n++] = '?';
            ++p;
            while ((*p & 0xC0) == 0x80) ++p;
        } else {
            tmp[n++] = char(*p++);
        }
    }
    tmp[n] = '\0';
    if (n > 36) std::snprintf(out, cap, "%.34s..", tmp);
    else std::snprintf(out, cap, "%s", tmp);
}

void draw_runtime_page() {
    char buf[64], line[96];
    fill_rect(0, 0, kW, kH, kBackground);
    fill_rect(0, 0, kW, 54, kBand);
    draw_text(24, 16, "RUNTIME SETTINGS", kGold, 2);
    std::snprintf(line, sizeof line, "%s MENU", hotkey_label(kActRuntimeMenu, "F1", buf, sizeof buf));
    draw_text(480, 20, line, kGrey, 1);
    draw_text(44, 96, "CONTROLLER ROUTE", kLight, 1);
    fill_rect(36, 124, 568, 96, kRouteCard);
    stroke_rect(36, 124, 568, 96, s.route_available ? kGold : kRouteOff);
    draw_text(58, 146, "HOST CONTROLLER 1", kGrey2, 1);
    draw_text(58, 174, "CONNECTED TO", kDim, 1);
    if (s.route_available) {
        draw_text(360, 158, s.swapped ? "PORT 2" : "PORT 1", kGold, 2);
        draw_text(58, 236,
                  s.swapped ? "SWAPPED MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2"
                            : "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1",
                  kLight, 1);
    } else {
        draw_text(296, 158, "UNAVAILABLE", kRed, 2);
        draw_text(58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kGrey, 1);
    }
    std::snprintf(line, sizeof line, "%s QUICK SWAP", hotkey_label(kActSwapControllerPorts, "F6", buf, sizeof buf));
    draw_text(58, 284, line, kGrey2, 1);
    draw_text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kLight, 1);
    draw_text(58, 344, "ESC / BACK  RESUME GAME", kLight, 1);
    draw_text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kDim, 1);
}

void read_slots() {
    for (int slot = 0; slot < kSlots; ++slot) {
        s_desc[slot][0] = '\0';
        if (s.replays) {
            s_thumbs[slot][0] = 0;
            s_has_thumb[slot] =
                replay_session_slot_info(slot, s_desc[slot], sizeof s_desc[slot], s_thumbs[slot]) && (s_thumbs[slot][0] >> 24);
        } else {
            s_has_thumb[slot] = savestate_read_thumb(slot, s_thumbs[slot], kThumbW, kThumbH) != 0;
        }
    }
}

bool slot_time(int slot, time_t* t) {
    if (!s.replays) return savestate_slot_mtime(slot, t) != 0;
    char path[1024];
    struct stat st {};
    if (!replay_session_slot_path(slot, path, sizeof path) || !path[0] || stat(path, &st) != 0) return false;
    *t = st.st_mtime;
    return true;
}

void draw_card(int k, int slot) {
    const int y0 = 58 + 114 * k;
    const bool sel = slot == s.selected;
    char text[128];
    fill_rect(28, y0, 584, 108, sel ? kCardSelected : kCard);
    stroke_rect(28, y0, 584, 108, sel ? kGold : kCardBorder);
    const uint32_t label = sel ? kGold : kLight;
    std::snprintf(text, sizeof text, s.replays ? "REPLAY %02d" : "SLOT %02d", slot + 1);
    draw_text(46, y0 + 18, text, label, 1);
    if (s_has_thumb[slot]) {
        for (int y = 0; y < 102; ++y)
            for (int x = 0; x < 136; ++x)
                put(146 + x, y0 + 3 + y, s_thumbs[slot][(y * 16 / 17) * kThumbW + x * 16 / 17] | 0xFF000000u);
    } else {
        fill_rect(146, y0 + 3, 136, 102, kThumbEmpty);
        stroke_rect(146, y0 + 3, 136, 102, kThumbBorder);
        if (s.replays && replay_session_slot_exists(slot)) {
            for (int dy = -12; dy <= 12; ++dy)
                for (int dx = -12; dx <= 12; ++dx)
                    if (dx * dx + dy * dy <= 144) put(214 + dx, y0 + 54 + dy, kRec);
        } else {
            draw_text(197, y0 + 46, s.replays ? "---" : "NEW", kThumbLabel, 1);
        }
    }
    if (s.replays) {
        replay_label(s_desc[slot], text, sizeof text);
        draw_text(306, y0 + 22, text, label, 1);
    }
    const uint32_t date_colour = sel ? kWhite : kGrey2;
    time_t t = 0;
    if (slot_time(slot, &t)) {
        struct tm tm {};
        localtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    } else {
        std::snprintf(text, sizeof text, "%s", s.replays ? "EMPTY" : "NEW SLOT");
    }
    draw_text(306, y0 + 42, text, date_colour, 1);
    const int disc = savestate_slot_disc(slot);
    if (disc > 0 && disc != savestate_disc_scope()) {
        std::snprintf(text, sizeof text, "DISC %d", disc);
        draw_text(306, y0 + 62, text, date_colour, 1);
    }
    if (sel) draw_text(524, y0 + 82, "SELECT", kGold, 1);
}

void draw_browser() {
    char buf[64], line[96];
    fill_rect(0, 0, kW, kH, kBackground);
    fill_rect(0, 0, kW, 60, kBand);
    draw_text(24, 14, s.replays ? "REPLAYS" : "SAVE STATES", kGold, 2);
    draw_text(330, 42, s.replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", kDim, 1);
    std::snprintf(line, sizeof line, "%s MENU", hotkey_label(kActSaveStateMenu, "F7", buf, sizeof buf));
    draw_text(330, 16, line, kGrey, 1);
    read_slots();
    const int v = s.selected < 1 ? 1 : (s.selected > 10 ? 10 : s.selected);
    std::snprintf(line, sizeof line, "%02d-%02d / %02d", v, v + 2, kSlots);
    draw_text(24, 42, line, kDim, 1);
    for (int k = 0; k < 3; ++k) draw_card(k, v - 1 + k);

    fill_rect(0, 410, kW, 70, kBand);
    draw_psx_button(32, 'd');
    draw_text(56, 428, "SLOT", kLight, 1);
    draw_psx_button(132, 'x');
    draw_text(156, 428, s.replays ? "PLAY" : "LOAD", kLight, 1);
    draw_psx_button(230, 's');
    draw_text(254, 428, s.replays ? "EXPORT" : "SAVE", kLight, 1);
    if (s.replays) {
        draw_psx_button(352, 't');
        draw_text(376, 428, "DELETE", kLight, 1);
    }
    draw_psx_button(s.replays ? 470 : 352, 'o');
    draw_text(s.replays ? 494 : 376, 428, "BACK", kLight, 1);

    if (!s.replays && s.unavailable[0]) {
        draw_text(32, 454, s.unavailable, kGold, 1);
    } else if (s.notice[0]) {
        fill_rect(0, 446, kW, 24, kNoticeBand);
        draw_text(32, 454, s.notice, kGold, 1);
    } else {
        draw_text(32, 454,
                  s.replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC BACK"
                            : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
                  kGrey, 1);
    }
}

template <typename T>
void set_field(T& field, T value) {
    if (field == value) return;
    field = value;
    s.valid = false;
}

int set_text(char (&field)[96], const char* text, size_t compare) {
    if (!text) text = "";
    if (!std::strncmp(field, text, compare)) return 0;
    std::snprintf(field, sizeof field, "%s", text);
    s.valid = false;
    return 1;
}

}  // namespace

void psx_savestate_menu_set_state(int open, int selected) {
    set_field(s.open, open ? 1 : 0);
    set_field(s.selected, selected < 0 ? 0 : (selected > kSlots - 1 ? kSlots - 1 : selected));
}
void psx_savestate_menu_set_replays(int on) { set_field(s.replays, on ? 1 : 0); }
void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available) {
    set_field(s.runtime_open, open ? 1 : 0);
    set_field(s.swapped, swapped ? 1 : 0);
    set_field(s.route_available, available ? 1 : 0);
}
void psx_savestate_menu_set_runtime_ui(DidezoRuntimeUi* ui) { set_field(s.runtime_ui, ui); }
int psx_savestate_menu_set_notice(const char* text) { return set_text(s.notice, text, 95); }
int psx_savestate_menu_set_unavailable(const char* text) { return set_text(s.unavailable, text, sizeof s.unavailable); }

void psx_savestate_menu_note_slots_changed() {
    ++s.slot_notes;
    s.valid = false;
}
void psx_savestate_menu_note_runtime_changed() { s.valid = false; }
int psx_savestate_menu_slot_changes() { return s.slot_notes; }
int psx_savestate_menu_redraws() { return s.redraws; }

int psx_savestate_menu_needs_present() { return s.open || s.runtime_open; }

extern "C" {

void psx_savestate_menu_get_state(int* open, int* selected, int* unavailable) {
    if (open) *open = s.open;
    if (selected) *selected = s.selected;
    if (unavailable) *unavailable = s.unavailable[0] ? 1 : 0;
}

int psx_savestate_menu_overlay_image(uint32_t** pixels, int* width, int* height) {
    uint32_t* out = nullptr;
    int w = 0, h = 0;
    if (s.test_pixels && s.test_w > 0 && s.test_h > 0) {
        out = s.test_pixels, w = s.test_w, h = s.test_h;
    } else if (s.open || s.runtime_open) {
        if (s.runtime_open && s.runtime_ui) {
            // The attached menu may change without telling us: drawn every time.
            fill_rect(0, 0, kW, kH, kBackground);
            runtime_ui_toolkit()->render_argb8888(s.runtime_ui, s_image, kW, kH, kW * 4);
            ++s.redraws;
            s.valid = true;
        } else if (!s.valid) {
            if (s.runtime_open) draw_runtime_page();
            else draw_browser();
            ++s.redraws;
            s.valid = true;
        }
        out = s_image, w = kW, h = kH;
    }
    if (pixels) *pixels = out;
    if (width) *width = w;
    if (height) *height = h;
    return out ? 1 : 0;
}

void psx_savestate_menu_test_set_overlay(uint32_t* pixels, int width, int height) {
    s.test_pixels = pixels;
    s.test_w = width;
    s.test_h = height;
}

}  // extern "C"
