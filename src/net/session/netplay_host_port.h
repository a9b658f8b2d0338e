// What the netplay session asks of the host front end and start-up, which sit
// above it: app fills this port at boot (src/app/ports_net_state.cpp); until
// then each slot answers with its neutral default. Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/psx_mod_input.h"
#include "net/net_pad.h"

struct NetplayHostPort {
    // Makes the software GPU authoritative for the match; default: nothing.
    int (*force_sw_gpu)();
    // Drops the netplay override of the present cadence and re-applies the
    // cadence; default: nothing.
    void (*release_present_cadence)();
    // Shuts the runtime down before the process exits; default: nothing.
    void (*shutdown_runtime)();
    // Ends the process; default: std::exit.
    void (*exit_process)(int status);
    // Waits on the host's clock; default: a plain sleep.
    void (*sleep_ms)(uint32_t ms);
    // 64 lower-case hex digits naming this build, equal on every peer of a
    // match; default: a fixed text.
    const char* (*build_identity)();
    // Samples a local player's own device into a pad (player 0 or 1): false
    // when it gives nothing; default: nothing.
    bool (*sample_device_pad)(int player, PsxNetPad* out);
    // Drains the host's events during the admission wait: the reason that
    // ends the match (window closed, Escape), or null; default: none.
    const char* (*poll_events)();
    // Shows the last picture again while the wait holds; default: nothing.
    void (*hold_last_present)();
    // The pad model a local player's settings ask for (0 digital, 1 analog,
    // 2 digital without configuration, 3 NeGcon), or -1 when the player has
    // no device; default: -1.
    int (*player_pad_mode)(int player);
    // Any input device drives player 1 (the developer's any-device mode);
    // default: no.
    bool (*any_input_enabled)();
    // Player 1's controller-presentation policy asked about a pad word: its
    // answer, or 0 when no policy is installed; default: 0.
    uint32_t (*controller_policy)(uint32_t current_mode, uint16_t buttons, int dpad_held);
    // The runtime runs without a window; default: no.
    bool (*headless)();
    // A player's registered pad transform: true with `out` filled, false
    // without one; default: none.
    bool (*pad_transform)(int player, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                          PSXModPadOutput* out);
    // The host pad's extra data for the transform (flags, triggers);
    // default: none.
    void (*host_extras)(int player, uint32_t* flags, uint32_t* left_trigger, uint32_t* right_trigger);
    // The host's handling of a rollback snapshot just restored; default:
    // nothing.
    void (*rb_snap_loaded)();
};

// Null members keep their defaults; null restores them all.
void netplay_host_port_set(const NetplayHostPort* port);
// Never null.
const NetplayHostPort* netplay_host_port();
