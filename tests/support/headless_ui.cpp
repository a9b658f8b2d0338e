#include "support/headless_ui.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <kx_imgui_probe.h>

#include "launcher/launcher_backend.h"
#include "launcher/screens/launcher_assets.h"

namespace kxtest {
namespace {

std::vector<UiItem>* g_items = nullptr;

void on_add(ImGuiID id, ImVec2 min, ImVec2 max, int flags) {
    if (!g_items) return;
    UiItem it;
    it.id = id;
    it.x0 = min.x, it.y0 = min.y, it.x1 = max.x, it.y1 = max.y;
    it.item_flags = flags;
    g_items->push_back(it);
}

void on_info(ImGuiID id, const char* label, int status) {
    if (!g_items) return;
    for (auto it = g_items->rbegin(); it != g_items->rend(); ++it)
        if (it->id == id) {
            it->label = label ? label : "";
            it->status = status;
            return;
        }
}

const KxImguiProbe kProbe = {on_add, on_info};

}  // namespace

bool UiItem::disabled() const { return (item_flags & ImGuiItemFlags_Disabled) != 0; }

HeadlessUi::HeadlessUi(float width, float height) : context_(width, height) { kx_imgui_set_probe(&kProbe); }

HeadlessUi::~HeadlessUi() {
    kx_imgui_set_probe(nullptr);
    g_items = nullptr;
}

void HeadlessUi::frame(const std::function<void()>& draw, float ww, float wh) {
    items_.clear();
    g_items = &items_;
    ImGui::NewFrame();
    GImGui->TestEngineHookItems = true;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(ww > 0 ? ww : display.x, wh > 0 ? wh : display.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    if (draw) draw();
    ImGui::End();
    ImGui::Render();
    g_items = nullptr;
}

void HeadlessUi::click(const UiItem& item, const std::function<void()>& draw, float ww, float wh) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(item.cx(), item.cy());
    frame(draw, ww, wh);
    io.AddMouseButtonEvent(0, true);
    frame(draw, ww, wh);
    io.AddMouseButtonEvent(0, false);
    frame(draw, ww, wh);
}

const UiItem* HeadlessUi::find(const std::string& prefix) const {
    for (const UiItem& it : items_)
        if (it.label.compare(0, prefix.size(), prefix) == 0) return &it;
    return nullptr;
}

int HeadlessUi::count(const std::string& prefix) const {
    int n = 0;
    for (const UiItem& it : items_) n += it.label.compare(0, prefix.size(), prefix) == 0;
    return n;
}

}  // namespace kxtest
