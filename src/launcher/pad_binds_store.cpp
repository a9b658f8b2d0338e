#include "launcher/pad_binds_store.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/file_util.h"

const char* const kPsxPadKeyName[24] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square",
    "l1", "l2", "r1", "r2", "l3", "r3", "start", "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};

const char* const kPsxPadDefaults[24] = {
    "dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger",
    "leftstick", "rightstick", "start", "back",
    "lefty-", "lefty+", "leftx-", "leftx+", "righty-", "righty+", "rightx-", "rightx+",
};

namespace {

const char* const kPsxSeed =
    "; Kestrix input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char* const kPsxProbe[] = {"ls_", "rs_", nullptr};

const char* const kGbaKeys[20] = {
    "up", "down", "left", "right", "a", "b", "l", "r", "start", "select",
    "up_alt", "down_alt", "left_alt", "right_alt", "a_alt", "b_alt", "l_alt", "r_alt", "start_alt", "select_alt",
};
const char* const kGbaDefaults[20] = {
    "dpup", "dpdown", "dpleft", "dpright", "a", "b", "leftshoulder", "rightshoulder", "start", "back",
    "", "", "", "", "", "", "", "", "", "",
};

constexpr int kMaxInputs = 24;
constexpr int kMaxMaps = 16;
constexpr int kMaxStores = 4;

struct DeviceMap {
    std::string guid;
    std::string name;
    int name_custom = 0;
    int deadzone = 0;
    std::string mapping[kMaxInputs];
    int used = 0;
};

// A source is kept as the whole normalised list read from the file so the
// runtime's further sources survive a rewrite; the first one is what the
// launcher shows and repairs.
struct PadStore {
    const RuiPadSpec* spec = nullptr;
    std::string base[kMaxInputs];
    DeviceMap maps[kMaxMaps];
    int loaded = 0;
    std::string path;
};

// Built on first use: some 50 KiB of strings that a run without the launcher
// or pads should not construct at start-up.
std::array<PadStore, kMaxStores>& stores() {
    static std::array<PadStore, kMaxStores> all;
    return all;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int inputs(const RuiPadSpec* spec) { return std::min(spec->count, kMaxInputs); }

int clamp_pct(int v) { return std::clamp(v, 0, 100); }

std::string first_source(const std::string& list) {
    return trim(list.substr(0, list.find(',')));
}

// Trimmed, lower-cased sources joined by ", "; "none" and "disabled" unbind.
std::string normalise_sources(const std::string& value) {
    std::string out;
    std::stringstream ss(value);
    std::string part;
    while (std::getline(ss, part, ',')) {
        part = lower(trim(part));
        if (part.empty() || part == "none" || part == "disabled") continue;
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

void copy_out(const std::string& s, char* out, int out_size) {
    if (!out || out_size <= 0) return;
    size_t n = std::min(s.size(), static_cast<size_t>(out_size - 1));
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

PadStore* store_for(const RuiPadSpec* spec) {
    if (!spec) return nullptr;
    for (PadStore& s : stores())
        if (s.spec == spec) return &s;
    for (PadStore& s : stores())
        if (!s.spec) {
            s = PadStore{};
            s.spec = spec;
            return &s;
        }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise RUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

DeviceMap* find_map(PadStore& s, const char* guid) {
    if (!guid || !*guid) return nullptr;
    for (DeviceMap& m : s.maps)
        if (m.used && m.guid == guid) return &m;
    return nullptr;
}

DeviceMap* alloc_map(PadStore& s, const char* guid) {
    if (!guid || !*guid) return nullptr;
    if (DeviceMap* m = find_map(s, guid)) return m;
    for (DeviceMap& m : s.maps) {
        if (m.used) continue;
        m = DeviceMap{};
        m.used = 1;
        m.deadzone = s.spec->default_deadzone;
        m.guid = std::string(guid).substr(0, 39);
        for (int i = 0; i < inputs(s.spec); ++i) {
            m.mapping[i] = s.spec->default_sources[i] ? s.spec->default_sources[i] : "";
            if (!s.base[i].empty()) m.mapping[i] = s.base[i];
        }
        return &m;
    }
    return nullptr;
}

int key_index(const RuiPadSpec* spec, const std::string& key) {
    std::string k = lower(key.substr(0, 31));
    for (int i = 0; i < inputs(spec); ++i)
        if (k == spec->key_names[i]) return i;
    return -1;
}

// A d-pad direction left on another direction's default while that direction
// keeps it gets its own default back; swapped pairs are left alone.
bool heal_cardinals(const RuiPadSpec* spec, std::string* mapping) {
    int lo = spec->first_cardinal;
    int hi = std::min({lo + spec->cardinal_count, spec->count, kMaxInputs});
    bool changed = false;
    for (int i = lo; i < hi; ++i) {
        std::string src = first_source(mapping[i]);
        if (src.empty() || src == spec->default_sources[i]) continue;
        for (int j = lo; j < hi; ++j) {
            if (j == i) continue;
            const char* dj = spec->default_sources[j];
            if (first_source(mapping[j]) == dj && src == dj) {
                mapping[i] = spec->default_sources[i];
                changed = true;
                break;
            }
        }
    }
    return changed;
}

bool is_owned_section(const std::string& name) {
    return name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
}

void write_ini(PadStore& s) {
    const RuiPadSpec* spec = s.spec;
    int width = spec->key_width;
    if (width <= 0) {
        width = 11;
        for (int i = 0; i < inputs(spec); ++i) width = std::max(width, static_cast<int>(std::strlen(spec->key_names[i])));
    }
    std::string kept;
    {
        std::ifstream in(s.path, std::ios::binary);
        std::string line;
        bool owned = false;
        while (in && std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos) continue;  // empty lines are not kept
            if (line[b] == '[') {
                size_t e = line.find(']', b);
                owned = is_owned_section(lower(line.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1)));
            }
            if (!owned) kept += line + "\n";
        }
    }
    std::string text = kept.empty() ? std::string(spec->seed ? spec->seed : "") : kept;
    char buf[512];
    auto put = [&](const char* key, const std::string& value) {
        std::snprintf(buf, sizeof buf, "%-*s = ", width, key);
        text += buf;
        text += value.empty() ? "none" : value;
        text += "\n";
    };
    bool any_name = false;
    for (const DeviceMap& m : s.maps) any_name = any_name || (m.used && !m.name.empty());
    if (any_name) {
        text += "[gamepads]\n";
        for (const DeviceMap& m : s.maps)
            if (m.used && !m.name.empty()) text += m.guid + " = " + m.name + "\n";
        text += "\n";
    }
    text += "[mapping]\n";
    for (int i = 0; i < inputs(spec); ++i) put(spec->key_names[i], s.base[i]);
    text += "\n";
    for (const DeviceMap& m : s.maps) {
        if (!m.used) continue;
        text += "[mapping." + m.guid + "]\n";
        std::snprintf(buf, sizeof buf, "%-*s = %d\n%-*s = %d\n", width, "deadzone", clamp_pct(m.deadzone), width,
                      "name_custom", m.name_custom ? 1 : 0);
        text += buf;
        for (int i = 0; i < inputs(spec); ++i) put(spec->key_names[i], m.mapping[i]);
        text += "\n";
    }
    // Through a temporary file: a failed write must not leave the runtime an
    // empty file.
    base_write_file_atomic(s.path, text);
}

bool file_has_probe(const PadStore& s) {
    std::ifstream in(s.path, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        for (const char* const* p = s.spec->legacy_probe; *p; ++p)
            if (line.compare(b, std::strlen(*p), *p) == 0) return true;
    }
    return false;
}

void load(PadStore& s, const char* path) {
    const RuiPadSpec* spec = s.spec;
    s.path = path ? path : "input.ini";
    for (int i = 0; i < kMaxInputs; ++i) s.base[i] = i < inputs(spec) && spec->default_sources[i] ? spec->default_sources[i] : "";
    for (DeviceMap& m : s.maps) m = DeviceMap{};
    std::ifstream in(s.path, std::ios::binary);
    bool exists = static_cast<bool>(in);
    std::string raw, section;
    DeviceMap* current = nullptr;
    while (in && std::getline(in, raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t e = line.find(']');
            section = lower(line.substr(1, e == std::string::npos ? std::string::npos : e - 1).substr(0, 95));
            current = nullptr;
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8)
                current = alloc_map(s, section.c_str() + 8);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (section == "mapping") {
            int i = key_index(spec, key);
            if (i >= 0) s.base[i] = normalise_sources(value);
        } else if (section.rfind("mapping.", 0) == 0 && current) {
            std::string k = lower(key.substr(0, 31));
            if (k == "deadzone") {
                current->deadzone = clamp_pct(std::atoi(value.c_str()));
            } else if (k == "name_custom") {
                current->name_custom = std::atoi(value.c_str()) != 0;
            } else if (k == "name") {
                if (current->name.empty()) current->name = value.substr(0, 63);
            } else {
                int i = key_index(spec, key);
                if (i >= 0) current->mapping[i] = normalise_sources(value);
            }
        } else if (section == "gamepads") {
            std::string guid = lower(key.substr(0, 39));
            if (DeviceMap* m = alloc_map(s, guid.c_str())) m->name = value.substr(0, 63);
        }
    }
    in.close();
    bool repaired = heal_cardinals(spec, s.base);
    for (DeviceMap& m : s.maps)
        if (m.used) repaired = heal_cardinals(spec, m.mapping) || repaired;
    if (!exists || repaired || (spec->legacy_probe && !file_has_probe(s))) write_ini(s);
    s.loaded = 1;
}

PadStore* ready(const RuiPadSpec* spec, const char* path) {
    PadStore* s = store_for(spec);
    if (!s) return nullptr;
    if (!(s->loaded && path && s->path == path)) load(*s, path);
    return s;
}

bool valid_input(const PadStore& s, int input) { return input >= 0 && input < inputs(s.spec); }

}  // namespace

const RuiPadSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxProbe, 0};
const RuiPadSpec kRuiGbaPadSpec = {kGbaKeys, kGbaDefaults, 20, 4, 20, 0, nullptr, nullptr, 0};

extern "C" {

int rui_pad_binds_init(const RuiPadSpec* spec, const char* path) {
    PadStore* s = store_for(spec);
    if (!s) return 0;
    s->loaded = 0;
    load(*s, path);
    return 1;
}

void rui_pad_binds_remember(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
    PadStore* s = ready(spec, path);
    if (!s) return;
    DeviceMap* m = alloc_map(*s, guid);
    if (!m) return;
    if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!m->name_custom || m->name.empty()))
        m->name = std::string(name).substr(0, 63);
    if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
    write_ini(*s);
}

void rui_pad_binds_save_profile(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone) {
    PadStore* s = ready(spec, path);
    if (!s) return;
    DeviceMap* m = alloc_map(*s, guid);
    if (!m) return;
    if (name && *name) m->name = std::string(name).substr(0, 63);
    m->name_custom = custom != 0;
    m->deadzone = clamp_pct(deadzone < 0 ? spec->default_deadzone : deadzone);
    write_ini(*s);
}

void rui_pad_binds_rename(const RuiPadSpec* spec, const char* path, const char* guid, const char* name) {
    PadStore* s = ready(spec, path);
    if (!s || !guid || !*guid || !name || !*name) return;
    DeviceMap* m = alloc_map(*s, guid);
    if (!m) return;
    m->name = std::string(name).substr(0, 63);
    m->name_custom = 1;
    write_ini(*s);
}

void rui_pad_binds_delete(const RuiPadSpec* spec, const char* path, const char* guid) {
    PadStore* s = ready(spec, path);
    if (!s) return;
    DeviceMap* m = find_map(*s, guid);
    if (!m) return;
    *m = DeviceMap{};
    write_ini(*s);
}

void rui_pad_binds_label(const RuiPadSpec* spec, const char* path, const char* guid, int input, char* out,
                         int out_size) {
    PadStore* s = ready(spec, path);
    std::string text = "(unbound)";
    if (s && valid_input(*s, input)) {
        const DeviceMap* m = find_map(*s, guid);
        const char* def = spec->default_sources[input];
        if (m && !m->mapping[input].empty()) text = first_source(m->mapping[input]);
        else if (!s->base[input].empty()) text = first_source(s->base[input]);
        else if (def && *def) text = def;
    }
    copy_out(text, out, out_size);
}

void rui_pad_binds_set(const RuiPadSpec* spec, const char* path, const char* guid, int input, int kind, int code,
                       int direction) {
    PadStore* s = ready(spec, path);
    if (!s || !valid_input(*s, input)) return;
    DeviceMap* m = alloc_map(*s, guid);
    if (!m) return;
    std::string& src = m->mapping[input];
    src.clear();
    if (kind == 1) {
        const char* n = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(code));
        if (n) src = n;
    } else if (kind == 2) {
        const char* n = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(code));
        src = n ? n : "axis";
        src += direction < 0 ? "-" : "+";
    }
    write_ini(*s);
}

void rui_pad_binds_reset(const RuiPadSpec* spec, const char* path, const char* guid) {
    PadStore* s = ready(spec, path);
    if (!s) return;
    DeviceMap* m = alloc_map(*s, guid);
    if (!m) return;
    for (int i = 0; i < inputs(spec); ++i) m->mapping[i] = spec->default_sources[i] ? spec->default_sources[i] : "";
    write_ini(*s);
}

int rui_pad_binds_known_count(const RuiPadSpec* spec, const char* path) {
    PadStore* s = ready(spec, path);
    if (!s) return 0;
    int n = 0;
    for (const DeviceMap& m : s->maps) n += m.used;
    return n;
}

int rui_pad_binds_known_at(const RuiPadSpec* spec, const char* path, int index, char* guid_out, int guid_size,
                           char* name_out, int name_size) {
    PadStore* s = ready(spec, path);
    if (!s || index < 0) return 0;
    for (const DeviceMap& m : s->maps) {
        if (!m.used || index-- != 0) continue;
        copy_out(m.guid, guid_out, guid_size);
        std::string name = m.name;
        if (name.empty() || name == "Gamepad")
            name = m.guid.size() > 7 ? "Controller \xE2\x80\xA6" + m.guid.substr(m.guid.size() - 8) : "Controller";
        copy_out(name, name_out, name_size);
        return 1;
    }
    return 0;
}

void rui_pad_binds_name(const RuiPadSpec* spec, const char* path, const char* guid, char* out, int out_size) {
    copy_out("", out, out_size);
    PadStore* s = ready(spec, path);
    if (!s) return;
    if (const DeviceMap* m = find_map(*s, guid)) copy_out(m->name, out, out_size);
}

int rui_pad_binds_name_is_custom(const RuiPadSpec* spec, const char* path, const char* guid) {
    PadStore* s = ready(spec, path);
    const DeviceMap* m = s ? find_map(*s, guid) : nullptr;
    return m ? m->name_custom : 0;
}

int rui_pad_binds_deadzone(const RuiPadSpec* spec, const char* path, const char* guid) {
    PadStore* s = ready(spec, path);
    if (!s) return 0;
    const DeviceMap* m = find_map(*s, guid);
    return m ? clamp_pct(m->deadzone) : spec->default_deadzone;
}

void rui_pad_binds_sibling_path(const char* path, const char* file_name, char* out, int out_size) {
    std::string p = path ? path : "";
    size_t slash = p.rfind('/');
    std::string result = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    result += file_name ? file_name : "";
    copy_out(result, out, out_size);
}

int rui_psx_pad_binds_init(const char* path) { return rui_pad_binds_init(&kPsxPadSpec, path); }
void rui_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int out_size) {
    rui_pad_binds_label(&kPsxPadSpec, path, guid, input, out, out_size);
}
void rui_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction) {
    rui_pad_binds_set(&kPsxPadSpec, path, guid, input, kind, code, direction);
}
void rui_psx_pad_binds_reset(const char* path, const char* guid) { rui_pad_binds_reset(&kPsxPadSpec, path, guid); }
void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
    rui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone);
}
void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone) {
    rui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, custom, deadzone);
}
void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    rui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void rui_psx_pad_binds_delete(const char* path, const char* guid) { rui_pad_binds_delete(&kPsxPadSpec, path, guid); }
int rui_psx_pad_binds_known_count(const char* path) { return rui_pad_binds_known_count(&kPsxPadSpec, path); }
int rui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size) {
    return rui_pad_binds_known_at(&kPsxPadSpec, path, index, guid_out, guid_size, name_out, name_size);
}
void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int out_size) {
    rui_pad_binds_name(&kPsxPadSpec, path, guid, out, out_size);
}
int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    return rui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int rui_psx_pad_binds_deadzone(const char* path, const char* guid) {
    return rui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}

}  // extern "C"
