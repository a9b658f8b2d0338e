// Peers of a netplay match in one test process, without a network: each peer
// is a mods folder of its own, opened by the runtime in turn, its catalogue
// filled in memory and its selection saved to its state.toml. The lobby's
// match record is set through the lobby's test hook.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "mods/mod_lobby_caps.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/packages/plan_fixtures.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/title_mod_settings.h"
#include "support/disc_images.h"

namespace kxtest::netplay {

using namespace KestrixV4;
namespace fs = std::filesystem;
namespace fx = kxtest::plan_fixtures;

// The registry keeps the first registration of an id for the process.
inline void register_plugins(std::initializer_list<const char*> ids) {
    for (const char* id : ids) mod_register_vblank_plugin(id, [] {});
}

inline ModPlugin plugin(const std::string& feature, const std::string& id, const char* role = nullptr) {
    ModPlugin p;
    p.feature = feature;
    p.id = id;
    const std::string r = role ? role : "";
    p.local_view = r == "local_view";
    p.input = r == "input";
    p.host_output = r == "host_output";
    p.host_only = r == "host_only";
    return p;
}

// The room's caps the mod runtime reads, as the lobby would hand them over;
// null: a room without agreed caps.
inline void lobby_test_set_caps(const PsxLobbyMatchCaps* caps) {
    static PsxLobbyMatchCaps room{};
    static const ModLobbyServices kRoom = {.match_caps = [] { return static_cast<const PsxLobbyMatchCaps*>(&room); }};
    room = caps ? *caps : PsxLobbyMatchCaps{};
    mod_lobby_services_set(&kRoom);
}

// The title's only profile from now on (null: none), as title code would
// register it.
inline void use_profile(const PSXModNetplayProfile* profile) {
    mod_netplay_test_reset_profiles();
    if (profile) {
        ASSERT_EQ(psx_mod_register_netplay_profile(profile), 1) << profile->id;
    }
}

struct OfferedMod {
    std::string id, version, features;
};

// A match record carrying the host's offer.
inline PsxLobbyMatchCaps offer(const std::string& fingerprint, const std::vector<OfferedMod>& mods) {
    PsxLobbyMatchCaps caps{};
    caps.valid = 1;
    std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", fingerprint.c_str());
    caps.mod_count = int(mods.size());
    for (size_t i = 0; i < mods.size() && i < size_t(kPsxLobbyMaxMods); ++i) {
        std::snprintf(caps.mods[i].id, sizeof caps.mods[i].id, "%s", mods[i].id.c_str());
        std::snprintf(caps.mods[i].version, sizeof caps.mods[i].version, "%s", mods[i].version.c_str());
        std::snprintf(caps.mods[i].features, sizeof caps.mods[i].features, "%s", mods[i].features.c_str());
    }
    return caps;
}

class NetplayPeers : public ::testing::Test {
protected:
    void SetUp() override {
        saved_state_dir_ = ModPackageManager::user_state_dir();
        ModPackageManager::set_user_state_dir({});
        std::vector<uint8_t> image;
        for (uint32_t lba = 0; lba < 3; ++lba) {
            const std::vector<uint8_t> s = kxtest::raw_mode2_sector(lba, 40 + lba);
            image.insert(image.end(), s.begin(), s.end());
        }
        disc_ = (dir_.path() / "disc.bin").string();
        kxtest::write_bytes(disc_, image);
        reset();
    }
    void TearDown() override {
        reset();
        ModPackageManager::set_user_state_dir(saved_state_dir_);
        std::string ignored;
        mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    }
    static void reset() {
        lobby_test_set_caps(nullptr);
        mod_netplay_test_reset_profiles();
        mod_runtime_set_session_plan_fp("");
        saved_offline_catalogue().reset();
    }

    // Opens the peer's mods folder with these packages; `choose` edits the
    // selection, which is then saved as the peer's state.toml.
    template <typename Choose>
    void open_peer(const std::string& peer, const std::vector<ModPackage>& packages, Choose&& choose) {
        const fs::path root = dir_.path() / peer / "mods";
        fs::create_directories(root);
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(root, fx::kGame, 0x80010000u, "", &error)) << error;
        for (const ModPackage& p : packages) mods().manager.catalog[p.id][p.version] = p;
        choose(mods().manager);
        ASSERT_TRUE(mods().manager.save_state(&error)) << error;
        state_ = kxtest::read_bytes(root / "state.toml");
        state_path_ = root / "state.toml";
    }
    void open_peer(const std::string& peer, const std::vector<ModPackage>& packages) {
        open_peer(peer, packages, [](ModPackageManager&) {});
    }
    static void on(ModPackageManager& m, const std::string& package, const std::string& feature, bool enabled = true) {
        ModFeatureSelection& chosen = m.selections[package].features[feature];
        chosen.enabled = enabled;
        chosen.enabled_explicit = true;
    }

    RuntimeMods& mods() { return runtime_mods(); }
    // state.toml is still the file the peer saved at opening.
    void expect_state_untouched() { EXPECT_EQ(kxtest::read_bytes(state_path_), state_) << state_path_; }

    kxtest::TempDir dir_;
    std::string disc_;
    std::vector<uint8_t> state_;
    fs::path state_path_;
    fs::path saved_state_dir_;
};

}  // namespace kxtest::netplay
