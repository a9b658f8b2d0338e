// The binding card. Captures are started here and finished by the frame
// loop's event routing; the texts shown are the ones the binding stores put
// into the model.
#include "launcher/screens/launcher_binding_tables.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_platform.h"
#include "launcher/screens/launcher_kb_profile_row.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

constexpr int kButtons = 24;
constexpr const char* kUnbound = "(unbound)";
constexpr const char* kMapAllSuffix = " \xE2\x80\x94 Map All";

BindingFilePicker s_picker;
double s_saved_until = -1;
double s_loaded_until = -1;
bool s_load_ok = false;
// Auto Map of the other profiles' table: next position and player, -1 when idle.
int s_auto_index = -1, s_auto_player = -1;

using rui::tr;
ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }
bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
bool unbound(const char* t) { return !t || !*t || std::strcmp(t, kUnbound) == 0; }

const char* button_name(const LauncherModel* m, int b) {
    if (!m->profile || !m->profile->pad_buttons || b < 0 || b >= m->profile->pad_button_count || b > 23) return "?";
    return m->profile->pad_buttons[b].name;
}

std::string pick_file(const char* title, const char* pattern, const char* label) {
    if (s_picker) return s_picker(title, pattern, label);
    char path[512] = "";
    const char* patterns[1] = {pattern};
    if (launcher_try_pick_file(title, patterns, 1, label, path, sizeof path) != 1) return std::string();
    return path;
}

// A button drawn on the accent fill while its capture runs.
bool capture_button(const char* label, const ImVec2& size, bool capturing, const LauncherTheme* th) {
    if (capturing && th) {
        ImGui::PushStyleColor(ImGuiCol_Button, v4(th->accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(th->accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(th->accent));
        ImGui::PushStyleColor(ImGuiCol_Text, v4(th->on_accent));
    }
    const bool clicked = ImGui::Button(label, size);
    if (capturing && th) ImGui::PopStyleColor(4);
    return clicked;
}

// A pad held when a capture starts must come to rest before it counts.
void wait_if_held(LauncherModel* m, int player) {
    const int32_t pad = m->gamepad_id[std::clamp(player, 0, kLauncherMaxPlayers - 1)];
    if (m->capturing && pad && !launcher_input_gamepad_at_rest(pad)) m->capture_wait_release = true;
}

float label_width(const LauncherModel* m, float minimum) {
    float widest = 0;
    for (int b = 0; b < kButtons; ++b) widest = std::max(widest, ImGui::CalcTextSize(tr(button_name(m, b))).x);
    return std::max(minimum, widest + 20);
}

int columns_for(float available, float cell) { return std::clamp(int(std::floor((available + 6) / cell)), 1, 3); }

void heading(const LauncherTheme* th, const char* format, int player) {
    char text[96];
    std::snprintf(text, sizeof text, tr(format), player + 1);
    rui_text(th ? th->heading : nullptr, text);
}

// Cells filled column by column, each with the button name and its buttons at L.
template <typename Cell>
void psx_table(const LauncherModel* m, const LauncherTheme* th, const char* id, float cell_w, float label_w,
               Cell cell) {
    const int cols = columns_for(ImGui::GetContentRegionAvail().x, cell_w);
    const int rows = (kButtons + cols - 1) / cols;
    if (!ImGui::BeginTable(id, cols, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoPadOuterX)) return;
    const float inner = cell_w - 2 * ImGui::GetStyle().CellPadding.x;
    for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, inner);
    for (int r = 0; r < rows; ++r) {
        ImGui::TableNextRow();
        for (int c = 0; c < cols; ++c) {
            ImGui::TableSetColumnIndex(c);
            const int pos = r + c * rows;
            if (pos >= kButtons) continue;
            const int b = kPsxGamepadBindOrder[pos];
            ImGui::PushID(b);
            const float x0 = ImGui::GetCursorPosX();
            const char* name = tr(button_name(m, b));
            ImGui::AlignTextToFramePadding();
            rui_text(th ? th->text_muted : nullptr, name);
            ImGui::SameLine(0, 0);
            ImGui::SetCursorPosX(std::max(x0 + label_w, x0 + ImGui::CalcTextSize(name).x + 6));
            cell(b);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}


bool player_pad_capture(const LauncherModel* m, int player, int b) {
    return m->capturing && m->capture_pad && !m->capture_assist && m->capture_player == player &&
           (b < 0 || m->capture_button == b);
}

void gamepad_table(LauncherModel* m, const LauncherTheme* th, int player) {
    heading(th, "GAMEPAD BINDINGS - PLAYER %d", player);
    const float L = label_width(m, 90);
    psx_table(m, th, "psx_pad_binds", L + 140 + 16, L, [&](int b) {
        const bool cap = player_pad_capture(m, player, b);
        const char* text = m->pad_labels[player][b];
        const char* label = cap ? tr(m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]")
                                : unbound(text) ? tr(kUnbound) : text;
        char shown[96];
        std::snprintf(shown, sizeof shown, "%s##pad", label);
        if (capture_button(shown, ImVec2(140, 0), cap, th)) {
            m->map_all = false;
            m->capture_wait_release = false;
            launcher_model_begin_pad_capture(m, b);
            wait_if_held(m, player);
        }
    });
    if (ImGui::Button(tr("Map All Bindings"))) {
        m->capture_wait_release = false;
        launcher_model_begin_map_all(m);
        wait_if_held(m, player);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, player + 1);
    // The card's full width decides: Save Profile sits at its right edge from 620 on.
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetWindowWidth() >= 620) {
        ImGui::SameLine();
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 120));
    }
    if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
        launcher_binds_save_psx_gamepad(m, player + 1);
        s_saved_until = ImGui::GetTime() + 2.5;
    }
    if (s_saved_until > ImGui::GetTime()) rui_text(th ? th->heading : nullptr, tr("Input Profile Saved!"));
    if (player_pad_capture(m, player, -1)) {
        char line[192];
        const char* suffix = m->map_all ? kMapAllSuffix : "";
        if (m->capture_wait_release)
            std::snprintf(line, sizeof line, tr("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
        else
            std::snprintf(line, sizeof line, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                          tr(button_name(m, m->capture_button)), suffix);
        rui_text(th ? th->warn : nullptr, line);
    }
}

// Buttons (index order) with `key` in a slot other than (b, slot), joined by ", ".
void also_bound(const LauncherModel* m, int player, int b, int slot, const char* key, char* out, size_t size) {
    out[0] = '\0';
    size_t used = 0;
    const size_t cap = std::min<size_t>(size, 160);
    for (int i = 0; i < kButtons; ++i) {
        bool hit = false;
        for (int s = 0; s < 2; ++s) {
            if (i == b && s == slot) continue;
            const char* t = s == 0 ? m->key_labels[player][i] : m->alt_key_labels[player][i];
            hit = hit || std::strcmp(t, key) == 0;
        }
        if (!hit) continue;
        const int n = std::snprintf(out + used, cap - used, "%s%s", used ? ", " : "", tr(button_name(m, i)));
        if (n < 0 || used + size_t(n) >= cap) break;
        used += size_t(n);
    }
}

int key_uses(const LauncherModel* m, int player, const char* key) {
    int n = 0;
    for (int i = 0; i < kButtons; ++i)
        n += (std::strcmp(m->key_labels[player][i], key) == 0) + (std::strcmp(m->alt_key_labels[player][i], key) == 0);
    return n;
}

void key_slot(LauncherModel* m, const LauncherTheme* th, int player, int b, int slot) {
    const char* text = slot == 0 ? m->key_labels[player][b] : m->alt_key_labels[player][b];
    const bool cap = m->capturing && !m->capture_pad && !m->capture_assist && m->capture_player == player &&
                     m->capture_button == b && m->capture_slot == slot;
    const bool bound = !unbound(text);
    const bool twice = bound && key_uses(m, player, text) > 1;
    const char* label = cap ? tr("[ press... ]") : bound ? text : slot == 1 ? "-" : tr(kUnbound);
    char shown[96];
    std::snprintf(shown, sizeof shown, "%s##%d", label, slot);
    const float* colour = !th || cap ? nullptr : twice ? th->warn : (!bound && slot == 1) ? th->text_muted : nullptr;
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
    const bool clicked = capture_button(shown, ImVec2(112, 0), cap, th);
    if (colour) ImGui::PopStyleColor();
    if (clicked) {
        m->map_all = false;
        launcher_model_begin_capture_slot(m, b, slot);
    }
    if (bound && !m->capturing && ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right))
        launcher_binds_set_button_slot(m, player + 1, b, slot, 0);
    if (!cap && ImGui::IsItemHovered()) {
        const char* which = tr(slot == 0 ? "Primary" : "Alternate");
        char tip[400];
        if (twice) {
            char others[160];
            also_bound(m, player, b, slot, text, others, sizeof others);
            std::snprintf(tip, sizeof tip,
                          tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear"),
                          which, label, others);
        } else {
            std::snprintf(tip, sizeof tip, tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"),
                          which, bound ? text : tr(kUnbound));
        }
        rui_item_tooltip(tip);
    }
}

void keyboard_table(LauncherModel* m, const LauncherTheme* th, int player) {
    heading(th, "KEYBOARD BINDINGS - PLAYER %d", player);
    const char* hint = tr("(click to rebind, right-click to clear; yellow = bound more than once)");
    char line[160];
    std::snprintf(line, sizeof line, "  %s", hint);
    const float* muted = th ? th->text_muted : nullptr;
    const float after = ImGui::GetItemRectMax().x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (after + ImGui::CalcTextSize(line).x <= right) {
        ImGui::SameLine(0, 0);
        rui_text(muted, line);
    } else {
        rui_text_wrapped(muted, hint);
    }
    const float L = label_width(m, 90);
    psx_table(m, th, "psx_key_binds", L + 224 + 6 + 16, L, [&](int b) {
        key_slot(m, th, player, b, 0);
        ImGui::SameLine(0, 6);
        key_slot(m, th, player, b, 1);
    });
    if (ImGui::Button(tr("Map All Bindings"))) launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, player + 1);
    draw_psx_kb_profile_row(m, th, player);
    const float edge = ImGui::GetWindowContentRegionMax().x - 140;
    ImGui::SameLine();
    if (ImGui::GetCursorPosX() > edge) ImGui::NewLine();
    ImGui::SetCursorPosX(edge);
    if (ImGui::Button(tr("Load from file"), ImVec2(140, 0))) {
        const std::string path = pick_file(tr("Load keyboard profile"), "*.ini", tr("Keybinds profile (*.ini)"));
        if (!path.empty()) {
            s_load_ok = launcher_binds_load_psx_keyboard(m, player + 1, path.c_str()) != 0;
            s_loaded_until = ImGui::GetTime() + 3.0;
        }
    }
    if (m->capturing && !m->capture_pad && !m->capture_assist && m->capture_player == player) {
        char text[192];
        std::snprintf(text, sizeof text, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                      tr(m->capture_slot == 0 ? "a key" : "an alternate key / mouse button"),
                      tr(button_name(m, m->capture_button)), m->map_all ? kMapAllSuffix : "");
        rui_text(th ? th->warn : nullptr, text);
    }
    const char* status = nullptr;
    bool error = false;
    if (kb_profile_status(&status, &error)) rui_text(th ? (error ? th->warn : th->heading) : nullptr, status);
    if (s_loaded_until > ImGui::GetTime())
        rui_text(th ? (s_load_ok ? th->heading : th->warn) : nullptr,
                 tr(s_load_ok ? "Input Profile Loaded!" : "Not a keybinds profile; keys unchanged."));
}


// Profiles other than PS1 (none is shown by this program): one row per
// bindable button, on the gamepad when the player uses one and the profile
// binds gamepads, with Auto Map stepping through the buttons.
void stop_auto_map() { s_auto_index = s_auto_player = -1; }

void generic_table(LauncherModel* m, const LauncherTheme* th, int player) {
    launcher_binds_refresh(m);
    const bool assist = m->assist_binds_shown;
    const bool gba = profile_is(m, "gba");
    const int slots = assist ? 1 : std::max(1, m->profile ? m->profile->binding_slots : 1);
    const bool pad_binds = m->profile && m->profile->gamepad_bind_order;
    const bool pad = (pad_binds || assist) && m->settings.input_source[player] == 2;
    heading(th, pad ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d", player);
    const int n = launcher_model_active_button_count(m, player);
    const bool two_pads = gba && pad && !assist;
    const int cell_slots = pad ? (two_pads ? 2 : 1) : std::min(slots, 2);
    const bool one = cell_slots == 1 && !gba;
    const float L = label_width(m, 70);
    const float cell = one ? L + 160 + 16 : L + 118 + 6 + 118 + 16;
    const int* grid = m->profile ? m->profile->gamepad_bind_order : nullptr;
    const bool use_grid = grid && m->profile->gamepad_layout[0] > 0 &&
                          m->profile->gamepad_layout[0] * m->profile->gamepad_layout[1] == n;
    const int cols =
        use_grid ? m->profile->gamepad_layout[0]
                 : std::clamp(int(std::floor(ImGui::GetContentRegionAvail().x / cell)), 1, 4);
    const auto button_at = [&](int i) { return use_grid ? grid[i] : i; };
    const int32_t my_pad = m->gamepad_id[player];
    const bool pad_ready = !pad || !my_pad || launcher_input_gamepad_at_rest(my_pad);
    const auto cell_button = [&](int b, int slot, float width) {
        const bool cap = m->capturing && !m->capture_assist && m->capture_pad == pad && m->capture_button == b &&
                         (cell_slots == 1 || m->capture_slot == slot);
        char text[96];
        if (pad) {
            if (assist) settings_pad_label(m->settings.pad_binds[player][b], text, sizeof text);
            else std::snprintf(text, sizeof text, "%s", slot ? m->alt_pad_labels[player][b] : m->pad_labels[player][b]);
        } else if (assist) {
            scancode_label(m->settings.key_binds[player][b], text, sizeof text);
        } else {
            std::snprintf(text, sizeof text, "%s", slot ? m->alt_key_labels[player][b] : m->key_labels[player][b]);
        }
        char shown[128];
        std::snprintf(shown, sizeof shown, "%s##%d",
                      cap ? tr(pad ? "[ press a button... ]" : "[ press a key... ]") : unbound(text) ? tr(kUnbound) : text,
                      slot);
        if (capture_button(shown, ImVec2(width, 0), cap, th)) {
            if (pad) {
                launcher_model_begin_pad_capture(m, b);
                if (m->capturing) m->capture_slot = slot;
            } else if (cell_slots == 1) {
                launcher_model_begin_capture(m, b);
            } else {
                launcher_model_begin_capture_slot(m, b, slot);
            }
        }
        if (two_pads && ImGui::IsItemHovered()) {
            char tip[96];
            std::snprintf(tip, sizeof tip, tr("%s binding. Both inputs can be used independently."),
                          tr(slot ? "Alternate" : "Primary"));
            rui_item_tooltip(tip);
        }
    };
    if (ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int i = 0; i < n; ++i) {
            if (i % cols == 0) ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(i % cols);
            const int b = button_at(i);
            ImGui::PushID(b);
            const float x0 = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            rui_text(th ? th->text_muted : nullptr, tr(button_name(m, b)));
            ImGui::SameLine(0, 0);
            ImGui::SetCursorPosX(x0 + L);
            cell_button(b, 0, one ? 160 : 118);
            if (cell_slots == 2) {
                ImGui::SameLine(0, 6);
                cell_button(b, 1, 118);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    const bool mapping = s_auto_index >= 0 && s_auto_player == player;
    if (mapping) {
        // A running capture takes the Escape event itself (and every click, so
        // Cancel cannot be reached): the key held down also stops the sequence.
        const bool* keys = SDL_GetKeyboardState(nullptr);
        if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || (keys && keys[SDL_SCANCODE_ESCAPE])) {
            stop_auto_map();
        } else if (!m->capturing && pad_ready) {
            if (s_auto_index >= n) {
                stop_auto_map();
            } else {
                const int b = button_at(s_auto_index++);
                if (pad) launcher_model_begin_pad_capture(m, b);
                else launcher_model_begin_capture(m, b);
            }
        }
    }
    if (!(s_auto_index >= 0 && s_auto_player == player)) {
        if (ImGui::Button(tr("Auto Map All"))) {
            s_auto_index = 0;
            s_auto_player = player;
        }
    } else if (ImGui::Button(tr("Cancel Auto Map"))) {
        stop_auto_map();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) {
        if (assist) launcher_model_reset_player_bindings(m, player);
        else launcher_binds_reset_player(m, player + 1);
    }
    char line[192];
    if (s_auto_index > 0 && s_auto_player == player) {
        if (!pad_ready) {
            rui_text(th ? th->warn : nullptr, tr("Auto Map - release the controller to continue"));
        } else {
            std::snprintf(line, sizeof line, tr("Auto Map %d/%d - press %s%s"), s_auto_index, n,
                          tr(button_name(m, button_at(s_auto_index - 1))), pad ? tr(" on the controller") : "");
            rui_text(th ? th->accent : nullptr, line);
        }
    } else if (m->capturing && !m->capture_assist) {
        rui_text(th ? th->warn : nullptr, tr("Listening... (Esc cancels, Backspace unbinds)"));
    }
}

}  // namespace

void cfg_card_binds(LauncherModel* m, const LauncherTheme* th, int player) {
    // The game-info flag the record calls bind_card_offered is the one that
    // leaves the card out; the PS1 game keeps it clear.
    if (!m || m->bind_card_offered) return;
    const int p = std::clamp(player, 0, kLauncherMaxPlayers - 1);
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th->card));
    ImGui::BeginChild("cfg_binds", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    if (th) ImGui::PopStyleColor();
    if (psx(m)) {
        if (m->settings.input_source[p] == 2 && m->settings.device_guid[p][0]) gamepad_table(m, th, p);
        else keyboard_table(m, th, p);
    } else {
        generic_table(m, th, p);
    }
    ImGui::EndChild();
}

const char* settings_pad_button_label(int button) {
    static const struct {
        const char* sdl;
        const char* shown;
    } kRenamed[] = {{"back", "select"},
                    {"leftstick", "l3"},
                    {"rightstick", "r3"},
                    {"leftshoulder", "l1"},
                    {"rightshoulder", "r1"}};
    const char* name = button >= 0 && button < SDL_GAMEPAD_BUTTON_COUNT
                           ? SDL_GetGamepadStringForButton(SDL_GamepadButton(button))
                           : nullptr;
    if (!name || !*name) return "button";
    for (const auto& r : kRenamed)
        if (std::strcmp(name, r.sdl) == 0) return r.shown;
    return name;
}

const char* settings_pad_axis_label(int axis) {
    const char* name =
        axis >= 0 && axis < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis(SDL_GamepadAxis(axis)) : nullptr;
    return name && *name ? name : "axis";
}

void settings_pad_label(int code, char* out, size_t size) {
    if (!out || size == 0) return;
    if (code <= 0) {
        std::snprintf(out, size, "%s", kUnbound);
    } else if (code < 100) {
        std::snprintf(out, size, "%s", settings_pad_button_label(code - 1));
    } else if (code < 1000) {
        std::snprintf(out, size, "%s%c", settings_pad_axis_label((code - 100) / 2), (code & 1) ? '+' : '-');
    } else {
        const unsigned bits = unsigned(code - 1000);
        char text[96] = "";
        size_t used = 0;
        for (int i = 0; i < 32; ++i) {
            if (!(bits & (1u << i))) continue;
            const int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " + " : "",
                                        settings_pad_button_label(i));
            if (n < 0 || used + size_t(n) >= sizeof text) {
                used = sizeof text - 1;
                break;
            }
            used += size_t(n);
        }
        std::snprintf(out, size, "%s", text[0] ? text : kUnbound);
    }
}

void binding_tables_test_set_picker(BindingFilePicker picker) { s_picker = std::move(picker); }
void binding_tables_test_reset() {
    s_saved_until = s_loaded_until = -1;
    s_load_ok = false;
    s_auto_index = s_auto_player = -1;
}
