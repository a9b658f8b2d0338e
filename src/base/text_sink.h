// Formatted text into a caller's fixed buffer: output past the end is cut,
// the text always stays NUL-terminated, and len never exceeds size - 1.
#pragma once
#include <cstddef>
#include <cstdio>

struct TextSink {
    char* buffer;
    size_t size;  // at least 1
    size_t len = 0;

    template <typename... Args>
    void put(const char* format, Args... args) {
        if (len >= size) return;
        const int n = std::snprintf(buffer + len, size - len, format, args...);
        if (n < 0) return;
        len = len + size_t(n) >= size ? size - 1 : len + size_t(n);
    }
};
