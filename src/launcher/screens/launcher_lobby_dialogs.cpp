#include "launcher/screens/launcher_lobby_dialogs.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_lobby_room.h"
#include "launcher/screens/launcher_main_window.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_mod_options.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

using rui::nonempty;
using rui::tr;

namespace {

constexpr const char* kForwardHelp =
    "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
    "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct with "
    "your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\nRouter "
    "menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect.";
constexpr const char* kDelayCheckHelp =
    "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: use "
    "the frame value to the right for every player.";
constexpr const char* kDelayHelp =
    "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
    "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93" "80 \xE2\x86\x92 5, "
    "80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, "
    "200+ \xE2\x86\x92 10.\nForced TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync "
    "(Disable Rollback on), auto D covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) "
    "+ 3  (min 3, max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone.";
constexpr const char* kPredictionCheckHelp =
    "Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the frame value to "
    "the right.\n\nLocked when Disable Rollback is on (delay-sync).";
constexpr const char* kPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock).\n\nTip: "
    "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\nManual: keep the same "
    "relationship unless you are deliberately tuning.\n\nOutside this window the fast peer freezes until the buffer "
    "refills; sustained freezes raise delay.";
constexpr const char* kMultitapHelp =
    "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = faithful "
    "digital taps. Peers apply the host setting at launch.";

std::string s_mod_files_key;
bool s_show_mod_files = false;

const float* heading(const LauncherTheme* th) { return th ? th->heading : nullptr; }
const float* muted(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
const float* warn(const LauncherTheme* th) { return th ? th->warn : nullptr; }
const float* good(const LauncherTheme* th) { return th ? th->good : nullptr; }

template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

void wrapped(const float* colour, const char* text, float width) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    rui_text_wrapped(colour, text);
    ImGui::PopTextWrapPos();
}

void set_mod_status(LauncherModel* m, const char* text) {
    std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s", text ? text : "");
}

// Opening a dialog while another one is up would replace it: a prompt
// waits for its turn.
bool other_dialog_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

void centre_next() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// A tooltip after the normal hover delay, wrapped at `wrap`.
void help_tooltip(const char* text, float wrap) {
    ImGui::PushTextWrapPos(wrap);
    rui_item_tooltip(tr(text));
    ImGui::PopTextWrapPos();
}

void help_button(const char* id, const char* text) {
    const float f = ImGui::GetFrameHeight();
    ImGui::SameLine();
    ImGui::Button(id, ImVec2(f, f));
    help_tooltip(text, 360);
}

void pull_settings(LauncherModel* m, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np->user_data;
    if (np->input_delay_get) m->room_input_delay = np->input_delay_get(u);
    m->room_input_delay = lobby_clamp_input_delay(m->room_input_delay);
    if (np->input_prediction_get) m->room_prediction = np->input_prediction_get(u);
    m->room_prediction = lobby_clamp_prediction(m->room_prediction);
    if (np->rollback_get) m->room_rollback = np->rollback_get(u) != 0;
    if (m->lan_room_active) {
        m->force_input_relay = m->force_turn = false;
    } else {
        if (np->force_input_relay_get) m->force_input_relay = np->force_input_relay_get(u) != 0;
        if (np->force_turn_get) m->force_turn = np->force_turn_get(u) != 0;
    }
}

void room_addresses(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np->user_data;
    if (m->lan_room_active) {
        char address[64], port[16];
        lobby_split_endpoint(m->lan_endpoint, address, sizeof address, port, sizeof port);
        if (!m->public_ip_fetched) {
            m->public_ip_fetched = true;
            m->public_ip[0] = '\0';
            char ip[64] = "";
            if (m->netplay_offered && np->external_ip && np->external_ip(u, ip, sizeof ip) == 0 && ip[0]) {
                ip[sizeof ip - 1] = '\0';
                std::snprintf(m->public_ip, sizeof m->public_ip, "%s", ip);
            } else {
                std::snprintf(m->public_ip, sizeof m->public_ip, "%s", tr("Unavailable"));
            }
        }
        const float avail = ImGui::GetContentRegionAvail().x;
        const float x0 = ImGui::GetCursorPosX();
        rui_text(muted(th), tr("LAN IP Address"));
        ImGui::SameLine(x0 + avail - 96);
        rui_text(muted(th), tr("Port"));
        ImGui::SetNextItemWidth(avail - 96 - 8);
        np_copyable_readonly_input("##lobby_ip", address, sizeof address, th);
        ImGui::SameLine(0, 8);
        ImGui::SetNextItemWidth(96);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
        ImGui::Spacing();
        rui_text(muted(th), tr("Public IP Address"));
        const float f = ImGui::GetFrameHeight();
        ImGui::SetNextItemWidth(avail - f - 8);
        np_copyable_readonly_input("##lobby_public_ip", m->public_ip, sizeof m->public_ip, th);
        ImGui::SameLine(0, 8);
        ImGui::Button("?", ImVec2(f, f));
        help_tooltip(kForwardHelp, 360);
        return;
    }
    char server[256];
    const char* def = np->default_url ? np->default_url(u) : nullptr;
    std::snprintf(server, sizeof server, "%s",
                  nonempty(def) ? def : m->lobby_url[0] ? m->lobby_url : tr("lobby server"));
    rui_text(muted(th), tr("Lobby Server"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
    char relay[200] = "";
    if (np->relay_status) np->relay_status(u, relay, sizeof relay);
    relay[sizeof relay - 1] = '\0';
    std::snprintf(m->relay_status, sizeof m->relay_status, "%s", relay);
    if (relay[0]) {
        ImGui::Spacing();
        rui_text(muted(th), tr("Match Relay"));
        wrapped(nullptr, relay, ImGui::GetContentRegionAvail().x);
    }
}

void match_settings(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                    bool is_host) {
    void* u = np->user_data;
    ImGui::BeginDisabled(!is_host);
    if (np->connection_type_count && np->connection_type_get && np->connection_type_current &&
        np->connection_type_set) {
        const int n = np->connection_type_count(u);
        if (n > 0) {
            const int current = np->connection_type_current(u);
            const char* preview = tr("Unsupported connection type");
            for (int i = 0; i < n; ++i) {
                int32_t id = -1;
                const char* label = np->connection_type_get(u, i, &id);
                if (id == current && label) preview = label;
            }
            if (rui_begin_combo(tr("Connection type"), preview)) {
                for (int i = 0; i < n; ++i) {
                    int32_t id = -1;
                    const char* label = np->connection_type_get(u, i, &id);
                    ImGui::PushID(i);
                    if (ImGui::Selectable(label ? label : "", id == current)) np->connection_type_set(u, id);
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
        }
    }

    rui_text(nullptr, tr("Manual Input Delay"));
    ImGui::SameLine();
    rui_text(muted(th), tr("(frames)"));
    ImGui::Checkbox("##manual_input_delay", &m->room_delay_manual);
    help_tooltip(kDelayCheckHelp, 360);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->room_delay_manual);
    ImGui::SetNextItemWidth(140);
    int delay = m->room_input_delay;
    const bool delay_changed = ImGui::InputInt("##lobby_input_delay", &delay, 1);
    if (delay_changed || ImGui::IsItemDeactivatedAfterEdit()) {
        m->room_input_delay = lobby_clamp_input_delay(delay);
        if (np->input_delay_set) np->input_delay_set(u, m->room_input_delay);
    }
    ImGui::EndDisabled();
    help_button("?##input_delay_help", kDelayHelp);
    ImGui::Spacing();

    rui_text(nullptr, tr("Manual Input Prediction"));
    ImGui::SameLine();
    rui_text(muted(th), tr("(frames)"));
    ImGui::BeginDisabled(!m->room_rollback);
    ImGui::Checkbox("##manual_input_prediction", &m->room_prediction_manual);
    ImGui::EndDisabled();
    help_tooltip(kPredictionCheckHelp, 360);
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->room_rollback || !m->room_prediction_manual);
    ImGui::SetNextItemWidth(140);
    int prediction = m->room_prediction;
    const bool prediction_changed = ImGui::InputInt("##lobby_input_prediction", &prediction, 1);
    if (prediction_changed || ImGui::IsItemDeactivatedAfterEdit()) {
        m->room_prediction = lobby_clamp_prediction(prediction);
        if (np->input_prediction_set) np->input_prediction_set(u, m->room_prediction);
    }
    ImGui::EndDisabled();
    help_button("?##input_prediction_help", kPredictionHelp);
    ImGui::Spacing();

    if (launcher_model_multitap_analog_available(m)) {
        bool on = np->multitap_analog_get ? np->multitap_analog_get(u) != 0 : m->settings.multitap_analog != 0;
        if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on)) {
            m->settings.multitap_analog = on ? 1 : 0;
            if (np->multitap_analog_set) np->multitap_analog_set(u, on ? 1 : 0);
        }
        help_tooltip(kMultitapHelp, 360);
        ImGui::Spacing();
    }
    ImGui::EndDisabled();
}

void host_mod_list(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), ImGuiChildFlags_Borders);
    const int n = mp->feature_count ? mp->feature_count(mp->context) : 0;
    int drawn = 0;
    for (int i = 0; i < n && mp->feature_get; ++i) {
        DidezoLauncherCModFeature f{};
        if (!mp->feature_get(mp->context, i, &f) || !launcher_mod_feature_listed(mp, &f)) continue;
        terminate(f.package_id), terminate(f.id), terminate(f.name), terminate(f.package_name),
            terminate(f.package_version), terminate(f.diagnostic);
        ++drawn;
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            if (mp->feature_enable && mp->feature_enable(mp->context, f.package_id, f.id, on ? 1 : 0)) {
                if (np->push_match_caps_cb) np->push_match_caps_cb(np->user_data);
                if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
                f.enabled = on ? 1 : 0;
            } else {
                mod_note_error(m);
            }
        }
        if (f.has_diagnostic) {
            ImGui::SameLine();
            rui_text(warn(th), "!");
            if (f.diagnostic[0]) rui_item_tooltip(f.diagnostic);
        }
        ImGui::SameLine();
        rui_text(nullptr, f.name);
        const char* pkg = f.package_name[0] ? f.package_name : f.package_id;
        if (pkg[0] || f.package_version[0]) {
            char line[256];
            std::snprintf(line, sizeof line, "(%s %s)", pkg, f.package_version);
            ImGui::SameLine();
            rui_text(muted(th), line);
        }
        if (f.enabled && f.option_count > 0 && mp->feature_option_get) {
            ImGui::Indent(24);
            for (int k = 0; k < f.option_count; ++k) {
                DidezoLauncherCModOption o{};
                if (!mp->feature_option_get(mp->context, f.package_id, f.id, k, &o)) continue;
                ImGui::PushID(k);
                draw_mod_feature_option(m, f, o);
                ImGui::PopID();
            }
            ImGui::Unindent(24);
        }
        ImGui::Separator();
        ImGui::PopID();
        ImGui::PopID();
    }
    if (drawn == 0)
        rui_text(muted(th), n > 0 ? tr("No mods enabled \xE2\x80\x94 vanilla match.") : tr("No mod features installed."));
    ImGui::EndChild();
}

// A download arrow in a square one line high.
void arrow(const ImVec2& p0, float size, ImU32 col) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cx = p0.x + size * 0.5f;
    dl->AddLine(ImVec2(cx, p0.y + size * 0.15f), ImVec2(cx, p0.y + size * 0.6f), col, 1.5f);
    dl->AddTriangleFilled(ImVec2(cx - size * 0.25f, p0.y + size * 0.5f), ImVec2(cx + size * 0.25f, p0.y + size * 0.5f),
                          ImVec2(cx, p0.y + size * 0.78f), col);
    dl->AddLine(ImVec2(p0.x + size * 0.2f, p0.y + size * 0.88f), ImVec2(p0.x + size * 0.8f, p0.y + size * 0.88f), col,
                1.5f);
}

void guest_mod_plan(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np) {
    void* u = np->user_data;
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    const int n = np->lobby_mods_count ? np->lobby_mods_count(u) : 0;
    const int missing = np->lobby_mods_missing ? np->lobby_mods_missing(u) : 0;
    const int progress = np->mod_xfer_progress ? np->mod_xfer_progress(u) : -1;
    const bool can_download = !np->lobby_mods_can_download || np->lobby_mods_can_download(u) != 0;
    bool wrong_image = false;
    int shown = 0;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), ImGuiChildFlags_Borders);
    const float line_h = ImGui::GetTextLineHeight();
    for (int k = 0; k < n && np->lobby_mods_get; ++k) {
        DidezoLauncherCNetplayLobbyMod mod{};
        if (!np->lobby_mods_get(u, k, &mod)) continue;
        terminate(mod.id), terminate(mod.version), terminate(mod.name), terminate(mod.status),
            terminate(mod.host_runs);
        if (mod.installed && !launcher_mod_package_listed(mp, mod.id)) continue;
        ++shown;
        const int r = np->lobby_mod_progress ? np->lobby_mod_progress(u, k) : -1;
        ImGui::PushID(k);
        if (mod.installed) rui_text(good(th), "OK");
        else rui_text(warn(th), "--");
        ImGui::SameLine();
        char name[256];
        lobby_clean_text(mod.name, name, sizeof name);
        rui_text(nullptr, name);
        const char* st = r == -2       ? tr("download failed")
                         : mod.status[0] ? mod.status
                         : mod.installed ? ""
                                         : tr("not installed");
        if (!mod.installed && std::strstr(mod.status, "image")) wrong_image = true;
        char line[512];
        std::snprintf(line, sizeof line, "%s%s%s%s", mod.version, st[0] ? "  \xE2\x80\x94 " : "", st,
                      mod.builtin ? tr("  [built-in]") : "");
        ImGui::SameLine();
        rui_text(muted(th), line);
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - line_h));
        if (r < 0 || r > 99) {
            char tip[512];
            if (!can_download)
                std::snprintf(tip, sizeof tip, tr("%s %s cannot be downloaded from the host in this build"), name,
                              mod.version);
            else if (mod.installed)
                std::snprintf(tip, sizeof tip,
                              tr("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is "
                                 "not working)"),
                              name, mod.version);
            else std::snprintf(tip, sizeof tip, tr("Download %s %s from the host"), name, mod.version);
            bool clicked = false;
            if (can_download) clicked = ImGui::InvisibleButton("##get", ImVec2(line_h, line_h));
            else ImGui::Dummy(ImVec2(line_h, line_h));
            const bool hovered = ImGui::IsItemHovered();
            if (th) {
                const ImVec2 p0 = ImGui::GetItemRectMin();
                if (hovered && can_download)
                    ImGui::GetWindowDrawList()->AddRectFilled(p0, ImVec2(p0.x + line_h, p0.y + line_h),
                                                              rui_colour(th->accent, 0.35f), 3);
                arrow(p0, line_h, rui_colour(can_download ? th->text : th->border));
            }
            rui_item_tooltip(tip);
            if (clicked) {
                const int rc = np->lobby_mod_download_one ? np->lobby_mod_download_one(u, k) : -1;
                if (rc == 0) set_mod_status(m, "");
                else if (rc == -2)
                    std::snprintf(m->mod_notice, sizeof m->mod_notice,
                                  tr("Already downloading \xE2\x80\x94 let it finish, then get %s."), name);
                else std::snprintf(m->mod_notice, sizeof m->mod_notice, tr("Could not start the download for %s."), name);
            }
        } else {
            ImGui::ProgressBar(float(r) / 100.0f, ImVec2(line_h, line_h), "");
            char tip[64];
            std::snprintf(tip, sizeof tip, tr("Downloading\xE2\x80\xA6 %d%%"), r);
            rui_item_tooltip(tip);
        }
        ImGui::Indent(24);
        for (const char* p = mod.host_runs; *p;) {
            const char* end = std::strchr(p, '\n');
            const int len = int(end ? end - p : std::strlen(p));
            std::snprintf(line, sizeof line, tr("host runs: %.*s"), len, p);
            wrapped(muted(th), line, 460);
            p = end ? end + 1 : p + len;
        }
        ImGui::Unindent(24);
        ImGui::Separator();
        ImGui::PopID();
    }
    if (n <= 0) rui_text(muted(th), tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
    ImGui::EndChild();

    char line[512];
    if (missing == 0) {
        if (shown > 0 || n > 0) rui_text(good(th), tr("You have every mod this lobby needs."));
    } else {
        std::snprintf(line, sizeof line, tr("%d mod(s) unavailable. The match cannot start until they are."), missing);
        wrapped(warn(th), line, 520);
        if (wrong_image)
            wrapped(warn(th),
                    tr("One or more mods target a different dump of this game than yours. Downloading will not help "
                       "\xE2\x80\x94 the host and you need the same disc image."),
                    520);
        if (can_download) {
            std::snprintf(line, sizeof line,
                          tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                             "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only "
                             "accept mods from a host you trust."),
                          missing);
            wrapped(muted(th), line, 520);
            if (progress < 0 || progress > 99) {
                if (ImGui::Button(tr(missing == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
                    if (np->lobby_mods_download && np->lobby_mods_download(u) == 0) set_mod_status(m, "");
                    else
                        set_mod_status(m, tr("The download did not start. Leave and re-join to be offered these mods, "
                                             "or install them yourself."));
                }
            } else {
                ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
                ImGui::SameLine();
                if (ImGui::Button(tr("Cancel"), ImVec2(100, 0)) && np->mod_xfer_cancel) np->mod_xfer_cancel(u);
            }
        } else {
            wrapped(muted(th),
                    tr("This build cannot download mods from the host yet. Install them yourself to play. You can stay "
                       "in the lobby \xE2\x80\x94 the match simply will not start until every player has them."),
                    520);
        }
        if (np->mod_xfer_failed) {
            char failed[256] = "";
            if (np->mod_xfer_failed(u, failed, sizeof failed) != 0) {
                failed[sizeof failed - 1] = '\0';
                if (failed[0]) {
                    std::snprintf(line, sizeof line, tr("Transfer failed: %s"), failed);
                    rui_text(warn(th), line);
                }
            }
        }
    }
}

}  // namespace

int lobby_clamp_input_delay(int frames) { return std::clamp(frames, 2, 20); }
int lobby_clamp_prediction(int frames) { return std::clamp(frames, 2, 16); }

void lobby_split_endpoint(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size) {
    const std::string e = endpoint ? endpoint : "";
    const size_t colon = e.rfind(':');
    std::snprintf(address, address_size, "%s", e.substr(0, colon).c_str());
    std::snprintf(port, port_size, "%s", colon == std::string::npos ? "7777" : e.substr(colon + 1).c_str());
}

void draw_lobby_settings_dialog(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                                bool is_host) {
    if (!m || !np) return;
    if (m->room_settings_open && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    centre_next();
    ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(520, FLT_MAX));
    if (!ImGui::BeginPopupModal("Lobby Settings", &m->room_settings_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!m->room_settings_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    rui_text(heading(th), tr("ROOM"));
    ImGui::Spacing();
    room_addresses(m, th, np);
    ImGui::Dummy(ImVec2(0, 14));
    rui_text(heading(th), tr("MATCH SETTINGS"));
    if (!is_host) {
        ImGui::SameLine(0, 0);
        rui_text(muted(th), tr(" (set by the host)"));
    }
    ImGui::Spacing();
    if (!is_host || !g_room_settings_read) {
        pull_settings(m, np);
        if (is_host) g_room_settings_read = true;
    }
    match_settings(m, th, np, is_host);
    ImGui::Spacing();
    if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
        m->room_settings_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_game_rom_dialog(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s) {
    if (!m) return;
    const bool open = ImGui::IsPopupOpen("Game ROM needed");
    if (!s.local_cannot_launch) g_game_copy_prompt_dismissed = false;
    else if (!g_game_copy_prompt_dismissed && !open && !builtin_picker().open && !other_dialog_open())
        ImGui::OpenPopup("Game ROM needed");
    centre_next();
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!s.local_cannot_launch) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* media = nonempty(m->media_word) ? m->media_word : "ROM";
    const char* title = nonempty(m->title) ? m->title : tr("this game");
    char line[512];
    std::snprintf(line, sizeof line,
                  tr("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                  title, media);
    wrapped(nullptr, line, 520);
    if (m->image_selected && m->image_name[0]) {
        ImGui::Spacing();
        std::snprintf(line, sizeof line, tr("%s is not a recognized copy of %s."), m->image_name, title);
        wrapped(warn(th), line, 520);
    }
    ImGui::Spacing();
    std::snprintf(line, sizeof line, tr("Select %s\xE2\x80\xA6"), media);
    if (ImGui::Button(line, ImVec2(180, 0))) lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Later"), ImVec2(120, 0))) {
        g_game_copy_prompt_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                            bool is_host) {
    if (!m || !np || !m->mod_provider) return;
    if (m->room_mods_open && !builtin_picker().open && !ImGui::IsPopupOpen("Lobby Mods"))
        ImGui::OpenPopup("Lobby Mods");
    centre_next();
    if (!ImGui::BeginPopupModal("Lobby Mods", &m->room_mods_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!m->room_mods_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    wrapped(muted(th),
            is_host ? tr("Everyone in this lobby runs the mods you pick here.")
                    : tr("The host picks this lobby's mods. You will run this set when the match starts."),
            520);
    ImGui::Spacing();
    if (is_host) host_mod_list(m, th, np);
    else guest_mod_plan(m, th, np);
    if (m->mod_notice[0]) wrapped(warn(th), m->mod_notice, 520);
    ImGui::Spacing();
    if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
        m->room_mods_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_mod_files_dialog(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                           const LobbySnapshot& s) {
    if (!m) return;
    std::vector<LobbyMissingFile> files;
    if (!m->room_mods_open && !s.local_cannot_launch) {
        lobby_local_missing_files(&files, m, np);
        std::string key;
        for (const LobbyMissingFile& f : files)
            key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
        if (key != s_mod_files_key) {
            if (key.size() > s_mod_files_key.size()) s_show_mod_files = true;
            s_mod_files_key = key;
        }
        if (files.empty()) s_show_mod_files = false;
        else if (s_show_mod_files && !builtin_picker().open && !ImGui::IsPopupOpen("Mod files needed") &&
                 !other_dialog_open())
            ImGui::OpenPopup("Mod files needed");
    }
    centre_next();
    if (!ImGui::BeginPopupModal("Mod files needed", &s_show_mod_files, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!s_show_mod_files || files.empty()) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    wrapped(nullptr,
            s.is_host ? tr("Mods enabled for this lobby use files from your own copy of other games. Select them "
                           "before you start the match.")
                      : tr("The host enabled mods that use files from your own copy of other games. Select them so "
                           "the match can start."),
            520);
    ImGui::Spacing();
    for (const LobbyMissingFile& f : files) {
        const std::string id = f.package_id + "/" + f.feature_id + "/" + f.resource.id;
        ImGui::PushID(id.c_str());
        ImGui::Separator();
        rui_text(nullptr, f.resource.label);
        ImGui::SameLine();
        char line[320];
        std::snprintf(line, sizeof line, "(%s)", f.package_name.c_str());
        rui_text(muted(th), line);
        if (f.resource.description[0]) wrapped(muted(th), f.resource.description, 520);
        wrapped(warn(th), f.resource.status[0] ? f.resource.status : tr("Not selected"), 520);
        if (ImGui::Button(tr(f.resource.path[0] ? "Change file" : "Select file")))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button(tr("Later"), ImVec2(120, 0))) {
        s_show_mod_files = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void lobby_dialogs_test_reset() {
    s_mod_files_key.clear();
    s_show_mod_files = false;
}
