#include "launcher/screens/launcher_screen_text.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace {
RuiTextProbe s_probe = nullptr;

void draw(const float* colour, const char* text, bool wrapped) {
    if (!text) text = "";
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour[0], colour[1], colour[2], colour[3]));
    if (wrapped) ImGui::TextWrapped("%s", text);
    else ImGui::TextUnformatted(text);
    if (colour) ImGui::PopStyleColor();
    if (s_probe) {
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        s_probe(text, colour, a.x, a.y, b.x, b.y);
    }
}
}  // namespace

void rui_text(const float* colour, const char* text) { draw(colour, text, false); }
void rui_text_wrapped(const float* colour, const char* text) { draw(colour, text, true); }
void rui_set_text_probe(RuiTextProbe probe) { s_probe = probe; }

bool rui_begin_combo(const char* label, const char* preview) {
    const ImGuiID id = ImGui::GetID(label);
    const bool open = ImGui::BeginCombo(label, preview);
#ifdef IMGUI_ENABLE_TEST_ENGINE
    ImGuiContext& g = *GImGui;
    IMGUI_TEST_ENGINE_ITEM_INFO(id, label, open ? ImGuiItemStatusFlags_Opened : 0);
#else
    (void)id;
#endif
    return open;
}
