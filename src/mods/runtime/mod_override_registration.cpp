// The plugins' override registration: checks and records each override for
// the session's arming and sets the plugin's override marker. Emulation
// thread.
#include "mods/runtime/mod_override_registration.h"

#include <cstring>

#include "mods/mod_plugin_registry.h"

namespace KestrixV4 {
namespace {

std::vector<ModFunctionOverride>& registrations() {
    static std::vector<ModFunctionOverride> list;
    return list;
}

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

// A name is a plugin id, or a plugin id, ":" and a function name, neither
// part empty.
bool split_name(const char* name, std::string& plugin_id) {
    if (!name || !*name) return false;
    const char* colon = std::strchr(name, ':');
    if (!colon) {
        plugin_id = name;
        return true;
    }
    if (colon == name || colon[1] == '\0') return false;
    plugin_id.assign(name, size_t(colon - name));
    return true;
}

}  // namespace

std::vector<ModFunctionOverride>& mod_function_overrides() { return registrations(); }

void mod_function_overrides_reset_for_tests() { registrations().clear(); }

}  // namespace KestrixV4

extern "C" int psx_mod_register_function_override(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                                                  const uint32_t* guard_words, int guard_count, int32_t credit) {
    using namespace KestrixV4;
    std::string plugin_id;
    if (!split_name(name, plugin_id)) return 0;
    if ((address & 3u) != 0 || (address & kPhysMask) == 0 || !callback) return 0;
    if (guard_count < 0 || guard_count > PSX_FUNC_OVERRIDE_MAX_GUARDS || (!guard_words && guard_count > 0)) return 0;
    if (credit < -1) return 0;
    for (const ModFunctionOverride& o : registrations())
        if (o.name == name && (o.address & kPhysMask) == (address & kPhysMask)) return 0;
    ModFunctionOverride o;
    o.name = name;
    o.plugin_id = plugin_id;
    o.address = address;
    o.callback = callback;
    if (guard_count > 0) o.guard_words.assign(guard_words, guard_words + guard_count);
    o.credit = credit;
    registrations().push_back(std::move(o));
    mod_register_function_override_marker(plugin_id);
    return 1;
}
