#include "launcher/screens/launcher_kb_profile_row.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_kb_profiles.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"

namespace {

constexpr int kMaxProfiles = 64;
constexpr const char* kDefault = "Default";

struct RowState {
    int player = -1;
    uint32_t hash = 0;
    bool refresh = true;
    char names[kMaxProfiles][33] = {};
    int count = 0;
    char in_use[33] = "";
    char selected[33] = "";
    char name_buf[33] = "";
    bool save_open = false, rename_open = false, delete_open = false;
    char status[200] = "";
    bool error = false;
    double until = -1;
};
RowState s;

const char* tr(const char* t) { return launcher_i18n_text(t); }
void copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

const char* listed_like(const char* name) {
    for (int i = 0; i < s.count; ++i)
        if (lps_streq_ci(s.names[i], name)) return s.names[i];
    return nullptr;
}

void finish(int code, const char* done, const char* name) {
    if (code == 0) std::snprintf(s.status, sizeof s.status, "%s: %s", tr(done), name);
    else copy(s.status, sizeof s.status, kb_profile_code_message(code));
    s.error = code != 0;
    s.until = ImGui::GetTime() + 3.0;
    s.refresh = true;
}

// A modal opened while its flag is set, centred, sized to its contents.
bool begin_dialog(const char* title, bool* open) {
    if (*open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return true;
    *open = false;
    return false;
}

void close_dialog(bool* open) {
    *open = false;
    ImGui::CloseCurrentPopup();
}

bool cancel_button(bool* open) {
    if (!ImGui::Button(tr("Cancel"), ImVec2(120, 0))) return false;
    close_dialog(open);
    return true;
}

void dialogs(LauncherModel* m, const LauncherTheme* th, int player) {
    char line[200];
    if (begin_dialog("Save keyboard profile", &s.save_open)) {
        std::snprintf(line, sizeof line, tr("Save Player %d's keys as a profile. Every game lists it."), player + 1);
        ImGui::TextUnformatted(line);
        char name[33];
        const bool ok = kb_profile_name_box(th, "##kb_profile_save", name, tr("A profile of that name exists. Saving replaces its keys."), true);
        const char* existing = listed_like(name);
        cancel_button(&s.save_open);
        ImGui::SameLine();
        ImGui::BeginDisabled(!ok);
        if (ImGui::Button(tr(existing ? "Replace" : "Save"), ImVec2(120, 0))) {
            char chosen[33];
            copy(chosen, sizeof chosen, existing ? existing : name);
            const int code = launcher_binds_psx_kb_profile_save_as(m, player + 1, chosen, existing ? 1 : 0);
            if (code == 0) copy(s.selected, sizeof s.selected, chosen);
            finish(code, "Profile saved", chosen);
            close_dialog(&s.save_open);
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    if (begin_dialog("Rename keyboard profile", &s.rename_open)) {
        std::snprintf(line, sizeof line, tr("New name for the profile \"%s\":"), s.selected);
        ImGui::TextUnformatted(line);
        char name[33];
        const bool ok = kb_profile_name_box(th, "##kb_profile_rename", name, tr("A profile of that name exists."), false);
        cancel_button(&s.rename_open);
        ImGui::SameLine();
        ImGui::BeginDisabled(!ok);
        if (ImGui::Button(tr("Rename"), ImVec2(120, 0))) {
            const int code = launcher_binds_psx_kb_profile_rename(m, s.selected, name);
            if (code == 0) copy(s.selected, sizeof s.selected, name);
            finish(code, "Profile renamed", name);
            close_dialog(&s.rename_open);
        }
        ImGui::EndDisabled();
        ImGui::EndPopup();
    }
    if (begin_dialog("Delete keyboard profile?", &s.delete_open)) {
        std::snprintf(line, sizeof line, tr("Delete the profile \"%s\"? Every game loses it."), s.selected);
        ImGui::TextUnformatted(line);
        rui_text(th ? th->text_muted : nullptr, tr("The keys in use do not change."));
        cancel_button(&s.delete_open);
        ImGui::SameLine();
        if (ImGui::Button(tr("Delete"), ImVec2(120, 0))) {
            char name[33];
            copy(name, sizeof name, s.selected);
            finish(launcher_binds_psx_kb_profile_delete(m, name), "Profile deleted", name);
            close_dialog(&s.delete_open);
        }
        ImGui::EndPopup();
    }
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + 2 * ImGui::GetStyle().FramePadding.x;
}

}  // namespace

const char* kb_profile_code_message(int code) {
    switch (code) {
    case 0: return "";
    case 1: return tr("Not a profile name.");
    case 2: return tr("Default is built in. It cannot be replaced, renamed or deleted.");
    case 3: return tr("A profile of that name exists.");
    case 4: return tr("That profile is no longer in the folder.");
    case 5: return tr("That file holds no keys; keys unchanged.");
    default: return tr("The profile could not be read or written.");
    }
}

uint32_t kb_profile_key_hash(const LauncherModel* m, int player) {
    uint32_t h = 2166136261u;
    const auto eat = [&h](unsigned char c) {
        h ^= c;
        h *= 16777619u;
    };
    if (!m) return h;
    const int p = std::clamp(player, 0, kLauncherMaxPlayers - 1);
    for (int b = 0; b < 24; ++b) {
        for (const char* c = m->key_labels[p][b]; *c; ++c) eat(static_cast<unsigned char>(*c));
        eat(0xFF);
        for (const char* c = m->alt_key_labels[p][b]; *c; ++c) eat(static_cast<unsigned char>(*c));
        eat(0xFE);
    }
    return h;
}

void kb_profile_read(LauncherModel* m, int player) {
    s.count = std::clamp(launcher_binds_psx_kb_profile_list(m, s.names, kMaxProfiles), 0, kMaxProfiles);
    s.in_use[0] = '\0';
    launcher_binds_psx_kb_profile_in_use(m, player + 1, s.in_use, sizeof s.in_use);
    const char* kept = s.player == player ? listed_like(s.selected) : nullptr;
    if (kept) copy(s.selected, sizeof s.selected, kept);
    else copy(s.selected, sizeof s.selected, s.in_use[0] ? s.in_use : kDefault);
    s.player = player;
    s.hash = kb_profile_key_hash(m, player);
    s.refresh = false;
}

bool kb_profile_name_box(const LauncherTheme* th, const char* id, char* out_name, const char* exists_message,
                         bool allow_existing) {
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(id, s.name_buf, sizeof s.name_buf);
    const char* b = s.name_buf;
    while (*b == ' ') ++b;
    size_t n = std::strlen(b);
    while (n > 0 && b[n - 1] == ' ') --n;
    std::snprintf(out_name, 33, "%.*s", int(n), b);
    const int check = rui_psx_kb_profile_check_name(out_name);
    bool exists = listed_like(out_name) != nullptr;
    if (!allow_existing && lps_streq_ci(out_name, s.selected)) exists = false;
    const float* warn = th ? th->warn : nullptr;
    if (!out_name[0]) {
        ImGui::TextUnformatted(" ");
        return false;
    }
    if (check == 2) {
        rui_text(warn, tr("Default is built in and cannot be replaced."));
        return false;
    }
    if (check != 0) {
        rui_text(warn, tr("Use letters, digits, spaces and - _ . ( ) +  (32 at most)."));
        return false;
    }
    if (exists) {
        rui_text(allow_existing ? (th ? th->text_muted : nullptr) : warn, exists_message);
        return allow_existing;
    }
    ImGui::TextUnformatted(" ");
    return true;
}

void draw_psx_kb_profile_row(LauncherModel* m, const LauncherTheme* th, int player) {
    if (!m) return;
    if (s.refresh || s.player != player || kb_profile_key_hash(m, player) != s.hash) kb_profile_read(m, player);
    const bool builtin = lps_streq_ci(s.selected, kDefault);
    const ImGuiStyle& st = ImGui::GetStyle();
    const char* labels[4] = {tr("Load"), tr("Save as..."), tr("Rename"), tr("Delete")};
    float need = ImGui::CalcTextSize(tr("Profile")).x + 220 + 5 * st.ItemSpacing.x;
    for (const char* l : labels) need += button_width(l);
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + 18 + need <= right) ImGui::SameLine(0, 18);
    ImGui::AlignTextToFramePadding();
    rui_text(th ? th->text_muted : nullptr, tr("Profile"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220);
    if (rui_begin_combo("##kb_profile", s.selected)) {
        if (ImGui::IsWindowAppearing()) kb_profile_read(m, player);
        for (int i = 0; i < s.count; ++i) {
            ImGui::PushID(i);
            const bool sel = std::strcmp(s.names[i], s.selected) == 0;
            if (ImGui::Selectable(s.names[i], sel)) copy(s.selected, sizeof s.selected, s.names[i]);
            if (sel) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    char tip[600];
    ImGui::SameLine();
    if (ImGui::Button(labels[0])) {
        char name[33];
        copy(name, sizeof name, s.selected);
        finish(launcher_binds_psx_kb_profile_load(m, player + 1, name), "Profile loaded", name);
    }
    if (ImGui::IsItemHovered()) {
        std::snprintf(tip, sizeof tip, tr("Put the keys of \"%s\" on Player %d."), s.selected, player + 1);
        rui_item_tooltip(tip);
    }
    ImGui::SameLine();
    if (ImGui::Button(labels[1])) {
        copy(s.name_buf, sizeof s.name_buf, builtin ? "" : s.selected);
        s.save_open = true;
    }
    if (ImGui::IsItemHovered()) {
        std::snprintf(tip, sizeof tip, tr("Save Player %d's keys under a name. Every game lists it.\n%s"), player + 1,
                      launcher_binds_psx_kb_profiles_dir());
        rui_item_tooltip(tip);
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(builtin);
    if (ImGui::Button(labels[2])) {
        copy(s.name_buf, sizeof s.name_buf, s.selected);
        s.rename_open = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(labels[3])) s.delete_open = true;
    ImGui::EndDisabled();
    if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip(tr("Default is built in. It cannot be renamed or deleted."));
    char in_use[80];
    if (s.in_use[0]) std::snprintf(in_use, sizeof in_use, tr("Keys in use: %s"), s.in_use);
    else copy(in_use, sizeof in_use, tr("Keys in use: not saved as a profile"));
    if (ImGui::GetItemRectMax().x + 18 + ImGui::CalcTextSize(in_use).x <= right) ImGui::SameLine(0, 18);
    rui_text(th ? th->text_muted : nullptr, in_use);
    dialogs(m, th, player);
}

bool kb_profile_status(const char** text, bool* error) {
    if (s.until < 0 || ImGui::GetTime() >= s.until || !s.status[0]) return false;
    if (text) *text = s.status;
    if (error) *error = s.error;
    return true;
}

KbProfileView kb_profile_view() { return {s.player, s.count, s.selected, s.in_use}; }
void kb_profile_test_reset() { s = RowState{}; }
void kb_profile_test_set_name(const char* name) {
    copy(s.name_buf, sizeof s.name_buf, name);
    // An active field keeps its own copy of the text; let it read the buffer again.
    if (ImGui::GetCurrentContext()) ImGui::ClearActiveID();
}
