// Controller sources, pad transforms and pad readers that mods register.
// Every record a mod returns is checked; an invalid one becomes neutral input
// and a message rate-limited to the 1st, 601st, 1201st ... of its kind.
#include "host/mod_pad.h"

#include <SDL3/SDL.h>

#include <cstdio>

#include "core/debug_hooks.h"  // the debug input override
#include "devices/sio.h"
#include "exec/abi/psx_abi.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "host/local_mouse.h"
#include "host/mod_services.h"
#include "host/pad_ext.h"
#include "host/player_input.h"
#include "net/netplay_services.h"
#include "state/session_services.h"

namespace {

constexpr uint32_t kStateSize = 28;
constexpr uint32_t kTransformSize = 24;
constexpr uint32_t kOutputSize = 40;
constexpr uint32_t kReaderSize = 152;
constexpr uint32_t kReportEvery = 600;

constexpr PSXModControllerState kNeutralState{kStateSize, 0xFFFF, 128, 128, 128, 128, 1};

struct SourceSlot {
    PSXModControllerSourceFn fn = nullptr;
    int connected = 0;
    int pending_release = 0;
    int sampled = 0;
    PSXModControllerState cached{};
    int32_t cached_release = 0;
    uint32_t invalid = 0;
};

struct TransformSlot {
    PSXModPadTransform reg{};
    int registered = 0;
    int just_removed = 0;
    uint32_t invalid = 0;
};

SourceSlot s_source[2];
TransformSlot s_transform[2];

bool state_valid(const PSXModControllerState& s) {
    return s.struct_size == kStateSize && s.buttons < 0x10000 && s.lx < 256 && s.ly < 256 && s.rx < 256 &&
           s.ry < 256 && s.analog <= 1;
}

PSXModPadOutput neutral_output(const PSXModPadFrame& frame) {
    return PSXModPadOutput{kOutputSize, 0xFFFF, frame.mode, 128, 128, 128, 128, 0, 0, 0};
}

bool output_valid(const PSXModPadOutput& o, uint32_t allowed) {
    return o.struct_size == kOutputSize && o.buttons < 0x10000 && o.type <= 3 && (allowed & (1u << o.type)) &&
           o.lx <= 255 && o.ly <= 255 && o.rx <= 255 && o.ry <= 255 && o.negcon_i <= 255 && o.negcon_ii <= 255 &&
           o.negcon_l <= 255;
}

void clear_reader(PSXModDigitalPadReader* r) {
    *r = PSXModDigitalPadReader{};
    r->struct_size = kReaderSize;
}

}  // namespace

extern "C" int psx_mod_set_controller_source(uint32_t player, PSXModControllerSourceFn fn) {
    if (player > 1) return 0;
    SourceSlot& s = s_source[player];
    if (fn)
        s.pending_release = 0;
    else if (s.fn)
        s.pending_release = 1;
    s.fn = fn;
    s.connected = fn ? 1 : 0;
    s.sampled = 0;
    s.invalid = 0;
    return 1;
}

extern "C" int psx_mod_set_controller_source_connected(uint32_t player, uint32_t connected) {
    if (player > 1 || !s_source[player].fn || connected > 1) return 0;
    s_source[player].connected = int(connected);
    return 1;
}

int mod_controller_source_connected(int player) {
    return player >= 0 && player <= 1 && s_source[player].fn ? s_source[player].connected : 0;
}

int mod_controller_source_present(int player) { return player >= 0 && player <= 1 && s_source[player].fn ? 1 : 0; }

void mod_controller_source_reset() {
    for (SourceSlot& s : s_source) s = SourceSlot{};
}

void mod_controller_source_begin_frame() {
    for (SourceSlot& s : s_source) s.sampled = 0;
}

bool mod_controller_source_sample(int player, PSXModControllerState* state, int32_t* release) {
    if (release) *release = 0;
    if (player < 0 || player > 1 || !state) return false;
    SourceSlot& s = s_source[player];
    if (!s.fn && !s.pending_release && !s.sampled) return false;
    if (s.sampled) {
        *state = s.cached;
        if (release) *release = s.cached_release;
        return true;
    }
    PSXModControllerState st = kNeutralState;
    int32_t rel = 0;
    if (s.pending_release) {
        s.pending_release = 0;
        rel = 1;
    } else if (s.fn(&st)) {
        if (!state_valid(st)) {
            if (s.invalid % kReportEvery == 0)
                std::fprintf(stderr,
                             "kestrix: mod controller source (player %u) returned an invalid state (struct_size %u, "
                             "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                             "far)\n",
                             unsigned(player), st.struct_size, kStateSize, st.buttons, st.lx, st.ly, st.rx, st.ry,
                             st.analog, s.invalid + 1);
            ++s.invalid;
            st = kNeutralState;
        } else if (st.analog == 0) {
            st.lx = st.ly = st.rx = st.ry = 128;
        }
    } else {
        st = kNeutralState;
    }
    s.cached = st;
    s.cached_release = rel;
    s.sampled = 1;
    *state = st;
    if (release) *release = rel;
    return true;
}

extern "C" int psx_mod_set_pad_transform(uint32_t player, const PSXModPadTransform* d) {
    if (player > 1) return 0;
    TransformSlot& t = s_transform[player];
    if (!d) {
        if (t.registered) t.just_removed = 1;
        t.reg = PSXModPadTransform{};
        t.registered = 0;
        return 1;
    }
    const bool ok = d->struct_size == kTransformSize && d->callback && d->allowed_types >= 1 &&
                    d->allowed_types <= 15 && d->initial_type <= 3 && (d->allowed_types & (1u << d->initial_type));
    if (!ok) {
        std::fprintf(stderr,
                     "kestrix: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                     "allowed_types 0x%x, initial_type %u\n",
                     player, d->struct_size, kTransformSize, d->callback ? "set" : "NULL", d->allowed_types,
                     d->initial_type);
        return 0;
    }
    t.reg = *d;
    t.registered = 1;
    t.just_removed = 0;
    t.invalid = 0;
    return 1;
}

int mod_pad_transform_initial_type(int player) {
    return player >= 0 && player <= 1 && s_transform[player].registered ? int(s_transform[player].reg.initial_type)
                                                                        : -1;
}

void mod_pad_transform_reset() {
    for (TransformSlot& t : s_transform) t = TransformSlot{};
}

int mod_pad_transform_run(int player, const PSXModPadFrame* frame, const PSXModPadOutput* prev,
                          PSXModPadOutput* out) {
    if (player < 0 || player > 1 || !frame || !out) return 0;
    TransformSlot& t = s_transform[player];
    if (!t.registered && !t.just_removed) return 0;
    if (!t.registered) {
        // One neutral frame follows a removal.
        t.just_removed = 0;
        *out = neutral_output(*frame);
        return 1;
    }
    PSXModPadOutput pass = prev ? *prev
                                : PSXModPadOutput{kOutputSize, frame->buttons, frame->mode, frame->lx, frame->ly,
                                                  frame->rx,   frame->ry,      0,           0,         0};
    PSXModPadOutput candidate = pass;
    if (!t.reg.callback(frame, &candidate)) {
        *out = pass;
        return 1;
    }
    if (output_valid(candidate, t.reg.allowed_types)) {
        *out = candidate;
        return 1;
    }
    if (t.invalid % kReportEvery == 0)
        std::fprintf(stderr,
                     "kestrix: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                     "buttons 0x%x); delivering neutral (%u so far)\n",
                     unsigned(player), candidate.struct_size, candidate.type, candidate.buttons, t.invalid + 1);
    ++t.invalid;
    *out = neutral_output(*frame);
    return 1;
}

int digital_pad_reader_read(PSXModDigitalPadReader* r, const PSXResolvedDigitalPad* pad, uint64_t frame,
                            uint32_t fallback, uint32_t* out) {
    if (r->valid && r->epoch == pad->epoch && (frame == r->frame || frame == r->frame + 1)) {
        if (frame == r->frame) {
            *out = r->last_result;
            return 1;
        }
        bool sane = true;
        uint32_t delta[16];
        for (int n = 0; n < 16; ++n) {
            delta[n] = pad->counters[n] - r->last_counters[n];
            if (delta[n] > 4 || delta[n] + r->pending[n] > 4) sane = false;
        }
        if (sane) {
            uint32_t result = 0;
            for (int n = 0; n < 16; ++n) {
                const uint32_t bit = 1u << n;
                const bool held = (pad->held & bit) != 0;
                r->pending[n] += delta[n];
                r->last_counters[n] = pad->counters[n];
                bool pressed;
                if (r->last_result & bit) {
                    // A queued new press first shows as a release.
                    pressed = held && r->pending[n] == 0;
                } else if (r->pending[n] > 0) {
                    pressed = true;
                    --r->pending[n];
                } else {
                    pressed = held;
                }
                if (pressed) result |= bit;
            }
            r->last_result = result;
            r->frame = frame;
            *out = result;
            return 1;
        }
    }
    clear_reader(r);
    r->epoch = pad->epoch;
    r->frame = frame;
    r->last_result = fallback;
    r->valid = 1;
    for (int n = 0; n < 16; ++n) r->last_counters[n] = pad->counters[n];
    return 0;
}

extern "C" int psx_mod_read_digital_pad(uint32_t player, PSXModDigitalPadReader* reader, uint32_t fallback,
                                        uint32_t* out) {
    if (!reader || !out || reader->struct_size != kReaderSize) return 0;
    const bool override = g_debug_hooks->get_input_override() >= 0 || g_debug_hooks->input_override_active();
    int initial = 0, capable = 0;
    PadPressStats stats{};
    const bool eligible = !override && player == 0 && g_host_modes.player_count == 1 && [] {
        const PadExtGuard guard = pad_ext_guard_now(false);
        return pad_ext_live(&guard);
    }() && !psx_local_mouse_installed() && !sio_get_multitap() && !mod_controller_source_present(0) &&
                          mod_pad_transform_initial_type(0) < 0 && !mod_controller_policy(0, &initial, &capable) &&
                          mod_controller_mode_override(0) < 0 && sio_get_resolved_digital_pad(0, &stats);
    if (!eligible) {
        clear_reader(reader);
        return 0;
    }
    PSXResolvedDigitalPad pad{};
    pad.held = stats.pressed;
    pad.epoch = stats.generation;
    for (int n = 0; n < 16; ++n) pad.counters[n] = stats.counts[n];
    return digital_pad_reader_read(reader, &pad, s_frame_count, fallback, out);
}

extern "C" int psx_mod_read_local_pad_sticks(uint32_t player, uint8_t out[4]) {
    if (!out) return 0;
    out[0] = out[1] = out[2] = out[3] = 128;
    if (player > 1 || psx_netplay_active() || psx_netplay_is_resimulating()) return 0;
    const PlayerInput& p = g_players[player];
    if (p.kind == kPlayerKeyboard || (p.kind == kPlayerGamepad && p.gamepad)) {
        pad_sticks_for(p, int(player) + 1, out, false);
        return 1;
    }
    if (player == 0 && dev_any_input_enabled() && p.kind != kPlayerKeyboard && !p.gamepad) {
        const bool focused = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
        if (focused) {
            PlayerInput keyboard = p;
            keyboard.kind = kPlayerKeyboard;
            pad_sticks_for(keyboard, 1, out, false);
        }
        dev_any_controller_sticks(out);
        return 1;
    }
    return 0;
}
