// The bundled packages of the built-in plugins: every manifest reads, binds
// its plugin, declares exactly the options that plugin reads and the
// resources it takes, and offers only values the plugin's parser accepts, so
// a typo in a manifest cannot fall back to a default unseen.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exec/abi/psx_host_enh.h"
#include "mods/mod_builtin_plugins.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;
using Accepts = std::function<bool(const std::string&)>;

bool digits(const std::string& v) {
    return !v.empty() && v.size() < 10 && v.find_first_not_of("0123456789") == std::string::npos;
}
Accepts boolean() {
    return [](const std::string& v) { return v == "true" || v == "false"; };
}
Accepts integer_in(long lo, long hi) {
    return [=](const std::string& v) { return digits(v) && std::stol(v) >= lo && std::stol(v) <= hi; };
}
Accepts enumerated(int32_t (*parse)(const char*)) {
    return [=](const std::string& v) { return parse(v.c_str()) != -1; };
}
// The parser gives the number the text says (its fallback only for itself).
Accepts numeric(int32_t (*parse)(const char*)) {
    return [=](const std::string& v) { return digits(v) && parse(v.c_str()) == std::stol(v); };
}
// Anything the parser maps away from its "none" result, or the one word the
// manifest uses to leave the host's setting.
Accepts keyed(int32_t (*parse)(const char*), int32_t none, const char* keep) {
    return [=](const std::string& v) { return v == keep || parse(v.c_str()) != none; };
}

struct Binding {
    const char* package;
    const char* feature;
    const char* plugin;
    std::map<std::string, Accepts> options;
    std::map<std::string, std::string> resources;  // id to format
};

const std::vector<Binding>& bindings() {
    static const std::vector<Binding> table = {
        {"psx.enhancement.fast-loading", "fast-loading", "psx.fast-loading",
         {{"uncapped", boolean()}, {"multiplier", integer_in(1, 1024)}}, {}},
        {"psx.enhancement.cd-speed", "cd-speed", "psx.cd-speed",
         {{"instant", boolean()}, {"instant_budget", integer_in(1, 256)}, {"multiplier", integer_in(1, 1024)}}, {}},
        {"psx.enhancement.pgxp", "pgxp", "psx.pgxp",
         {{"cpu_mode", boolean()}, {"culling", boolean()}, {"geometry", boolean()}, {"perspective", boolean()}},
         {}},
        {"psx.enhancement.crt-filter", "crt-filter", "psx.crt-filter",
         {{"screen_model", enumerated(psx_host_enh_parse_screen_kind)},
          {"scanlines", enumerated(psx_host_enh_parse_tristate)},
          {"scanline_strength", numeric(psx_host_enh_parse_strength)}},
         {}},
        {"psx.enhancement.image-filtering", "image-filtering", "psx.image-filtering",
         {{"smoothing", enumerated(psx_host_enh_parse_smoothing)},
          {"texture_filtering", enumerated(psx_host_enh_parse_texture_filter)},
          {"fmv_filtering", enumerated(psx_host_enh_parse_fmv_filter)},
          {"dithering", enumerated(psx_host_enh_parse_dithering)}},
         {}},
        {"psx.enhancement.internal-resolution", "internal-resolution", "psx.internal-resolution",
         {{"resolution", keyed(psx_host_enh_parse_internal_resolution, -104, "4x")},
          {"minimum", keyed(psx_host_enh_parse_resolution_min, 0, "auto")},
          {"supersample", keyed(psx_host_enh_parse_supersample, 0, "default")},
          {"dynamic_resolution", keyed(psx_host_enh_parse_tristate, -1, "auto")}},
         {}},
        {"psx.enhancement.post-processing", "post-processing", "psx.post-processing",
         {{"antialiasing", enumerated(psx_host_enh_parse_post_aa)},
          {"bloom", enumerated(psx_host_enh_parse_tristate)},
          {"bloom_strength", integer_in(1, 200)},
          {"shader", enumerated(psx_host_enh_parse_tristate)}},
         {{"shader", "file"}}},
        {"psx.enhancement.enhanced-audio", "enhanced-audio", "psx.enhanced-audio", {}, {}},
        {"psx.feature.rewind", "rewind", "psx.rewind",
         {{"buffer", numeric(psx_host_enh_parse_rewind_depth)},
          {"interval", numeric(psx_host_enh_parse_rewind_interval)}},
         {}},
        {"psx.enhancement.bezel", "bezel", "psx.bezel", {}, {{"artwork", "file"}}},
        {"psx.enhancement.8mb-ram", "8mb-ram", "psx.8mb-ram", {}, {}},
        {"psx.enhancement.hd-textures", "hd-textures", "psx.hd-textures",
         {{"replacements", boolean()}, {"dump", boolean()}},
         {{"pack", "folder"}}},
        {"psx.feature.debug-server", "debug-server", "psx.debug-server", {}, {}},
    };
    return table;
}

// The values a user can give the option: its choices, both booleans, every
// integer of its range, or a spread of its decimal range.
std::vector<std::string> offered_values(const ModOption& o) {
    std::vector<std::string> values = {o.default_value};
    switch (o.type) {
    case ModOptionType::choice:
        for (const ModChoice& c : o.choices) values.push_back(c.value);
        break;
    case ModOptionType::boolean:
        values.insert(values.end(), {"true", "false"});
        break;
    case ModOptionType::integer:
        for (int64_t v = o.min; v <= o.max && v - o.min < 100000; v += o.step) values.push_back(std::to_string(v));
        break;
    case ModOptionType::decimal:
        for (const char* v : {"1", "1.5", "2.25", "3.999", "4"})
            if (valid_option_value(o, v)) values.push_back(v);
        values.push_back(std::to_string(o.min));
        values.push_back(std::to_string(o.max));
        break;
    case ModOptionType::binding:
        break;
    }
    return values;
}

const ModPackage* find_package(const std::vector<ModPackage>& packages, const std::string& id) {
    for (const ModPackage& p : packages)
        if (p.id == id) return &p;
    return nullptr;
}

std::vector<ModPackage> read_bundled() {
    std::vector<ModPackage> packages;
    for (const auto& entry : fs::recursive_directory_iterator(KX_BUNDLED_MODS_DIR)) {
        if (entry.path().filename() != "manifest.toml") continue;
        ModPackage p;
        std::string error;
        EXPECT_TRUE(ModPackageManager::read_manifest(entry.path(), p, &error)) << error;
        EXPECT_EQ(entry.path().parent_path().filename(), p.version) << entry.path();
        EXPECT_EQ(entry.path().parent_path().parent_path().filename(), p.id) << entry.path();
        packages.push_back(std::move(p));
    }
    return packages;
}

TEST(BundledPackages, DeclareWhatTheirPluginsRead) {
    const std::vector<ModPackage> packages = read_bundled();
    EXPECT_EQ(packages.size(), bindings().size());
    for (const Binding& b : bindings()) {
        SCOPED_TRACE(b.package);
        const ModPackage* p = find_package(packages, b.package);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->features.size(), 1u);
        EXPECT_EQ(p->features[0].id, b.feature);
        ASSERT_EQ(p->targets.size(), 1u);
        EXPECT_EQ(p->targets[0].game_id, "*");
        ASSERT_EQ(p->plugins.size(), 1u);
        EXPECT_EQ(p->plugins[0].id, b.plugin);
        EXPECT_EQ(p->plugins[0].feature, b.feature);

        std::set<std::string> declared;
        for (const ModOption& o : p->options) {
            declared.insert(o.id);
            auto read = b.options.find(o.id);
            if (read == b.options.end()) {
                ADD_FAILURE() << "option " << o.id << " is declared but no plugin reads it";
                continue;
            }
            EXPECT_EQ(o.feature, b.feature) << o.id;
            for (const std::string& v : offered_values(o))
                EXPECT_TRUE(read->second(v)) << o.id << " offers \"" << v << "\", which its plugin does not take";
        }
        for (const auto& [id, accepts] : b.options) EXPECT_TRUE(declared.count(id)) << "option " << id << " is read";

        std::map<std::string, std::string> resources;
        for (const ModResource& r : p->resources) {
            EXPECT_EQ(r.feature, b.feature) << r.id;
            resources[r.id] = r.format;
        }
        EXPECT_EQ(resources, b.resources);
    }
}

TEST(BundledPackages, DeclareEveryBuiltinPlugin) {
    mod_clear_plugins_for_tests();
    psx_register_builtin_speed_plugins();
    psx_register_builtin_debug_plugin();
    psx_register_builtin_pgxp_plugin();
    psx_register_builtin_bezel_plugin();
    psx_register_builtin_ram_plugins();
    psx_register_builtin_hd_textures_plugin();
    psx_register_builtin_crt_filter_plugin();
    psx_register_builtin_image_filtering_plugin();
    psx_register_builtin_enhanced_audio_plugin();
    psx_register_builtin_rewind_plugin();
    psx_register_builtin_internal_resolution_plugin();
    psx_register_builtin_post_processing_plugin();
    const ModPluginAudit audit = mod_audit_registered_plugins({KX_BUNDLED_MODS_DIR});
    EXPECT_EQ(audit.manifests, bindings().size());
    EXPECT_TRUE(audit.errors.empty()) << audit.errors.front();
    EXPECT_TRUE(audit.undeclared.empty()) << audit.undeclared.front();
    EXPECT_EQ(audit.declared, mod_registered_plugin_ids());
}

}  // namespace
