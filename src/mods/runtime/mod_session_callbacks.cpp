// Bringing the committed plan's plugins to life at every session start, and
// the callbacks they get while the game runs: VBlank, PCM mixing, disc
// requests, option changes and the vsync-off warning. Emulation thread.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/launch_timing.h"
#include "core/memory.h"
#include "core/present_overlays.h"
#include "core/netplay_hooks.h"
#include "devices/spu.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/abi/psx_mod_options.h"
#include "exec/abi/psx_mod_services.h"
#include "gpu/gpu_session.h"
#include "hdtex/hd_textures.h"
#include "gpu/mod_gpu_hooks.h"
#include "mods/mod_host_requests.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_override_registration.h"
#include "mods/runtime/mod_runtime_state.h"
#include "render/gl/gl_backend.h"
#include "render/gl/projection_capture.h"

namespace KestrixV4 {
namespace {

std::string s_activation_error;
std::vector<std::pair<ModPcmCallback, const ModResolution::Plugin*>> s_pcm_plugins;

// Option-changed callbacks may be registered from static initialisers.
std::map<std::string, PsxModOptionChangedFn>& option_changed_plugins() {
    static std::map<std::string, PsxModOptionChangedFn> table;
    return table;
}

std::map<std::string, bool>& vsync_warned_features() {
    static std::map<std::string, bool> warned;
    return warned;
}

bool plan_live(const RuntimeMods& mods) { return mods.initialized && mods.committed_plan.ok; }

// Drops every package-armed override and clears the armed marks.
void disarm_package_overrides() {
    func_override_reset_package_armed();
    for (ModFunctionOverride& o : mod_function_overrides()) o.armed = false;
}

// An activation that cannot finish: the plan counts as absent for this
// session and nothing a plugin armed stays in force.
void fail_activation(RuntimeMods& mods, const std::string& error) {
    s_activation_error = error;
    mods.last_error = error;
    mods.committed_plan.ok = false;
    disarm_package_overrides();
    func_override_install();
    clear_function_entry_hooks();
    s_pcm_plugins.clear();
    clear_disc_request_provider();
}

const ModResolution::Plugin* plan_plugin(const RuntimeMods& mods, const std::string& id) {
    for (const ModResolution::Plugin& p : mods.committed_plan.plugins)
        if (p.id == id) return &p;
    return nullptr;
}

// 0 when every override of a plan plugin is armed, else the registry's code.
int arm_package_overrides(RuntimeMods& mods, std::string& failed_name) {
    for (ModFunctionOverride& o : mod_function_overrides()) {
        const ModResolution::Plugin* plugin = plan_plugin(mods, o.plugin_id);
        if (!plugin) continue;
        int code = PSX_FUNC_OVERRIDE_INVALID;
        if (!mods.own_view_plan)
            code = func_override_add_package_scoped(
                o.name.c_str(), o.address, o.callback, o.guard_words.empty() ? nullptr : o.guard_words.data(),
                int(o.guard_words.size()), o.credit, invoke_package_override,
                const_cast<ModResolution::Plugin*>(plugin));
        if (code != PSX_FUNC_OVERRIDE_ADDED) {
            failed_name = o.name;
            return code;
        }
        o.armed = true;
    }
    return 0;
}

// Runs one activation callback under the hook context; a throw is caught
// here (not halted) so that start-up can refuse the session.
bool activate_one(const ModResolution::Plugin& plugin, std::string& what) {
    HostLaunchTimingScope scope(plugin_callback, plugin.package.c_str(), plugin.feature.c_str());
    HookContextSnapshot saved;
    mod_runtime_function_entry_context_save(&saved);
    RuntimeMods& mods = runtime_mods();
    mods.current_plugin = &plugin;
    mods.current_cpu = nullptr;
    mods.finish_requested = false;
    try {
        mod_invoke_activation_plugin(plugin.id);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    mod_runtime_function_entry_context_restore(&saved);
    scope.ok = what.empty() ? 1u : 0u;
    return what.empty();
}

void spu_overlay(int16_t* frames, int count) {
    if (count > 0) mix_plugin_pcm(frames, uint32_t(count));
}

}  // namespace

PsxModOptionChangedFn mod_option_changed_callback(const std::string& plugin_id) {
    auto it = option_changed_plugins().find(plugin_id);
    return it == option_changed_plugins().end() ? nullptr : it->second;
}

}  // namespace KestrixV4

using namespace KestrixV4;

ModSessionRequests& mod_session_requests() {
    static ModSessionRequests requests;
    return requests;
}

void mod_runtime_activate_plugins() {
    HostLaunchTimingScope timing(plugin_activation, "", "");
    timing.ok = 1;
    RuntimeMods& mods = runtime_mods();

    g_mod_host->set_hud_draw_cb(nullptr, nullptr);
    mod_reset_plugin_sessions();
    s_activation_error.clear();
    disarm_package_overrides();
    clear_disc_request_provider();
    s_pcm_plugins.clear();

    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    psx_mod_clear_function_replacements();
    gpu_hd_textures_shutdown();

    if (!plan_live(mods)) {
        clear_function_entry_hooks();
        return;
    }

    mods.disc_extents.clear();
    mods.disc_patches.clear();
    mods.extent_buffers.clear();
    mods.audio_tracks.clear();
    mods.extent_start = 0;

    std::string failed_name;
    if (const int code = arm_package_overrides(mods, failed_name); code != 0) {
        timing.ok = 0;
        fail_activation(mods, "Cannot arm function override " + failed_name + " (registration error " +
                                  std::to_string(code) + ")");
        return;
    }

    func_override_install();
    mods.activating_plugins = true;
    psx_mod_immediate_begin_activation();
    const ModResolution::Plugin* thrower = nullptr;
    std::string what;
    for (const ModResolution::Plugin& plugin : mods.committed_plan.plugins) {
        if (!activate_one(plugin, what)) {
            thrower = &plugin;
            break;
        }
    }
    psx_mod_immediate_end_activation();
    mods.activating_plugins = false;
    if (thrower) {
        fail_activation(mods, "Plugin " + thrower->id + " failed during activation: " + what);
        return;
    }

    clear_function_entry_hooks();
    if (!plan_live(mods)) return;
    build_hook_tables(mods.committed_plan.plugins);
    for (const ModResolution::Plugin& plugin : mods.committed_plan.plugins)
        if (ModPcmCallback pcm = mod_pcm_callback(plugin.id)) s_pcm_plugins.emplace_back(pcm, &plugin);
    if (!s_pcm_plugins.empty()) spu_set_pcm_overlay(spu_overlay);
}

bool KestrixV4::mod_runtime_vsync_warned(const std::string& key) { return vsync_warned_features().count(key) != 0; }

const char* mod_runtime_activation_error() { return s_activation_error.empty() ? nullptr : s_activation_error.c_str(); }

void mod_runtime_on_vblank() {
    const RuntimeMods& mods = runtime_mods();
    if (!plan_live(mods) || mods.own_view_plan) return;
    for (const ModResolution::Plugin& plugin : mods.committed_plan.plugins)
        call_plugin(&plugin, nullptr, 0, [&] { mod_invoke_vblank_plugin(plugin.id); });
}

int mod_runtime_disc_request(int* disc) {
    if (!disc) return 0;
    *disc = 0;
    const RuntimeMods& mods = runtime_mods();
    const ModDiscRequestProvider provider = mod_runtime_disc_request_provider();
    if (!provider || !plan_live(mods) || mods.own_view_plan || psx_netplay_hooks_active() || !psx_mod_game_started())
        return 0;
    return call_plugin(mod_runtime_disc_request_plugin(), nullptr, 0, [&] { return provider(disc); });
}

void mix_plugin_pcm(int16_t* samples, uint32_t count) {
    for (const auto& entry : s_pcm_plugins) {
        const auto callback = entry.first;
        call_plugin(entry.second, nullptr, 0, [&] { callback(samples, count); });
    }
}

void mod_runtime_note_vsync_forced_off() {
    const RuntimeMods& mods = runtime_mods();
    const ModResolution::Plugin* plugin = mods.current_plugin;
    if (!plugin || plugin->package.empty() || plugin->feature.empty()) return;
    const std::string key = plugin->package + "/" + plugin->feature;
    if (!vsync_warned_features().emplace(key, true).second) return;
    bool declared = false;
    if (const ModPackage* package = mods.manager.selected_package(plugin->package))
        for (const ModFeature& f : package->features)
            if (f.id == plugin->feature) declared = f.vsync_off;
    if (!declared)
        std::printf("kestrix: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
                    "the launcher can show that only from now on, not before the first session\n",
                    key.c_str());
}

extern "C" int psx_mod_game_started(void) { return fntrace_is_game_started() ? 1 : 0; }

extern "C" int psx_mod_register_option_changed_plugin(const char* id, PsxModOptionChangedFn callback) {
    if (!id || !*id || !callback) return 0;
    option_changed_plugins()[id] = callback;
    return 1;
}
