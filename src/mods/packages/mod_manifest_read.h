// Internal to the manifest reader: the three ways of reading a key and the
// failure that ends a read. Each failure stops the read at once; the reader's
// entry point frames it with the manifest's path.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <tuple>

#include <toml.hpp>

#include "mods/packages/mod_packages.h"

namespace KestrixV4::manifest {

// A rule of the manifest is broken; what() is the fixed message.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& message) { throw Failure(message); }

// Required: a missing key or another type raises the TOML library's error.
inline std::string required_string(const toml::value& table, const char* key) {
    return toml::find<std::string>(table, key);
}
inline int64_t required_integer(const toml::value& table, const char* key) {
    return toml::find<toml::integer>(table, key);
}

// Optional: absent gives the default, another type the library's error.
inline std::string optional_string(const toml::value& table, const char* key, std::string fallback = {}) {
    return table.contains(key) ? toml::find<std::string>(table, key) : std::move(fallback);
}

// Lenient: absent or of another type gives the default, silently.
inline std::string lenient_string(const toml::value& table, const char* key, std::string fallback = {}) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = table.at(key);
    return v.is_string() ? v.as_string().str : std::move(fallback);
}
inline bool lenient_bool(const toml::value& table, const char* key, bool fallback = false) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = table.at(key);
    return v.is_boolean() ? v.as_boolean() : fallback;
}
inline int64_t lenient_integer(const toml::value& table, const char* key, int64_t fallback) {
    if (!table.contains(key)) return fallback;
    const toml::value& v = table.at(key);
    return v.is_integer() ? v.as_integer() : fallback;
}

// An array of tables ([[key]]): absent means none; present, it must be an
// array of tables, else the library's type error.
inline const toml::array& table_array(const toml::value& root, const char* key) {
    static const toml::array kNone;
    if (!root.contains(key)) return kNone;
    const toml::array& entries = toml::find(root, key).as_array();
    for (const toml::value& entry : entries) entry.as_table();
    return entries;
}

inline bool has_feature(const ModPackage& p, const std::string& id) {
    for (const ModFeature& f : p.features)
        if (f.id == id) return true;
    return false;
}

// A manifest without a `feature` key: everything belongs to "legacy".
inline bool legacy_package(const toml::value& root) { return !root.contains("feature"); }

// The keys a table may hold, for the few tables that refuse any other; the
// first unknown key in byte order is named after `message`.
void refuse_unknown_keys(const toml::value& table, std::initializer_list<const char*> known, const char* message);

// when_option / when_value / when of one entry, merged into `conditions` and
// checked against the options of `feature`. `context` begins the messages.
void read_conditions(const toml::value& table, const ModPackage& package, const std::string& feature,
                     ModConditionMap& conditions, const char* context);
// Patches and derived discs also keep the first condition (smallest key).
inline void copy_first_condition(const ModConditionMap& conditions, std::string& option, std::string& value) {
    if (!conditions.empty()) std::tie(option, value) = *conditions.begin();
}
// The patch's `when_integer` and the overlay's `when_feature`, when present.
void read_when_integer(const toml::value& table, const ModPackage& package, ModPatch& patch);
void read_when_feature(const toml::value& table, const ModPackage& package, ModOverlay& overlay);

// Each reads its [[table]]s into a package whose earlier tables are read, in
// the order read_manifest calls them.
void read_features(const toml::value& root, ModPackage& package);
void read_options(const toml::value& root, ModPackage& package);
void read_resources(const toml::value& root, ModPackage& package);
void read_constraints(const toml::value& root, ModPackage& package);
void read_requirements(const toml::value& root, ModPackage& package);
void read_patches(const toml::value& root, ModPackage& package);
void read_overlays(const toml::value& root, ModPackage& package);
void read_plugins(const toml::value& root, ModPackage& package);
void read_derived_discs(const toml::value& root, ModPackage& package);
// A feature with a host_only plugin carries nothing else that peers share.
void check_host_only_features(ModPackage& package);

}  // namespace KestrixV4::manifest
