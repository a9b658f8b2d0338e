// The local mouse policy a mod installs to drive port 0's right stick from
// the mouse: when the mouse is captured, which events reach the mod, and the
// releases whenever the situation stops being safe (focus, visibility, stale
// or reordered event times, the real pad in use, input that is not live).
// Main thread only, which is the emulation thread.
#include "host/local_mouse.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>

#include "host/host_osd.h"
#include "host/keybinds.h"

namespace psx {

namespace {

constexpr uint64_t kMaxAgeNs = 250000000ull;
constexpr uint32_t kPolicySize = 32;
constexpr uint32_t kEventSize = 32;
constexpr uint32_t kSampleSize = 16;

uint64_t (*s_clock)() = nullptr;
uint64_t now_ns() { return s_clock ? s_clock() : SDL_GetTicksNS(); }

int sdl_capture(void* context, int on) {
    auto* window = static_cast<SDL_Window*>(static_cast<LocalMousePolicy*>(context)->window);
    if (!window) return on ? 0 : 1;
    return SDL_SetWindowRelativeMouseMode(window, on != 0) ? 1 : 0;
}
void keybind_suppress(void*, int control) { psx_keybinds_suppress_control(1, mouse_control_keybind(control)); }
void osd_notice(void*, const char* text) { host_osd_push(text, 2000); }

}  // namespace

uint32_t mouse_control_keybind(int control) {
    if (control >= 1 && control <= 5) return 0x200u | uint32_t(control);
    if (control == kMouseEscape) return 41;
    if (control == kMouseLeftAlt) return 226;
    return 0;
}

void LocalMousePolicy::set_host(void* context, CaptureFn capture, SuppressFn suppress, NoticeFn notice) {
    context_ = context;
    capture_ = capture;
    suppress_ = suppress;
    notice_ = notice;
}

int LocalMousePolicy::install(const PSXModMousePolicy* p) {
    if (!p || installed_ || p->struct_size != kPolicySize || p->hold_mode > 2 || !p->predicate || !p->event ||
        !p->sample) {
        std::fprintf(stderr,
                     "kestrix: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
                     "already registered)\n",
                     p ? p->struct_size : 0u, kPolicySize);
        return 0;
    }
    policy_ = *p;
    installed_ = true;
    drop();  // the new policy starts from a reset
    return 1;
}

void LocalMousePolicy::reset() {
    drop();
    host.present = host.analog = 0;
}

void LocalMousePolicy::clear() {
    drop();
    policy_ = PSXModMousePolicy{};
    installed_ = false;
    persistent_ = across_ = false;
    host = LocalMouseHost{};
    window = nullptr;
}

int LocalMousePolicy::persistent_capture(uint32_t flag) {
    if (flag > 1 || !installed_) return 0;
    drop();
    persistent_ = flag != 0;
    return 1;
}

int LocalMousePolicy::capture_across_transitions(uint32_t flag) {
    if (flag > 1 || !installed_) return 0;
    drop();
    across_ = flag != 0;
    return 1;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double a, double b) {
    if (!installed_ || !policy_.event) return;
    const ModMouseEvent e{kEventSize, kind, time, a, b};
    policy_.event(&e);
}

int LocalMousePolicy::hold_control() const {
    return policy_.hold_mode == 1 ? kMouseRight : policy_.hold_mode == 2 ? kMouseLeftAlt : 0;
}

bool LocalMousePolicy::capture_gates() const {
    return host.live && host.focused && host.present && host.analog && !host.sticks_moved;
}
bool LocalMousePolicy::host_gates() const { return capture_gates() && !host.start_held; }

bool LocalMousePolicy::allowed() const { return installed_ && host_gates() && policy_.predicate(host.pad_word) != 0; }
bool LocalMousePolicy::capture_allowed() const { return installed_ && capture_gates(); }

void LocalMousePolicy::drop() {
    if (captured_ && capture_) capture_(context_, 0);
    suspended_ = false;
    has_accepted_ = false;
    captured_ = false;
    epoch_ = last_update_;
    hold_blocked_ = hold_down_;
    hold_active_ = false;
    if (installed_) dispatch(0, 0);
}

void LocalMousePolicy::suspend() {
    epoch_ = last_update_;
    has_accepted_ = false;
    hold_active_ = false;
    hold_blocked_ = hold_down_;
    if (!suspended_) dispatch(0, 0);
    suspended_ = true;
}

bool LocalMousePolicy::in_time(uint64_t t, uint64_t now) const {
    return now >= t && now - t <= kMaxAgeNs && t >= epoch_ && (!has_accepted_ || t >= last_accepted_);
}

bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
    if (!in_time(t, now)) {
        drop();
        return false;
    }
    last_accepted_ = t;
    has_accepted_ = true;
    return true;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& facts) {
    const bool stale = has_update_ && (now < last_update_ || now - last_update_ > kMaxAgeNs);
    last_update_ = now;
    has_update_ = true;
    host = facts;
    if (across_ && persistent_ && captured_ && capture_allowed()) {
        if (!stale && !host.start_held && policy_.predicate(host.pad_word)) {
            if (suspended_) {
                epoch_ = now;
                has_accepted_ = false;
                suspended_ = false;
            }
        } else {
            suspend();
        }
    } else if (stale || !allowed()) {
        drop();
    }
    if (host.hold_bound_p1) {
        if (!hold_notice_shown_) {
            hold_notice_shown_ = true;
            if (notice_) notice_(context_, "Mouse hold disabled: control is bound to P1");
        }
        if (captured_ && !hold_blocked_) {
            hold_blocked_ = true;
            if (hold_active_) {
                hold_active_ = false;
                dispatch(4, 0);
            }
            last_accepted_ = now;
            has_accepted_ = true;
        }
    } else {
        hold_notice_shown_ = false;
    }
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, int control, bool pressed, bool repeat) {
    const int hold = hold_control();
    if (control == kMouseLeft && pressed) {
        const bool was_down = left_down_;
        left_down_ = true;
        if (repeat || was_down || captured_ || !allowed()) return false;
        if (!in_time(t, now)) {
            drop();
            return false;
        }
        last_accepted_ = t;
        has_accepted_ = true;
        if (suppress_) suppress_(context_, kMouseLeft);
        click_consumed_ = true;
        if (capture_ && capture_(context_, 1)) {
            captured_ = true;
            hold_blocked_ = hold_down_;
            dispatch(1, t);
        } else {
            if (capture_) capture_(context_, 0);
            drop();
            if (!capture_fail_shown_) {
                capture_fail_shown_ = true;
                if (notice_) notice_(context_, "Mouse capture failed; native controls remain active");
            }
        }
        return true;
    }
    if (control == kMouseLeft) {
        left_down_ = false;
        const bool consumed = click_consumed_;
        click_consumed_ = false;
        if (persistent_ && captured_ && (allowed() || (across_ && capture_allowed()))) {
            if (t != 0 && !(across_ && t < epoch_)) valid_time(t, now);
            return consumed;
        }
        const bool released_in_time = t != 0 && in_time(t, now) && allowed();
        if (captured_ || consumed) {
            drop();
            if (released_in_time) epoch_ = t;
        }
        return consumed;
    }
    if (hold != 0 && control == hold) {
        if (pressed) {
            const bool was_down = hold_down_;
            hold_down_ = true;
            if (captured_ && allowed() && !repeat && !was_down && !host.hold_bound_p1 && !hold_blocked_ &&
                valid_time(t, now)) {
                hold_active_ = true;
                dispatch(3, t);
            }
        } else {
            hold_down_ = false;
            hold_blocked_ = false;
            if (captured_ && hold_active_) {
                hold_active_ = false;
                dispatch(4, 0);
                last_accepted_ = (t > now || now - t > kMaxAgeNs) ? last_update_ : t;
                has_accepted_ = true;
            }
        }
        return false;
    }
    if (control == kMouseEscape && pressed && captured_) {
        if (suppress_) suppress_(context_, kMouseEscape);
        drop();
        return true;
    }
    return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool held) {
    if (left_down_ && !held) control(0, now, kMouseLeft, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
    if (!captured_) return;
    if (allowed()) {
        if (across_ && t < epoch_) return;
        if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) {
            drop();
            return;
        }
        if (valid_time(t, now) && (dx != 0.0 || dy != 0.0)) dispatch(2, t, dx, dy);
    } else if (across_ && persistent_ && capture_allowed()) {
        suspend();
    } else {
        drop();
    }
}

bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double x, double y) {
    if (!captured_ || !allowed()) return false;
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6 || (x == 0 && y == 0))
        return false;
    if (!valid_time(t, now)) return false;
    dispatch(5, t, x, y);
    return true;
}

void LocalMousePolicy::sample(uint64_t now, int present, int analog, uint16_t buttons, uint8_t* x, uint8_t* y) {
    LocalMouseHost facts = host;
    facts.present = present ? 1 : 0;
    facts.analog = analog ? 1 : 0;
    facts.pad_word = buttons;
    facts.sticks_moved = (x && *x != 128) || (y && *y != 128) ? 1 : 0;
    facts.start_held = (buttons & 0x8) == 0 ? 1 : 0;
    update(now, facts);
    if (!captured_) return;
    if (allowed()) {
        ModMouseSample s{kSampleSize, 0, 128, 128};
        policy_.sample(now, &s);
        if (s.size != kSampleSize || s.valid > 1 || s.x > 255 || s.y > 255) {
            drop();  // a malformed reply; the pad keeps its own bytes
            return;
        }
        if (s.valid == 1) {
            if (x) *x = uint8_t(s.x);
            if (y) *y = uint8_t(s.y);
        }
    } else if (across_ && persistent_ && capture_allowed()) {
        suspend();
    } else {
        drop();
    }
}

LocalMousePolicy& local_mouse_policy() {
    static LocalMousePolicy* policy = [] {
        auto* p = new LocalMousePolicy();
        p->set_host(p, sdl_capture, keybind_suppress, osd_notice);
        return p;
    }();
    return *policy;
}

void local_mouse_set_clock(uint64_t (*clock)()) { s_clock = clock; }

}  // namespace psx

using psx::local_mouse_policy;

extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy* policy) {
    return local_mouse_policy().install(policy);
}
extern "C" int psx_mod_set_local_mouse_persistent_capture(uint32_t flag) {
    return local_mouse_policy().persistent_capture(flag);
}
extern "C" int psx_mod_set_local_mouse_capture_across_transitions(uint32_t flag) {
    return local_mouse_policy().capture_across_transitions(flag);
}

int psx_local_mouse_installed() { return local_mouse_policy().installed() ? 1 : 0; }
void psx_local_mouse_reset() { local_mouse_policy().reset(); }
void psx_local_mouse_clear() { local_mouse_policy().clear(); }

void psx_local_mouse_pad(int present, int analog, uint16_t buttons, uint8_t* x, uint8_t* y) {
    psx::LocalMousePolicy& p = local_mouse_policy();
    if (!p.installed()) return;
    p.sample(psx::now_ns(), present, analog, buttons, x, y);
}

void psx_local_mouse_begin(SDL_Window* window, int live) {
    psx::LocalMousePolicy& p = local_mouse_policy();
    if (!p.installed()) return;
    if (window != p.window) p.drop();
    p.window = window;
    psx::LocalMouseHost facts = p.host;
    facts.live = live ? 1 : 0;
    const SDL_WindowFlags flags = window ? SDL_GetWindowFlags(window) : 0;
    facts.focused = window && (flags & SDL_WINDOW_INPUT_FOCUS) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
    const int hold = p.hold_control();
    const uint32_t code = psx::mouse_control_keybind(hold);
    facts.hold_bound_p1 = 0;
    for (int row = 0; code && row < 24; ++row)
        if (uint32_t(psx_keybinds_get_button(1, row)) == code || uint32_t(psx_keybinds_get_button_alt(1, row)) == code)
            facts.hold_bound_p1 = 1;
    const uint64_t now = psx::now_ns();
    p.update(now, facts);
    const SDL_MouseButtonFlags buttons = SDL_GetMouseState(nullptr, nullptr);
    if (facts.focused) p.sync_left(now, (buttons & SDL_BUTTON_LMASK) != 0);
    bool hold_held = true;
    if (hold == psx::kMouseLeftAlt) {
        const bool* keys = SDL_GetKeyboardState(nullptr);
        hold_held = keys && keys[SDL_SCANCODE_LALT];
    } else if (hold == psx::kMouseRight) {
        hold_held = (buttons & SDL_BUTTON_RMASK) != 0;
    }
    if (!hold_held) p.control(0, now, hold, false, false);
}

namespace {

uint32_t event_keybind(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_EVENT_KEY_DOWN:
        case SDL_EVENT_KEY_UP: return uint32_t(ev.key.scancode);
        case SDL_EVENT_MOUSE_BUTTON_DOWN:
        case SDL_EVENT_MOUSE_BUTTON_UP:
            return ev.button.button >= 1 && ev.button.button <= 5 ? 0x200u | ev.button.button : 0u;
        default: return 0;
    }
}

bool from_touch_or_pen(SDL_MouseID which) { return which == SDL_TOUCH_MOUSEID || which == SDL_PEN_MOUSEID; }

}  // namespace

int psx_local_mouse_event(const SDL_Event* event) {
    if (!event) return 0;
    const SDL_Event& ev = *event;
    psx::LocalMousePolicy& p = local_mouse_policy();
    const uint32_t code = event_keybind(ev);
    const bool release = ev.type != SDL_EVENT_KEY_DOWN && ev.type != SDL_EVENT_MOUSE_BUTTON_DOWN;
    bool consumed = code && psx_keybinds_control_suppressed(1, code);
    if (p.installed()) {
        const uint64_t now = psx::now_ns();
        const uint64_t t = ev.common.timestamp;
        p.update(now, p.host);
        const SDL_WindowID game = p.window ? SDL_GetWindowID(static_cast<SDL_Window*>(p.window)) : 0;
        switch (ev.type) {
            case SDL_EVENT_WINDOW_HIDDEN:
            case SDL_EVENT_WINDOW_MINIMIZED:
            case SDL_EVENT_WINDOW_FOCUS_LOST:
                if (ev.window.windowID == game) p.drop();
                break;
            case SDL_EVENT_MOUSE_REMOVED: p.drop(); break;
            case SDL_EVENT_KEY_DOWN:
            case SDL_EVENT_KEY_UP:
                if (ev.key.windowID != game) break;
                if (ev.key.scancode == SDL_SCANCODE_ESCAPE || ev.key.scancode == SDL_SCANCODE_LALT) {
                    const int control = ev.key.scancode == SDL_SCANCODE_ESCAPE ? psx::kMouseEscape : psx::kMouseLeftAlt;
                    if (p.control(t, now, control, ev.type == SDL_EVENT_KEY_DOWN, ev.key.repeat)) consumed = true;
                }
                break;
            case SDL_EVENT_MOUSE_MOTION:
                if (ev.motion.windowID == game && !from_touch_or_pen(ev.motion.which))
                    p.motion(t, now, ev.motion.xrel, ev.motion.yrel);
                break;
            case SDL_EVENT_MOUSE_BUTTON_DOWN:
            case SDL_EVENT_MOUSE_BUTTON_UP: {
                const bool down = ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
                if ((down && ev.button.windowID != game) || from_touch_or_pen(ev.button.which)) break;
                if (ev.button.button >= 1 && ev.button.button <= 5 && p.control(t, now, ev.button.button, down, false))
                    consumed = true;
                break;
            }
            case SDL_EVENT_MOUSE_WHEEL:
                if (ev.wheel.windowID == game) {
                    const double sign = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
                    if (p.wheel(t, now, sign * ev.wheel.x, sign * ev.wheel.y)) consumed = true;
                }
                break;
            default: break;
        }
        if (code && psx_keybinds_control_suppressed(1, code)) consumed = true;
    }
    if (release && code) psx_keybinds_release_control(1, code);
    return consumed ? 1 : 0;
}
