#include "render/vulkan/vk_test_window.h"
#include "support/xvfb_display.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Last: Xlib defines short macro names.
#ifdef KX_TEST_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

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
            kxtest::sdl_use_x11_display(display);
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

#ifdef KX_TEST_X11
namespace {
int s_x_error = 0;
int note_x_error(Display*, XErrorEvent*) {
    s_x_error = 1;
    return 0;
}
}  // namespace
#endif

bool vk_test_window_pixels(std::vector<uint32_t>* out, int* w, int* h, std::string* why) {
#ifdef KX_TEST_X11
    if (!s_window) {
        *why = "no window";
        return false;
    }
    const SDL_PropertiesID props = SDL_GetWindowProperties(s_window);
    auto* dpy = static_cast<Display*>(SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    const auto win = static_cast<Window>(SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    if (!dpy || !win) {
        *why = "the window is not an X11 window";
        return false;
    }
    XSync(dpy, False);
    s_x_error = 0;
    auto* previous = XSetErrorHandler(note_x_error);
    XWindowAttributes at{};
    XImage* img = nullptr;
    if (XGetWindowAttributes(dpy, win, &at) && at.width > 0 && at.height > 0)
        img = XGetImage(dpy, win, 0, 0, unsigned(at.width), unsigned(at.height), AllPlanes, ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!img || s_x_error) {
        if (img) XDestroyImage(img);
        *why = "XGetImage failed";
        return false;
    }
    // Each channel as the top 8 bits of its mask.
    const auto channel = [](unsigned long v, unsigned long mask) {
        if (!mask) return 0u;
        int shift = 0;
        while (!(mask >> shift & 1)) ++shift;
        int bits = 0;
        while (mask >> (shift + bits) & 1) ++bits;
        const unsigned long c = (v & mask) >> shift;
        return unsigned(bits >= 8 ? c >> (bits - 8) : c << (8 - bits));
    };
    *w = at.width;
    *h = at.height;
    out->resize(size_t(at.width) * size_t(at.height));
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) {
            const unsigned long v = XGetPixel(img, x, y);
            (*out)[size_t(y) * size_t(at.width) + size_t(x)] = channel(v, img->red_mask) << 16 |
                                                                channel(v, img->green_mask) << 8 |
                                                                channel(v, img->blue_mask);
        }
    XDestroyImage(img);
    return true;
#else
    (void)out;
    (void)w;
    (void)h;
    *why = "built without Xlib";
    return false;
#endif
}
