// The mod runtime's committed state: opening the catalogue, committing a plan
// for a disc, proving overlays against the stock image, building derived
// discs with the trusted decoder, and the plan fingerprints.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "cdrom/disc_requirements.h"
#include "core/checksum.h"
#include "gpu/mod_counters.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/packages/plan_fixtures.h"
#include "mods/runtime/mod_runtime_state.h"
#include "net/netplay_services.h"
#include "support/disc_images.h"
#include "support/scoped_env.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;
namespace fx = kxtest::plan_fixtures;

std::string sha_hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    psx_sha256_compute(bytes.data(), bytes.size(), digest);
    return psx_sha256_hex(digest);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The named counter plus the overflow total: other tests of the process may
// have filled the table, and then the name adds to the overflow.
uint64_t counter(const char* name) {
    const char* names[128];
    uint64_t counts[128], frames[128], overflow = 0;
    const int n = psx_mod_counters_snapshot(names, counts, frames, 128, &overflow);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::string(names[i]) == name) return counts[i] + overflow;
    return overflow;
}

using kxtest::ScopedEnv;

// A runtime opened on a fresh mods root under a temp folder; state.toml lives
// in the root. The catalogue is filled in memory after opening.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        saved_state_dir_ = ModPackageManager::user_state_dir();
        ModPackageManager::set_user_state_dir({});
        fs::create_directories(root());
    }
    void TearDown() override {
        ModPackageManager::set_user_state_dir(saved_state_dir_);
        required_disc_sha256 = saved_pins_;
        mod_runtime_set_session_plan_fp("");
        // Leave no plan or catalogue that points into the removed folder.
        std::string ignored;
        mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    }

    fs::path root() const { return dir_.path() / "mods"; }
    fs::path write(const fs::path& rel, const std::string& text) const {
        const fs::path p = dir_.path() / rel;
        fs::create_directories(p.parent_path());
        kxtest::write_text(p, text);
        return p;
    }
    fs::path write(const fs::path& rel, const std::vector<uint8_t>& bytes) const {
        const fs::path p = dir_.path() / rel;
        fs::create_directories(p.parent_path());
        kxtest::write_bytes(p, bytes);
        return p;
    }
    bool open(const std::string& game = fx::kGame, uint32_t entry = 0x80010000u, std::string* error = nullptr) {
        return mod_runtime_initialize(root(), game, entry, "", error);
    }
    RuntimeMods& mods() { return runtime_mods(); }
    void add(ModPackage p) { mods().manager.catalog[p.id][p.version] = std::move(p); }

    // Three raw Mode 2 sectors, sync pattern first.
    fs::path raw_image(const std::string& name = "disc.bin") {
        std::vector<uint8_t> image;
        for (uint32_t lba = 0; lba < 3; ++lba) {
            const std::vector<uint8_t> s = kxtest::raw_mode2_sector(lba, 7 + lba);
            image.insert(image.end(), s.begin(), s.end());
        }
        image_bytes_ = image;
        return write(name, image);
    }

    // A plan already in force, to see that refusals leave it alone.
    void commit_previous() {
        ModResolution previous;
        previous.ok = true;
        previous.fingerprint = std::string(64, 'p');
        ASSERT_TRUE(install_plan(previous, false, false, nullptr)) << mods().last_error;
    }

    kxtest::TempDir dir_;
    std::vector<uint8_t> image_bytes_;
    fs::path saved_state_dir_;
    std::vector<std::string> saved_pins_ = required_disc_sha256;
};

const char kHdManifest[] =
    "format_version = 13\nid = \"hd.pack\"\nversion = \"1.0.0\"\nname = \"HD\"\n"
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"tex\"\nname = \"Textures\"\n"
    "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
    "[[plugin]]\nfeature = \"tex\"\nid = \"psx.hd-textures\"\n";

TEST_F(Runtime, OpeningReportsIgnoredManifestsAndDormantSelectionsAndLeavesTheSelectionFileAlone) {
    write("mods/installed/bad.pack/1.0.0/manifest.toml", "format_version = \"x\"\n");
    const std::string state = "format_version = 1\n\n[[package]]\nid = \"gone.pack\"\n";
    const fs::path state_file = write("mods/state.toml", state);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool opened = open(fx::kGame, 0x80012345u);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(opened) << mods().last_error;
    EXPECT_NE(err.find("kestrix: mod manifest ignored: "), std::string::npos) << err;
    EXPECT_NE(out.find("kestrix: mod selection kept but inactive: gone.pack is not in this build's mod catalog\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(mods().entry_address, 0x00012345u);
    EXPECT_EQ(mods().game_id, fx::kGame);
    EXPECT_EQ(read_text(state_file), state);
}

TEST_F(Runtime, ACatalogueThatCannotBeOpenedLeavesCommitsWithoutMods) {
    struct Case {
        const char* what;
        bool unreadable_folder;
        const char* state;
    };
    const Case cases[] = {
        {"folder cannot be listed", true, nullptr},
        {"state does not parse", false, "format_version = [\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(root() / "installed");
        if (c.state) write("mods/state.toml", c.state);
        if (c.unreadable_folder)
            mod_store_file_ops().open_dir = [](const fs::path&, std::error_code& ec) {
                ec = std::make_error_code(std::errc::permission_denied);
                return fs::directory_iterator();
            };
        std::string error;
        const bool opened = open(fx::kGame, 0, &error);
        mod_store_file_ops() = mod_store_default_file_ops();
        fs::remove(root() / "state.toml");

        EXPECT_FALSE(opened);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error, mods().last_error);
        EXPECT_FALSE(mods().initialized);
        std::string commit_error;
        EXPECT_TRUE(mod_runtime_commit((dir_.path() / "absent.bin").string(), &commit_error, true)) << commit_error;
        EXPECT_FALSE(mods().plan_committed);
    }
}

TEST_F(Runtime, UnboundTexturePackFoldersAreMadeUnderTheModsRoot) {
    write("mods/installed/hd.pack/1.0.0/manifest.toml", kHdManifest);
    struct Case {
        std::string game;
        const char* folder;
    };
    const Case cases[] = {{"SLUS-01234 (US)", "SLUS-01234__US_"}, {"", "game"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        ASSERT_TRUE(open(c.game)) << mods().last_error;
        const fs::path pack = root() / "texture-packs" / c.folder;
        EXPECT_TRUE(fs::is_directory(pack / "replacements"));
        EXPECT_TRUE(fs::is_directory(pack / "dumps"));
        EXPECT_EQ(fs::path(mods().manager.feature_resource_path("hd.pack", "tex", "pack")).lexically_normal(),
                  pack.lexically_normal());
    }

    fs::remove_all(root() / "texture-packs");
    const fs::path bound = dir_.path() / "my-pack";
    write("mods/state.toml", "format_version = 2\n\n[[package]]\nid = \"hd.pack\"\n\n[[feature]]\n"
                             "package_id = \"hd.pack\"\nid = \"tex\"\nenabled = true\n[feature.resources]\npack = \"" +
                                 bound.string() + "\"\n");
    ASSERT_TRUE(open("SLUS-01234 (US)")) << mods().last_error;
    EXPECT_FALSE(fs::exists(root() / "texture-packs"));
    EXPECT_FALSE(fs::exists(bound));
}

TEST_F(Runtime, ASecondOfflineCommitForTheSameDiscDoesNotHashItAgain) {
    const fs::path disc = raw_image();
    ASSERT_TRUE(open());
    ModPackage pinned = fx::package("pinned");
    pinned.targets = {{fx::kGame, "", sha_hex(image_bytes_)}};
    add(pinned);

    const uint64_t before = counter("startup.disc_hash");
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc.string(), &error, true)) << error;
    ASSERT_TRUE(mod_runtime_commit(disc.string(), &error, true)) << error;
    EXPECT_EQ(counter("startup.disc_hash") - before, 1u);
    EXPECT_EQ(mods().disc_digest, sha_hex(image_bytes_));
    EXPECT_EQ(mods().committed_plan.packages.size(), 1u);
}

TEST_F(Runtime, AnOfflineSelectionOfExecutablePatchesNeverOpensTheDisc) {
    ASSERT_TRUE(open());
    ModPackage exe_only = fx::package("exe.only");
    exe_only.patches = {fx::literal_patch("main", 0x80010000u, {1, 2, 3, 4}, {5, 6, 7, 8})};
    add(exe_only);

    const uint64_t before = counter("startup.disc_hash");
    const std::string disc = (dir_.path() / "not-there.bin").string();
    std::string error;
    ASSERT_TRUE(mod_runtime_commit(disc, &error, true)) << error;
    EXPECT_EQ(counter("startup.disc_hash"), before);
    EXPECT_TRUE(mods().disc_digest.empty());
    EXPECT_EQ(mods().disc_path, disc);
    EXPECT_EQ(mods().committed_plan.writes.size(), 1u);
}

TEST_F(Runtime, OfflineDiscIndependenceFollowsWhatEnabledPackagesNeedOfTheDisc) {
    struct Case {
        const char* what;
        std::function<void(ModPackage&)> shape;
        bool pinned_build;
        bool independent;
    };
    const Case cases[] = {
        {"executable patch only", [](ModPackage& p) { p.patches = {fx::literal_patch("main", 0x80010000u, {1}, {2})}; },
         false, true},
        {"build pins its disc", [](ModPackage&) {}, true, false},
        {"target pins a disc", [](ModPackage& p) { p.targets = {{fx::kGame, "", fx::kDisc}}; }, false, false},
        {"disc patch",
         [](ModPackage& p) {
             p.patches = {fx::literal_patch("main", 16, {1}, {2})};
             p.patches[0].target = ModPatchTarget::disc_user;
         },
         false, false},
        {"disc patch of a feature that is off",
         [](ModPackage& p) {
             p.features[0].default_enabled = false;
             p.patches = {fx::literal_patch("main", 16, {1}, {2})};
             p.patches[0].target = ModPatchTarget::disc_user;
         },
         false, true},
        {"preparer", [](ModPackage& p) { p.prepare = "some.prep"; }, false, false},
        {"other game's package",
         [](ModPackage& p) {
             p.targets = {{"SLES-99999", "", fx::kDisc}};
             p.prepare = "some.prep";
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open());
        ModPackage p = fx::package("p");
        c.shape(p);
        add(p);
        required_disc_sha256 = c.pinned_build ? std::vector<std::string>{fx::kDisc} : std::vector<std::string>{};
        EXPECT_EQ(offline_disc_independent(), c.independent);
    }
}

TEST_F(Runtime, ABuildThatPinsItsDiscRefusesAnother) {
    const fs::path disc = raw_image();
    ASSERT_TRUE(open());
    required_disc_sha256 = {std::string(64, 'a')};
    std::string expected;
    ASSERT_FALSE(required_disc_content_matches(disc.string(), required_disc_sha256, &expected, {}));
    std::string error;
    EXPECT_FALSE(mod_runtime_commit(disc.string(), &error, true));
    EXPECT_EQ(error, expected);
}

TEST_F(Runtime, ARefusedPlanLeavesThePlanInForceAndIsKeptForDisplay) {
    ASSERT_TRUE(open());
    commit_previous();
    ModResolution refused;
    refused.fingerprint = std::string(64, 'r');
    refused.errors = {"e1", "e2"};
    refused.implicit_features = {{"dep", "core", "pkg", "main"}};

    testing::internal::CaptureStdout();
    std::string error;
    const bool installed = install_plan(refused, false, false, &error);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(installed);
    EXPECT_EQ(error, "e1\ne2");
    EXPECT_EQ(mods().committed_plan.fingerprint, std::string(64, 'p'));
    EXPECT_EQ(mods().last_plan.fingerprint, std::string(64, 'r'));
    EXPECT_EQ(mods().last_plan.errors, refused.errors);
    EXPECT_EQ(out, "kestrix: mod feature dep/core activated implicitly (required by pkg/main)\n");
}

TEST_F(Runtime, AnOfflinePlanWhoseSelectionCannotBeSavedIsNotInstalled) {
    ASSERT_TRUE(open());
    commit_previous();
    // A file where the state folder should be: state.toml cannot be written.
    write("blocker", "x");
    ModPackageManager::set_user_state_dir(dir_.path() / "blocker" / "state");
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = std::string(64, 'n');
    std::string error;
    EXPECT_FALSE(install_plan(plan, true, false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(mods().committed_plan.fingerprint, std::string(64, 'p'));

    ModPackageManager::set_user_state_dir({});
    ASSERT_TRUE(install_plan(plan, true, false, &error)) << error;
    const fs::path state = root() / "state.toml";
    EXPECT_EQ(mods().selection_file_digests[state.string()], "sha256:" + sha_hex([&] {
                  const std::string text = read_text(state);
                  return std::vector<uint8_t>(text.begin(), text.end());
              }()));
    fs::remove(state);
    EXPECT_TRUE(record_selection_file(mods(), mods().selection_file_digests));
    EXPECT_EQ(mods().selection_file_digests.count(state.string()), 0u);
}

TEST_F(Runtime, TheLauncherHearsProgressAndMayCancelWithThePreviousPlanInForce) {
    ASSERT_TRUE(open());
    commit_previous();
    const std::string disc = (dir_.path() / "not-there.bin").string();
    struct Case {
        const char* what;
        const char* cancel_on;  // the text whose report answers false; "" none
    };
    const Case cases[] = {{"no cancel", ""},
                          {"cancel while checking", "Checking selected content"},
                          {"cancel when ready", "Content ready"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<float, std::string>> heard;
        std::string error;
        const bool ok = mod_runtime_prepare_for_launcher(disc, &error, [&](float fraction, const std::string& text) {
            heard.emplace_back(fraction, text);
            return text != c.cancel_on;
        });
        ASSERT_FALSE(heard.empty());
        EXPECT_EQ(heard.front(), std::make_pair(-1.0f, std::string("Checking selected content")));
        if (*c.cancel_on == 0) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(heard.back(), std::make_pair(1.0f, std::string("Content ready")));
            EXPECT_EQ(mods().committed_plan.fingerprint, mods().last_plan.fingerprint);
            commit_previous();
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "Preparation canceled.");
            EXPECT_EQ(heard.back().second, c.cancel_on);
            EXPECT_EQ(mods().committed_plan.fingerprint, std::string(64, 'p'));
        }
    }

    // The listener belongs to the call only, also when it throws.
    int calls = 0;
    EXPECT_THROW(mod_runtime_prepare_for_launcher(disc, nullptr,
                                                  [&](float, const std::string&) -> bool {
                                                      ++calls;
                                                      throw std::runtime_error("listener");
                                                  }),
                 std::runtime_error);
    std::string error;
    EXPECT_TRUE(preparation_continues(0.5f, "later", &error));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(error.empty());
}

TEST_F(Runtime, OverlaysAreProvedAgainstTheStockImageRange) {
    const fs::path disc = raw_image();
    ASSERT_TRUE(open());
    mods().disc_path = disc.string();
    const uint64_t size = image_bytes_.size();
    auto stock = [&](std::initializer_list<std::pair<uint64_t, uint64_t>> spans) {
        std::vector<uint8_t> bytes;
        for (auto [at, n] : spans) bytes.insert(bytes.end(), image_bytes_.begin() + at, image_bytes_.begin() + at + n);
        return sha_hex(bytes);
    };
    struct Case {
        const char* what;
        ModPatchTarget target;
        uint64_t offset;
        uint64_t length;
        std::string expected_sha256;
        const char* error;
    };
    const Case cases[] = {
        {"user data across a sector boundary", ModPatchTarget::disc_user, 2040, 16,
         stock({{24 + 2040, 8}, {2352 + 24, 8}}), ""},
        {"wrong digest", ModPatchTarget::disc_user, 2040, 16, std::string(64, '0'),
         "pkg/feat: stock overlay range checksum failed"},
        {"raw range ending at the end of the image", ModPatchTarget::disc_raw, size - 100, 100,
         stock({{size - 100, 100}}), ""},
        {"raw range one byte past the end", ModPatchTarget::disc_raw, size - 100, 101, stock({{size - 100, 100}}),
         "overlay expected range exceeds stock image"},
        {"unchecked overlay far past the end", ModPatchTarget::disc_raw, size * 10, 16, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = std::string(64, 'o');
        ModResolution::Overlay overlay;
        overlay.target = c.target;
        overlay.offset = c.offset;
        overlay.payload.assign(c.length, 0xAB);
        overlay.expected_sha256 = c.expected_sha256;
        overlay.package = "pkg";
        overlay.feature = "feat";
        plan.overlays = {overlay};
        std::string error;
        EXPECT_EQ(install_plan(plan, false, false, &error), *c.error == 0);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(Runtime, OverlaysOfACueSheetOrACompressedDiscAreProvedAgainstItsSectors) {
    raw_image("disc.bin");
    const fs::path cue = write("disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::vector<std::pair<fs::path, const char*>> discs = {{cue, "overlay expected range exceeds stock image"}};
    const fs::path chd = dir_.path() / "disc.chd";
    if (!kxtest::find_chdman().empty()) {
        ASSERT_TRUE(kxtest::run_chdman({"createcd", "-i", cue.string(), "-o", chd.string()}));
        discs.emplace_back(chd, "overlay expected range exceeds stock CHD");
    }
    ASSERT_TRUE(open());
    auto stock = [&](uint64_t at, uint64_t n) {
        return std::vector<uint8_t>(image_bytes_.begin() + at, image_bytes_.begin() + at + n);
    };
    auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return sha_hex(a);
    };
    struct Case {
        const char* what;
        ModPatchTarget target;
        uint64_t offset;
        uint64_t length;
        std::string expected_sha256;
        bool beyond;
    };
    const Case cases[] = {
        {"user data across a sector boundary", ModPatchTarget::disc_user, 2040, 16,
         joined(stock(24 + 2040, 8), stock(2352 + 24, 8)), false},
        {"raw bytes with the sector header", ModPatchTarget::disc_raw, 2352 + 4, 30, sha_hex(stock(2352 + 4, 30)),
         false},
        {"user data past the last sector", ModPatchTarget::disc_user, 3 * 2048 - 8, 16, std::string(64, '0'), true},
    };
    for (const auto& [disc, beyond_message] : discs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(disc.filename().string() + ": " + c.what);
            mods().disc_path = disc.string();
            ModResolution plan;
            plan.ok = true;
            ModResolution::Overlay overlay;
            overlay.target = c.target;
            overlay.offset = c.offset;
            overlay.payload.assign(c.length, 0xCD);
            overlay.expected_sha256 = c.expected_sha256;
            plan.overlays = {overlay};
            std::string error;
            EXPECT_EQ(install_plan(plan, false, false, &error), !c.beyond) << error;
            EXPECT_EQ(error, c.beyond ? beyond_message : "");
        }
    }
}

TEST_F(Runtime, TheImageOfACueSheetIsItsFirstFile) {
    raw_image("track.bin");
    struct Case {
        const char* what;
        std::string disc;
        const char* sheet;  // null: no file
        std::string image;
        std::string error;
    };
    const std::string base = dir_.path().string() + "/";
    const Case cases[] = {
        {"plain image", base + "track.bin", nullptr, base + "track.bin", ""},
        {"cue sheet", base + "a.CUE", "FILE \"sub/../track.bin\" BINARY\n  TRACK 01 MODE2/2352\n", base + "track.bin",
         ""},
        {"lower case, tabs, blanks in the name", base + "b.cue",
         "REM x\n\t \tfile\t\"my track.bin\" BINARY\nFILE \"other.bin\" BINARY\n", base + "my track.bin", ""},
        {"unclosed quote skipped", base + "c.cue", "FILE \"broken.bin BINARY\nFILE plain.bin BINARY\n",
         base + "plain.bin", ""},
        {"missing cue sheet", base + "missing.cue", nullptr, "", "cannot open disc CUE: " + base + "missing.cue"},
        {"cue sheet without a file", base + "empty.cue", "REM nothing\n", "",
         "disc CUE has no source file: " + base + "empty.cue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sheet) write(fs::path(c.disc).filename(), c.sheet);
        mods().disc_path = c.disc;
        mods().last_error.clear();
        EXPECT_EQ(raw_image_path(mods()).string(), c.image);
        EXPECT_EQ(mods().last_error, c.error);
    }
}

TEST_F(Runtime, TheSectorIndexesListPlanEntriesOfEverySectorTheyTouch) {
    ASSERT_TRUE(open());
    ModResolution plan;
    plan.ok = true;
    auto write_at = [](ModPatchTarget target, uint64_t address) {
        ModResolution::Write w;
        w.target = target;
        w.address = address;
        w.expected = {0};
        w.replace = {1};
        return w;
    };
    auto overlay_at = [](ModPatchTarget target, uint64_t offset, size_t length) {
        ModResolution::Overlay o;
        o.target = target;
        o.offset = offset;
        o.payload.assign(length, 0);
        return o;
    };
    plan.writes = {write_at(ModPatchTarget::main_exe, 0x80010000u), write_at(ModPatchTarget::disc_raw, 2352 * 2 + 5),
                   write_at(ModPatchTarget::disc_user, 2047), write_at(ModPatchTarget::disc_user, 2048)};
    plan.overlays = {overlay_at(ModPatchTarget::disc_raw, 2350, 2352 + 3), overlay_at(ModPatchTarget::disc_user, 0, 2048),
                     overlay_at(ModPatchTarget::disc_user, 100, 1)};
    ASSERT_TRUE(install_plan(plan, false, false, nullptr));
    using Index = RuntimeMods::SectorIndex;
    EXPECT_EQ(mods().raw_write_index, (Index{{2, {1}}}));
    EXPECT_EQ(mods().user_write_index, (Index{{0, {2}}, {1, {3}}}));
    EXPECT_EQ(mods().raw_overlay_index, (Index{{0, {0}}, {1, {0}}, {2, {0}}}));
    EXPECT_EQ(mods().user_overlay_index, (Index{{0, {1, 2}}}));
}

// A derived disc decoded by a decoder the test chooses; the image and patch
// are real, made with Debian's xdelta3 when it is installed.
class DerivedDisc : public Runtime {
protected:
    void SetUp() override {
        Runtime::SetUp();
        source_ = raw_image();
        target_bytes_ = image_bytes_;
        for (size_t i = 3000; i < 3100; ++i) target_bytes_[i] ^= 0x5A;
        target_ = write("target.bin", target_bytes_);
        ASSERT_TRUE(open());
        mods().disc_path = source_.string();
        plan_.ok = true;
        plan_.fingerprint = std::string(64, 'f');
        ModResolution::DerivedDisc disc;
        disc.patch = dir_.path() / "patch.vcdiff";
        disc.output_size = target_bytes_.size();
        disc.output_sha256 = sha_hex(target_bytes_);
        disc.package = "pkg";
        plan_.derived_discs = {disc};
    }

    fs::path cached() const { return root() / "cache" / (plan_.fingerprint + ".bin"); }
    void set_patch(const std::vector<uint8_t>& bytes) {
        write("patch.vcdiff", bytes);
        plan_.derived_discs[0].patch_sha256 = sha_hex(bytes);
    }
    // A stand-in decoder: a shell script with the given body.
    fs::path decoder(const std::string& rel, const std::string& body) {
        const fs::path p = write(rel, "#!/bin/sh\n" + body);
        chmod(p.c_str(), 0755);
        return p;
    }
    std::string install(std::string* out = nullptr) {
        std::string error;
        testing::internal::CaptureStdout();
        const bool ok = install_plan(plan_, false, false, &error);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return ok ? "" : error;
    }
    bool no_temp_files() const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root() / "cache", ec))
            if (e.path().filename().string().find(".tmp.") != std::string::npos) return false;
        return true;
    }

    fs::path source_, target_;
    std::vector<uint8_t> target_bytes_;
    ModResolution plan_;
};

TEST_F(DerivedDisc, DebiansDecoderBuildsTheDiscOnceAndTheCacheServesLaterCommits) {
    if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed";
    const fs::path patch = dir_.path() / "made.vcdiff";
    ASSERT_TRUE(kxtest::run_program("/usr/bin/xdelta3",
                                    {"-e", "-f", "-s", source_.string(), target_.string(), patch.string()}));
    set_patch(kxtest::read_bytes(patch));
    ScopedEnv env("KESTRIX_XDELTA3", "/usr/bin/xdelta3");

    std::string out;
    ASSERT_EQ(install(&out), "");
    EXPECT_EQ(out, "kestrix: building derived disc for pkg...\nkestrix: cached derived disc " + cached().string() + "\n");
    EXPECT_EQ(mods().derived_disc_path, cached().string());
    EXPECT_EQ(kxtest::read_bytes(cached()), target_bytes_);
    EXPECT_TRUE(no_temp_files());

    // Reused by size alone, even damaged; rebuilt when the size is wrong.
    std::vector<uint8_t> damaged = target_bytes_;
    damaged[0] ^= 1;
    kxtest::write_bytes(cached(), damaged);
    ASSERT_EQ(install(&out), "");
    EXPECT_EQ(out, "");
    EXPECT_EQ(kxtest::read_bytes(cached()), damaged);
    kxtest::write_bytes(cached(), {1, 2, 3});
    ASSERT_EQ(install(&out), "");
    EXPECT_NE(out.find("building derived disc"), std::string::npos);
    EXPECT_EQ(kxtest::read_bytes(cached()), target_bytes_);
}

TEST_F(DerivedDisc, EachWayTheBuildCanFailNamesItsCauseAndLeavesNoTemporaryFile) {
    set_patch({'V', 'C', 'D'});
    const std::string copy_target = "cp '" + target_.string() + "' \"$7\"\n";
    struct Case {
        const char* what;
        std::string body;  // script body; empty: no decoder file
        const char* env;   // KESTRIX_XDELTA3, null: unset
        std::string error;
    };
    const Case cases[] = {
        {"decoder missing", "", "/nonexistent",
         "this mod needs the trusted xdelta3 decoder, but it is missing: /nonexistent"},
        {"decoder fails", "exit 3\n", nullptr, "trusted xdelta3 decoder failed"},
        {"output of the wrong size", "printf abc > \"$7\"\n", nullptr, "pkg: derived disc has the wrong output size"},
        {"output with the wrong content", "head -c " + std::to_string(target_bytes_.size()) + " /dev/zero > \"$7\"\n",
         nullptr, "pkg: derived disc checksum failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path script = decoder("bin/decoder", c.body + (c.body.empty() ? "" : "exit $?\n"));
        ScopedEnv env("KESTRIX_XDELTA3", c.env ? c.env : script.c_str());
        EXPECT_EQ(install(), c.error);
        EXPECT_FALSE(fs::exists(cached()));
        EXPECT_TRUE(no_temp_files());
        EXPECT_TRUE(mods().derived_disc_path.empty());
    }

    ScopedEnv env("KESTRIX_XDELTA3", decoder("bin/decoder", copy_target).c_str());
    plan_.derived_discs[0].patch_sha256 = std::string(64, '0');
    EXPECT_EQ(install(), "pkg: derived-disc patch checksum failed");
}

TEST_F(DerivedDisc, AnEmptyDecoderSettingUsesTheDecoderBesideTheModsFolderWithItsArgumentList) {
    set_patch({'V', 'C', 'D'});
    const fs::path args = dir_.path() / "args.txt";
    decoder("xdelta3", "printf '%s\\n' \"$@\" > '" + args.string() + "'\ncp '" + target_.string() +
                           "' \"$7\"\n");
    ScopedEnv env("KESTRIX_XDELTA3", "");
    ASSERT_EQ(install(), "");
    const std::string temp = (root() / "cache" / (plan_.fingerprint + ".tmp." + std::to_string(getpid()))).string();
    EXPECT_EQ(read_text(args), "-f\n-n\n-d\n-s\n" + source_.string() + "\n" + plan_.derived_discs[0].patch.string() +
                                   "\n" + temp + "\n");
    EXPECT_EQ(kxtest::read_bytes(cached()), target_bytes_);
    EXPECT_TRUE(no_temp_files());
}

TEST_F(Runtime, TheSessionFingerprintMustMatchWhatThisMachineResolves) {
    ASSERT_TRUE(open());
    const std::string host = "0123456789abcdef" + std::string(48, '1');
    mod_runtime_set_session_plan_fp(host);
    const std::string local = mod_runtime_plan_fingerprint_portable(raw_image().string(), nullptr);
    ASSERT_EQ(local.size(), 64u);
    std::string error;
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host (host 0123456789abcdef, here " +
                         local.substr(0, 16) + ")");

    mod_runtime_set_session_plan_fp(local);
    EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));

    // Without a local plan there is nothing to show beside the host's.
    std::string ignored;
    mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    write("gone/mods/state.toml", "format_version = [\n");
    ASSERT_FALSE(mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored));
    mod_runtime_set_session_plan_fp(host);
    EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
    EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
    fs::remove(dir_.path() / "gone" / "mods" / "state.toml");
}

TEST(ModNetplayResources, OnlyLoadedResourcesWithADigestAreVerified) {
    auto resource = [](const char* id, bool loaded, size_t digest_length) {
        ModResolution::Resource r;
        r.package = "pkg";
        r.feature = "feat";
        r.id = id;
        if (loaded) r.bytes = std::make_shared<const std::vector<uint8_t>>(4, uint8_t(1));
        r.sha256 = std::string(digest_length, 'a');
        return r;
    };
    struct Case {
        const char* what;
        std::vector<ModResolution::Resource> resources;
        std::string error;
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"verified", {resource("a", true, 64)}, ""},
        {"not loaded after a verified one", {resource("a", true, 64), resource("b", false, 64)},
         "pkg/feat: netplay requires a verified size and SHA-256 for resource b"},
        {"short digest", {resource("c", true, 63)},
         "pkg/feat: netplay requires a verified size and SHA-256 for resource c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_EQ(netplay_resources_verified(c.resources, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

int provider(int*) { return 0; }

TEST_F(Runtime, ADiscRequestProviderIsKeptOnlyFromAPluginActivation) {
    ASSERT_TRUE(open());
    commit_previous();
    const ModResolution::Plugin plugin{"p.disc", "pkg", "feat"};
    struct Case {
        const char* what;
        bool activating;
        bool own_view;
        bool netplay;
        bool current;
        bool kept;
    };
    const Case cases[] = {
        {"activation", true, false, false, true, true},
        {"outside activation", false, false, false, true, false},
        {"own-view plan", true, true, false, true, false},
        {"netplay match", true, false, true, true, false},
        {"no current plugin", true, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_mod_set_disc_request_provider(nullptr);
        mods().activating_plugins = c.activating;
        mods().own_view_plan = c.own_view;
        mods().current_plugin = c.current ? &plugin : nullptr;
        netplay_test_set_active(c.netplay);
        psx_mod_set_disc_request_provider(provider);
        netplay_test_set_active(0);
        EXPECT_EQ(mod_runtime_disc_request_provider() != nullptr, c.kept);
        // Null always clears, whoever calls.
        psx_mod_set_disc_request_provider(nullptr);
        EXPECT_EQ(mod_runtime_disc_request_provider(), nullptr);
    }
    mods().activating_plugins = false;
    mods().own_view_plan = false;
    mods().current_plugin = nullptr;
}

}  // namespace
