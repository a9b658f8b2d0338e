// [[resource]], [[overlay]], [[plugin]] and [[derived_disc]] tables of
// manifest.toml, and the package-wide rules checked after them.
#include <system_error>

#include "mods/packages/mod_manifest_read.h"

namespace KestrixV4::manifest {

namespace {

constexpr int32_t kFormatVersionResources = 5;
constexpr int32_t kFormatVersionPlugins = 5;
constexpr int32_t kFormatVersionVerifiedMedia = 8;
constexpr int32_t kFormatVersionSourceBindings = 9;
constexpr int32_t kFormatVersionConditionalResources = 10;
constexpr int32_t kFormatVersionResourceOverlays = 10;
constexpr int32_t kFormatVersionHostOnly = 11;
// A CD holds at most this many bytes as raw mode-2 sectors; other verified
// media stay far smaller.
constexpr int64_t kMaxMode2MediaBytes = 1051200000;
constexpr int64_t kMaxVerifiedMediaBytes = 536870912;

bool one_of(const std::string& text, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (text == name) return true;
    return false;
}

bool verified_media(const toml::value& table, const ModResource& r) {
    return table.contains("size") || table.contains("sha256") || one_of(r.format, {"n64-rom", "psx-disc", "psx-mode2"});
}

void read_verified_media(const toml::value& table, const ModPackage& p, ModResource& r) {
    if (p.format_version < kFormatVersionVerifiedMedia) fail("verified media requires format_version 8");
    r.size = required_integer(table, "size");
    r.sha256 = required_string(table, "sha256");
    const int64_t limit = r.format == "psx-mode2" ? kMaxMode2MediaBytes : kMaxVerifiedMediaBytes;
    if (r.size < 1 || r.size > limit || !mod_lowercase_sha256(r.sha256) ||
        !one_of(r.format, {"file", "n64-rom", "psx-mode2", "psx-disc"}))
        fail("invalid verified media identity or format");
}

ModResource read_resource(const toml::value& table, const ModPackage& p, bool legacy) {
    ModResource r;
    r.feature = legacy ? "legacy" : required_string(table, "feature");
    r.id = required_string(table, "id");
    r.label = required_string(table, "label");
    r.description = lenient_string(table, "description");
    r.file_patterns = lenient_string(table, "file_patterns");
    r.file_description = lenient_string(table, "file_description");
    r.texture_game_id = lenient_string(table, "texture_game_id");
    r.format = lenient_string(table, "format", "file");
    r.required = lenient_bool(table, "required");
    read_conditions(table, p, r.feature, r.conditions, "resource");
    if (!r.conditions.empty() && p.format_version < kFormatVersionConditionalResources)
        fail("conditional resources require format_version 10");
    if (verified_media(table, r)) read_verified_media(table, p, r);
    r.shared_source = lenient_string(table, "shared_source");
    r.input_only = lenient_bool(table, "input_only");
    r.hidden = lenient_bool(table, "hidden");
    r.default_path = lenient_string(table, "default");
    if (!r.default_path.empty() && (!safe_archive_name(r.default_path) || r.input_only || !r.shared_source.empty() ||
                                    !one_of(r.format, {"file", "directory", "folder"})))
        fail("resource default must be a safe package-relative file or folder");
    if ((r.input_only || r.hidden || !r.shared_source.empty()) && p.format_version < kFormatVersionSourceBindings)
        fail("source bindings require format_version 9");
    if (!r.shared_source.empty() && (!r.input_only || !mod_id_valid(r.shared_source)))
        fail("shared_source requires an input resource and valid id");
    if (r.input_only && p.prepare.empty()) fail("source inputs require a trusted preparer");
    if (!has_feature(p, r.feature)) fail("resource references unknown feature");
    if (!mod_id_valid(r.id) || find_resource(p, r.feature, r.id)) fail("invalid or duplicate resource id");
    if (r.label.empty()) fail("resource label is empty");
    if (!one_of(r.format, {"file", "directory", "folder", "n64-rom", "psx-disc", "psx-mode2"}))
        fail("unsupported resource format");
    return r;
}

void read_resource_slice(const toml::value& table, const ModPackage& p, ModOverlay& o) {
    if (p.format_version < kFormatVersionResourceOverlays) fail("resource overlays require format_version 10");
    o.resource = required_string(table, "resource");
    const ModResource* r = find_resource(p, o.feature, o.resource);
    if (!r || r->input_only || r->format != "file" || r->size == 0 || !mod_lowercase_sha256(r->sha256))
        fail("overlay requires a verified same-feature file resource");
    o.resource_offset = lenient_integer(table, "resource_offset", 0);
    o.size = required_integer(table, "size");
    // Both are checked non-negative before the subtraction, which then cannot wrap.
    if (o.resource_offset < 0 || o.size < 1 || o.resource_offset > r->size || o.size > r->size - o.resource_offset)
        fail("overlay resource slice is out of bounds");
}

// offset + size without wrapping in unsigned 64 bits.
void check_overlay_range(const ModOverlay& o) {
    uint64_t end = 0;
    if (__builtin_add_overflow(uint64_t(o.offset), uint64_t(o.size), &end)) fail("overlay range overflows");
}

ModOverlay read_overlay(const toml::value& table, const ModPackage& p, int64_t position) {
    ModOverlay o;
    o.feature = required_string(table, "feature");
    if (!has_feature(p, o.feature)) fail("overlay references unknown feature");
    std::string target = required_string(table, "target");
    if (target == "disc_raw") {
        o.target = ModPatchTarget::disc_raw;
    } else if (target == "disc_user") {
        o.target = ModPatchTarget::disc_user;
    } else {
        fail("overlay target must be disc_raw or disc_user");
    }
    o.offset = required_integer(table, "offset");
    if (o.offset < 0) fail("overlay offset is negative");
    const bool from_resource = table.contains("resource");
    if (from_resource == table.contains("file")) fail("overlay requires exactly one file or resource");
    if (from_resource) {
        read_resource_slice(table, p, o);
    } else {
        std::string file = required_string(table, "file");
        if (!safe_archive_name(file)) fail("overlay file path is unsafe");
        o.file = p.directory / file;
        if (!package_path_inside(p.directory, o.file))
            fail("overlay file leads out of the package folder: " + file);
    }
    o.sha256 = required_string(table, "sha256");
    o.expected_sha256 = optional_string(table, "expected_sha256");
    if (!mod_lowercase_sha256(o.sha256) || !(o.expected_sha256.empty() || mod_lowercase_sha256(o.expected_sha256)))
        fail("overlay hashes must be lowercase SHA-256");
    if (from_resource) {
        if (o.expected_sha256.empty()) fail("resource overlay requires expected_sha256");
        check_overlay_range(o);
    } else {
        std::string payload, error;
        if (!read_file(o.file, payload, &error)) fail(error);
        if (payload.empty()) fail("overlay payload is empty");
        if (fingerprint_text(payload) != o.sha256) fail("overlay payload checksum failed");
        o.size = int64_t(payload.size());
        check_overlay_range(o);
    }
    o.order = lenient_integer(table, "order", position);
    read_conditions(table, p, o.feature, o.conditions, "overlay");
    read_when_feature(table, p, o);
    return o;
}

ModPlugin read_plugin(const toml::value& table, const ModPackage& p, int64_t position) {
    ModPlugin plugin;
    plugin.feature = required_string(table, "feature");
    if (!has_feature(p, plugin.feature)) fail("plugin references unknown feature");
    plugin.id = required_string(table, "id");
    if (!mod_id_valid(plugin.id)) fail("invalid plugin id");
    plugin.order = lenient_integer(table, "order", position);
    std::string role = lenient_string(table, "netplay");
    if (role == "host_only" && p.format_version < kFormatVersionHostOnly)
        fail("plugin netplay = \"host_only\" requires format_version 11");
    plugin.local_view = role == "local_view";
    plugin.input = role == "input";
    plugin.host_output = role == "host_output";
    plugin.host_only = role == "host_only";
    if (!role.empty() && !(plugin.local_view || plugin.input || plugin.host_output || plugin.host_only))
        fail("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
    read_conditions(table, p, plugin.feature, plugin.conditions, "plugin");
    return plugin;
}

ModDerivedDisc read_derived_disc(const toml::value& table, const ModPackage& p) {
    ModDerivedDisc d;
    d.kind = lenient_string(table, "kind", "vcdiff");
    std::string patch = required_string(table, "patch");
    d.patch_sha256 = required_string(table, "patch_sha256");
    d.output_size = required_integer(table, "output_size");
    d.output_sha256 = required_string(table, "output_sha256");
    if (d.kind != "vcdiff") fail("derived_disc kind must be vcdiff");
    if (!safe_archive_name(patch)) fail("derived_disc patch path is unsafe");
    if (!mod_lowercase_sha256(d.patch_sha256) || !mod_lowercase_sha256(d.output_sha256))
        fail("derived_disc hashes must be lowercase SHA-256");
    if (d.output_size < 1) fail("derived_disc output_size must be positive");
    read_conditions(table, p, "legacy", d.conditions, "derived_disc");
    copy_first_condition(d.conditions, d.when_option, d.when_value);
    d.patch = p.directory / patch;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(d.patch, ec)) fail("derived_disc patch asset is missing: " + patch);
    if (!package_path_inside(p.directory, d.patch))
        fail("derived_disc patch leads out of the package folder: " + patch);
    return d;
}

// What a host-only feature may not carry besides its host_only plugins.
bool shares_with_peers(const ModPackage& p, const std::string& feature) {
    for (const ModPlugin& x : p.plugins)
        if (x.feature == feature && !x.host_only) return true;
    for (const ModPatch& x : p.patches)
        if (x.feature == feature) return true;
    for (const ModOverlay& x : p.overlays)
        if (x.feature == feature) return true;
    for (const ModResource& x : p.resources)
        if (x.feature == feature && (x.format != "file" || x.input_only)) return true;
    for (const ModFeatureRequirement& x : p.requirements)
        if (x.feature == feature) return true;
    return false;
}

}  // namespace

void read_resources(const toml::value& root, ModPackage& p) {
    if (!root.contains("resource")) return;
    if (p.format_version < kFormatVersionResources) fail("resources require format_version 5");
    const bool legacy = legacy_package(root);
    for (const toml::value& table : table_array(root, "resource")) p.resources.push_back(read_resource(table, p, legacy));
}

void read_overlays(const toml::value& root, ModPackage& p) {
    if (!root.contains("overlay")) return;
    if (legacy_package(root)) fail("disc overlays require explicit [[feature]] ownership");
    int64_t position = 0;
    for (const toml::value& table : table_array(root, "overlay")) p.overlays.push_back(read_overlay(table, p, position++));
    if (p.overlays.empty()) return;
    for (const ModTarget& target : p.targets)
        if (!mod_lowercase_sha256(target.disc_sha256))
            fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

void read_plugins(const toml::value& root, ModPackage& p) {
    if (!root.contains("plugin")) return;
    if (legacy_package(root)) fail("plugins require explicit [[feature]] ownership");
    if (p.format_version < kFormatVersionPlugins) fail("plugins require format_version 5");
    int64_t position = 0;
    for (const toml::value& table : table_array(root, "plugin")) p.plugins.push_back(read_plugin(table, p, position++));
}

void read_derived_discs(const toml::value& root, ModPackage& p) {
    if (!root.contains("derived_disc")) return;
    if (!legacy_package(root))
        fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const toml::value& table : table_array(root, "derived_disc")) p.derived_discs.push_back(read_derived_disc(table, p));
}

void check_host_only_features(ModPackage& p) {
    for (ModFeature& f : p.features) {
        bool host_only = false;
        for (const ModPlugin& x : p.plugins) host_only = host_only || (x.feature == f.id && x.host_only);
        if (!host_only) continue;
        if (shares_with_peers(p, f.id))
            fail("feature " + f.id +
                 ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
        f.host_only = true;
    }
}

}  // namespace KestrixV4::manifest
