// The save panel. The PS1 profile shows one tab per card slot; other card
// consoles show the slots as cells, with an optional Quick Mods column.
#include "launcher/screens/launcher_memcard_slots.h"

#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_util.h"
#include "devices/memcard.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/card_manager.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

constexpr float kCardAspect = 0.902439f;  // width / height without the picture

using rui::tr;
ImVec4 v4(const float* c) { return ImVec4(c[0], c[1], c[2], c[3]); }
using rui::muted;
bool enabled(const LauncherModel* m, int slot) { return m->settings.memcard_enabled[slot] >= 0; }
int used_blocks(LauncherModel* m, int slot) { return std::popcount(unsigned(launcher_model_memcard_blocks_used(m, slot))); }

// Set by the main window for one draw: card cells take the remaining height.
bool s_fill = false;

void card_picture(float height) {
    const LauncherTexture& t = launcher_textures().memcard;
    const bool have = t.name && t.width > 0 && t.height > 0;
    const float w = height * (have ? float(t.width) / float(t.height) : kCardAspect);
    if (have) ImGui::Image(ImTextureRef(ImTextureID(t.name)), ImVec2(w, height));
    else ImGui::Dummy(ImVec2(w, height));
}

void title_text(const LauncherModel* m, const LauncherTheme* th, int slot) {
    char title[40];
    memcard_title(m, slot, title, sizeof title);
    ImGui::PushStyleColor(ImGuiCol_Text, th ? v4(enabled(m, slot) ? th->accent : th->text_muted)
                                            : ImGui::GetStyleColorVec4(ImGuiCol_Text));
    ImGui::TextUnformatted(title);
    ImGui::PopStyleColor();
}

void enabled_box(LauncherModel* m, int slot) {
    bool on = enabled(m, slot);
    if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
}

void card_manager_button(LauncherModel* m) {
    const auto* svc = static_cast<const DidezoCardService*>(m->memcard_service);
    if (!svc || svc->version != 1) return;
    ImGui::BeginDisabled(m->game_running);
    if (ImGui::Button(tr("Open Memory Card Manager")) && !card_manager_ui::is_open() && !m->game_running) {
        card_manager_ui::reset_message();
        card_manager_ui::shutdown();
        void* handle = svc->create ? svc->create() : nullptr;
        if (handle) {
            card_manager_ui::open(svc, handle);
            card_manager_ui::load(0, m->settings.memcard_path[0]);
            card_manager_ui::load(1, m->settings.memcard_path[1]);
        } else {
            card_manager_ui::set_error(tr("Cannot create card service"));
        }
    }
    ImGui::EndDisabled();
    if (m->game_running && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        rui_item_tooltip(tr("Close the game before editing memory cards."));
}

void wide_slot(LauncherModel* m, const LauncherTheme* th, int slot) {
    const float top = ImGui::GetCursorPosY();
    card_picture(108);
    ImGui::SameLine(0, 18);
    ImGui::BeginGroup();
    enabled_box(m, slot);
    ImGui::SameLine(0, 16);
    title_text(m, th, slot);
    ImGui::SameLine(0, 12);
    char used[24];
    std::snprintf(used, sizeof used, tr("%d / 15"), used_blocks(m, slot));
    ImGui::TextColored(muted(th), "%s", used);
    ImGui::Dummy(ImVec2(0, 4));
    const bool off = !enabled(m, slot);
    if (off) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
    memcard_block_strip(th, launcher_model_memcard_blocks_used(m, slot));
    ImGui::Dummy(ImVec2(0, 6));
    memcard_browse_new(m, th, slot, 150, 32);
    if (off) ImGui::PopStyleVar();
    ImGui::EndGroup();
    if (ImGui::GetCursorPosY() < top + 108) ImGui::Dummy(ImVec2(0, top + 108 - ImGui::GetCursorPosY()));
}

void quick_mods(LauncherModel* m) {
    eyebrow_tracked(tr("Quick Mods"));
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    if (!mp || !mp->feature_count || !mp->feature_get || !mp->feature_enable) return;
    std::vector<ModFeatureListItem> list;
    const int n = mp->feature_count(mp->context);
    for (int i = 0; i < n; ++i) {
        ModFeatureListItem it{};
        it.index = i;
        const DidezoLauncherCModFeature& f = it.feature;
        if (!mp->feature_get(mp->context, i, &it.feature) || !f.quick_visible) continue;
        if (mod_package_builtin(f.package_id)) continue;
        if (!launcher_mod_feature_listed(mp, &f)) continue;
        list.push_back(it);
    }
    std::stable_sort(list.begin(), list.end(), mod_feature_less);
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    if (ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0))) {
        for (const ModFeatureListItem& it : list) {
            const DidezoLauncherCModFeature& f = it.feature;
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            bool changed = ImGui::Checkbox("##enabled", &on);
            const char* tip = f.has_diagnostic && f.diagnostic[0] ? f.diagnostic : m->mod_notice;
            if (ImGui::IsItemHovered() && tip[0]) rui_item_tooltip(tip);
            ImGui::SameLine();
            ImGui::TextWrapped("%s", f.name);
            if (ImGui::IsItemClicked()) on = !on, changed = true;
            if (ImGui::IsItemHovered() && tip[0]) rui_item_tooltip(tip);
            if (changed) change_mod_feature(m, f, on);
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    ImGui::EndDisabled();
}

void untabbed(LauncherModel* m, const LauncherTheme* th) {
    const int cards = m->profile->card_tab_count == 1 ? 1 : 2;
    const int slots = launcher_model_memcard_slot_count(m, cards);
    const bool quick = m->quick_mods_offered;
    const int cells = slots + (quick ? 1 : 0);
    const float gap = th ? th->space_s : 8;
    const float avail = ImGui::GetContentRegionAvail().x;
    float cell_w = 300;
    if (cells == 1 || (avail < 2 * 300 + gap && avail < 300)) cell_w = avail;
    const int cols = std::clamp(int((avail + gap) / (cell_w + gap)), 1, cells);
    s_fill = s_fill && ImGui::GetContentRegionAvail().y > 180;
    for (int c = 0; c < cells; ++c) {
        if (c % cols != 0) ImGui::SameLine(0, gap);
        else if (c > 0) ImGui::Dummy(ImVec2(0, gap));
        const bool card = c < slots;
        char id[16];
        std::snprintf(id, sizeof id, "mcc%d", c);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        const float h = card ? (s_fill ? ImGui::GetContentRegionAvail().y : 0) : 250;
        ImGui::BeginChild(id, ImVec2(cell_w, h), card && !s_fill ? ImGuiChildFlags_AutoResizeY : 0);
        std::snprintf(id, sizeof id, "mcp%d", c);
        ImGui::BeginChild(id, ImVec2(0, 0),
                          ImGuiChildFlags_Border | (card && !s_fill ? ImGuiChildFlags_AutoResizeY : 0),
                          card && s_fill ? ImGuiWindowFlags_NoScrollbar : 0);
        if (card) draw_memcard_slot(m, th, c);
        else quick_mods(m);
        ImGui::EndChild();
        ImGui::EndChild();
        ImGui::PopStyleColor();
    }
    s_fill = false;
}

}  // namespace

extern "C" int didezoui_memcard_format_file(const char* path) {
    if (!path || !*path) return -1;
    std::vector<uint8_t> image(MEMCARD_SIZE);
    memcard_format(image.data());
    // Exclusive: "New" must never replace a card the user already has.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    bool ok = base_write_all(fd, image.data(), image.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // The file is ours (created above): a short card is not left under the
    // chosen name.
    if (!ok) ::unlink(path);
    return ok ? 0 : -1;
}

void memcard_title(const LauncherModel* m, int slot, char* out, size_t size) {
    const char* path = m->settings.memcard_path[slot];
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    if (*name) std::snprintf(out, size, "%s", name);
    else std::snprintf(out, size, "%s %d", tr("Memory Card"), slot + 1);
}

void memcard_tab_label(LauncherModel* m, int slot, char* out, size_t size) {
    std::snprintf(out, size, "%s %d \xC2\xB7 %d/15", tr("Card"), slot + 1, used_blocks(m, slot));
}

int avail_save(const LauncherModel* m) {
    if (!m->profile) return 0;
    if (m->profile->save_panel == 2) return 1;
    if (m->profile->save_panel == 1) return m->native_save_offered ? 1 : 0;
    return 0;
}

void memcard_block_strip(const LauncherTheme* th, uint16_t mask) {
    const float side = std::max(std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15), 1.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (th) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const float alpha = ImGui::GetStyle().Alpha;
        for (int b = 0; b < 15; ++b) {
            const ImVec2 a(p.x + float(b) * (side + 4), p.y), z(a.x + side, a.y + side);
            dl->AddRectFilled(a, z, rui_colour((mask >> b) & 1 ? th->accent : th->card, alpha), 3);
            dl->AddRect(a, z, rui_colour(th->border, alpha), 3);
        }
    }
    ImGui::Dummy(ImVec2(15 * side + 56, side));
}

void memcard_browse_new(LauncherModel* m, const LauncherTheme* th, int slot, float w, float h) {
    ImGui::PushID(slot);
    if (ImGui::Button(tr("Browse"), ImVec2(w, h)))
        ui_pick_file(m, tr("Select memory card image"), {"*.mcd", "*.mcr", "*.mc"},
                     tr("PS1 memory card (.mcd .mcr .mc)"), [m, slot](const char* path) {
                         if (path) launcher_model_set_memcard_path(m, slot, path);
                     });
    ImGui::SameLine(0, th ? th->space_s : 8);
    if (ImGui::Button(tr("New"), ImVec2(w, h))) {
        PickRequest r;
        r.kind = 1;
        r.title = tr("Create new memory card");
        r.patterns = {"*.mcd", "*.mcr", "*.mc"};
        r.filter_label = tr("PS1 memory card (.mcd)");
        r.on_done = [m, slot](const char* path) {
            if (path) launcher_model_new_memcard(m, slot, path);
        };
        ui_pick(m, std::move(r));
    }
    ImGui::PopID();
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme* th, int slot) {
    ImGui::PushID(slot);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float pic_h = s_fill ? std::clamp(std::min(avail.y - 110, avail.x * 0.5f / kCardAspect), 92.0f, 200.0f) : 108;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    card_picture(pic_h);
    const float right = ImGui::GetItemRectMax().x + 14;
    const float lh = ImGui::GetTextLineHeight();
    ImGui::SetCursorScreenPos(ImVec2(right, top.y));
    enabled_box(m, slot);
    ImGui::SetCursorScreenPos(ImVec2(right, top.y + ImGui::GetFrameHeight() + 10));
    title_text(m, th, slot);
    ImGui::SetCursorScreenPos(ImVec2(right, top.y + ImGui::GetFrameHeight() + 10 + lh + 6));
    char used[24];
    std::snprintf(used, sizeof used, tr("%d / 15"), used_blocks(m, slot));
    ImGui::TextColored(muted(th), "%s", used);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + pic_h + 14));
    const bool off = !enabled(m, slot);
    if (off) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
    memcard_block_strip(th, launcher_model_memcard_blocks_used(m, slot));
    ImGui::Dummy(ImVec2(0, s_fill ? std::max(ImGui::GetContentRegionAvail().y - 32, 16.0f) : 16.0f));
    const float gap = th ? th->space_s : 8;
    const float bw = ImGui::GetContentRegionAvail().x * 0.5f - gap * 0.5f;
    memcard_browse_new(m, th, slot, bw, 32);
    if (off) ImGui::PopStyleVar();
    ImGui::PopID();
}

static void card_tabs(LauncherModel* m, const LauncherTheme* th) {
    const int tabs = launcher_model_card_tabs(m);
    char texts[2][64];
    const char* labels[2];
    uint8_t flags[2];
    for (int i = 0; i < tabs; ++i) {
        memcard_tab_label(m, i, texts[i], sizeof texts[i]);
        labels[i] = texts[i];
        flags[i] = enabled(m, i) ? 1 : 0;
    }
    const int current = launcher_model_card_tab(m);
    const int clicked = rui_tab_rows("card_tabs", tabs, current, labels, flags, ImGui::GetContentRegionAvail().x,
                                     dash_tabs_look(th), tabs, 0);
    if (clicked != current) launcher_model_set_card_tab(m, clicked);
    const int slot = launcher_model_card_tab(m);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("mc_tab", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    if (ImGui::BeginChild("mcp", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
        ImGui::PushID(slot);
        if (ImGui::GetContentRegionAvail().x >= 480) wide_slot(m, th, slot);
        else draw_memcard_slot(m, th, slot);
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::EndChild();
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* th) {
    if (!m->profile || m->profile->save_panel != 2) {
        if (ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
            eyebrow_tracked(tr("SAVES"));
            draw_save_row(m, th);
        }
        ImGui::EndChild();
        return;
    }
    // One region for the whole panel, as the other dashboard panels have.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    s_fill = g_save_panel_below_controller && launcher_model_card_tabs(m) <= 0;
    ImGui::BeginChild("save", ImVec2(0, 0), s_fill ? 0 : ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    card_manager_button(m);
    if (launcher_model_card_tabs(m) <= 0) untabbed(m, th);
    else card_tabs(m, th);
    s_fill = false;
    ImGui::EndChild();
}
