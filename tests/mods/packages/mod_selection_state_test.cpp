// The user's selections: state.toml written and read back, its faults, the
// selected-version rule and the lookups built on it.
#include <gtest/gtest.h>

#include <random>

#include "mods/packages/manifest_cases.h"

namespace selection_state {

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

// A manager whose state folder is its own root, whatever start-up set.
struct State {
    kxtest::TempDir dir;
    fs::path saved_user_dir = ModPackageManager::user_state_dir();
    ModPackageManager manager{dir.path() / "mods"};
    std::string error;

    State() { ModPackageManager::set_user_state_dir({}); }
    ~State() { ModPackageManager::set_user_state_dir(saved_user_dir); }

    fs::path state_path() const { return dir.path() / "mods/state.toml"; }
    void put_state(const std::string& text) const { dir.write("mods/state.toml", text); }
    std::string read_state() const {
        std::string text;
        EXPECT_TRUE(read_file(state_path(), text, nullptr));
        return text;
    }
    bool save() {
        error.clear();
        return manager.save_state(&error);
    }
    bool load() {
        error.clear();
        return manager.load_state(&error);
    }
};

ModPackage package(const std::string& id, const std::string& version, std::vector<ModFeature> features) {
    ModPackage p;
    p.id = id;
    p.version = version;
    p.features = std::move(features);
    return p;
}

ModFeature feature(const std::string& id, bool default_enabled = false, bool quick = false, bool legacy = false) {
    ModFeature f;
    f.id = id;
    f.default_enabled = default_enabled;
    f.quick = quick;
    f.legacy = legacy;
    return f;
}

TEST(ModSelectionState, EmptyStateIsOneLine) {
    State s;
    ASSERT_TRUE(s.save()) << s.error;
    EXPECT_EQ(s.read_state(), "format_version = 2\n");
    for (const auto& e : fs::directory_iterator(s.dir.path() / "mods"))
        EXPECT_EQ(e.path().filename(), "state.toml") << "a temporary file is left";
}

TEST(ModSelectionState, GoldenFile) {
    State s;
    ModPackageManager& m = s.manager;
    m.catalog["old"]["1.0.0"] = package("old", "1.0.0", {feature("legacy", true, false, true)});
    m.catalog["new"]["2.0.0"] = package("new", "2.0.0", {feature("fx", true), feature("hud")});
    m.quick_mods["new/fx"] = true;
    m.quick_mods["new/hud"] = false;
    m.sources["disc.main"] = "/games/a \"b\"\\c.bin";
    m.selections["old"].enabled = true;
    m.selections["old"].values = {{"speed", "2"}, {"mode.x", "on"}};
    m.selections["new"].enabled = true;               // feature-style: not written
    m.selections["new"].values = {{"ignored", "1"}};  // likewise
    m.selections["new"].features["fx"].values = {{"level", "3"}};  // follows default_enabled true
    m.selections["new"].features["hud"] = {true, true, {}, {{"font", "/f/a.ttf"}, {"tex.pack", "/t"}}};
    m.selections["gone"].version = "9.9.9";
    m.selections["gone"].enabled = true;
    m.selections["gone"].features["x"] = {false, false, {}, {}};
    ASSERT_TRUE(s.save()) << s.error;
    // A difference keeps what was written beside the golden as .got.
    const fs::path golden = fs::path(KX_FIXTURE_DIR) / "mods/state_golden.toml";
    std::string want;
    ASSERT_TRUE(read_file(golden, want, nullptr));
    const std::string got = s.read_state();
    EXPECT_EQ(got, want);
    if (got != want) s.dir.write(golden.string() + ".got", got);

    // Reading it back: the followed default has become an explicit choice.
    ModPackageManager before = m;
    ASSERT_TRUE(s.load()) << s.error;
    EXPECT_EQ(m.quick_mods, before.quick_mods);
    EXPECT_EQ(m.sources, before.sources);
    EXPECT_EQ(m.selections.at("old"), before.selections.at("old"));
    EXPECT_EQ(m.selections.at("new").values.size(), 0u);
    const ModFeatureSelection& fx = m.selections.at("new").features.at("fx");
    EXPECT_TRUE(fx.enabled);
    EXPECT_TRUE(fx.enabled_explicit);
    EXPECT_EQ(m.selections.at("new").features.at("hud"), before.selections.at("new").features.at("hud"));
    EXPECT_EQ(m.selections.at("gone").version, "9.9.9");
    EXPECT_FALSE(m.selections.at("gone").enabled);
}

TEST(ModSelectionState, WriteFailures) {
    {
        State s;
        s.dir.write("mods", "a file where the folder belongs");
        EXPECT_FALSE(s.save());
        EXPECT_TRUE(s.error.starts_with("cannot create mods directory: ")) << s.error;
        EXPECT_GT(s.error.size(), std::string("cannot create mods directory: ").size());
    }
    {
        // The old file stays when the new one cannot take its place.
        State s;
        s.dir.write("mods/state.toml/keep", "x");
        EXPECT_FALSE(s.save());
        EXPECT_TRUE(s.error.starts_with("cannot publish state: ")) << s.error;
        EXPECT_TRUE(fs::exists(s.dir.path() / "mods/state.toml/keep"));
    }
}

TEST(ModSelectionState, ReadFailures) {
    struct Case {
        const char* what;
        const char* text;
        const char* fault;  // "" for the TOML reader's own message
    };
    const Case cases[] = {
        {"not toml", "format_version = = 2\n", ""},
        {"no format_version", "[quick_mods]\n", ""},
        {"format_version text", "format_version = \"2\"\n", ""},
        {"format_version 3", "format_version = 3\n", "unsupported state format_version"},
        {"format_version 0", "format_version = 0\n", "unsupported state format_version"},
        {"source key", "format_version = 2\n[sources]\n\"Disc\" = \"/a\"\n", "invalid shared source binding"},
        {"source value", "format_version = 2\n[sources]\ndisc = 1\n", "invalid shared source binding"},
        {"package id", "format_version = 2\n[[package]]\nid = \".a\"\n", "invalid state package id"},
        {"package id missing", "format_version = 2\n[[package]]\nversion = \"1\"\n", ""},
        {"package float", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { x = 1.5 }\n",
         "state option values must be scalar"},
        {"package array", "format_version = 2\n[[package]]\nid = \"a\"\nvalues = { x = [1] }\n",
         "state option values must be scalar"},
        {"feature package id", "format_version = 2\n[[feature]]\npackage_id = \"A\"\nid = \"f\"\nenabled = true\n",
         "invalid state feature identity"},
        {"feature id", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f.\"\nenabled = true\n",
         "invalid state feature identity"},
        {"feature enabled missing", "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", ""},
        {"feature float",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = { x = 0.5 }\n",
         "state feature option values must be scalar"},
        {"resource id",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { R = \"/x\" }\n",
         "invalid state feature resource id"},
        {"resource path",
         "format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = { r = 1 }\n",
         "state feature resource paths must be strings"},
    };
    const std::vector<std::string> own = [&] {
        std::vector<std::string> v;
        for (const Case& c : cases)
            if (*c.fault) v.push_back(c.fault);
        return v;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        State s;
        s.put_state(c.text);
        ASSERT_FALSE(s.load());
        const std::string prefix = s.state_path().string() + ": ";
        ASSERT_TRUE(s.error.starts_with(prefix)) << s.error;
        const std::string reason = s.error.substr(prefix.size());
        if (*c.fault) {
            EXPECT_EQ(reason, c.fault);
        } else {
            EXPECT_FALSE(reason.empty());
            for (const std::string& o : own) EXPECT_NE(reason, o);
        }
    }
}

TEST(ModSelectionState, ReadingRules) {
    State s;
    s.manager.selections["stale"] = {};
    EXPECT_TRUE(s.load()) << s.error;  // no file: empty state
    EXPECT_TRUE(s.manager.selections.empty());

    s.put_state(R"(format_version = 1
[quick_mods]
"a/f" = 1
"a/g" = true
[[package]]
id = "a"
enabled = 1
version = 3
values = { n = 2, s = "2", b = false }
[[package]]
id = "b"
enabled = "yes"
[[package]]
id = "b"
enabled = true
version = "1.0.0"
[[feature]]
package_id = "a"
id = "f"
enabled = true
)");
    ASSERT_TRUE(s.load()) << s.error;
    EXPECT_EQ(s.manager.quick_mods, (std::map<std::string, bool>{{"a/g", true}}));
    const ModSelection& a = s.manager.selections.at("a");
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.version, "");
    EXPECT_EQ(a.values, (std::map<std::string, std::string>{{"b", "false"}, {"n", "2"}, {"s", "2"}}));
    EXPECT_TRUE(a.features.empty());  // version 1 has no [[feature]]
    EXPECT_TRUE(s.manager.selections.at("b").enabled);
    EXPECT_EQ(s.manager.selections.at("b").version, "1.0.0");

    s.put_state("format_version = 2\n[[feature]]\npackage_id = \"c\"\nid = \"f\"\nenabled = false\n");
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.manager.selections.size(), 1u);
    const ModSelection& c = s.manager.selections.at("c");
    EXPECT_FALSE(c.enabled);
    EXPECT_TRUE(c.version.empty());
    EXPECT_TRUE(c.features.at("f").enabled_explicit);
    EXPECT_FALSE(c.features.at("f").enabled);
}

// A byte that is not UTF-8 (a Latin-1 path) costs its own line, which is
// reported; every other entry loads.
TEST(ModSelectionState, ALineThatIsNotUtf8CostsOnlyThatLine) {
    State s;
    s.put_state("format_version = 2\n[sources]\ndisc = \"/games/caf\xE9.bin\"\nmusic = \"/m\"\n"
                "[[package]]\nid = \"a\"\nenabled = true\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(s.load()) << s.error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kestrix: mods: " + s.state_path().string() +
                       " line 3 is not valid UTF-8; that line is skipped\n");
    EXPECT_EQ(s.manager.sources, (std::map<std::string, fs::path>{{"music", "/m"}}));
    EXPECT_TRUE(s.manager.selections.at("a").enabled);
}

TEST(ModSelectionState, UndeterminableFileIsAReadFailure) {
    State s;
    s.dir.mkdir("mods");
    // A link to itself can be neither found nor ruled out.
    fs::create_symlink("state.toml", s.state_path());
    EXPECT_FALSE(s.load());
    std::error_code ec;
    (void)fs::exists(s.state_path(), ec);
    EXPECT_EQ(s.error, s.state_path().string() + ": " + ec.message());
}

// Everything save_state writes reads back as it was.
TEST(ModSelectionState, RoundTripProperty) {
    const std::string alphabet = std::string("ab.\"\\\n\r\t\x01\x7f") + "z_-";
    std::mt19937 rng(96);
    auto text = [&](size_t max) {
        std::string t;
        for (size_t n = 1 + rng() % max; n > 0; --n) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    auto id = [&] {
        const std::string chars = "ab.-_9";
        std::string t = "a";
        for (size_t n = rng() % 6; n > 0; --n) t += chars[rng() % chars.size()];
        return t + "z";
    };
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        State s;
        ModPackageManager& m = s.manager;
        for (int i = 0; i < 3; ++i) {
            m.quick_mods[text(6) + "/" + text(4)] = rng() % 2;
            m.sources[id()] = text(8);
            ModSelection& sel = m.selections[id()];
            sel.version = text(5);
            ModFeatureSelection& f = sel.features[id()];
            f.enabled = rng() % 2;
            f.enabled_explicit = true;
            f.values[text(5)] = text(8);
            f.resources[id()] = text(8);
        }
        ASSERT_TRUE(s.save()) << s.error;
        ModPackageManager saved = m;
        ASSERT_TRUE(s.load()) << s.error << "\n" << s.read_state();
        EXPECT_EQ(m.quick_mods, saved.quick_mods);
        EXPECT_EQ(m.sources, saved.sources);
        EXPECT_EQ(m.selections, saved.selections) << s.read_state();
    }
}

TEST(ModSelectionState, SelectedVersionAndLookups) {
    kxtest::TempDir dir;
    ModPackageManager m(dir.path());
    m.catalog["p"]["1.10.0"] = package("p", "1.10.0", {feature("f", false, true)});
    m.catalog["p"]["1.9.0"] = package("p", "1.9.0", {feature("g")});
    m.catalog["empty"];

    EXPECT_EQ(find_selected(m.catalog, "p", {})->version, "1.10.0");
    ModSelection named;
    named.version = "1.9.0";
    EXPECT_EQ(find_selected(m.catalog, "p", named)->version, "1.9.0");
    named.version = "2.0.0";
    EXPECT_EQ(find_selected(m.catalog, "p", named), nullptr);
    EXPECT_EQ(find_selected(m.catalog, "empty", {}), nullptr);
    EXPECT_EQ(find_selected(m.catalog, "absent", {}), nullptr);

    EXPECT_EQ(m.selected_package("p")->version, "1.10.0");
    EXPECT_TRUE(m.selected_feature("p", "f"));
    EXPECT_FALSE(m.selected_feature("p", "g"));
    EXPECT_TRUE(m.quick_visible("p", "f"));  // the manifest's quick flag
    EXPECT_FALSE(m.quick_visible("p", "g"));
    m.quick_mods["p/f"] = false;
    m.quick_mods["p/g"] = true;
    EXPECT_FALSE(m.quick_visible("p", "f"));
    EXPECT_TRUE(m.quick_visible("p", "g"));  // the entry wins even without a feature
    m.selections["p"].version = "1.9.0";
    EXPECT_TRUE(m.selected_feature("p", "g"));
    EXPECT_FALSE(m.selected_feature("p", "f"));
    EXPECT_FALSE(m.quick_visible("absent", "f"));
}

}  // namespace

}  // namespace selection_state
