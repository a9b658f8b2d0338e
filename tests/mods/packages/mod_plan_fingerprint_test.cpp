// The plan text and its fingerprint. Peers compare fingerprints, so the texts
// are golden files and the digests golden values: any change of form breaks
// netplay between builds and must show up here.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/packages/mod_plan.h"
#include "mods/packages/plan_fixtures.h"

namespace {

using namespace KestrixV4;
using namespace kxtest::plan_fixtures;

// SHA-256 of "disc".
const std::string kDiscDigest = "6bf99799d0ef91be6c25a22943f74caaf655814b216ee8cb52ef61223d4f2d06";

std::string golden(const char* name) {
    std::string text;
    std::string error;
    EXPECT_TRUE(read_file(std::filesystem::path(KX_FIXTURE_DIR) / "mods" / name, text, &error)) << error;
    return text;
}

TEST(ModPlanFingerprint, NothingSelected) {
    ModPackageManager manager("/nonexistent-mods-root");
    const ModResolution plan = manager.resolve(kGame, kExe, kDiscDigest, false);
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_EQ(plan_text(plan, kDiscDigest), "source_disc=" + kDiscDigest + "\n");
    EXPECT_EQ(plan.fingerprint, "fac02170b67edcac4291ae91757fc33711c6b58a0d19c3f6884b4dd56e92062f");
}

// One enabled legacy package with a stored option and one plain write.
TEST(ModPlanFingerprint, LegacyExampleThroughTheResolver) {
    Catalog c;
    ModPackage p = legacy("speedup", "1.2.0");
    p.options = {integer_option("legacy", "speed", "1", 1, 4)};
    p.patches = {literal_patch("legacy", 0x80010000u, {0x24}, {0x25})};
    c.add(p);
    c.select("speedup").enabled = true;
    c.select("speedup").values["speed"] = "2";
    const ModResolution plan = c.manager.resolve(kGame, kExe, kDiscDigest, false);
    ASSERT_TRUE(plan.ok) << plan.errors[0];
    EXPECT_EQ(plan_text(plan, kDiscDigest), golden("plan_text_example.txt"));
    EXPECT_EQ(plan.fingerprint, "570d0329f09276581f6d8fe5a64188ea7ecb326c52256a3db6bb2da0c185bce3");
}

// Every kind of line, a switched-off feature with a stored value, and what
// host-only features, plugins and resources leave out.
TEST(ModPlanFingerprint, EveryKindOfLine) {
    ModPackage alpha = package("alpha", "2.0.0");
    alpha.features = {feature("main"), feature("off", false), feature("secret")};
    alpha.features[2].host_only = true;
    alpha.options = {integer_option("main", "level", "1"), integer_option("off", "depth", "0"),
                     integer_option("secret", "key", "5")};
    ModOption mode;
    mode.feature = "main";
    mode.id = "mode";
    mode.type = ModOptionType::choice;
    mode.default_value = "fast";
    alpha.options.insert(alpha.options.begin() + 1, mode);
    ModPackage host = package("hostpkg");
    host.features[0].host_only = true;

    ModResolution plan;
    plan.packages = {std::make_shared<const ModPackage>(alpha), std::make_shared<const ModPackage>(host)};
    ModSelection& s = plan.selections["alpha"];
    s.features["main"] = {true, true, {{"level", "3"}}, {}};
    s.features["off"] = {false, true, {{"depth", "7"}}, {}};

    ModResolution::Write sparse{ModPatchTarget::main_exe, 0x80020000u, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
                                {}, {{0, {0xaa}}, {4, {0xbb, 0xcc}}}, "alpha", "main"};
    plan.writes = {sparse, {ModPatchTarget::disc_user, 0, {0x00}, {0xff}, {}, "alpha", "main"}};
    plan.overlays = {{ModPatchTarget::disc_raw, 0x930, {1}, fingerprint_text("overlay"), "", "alpha", "main"}};
    plan.derived_discs = {
        {"vcdiff", "/anywhere/delta.vcdiff", fingerprint_text("patch"), 1234, fingerprint_text("output"), "alpha"}};
    plan.plugins = {{"alpha.view", "alpha", "main", true, false, false, false},
                    {"alpha.host", "alpha", "main", false, false, false, true}};
    auto media = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    plan.resources = {{"alpha", "main", "media", "/home/someone/copy.bin", "file", fingerprint_text("media"), media},
                      {"alpha", "main", "pack", "/tmp/some dir/pack", "folder", "", nullptr},
                      {"alpha", "secret", "keys", "/tmp/keys", "file", "", nullptr},
                      {"hostpkg", "main", "hostfile", "/tmp/h", "file", "", nullptr}};

    EXPECT_EQ(plan_text(plan, kDiscDigest), golden("plan_text_full.txt"));
    EXPECT_EQ(fingerprint_text(plan_text(plan, kDiscDigest)),
              "581d585f0ea50116b6ea3b6cc174cb06b5dfd2e065352818b8c653147ff986b1");

    // Verified media is named by its content, wherever the user keeps it.
    plan.resources[0].path = "/elsewhere/other-copy.bin";
    EXPECT_EQ(plan_text(plan, kDiscDigest), golden("plan_text_full.txt"));
}

}  // namespace
