#include "launcher/screens/launcher_start_list.h"

#include <imgui.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "launcher/launcher_model.h"
#include "launcher/launcher_start_from.h"
#include "launcher/screens/launcher_widgets.h"

namespace {

struct StartThumb {
    std::string key;
    LauncherTexture texture{};
};
std::vector<StartThumb> s_thumbs;
int s_reads = 0;

constexpr char kDot[] = " \xC2\xB7 ";

std::string time_text(int64_t t) {
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm)) return {};
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return {};
    return buf;
}

const LauncherTexture* thumb_for(const LauncherStartEntry& e) {
    if (!e.thumb_path[0] || e.thumb_width < 1 || e.thumb_height < 1) return nullptr;
    const std::string key = std::string(e.thumb_path) + "@" + std::to_string(e.thumb_offset);
    for (const StartThumb& t : s_thumbs)
        if (t.key == key) return t.texture.name ? &t.texture : nullptr;
    StartThumb t;
    t.key = key;
    ++s_reads;
    const std::vector<uint8_t> px = start_thumb_pixels(e.thumb_path, e.thumb_offset, e.thumb_width, e.thumb_height);
    if (!px.empty()) t.texture = launcher_texture_from_rgba(px.data(), int(e.thumb_width), int(e.thumb_height));
    s_thumbs.push_back(t);
    return s_thumbs.back().texture.name ? &s_thumbs.back().texture : nullptr;
}

void muted_wrapped(const LauncherTheme* th, const char* text) {
    if (th) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(th->text_muted[0], th->text_muted[1], th->text_muted[2],
                                                        th->text_muted[3]));
    ImGui::TextWrapped("%s", text);
    if (th) ImGui::PopStyleColor();
}

}  // namespace

uint32_t start_entry_duration_s(const LauncherStartEntry& e) { return e.records / 60; }

std::string start_entry_title(const LauncherStartEntry& e) {
    std::string t = e.label;
    if (e.kind == 1 && e.disc >= 1) t += std::string(kDot) + "Disc " + std::to_string(e.disc);
    return t;
}

std::string start_entry_subtitle(const LauncherStartEntry& e) {
    const std::string when = time_text(e.mtime);
    if (e.kind != 2) return when;
    const uint32_t d = start_entry_duration_s(e);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s%s%u:%02u%s%s%s", when.c_str(), kDot, d / 3600, d / 60 % 60, kDot,
                  e.power_on ? "from power-on" : "from a save state", e.partial ? " \xC2\xB7 not finished" : "");
    return buf;
}

std::vector<uint8_t> start_thumb_pixels(const char* path, uint64_t offset, uint32_t width, uint32_t height) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    const uint64_t need = uint64_t(width) * uint64_t(height) * 4u;
    if (ec || need == 0 || offset > size || need > size - offset) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in.seekg(std::streamoff(offset))) return {};
    std::vector<uint8_t> px(need);
    if (!in.read(reinterpret_cast<char*>(px.data()), std::streamsize(need))) return {};
    for (size_t i = 0; i < px.size(); i += 4) {
        std::swap(px[i], px[i + 2]);
        px[i + 3] = 255;
    }
    return px;
}

void start_thumbs_clear() {
    for (StartThumb& t : s_thumbs) launcher_texture_free(&t.texture);
    s_thumbs.clear();
    s_reads = 0;
}

int start_thumbs_reads() { return s_reads; }

bool start_row(const char* id, bool selected, bool entry_row, const LauncherTexture* thumb, const char* title,
               const char* subtitle, const char* tag, const LauncherTheme* th, float width) {
    const float lh = ImGui::GetTextLineHeight();
    const float h = entry_row ? 58.0f : lh * 2 + 2 + 16;
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(width, h));
    const bool hovered = ImGui::IsItemHovered();
    if (!th) return clicked;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    dl->AddRectFilled(p0, p1, rui_colour(selected ? th->card_selected : hovered ? th->card_hover : th->card),
                      th->radius_s);
    if (selected) dl->AddRect(p0, p1, rui_colour(th->accent), th->radius_s, 0, 1.5f);
    const ImVec2 rc(p0.x + 15, p0.y + h * 0.5f);
    dl->AddCircle(rc, 6.5f, rui_colour(selected ? th->accent : th->text_muted), 0, 1.5f);
    if (selected) dl->AddCircleFilled(rc, 3.5f, rui_colour(th->accent));
    float tx = p0.x + 30;
    if (entry_row) {
        const ImVec2 b0(tx, p0.y + 8), b1(tx + 56, p0.y + 8 + 42);
        if (thumb && thumb->name) dl->AddImageRounded(ImTextureRef(ImTextureID(thumb->name)), b0, b1, ImVec2(0, 0),
                                                      ImVec2(1, 1), IM_COL32_WHITE, 3.0f);
        else dl->AddRectFilled(b0, b1, rui_colour(th->panel), 3.0f);
        dl->AddRect(b0, b1, rui_colour(th->border), 3.0f);
        tx += 64;
    }
    float text_end = p1.x - 8;
    if (tag && *tag) {
        const ImVec2 ts = ImGui::CalcTextSize(tag);
        const ImVec2 t1(p1.x - 8, p0.y + h * 0.5f + ts.y * 0.5f + 3);
        const ImVec2 t0(t1.x - ts.x - 12, t1.y - ts.y - 6);
        dl->AddRect(t0, t1, rui_colour(th->warn), 4.0f);
        dl->AddText(ImVec2(t0.x + 6, t0.y + 3), rui_colour(th->warn), tag);
        text_end = t0.x - 8;
    }
    const ImVec4 clip(tx, p0.y, text_end, p1.y);
    const float mid = p0.y + h * 0.5f;
    dl->AddText(nullptr, 0, ImVec2(tx, mid - lh - 1), rui_colour(th->text), title ? title : "", nullptr, 0, &clip);
    dl->AddText(nullptr, 0, ImVec2(tx, mid + 1), rui_colour(th->text_muted), subtitle ? subtitle : "", nullptr, 0,
                &clip);
    return clicked;
}

void draw_start_from(LauncherModel* m, const LauncherTheme* th, float width, float height) {
    if (height <= 0) {
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, 330));
        ImGui::BeginChild("start_from", ImVec2(width, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
    } else {
        ImGui::BeginChild("start_from", ImVec2(width, height), ImGuiChildFlags_Border);
    }
    eyebrow_tracked("START FROM");
    const int selected = launcher_model_start_selected(m);
    const float w = ImGui::GetContentRegionAvail().x;
    if (start_row("##power_on", selected < 0, false, nullptr, "Power on", "The game starts as the console does.",
                  nullptr, th, w))
        launcher_model_select_start(m, -1);
    const int count = launcher_model_start_count(m);
    static const char* const kGroup[2] = {"Save states", "Replays"};
    static const char* const kEmpty[2] = {"No save state yet. In the game, the save-state menu (F7) makes one.",
                                          "No replay yet. Tick Record replay below, or record in the game (F12)."};
    for (int g = 0; g < 2; ++g) {
        ImGui::Dummy(ImVec2(0, 6));
        if (th) ImGui::TextColored(ImVec4(th->text_muted[0], th->text_muted[1], th->text_muted[2], th->text_muted[3]),
                                   "%s", kGroup[g]);
        else ImGui::TextUnformatted(kGroup[g]);
        int rows = 0;
        for (int i = 0; i < count; ++i) {
            const LauncherStartEntry* e = launcher_model_start_entry(m, i);
            if (!e || e->kind != g + 1) continue;
            ++rows;
            ImGui::Dummy(ImVec2(0, 4));
            char id[24];
            std::snprintf(id, sizeof id, "##start%d", i);
            const std::string title = start_entry_title(*e), sub = start_entry_subtitle(*e);
            if (start_row(id, selected == i, true, thumb_for(*e), title.c_str(), sub.c_str(),
                          e->codegen == 2 ? "other build" : nullptr, th, w))
                launcher_model_select_start(m, i);
        }
        if (rows == 0) muted_wrapped(th, kEmpty[g]);
        const int dropped = g == 0 ? m->start_summary.dropped_slots : m->start_summary.dropped_replays;
        char line[160];
        if (dropped > 0) {
            std::snprintf(line, sizeof line, "%d %s", dropped, "older ones are not listed.");
            muted_wrapped(th, line);
        }
        if (g == 0 && m->start_summary.skipped > 0) {
            std::snprintf(line, sizeof line, "%d %s", m->start_summary.skipped,
                          "of the other BIOS or of another program are not listed.");
            muted_wrapped(th, line);
        }
    }
    const LauncherStartEntry* sel = selected >= 0 ? launcher_model_start_entry(m, selected) : nullptr;
    if (sel && sel->codegen == 2) {
        ImGui::Dummy(ImVec2(0, 6));
        if (th) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(th->warn[0], th->warn[1], th->warn[2], th->warn[3]));
        ImGui::TextWrapped("%s", sel->kind == 1
                                     ? "Another build made this save state. This build refuses it and starts from "
                                       "power-on."
                                     : "Another build made this replay. It may go out of sync.");
        if (th) ImGui::PopStyleColor();
    }
    if (count > 0 && !m->start_summary.codegen_known) {
        ImGui::Dummy(ImVec2(0, 6));
        muted_wrapped(th, "Not checked: whether this build made them (no overlay_codegen_hash.h beside the game).");
    }
    ImGui::EndChild();
}
