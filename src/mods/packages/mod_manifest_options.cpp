// [[feature]] and [[option]] tables of manifest.toml.
#include "mods/packages/mod_manifest_read.h"

namespace KestrixV4::manifest {

namespace {

constexpr int32_t kFormatVersionFeatureChannel = 6;
constexpr int32_t kFormatVersionVsync = 11;
constexpr int32_t kFormatVersionBindingSlider = 12;
constexpr int32_t kFormatVersionDisplayDivisor = 13;

bool power_of_ten_divisor(int64_t value) {
    for (int64_t p = 1; p <= 1000000; p *= 10)
        if (value == p) return true;
    return false;
}

bool display_context_from_name(const std::string& name, ModDisplayContext& out) {
    static constexpr std::pair<const char*, ModDisplayContext> kNames[] = {
        {"any", ModDisplayContext::any}, {"offline", ModDisplayContext::offline}, {"online", ModDisplayContext::online}};
    for (const auto& [text, context] : kNames) {
        if (name == text) {
            out = context;
            return true;
        }
    }
    return false;
}

// The checks that tie slider, wheel and divisor to type and format version.
void check_presentation(const toml::value& table, const std::string& type, const ModOption& o, int32_t version) {
    bool slider_checks = o.slider;
    if (table.contains("display_divisor")) {
        if (version < kFormatVersionDisplayDivisor || type != "integer" || !o.slider)
            fail("display_divisor requires a format-13 integer slider");
        if (!power_of_ten_divisor(o.display_divisor)) fail("display_divisor must be a power of ten from 1 to 1000000");
        slider_checks = true;
    }
    if (slider_checks) {
        if (version < kFormatVersionBindingSlider) fail("binding/slider options require format_version 12");
        if (type != "integer") fail("slider requires an integer option");
    } else if ((type == "binding" || o.allow_wheel) && version < kFormatVersionBindingSlider) {
        fail("binding/slider options require format_version 12");
    }
    if (o.allow_wheel && type != "binding") fail("allow_wheel requires a binding option");
}

void read_typed_default(const toml::value& table, const std::string& type, ModOption& o) {
    if (type == "boolean") {
        o.type = ModOptionType::boolean;
        o.default_value = lenient_string(table, "default", "false");
        if (!valid_option_value(o, o.default_value)) fail("boolean default must be true or false");
    } else if (type == "decimal") {
        o.type = ModOptionType::decimal;
        o.min = required_integer(table, "min");
        o.max = required_integer(table, "max");
        o.default_value = required_string(table, "default");
        if (o.max < o.min || !valid_option_value(o, o.default_value)) fail("invalid decimal bounds/default");
    } else if (type == "binding") {
        o.type = ModOptionType::binding;
        o.default_value = required_string(table, "default");
        if (!valid_option_value(o, o.default_value)) fail("invalid input binding default");
    } else if (type == "integer") {
        o.type = ModOptionType::integer;
        o.min = required_integer(table, "min");
        o.max = required_integer(table, "max");
        o.step = lenient_integer(table, "step", 1);
        // Stored in canonical form, so a TOML -0 becomes "0".
        o.default_value = std::to_string(required_integer(table, "default"));
        // Bounds in range imply max >= min; step and alignment are the value rule's.
        if (!valid_option_value(o, o.default_value)) fail("invalid integer bounds/default");
    } else if (type == "choice") {
        o.type = ModOptionType::choice;
        o.default_value = required_string(table, "default");
        const toml::array& entries = toml::find(table, "choice").as_array();
        for (const toml::value& entry : entries) {
            ModChoice choice;
            choice.value = required_string(entry, "value");
            choice.label = required_string(entry, "label");
            o.choices.push_back(std::move(choice));
        }
        if (!valid_option_value(o, o.default_value)) fail("choice default is not declared");
    } else {
        fail("unknown option type");
    }
}

ModOption read_option(const toml::value& table, const ModPackage& p, bool legacy) {
    ModOption o;
    o.feature = legacy ? "legacy" : required_string(table, "feature");
    o.id = required_string(table, "id");
    o.label = required_string(table, "label");
    o.description = optional_string(table, "description");
    o.group = optional_string(table, "group", "General");
    o.disabled_by = optional_string(table, "disabled_by");
    if (!display_context_from_name(optional_string(table, "display_context", "any"), o.display_context))
        fail("option display_context must be any, offline or online");

    std::string type = required_string(table, "type");
    o.slider = lenient_bool(table, "slider");
    o.allow_wheel = lenient_bool(table, "allow_wheel");
    o.display_divisor = lenient_integer(table, "display_divisor", 1);
    check_presentation(table, type, o, p.format_version);

    if (!has_feature(p, o.feature)) fail("option references unknown feature");
    if (!mod_id_valid(o.id) || find_option(p, o.feature, o.id)) fail("invalid or duplicate option id");
    read_typed_default(table, type, o);
    return o;
}

}  // namespace

void read_features(const toml::value& root, ModPackage& p) {
    if (legacy_package(root)) {
        ModFeature legacy;
        legacy.id = "legacy";
        legacy.name = p.name;
        legacy.author = p.author;
        legacy.description = p.description;
        legacy.channel = p.channel;
        legacy.legacy = true;
        p.features.push_back(std::move(legacy));
        return;
    }
    for (const toml::value& table : table_array(root, "feature")) {
        ModFeature f;
        f.channel = p.channel;
        f.id = required_string(table, "id");
        f.name = required_string(table, "name");
        f.author = optional_string(table, "author");
        f.description = optional_string(table, "description");
        f.group = optional_string(table, "group", "General");
        f.default_enabled = lenient_bool(table, "default_enabled");
        f.hidden = lenient_bool(table, "hidden");
        f.quick = lenient_bool(table, "quick");
        if (table.contains("vsync")) {
            if (p.format_version < kFormatVersionVsync) fail("feature vsync requires format_version 11");
            if (required_string(table, "vsync") != "off") fail("feature vsync must be \"off\"");
            f.vsync_off = true;
        }
        if (table.contains("channel")) {
            if (p.format_version < kFormatVersionFeatureChannel) fail("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(required_string(table, "channel"), f.channel))
                fail("channel must be stable, experimental or developer");
        }
        if (!mod_id_valid(f.id) || has_feature(p, f.id)) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        p.features.push_back(std::move(f));
    }
    if (p.features.empty()) fail("package has no [[feature]] entries");
}

void read_options(const toml::value& root, ModPackage& p) {
    bool legacy = legacy_package(root);
    for (const toml::value& table : table_array(root, "option")) p.options.push_back(read_option(table, p, legacy));

    for (const ModOption& o : p.options) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption* by = find_option(p, o.feature, o.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            fail("option disabled_by must name a boolean option in the same feature");
    }
}

}  // namespace KestrixV4::manifest
