// Fuzz target for the launcher's two automation inputs, both taken from the
// environment: the command list in LNG_SCRIPT (first byte even) and the
// scripted-run file PSX_LAUNCHER_SCRIPT names (odd). Commands run against a
// model without a window; a script ends within its command count plus its
// waits, leaves the player being captured in range, and a scripted run
// returns one of the launcher's results with every text field ended.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"

namespace {

template <size_t N>
bool ends(const char (&text)[N]) {
    return std::memchr(text, '\0', N) != nullptr;
}

std::unique_ptr<LauncherModel> fresh_model() {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    return m;
}

void command_list(const uint8_t* data, size_t size) {
    // The environment holds no NUL: the list ends at the first.
    std::string script(reinterpret_cast<const char*>(data), size);
    script.resize(std::min(script.size(), script.find('\0')));
    ::setenv("LNG_SCRIPT", script.c_str(), 1);
    launcher_debug_init();
    ::unsetenv("LNG_SCRIPT");
    const std::unique_ptr<LauncherModel> m = fresh_model();
    // Keys are pushed down, then up on the next step; a wait holds the
    // script, so the bound is generous rather than exact.
    for (int step = 0; step < 400 && launcher_debug_active(); ++step) {
        launcher_debug_step_pending(nullptr);
        if (launcher_debug_step(nullptr, m.get())) break;
        if (m->capture_player < 0 || m->capture_player >= kLauncherMaxPlayers) __builtin_trap();
    }
}

void run_file(const uint8_t* data, size_t size) {
    // Each run of the launcher in one process reads the next block of the
    // file: alternate calls read the first block and, with a second window,
    // the block after one separator.
    static int s_calls = 0;
    const bool second = (s_calls++ & 1) != 0;
    launcher_backend_test_restart_script();
    std::string text = second ? "---\n" : "";
    if (size) text.append(reinterpret_cast<const char*>(data), size);
    static const std::string path = kxfuzz::in_folder("script.txt");
    kxfuzz::write_file(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ::setenv("PSX_LAUNCHER_SCRIPT", path.c_str(), 1);
    if (second) launcher_backend_run(nullptr, fresh_model().get(), nullptr);
    const std::unique_ptr<LauncherModel> m = fresh_model();
    const int result = launcher_backend_run(nullptr, m.get(), nullptr);
    ::unsetenv("PSX_LAUNCHER_SCRIPT");
    if (result < 0 || result > 3) __builtin_trap();
    if (!ends(m->settings.bios_path) || !ends(m->image_path) || !ends(m->image_name)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (in.selector % 2 == 0) command_list(in.rest, in.size);
    else run_file(in.rest, in.size);
    return 0;
}
