// The start-refusal record and the disc warning: plain process-wide texts,
// written by start-up and read by the launcher and the debug server.
#include "net/start_refusal.h"

#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

namespace {

struct Refusal {
    bool set = false;
    std::string kind, title, message;
};
Refusal g_refusal;
std::string g_disc_warning;
std::string g_note_bios, g_note_disc;

std::string* note_slot(const char* kind) {
    if (!kind) return nullptr;
    if (std::strcmp(kind, "bios") == 0) return &g_note_bios;
    if (std::strcmp(kind, "disc") == 0) return &g_note_disc;
    return nullptr;
}

// Cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool ends_token(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\''; }
bool starts_after(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("\"'(<[=,;", c) != nullptr);
}

// Length of the absolute-path prefix ("/", "\\\\", "C:\\") at i, or 0.
std::size_t path_prefix(const std::string& t, std::size_t i) {
    if (i > 0 && !starts_after(t[i - 1])) return 0;
    if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\\') return 2;
    if (t[i] == '/') return 1;
    if (std::isalpha(static_cast<unsigned char>(t[i])) && i + 2 < t.size() && t[i + 1] == ':' && is_sep(t[i + 2]))
        return 3;
    return 0;
}

}  // namespace

std::string psx_strip_path_folders(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t prefix = path_prefix(text, i);
        if (prefix == 0) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !ends_token(text[end])) ++end;
        std::size_t last = end;
        while (last > i + prefix && is_sep(text[last - 1])) --last;  // a folder path: keep its own name
        std::size_t name = last;
        while (name > i + prefix && !is_sep(text[name - 1])) --name;
        if (last > i + prefix && name > i)
            out.append(text, name, last - name);
        else
            out.append(text, i, end - i);  // a lone separator is no path
        i = end;
    }
    return out;
}

void psx_start_refusal_set(const char* kind, const char* title, const char* message) {
    if (!kind || !*kind || g_refusal.set) return;
    g_refusal.set = true;
    g_refusal.kind = cut(kind, kStartRefusalKindMax);
    g_refusal.title = cut(psx_strip_path_folders(title ? title : ""), kStartRefusalTitleMax);
    g_refusal.message = cut(psx_strip_path_folders(message ? message : ""), kStartRefusalMessageMax);
}

const char* psx_start_refusal_kind() { return g_refusal.set ? g_refusal.kind.c_str() : nullptr; }
const char* psx_start_refusal_title() { return g_refusal.set ? g_refusal.title.c_str() : nullptr; }
const char* psx_start_refusal_message() { return g_refusal.set ? g_refusal.message.c_str() : nullptr; }

bool psx_start_refusal_json(char* buf, std::size_t size) {
    std::string text = "null";
    if (g_refusal.set) {
        const nlohmann::ordered_json j = {{"kind", g_refusal.kind}, {"title", g_refusal.title}, {"message", g_refusal.message}};
        // Replace rather than throw on bytes that are not UTF-8.
        text = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
    if (!buf || size == 0) return false;
    const std::size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return n == text.size();
}

void psx_start_refusal_reset() {
    g_refusal = Refusal{};
    g_note_bios.clear();
    g_note_disc.clear();
}

void psx_start_note_launcher(const char* kind, const char* text) {
    if (std::string* slot = note_slot(kind)) *slot = cut(psx_strip_path_folders(text ? text : ""), kLauncherNoteMax);
}

std::string psx_start_launcher_note(const char* kind) {
    const std::string* slot = note_slot(kind);
    return slot ? *slot : std::string();
}

void psx_disc_warning_set(const char* text) { g_disc_warning = cut(text ? text : "", kDiscWarningMax); }
const char* psx_disc_warning() { return g_disc_warning.c_str(); }
