// The lobby's own JSON handling, internal to net: the string escaping of the
// requests it builds and the key readers of the messages it receives. No
// parser: values are found by their quoted key. Text from the server or a
// peer is untrusted; every reader is bounded by its output field.
#pragma once
#include <cstddef>
#include <cstring>

namespace psx_lobby_json {

// Escapes `in` into a field of `size` bytes: \" \\ \t \n \r, other control
// bytes dropped, UTF-8 kept whole, invalid bytes written as "?". The escaped
// form holds at most size - 2 bytes and ends before the first character that
// would not fit. Returns its length.
std::size_t escape(const char* in, char* out, std::size_t size);

// Where the value of `key` starts (just after its ":"), or null. The key is
// a quoted string outside any string value and followed by ":"; nested
// objects count, the first occurrence wins.
const char* find_value(const char* text, const char* key);

// A string value into `out` (size bytes, cut at size - 1): \n \r \t decoded,
// any other escaped character taken as it is. A missing key empties `out`;
// a value that is not a string leaves it as it was. True when read.
bool json_get_str(const char* text, const char* key, char* out, std::size_t size);
// A decimal integer (clamped to 32 bits); `def` when the key is missing.
int json_get_int(const char* text, const char* key, int def);
// true/false as 1/0; `def` for anything else.
int json_get_bool(const char* text, const char* key, int def);
// The object under `key`, braces and all, into `out`; 0 with `out` empty when
// it is missing, not an object or does not close within size - 1 bytes.
int json_extract_object(const char* text, const char* key, char* out, std::size_t size);
// The strict reader of package fields: a missing key gives ""; a present one
// must hold a closed string of plain bytes and \" \\ \/ \n \r \t that fits
// size - 1 bytes. False when it does not.
bool json_get_mod_str(const char* text, const char* key, char* out, std::size_t size);

// The largest array element `walk_object_array` hands on.
constexpr std::size_t kObjectElementMax = 1536;

// Calls `fn` with each object element of the array under `key`, copied into
// a buffer of `cap` bytes; braces inside strings do not count, so a name that
// holds one cannot reshape the array. An element that does not fit is
// skipped. Returns how the array ended: 1 at "]", 0 at the end of the text,
// -1 when `fn` asked to stop.
template <typename Fn>
int walk_object_array(const char* text, const char* key, std::size_t cap, Fn&& fn) {
    const char* p = find_value(text, key);
    if (!p) return 0;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    if (*p != '[') return 0;
    p++;
    static char elem[kObjectElementMax];
    while (*p) {
        if (*p == ']') return 1;
        if (*p != '{') {
            p++;
            continue;
        }
        int depth = 0;
        bool in_string = false;
        const char* q = p;
        for (; *q; q++) {
            if (in_string) {
                if (*q == '\\' && q[1]) q++;
                else if (*q == '"') in_string = false;
                continue;
            }
            if (*q == '"') in_string = true;
            else if (*q == '{') depth++;
            else if (*q == '}' && --depth == 0) break;
        }
        if (!*q) return 0;
        const std::size_t len = std::size_t(q - p) + 1;
        if (len < cap && len < sizeof elem) {
            std::memcpy(elem, p, len);
            elem[len] = 0;
            if (!fn(static_cast<const char*>(elem))) return -1;
        }
        p = q + 1;
    }
    return 0;
}

}  // namespace psx_lobby_json
