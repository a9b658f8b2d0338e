// The Transfer Pak picker, card and panel, and the solar-sensor panel. What
// they show is read from the model every frame; choices go through the
// model's operations.
#include "launcher/screens/launcher_pak_cards.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;

// The solar panel's edits live as long as the process.
char s_zip_buf[16] = "";
char s_cc_buf[8] = "";
bool s_zip_editing = false;
bool s_cc_editing = false;

ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }
const float* muted_colour(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
float small_gap(const LauncherTheme* th) { return th ? th->space_s : 8; }
float column_gap(const LauncherTheme* th) { return th ? th->space_m : 12; }

void vspace(float v) { ImGui::Dummy(ImVec2(0, std::max(v - ImGui::GetStyle().ItemSpacing.y, 0.0f))); }

const char* file_name(const char* path) {
    const char* a = std::strrchr(path, '/');
    const char* b = std::strrchr(path, '\\');
    const char* cut = std::max(a ? a : path - 1, b ? b : path - 1);
    return cut + 1;
}

LauncherTpakInfo cart_info(const LauncherModel* m, int port) {
    LauncherTpakInfo info{};
    std::memcpy(&info, m->tpak_info[port], sizeof info);
    info.title[sizeof info.title - 1] = '\0';
    info.save_description[sizeof info.save_description - 1] = '\0';
    info.cart_id[sizeof info.cart_id - 1] = '\0';
    return info;
}

void text_at(float x, float y, const float* colour, const char* text, float width) {
    char shown[600];
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    rui_text(colour, elide_left(text, width, shown, sizeof shown));
}

bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// A label on the left and, at the right edge, `controls_width` of controls
// starting at the returned x (window coordinates).
float solar_row(const LauncherTheme* th, const char* label, float controls_width) {
    ImGui::AlignTextToFramePadding();
    rui_text(muted_colour(th), tr(label));
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float x = std::max(right - controls_width, ImGui::GetCursorPosX());
    ImGui::SetCursorPosX(x);
    return x;
}

// The postal code and country rows: the stored text with "Edit", or a field
// with "Save" and "Cancel". Cancel leaves the stored text alone.
void solar_edit_row(LauncherModel* m, const LauncherTheme* th, const char* label, const char* field_id, char* buf,
                    size_t buf_size, bool* editing, const char* stored, const char* unset, float min_width,
                    const char* save_id, const char* cancel_id, const char* edit_id,
                    void (*store)(LauncherModel*, const char*)) {
    vspace(4);
    const float s = small_gap(th);
    ImGui::AlignTextToFramePadding();
    rui_text(muted_colour(th), tr(label));
    ImGui::SameLine();
    if (*editing) {
        ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 156 - 2 * s, min_width));
        const bool enter = ImGui::InputText(field_id, buf, buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
        ImGui::SameLine(0, s);
        const bool save = ImGui::Button(tr(save_id), ImVec2(78, 28));
        ImGui::SameLine(0, s);
        const bool cancel = ImGui::Button(tr(cancel_id), ImVec2(78, 28));
        if (enter || save) {
            store(m, buf);
            *editing = false;
        } else if (cancel) {
            *editing = false;
        }
        return;
    }
    const bool set = stored && *stored;
    rui_text(set ? (th ? th->text : nullptr) : muted_colour(th), set ? stored : tr(unset));
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetWindowContentRegionMax().x - 78, ImGui::GetCursorPosX()));
    if (ImGui::Button(tr(edit_id), ImVec2(78, 28))) {
        std::snprintf(buf, buf_size, "%s", stored ? stored : "");
        *editing = true;
    }
}

}  // namespace

void pak_kind_picker(LauncherModel* m, int port, float width) {
    if (!port_ok(m, port)) return;
    const bool on = launcher_model_tpak_enabled(m, port);
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (rui_begin_combo("##pakkind", tr(on ? "Transfer Pak" : "None"))) {
        if (ImGui::Selectable(tr("None"), !on) && on) launcher_model_toggle_tpak(m, port);
        if (ImGui::Selectable(tr("Transfer Pak"), on) && !on) launcher_model_toggle_tpak(m, port);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

void draw_pak_card(LauncherModel* m, const LauncherTheme* th, int port, float width) {
    if (!port_ok(m, port)) return;
    const bool on = launcher_model_tpak_enabled(m, port);
    char id[16];
    std::snprintf(id, sizeof id, "pk%d", port);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(id, ImVec2(width, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    std::snprintf(id, sizeof id, "pak%d", port);
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th->card));
    ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    if (th) ImGui::PopStyleColor();
    char heading[96];
    eyebrow_tracked(pak_card_heading(m, port, heading, sizeof heading));
    if (on) pak_body_transfer(m, th, port);
    ImGui::EndChild();
    ImGui::EndChild();
}

const char* pak_card_heading(const LauncherModel* m, int port, char* out, size_t size) {
    if (!out || size == 0) return "";
    const bool on = launcher_model_tpak_enabled(m, port);
    std::snprintf(out, size, "%s %d - %s", tr("PLAYER"), port + 1, tr(on ? "Transfer Pak" : "None"));
    // ASCII letters only: a translated word keeps its other characters.
    for (char* c = out; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = char(*c - 'a' + 'A');
    return out;
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme* th, int port) {
    if (!port_ok(m, port)) return;
    const DidezoLauncherCSettings& st = m->settings;
    const float D = std::min(ImGui::GetContentRegionAvail().x, 420.0f);
    const float B = std::max(D - 100, 80.0f);
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const LauncherTextures& tex = launcher_textures();
    image_fit_centered(&tex.tpak_empty, 88, 112, 0);

    const bool cart = st.pak_rom_path[port][0] != '\0';
    const bool valid = cart && m->tpak_inspected[port];
    const LauncherTpakInfo info = cart_info(m, port);
    const int picture = valid && info.colour >= 1 && info.colour <= 4 ? info.colour : 0;
    ImGui::SetCursorScreenPos(ImVec2(o.x + 100, o.y));
    image_fit_centered(&tex.carts[picture], 28, 28, 0);

    const char* first = tr("Empty");
    if (cart) first = valid && info.title[0] ? info.title : file_name(st.pak_rom_path[port]);
    text_at(o.x + 132, o.y + 2, cart ? (th ? th->text : nullptr) : muted_colour(th), first, B - 32);
    char second[160];
    if (!cart) std::snprintf(second, sizeof second, "%s", tr("No cartridge"));
    else if (valid && info.save_description[0] && info.cart_id[0])
        std::snprintf(second, sizeof second, "%s  \xC2\xB7  ID %s", info.save_description, info.cart_id);
    else if (valid && info.save_description[0]) std::snprintf(second, sizeof second, "%s", info.save_description);
    else std::snprintf(second, sizeof second, "%s", tr("No save data"));
    text_at(o.x + 132, o.y + 2 + ImGui::GetTextLineHeight() + 4, muted_colour(th), second, B - 32);

    ImGui::SetCursorScreenPos(ImVec2(o.x + 100, o.y + 48));
    ImGui::PushID(port);
    if (ImGui::Button(tr(cart ? "Change cartridge..." : "Insert cartridge..."), ImVec2(B, 28)))
        ui_pick_file(m, tr("Select Game Boy cartridge"), {"*.gb", "*.gbc"}, tr("Game Boy cartridge (.gb .gbc)"),
                     [m, port](const char* path) {
                         if (path) launcher_model_set_tpak_rom(m, port, path);
                     });
    if (cart) {
        ImGui::SetCursorScreenPos(ImVec2(o.x + 100, o.y + 80));
        if (ImGui::Button(tr("Remove"), ImVec2(B, 26))) {
            launcher_model_clear_tpak(m, port);
            // Removing the cartridge leaves the pak plugged in.
            if (!launcher_model_tpak_enabled(m, port)) launcher_model_toggle_tpak(m, port);
        }
    }
    ImGui::SetCursorScreenPos(ImVec2(o.x, o.y + 122));
    if (!cart) {
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::PopID();
        return;
    }
    rui_text(muted_colour(th), tr("Battery save"));
    char shown[600];
    const char* save = st.pak_save_path[port];
    rui_text(th ? th->text : nullptr,
             elide_left(save[0] ? file_name(save) : tr("Default (runtime chooses)"), D, shown, sizeof shown));
    const float s = small_gap(th);
    const float w = (D - s) * 0.5f;
    if (ImGui::Button(tr("Browse save..."), ImVec2(w, 26)))
        ui_pick_file(m, tr("Select battery save"), {"*.srm"}, tr("Game Boy battery save (.srm)"),
                     [m, port](const char* path) {
                         if (path) launcher_model_set_tpak_save(m, port, path);
                     });
    ImGui::SameLine(0, s);
    if (ImGui::Button(tr("Use default"), ImVec2(w, 26))) launcher_model_set_tpak_save(m, port, "");
    ImGui::PopID();
}

int avail_tpak(const LauncherModel* m) {
    const int ports = launcher_model_pak_ports(m);
    if (!m || !m->hide_player_tabs || ports < 1) return 0;
    for (int p = 0; p < ports; ++p)
        if (launcher_model_tpak_enabled(m, p)) return 1;
    return 0;
}

int tpak_columns(float available_width, float gap, int cards) {
    const int fit = int((available_width + gap) / (300 + gap));
    return std::max(1, std::min(fit, cards));
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    int ports[4];
    int n = 0;
    const int count = std::min(launcher_model_pak_ports(m), 4);
    for (int p = 0; p < count; ++p)
        if (launcher_model_tpak_enabled(m, p)) ports[n++] = p;
    if (n == 0) return;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gap = column_gap(th);
    const int cols = tpak_columns(avail, gap, n);
    float w = (avail - gap * float(cols - 1)) / float(cols);
    if (w < 1) w = avail;
    ImGui::PushID("tpak");
    for (int i = 0; i < n; ++i) {
        if (i % cols != 0) ImGui::SameLine(0, gap);
        else if (i > 0) vspace(gap);
        draw_pak_card(m, th, ports[i], w);
    }
    ImGui::PopID();
}

int avail_solar(const LauncherModel* m) { return m && m->solar_offered ? 1 : 0; }

void panel_solar_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    DidezoLauncherCSettings& st = m->settings;
    const float s = small_gap(th);
    if (th) ImGui::PushStyleColor(ImGuiCol_ChildBg, v4(th->card));
    ImGui::BeginChild("solar", ImVec2(-1, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    if (th) ImGui::PopStyleColor();
    eyebrow_tracked(tr("SOLAR SENSOR"));
    const bool fixed = st.solar_source == 1;
    solar_row(th, "Light source", 96 * 2 + s);
    char label[64];
    std::snprintf(label, sizeof label, "%s%s###live", tr("Live"), fixed ? "" : " \xE2\x9C\x93");
    if (ImGui::Button(label, ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 0);
    rui_item_tooltip(tr("Read the current sunlight where you are."));
    ImGui::SameLine(0, s);
    std::snprintf(label, sizeof label, "%s%s###fixed", tr("Fixed"), fixed ? " \xE2\x9C\x93" : "");
    if (ImGui::Button(label, ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 1);
    rui_item_tooltip(tr("Hold a chosen level. Makes no network request."));
    if (fixed) {
        vspace(4);
        solar_row(th, "Level", 200);
        int level = std::clamp(st.solar_manual_step, 0, 8);
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
    } else {
        solar_edit_row(m, th, "Postal code", "##solarzip", s_zip_buf, sizeof s_zip_buf, &s_zip_editing,
                       st.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", 80, "Save", "Cancel", "Edit",
                       launcher_model_set_solar_zip);
        solar_edit_row(m, th, "Country", "##solarcc", s_cc_buf, sizeof s_cc_buf, &s_cc_editing, st.solar_country,
                       "us", 60, "Save##cc", "Cancel##cc", "Edit##cc", launcher_model_set_solar_country);
        vspace(4);
        solar_row(th, "Full sun", 200);
        // An unset value shows the usual full sun without storing it.
        int full = st.solar_full_sun > 0 ? st.solar_full_sun : 900;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2"))
            launcher_model_set_solar_full_sun(m, full);
        if (ImGui::IsItemHovered())
            rui_item_tooltip_now(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
    ImGui::EndChild();
}

void solar_panel_test_reset() {
    s_zip_buf[0] = s_cc_buf[0] = '\0';
    s_zip_editing = s_cc_editing = false;
}
