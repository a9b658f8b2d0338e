// Keyboard profiles. The folder is read anew for every operation, so a
// profile another game's launcher saved shows up at once; keys move in and
// out only through the keyboard store.
#include "launcher/launcher_kb_profiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_keybinds_store.h"
#include "base/env_switches.h"

namespace {

constexpr int kMaxProfiles = 128;
constexpr size_t kPathMax = 1024;

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool ieq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

bool is_default(const char* name) { return name && ieq(name, "Default"); }

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(" ()+-._", c) != nullptr;
}

// Names that Windows keeps for devices, with or without an extension.
bool reserved_base(const std::string& base) {
    if (base.size() == 3)
        for (const char* r : {"con", "prn", "aux", "nul"})
            if (ieq(base, r)) return true;
    if (base.size() == 4 && base[3] >= '0' && base[3] <= '9')
        return ieq(base.substr(0, 3), "com") || ieq(base.substr(0, 3), "lpt");
    return false;
}

// Case-folded order; names equal that way go by bytes (capitals first).
bool kbp_order(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::vector<std::string> kbp_files(const char* folder) {
    std::vector<std::string> names;
    if (!folder || !*folder) return names;
    DIR* dir = opendir(folder);
    if (!dir) return names;
    while (const dirent* e = readdir(dir)) {
        if (int(names.size()) >= kMaxProfiles) break;
        const std::string file = e->d_name;
        if (file.size() < 5 || file.size() > 36 || !ieq(file.substr(file.size() - 4), ".ini")) continue;
        const std::string name = file.substr(0, file.size() - 4);
        if (rui_psx_kb_profile_check_name(name.c_str()) == 0) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), kbp_order);
    return names;
}

// The listed profile of that name (without regard to case), or null.
const std::string* find_listed(const std::vector<std::string>& names, const char* name) {
    for (const std::string& n : names)
        if (ieq(n, name)) return &n;
    return nullptr;
}

bool profile_path(const char* folder, const std::string& name, std::string* out) {
    char path[kPathMax];
    const int n = std::snprintf(path, sizeof path, "%s%c%s.ini", folder, '/', name.c_str());
    if (n < 0 || size_t(n) >= sizeof path) return false;
    *out = path;
    return true;
}

void make_folders(const std::string& folder) {
    for (size_t i = 1; i < folder.size(); ++i)
        if (folder[i] == '/' || folder[i] == '\\') ::mkdir(folder.substr(0, i).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
}

bool psx_model(const LauncherModel* m) { return launcher_binds_is_psx(m); }
const char* keybinds() { return launcher_binds_keybinds_path(); }

char s_folder[kPathMax];

}  // namespace

extern "C" {

int rui_psx_kb_profiles_dir(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    std::string folder;
    if (const char* env = base_env("KESTRIX_KEYBOARD_PROFILES_DIR"); env && *env) {
        folder = env;
    } else {
#ifdef __APPLE__
        if (const char* home = base_env("HOME"); home && *home)
            folder = std::string(home) + "/Library/Application Support/kestrix/keyboard-profiles";
#else
        if (const std::filesystem::path data = base_user_data_folder(); !data.empty())
            folder = (data / "keyboard-profiles").string();
#endif
    }
    if (folder.empty() || folder.size() >= size_t(size)) return 0;
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return 1;
}

int rui_psx_kb_profile_check_name(const char* name) {
    const size_t n = name ? std::strlen(name) : 0;
    if (n < 1 || n > 32) return 1;
    for (size_t i = 0; i < n; ++i)
        if (!name_char(name[i])) return 1;
    if (name[0] == ' ' || name[0] == '.' || name[n - 1] == ' ' || name[n - 1] == '.') return 1;
    const std::string s(name);
    if (reserved_base(s.substr(0, s.find('.')))) return 1;
    return is_default(name) ? 2 : 0;
}

int rui_psx_kb_profiles_list(const char* folder, char (*slots)[33], int capacity) {
    if (!slots || capacity <= 0) return 0;
    copy_str(slots[0], 33, "Default");
    const std::vector<std::string> names = kbp_files(folder);
    const int shown = std::min(int(names.size()), capacity - 1);
    for (int i = 0; i < shown; ++i) copy_str(slots[i + 1], 33, names[size_t(i)].c_str());
    return shown + 1;
}

int rui_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds_path, int player,
                               int overwrite) {
    if (const int check = rui_psx_kb_profile_check_name(name)) return check;
    if (!folder || !*folder) return 6;
    std::string path;
    const std::vector<std::string> names = kbp_files(folder);
    if (const std::string* listed = find_listed(names, name)) {
        if (!overwrite) return 3;
        if (!profile_path(folder, *listed, &path)) return 6;
    } else {
        if (!profile_path(folder, name, &path)) return 6;
        make_folders(folder);
    }
    return rui_psx_binds_save_profile(keybinds_path, player, path.c_str()) ? 0 : 6;
}

int rui_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds_path, int player) {
    if (!name) return 1;
    if (is_default(name)) {
        rui_psx_binds_reset(keybinds_path, player);
        return rui_psx_binds_is_default(keybinds_path, player) ? 0 : 6;
    }
    if (rui_psx_kb_profile_check_name(name) != 0) return 1;
    const std::vector<std::string> names = kbp_files(folder);
    const std::string* listed = find_listed(names, name);
    std::string path;
    if (!listed || !profile_path(folder, *listed, &path)) return 4;
    return rui_psx_binds_load_profile(keybinds_path, player, path.c_str()) ? 0 : 5;
}

int rui_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name) {
    if (is_default(old_name)) return 2;
    if (const int check = rui_psx_kb_profile_check_name(new_name)) return check;
    if (rui_psx_kb_profile_check_name(old_name) != 0) return 1;
    const std::vector<std::string> names = kbp_files(folder);
    const std::string* listed = find_listed(names, old_name);
    std::string old_path, new_path;
    if (!listed || !profile_path(folder, *listed, &old_path)) return 4;
    if (!ieq(new_name, old_name) && find_listed(names, new_name)) return 3;
    if (!profile_path(folder, new_name, &new_path)) return 6;
    if (new_path == old_path) return 0;
    return std::rename(old_path.c_str(), new_path.c_str()) == 0 ? 0 : 6;
}

int rui_psx_kb_profile_delete(const char* folder, const char* name) {
    if (!name) return 1;
    if (is_default(name)) return 2;
    if (rui_psx_kb_profile_check_name(name) != 0) return 1;
    const std::vector<std::string> names = kbp_files(folder);
    const std::string* listed = find_listed(names, name);
    std::string path;
    if (!listed || !profile_path(folder, *listed, &path)) return 4;
    return std::remove(path.c_str()) == 0 ? 0 : 6;
}

int rui_psx_kb_profile_in_use(const char* folder, const char* keybinds_path, int player, char* out, int out_size) {
    std::string answer;
    bool found = false;
    if (rui_psx_binds_is_default(keybinds_path, player)) {
        answer = "Default";
        found = true;
    } else {
        for (const std::string& name : kbp_files(folder)) {
            std::string path;
            if (profile_path(folder, name, &path) &&
                rui_psx_binds_matches_profile(keybinds_path, player, path.c_str())) {
                answer = name;
                found = true;
                break;
            }
        }
    }
    if (out && out_size > 0) copy_str(out, size_t(out_size), answer.c_str());
    return found ? 1 : 0;
}

const char* launcher_binds_psx_kb_profiles_dir() {
    rui_psx_kb_profiles_dir(s_folder, sizeof s_folder);
    return s_folder;
}

int launcher_binds_psx_kb_profile_list(const LauncherModel* m, char (*slots)[33], int capacity) {
    if (!psx_model(m)) return 0;
    return rui_psx_kb_profiles_list(launcher_binds_psx_kb_profiles_dir(), slots, capacity);
}

int launcher_binds_psx_kb_profile_in_use(const LauncherModel* m, int player, char* out, int out_size) {
    if (out && out_size > 0) out[0] = '\0';
    if (!psx_model(m) || player < 1 || player > kLauncherMaxPlayers) return 0;
    return rui_psx_kb_profile_in_use(launcher_binds_psx_kb_profiles_dir(), keybinds(), player - 1, out, out_size);
}

int launcher_binds_psx_kb_profile_save_as(const LauncherModel* m, int player, const char* name, int overwrite) {
    if (!psx_model(m) || player < 1 || player > kLauncherMaxPlayers) return 6;
    return rui_psx_kb_profile_save_as(launcher_binds_psx_kb_profiles_dir(), name, keybinds(), player - 1, overwrite);
}

int launcher_binds_psx_kb_profile_load(LauncherModel* m, int player, const char* name) {
    if (!psx_model(m) || player < 1 || player > kLauncherMaxPlayers) return 6;
    const int code = rui_psx_kb_profile_load(launcher_binds_psx_kb_profiles_dir(), name, keybinds(), player - 1);
    reload_player_display(m, player);
    return code;
}

int launcher_binds_psx_kb_profile_rename(const LauncherModel* m, const char* old_name, const char* new_name) {
    if (!psx_model(m)) return 6;
    return rui_psx_kb_profile_rename(launcher_binds_psx_kb_profiles_dir(), old_name, new_name);
}

int launcher_binds_psx_kb_profile_delete(const LauncherModel* m, const char* name) {
    if (!psx_model(m)) return 6;
    return rui_psx_kb_profile_delete(launcher_binds_psx_kb_profiles_dir(), name);
}

}  // extern "C"
