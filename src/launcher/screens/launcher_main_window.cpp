// The launcher's main window: header with the title and the navigation
// buttons, the body of the current view, the footer with PLAY and its
// variants, then every modal.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_confirmations.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_netplay_dialogs.h"
#include "launcher/screens/launcher_lobby_room.h"
#include "launcher/screens/launcher_netplay_entry.h"
#include "launcher/screens/launcher_netplay_footers.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_settings_view.h"
#include "launcher/screens/launcher_start_list.h"
#include "launcher/screens/launcher_widgets.h"

bool g_reveal_request = false;
float g_reveal_top = 0, g_reveal_bottom = 0;
bool g_room_settings_read = false;
bool g_game_copy_prompt_dismissed = false;

namespace {

constexpr float kNavW = 110, kNavH = 34, kNavGap = 6;
constexpr float kFooterH = 92;

using rui::tr;
ImVec4 v4(const float* c, float a = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * a); }
using rui::nonempty;

bool list_has(const char* const* list, const char* id) {
    for (; list && *list; ++list)
        if (std::strcmp(*list, id) == 0) return true;
    return false;
}

// A dashboard panel in use: listed by the profile, known and available.
const LauncherPanel* dash_panel(const LauncherModel* m, const char* id) {
    if (!m->profile || !list_has(m->profile->panels_dashboard, id)) return nullptr;
    const LauncherPanel* p = launcher_panel_find(id);
    return p && launcher_panel_available(p, m) ? p : nullptr;
}

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme* th) {
    if (p && p->draw) p->draw(m, th);
}

void lobby_sync(LauncherModel* m) {
    if (!m->netplay_offered) return;
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    const bool in_lobby = np && np->in_lobby ? np->in_lobby(np->user_data) != 0 : m->lan_room_active;
    if (in_lobby && m->view != 7) {
        launcher_model_set_view(m, 7);
        g_room_settings_read = false;
        m->public_ip_fetched = false;
    } else if (!in_lobby && m->view == 7) {
        m->lan_room_active = m->room_settings_open = m->room_mods_open = false;
        g_room_settings_read = false;
        launcher_model_set_view(m, 3);
        m->list_requested = false;
    }
}

bool nav_button(const char* label, float x, float y) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    return ImGui::Button(tr(label), ImVec2(kNavW, kNavH));
}

void draw_header(LauncherModel* m, const LauncherTheme* th) {
    const float lh = ImGui::GetTextLineHeight();
    const float sp = ImGui::GetStyle().ItemSpacing.y;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float right = ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x;
    const char* version = didezo_launcher_get_game_version();
    const bool has_version = nonempty(version);
    const LauncherTextures& tx = launcher_textures();
    if (tx.brand.name && tx.brand.width >= 1) {
        ImVec2 box(44, 33);
        if (m->profile && nonempty(m->profile->brand_image) && tx.brand.height >= 1)
            box = ImVec2(std::min(float(tx.brand.width) * 32.0f / float(tx.brand.height), 130.0f), 32);
        const float block = lh * 1.55f + sp + lh + (has_version ? sp + lh : 0);
        const float y0 = top.y + std::max(0.0f, (block - box.y) * 0.5f);
        ImGui::SetCursorScreenPos(ImVec2(top.x, y0));
        ImGui::BeginGroup();
        image_fit_centered(&tx.brand, box.x, box.y, box.x);
        ImGui::EndGroup();
        ImGui::SetCursorScreenPos(ImVec2(top.x + box.x + 12, top.y));
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    if (th) ImGui::PushStyleColor(ImGuiCol_Text, v4(th->heading));
    ImGui::TextUnformatted(m->title ? m->title : "(null)");
    if (th) ImGui::PopStyleColor();
    ImGui::SetWindowFontScale(1.0f);
    if (tx.wordmark.name && tx.wordmark.width >= 1) {
        ImGui::Dummy(ImVec2(0, 2));
        image_fit_centered(tx.wordmark.height >= 1 ? &tx.wordmark : nullptr, 240, 20, 0);
    } else if (nonempty(m->platform_name)) {
        if (th) ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_muted));
        ImGui::TextUnformatted(m->platform_name);
        if (th) ImGui::PopStyleColor();
    }
    if (has_version) {
        if (th) ImGui::PushStyleColor(ImGuiCol_Text, v4(th->text_muted));
        ImGui::TextWrapped(tr("Version %s"), version);
        if (th) ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    const float header_bottom = ImGui::GetItemRectMax().y;

    const float y = top.y + 6;
    const int v = m->view;
    if (v == 0) {
        const bool mods = m->mod_provider != nullptr, assist = m->assist_tools_offered,
                   credits = nonempty(m->credits_text);
        const int n = 1 + mods + assist + credits;
        float x = right - (float(n) * kNavW + float(n - 1) * kNavGap);
        if (nav_button("Settings", x, y)) launcher_model_set_view(m, 1);
        x += kNavW + kNavGap;
        if (mods) {
            const bool can = launcher_model_can_open_mods(m);
            ImGui::BeginDisabled(!can);
            if (nav_button("Mods", x, y)) launcher_model_set_view(m, 4);
            ImGui::EndDisabled();
            if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                rui_item_tooltip(tr("Please select a valid game disc first."));
            x += kNavW + kNavGap;
        }
        if (assist) {
            if (nav_button("Assist Tools", x, y)) launcher_model_set_view(m, 5);
            x += kNavW + kNavGap;
        }
        if (credits && nav_button("Credits", x, y)) launcher_model_set_view(m, 6);
    } else if (v == 7) {
        char line[192];
        lobby_mods_line(m, line, sizeof line);
        const ImVec2 ts = ImGui::CalcTextSize(line);
        ImGui::SetCursorScreenPos(ImVec2(right - ts.x, y + (kNavH - ts.y) * 0.5f));
        if (th) ImGui::TextColored(v4(th->heading), "%s", line);
        else ImGui::TextUnformatted(line);
    } else {
        if ((v == 3 || v == 8) && m->netplay_offered) {
            const char* handle = np_signed_in_handle(m);
            const char* name = handle[0] ? handle : m->player_name;
            char shown[96];
            emoji_display(nonempty(name) ? name : tr("Set player name"), shown, sizeof shown);
            ImGui::SetCursorScreenPos(ImVec2(right - kNavW - kNavGap - 170, y));
            ImGui::PushID("player_name");
            const bool pressed = ImGui::Button(shown, ImVec2(170, kNavH));
            ImGui::PopID();
            if (pressed) {
                std::snprintf(m->player_name_edit, sizeof m->player_name_edit, "%s", name);
                m->player_name_error[0] = '\0';
                m->player_name_open = true;
            }
        }
        if (nav_button("< Back", right - kNavW, y)) launcher_model_set_view(m, v == 3 || v == 9 ? 8 : 0);
    }
    ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(header_bottom, y + kNavH)));
    ImGui::Dummy(ImVec2(0, 0));
}

void draw_separator(const LauncherTheme* th) {
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    if (th) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 l = rui_colour(th->heading, 0.9f), r = rui_colour(th->heading, 0.15f);
        const float glow[3][3] = {{6, 6, 1.0f / 60}, {4, 4, 1.0f / 30}, {2, 2, 0.05f}};
        for (const auto& g : glow)
            dl->AddRectFilled(ImVec2(p.x - g[0], p.y - g[0]), ImVec2(p.x + w * 0.5f + g[0], p.y + 2 + g[0]),
                              rui_colour(th->heading, g[2]), g[1]);
        dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), l, r, r, l);
    }
    ImGui::Dummy(ImVec2(w, 2));
    ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
}

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, int width) {
    g_main_window_height = ImGui::GetWindowHeight();
    const LauncherPanel* game = dash_panel(m, "game");
    const LauncherPanel* ctrl = dash_panel(m, "controller");
    const LauncherPanel* save = dash_panel(m, "save");
    const LauncherPanel* tpak = dash_panel(m, "tpak");
    const LauncherPanel* ident = dash_panel(m, "identity");
    const float g = th ? th->space_m : 8;
    const bool start_from = launcher_model_start_from_available(m);
    auto gap = [&] { ImGui::Dummy(ImVec2(0, g)); };
    if (width < 820) {
        g_game_panel_fills_column = false;
        draw_panel(game, m, th);
        if (ctrl) {
            if (game) ImGui::Spacing();
            draw_panel(ctrl, m, th);
        }
        for (const LauncherPanel* p : {tpak, ident, save})
            if (p) {
                ImGui::Spacing();
                draw_panel(p, m, th);
            }
        if (start_from) {
            ImGui::Spacing();
            draw_start_from(m, th, ImGui::GetContentRegionAvail().x, 0);
        }
        return;
    }
    if (!save) {
        g_game_panel_fills_column = true;
        ImGui::BeginChild("dash_l", ImVec2(400, 0));
        draw_panel(game, m, th);
        ImGui::EndChild();
        g_game_panel_fills_column = false;
        if (ctrl) {
            ImGui::SameLine(0, g);
            ImGui::BeginChild("dash_r", ImVec2(0, 0));
            draw_panel(ctrl, m, th);
            for (const LauncherPanel* p : {tpak, ident})
                if (p) {
                    gap();
                    draw_panel(p, m, th);
                }
            ImGui::EndChild();
        }
        return;
    }
    g_game_panel_fills_column = false;
    ImGui::BeginChild("dash_l", ImVec2(400, 0), ImGuiChildFlags_AutoResizeY);
    draw_panel(game, m, th);
    ImGui::EndChild();
    const float left_h = ImGui::GetItemRectSize().y;
    if (!launcher_model_dashboard_tabbed(m)) {
        if (!ctrl) return;
        ImGui::SameLine(0, g);
        const bool tall = launcher_model_visible_player_count(m) >= 3;
        if (tall) {
            ImGui::BeginChild("dash_r", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 80.0f)),
                              ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
            ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - 300 - g, 100.0f)));
            draw_panel(ctrl, m, th);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("dash_r", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
            draw_panel(ctrl, m, th);
        }
        for (const LauncherPanel* p : {tpak, ident})
            if (p) {
                gap();
                draw_panel(p, m, th);
            }
        gap();
        g_save_panel_below_controller = tall;
        draw_panel(save, m, th);
        g_save_panel_below_controller = false;
        ImGui::EndChild();
        return;
    }
    ImGui::SameLine(0, g);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float r = std::min(avail, 608.0f);
    const bool third = start_from && g + 608 + 300 <= avail;
    ImGui::BeginChild("dash_r", ImVec2(r, 0), ImGuiChildFlags_AutoResizeY);
    bool any = false;
    for (const LauncherPanel* p : {m->hide_player_tabs ? nullptr : ctrl, tpak, ident, save}) {
        if (!p) continue;
        if (any) gap();
        draw_panel(p, m, th);
        any = true;
    }
    if (start_from && !third) {
        gap();
        draw_start_from(m, th, r, 0);
    }
    ImGui::EndChild();
    const float right_h = ImGui::GetItemRectSize().y;
    if (third) {
        ImGui::SameLine(0, g);
        draw_start_from(m, th, ImGui::GetContentRegionAvail().x, std::max(left_h, right_h));
    }
}

void draw_body(LauncherModel* m, const LauncherTheme* th, int width) {
    const float h = std::max(ImGui::GetContentRegionAvail().y - kFooterH, 80.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("body", ImVec2(0, h));
    ImGui::PopStyleColor();
    switch (m->view) {
    case 0:
        draw_dashboard(m, th, width);
        break;
    case 1:
        draw_settings_view(m, th);
        break;
    case 5:
        draw_assist_view(m, th);
        break;
    case 6:
        draw_credits_view(m, th);
        break;
    case 2:
        if (m->profile && list_has(m->profile->panels_controller, "controller_config")) {
            const LauncherPanel* p = launcher_panel_find("controller_config");
            if (p && launcher_panel_available(p, m)) draw_panel(p, m, th);
        }
        break;
    case 4:
        draw_mods(m, th);
        break;
    case 3:
        draw_lobby_browser_view(m, th);
        break;
    case 8:
        draw_netplay_mode_view(m, th);
        break;
    case 9:
        draw_sign_in_view(m, th);
        break;
    case 7:
        draw_lobby(m, th);
        break;
    default:
        break;
    }
    if (g_reveal_request) {
        g_reveal_request = false;
        const ImVec2 wp = ImGui::GetWindowPos();
        const float d = launcher_model_scroll_into_view(g_reveal_top, g_reveal_bottom, wp.y,
                                                        wp.y + ImGui::GetWindowHeight(), 10);
        if (d != 0) ImGui::SetScrollY(ImGui::GetScrollY() + d);
    }
    ImGui::EndChild();
}

const char* play_tooltip(const LauncherModel* m, char* buf, size_t size) {
    const char* media = nonempty(m->media_word) ? m->media_word : "ROM";
    if (nonempty(m->bundled_bios_name) && launcher_model_bios_missing(m)) {
        std::snprintf(buf, size, tr("Select the %s first"), m->bundled_bios_name);
    } else if (m->bios_applies && !m->bios_ok && launcher_model_bundled_bios_offered(m)) {
        std::snprintf(buf, size, "%s", tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    } else if (m->bios_applies && !m->bios_ok) {
        std::snprintf(buf, size, "%s", tr("Select a valid BIOS first."));
    } else if (!m->image_selected || std::strcmp(m->size_text, "--") == 0) {
        std::snprintf(buf, size, tr("Select a valid %s first"), media);
    } else if (m->profile && m->profile->disc_media && (m->disc_verdict == 3 || m->disc_verdict == 0)) {
        std::snprintf(buf, size, tr("Select a verified %s first"), media);
    } else if (m->job_running) {
        std::snprintf(buf, size, "%s", tr("Wait for the current setup job to finish"));
    } else if (nonempty(m->rom_mismatch_note)) {
        char head[64] = "";
        launcher_model_rom_headline(m, head, sizeof head);
        std::snprintf(buf, size, "%s\n%s", head, m->rom_mismatch_note);
    } else {
        std::snprintf(buf, size, tr("Select a valid %s first"), media);
    }
    return buf;
}

constexpr const char* kRecordReplayTip =
    "Record this session from power-on until you quit, or stop\nwith the replay hotkey (F12 by default). Files go "
    "to\nsaves/replays in the\ngame folder. Only for this launch: it is not remembered.\n\nRecorded: Player 1's "
    "pad, the memory cards at boot and the\nsettings that change game timing.\nNot recorded: Player 2 (port 2 gets "
    "no input while\nrecording).\nNeeds a pad or the keyboard in port 1: with a mouse, neGcon\nor GunCon in either "
    "port, nothing is recorded.\n\nThe replay plays on this build for Windows, Linux and\nmacOS, with the same disc "
    "file and BIOS. A later build may\nnot stay in sync with it: record again on that build.\n\nWhile it records, "
    "save states and rewind are off, and\noverlays run interpreted, so some games run slower.";

void draw_footer(LauncherModel* m, const LauncherTheme* th) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float a = ImGui::GetContentRegionAvail().x;
    if (th) ImGui::GetWindowDrawList()->AddRectFilledMultiColor(
        p, ImVec2(p.x + a, p.y + 1.5f), rui_colour(th->border, 0.2f), rui_colour(th->heading, 0.7f),
        rui_colour(th->heading, 0.7f), rui_colour(th->border, 0.2f));
    const float t = p.y + 23.75f, l = p.x;
    const int v = m->view;
    const float cb_y = t + (46 - ImGui::GetFrameHeight()) * 0.5f;
    if (v == 1 && launcher_model_can_restore_defaults(m)) {
        ImGui::SetCursorScreenPos(ImVec2(l, t + 6));
        if (ImGui::Button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
    }
    if (v == 0) {
        ImGui::SetCursorScreenPos(ImVec2(l, cb_y));
        bool skip = m->settings.skip_launcher != 0;
        if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
        if (m->record_replay_offered) {
            ImGui::SameLine(0, 18);
            bool rec = m->settings.record_replay != 0;
            if (ImGui::Checkbox(tr("Record replay"), &rec)) launcher_model_toggle_record_replay(m);
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) rui_item_tooltip(tr(kRecordReplayTip));
        }
    }
    if (v == 3 || v == 7) {
        if (v == 3) draw_lobby_browser_footer(m, th, l, t, a);
        else draw_lobby_room_footer(m, th, l, t, a);
        // The row keeps its height whatever the footer drew.
        ImGui::SetCursorScreenPos(ImVec2(l, t));
        ImGui::Dummy(ImVec2(a, 46));
        return;
    }
    const float px = l + a - 210;
    const ImGuiIO& io = ImGui::GetIO();
    const bool rehome = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                        !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                        (ImGui::IsKeyPressed(ImGuiKey_Backspace, false) ||
                         ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) ||
                         ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false));
    bool focus_pending = rehome;
    auto take_focus = [&] {
        if (!focus_pending) return;
        ImGui::SetKeyboardFocusHere();
        ImGui::GetCurrentContext()->NavCursorVisible = true;
        focus_pending = false;
    };
    ImGui::SetCursorScreenPos(ImVec2(px - 182, t));
    if (m->game_running) {
        take_focus();
        if (ImGui::Button(tr("QUIT GAME"), ImVec2(170, 46))) m->exit_request = 2;
    } else if (m->netplay_offered && v <= 2) {
        take_focus();
        if (ImGui::Button(tr("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, 8);
    }
    if (v == 8) {
        // Nothing more in this row; an item keeps the window's extent where the cursor went.
        ImGui::Dummy(ImVec2(0, 0));
        return;
    }
    const bool announced = launcher_model_launch_announced(m);
    const bool blocks = launcher_model_bios_blocks_play(m);
    const bool enabled = (launcher_model_can_launch(m) || blocks) && !announced;
    const char* label = announced ? tr("Launching...") : m->game_running ? tr("RESUME") : tr("PLAY");
    ImGui::SetCursorScreenPos(ImVec2(px, t));
    take_focus();
    if (neon_cta("##play", label, ImVec2(210, 46), enabled, true, th)) {
        if (blocks) launcher_model_bios_play_prompt(m);
        else if (m->game_running) launch_play_now(m);
        else launcher_model_launch_request(m);
    }
    ImGui::SetItemDefaultFocus();
    if (!enabled && !announced && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        char tip[1400];
        play_tooltip(m, tip, sizeof tip);
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
        rui_item_tooltip(tip);
        ImGui::PopTextWrapPos();
    }
}

void draw_modals(LauncherModel* m, const LauncherTheme* th) {
    draw_setup_wizard_modal(m, th);
    if (!setup_wizard_showing(m)) draw_bios_and_fmv_confirmations(m, th);
    draw_builtin_picker_modal(m, th);
    draw_skip_launcher_confirm(m);
    draw_netplay_dialogs(m, th);
    draw_netplay_match_dialogs(m, th);
    draw_restore_defaults_confirm(m);
}

}  // namespace

void lobby_mods_line(const LauncherModel* m, char* out, size_t size) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp) {
        std::snprintf(out, size, "%s", tr("LOBBY"));
        return;
    }
    int listed = 0;
    char first[128] = "";
    const int n = mp->feature_count ? mp->feature_count(mp->context) : 0;
    for (int i = 0; i < n && mp->feature_get; ++i) {
        DidezoLauncherCModFeature f{};
        if (!mp->feature_get(mp->context, i, &f) || !f.enabled || !launcher_mod_feature_listed(mp, &f)) continue;
        if (listed++ == 0) std::snprintf(first, sizeof first, "%s", f.name);
    }
    if (listed == 0) std::snprintf(out, size, "%s", tr("Mods: vanilla match"));
    else if (listed == 1) std::snprintf(out, size, tr("Mods: %s"), first);
    else std::snprintf(out, size, tr("Mods: %s +%d more"), first, listed - 1);
}

bool neon_cta(const char* id, const char* label, const ImVec2& size, bool enabled, bool primary,
              const LauncherTheme* th) {
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
    const bool hovered = ImGui::IsItemHovered();
    if (!th) return pressed && enabled;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    const float r = th->radius_s;
    if (enabled) {
        const float o = hovered ? 0.16f : 0.1f;
        for (int k = 1; k <= 6; ++k) {
            const float e = float(14 - 2 * k);
            dl->AddRectFilled(ImVec2(p0.x - e, p0.y - e), ImVec2(p1.x + e, p1.y + e),
                              rui_colour(th->accent, o * float(k) / 6.0f), r + e);
        }
    }
    const float* fill = enabled ? th->accent_pressed : th->panel;
    dl->AddRectFilled(p0, p1, rui_colour(fill), r);
    dl->PushClipRect(p0, p1, true);
    const ImU32 top = rui_colour(enabled ? th->accent : th->card_selected);
    dl->AddRectFilledMultiColor(ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y), top, top, rui_colour(fill),
                                rui_colour(fill));
    dl->PopClipRect();
    dl->AddRect(p0, p1, enabled ? rui_colour(th->accent, hovered ? 0.9f : 0.5f) : rui_colour(th->border), r, 0, 1.0f);
    if (ImGui::IsItemFocused())
        dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), rui_colour(th->focus), r + 2, 0,
                    th->focus_width);
    const ImVec2 ts = ImGui::CalcTextSize(label);
    const ImU32 tc = rui_colour(enabled ? th->on_accent : th->text_muted);
    float x = p0.x + (size.x - (primary ? 21 : 0) - ts.x) * 0.5f;
    const float mid = (p0.y + p1.y) * 0.5f;
    if (primary) {
        dl->AddTriangleFilled(ImVec2(x, mid - 6.05f), ImVec2(x, mid + 6.05f), ImVec2(x + 11, mid), tc);
        x += 21;
    }
    dl->AddText(ImVec2(x, mid - ts.y * 0.5f), tc, label);
    return pressed && enabled;
}

void draw_ui(LauncherModel* m, const LauncherTheme* th, int width) {
    if (!m) return;
    lobby_sync(m);
    draw_crt_background(ImGui::GetMainViewport()->Pos, ImGui::GetMainViewport()->Size);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowBgAlpha(0.0f);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    draw_header(m, th);
    draw_separator(th);
    draw_body(m, th, width);
    draw_footer(m, th);
    draw_modals(m, th);
    ImGui::End();
}
