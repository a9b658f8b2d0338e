// The netplay session's port up to the host front end and start-up, with its
// neutral defaults. Emulation thread.
#include "net/session/netplay_host_port.h"

#include <time.h>

#include <cstdlib>

namespace {

int default_force_sw_gpu() { return 0; }
void default_release_present_cadence() {}
void default_shutdown_runtime() {}
void default_exit_process(int status) { std::exit(status); }
void default_sleep_ms(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
// Any fixed text does, as long as every peer of the build has the same.
const char* default_build_identity() { return "6b657374726978206e6574706c6179206275696c64206964656e746974792020"; }
bool default_sample_device_pad(int, PsxNetPad*) { return false; }
const char* default_poll_events() { return nullptr; }
void default_hold_last_present() {}
int default_player_pad_mode(int) { return -1; }
bool default_any_input_enabled() { return false; }
uint32_t default_controller_policy(uint32_t, uint16_t, int) { return 0; }
bool default_headless() { return false; }
bool default_pad_transform(int, const PSXModPadFrame*, const PSXModPadOutput*, PSXModPadOutput*) { return false; }
void default_host_extras(int, uint32_t*, uint32_t*, uint32_t*) {}
void default_rb_snap_loaded() {}

constexpr NetplayHostPort kDefaults = {default_force_sw_gpu, default_release_present_cadence,
                                       default_shutdown_runtime, default_exit_process,
                                       default_sleep_ms, default_build_identity,
                                       default_sample_device_pad, default_poll_events,
                                       default_hold_last_present, default_player_pad_mode,
                                       default_any_input_enabled, default_controller_policy,
                                       default_headless, default_pad_transform,
                                       default_host_extras, default_rb_snap_loaded};
NetplayHostPort s_port = kDefaults;

}  // namespace

void netplay_host_port_set(const NetplayHostPort* port) {
    s_port = kDefaults;
    if (!port) return;
    if (port->force_sw_gpu) s_port.force_sw_gpu = port->force_sw_gpu;
    if (port->release_present_cadence) s_port.release_present_cadence = port->release_present_cadence;
    if (port->shutdown_runtime) s_port.shutdown_runtime = port->shutdown_runtime;
    if (port->exit_process) s_port.exit_process = port->exit_process;
    if (port->sleep_ms) s_port.sleep_ms = port->sleep_ms;
    if (port->build_identity) s_port.build_identity = port->build_identity;
    if (port->sample_device_pad) s_port.sample_device_pad = port->sample_device_pad;
    if (port->poll_events) s_port.poll_events = port->poll_events;
    if (port->hold_last_present) s_port.hold_last_present = port->hold_last_present;
    if (port->player_pad_mode) s_port.player_pad_mode = port->player_pad_mode;
    if (port->any_input_enabled) s_port.any_input_enabled = port->any_input_enabled;
    if (port->controller_policy) s_port.controller_policy = port->controller_policy;
    if (port->headless) s_port.headless = port->headless;
    if (port->pad_transform) s_port.pad_transform = port->pad_transform;
    if (port->rb_snap_loaded) s_port.rb_snap_loaded = port->rb_snap_loaded;
    if (port->host_extras) s_port.host_extras = port->host_extras;
}

const NetplayHostPort* netplay_host_port() { return &s_port; }
