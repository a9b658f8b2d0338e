// Text written into a caller's buffer: the whole length is counted, what does
// not fit is cut, and the buffer stays NUL-terminated. A null buffer only
// counts.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

struct MeasureSink {
    char* out = nullptr;
    size_t cap = 0;  // buffer size; 0 without a buffer
    size_t len = 0;  // length of the whole text so far

    MeasureSink(char* buffer, size_t size) : out(size ? buffer : nullptr), cap(buffer ? size : 0) {
        if (out) out[0] = 0;
    }

    // Bytes actually in the buffer (without the terminator).
    size_t written() const { return cap == 0 ? 0 : (len < cap ? len : cap - 1); }

    __attribute__((format(printf, 2, 3))) void put(const char* format, ...) {
        va_list ap;
        va_start(ap, format);
        va_list copy;
        va_copy(copy, ap);
        const int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            if (out && len + 1 < cap) std::vsnprintf(out + len, cap - len, format, ap);
            len += size_t(n);
        }
        va_end(ap);
    }

    void raw(const char* text, size_t n) {
        if (out && len + 1 < cap) {
            const size_t room = cap - 1 - len;
            const size_t k = n < room ? n : room;
            std::memcpy(out + len, text, k);
            out[len + k] = 0;
        }
        len += n;
    }
    void raw(const char* text) { raw(text, std::strlen(text)); }
};
