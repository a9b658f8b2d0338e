// Which host device drives each controller port, and the pad profile the
// serial port presents for it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_trim.h"
#include "host/startup_services.h"
#include "devices/sio.h"
#include "host/local_mouse.h"
#include "host/mod_pad.h"
#include "host/mod_services.h"
#include "host/player_input.h"
#include "net/netplay_services.h"
#include "state/session_services.h"
#include "base/env_switches.h"

PlayerInput g_players[2];

namespace {

struct PadProfileKey {
    int32_t kind = -1;
    int32_t model_key = -1;
    int32_t instance = 0;
    bool live = false;
};

PadProfileKey s_profile_keys[2];

int s_dev_any = -1;  // -1 not read yet

constexpr uint16_t kValveVendor = 0x28DE;
constexpr uint16_t kValveVirtualGamepad = 0x11FF;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void copy_device(PlayerInput* p, const char* text) {
    std::snprintf(p->device, sizeof p->device, "%s", text ? text : "");
}

void guid_text(SDL_JoystickID id, char out[40]) {
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), out, 40);
}

bool is_valve_device(SDL_JoystickID id) {
    const SDL_GUID g = SDL_GetJoystickGUIDForID(id);
    const uint16_t vendor = static_cast<uint16_t>(g.data[4] | (g.data[5] << 8));
    const uint16_t product = static_cast<uint16_t>(g.data[8] | (g.data[9] << 8));
    return vendor == kValveVendor && product != kValveVirtualGamepad;
}

int model_key(const PlayerInput& p) {
    if (p.wheel) return 2;
    return p.pad_model == kPadModelNegcon ? 3 : 1;
}

int pad_instance(const SDL_Gamepad* pad) {
    return pad ? static_cast<int>(SDL_GetGamepadID(const_cast<SDL_Gamepad*>(pad))) : -1;
}

void set_pad_type_after_assert(int port, int mode) {
    const PlayerInput& p = g_players[port];
    const int t = mod_pad_transform_initial_type(port);
    if (t == 1 || t == 2) {
        sio_set_pad_config_capable(port, 1);
        sio_set_pad_type(port, t, 128, 128, 128, 128);
    } else if (t == 3) {
        sio_set_pad_type(port, 3, 128, 0, 0, 0);
    } else if (t == 0) {
        sio_set_pad_type(port, 0, 128, 128, 128, 128);
    } else if (p.wheel) {
        sio_set_pad_config_capable(port, 1);
        sio_set_pad_type(port, SIO_PAD_JOGCON, 128, 128, 128, 128);
    } else if (mode == 3) {
        sio_set_pad_type(port, SIO_PAD_NEGCON_FORM, 128, 0, 0, 0);
    } else if (mode == 1) {
        sio_set_pad_config_capable(port, 1);
        sio_set_pad_type(port, SIO_PAD_ANALOG, 128, 128, 128, 128);
    } else {
        sio_set_pad_type(port, SIO_PAD_DIGITAL, 128, 128, 128, 128);
    }
}

}  // namespace

void set_player_device(PlayerInput* player, const char* setting, int pad_model) {
    if (!player) return;
    player->device[0] = '\0';
    player->adopted = 0;
    const std::string trimmed = trim_copy(setting ? setting : "");
    const std::string key = lower(trimmed);
    if (key.empty() || key == "none") {
        player->kind = kPlayerNone;
    } else if (key == "keyboard") {
        player->kind = kPlayerKeyboard;
    } else if (key == "mouse") {
        player->kind = kPlayerMouse;
    } else if (key == "guncon") {
        player->kind = kPlayerGuncon;
    } else if (key == "auto" || key == "gamepad" || key == "controller") {
        player->kind = kPlayerGamepad;
    } else {
        player->kind = kPlayerGamepad;
        copy_device(player, trimmed.c_str());
    }
    player->pad_model = pad_model;
}

bool psx_controller_name_is_wheel(const char* name) {
    if (!name || !*name) return false;
    const std::string n = lower(name);
    static const char* const marks[] = {"wheel", "g29",   "g920", "g923", "g27",        "g25",        "driving force", "t150",
                                        "t300",  "t500",  "t248", "tx racing", "thrustmaster", "fanatec", "moza"};
    for (const char* m : marks)
        if (n.find(m) != std::string::npos) return true;
    return false;
}

void open_player(PlayerInput* player, int port) {
    if (!player || player->kind != kPlayerGamepad || player->gamepad || port < 0 || port > 1) return;
    const PlayerInput& other = g_players[port ^ 1];
    const int other_open = other.gamepad ? other.instance : -1;
    const int other_prefers = other.kind == kPlayerGamepad ? other.preferred_instance : -1;

    int count = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&count);
    SDL_JoystickID chosen = 0, by_guid = 0, first_plain = 0, first_valve = 0;
    for (int i = 0; ids && i < count; ++i) {
        const SDL_JoystickID id = ids[i];
        if (!SDL_IsGamepad(id)) continue;
        const int inst = static_cast<int>(id);
        char guid[40];
        guid_text(id, guid);
        if (other_open >= 0 && inst == other_open) continue;
        if (other_prefers >= 0 && inst == other_prefers && inst != player->preferred_instance) continue;
        if (player->preferred_instance >= 0 && inst == player->preferred_instance &&
            (!player->device[0] || std::strcmp(player->device, guid) == 0)) {
            chosen = id;
            break;
        }
        if (!by_guid && player->device[0] && std::strcmp(player->device, guid) == 0) by_guid = id;
        if (!is_valve_device(id)) {
            if (!first_plain) first_plain = id;
        } else if (!first_valve) {
            first_valve = id;
        }
    }
    SDL_free(ids);
    if (!chosen) chosen = by_guid ? by_guid : first_plain ? first_plain : first_valve;
    if (!chosen) return;

    SDL_Gamepad* pad = SDL_OpenGamepad(chosen);
    if (!pad) return;
    player->gamepad = pad;
    player->instance = pad_instance(pad);
    player->preferred_instance = player->instance;
    char guid[40];
    guid_text(chosen, guid);
    copy_device(player, guid);
    const char* name = SDL_GetGamepadName(pad);
    player->wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
    std::printf("kestrix runtime: opened controller for slot %d (instance %d): %s\n", port + 1, player->instance,
                (name && *name) ? name : "(unnamed)");
    if (player->wheel) std::printf("kestrix runtime: steering wheel detected for slot %d; using JogCon SIO input\n", port + 1);
    std::fflush(stdout);
    player->rumble[kRumbleValid] = 0;
    player->rumble[kRumbleRejectReported] = 0;
}

void close_player(PlayerInput* player) {
    if (!player) return;
    if (player->force_active) {
        const JogconHapticBackend b = psx_jogcon_haptic_backend(&player->haptics);
        if (b.stop) b.stop(b.haptics);
    }
    player->last_force = 0;
    player->force_active = 0;
    psx_jogcon_haptic_close(&player->haptics);
    player->haptics_tried = 0;
    if (player->gamepad) {
        if (player->rumble[kRumbleSmall] || player->rumble[kRumbleLarge]) SDL_RumbleGamepad(player->gamepad, 0, 0, 0);
        SDL_CloseGamepad(player->gamepad);
        player->gamepad = nullptr;
        player->instance = -1;
    }
    player->wheel = 0;
    std::memset(player->rumble, 0, sizeof player->rumble);
}

bool dev_any_input_enabled() {
    if (s_dev_any < 0) {
        const char* v = base_env("PSX_DEV_INPUT");
        const std::string t = lower(trim_copy(v ? v : ""));
        s_dev_any = (t == "1" || t == "true" || t == "yes" || t == "on") ? 1 : 0;
    }
    return s_dev_any == 1;
}

void dev_any_input_test_reset() { s_dev_any = -1; }

void player_profiles_test_reset() {
    for (PadProfileKey& k : s_profile_keys) k = PadProfileKey{};
}

bool live_pad_mode(int port) {
    if (port < 0 || port > 1) return false;
    const PlayerInput& p = g_players[port];
    if (g_pad_mode_fixed || p.wheel || p.pad_model == kPadModelNegcon) return false;
    if (p.kind == kPlayerMouse || p.kind == kPlayerGuncon) return false;
    int mode = 0, capable = 0;
    if (mod_controller_policy(port, &mode, &capable) || mod_controller_mode_override(port) >= 0) return false;
    if (mod_controller_source_present(port) || mod_pad_transform_initial_type(port) >= 0) return false;
    if (sio_pad_on_multitap(port) || psx_netplay_active()) return false;
    const int replay = replay_session_state();
    if (replay == 3 || replay == 4) return false;
    if (psx_selfcheck_input_locked() || g_scripted_input || input_route_session_recording()) return false;
    return !psx_start_consumer_enabled();
}

int assert_sio_pad_profile(int port, bool connected_without_device) {
    if (port < 0 || port > 1) return 0;
    const PlayerInput& p = g_players[port];
    int base = p.pad_model;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) base = kPadModelDigitalNoConfig;
    const bool live = live_pad_mode(port);
    int policy_mode = 0, policy_capable = 0;
    const bool policy = mod_controller_policy(port, &policy_mode, &policy_capable);
    const int mode = live ? 2 : policy ? policy_mode : base;

    sio_set_port_device(port, p.kind == kPlayerMouse    ? SIO_DEVICE_MOUSE
                              : p.kind == kPlayerGuncon ? SIO_DEVICE_GUNCON
                                                        : SIO_DEVICE_PAD);
    sio_set_pad_connected(port, p.kind != kPlayerNone ? 1 : (connected_without_device ? 1 : 0));
    bool capable;
    if (policy)
        capable = policy_capable != 0;
    else
        capable = live || p.wheel || base != kPadModelDigitalNoConfig;
    sio_set_pad_config_capable(port, capable ? 1 : 0);
    return mode;
}

void refresh_player_devices() {
    psx_local_mouse_reset();
    for (int port = 0; port < 2; ++port) {
        PlayerInput* p = &g_players[port];
        // 1. Pad check.
        if (p->gamepad) {
            if (p->kind != kPlayerGamepad || !SDL_GamepadConnected(p->gamepad)) {
                close_player(p);
            } else {
                char current[40];
                guid_text(SDL_GetGamepadID(p->gamepad), current);
                if (p->device[0] && current[0] && std::strcmp(p->device, current) != 0) close_player(p);
            }
        } else if (p->kind != kPlayerGamepad) {
            close_player(p);
        }
        // 2. An adopted pad that went away gives the seat back to the keyboard.
        if (p->adopted && !p->gamepad) {
            p->kind = kPlayerKeyboard;
            p->adopted = 0;
            p->device[0] = '\0';
        }
        // 3.
        if (p->kind == kPlayerGamepad) open_player(p, port);
        // 4. Keyboard seat adoption.
        if (port == 0 && g_players[1].kind != kPlayerGamepad && p->kind == kPlayerKeyboard && !psx_netplay_active()) {
            p->kind = kPlayerGamepad;
            p->device[0] = '\0';
            p->preferred_instance = -1;
            open_player(p, 0);
            if (p->gamepad) {
                p->adopted = 1;
                std::printf(
                    "kestrix runtime: keyboard seat %d adopted controller (instance %d); keyboard binds stay live\n", 1,
                    p->instance);
                std::fflush(stdout);
            } else {
                p->kind = kPlayerKeyboard;
            }
        }
        // 5. Profile.
        if (psx_netplay_active() || psx_selfcheck_input_locked() || input_route_session_preserves_ports_on_refresh() ||
            replay_session_state() != 0)
            continue;
        const bool live = live_pad_mode(port);
        const int mkey = model_key(*p);
        PadProfileKey& key = s_profile_keys[port];
        if (live && key.live && key.kind == p->kind && key.model_key == mkey && key.instance == p->instance) continue;
        key = PadProfileKey{p->kind, mkey, p->instance, live};
        // Port 0 counts as connected without a device in any-device mode, as
        // at start-up.
        const int mode = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
        if (live)
            sio_reset_dualshock(port);
        else
            set_pad_type_after_assert(port, mode);
    }
}
