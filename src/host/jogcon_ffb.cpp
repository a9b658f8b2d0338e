// Force feedback of a steering wheel that presents a JogCon: a constant
// force and a spring, replayed for a short length every frame a force is
// wanted.
#include <cstdio>

#include "host/player_input.h"

namespace {

constexpr uint32_t kEffectLengthMs = 120;

bool s_ffb_enabled = false;

SDL_HapticEffect constant_effect(int16_t level, uint32_t length_ms) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    e.constant.direction.dir[0] = 1;
    e.constant.length = length_ms;
    e.constant.level = level;
    return e;
}

SDL_HapticEffect spring_effect(int16_t coefficient, uint32_t length_ms) {
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
    e.condition.direction.dir[0] = 1;
    e.condition.length = length_ms;
    e.condition.right_sat[0] = 0xFFFF;
    e.condition.left_sat[0] = 0xFFFF;
    e.condition.right_coeff[0] = coefficient;
    e.condition.left_coeff[0] = coefficient;
    return e;
}

void sdl_play(JogconHaptics* h, PsxJogconFfb force, uint32_t length_ms) {
    if (!h || !h->haptic) return;
    if (h->constant_id >= 0) {
        SDL_HapticEffect e = constant_effect(force.constant, length_ms);
        SDL_UpdateHapticEffect(h->haptic, h->constant_id, &e);
        if (force.constant != 0)
            SDL_RunHapticEffect(h->haptic, h->constant_id, 1);
        else
            SDL_StopHapticEffect(h->haptic, h->constant_id);
    }
    if (h->spring_id >= 0) {
        SDL_HapticEffect e = spring_effect(force.spring, length_ms);
        SDL_UpdateHapticEffect(h->haptic, h->spring_id, &e);
        if (force.spring != 0)
            SDL_RunHapticEffect(h->haptic, h->spring_id, 1);
        else
            SDL_StopHapticEffect(h->haptic, h->spring_id);
    }
}

void sdl_stop(JogconHaptics* h) {
    if (h && h->haptic) SDL_StopHapticEffects(h->haptic);
}

void (*s_play)(JogconHaptics*, PsxJogconFfb, uint32_t) = sdl_play;
void (*s_stop)(JogconHaptics*) = sdl_stop;

}  // namespace

bool psx_jogcon_haptic_open(JogconHaptics* haptics, SDL_Joystick* joystick) {
    if (!haptics) return false;
    *haptics = JogconHaptics{};
    if (!joystick) return false;
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && !SDL_InitSubSystem(SDL_INIT_HAPTIC)) return false;
    SDL_Haptic* dev = SDL_OpenHapticFromJoystick(joystick);
    if (!dev) return false;
    const uint32_t features = SDL_GetHapticFeatures(dev);
    int constant_id = -1, spring_id = -1;
    if (features & SDL_HAPTIC_CONSTANT) {
        SDL_HapticEffect e = constant_effect(0, kEffectLengthMs);
        constant_id = SDL_CreateHapticEffect(dev, &e);
    }
    if (features & SDL_HAPTIC_SPRING) {
        SDL_HapticEffect e = spring_effect(0, kEffectLengthMs);
        spring_id = SDL_CreateHapticEffect(dev, &e);
    }
    if (constant_id < 0 && spring_id < 0) {
        SDL_CloseHaptic(dev);
        return false;
    }
    haptics->haptic = dev;
    haptics->constant_id = constant_id < 0 ? -1 : constant_id;
    haptics->spring_id = spring_id < 0 ? -1 : spring_id;
    return true;
}

void psx_jogcon_haptic_close(JogconHaptics* haptics) {
    if (!haptics) return;
    if (haptics->haptic) {
        SDL_StopHapticEffects(haptics->haptic);
        SDL_CloseHaptic(haptics->haptic);
    }
    *haptics = JogconHaptics{};
}

JogconHapticBackend psx_jogcon_haptic_backend(JogconHaptics* haptics) { return {haptics, s_play, s_stop}; }

void psx_jogcon_haptic_test_set_ops(void (*play)(JogconHaptics*, PsxJogconFfb, uint32_t),
                                    void (*stop)(JogconHaptics*)) {
    s_play = play ? play : sdl_play;
    s_stop = stop ? stop : sdl_stop;
}

void psx_jogcon_ffb_set_player_enabled(bool on) {
    const bool was = s_ffb_enabled;
    s_ffb_enabled = on;
    if (was && !on) {
        for (PlayerInput& p : g_players) {
            if (p.force_active) {
                const JogconHapticBackend b = psx_jogcon_haptic_backend(&p.haptics);
                b.stop(b.haptics);
            }
            p.last_force = 0;
            p.force_active = 0;
        }
    }
    if (was != on) {
        std::printf("kestrix: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n", on ? "on" : "off");
        std::fflush(stdout);
    }
}

bool psx_jogcon_ffb_player_enabled() { return s_ffb_enabled; }
