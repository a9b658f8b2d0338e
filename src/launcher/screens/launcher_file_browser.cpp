// The built-in file browser the pickers fall back to. Nothing of a listing is
// kept: the folder is read again every frame so changes on disk show at once.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/launcher_c_api.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_widgets.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

namespace fs = std::filesystem;

namespace {

BuiltinPickerState s_state;

using rui::tr;
ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}


bool is_folder(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}
bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

struct Entry {
    std::string path, name_lower;
    bool folder;
};

// Folders first, then by lower-cased name; an unreadable folder gives false.
bool list_folder(const BuiltinPickerState& s, std::vector<Entry>& out) {
    std::error_code ec;
    fs::directory_iterator it(s.directory, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The entry's own type, following links; only links and unknown types
        // cost a stat.
        std::error_code st_ec;
        const bool exists = it->exists(st_ec);
        if (st_ec || !exists) continue;
        const bool dir = it->is_directory(st_ec);
        if (st_ec) continue;
        const std::string path = it->path().string();
        if (s.mode == 2 ? !dir : !dir && !builtin_picker_matches(path.c_str())) continue;
        out.push_back({path, lower(it->path().filename().string()), dir});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name_lower < b.name_lower;
    });
    return true;
}

void set_directory(const std::string& dir) {
    base_copy_text(s_state.directory, dir);
    s_state.selection[0] = '\0';
    s_state.error[0] = '\0';
}

std::string parent_of(const std::string& dir) {
    fs::path p(dir);
    // "/a/b/" names the same folder as "/a/b".
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.parent_path().string();
}

// The main button; a finished path or an error line.
void press_main(bool in_popup) {
    BuiltinPickerState& s = s_state;
    auto finish = [in_popup](const std::string& path) {
        if (in_popup) ImGui::CloseCurrentPopup();
        builtin_picker_finish(path.c_str());
    };
    if (s.mode == 2) {
        if (is_folder(s.directory)) return finish(s.directory);
        base_copy_text(s.error, tr("Open an existing folder first."));
        return;
    }
    if (s.mode == 0) {
        if (is_file(s.selection) && builtin_picker_matches(s.selection)) return finish(s.selection);
        if (!s.filter_label.empty())
            std::snprintf(s.error, sizeof s.error, tr("Select an existing file matching: %s"),
                          s.filter_label.c_str());
        else
            base_copy_text(s.error, tr("Select an existing file of the right type."));
        return;
    }
    fs::path target(s.selection);
    if (s.selection[0] == '\0' || target.filename().empty()) {
        base_copy_text(s.error, tr("Type a file name to save as."));
        return;
    }
    if (!target.has_root_directory()) target = fs::path(s.directory) / target;
    const std::string parent = target.has_parent_path() ? target.parent_path().string() : std::string(s.directory);
    if (!is_folder(parent)) {
        base_copy_text(s.error, tr("That folder does not exist."));
        return;
    }
    std::error_code ec;
    if (!fs::exists(target, ec) || s.overwrite_armed) return finish(target.string());
    s.overwrite_armed = true;
    base_copy_text(s.error, tr("That file already exists. Press Overwrite to replace it."));
}

}  // namespace

BuiltinPickerState& builtin_picker() { return s_state; }

bool builtin_picker_matches(const char* path) {
    if (s_state.patterns.empty()) return true;
    const std::string name = lower(fs::path(path ? path : "").filename().string());
    for (const std::string& raw : s_state.patterns) {
        const std::string p = lower(raw);
        if (p.empty() || p == "*" || p == "*.*") return true;
        if (p[0] == '*') {
            const std::string tail = p.substr(1);
            if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        } else if (p == name) {
            return true;
        }
    }
    return false;
}

void builtin_picker_finish(const char* path) {
    std::function<void(const char*)> done = std::move(s_state.completion);
    // The completion may open the next picker: it finds the state reset.
    s_state = BuiltinPickerState{};
    if (done) done(path);
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme* th, bool in_popup) {
    BuiltinPickerState& s = s_state;
    if (th) ImGui::TextColored(v4(th->accent), "%s", s.title);
    else ImGui::TextUnformatted(s.title);
    const ImVec4 muted = th ? v4(th->text_muted) : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    ImGui::TextColored(muted, "%s", tr("Built-in browser (no desktop file-picker service required)"));
    if (!s.filter_label.empty()) ImGui::TextColored(muted, tr("Showing: %s"), s.filter_label.c_str());
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::TextUnformatted(tr("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", s.directory, sizeof s.directory,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_folder(s.directory)) s.error[0] = '\0';
        else base_copy_text(s.error, tr("That folder does not exist or cannot be opened."));
    }
    if (ImGui::Button(tr("Up"), ImVec2(82, 30))) {
        const std::string up = parent_of(s.directory);
        if (!up.empty()) set_directory(up);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Home"), ImVec2(82, 30))) {
        if (const char* home = base_env("HOME")) set_directory(home);
    }

    std::vector<Entry> entries;
    if (!list_folder(s, entries) && s.error[0] == '\0') base_copy_text(s.error, tr("Unable to open this folder."));
    std::string go_to;
    if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(-1, 300), ImGuiChildFlags_Border)) {
        // Only the rows in view are submitted; a folder may hold thousands.
        ImGuiListClipper clip;
        clip.Begin(int(entries.size()));
        while (clip.Step()) {
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                const Entry& e = entries[size_t(i)];
                const std::string name = fs::path(e.path).filename().string();
                const std::string label =
                    (e.folder ? std::string(tr("[Folder] ")) : std::string()) + name + "##" + e.path;
                const bool selected = !e.folder && e.path == s.selection;
                if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    if (e.folder) go_to = e.path;
                    else base_copy_text(s.selection, e.path);
                    s.error[0] = '\0';
                }
            }
        }
    }
    ImGui::EndChild();
    if (!go_to.empty()) set_directory(go_to);

    if (s.mode != 2) {
        ImGui::TextUnformatted(s.mode == 1 ? tr("Save as") : tr("File"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (s.focus_request) {
            ImGui::SetKeyboardFocusHere();
            s.focus_request = false;
        }
        if (ImGui::InputText("##builtin_picker_selected", s.selection, sizeof s.selection)) s.overwrite_armed = false;
    }
    if (s.error[0]) {
        if (th) ImGui::TextColored(v4(th->warn), "%s", s.error);
        else ImGui::TextUnformatted(s.error);
    }
    ImGui::Dummy(ImVec2(0, 6));
    const char* main = s.mode == 2              ? tr("Use this folder")
                       : s.mode == 1 && s.overwrite_armed ? tr("Overwrite")
                       : s.mode == 1                      ? tr("Save here")
                                                          : tr("Use selected file");
    if (ImGui::Button(main, ImVec2(180, 34))) {
        press_main(in_popup);
        if (!s.open) return;
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) {
        if (in_popup) ImGui::CloseCurrentPopup();
        builtin_picker_finish(nullptr);
    }
}

void draw_builtin_picker_modal(LauncherModel* m, const LauncherTheme* th) {
    static const char kName[] = "##builtin_picker_modal";
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove;
    if (!s_state.open || s_state.embedded) {
        // Closed from elsewhere (a new request for the wizard): let go of it.
        if (ImGui::IsPopupOpen(kName) && ImGui::BeginPopupModal(kName, nullptr, flags)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    if (!ImGui::IsPopupOpen(kName)) ImGui::OpenPopup(kName);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(kName, nullptr, flags)) return;
    draw_builtin_rom_picker_contents(m, th, true);
    ImGui::EndPopup();
}
