#include "launcher/screens/launcher_hotkeys_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

constexpr int kHotkeyCount = 27;
constexpr unsigned kPsxMask = 0x7ffc391;  // 0, 4, 7, 8, 9 and 14..26
constexpr unsigned kConsoleMask = 2047;   // 0..10
constexpr float kChipH = 26, kGap = 4, kChipPadX = 6;

using rui::tr;

bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool shown(unsigned mask, int h) { return (mask >> h) & 1u; }

ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }

void warn_tip(const char* other_name) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    char tip[160];
    std::snprintf(tip, sizeof tip, tr("Also assigned to %s"), other_name);
    rui_item_tooltip_now(tip);
}

void disabled_tip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) rui_item_tooltip_now(tr(text));
}

// The chips' widths: the row's for each, but a caption that needs more takes
// it from the others while they keep room for their own, so the row keeps its
// width wherever the captions allow.
void chip_widths(const HotkeyChipRow& row, float* out) {
    float need[4], wide = 0;
    int wide_count = 0;
    for (int j = 0; j < row.chip_count; ++j) {
        need[j] = ImGui::CalcTextSize(row.chips[j].caption).x + 2 * kChipPadX;
        if (need[j] > row.chip_width) wide += need[j], ++wide_count;
    }
    const int narrow = row.chip_count - wide_count;
    const float rest = narrow > 0 ? (row.chip_width * float(row.chip_count) - wide) / float(narrow) : 0;
    for (int j = 0; j < row.chip_count; ++j)
        out[j] = need[j] > row.chip_width ? need[j] : std::max(need[j], std::min(rest, row.chip_width));
}

void psx_cell(LauncherModel* m, const LauncherTheme* th, unsigned mask, int h) {
    const HotkeyChipRow row = hotkey_chip_row(m, mask, h);
    ImGui::PushID(h);
    rui_text(nullptr, tr(launcher_hotkey_name(h)));
    float widths[4];
    chip_widths(row, widths);
    // The theme's padding is taller than a chip: the caption is centred in
    // the chip's own height instead of being pushed out at its bottom.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(kChipPadX, std::max(0.0f, (kChipH - ImGui::GetFontSize()) * 0.5f)));
    for (int j = 0; j < row.chip_count; ++j) {
        const HotkeyChip& c = row.chips[j];
        if (j > 0) ImGui::SameLine(0, kGap);
        ImGui::PushID(j);
        const bool warn = c.conflict >= 0 && th;
        if (warn) ImGui::PushStyleColor(ImGuiCol_Text, v4(th->warn));
        char label[96];
        std::snprintf(label, sizeof label, "%s###chip", c.caption);
        const bool clicked = ImGui::Button(label, ImVec2(widths[j], kChipH));
        if (warn) ImGui::PopStyleColor();
        if (c.conflict >= 0) warn_tip(tr(launcher_hotkey_name(c.conflict)));
        if (clicked) {
            launcher_model_begin_hk_capture(m, h);
            m->hotkey_capture_slot = j;
        }
        ImGui::PopID();
    }
    ImGui::SameLine(0, kGap);
    ImGui::PushID("hk_add");
    ImGui::BeginDisabled(!row.add_enabled);
    if (ImGui::Button("+", ImVec2(kChipH, kChipH))) {
        launcher_model_begin_hk_capture(m, h);
        m->hotkey_capture_slot = row.key_count;
    }
    ImGui::EndDisabled();
    if (!row.add_enabled) disabled_tip("Up to four keys for this action.");
    ImGui::PopID();
    ImGui::SameLine(0, kGap);
    ImGui::PushID("hk_del");
    ImGui::BeginDisabled(!row.remove_enabled);
    if (ImGui::Button("-", ImVec2(kChipH, kChipH))) {
        launcher_binds_set_hotkey_slot(m, h, row.key_count - 1, 0, 0);
        launcher_model_cancel_hk_capture(m);
    }
    ImGui::EndDisabled();
    if (!row.remove_enabled) disabled_tip("The default binding can only be changed, not removed.");
    ImGui::PopID();
    ImGui::PopStyleVar();
    ImGui::Spacing();
    ImGui::PopID();
}

void psx_table(LauncherModel* m, const LauncherTheme* th, unsigned mask, int cols) {
    if (!ImGui::BeginTable("psx_hotkeys", cols)) return;
    for (int h = 0; h < kHotkeyCount; ++h) {
        if (!shown(mask, h)) continue;
        ImGui::TableNextColumn();
        psx_cell(m, th, mask, h);
    }
    ImGui::EndTable();
}

void plain_table(LauncherModel* m, const LauncherTheme* th, unsigned mask) {
    const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / 280), 1, 3);
    float name_w = 0;
    for (int h = 0; h < kHotkeyCount; ++h)
        if (shown(mask, h)) name_w = std::max(name_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(h))).x);
    name_w += 16;
    if (!ImGui::BeginTable("hk", cols)) return;
    for (int h = 0; h < kHotkeyCount; ++h) {
        if (!shown(mask, h)) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(h);
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        rui_text(th ? th->text_muted : nullptr, tr(launcher_hotkey_name(h)));
        ImGui::SameLine();
        ImGui::SetCursorPosX(x + name_w);
        char label[300];
        int conflict = -1;
        int pushed = 0;
        if (m->hotkey_capturing && m->hotkey_capture_index == h) {
            std::snprintf(label, sizeof label, "%s###bind", tr("[ press... ]"));
            if (th) {
                ImGui::PushStyleColor(ImGuiCol_Button, v4(th->accent));
                ++pushed;
            }
        } else {
            const char* text = m->hotkey_texts[h][0] ? m->hotkey_texts[h] : "(unbound)";
            if (std::strcmp(text, "(unbound)") != 0)
                for (int k = 0; k < kHotkeyCount && conflict < 0; ++k)
                    if (k != h && shown(mask, k) && std::strcmp(m->hotkey_texts[k], text) == 0) conflict = k;
            if (conflict >= 0 && th) {
                ImGui::PushStyleColor(ImGuiCol_Text, v4(th->warn));
                ++pushed;
            }
            std::snprintf(label, sizeof label, "%s###bind", std::strcmp(text, "(unbound)") == 0 ? tr(text) : text);
        }
        const bool clicked = ImGui::Button(label, ImVec2(130, kChipH));
        ImGui::PopStyleColor(pushed);
        if (conflict >= 0) warn_tip(tr(launcher_hotkey_name(conflict)));
        if (clicked) launcher_model_begin_hk_capture(m, h);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

}  // namespace

unsigned hotkeys_shown_mask(const LauncherModel* m) {
    if (!m) return kConsoleMask;
    unsigned mask = psx(m) ? kPsxMask : kConsoleMask;
    if (m->solar_offered) mask |= 7u << 11;
    return mask;
}

int hotkeys_psx_columns(float available_width) { return std::clamp(int(available_width / 300), 1, 3); }

HotkeyChipRow hotkey_chip_row(const LauncherModel* m, unsigned mask, int h) {
    HotkeyChipRow row{};
    char slots[4][64] = {};
    const int n = std::clamp(launcher_binds_hotkey_slots(m, h, slots), 0, 4);
    row.key_count = n;
    row.chip_count = std::max(n, 1);
    row.chip_width = n < 2 ? 150.0f : std::min((240.0f - kGap * float(n - 1)) / float(n), 104.0f);
    row.add_enabled = n <= 3;
    row.remove_enabled = n >= 2;
    for (int j = 0; j < row.chip_count; ++j) {
        HotkeyChip& c = row.chips[j];
        c.conflict = -1;
        c.capturing = m->hotkey_capturing && m->hotkey_capture_index == h && m->hotkey_capture_slot == j;
        if (j < n) {
            for (int k = 0; k < kHotkeyCount; ++k) {
                if (k == h || !shown(mask, k)) continue;
                char other[4][64] = {};
                const int on = launcher_binds_hotkey_slots(m, k, other);
                for (int s = 0; s < on; ++s)
                    if (launcher_binds_hotkeys_equal(slots[j], other[s])) c.conflict = k;
            }
        }
        const char* text = c.capturing ? tr("[ press... ]") : j < n ? slots[j] : tr("(unbound)");
        std::snprintf(c.caption, sizeof c.caption, "%s", text);
    }
    return row;
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m) return;
    const unsigned mask = hotkeys_shown_mask(m);
    const bool ps = psx(m);
    const int cols = ps ? hotkeys_psx_columns(ImGui::GetContentRegionAvail().x) : 0;
    const float w = ps ? float(cols) * 300 + 26 : -1.0f;
    if (ImGui::BeginChild("hotkeys", ImVec2(w, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        eyebrow_tracked(tr("HOTKEYS"));
        if (ImGui::Button(tr("Reset hotkeys to defaults"))) launcher_binds_reset_hotkeys(m, mask);
        ImGui::Spacing();
        if (ps)
            psx_table(m, th, mask, cols);
        else
            plain_table(m, th, mask);
    }
    ImGui::EndChild();
}
