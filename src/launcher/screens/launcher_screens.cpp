// The wizard shows the running setup job; the tooltip helper lets tests see
// every tooltip.
#include "launcher/screens/launcher_screens.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"

namespace {
RuiTooltipProbe s_tooltip_probe = nullptr;

ImVec4 col(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }

bool begin_full_window(const char* name) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // Edge to edge: no rounded corners or border against the window frame.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool open = ImGui::Begin(name, nullptr,
                                   ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(2);
    return open;
}
}  // namespace

void rui_set_tooltip_probe(RuiTooltipProbe probe) { s_tooltip_probe = probe; }

void rui_item_tooltip(const char* text) {
    if (!text || !*text) return;
    if (s_tooltip_probe) s_tooltip_probe(ImGui::GetItemID(), text);
    ImGui::SetItemTooltip("%s", text);
}

void rui_item_tooltip_now(const char* text, float wrap) {
    if (!text || !*text) return;
    if (s_tooltip_probe) s_tooltip_probe(ImGui::GetItemID(), text);
    if (!ImGui::BeginTooltip()) return;
    if (wrap > 0) ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    if (wrap > 0) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void draw_crt_background(const LauncherTheme* th) {
    if (!th) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::GetBackgroundDrawList()->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y),
                                                  ImGui::ColorConvertFloat4ToU32(col(th->bg)));
}

void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme* th) {
    draw_crt_background(th);
    if (begin_full_window("Setup##launcher_setup")) {
        ImGui::TextUnformatted(m && m->job_title[0] ? m->job_title : "Setting up");
        ImGui::ProgressBar(m && m->job_progress >= 0 ? m->job_progress : -float(ImGui::GetTime()), ImVec2(-1, 12),
                           "");
        if (m && m->job_status[0]) ImGui::TextWrapped("%s", m->job_status);
    }
    ImGui::End();
}

void cover_show(LauncherModel*) {}
