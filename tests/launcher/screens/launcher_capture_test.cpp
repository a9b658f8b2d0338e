// Binding captures finished by SDL events, against a core that records what
// it is asked to store.
#include "launcher/screens/launcher_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_model.h"

namespace launcher_capture_test {
namespace {

std::string g_log;
uint32_t g_mask = 0;
bool g_at_rest = true;

void add(const std::string& s) { g_log += (g_log.empty() ? "" : " ") + s; }
std::string n(int v) { return std::to_string(v); }

const LauncherCaptureOps kRecorder = {
    [](LauncherModel*, int p, int i, int c) { add("button(" + n(p) + "," + n(i) + "," + n(c) + ")"); },
    [](LauncherModel*, int p, int i, int s, int c) {
        add("slot(" + n(p) + "," + n(i) + "," + n(s) + "," + n(c) + ")");
    },
    [](LauncherModel*, int p, int i, int f, int k, int c) {
        add("field(" + n(p) + "," + n(i) + "," + n(f) + "," + n(k) + "," + n(c) + ")");
    },
    [](LauncherModel*, int p, int i, int k, int c, int d) {
        add("pad(" + n(p) + "," + n(i) + "," + n(k) + "," + n(c) + "," + n(d) + ")");
        return 1;
    },
    [](LauncherModel*, int p, int i, int s, int k, int c, int d) {
        add("padslot(" + n(p) + "," + n(i) + "," + n(s) + "," + n(k) + "," + n(c) + "," + n(d) + ")");
    },
    [](LauncherModel*, int i, int c) { add("assistkey(" + n(i) + "," + n(c) + ")"); },
    [](LauncherModel*, int i, int c) { add("camera(" + n(i) + "," + n(c) + ")"); },
    [](LauncherModel*, int h, int s, int k, int m) {
        add("hotkey(" + n(h) + "," + n(s) + "," + n(k) + "," + n(m) + ")");
    },
    [](LauncherModel*, int k) { add("heldkey(" + n(k) + ")"); },
    [](LauncherModel*, int c) { add("heldpad(" + n(c) + ")"); },
    [](LauncherModel*) { add("advance"); },
    [](LauncherModel*) { add("cancel"); },
    [](LauncherModel*) { add("cancelhk"); },
    [](LauncherModel*) { add("cancelcam"); },
    [](int32_t) { return g_mask; },
    [](int32_t) { return g_at_rest; },
};

const LauncherSystemProfile kOtherTwoSlots = [] {
    LauncherSystemProfile p{};
    p.id = "snes";
    p.binding_slots = 2;
    return p;
}();
const LauncherSystemProfile kN64 = [] {
    LauncherSystemProfile p{};
    p.id = "n64";
    p.binding_slots = 2;
    return p;
}();

enum Kind { Key, Hotkey, Camera, PadCapture, AssistKey, AssistPad };

SDL_Event key(SDL_Scancode sc, bool repeat = false, SDL_Keymod mod = 0) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.scancode = sc;
    e.key.key = SDL_GetKeyFromScancode(sc, SDL_KMOD_NONE, false);
    e.key.repeat = repeat;
    e.key.mod = mod;
    return e;
}
SDL_Event mouse(int button) {
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    e.button.button = Uint8(button);
    return e;
}
SDL_Event pad_button(int button, int32_t which = 7) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
    e.gbutton.button = Uint8(button);
    e.gbutton.which = which;
    return e;
}
SDL_Event pad_axis(int axis, int value, int32_t which = 7) {
    SDL_Event e{};
    e.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
    e.gaxis.axis = Uint8(axis);
    e.gaxis.value = Sint16(value);
    e.gaxis.which = which;
    return e;
}

struct Case {
    const char* name;
    Kind kind;
    const LauncherSystemProfile* profile;
    int button;  // binding index (or hotkey, camera action, assist index)
    SDL_Event event;
    std::string expect;
    bool map_all = false;
    bool mouse_ok = false;
    uint32_t mask = 0;
};

std::unique_ptr<LauncherModel> model_for(const Case& c) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = c.profile;
    m->capture_player = 1;  // player 2
    m->gamepad_id[1] = 7;
    switch (c.kind) {
    case Hotkey:
        m->hotkey_capturing = true;
        m->hotkey_capture_index = c.button;
        m->hotkey_capture_slot = 1;
        break;
    case Camera:
        m->camera_capturing = true;
        m->camera_capture_action = c.button;
        break;
    default:
        m->capturing = true;
        m->capture_pad = c.kind == PadCapture || c.kind == AssistPad;
        m->capture_assist = c.kind == AssistKey || c.kind == AssistPad;
        m->capture_button = c.button;
        m->capture_slot = 1;
        m->map_all = c.map_all;
        m->capture_accepts_mouse = c.mouse_ok;
        break;
    }
    return m;
}

TEST(LauncherCapture, EventsAgainstTheCore) {
    const LauncherSystemProfile* psx = &kSystemProfilePsx;
    const int bs = SDL_SCANCODE_BACKSPACE;
    const Case cases[] = {
        {"escape cancels a key capture", Key, psx, 4, key(SDL_SCANCODE_ESCAPE), "cancel cancelhk cancelcam"},
        {"escape cancels a hotkey capture", Hotkey, psx, 3, key(SDL_SCANCODE_ESCAPE), "cancel cancelhk cancelcam"},
        {"escape cancels a camera capture", Camera, psx, 2, key(SDL_SCANCODE_ESCAPE), "cancel cancelhk cancelcam"},
        {"backspace unbinds a PS1 key slot", Key, psx, 4, key(SDL_SCANCODE_BACKSPACE), "slot(2,4,1,0) cancel"},
        {"repeated backspace binds it", Key, psx, 4, key(SDL_SCANCODE_BACKSPACE, true),
         ("slot(2,4,1," + n(bs) + ") cancel")},
        {"repeated backspace ignored in auto map all", Key, psx, 4, key(SDL_SCANCODE_BACKSPACE, true), "", true},
        {"backspace unbinds in auto map all and moves on", Key, psx, 4, key(SDL_SCANCODE_BACKSPACE),
         "slot(2,4,1,0) advance", true},
        {"backspace unbinds a hotkey", Hotkey, psx, 3, key(SDL_SCANCODE_BACKSPACE), "hotkey(3,1,0,0) cancelhk"},
        {"repeated backspace binds a hotkey", Hotkey, psx, 3, key(SDL_SCANCODE_BACKSPACE, true),
         ("hotkey(3,1," + n(int(SDLK_BACKSPACE)) + ",0) cancelhk")},
        {"backspace unbinds a camera action", Camera, psx, 2, key(SDL_SCANCODE_BACKSPACE), "camera(2,0) cancelcam"},
        {"repeated backspace binds a camera action", Camera, psx, 2, key(SDL_SCANCODE_BACKSPACE, true),
         ("camera(2," + n(bs) + ") cancelcam")},
        {"hotkeys skip modifiers", Hotkey, psx, 3, key(SDL_SCANCODE_LSHIFT), ""},
        {"hotkeys skip the right GUI key", Hotkey, psx, 3, key(SDL_SCANCODE_RGUI), ""},
        {"hotkey stores key code and modifiers", Hotkey, psx, 3, key(SDL_SCANCODE_F5, false, SDL_KMOD_LCTRL),
         ("hotkey(3,1," + n(int(SDLK_F5)) + "," + n(SDL_KMOD_LCTRL) + ") cancelhk")},
        {"PS1 key binds its slot", Key, psx, 4, key(SDL_SCANCODE_A), "slot(2,4,1,4) cancel"},
        {"one-slot profile binds the button", Key, nullptr, 4, key(SDL_SCANCODE_A), "button(2,4,4) cancel"},
        {"n64 binds a field", Key, &kN64, 4, key(SDL_SCANCODE_A), "field(2,4,1,1,4) cancel"},
        {"n64 backspace clears the field", Key, &kN64, 4, key(SDL_SCANCODE_BACKSPACE), "field(2,4,1,0,-1) cancel"},
        {"other two-slot backspace unbinds the slot", Key, &kOtherTwoSlots, 4, key(SDL_SCANCODE_BACKSPACE),
         "slot(2,4,1,0) cancel"},
        {"mouse button with mouse allowed", Key, psx, 4, mouse(3), ("slot(2,4,1," + n(3 | 0x200) + ") cancel"),
         false, true},
        {"mouse button without mouse allowed", Key, psx, 4, mouse(3), ""},
        {"mouse button on a one-slot profile", Key, nullptr, 4, mouse(3), "", false, true},
        {"mouse button 6 is no binding", Key, psx, 4, mouse(6), "", false, true},
        {"assist key stores held key and assist key", AssistKey, psx, 2, key(SDL_SCANCODE_A),
         "heldkey(4) assistkey(2,4) cancel"},
        {"assist backspace unbinds both", AssistKey, psx, 2, key(SDL_SCANCODE_BACKSPACE),
         "heldkey(0) assistkey(2,0) cancel"},
        {"assist axis", AssistPad, psx, 2, pad_axis(1, -20000), "heldpad(102) cancel"},
        {"assist axis below the threshold", AssistPad, psx, 2, pad_axis(1, 19999), ""},
        {"assist chord", AssistPad, psx, 2, pad_button(0), ("heldpad(" + n(3 + 1000) + ") cancel"), false,
         false, 1u << 1},
        {"assist select alone", AssistPad, psx, 2, pad_button(SDL_GAMEPAD_BUTTON_BACK), ""},
        {"assist single button", AssistPad, psx, 2, pad_button(0), "heldpad(1) cancel"},
        {"assist pad backspace", AssistPad, psx, 2, key(SDL_SCANCODE_BACKSPACE), "heldpad(0) cancel"},
        {"PS1 d-pad up slot refuses a face button", PadCapture, psx, 0, pad_button(0), ""},
        {"PS1 d-pad up slot takes d-pad up", PadCapture, psx, 0, pad_button(11), "padslot(2,0,1,1,11,0) cancel"},
        {"PS1 d-pad left slot refuses d-pad up", PadCapture, psx, 2, pad_button(11), ""},
        {"PS1 face slot refuses the d-pad", PadCapture, psx, 5, pad_button(13), ""},
        {"PS1 face slot takes a face button", PadCapture, psx, 5, pad_button(1), "padslot(2,5,1,1,1,0) cancel"},
        {"PS1 stick outside the stick slots", PadCapture, psx, 5, pad_axis(0, 30000), ""},
        {"PS1 stick in a stick slot", PadCapture, psx, 16, pad_axis(0, 30000), "padslot(2,16,1,2,0,1) cancel"},
        {"PS1 trigger in any slot", PadCapture, psx, 5, pad_axis(4, 20000), "padslot(2,5,1,2,4,1) cancel"},
        {"another pad is ignored", PadCapture, psx, 5, pad_button(1, 8), ""},
        {"pad backspace unbinds the slot", PadCapture, psx, 5, key(SDL_SCANCODE_BACKSPACE),
         "padslot(2,5,1,0,0,0) cancel"},
        {"a key during a pad capture is swallowed", PadCapture, psx, 5, key(SDL_SCANCODE_A), ""},
    };
    for (const Case& c : cases) {
        g_log.clear();
        g_mask = c.mask;
        auto m = model_for(c);
        ASSERT_TRUE(launcher_capture_active(m.get())) << c.name;
        launcher_capture_event(m.get(), c.event, nullptr, 0, kRecorder);
        EXPECT_EQ(g_log, c.expect) << c.name;
    }
    g_mask = 0;
}

TEST(LauncherCapture, PadsWithoutAnAssignedPad) {
    LauncherGamepadReport pads[2] = {};
    pads[0].id = 5;
    std::strcpy(pads[0].guid, "aa");
    pads[1].id = 9;
    std::strcpy(pads[1].guid, "bb");
    const struct {
        const char* name;
        const LauncherSystemProfile* profile;
        int source;
        const char* guid;
        int32_t which;
        bool stored;
    } cases[] = {
        {"strict profile without a pad ignores every pad", &kSystemProfilePsx, 1, "", 5, false},
        {"remembered GUID finds its pad", &kSystemProfilePsx, 2, "bb", 9, true},
        {"remembered GUID refuses another pad", &kSystemProfilePsx, 2, "bb", 5, false},
        {"other profiles take any pad", &kOtherTwoSlots, 1, "", 5, true},
    };
    for (const auto& c : cases) {
        g_log.clear();
        auto m = std::make_unique<LauncherModel>();
        m->profile = c.profile;
        m->capturing = m->capture_pad = true;
        m->capture_button = 5;
        m->settings.input_source[0] = c.source;
        std::strcpy(m->settings.device_guid[0], c.guid);
        launcher_capture_event(m.get(), pad_button(1, c.which), pads, 2, kRecorder);
        EXPECT_EQ(!g_log.empty(), c.stored) << c.name << ": " << g_log;
    }
}

TEST(LauncherCapture, WaitForReleaseThenPolledDpad) {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->capturing = m->capture_pad = true;
    m->capture_button = 1;  // d-pad down
    m->gamepad_id[0] = 7;
    m->capture_wait_release = true;
    g_log.clear();
    g_at_rest = false;
    launcher_capture_event(m.get(), pad_button(12), nullptr, 0, kRecorder);
    EXPECT_EQ(g_log, "");
    EXPECT_TRUE(m->capture_wait_release);
    g_mask = 1u << 12;
    launcher_capture_poll(m.get(), kRecorder);
    EXPECT_EQ(g_log, "");  // still held from before the capture
    g_at_rest = true;
    launcher_capture_poll(m.get(), kRecorder);
    EXPECT_FALSE(m->capture_wait_release);
    EXPECT_EQ(g_log, "pad(1,1,1,12,0) cancel");
    g_mask = 0;
}

TEST(ModBindingCapture, KeysButtonsAndWheel) {
    SDL_Event wheel{};
    wheel.type = SDL_EVENT_MOUSE_WHEEL;
    wheel.wheel.y = 1;
    SDL_Event flipped = wheel;
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    SDL_Event down = wheel;
    down.wheel.y = -2;
    SDL_Event motion{};
    motion.type = SDL_EVENT_MOUSE_MOTION;
    const struct {
        const char* name;
        SDL_Event e;
        bool wheel_ok;
        bool consumed;
        const char* text;
        int owner;
    } cases[] = {
        {"key", key(SDL_SCANCODE_A), false, true, "key:4", 9},
        {"escape clears", key(SDL_SCANCODE_ESCAPE), false, true, "", 0},
        {"repeat passes on", key(SDL_SCANCODE_A, true), false, false, "", 9},
        {"mouse", mouse(2), false, true, "mouse:2", 9},
        {"wheel up", wheel, true, true, "wheel:up", 9},
        {"flipped wheel", flipped, true, true, "wheel:down", 9},
        {"wheel down", down, true, true, "wheel:down", 9},
        {"wheel not allowed", wheel, false, true, "", 9},
        {"motion passes on", motion, true, false, "", 9},
    };
    for (const auto& c : cases) {
        mod_binding_capture() = ModBindingCapture{9, 0, 0, c.wheel_ok, ""};
        EXPECT_EQ(mod_binding_capture_event(c.e), c.consumed) << c.name;
        EXPECT_EQ(mod_binding_capture().text, c.text) << c.name;
        EXPECT_EQ(mod_binding_capture().owner, c.owner) << c.name;
    }
    mod_binding_capture() = ModBindingCapture{};
    EXPECT_FALSE(mod_binding_capture_event(key(SDL_SCANCODE_A)));
}

}  // namespace
}  // namespace launcher_capture_test
