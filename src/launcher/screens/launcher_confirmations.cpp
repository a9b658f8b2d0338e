// The main window's BIOS, FMV, skip and restore confirmations.
#include "launcher/screens/launcher_confirmations.h"

#include <imgui.h>

#include <cstdio>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

using rui::tr;
ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Opens `name` while `want` is set, centred when it appears, sized to fit.
bool begin_confirm(const char* name, bool want) {
    if (want && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// A dialog whose flag was cleared elsewhere closes itself.
bool closed_when_cleared(bool flag) {
    if (flag) return false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return true;
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

void wrapped_at(float wrap, const float* colour, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, v4(colour));
    ImGui::TextUnformatted(text);
    if (colour) ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
}

struct BiosDialog {
    const char* name;
    bool flag;
    const char* prepare_text;  // without a prepare step
    const char* prepare_text_openbios;
    const char* selection_label;
    const char* selection;
    void (*accept)(LauncherModel*);
    void (*use_openbios)(LauncherModel*);
    void (*cancel)(LauncherModel*);
    float wrap;
};

void bios_dialog(LauncherModel* m, const LauncherTheme* th, const BiosDialog& d) {
    if (!begin_confirm(d.name, d.flag)) return;
    if (closed_when_cleared(d.flag)) return;
    const bool prepare = launcher_model_bios_prepare_available(m);
    const bool openbios = launcher_model_bundled_bios_offered(m);
    wrapped_at(d.wrap, nullptr,
               prepare ? launcher_model_bios_prepare_note(m) : openbios ? d.prepare_text_openbios : d.prepare_text);
    gap(8);
    char line[600];
    if (d.selection && *d.selection) std::snprintf(line, sizeof line, "%s %s", tr(d.selection_label), d.selection);
    else std::snprintf(line, sizeof line, "%s %s", tr(d.selection_label), "OpenBIOS");
    wrapped_at(d.wrap, th ? th->text_muted : nullptr, line);
    if (m->bios_status[0]) {
        gap(6);
        wrapped_at(d.wrap, th ? th->warn : nullptr, m->bios_status);
    }
    gap(12);
    const char* blocker = prepare ? nullptr : bios_generate_blocker(m);
    ImGui::BeginDisabled(blocker != nullptr);
    const bool go = ImGui::Button(prepare ? launcher_model_bios_prepare_button(m) : tr("Generate & rebuild…"),
                                  ImVec2(200, 32));
    ImGui::EndDisabled();
    if (blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip(tr(blocker));
    if (go) d.accept(m);
    if (openbios) {
        ImGui::SameLine();
        if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 32))) d.use_openbios(m);
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) d.cancel(m);
    ImGui::EndPopup();
}

struct FmvDialog {
    const char *name, *text, *warn, *muted, *accept_label;
    float accept_width;
    void (*accept)(LauncherModel*);
    void (*cancel)(LauncherModel*);
};

void fmv_dialog(LauncherModel* m, const LauncherTheme* th, bool flag, const FmvDialog& d) {
    if (!begin_confirm(d.name, flag)) return;
    if (closed_when_cleared(flag)) return;
    wrapped_at(460, nullptr, tr(d.text));
    gap(8);
    wrapped_at(460, th ? th->warn : nullptr, tr(d.warn));
    gap(6);
    wrapped_at(460, th ? th->text_muted : nullptr, tr(d.muted));
    gap(12);
    if (ImGui::Button(tr(d.accept_label), ImVec2(d.accept_width, 32))) d.accept(m);
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel"), ImVec2(100, 32))) d.cancel(m);
    ImGui::EndPopup();
}

void switch_use_openbios(LauncherModel* m) {
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
}

// Two buttons that act and close: the skip and restore dialogs.
void two_button_confirm(const char* name, bool flag, const char* text, const char* ok_label, float ok_width,
                        void (*ok)(LauncherModel*), void (*cancel)(LauncherModel*), LauncherModel* m) {
    if (!begin_confirm(name, flag)) return;
    ImGui::TextWrapped("%s", tr(text));
    ImGui::Spacing();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
        cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr(ok_label), ImVec2(ok_width, 0))) {
        ok(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

const char* bios_generate_blocker(const LauncherModel* m) {
    if (!m->prepare_disc && !m->prepare_disc_progress)
        return "Generate is unavailable (project/SDK not found).\nLaunch from Quillan Launcher, or run the game from "
               "its source tree (src/current).";
    if (!m->image_selected || !m->image_path[0]) return "Select a disc image first";
    return nullptr;
}

void draw_bios_and_fmv_confirmations(LauncherModel* m, const LauncherTheme* th) {
    static const char kSwitch[] =
        "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
        "rebuild the game binary with your current disc and toolchain.";
    static const char kSwitchOpen[] =
        "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C and "
        "rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need this — use Use "
        "OpenBIOS instead.";
    static const char kPlay[] =
        "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
        "toolchain), or cancel and keep the current selection.";
    static const char kPlayOpen[] =
        "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
        "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current selection.";
    bios_dialog(m, th,
                {"Switch BIOS?", m->bios_confirm_open, tr(kSwitch), tr(kSwitchOpen), "Selected:",
                 m->bios_pending_path, launcher_model_bios_confirm_accept, switch_use_openbios,
                 launcher_model_bios_confirm_cancel, 420});
    bios_dialog(m, th,
                {"BIOS not ready to Play", m->bios_play_prompt_open, tr(kPlay), tr(kPlayOpen), "Current selection:",
                 m->settings.bios_path, launcher_model_bios_play_generate, launcher_model_bios_play_use_openbios,
                 launcher_model_bios_play_cancel, 440});
    fmv_dialog(m, th, m->pgo_confirm_open,
               {"Optimize FMV Playback?",
                "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open — "
                "do not close or interact with it), then rebuild the game with those profiles. Existing generated C "
                "is reused; the setup wizard is not run.",
                "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
                "relaunches.",
                "Each peer may run this independently for rollback netplay. Digests must still match.",
                "Start training", 160, launcher_model_pgo_confirm_accept, launcher_model_pgo_confirm_cancel});
    fmv_dialog(m, th, m->fmv_timing_confirm_open,
               {"Apply FMV Timing Opt?",
                "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. "
                "It does not disable load-delay and does not run PGO training.",
                "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
                "Both peers need the same load_charge_batch setting for matching rollback digests.",
                "Generate & rebuild", 180, launcher_model_fmv_timing_confirm_accept,
                launcher_model_fmv_timing_confirm_cancel});
}

void draw_skip_launcher_confirm(LauncherModel* m) {
    two_button_confirm("Skip the launcher on boot?", m->skip_confirm_open,
                       "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to "
                       "bring it back.",
                       "Skip on Boot", 140, launcher_model_skip_confirm, launcher_model_skip_cancel, m);
}

void draw_restore_defaults_confirm(LauncherModel* m) {
    two_button_confirm("Restore default settings?", m->restore_confirm_open,
                       "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and "
                       "save states are not changed.",
                       "Restore Defaults", 150, launcher_model_restore_defaults,
                       launcher_model_cancel_restore_defaults, m);
}
