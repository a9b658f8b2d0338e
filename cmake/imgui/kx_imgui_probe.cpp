// Built into kx_imgui, which calls these hooks when IMGUI_ENABLE_TEST_ENGINE is
// defined; they cost one flag test per item while no probe is set.
#include "kx_imgui_probe.h"

#include <imgui_internal.h>

namespace {
const KxImguiProbe* s_probe = nullptr;
}

void kx_imgui_set_probe(const KxImguiProbe* probe) { s_probe = probe; }

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item) {
    if (s_probe && s_probe->item_add) s_probe->item_add(id, bb.Min, bb.Max, item ? int(item->ItemFlags) : 0);
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (s_probe && s_probe->item_info) s_probe->item_info(id, label, int(flags));
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
