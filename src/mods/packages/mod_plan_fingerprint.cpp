// The canonical text of a plan. Peers compare its SHA-256, so its form never
// depends on the machine: paths of verified media are left out, and what a
// host-only feature owns is not listed at all.
#include <cinttypes>
#include <cstdio>

#include "base/file_util.h"
#include "mods/packages/mod_feature_rules.h"
#include "mods/packages/mod_plan.h"

namespace KestrixV4 {

namespace {

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

bool has_shared_feature(const ModPackage& package) {
    for (const ModFeature& feature : package.features)
        if (!feature.host_only) return true;
    return false;
}

bool host_only_feature(const ModResolution& plan, const std::string& package_id, const std::string& feature_id) {
    for (const auto& package : plan.packages) {
        if (package->id != package_id) continue;
        const ModFeature* feature = find_feature(*package, feature_id);
        if (feature && feature->host_only) return true;
    }
    return false;
}

void package_lines(std::string& out, const ModPackage& package, const ModSelection* selection) {
    out += package.id + "@" + package.version + "\n";
    for (const ModFeature& feature : package.features) {
        if (feature.host_only) continue;
        const bool on = selection ? prospective_feature_enabled(package, *selection, feature.id)
                                  : feature.default_enabled;
        out += "feature:" + feature.id + (on ? "=enabled\n" : "=disabled\n");
        for (const ModOption& option : package.options) {
            if (option.feature != feature.id) continue;
            const std::string value = selection
                                          ? effective_option_value(package, *selection, feature.id, option.id)
                                          : option.default_value;
            out += "feature:" + feature.id + ":" + option.id + "=" + value + "\n";
        }
    }
}

}  // namespace

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string plan_text(const ModResolution& plan, const std::string& disc_sha256) {
    std::string out = "source_disc=" + disc_sha256 + "\n";
    for (const auto& package : plan.packages) {
        if (!has_shared_feature(*package)) continue;
        auto selected = plan.selections.find(package->id);
        package_lines(out, *package, selected == plan.selections.end() ? nullptr : &selected->second);
    }
    for (const ModResolution::Write& write : plan.writes) {
        if (!write.fields.empty()) {
            out += std::string("sparse_") + mod_patch_target_name(write.target) + "@" + hex(write.address) +
                   ":guard=" + hex_bytes(write.expected) + ":owned=";
            for (const ModResolution::Write::Field& field : write.fields)
                out += hex(field.offset) + "=" + hex_bytes(field.bytes) + ",";
        } else {
            out += std::string(mod_patch_target_name(write.target)) + "@" + hex(write.address) + ":" +
                   hex_bytes(write.expected) + ">" + hex_bytes(write.replace);
        }
        out += ":" + write.package + ":" + write.feature + "\n";
    }
    for (const ModResolution::Overlay& overlay : plan.overlays) {
        out += overlay.target == ModPatchTarget::disc_raw ? "disc_raw_overlay@" : "disc_user_overlay@";
        out += hex(overlay.offset) + ":" + overlay.sha256 + ":" + overlay.expected_sha256 + ":" + overlay.package +
               ":" + overlay.feature + "\n";
    }
    for (const ModResolution::DerivedDisc& disc : plan.derived_discs)
        out += "derived_disc:" + disc.kind + ":" + disc.patch_sha256 + ":" + std::to_string(disc.output_size) + ":" +
               disc.output_sha256 + ":" + disc.package + "\n";
    for (const ModResolution::Plugin& plugin : plan.plugins)
        if (!plugin.host_only) out += "plugin:" + plugin.id + ":" + plugin.package + ":" + plugin.feature + "\n";
    for (const ModResolution::Resource& resource : plan.resources) {
        if (host_only_feature(plan, resource.package, resource.feature)) continue;
        out += "resource:" + resource.package + ":" + resource.feature + ":" + resource.id + "=";
        if (resource.bytes)
            out += resource.format + ":" + std::to_string(resource.bytes->size()) + ":" + resource.sha256;
        else
            out += launcher_artwork::utf8_bytes(resource.path);
        out += "\n";
    }
    return out;
}

}  // namespace KestrixV4
