// The controller panel and the input-source and pad-type widgets. Everything
// shown comes from the model each frame; choices go through the model's and
// the binding stores' operations.
#include "launcher/screens/launcher_controller_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_pak_cards.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

constexpr const char* kPointerTip =
    "Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an off-screen shot.";
constexpr const char* kNegconTip =
    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross / Square). A: Circle. "
    "B: Triangle. R: R1. L: L1.";
constexpr const char* kNoValue = "\xE2\x80\x94";  // an em dash

// The selected card of the untabbed panel.
int s_card = 0;
float s_picture[4] = {0, 0, 0, 0};

using rui::tr;
ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }
int clamp_player(int p) { return std::clamp(p, 0, kLauncherMaxPlayers - 1); }
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}
bool psx(const LauncherModel* m) { return profile_is(m, "psx"); }
int source(const LauncherModel* m, int p) { return m->settings.input_source[clamp_player(p)]; }
bool has_mode_list(const LauncherModel* m) {
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}
// A keyboard player on a profile without a mode list cannot take the analog mode.
bool keyboard_without_list(const LauncherModel* m, int p) { return source(m, p) == 1 && !has_mode_list(m); }
bool is_generic_name(const char* n) { return !n || !*n || std::strcmp(n, "Gamepad") == 0; }
const char* shown_name(const char* n) { return is_generic_name(n) ? "Controller" : n; }
void copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

void refresh_if(LauncherModel* m, bool profiles) {
    if (profiles ? (psx(m) || profile_is(m, "snes") || profile_is(m, "n64")) : psx(m)) launcher_binds_refresh(m);
}

const LauncherGamepadReport* connected(const LauncherGamepadReport* pads, int count, const char* guid) {
    for (int i = 0; i < count; ++i)
        if (guid && *guid && std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

void tooltip_if_hovered(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip(tr(text));
}

void set_from_list(LauncherModel* m, int player, int mode, int src, int id, const char* name, const char* guid) {
    if (mode == 1) launcher_model_set_primary_source(m, src, id, name, guid);
    else launcher_model_set_source(m, player, src, id, name, guid);
}

// The mode as the type widgets compare it: a keyboard without a mode list
// counts its analog mode as digital.
int mapped_mode(const LauncherModel* m, int p) {
    const int mode = m->settings.pad_mode[clamp_player(p)];
    return keyboard_without_list(m, p) && mode == 1 ? 2 : mode;
}

const LauncherTexture* pad_texture(const LauncherModel* m, int seat) {
    const LauncherTextures& t = launcher_textures();
    if (!m->profile || !m->profile->pad_image_analog) return &t.pad;
    const int p = clamp_player(seat);
    if (source(m, p) == 1 && !has_mode_list(m)) return &t.pad_digital;
    return m->settings.pad_mode[p] == 2 ? &t.pad_digital : &t.pad_analog;
}

// The picture fitted into the box at the cursor and centred in `area_w`; the
// empty box when the profile has no picture.
void draw_picture(const LauncherTexture* tex, float box_w, float box_h, float area_w) {
    float w = box_w, h = box_h;
    const bool have = tex && tex->name && tex->width >= 1 && tex->height >= 1;
    if (have) {
        const float s = std::min(box_w / float(tex->width), box_h / float(tex->height));
        w = float(tex->width) * s, h = float(tex->height) * s;
    }
    if (area_w > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (area_w - w) * 0.5f);
    if (have) ImGui::Image(ImTextureRef(ImTextureID(tex->name)), ImVec2(w, h));
    else ImGui::Dummy(ImVec2(w, h));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    s_picture[0] = a.x, s_picture[1] = a.y, s_picture[2] = b.x, s_picture[3] = b.y;
}

void status_line(bool on, const LauncherTheme* th) {
    const uint32_t good = th ? rui_colour(th->good) : IM_COL32_WHITE;
    const uint32_t muted = th ? rui_colour(th->text_muted) : IM_COL32_WHITE;
    draw_dot(on, good, muted);
    rui_text(th ? (on ? th->good : th->text_muted) : nullptr, tr(on ? "connected" : "not assigned"));
}

// "Configure" with the status beside it, both on a 32-high line.
void configure_row(LauncherModel* m, const LauncherTheme* th, int seat, bool on, float width, float button_w,
                   float gap, bool centre_status) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    if (ImGui::Button(tr("Configure"), ImVec2(button_w, 32))) launcher_model_open_config(m, seat);
    const float lh = ImGui::GetTextLineHeight();
    float x = top.x + button_w + gap;
    if (centre_status) {
        const float pair = 10 + 8 + ImGui::CalcTextSize(tr(on ? "connected" : "not assigned")).x;
        x += std::max(0.0f, (width - button_w - gap - pair) * 0.5f);
    }
    ImGui::SetCursorScreenPos(ImVec2(x, top.y + (32 - lh) * 0.5f));
    status_line(on, th);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + 32));
    ImGui::Dummy(ImVec2(0, 0));
}

void source_combo(LauncherModel* m, const char* id, int player, int list_mode, const char* preview, float width) {
    ImGui::SetNextItemWidth(width);
    if (rui_begin_combo(id, preview)) {
        draw_source_selectables(m, player, list_mode);
        ImGui::EndCombo();
    }
}

void mouse_port_buttons(LauncherModel* m, const LauncherTheme* th, float width) {
    const int port = launcher_model_mouse_pair_port(m);
    const float w = (width - 4) * 0.5f;
    for (int k = 1; k <= 2; ++k) {
        char label[64], id[16];
        std::snprintf(label, sizeof label, "%s %d", tr("Mouse in port"), k);
        std::snprintf(id, sizeof id, "mouseport%d", k);
        if (k == 2) ImGui::SameLine(0, 4);
        if (segment_button(id, label, port == k, true, th, w, 28)) {
            launcher_model_set_mouse_pair_port(m, k);
            launcher_binds_refresh(m);
        }
    }
}

void card_heading(const LauncherModel* m, int p) {
    char heading[64];
    eyebrow_tracked(controller_card_heading(m, p, heading, sizeof heading));
}

// The pairing of player 1's card: the seat of the pad beside the mouse, or p.
int paired_seat(const LauncherModel* m, int p, bool* paired) {
    *paired = p == 0 && launcher_model_mouse_pair_available(m) && launcher_model_mouse_pair_port(m) != 0;
    return *paired ? clamp_player(launcher_model_mouse_pair_pad_seat(m)) : p;
}

void analog_note(const LauncherModel* m, int seat) {
    if (!m->pad_mode_offered || source(m, seat) != 2 || m->settings.pad_mode[clamp_player(seat)] != 1) return;
    const char* note = launcher_model_analog_note(m);
    if (note && *note) rui_text_wrapped(nullptr, note);
}

void begin_card(int p, const LauncherTheme* th, float width = 0) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("pc_tab", ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th->card));
    ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    if (th) ImGui::PopStyleColor();
}

void end_card() {
    ImGui::EndChild();
    ImGui::EndChild();
}

void tabbed_card(LauncherModel* m, const LauncherTheme* th, int p) {
    begin_card(p, th);
    card_heading(m, p);
    bool paired = false;
    const int t = paired_seat(m, p, &paired);
    const float W = ImGui::GetContentRegionAvail().x;
    const bool wide = W >= 480;
    const float s = th ? th->space_s : 8;
    const bool shown = m->pad_mode_offered;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    float G = W;
    if (wide) {
        draw_picture(pad_texture(m, t), 132, 86, 0);
        ImGui::SetCursorScreenPos(ImVec2(top.x + 150, top.y));
        ImGui::BeginGroup();
        G = W - 150;
    } else {
        draw_picture(pad_texture(m, t), 120, 78, W);
        ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
    }
    const float pic_bottom = s_picture[3];
    const float type_w = shown ? (wide ? 150 : 0.4f * (W - s)) : 0;
    const float input_w = shown ? (wide ? std::min(G - s - 150, 300.0f) : 0.6f * (W - s)) : (wide ? std::min(G, 300.0f) : W);
    const float* muted = th ? th->text_muted : nullptr;
    const auto labels_row = [&](const char* input_label) {
        const ImVec2 row = ImGui::GetCursorScreenPos();
        if (shown) {
            rui_text(muted, tr("Type"));
            ImGui::SetCursorScreenPos(ImVec2(row.x + type_w + s, row.y));
        }
        rui_text(muted, input_label);
    };
    labels_row(tr("Input"));
    const bool pointer = launcher_model_source_is_pointer(source(m, p));
    if (shown) {
        pad_mode_combo(m, p, !paired && m->per_player_pad_mode && !pointer, !paired, type_w);
        ImGui::SameLine(0, s);
    }
    const int list_mode = p == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0;
    source_combo(m, "##src", p, list_mode, paired ? tr("PS1 Mouse") : launcher_model_player_src_label(m, p), input_w);
    if (paired) {
        ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
        mouse_port_buttons(m, th, G);
        ImGui::Dummy(ImVec2(0, 4 - ImGui::GetStyle().ItemSpacing.y));
        char line[64];
        std::snprintf(line, sizeof line, "%s %d", tr("Controller in port"), t + 1);
        labels_row(line);
        ImGui::PushID("pairpad");
        if (shown) {
            pad_mode_combo(m, t, m->per_player_pad_mode && source(m, t) != 0, true, type_w);
            ImGui::SameLine(0, s);
        }
        ImGui::PopID();
        source_combo(m, "##pairpad", t, 2, launcher_model_player_src_label(m, t), input_w);
    }
    analog_note(m, t);
    ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
    const bool on = paired || source(m, p) != 0;
    if (wide) configure_row(m, th, t, on, G, 150, 16, false);
    else configure_row(m, th, t, on, W, (W - s) * 0.5f, s, true);
    if (p < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
        pak_kind_picker(m, p, G);
    }
    if (wide) {
        ImGui::EndGroup();
        if (ImGui::GetCursorScreenPos().y < pic_bottom) {
            ImGui::SetCursorScreenPos(ImVec2(top.x, pic_bottom));
            ImGui::Dummy(ImVec2(0, 0));
        }
    }
    end_card();
}

void untabbed_panel(LauncherModel* m, const LauncherTheme* th) {
    const int k = launcher_model_visible_player_count(m);
    const int count = std::clamp(k, 1, 8);
    if (s_card < 0 || s_card >= count) s_card = 0;
    if (k >= 2) {
        const float avail = ImGui::GetContentRegionAvail().x;
        const float w = std::min((avail - 4 * float(count - 1)) / float(count), 120.0f);
        for (int i = 0; i < count; ++i) {
            char label[48];
            std::snprintf(label, sizeof label, "%s %d###ptab%d", tr("PLAYER"), i + 1, i);
            if (i) ImGui::SameLine(0, 4);
            const bool sel = i == s_card;
            if (th) {
                ImGui::PushStyleColor(ImGuiCol_Button, v4(sel ? th->accent : th->card));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(sel ? th->accent : th->card_hover));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(th->accent));
                ImGui::PushStyleColor(ImGuiCol_Text,
                                      v4(sel ? th->on_accent : source(m, i) != 0 ? th->text : th->text_muted));
            }
            if (ImGui::Button(label, ImVec2(w, 30))) s_card = i;
            if (th) ImGui::PopStyleColor(4);
        }
        ImGui::Dummy(ImVec2(0, th ? th->space_s : 8));
    }
    const int p = s_card;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gap_m = th ? th->space_m : 12;
    const bool has_pak = p < launcher_model_pak_ports(m);
    const bool wide = avail >= gap_m + 600 && has_pak;
    const float card_w = wide ? (avail - gap_m) * 0.5f : avail;
    begin_card(p, th, card_w);
    card_heading(m, p);
    bool paired = false;
    const int t = paired_seat(m, p, &paired);
    const float W = ImGui::GetContentRegionAvail().x;
    const float s = th ? th->space_s : 8;
    const float sp = ImGui::GetStyle().ItemSpacing.y;
    draw_picture(pad_texture(m, t), 120, 78, W);
    ImGui::Dummy(ImVec2(0, 6 - sp));
    const bool pointer = launcher_model_source_is_pointer(source(m, p));
    if (!paired && m->pad_mode_offered && m->per_player_pad_mode && !pointer) {
        pad_mode_selector(m, th, p, W);
        ImGui::Dummy(ImVec2(0, 6 - sp));
    }
    const int list_mode = p == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0;
    source_combo(m, "##src", p, list_mode, paired ? tr("PS1 Mouse") : launcher_model_player_src_label(m, p), W);
    ImGui::Dummy(ImVec2(0, 4 - sp));
    if (paired) {
        mouse_port_buttons(m, th, W);
        ImGui::Dummy(ImVec2(0, 4 - sp));
        char line[64];
        std::snprintf(line, sizeof line, "%s %d", tr("Controller in port"), t + 1);
        rui_text(th ? th->text_muted : nullptr, line);
        source_combo(m, "##pairpad", t, 2, launcher_model_player_src_label(m, t), W);
        ImGui::Dummy(ImVec2(0, 4 - sp));
        if (m->pad_mode_offered && m->per_player_pad_mode && source(m, t) != 0) {
            pad_mode_selector(m, th, t, W);
            ImGui::Dummy(ImVec2(0, 4 - sp));
        }
    }
    configure_row(m, th, t, paired || source(m, p) != 0, W, (W - s) * 0.5f, s, true);
    if (has_pak) {
        ImGui::Dummy(ImVec2(0, 6 - sp));
        pak_kind_picker(m, p, W);
    }
    end_card();
    if (has_pak && launcher_model_tpak_enabled(m, p)) {
        if (wide) ImGui::SameLine(0, gap_m);
        else ImGui::Dummy(ImVec2(0, gap_m - sp));
        draw_pak_card(m, th, p, card_w);
    }
}

}  // namespace

int pad_mode_options(const LauncherModel* m, PadModeOpt* out) {
    if (!m || !out) return 0;
    const bool negcon = launcher_model_negcon_mode_available(m);
    if (psx(m) && !m->per_player_pad_mode) {
        const int f = m->default_pad_mode;
        out[0] = {f, f == 2 ? "D-Pad" : f == 1 ? "Analog" : "NeGcon"};
        return 1;
    }
    int n = 0;
    if (has_mode_list(m)) {
        const int listed = std::min(m->profile->pad_mode_count, 8);
        for (int i = 0; i < listed; ++i) out[n++] = {m->profile->pad_modes[i].mode, m->profile->pad_modes[i].label};
        if (negcon && listed < 8) out[n++] = {3, "NeGcon"};
        return n;
    }
    out[n++] = {1, "Analog"};
    out[n++] = {2, "D-Pad"};
    if (negcon) out[n++] = {3, "NeGcon"};
    return n;
}

void pad_mode_combo(LauncherModel* m, int player, bool enabled, bool show_value, float width) {
    if (!m) return;
    const int p = clamp_player(player);
    PadModeOpt opts[kPadModeOptMax];
    const int n = pad_mode_options(m, opts);
    const int mode = mapped_mode(m, p);
    const char* value = kNoValue;
    if (show_value && !launcher_model_source_is_pointer(source(m, p)))
        for (int i = 0; i < n; ++i)
            if (opts[i].mode == mode) value = tr(opts[i].label);
    const bool kb = keyboard_without_list(m, p);
    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(!enabled);
    if (rui_begin_combo("##padtype", value)) {
        for (int i = 0; i < n; ++i) {
            ImGui::PushID(i);
            const bool sel = opts[i].mode == mode;
            ImGui::BeginDisabled(kb && opts[i].mode == 1);
            if (ImGui::Selectable(tr(opts[i].label), sel)) launcher_model_set_pad_mode(m, p, opts[i].mode);
            ImGui::EndDisabled();
            if (sel) ImGui::SetItemDefaultFocus();
            if (opts[i].mode == 3) tooltip_if_hovered(kNegconTip);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

void pad_mode_selector(LauncherModel* m, const LauncherTheme* th, int player, float width) {
    if (!m) return;
    const int p = clamp_player(player);
    PadModeOpt opts[kPadModeOptMax];
    const int n = pad_mode_options(m, opts);
    if (n < 1) return;
    const bool kb = keyboard_without_list(m, p);
    int mode = m->settings.pad_mode[p];
    if (kb && mode == 1 && launcher_model_analog_note(m)) mode = 2;
    const float w = (width - 4 * float(n - 1)) / float(n);
    for (int i = 0; i < n; ++i) {
        if (i) ImGui::SameLine(0, 4);
        const bool cur = opts[i].mode == mode;
        const bool off = kb && opts[i].mode == 1;
        if (th) {
            ImGui::PushStyleColor(ImGuiCol_Button, v4(cur ? th->accent : th->card));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(cur ? th->accent : th->card_hover));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(th->accent));
            ImGui::PushStyleColor(ImGuiCol_Text, v4(cur ? th->on_accent : off ? th->text_muted : th->text));
        }
        ImGui::PushID(i);
        ImGui::BeginDisabled(off);
        if (ImGui::Button(tr(opts[i].label), ImVec2(w, 28))) launcher_model_set_pad_mode(m, p, opts[i].mode);
        ImGui::EndDisabled();
        ImGui::PopID();
        if (th) ImGui::PopStyleColor(4);
        if (opts[i].mode == 3) tooltip_if_hovered(kNegconTip);
    }
    analog_note(m, p);
}

bool source_pointer_taken(const LauncherModel* m, int player) {
    if (!m) return false;
    const int shown = std::min(launcher_model_visible_player_count(m), kLauncherMaxPlayers);
    for (int i = 0; i < shown; ++i)
        if (i != player && launcher_model_source_is_pointer(m->settings.input_source[i])) return true;
    return false;
}

int source_pad_entries(const LauncherModel* m, int player, const LauncherGamepadReport* pads, int pad_count,
                       SourcePadEntry* out) {
    if (!m || !out) return 0;
    const int p = clamp_player(player);
    const int count = pads ? std::max(pad_count, 0) : 0;
    const DidezoLauncherCSettings& st = m->settings;
    int n = 0;
    const auto listed = [&](const char* guid) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(out[i].guid, guid) == 0) return true;
        return false;
    };
    const auto add = [&](const char* guid, const char* label, int32_t instance, bool is_connected) {
        if (n >= kSourcePadMax) return;
        SourcePadEntry& e = out[n++];
        e = SourcePadEntry{};
        copy(e.guid, sizeof e.guid, guid);
        copy(e.label, sizeof e.label, label);
        e.instance = instance;
        e.connected = is_connected;
    };
    if (psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known; ++i) {
            char guid[40] = "", name[64] = "";
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name) || !guid[0] || listed(guid))
                continue;
            const LauncherGamepadReport* c = connected(pads, count, guid);
            const char* label = name;
            if (!launcher_binds_psx_name_is_custom(guid) && c && !is_generic_name(c->name)) label = c->name;
            add(guid, shown_name(label), c ? c->id : 0, c != nullptr);
        }
        if (st.input_source[p] == 2 && st.device_guid[p][0] && !listed(st.device_guid[p])) {
            const LauncherGamepadReport* c = connected(pads, count, st.device_guid[p]);
            add(st.device_guid[p], shown_name(m->gamepad_name[p]), c ? c->id : m->gamepad_id[p], c != nullptr);
        }
        for (int i = 0; i < count; ++i)
            if (pads[i].guid[0] && !listed(pads[i].guid)) add(pads[i].guid, shown_name(pads[i].name), pads[i].id, true);
    } else {
        for (int i = 0; i < count && n < kSourcePadMax; ++i) {
            if (!pads[i].guid[0]) continue;
            int same = 0;
            for (int j = 0; j < i; ++j) same += std::strcmp(pads[j].guid, pads[i].guid) == 0;
            char label[64];
            if (same) std::snprintf(label, sizeof label, "%s (%d)", shown_name(pads[i].name), same + 1);
            else copy(label, sizeof label, shown_name(pads[i].name));
            add(pads[i].guid, label, pads[i].id, true);
        }
    }
    const int shown = std::min(launcher_model_visible_player_count(m), kLauncherMaxPlayers);
    for (int i = 0; i < n; ++i) {
        SourcePadEntry& e = out[i];
        if (e.connected) copy(e.text, sizeof e.text, e.label);
        else std::snprintf(e.text, sizeof e.text, "%s %s", e.label, tr("(disconnected)"));
        const bool pad = st.input_source[p] == 2;
        if (psx(m)) e.selected = pad && std::strcmp(e.guid, st.device_guid[p]) == 0;
        else if (pad && st.gamepad_instance[p] != 0) e.selected = st.gamepad_instance[p] == e.instance + 1;
        else e.selected = pad && std::strcmp(e.guid, st.device_guid[p]) == 0;
        for (int o = 0; o < shown && !e.disabled; ++o) {
            if (o == p || st.input_source[o] != 2) continue;
            if (!psx(m) && st.gamepad_instance[o] != 0 && e.connected) e.disabled = st.gamepad_instance[o] == e.instance + 1;
            else e.disabled = std::strcmp(st.device_guid[o], e.guid) == 0;
        }
    }
    return n;
}

void draw_source_selectables(LauncherModel* m, int player, int mode) {
    if (!m) return;
    const int p = clamp_player(player);
    const int src = source(m, p);
    const bool paired_mouse = mode == 1 && launcher_model_mouse_pair_port(m) != 0;
    // None and the keyboard.
    if (ImGui::Selectable(tr("None"), !paired_mouse && src == 0)) {
        if (mode == 1) launcher_model_set_primary_source(m, 0, 0, nullptr, nullptr);
        else launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
        refresh_if(m, false);
    }
    if (p == 0 && mode == 0 && m->keyboard_mouse_offered && !paired_mouse) {
        if (ImGui::Selectable(tr("Keyboard + Mouse"), src == 1 && m->settings.mouse_source)) {
            launcher_model_set_mouse_source(m, 1);
            refresh_if(m, false);
        }
        if (ImGui::Selectable(tr("Keyboard"), src == 1 && !m->settings.mouse_source)) {
            launcher_model_set_mouse_source(m, 0);
            refresh_if(m, false);
        }
    } else if (ImGui::Selectable(tr("Keyboard"), !paired_mouse && src == 1)) {
        set_from_list(m, p, mode, 1, 0, nullptr, nullptr);
        refresh_if(m, false);
    }
    int32_t pad_count = 0;
    const LauncherGamepadReport* pads = launcher_gamepads(&pad_count);
    if (profile_is(m, "nes")) {
        const DidezoLauncherCSettings& st = m->settings;
        for (int i = 0; i < pad_count; ++i) {
            ImGui::PushID(i);
            bool sel = src == 2;
            if (sel && st.gamepad_instance[p] != 0) sel = st.gamepad_instance[p] == pads[i].id + 1;
            else if (sel) sel = st.device_guid[p][0] && std::strcmp(st.device_guid[p], pads[i].guid) == 0;
            if (ImGui::Selectable(pads[i].name, sel))
                set_from_list(m, p, mode, 2, pads[i].id, pads[i].name, pads[i].guid);
            ImGui::PopID();
        }
        if (pad_count < 1) {
            ImGui::BeginDisabled();
            ImGui::Selectable(tr("(no gamepad connected)"), false);
            ImGui::EndDisabled();
        }
        return;
    }
    // Pointer devices, one player at a time.
    if (mode != 2) {
        const bool taken = source_pointer_taken(m, p);
        const bool mouse = launcher_model_mouse_source_available(m), gun = launcher_model_guncon_source_available(m);
        const auto pointer = [&](const char* label, int value, bool last) {
            ImGui::BeginDisabled(taken);
            const bool sel = paired_mouse ? value == 3 : src == value;
            if (ImGui::Selectable(tr(label), sel) && !taken) {
                set_from_list(m, p, mode, value, 0, nullptr, nullptr);
                launcher_binds_refresh(m);
            }
            ImGui::EndDisabled();
            if (last) tooltip_if_hovered(kPointerTip);
        };
        if (mouse) pointer("PS1 Mouse", 3, !gun);
        if (gun) pointer("GunCon", 4, true);
    }
    SourcePadEntry entries[kSourcePadMax];
    const int n = source_pad_entries(m, p, pads, pad_count, entries);
    for (int i = 0; i < n; ++i) {
        const SourcePadEntry& e = entries[i];
        ImGui::PushID(i);
        ImGui::BeginDisabled(e.disabled);
        if (ImGui::Selectable(e.text, e.selected && !paired_mouse) && !e.disabled) {
            set_from_list(m, p, mode, 2, e.instance, e.label, e.guid);
            if (psx(m)) launcher_binds_apply_psx_pad_profile(m, p);
            else if (profile_is(m, "snes")) launcher_binds_apply_snes_pad_profile(m, p + 1);
            refresh_if(m, true);
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
    }
}

const char* controller_card_heading(const LauncherModel* m, int player, char* out, size_t size) {
    if (!out || size == 0) return "";
    if (m && player == 0 && m->netplay_offered)
        std::snprintf(out, size, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
    else std::snprintf(out, size, "%s %d", tr("PLAYER"), player + 1);
    return out;
}

int np_guess_local_seat(const LauncherModel* m) {
    if (!m || !m->netplay_offered || !m->netplay_callbacks || !m->netplay_callbacks->user_data) return 0;
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    if (np->fill_launch) {
        DidezoLauncherCNetplayLaunch launch{};
        if (np->fill_launch(np->user_data, &launch) && launch.active && launch.slot >= 0) return launch.slot;
    }
    const char* name = m->player_name;
    if (!name[0] && np->player_name) name = np->player_name(np->user_data);
    if (!name || !*name || !np->member_count || !np->member_get) return 0;
    const int count = np->member_count(np->user_data);
    for (int i = 0; i < count; ++i) {
        DidezoLauncherCNetplayMember member{};
        if (!np->member_get(np->user_data, i, &member)) continue;
        member.name[sizeof member.name - 1] = '\0';
        if (std::strcmp(member.name, name) == 0) return member.slot >= 0 ? member.slot : i;
    }
    return 0;
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m || m->hide_player_tabs) return;
    ImGui::PushID("controller");
    if (launcher_model_dashboard_tabbed(m)) {
        const int n = launcher_model_player_tabs(m);
        int p = 0;
        if (n > 0) {
            uint8_t flags[8] = {};
            for (int i = 0; i < std::min(n, 8); ++i) flags[i] = m->settings.input_source[i] != 0;
            const int sel = launcher_model_player_tab(m);
            p = rui_player_tabs(n, sel, flags, ImGui::GetContentRegionAvail().x, dash_tabs_look(th), tr("Player"));
            if (p != sel) launcher_model_set_player_tab(m, p);
        }
        tabbed_card(m, th, p);
    } else {
        untabbed_panel(m, th);
    }
    ImGui::PopID();
}

void controller_panel_picture_rect(float* x0, float* y0, float* x1, float* y1) {
    if (x0) *x0 = s_picture[0];
    if (y0) *y0 = s_picture[1];
    if (x1) *x1 = s_picture[2];
    if (y1) *y1 = s_picture[3];
}
