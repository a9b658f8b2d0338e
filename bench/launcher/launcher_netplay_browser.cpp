// The lobby browser, one full frame online: 200 rooms listed, 500 players
// online (a few blocked or ignored), 200 server chat lines converted for
// display. Read the time per frame against the 4 ms budget. Headless Dear
// ImGui: no window or renderer.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/screens/launcher_netplay_entry.h"
#include "support/launcher_ui_context.h"

namespace launcher_netplay_browser {

std::vector<DidezoLauncherCNetplayLobby> g_rooms;
std::vector<DidezoLauncherCNetplayOnlinePlayer> g_players;
std::vector<DidezoLauncherCNetplayChatMessage> g_chat;

DidezoLauncherCNetplayCallbacks browser_table() {
    DidezoLauncherCNetplayCallbacks t{};
    t.connect = [](void*) { return 0; };
    t.connected = [](void*) { return 1; };
    t.account_available = [](void*) { return 1; };
    t.account_state = [](void*) { return 2; };
    t.account_login_begin = [](void*) { return 0; };
    t.account_handle = [](void*) { return "Host"; };
    t.list_count = [](void*) { return int32_t(g_rooms.size()); };
    t.list_get = [](void*, int32_t i, DidezoLauncherCNetplayLobby* out) { return *out = g_rooms[size_t(i)], 1; };
    t.online_count = [](void*) { return int32_t(g_players.size()); };
    t.online_get = [](void*, int32_t i, DidezoLauncherCNetplayOnlinePlayer* out) {
        return *out = g_players[size_t(i)], 1;
    };
    t.server_chat_send = [](void*, const char*) { return 0; };
    t.server_chat_count = [](void*) { return int32_t(g_chat.size()); };
    t.server_chat_get = [](void*, int32_t i, DidezoLauncherCNetplayChatMessage* out) {
        return *out = g_chat[size_t(i)], 1;
    };
    t.set_blocks = [](void*, const char*) { return 0; };
    return t;
}

void BM_LobbyBrowserFrame(benchmark::State& state) {
    LauncherUiContext ui(1400, 900);
    didezo_moderation_load(".");
    for (int i = 0; i < 20; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "acct%d", i * 25);
        didezo_moderation_set(id, "someone", i % 2 ? kModerationBlocked : kModerationIgnored);
    }
    g_rooms.clear(), g_players.clear(), g_chat.clear();
    for (int i = 0; i < 200; ++i) {
        DidezoLauncherCNetplayLobby r{};
        std::snprintf(r.id, sizeof r.id, "room%d", i);
        std::snprintf(r.name, sizeof r.name, "Lobby number %d \xF0\x9F\x8E\xAE", i);
        std::snprintf(r.country, sizeof r.country, "%s", i % 2 ? "US" : "de");
        r.players = 1 + i % 2, r.max_players = 2, r.latency_ms = i % 7 ? 20 + i : -1, r.has_password = i % 5 == 0;
        g_rooms.push_back(r);
    }
    for (int i = 0; i < 500; ++i) {
        DidezoLauncherCNetplayOnlinePlayer p{};
        std::snprintf(p.name, sizeof p.name, "Player %d", i);
        std::snprintf(p.account_id, sizeof p.account_id, "acct%d", i);
        std::snprintf(p.country, sizeof p.country, "FR");
        p.in_room = i % 3 != 0, p.hosting = i % 3 == 1, p.is_self = i == 7;
        std::snprintf(p.room_name, sizeof p.room_name, "Lobby number %d", i % 200);
        g_players.push_back(p);
    }
    for (int i = 0; i < 200; ++i) {
        DidezoLauncherCNetplayChatMessage c{};
        std::snprintf(c.name, sizeof c.name, "Player %d", i);
        std::snprintf(c.account_id, sizeof c.account_id, "acct%d", i);
        std::snprintf(c.text, sizeof c.text, "line %d: anyone up for a match? \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", i);
        std::snprintf(c.message_id, sizeof c.message_id, "m%d", i);
        c.serial = uint32_t(i + 1);
        g_chat.push_back(c);
    }
    DidezoLauncherCNetplayCallbacks table = browser_table();
    auto m = std::make_unique<LauncherModel>();
    m->netplay_offered = true;
    m->netplay_callbacks = &table;
    m->netplay_mode = 2;
    m->list_requested = true;
    m->lobby_selected = -1;
    std::snprintf(m->player_name, sizeof m->player_name, "Host");
    netplay_entry_test_reset();
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1400, 900));
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_lobby_browser_view(m.get(), &ui.theme);
        ImGui::End();
        ImGui::Render();
    }
    moderation_test_forget();
    netplay_entry_test_reset();
}
BENCHMARK(BM_LobbyBrowserFrame)->Unit(benchmark::kMicrosecond);

}  // namespace launcher_netplay_browser
