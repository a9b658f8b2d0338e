#include "base/text_copy.h"

#include <cstring>

std::size_t base_copy_text(char* out, std::size_t size, std::string_view text) {
    if (!out || size == 0) return 0;
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // memmove: a caller may copy a field onto itself, cut.
    if (n) std::memmove(out, text.data(), n);
    out[n] = '\0';
    return n;
}

std::size_t base_copy_text(char* out, std::size_t size, const char* text) {
    if (!out || size == 0) return 0;
    return base_copy_text(out, size, std::string_view(text ? text : "", text ? strnlen(text, size - 1) : 0));
}

bool base_copy_text_whole(char* out, std::size_t size, const char* text) {
    if (!out || !text) return false;
    const std::size_t n = std::strlen(text);
    if (n >= size) return false;
    std::memcpy(out, text, n + 1);
    return true;
}
