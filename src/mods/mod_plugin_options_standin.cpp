// Least plugin option reads: no plan is committed yet, so a plugin sees the
// values, resources (paths and bytes) and current plugin that tests give and
// nothing else.
#include <cstring>
#include <map>
#include <tuple>

#include "mods/mod_plugin_options.h"

namespace KestrixV4 {
namespace {

using Key = std::tuple<std::string, std::string, std::string>;

struct State {
    std::map<Key, std::string> values;
    std::map<Key, std::string> resources;
    std::map<Key, std::vector<uint8_t>> resource_bytes;
    std::string current_package, current_feature;
};

State& state() {
    static State s;
    return s;
}

int copy_out(const std::map<Key, std::string>& table, const Key& key, char* buffer, unsigned size) {
    auto it = table.find(key);
    if (it == table.end() || it->second.empty() || it->second.size() >= size) return 0;
    std::memcpy(buffer, it->second.c_str(), it->second.size() + 1);
    return 1;
}

bool current(std::string& package, std::string& feature) {
    package = state().current_package;
    feature = state().current_feature;
    return !package.empty() && !feature.empty();
}

}  // namespace

void mod_plugin_options_set_value_for_tests(const std::string& package_id, const std::string& feature_id,
                                            const std::string& option_id, const std::string& value) {
    state().values[{package_id, feature_id, option_id}] = value;
}
void mod_plugin_options_set_resource_for_tests(const std::string& package_id, const std::string& feature_id,
                                               const std::string& resource_id, const std::string& path) {
    state().resources[{package_id, feature_id, resource_id}] = path;
}
void mod_plugin_options_set_resource_bytes_for_tests(const std::string& package_id, const std::string& feature_id,
                                                     const std::string& resource_id, std::vector<uint8_t> bytes) {
    state().resource_bytes[{package_id, feature_id, resource_id}] = std::move(bytes);
}
void mod_plugin_options_set_current_for_tests(const std::string& package_id, const std::string& feature_id) {
    state().current_package = package_id;
    state().current_feature = feature_id;
}
void mod_plugin_options_clear_for_tests() { state() = State{}; }

}  // namespace KestrixV4

using namespace KestrixV4;

extern "C" {

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         unsigned size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!package_id || !feature_id || !option_id) return 0;
    return copy_out(state().values, {package_id, feature_id, option_id}, buffer, size);
}

int psx_mod_current_option_value(const char* option_id, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    std::string package, feature;
    if (!option_id || !current(package, feature)) return 0;
    return copy_out(state().values, {package, feature, option_id}, buffer, unsigned(size));
}

int psx_mod_current_resource_path(const char* resource_name, char* buffer, unsigned size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    std::string package, feature;
    if (!resource_name || !*resource_name || !current(package, feature)) return 0;
    return copy_out(state().resources, {package, feature, resource_name}, buffer, size);
}

int psx_mod_current_resource_bytes(const char* resource_id, const void** data, size_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    std::string package, feature;
    if (!resource_id || !*resource_id || !data || !size || !current(package, feature)) return 0;
    auto it = state().resource_bytes.find({package, feature, resource_id});
    if (it == state().resource_bytes.end() || it->second.empty()) return 0;
    *data = it->second.data();
    *size = it->second.size();
    return 1;
}

}  // extern "C"
