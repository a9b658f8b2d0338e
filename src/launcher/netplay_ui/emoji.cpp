// Emoji scanning, the flag sheet and the sprite registry. The only pictures
// made here are country flags; a test may plug in a rasteriser for the rest.
#include "launcher/netplay_ui/emoji.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_platform.h"

bool font_rebuild_requested = false;

namespace {
EmojiTestRenderer s_renderer;

struct FlagSheet {
    std::vector<uint8_t> rgba;
    int width = 0;  // the row stride in pixels
    int cell_w = 0, cell_h = 0;
    bool present[26][26] = {};
    bool loaded = false;
} s_sheet;

constexpr uint32_t kFE0F = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kCancelTag = 0xE007F;

bool in(uint32_t c, uint32_t lo, uint32_t hi) { return c >= lo && c <= hi; }
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }
bool regional(uint32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }
bool skin_tone(uint32_t c) { return in(c, 0x1F3FB, 0x1F3FF); }
bool tag_char(uint32_t c) { return in(c, 0xE0020, 0xE007E); }

// Code points that are emoji without U+FE0F, each range taken whole.
bool presentation_base(uint32_t c) {
    static const uint32_t kRanges[][2] = {
        {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
        {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
        {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
        {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
        {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
        {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
        {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
        {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
        {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
        {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    };
    if (c < 0x231A) return false;
    for (const auto& r : kRanges)
        if (in(c, r[0], r[1])) return true;
    return false;
}

// The code point at `pos`, 0 bytes at the end of the text.
size_t peek(const char* s, size_t len, size_t pos, uint32_t* c) {
    *c = 0;
    return pos < len ? utf8_decode(s + pos, len - pos, c) : 0;
}

// Takes the code point at `pos` when `want` accepts it.
template <typename Pred>
bool take(const char* s, size_t len, size_t* pos, Pred want) {
    uint32_t c = 0;
    const size_t n = peek(s, len, *pos, &c);
    if (n == 0 || !want(c)) return false;
    *pos += n;
    return true;
}

void clear(DidezoEmojiImage* out) {
    if (out) *out = DidezoEmojiImage{0, 0, nullptr};
}

int letter_index(char ch) {
    const int up = (ch >= 'a' && ch <= 'z') ? ch - 'a' + 'A' : ch;
    return up >= 'A' && up <= 'Z' ? up - 'A' : -1;
}

bool is_png(const char* path) {
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8] = {};
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && std::memcmp(head, kSig, sizeof kSig) == 0;
}

// One output span of a box filter: source [lo, hi) of `extent`, empty when
// its start lies outside.
void box_span(int i, int out_extent, int extent, int* lo, int* hi) {
    *lo = int(int64_t(i) * extent / out_extent);
    const int end = int(int64_t(i + 1) * extent / out_extent);
    *hi = end > *lo + 1 ? end : *lo + 1;
    if (*hi > extent) *hi = extent;
}

size_t encode_utf8(uint32_t cp, char* out) {
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// The sprite code point for a run, registering (and drawing) it when new;
// 0 when the run shows as its own text.
uint32_t sprite_for(const char* run, size_t length) {
    EmojiCounters& counters = emoji_counters();
    if (counters.size <= 0) return 0;
    std::vector<EmojiSprite>& sprites = emoji_sprites();
    auto& index = emoji_sprite_index();
    std::string key(run, length);
    const auto found = index.find(key);
    if (found != index.end()) {
        const EmojiSprite& s = sprites[size_t(found->second)];
        return s.ready ? s.codepoint : 0;
    }
    if (sprites.size() >= size_t(kEmojiMaxSprites) || counters.bytes >= kEmojiMaxBytes) return 0;
    EmojiSprite s;
    s.text = key;
    s.codepoint = kEmojiCodepointBase + uint32_t(sprites.size());
    DidezoEmojiImage img{};
    if (didezo_emoji_render(run, length, counters.size, &img)) {
        const size_t bytes = size_t(img.width) * size_t(img.height) * 4;
        s.width = img.width;
        s.height = img.height;
        s.rgba.assign(img.rgba, img.rgba + bytes);
        s.ready = true;
        counters.bytes += bytes;
        font_rebuild_requested = true;
    }
    didezo_emoji_free(&img);
    index.emplace(std::move(key), int(sprites.size()));
    sprites.push_back(std::move(s));
    return sprites.back().ready ? sprites.back().codepoint : 0;
}
}  // namespace

std::vector<EmojiSprite>& emoji_sprites() {
    static std::vector<EmojiSprite> sprites;
    return sprites;
}

std::unordered_map<std::string, int>& emoji_sprite_index() {
    static std::unordered_map<std::string, int> index = [] {
        std::unordered_map<std::string, int> m;
        m.max_load_factor(1.0f);
        return m;
    }();
    return index;
}

EmojiCounters& emoji_counters() {
    static EmojiCounters counters;
    return counters;
}

void emoji_test_set_renderer(EmojiTestRenderer renderer) { s_renderer = std::move(renderer); }
void emoji_test_forget_flags() { s_sheet = FlagSheet{}; }

extern "C" {
size_t utf8_decode(const char* bytes, size_t length, uint32_t* out) {
    uint32_t dummy = 0;
    uint32_t& c = out ? *out : dummy;
    if (!bytes || length == 0) {
        c = 0;
        return 0;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    if (b[0] < 0x80) {
        c = b[0];
        return 1;
    }
    if ((b[0] & 0xE0) == 0xC0 && length >= 2 && continuation(b[1])) {
        c = (uint32_t(b[0] & 0x1F) << 6) | (b[1] & 0x3F);
        return 2;
    }
    if ((b[0] & 0xF0) == 0xE0 && length >= 3 && continuation(b[1]) && continuation(b[2])) {
        c = (uint32_t(b[0] & 0x0F) << 12) | (uint32_t(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
        return 3;
    }
    if ((b[0] & 0xF8) == 0xF0 && length >= 4 && continuation(b[1]) && continuation(b[2]) && continuation(b[3])) {
        c = (uint32_t(b[0] & 0x07) << 18) | (uint32_t(b[1] & 0x3F) << 12) | (uint32_t(b[2] & 0x3F) << 6) |
            (b[3] & 0x3F);
        return 4;
    }
    c = 0xFFFD;
    return 1;
}

int is_emoji_text_default(uint32_t c) {
    static const uint32_t kRanges[][2] = {
        {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122},
        {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA}, {0x2328, 0x2328}, {0x23CF, 0x23CF},
        {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
        {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC}, {0x2600, 0x2604}, {0x260E, 0x260E},
        {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D}, {0x2620, 0x2620}, {0x2622, 0x2623},
        {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2640, 0x2640},
        {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668},
        {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C},
        {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF}, {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
        {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9}, {0x2702, 0x2704}, {0x2708, 0x2709},
        {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716},
        {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747},
        {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x3030, 0x3030},
        {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299}, {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
        {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
    };
    if (c < 0xA9) return 0;
    for (const auto& r : kRanges)
        if (in(c, r[0], r[1])) return 1;
    return 0;
}

size_t scan_element(const char* s, size_t len) {
    uint32_t c = 0;
    const size_t n = peek(s, len, 0, &c);
    if (n == 0) return 0;
    size_t pos = n;
    if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
        take(s, len, &pos, [](uint32_t x) { return x == kFE0F; });
        return take(s, len, &pos, [](uint32_t x) { return x == kKeycap; }) ? pos : 0;
    }
    if (regional(c)) {
        take(s, len, &pos, regional);
        return pos;
    }
    if (presentation_base(c)) {
        take(s, len, &pos, [](uint32_t x) { return x == kFE0F; });
        if (!skin_tone(c)) take(s, len, &pos, skin_tone);
        size_t tags = pos;
        if (take(s, len, &tags, tag_char)) {
            while (take(s, len, &tags, tag_char)) {
            }
            // An unclosed tag sequence is no part of the element.
            if (take(s, len, &tags, [](uint32_t x) { return x == kCancelTag; })) pos = tags;
        }
        return pos;
    }
    if (is_emoji_text_default(c)) {
        if (!take(s, len, &pos, [](uint32_t x) { return x == kFE0F; })) return 0;
        take(s, len, &pos, skin_tone);
        return pos;
    }
    return 0;
}

int didezo_emoji_scan(const char* text, size_t length, size_t from, size_t* start, size_t* run_length) {
    if (!text) return 0;
    size_t pos = from, element = 0;
    while (pos < length) {
        element = scan_element(text + pos, length - pos);
        if (element) break;
        uint32_t c = 0;
        const size_t n = utf8_decode(text + pos, length - pos, &c);
        pos += n ? n : 1;
    }
    if (pos >= length || !element) return 0;
    size_t end = pos + element;
    for (;;) {
        uint32_t c = 0;
        const size_t n = peek(text, length, end, &c);
        if (n == 0 || c != kZwj) break;
        const size_t next = end + n < length ? scan_element(text + end + n, length - end - n) : 0;
        if (!next) break;
        end += n + next;
    }
    if (start) *start = pos;
    if (run_length) *run_length = end - pos;
    return 1;
}

int didezo_emoji_render(const char* sequence, size_t length, int pixel_height, DidezoEmojiImage* out) {
    clear(out);
    if (!sequence || length == 0 || pixel_height <= 0 || !out) return 0;
    char a = 0, b = 0;
    if (didezo_emoji_flags_code(sequence, length, &a, &b) && didezo_emoji_flags_has(a, b))
        return didezo_emoji_flags_render(a, b, pixel_height, out);
    if (!s_renderer) return 0;
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    if (!s_renderer(std::string(sequence, length), pixel_height, &w, &h, &rgba) || w <= 0 || h <= 0 ||
        rgba.size() < size_t(w) * size_t(h) * 4)
        return 0;
    out->rgba = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 4));
    if (!out->rgba) return 0;
    std::memcpy(out->rgba, rgba.data(), size_t(w) * size_t(h) * 4);
    out->width = w;
    out->height = h;
    return 1;
}

void didezo_emoji_free(DidezoEmojiImage* image) {
    if (!image) return;
    std::free(image->rgba);
    clear(image);
}

const char* didezo_emoji_backend_name(void) { return "none"; }
int didezo_emoji_backend_available(void) { return 0; }
const char* didezo_emoji_freetype_name(void) { return "none"; }

int didezo_emoji_render_win32(const char*, size_t, int, DidezoEmojiImage* out) {
    clear(out);
    return 0;
}

int didezo_emoji_render_freetype(const char*, size_t, int, DidezoEmojiImage* out) {
    clear(out);
    return 0;
}

int didezo_emoji_flags_load(const char* path) {
    if (!path || !*path || !is_png(path)) return 0;
    int w = 0, h = 0;
    uint8_t* px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return 0;
    if (w < 26 || h < 26 || w % 26 != 0 || h % 26 != 0) {
        launcher_image_free(px);
        return 0;
    }
    FlagSheet& s = s_sheet;
    s.rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    launcher_image_free(px);
    s.width = w;
    s.cell_w = w / 26;
    s.cell_h = h / 26;
    s.loaded = true;
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 26; ++c) {
            bool any = false;
            for (int y = 0; y < s.cell_h && !any; ++y) {
                const uint8_t* row = s.rgba.data() + (size_t(r * s.cell_h + y) * size_t(w) + size_t(c * s.cell_w)) * 4;
                for (int x = 0; x < s.cell_w && !any; ++x) any = row[x * 4 + 3] != 0;
            }
            s.present[r][c] = any;
        }
    return 1;
}

int didezo_emoji_flags_available(void) { return s_sheet.loaded ? 1 : 0; }

int didezo_emoji_flags_has(char first, char second) {
    const int a = letter_index(first), b = letter_index(second);
    if (!s_sheet.loaded || a < 0 || b < 0) return 0;
    return s_sheet.present[a][b] ? 1 : 0;
}

int didezo_emoji_flags_code(const char* bytes, size_t length, char* first, char* second) {
    if (!bytes || length != 8) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    for (int half = 0; half < 2; ++half) {
        const unsigned char* p = b + half * 4;
        if (p[0] != 0xF0 || p[1] != 0x9F || p[2] != 0x87 || p[3] < 0xA6 || p[3] > 0xBF) return 0;
    }
    if (first) *first = char('A' + (b[3] - 0xA6));
    if (second) *second = char('A' + (b[7] - 0xA6));
    return 1;
}

int didezo_emoji_flags_render(char first, char second, int pixel_height, DidezoEmojiImage* out) {
    clear(out);
    const FlagSheet& s = s_sheet;
    if (!out || !didezo_emoji_flags_has(first, second) || pixel_height <= 0) return 0;
    const int cw = s.cell_w, ch = s.cell_h, H = pixel_height;
    const int W = int(double(H) * cw / ch + 0.5);
    if (W <= 0) return 0;
    auto* px = static_cast<uint8_t*>(std::calloc(size_t(W) * size_t(H), 4));
    if (!px) return 0;
    const int ox = letter_index(second) * cw, oy = letter_index(first) * ch;
    for (int y = 0; y < H; ++y) {
        int y0 = 0, y1 = 0;
        box_span(y, H, ch, &y0, &y1);
        if (y0 >= ch) continue;
        for (int x = 0; x < W; ++x) {
            int x0 = 0, x1 = 0;
            box_span(x, W, cw, &x0, &x1);
            if (x0 >= cw) continue;
            double n = 0, A = 0, R = 0, G = 0, B = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = s.rgba.data() + (size_t(oy + sy) * size_t(s.width) + size_t(ox)) * 4;
                for (int sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = row + sx * 4;
                    const double a = p[3] / 255.0;
                    n += 1;
                    A += a;
                    R += a * p[0];
                    G += a * p[1];
                    B += a * p[2];
                }
            }
            if (n <= 0 || A <= 0) continue;
            // Colour averaged by alpha, so transparent edges do not darken it.
            uint8_t* o = px + (size_t(y) * size_t(W) + size_t(x)) * 4;
            o[0] = uint8_t(int(R / A + 0.5));
            o[1] = uint8_t(int(G / A + 0.5));
            o[2] = uint8_t(int(B / A + 0.5));
            o[3] = uint8_t(int(A / n * 255 + 0.5));
        }
    }
    out->width = W;
    out->height = H;
    out->rgba = px;
    return 1;
}
}

void emoji_display(const char* text, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    out[0] = '\0';
    if (!text) return;
    const size_t len = std::strlen(text);
    const size_t cap = out_size - 1;  // room for text; the last byte terminates
    size_t pos = 0, o = 0;
    const auto copy = [&](const char* from, size_t n) {
        if (n > cap - o) n = cap - o;
        std::memcpy(out + o, from, n);
        o += n;
    };
    while (o < cap) {
        size_t start = 0, run = 0;
        const bool found = didezo_emoji_scan(text, len, pos, &start, &run) != 0;
        copy(text + pos, (found ? start : len) - pos);
        if (!found) break;
        if (const uint32_t cp = sprite_for(text + start, run)) {
            if (o + 4 > cap) break;
            o += encode_utf8(cp, out + o);
        } else {
            copy(text + start, run);
        }
        pos = start + run;
    }
    out[o] = '\0';
}

void emoji_restore(const char* text, char* out) {
    if (!out) return;
    out[0] = '\0';
    if (!text) return;
    const std::vector<EmojiSprite>& sprites = emoji_sprites();
    const size_t cap = kEmojiRestoreSize - 1;
    size_t o = 0;
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const size_t len = std::strlen(text);
    for (size_t i = 0; i < len;) {
        const size_t left = len - i;
        size_t n = 1;
        if ((t[i] & 0xE0) == 0xC0 && left >= 2) n = 2;
        else if ((t[i] & 0xF0) == 0xE0 && left >= 3) n = 3;
        else if ((t[i] & 0xF8) == 0xF0 && left >= 4) n = 4;
        const char* piece = text + i;
        size_t piece_len = n;
        if (n == 4) {
            const uint32_t v = (uint32_t(t[i] & 0x07) << 18) | (uint32_t(t[i + 1] & 0x3F) << 12) |
                               (uint32_t(t[i + 2] & 0x3F) << 6) | (t[i + 3] & 0x3F);
            if (v >= kEmojiCodepointBase && v - kEmojiCodepointBase < sprites.size()) {
                const std::string& seq = sprites[v - kEmojiCodepointBase].text;
                piece = seq.data();
                piece_len = seq.size();
            }
        }
        if (piece_len > cap - o) break;
        std::memcpy(out + o, piece, piece_len);
        o += piece_len;
        i += n;
    }
    out[o] = '\0';
}
