// The controller configuration view and its cards. Everything shown is read
// from the model each frame; changes go through the model's and the binding
// stores' operations.
#include "launcher/screens/launcher_controller_config.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/launcher_binding_tables.h"
#include "launcher/screens/launcher_controller_page.h"
#include "launcher/screens/launcher_pak_cards.h"
#include "launcher/screens/launcher_psx_settings.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_rows.h"
#include "launcher/screens/launcher_settings_view.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;

constexpr const char* kNeedsPad = "Choose a gamepad as the input source first.";
constexpr const char* kSaveTip = "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
constexpr const char* kListening = "Listening... (Esc cancels, Backspace unbinds)";

// The rename dialogs of the PS1, SNES and N64 gamepads.
struct RenameDialog {
    bool open = false;
    char name[64] = "";
};
RenameDialog s_rename[3];
double s_n64_saved_at = -100;  // when the N64 card last saved

struct CameraAction {
    const char* name;
    const char* pad;
};
constexpr CameraAction kCameraActions[12] = {
    {"Look up", "Right stick up"}, {"Look down", "Right stick down"}, {"Look left", "Right stick left"},
    {"Look right", "Right stick right"}, {"Roll left", "-"}, {"Roll right", "-"}, {"Zoom in", "-"},
    {"Zoom out", "-"}, {"Sprites smaller", "-"}, {"Sprites larger", "-"}, {"Reset view", "-"},
    {"Toggle Voxel 3D", "-"}};

ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }
const float* muted_colour(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
const float* heading_colour(const LauncherTheme* th) { return th ? th->heading : nullptr; }
float space_m(const LauncherTheme* th) { return th ? th->space_m : 12; }
float column_gap(const LauncherTheme* th) { return th ? th->space_m : 12; }
int clamp_player(int p) { return std::clamp(p, 0, kLauncherMaxPlayers - 1); }
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
bool psx(const LauncherModel* m) { return profile_is(m, "psx"); }
int source(const LauncherModel* m, int p) { return m->settings.input_source[clamp_player(p)]; }
bool has_pad_guid(const LauncherModel* m, int p) { return source(m, p) == 2 && m->settings.device_guid[p][0]; }

void vspace(float v) { ImGui::Dummy(ImVec2(0, std::max(v - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

// Exactly `gap` between the last item's bottom and the next item.
void gap_below_last(float gap) {
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetItemRectMax().y + gap));
}

bool begin_card(const char* id, const LauncherTheme* th) {
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th->card));
    const bool open = ImGui::BeginChild(id, ImVec2(-1, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    if (th) ImGui::PopStyleColor();
    return open;
}

void tooltip_when_disabled(bool disabled, const char* text) {
    if (disabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip(tr(text));
}

bool contains_ci(const char* text, const char* part) {
    const size_t n = std::strlen(part);
    for (const char* s = text; s && *s; ++s) {
        size_t i = 0;
        while (i < n && s[i] && std::tolower(static_cast<unsigned char>(s[i])) == part[i]) ++i;
        if (i == n) return true;
    }
    return false;
}

// A modal asking for a gamepad's display name; Enter or OK with a non-empty
// name calls `confirm`.
void rename_modal(LauncherModel* m, RenameDialog& d, const char* title, const char* prompt, const char* field,
                  int player, void (*confirm)(LauncherModel*, int, const char*)) {
    if (d.open) {
        ImGui::OpenPopup(title);
        d.open = false;
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(tr(prompt));
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText(field, d.name, sizeof d.name, ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    const bool empty = d.name[0] == '\0';
    ImGui::BeginDisabled(empty);
    const bool ok = ImGui::Button(tr("OK"), ImVec2(120, 0));
    ImGui::EndDisabled();
    if ((ok || enter) && !empty) {
        confirm(m, player + 1, d.name);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void start_rename(RenameDialog& d, const LauncherModel* m, int p) {
    std::snprintf(d.name, sizeof d.name, "%s", m->gamepad_name[p]);
    d.open = true;
}

// The PS1 gamepad buttons at the right edge; `row` 0 Rename, 1 Delete.
void psx_pad_button(LauncherModel* m, int p, int row) {
    const bool off = !has_pad_guid(m, p);
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetWindowContentRegionMax().x - 150, ImGui::GetCursorPosX()));
    ImGui::BeginDisabled(off);
    const bool clicked = ImGui::Button(tr(row == 0 ? "Rename Gamepad" : "Delete Gamepad"), ImVec2(150, 30));
    ImGui::EndDisabled();
    tooltip_when_disabled(off, kNeedsPad);
    if (!clicked || off) return;
    if (row == 0) start_rename(s_rename[0], m, p);
    else launcher_binds_delete_psx_gamepad(m, p + 1);
}

// The saved-profile buttons of the SNES and N64 gamepads.
struct PadProfileRow {
    void (*save)(LauncherModel*, int);
    void (*rename)(LauncherModel*, int, const char*);
    void (*remove)(LauncherModel*, int);
    const char *rename_label, *remove_label, *remove_tip, *dialog, *prompt, *field;
    int dialog_index;
    bool saved_note;
};
constexpr PadProfileRow kSnesRow = {launcher_binds_save_snes_gamepad,
                                    launcher_binds_rename_snes_gamepad,
                                    launcher_binds_delete_snes_gamepad,
                                    "Rename",
                                    "Delete Profile",
                                    "Forget this controller's saved profile. The mapping in use is not changed.",
                                    "Rename Controller",
                                    "Display name for this controller:",
                                    "##snes_rename_pad",
                                    1,
                                    false};
constexpr PadProfileRow kN64Row = {launcher_binds_save_n64_gamepad,
                                   launcher_binds_rename_n64_gamepad,
                                   launcher_binds_delete_n64_gamepad,
                                   "Rename Gamepad",
                                   "Delete Gamepad",
                                   "Forget this controller's saved mapping, name and deadzone.",
                                   "Rename Gamepad",
                                   "Display name for this gamepad:",
                                   "##n64_rename_pad",
                                   2,
                                   true};

void pad_profile_row(LauncherModel* m, const LauncherTheme* th, int p, const PadProfileRow& row) {
    const bool off = !has_pad_guid(m, p);
    ImGui::BeginDisabled(off);
    if (ImGui::Button(tr("Save Profile"))) {
        row.save(m, p + 1);
        s_n64_saved_at = ImGui::GetTime();
    }
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip(tr(kSaveTip));
    ImGui::SameLine();
    ImGui::BeginDisabled(off);
    if (ImGui::Button(tr(row.rename_label))) start_rename(s_rename[row.dialog_index], m, p);
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetWindowContentRegionMax().x - 130, ImGui::GetCursorPosX()));
    if (ImGui::Button(tr(row.remove_label), ImVec2(130, 0))) row.remove(m, p + 1);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip(tr(row.remove_tip));
    if (row.saved_note && ImGui::GetTime() - s_n64_saved_at < 2.5)
        rui_text(heading_colour(th), tr("Input Profile Saved!"));
    rename_modal(m, s_rename[row.dialog_index], row.dialog, row.prompt, row.field, p, row.rename);
}

bool camera_feature_enabled(const LauncherModel* m) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp || !mp->feature_count || !mp->feature_get) return false;
    const int n = mp->feature_count(mp->context);
    for (int i = 0; i < n; ++i) {
        DidezoLauncherCModFeature f{};
        // The record's spare flag carries the camera-controls mark.
        if (mp->feature_get(mp->context, i, &f) && f.enabled && f.reserved) return true;
    }
    return false;
}

bool mouse_card_shown(const LauncherModel* m, int p) { return m->keyboard_mouse_offered && source(m, p) == 1; }
bool motion_card_shown(const LauncherModel* m, int p) { return p == 0 && m->pad_gyro; }
bool assist_card_shown(const LauncherModel* m) { return m->assist_action_count >= 1 && m->shortcut_labels; }

// A muted label, then a control starting `space_m` after the widest label.
void mouse_label(const LauncherTheme* th, const char* label, float column) {
    ImGui::AlignTextToFramePadding();
    rui_text(muted_colour(th), tr(label));
    ImGui::SameLine(column + space_m(th));
    ImGui::SetNextItemWidth(200);
}

void gyro_meter(const LauncherTheme* th, float output, bool gyro_found) {
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), 26));
    if (!th) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    dl->AddRectFilled(a, b, rui_colour(th->card), th->radius_s);
    dl->AddRect(a, b, rui_colour(th->border), th->radius_s, 0, 1.0f);
    const float cx = (a.x + b.x) * 0.5f, half = (b.x - a.x) * 0.5f;
    for (const float f : {-0.4f, -0.2f, 0.2f, 0.4f})
        dl->AddLine(ImVec2(cx + f * (b.x - a.x), a.y + 7), ImVec2(cx + f * (b.x - a.x), b.y - 7),
                    rui_colour(th->border), 1.0f);
    dl->AddRectFilled(ImVec2(cx - 1, a.y), ImVec2(cx + 1, b.y), rui_colour(th->text_muted));
    const float x = cx + output / 1536.0f * half;
    if (output != 0)
        dl->AddRectFilled(ImVec2(std::min(cx, x), a.y + 9), ImVec2(std::max(cx, x), b.y - 9), rui_colour(th->accent),
                          3.0f);
    dl->AddRectFilled(ImVec2(x - 1.5f, a.y + 3), ImVec2(x + 1.5f, b.y - 3), rui_colour(gyro_found ? th->good : th->warn));
}

}  // namespace

bool cfg_two_columns(int fullscreen, float available_width) { return fullscreen != 0 && available_width >= 760; }

int cfg_deadzone_max(int stored) { return stored > 50 ? 100 : 50; }

bool cfg_controller_option_listed(const char* key, int src, const char* pad_name) {
    if (!key || std::strncmp(key, "controller.", 11) != 0) return false;
    if (std::strncmp(key, "controller.mouse_", 17) == 0) return src == 3;
    if (std::strcmp(key, "controller.experimental_jogcon_force_feedback_invert") == 0)
        return src == 2 && contains_ci(pad_name, "jogcon");
    return true;
}

float cfg_gyro_output(float rate, float sensitivity) {
    return std::clamp(-rate * 128.0f * sensitivity, -1536.0f, 1536.0f) + 0.0f;  // no "-0" at rest
}

const LauncherGamepadReport* cfg_player1_pad(const LauncherModel* m, const LauncherGamepadReport* pads, int count) {
    if (!m || !pads || source(m, 0) != 2) return nullptr;
    const char* guid = m->settings.device_guid[0];
    for (int i = 0; i < count; ++i)
        if (pads[i].id == m->gamepad_id[0] || (guid[0] && std::strcmp(pads[i].guid, guid) == 0)) return &pads[i];
    return nullptr;
}

int cfg_fast_forward_entry(float value, int scale) {
    if (!std::isfinite(value)) return -1;
    return int(std::lround(double(std::clamp(value, 1.0f, 5.0f)) * scale));
}

void cfg_card_source(LauncherModel* m, const LauncherTheme* th, int player) {
    if (!m) return;
    const int p = clamp_player(player);
    const bool paired = launcher_model_mouse_pair_port(m) != 0 && p == launcher_model_mouse_pair_pad_seat(m);
    if (begin_card("cfg_src", th)) {
        char heading[96];
        if (paired)
            std::snprintf(heading, sizeof heading, "%s 1 - %s %d", tr("CONTROLLER - PLAYER"), tr("PORT"), p + 1);
        else std::snprintf(heading, sizeof heading, "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
        rui_text(heading_colour(th), heading);

        ImGui::AlignTextToFramePadding();
        rui_text(muted_colour(th), tr("Input source"));
        ImGui::SameLine(0, space_m(th));
        const float x = ImGui::GetCursorPosX();
        const float w = std::max(ImGui::GetWindowContentRegionMax().x - 150 - space_m(th) - x, 120.0f);
        ImGui::SetNextItemWidth(w);
        if (rui_begin_combo("##csrc", launcher_model_player_src_label(m, p))) {
            draw_source_selectables(m, p, paired ? 2 : 0);
            ImGui::EndCombo();
        }
        if (psx(m)) psx_pad_button(m, p, 0);
        if (profile_is(m, "snes")) pad_profile_row(m, th, p, kSnesRow);
        if (profile_is(m, "n64")) pad_profile_row(m, th, p, kN64Row);

        vspace(4);
        ImGui::AlignTextToFramePadding();
        rui_text(muted_colour(th), tr("Deadzone"));
        ImGui::SameLine(x);
        const int top = cfg_deadzone_max(m->settings.deadzone_pct[p]);
        int dz = std::clamp(m->settings.deadzone_pct[p], 0, top);
        ImGui::SetNextItemWidth(w);
        if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
            launcher_model_set_deadzone(m, p, std::clamp(dz, 0, top));
        if (psx(m)) {
            psx_pad_button(m, p, 1);
            rename_modal(m, s_rename[0], "Rename Gamepad", "Display name for this gamepad:", "##rename_pad", p,
                         launcher_binds_rename_psx_gamepad);
            vspace(4);
            const int src = source(m, p);
            const char* name = m->gamepad_name[p];
            psx_runtime_option_rows(m, "general", [&](const DidezoLauncherCModOption& o) {
                return cfg_controller_option_listed(o.id, src, name);
            });
        }
    }
    ImGui::EndChild();
}

int cfg_card_pak(LauncherModel* m, const LauncherTheme* th, int player) {
    const int ports = launcher_model_pak_ports(m);
    const int p = clamp_player(player);
    if (!m || p >= ports) return ports;
    if (begin_card("cfg_pak", th)) {
        rui_text(heading_colour(th), tr("CONTROLLER PAK"));
        pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
        if (launcher_model_tpak_enabled(m, p)) {
            vspace(8);
            pak_body_transfer(m, th, p);
        }
    }
    ImGui::EndChild();
    return ports;
}

void cfg_card_mouse(LauncherModel* m, const LauncherTheme* th, int player) {
    if (!m || !mouse_card_shown(m, clamp_player(player))) return;
    DidezoLauncherCSettings& st = m->settings;
    if (begin_card("cfg_mouse", th)) {
        rui_text(heading_colour(th), tr("MOUSE"));
        static const char* const kLabels[] = {"Sensitivity", "Left click", "Right click", "Middle click"};
        float column = 0;
        for (const char* l : kLabels) column = std::max(column, ImGui::CalcTextSize(tr(l)).x);
        mouse_label(th, "Sensitivity", column);
        float sens = st.mouse_sensitivity;
        if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, sens);
        bool inv = st.mouse_invert_x != 0;
        if (ImGui::Checkbox(tr("Invert X"), &inv)) launcher_model_toggle_mouse_invert_x(m);
        inv = st.mouse_invert_y != 0;
        if (ImGui::Checkbox(tr("Invert Y"), &inv)) launcher_model_toggle_mouse_invert_y(m);
        const LauncherPadButton* buttons = m->profile ? m->profile->pad_buttons : nullptr;
        const int count = buttons ? m->profile->pad_button_count : 0;
        for (int k = 0; k < 3; ++k) {
            ImGui::PushID(k);
            mouse_label(th, kLabels[k + 1], column);
            const int chosen = st.mouse_options[k];
            const char* preview = chosen >= 0 && chosen < count ? tr(buttons[chosen].name) : tr("None");
            if (rui_begin_combo("##mbtn", preview)) {
                if (ImGui::Selectable(tr("None"), chosen < 0)) launcher_model_set_mouse_bind(m, k, -1);
                for (int i = 0; i < count; ++i) {
                    ImGui::PushID(i);
                    if (ImGui::Selectable(tr(buttons[i].name), chosen == i)) launcher_model_set_mouse_bind(m, k, i);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
}

void cfg_card_motion(LauncherModel* m, const LauncherTheme* th, int player) {
    if (!m || !motion_card_shown(m, player)) return;
    if (begin_card("cfg_motion", th)) {
        rui_text(heading_colour(th), tr("MOTION"));
        ImGui::AlignTextToFramePadding();
        rui_text(muted_colour(th), tr("Gyro sensitivity"));
        ImGui::SameLine(0, space_m(th));
        float sens = m->settings.gyro_sensitivity;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
        int count = 0;
        const LauncherGamepadReport* pads = launcher_gamepads(&count);
        const LauncherGamepadReport* pad = cfg_player1_pad(m, pads, count);
        const bool gyro = pad && pad->gyro_valid;
        rui_text(th ? th->text : nullptr,
                 !pad ? tr("No gyro controller detected") : gyro ? pad->name : tr("Selected controller has no gyro sensor"));
        const float rate = gyro ? pad->gyro : 0.0f;
        const float out = cfg_gyro_output(rate, m->settings.gyro_sensitivity);
        gyro_meter(th, out, gyro);
        char line[96];
        std::snprintf(line, sizeof line, tr("Output %+.0f / 1536   Sensor %+.2f rad/s"), out, rate);
        rui_text(th ? th->text : nullptr, line);
        rui_text_wrapped(muted_colour(th), tr("A compatible controller motion sensor is used automatically. Mouse "
                                              "drag remains available as a fallback."));
    }
    ImGui::EndChild();
}

void cfg_card_camera(LauncherModel* m, const LauncherTheme* th, int player) {
    if (!m || player != 0 || !camera_feature_enabled(m)) return;
    launcher_binds_refresh_camera(m);
    if (begin_card("cfg_camera", th)) {
        rui_text(heading_colour(th), tr("3D CAMERA"));
        rui_text_wrapped(muted_colour(th), tr("Active while the enabled Voxel mod is running. Right-stick look is the "
                                              "gamepad default; keyboard actions use the numpad."));
        if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
            ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            ImGui::TableHeadersRow();
            for (int i = 0; i < 12; ++i) {
                ImGui::TableNextRow();
                ImGui::PushID(i);
                ImGui::TableNextColumn();
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(tr(kCameraActions[i].name));
                ImGui::TableNextColumn();
                const bool capturing = m->camera_capturing && m->camera_capture_action == i;
                if (capturing && th) ImGui::PushStyleColor(ImGuiCol_Button, v4(th->accent));
                char text[96];
                std::snprintf(text, sizeof text, "%s###cam", capturing ? tr("[ press a key... ]") : m->camera_labels[i]);
                if (ImGui::Button(text, ImVec2(-FLT_MIN, 0))) launcher_model_begin_camera_capture(m, i);
                if (capturing && th) ImGui::PopStyleColor();
                ImGui::TableNextColumn();
                rui_text(muted_colour(th), tr(kCameraActions[i].pad));
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
        if (m->camera_capturing) rui_text(th ? th->warn : nullptr, tr(kListening));
    }
    ImGui::EndChild();
}

void cfg_card_zapper(LauncherModel* m, const LauncherTheme* th) {
    if (!m || !m->zapper_offered) return;
    if (begin_card("cfg_zapper", th)) {
        rui_text(th ? th->accent : nullptr, tr("ZAPPER (LIGHT GUN)"));
        rui_text(muted_colour(th), tr("The mouse is the Zapper: move to aim, left-click to fire."));
        vspace(4);
        bool on = m->zapper_mouse;
        if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &on)) launcher_model_toggle_zapper_mouse(m);
        on = m->zapper_crosshair;
        if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &on)) launcher_model_toggle_zapper_crosshair(m);
    }
    ImGui::EndChild();
}

bool cfg_card_assist(LauncherModel* m, const LauncherTheme* th, int player) {
    if (!m || !assist_card_shown(m)) return false;
    const bool host = player != 0;
    if (begin_card("cfg_assist_binds", th)) {
        if (host) {
            rui_text(muted_colour(th), tr("Host shortcuts fire from Player 1's controller."));
            vspace(4);
        }
        ImGui::BeginDisabled(host);
        draw_controller_assist_shortcuts(m, th);
        ImGui::EndDisabled();
    }
    ImGui::EndChild();
    return true;
}

void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    DidezoLauncherCSettings& st = m->settings;
    const bool available = m->assist_tools_offered;
    rui_text(heading_colour(th), tr(available ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    rui_text(muted_colour(th), tr(available ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    const int scale = m->fast_forward_scale;
    if (scale >= 2) {
        ImGui::SeparatorText(tr("FAST FORWARD"));
        float speed = float(st.fast_forward_speed) / float(scale);
        ImGui::SetNextItemWidth(220);
        if (ImGui::SliderFloat("##ff_slider", &speed, float(m->fast_forward_min) / float(scale),
                               float(m->fast_forward_max) / float(scale), "%.1fx"))
            st.fast_forward_speed = int(std::lround(double(speed) * scale));
        rui_item_tooltip(tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains "
                            "at the original speed."));
        ImGui::SameLine();
        float typed = float(st.fast_forward_speed) / float(scale);
        ImGui::SetNextItemWidth(120);
        if (ImGui::InputFloat(tr("Speed"), &typed, 0.1f, 1.0f, "%.1f")) {
            const int stored = cfg_fast_forward_entry(typed, scale);
            if (stored >= 0) st.fast_forward_speed = stored;
        }
        rui_item_tooltip(tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
        for (int n = 2; n <= 5; ++n) {
            char label[8];
            std::snprintf(label, sizeof label, "%dx", n);
            if (n > 2) ImGui::SameLine();
            if (ImGui::Button(label)) st.fast_forward_speed = n * scale;
            rui_item_tooltip(tr("Select this fast-forward speed preset."));
        }
        static const char* const kModes[2] = {"Hold", "Toggle"};
        const int mode = st.ff_toggle_mode ? 1 : 0;
        if (rui_begin_combo(tr("Shortcut mode"), tr(kModes[mode]))) {
            for (int i = 0; i < 2; ++i)
                if (ImGui::Selectable(tr(kModes[i]), mode == i)) st.ff_toggle_mode = i;
            ImGui::EndCombo();
        }
        rui_item_tooltip(tr("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
        rui_text_wrapped(muted_colour(th), tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on "
                                              "hardware. Fast-forward Toggle always switches on/off independently."));
    }
    int pad_count = 0;
    const LauncherGamepadReport* pads = launcher_gamepads(&pad_count);
    const bool pad_column = assist_controller_column(m, pads, pad_count);
    const int n = std::clamp(m->assist_action_count, 0, 16);
    if (n > 0 && m->shortcut_labels &&
        ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < n; ++i) assist_shortcut_row(m, i, pad_column, -FLT_MIN, "[ key... ]", "[ button... ]");
        ImGui::EndTable();
    }
    assist_shortcut_notes(m, th, pad_column);
    if (m->capturing && m->capture_assist) rui_text(th ? th->warn : nullptr, tr(kListening));
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    const int p = clamp_player(m->capture_player);
    if (psx(m) && source(m, p) == 2 && m->settings.device_guid[p][0] && !m->gamepad_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);

    ImGui::PushID("cfgtabs");
    const float avail = ImGui::GetContentRegionAvail().x;
    float tab_w = (avail - 28) / 8;
    const bool two_rows = tab_w < 88;
    if (two_rows) tab_w = (avail - 12) / 4;
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < 8; ++i) {
        if (i > 0 && !(two_rows && i == 4)) ImGui::SameLine(0, 4);
        char label[32], id[16];
        std::snprintf(label, sizeof label, "%s %d", tr("Player"), i + 1);
        std::snprintf(id, sizeof id, "tab%d", i);
        const bool enabled = i < visible;
        if (segment_button(id, label, i == p, enabled, th, tab_w, 30) && i != p) launcher_model_open_config(m, i);
    }
    ImGui::PopID();
    vspace(6);

    const float gap = column_gap(th);
    if (!cfg_two_columns(m->settings.fullscreen, avail)) {
        cfg_card_source(m, th, p);
        cfg_card_pak(m, th, p);
        cfg_card_mouse(m, th, p);
        cfg_card_motion(m, th, p);
        cfg_card_camera(m, th, p);
        cfg_card_binds(m, th, p);
        cfg_card_zapper(m, th);
        cfg_card_assist(m, th, p);
        return;
    }
    const float col = (avail - gap) / 2;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    g_psx_compact_settings = true;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("cfg_left", ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
    cfg_card_source(m, th, p);
    if (!m->bind_card_offered) {
        gap_below_last(gap);
        cfg_card_binds(m, th, p);
    }
    ImGui::EndChild();
    const float left_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos(ImVec2(top.x + col + gap, top.y));
    ImGui::BeginChild("cfg_right", ImVec2(col, 0), ImGuiChildFlags_AutoResizeY);
    bool drawn = cfg_card_assist(m, th, p);
    const auto next = [&](bool shown, const auto& draw) {
        if (!shown) return;
        if (drawn) gap_below_last(gap);
        draw();
        drawn = true;
    };
    next(p < launcher_model_pak_ports(m), [&] { cfg_card_pak(m, th, p); });
    next(mouse_card_shown(m, p), [&] { cfg_card_mouse(m, th, p); });
    next(motion_card_shown(m, p), [&] { cfg_card_motion(m, th, p); });
    next(p == 0 && camera_feature_enabled(m), [&] { cfg_card_camera(m, th, p); });
    next(m->zapper_offered, [&] { cfg_card_zapper(m, th); });
    ImGui::EndChild();
    const float right_bottom = ImGui::GetItemRectMax().y;
    ImGui::PopStyleColor();
    g_psx_compact_settings = false;
    ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(left_bottom, right_bottom) + gap));
    ImGui::Dummy(ImVec2(0, 0));
}
