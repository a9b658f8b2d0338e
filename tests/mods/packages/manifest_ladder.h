// The format-version ladder of manifest.toml as manifests: for each construct
// the smallest manifest that uses it, and manifests with two faults of which
// only the first in reading order may be reported. The manifest tests read
// them, and the manifest fuzz target's seeds are written from them, so the
// fuzzer starts from every construct of every version.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/packages/mod_packages.h"

namespace kxtest::ladder {

// Files a manifest of the ladder names beside itself.
inline constexpr const char* kPayloadName = "payload.bin";
inline constexpr const char* kPayloadBytes = "overlay payload\n";
inline constexpr const char* kDeltaName = "delta.vcdiff";
inline constexpr const char* kDeltaBytes = "VCD delta\n";

inline std::string payload_sha256() { return KestrixV4::fingerprint_text(kPayloadBytes); }
inline std::string payload_size() { return std::to_string(std::string(kPayloadBytes).size()); }
inline const std::string kDiscSha256(64, 'd');

inline void write_package_files(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / kPayloadName, std::ios::binary) << kPayloadBytes;
    std::ofstream(folder / kDeltaName, std::ios::binary) << kDeltaBytes;
}

// One rung: `tables` (after the package keys and `top`) is allowed from
// `since` on, and one version earlier fails with `message`.
struct Rung {
    const char* construct;
    int since;
    std::string top;
    std::string tables;
    const char* message;  // "" for constructs of version 1
};

// A manifest at one version whose first fault (in reading order) is `message`.
struct FirstFault {
    const char* what;
    int version;
    std::string top;
    std::string tables;
    const char* message;
};

inline std::string manifest_at(int version, const std::string& top, const std::string& tables) {
    return "format_version = " + std::to_string(version) +
           "\nid = \"ladder\"\nversion = \"1.0.0\"\nname = \"Ladder\"\n" + top +
           "\n[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + kDiscSha256 + "\"\n" + tables;
}

inline std::string feature_f(const std::string& extra = "") {
    return "[[feature]]\nid = \"f\"\nname = \"F\"\n" + extra;
}
inline const std::string kIntN = "[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n";
inline const std::string kExePatch = "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80010000\n";
// LUI r2, 0x1234 then ORI r2, r2, 0x5678, little-endian.
inline const std::string kLuiOriGuard = "34 12 02 3C 78 56 42 34";
inline std::string file_overlay(const std::string& extra = "") {
    return std::string("[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"") + kPayloadName +
           "\"\nsha256 = \"" + payload_sha256() + "\"\n" + extra;
}
inline std::string verified_file_resource(const std::string& owner) {
    return "[[resource]]\n" + owner + "id = \"r\"\nlabel = \"R\"\nsize = " + payload_size() + "\nsha256 = \"" +
           payload_sha256() + "\"\n";
}

inline const std::vector<Rung>& rungs() {
    static const std::vector<Rung> rows = {
        {"legacy constructs", 1, "",
         "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\ndefault = \"true\"\n"
         "[[option]]\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n"
         "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
         "[[option]]\nid = \"d\"\nlabel = \"D\"\ntype = \"decimal\"\nmin = 0\nmax = 2\ndefault = \"1.5\"\n" +
             kIntN + kExePatch + "expected = \"00 01\"\nreplace = \"02 03\"\nwhen_option = \"b\"\nwhen_value = \"true\"\n" +
             "when = { n = \"0\" }\n[[derived_disc]]\npatch = \"" + kDeltaName + "\"\npatch_sha256 = \"" +
             std::string(64, 'a') + "\"\noutput_size = 1000\noutput_sha256 = \"" + std::string(64, 'b') + "\"\n" +
             "when_option = \"c\"\nwhen_value = \"x\"\n",
         ""},
        {"feature constructs", 1, "",
         feature_f("default_enabled = true\nhidden = true\nquick = true\ngroup = \"G\"\n") + file_overlay() +
             "[[dependency]]\nid = \"base\"\n",
         ""},
        {"replace_from", 2, "", kIntN + kExePatch + "expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\" }\n",
         "replace_from requires format_version 2"},
        {"ordered_integer constraint", 3, "",
         feature_f() + "[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
                       "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n"
                       "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                       "options = [\"a\", \"b\"]\n",
         "constraints require format_version 3"},
        {"typed MIPS encoding", 3, "",
         kIntN + kExePatch + "expected = \"" + kLuiOriGuard +
             "\"\nreplace_from = { option = \"n\", encoding = \"mips_lui_ori_u32\" }\n",
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"omit_when_default", 3, "",
         kIntN + kExePatch + "expected = \"00\"\nreplace_from = { option = \"n\", encoding = \"u8\", omit_when_default = true }\n",
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {"requires_feature constraint", 4, "",
         feature_f() + "[[feature]]\nid = \"g\"\nname = \"G\"\n"
                       "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n",
         "requires_feature constraints require format_version 4"},
        {"sparse fields", 4, "", kExePatch + "expected = \"00 00\"\n[[patch.fields]]\noffset = 1\nreplace = \"01\"\n",
         "sparse patch fields require format_version 4"},
        {"when_integer", 4, "",
         kIntN + kExePatch + "expected = \"00\"\nreplace = \"01\"\nwhen_integer = { option = \"n\", op = \"ge\", value = 1 }\n",
         "when_integer requires format_version 4"},
        {"overlay when_feature", 4, "",
         feature_f() + file_overlay("when_feature = { package = \"other\", feature = \"x\", enabled = false }\n"),
         "overlay when_feature requires format_version 4"},
        {"resource", 5, "", "[[resource]]\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\n",
         "resources require format_version 5"},
        {"plugin", 5, "", feature_f() + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"local_view\"\n",
         "plugins require format_version 5"},
        {"feature channel", 6, "", feature_f("channel = \"experimental\"\n"),
         "per-feature channel requires format_version 6"},
        {"requirement", 7, "",
         feature_f() + "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n",
         "requirements require format_version 7"},
        {"verified media", 8, "",
         "[[resource]]\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 1000\nsha256 = \"" + std::string(64, 'e') +
             "\"\n",
         "verified media requires format_version 8"},
        {"prepare", 9, "prepare = \"tool\"", "",
         "media preparation requires format_version 9 and a valid provider id"},
        {"source binding", 9, "", "[[resource]]\nid = \"r\"\nlabel = \"R\"\nhidden = true\n",
         "source bindings require format_version 9"},
        {"conditional resource", 10, "",
         "[[option]]\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"
         "[[resource]]\nid = \"r\"\nlabel = \"R\"\nwhen_option = \"b\"\nwhen_value = \"true\"\n",
         "conditional resources require format_version 10"},
        {"resource overlay", 10, "",
         feature_f() + verified_file_resource("feature = \"f\"\n") +
             "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nresource = \"r\"\nsize = 4\n"
             "sha256 = \"" + std::string(64, '1') + "\"\nexpected_sha256 = \"" + std::string(64, '2') + "\"\n",
         "resource overlays require format_version 10"},
        {"disables", 11, "disables = [\"other\"]", "", "disables requires format_version 11"},
        {"feature vsync", 11, "", feature_f("vsync = \"off\"\n"), "feature vsync requires format_version 11"},
        {"distinct_values constraint", 11, "",
         feature_f() + "[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"A\"\ntype = \"choice\"\ndefault = \"x\"\n"
                       "choice = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n"
                       "[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"B\"\ntype = \"choice\"\ndefault = \"y\"\n"
                       "choice = [{ value = \"x\", label = \"X\" }, { value = \"y\", label = \"Y\" }]\n"
                       "[[constraint]]\nfeature = \"f\"\nkind = \"distinct_values\"\noptions = [\"a\", \"b\"]\n",
         "distinct_values requires format_version 11"},
        {"host_only plugin", 11, "", feature_f() + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n",
         "plugin netplay = \"host_only\" requires format_version 11"},
        {"binding option", 12, "", "[[option]]\nid = \"k\"\nlabel = \"K\"\ntype = \"binding\"\ndefault = \"key:32\"\n",
         "binding/slider options require format_version 12"},
        {"slider", 12, "", "[[option]]\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 9\ndefault = 0\n",
         "binding/slider options require format_version 12"},
        {"allow_wheel", 12, "",
         "[[option]]\nid = \"k\"\nlabel = \"K\"\ntype = \"binding\"\nallow_wheel = true\ndefault = \"wheel:up\"\n",
         "binding/slider options require format_version 12"},
        {"display_divisor", 13, "",
         "[[option]]\nid = \"s\"\nlabel = \"S\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 900\n"
         "display_divisor = 100\ndefault = 0\n",
         "display_divisor requires a format-13 integer slider"},
    };
    return rows;
}

inline const std::vector<FirstFault>& first_faults() {
    static const std::string bad_resource = "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n";
    static const std::string bad_constraint = "[[constraint]]\nfeature = \"g\"\nkind = \"ordered_integer\"\n";
    static const std::string bad_requirement =
        "[[requirement]]\nfeature = \"f\"\npackage = \"ladder\"\nrequires_feature = \"x\"\n";
    static const std::string bad_patch = "[[patch]]\nfeature = \"f\"\ntarget = \"disc\"\noffset = -1\n";
    static const std::string bad_overlay = "[[overlay]]\nfeature = \"f\"\ntarget = \"main_exe\"\n";
    static const std::string bad_plugin = "[[plugin]]\nfeature = \"f\"\nid = \"P\"\n";
    static const std::vector<FirstFault> rows = {
        {"resource before constraint", 13, "", feature_f() + bad_constraint + bad_resource, "resource label is empty"},
        {"constraint before requirement", 13, "", feature_f() + bad_requirement + bad_constraint,
         "constraint references unknown feature"},
        {"requirement before patch", 13, "", feature_f() + bad_patch + bad_requirement,
         "requirement names its own package; use a requires_feature [[constraint]] instead"},
        {"patch before overlay", 13, "", feature_f() + bad_overlay + bad_patch, "patch offset is negative"},
        {"overlay before plugin", 13, "", feature_f() + bad_plugin + bad_overlay,
         "overlay target must be disc_raw or disc_user"},
        {"overlay target digests before plugin", 13, "",
         feature_f() + bad_plugin + file_overlay() + "[[target]]\ngame_id = \"SLUS-00002\"\n",
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        {"plugin before derived disc", 13, "", feature_f() + bad_plugin + "[[derived_disc]]\n",
         "invalid plugin id"},
        {"legacy: plugin before derived disc", 13, "", "[[derived_disc]]\n[[plugin]]\nid = \"p\"\n",
         "plugins require explicit [[feature]] ownership"},
        {"derived disc before host-only rule", 13, "",
         feature_f() + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\nnetplay = \"host_only\"\n"
                       "[[plugin]]\nfeature = \"f\"\nid = \"q\"\n[[derived_disc]]\n",
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {"prepare before source binding", 8, "prepare = \"tool\"",
         "[[resource]]\nid = \"r\"\nlabel = \"R\"\ninput_only = true\n",
         "media preparation requires format_version 9 and a valid provider id"},
        {"resource condition before its version", 9, "",
         "[[resource]]\nid = \"r\"\nlabel = \"R\"\nwhen_option = \"b\"\nwhen_value = \"true\"\n",
         "resource references unknown option"},
        {"options before resources", 4, "",
         "[[option]]\nid = \"k\"\nlabel = \"K\"\ntype = \"binding\"\ndefault = \"none\"\n"
         "[[resource]]\nid = \"r\"\nlabel = \"R\"\n",
         "binding/slider options require format_version 12"},
    };
    return rows;
}

}  // namespace kxtest::ladder
