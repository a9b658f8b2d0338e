// The tooltip helper lets tests see every tooltip.
#include "launcher/screens/launcher_screens.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
RuiTooltipProbe s_tooltip_probe = nullptr;
}  // namespace

void rui_set_tooltip_probe(RuiTooltipProbe probe) { s_tooltip_probe = probe; }

void rui_item_tooltip(const char* text) {
    if (!text || !*text) return;
    if (s_tooltip_probe) s_tooltip_probe(ImGui::GetItemID(), text);
    // A wrap width pushed by the caller belongs to its window; carry it into
    // the tooltip's own.
    const float wrap = ImGui::GetCurrentWindow()->DC.TextWrapPos;
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip) || !ImGui::BeginTooltip()) return;
    if (wrap > 0) ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    if (wrap > 0) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

