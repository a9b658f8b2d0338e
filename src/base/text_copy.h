// Copies of text into fixed character fields, the one rule every area
// uses: cut to the field, always terminated. Any thread.
#pragma once
#include <cstddef>
#include <string_view>

// Copies `text` into `out` (`size` bytes), cut to fit and terminated; null
// text copies as empty. Returns the length copied. Nothing when `size` is 0.
std::size_t base_copy_text(char* out, std::size_t size, const char* text);
std::size_t base_copy_text(char* out, std::size_t size, std::string_view text);
template <std::size_t N>
std::size_t base_copy_text(char (&out)[N], const char* text) {
    return base_copy_text(out, N, text);
}
template <std::size_t N>
std::size_t base_copy_text(char (&out)[N], std::string_view text) {
    return base_copy_text(out, N, text);
}

// Copies `text` whole or not at all: false, and `out` untouched, when it
// does not fit with its terminator or is null.
bool base_copy_text_whole(char* out, std::size_t size, const char* text);
