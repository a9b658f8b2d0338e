// The local mouse policy that mods install to drive a pad from the mouse.
#pragma once
#include <cstdint>

// Drops the mouse capture and forgets the last pad sample's facts.
void psx_local_mouse_reset();
// Folds the mouse into port 0's right stick for one pad sample; x and y are
// the pad's right-stick bytes, changed only while the policy acts.
void psx_local_mouse_pad(int present, int analog, uint16_t buttons, uint8_t* x, uint8_t* y);
// Forgets the session's local mouse policy.
void psx_local_mouse_clear();

struct SDL_Window;
// Starts the frame's mouse handling; live is 0 while local input is not
// live, which releases any capture.
void psx_local_mouse_begin(SDL_Window* window, int live);
// 1 when a mod installed a local mouse policy.
int psx_local_mouse_installed();
union SDL_Event;
// 1 when the SDL event is consumed and must not reach the keybinds or other
// handlers.
int psx_local_mouse_event(const SDL_Event* event);

#include "exec/abi/psx_mod_input.h"

namespace psx {

enum MouseControl { kMouseLeft = 1, kMouseRight = 3, kMouseEscape = 6, kMouseLeftAlt = 7 };
// The keybind code of a control: 0x200 | button for buttons, else the scancode.
uint32_t mouse_control_keybind(int control);

// Host facts refreshed at every update.
struct LocalMouseHost {
    uint32_t pad_word = 0xFFFF;
    uint8_t live = 0, focused = 0, present = 0, analog = 0;
    uint8_t sticks_moved = 0, start_held = 0, hold_bound_p1 = 0;
};

class LocalMousePolicy {
public:
    using CaptureFn = int (*)(void* context, int on);
    using SuppressFn = void (*)(void* context, int control);
    using NoticeFn = void (*)(void* context, const char* text);

    void set_host(void* context, CaptureFn capture, SuppressFn suppress, NoticeFn notice);
    int install(const PSXModMousePolicy* policy);
    void reset();
    void clear();
    int persistent_capture(uint32_t flag);
    int capture_across_transitions(uint32_t flag);
    void dispatch(uint32_t kind, uint64_t time, double a = 0.0, double b = 0.0);
    int hold_control() const;
    bool installed() const { return installed_; }
    bool captured() const { return captured_; }
    bool allowed() const;
    bool capture_allowed() const;
    void suspend();
    void drop();
    void update(uint64_t now, const LocalMouseHost& facts);
    bool valid_time(uint64_t t, uint64_t now);
    bool control(uint64_t t, uint64_t now, int control, bool pressed, bool repeat);
    void sync_left(uint64_t now, bool held);
    void motion(uint64_t t, uint64_t now, double dx, double dy);
    bool wheel(uint64_t t, uint64_t now, double x, double y);
    void sample(uint64_t now, int present, int analog, uint16_t buttons, uint8_t* x, uint8_t* y);

    LocalMouseHost host;
    void* window = nullptr;

private:
    bool host_gates() const;
    bool capture_gates() const;
    bool in_time(uint64_t t, uint64_t now) const;

    void* context_ = nullptr;
    CaptureFn capture_ = nullptr;
    SuppressFn suppress_ = nullptr;
    NoticeFn notice_ = nullptr;
    PSXModMousePolicy policy_{};
    bool installed_ = false;
    uint64_t last_update_ = 0, last_accepted_ = 0, epoch_ = 0;
    bool has_update_ = false, has_accepted_ = false, captured_ = false, hold_down_ = false, hold_blocked_ = false;
    bool left_down_ = false, click_consumed_ = false, hold_active_ = false, hold_notice_shown_ = false;
    bool capture_fail_shown_ = false, persistent_ = false, across_ = false, suspended_ = false;
};

// The one policy of the process, created on first use.
LocalMousePolicy& local_mouse_policy();
// Tests: the clock the host entry points read (null restores SDL's).
void local_mouse_set_clock(uint64_t (*now_ns)());

}  // namespace psx
