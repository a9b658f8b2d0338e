// Game option fields: up to 32 guest RAM fields whose values are loaded from
// the options file at start-up, offered to the game's initialising store and
// written back at exit. Emulation thread, then the exit handler; no locking.
#include "exec/abi/psx_game_options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/overlay_autocompile.h"
#include "base/text_copy.h"

namespace {

struct GameOptionField {
    char name[32];
    uint32_t addr;
    uint8_t size;
    int32_t min;
    int32_t max;
    uint32_t loaded;
    uint8_t valid;
};

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr int kFormatVersion = 1;
// Lines are read in pieces of at most this many bytes; a longer line reads as
// several.
constexpr int kLinePiece = 255;
constexpr char kHeaderLine[] = "# Persistent game options (issue #5). Written by the runtime on exit.";

GameOptionField s_fields[PSX_GAME_OPTION_CAP];
char s_path[1024];
int s_count = 0;
int s_have_file = 0;
int s_fopen = 0;
int s_matched = 0;
int s_rejected = 0;
int s_version_rejected = 0;

// The field's value in guest RAM now, least significant byte first; 0 while
// there is no RAM.
uint32_t current_value(const GameOptionField& f) {
    if (!memory_get_ram_ptr()) return 0;
    uint32_t v = 0;
    for (uint32_t i = 0; i < f.size; ++i) v |= uint32_t(psx_read_byte(f.addr + i)) << (8 * i);
    return v;
}

// Reads the value after "=": automatic base, leading blanks and a sign
// allowed, anything after the number ignored. False when no number is there.
bool parse_value(const char* text, long long& value) {
    char* end = nullptr;
    value = std::strtoll(text, &end, 0);
    return end != text;
}

void load_file() {
    FILE* f = std::fopen(s_path, "r");
    if (!f) return;
    s_fopen = 1;
    int accepted = 0;
    char line[kLinePiece + 1];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r') continue;
        char* eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        long long value = 0;
        if (!parse_value(eq + 1, value)) continue;
        if (std::strcmp(line, "format_version") == 0) {
            if (value >= 2) {
                s_version_rejected = 1;
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < s_count; ++i) {
            GameOptionField& field = s_fields[i];
            if (std::strcmp(line, field.name) != 0) continue;
            if (value >= field.min && value <= field.max) {
                field.loaded = uint32_t(value);
                field.valid = 1;
                ++accepted;
            } else {
                ++s_rejected;
            }
            break;
        }
    }
    std::fclose(f);
    s_matched = accepted;
    s_have_file = accepted >= 1 ? 1 : 0;
}

template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char piece[512];
    const int n = std::snprintf(piece, sizeof piece, format, args...);
    if (n > 0) out.append(piece, size_t(n) < sizeof piece ? size_t(n) : sizeof piece - 1);
}

}  // namespace

extern "C" {

void game_options_configure(const char* path, const uint32_t* addresses, const uint8_t* sizes,
                            const char* const* names, const int32_t* minimums, const int32_t* maximums,
                            int count) {
    s_count = 0;
    if (!path || count <= 0 || !addresses) return;
    base_copy_text(s_path, sizeof s_path, path);
    const int n = count < PSX_GAME_OPTION_CAP ? count : PSX_GAME_OPTION_CAP;
    for (int i = 0; i < n; ++i) {
        GameOptionField& f = s_fields[i];
        f = GameOptionField{};
        f.addr = addresses[i];
        f.size = sizes && sizes[i] == 2 ? 2 : 1;
        base_copy_text(f.name, sizeof f.name, names && names[i] ? names[i] : "f");
        f.min = minimums ? minimums[i] : INT32_MIN;
        f.max = maximums ? maximums[i] : INT32_MAX;
    }
    s_count = n;
    s_have_file = s_fopen = s_matched = s_rejected = s_version_rejected = 0;
    load_file();
}

uint32_t psx_game_option_store(uint32_t address, uint32_t value) {
    if (s_have_file != 1) return value;
    const uint32_t a = address & kPhysMask;
    for (int i = 0; i < s_count; ++i) {
        if ((s_fields[i].addr & kPhysMask) != a) continue;
        return s_fields[i].valid ? s_fields[i].loaded : value;
    }
    return value;
}

void game_options_save_now(void) {
    if (s_count == 0 || !memory_get_ram_ptr()) return;
    uint32_t values[PSX_GAME_OPTION_CAP];
    bool any = false;
    for (int i = 0; i < s_count; ++i) {
        values[i] = current_value(s_fields[i]);
        any = any || values[i] != 0;
    }
    // A run in which every field stayed 0 and no file was loaded leaves no
    // file behind.
    if (!any && s_have_file != 1) return;
    std::string text = std::string(kHeaderLine) + "\n";
    appendf(text, "format_version=%d\n", kFormatVersion);
    for (int i = 0; i < s_count; ++i) appendf(text, "%s=%u\n", s_fields[i].name, values[i]);
    // Written under a temporary name, so a failed write keeps the old file.
    base_write_file_atomic(s_path, text);
}

int game_options_debug_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (size < 3) return 0;
    char slashed[sizeof s_path];
    std::memcpy(slashed, s_path, sizeof s_path);
    for (char* p = slashed; *p; ++p)
        if (*p == '\\') *p = '/';
    const char* const head_format =
        "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
        "\"format_version\":%d,\"path\":\"%s\",\"fields\":[";
    std::string out;
    out.reserve(size);
    appendf(out, head_format, s_count, s_have_file, s_fopen, s_matched, s_rejected, s_version_rejected,
            kFormatVersion, "");
    // The path gets what room the buffer leaves beside the head and "]}"; the
    // escaping never splits one character's escape.
    const size_t fixed = out.size() + 2;
    const size_t room = size - 1 > fixed ? size - 1 - fixed : 0;
    char escaped[sizeof s_path * 6 + 9];
    json_escape_into(escaped, room + 1 < sizeof escaped ? room + 1 : sizeof escaped, slashed, std::strlen(slashed));
    out.insert(out.size() - std::strlen("\",\"fields\":["), escaped);
    if (out.size() + 2 > size - 1) {
        base_copy_text(buffer, size, "{}");
        return int(std::strlen(buffer));
    }
    for (int i = 0; i < s_count; ++i) {
        const GameOptionField& f = s_fields[i];
        char name[sizeof f.name * 6 + 9];
        json_escape_into(name, sizeof name, f.name, std::strlen(f.name));
        std::string field;
        appendf(field, "%s{\"name\":\"%s\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,"
                       "\"valid\":%d,\"cur\":%u}",
                i ? "," : "", name, f.addr, int(f.size), f.min, f.max, f.loaded, int(f.valid), current_value(f));
        // Fields stop where the next one and the closing "]}" would not fit.
        if (out.size() + field.size() + 2 > size - 1) break;
        out += field;
    }
    out += "]}";
    std::memcpy(buffer, out.data(), out.size());
    buffer[out.size()] = '\0';
    return int(out.size());
}

int game_options_count(void) { return s_count; }

const char* game_options_file(void) { return s_path; }

}  // extern "C"
