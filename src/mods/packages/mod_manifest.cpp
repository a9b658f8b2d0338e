// The manifest reader's entry point and the package-level keys of
// manifest.toml. Stateless; any thread.
#include <exception>

#include "config/toml_file.h"
#include "base/file_util.h"
#include "mods/mod_package_manager.h"
#include "mods/packages/mod_manifest_read.h"

namespace KestrixV4 {

namespace {

using namespace manifest;

// Far above any real manifest; keeps a stray huge file out of the parser.
constexpr uint64_t kManifestMaxBytes = 16u << 20;
constexpr int64_t kFormatVersionMin = 1;
constexpr int64_t kFormatVersionMax = 13;
constexpr int64_t kFormatVersionPrepare = 9;
constexpr int64_t kFormatVersionDisables = 11;

bool web_address(const std::string& text) {
    return text.starts_with("https://") || text.starts_with("http://");
}

void read_identity(const toml::value& root, ModPackage& p, int64_t& format_version) {
    format_version = required_integer(root, "format_version");
    // The record keeps 32 bits; a value beyond them is refused below anyway.
    if (format_version >= INT32_MIN && format_version <= INT32_MAX) p.format_version = int32_t(format_version);
    p.id = required_string(root, "id");
    p.version = required_string(root, "version");
    p.name = required_string(root, "name");
    p.author = optional_string(root, "author");
    for (const toml::value& entry : table_array(root, "author_link")) {
        ModAuthorLink link;
        link.name = required_string(entry, "name");
        link.url = required_string(entry, "url");
        bool repeated = false;
        for (const ModAuthorLink& earlier : p.author_links) repeated = repeated || earlier.name == link.name;
        if (link.name.empty() || repeated) fail("empty or duplicate author link name");
        if (!web_address(link.url)) fail("author link URL must use http or https");
        p.author_links.push_back(std::move(link));
    }
    p.description = optional_string(root, "description");
    p.license = optional_string(root, "license");
    p.source_name = optional_string(root, "source_name");
    p.source_url = optional_string(root, "source_url");
    if (!p.source_url.empty()) {
        if (!web_address(p.source_url)) fail("source URL must use http or https");
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = optional_string(root, "resolver", "declarative");
    p.save_compatibility = optional_string(root, "save_compatibility", "shared");
    if (!mod_channel_from_name(optional_string(root, "channel", "stable"), p.channel))
        fail("channel must be stable, experimental or developer");
}

void check_identity(const ModPackage& p, int64_t format_version) {
    if (format_version < kFormatVersionMin || format_version > kFormatVersionMax) fail("unsupported format_version");
    if (!mod_id_valid(p.id)) fail("invalid package id");
    if (!parse_semver(p.version).valid) fail("invalid semantic version");
    if (p.name.empty()) fail("package name is empty");
    if (p.resolver != "declarative" && !p.resolver.starts_with("builtin:"))
        fail("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        fail("save_compatibility must be shared or isolated");
}

void read_links(const toml::value& root, ModPackage& p) {
    p.prepare = lenient_string(root, "prepare");
    if (!p.prepare.empty() && (p.format_version < kFormatVersionPrepare || !mod_id_valid(p.prepare)))
        fail("media preparation requires format_version 9 and a valid provider id");

    for (const toml::value& entry : table_array(root, "target")) {
        ModTarget target;
        target.game_id = required_string(entry, "game_id");
        target.exe_sha256 = optional_string(entry, "exe_sha256");
        target.disc_sha256 = optional_string(entry, "disc_sha256");
        if (target.game_id.empty()) fail("target game_id is empty");
        p.targets.push_back(std::move(target));
    }
    if (p.targets.empty()) fail("package has no [[target]] entries");

    for (const toml::value& entry : table_array(root, "dependency")) {
        ModRequirement dependency;
        dependency.id = required_string(entry, "id");
        dependency.version = optional_string(entry, "version", "*");
        if (!mod_id_valid(dependency.id)) fail("invalid dependency id");
        p.dependencies.push_back(std::move(dependency));
    }

    if (root.contains("conflicts")) p.conflicts = toml::find<std::vector<std::string>>(root, "conflicts");
    for (const std::string& id : p.conflicts)
        if (!mod_id_valid(id)) fail("invalid conflict id");

    if (root.contains("disables")) {
        if (p.format_version < kFormatVersionDisables) fail("disables requires format_version 11");
        p.disables = toml::find<std::vector<std::string>>(root, "disables");
        for (const std::string& id : p.disables)
            if (!mod_id_valid(id) || id == p.id) fail("invalid disabled package id");
    }
}

void read_document(const toml::value& root, const std::filesystem::path& path, ModPackage& p) {
    int64_t format_version = 0;
    read_identity(root, p, format_version);
    p.directory = path.parent_path();
    check_identity(p, format_version);
    read_links(root, p);
    // Options before anything that names them, resources before the
    // overlays that take their bytes from them.
    read_features(root, p);
    read_options(root, p);
    read_resources(root, p);
    read_constraints(root, p);
    read_requirements(root, p);
    read_patches(root, p);
    read_overlays(root, p);
    read_plugins(root, p);
    read_derived_discs(root, p);
    check_host_only_features(p);
}

}  // namespace

bool ModPackageManager::read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error) {
    try {
        std::string text, read_error;
        if (!base_read_file(path, text, &read_error, kManifestMaxBytes)) throw std::runtime_error(read_error);
        toml::value root = toml_file_parse(std::move(text), path);
        // Only a document that parsed replaces the caller's record.
        package = ModPackage{};
        read_document(root, path, package);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = path.string() + ": " + e.what();
        return false;
    }
}

}  // namespace KestrixV4
