// UTF-8 sequences as the text readers and writers check them.
#pragma once
#include <cstddef>

// The length (2 to 4) of the valid multi-byte UTF-8 sequence at `p`, or 0 for
// an ASCII byte, a stray or overlong lead, a surrogate or a code point past
// U+10FFFF. Reads past p[0] only while the bytes read so far are valid, so a
// NUL-terminated text is never read beyond its end.
inline std::size_t base_utf8_length(const unsigned char* p) {
    auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(p[1]) || (c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return 0;
        return cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(p[1]) || (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return 0;
        return cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}
