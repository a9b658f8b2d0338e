// manifest.toml: the first fault of a manifest, and what a good one reads into.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "manifest_cases.h"

namespace {

using namespace kxtest::manifest_cases;

std::string id_of_length(size_t n) { return std::string(n, 'a'); }

TEST(ModManifest, PackageLevelFirstFault) {
    run_cases({
        {"good", manifest(""), ""},
        {"format 0", manifest("format_version = 0"), "unsupported format_version"},
        {"format 14", manifest("format_version = 14"), "unsupported format_version"},
        {"format beyond 32 bits", manifest("format_version = 4294967297"), "unsupported format_version"},
        {"format 1", manifest("format_version = 1"), ""},
        {"id with inner punctuation", manifest("id = \"a.b-c_d9\""), ""},
        {"id capital", manifest("id = \"Demo\""), "invalid package id"},
        {"id leading dot", manifest("id = \".demo\""), "invalid package id"},
        {"id trailing dot", manifest("id = \"demo.\""), "invalid package id"},
        {"id empty", manifest("id = \"\""), "invalid package id"},
        {"id 96", manifest("id = \"" + id_of_length(96) + "\""), ""},
        {"id 97", manifest("id = \"" + id_of_length(97) + "\""), "invalid package id"},
        {"id blank", manifest("id = \"de mo\""), "invalid package id"},
        {"version", manifest("version = \"1.2\""), "invalid semantic version"},
        {"version trailing dot", manifest("version = \"1.2.3.\""), "invalid semantic version"},
        {"name empty", manifest("name = \"\""), "package name is empty"},
        {"resolver empty", manifest("resolver = \"\""), "resolver must be declarative or builtin:<id>"},
        {"resolver other", manifest("resolver = \"Declarative\""), "resolver must be declarative or builtin:<id>"},
        {"resolver builtin", manifest("resolver = \"builtin:\""), ""},
        {"save compatibility", manifest("save_compatibility = \"private\""),
         "save_compatibility must be shared or isolated"},
        {"save isolated", manifest("save_compatibility = \"isolated\""), ""},
        {"source https only", manifest("source_url = \"https://\""), ""},
        {"source http", manifest("source_url = \"http://example.org\""), ""},
        {"source capitals", manifest("source_url = \"HTTPS://example.org\""), "source URL must use http or https"},
        {"source ftp", manifest("source_url = \"ftp://example.org\""), "source URL must use http or https"},
        {"channel capital", manifest("channel = \"Stable\""), "channel must be stable, experimental or developer"},
        {"channel developer", manifest("channel = \"developer\""), ""},
        {"author link", manifest("", "[[author_link]]\nname = \"Site\"\nurl = \"https://x\"\n"), ""},
        {"author link empty name", manifest("", "[[author_link]]\nname = \"\"\nurl = \"https://x\"\n"),
         "empty or duplicate author link name"},
        {"author link twice",
         manifest("", "[[author_link]]\nname = \"Site\"\nurl = \"https://x\"\n"
                      "[[author_link]]\nname = \"Site\"\nurl = \"https://y\"\n"),
         "empty or duplicate author link name"},
        {"author link scheme", manifest("", "[[author_link]]\nname = \"Mail\"\nurl = \"mailto:a@b\"\n"),
         "author link URL must use http or https"},
        // Links are read before the channel, the channel before the version check.
        {"link before channel",
         manifest("channel = \"nightly\"\nformat_version = 0", "[[author_link]]\nname = \"\"\nurl = \"https://x\"\n"),
         "empty or duplicate author link name"},
        {"channel before checks", manifest("channel = \"nightly\"\nformat_version = 0"),
         "channel must be stable, experimental or developer"},
        {"prepare integer", manifest("prepare = 5"), ""},
        {"prepare capital at 13", manifest("prepare = \"Tool\""),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare at 8", manifest("format_version = 8\nprepare = \"tool\""),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare at 9", manifest("format_version = 9\nprepare = \"tool\""), ""},
        {"prepare empty at 1", manifest("format_version = 1\nprepare = \"\""), ""},
        {"no target", manifest("", "", false), "package has no [[target]] entries"},
        {"empty target list", manifest("target = []", "", false), "package has no [[target]] entries"},
        {"no target, bad id", manifest("id = \"X\"", "", false), "invalid package id"},
        {"no target, bad resolver", manifest("resolver = \"x\"", "", false),
         "resolver must be declarative or builtin:<id>"},
        {"no target, bad prepare", manifest("prepare = \"X\"", "", false),
         "media preparation requires format_version 9 and a valid provider id"},
        {"target empty game", manifest("", "[[target]]\ngame_id = \"\"\n", false), "target game_id is empty"},
        {"dependency", manifest("", "[[dependency]]\nid = \"base\"\n"), ""},
        {"dependency id", manifest("", "[[dependency]]\nid = \"Base\"\n"), "invalid dependency id"},
        {"conflicts", manifest("conflicts = [\"other\", \"Other\"]"), "invalid conflict id"},
        {"disables at 10", manifest("format_version = 10\ndisables = [\"other\"]"),
         "disables requires format_version 11"},
        {"disables at 11", manifest("format_version = 11\ndisables = [\"other\"]"), ""},
        {"disables own id", manifest("disables = [\"other\", \"demo.pack\"]"), "invalid disabled package id"},
        {"disables bad id", manifest("disables = [\"\"]"), "invalid disabled package id"},
    });
}

// Required keys missing or mistyped and optional keys mistyped give the
// library's text; lenient keys of another type take their default.
TEST(ModManifest, ThreeReadings) {
    run_cases({
        {"required absent", manifest("-name"), kLibraryText},
        {"required absent format", manifest("-format_version"), kLibraryText},
        {"required wrong type", manifest("id = 5"), kLibraryText},
        {"required float format", manifest("format_version = 13.0"), kLibraryText},
        {"optional wrong type", manifest("author = 5"), kLibraryText},
        {"optional channel wrong type", manifest("channel = true"), kLibraryText},
        {"target not tables", manifest("target = [\"SLUS\"]", "", false), kLibraryText},
        {"target game_id absent", manifest("", "[[target]]\nexe_sha256 = \"\"\n", false), kLibraryText},
        {"conflicts not strings", manifest("conflicts = [1]"), kLibraryText},
        {"dependency version wrong type", manifest("", "[[dependency]]\nid = \"a\"\nversion = 1\n"), kLibraryText},
        {"lenient prepare", manifest("prepare = [\"x\"]"), ""},
        {"lenient feature flags",
         manifest("", "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = \"yes\"\nhidden = 1\nquick = {}\n"), ""},
        {"feature name absent", manifest("", "[[feature]]\nid = \"f\"\n"), kLibraryText},
        {"option type absent", manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\n"), kLibraryText},
        {"integer default as text",
         manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 2\ndefault = \"1\"\n"),
         kLibraryText},
        {"integer min absent",
         manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmax = 2\ndefault = 1\n"),
         kLibraryText},
        {"step as text",
         manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 2\nstep = \"2\"\n"
                      "default = 1\n"),
         ""},
        {"divisor as text on a format-13 slider",
         manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 2\n"
                      "display_divisor = \"100\"\ndefault = 1\n"),
         ""},
        {"divisor as text still needs a slider",
         manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 2\n"
                      "display_divisor = \"100\"\ndefault = 1\n"),
         "display_divisor requires a format-13 integer slider"},
        {"divisor as text needs format 13",
         manifest("format_version = 12",
                  "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 2\n"
                  "display_divisor = \"100\"\ndefault = 1\n"),
         "display_divisor requires a format-13 integer slider"},
        {"choice list absent",
         manifest("", "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"a\"\n"), kLibraryText},
        {"not TOML", "format_version = = 13\n", kLibraryText},
    });
}

TEST(ModManifest, FeaturesAndOptionsFirstFault) {
    const std::string f = feature("f");
    const char* slider_int = "slider = true\nmin = 0\nmax = 100\ndefault = 10\n";
    run_cases({
        {"feature key without entries", manifest("feature = []"), "package has no [[feature]] entries"},
        {"two features", manifest("", feature("f") + feature("f")), "invalid or duplicate feature id"},
        {"feature bad id", manifest("", feature("F")), "invalid or duplicate feature id"},
        {"feature empty name", manifest("", "[[feature]]\nid = \"f\"\nname = \"\"\n"), "feature name is empty"},
        {"vsync Off at 11", at_version(11, feature("f", "vsync = \"Off\"\n")), "feature vsync must be \"off\""},
        {"vsync Off at 10", at_version(10, feature("f", "vsync = \"Off\"\n")),
         "feature vsync requires format_version 11"},
        {"vsync off at 11", at_version(11, feature("f", "vsync = \"off\"\n")), ""},
        {"feature channel at 5", at_version(5, feature("f", "channel = \"experimental\"\n")),
         "per-feature channel requires format_version 6"},
        {"feature channel at 6", at_version(6, feature("f", "channel = \"experimental\"\n")), ""},
        {"feature channel unknown", manifest("", feature("f", "channel = \"beta\"\n")),
         "channel must be stable, experimental or developer"},
        {"binding at 11", at_version(11, f + option("f", "o", "binding", "default = \"none\"\n")),
         "binding/slider options require format_version 12"},
        {"binding at 12", at_version(12, f + option("f", "o", "binding", "default = \"none\"\n")), ""},
        {"slider at 11", at_version(11, f + option("f", "o", "integer", slider_int)),
         "binding/slider options require format_version 12"},
        {"slider at 12", at_version(12, f + option("f", "o", "integer", slider_int)), ""},
        {"decimal slider at 12",
         at_version(12, f + option("f", "o", "decimal", "slider = true\nmin = 0\nmax = 1\ndefault = \"1\"\n")),
         "slider requires an integer option"},
        {"decimal slider at 11",
         at_version(11, f + option("f", "o", "decimal", "slider = true\nmin = 0\nmax = 1\ndefault = \"1\"\n")),
         "binding/slider options require format_version 12"},
        {"wheel on boolean at 12", at_version(12, f + option("f", "o", "boolean", "allow_wheel = true\n")),
         "allow_wheel requires a binding option"},
        {"wheel on boolean at 11", at_version(11, f + option("f", "o", "boolean", "allow_wheel = true\n")),
         "binding/slider options require format_version 12"},
        {"divisor at 12",
         at_version(12, f + option("f", "o", "integer", "slider = true\nmin = 0\nmax = 100\ndisplay_divisor = 10\n"
                                                         "default = 10\n")),
         "display_divisor requires a format-13 integer slider"},
        {"divisor at 13",
         at_version(13, f + option("f", "o", "integer", "slider = true\nmin = 0\nmax = 100\ndisplay_divisor = 10\n"
                                                         "default = 10\n")),
         ""},
        {"divisor without slider", manifest("", f + option("f", "o", "integer", "min = 0\nmax = 1\ndefault = 0\n"
                                                                                "display_divisor = 10\n")),
         "display_divisor requires a format-13 integer slider"},
        {"divisor 20", manifest("", f + option("f", "o", "integer", "slider = true\nmin = 0\nmax = 1\ndefault = 0\n"
                                                                    "display_divisor = 20\n")),
         "display_divisor must be a power of ten from 1 to 1000000"},
        {"divisor 1", manifest("", f + option("f", "o", "integer", "slider = true\nmin = 0\nmax = 1\ndefault = 0\n"
                                                                   "display_divisor = 1\n")),
         ""},
        {"divisor 1000000",
         manifest("", f + option("f", "o", "integer", "slider = true\nmin = 0\nmax = 1\ndefault = 0\n"
                                                      "display_divisor = 1000000\n")),
         ""},
        {"divisor 10000000",
         manifest("", f + option("f", "o", "integer", "slider = true\nmin = 0\nmax = 1\ndefault = 0\n"
                                                      "display_divisor = 10000000\n")),
         "display_divisor must be a power of ten from 1 to 1000000"},
        {"display context", manifest("", f + option("f", "o", "boolean", "display_context = \"both\"\n")),
         "option display_context must be any, offline or online"},
        {"display context online", manifest("", f + option("f", "o", "boolean", "display_context = \"online\"\n")),
         ""},
        {"unknown feature", manifest("", f + option("g", "o", "boolean", "")), "option references unknown feature"},
        {"unknown type after feature", manifest("", f + option("g", "o", "float", "")),
         "option references unknown feature"},
        {"unknown type after id", manifest("", f + option("f", "O", "float", "")), "invalid or duplicate option id"},
        {"unknown type", manifest("", f + option("f", "o", "float", "")), "unknown option type"},
        {"option feature absent", manifest("", f + "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
         kLibraryText},
        {"option twice", manifest("", f + option("f", "o", "boolean", "") + option("f", "o", "boolean", "")),
         "invalid or duplicate option id"},
        {"one id in two features",
         manifest("", f + feature("g") + option("f", "o", "boolean", "") + option("g", "o", "boolean", "")), ""},
        {"legacy option", manifest("", option(nullptr, "o", "boolean", "")), ""},
        {"boolean default text", manifest("", f + option("f", "o", "boolean", "default = \"yes\"\n")),
         "boolean default must be true or false"},
        {"boolean default TOML true", manifest("", f + option("f", "o", "boolean", "default = true\n")), ""},
        {"integer 0..10 step 3 default 9",
         manifest("", f + option("f", "o", "integer", "min = 0\nmax = 10\nstep = 3\ndefault = 9\n")), ""},
        {"integer default off step",
         manifest("", f + option("f", "o", "integer", "min = 0\nmax = 10\nstep = 3\ndefault = 10\n")),
         "invalid integer bounds/default"},
        {"integer step 0", manifest("", f + option("f", "o", "integer", "min = 0\nmax = 10\nstep = 0\ndefault = 0\n")),
         "invalid integer bounds/default"},
        {"integer bounds reversed", manifest("", f + option("f", "o", "integer", "min = 5\nmax = 0\ndefault = 5\n")),
         "invalid integer bounds/default"},
        {"decimal bounds reversed",
         manifest("", f + option("f", "o", "decimal", "min = 2\nmax = 0\ndefault = \"1\"\n")),
         "invalid decimal bounds/default"},
        {"decimal default outside", manifest("", f + option("f", "o", "decimal", "min = 0\nmax = 2\ndefault = \"2.5\"\n")),
         "invalid decimal bounds/default"},
        {"decimal default word", manifest("", f + option("f", "o", "decimal", "min = 0\nmax = 2\ndefault = \"default\"\n")),
         ""},
        {"binding default", manifest("", f + option("f", "o", "binding", "default = \"key:0\"\n")),
         "invalid input binding default"},
        {"binding wheel default", manifest("", f + option("f", "o", "binding", "default = \"wheel:up\"\n")),
         "invalid input binding default"},
        {"binding wheel allowed",
         manifest("", f + option("f", "o", "binding", "allow_wheel = true\ndefault = \"wheel:up\"\n")), ""},
        {"choice undeclared",
         manifest("", f + option("f", "o", "choice", "default = \"c\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n")),
         "choice default is not declared"},
        {"choice repeated values",
         manifest("", f + option("f", "o", "choice", "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                                                     "[[option.choice]]\nvalue = \"a\"\nlabel = \"B\"\n")),
         ""},
        {"disabled_by itself", manifest("", f + option("f", "o", "boolean", "disabled_by = \"o\"\n")),
         "option disabled_by references itself"},
        {"disabled_by a later boolean",
         manifest("", f + option("f", "o", "boolean", "disabled_by = \"p\"\n") + option("f", "p", "boolean", "")), ""},
        {"disabled_by a choice",
         manifest("", f + option("f", "o", "boolean", "disabled_by = \"p\"\n") +
                          option("f", "p", "choice", "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n")),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by another feature",
         manifest("", f + feature("g") + option("f", "o", "boolean", "disabled_by = \"p\"\n") +
                          option("g", "p", "boolean", "")),
         "option disabled_by must name a boolean option in the same feature"},
        // Every option is read before disabled_by is checked.
        {"disabled_by after all options",
         manifest("", f + option("f", "o", "boolean", "disabled_by = \"o\"\n") + option("f", "q", "float", "")),
         "unknown option type"},
    });
}

TEST(ModManifest, UnparsableFileLeavesTheRecord) {
    Reader reader;
    ModPackage package;
    package.id = "kept";
    package.options.emplace_back().id = "o";
    const ModPackage before = package;
    EXPECT_FALSE(reader.read("id = [\n", package));
    EXPECT_TRUE(reader.error.starts_with(reader.path.string() + ": ")) << reader.error;
    EXPECT_EQ(package, before);

    // A missing file frames the same way and leaves the record too.
    std::string error;
    EXPECT_FALSE(ModPackageManager::read_manifest(reader.dir.path() / "absent/manifest.toml", package, &error));
    EXPECT_TRUE(error.starts_with((reader.dir.path() / "absent/manifest.toml").string() + ": ")) << error;
    EXPECT_EQ(package, before);

    // A fault after parsing replaces the record, and a null error is allowed.
    reader.path = reader.dir.write("x/manifest.toml", manifest("id = \"X\""));
    EXPECT_FALSE(ModPackageManager::read_manifest(reader.path, package, nullptr));
    EXPECT_EQ(package.id, "X");
    EXPECT_TRUE(package.options.empty());
}

TEST(ModManifest, PackageLevelRecord) {
    Reader reader;
    ModPackage p;
    ASSERT_TRUE(reader.read(manifest("author = \"Ann\"\ndescription = \"Does things\"\nsource_url = \"https://\"\n"
                                     "channel = \"experimental\"\nconflicts = [\"old\"]\n"
                                     "disables = [\"other\"]\nprepare = 3",
                                     "[[author_link]]\nname = \"Site\"\nurl = \"http://a\"\n"
                                     "[[target]]\ngame_id = \"SLES-00002\"\ndisc_sha256 = \"ab\"\n"
                                     "[[dependency]]\nid = \"base\"\n"
                                     "[[dependency]]\nid = \"lib\"\nversion = \">=1.2.0\"\n"),
                            p))
        << reader.error;
    EXPECT_EQ(p.format_version, 13);
    EXPECT_EQ(p.id, "demo.pack");
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.source_url, "https://");
    EXPECT_EQ(p.resolver, "declarative");
    EXPECT_EQ(p.save_compatibility, "shared");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    EXPECT_EQ(p.origin, ModPackageOrigin::installed);
    EXPECT_EQ(p.prepare, "");
    EXPECT_EQ(p.directory, reader.path.parent_path());
    ASSERT_EQ(p.author_links.size(), 1u);
    EXPECT_EQ(p.author_links[0].url, "http://a");
    ASSERT_EQ(p.targets.size(), 2u);
    EXPECT_EQ(p.targets[1].game_id, "SLES-00002");
    EXPECT_EQ(p.targets[1].disc_sha256, "ab");
    EXPECT_EQ(p.targets[1].exe_sha256, "");
    ASSERT_EQ(p.dependencies.size(), 2u);
    EXPECT_EQ(p.dependencies[0].version, "*");
    EXPECT_EQ(p.dependencies[1].version, ">=1.2.0");
    EXPECT_EQ(p.conflicts, std::vector<std::string>{"old"});
    EXPECT_EQ(p.disables, std::vector<std::string>{"other"});

    ASSERT_TRUE(reader.read(manifest("source_name = \"Forum\"\nsource_url = \"https://f\""), p));
    EXPECT_EQ(p.source_name, "Forum");
}

TEST(ModManifest, LegacyPackageHasOneFeature) {
    Reader reader;
    ModPackage p;
    ASSERT_TRUE(reader.read(manifest("author = \"Ann\"\ndescription = \"Old style\"\nchannel = \"developer\"",
                                     option(nullptr, "speed", "integer", "min = 1\nmax = 4\ndefault = 2\n")),
                            p))
        << reader.error;
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature& f = p.features[0];
    EXPECT_EQ(f.id, "legacy");
    EXPECT_EQ(f.name, "Demo");
    EXPECT_EQ(f.author, "Ann");
    EXPECT_EQ(f.description, "Old style");
    EXPECT_EQ(f.group, "General");
    EXPECT_EQ(f.channel, ModChannel::developer);
    EXPECT_TRUE(f.legacy);
    EXPECT_FALSE(f.default_enabled || f.hidden || f.quick || f.host_only || f.vsync_off);
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    EXPECT_EQ(p.options[0].default_value, "2");
}

TEST(ModManifest, FeatureAndOptionRecords) {
    Reader reader;
    ModPackage p;
    std::string tables =
        feature("a", "author = \"Bo\"\ngroup = \"Video\"\ndefault_enabled = true\nhidden = true\nquick = true\n"
                     "vsync = \"off\"\nchannel = \"developer\"\n") +
        feature("b", "default_enabled = \"true\"\n") +
        option("a", "flag", "boolean", "default = true\n") +
        option("a", "on", "boolean", "default = \"true\"\ndescription = \"D\"\ngroup = \"G\"\n"
                                     "display_context = \"offline\"\ndisabled_by = \"flag\"\n") +
        option("a", "count", "integer", "min = -5\nmax = 5\ndefault = -0\nstep = \"2\"\n") +
        option("a", "zoom", "integer", "slider = true\nmin = 0\nmax = 1000\ndisplay_divisor = 100\ndefault = 250\n") +
        option("b", "pad", "binding", "allow_wheel = true\ndefault = \"key:32,mouse:2\"\n") +
        option("b", "mode", "choice", "default = \"b\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                                      "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n") +
        option("b", "gain", "decimal", "min = 0\nmax = 2\ndefault = \"1.5\"\n");
    ASSERT_TRUE(reader.read(manifest("channel = \"experimental\"", tables), p)) << reader.error;

    ASSERT_EQ(p.features.size(), 2u);
    const ModFeature& a = p.features[0];
    EXPECT_EQ(a.author, "Bo");
    EXPECT_EQ(a.group, "Video");
    EXPECT_TRUE(a.default_enabled && a.hidden && a.quick && a.vsync_off);
    EXPECT_FALSE(a.legacy || a.host_only);
    EXPECT_EQ(a.channel, ModChannel::developer);
    const ModFeature& b = p.features[1];
    EXPECT_FALSE(b.default_enabled);  // a string is not a boolean
    EXPECT_EQ(b.group, "General");
    EXPECT_EQ(b.channel, ModChannel::experimental);

    ASSERT_EQ(p.options.size(), 7u);
    EXPECT_EQ(p.options[0].default_value, "false");  // TOML true is not a string
    const ModOption& on = p.options[1];
    EXPECT_EQ(on.default_value, "true");
    EXPECT_EQ(on.description, "D");
    EXPECT_EQ(on.group, "G");
    EXPECT_EQ(on.display_context, ModDisplayContext::offline);
    EXPECT_EQ(on.disabled_by, "flag");
    const ModOption& count = p.options[2];
    EXPECT_EQ(count.type, ModOptionType::integer);
    EXPECT_EQ(count.default_value, "0");
    EXPECT_EQ(count.step, 1);
    EXPECT_EQ(count.min, -5);
    const ModOption& zoom = p.options[3];
    EXPECT_TRUE(zoom.slider);
    EXPECT_EQ(zoom.display_divisor, 100);
    EXPECT_EQ(zoom.default_value, "250");
    const ModOption& pad = p.options[4];
    EXPECT_EQ(pad.type, ModOptionType::binding);
    EXPECT_TRUE(pad.allow_wheel);
    EXPECT_EQ(pad.default_value, "key:32,mouse:2");
    const ModOption& mode = p.options[5];
    EXPECT_EQ(mode.type, ModOptionType::choice);
    ASSERT_EQ(mode.choices.size(), 2u);
    EXPECT_EQ(mode.choices[1].label, "B");
    EXPECT_EQ(mode.default_value, "b");
    const ModOption& gain = p.options[6];
    EXPECT_EQ(gain.type, ModOptionType::decimal);
    EXPECT_EQ(gain.max, 2);
    EXPECT_EQ(gain.default_value, "1.5");
    EXPECT_EQ(gain.display_divisor, 1);
}

}  // namespace
