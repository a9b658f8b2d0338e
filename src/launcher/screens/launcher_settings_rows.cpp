#include "launcher/screens/launcher_settings_rows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kRunAheadChoices[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
const SettingsChoice kVsyncChoices[4] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

bool g_psx_compact_settings = false;
bool g_settings_two_columns = false;

namespace {

SettingsRowProbe s_probe = nullptr;

using rui::tr;
float column_gap(const LauncherTheme* th) { return th ? th->space_m : 12.0f; }
float small_gap(const LauncherTheme* th) { return th ? th->space_s : 6.0f; }
float compact_column(float avail) { return std::min(avail * 0.48f, 190.0f); }

struct LabelTip {
    const char* label;
    const char* tip;
};
const LabelTip kLabelTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

void report(const char* label, ImVec2 min, ImVec2 max) {
    if (!s_probe) return;
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const bool disabled = (ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    s_probe(SettingsRowInfo{label, min.x, min.y, max.x, max.y, c.x, c.y, disabled});
}

}  // namespace

void settings_set_row_probe(SettingsRowProbe probe) { s_probe = probe; }

void row_label_right(const char* label, const LauncherTheme* th, float control_width) {
    const ImVec4 colour = th ? ImVec4(th->text_muted[0], th->text_muted[1], th->text_muted[2], th->text_muted[3])
                             : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    if (g_psx_compact_settings) {
        const ImVec2 start = ImGui::GetCursorScreenPos();
        const float col = compact_column(ImGui::GetContentRegionAvail().x);
        ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + col - small_gap(th));
        ImGui::PushStyleColor(ImGuiCol_Text, colour);
        ImGui::TextUnformatted(tr(label));
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        const ImVec2 lmin = ImGui::GetItemRectMin(), lmax = ImGui::GetItemRectMax();
        ImGui::SameLine(0, 0);
        // The control sits on the label's first line, at a fixed column.
        ImGui::SetCursorScreenPos(ImVec2(start.x + col, start.y));
        report(label, lmin, lmax);
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(tr(label));
    ImGui::PopStyleColor();
    const ImVec2 lmin = ImGui::GetItemRectMin(), lmax = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        for (const LabelTip& t : kLabelTips)
            if (std::strcmp(t.label, label) == 0) {
                rui_item_tooltip_now(tr(t.tip));
                break;
            }
    ImGui::SameLine(0, 0);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(avail - control_width, column_gap(th)));
    report(label, lmin, lmax);
}

float settings_fit_w(const char* label, const LauncherTheme* th, float content_width, bool has_arrow) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (g_psx_compact_settings) return std::min(avail - compact_column(avail), 230.0f);
    const float natural = std::max(2 * ImGui::GetStyle().FramePadding.x + content_width +
                                       (has_arrow ? ImGui::GetFrameHeight() : 0.0f),
                                   150.0f);
    const float room = avail - ImGui::CalcTextSize(tr(label)).x - column_gap(th);
    return natural <= room ? natural : std::max(room, 150.0f);
}

int settings_combo_row(const char* label, const LauncherTheme* th, const char* combo_id,
                       const SettingsChoice* choices, int count, int value) {
    const char* preview = "";
    float widest = 0;
    for (int i = 0; i < count; ++i) {
        if (!*preview && choices[i].value == value) preview = choices[i].label;
        if (choices[i].label && *choices[i].label)
            widest = std::max(widest, ImGui::CalcTextSize(tr(choices[i].label)).x);
    }
    const float w = settings_fit_w(label, th, widest, true);
    row_label_right(label, th, w);
    ImGui::SetNextItemWidth(w);
    int result = value;
    if (ImGui::BeginCombo(combo_id, *preview ? tr(preview) : "")) {
        for (int i = 0; i < count; ++i)
            if (ImGui::Selectable(tr(choices[i].label ? choices[i].label : ""), choices[i].value == value))
                result = choices[i].value;
        ImGui::EndCombo();
    }
    return result;
}

void settings_measure_label(const char* text, void* widest) {
    float* w = static_cast<float*>(widest);
    const float t = ImGui::CalcTextSize(tr(text ? text : "")).x;
    if (t > *w) *w = t;
}

bool settings_cycle_row(const char* label, const LauncherTheme* th, LauncherModel* m,
                        void (*cycle)(LauncherModel*), const char* (*caption)(const LauncherModel*)) {
    float widest = 0;
    launcher_model_each_cycle_label(m, cycle, caption, settings_measure_label, &widest);
    const float w = settings_fit_w(label, th, widest, false);
    row_label_right(label, th, w);
    ImGui::PushID(label);
    const bool clicked = ImGui::Button(tr(caption(m)), ImVec2(w, 30));
    ImGui::PopID();
    if (clicked) cycle(m);
    return clicked;
}

bool settings_checkbox_row(const char* label, const LauncherTheme* th, const char* id, bool on) {
    row_label_right(label, th, ImGui::GetFrameHeight());
    bool v = on;
    return ImGui::Checkbox(id, &v);
}
