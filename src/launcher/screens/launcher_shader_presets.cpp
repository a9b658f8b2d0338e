// Post-process shader presets: GLSL files under assets/shaders, listed under
// readable names. The folder is rescanned while the row shows, on a short
// timer, so a preset dropped into it appears without a restart.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_display_card.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace fs = std::filesystem;

namespace {

std::vector<ShaderPresetEntry> s_presets;
std::string s_folder;
bool s_folder_set = false;
std::chrono::steady_clock::time_point s_last_scan{};
bool s_scanned = false;

constexpr auto kRescanInterval = std::chrono::milliseconds(250);

using rui::tr;

const std::string& folder() {
    if (!s_folder_set) {
        s_folder = asset("assets/shaders");
        s_folder_set = true;
    }
    return s_folder;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool eq = fs::equivalent(a, b, ec);
    return !ec && eq;
}

void rescan_if_due() {
    const auto now = std::chrono::steady_clock::now();
    if (s_scanned && now - s_last_scan < kRescanInterval) return;
    refresh_shader_presets();
}

}  // namespace

void shader_presets_test_set_folder(const std::string& f) {
    s_folder = f.empty() ? std::string() : f;
    s_folder_set = !f.empty();
    s_scanned = false;
}

const std::vector<ShaderPresetEntry>& shader_presets() { return s_presets; }

std::string shader_display_name(const std::string& rel) {
    std::string s = fs::path(rel).replace_extension().generic_string();
    bool word_start = true;
    for (char& c : s) {
        if (c == '-' || c == '/' || c == '_') c = ' ';
        if (std::isspace(static_cast<unsigned char>(c))) {
            word_start = true;
        } else {
            if (word_start) c = char(std::toupper(static_cast<unsigned char>(c)));
            word_start = false;
        }
    }
    return s;
}

void refresh_shader_presets() {
    s_presets.clear();
    s_scanned = true;
    s_last_scan = std::chrono::steady_clock::now();
    const fs::path root = folder();
    std::error_code ec;
    if (!fs::exists(root, ec) || ec) return;
    const fs::path canon_root = fs::weakly_canonical(root, ec);
    if (ec) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& e = *it;
        std::error_code tec;
        if (!fs::is_regular_file(e.path(), tec) || tec) continue;
        const std::string ext = lower(e.path().extension().string());
        if (ext != ".glsl" && ext != ".glslp") continue;
        std::error_code rec;
        const fs::path canon = fs::weakly_canonical(e.path(), rec);
        if (rec) continue;
        const fs::path rel = canon.lexically_relative(canon_root);
        if (rel.empty()) continue;
        bool hidden = false;
        for (const fs::path& part : rel) {
            const std::string p = part.string();
            if (!p.empty() && (p[0] == '.' || p[0] == '_')) hidden = true;
        }
        if (hidden) continue;
        s_presets.push_back({shader_display_name(rel.generic_string()), e.path().string()});
    }
    std::sort(s_presets.begin(), s_presets.end(),
              [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
}

bool shader_path_matches(const std::string& entry_path, const char* stored) {
    if (!stored || !*stored) return false;
    if (same_file(entry_path, stored)) return true;
    return same_file(entry_path, asset(stored));
}

namespace {

// The SNES profile's runtime resolves shader paths against the asset root;
// the others against the working directory.
std::string stored_path_for(const LauncherModel* m, const ShaderPresetEntry& e) {
    std::error_code ec;
    fs::path rel;
    if (m->platform_name && std::string(m->platform_name) == "SUPER NINTENDO") {
        rel = fs::relative(e.path, folder(), ec);
        if (!ec) rel = fs::path("assets/shaders") / rel;
    } else {
        rel = fs::relative(e.path, fs::current_path(ec), ec);
    }
    return ec ? e.path : rel.string();
}

}  // namespace

void draw_shader_row(LauncherModel* m, const LauncherTheme* th, float) {
    if (!m->shader_offered) return;
    const char* stored = m->settings.shader_path;
    const bool has_path = stored[0] != 0;
    const float gap_s = th ? th->space_s : 6.0f;
    ImGui::AlignTextToFramePadding();
    if (th) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(th->text_muted[0], th->text_muted[1], th->text_muted[2], 1));
    ImGui::TextUnformatted(tr("Shader"));
    if (th) ImGui::PopStyleColor();
    ImGui::SameLine(0, th ? th->space_m : 12.0f);
    const float combo_w = std::max(ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * gap_s, 120.0f);
    rescan_if_due();
    std::string preview = has_path ? tr("Custom") : tr("None");
    for (const ShaderPresetEntry& e : s_presets)
        if (shader_path_matches(e.path, stored)) {
            preview = e.name;
            break;
        }
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        refresh_shader_presets();
        if (ImGui::Selectable(tr("None"), !has_path)) launcher_model_clear_shader_path(m);
        bool matched = false;
        for (const ShaderPresetEntry& e : s_presets) {
            const bool sel = shader_path_matches(e.path, stored);
            matched = matched || sel;
            ImGui::PushID(e.path.c_str());
            if (ImGui::Selectable(e.name.c_str(), sel)) launcher_model_set_shader_path(m, stored_path_for(m, e).c_str());
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) rui_item_tooltip(e.path.c_str());
            ImGui::PopID();
        }
        if (has_path && !matched) {
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("Custom"), true);
            ImGui::EndDisabled();
        }
        ImGui::EndCombo();
    } else if (has_path && ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) {
        rui_item_tooltip(stored);
    }
    ImGui::SameLine(0, gap_s);
    if (ImGui::Button(tr("Browse"), ImVec2(78, 30)))
        ui_pick_file(m, tr("Select GLSL shader"), {"*.glsl", "*.glslp"}, tr("GLSL shader (.glsl .glslp)"),
                     [m](const char* path) {
                         if (path && *path) launcher_model_set_shader_path(m, path);
                     });
    ImGui::SameLine(0, gap_s);
    if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
        std::error_code ec;
        fs::create_directories(folder(), ec);
        ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
        if (pio.Platform_OpenInShellFn) pio.Platform_OpenInShellFn(ImGui::GetCurrentContext(), folder().c_str());
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) rui_item_tooltip(tr("Open assets/shaders to add presets."));
    ImGui::SameLine(0, gap_s);
    ImGui::BeginDisabled(!has_path);
    if (ImGui::Button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
    ImGui::EndDisabled();
}
