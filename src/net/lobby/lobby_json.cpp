// The lobby's JSON escaping and key readers; see lobby_json.h.
#include "net/lobby/lobby_json.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

namespace psx_lobby_json {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
const char* skip_blanks(const char* p) {
    while (*p && blank(*p)) p++;
    return p;
}

// Just past the string that opens at `p` (a quotation mark), or at the end
// of the text when it never closes.
const char* skip_string(const char* p) {
    p++;
    while (*p && *p != '"') p += (*p == '\\' && p[1]) ? 2 : 1;
    return *p ? p + 1 : p;
}

}  // namespace

std::size_t escape(const char* in, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (size < 2 || !in) return 0;
    const std::size_t max = size - 2;
    std::size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    while (*p) {
        const unsigned char c = *p;
        char piece[4];
        std::size_t len = 1, step = 1;
        if (c == '"' || c == '\\') {
            piece[0] = '\\', piece[1] = char(c), len = 2;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            piece[0] = '\\', piece[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r', len = 2;
        } else if (c < 0x20) {
            p++;
            continue;
        } else if (c < 0x80) {
            piece[0] = char(c);
        } else if (const std::size_t u = base_utf8_length(p)) {
            std::memcpy(piece, p, u);
            len = step = u;
        } else {
            // A text frame must be UTF-8; a byte that is not becomes "?".
            piece[0] = '?';
        }
        if (n + len > max) break;
        std::memcpy(out + n, piece, len);
        n += len;
        p += step;
    }
    out[n] = 0;
    return n;
}

const char* find_value(const char* text, const char* key) {
    if (!text || !key) return nullptr;
    const std::size_t klen = std::strlen(key);
    const char* p = text;
    while (*p) {
        if (*p != '"') {
            p++;
            continue;
        }
        const char* end = skip_string(p);
        const bool same = std::size_t(end - p) == klen + 2 && std::memcmp(p + 1, key, klen) == 0 && end[-1] == '"';
        if (same) {
            const char* after = skip_blanks(end);
            if (*after == ':') return after + 1;
        }
        p = end;
    }
    return nullptr;
}

bool json_get_str(const char* text, const char* key, char* out, std::size_t size) {
    if (!out || size == 0) return false;
    const char* v = find_value(text, key);
    if (!v) {
        out[0] = 0;
        return false;
    }
    v = skip_blanks(v);
    if (*v != '"') return false;
    v++;
    std::size_t n = 0;
    while (*v && *v != '"' && n + 1 < size) {
        char c = *v++;
        if (c == '\\' && *v) {
            const char e = *v++;
            c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        out[n++] = c;
    }
    out[n] = 0;
    return true;
}

int json_get_int(const char* text, const char* key, int def) {
    const char* v = find_value(text, key);
    if (!v) return def;
    const long long x = std::strtoll(v, nullptr, 10);
    if (x > INT_MAX) return INT_MAX;
    if (x < INT_MIN) return INT_MIN;
    return int(x);
}

int json_get_bool(const char* text, const char* key, int def) {
    const char* v = find_value(text, key);
    if (!v) return def;
    v = skip_blanks(v);
    if (std::strncmp(v, "true", 4) == 0) return 1;
    if (std::strncmp(v, "false", 5) == 0) return 0;
    return def;
}

int json_extract_object(const char* text, const char* key, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    const char* v = find_value(text, key);
    if (!v) return 0;
    v = skip_blanks(v);
    if (*v != '{') return 0;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; v[i]; i++) {
        if (i + 1 >= size) return 0;
        const char c = v[i];
        if (in_string) {
            if (c == '\\' && v[i + 1]) {
                i++;
                if (i + 1 >= size) return 0;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{') depth++;
        else if (c == '}' && --depth == 0) {
            std::memcpy(out, v, i + 1);
            out[i + 1] = 0;
            return 1;
        }
    }
    return 0;
}

bool json_get_mod_str(const char* text, const char* key, char* out, std::size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    const char* v = find_value(text, key);
    if (!v) return true;
    v = skip_blanks(v);
    if (*v != '"') return false;
    v++;
    std::size_t n = 0;
    while (*v != '"') {
        unsigned char c = static_cast<unsigned char>(*v);
        if (c == 0 || c < 0x20) return false;
        if (c == '\\') {
            const char e = v[1];
            if (e == '"' || e == '\\' || e == '/') c = static_cast<unsigned char>(e);
            else if (e == 'n') c = '\n';
            else if (e == 'r') c = '\r';
            else if (e == 't') c = '\t';
            else return false;
            v++;
        }
        if (n + 1 >= size) return false;
        out[n++] = char(c);
        v++;
    }
    out[n] = 0;
    return true;
}

}  // namespace psx_lobby_json
