// Reply text built before it is sent: one-line replies and multi-line ones
// (each line() is one wire line). Appends stop once the text would pass the
// reply limit, so a closing line still fits and the JSON stays whole.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_server.h"

class ReplyText {
public:
    // Room kept for closing pieces below the server's 64 MiB reply limit.
    static constexpr size_t kLimit = (size_t(64) << 20) - 4096;

    size_t size() const { return text_.size(); }
    bool full() const { return text_.size() >= kLimit; }
    const std::string& str() const { return text_; }

    // Appends formatted text to the current line; false (nothing added)
    // when it would pass the limit.
    bool add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char small[1024];
        va_list ap;
        va_start(ap, format);
        const int n = vsnprintf(small, sizeof small, format, ap);
        va_end(ap);
        if (n < 0) return false;
        if (text_.size() + size_t(n) > kLimit) return false;
        if (size_t(n) < sizeof small) {
            text_.append(small, size_t(n));
        } else {
            const size_t at = text_.size();
            text_.resize(at + size_t(n) + 1);
            va_start(ap, format);
            vsnprintf(&text_[at], size_t(n) + 1, format, ap);
            va_end(ap);
            text_.resize(at + size_t(n));
        }
        return true;
    }
    // Text that must close the reply: added even past the limit.
    void close(const char* text) { text_ += text; }
    // Ends the current wire line.
    void newline() { text_ += '\n'; }
    // Sends the text as the reply (the server ends it with a line feed).
    void send() const { debug_server_send_line(text_.c_str()); }

private:
    std::string text_;
};

// A path or text escaped for a JSON string: quote and backslash escaped,
// bytes below 0x20 as \u00XX; at most max_chars characters, never cutting
// an escape.
inline std::string debug_json_escape(const char* text, size_t max_chars) {
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[8];
        if (c == '"' || c == '\\') {
            piece[0] = '\\';
            piece[1] = char(c);
            piece[2] = 0;
        } else if (c < 0x20) {
            std::snprintf(piece, sizeof piece, "\\u00%02X", c);
        } else {
            piece[0] = char(c);
            piece[1] = 0;
        }
        const size_t n = std::strlen(piece);
        if (out.size() + n > max_chars) break;
        out += piece;
    }
    return out;
}
