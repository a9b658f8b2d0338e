// manifest.toml content tables: [[resource]], [[overlay]], [[plugin]] and
// [[derived_disc]], and the host-only rule over a feature's content.
#include <gtest/gtest.h>

#include <string>

#include "manifest_cases.h"
#include "manifest_ladder.h"

namespace manifest_content {

namespace {

using namespace kxtest::manifest_cases;
namespace ladder = kxtest::ladder;

const std::string kF = feature("f");
const std::string kDigest(64, 'a');

std::string resource(const std::string& body) { return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + body; }
std::string verified(const char* format, const std::string& size, const std::string& sha = kDigest) {
    return std::string("format = \"") + format + "\"\nsize = " + size + "\nsha256 = \"" + sha + "\"\n";
}

// A package folder with the ladder's payload and delta beside each manifest.
struct FileReader : Reader {
    FileReader() { ladder::write_package_files(folder()); }
};

TEST(ModManifestContent, ResourcesFirstFault) {
    run_cases({
        {"at version 4", manifest("format_version = 4", kF + resource("")), "resources require format_version 5"},
        {"at version 5", manifest("format_version = 5", kF + resource("")), ""},
        {"psx-mode2 of a whole CD", manifest("", kF + resource(verified("psx-mode2", "1051200000"))), ""},
        {"psx-mode2 one byte more", manifest("", kF + resource(verified("psx-mode2", "1051200001"))),
         "invalid verified media identity or format"},
        {"psx-disc of a whole CD", manifest("", kF + resource(verified("psx-disc", "1051200000"))),
         "invalid verified media identity or format"},
        {"n64-rom at its limit", manifest("", kF + resource(verified("n64-rom", "536870912"))), ""},
        {"size 0", manifest("", kF + resource(verified("file", "0"))), "invalid verified media identity or format"},
        {"digest with a capital", manifest("", kF + resource(verified("psx-disc", "10", std::string(63, 'a') + "A"))),
         "invalid verified media identity or format"},
        {"folder with a size", manifest("", kF + resource(verified("folder", "10"))),
         "invalid verified media identity or format"},
        {"psx-disc without size", manifest("", kF + resource("format = \"psx-disc\"\n")), kLibraryText},
        {"file with sha256 only", manifest("", kF + resource("sha256 = \"" + kDigest + "\"\n")), kLibraryText},
        {"verified file at 7", manifest("format_version = 7", kF + resource(verified("file", "10"))),
         "verified media requires format_version 8"},
        {"verified file at 8", manifest("format_version = 8", kF + resource(verified("file", "10"))), ""},
        {"unknown format after the id", manifest("", kF + "[[resource]]\nfeature = \"f\"\nid = \"R\"\nlabel = \"R\"\nformat = \"iso\"\n"),
         "invalid or duplicate resource id"},
        {"unknown format after the label", manifest("", kF + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\nformat = \"iso\"\n"),
         "resource label is empty"},
        {"unknown format", manifest("", kF + resource("format = \"iso\"\n")), "unsupported resource format"},
        {"unknown feature", manifest("", kF + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n"),
         "resource references unknown feature"},
        {"repeated id", manifest("", kF + resource("") + resource("")), "invalid or duplicate resource id"},
        {"one id in two features",
         manifest("", kF + feature("g") + resource("") + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n"), ""},
        {"default rooted", manifest("", kF + resource("default = \"/etc/x\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default climbing out", manifest("", kF + resource("default = \"a/../../x\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default ending in a separator", manifest("", kF + resource("format = \"folder\"\ndefault = \"a/b/\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default two-level folder", manifest("", kF + resource("format = \"folder\"\ndefault = \"a/b\"\n")), ""},
        {"default on verified media", manifest("", kF + resource(verified("psx-disc", "10") + "default = \"a\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default on an input", manifest("prepare = \"tool\"", kF + resource("input_only = true\ndefault = \"a\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"input without a preparer at 9", manifest("format_version = 9", kF + resource("input_only = true\n")),
         "source inputs require a trusted preparer"},
        {"input without a preparer at 8", manifest("format_version = 8", kF + resource("input_only = true\n")),
         "source bindings require format_version 9"},
        {"hidden at 8", manifest("format_version = 8", kF + resource("hidden = true\n")),
         "source bindings require format_version 9"},
        {"hidden at 9", manifest("format_version = 9", kF + resource("hidden = true\n")), ""},
        {"shared source without input", manifest("prepare = \"tool\"", kF + resource("shared_source = \"disc\"\n")),
         "shared_source requires an input resource and valid id"},
        {"shared source bad id", manifest("prepare = \"tool\"", kF + resource("input_only = true\nshared_source = \"Disc\"\n")),
         "shared_source requires an input resource and valid id"},
        {"shared input with a preparer", manifest("prepare = \"tool\"", kF + resource("input_only = true\nshared_source = \"disc\"\n")),
         ""},
        {"legacy resource", manifest("", "[[resource]]\nfeature = \"ignored\"\nid = \"r\"\nlabel = \"R\"\n"), ""},
    });
}

TEST(ModManifestContent, OverlaysFirstFault) {
    FileReader reader;
    reader.dir.write("demo.pack/1.0.0/empty.bin", std::string());
    const std::string sha = ladder::payload_sha256();
    std::string flipped = sha;
    flipped[0] = flipped[0] == '0' ? '1' : '0';
    auto file_overlay = [&](const std::string& body) {
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\n" + body;
    };
    auto payload = [&](const std::string& digest) { return "file = \"payload.bin\"\nsha256 = \"" + digest + "\"\n"; };
    const std::string source = kF + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" +
                               verified("file", ladder::payload_size(), sha) +
                               "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n";
    auto slice = [&](const std::string& id, const std::string& from, const std::string& size) {
        return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"" + id +
               "\"\nresource_offset = " + from + "\nsize = " + size + "\nsha256 = \"" + kDigest +
               "\"\nexpected_sha256 = \"" + kDigest + "\"\n";
    };
    const std::string size = ladder::payload_size();
    const std::string end = std::to_string(std::stoi(size) - 4);
    const std::string cannot_open = "cannot open " + (reader.folder() / "gone.bin").native();
    // Links planted in the package folder: one to a file beside it is
    // followed, one to the same bytes outside the folder is refused.
    std::filesystem::copy_file(reader.folder() / "payload.bin", reader.dir.path() / "outside.bin");
    std::filesystem::create_symlink("../../outside.bin", reader.folder() / "linked.bin");
    std::filesystem::create_symlink("payload.bin", reader.folder() / "inner.bin");
    auto linked = [&](const char* name) { return std::string("file = \"") + name + "\"\nsha256 = \"" + sha + "\"\n"; };
    run_cases({
        {"link to a file in the folder", disc_manifest("", kF + file_overlay(linked("inner.bin"))), ""},
        {"link out of the folder", disc_manifest("", kF + file_overlay(linked("linked.bin"))),
         "overlay file leads out of the package folder: linked.bin"},
        {"file overlay", disc_manifest("", kF + file_overlay(payload(sha))), ""},
        {"payload one byte off", disc_manifest("", kF + file_overlay(payload(flipped))), "overlay payload checksum failed"},
        {"digest in capitals", disc_manifest("", kF + file_overlay(payload(std::string(64, 'A')))),
         "overlay hashes must be lowercase SHA-256"},
        {"expected digest in capitals",
         disc_manifest("", kF + file_overlay(payload(sha) + "expected_sha256 = \"" + std::string(64, 'B') + "\"\n")),
         "overlay hashes must be lowercase SHA-256"},
        {"target without disc_sha256", manifest("", kF + file_overlay(payload(sha))),
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"same without overlays", manifest("", kF), ""},
        {"legacy package", disc_manifest("", file_overlay(payload(sha))), "disc overlays require explicit [[feature]] ownership"},
        {"unknown feature", disc_manifest("", kF + "[[overlay]]\nfeature = \"g\"\n"), "overlay references unknown feature"},
        {"disc is not an overlay target",
         disc_manifest("", kF + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 0\n" + payload(sha)),
         "overlay target must be disc_raw or disc_user"},
        {"negative offset", disc_manifest("", kF + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = -1\n"),
         "overlay offset is negative"},
        {"neither file nor resource", disc_manifest("", kF + file_overlay("sha256 = \"" + sha + "\"\n")),
         "overlay requires exactly one file or resource"},
        {"file and resource", disc_manifest("", source + file_overlay(payload(sha) + "resource = \"r\"\n")),
         "overlay requires exactly one file or resource"},
        {"unsafe file", disc_manifest("", kF + file_overlay("file = \"../payload.bin\"\nsha256 = \"" + sha + "\"\n")),
         "overlay file path is unsafe"},
        {"missing file", disc_manifest("", kF + file_overlay("file = \"gone.bin\"\nsha256 = \"" + sha + "\"\n")),
         cannot_open.c_str()},
        {"empty payload", disc_manifest("", kF + file_overlay("file = \"empty.bin\"\nsha256 = \"" + sha + "\"\n")),
         "overlay payload is empty"},
        {"resource overlay at 9", disc_manifest("format_version = 9", source + slice("r", "0", "4")),
         "resource overlays require format_version 10"},
        {"slice ending at the resource's end", disc_manifest("", source + slice("r", end, "4")), ""},
        {"slice one byte more", disc_manifest("", source + slice("r", end, "5")), "overlay resource slice is out of bounds"},
        {"slice from a negative offset", disc_manifest("", source + slice("r", "-1", "1")),
         "overlay resource slice is out of bounds"},
        {"empty slice", disc_manifest("", source + slice("r", "0", "0")), "overlay resource slice is out of bounds"},
        {"slice of a folder", disc_manifest("", source + slice("dir", "0", "1")),
         "overlay requires a verified same-feature file resource"},
        {"slice of another feature's resource",
         disc_manifest("", source + feature("g") + "[[overlay]]\nfeature = \"g\"\ntarget = \"disc_raw\"\noffset = 0\n"
                                                   "resource = \"r\"\nsize = 1\n"),
         "overlay requires a verified same-feature file resource"},
        {"slice of an input",
         disc_manifest("prepare = \"tool\"", kF + resource(verified("file", "10") + "input_only = true\n") + slice("r", "0", "1")),
         "overlay requires a verified same-feature file resource"},
        {"slice without expected digest",
         disc_manifest("", source + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"
                                    "size = 1\nsha256 = \"" + kDigest + "\"\n"),
         "resource overlay requires expected_sha256"},
        {"slice size absent",
         disc_manifest("", source + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\n"),
         kLibraryText},
        {"condition", disc_manifest("", kF + file_overlay(payload(sha) + "when_option = \"x\"\nwhen_value = \"1\"\n")),
         "overlay references unknown option"},
    }, reader);
}

TEST(ModManifestContent, PluginsAndHostOnlyFirstFault) {
    FileReader reader;
    auto plugin = [](const char* id, const char* role) {
        std::string out = std::string("[[plugin]]\nfeature = \"f\"\nid = \"") + id + "\"\n";
        return role ? out + "netplay = \"" + role + "\"\n" : out;
    };
    const std::string host = kF + plugin("h", "host_only");
    const std::string host_only_message =
        "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files";
    run_cases({
        {"legacy package", manifest("", plugin("p", nullptr)), "plugins require explicit [[feature]] ownership"},
        {"legacy package at 4", manifest("format_version = 4", plugin("p", nullptr)),
         "plugins require explicit [[feature]] ownership"},
        {"at version 4", manifest("format_version = 4", kF + plugin("p", nullptr)), "plugins require format_version 5"},
        {"unknown feature", manifest("", kF + "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n"), "plugin references unknown feature"},
        {"bad id", manifest("", kF + plugin("P", nullptr)), "invalid plugin id"},
        {"repeated id", manifest("", kF + plugin("p", nullptr) + plugin("p", "input")), ""},
        {"role as an integer is none", manifest("", kF + plugin("p", nullptr) + "netplay = 1\n"), ""},
        {"unknown role", manifest("", kF + plugin("p", "spectator")),
         "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
        {"host_only at 10", manifest("format_version = 10", kF + plugin("p", "host_only")),
         "plugin netplay = \"host_only\" requires format_version 11"},
        {"condition", manifest("", kF + plugin("p", nullptr) + "when = { x = \"1\" }\n"), "plugin references unknown option"},
        {"host_only beside input", manifest("", host + plugin("i", "input")), host_only_message.c_str()},
        {"host_only beside no role", manifest("", host + plugin("i", nullptr)), host_only_message.c_str()},
        {"host_only with an option and a plain file",
         manifest("", host + option("f", "o", "boolean", "") + resource("")), ""},
        {"host_only with a folder resource", manifest("", host + resource("format = \"folder\"\n")), host_only_message.c_str()},
        {"host_only with an input file", manifest("prepare = \"tool\"", host + resource("input_only = true\n")),
         host_only_message.c_str()},
        {"host_only with a patch",
         manifest("", host + "[[patch]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n"),
         host_only_message.c_str()},
        {"host_only with an overlay",
         disc_manifest("", host + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
                                  "sha256 = \"" + ladder::payload_sha256() + "\"\n"),
         host_only_message.c_str()},
        {"host_only with a requirement",
         manifest("", host + "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n"),
         host_only_message.c_str()},
        {"host_only and another feature's content",
         manifest("", host + feature("g") + "[[plugin]]\nfeature = \"g\"\nid = \"i\"\nnetplay = \"input\"\n"), ""},
        {"names the feature", manifest("", feature("zz") + "[[plugin]]\nfeature = \"zz\"\nid = \"h\"\nnetplay = \"host_only\"\n"
                                                              "[[plugin]]\nfeature = \"zz\"\nid = \"v\"\nnetplay = \"local_view\"\n"),
         "feature zz: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
    }, reader);
}

TEST(ModManifestContent, DerivedDiscsFirstFault) {
    FileReader reader;
    reader.dir.mkdir("demo.pack/1.0.0/folder.vcdiff");
    std::filesystem::copy_file(reader.folder() / ladder::kDeltaName, reader.dir.path() / "outside.vcdiff");
    std::filesystem::create_symlink("../../outside.vcdiff", reader.folder() / "linked.vcdiff");
    auto disc = [&](const std::string& patch, const std::string& extra = "") {
        return "[[derived_disc]]\npatch = \"" + patch + "\"\npatch_sha256 = \"" + kDigest + "\"\noutput_size = 10\n"
               "output_sha256 = \"" + kDigest + "\"\n" + extra;
    };
    const std::string legacy_option = option(nullptr, "c", "boolean", "");
    run_cases({
        {"legacy", manifest("", disc(ladder::kDeltaName)), ""},
        {"feature-style package", manifest("", kF + disc(ladder::kDeltaName)),
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"kind", manifest("", disc(ladder::kDeltaName, "kind = \"xdelta\"\n")), "derived_disc kind must be vcdiff"},
        {"kind as an integer is vcdiff", manifest("", disc(ladder::kDeltaName, "kind = 3\n")), ""},
        {"unsafe path", manifest("", disc("../delta.vcdiff")), "derived_disc patch path is unsafe"},
        {"link out of the folder", manifest("", disc("linked.vcdiff")),
         "derived_disc patch leads out of the package folder: linked.vcdiff"},
        {"digest in capitals",
         manifest("", "[[derived_disc]]\npatch = \"x\"\npatch_sha256 = \"" + kDigest + "\"\noutput_size = 10\n"
                      "output_sha256 = \"" + std::string(64, 'F') + "\"\n"),
         "derived_disc hashes must be lowercase SHA-256"},
        {"output size 0",
         manifest("", "[[derived_disc]]\npatch = \"x\"\npatch_sha256 = \"" + kDigest + "\"\noutput_size = 0\n"
                      "output_sha256 = \"" + kDigest + "\"\n"),
         "derived_disc output_size must be positive"},
        {"output size absent", manifest("", "[[derived_disc]]\npatch = \"x\"\npatch_sha256 = \"" + kDigest + "\"\n"),
         kLibraryText},
        {"condition on an unknown option", manifest("", disc("x", "when_option = \"c\"\nwhen_value = \"true\"\n")),
         "derived_disc references unknown option"},
        {"condition before the file", manifest("", legacy_option + disc("missing.vcdiff", "when = { c = \"maybe\" }\n")),
         "derived_disc condition has invalid option value"},
        {"missing patch, named as written", manifest("", disc("deltas/./missing.vcdiff")),
         "derived_disc patch asset is missing: deltas/./missing.vcdiff"},
        {"a folder is no patch", manifest("", disc("folder.vcdiff")), "derived_disc patch asset is missing: folder.vcdiff"},
    }, reader);
}

TEST(ModManifestContent, Records) {
    FileReader reader;
    ModPackage p;
    const std::string sha = ladder::payload_sha256();
    const std::string tables =
        kF + option("f", "b", "boolean", "") +
        "[[resource]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"Source\"\ndescription = \"D\"\nfile_patterns = \"*.bin\"\n"
        "file_description = \"Images\"\ntexture_game_id = \"SLUS\"\nrequired = true\nhidden = true\ninput_only = true\n"
        "shared_source = \"disc\"\nwhen = { b = \"true\" }\n" +
        verified("file", ladder::payload_size(), sha) +
        "[[resource]]\nfeature = \"f\"\nid = \"tex\"\nlabel = \"Textures\"\nformat = \"folder\"\ndefault = \"a/./b\"\n"
        "required = \"yes\"\n"
        "[[resource]]\nfeature = \"f\"\nid = \"plain\"\nlabel = \"Plain\"\n" +
        verified("file", ladder::payload_size(), sha) +
        "[[patch]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = 0\nexpected = \"00\"\nreplace = \"01\"\n"
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"./payload.bin\"\nsha256 = \"" + sha +
        "\"\nwhen_option = \"b\"\nwhen_value = \"false\"\n"
        "when_feature = { package = \"other\", feature = \"x\", enabled = false }\n"
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352\nresource = \"plain\"\nresource_offset = 1\n"
        "size = 3\nsha256 = \"" + kDigest + "\"\nexpected_sha256 = \"" + std::string(64, 'c') + "\"\norder = -4\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"a\"\nnetplay = \"host_output\"\nwhen = { b = \"true\" }\n"
        "[[plugin]]\nfeature = \"f\"\nid = \"b\"\norder = 7\n";
    ASSERT_TRUE(reader.read(disc_manifest("prepare = \"tool\"", tables), p)) << reader.error;

    ASSERT_EQ(p.resources.size(), 3u);
    const ModResource& src = p.resources[0];
    EXPECT_EQ(src.conditions, (ModConditionMap{{"b", "true"}}));
    EXPECT_EQ(src.description, "D");
    EXPECT_EQ(src.file_patterns, "*.bin");
    EXPECT_EQ(src.file_description, "Images");
    EXPECT_EQ(src.texture_game_id, "SLUS");
    EXPECT_EQ(src.format, "file");
    EXPECT_TRUE(src.required && src.hidden && src.input_only);
    EXPECT_EQ(src.size, std::stoll(ladder::payload_size()));
    EXPECT_EQ(src.sha256, sha);
    EXPECT_EQ(src.shared_source, "disc");
    const ModResource& tex = p.resources[1];
    EXPECT_EQ(tex.format, "folder");
    EXPECT_EQ(tex.default_path, "a/./b");
    EXPECT_FALSE(tex.required);  // a string is not a boolean
    EXPECT_EQ(tex.size, 0);
    EXPECT_TRUE(tex.sha256.empty());

    ASSERT_EQ(p.overlays.size(), 2u);
    const ModOverlay& file = p.overlays[0];
    EXPECT_EQ(file.target, ModPatchTarget::disc_user);
    EXPECT_EQ(file.offset, 4096);
    EXPECT_EQ(file.file, reader.folder() / "./payload.bin");
    EXPECT_TRUE(file.resource.empty());
    EXPECT_EQ(file.size, std::stoll(ladder::payload_size()));
    EXPECT_EQ(file.sha256, sha);
    EXPECT_TRUE(file.expected_sha256.empty());
    EXPECT_EQ(file.conditions, (ModConditionMap{{"b", "false"}}));
    EXPECT_TRUE(file.has_when_feature);
    EXPECT_EQ(file.when_feature_package, "other");
    EXPECT_EQ(file.when_feature_feature, "x");
    EXPECT_FALSE(file.when_feature_enabled);
    // Overlays count their own positions, apart from the patches'.
    EXPECT_EQ(file.order, 0);
    const ModOverlay& slice = p.overlays[1];
    EXPECT_EQ(slice.target, ModPatchTarget::disc_raw);
    EXPECT_TRUE(slice.file.empty());
    EXPECT_EQ(slice.resource, "plain");
    EXPECT_EQ(slice.resource_offset, 1);
    EXPECT_EQ(slice.size, 3);
    EXPECT_EQ(slice.expected_sha256, std::string(64, 'c'));
    EXPECT_FALSE(slice.has_when_feature);
    EXPECT_EQ(slice.order, -4);

    ASSERT_EQ(p.plugins.size(), 2u);
    EXPECT_TRUE(p.plugins[0].host_output);
    EXPECT_FALSE(p.plugins[0].local_view || p.plugins[0].input || p.plugins[0].host_only);
    EXPECT_EQ(p.plugins[0].order, 0);
    EXPECT_EQ(p.plugins[0].conditions, (ModConditionMap{{"b", "true"}}));
    EXPECT_FALSE(p.plugins[1].local_view || p.plugins[1].input || p.plugins[1].host_output || p.plugins[1].host_only);
    EXPECT_EQ(p.plugins[1].order, 7);
    EXPECT_FALSE(p.features[0].host_only);

    // A host-only feature is marked.
    ASSERT_TRUE(reader.read(manifest("", kF + "[[plugin]]\nfeature = \"f\"\nid = \"h\"\nnetplay = \"host_only\"\n"), p))
        << reader.error;
    EXPECT_TRUE(p.features[0].host_only);
    EXPECT_TRUE(p.plugins[0].host_only);
}

TEST(ModManifestContent, DerivedDiscRecord) {
    FileReader reader;
    ModPackage p;
    const std::string tables = option(nullptr, "c", "choice", "default = \"x\"\nchoice = [{ value = \"x\", label = \"X\" }]\n") +
                               option(nullptr, "a", "boolean", "") +
                               "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + std::string(64, '1') +
                               "\"\noutput_size = 737280000\noutput_sha256 = \"" + std::string(64, '2') +
                               "\"\nwhen_option = \"c\"\nwhen_value = \"x\"\nwhen = { a = \"false\" }\n";
    ASSERT_TRUE(reader.read(manifest("", tables), p)) << reader.error;
    ASSERT_EQ(p.derived_discs.size(), 1u);
    const ModDerivedDisc& d = p.derived_discs[0];
    EXPECT_EQ(d.kind, "vcdiff");
    EXPECT_EQ(d.patch, reader.folder() / "delta.vcdiff");
    EXPECT_EQ(d.patch_sha256, std::string(64, '1'));
    EXPECT_EQ(d.output_size, 737280000);
    EXPECT_EQ(d.output_sha256, std::string(64, '2'));
    EXPECT_EQ(d.conditions, (ModConditionMap{{"a", "false"}, {"c", "x"}}));
    EXPECT_EQ(d.when_option, "a");
    EXPECT_EQ(d.when_value, "false");
}

}  // namespace

}  // namespace manifest_content
