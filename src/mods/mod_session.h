// The mod runtime as the boot and the session start use it: committing the
// plan for the disc, the mounted-disc view, plugin activation, the save-state
// scope and the per-session enhancement switches that mods set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What activated plugins may ask for during a session; reset at every start.
struct ModSessionRequests {
    int device_index[2] = {-1, -1};  // host device per port, -1 none
};
ModSessionRequests& mod_session_requests();

namespace KestrixV4 {
// Commits the resolved plan for the disc; false with a reason.
bool mod_runtime_commit(const std::string& disc, std::string* error, bool offline);
// Test seam: a non-empty error makes every commit fail with it.
void mod_runtime_set_commit_error_for_tests(const std::string& error);
// The offline commit of the launcher's mod-commit job: `progress` hears of
// the work on this thread for the call only and answers false to cancel.
bool mod_runtime_prepare_for_launcher(const std::string& disc, std::string* error,
                                      const std::function<bool(float fraction, const std::string& text)>& progress);
// The save-state scope of the committed plan: "" shared with unmodded play,
// else 64 lower-case hex digits. False with a reason in `error` (may be null).
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
}  // namespace KestrixV4
using KestrixV4::mod_runtime_savestate_scope;

using ModMountedDiscPathFn = const char* (*)();
using ModMountedDiscIndexFn = int (*)();
void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn path, ModMountedDiscIndexFn index);
void mod_runtime_enable_disc_patches();
void mod_runtime_set_progress_hook(void (*hook)());
// Brings the committed plan's plugins to life for a new session: resets,
// arms their function overrides, runs their activation callbacks and builds
// the hook tables from what they registered.
void mod_runtime_activate_plugins();
// The failure of the last activation, or null; start-up refuses the session.
const char* mod_runtime_activation_error();
// The SPU's PCM overlay while a plan plugin mixes audio: each PCM callback
// mixes into the rendered block in place, in plan order.
void mix_plugin_pcm(int16_t* samples, uint32_t count);
void text_xlate_set_language(const std::string& language);

// The mod runtime hears that a mod's pacing turned vsync off.
void mod_runtime_note_vsync_forced_off();
// The mod runtime's state after a save state was restored.
void mod_runtime_on_savestate_loaded();
