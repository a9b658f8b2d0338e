#include "support/launcher_screen_harness.h"

#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <kx_imgui_probe.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "launcher/cover/launcher_cover.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_screens.h"
#include "support/png_read.h"
#include "support/png_write.h"
#include "support/xvfb_display.h"

namespace kxtest {
namespace {

// Items of every frame of the running harness.
std::map<int, std::vector<ScreenItem>>* g_frames = nullptr;
int g_frame = 0;

ScreenItem* item_for(unsigned id) {
    auto& v = (*g_frames)[g_frame];
    for (auto it = v.rbegin(); it != v.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

// Tab items report their label before they are added; it waits here for the add.
struct PendingLabel {
    unsigned id = 0;
    std::string label;
} g_pending;

void on_add(ImGuiID id, ImVec2 min, ImVec2 max, int flags) {
    if (!g_frames) return;
    ScreenItem it;
    it.id = id;
    it.x0 = min.x, it.y0 = min.y, it.x1 = max.x, it.y1 = max.y;
    it.item_flags = flags;
    if (g_pending.id != 0 && g_pending.id == id) it.label = g_pending.label;
    g_pending = {};
    (*g_frames)[g_frame].push_back(it);
}

void on_info(ImGuiID id, const char* label, int status) {
    if (!g_frames) return;
    if (ScreenItem* it = item_for(id)) {
        it->label = label ? label : "";
        it->status = status;
    } else {
        g_pending = {id, label ? label : ""};
    }
}

void on_tooltip(unsigned id, const char* text) {
    if (!g_frames) return;
    if (ScreenItem* it = item_for(id)) it->tooltip = text ? text : "";
}

const KxImguiProbe kProbe = {on_add, on_info};
std::map<int, std::vector<ScreenItem>> s_frames;
const std::vector<ScreenItem> kNone;

std::string golden_dir() { return std::string(KX_FIXTURE_DIR_FOR_SUPPORT) + "/launcher/golden/"; }

}  // namespace

bool ScreenItem::disabled() const { return (item_flags & ImGuiItemFlags_Disabled) != 0; }

LauncherScreenHarness::LauncherScreenHarness() : model(std::make_unique<LauncherModel>()) {
    model->title = "Harness Game";
    model->profile = &kSystemProfilePsx;
    theme = launcher_theme_by_name("psx");
}

void LauncherScreenHarness::make_launchable() {
    model->image_selected = true;
    std::snprintf(model->size_text, sizeof model->size_text, "%s", "650.00 MB");
    model->disc_verdict = 1;
}

LauncherScreenHarness::~LauncherScreenHarness() {
    launcher_backend_test_set_frame_hook(nullptr);
    launcher_backend_test_set_ui_hook(nullptr);
    launcher_backend_test_set_time_step(0);
    rui_set_tooltip_probe(nullptr);
    kx_imgui_set_probe(nullptr);
    g_frames = nullptr;
    for (SDL_Joystick* j : pads_) {
        const SDL_JoystickID id = SDL_GetJoystickID(j);
        SDL_CloseJoystick(j);
        SDL_DetachVirtualJoystick(id);
    }
    if (platform.window) launcher_platform_close(&platform);
    launcher_platform_set_quit_sdl(1);
    for (const auto& [name, value] : saved_env_) {
        if (value == "\x01") ::unsetenv(name.c_str());
        else ::setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string LauncherScreenHarness::open(int width, int height) {
    const std::string display = xvfb_display();
    if (display.empty()) return "no X display: Xvfb did not start";
    const auto set = [this](const char* name, const char* value) {
        if (!saved_env_.count(name)) {
            const char* old = std::getenv(name);
            saved_env_[name] = old ? old : "\x01";
        }
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    set("DISPLAY", display.c_str());
    set("SDL_VIDEODRIVER", "x11");
    set("LIBGL_ALWAYS_SOFTWARE", "1");
    set("GALLIUM_DRIVER", "llvmpipe");
    set("PSX_LAUNCHER_SCRIPT", nullptr);
    set("LNG_FORCE_SCALE", nullptr);
    set("LNG_SMOKE_FRAMES", nullptr);
    set("LNG_SCRIPT", nullptr);
    launcher_platform_test_set_window({});
    launcher_platform_set_quit_sdl(0);
    // A shared X server under a full suite can refuse a connection for a
    // moment ("x11 not available"); only a window that never opens skips.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (launcher_platform_open(&platform, "Harness - Launcher", width, height)) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(200 << attempt));
    }
    return "no OpenGL 3.3 window on " + display;
}

int LauncherScreenHarness::run(const std::function<void(int frame)>& each_frame) {
    // SDL outlives windows between tests: a close left queued by an earlier
    // test would end this run at once.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_EVENT_QUIT, SDL_EVENT_QUIT);
    SDL_FlushEvents(SDL_EVENT_WINDOW_CLOSE_REQUESTED, SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    s_frames.clear();
    g_frames = &s_frames;
    g_frame = 0;
    kx_imgui_set_probe(&kProbe);
    rui_set_tooltip_probe(on_tooltip);
    launcher_backend_test_set_time_step(time_step);
    // Screens look the same whether or not this machine has curl.
    const char* curl = g_launcher_cover_curl;
    g_launcher_cover_curl = "/nonexistent/curl";
    launcher_backend_test_set_ui_hook([this](int frame) {
        if (each_ui) each_ui(frame);
        // Items are recorded from the next frame on.
        GImGui->TestEngineHookItems = true;
        g_frame = frame + 1;
    });
    launcher_backend_test_set_frame_hook([&](LauncherPlatform*, int frame) {
        if (each_frame) each_frame(frame);
    });
    const int r = launcher_backend_run(&platform, model.get(), &theme);
    g_launcher_cover_curl = curl;
    launcher_backend_test_set_frame_hook(nullptr);
    launcher_backend_test_set_ui_hook(nullptr);
    kx_imgui_set_probe(nullptr);
    rui_set_tooltip_probe(nullptr);
    return r;
}

const std::vector<ScreenItem>& LauncherScreenHarness::items(int frame) const {
    auto it = s_frames.find(frame);
    return it == s_frames.end() ? kNone : it->second;
}

const ScreenItem* LauncherScreenHarness::find(int frame, const std::string& label) const {
    for (const ScreenItem& it : items(frame))
        if (it.label.compare(0, label.size(), label) == 0) return &it;
    return nullptr;
}

void LauncherScreenHarness::key(SDL_Keycode k, bool down, bool repeat) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.windowID = SDL_GetWindowID(platform.window);
    e.key.key = k;
    e.key.scancode = SDL_GetScancodeFromKey(k, nullptr);
    e.key.down = down;
    e.key.repeat = repeat;
    e.key.timestamp = SDL_GetTicksNS();
    SDL_PushEvent(&e);
}

void LauncherScreenHarness::move(float px, float py) {
    // With no button down the platform backend reads the real pointer, so it moves too.
    SDL_WarpMouseInWindow(platform.window, px, py);
    SDL_Event m{};
    m.type = SDL_EVENT_MOUSE_MOTION;
    m.motion.windowID = SDL_GetWindowID(platform.window);
    m.motion.x = px, m.motion.y = py;
    SDL_PushEvent(&m);
}

void LauncherScreenHarness::click(float px, float py, int button) {
    const SDL_WindowID win = SDL_GetWindowID(platform.window);
    SDL_Event m{};
    m.type = SDL_EVENT_MOUSE_MOTION;
    m.motion.windowID = win;
    m.motion.x = px, m.motion.y = py;
    SDL_PushEvent(&m);
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.windowID = win;
    e.button.button = Uint8(button);
    e.button.down = true;
    e.button.clicks = 1;
    e.button.x = px, e.button.y = py;
    SDL_PushEvent(&e);
    mouse_down_ = true;
    mouse_button_ = button;
    mx_ = px, my_ = py;
}

void LauncherScreenHarness::release() {
    if (!mouse_down_) return;
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.windowID = SDL_GetWindowID(platform.window);
    e.button.button = Uint8(mouse_button_);
    e.button.x = mx_, e.button.y = my_;
    SDL_PushEvent(&e);
    mouse_down_ = false;
}

void LauncherScreenHarness::quit() {
    SDL_Event e{};
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
}

SDL_JoystickID LauncherScreenHarness::attach_pad() { return attach_pad("Harness Pad", 0, 0); }

SDL_JoystickID LauncherScreenHarness::attach_pad(const char* name, uint16_t vendor, uint16_t product) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    if (id) pads_.push_back(SDL_OpenJoystick(id));
    return id;
}

void LauncherScreenHarness::pad_button(SDL_JoystickID pad, int button, bool down) {
    for (SDL_Joystick* j : pads_)
        if (SDL_GetJoystickID(j) == pad) SDL_SetJoystickVirtualButton(j, button, down);
}

std::vector<uint8_t> LauncherScreenHarness::read_rgb(int* width, int* height) const {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(platform.window, &w, &h);
    std::vector<uint8_t> rows(size_t(w) * h * 3), rgb(rows.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < h; ++y)
        std::copy_n(rows.begin() + size_t(h - 1 - y) * w * 3, size_t(w) * 3, rgb.begin() + size_t(y) * w * 3);
    *width = w;
    *height = h;
    return rgb;
}

testing::AssertionResult LauncherScreenHarness::matches_golden(const std::string& name, int tolerance,
                                                               Crop crop) const {
    int w = 0, h = 0;
    std::vector<uint8_t> full = read_rgb(&w, &h);
    if (crop.w > 0 && crop.h > 0) {
        const float r = platform.pixel_ratio > 0 ? platform.pixel_ratio : 1.0f;
        const int x0 = std::clamp(int(crop.x * r), 0, w), y0 = std::clamp(int(crop.y * r), 0, h);
        const int cw = std::clamp(int(crop.w * r), 0, w - x0), ch = std::clamp(int(crop.h * r), 0, h - y0);
        std::vector<uint8_t> part(size_t(cw) * ch * 3);
        for (int y = 0; y < ch; ++y)
            std::copy_n(&full[(size_t(y0 + y) * w + x0) * 3], size_t(cw) * 3, &part[size_t(y) * cw * 3]);
        full.swap(part);
        w = cw, h = ch;
    }
    const int sw = w / 4, sh = h / 4;
    std::vector<uint8_t> small(size_t(sw) * sh * 3);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx) sum += full[(size_t(y * 4 + dy) * w + x * 4 + dx) * 3 + c];
                small[(size_t(y) * sw + x) * 3 + c] = uint8_t(sum / 16);
            }
    const std::string path = golden_dir() + name + ".png";
    if (const char* up = std::getenv("KX_UPDATE_GOLDENS"); up && up[0] == '1') {
        std::filesystem::create_directories(golden_dir());
        test_write_png_rgb(path, sw, sh, small);
        return testing::AssertionSuccess() << "written " << path;
    }
    int gw = 0, gh = 0;
    std::vector<uint8_t> golden;
    if (!test_read_png_rgb(path, gw, gh, golden))
        return testing::AssertionFailure() << "no golden " << path << " (KX_UPDATE_GOLDENS=1 writes it)";
    if (gw != sw || gh != sh)
        return testing::AssertionFailure() << "size " << sw << "x" << sh << ", golden " << gw << "x" << gh;
    int worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < small.size(); ++i) {
        const int d = std::abs(int(small[i]) - int(golden[i]));
        if (d > worst) worst = d, at = i / 3;
    }
    if (worst > tolerance)
        return testing::AssertionFailure() << "differs by " << worst << " at (" << at % sw << ", " << at / sw << ")";
    return testing::AssertionSuccess();
}

}  // namespace kxtest
