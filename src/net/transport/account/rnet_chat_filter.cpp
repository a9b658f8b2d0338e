// Chat filter and chat reports. Words and text are compared folded (case,
// accents, look-alike digits and symbols); stretched letters and joiners
// between letters still match. The table and the line scratch are fixed
// module storage: no allocation per line.
#include "net/transport/account/rnet_chat_filter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "net/transport/account/rnet_chat_filter_internal.h"
#include "base/env_switches.h"

namespace {

constexpr int kMaxWords = 1024;
constexpr int kMaxWordLength = 32;
constexpr int kMaxLine = 1024;
constexpr size_t kMinReportBuffer = 64;
constexpr size_t kNoteMax = 500;
constexpr size_t kValueMax = 1024;
constexpr size_t kIdMax = 96;
constexpr int kReportIdsLooked = 16;
// Words this short match only with their letters together: joiners between
// them would find them inside ordinary phrases.
constexpr int kJoinerMinLength = 4;

struct Word {
    uint32_t letters[kMaxWordLength];
    int length;
    bool inside_words;
};

Word s_words[kMaxWords];
int s_word_count = 0;
// The words' indexes ordered by first letter, so a position tries only its own.
uint16_t s_by_first[kMaxWords];
bool s_loaded = false;
bool s_disabled = false;

uint32_t s_typed[kMaxLine];
uint32_t s_folded[kMaxLine];

// U+00C0..U+00FF without diacritics; '?' stays as it is.
constexpr char kLatin1[] =
    "aaaaaaaceeeeiiiidnooooo?ouuuuyts"
    "aaaaaaaceeeeiiiidnooooo?ouuuuyty";
// U+0100..U+017F, each letter's base letter.
constexpr char kLatinExtA[] =
    "aaaaaa" "cccccccc" "dddd" "eeeeeeeeee" "gggggggg" "hhhh" "iiiiiiiiii" "jjjj" "kkk" "llllllllll"
    "nnnnnnnnn" "oooooooo" "rrrrrr" "ssssssss" "tttttt" "uuuuuuuuuuuu" "ww" "yyy" "zzzzzz" "s";
static_assert(sizeof kLatin1 == 65 && sizeof kLatinExtA == 129, "folding tables cover their blocks");

uint32_t fold_ascii(uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    switch (c) {
    case '!':
    case '1': return 'i';
    case '$':
    case '5': return 's';
    case '+':
    case '7': return 't';
    case '0': return 'o';
    case '3': return 'e';
    case '4':
    case '@': return 'a';
    case '|': return 'l';
    default: return c;
    }
}

uint32_t fold(uint32_t c) {
    if (c < 0x80) return fold_ascii(c);
    if (c >= 0xC0 && c <= 0xFF) return kLatin1[c - 0xC0] == '?' ? c : uint32_t(kLatin1[c - 0xC0]);
    if (c >= 0x100 && c <= 0x17F) return uint32_t(kLatinExtA[c - 0x100]);
    if (c >= 0xFF01 && c <= 0xFF5E) return fold_ascii(c - 0xFEE0);
    if (c >= 0x391 && c <= 0x3A9) return c + 0x20;
    switch (c) {
    case 0x386:
    case 0x3AC: return 0x3B1;
    case 0x388:
    case 0x3AD: return 0x3B5;
    case 0x389:
    case 0x3AE: return 0x3B7;
    case 0x38A:
    case 0x3AF: return 0x3B9;
    case 0x38C:
    case 0x3CC: return 0x3BF;
    case 0x38E:
    case 0x3CD: return 0x3C5;
    case 0x38F:
    case 0x3CE: return 0x3C9;
    case 0x3C2: return 0x3C3;
    case 0x401:
    case 0x451: return 0x435;
    case 0x404: return 0x454;
    case 0x406: return 0x456;
    case 0x407: return 0x457;
    case 0x490: return 0x491;
    case 0x20AC: return 'e';
    default: break;
    }
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

bool is_boundary(uint32_t c) {
    if (c < 0x80) return !(c >= 'a' && c <= 'z');
    return c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF || (c >= 0x2000 && c <= 0x206F) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF0F);
}

bool is_joiner(uint32_t c) {
    return c == ' ' || c == '\'' || c == '*' || c == ',' || c == '-' || c == '.' || c == '_' || c == 0x2019 ||
           c == 0xA0;
}

// The code point of the valid sequence at p and its length; 0 length for an
// invalid one (a NUL-terminated text is never read past its end).
size_t decode(const unsigned char* p, uint32_t* out) {
    if (p[0] < 0x80) {
        *out = p[0];
        return 1;
    }
    const size_t n = base_utf8_length(p);
    if (n == 0) return 0;
    uint32_t c = p[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < n; i++) c = c << 6 | (p[i] & 0x3F);
    *out = c;
    return n;
}

size_t encode(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | c >> 6);
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | c >> 12);
        out[1] = char(0x80 | (c >> 6 & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | c >> 18);
    out[1] = char(0x80 | (c >> 12 & 0x3F));
    out[2] = char(0x80 | (c >> 6 & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

void load_words(const char* list) {
    s_disabled = !base_env_on("RNET_CHAT_FILTER", true);
    s_word_count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(list);
    while (*p && s_word_count < kMaxWords) {
        const unsigned char* end = p;
        while (*end && *end != '\n') end++;
        Word& w = s_words[s_word_count];
        w.length = 0;
        w.inside_words = *p == '~';
        if (w.inside_words) p++;
        while (p < end) {
            // A lead byte whose sequence runs past the line is as invalid as
            // a stray continuation byte: skipped.
            uint32_t c = 0;
            size_t n = *p < 0x80 ? 1 : base_utf8_length(p);
            if (n == 0 || p + n > end) {
                p++;
                continue;
            }
            decode(p, &c);
            p += n;
            if (c == '\r' || c == ' ') continue;
            if (w.length < kMaxWordLength) w.letters[w.length++] = fold(c);
        }
        if (w.length > 0) s_word_count++;
        p = *end ? end + 1 : end;
    }
    for (int i = 0; i < s_word_count; i++) s_by_first[i] = uint16_t(i);
    std::stable_sort(s_by_first, s_by_first + s_word_count,
                     [](uint16_t a, uint16_t b) { return s_words[a].letters[0] < s_words[b].letters[0]; });
    s_loaded = true;
}

void ensure_loaded() {
    if (!s_loaded) load_words(kRnetChatWordList);
}

// The end of the word's match at d in a line of n code points, or -1.
int match_word(const Word& w, int d, int n) {
    if (!w.inside_words && d > 0 && !is_boundary(s_typed[d - 1])) return -1;
    int pos = d;
    for (int i = 0; i < w.length; i++) {
        if (i > 0 && w.length >= kJoinerMinLength) {
            while (pos < n && is_joiner(s_folded[pos])) pos++;
            if (pos >= n) return -1;
        }
        if (pos >= n || s_folded[pos] != w.letters[i]) return -1;
        pos++;
        const bool last = i + 1 == w.length;
        if (last || w.letters[i + 1] != w.letters[i])
            while (pos < n && s_folded[pos] == w.letters[i]) pos++;
    }
    if (!w.inside_words && pos < n && !is_boundary(s_typed[pos])) return -1;
    return pos;
}

// The largest end of any word matching at d, or -1.
int longest_match(int d, int n) {
    const uint32_t first = s_folded[d];
    const uint16_t* begin = std::lower_bound(s_by_first, s_by_first + s_word_count, first,
                                             [](uint16_t i, uint32_t c) { return s_words[i].letters[0] < c; });
    int best = -1;
    for (const uint16_t* it = begin; it < s_by_first + s_word_count && s_words[*it].letters[0] == first; ++it)
        best = std::max(best, match_word(s_words[*it], d, n));
    return best;
}

// JSON string escaping into out (size bytes with the NUL); a multi-byte
// character is one piece, so a cut never splits it. The length written.
size_t json_escape(const char* text, size_t length, char* out, size_t size) {
    size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const unsigned char c = p[i];
        char piece[8];
        size_t pn = 0, used = 1;
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = char(c);
            pn = 2;
        } else if (c == '\n' || c == '\r' || c == '\t') {
            piece[0] = '\\';
            piece[1] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
            pn = 2;
        } else if (c < 0x20) {
            pn = size_t(std::snprintf(piece, sizeof piece, "\\u%04x", c));
        } else if (c >= 0x80) {
            const size_t seq = base_utf8_length(p + i);
            used = seq && i + seq <= length ? seq : 1;
            std::memcpy(piece, p + i, used);
            pn = used;
        } else {
            piece[0] = char(c);
            pn = 1;
        }
        if (n + pn + 1 > size) break;
        std::memcpy(out + n, piece, pn);
        n += pn;
        i += used;
    }
    if (size) out[n] = 0;
    return n;
}

// Bytes of text up to limit, not cutting a multi-byte character.
size_t cut_length(const char* text, size_t limit) {
    const size_t length = std::strlen(text);
    if (length <= limit) return length;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    return n;
}

struct Writer {
    char* buffer;
    size_t size;
    size_t length = 0;
    bool fits = true;

    void add(const char* text) {
        const size_t n = std::strlen(text);
        if (!fits || length + n + 1 > size) {
            fits = false;
            return;
        }
        std::memcpy(buffer + length, text, n + 1);
        length += n;
    }
};

// One "key":"value", member with the value escaped.
void append_str(Writer& w, const char* key, const char* value, size_t value_limit = SIZE_MAX) {
    char escaped[kValueMax];
    const char* v = value ? value : "";
    json_escape(v, cut_length(v, value_limit), escaped, sizeof escaped);
    w.add("\"");
    w.add(key);
    w.add("\":\"");
    w.add(escaped);
    w.add("\",");
}

}  // namespace

int rnet_chat_filter_apply(char* text, size_t capacity) {
    ensure_loaded();
    if (s_disabled || s_word_count == 0 || !text || capacity == 0) return 0;
    const size_t bytes = strnlen(text, capacity);
    if (bytes == 0 || bytes == capacity) return 0;

    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        uint32_t c = 0;
        const size_t used = decode(p, &c);
        if (used == 0 || n == kMaxLine) return 0;
        s_typed[n] = c;
        s_folded[n] = fold(c);
        n++;
        p += used;
    }

    int spans = 0;
    for (int d = 0; d < n;) {
        const int r = is_boundary(s_folded[d]) ? -1 : longest_match(d, n);
        if (r < 0) {
            d++;
            continue;
        }
        for (int i = d; i < r; i++) s_typed[i] = '*';
        spans++;
        d = r;
    }
    if (spans == 0) return 0;

    size_t out = 0;
    for (int i = 0; i < n; i++) {
        char bytes_of[4];
        const size_t len = encode(s_typed[i], bytes_of);
        if (out + len + 1 > capacity) break;
        std::memcpy(text + out, bytes_of, len);
        out += len;
    }
    text[out] = 0;
    return spans;
}

int rnet_chat_filter_copy(const char* source, char* destination, size_t size) {
    if (!destination || size == 0) return 0;
    destination[0] = 0;
    if (!source) return 0;
    const size_t n = cut_length(source, size - 1);
    std::memcpy(destination, source, n);
    destination[n] = 0;
    return rnet_chat_filter_apply(destination, size);
}

int rnet_chat_filter_enabled() {
    ensure_loaded();
    return !s_disabled && s_word_count > 0 ? 1 : 0;
}

int rnet_chat_filter_word_count() {
    ensure_loaded();
    return s_word_count;
}

void rnet_chat_filter_load_list_for_test(const char* list) { load_words(list ? list : kRnetChatWordList); }

int rnet_chat_report_build(char* buffer, size_t size, const char* const* message_ids, int id_count,
                           const char* reason, const char* note, const rnet_chat_report_context* context) {
    if (!buffer || size < kMinReportBuffer || !message_ids || id_count <= 0) return 0;
    const rnet_chat_report_context none{};
    const rnet_chat_report_context& c = context ? *context : none;
    Writer w{buffer, size};
    buffer[0] = 0;
    w.add("{\"op\":\"chat_report\",\"v\":1,");
    append_str(w, "reason", reason && reason[0] ? reason : "other");
    append_str(w, "note", note, kNoteMax);
    append_str(w, "game", c.game);
    append_str(w, "game_version", c.game_version);
    append_str(w, "platform", c.platform);
    append_str(w, "server", c.server);
    append_str(w, "lobby", c.lobby);
    append_str(w, "scope", c.scope);
    w.add("\"mids\":[");
    int written = 0;
    for (int i = 0; i < id_count && i < kReportIdsLooked; i++) {
        const char* id = message_ids[i];
        if (!id || !id[0]) continue;
        char escaped[kIdMax];
        json_escape(id, std::strlen(id), escaped, sizeof escaped);
        if (written++) w.add(",");
        w.add("\"");
        w.add(escaped);
        w.add("\"");
    }
    w.add("]}");
    if (written == 0 || !w.fits) return 0;
    return int(w.length);
}
