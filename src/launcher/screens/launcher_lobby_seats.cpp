#include "launcher/screens/launcher_lobby_seats.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_lobby_room.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "launcher/screens/launcher_screen_text.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_widgets.h"

using rui::tr;

namespace {

constexpr const char* kPayload = "NETPLAY_MEMBER_SLOT";
constexpr float kRowH = 42;
constexpr double kDeclineSeconds = 30.0;
constexpr const char* kHostSpectates = "This room cannot run the match with the host in the spectator table.";

double s_decline_until = 0;

const float* muted(const LauncherTheme* th) { return th ? th->text_muted : nullptr; }
const float* warn(const LauncherTheme* th) { return th ? th->warn : nullptr; }
const float* good(const LauncherTheme* th) { return th ? th->good : nullptr; }

bool psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

template <typename... A>
void status(LauncherModel* m, const char* fmt, A... args) {
    std::snprintf(m->netplay_status, sizeof m->netplay_status, tr(fmt), args...);
}

const LobbySeatTable* table_of_slot(const LobbySeatView& v, int slot) {
    for (int i = 0; i < v.table_count; ++i) {
        const LobbySeatTable& t = v.tables[i];
        if (slot >= t.base && slot < t.base + t.count) return &t;
    }
    return nullptr;
}

bool host_can_spectate(const DidezoLauncherCNetplayCallbacks* np) {
    return np && np->host_can_spectate && np->host_can_spectate(np->user_data) != 0;
}

const char* status_word(const LobbySeatTable& t, const DidezoLauncherCNetplayMember& r, const LauncherTheme* th,
                        const float** colour) {
    if (r.is_host) return *colour = good(th), "Host";
    if (t.is_spectator_table) return *colour = muted(th), "Watching";
    if (r.content_report && r.missing_mods >= 1) return *colour = warn(th), "Needs mods";
    if (r.content_report && r.missing_files >= 1) return *colour = warn(th), "Needs files";
    if (r.ready) return *colour = good(th), "Connected";
    return *colour = warn(th), "Not ready";
}

bool can_drag(const LobbySeatView& v, const DidezoLauncherCNetplayMember& r, bool occupied) {
    const DidezoLauncherCNetplayCallbacks* np = v.netplay;
    if (!occupied || !np) return false;
    if (v.is_host && np->move_member) return true;
    return r.is_local && (np->seat_move_self || np->seat_swap_request);
}

void grip(const ImVec2& p0, const ImVec2& p1, bool draggable, const LauncherTheme* th) {
    if (!th) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 c((p0.x + p1.x) * 0.5f, (p0.y + p1.y) * 0.5f);
    const ImU32 col = rui_colour(draggable ? th->text_muted : th->border);
    for (float dy : {-4.0f, 0.0f, 4.0f}) dl->AddLine(ImVec2(c.x - 7, c.y + dy), ImVec2(c.x + 7, c.y + dy), col, 1.5f);
}

// The P2 memory-card badge after the name on wire slot 1.
void memcard_badge(const LobbySeatView& v, const DidezoLauncherCNetplayMember& r) {
    const DidezoLauncherCNetplayCallbacks* np = v.netplay;
    LauncherModel* m = v.model;
    const LauncherTheme* th = v.theme;
    const bool guests_allowed = !np->guest_memcard_get || np->guest_memcard_get(np->user_data) != 0;
    const bool offered = r.memcard_offer && r.has_card && r.shares_card;
    const bool card_in = guests_allowed && offered;
    const bool clickable = r.is_local ? (r.memcard_offer && r.has_card) : (v.is_host && (card_in || !guests_allowed));

    ImGui::SameLine(0, 10);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (v.line_height - 18) * 0.5f));
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    if (clickable && hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (th) {
        const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
        const float w = p1.x - p0.x, h = p1.y - p0.y, rad = h * 0.18f;
        const float* outline_c = card_in                                     ? th->accent
                                 : !r.memcard_offer || (!r.has_card && guests_allowed) ? th->border
                                 : clickable && hovered                      ? th->text
                                                                             : th->text_muted;
        const ImU32 outline = rui_colour(outline_c);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (card_in) dl->AddRectFilled(p0, p1, rui_colour(th->accent, hovered ? 0.55f : 0.35f), rad);
        dl->AddRect(p0, p1, outline, rad, 0, 1.5f);
        dl->AddRect(ImVec2(p0.x + w * 0.16f, p0.y + h * 0.24f), ImVec2(p1.x - w * 0.16f, p0.y + h * 0.5f), outline,
                    rad * 0.5f);
        dl->AddRectFilled(ImVec2(p0.x + w * 0.16f, p1.y - h * 0.22f), ImVec2(p0.x + w * 0.58f, p1.y - 1.5f), outline);
    }
    if (pressed && clickable) {
        if (r.is_local) np->memcard_offer_set(np->user_data, lobby_local_card_available(m) ? 1 : 0, r.shares_card ? 0 : 1);
        else if (np->guest_memcard_set) np->guest_memcard_set(np->user_data, card_in ? 0 : 1);
    }

    char name[256], tip[640];
    lobby_clean_text(r.name, name, sizeof name);
    if (card_in) {
        std::snprintf(tip, sizeof tip,
                      tr("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                         "match. The host's slot-2 card is not used.%s"),
                      name, clickable ? tr("\nClick to turn it off.") : "");
    } else if (r.memcard_offer && !guests_allowed) {
        std::snprintf(tip, sizeof tip,
                      tr("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                         "choices only.%s"),
                      v.is_host ? tr("\nClick to allow P2's card.") : "");
    } else if (!r.memcard_offer) {
        std::snprintf(tip, sizeof tip, tr("%s's launcher cannot bring a memory card (older build)."), name);
    } else if (!r.has_card) {
        if (r.is_local)
            std::snprintf(tip, sizeof tip, "%s",
                          tr("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match."));
        else std::snprintf(tip, sizeof tip, tr("%s has no slot-1 memory card to bring."), name);
    } else if (r.is_local) {
        std::snprintf(tip, sizeof tip, "%s",
                      tr("Bring your memory card: your slot-1 card becomes slot 2 for everyone\nthis match. Needed for "
                         "games where each player duels from their own card.\nClick to turn it on."));
    } else {
        std::snprintf(tip, sizeof tip, tr("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                      name, name);
    }
    rui_item_tooltip(tip);
}

void kick_cell(const LobbySeatView& v, const LobbySeatTable& t, const DidezoLauncherCNetplayMember& r, bool occupied,
               int slot, float row_top) {
    const DidezoLauncherCNetplayCallbacks* np = v.netplay;
    const LauncherTheme* th = v.theme;
    const float cell_x = ImGui::GetCursorScreenPos().x, cell_w = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(cell_x + std::max(0.0f, (cell_w - 34) * 0.5f), row_top + 4));
    const bool active = v.is_host && occupied && !r.is_host && np && np->kick_member;
    if (active) {
        if (ImGui::Button("##kick", ImVec2(34, 34))) np->kick_member(np->user_data, slot);
        rui_item_tooltip(tr("Kick player"));
    } else {
        ImGui::InvisibleButton("##kick_off", ImVec2(34, 34), ImGuiButtonFlags_None);
        if (th)
            ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), rui_colour(th->border),
                                                ImGui::GetStyle().FrameRounding);
        const char* tip = !v.is_host ? "Only the host can kick"
                          : !occupied ? (t.is_spectator_table ? "Open seat" : "Open slot")
                          : r.is_host ? "Cannot kick the host"
                                      : "Kick unavailable";
        rui_item_tooltip(tr(tip));
    }
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    const ImVec2 ts = ImGui::CalcTextSize(kLobbyKickGlyph);
    const ImU32 col = active ? ImGui::GetColorU32(ImGuiCol_Text) : ImGui::GetColorU32(ImGuiCol_TextDisabled);
    ImGui::GetWindowDrawList()->AddText(ImVec2((p0.x + p1.x - ts.x) * 0.5f, (p0.y + p1.y - ts.y) * 0.5f), col,
                                        kLobbyKickGlyph);
}

void status_tooltip(const LobbySeatView& v, const LobbySeatTable& t, const DidezoLauncherCNetplayMember& r) {
    char tip[512];
    tip[0] = '\0';
    if (t.is_spectator_table) {
        std::snprintf(tip, sizeof tip, "%s", tr("Runs the match in sync. Its controllers do not reach the game."));
    } else if (!r.is_host && !r.ready && !r.content_report) {
        std::snprintf(tip, sizeof tip, "%s", tr("Has not selected their copy of the game yet."));
    } else if (!r.is_host && r.content_report && r.missing_mods == 0 && r.missing_files >= 1) {
        std::string labels;
        lobby_files_labels(&labels, v.model, r.missing_file_list);
        std::snprintf(tip, sizeof tip, tr("Has to select: %s"), labels.c_str());
    } else if (r.bios_offer) {
        std::snprintf(tip, sizeof tip, tr("BIOS: %s%s"), r.prefers_openbios ? "OpenBIOS" : "SCPH-1001",
                      r.can_scph1001 ? "" : tr(" (no SCPH dump)"));
    }
    rui_item_tooltip(tip);
}

void row(const LobbySeatView& v, const LobbySeatTable& t, int index) {
    const DidezoLauncherCNetplayMember& r = t.members[index];
    const bool occupied = t.occupied[index];
    const int slot = t.base + index;
    const LauncherTheme* th = v.theme;
    const float pad = std::max(0.0f, (kRowH - v.line_height) * 0.5f);
    char buf[256], name[256];
    lobby_clean_text(r.name, name, sizeof name);

    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowH);
    ImGui::PushID(slot);
    ImGui::TableSetColumnIndex(0);
    const ImVec2 row_start = ImGui::GetCursorScreenPos();
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap, ImVec2(0, kRowH));
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kPayload)) {
            if (p->DataSize == int(sizeof(int32_t))) {
                int32_t source = 0;
                std::memcpy(&source, p->Data, sizeof source);
                lobby_seat_drop(v, source, slot);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::SetCursorScreenPos(row_start);
    const bool draggable = can_drag(v, r, occupied);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowH));
    if (draggable && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    grip(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), draggable, th);
    if (draggable && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
        const int32_t payload = slot;
        ImGui::SetDragDropPayload(kPayload, &payload, sizeof payload);
        std::snprintf(buf, sizeof buf, "%s%d", t.prefix, index + 1);
        ImGui::TextUnformatted(buf);
        ImGui::SameLine(0, 28);
        ImGui::TextUnformatted(name);
        ImGui::SameLine(0, 28);
        const char* word = r.is_host ? "Host" : t.is_spectator_table ? "Watching" : "Connected";
        rui_text(good(th), tr(word));
        ImGui::EndDragDropSource();
    }

    auto cell = [&](int column) {
        ImGui::TableSetColumnIndex(column);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
    };
    cell(1);
    std::snprintf(buf, sizeof buf, "%s%d", t.prefix, index + 1);
    rui_text(nullptr, buf);

    cell(2);
    if (!occupied) {
        rui_text(muted(th), tr(t.is_spectator_table ? "Open seat" : "Open slot"));
    } else {
        np_draw_country_flag(th, r.country);
        rui_text(nullptr, name);
        if (!r.is_local) np_player_menu(v.model, th, r.account_id, r.name, "");
        if (!t.is_spectator_table && slot == 1 && v.netplay && v.netplay->memcard_offer_set && psx(v.model))
            memcard_badge(v, r);
    }

    cell(3);
    if (!occupied) {
        rui_text(muted(th), tr("Waiting"));
    } else {
        const float* colour = nullptr;
        const char* word = status_word(t, r, th, &colour);
        rui_text(colour, tr(word));
        status_tooltip(v, t, r);
    }

    cell(4);
    if (occupied && !r.is_local && r.latency_ms >= 0) {
        std::snprintf(buf, sizeof buf, tr("%d ms"), r.latency_ms);
        rui_text(nullptr, buf);
    } else {
        rui_text(muted(th), "\xE2\x80\x94");
    }

    ImGui::TableSetColumnIndex(5);
    kick_cell(v, t, r, occupied, slot, row_start.y);
    ImGui::PopID();
}

}  // namespace

void lobby_seat_drop(const LobbySeatView& v, int source, int target) {
    LauncherModel* m = v.model;
    const DidezoLauncherCNetplayCallbacks* np = v.netplay;
    if (!m || !np) return;
    const LobbySeatTable* from = table_of_slot(v, source);
    const LobbySeatTable* to = table_of_slot(v, target);
    if (!from || !from->members || !to) return;
    if (source == target) return;
    void* u = np->user_data;
    const DidezoLauncherCNetplayMember& who = from->members[source - from->base];
    const bool self = who.is_local != 0;
    const bool crossing = from->is_spectator_table || to->is_spectator_table;
    const int row = target - to->base;
    const bool target_taken = to->occupied && to->occupied[row];
    char name[256];

    if (v.is_host) {
        const bool may_leave = self && crossing && host_can_spectate(np);
        if (np->move_member && (!self || may_leave)) {
            if (np->move_member(u, source, target) != 0) {
                lobby_clean_text(who.name, name, sizeof name);
                status(m, "Could not move %s to %s%d.", name, to->prefix, row + 1);
            }
            return;
        }
        if (!self) return;
        if (to->is_spectator_table && !host_can_spectate(np)) {
            status(m, "%s", kHostSpectates);
            return;
        }
    } else if (!self) {
        return;  // only a stale payload can carry somebody else's row
    }

    if (!target_taken) {
        if (!np->seat_move_self || np->seat_move_self(u, target) != 0)
            status(m, "Could not move to %s%d (seat refused by the host).", to->prefix, row + 1);
        return;
    }
    const DidezoLauncherCNetplayMember& there = to->members[row];
    if (from->is_spectator_table && !to->is_spectator_table && there.is_host && !host_can_spectate(np)) {
        status(m, "%s", kHostSpectates);
        return;
    }
    if (!np->seat_swap_request) {
        status(m, "%s%d is taken.", to->prefix, row + 1);
    } else if (np->seat_swap_request(u, target) != 0) {
        lobby_clean_text(there.name, name, sizeof name);
        status(m, "Could not ask %s to swap seats.", name);
    }
}

void draw_lobby_seats(const LobbySeatView& v, const char* id, const char* title, int table, int first, int count) {
    if (table < 0 || table >= v.table_count || count <= 0) return;
    const LobbySeatTable& t = v.tables[table];
    if (title) rui_text(muted(v.theme), title);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(tr(t.is_spectator_table ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    for (int i = first; i < first + count && i < t.count; ++i) row(v, t, i);
    ImGui::EndTable();
}

void draw_lobby_swap_incoming(LauncherModel* m, const LauncherTheme* th, const DidezoLauncherCNetplayCallbacks* np,
                              int base, double now) {
    if (!m || !np || !np->seat_swap_incoming) return;
    void* u = np->user_data;
    char asker[64] = "";
    int32_t asker_slot = -1;
    const bool pending = np->seat_swap_incoming(u, asker, sizeof asker, &asker_slot) != 0;
    asker[sizeof asker - 1] = '\0';
    if (pending && now < s_decline_until) {
        if (np->seat_swap_respond) np->seat_swap_respond(u, 0);
        return;
    }
    if (pending && !ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char name[256], line[512];
    lobby_clean_text(asker[0] ? asker : tr("Another player"), name, sizeof name);
    std::snprintf(line, sizeof line, tr("%s wants to swap seats with you."), name);
    rui_text(nullptr, line);
    if (asker_slot >= 0) {
        if (base <= 0 || asker_slot < base)
            std::snprintf(line, sizeof line, tr("They are in P%d; you would move there."), asker_slot + 1);
        else
            std::snprintf(line, sizeof line,
                          tr("They are watching from S%d; you would move there and they would take your seat."),
                          asker_slot - base + 1);
        rui_text(muted(th), line);
    }
    if (ImGui::Button(tr("Swap"), ImVec2(120, 0))) {
        if (np->seat_swap_respond) np->seat_swap_respond(u, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Keep my seat"), ImVec2(140, 0))) {
        if (np->seat_swap_respond) np->seat_swap_respond(u, 0);
        s_decline_until = now + kDeclineSeconds;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

double lobby_swap_decline_until() { return s_decline_until; }

void lobby_seats_test_reset() { s_decline_until = 0; }
