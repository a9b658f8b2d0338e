// The lobby room's snapshot of a full room, taken twice a launcher frame
// (the room view and its footer): 8 seats, 4 spectators, 10 room mods whose
// 30 files leave 20 missing here. Read ms_per_frame against budget_ms (2 ms,
// an eighth of a 60 Hz frame); the label says whether it is within it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_lobby_room.h"

namespace lobby_room_snapshot_bench {

constexpr double kBudgetMs = 2.0;

struct File {
    std::string package, feature, id, label;
    bool required, ready;
};

std::vector<DidezoLauncherCNetplayMember> g_members;
std::vector<DidezoLauncherCNetplayLobbyMod> g_mods;
std::vector<File> g_files;

DidezoLauncherCNetplayMember member(int slot, const char* name, bool host, bool spectator) {
    DidezoLauncherCNetplayMember r{};
    r.slot = slot;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.is_host = r.is_local = host, r.latency_ms = 5, r.is_spectator = spectator;
    r.ready = 1;
    return r;
}

DidezoLauncherCNetplayCallbacks room_table() {
    DidezoLauncherCNetplayCallbacks t{};
    t.in_lobby = [](void*) { return int32_t(1); };
    t.is_host = [](void*) { return int32_t(1); };
    t.lobby_max_slots = [](void*) { return int32_t(8); };
    t.lobby_allow_spectators = [](void*) { return int32_t(1); };
    t.lobby_max_spectators = [](void*) { return int32_t(4); };
    t.spectator_slot = [](void*, int32_t row) { return int32_t(8 + row); };
    t.member_count = [](void*) { return int32_t(g_members.size()); };
    t.member_get = [](void*, int32_t i, DidezoLauncherCNetplayMember* out) {
        if (i < 0 || size_t(i) >= g_members.size()) return 0;
        *out = g_members[size_t(i)];
        return 1;
    };
    t.lobby_mods_count = [](void*) { return int32_t(g_mods.size()); };
    t.lobby_mods_get = [](void*, int32_t i, DidezoLauncherCNetplayLobbyMod* out) {
        if (i < 0 || size_t(i) >= g_mods.size()) return 0;
        *out = g_mods[size_t(i)];
        return 1;
    };
    return t;
}

DidezoLauncherCModProvider file_provider() {
    DidezoLauncherCModProvider p{};
    p.feature_resource_count = [](void*, const char* pkg, const char* feature) {
        int n = 0;
        for (const File& f : g_files) n += f.package == pkg && f.feature == feature;
        return int32_t(n);
    };
    p.feature_resource_get = [](void*, const char* pkg, const char* feature, int32_t i, DidezoLauncherCModResource* out) {
        for (const File& f : g_files) {
            if (f.package != pkg || f.feature != feature || i-- != 0) continue;
            std::snprintf(out->id, sizeof out->id, "%s", f.id.c_str());
            std::snprintf(out->label, sizeof out->label, "%s", f.label.c_str());
            out->required = f.required, out->ready = f.ready;
            return int32_t(1);
        }
        return int32_t(0);
    };
    return p;
}

void BM_LobbyRoomSnapshotFullRoom(benchmark::State& state) {
    g_members.clear(), g_mods.clear(), g_files.clear();
    for (int i = 0; i < 8; ++i) g_members.push_back(member(i, ("P" + std::to_string(i)).c_str(), i == 0, false));
    for (int i = 0; i < 4; ++i) g_members.push_back(member(8 + i, "W", false, true));
    for (int k = 0; k < 10; ++k) {
        const std::string id = "pkg" + std::to_string(k);
        DidezoLauncherCNetplayLobbyMod m{};
        std::snprintf(m.id, sizeof m.id, "%s", id.c_str());
        std::snprintf(m.name, sizeof m.name, "Mod %s", id.c_str());
        std::snprintf(m.features, sizeof m.features, "feat");
        m.installed = 1;
        g_mods.push_back(m);
        for (int r = 0; r < 3; ++r)
            g_files.push_back({id, "feat", "r" + std::to_string(r), id + " file " + std::to_string(r), true, r == 0});
    }
    DidezoLauncherCNetplayCallbacks table = room_table();
    DidezoLauncherCModProvider provider = file_provider();
    auto model = std::make_unique<LauncherModel>();
    model->netplay_offered = true;
    model->netplay_callbacks = &table;
    model->profile = &kSystemProfilePsx;
    model->mod_provider = &provider;
    LobbySnapshot s;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        np_lobby_snapshot(model.get(), &table, &s);
        np_lobby_snapshot(model.get(), &table, &s);
        benchmark::DoNotOptimize(&s);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (s.seated_count != 8 || s.local_missing_count != 20) {
        state.SkipWithError("the snapshot is not of the full room");
        return;
    }
    const double per_frame = state.iterations() ? ms / double(state.iterations()) : 0.0;
    state.counters["ms_per_frame"] = per_frame;
    state.counters["budget_ms"] = kBudgetMs;
    state.SetLabel(per_frame <= kBudgetMs ? "within budget" : "OVER BUDGET");
}
BENCHMARK(BM_LobbyRoomSnapshotFullRoom)->Unit(benchmark::kMicrosecond);

}  // namespace lobby_room_snapshot_bench
