// Fuzz target for the launcher's hotkey page over config.ini (which a player
// may edit by hand). The input is the file. Reading it fills every hotkey text
// within its slot and every assist key with a scancode or 0; updating one
// [KeyMap] line leaves a file of LF-ended lines that a second identical update
// does not change.
#include <SDL3/SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("config.ini");
    static LauncherModel* const model = [] {
        auto* m = new LauncherModel();
        m->profile = &kSystemProfilePsx;
        m->assist_action_count = 4;
        launcher_binds_load(nullptr, path.c_str(), kxfuzz::in_folder("keybinds.ini").c_str());
        return m;
    }();
    kxfuzz::write_file(path, data, size);
    reload_hotkey_display(model);
    for (const auto& text : model->hotkey_texts)
        if (std::memchr(text, '\0', sizeof text) == nullptr) __builtin_trap();
    for (int i = 0; i < 4; ++i)
        if (model->settings.assist_keys[i] < 0 || model->settings.assist_keys[i] >= SDL_SCANCODE_COUNT)
            __builtin_trap();
    char slots[4][64];
    for (int h = 0; h < 27; ++h)
        if (launcher_binds_hotkey_slots(model, h, slots) > 4) __builtin_trap();

    launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "F2");
    const std::string once = slurp(path);
    if (once.empty() || once.back() != '\n' || once.find("\r\n") != std::string::npos) __builtin_trap();
    launcher_ini_kv_write(path.c_str(), "KeyMap", "Turbo", "F2");
    if (slurp(path) != once) __builtin_trap();
    return 0;
}
