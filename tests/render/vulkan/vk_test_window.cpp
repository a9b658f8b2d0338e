#include "render/vulkan/vk_test_window.h"
#include "support/xvfb_display.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string s_dir, s_log;
SDL_Window* s_window = nullptr;
std::string s_why;
bool s_tried = false;

void remove_layer_files() {
    if (s_dir.empty()) return;
    std::remove(s_log.c_str());
    std::remove((s_dir + "/vk_layer_settings.txt").c_str());
    rmdir(s_dir.c_str());
}

}  // namespace

SDL_Window* vk_test_window(std::string* why) {
    if (s_tried) {
        if (!s_window && why) *why = s_why;
        return s_window;
    }
    s_tried = true;
    std::atexit(remove_layer_files);
    const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    struct stat st;
    if (stat(icd, &st) != 0) {
        s_why = "no lavapipe driver";
    } else {
        const std::string display = kxtest::xvfb_display();
        if (display.empty()) {
            s_why = "Xvfb did not start";
        } else {
            char tmpl[] = "/tmp/kx-vk-XXXXXX";
            s_dir = mkdtemp(tmpl) ? tmpl : "/tmp";
            s_log = s_dir + "/validation.log";
            std::ofstream(s_dir + "/vk_layer_settings.txt")
                << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                << "khronos_validation.report_flags = error,warn,perf\n"
                << "khronos_validation.log_filename = " << s_log << "\n";
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            setenv("VK_DRIVER_FILES", icd, 1);
            setenv("VK_ICD_FILENAMES", icd, 1);
            setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
            setenv("VK_LAYER_SETTINGS_PATH", s_dir.c_str(), 1);
            if (!SDL_Init(SDL_INIT_VIDEO)) {
                s_why = std::string("SDL video: ") + SDL_GetError();
            } else {
                s_window = SDL_CreateWindow("vulkan", 640, 480, SDL_WINDOW_VULKAN);
                if (!s_window) s_why = std::string("SDL_CreateWindow: ") + SDL_GetError();
            }
        }
    }
    if (!s_window && why) *why = s_why;
    return s_window;
}

std::string vk_test_take_validation_log() {
    // The layer keeps the file open and rewrites it at each new instance, so
    // read what lies past the last read.
    static size_t s_seen = 0;
    std::ifstream in(s_log, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    if (all.size() < s_seen) s_seen = 0;
    std::string fresh = all.substr(s_seen);
    s_seen = all.size();
    return fresh;
}
