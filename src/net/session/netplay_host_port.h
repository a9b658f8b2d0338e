// What the netplay session asks of the host front end and start-up, which sit
// above it: app fills this port at boot (src/app/ports_net_state.cpp); until
// then each slot answers with its neutral default. Emulation thread.
#pragma once
#include <cstdint>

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
};

// Null members keep their defaults; null restores them all.
void netplay_host_port_set(const NetplayHostPort* port);
// Never null.
const NetplayHostPort* netplay_host_port();
