// The local pad of each tick and the settled pads of every seat: sampling in
// the admission wait, staging so the session sends one sample per tick, and
// delivery into the serial port's pads. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/sio.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"
#include "base/env_switches.h"
#include "net/session/rollback/netplay_digest.h"

namespace {

constexpr PsxNetPad kNeutralPad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
constexpr PsxNetPad kQuietPad = {0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
// Analog dead zone around the centre.
constexpr uint8_t kDeadLow = 105, kDeadHigh = 151;
// The first ticks boot the game on every peer alike: no presses yet.
constexpr uint32_t kQuietTicks = 64;
constexpr uint16_t kUp = 1u << 4, kRight = 1u << 5, kDown = 1u << 6, kLeft = 1u << 7;

struct TestInput {
    uint32_t seed = 0, from = 0;
    bool hold = false, announced = false;
};

TestInput& test_input() {
    static TestInput t = [] {
        TestInput r;
        r.seed = uint32_t(base_env_int("PSX_NET_TEST_INPUT_SEED", 0, UINT32_MAX).value_or(r.seed));
        r.from = uint32_t(base_env_int("PSX_NET_TEST_INPUT_FROM", 0, UINT32_MAX).value_or(r.from));
        r.hold = base_env_on("PSX_NET_TEST_INPUT_HOLD");
        return r;
    }();
    return t;
}

inline uint8_t snap(uint8_t a) { return a >= kDeadLow && a <= kDeadHigh ? 0x80 : a; }

bool running() { return g_np.session && rnet_session_is_running(g_np.session); }

uint32_t sim_tick() { return g_np.session ? rnet_session_sim_tick(g_np.session) : 0; }

// A pad word (source 2): player 1's pad model decides the layout, and a
// mod's controller-presentation policy may present it analog or digital.
PsxNetPad pad_from_word(int word) {
    const NetplayHostPort* host = netplay_host_port();
    PsxNetPad p = kNeutralPad;
    p.buttons = uint16_t(word);
    const int settings = host->player_pad_mode(0);
    int mode = settings;
    if (mode < 0 && host->any_input_enabled()) mode = 1;
    const uint16_t dpad = kUp | kRight | kDown | kLeft;
    const int dpad_held = (p.buttons & dpad) != dpad ? 1 : 0;
    if (const uint32_t answer = host->controller_policy(mode == 2 ? 2 : 1, p.buttons, dpad_held)) {
        if (answer == 1 || answer == 2)
            mode = int(answer);
        else
            std::fprintf(stderr, "kestrix: mod controller policy returned invalid mode %u (player %u)\n", answer, 1u);
    }
    if (mode == 1) {
        // Active low: right wins over left, down over up.
        p.a0 = !(p.buttons & kRight) ? 0xFF : !(p.buttons & kLeft) ? 0x00 : 0x80;
        p.a1 = !(p.buttons & kDown) ? 0xFF : !(p.buttons & kUp) ? 0x00 : 0x80;
    }
    p.mode = settings == 2 ? 2 : mode == 3 ? 3 : mode == 1 ? 1 : 0;
    return p;
}

// The netplay input plugin of the mod runtime may rewrite the local pad;
// its answer picks digital (centred axes), NeGcon or analog layout.
void run_input_plugin(PsxNetPad* pad, bool with_extras) {
    if (!KestrixV4::mod_runtime_netplay_input_active() || g_np.spectator || (g_np.local_slot != 0 && g_np.local_slot != 1))
        return;
    const NetplayHostPort* host = netplay_host_port();
    const int player = g_np.input_player == 1 ? 1 : 0;
    PSXModPadFrame frame{};
    frame.struct_size = sizeof frame;
    frame.port = uint32_t(player);
    frame.buttons = pad->buttons;
    frame.lx = pad->a0;
    frame.ly = pad->a1;
    frame.rx = pad->a2;
    frame.ry = pad->a3;
    frame.mode = pad->mode;
    if (with_extras) host->host_extras(player, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
    PSXModPadOutput prev{};
    prev.struct_size = sizeof prev;
    prev.buttons = pad->buttons;
    prev.type = pad->mode;
    prev.lx = pad->a0;
    prev.ly = pad->a1;
    prev.rx = pad->a2;
    prev.ry = pad->a3;
    PSXModPadOutput res = prev;
    if (!host->pad_transform(player, &frame, &prev, &res)) return;
    pad->buttons = uint16_t(res.buttons);
    pad->mode = uint8_t(res.type > 3 ? 0 : res.type);
    if (pad->mode == 0) {
        pad->a0 = pad->a1 = pad->a2 = pad->a3 = 0x80;
    } else if (pad->mode == 3) {
        pad->a0 = uint8_t(res.lx);
        pad->a1 = uint8_t(res.negcon_l);
        pad->a2 = uint8_t(res.negcon_i);
        pad->a3 = uint8_t(res.negcon_ii);
    } else {
        pad->a0 = uint8_t(res.lx);
        pad->a1 = uint8_t(res.ly);
        pad->a2 = uint8_t(res.rx);
        pad->a3 = uint8_t(res.ry);
    }
}

PsxNetPad sample_devices() {
    PsxNetPad p = kNeutralPad;
    const int player = g_np.input_player == 1 ? 1 : 0;
    const NetplayHostPort* port = netplay_host_port();
    const bool card = port->sample_device_pad(player, &p);
    const bool fallback = !card && port->sample_device_pad(1 - player, &p);
    if (!card && !fallback) p = kNeutralPad;
    psx_netplay_normalize_pad(&p);
    if (np_pad_trace_enabled())
        psx_netplay_pad_trace_dev(card ? 1 : 0, fallback ? 1 : 0, (card || fallback) && !(p.buttons & 0x0008),
                                  p.buttons);
    return p;
}

}  // namespace

PsxNetPad* psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return pad;
    pad->present = 1;
    if (pad->mode > 3) pad->mode = 0;
    if (pad->mode == 0) {
        pad->a0 = pad->a1 = pad->a2 = pad->a3 = 0x80;
    } else if (pad->mode == 3) {
        pad->a0 = snap(pad->a0);
    } else {
        pad->a0 = snap(pad->a0);
        pad->a1 = snap(pad->a1);
        pad->a2 = snap(pad->a2);
        pad->a3 = snap(pad->a3);
    }
    return pad;
}

uint16_t np_test_input_buttons(uint32_t tick, uint32_t seed, uint32_t from, bool hold) {
    if (hold) return tick >= from ? 0xBFFF : 0xFFFF;
    uint32_t h = ((tick >> 3) * 0x9E3779B1u) ^ seed;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    uint16_t buttons = 0xFFFF;
    if ((h & (1u << 20)) && tick >= from) {
        buttons = uint16_t(buttons & ~(1u << (4 + ((h >> 28) & 3))));
        buttons = uint16_t(buttons & ~(1u << (12 + ((h >> 24) & 3))));
    }
    return buttons;
}

void np_sample_and_stage_local(int pad_word) {
    const uint32_t tick = sim_tick();
    TestInput& ti = test_input();
    PsxNetPad pad;
    if (ti.seed) {
        if (!ti.announced) {
            ti.announced = true;
            std::fprintf(stderr,
                         "kestrix: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=%u, from sim tick %u): this "
                         "player's pad is scripted. Test tooling only.\n",
                         ti.seed, ti.from);
        }
        pad = kNeutralPad;
        pad.buttons = np_test_input_buttons(tick, ti.seed, ti.from, ti.hold);
    } else if (pad_word >= 0) {
        pad = pad_from_word(pad_word & 0xFFFF);
    } else if (netplay_host_port()->headless()) {
        // A headless peer of a negotiating title still presents its pad.
        pad = KestrixV4::mod_runtime_netplay_content_negotiation() ? pad_from_word(0xFFFF) : kNeutralPad;
    } else {
        pad = sample_devices();
    }
    run_input_plugin(&pad, pad_word < 0);
    if (tick < kQuietTicks) {
        pad.buttons = 0xFFFF;
        pad.a0 = pad.a1 = pad.a2 = pad.a3 = 0x80;
    }
    psx_netplay_stage_local(&pad);
}

void psx_netplay_stage_local(const PsxNetPad* given) {
    PsxNetPad pad{};
    if (given) pad = *given;
    if (g_np.host_spectates) {
        pad = kQuietPad;
        given = &pad;
    }
    if (!given) {
        g_np.staged_pad_valid = 0;
        g_np.live_pad_valid = 0;
        return;
    }
    psx_netplay_normalize_pad(&pad);
    g_np.live_pad = pad;
    g_np.live_pad_valid = 1;
    if (!running()) {
        g_np.staged_pad = pad;
        g_np.staged_pad_valid = 1;
        return;
    }
    const uint32_t tick = sim_tick();
    if (g_np.stage_latch && g_np.latched_tick == tick) return;
    const uint16_t before = g_np.staged_pad_valid ? g_np.staged_pad.buttons : 0xFFFF;
    g_np.staged_pad = pad;
    np_pad_trace_stage(before, pad.buttons);
    g_np.staged_pad_valid = 1;
    g_np.stage_latch = 1;
    g_np.latched_tick = tick;
}

int psx_netplay_needs_local_sample() {
    if (!psx_netplay_active() || !g_np.session) return 0;
    if (!running()) return 1;
    return !(g_np.stage_latch && g_np.latched_tick == sim_tick()) ? 1 : 0;
}

bool psx_netplay_live_pad_buttons(uint16_t* out) {
    const bool have = g_np.live_pad_valid != 0;
    if (out) *out = have ? g_np.live_pad.buttons : 0xFFFF;
    return have;
}

void host_sample_local(uint32_t tick, rnet_input_frame* out, void* user) {
    const PsxNetplayMatch* np = static_cast<const PsxNetplayMatch*>(user);
    PsxNetPad pad = kNeutralPad;
    if (np && np->staged_pad_valid) {
        pad = np->staged_pad;
        pad.present = 1;
    }
    psx_netplay_normalize_pad(&pad);
    *out = rnet_input_frame{};
    out->tick = tick;
    out->length = sizeof pad;
    std::memcpy(out->payload, &pad, sizeof pad);
    out->valid = 1;
}

void host_publish(uint32_t tick, const rnet_input_frame* frames, int count, void*) {
    if (!frames || count < 1) return;
    force_session_pads_connected();
    int n = g_np.seat_count < count ? g_np.seat_count : count;
    if (n > 3) n = 3;
    for (int slot = 0; slot < n; ++slot) {
        PsxNetPad pad = kNeutralPad;
        const rnet_input_frame& f = frames[slot];
        if (f.valid && f.length >= sizeof pad) {
            std::memcpy(&pad, f.payload, sizeof pad);
            if (pad.mode > 3) pad.mode = 0;
            pad.present = 1;
            psx_netplay_normalize_pad(&pad);
        }
        apply_pad_slot(slot, &pad);
        np_note_last_pad(slot, pad, tick);
    }
}

void np_publish_hist_sio(uint32_t tick) {
    force_session_pads_connected();
    const int n = g_np.seat_count < 3 ? g_np.seat_count : 3;
    for (int slot = 0; slot < n; ++slot) {
        rnet_ih_entry e{};
        if (!rnet_ih_get(&g_np.history, slot, tick, &e)) continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&e, &pad);
        apply_pad_slot(slot, &pad);
        np_note_last_pad(slot, pad, tick);
    }
}

void np_rb_apply_frame_slot(int slot, uint32_t tick, uint16_t buttons, int8_t axis0, int8_t axis1, uint8_t mode,
                            uint8_t axis2, uint8_t axis3) {
    rnet_ih_entry e{};
    e.tick = tick;
    e.buttons = buttons;
    e.axis0 = axis0;
    e.axis1 = axis1;
    e.present = 1;
    e.mode = mode > 3 ? 0 : mode;
    e.axis2 = axis2;
    e.axis3 = axis3;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&e, &pad);
    force_session_pads_connected();
    apply_pad_slot(slot, &pad);
    if (slot < 0 || slot > 2) return;
    g_np_side.last_pad[slot] = pad;
    g_np_side.last_pad_tick[slot] = tick;
}

void force_session_pads_connected() {
    sio_set_multitap(0);
    for (int port = 0; port < 2; ++port) {
        sio_connect_pad(port);
        sio_set_pad_config_capable(port, sio_pad_on_multitap(port) && !sio_get_multitap_analog() ? 0 : 1);
    }
}

namespace {

// The controller port a seat's pad goes to, -1 for none.
int port_of_seat(int slot) {
    if (slot < 0 || slot > 2 || slot >= g_np.seat_count) return -1;
    const int port = g_np_side.port_map_present ? g_np_side.port_map[slot]
                     : g_np_side.host_spectates ? slot - 1
                                                : slot;
    return port == 0 || port == 1 ? port : -1;
}

}  // namespace

void apply_pad_slot(int slot, const PsxNetPad* given) {
    const int port = given ? port_of_seat(slot) : -1;
    if (port < 0) return;
    np_pad_trace_sio_apply(slot, port, given->buttons);
    PsxNetPad pad = *given;
    if (sio_pad_on_multitap(port)) {
        sio_set_pad_connected(port, 1);
        const int analog = sio_get_multitap_analog();
        sio_set_pad_config_capable(port, analog);
        if (!analog) {
            pad.a0 = pad.a1 = pad.a2 = pad.a3 = 0x80;
            pad.mode = 0;
        }
    } else {
        sio_set_pad_connected(port, 1);
        sio_set_pad_config_capable(port, 1);
    }
    psx_pad_apply_to_sio(port, pad);
    np_pad_trace_sio_applied(slot, pad.buttons);
}

void np_note_last_pad(int slot, const PsxNetPad& pad, uint32_t tick) {
    g_np_side.last_pad[slot] = pad;
    g_np_side.last_pad_tick[slot] = tick;
    g_np_side.last_pad_valid[slot] = 1;
}

void np_release_seat_pads(uint32_t tick) {
    const int n = g_np.seat_count < 3 ? g_np.seat_count : 3;
    for (int slot = 0; slot < n; ++slot) {
        const int port = port_of_seat(slot);
        if (port < 0) continue;
        // Only the inputs: the pad's kind is part of the machine's state.
        PsxNetPad pad = kQuietPad;
        pad.present = 1;
        psx_pad_update_input(port, pad);
        np_note_last_pad(slot, pad, tick);
    }
}

void psx_pad_update_input(int port, const PsxNetPad& pad) {
    if (port < 0 || port > 1) return;
    sio_set_pad_state_slot(port, pad.buttons);
    if (pad.mode == SIO_PAD_NEGCON_FORM) {
        sio_set_pad_sticks(port, pad.a0, 128, 128, 128);
        // The pad record keeps L, I, II in its second to fourth bytes; the
        // console answers I, II, L.
        sio_set_pad_negcon(port, pad.a2, pad.a3, pad.a1);
    } else {
        sio_set_pad_sticks(port, pad.a0, pad.a1, pad.a2, pad.a3);
        sio_set_pad_negcon(port, 0, 0, 0);
    }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad& pad) {
    if (port < 0 || port > 1) return;
    if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
    psx_pad_update_input(port, pad);
    sio_request_pad_type(port, pad.mode > 3 ? 0 : pad.mode);
}
