// Snapshot forms of the serial port: the body (replays, rollback) and the
// savestate section (body plus a short tail of pad fields). One field walk
// serves writing, counting and reading, so sizes always match the layout.
// Card images are not part of these; only the card protocol's position is.
#include <cstring>

#include "devices/sio_internal.h"
#include "devices/sio_snapshot.h"
#include "core/pst_io.h"
#include "core/render_pass.h"

namespace {

// Values that are narrowed when read, kept at full width for validation.
struct Decoded {
    int32_t pad_state, txn_port, card_slot, device;
    int16_t requested[2];
};

struct WriteIO {
    PstWriter* w;
    bool ok = true;
    static constexpr bool reading = false;
    void u8(uint8_t& v) { ok = pst_w_u8(w, v) && ok; }
    void i8(int8_t& v) { ok = pst_w_u8(w, uint8_t(v)) && ok; }
    void u16(uint16_t& v) { ok = pst_w_u16(w, v) && ok; }
    void i16(int16_t& v) { ok = pst_w_i16(w, v) && ok; }
    void i32(int32_t& v) { ok = pst_w_i32(w, v) && ok; }
    void u32(uint32_t& v) { ok = pst_w_u32(w, v) && ok; }
    void bytes(void* p, size_t n) { ok = pst_w_bytes(w, p, n) && ok; }
    // An i32 field held in a narrower live variable.
    template <class T>
    int32_t wide(T& v) {
        int32_t t = int32_t(v);
        i32(t);
        return t;
    }
};

struct ReadIO {
    PstReader r;
    bool ok = true;
    static constexpr bool reading = true;
    void u8(uint8_t& v) { ok = ok && pst_r_u8(&r, &v); }
    void i8(int8_t& v) {
        uint8_t t;
        if ((ok = ok && pst_r_u8(&r, &t))) v = int8_t(t);
    }
    void u16(uint16_t& v) { ok = ok && pst_r_u16(&r, &v); }
    void i16(int16_t& v) { ok = ok && pst_r_i16(&r, &v); }
    void i32(int32_t& v) { ok = ok && pst_r_i32(&r, &v); }
    void u32(uint32_t& v) { ok = ok && pst_r_u32(&r, &v); }
    void bytes(void* p, size_t n) { ok = ok && pst_r_bytes(&r, p, n); }
    template <class T>
    int32_t wide(T& v) {
        int32_t t = 0;
        i32(t);
        if (ok) v = T(t);
        return t;
    }
};

Decoded s_dec;

template <class IO>
void u8_flag(IO& io, uint8_t& v) {
    int32_t t = v;
    io.i32(t);
    if (IO::reading && io.ok) v = uint8_t(t != 0);
}

template <class IO>
void part_registers(IO& io) {
    SioCore& s = g_sio;
    io.u8(s.last_tx);
    io.u8(s.rx);
    io.u16(s.stat);
    io.u16(s.mode);
    io.u16(s.ctrl);
    io.u16(s.baud);
}

template <class IO>
void part_pads(IO& io) {
    PadState& p = g_pad;
    io.u8(p.ports[0].type);
    io.u8(p.ports[1].type);
    io.u8(p.connected);
    s_dec.pad_state = io.wide(p.proto.state);
    s_dec.txn_port = io.wide(g_sio.txn_port);
    io.bytes(p.proto.reply, sizeof p.proto.reply);
    io.u8(p.proto.len);
    io.u8(p.proto.index);
    io.u8(p.proto.cmd);
    io.u8(p.ports[0].config_mode);
    io.u8(p.ports[1].config_mode);
    for (int i = 0; i < 2; ++i) {
        int16_t t = p.ports[i].requested;
        io.i16(t);
        s_dec.requested[i] = t;
        if (IO::reading && io.ok) p.ports[i].requested = int8_t(t);
    }
}

template <class IO>
void slot_record(IO& io, CardSlotProtocol& c) {
    io.i32(c.state);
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
void part_cards(IO& io) {
    SioCore& s = g_sio;
    CardSlotProtocol& c = s.card;
    io.i32(c.state);
    s_dec.card_slot = io.wide(s.card_slot);
    io.u8(c.command);
    io.u16(c.sector);
    io.u8(c.msb);
    io.u8(c.lsb);
    io.bytes(c.buffer, sizeof c.buffer);
    io.i32(c.index);
    io.u8(c.checksum);
    io.u8(c.flag);
    slot_record(io, s.slots[0]);
    slot_record(io, s.slots[1]);
    s_dec.device = io.wide(s.device);
}

template <class IO>
void part_transfer(IO& io) {
    SioTransfer& x = g_sio.xfer;
    io.i32(g_sio_timing_active);
    u8_flag(io, x.in_flight);
    io.u8(x.in_flight_byte);
    io.i32(x.byte_cycles);
    u8_flag(io, x.queued);
    io.u8(x.queued_byte);
    u8_flag(io, x.in_flight_irq_en);
    u8_flag(io, x.queued_irq_en);
    u8_flag(io, x.ack_pending);
    io.i32(x.ack_cycles);
    u8_flag(io, x.ack_irq_en);
    io.wide(x.sel_kind);
    io.wide(x.bus_byte_index);
    u8_flag(io, x.legacy_pending);
    io.i32(x.legacy_countdown);
    io.i32(x.ack_visible_reads);
}

template <class IO>
void part_completion(IO& io) {
    SioTransfer& x = g_sio.xfer;
    io.u8(x.completion_kind);
    io.u8(x.completion_port);
    uint8_t delay = uint8_t(x.ack_delay_used);
    io.u8(delay);
    if (IO::reading && io.ok) x.ack_delay_used = delay;
    io.u8(x.completion_card_state);
    io.u32(x.completion_seq);
    if (IO::reading && io.ok) g_sio.byte_seq = x.completion_seq;
    uint32_t irqs = uint32_t(g_sio_counters.irqs);
    io.u32(irqs);
    if (IO::reading && io.ok) g_sio_counters.irqs = irqs;
}

template <class IO>
void part_rumble(IO& io) {
    for (PadPort& d : g_pad.ports) io.bytes(d.rumble_map, sizeof d.rumble_map);
    for (PadPort& d : g_pad.ports) io.u8(d.small_motor);
    for (PadPort& d : g_pad.ports) io.u8(d.large_motor);
}

bool any_model() { return g_sio.card_model || g_sio.ack_model; }

template <class IO>
void pair(IO& io, uint8_t* a, uint8_t* b) {
    io.u8(*a);
    io.u8(*b);
}

template <class IO>
void part_models(IO& io) {
    SioCore& s = g_sio;
    PadPort* d = g_pad.ports;
    if (!any_model()) return;
    io.i32(s.xfer.ack_pulse);
    s.xfer.pulse_mode = uint8_t(io.wide(s.xfer.pulse_mode));
    io.u16(d[0].buttons);
    io.u16(d[1].buttons);
    io.bytes(d[0].sticks, 4);
    io.bytes(d[1].sticks, 4);
    if (s.ack_model == 2 || s.card_model) {
        pair(io, &d[0].locked, &d[1].locked);
        pair(io, &d[0].config_capable, &d[1].config_capable);
    }
    if (s.ack_model == 1 || s.ack_model == 2) {
        pair(io, &s.first_byte_pending[0], &s.first_byte_pending[1]);
        pair(io, &s.not_pad_selection[0], &s.not_pad_selection[1]);
    }
    if (s.ack_model == 1) pair(io, &s.first_select_zero[0], &s.first_select_zero[1]);
    if (s.mode_model) {
        pair(io, &d[0].mode_button, &d[1].mode_button);
        pair(io, &d[0].mode_button_seen, &d[1].mode_button_seen);
    }
}

// Offsets at which the parts end, from counting passes.
struct Ends {
    uint32_t regs, pads, cards, transfer, fixed, body;
};

Ends count_ends() {
    PstWriter w = pst_counter();
    WriteIO io{&w};
    Ends e{};
    part_registers(io);
    e.regs = uint32_t(w.count);
    part_pads(io);
    e.pads = uint32_t(w.count);
    part_cards(io);
    e.cards = uint32_t(w.count);
    part_transfer(io);
    e.transfer = uint32_t(w.count);
    part_completion(io);
    part_rumble(io);
    e.fixed = uint32_t(w.count);
    part_models(io);
    e.body = uint32_t(w.count);
    return e;
}

bool no_model_at_all() { return !any_model() && !g_sio.mode_model; }
// The locked pair travels in the tail only when the body does not carry it.
bool tail_has_lock() { return !g_sio.card_model && g_sio.ack_model != 2; }
uint32_t tail_bytes() { return tail_has_lock() ? 8 : 6; }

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
bool decode_body(const uint8_t* data, size_t size, bool* old_form) {
    ReadIO io{pst_reader(data, size)};
    part_registers(io);
    part_pads(io);
    part_cards(io);
    part_transfer(io);
    part_completion(io);
    if (!io.ok) return false;
    *old_form = pst_r_remaining(&io.r) == 0 && !any_model();
    if (*old_form) return true;
    part_rumble(io);
    part_models(io);
    return io.ok && pst_r_remaining(&io.r) == 0;
}

bool decoded_state_ok() {
    const SioCore& s = g_sio;
    const SioTransfer& x = s.xfer;
    if (s_dec.card_slot < 0 || s_dec.card_slot > 1) return false;
    if (s_dec.txn_port < 0 || s_dec.txn_port > 1) return false;
    if (s_dec.device < 0 || s_dec.device > 2) return false;
    if (s_dec.pad_state < 0 || s_dec.pad_state > 2) return false;
    for (int i = 0; i < 2; ++i) {
        if (s_dec.requested[i] < -2 || s_dec.requested[i] > 3) return false;
        if (g_pad.ports[i].type > 3) return false;
    }
    if (g_pad.connected > 3) return false;
    if (!index_ok(s.card) || !index_ok(s.slots[0]) || !index_ok(s.slots[1])) return false;
    if (any_model()) {
        if (x.ack_pulse < 0 || x.ack_pulse > 32 || x.pulse_mode > 1) return false;
    }
    return true;
}

// The trailing model flag bytes must be 0 or 1; checked on the raw bytes
// since the live fields are narrowed when read.
bool model_flags_ok(const uint8_t* data, uint32_t body) {
    const Ends e = count_ends();
    if (!any_model()) return true;
    for (uint32_t i = e.fixed + 20; i < body; ++i)
        if (data[i] > 1) return false;
    int32_t mode;
    std::memcpy(&mode, data + e.fixed + 4, 4);
    return mode == 0 || mode == 1;
}

bool body_validate(const uint8_t* data, size_t size) {
    if (!data || !sio_replay_snapshot_shape_ok(size)) return false;
    if (!model_flags_ok(data, uint32_t(size))) return false;
    Saved saved;
    saved.take();
    bool old_form = false;
    const bool ok = decode_body(data, size, &old_form) && decoded_state_ok();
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
    if (!decode_body(data, size, &old_form)) return false;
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

// Tail fields of the section.
bool tail_validate(const uint8_t* t, size_t n) {
    const uint32_t want = tail_bytes();
    if (n != want) return n < 4 || (t[2] <= 15 && t[3] <= 15);
    if (t[2] > 15 || t[3] > 15) return false;
    const uint8_t* types = t + (want == 8 ? 6 : 4);
    if (want == 8 && (t[4] > 1 || t[5] > 1)) return false;
    return (types[0] == 1 || types[0] == 2) && (types[1] == 1 || types[1] == 2);
}

}  // namespace

extern "C" {

uint32_t sio_replay_snapshot_bytes(void) { return count_ends().body; }

int sio_replay_snapshot_write(uint8_t* buffer) {
    if (!buffer) return 0;
    PstWriter w = pst_writer(buffer, sio_replay_snapshot_bytes());
    WriteIO io{&w};
    part_registers(io);
    part_pads(io);
    part_cards(io);
    part_transfer(io);
    part_completion(io);
    part_rumble(io);
    part_models(io);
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
    PstWriter w = pst_writer(buffer + sio_replay_snapshot_bytes(), tail_bytes());
    int ok = 1;
    for (const PadPort& d : g_pad.ports) ok &= pst_w_u8(&w, uint8_t(d.jog_prev_rotation));
    for (const PadPort& d : g_pad.ports) ok &= pst_w_u8(&w, d.jog_force_high);
    if (tail_has_lock())
        for (const PadPort& d : g_pad.ports) ok &= pst_w_u8(&w, d.locked);
    for (const PadPort& d : g_pad.ports) ok &= pst_w_u8(&w, d.analog_on_type);
    return ok;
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
    const uint8_t* t = data + part;
    const size_t n = size - part;
    for (PadPort& d : g_pad.ports) {
        d.jog_prev_rotation = 0;
        if (tail_has_lock()) d.locked = 0;
        d.analog_on_type = 1;
        d.jog_force_low = 0;
    }
    if (n >= 4) {
        for (int p = 0; p < 2; ++p) {
            g_pad.ports[p].jog_prev_rotation = int8_t(t[p]);
            g_pad.ports[p].jog_force_high = t[2 + p];
        }
    }
    if (n == tail_bytes()) {
        const uint8_t* types = t + 4;
        if (n == 8) {
            g_pad.ports[0].locked = t[4];
            g_pad.ports[1].locked = t[5];
            types = t + 6;
        }
        g_pad.ports[0].analog_on_type = types[0];
        g_pad.ports[1].analog_on_type = types[1];
    }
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
