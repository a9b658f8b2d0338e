#include "launcher/screens/card_manager.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "launcher/launcher_c_api.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_widgets.h"

namespace card_manager_ui {
namespace {

using rui::tr;

struct Picker {
    bool pending = false;
    cardpicker::Kind kind = cardpicker::kOpenCard;
    std::string path;
    std::function<void(const std::string&)> then;
};

struct State {
    const DidezoCardService* service = nullptr;
    void* handle = nullptr;
    bool open = false;
    bool quit_after = false;
    bool shown_before = false;
    cardview::View views[2];
    std::string message;
    Picker picker;
    Prompts prompts;
    std::string guard_path;
    Continuation guard_then;
};
State s;

const char* str(const char* p) { return p ? p : ""; }

void rebuild() {
    for (int c = 0; c < 2; ++c) {
        const DidezoCardView* v = s.service->view ? s.service->view(s.handle, c) : nullptr;
        if (!v) continue;
        cardview::View& out = s.views[c];
        out.path = str(v->path);
        out.unavailable = str(v->unavailable);
        out.loaded = v->loaded != 0, out.valid = v->valid != 0, out.editable = v->editable != 0;
        out.writable = v->writable != 0, out.dirty = v->dirty != 0;
        out.free_blocks = v->free_blocks;
        for (int b = 0; b < 15; ++b) out.card.used[b] = (v->used_blocks >> b) & 1;
        out.generation = v->generation;
        out.card.saves.clear();
        for (uint64_t i = 0; v->saves && i < v->save_count; ++i) {
            const DidezoCardSave& in = v->saves[i];
            cardview::Save sv;
            sv.name = str(in.name), sv.title = str(in.title), sv.region = str(in.region);
            sv.game_id = str(in.game_id), sv.raw_title = str(in.raw_title);
            sv.size = in.size, sv.blocks = in.blocks, sv.icon_frames = std::min<uint32_t>(in.icon_frames, 3);
            for (uint32_t f = 0; f < sv.icon_frames; ++f) sv.icons.insert(sv.icons.end(), in.icons[f], in.icons[f] + 256);
            out.card.saves.push_back(std::move(sv));
        }
        out.card.messages.clear();
        if (v->message && *v->message) out.card.messages.emplace_back(v->message);
        out.read_only = !out.writable;
        if (out.selected >= int(out.card.saves.size())) out.selected = -1;
    }
}

// Sends one operation; raises the service's reply text on failure.
void command(int op, int card, uint64_t index, int target, const std::string& path, bool confirmed,
             uint64_t generation) {
    if (!s.service || !s.handle || !s.service->run) throw std::runtime_error("No card service");
    DidezoCardRequest r{};
    r.op = op, r.card = card, r.target = target, r.confirmed = confirmed ? 1 : 0, r.index = index;
    r.generation = generation == ~uint64_t(0) && card >= 0 && card < 2 ? s.views[card].generation : generation;
    r.path = path.c_str();
    char reply[1024] = "";
    if (!s.service->run(s.handle, &r, reply, sizeof reply)) {
        reply[sizeof reply - 1] = '\0';
        throw std::runtime_error(reply);
    }
    rebuild();
}

// Every operation reports only through the message line.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        s.message = e.what();
    }
}

bool can_edit(int card) { return s.views[card].editable && s.views[card].loaded; }
bool can_save(int card) { return can_edit(card) && s.views[card].dirty && s.views[card].writable; }

std::string folder_of(const std::string& path) {
    return path.empty() ? std::string() : std::filesystem::path(path).parent_path().string();
}

void close_window() {
    s.open = false;
    s.shown_before = false;
}

}  // namespace

bool is_open() { return s.open; }
void reset_message() { s.message.clear(); }
void set_error(const char* text) { s.message = str(text); }
const char* error_text() { return s.message.c_str(); }
const cardview::View& view(int card) { return s.views[card & 1]; }
const Prompts& prompts() { return s.prompts; }

void shutdown() {
    if (s.service && s.handle && s.service->destroy) s.service->destroy(s.handle);
    s = State{};
}

void open(const DidezoCardService* service, void* handle) {
    s.service = service;
    s.handle = handle;
    s.quit_after = false;
    s.prompts.details_shown = false;
    s.open = true;
}

int load(int card, const char* path) {
    card &= 1;
    try {
        command(kCardOpOpen, card, 0, 0, str(path), false, 0);
        s.views[card].selected = -1;
        return 1;
    } catch (const std::exception& e) {
        s.message = e.what();
        if (!s.views[card].loaded) {
            s.views[card].path = str(path);
            s.views[card].unavailable = e.what();
        }
        return 0;
    }
}

std::string fit(const std::string& text, float width) {
    if (!ImGui::GetCurrentContext() || ImGui::CalcTextSize(text.c_str()).x <= width) return text;
    std::string t = text;
    while (!t.empty()) {
        size_t cut = t.size() - 1;
        while (cut > 0 && (uint8_t(t[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
        t.resize(cut);
        if (ImGui::CalcTextSize((t + "...").c_str()).x <= width) return t + "...";
    }
    return "...";
}

void pick(cardpicker::Kind kind, const std::string& default_path, std::function<void(const std::string&)> then) {
    if (s.picker.pending) {
        s.message = tr("A file selection is already pending");
        return;
    }
    s.picker = Picker{true, kind, default_path, std::move(then)};
    s.prompts.pick_pending = true;
}

void serve_pick() {
    if (!s.picker.pending) return;
    // No native card-file picker on this platform: the request is dropped.
    s.picker = Picker{};
    s.prompts.pick_pending = false;
    s.message = tr("No writable card service is available on this platform.");
}

void request_replace(int card, Next next, const std::string& path, Continuation then) {
    s.prompts.guard = next;
    s.prompts.guard_card = card & 1;
    s.guard_path = path;
    s.guard_then = std::move(then);
    if (!s.views[card & 1].dirty) continue_guard();
}

void request_open(int card, Continuation then) {
    pick(cardpicker::kOpenCard, s.views[card & 1].path, [card, then](const std::string& chosen) {
        request_replace(card, kOpenChosen, chosen, then);
    });
}

void continue_guard() {
    const Next next = s.prompts.guard;
    if (next == kClose || next == kQuit) {
        for (int c = 0; c < 2; ++c)
            if (s.views[c].dirty) {
                s.prompts.guard_card = c;
                return;  // the dialog stays
            }
        close_window();
        s.quit_after = next == kQuit;
        s.prompts.guard = kNone;
        s.guard_then = nullptr;
        return;
    }
    if (next == kOpenChosen || next == kReread) {
        if (!load(s.prompts.guard_card, s.guard_path.c_str())) return;
        Continuation then = std::move(s.guard_then);
        s.prompts.guard = kNone;
        s.guard_then = nullptr;
        if (then) then();
    }
}

void copy_entry(int card, uint64_t index, int target, uint64_t generation) {
    if (!s.views[target & 1].loaded) {
        request_open(target, [card, index, target, generation] { copy_entry(card, index, target, generation); });
        return;
    }
    guarded([&] {
        command(kCardOpCopy, card, index, target, "", false, generation);
        s.message = tr("Save copied to the other card draft. Use Save Card to write it.");
    });
}

void request_export(int card) {
    const cardview::View& v = s.views[card & 1];
    if (v.selected < 0 || v.selected >= int(v.card.saves.size())) return;
    const uint64_t index = uint64_t(v.selected), generation = v.generation;
    const std::string def =
        (std::filesystem::path(folder_of(v.path)) / (v.card.saves[size_t(v.selected)].name + ".mcs")).string();
    pick(cardpicker::kExportMcs, def, [card, index, generation](const std::string& dest) {
        guarded([&] {
            command(kCardOpExport, card, index, 0, dest, false, generation);
            s.message = tr("MCS exported. No card changed and no backup created.");
        });
    });
}

void request_delete(int card) {
    const cardview::View& v = s.views[card & 1];
    if (v.selected < 0 || v.selected >= int(v.card.saves.size())) return;
    Prompts& p = s.prompts;
    p.delete_shown = true, p.delete_card = card & 1, p.delete_index = v.selected, p.delete_generation = v.generation;
    p.delete_title = v.card.saves[size_t(v.selected)].title;
    p.delete_name = v.card.saves[size_t(v.selected)].name;
}

void confirm_delete() {
    Prompts& p = s.prompts;
    p.delete_shown = false;
    if (s.views[p.delete_card].generation != p.delete_generation) {
        s.message = tr("Save selection changed; select it again");
        return;
    }
    guarded([&] {
        command(kCardOpDelete, p.delete_card, uint64_t(p.delete_index), 0, "", true, p.delete_generation);
        s.message = tr("Save removed from the draft. Use Save Card to write changes.");
    });
}

void request_save(int card, const std::string& path) {
    s.prompts.save_shown = true;
    s.prompts.save_card = card & 1;
    s.prompts.save_generation = s.views[card & 1].generation;
    s.prompts.save_path = path;
}

int save_now(int card, const std::string& path) {
    card &= 1;
    if (s.views[card].generation != s.prompts.save_generation) {
        s.message = tr("Draft changed after confirmation was opened; review and save again.");
        return 0;
    }
    try {
        command(path.empty() ? kCardOpSave : kCardOpSaveAs, card, 0, 0, path, true, ~uint64_t(0));
        s.message = std::string(tr("Memory Card ")) + char('1' + card) + tr(" saved. Backups verified.");
        return 1;
    } catch (const std::exception& e) {
        s.message = e.what();
        return 0;
    }
}

void confirm_save() {
    s.prompts.save_shown = false;
    save_now(s.prompts.save_card, s.prompts.save_path);
}

void guard_keep_editing() {
    s.prompts.guard = kNone;
    s.guard_then = nullptr;
}

void guard_discard() {
    const int card = s.prompts.guard_card;
    try {
        command(kCardOpRevert, card, 0, 0, "", true, ~uint64_t(0));
        s.views[card].selected = -1;
    } catch (const std::exception& e) {
        s.message = e.what();
        return;
    }
    continue_guard();
}

void guard_save_and_continue() {
    const int card = s.prompts.guard_card;
    s.prompts.save_generation = s.views[card].generation;
    if (can_save(card) && save_now(card, "")) continue_guard();
}

void request_close() {
    s.prompts.guard = kClose;
    continue_guard();
}

bool hold_quit() {
    if (!s.views[0].dirty && !s.views[1].dirty) return false;
    s.open = true;
    s.prompts.guard = kQuit;
    continue_guard();
    return true;
}

bool take_quit_after() {
    if (s.open || !s.quit_after) return false;
    s.quit_after = false;
    return true;
}

// --- Drawing ---------------------------------------------------------------------

namespace {

const char* kDragType = "PS1_CARD_SAVE";

float unit() { return ImGui::GetFontSize() / 16.0f; }

void refresh_icon(ImVec2 at) {
    // A circular arrow over the button's leading spaces.
    const float r = 0.27f * ImGui::GetFontSize();
    const ImVec2 c(at.x + ImGui::GetStyle().FramePadding.x + r + 1, at.y + ImGui::GetFrameHeight() * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = ImGui::GetColorU32(ImGuiCol_Text);
    dl->PathArcTo(c, r, 0.6f, 5.4f, 16);
    dl->PathStroke(col, 0, 1.5f);
    const ImVec2 tip(c.x + r * std::cos(5.4f), c.y + r * std::sin(5.4f));
    dl->AddTriangleFilled(ImVec2(tip.x + 3, tip.y - 1), ImVec2(tip.x - 2, tip.y - 3), ImVec2(tip.x, tip.y + 3), col);
}

// Places a button on the current line when it fits, else on the next.
bool flow_button(const char* label, bool enabled, bool* first) {
    const float w = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    if (!*first) {
        ImGui::SameLine();
        if (ImGui::GetContentRegionAvail().x < w) ImGui::NewLine();
    }
    *first = false;
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label);
    ImGui::EndDisabled();
    return pressed;
}

void draw_icon(const cardview::Save& sv) {
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, ImVec2(p0.x + 32, p0.y + 32), ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
    if (sv.icon_frames > 0) {
        int frame = 0;
        if (sv.icon_frames >= 2) {
            const double step = sv.icon_frames == 2 ? 0.32 : 0.22;
            frame = int(ImGui::GetTime() / step) % int(sv.icon_frames);
        }
        const uint32_t* px = &sv.icons[size_t(frame) * 256];
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint32_t c = px[y * 16 + x];
                if ((c >> 24) == 0) continue;
                const ImVec2 a(p0.x + float(x) * 2, p0.y + float(y) * 2);
                dl->AddRectFilled(a, ImVec2(a.x + 2, a.y + 2), IM_COL32(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, 255));
            }
    }
    ImGui::Dummy(ImVec2(32, 32));
}

void draw_saves(int card, float width) {
    cardview::View& v = s.views[card];
    const char* copy_label = card == 0 ? tr("Copy to Card 2") : tr("Copy to Card 1");
    if (!ImGui::BeginTable("saves", 3, ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg, ImVec2(width, 0))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn(tr("Icon"), ImGuiTableColumnFlags_WidthFixed, 38);
    ImGui::TableSetupColumn(tr("Save / PS1 file"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Blocks"), ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize(tr("Blocks")).x);
    ImGui::TableHeadersRow();
    const float row_h = std::max(2 * ImGui::GetTextLineHeightWithSpacing(), 36.0f);
    for (size_t i = 0; i < v.card.saves.size(); ++i) {
        const cardview::Save& sv = v.card.saves[i];
        ImGui::PushID(int(i));
        ImGui::TableNextRow(0, row_h);
        ImGui::TableSetColumnIndex(0);
        draw_icon(sv);
        ImGui::TableSetColumnIndex(1);
        const ImVec2 cell = ImGui::GetCursorPos();
        if (ImGui::Selectable("##save", v.selected == int(i), ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, row_h)))
            v.selected = int(i);
        if (v.loaded && v.editable && ImGui::BeginDragDropSource()) {
            const cardview::Drag d{card, 0, uint64_t(i), v.generation};
            ImGui::SetDragDropPayload(kDragType, &d, sizeof d);
            ImGui::TextUnformatted(sv.title.c_str());
            ImGui::Text(tr("Copy %zu block(s)"), size_t(sv.blocks));
            ImGui::EndDragDropSource();
        }
        if (ImGui::BeginPopupContextItem("save_actions")) {
            v.selected = int(i);
            if (ImGui::MenuItem(copy_label, nullptr, false, can_edit(card)))
                copy_entry(card, i, 1 - card, v.generation);
            if (ImGui::MenuItem(tr("Export"), nullptr, false, can_edit(card))) request_export(card);
            if (ImGui::MenuItem(tr("Delete from draft"), nullptr, false, can_edit(card))) request_delete(card);
            if (ImGui::MenuItem(tr("Details"))) s.prompts.details_shown = true, s.prompts.details_card = card;
            ImGui::EndPopup();
        }
        ImGui::SetCursorPos(cell);
        ImGui::TextUnformatted(fit(sv.title, ImGui::GetContentRegionAvail().x).c_str());
        ImGui::TextDisabled("%s", sv.name.c_str());
        ImGui::TableSetColumnIndex(2);
        ImGui::Text("%u", unsigned(sv.blocks));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void pane(int card, float width, float height) {
    cardview::View& v = s.views[card];
    ImGui::PushID(card);
    ImGui::BeginChild("card_pane", ImVec2(width, height), ImGuiChildFlags_Borders, ImGuiWindowFlags_NoScrollbar);
    const char* copy_label = card == 0 ? tr("Copy to Card 2") : tr("Copy to Card 1");
    const char* actions[5] = {copy_label, tr("Export"), tr("Import"), tr("Delete"), tr("Details")};
    const ImGuiStyle& st = ImGui::GetStyle();
    int lines = 1;
    float x = 0;
    const float avail = ImGui::GetContentRegionAvail().x;
    for (const char* a : actions) {
        const float w = ImGui::CalcTextSize(a).x + 2 * st.FramePadding.x;
        if (x > 0 && x + st.ItemSpacing.x + w > avail) ++lines, x = 0;
        x += (x > 0 ? st.ItemSpacing.x : 0) + w;
    }
    lines = std::min(lines, 4);
    const float row_h = float(lines) * ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("card_body", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - row_h, 20.0f)));
    ImGui::Text(tr("Memory Card %d%s"), card + 1, v.dirty ? tr("  * Unsaved changes") : "");
    const std::string name = v.path.empty() ? tr("No card selected") : std::filesystem::path(v.path).filename().string();
    ImGui::TextUnformatted(fit(name, ImGui::GetContentRegionAvail().x).c_str());
    if (!v.path.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", v.path.c_str());
    bool first = true;
    if (flow_button(tr("Open Card"), true, &first)) request_open(card, nullptr);
    const bool refresh = flow_button(tr("   Refresh"), true, &first);
    refresh_icon(ImGui::GetItemRectMin());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Read the card again. No backup is created."));
    if (refresh) request_replace(card, kReread, v.path, nullptr);
    if (flow_button(tr("Save Card"), can_save(card), &first)) request_save(card, "");
    if (flow_button(tr("Save Card As"), can_edit(card), &first))
        pick(cardpicker::kSaveCardAs, v.path, [card](const std::string& p) { request_save(card, p); });
    if (!v.unavailable.empty()) {
        ImGui::TextWrapped(tr("Unavailable: %s"), v.unavailable.c_str());
    } else if (v.loaded) {
        const bool valid = v.valid;
        ImGui::TextColored(valid ? ImVec4(0.35f, 0.85f, 0.55f, 1) : ImVec4(1.0f, 0.4f, 0.35f, 1), "%s",
                           valid ? tr("Valid card") : tr("Damaged card"));
        ImGui::SameLine(0, 0);
        ImGui::Text(tr(" | %d / 15 blocks free"), v.free_blocks);
        if (v.read_only) ImGui::TextDisabled("%s", tr("Disk file is read-only: use Save Card As."));
        for (const std::string& line : v.card.messages) ImGui::TextWrapped("%s", line.c_str());
        for (const std::string& line : v.card.notes) ImGui::TextWrapped("%s", line.c_str());
        const float side = std::clamp((ImGui::GetContentRegionAvail().x - 42) / 15, 2.0f, 22.0f);
        for (int b = 0; b < 15; ++b) {
            if (b) ImGui::SameLine(0, 3);
            ImGui::PushID(b);
            ImGui::Dummy(ImVec2(side, side));
            const ImU32 col = v.card.used[b] ? IM_COL32(60, 160, 130, 255) : ImGui::GetColorU32(ImGuiCol_FrameBg);
            ImGui::GetWindowDrawList()->AddRectFilled(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), col, 3);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip(tr("Block %d: %s"), b + 1, v.card.used[b] ? tr("Used") : tr("Free / deleted"));
            ImGui::PopID();
        }
        draw_saves(card, ImGui::GetContentRegionAvail().x);
        if (v.valid && v.card.saves.empty())
            ImGui::TextDisabled("%s", tr("No saves. Drop a save from the other card here."));
    }
    ImGui::EndChild();
    if (v.loaded && v.editable && ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kDragType)) {
            if (p->DataSize == int(sizeof(cardview::Drag))) {
                cardview::Drag d;
                std::memcpy(&d, p->Data, sizeof d);
                copy_entry(d.card & 1, d.index, card, d.generation);
            }
        }
        ImGui::EndDragDropTarget();
    }
    const bool selected = v.selected >= 0;
    first = true;
    if (flow_button(copy_label, selected && can_edit(card), &first))
        copy_entry(card, uint64_t(v.selected), 1 - card, v.generation);
    if (flow_button(tr("Export"), selected && can_edit(card), &first)) request_export(card);
    if (flow_button(tr("Import"), can_edit(card), &first))
        pick(cardpicker::kImportMcs, folder_of(v.path), [card](const std::string& p) {
            guarded([&] {
                command(kCardOpImport, card, 0, 0, p, false, ~uint64_t(0));
                s.message = tr("Save imported into the draft. Use Save Card to write changes.");
            });
        });
    if (flow_button(tr("Delete"), selected && can_edit(card), &first)) request_delete(card);
    if (flow_button(tr("Details"), selected, &first)) s.prompts.details_shown = true, s.prompts.details_card = card;
    ImGui::EndChild();
    ImGui::PopID();
}

void backup_header(LauncherModel* m) {
    if (!ImGui::CollapsingHeader(tr("Backup locations (required before Save)"))) return;
    ImGui::TextWrapped("%s", tr("Choose two folders on distinct local NTFS volumes. Opening cards creates no backups. "
                                "Existing backup versions are verified and reused."));
    for (int slot = 0; slot < 2; ++slot) {
        ImGui::PushID(slot);
        const char* folder = s.service && s.service->backup_folder ? s.service->backup_folder(s.handle, slot) : nullptr;
        ImGui::Text("%s: %s", slot ? tr("Secondary") : tr("Primary"), folder && *folder ? folder : tr("Not configured"));
        ImGui::SameLine();
        if (ImGui::Button(tr("Choose backup folder")))
            ui_pick_folder(m, tr("Memory card backup folder"), [slot](const char* chosen) {
                if (!chosen || !*chosen) return;
                guarded([&] { command(slot ? kCardOpBackupSecondary : kCardOpBackupPrimary, 0, 0, 0, chosen, false, 0); });
            });
        ImGui::PopID();
    }
}

ImVec2 display_less(float d) {
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    return ImVec2(std::max(ds.x - d, 1.0f), std::max(ds.y - d, 1.0f));
}

void dialogs() {
    Prompts& p = s.prompts;
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    if (p.delete_shown) {
        ImGui::OpenPopup(tr("Delete save from draft"));
        if (ImGui::BeginPopupModal(tr("Delete save from draft"), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::Text(tr("Delete from Memory Card %d draft?"), p.delete_card + 1);
            ImGui::Text("%s\n%s", p.delete_title.c_str(), p.delete_name.c_str());
            ImGui::TextUnformatted(tr("The disk file stays unchanged until Save Card."));
            if (ImGui::Button(tr("Cancel"))) p.delete_shown = false;
            ImGui::SameLine();
            if (ImGui::Button(tr("Delete"))) confirm_delete();
            if (!p.delete_shown) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    if (p.save_shown) {
        ImGui::OpenPopup(tr("Save Card confirmation"));
        ImGui::SetNextWindowSize(ImVec2(std::min(ds.x - 32, 600.0f), 0));
        if (ImGui::BeginPopupModal(tr("Save Card confirmation"), nullptr, 0)) {
            ImGui::Text(tr("Save Memory Card %d?"), p.save_card + 1);
            ImGui::TextWrapped("%s", (p.save_path.empty() ? s.views[p.save_card].path : p.save_path).c_str());
            ImGui::TextWrapped("%s", tr("Write this complete card draft after validation and verified backups? "
                                        "Existing Save As targets are never overwritten."));
            if (ImGui::Button(tr("Cancel"))) p.save_shown = false;
            ImGui::SameLine();
            if (ImGui::Button(tr("Save"))) confirm_save();
            if (!p.save_shown) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    if (p.guard != kNone && s.views[p.guard_card].dirty) {
        ImGui::OpenPopup(tr("Unsaved card changes"));
        ImGui::SetNextWindowSize(ImVec2(std::min(ds.x - 32, 650.0f), 0));
        if (ImGui::BeginPopupModal(tr("Unsaved card changes"), nullptr, 0)) {
            const int c = p.guard_card;
            ImGui::Text(tr("Memory Card %d has unsaved changes."), c + 1);
            ImGui::TextWrapped("%s", s.views[c].path.c_str());
            ImGui::TextWrapped("%s", tr("Save the draft before closing or opening another card?"));
            if (ImGui::Button(tr("Keep Editing"))) guard_keep_editing();
            ImGui::SameLine();
            if (ImGui::Button(tr("Discard Changes"))) guard_discard();
            ImGui::SameLine();
            ImGui::BeginDisabled(!(can_edit(c) && s.views[c].writable));
            if (ImGui::Button(tr("Save and Continue"))) guard_save_and_continue();
            ImGui::EndDisabled();
            ImGui::SameLine();
            if (ImGui::Button(tr("Save As and Continue")))
                pick(cardpicker::kSaveCardAs, s.views[c].path, [c](const std::string& path) {
                    s.prompts.save_generation = s.views[c].generation;
                    if (save_now(c, path)) continue_guard();
                });
            if (p.guard == kNone || !s.views[p.guard_card].dirty) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
    }
    if (p.details_shown) {
        const cardview::View& v = s.views[p.details_card];
        if (v.selected < 0 || v.selected >= int(v.card.saves.size())) {
            p.details_shown = false;
            return;
        }
        const cardview::Save& sv = v.card.saves[size_t(v.selected)];
        ImGui::OpenPopup(tr("Save details"));
        const ImVec2 lim = display_less(40);
        ImGui::SetNextWindowSize(ImVec2(std::min(lim.x, 700.0f), std::min(lim.y, 570.0f)), ImGuiCond_Appearing);
        if (ImGui::BeginPopupModal(tr("Save details"), nullptr, 0)) {
            ImGui::TextUnformatted(sv.title.c_str());
            ImGui::Separator();
            ImGui::Text(tr("Memory Card: %d"), p.details_card + 1);
            ImGui::Text(tr("Path: %s"), v.path.c_str());
            ImGui::Text(tr("PS1 file: %s"), sv.name.c_str());
            ImGui::Text(tr("Game ID: %s"), sv.game_id.c_str());
            ImGui::Text(tr("Region: %s"), sv.region.c_str());
            ImGui::Text(tr("Size: %zu bytes | %zu blocks | %zu icon frames"), size_t(sv.size), size_t(sv.blocks),
                        size_t(sv.icon_frames));
            ImGui::Text(tr("Structure: %s"),
                        v.valid ? tr("Valid chain and directory") : tr("Card has errors / unsupported features"));
            ImGui::TextDisabled("%s", tr("PS1 cards do not store per-save modification dates."));
            if (ImGui::CollapsingHeader(tr("Raw Shift-JIS title (unchanged)"))) ImGui::TextUnformatted(sv.raw_title.c_str());
            if (ImGui::Button(tr("Close"))) {
                p.details_shown = false;
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }
    }
}

}  // namespace

void draw(LauncherModel* model) {
    if (!s.open) return;
    const char* title = tr("Memory Card Manager");
    const float u = unit();
    const ImVec2 lim = display_less(24);
    if (!s.shown_before) {
        ImGui::OpenPopup(title);
        ImGui::SetNextWindowSize(ImVec2(std::min(1280 * u, lim.x), std::min(840 * u, lim.y)));
        s.shown_before = true;
    } else if (!ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(620 * u, lim.x), std::min(330 * u, lim.y)), lim);
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_NoSavedSettings)) {
        if (!keep) request_close();
        return;
    }
    ImGui::TextWrapped("%s", tr("Drag or copy saves between card drafts. Disk files change only when you choose Save "
                                "Card."));
    backup_header(model);
    const ImGuiStyle& st = ImGui::GetStyle();
    const float canvas_h =
        std::max(ImGui::GetContentRegionAvail().y - ImGui::GetTextLineHeight() - st.ItemSpacing.y, 70.0f);
    if (ImGui::BeginChild("cards_canvas", ImVec2(0, canvas_h), 0, ImGuiWindowFlags_HorizontalScrollbar)) {
        const float aw = ImGui::GetContentRegionAvail().x;
        const float w = (std::max(aw, 560 * u + st.ItemSpacing.x) - st.ItemSpacing.x) / 2;
        const bool scrolling = aw < 560 * u + st.ItemSpacing.x;
        const float h = std::max(ImGui::GetContentRegionAvail().y - (scrolling ? st.ScrollbarSize : 0), 60.0f);
        pane(0, w, h);
        ImGui::SameLine();
        pane(1, w, h);
    }
    ImGui::EndChild();
    ImGui::TextUnformatted(fit(s.message, ImGui::GetContentRegionAvail().x).c_str());
    if (!s.message.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.message.c_str());
    dialogs();
    if (!keep) request_close();
    if (!s.open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

}  // namespace card_manager_ui
