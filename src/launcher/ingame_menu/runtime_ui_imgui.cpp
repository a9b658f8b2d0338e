// The in-game menu as one Dear ImGui window, styled from the model's theme on
// every call. The window takes no navigation input of its own (the model owns
// keyboard and pad navigation) unless a text item is being edited.
#include "launcher/ingame_menu/runtime_ui_imgui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/ingame_menu/runtime_ui_internal.h"

namespace {

ImVec4 col(const float c[4], float alpha_mul = 1.0f) { return ImVec4(c[0], c[1], c[2], c[3] * alpha_mul); }

// Centres the current item once each time the remembered id changes, so a
// mouse wheel scroll is not undone on the next frame.
void scroll_once(ImGuiID id) {
    ImGuiStorage* st = ImGui::GetStateStorage();
    // One key per window, whatever the id stack holds at the row.
    const ImGuiID key = ImHashStr("##visible-selection", 0, ImGui::GetCurrentWindow()->ID);
    if (st->GetInt(key, 0) == static_cast<int>(id)) return;
    st->SetInt(key, static_cast<int>(id));
    ImGui::SetScrollHereY(0.5f);
}

}  // namespace

void imgui_value_text(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, char* out, size_t cap) {
    out[0] = 0;
    if (item->kind == DIDEZO_RUNTIME_UI_TEXT) {
        didezo_runtime_ui_current_text(ui, item, out, cap);
        if (!out[0]) std::snprintf(out, cap, "%s", "(not set)");
        return;
    }
    if (item->kind == DIDEZO_RUNTIME_UI_ACTION) {
        std::snprintf(out, cap, "%s", "OPEN");
        return;
    }
    int32_t v = 0;
    if (!didezo_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, cap, "%s", "Unavailable");
        return;
    }
    if (item->kind == DIDEZO_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, cap, "%s", v ? "On" : "Off");
        return;
    }
    if (item->kind == DIDEZO_RUNTIME_UI_CHOICE && item->choice_labels && item->choice_count) {
        for (size_t i = 0; i < item->choice_count; ++i) {
            const int32_t cv = item->choice_values ? item->choice_values[i] : item->min + static_cast<int32_t>(i);
            if (cv == v) {
                std::snprintf(out, cap, "%s", item->choice_labels[i] ? item->choice_labels[i] : "");
                return;
            }
        }
        std::snprintf(out, cap, "%s", "Unavailable");
        return;
    }
    if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
        std::snprintf(out, cap, "%.2fx", v / 100.0);
        return;
    }
    std::snprintf(out, cap, "%d", v);
}

namespace {

// Makes a section current; in_section is kept unless the click should enter it.
void pick_section(DidezoRuntimeUi* ui, size_t s, bool enter) {
    const int32_t was = ui->in_section;
    didezo_runtime_ui_enter_section(ui, s);
    if (!enter) {
        ui->in_section = was;
    }
}

// Advances the status countdown by the frame time in 60 Hz ticks.
void count_down_status(DidezoRuntimeUi* ui, float elapsed) {
    if (ui->status_ticks == 0) return;
    const double t = static_cast<double>(elapsed) * 60.0 + ui->status_frac;
    if (t >= ui->status_ticks) {
        ui->status_ticks = 0;
        ui->status_frac = 0.0f;
        return;
    }
    const double whole = std::floor(t);
    ui->status_ticks -= static_cast<uint32_t>(whole);
    ui->status_frac = static_cast<float>(t - whole);
}

}  // namespace

void draw_sections(DidezoRuntimeUi* ui, const LauncherTheme& theme, int compact) {
    for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(static_cast<int>(s));
        const bool current = s == ui->section;
        const bool clicked = ImGui::Selectable(ui->sections[s], current, 0, ImVec2(0.0f, theme.row_height));
        if (current) scroll_once(ImGui::GetItemID());
        if (clicked && (compact || !current)) {
            pick_section(ui, s, compact != 0);
        } else if (!current && ImGui::IsItemHovered()) {
            pick_section(ui, s, false);
        }
        ImGui::PopID();
    }
}

void draw_items(DidezoRuntimeUi* ui, const LauncherTheme& theme, int touch, float scale) {
    const size_t rows = runtime_ui_page_walk(ui, static_cast<size_t>(-1), nullptr, nullptr, 0, nullptr);
    const ImGuiStyle& style = ImGui::GetStyle();
    for (size_t r = 0; r < rows; ++r) {
        const DidezoRuntimeUiItem* item = nullptr;
        char name[128];
        int folder = 0;
        runtime_ui_page_walk(ui, r, &item, name, sizeof name, &folder);
        ImGui::PushID(static_cast<int>(r));
        const bool selected = ui->in_section && ui->selected == r;
        if (folder) {
            char label[160];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0.0f, theme.row_height));
            if (selected) scroll_once(ImGui::GetItemID());
            if (clicked) {
                ui->selected = r;
                ui->in_section = 1;
                didezo_runtime_ui_enter_folder(ui, r);
                ImGui::PopID();
                break;
            }
            if (ImGui::IsItemHovered()) {
                ui->selected = r;
                ui->in_section = 1;
            }
            ImGui::PopID();
            continue;
        }
        if (!item) {
            ImGui::PopID();
            continue;
        }
        const bool enabled = didezo_runtime_ui_item_enabled(ui, item) != 0;
        const bool is_range = item->kind == DIDEZO_RUNTIME_UI_RANGE;
        const bool is_text = item->kind == DIDEZO_RUNTIME_UI_TEXT;
        char value[128];
        imgui_value_text(ui, item, value, sizeof value);

        const float avail = ImGui::GetContentRegionAvail().x;
        const bool has_desc = item->description && item->description[0];
        float h = theme.row_height;
        if (has_desc) {
            const float wrap = std::max(avail - 2.0f * theme.space_m, 1.0f);
            const float dh = ImGui::CalcTextSize(item->description, nullptr, false, wrap).y;
            h += theme.space_s + std::max(dh - ImGui::GetTextLineHeight(), 0.0f);
        }
        const ImVec2 corner = ImGui::GetCursorScreenPos();
        if (!enabled) ImGui::BeginDisabled();
        ImGuiSelectableFlags sf = (is_range || is_text) ? ImGuiSelectableFlags_AllowOverlap : 0;
        const bool clicked = ImGui::Selectable("##setting", selected, sf, ImVec2(0.0f, h));
        const bool hovered = ImGui::IsItemHovered();
        if (!enabled) ImGui::EndDisabled();
        const ImVec2 rmin = ImGui::GetItemRectMin();
        const ImVec2 rmax = ImGui::GetItemRectMax();
        if (selected) scroll_once(ImGui::GetItemID());
        if (clicked) {
            ui->selected = r;
            ui->in_section = 1;
            if (!is_range) didezo_runtime_ui_adjust_current(ui, 1, 1, 0);
        } else if (hovered) {
            ui->selected = r;
            ui->in_section = 1;
        }

        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 label_col =
            ImGui::GetColorU32(enabled ? col(theme.text) : col(theme.text_muted, 0.65f));
        dl->AddText(ImVec2(corner.x + theme.space_m, corner.y + theme.space_s), label_col, item->label ? item->label : "");

        const bool editing = is_text && selected && enabled && ui->text_editing;
        const float bw = touch ? std::max(0.9f * h, 76.0f) : 38.0f * scale;
        const float bh = touch ? std::max(ImGui::GetFrameHeight(), 0.72f * h) : ImGui::GetFrameHeight();
        const float gap = touch ? 12.0f : 6.0f * scale;
        if (!editing) {
            float right = rmax.x - theme.space_m;
            if (is_range) right -= theme.space_s + gap + 2.0f * bw;
            const ImVec2 vs = ImGui::CalcTextSize(value);
            const ImU32 vc = ImGui::GetColorU32(enabled && selected ? col(theme.heading) : col(theme.text_muted));
            dl->AddText(ImVec2(right - vs.x, corner.y + theme.space_s), vc, value);
        }
        if (has_desc) {
            const float wrap = std::max(avail - 2.0f * theme.space_m, 1.0f);
            dl->AddText(nullptr, 0.0f,
                        ImVec2(corner.x + theme.space_m, corner.y + theme.space_s + ImGui::GetTextLineHeight() +
                                                              theme.space_s * 0.5f),
                        ImGui::GetColorU32(col(theme.text_muted)), item->description, nullptr, wrap);
        }
        if (editing) {
            const float w = touch ? std::clamp(0.42f * (rmax.x - rmin.x), 240.0f, 520.0f) : 200.0f * scale;
            ImGui::SetCursorScreenPos(ImVec2(rmax.x - theme.space_m - w, corner.y + theme.space_s * 0.5f));
            ImGui::SetNextItemWidth(w);
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            const bool entered = ImGui::InputText("##edit", ui->text_buffer, sizeof ui->text_buffer,
                                                  ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
            if (entered) {
                didezo_runtime_ui_commit_text(ui, item, ui->text_buffer);
                ui->text_editing = 0;
            } else if (ImGui::IsKeyPressed(ImGuiKey_Escape) ||
                       (ImGui::IsAnyItemActive() && !ImGui::IsItemActive() && !ImGui::IsItemActivated() &&
                        ImGui::GetActiveID() != ImGui::GetItemID())) {
                ui->text_editing = 0;
            }
        }
        if (is_range && enabled) {
            const float y = corner.y + (theme.row_height - bh) * 0.5f;
            ImGui::SetCursorScreenPos(ImVec2(rmax.x - theme.space_m - 2.0f * bw - gap, y));
            if (ImGui::Button("-", ImVec2(bw, bh))) {
                ui->selected = r;
                ui->in_section = 1;
                didezo_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SameLine(0.0f, gap);
            if (ImGui::Button("+", ImVec2(bw, bh))) {
                ui->selected = r;
                ui->in_section = 1;
                didezo_runtime_ui_adjust_current(ui, 1, 1, 0);
            }
        }
        // Back below the row, whatever was placed over it.
        ImGui::SetCursorScreenPos(ImVec2(corner.x, rmax.y + style.ItemSpacing.y));
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
        ImGui::PopID();
    }
}

void draw_toast(DidezoRuntimeUi* ui, const LauncherTheme& theme) {
    if (!didezo_runtime_ui_toast_visible(ui)) return;
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, theme.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(ui->panel_alpha * 0.92f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_l, theme.space_m));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, col(theme.heading, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(theme.panel));
    ImGui::PushStyleColor(ImGuiCol_Text, col(theme.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("##didezo-runtime-ui-toast", nullptr, flags)) {
        const bool title = ui->toast_title[0] != 0;
        const bool body = ui->toast_body[0] != 0;
        if (title) ImGui::TextColored(col(theme.heading), "%s", ui->toast_title);
        if (title && body) ImGui::Separator();
        if (body) ImGui::TextUnformatted(ui->toast_body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

extern "C" void didezo_runtime_ui_render_imgui(DidezoRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    ImGuiIO& io = ImGui::GetIO();
    const ImVec2 disp = io.DisplaySize;
    if (!(disp.x > 0.0f) || !(disp.y > 0.0f)) return;
    LauncherTheme theme = launcher_theme_by_name(ui->theme_name);
    if (!ui->open) {
        draw_toast(ui, theme);
        return;
    }
    const bool touch = (ui->flags & DIDEZO_RUNTIME_UI_FLAG_TOUCH) != 0;
    const float m = std::min(disp.x, disp.y);
    float g, f;
    if (touch) {
        g = std::clamp(m * 0.085f, 92.0f, 124.0f) / theme.row_height;
        f = 1.0f;
    } else {
        g = std::clamp(m / 720.0f, 1.0f, 3.0f);
        f = g;
    }
    if (g != 1.0f) {
        theme.space_s *= g;
        theme.space_m *= g;
        theme.space_l *= g;
        theme.radius_s *= g;
        theme.radius_l *= g;
        theme.row_height *= g;
    }
    const float margin = touch ? std::max(m * 0.025f, 20.0f) : 24.0f * f;
    const ImVec2 want = touch ? disp : ImVec2(780.0f * f, 680.0f * f);
    const ImVec2 size(std::min(want.x, disp.x - 2.0f * margin), std::min(want.y, disp.y - 2.0f * margin));

    const int dim = static_cast<int>(std::lround(ui->backdrop_dim * 255.0f));
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), disp, IM_COL32(0, 0, 0, std::clamp(dim, 0, 255)));

    const ImGuiStyle& base = ImGui::GetStyle();
    const float bar = touch ? std::max(1.5f * theme.space_l, 30.0f) : base.ScrollbarSize * f;
    const float grab = touch ? std::max(1.5f * theme.space_l, 30.0f) : base.GrabMinSize * f;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, theme.radius_l);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, theme.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, theme.radius_s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.space_l, theme.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.space_s, theme.space_s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(base.FramePadding.x * f, base.FramePadding.y * f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(theme.bg, ui->panel_alpha * 0.98f));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(theme.panel, ui->panel_alpha * 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Border, col(theme.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(theme.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(theme.text_muted));
    ImGui::PushStyleColor(ImGuiCol_Header, col(theme.card_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(theme.card_selected));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(theme.accent_pressed));
    ImGui::PushStyleColor(ImGuiCol_Button, col(theme.card));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(theme.card_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(theme.accent_pressed));

    ImGui::SetNextWindowPos(ImVec2(disp.x * 0.5f, disp.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGuiWindowFlags wf = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                          ImGuiWindowFlags_NoSavedSettings;
    if (!ui->text_editing) wf |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##didezo-runtime-ui", nullptr, wf)) {
        const float global = base.FontScaleMain > 0.0f ? base.FontScaleMain : 1.0f;
        float font_scale;
        if (touch) {
            // The unscaled size: the window's own scale from the last frame stays out.
            const float cur = base.FontSizeBase * global;
            font_scale = std::clamp(std::clamp(m * 0.036f, 34.0f, 48.0f) / std::max(cur, 1.0f), 1.0f, 4.0f);
        } else {
            font_scale = std::max(f / global, 1.0f);
        }
        ImGui::SetWindowFontScale(font_scale);

        ImGui::TextColored(col(theme.heading), "%s", ui->title && ui->title[0] ? ui->title : "Settings");
        const char* sub = ui->subtitle;
        if (sub && sub[0]) {
            const float sw = ImGui::CalcTextSize(sub).x;
            ImGui::SameLine(std::max(ImGui::GetWindowWidth() - theme.space_l - sw, 0.0f));
            ImGui::TextDisabled("%s", sub);
        }
        ImGui::Separator();

        const ImGuiStyle& st = ImGui::GetStyle();
        const float W = ImGui::GetContentRegionAvail().x;
        float hb = 0.0f;
        float wr = ImGui::CalcTextSize("Resume").x + 2.0f * theme.space_l;
        if (touch) {
            hb = std::max(ImGui::GetFrameHeight(), theme.row_height * 0.82f);
            wr = std::max(wr, 320.0f);
        }
        wr = std::min(W * 0.4f, wr);
        const float wt = std::max(W - wr - st.ItemSpacing.x, 1.0f);
        char footer[256];
        if (touch) {
            std::snprintf(footer, sizeof footer, "%s", "Tap a section or setting");
        } else {
            std::snprintf(footer, sizeof footer, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->select_label ? ui->select_label : "Select", ui->back_label ? ui->back_label : "Back");
        }
        float text_h = ImGui::CalcTextSize(footer, nullptr, false, wt).y;
        if (ui->status_ticks > 0) text_h += st.ItemSpacing.y + ImGui::CalcTextSize(ui->status_text, nullptr, false, wt).y;
        const float footer_h = std::max(text_h, touch ? hb : ImGui::GetFrameHeight());
        const float body_h = std::max(ImGui::GetContentRegionAvail().y - (theme.space_l + footer_h + 2.0f), 1.0f);

        const float win_w = ImGui::GetWindowWidth();
        const bool wide = win_w >= (touch ? 900.0f : 640.0f * f);
        char title[160];
        didezo_runtime_ui_page_title(ui, title, sizeof title);
        if (wide) {
            const float sw = touch ? std::clamp(win_w * 0.2f, 280.0f, 520.0f) : 190.0f * f;
            if (ImGui::BeginChild("##sections", ImVec2(sw, body_h), ImGuiChildFlags_Borders))
                draw_sections(ui, theme, 0);
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0.0f, body_h), ImGuiChildFlags_Borders)) {
                if (ui->folder_path[0]) {
                    if (ImGui::SmallButton("< Back")) didezo_runtime_ui_leave_folder(ui);
                    ImGui::SameLine();
                }
                ImGui::TextColored(col(theme.heading), "%s", title);
                ImGui::Separator();
                draw_items(ui, theme, touch, f);
            }
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0.0f, body_h), ImGuiChildFlags_Borders)) {
                if (ui->in_section) {
                    if (ImGui::SmallButton("< Back")) {
                        if (!didezo_runtime_ui_leave_folder(ui)) didezo_runtime_ui_leave_section(ui);
                    }
                    ImGui::SameLine();
                    ImGui::TextColored(col(theme.heading), "%s", title);
                    ImGui::Separator();
                    if (ui->in_section) draw_items(ui, theme, touch, f);
                } else {
                    draw_sections(ui, theme, 1);
                }
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        if (ImGui::BeginChild("##footer", ImVec2(wt, footer_h), ImGuiChildFlags_None,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextDisabled("%s", footer);
            if (ui->status_ticks > 0) ImGui::TextColored(col(theme.heading), "%s", ui->status_text);
            ImGui::PopTextWrapPos();
        }
        ImGui::EndChild();
        count_down_status(ui, io.DeltaTime);
        ImGui::SameLine();
        if (ImGui::Button("Resume", ImVec2(wr, hb))) didezo_runtime_ui_close(ui);
    }
    ImGui::End();
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(8);
    draw_toast(ui, theme);
}
