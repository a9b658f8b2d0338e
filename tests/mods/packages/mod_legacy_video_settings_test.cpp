// The legacy video settings migration over fixture packages with the
// built-in packages' ids: value mapping, which features switch, runs that
// change nothing, and failures that put the selections back.
#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "support/config_fixtures.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

ModOption choice(const std::string& feature, const std::string& id, std::vector<std::string> values) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.type = ModOptionType::choice;
    for (const std::string& v : values) o.choices.push_back({v, v});
    o.default_value = values.front();
    return o;
}

ModOption integer(const std::string& feature, const std::string& id, int64_t min, int64_t max) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.type = ModOptionType::integer;
    o.min = min;
    o.max = max;
    o.default_value = std::to_string(min);
    return o;
}

ModOption boolean(const std::string& feature, const std::string& id) {
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.default_value = "false";
    return o;
}

ModPackage built_in(const std::string& id, const std::string& feature_id, std::vector<ModOption> options) {
    ModPackage p;
    p.id = id;
    p.version = "1.0.0";
    ModFeature f;
    f.id = feature_id;
    p.features = {f};
    p.options = std::move(options);
    return p;
}

struct Migrating {
    kxtest::TempDir dir;
    fs::path saved_user_dir = ModPackageManager::user_state_dir();
    ModPackageManager m{dir.path() / "mods"};
    std::string error;

    Migrating(bool with_pgxp = true) {
        ModPackageManager::set_user_state_dir({});
        const char* onoff[] = {"on", "off"};
        std::vector<ModPackage> packages = {
            built_in("psx.enhancement.image-filtering", "image-filtering",
                     {choice("image-filtering", "texture_filtering", {"nearest", "bilinear"}),
                      choice("image-filtering", "fmv_filtering", {"nearest", "bilinear"}),
                      choice("image-filtering", "dithering", {"off", "native", "fine"}),
                      choice("image-filtering", "smoothing", {"sharp", "smooth"})}),
            built_in("psx.enhancement.crt-filter", "crt-filter",
                     {choice("crt-filter", "screen_model", {"none", "trinitron"}),
                      choice("crt-filter", "scanlines", {onoff[0], onoff[1]}),
                      integer("crt-filter", "scanline_strength", 1, 100)}),
            built_in("psx.enhancement.internal-resolution", "internal-resolution",
                     {choice("internal-resolution", "resolution", {"1", "2x", "3"}),
                      integer("internal-resolution", "minimum", 1, 8),
                      integer("internal-resolution", "supersample", 0, 4000),
                      choice("internal-resolution", "dynamic_resolution", {"on", "off"})}),
            built_in("psx.feature.rewind", "rewind",
                     {integer("rewind", "buffer", 1, 600), integer("rewind", "interval", 1, 60)}),
            built_in("psx.enhancement.enhanced-audio", "enhanced-audio", {}),
        };
        if (with_pgxp)
            packages.push_back(built_in("psx.enhancement.pgxp", "pgxp",
                                        {boolean("pgxp", "geometry"), boolean("pgxp", "perspective")}));
        for (ModPackage& p : packages) m.catalog[p.id][p.version] = std::move(p);
    }
    ~Migrating() { ModPackageManager::set_user_state_dir(saved_user_dir); }

    fs::path settings(const std::string& text) const { return dir.write("settings.toml", text); }
    bool run(const std::string& text) {
        error.clear();
        return migrate_legacy_video_settings(m, settings(text), &error);
    }
    std::string value(const std::string& package, const std::string& feature, const std::string& option) const {
        const ModFeatureSelection& f = m.selections.at(package).features.at(feature);
        auto it = f.values.find(option);
        return it == f.values.end() ? "<none>" : it->second;
    }
    bool touched(const std::string& package) const { return m.selections.count(package) > 0; }
};

const char* kCrt = "psx.enhancement.crt-filter";
const char* kRes = "psx.enhancement.internal-resolution";

TEST(ModLegacyVideoSettings, ValueMapping) {
    struct Case {
        std::string video;
        const char* package;
        const char* feature;
        const char* option;
        std::string expected;  // "<none>": read but not kept; "<skip>": package not applied
    } cases[] = {
        {"scanline_strength = 0.35", kCrt, "crt-filter", "scanline_strength", "35"},
        {"scanline_strength = 0.004", kCrt, "crt-filter", "scanline_strength", "1"},
        {"scanline_strength = 0\nscanlines = true", kCrt, "crt-filter", "scanline_strength", "1"},
        {"scanline_strength = 0\nscanlines = true", kCrt, "crt-filter", "scanlines", "off"},
        {"scanline_strength = 0.5\nscanlines = true", kCrt, "crt-filter", "scanlines", "on"},
        {"scanline_strength = \" 0.25xyz\"", kCrt, "crt-filter", "scanline_strength", "25"},
        {"scanline_strength = 1.5", kCrt, "crt-filter", "scanline_strength", "<skip>"},
        {"scanline_strength = -0.1", kCrt, "crt-filter", "scanline_strength", "<skip>"},
        {"supersampling = 2", kRes, "internal-resolution", "resolution", "2x"},
        {"supersampling = 2\ninternal_resolution = 3", kRes, "internal-resolution", "resolution", "3"},
        {"dynamic_resolution = false", kRes, "internal-resolution", "dynamic_resolution", "off"},
        {"dithering = \"scaled\"", "psx.enhancement.image-filtering", "image-filtering", "dithering", "native"},
        {"dithering = \"fine\"", "psx.enhancement.image-filtering", "image-filtering", "dithering", "fine"},
        {"dithering = \"weird\"", "psx.enhancement.image-filtering", "image-filtering", "dithering", "<skip>"},
        {"antialiasing = true", "psx.enhancement.image-filtering", "image-filtering", "smoothing", "smooth"},
        {"perspective_texturing = true", "psx.enhancement.pgxp", "pgxp", "geometry", "false"},
        {"perspective_texturing = true", "psx.enhancement.pgxp", "pgxp", "perspective", "true"},
        {"rewind_depth = 120", "psx.feature.rewind", "rewind", "buffer", "120"},
    };
    for (const Case& c : cases) {
        Migrating s;
        ASSERT_TRUE(s.run("[video]\n" + c.video + "\n")) << c.video << ": " << s.error;
        if (c.expected == "<skip>") {
            EXPECT_FALSE(s.touched(c.package)) << c.video;
            continue;
        }
        ASSERT_TRUE(s.touched(c.package)) << c.video;
        EXPECT_EQ(s.value(c.package, c.feature, c.option), c.expected) << c.video;
        EXPECT_TRUE(s.m.feature_enabled(c.package, c.feature)) << c.video;
    }
}

TEST(ModLegacyVideoSettings, SwitchesRerunsAndUserChoices) {
    Migrating s;
    const std::string text =
        "[video]\nrewind = false\ngeometry_correction = false\ncrt_filter = \"trinitron\"\n"
        "texture_filtering = \"bilinear\"\n[audio]\nspu_hq = true\n";
    // The user already chose for image filtering: that choice stays.
    ASSERT_TRUE(s.m.set_feature_enabled("psx.enhancement.image-filtering", "image-filtering", false));
    ASSERT_TRUE(s.run(text)) << s.error;
    EXPECT_FALSE(s.m.feature_enabled("psx.feature.rewind", "rewind"));
    EXPECT_TRUE(s.m.selections.at("psx.feature.rewind").features.at("rewind").enabled_explicit);
    EXPECT_FALSE(s.m.feature_enabled("psx.enhancement.pgxp", "pgxp"));
    EXPECT_TRUE(s.m.feature_enabled("psx.enhancement.enhanced-audio", "enhanced-audio"));
    EXPECT_TRUE(s.m.feature_enabled(kCrt, "crt-filter"));
    EXPECT_FALSE(s.m.feature_enabled("psx.enhancement.image-filtering", "image-filtering"));
    EXPECT_EQ(s.value("psx.enhancement.image-filtering", "image-filtering", "texture_filtering"), "<none>");
    EXPECT_TRUE(fs::exists(s.dir.path() / "mods/state.toml"));

    std::string settings_before, settings_after;
    ASSERT_TRUE(read_file(s.dir.path() / "settings.toml", settings_before, nullptr));
    const auto after_first = s.m.selections;
    fs::remove(s.dir.path() / "mods/state.toml");
    ASSERT_TRUE(migrate_legacy_video_settings(s.m, s.dir.path() / "settings.toml", &s.error)) << s.error;
    EXPECT_EQ(s.m.selections, after_first);
    EXPECT_FALSE(fs::exists(s.dir.path() / "mods/state.toml"));  // nothing changed, nothing saved
    ASSERT_TRUE(read_file(s.dir.path() / "settings.toml", settings_after, nullptr));
    EXPECT_EQ(settings_after, settings_before);
}

TEST(ModLegacyVideoSettings, NothingToDoAndFailures) {
    {
        Migrating s(false);  // PGXP not installed: skipped silently
        EXPECT_TRUE(s.run("[video]\nperspective_texturing = true\n")) << s.error;
        EXPECT_TRUE(s.run("[other]\nx = 1\n")) << s.error;
        EXPECT_TRUE(migrate_legacy_video_settings(s.m, s.dir.path() / "absent.toml", &s.error));
        EXPECT_TRUE(migrate_legacy_video_settings(s.m, s.dir.path(), &s.error));
        EXPECT_TRUE(s.m.selections.empty());
        EXPECT_FALSE(fs::exists(s.dir.path() / "mods/state.toml"));
    }
    struct Case {
        std::string text;
        std::string prefix;
    } cases[] = {
        {"[video]\nrewind_depth = 120\ntexture_filtering = \"bilinear\"\nbroken = \n",
         "legacy video settings: TOML syntax error"},
        {"[video]\ntexture_filtering = \"bilinear\"\nscanline_strength = \"strong\"\n", "legacy video settings: "},
    };
    for (const Case& c : cases) {
        Migrating s;
        ASSERT_TRUE(s.m.set_feature_enabled("psx.feature.rewind", "rewind", false));
        const auto before = s.m.selections;
        EXPECT_FALSE(s.run(c.text)) << c.text;
        EXPECT_EQ(s.error.rfind(c.prefix, 0), 0u) << s.error;
        EXPECT_EQ(s.m.selections, before) << c.text;
    }
    // A failed save puts the selections back.
    Migrating s;
    ModPackageManager::set_user_state_dir(s.dir.write("blocker", "x"));
    EXPECT_FALSE(s.run("[video]\nrewind = false\n"));
    EXPECT_FALSE(s.error.empty());
    EXPECT_TRUE(s.m.selections.empty());
}

}  // namespace
