#include "launcher/screens/launcher_widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

uint32_t rui_colour(const float* c, float alpha_scale) {
    if (!c) return IM_COL32_WHITE;
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3] * alpha_scale));
}

RuiPlayerTabsLook dash_tabs_look(const LauncherTheme* th) {
    RuiPlayerTabsLook l{};
    if (!th) return l;
    l.idle_fill = rui_colour(th->card);
    l.hover_fill = rui_colour(th->card_hover);
    l.selected_fill = rui_colour(th->panel);
    l.outline = rui_colour(th->border);
    l.label = rui_colour(th->text_muted);
    l.selected_label = rui_colour(th->text);
    l.accent_bar = rui_colour(th->accent);
    l.dot_connected = rui_colour(th->good);
    l.dot_empty = rui_colour(th->text_muted);
    l.rounding = th->radius_s;
    return l;
}

int rui_tab_columns(int count, int max_per_row, float tab_width, float width, float gap) {
    const int first = std::max(1, std::min(count, max_per_row));
    auto fits = [&](int cols) { return tab_width * cols + gap * (cols - 1) <= width; };
    if (fits(first)) return first;
    if (first != 2 && first > 2 && fits(2)) return 2;
    return 1;
}

int rui_tab_step(bool text_input, bool item_active, bool popup_open, bool face_left_held, bool right_pressed,
                 bool left_pressed) {
    if (text_input || item_active || popup_open || face_left_held) return 0;
    return int(right_pressed) - int(left_pressed);
}

int rui_tab_rows(const char* id, int count, int selected, const char* const* labels, const uint8_t* flags,
                 float width, const RuiPlayerTabsLook& look, int max_per_row, int step) {
    const int c = std::min(count, 8);
    if (c < 1) return 0;
    const int sel = std::clamp(selected, 0, c - 1);
    const int target = step == 0 ? sel : ((sel + step) % c + c) % c;
    float widest = 0;
    for (int i = 0; i < c; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels[i] ? labels[i] : "").x);
    const float tab_w = widest + 32;
    const int cols = rui_tab_columns(c, max_per_row, tab_w, width, look.gap);
    const float w = (width - look.gap * float(cols - 1)) / float(cols);
    int result = target;
    ImGui::PushID(id);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (int i = 0; i < c; ++i) {
        const int row = i / cols, col = i % cols;
        const ImVec2 p0(origin.x + float(col) * (w + look.gap), origin.y + float(row) * (look.row_height + look.gap));
        ImGui::SetCursorScreenPos(p0);
        ImGui::PushID(i);
        const bool clicked = ImGui::InvisibleButton("##tab", ImVec2(w, look.row_height));
        const bool hovered = ImGui::IsItemHovered();
        if (step != 0 && i == target) ImGui::SetKeyboardFocusHere(-1);
        ImGui::PopID();
        if (clicked) result = i;
        const ImVec2 p1(p0.x + w, p0.y + look.row_height);
        const bool is_target = i == target;
        dl->AddRectFilled(p0, p1, is_target ? look.selected_fill : hovered ? look.hover_fill : look.idle_fill,
                          look.rounding);
        if (is_target) {
            dl->AddRect(p0, p1, look.outline, look.rounding, 0, 1.0f);
            dl->AddRectFilled(ImVec2(p0.x + look.rounding, p1.y - 3), ImVec2(p1.x - look.rounding, p1.y),
                              look.accent_bar, 1.5f);
        }
        const char* label = labels[i] ? labels[i] : "";
        const ImVec2 ts = ImGui::CalcTextSize(label);
        const float group = 10 + 6 + ts.x;
        const float gx = p0.x + (w - group) * 0.5f;
        const ImVec2 dot(gx + 5, p0.y + look.row_height * 0.5f);
        if (flags && flags[i] == 1) dl->AddCircleFilled(dot, 5, look.dot_connected);
        else dl->AddCircle(dot, 5, look.dot_empty, 0, 1.5f);
        dl->AddText(ImVec2(gx + 16, p0.y + (look.row_height - ts.y) * 0.5f),
                    is_target ? look.selected_label : look.label, label);
    }
    const int rows = (c + cols - 1) / cols;
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, float(rows) * look.row_height + float(rows - 1) * look.gap));
    ImGui::PopID();
    return result;
}

int rui_player_tabs(int count, int selected, const uint8_t* connected_flags, float width,
                    const RuiPlayerTabsLook& look, const char* label) {
    char texts[8][64];
    const char* labels[8];
    const int c = std::min(count, 8);
    for (int i = 0; i < c; ++i) {
        std::snprintf(texts[i], sizeof texts[i], "%s %d", label ? label : "", i + 1);
        labels[i] = texts[i];
    }
    const ImGuiIO& io = ImGui::GetIO();
    const int step = rui_tab_step(io.WantTextInput, ImGui::IsAnyItemActive(),
                                  ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel),
                                  ImGui::IsKeyDown(ImGuiKey_GamepadFaceLeft),
                                  ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false),
                                  ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false));
    return rui_tab_rows("player_tabs", c, selected, labels, connected_flags, width, look, 4, step);
}

bool segment_button(const char* id, const char* label, bool selected, bool enabled, const LauncherTheme* th,
                    float width, float height) {
    ImGui::PushID(id);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::InvisibleButton("##segment", ImVec2(width, height));
    ImGui::EndDisabled();
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (th) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
        dl->AddRectFilled(p0, p1, rui_colour(selected ? th->accent : hovered ? th->card_hover : th->card),
                          th->radius_s);
        dl->AddRect(p0, p1, rui_colour(th->border), th->radius_s, 0, 1.0f);
        const ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
        const ImVec2 at(float(int(p0.x + (width - ts.x) * 0.5f)), float(int(p0.y + (height - ts.y) * 0.5f)));
        dl->AddText(at, rui_colour(selected ? th->on_accent : enabled ? th->text : th->text_muted), label,
                    ImGui::FindRenderedTextEnd(label));
    }
    return clicked && enabled;
}

bool centered_button(const char* id, const char* label, const ImVec2& size) {
    ImGui::PushID(id);
    const bool clicked = ImGui::Button("##centered", size);
    ImGui::PopID();
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    const ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 at(float(int(p0.x + (p1.x - p0.x - ts.x) * 0.5f)), float(int(p0.y + (p1.y - p0.y - ts.y) * 0.5f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(p0, p1, true);
    dl->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), label, ImGui::FindRenderedTextEnd(label));
    dl->PopClipRect();
    return clicked;
}

void draw_dot(bool on, uint32_t on_colour, uint32_t off_colour) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = ImGui::GetTextLineHeight();
    const ImVec2 c(p.x + 5, p.y + lh * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (on) dl->AddCircleFilled(c, 5, on_colour);
    else dl->AddCircle(c, 5, off_colour, 0, 1.5f);
    ImGui::Dummy(ImVec2(10, lh));
    ImGui::SameLine(0, 8);
}

void eyebrow_tracked(const char* text) {
    if (!text) text = "";
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    extern const LauncherTheme* g_th;
    const ImU32 heading = g_th ? rui_colour(g_th->heading) : colour;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x, p.y + lh * 0.12f), ImVec2(p.x + 3, p.y + lh * 0.9f), heading, 1.5f);
    float x = p.x + 10;
    for (const char* s = text; *s;) {
        const char* next = s + 1;
        while (*next && (static_cast<unsigned char>(*next) & 0xC0) == 0x80) ++next;
        dl->AddText(ImVec2(x, p.y), heading, s, next);
        x += ImGui::CalcTextSize(s, next).x + 2.2f;
        s = next;
    }
    ImGui::Dummy(ImVec2(x - p.x, lh));
}

namespace {
float imgui_text_width(const char* text) { return ImGui::CalcTextSize(text).x; }
}  // namespace

const char* elide_left_measured(const char* text, float width, char* out, size_t out_size,
                                float (*measure)(const char* text)) {
    if (!out || out_size == 0) return out;
    out[0] = '\0';
    if (!text) return out;
    if (measure(text) <= width) {
        std::snprintf(out, out_size, "%s", text);
        return out;
    }
    static const char kEllipsis[] = "\xE2\x80\xA6";
    char work[320];
    for (const char* rest = text; *rest;) {
        ++rest;
        while (*rest && (static_cast<unsigned char>(*rest) & 0xC0) == 0x80) ++rest;
        if (!*rest) break;
        std::snprintf(work, sizeof work, "%s%s", kEllipsis, rest);
        if (measure(work) <= width) {
            std::snprintf(out, out_size, "%s", work);
            return out;
        }
    }
    std::snprintf(out, out_size, "%s", kEllipsis);
    return out;
}

const char* elide_left(const char* text, float width, char* out, size_t out_size) {
    return elide_left_measured(text, width, out, out_size, imgui_text_width);
}

void image_fit_centered(const LauncherTexture* tex, float box_w, float box_h, float area_w) {
    if (!tex || !tex->name || tex->width < 1 || tex->height < 1) {
        ImGui::Dummy(ImVec2(box_w, box_h));
        return;
    }
    const float s = std::min(box_w / float(tex->width), box_h / float(tex->height));
    const ImVec2 size(float(tex->width) * s, float(tex->height) * s);
    if (area_w > size.x) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (area_w - size.x) * 0.5f);
    ImGui::Image(ImTextureRef(ImTextureID(tex->name)), size);
}

ImVec4 rui::muted(const LauncherTheme* th) {
    return th ? ImVec4(th->text_muted[0], th->text_muted[1], th->text_muted[2], th->text_muted[3])
              : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
}
