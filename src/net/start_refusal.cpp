// The start-refusal record, its folder stripper and its JSON forms; see
// start_refusal.h.
#include "net/start_refusal.h"

#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace {

char s_kind[kStartRefusalKindSize];
char s_title[kStartRefusalTitleSize];
char s_message[kStartRefusalMessageSize];
char s_note_bios[kLauncherNoteSize];
char s_note_disc[kLauncherNoteSize];
char s_disc_warning[kDiscWarningSize];

// The JSON forms start only with room for their shortest object.
constexpr std::size_t kJsonObjectMin = 10;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_letter(c) || (c >= '0' && c <= '9'); }
bool is_sep(char c) { return c == '/' || c == '\\'; }

bool slash_after(const char* line, std::size_t from, std::size_t len) {
    for (std::size_t k = from; k < len; k++)
        if (line[k] == '/') return true;
    return false;
}

// Where the first path of a line starts, or -1.
long path_start(const char* l, std::size_t len) {
    if (len >= 3 && is_letter(l[0]) && l[1] == ':' && is_sep(l[2])) return 0;
    if (len >= 2 && l[0] == '\\' && l[1] == '\\') return 0;
    if (len >= 2 && l[0] == '/' && l[1] != ' ' && l[1] != '/' && slash_after(l, 2, len)) return 0;
    for (std::size_t i = 0; i < len; i++) {
        if (i + 3 < len && is_letter(l[i + 1]) && l[i + 2] == ':' && is_sep(l[i + 3]) && !is_alnum(l[i]))
            return long(i + 1);
        if (i + 2 < len && l[i + 1] == '\\' && l[i + 2] == '\\' && l[i] != '\\') return long(i + 1);
        const bool opener = l[i] == ' ' || l[i] == '\t' || l[i] == '"' || l[i] == '\'' || l[i] == '(' || l[i] == '=';
        if (opener && i + 2 < len && l[i + 1] == '/' && l[i + 2] != ' ' && l[i + 2] != '/' && slash_after(l, i + 3, len))
            return long(i + 1);
    }
    return -1;
}

std::size_t write_null(char* buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    if (size <= 4) {
        buf[0] = 0;
        return 0;
    }
    std::memcpy(buf, "null", 5);
    return 4;
}

bool room_for(std::size_t size, std::size_t pos, std::size_t n) { return pos + n + 1 <= size; }

}  // namespace

void psx_start_refusal_without_folders(char* out, std::size_t capacity, const char* in) {
    if (!out || capacity == 0) return;
    const char* p = in ? in : "";
    std::size_t o = 0;
    auto copy = [&](const char* from, std::size_t n) {
        for (std::size_t k = 0; k < n && o + 1 < capacity; k++) out[o++] = from[k];
    };
    while (*p && o + 1 < capacity) {
        const char* nl = std::strchr(p, '\n');
        const std::size_t len = nl ? std::size_t(nl - p) : std::strlen(p);
        const long start = path_start(p, len);
        if (start < 0) {
            copy(p, len);
        } else {
            copy(p, std::size_t(start));
            std::size_t last = std::size_t(start);
            for (std::size_t k = std::size_t(start); k < len; k++)
                if (is_sep(p[k])) last = k;
            copy(p + last + 1, len - last - 1);
        }
        if (!nl) break;
        copy("\n", 1);
        p = nl + 1;
    }
    out[o] = 0;
}

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
    if (!kind || !*kind || s_kind[0]) return;
    std::snprintf(s_kind, sizeof s_kind, "%s", kind);
    psx_start_refusal_without_folders(s_title, sizeof s_title, title);
    psx_start_refusal_without_folders(s_message, sizeof s_message, message);
}

const char* psx_start_refusal_kind() { return s_kind[0] ? s_kind : nullptr; }
const char* psx_start_refusal_title() { return s_kind[0] ? s_title : nullptr; }
const char* psx_start_refusal_message() { return s_kind[0] ? s_message : nullptr; }

void psx_start_refusal_reset() {
    s_kind[0] = s_title[0] = s_message[0] = 0;
    s_note_bios[0] = s_note_disc[0] = 0;
}

void psx_start_note_launcher(const char* which, const char* text) {
    if (!which) return;
    if (std::strcmp(which, "bios") == 0)
        psx_start_refusal_without_folders(s_note_bios, sizeof s_note_bios, text);
    else if (std::strcmp(which, "disc") == 0)
        psx_start_refusal_without_folders(s_note_disc, sizeof s_note_disc, text);
}

std::string psx_start_launcher_note(const char* which) {
    if (which && std::strcmp(which, "bios") == 0) return s_note_bios;
    if (which && std::strcmp(which, "disc") == 0) return s_note_disc;
    return std::string();
}

void psx_disc_warning_set(const char* text) {
    psx_start_refusal_without_folders(s_disc_warning, sizeof s_disc_warning, text);
}
const char* psx_disc_warning() { return s_disc_warning; }

int put_text(char* buf, std::size_t size, std::size_t* pos, const char* text) {
    if (!buf || !pos || size == 0) return 0;
    const std::size_t n = text ? std::strlen(text) : 0;
    if (!room_for(size, *pos, n)) return 0;
    std::memcpy(buf + *pos, text, n);
    *pos += n;
    buf[*pos] = 0;
    return 1;
}

int put_json_string(char* buf, std::size_t size, std::size_t* pos, const char* text) {
    if (!buf || !pos || size == 0) return 0;
    auto piece = [&](const char* s, std::size_t n) {
        if (!room_for(size, *pos, n)) return false;
        std::memcpy(buf + *pos, s, n);
        *pos += n;
        buf[*pos] = 0;
        return true;
    };
    if (!piece("\"", 1)) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p) {
        const unsigned char c = *p;
        bool ok = true;
        std::size_t step = 1;
        if (c == '\n') {
            ok = piece("\\n", 2);
        } else if (c == '"' || c == '\\') {
            const char esc[2] = {'\\', char(c)};
            ok = piece(esc, 2);
        } else if (c == '\r') {
        } else if (c <= 32) {
            ok = piece(" ", 1);
        } else if (c < 0x80) {
            ok = piece(reinterpret_cast<const char*>(p), 1);
        } else if (const std::size_t n = base_utf8_length(p)) {
            ok = piece(reinterpret_cast<const char*>(p), n);
            step = n;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            ok = piece(esc, 6);
        }
        if (!ok) return 0;
        p += step;
    }
    return piece("\"", 1) ? 1 : 0;
}

std::size_t psx_start_refusal_json(char* buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    if (!s_kind[0] || size < kJsonObjectMin) return write_null(buf, size);
    std::size_t pos = 0;
    buf[0] = 0;
    const bool ok = put_text(buf, size, &pos, "{\"kind\": ") && put_json_string(buf, size, &pos, s_kind) &&
                    put_text(buf, size, &pos, ", \"title\": ") && put_json_string(buf, size, &pos, s_title) &&
                    put_text(buf, size, &pos, ", \"message\": ") && put_json_string(buf, size, &pos, s_message) &&
                    put_text(buf, size, &pos, "}");
    return ok ? pos : write_null(buf, size);
}

std::size_t psx_start_launcher_status_json(char* buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    if ((!s_note_bios[0] && !s_note_disc[0]) || size < kJsonObjectMin) return write_null(buf, size);
    std::size_t pos = 0;
    buf[0] = 0;
    const bool ok = put_text(buf, size, &pos, "{\"bios\": ") && put_json_string(buf, size, &pos, s_note_bios) &&
                    put_text(buf, size, &pos, ", \"disc\": ") && put_json_string(buf, size, &pos, s_note_disc) &&
                    put_text(buf, size, &pos, "}");
    return ok ? pos : write_null(buf, size);
}

std::size_t psx_disc_warning_json(char* buf, std::size_t size) {
    if (!buf || size == 0) return 0;
    if (!s_disc_warning[0]) return write_null(buf, size);
    std::size_t pos = 0;
    buf[0] = 0;
    return put_json_string(buf, size, &pos, s_disc_warning) ? pos : write_null(buf, size);
}
