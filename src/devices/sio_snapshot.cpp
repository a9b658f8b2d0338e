// Snapshot forms of the serial port: the body (replays, rollback) and the
// savestate section (body plus a short tail of pad fields). One field walk
// serves writing, counting and reading, so sizes always match the layout.
// Card images are not part of these; only the card protocol's position is.
#include <cstring>

#include "devices/sio_internal.h"
#include "devices/sio_snapshot.h"
#include "core/pst_walk.h"
#include "core/render_pass.h"

namespace {

// Values that are narrowed when read, kept at full width for validation,
// and whether every model flag read was 0 or 1.
struct Decoded {
    int32_t pad_state = 0, txn_port = 0, card_slot = 0, device = 0, pulse_mode = 0;
    int16_t requested[2] = {};
    bool model_flags_ok = true;
};

// An i32 field held in a narrower live variable; returns the stored value.
template <class IO, class T>
int32_t wide(IO& io, T& v) {
    int32_t t = int32_t(v);
    io.i32(t);
    if constexpr (IO::reading)
        if (io.ok) v = T(t);
    return t;
}

template <class IO>
void part_registers(IO& io, Decoded&) {
    SioCore& s = g_sio;
    io.u8(s.last_tx);
    io.u8(s.rx);
    io.u16(s.stat);
    io.u16(s.mode);
    io.u16(s.ctrl);
    io.u16(s.baud);
}

template <class IO>
void part_pads(IO& io, Decoded& dec) {
    PadState& p = g_pad;
    io.u8(p.ports[0].type);
    io.u8(p.ports[1].type);
    io.u8(p.connected);
    dec.pad_state = wide(io, p.proto.state);
    dec.txn_port = wide(io, g_sio.txn_port);
    io.bytes(p.proto.reply, sizeof p.proto.reply);
    io.u8(p.proto.len);
    io.u8(p.proto.index);
    io.u8(p.proto.cmd);
    io.u8(p.ports[0].config_mode);
    io.u8(p.ports[1].config_mode);
    for (int i = 0; i < 2; ++i) {
        int16_t t = p.ports[i].requested;
        io.i16(t);
        dec.requested[i] = t;
        if constexpr (IO::reading)
            if (io.ok) p.ports[i].requested = int8_t(t);
    }
}

template <class IO>
void card_record_tail(IO& io, CardSlotProtocol& c) {
    io.u8(c.command);
    io.u16(c.sector);
    io.u8(c.msb);
    io.u8(c.lsb);
    io.bytes(c.buffer, sizeof c.buffer);
    io.i32(c.index);
    io.u8(c.checksum);
    io.u8(c.flag);
}

template <class IO>
void slot_record(IO& io, CardSlotProtocol& c) {
    io.i32(c.state);
    card_record_tail(io, c);
}

// The working record stores the selected slot between its state and the rest.
template <class IO>
void part_cards(IO& io, Decoded& dec) {
    SioCore& s = g_sio;
    io.i32(s.card.state);
    dec.card_slot = wide(io, s.card_slot);
    card_record_tail(io, s.card);
    slot_record(io, s.slots[0]);
    slot_record(io, s.slots[1]);
    dec.device = wide(io, s.device);
}

template <class IO>
void part_transfer(IO& io, Decoded&) {
    SioTransfer& x = g_sio.xfer;
    io.i32(g_sio_timing_active);
    pst_flag<int32_t>(io, x.in_flight);
    io.u8(x.in_flight_byte);
    io.i32(x.byte_cycles);
    pst_flag<int32_t>(io, x.queued);
    io.u8(x.queued_byte);
    pst_flag<int32_t>(io, x.in_flight_irq_en);
    pst_flag<int32_t>(io, x.queued_irq_en);
    pst_flag<int32_t>(io, x.ack_pending);
    io.i32(x.ack_cycles);
    pst_flag<int32_t>(io, x.ack_irq_en);
    pst_as<int32_t>(io, x.sel_kind);
    pst_as<int32_t>(io, x.bus_byte_index);
    pst_flag<int32_t>(io, x.legacy_pending);
    io.i32(x.legacy_countdown);
    io.i32(x.ack_visible_reads);
}

template <class IO>
void part_completion(IO& io, Decoded&) {
    SioTransfer& x = g_sio.xfer;
    io.u8(x.completion_kind);
    io.u8(x.completion_port);
    pst_as<uint8_t>(io, x.ack_delay_used);
    io.u8(x.completion_card_state);
    io.u32(x.completion_seq);
    if constexpr (IO::reading)
        if (io.ok) g_sio.byte_seq = x.completion_seq;
    pst_as<uint32_t>(io, g_sio_counters.irqs);
}

template <class IO>
void part_rumble(IO& io, Decoded&) {
    for (PadPort& d : g_pad.ports) io.bytes(d.rumble_map, sizeof d.rumble_map);
    for (PadPort& d : g_pad.ports) io.u8(d.small_motor);
    for (PadPort& d : g_pad.ports) io.u8(d.large_motor);
}

bool any_model() { return g_sio.card_model || g_sio.ack_model; }

// A pair of per-port model flags; a read notes any value but 0 or 1.
template <class IO>
void flag_pair(IO& io, Decoded& dec, uint8_t* a, uint8_t* b) {
    io.u8(*a);
    io.u8(*b);
    if constexpr (IO::reading) dec.model_flags_ok = dec.model_flags_ok && *a <= 1 && *b <= 1;
}

template <class IO>
void part_models(IO& io, Decoded& dec) {
    SioCore& s = g_sio;
    PadPort* d = g_pad.ports;
    if (!any_model()) return;
    io.i32(s.xfer.ack_pulse);
    dec.pulse_mode = wide(io, s.xfer.pulse_mode);
    io.u16(d[0].buttons);
    io.u16(d[1].buttons);
    io.bytes(d[0].sticks, 4);
    io.bytes(d[1].sticks, 4);
    if (s.ack_model == 2 || s.card_model) {
        flag_pair(io, dec, &d[0].locked, &d[1].locked);
        flag_pair(io, dec, &d[0].config_capable, &d[1].config_capable);
    }
    if (s.ack_model == 1 || s.ack_model == 2) {
        flag_pair(io, dec, &s.first_byte_pending[0], &s.first_byte_pending[1]);
        flag_pair(io, dec, &s.not_pad_selection[0], &s.not_pad_selection[1]);
    }
    if (s.ack_model == 1) flag_pair(io, dec, &s.first_select_zero[0], &s.first_select_zero[1]);
    if (s.mode_model) {
        flag_pair(io, dec, &d[0].mode_button, &d[1].mode_button);
        flag_pair(io, dec, &d[0].mode_button_seen, &d[1].mode_button_seen);
    }
}

// The whole body in order, for writing and counting.
template <class IO>
void body_fields(IO& io, Decoded& dec) {
    part_registers(io, dec);
    part_pads(io, dec);
    part_cards(io, dec);
    part_transfer(io, dec);
    part_completion(io, dec);
    part_rumble(io, dec);
    part_models(io, dec);
}

// Offsets at which the parts end, from a counting pass.
struct Ends {
    uint32_t regs, pads, cards, transfer, body;
};

Ends count_ends() {
    PstOut io{pst_counter()};
    Decoded dec;
    Ends e{};
    part_registers(io, dec);
    e.regs = uint32_t(io.w.count);
    part_pads(io, dec);
    e.pads = uint32_t(io.w.count);
    part_cards(io, dec);
    e.cards = uint32_t(io.w.count);
    part_transfer(io, dec);
    e.transfer = uint32_t(io.w.count);
    part_completion(io, dec);
    part_rumble(io, dec);
    part_models(io, dec);
    e.body = uint32_t(io.w.count);
    return e;
}

bool no_model_at_all() { return !any_model() && !g_sio.mode_model; }
// The locked pair travels in the tail only when the body does not carry it.
bool tail_has_lock() { return !g_sio.card_model && g_sio.ack_model != 2; }

// The section's tail after the body. Older sections stop after the JogCon
// fields or carry no tail.
template <class IO>
void tail_jog(IO& io) {
    for (PadPort& d : g_pad.ports) pst_as<uint8_t>(io, d.jog_prev_rotation);
    for (PadPort& d : g_pad.ports) io.u8(d.jog_force_high);
}

template <class IO>
void tail_rest(IO& io) {
    if (tail_has_lock())
        for (PadPort& d : g_pad.ports) io.u8(d.locked);
    for (PadPort& d : g_pad.ports) io.u8(d.analog_on_type);
}

uint32_t tail_jog_bytes() {
    PstOut io{pst_counter()};
    tail_jog(io);
    return uint32_t(io.w.count);
}

uint32_t tail_bytes() {
    PstOut io{pst_counter()};
    tail_jog(io);
    tail_rest(io);
    return uint32_t(io.w.count);
}

// Everything a body read may change, so a refused body leaves no trace.
struct Saved {
    SioCore sio;
    PadState pad;
    SioCounters counters;
    int32_t timing;
    void take() {
        sio = g_sio;
        pad = g_pad;
        counters = g_sio_counters;
        timing = g_sio_timing_active;
    }
    void put() const {
        g_sio = sio;
        g_pad = pad;
        g_sio_counters = counters;
        g_sio_timing_active = timing;
    }
};

bool index_ok(const CardSlotProtocol& c) {
    if (c.index < 0 || c.index > 128) return false;
    const bool indexes_buffer = c.state == 10 || c.state == 13 || c.state == 14;
    return !(indexes_buffer && c.index == 128);
}

// Decodes the body into the live state; false when it is short. The caller
// restores the state when it only validates.
bool decode_body(const uint8_t* data, size_t size, bool* old_form, Decoded& dec) {
    PstIn io{pst_reader(data, size)};
    part_registers(io, dec);
    part_pads(io, dec);
    part_cards(io, dec);
    part_transfer(io, dec);
    part_completion(io, dec);
    if (!io.ok) return false;
    *old_form = pst_r_remaining(&io.r) == 0 && !any_model();
    if (*old_form) return true;
    part_rumble(io, dec);
    part_models(io, dec);
    return io.ok && pst_r_remaining(&io.r) == 0;
}

bool decoded_state_ok(const Decoded& dec) {
    const SioCore& s = g_sio;
    const SioTransfer& x = s.xfer;
    if (dec.card_slot < 0 || dec.card_slot > 1) return false;
    if (dec.txn_port < 0 || dec.txn_port > 1) return false;
    if (dec.device < 0 || dec.device > 2) return false;
    if (dec.pad_state < 0 || dec.pad_state > 2) return false;
    for (int i = 0; i < 2; ++i) {
        if (dec.requested[i] < -2 || dec.requested[i] > 3) return false;
        if (g_pad.ports[i].type > 3) return false;
    }
    if (g_pad.connected > 3) return false;
    if (!index_ok(s.card) || !index_ok(s.slots[0]) || !index_ok(s.slots[1])) return false;
    if (any_model()) {
        if (x.ack_pulse < 0 || x.ack_pulse > 32) return false;
        if (dec.pulse_mode < 0 || dec.pulse_mode > 1 || !dec.model_flags_ok) return false;
    }
    return true;
}

bool body_validate(const uint8_t* data, size_t size) {
    if (!data || !sio_replay_snapshot_shape_ok(size)) return false;
    Saved saved;
    saved.take();
    bool old_form = false;
    Decoded dec;
    const bool ok = decode_body(data, size, &old_form, dec) && decoded_state_ok(dec);
    saved.put();
    return ok;
}

void reset_press_stats() {
    for (int p = 0; p < 2; ++p) {
        PadPressStats& st = g_pad.press[p];
        st.generation = (st.generation == 0xFFFFFFFFu || st.generation == 0) ? 1 : st.generation + 1;
        std::memset(st.counts, 0, sizeof st.counts);
        st.pressed = uint32_t(~g_pad.ports[p].buttons) & 0xFFFFu;
    }
}

bool body_apply(const uint8_t* data, size_t size) {
    if (!body_validate(data, size)) return false;
    if (!g_psx_render_pass_active) reset_press_stats();
    bool old_form = false;
    Decoded dec;
    if (!decode_body(data, size, &old_form, dec)) return false;
    PadProtocol& pr = g_pad.proto;
    pr.pad_port = g_sio.txn_port <= 1 ? (g_sio.txn_port ^ (g_pad.swapped & 1)) : -1;
    if (pr.len > 8) {
        pr.state = 0;
        pr.len = pr.index = 0;
        pr.cmd = 0;
    }
    if (old_form) {
        static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (PadPort& d : g_pad.ports) {
            std::memcpy(d.rumble_map, kDefaultMap, sizeof kDefaultMap);
            d.small_motor = d.large_motor = 0;
        }
    }
    return true;
}

// Reads the `n` tail bytes of a section into the live state; fields an
// older tail lacks get their defaults.
bool decode_tail(const uint8_t* t, size_t n) {
    for (PadPort& d : g_pad.ports) {
        d.jog_prev_rotation = 0;
        if (tail_has_lock()) d.locked = 0;
        d.analog_on_type = 1;
        d.jog_force_low = 0;
    }
    PstIn io{pst_reader(t, n)};
    if (n >= tail_jog_bytes()) tail_jog(io);
    if (n == tail_bytes()) tail_rest(io);
    return io.ok;
}

bool tail_state_ok(size_t n) {
    for (const PadPort& d : g_pad.ports) {
        if (n >= tail_jog_bytes() && d.jog_force_high > 15) return false;
        if (n != tail_bytes()) continue;
        if (tail_has_lock() && d.locked > 1) return false;
        if (d.analog_on_type != 1 && d.analog_on_type != 2) return false;
    }
    return true;
}

bool tail_validate(const uint8_t* t, size_t n) {
    Saved saved;
    saved.take();
    const bool ok = decode_tail(t, n) && tail_state_ok(n);
    saved.put();
    return ok;
}

}  // namespace

extern "C" {

uint32_t sio_replay_snapshot_bytes(void) { return count_ends().body; }

int sio_replay_snapshot_write(uint8_t* buffer) {
    if (!buffer) return 0;
    PstOut io{pst_writer(buffer, sio_replay_snapshot_bytes())};
    Decoded dec;
    body_fields(io, dec);
    return io.ok ? 1 : 0;
}

int sio_replay_snapshot_shape_ok(size_t size) {
    const uint32_t body = sio_replay_snapshot_bytes();
    if (size == body) return 1;
    return !any_model() && size + 16 == body ? 1 : 0;
}

int sio_replay_snapshot_validate(const uint8_t* data, size_t size) { return body_validate(data, size) ? 1 : 0; }

int sio_replay_snapshot_read(const uint8_t* data, size_t size) { return body_apply(data, size) ? 1 : 0; }

uint32_t sio_snapshot_bytes(void) { return sio_replay_snapshot_bytes() + tail_bytes(); }

int sio_snapshot_write(uint8_t* buffer) {
    if (!buffer || !sio_replay_snapshot_write(buffer)) return 0;
    PstOut io{pst_writer(buffer + sio_replay_snapshot_bytes(), tail_bytes())};
    tail_jog(io);
    tail_rest(io);
    return io.ok ? 1 : 0;
}

int sio_snapshot_shape_ok(size_t size) {
    const size_t cur = sio_snapshot_bytes();
    if (size == cur) return 1;
    return no_model_at_all() && (size + 4 == cur || size + 8 == cur || size + 24 == cur) ? 1 : 0;
}

int sio_snapshot_validate(const uint8_t* data, size_t size) {
    if (!data || !sio_snapshot_shape_ok(size)) return 0;
    const size_t body = sio_replay_snapshot_bytes();
    const size_t part = size < body ? size : body;
    if (!body_validate(data, part)) return 0;
    return tail_validate(data + part, size - part) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* data, size_t size) {
    if (!sio_snapshot_validate(data, size)) return 0;
    const size_t body = sio_replay_snapshot_bytes();
    const size_t part = size < body ? size : body;
    if (!body_apply(data, part)) return 0;
    decode_tail(data + part, size - part);
    return 1;
}

void sio_snapshot_section_ends(uint32_t out[5]) {
    const Ends e = count_ends();
    out[0] = e.regs;
    out[1] = e.pads;
    out[2] = e.cards;
    out[3] = e.transfer;
    out[4] = sio_snapshot_bytes();
}

void sio_source_survey_sizes(uint32_t out[5]) {
    const Ends e = count_ends();
    out[0] = e.pads - e.regs;
    out[1] = e.cards - e.pads;
    out[2] = e.transfer - e.cards;
    out[3] = any_model() ? 0 : 8;
    out[4] = 296;
}

}  // extern "C"
