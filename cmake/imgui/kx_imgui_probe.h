// Item hooks of Dear ImGui for screen tests: when a probe is set (and the
// context's TestEngineHookItems is on) every item added reports its id,
// rectangle, label and status.
#pragma once
#include <imgui.h>

struct KxImguiProbe {
    void (*item_add)(ImGuiID id, ImVec2 min, ImVec2 max, int item_flags);
    void (*item_info)(ImGuiID id, const char* label, int status_flags);
};
// Null removes it.
void kx_imgui_set_probe(const KxImguiProbe* probe);
