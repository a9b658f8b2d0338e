// The console-profile settings file: rows of config.ini mapped onto fields
// of the settings record, read when the launcher opens and written back, key
// by key, for the values the user changed.
#include "launcher/launcher_profile_settings.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "launcher/launcher_bindings.h"

namespace {

enum Kind : int32_t { kInteger, kBoolean, kText, kOutputMethod, kVSync, kDisplayAspect };

struct Row {
    const char* section;
    const char* key;
    size_t offset;
    size_t size;
    ptrdiff_t gate;  // offset of the game-info flag, -1 always
    int32_t kind;
    int32_t min, max;
};

#define KX_FIELD(f) offsetof(DidezoLauncherCSettings, f), sizeof(DidezoLauncherCSettings::f)
#define KX_ELEM(f, i) offsetof(DidezoLauncherCSettings, f) + (i) * sizeof(int32_t), sizeof(int32_t)
#define KX_GATE(f) ptrdiff_t(offsetof(DidezoLauncherCGameInfo, f))

const Row kSettings[26] = {
    {"Graphics", "WindowScale", KX_FIELD(window_scale), -1, kInteger, 1, 8},
    {"Graphics", "Fullscreen", KX_FIELD(fullscreen), -1, kInteger, 0, 2},
    {"Graphics", "IgnoreAspectRatio", KX_FIELD(ignore_aspect_ratio), -1, kBoolean, 0, 1},
    {"Graphics", "LinearFiltering", KX_FIELD(linear_filtering), -1, kBoolean, 0, 1},
    {"Graphics", "OutputMethod", KX_FIELD(output_method), -1, kOutputMethod, 0, 2},
    {"Graphics", "Shader", KX_FIELD(shader_path), KX_GATE(shader_offered), kText, 0, 0},
    {"Graphics", "DisplayAspect", KX_FIELD(aspect), KX_GATE(display_aspect_offered), kDisplayAspect, 0, 2},
    {"Graphics", "FrameBlend", KX_FIELD(frame_blend), KX_GATE(frame_blend_offered), kBoolean, 0, 1},
    {"Graphics", "VSync", KX_FIELD(vsync), KX_GATE(vsync_offered), kVSync, 1, 3},
    {"Graphics", "Renderer", KX_FIELD(renderer_id), KX_GATE(renderer_choice_offered), kText, 0, 0},
    {"Sound", "EnableAudio", KX_FIELD(audio_enabled), -1, kBoolean, 0, 1},
    {"Sound", "AudioFreq", KX_FIELD(audio_rate), -1, kInteger, 8000, 96000},
    {"Sound", "Volume", KX_FIELD(volume), -1, kInteger, 0, 100},
    {"Sound", "Msu1Enabled", KX_FIELD(msu1_enabled), KX_GATE(msu1_offered), kBoolean, 0, 1},
    {"Sound", "Msu1Dir", KX_FIELD(msu1_dir), KX_GATE(msu1_offered), kText, 0, 0},
    {"General", "SkipLauncher", KX_FIELD(skip_launcher), -1, kBoolean, 0, 1},
    {"General", "RunAhead", KX_FIELD(run_ahead), KX_GATE(run_ahead_offered), kInteger, 0, 4},
    {"Rewind", "Enabled", KX_FIELD(rewind_enabled), KX_GATE(rewind_offered), kBoolean, 0, 1},
    {"Rewind", "Depth", KX_FIELD(rewind_depth), KX_GATE(rewind_offered), kInteger, 1, 600},
    {"Rewind", "Interval", KX_FIELD(rewind_interval), KX_GATE(rewind_offered), kInteger, 1, 60},
    {"Controller", "SourceP1", KX_ELEM(input_source, 0), -1, kInteger, 0, 2},
    {"Controller", "SourceP2", KX_ELEM(input_source, 1), -1, kInteger, 0, 2},
    {"GamepadMap", "Deadzone", KX_ELEM(deadzone_pct, 0), -1, kInteger, 0, 100},
    {"GamepadMap", "DeadzoneP2", KX_ELEM(deadzone_pct, 1), -1, kInteger, 0, 100},
    {"Controller", "GuidP1", offsetof(DidezoLauncherCSettings, device_guid), 40, -1, kText, 0, 0},
    {"Controller", "GuidP2", offsetof(DidezoLauncherCSettings, device_guid) + 40, 40, -1, kText, 0, 0},
};

bool equal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool gate_passes(const Row& r, const DidezoLauncherCGameInfo* info) {
    if (r.gate < 0) return true;
    int32_t flag = 0;
    std::memcpy(&flag, reinterpret_cast<const char*>(info) + r.gate, sizeof flag);
    return flag != 0;
}

const char* file_of(const DidezoLauncherCGameInfo* info) {
    return info->config_path && *info->config_path ? info->config_path : "config.ini";
}

int32_t* int_field(DidezoLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + r.offset);
}
int32_t int_value(const DidezoLauncherCSettings* s, const Row& r) {
    int32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const char*>(s) + r.offset, sizeof v);
    return v;
}
const char* text_field(const DidezoLauncherCSettings* s, const Row& r) {
    return reinterpret_cast<const char*>(s) + r.offset;
}

// The value a word reads as, or false when it reads as nothing.
bool read_word(const Row& r, const std::string& word, int32_t* out) {
    const char* w = word.c_str();
    switch (r.kind) {
        case kBoolean:
            if (equal(w, "true") || equal(w, "1")) return *out = 1, true;
            if (equal(w, "false") || equal(w, "0")) return *out = 0, true;
            return false;
        case kOutputMethod:
            if (equal(w, "SDL")) return *out = 0, true;
            if (equal(w, "SDL-Software")) return *out = 1, true;
            if (equal(w, "OpenGL")) return *out = 2, true;
            return false;
        case kVSync:
            if (equal(w, "1") || equal(w, "true")) return *out = 1, true;
            if (equal(w, "0") || equal(w, "false")) return *out = 2, true;
            if (equal(w, "adaptive")) return *out = 3, true;
            return false;
        case kDisplayAspect:
            if (equal(w, "4:3") || equal(w, "CRT") || equal(w, "0")) return *out = 0, true;
            if (equal(w, "8:7") || equal(w, "SquarePixels") || equal(w, "1")) return *out = 1, true;
            if (equal(w, "1:1") || equal(w, "SquareFrame") || equal(w, "2")) return *out = 2, true;
            return false;
        default: {
            if (word.empty()) return false;
            errno = 0;
            char* end = nullptr;
            const long v = std::strtol(w, &end, 10);
            if (*end != '\0' || errno == ERANGE || v < r.min || v > r.max) return false;
            *out = int32_t(v);
            return true;
        }
    }
}

std::string write_word(const Row& r, int32_t v) {
    static const char* const kMethods[3] = {"SDL", "SDL-Software", "OpenGL"};
    static const char* const kAspects[3] = {"4:3", "8:7", "1:1"};
    switch (r.kind) {
        case kOutputMethod: return kMethods[v];
        case kVSync: return v == 1 ? "1" : v == 2 ? "0" : "adaptive";
        case kDisplayAspect: return kAspects[v];
        default: return std::to_string(v);
    }
}

bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

int launcher_settings_supported(const DidezoLauncherCGameInfo* info) {
    return info && info->platform_name && equal(info->platform_name, "SUPER NINTENDO") ? 1 : 0;
}

int launcher_settings_load(DidezoLauncherCSettings* settings, const DidezoLauncherCGameInfo* info) {
    if (!settings || !launcher_settings_supported(info)) return 0;
    std::ifstream in(file_of(info), std::ios::binary);
    if (!in) return 0;
    std::string section, raw;
    int read = 0;
    while (std::getline(in, raw)) {
        if (raw.size() > 2047) continue;  // an over-long line is skipped whole
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            if (close != std::string::npos) section = trim(line.substr(1, close - 1)).substr(0, 63);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        for (const Row& r : kSettings) {
            if (!equal(r.section, section.c_str()) || !equal(r.key, key.c_str()) || !gate_passes(r, info)) continue;
            if (r.kind == kText) {
                if (value.size() < r.size) {
                    std::memcpy(reinterpret_cast<char*>(settings) + r.offset, value.c_str(), value.size() + 1);
                    read = 1;
                }
            } else {
                const std::string word = trim(value.substr(0, value.find_first_of("#;")));
                int32_t v = 0;
                if (read_word(r, word, &v)) {
                    *int_field(settings, r) = v;
                    read = 1;
                }
            }
            break;
        }
    }
    return read;
}

void launcher_settings_save(const DidezoLauncherCSettings* current, const DidezoLauncherCSettings* reference,
                            const DidezoLauncherCGameInfo* info) {
    if (!current || !reference || !launcher_settings_supported(info)) return;
    const char* path = file_of(info);
    for (const Row& r : kSettings) {
        if (!gate_passes(r, info)) continue;
        if (r.kind == kText) {
            const char* now = text_field(current, r);
            const char* before = text_field(reference, r);
            if (!terminated(now, r.size) || !terminated(before, r.size) || std::strcmp(now, before) == 0 ||
                std::strpbrk(now, "\r\n"))
                continue;
            launcher_ini_kv_write(path, r.section, r.key, now);
        } else {
            const int32_t now = int_value(current, r);
            if (now == int_value(reference, r) || now < r.min || now > r.max) continue;
            launcher_ini_kv_write(path, r.section, r.key,
                                  r.kind == kBoolean ? std::to_string(now).c_str() : write_word(r, now).c_str());
        }
    }
    for (int p = 0; p < 2; ++p)
        if (current->input_source[p] != reference->input_source[p])
            launcher_ini_kv_write(path, "GamepadMap", p == 0 ? "EnableGamepad1" : "EnableGamepad2",
                                  current->input_source[p] == 2 ? "true" : "false");
}
