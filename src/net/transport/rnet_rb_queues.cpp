// The rollback-control side channel: one send call per kind, and one bounded
// queue per kind that the receive path fills and the rollback layer drains.
// The queues give the fields no meaning beyond dedupe, eviction by episode
// id and the count of what they drop.
#include <cstdio>
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

template <typename E, int N>
E& oldest(rnet_rb_queue<E, N>& q) {
    return q.entries[q.read];
}

template <typename E, int N>
void pop(rnet_rb_queue<E, N>& q) {
    q.read = (q.read + 1) % uint32_t(N);
    q.count--;
}

template <typename E, int N>
E* push(rnet_rb_queue<E, N>& q, const E& e) {
    E* slot = &q.entries[q.write];
    *slot = e;
    q.write = (q.write + 1) % uint32_t(N);
    q.count++;
    return slot;
}

// The queued entry that `same` matches, or null.
template <typename E, int N, typename Same>
E* find_queued(rnet_rb_queue<E, N>& q, Same same) {
    for (uint32_t i = 0; i < q.count; ++i) {
        E& e = q.entries[(q.read + i) % uint32_t(N)];
        if (same(e)) return &e;
    }
    return nullptr;
}

template <typename E, int N>
void clear(rnet_rb_queue<E, N>& q) {
    q.write = q.read = q.count = 0;
}

// A full queue means the rollback layer is not draining between pumps.
void rb_ctrl_note_drop(rnet_session* s, const char* kind) {
    const uint32_t n = ++s->rb.dropped;
    if (n != 1 && n % 64 != 0) return;
    std::fprintf(stderr,
                 "didezo_net: %s dropped -- episode-control queue full (%d entries, %u dropped this session); the "
                 "host is not draining rb_* messages between pumps\n",
                 kind, kRnetRbQueueCap, unsigned(n));
    std::fflush(stderr);
}

// Full queue of an episode-ordered kind: the oldest entries of earlier
// episodes make room; a message no later than the oldest is dropped.
template <typename E, int N>
bool make_room_by_episode(rnet_session* s, rnet_rb_queue<E, N>& q, uint32_t episode_id, const char* kind) {
    while (q.count >= uint32_t(N)) {
        if (int32_t(oldest(q).episode_id - episode_id) >= 0) {
            rb_ctrl_note_drop(s, kind);
            return false;
        }
        pop(q);
    }
    return true;
}

bool passes_peer_filter(const rnet_session* s, uint8_t sender) {
    return s->rb.peer_slot < 0 || int32_t(sender) == s->rb.peer_slot;
}

void on_sync(rnet_session* s, const rnet_msg& m) {
    auto& q = s->rb.sync;
    rnet_rb_sync_entry e{};
    e.args[0] = m.arg1;
    e.args[1] = m.arg2;
    e.args[2] = m.arg3;
    e.args[3] = m.arg4;
    e.subject_slot = m.subject_slot;
    e.op = m.op;
    e.op_flags = m.op_flags;
    e.sender = m.slot;
    if (find_queued(q, [&](const rnet_rb_sync_entry& x) { return std::memcmp(&x, &e, sizeof e) == 0; })) return;
    if (q.count >= uint32_t(kRnetRbQueueCap)) {
        rb_ctrl_note_drop(s, "RB_SYNC");
        return;
    }
    push(q, e);
}

void on_seal_rows(rnet_session* s, const rnet_msg& m) {
    auto& q = s->rb.seal;
    if (find_queued(q, [&](const rnet_rb_seal_entry& x) {
            return x.sender == m.slot && x.episode_id == m.episode_id && x.seal_base_tick == m.seal_base_tick &&
                   x.target_tick == m.target_tick && x.seat == m.seat && x.first_row == m.first_row &&
                   x.row_count == m.row_count;
        }))
        return;
    if (!make_room_by_episode(s, q, m.episode_id, "RB_SEAL_ROWS")) return;
    rnet_rb_seal_entry e{};
    e.episode_id = m.episode_id;
    e.seal_base_tick = m.seal_base_tick;
    e.target_tick = m.target_tick;
    e.first_row = m.first_row;
    e.seat = m.seat;
    e.sender = m.slot;
    e.row_count = m.row_count;  // the decoder refuses more than 24
    std::memcpy(e.rows, m.rows, sizeof e.rows);
    push(q, e);
}

void on_baseline(rnet_session* s, const rnet_msg& m) {
    auto& q = s->rb.baseline;
    rnet_rb_baseline_entry* same = find_queued(q, [&](const rnet_rb_baseline_entry& x) {
        return x.sender == m.slot && x.episode_id == m.episode_id && x.load_tick == m.load_tick;
    });
    if (!same) {
        if (!make_room_by_episode(s, q, m.episode_id, "RB_BASELINE")) return;
        rnet_rb_baseline_entry e{};
        e.episode_id = m.episode_id;
        e.load_tick = m.load_tick;
        e.sender = m.slot;
        same = push(q, e);
    }
    same->state_digest = m.state_digest;
    same->ready = m.ready;
    same->aux_digest = m.aux_digest;
    same->ext_digest = m.ext_digest;
}

void on_post(rnet_session* s, const rnet_msg& m) {
    auto& q = s->rb.post;
    rnet_rb_post_entry* same = find_queued(q, [&](const rnet_rb_post_entry& x) {
        return x.sender == m.slot && x.episode_id == m.episode_id && x.tip_tick == m.tip_tick;
    });
    if (!same) {
        if (!make_room_by_episode(s, q, m.episode_id, "RB_POST")) return;
        rnet_rb_post_entry e{};
        e.episode_id = m.episode_id;
        e.tip_tick = m.tip_tick;
        e.sender = m.slot;
        same = push(q, e);
    }
    same->core_digest = m.core_digest;
    same->aux_digest = m.aux_digest;
    same->aux_present = m.aux_present;
}

void on_frame_commit(rnet_session* s, const rnet_msg& m) {
    auto& q = s->rb.commit;
    if (q.count >= uint32_t(kRnetRbCommitQueueCap)) pop(q);
    rnet_rb_commit_entry e{};
    e.tick = m.tick;
    e.state_digest = m.state_digest;
    e.sender = m.slot;
    push(q, e);
}

void on_resolved(rnet_session* s, const rnet_msg& m) {
    auto& q = s->rb.resolved;
    rnet_rb_resolved_entry* same =
        find_queued(q, [&](const rnet_rb_resolved_entry& x) { return x.sender == m.slot; });
    if (same) {
        if (int32_t(same->resolved_tick - m.resolved_tick) < 0) same->resolved_tick = m.resolved_tick;
        return;
    }
    if (q.count >= uint32_t(kRnetRbQueueCap)) {
        rb_ctrl_note_drop(s, "RB_RESOLVED");
        return;
    }
    rnet_rb_resolved_entry e{};
    e.resolved_tick = m.resolved_tick;
    e.sender = m.slot;
    push(q, e);
}

// Common head of every send: the session must be running.
bool may_send(const rnet_session* s) { return s && s->link_state == RNET_LINK_RUNNING; }

// A built frame goes out with the epoch tag; one too long for the tag is
// not sent, but it was built.
int send_built(rnet_session* s, const uint8_t* f, int n) {
    if (n <= 0) return -1;
    send_raw(s, f, n);
    return 0;
}

// Takes the oldest entry of a queue into `out`; false when it is empty.
template <typename E, int N>
bool take(rnet_session* s, rnet_rb_queue<E, N>& q, E* out) {
    if (q.count == 0) return false;
    *out = oldest(q);
    pop(q);
    s->rb.last_take = out->sender;
    return true;
}

template <typename T>
void put(T* out, T value) {
    if (out) *out = value;
}

}  // namespace

void rb_receive(rnet_session* s, const rnet_msg& m) {
    if (m.slot == s->local_wire_slot) return;
    switch (m.kind) {
        case RNET_MSG_RB_SYNC:
            if (m.op == 7 || m.op == 8) {
                profiles_receive(s, m);
                return;
            }
            if (passes_peer_filter(s, m.slot)) on_sync(s, m);
            return;
        case RNET_MSG_RB_SEAL_ROWS:
            on_seal_rows(s, m);
            return;
        case RNET_MSG_RB_BASELINE:
            if (passes_peer_filter(s, m.slot)) on_baseline(s, m);
            return;
        case RNET_MSG_RB_POST:
            if (passes_peer_filter(s, m.slot)) on_post(s, m);
            return;
        case RNET_MSG_RB_FRAME_COMMIT:
            on_frame_commit(s, m);
            return;
        case RNET_MSG_RB_RESOLVED:
            on_resolved(s, m);
            return;
        default:
            return;
    }
}

void rb_queues_reset(rnet_session* s) {
    clear(s->rb.sync);
    clear(s->rb.seal);
    clear(s->rb.baseline);
    clear(s->rb.post);
    clear(s->rb.commit);
    clear(s->rb.resolved);
    s->rb.last_take = -1;
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

int rnet_session_send_rb_sync(rnet_session* s, uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4,
                              uint8_t subject_slot, uint8_t op, uint8_t op_flags) {
    if (!may_send(s)) return -1;
    const uint64_t packed = uint64_t(arg4) | uint64_t(subject_slot) << 32 | uint64_t(op) << 40 |
                            uint64_t(op_flags) << 48;
    uint8_t f[kRnetMaxDatagram];
    return send_built(s, f,
                      rnet_proto_encode_rb_sync(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                s->local_wire_slot, arg1, arg2, arg3, packed));
}

int rnet_session_send_rb_seal_rows(rnet_session* s, uint32_t episode_id, uint32_t seal_base_tick,
                                   uint32_t target_tick, uint8_t seat, uint32_t first_row,
                                   const rnet_ih_entry* entries, int count) {
    if (!may_send(s) || !entries) return -1;
    const uint64_t seat_and_first = uint64_t(seat) | uint64_t(first_row) << 32;
    uint8_t f[kRnetMaxDatagram];
    return send_built(s, f,
                      rnet_proto_encode_rb_seal_rows(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                     s->local_wire_slot, episode_id, seal_base_tick, target_tick,
                                                     seat_and_first, entries, count));
}

int rnet_session_send_rb_baseline(rnet_session* s, uint32_t episode_id, uint32_t load_tick, uint32_t state_digest,
                                  uint32_t ready, uint32_t aux_digest, uint32_t ext_digest) {
    if (!may_send(s)) return -1;
    uint8_t f[kRnetMaxDatagram];
    return send_built(s, f,
                      rnet_proto_encode_rb_baseline(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                    s->local_wire_slot, episode_id, load_tick, state_digest,
                                                    uint64_t(ready) | uint64_t(aux_digest) << 32, ext_digest));
}

int rnet_session_send_rb_post(rnet_session* s, uint32_t episode_id, uint32_t tip_tick, uint32_t core_digest,
                              uint32_t aux_digest, uint32_t presence_source) {
    if (!may_send(s)) return -1;
    const uint64_t flag = (presence_source & 0xFFu) != 0 ? 1 : 0;
    uint8_t f[kRnetMaxDatagram];
    return send_built(s, f,
                      rnet_proto_encode_rb_post(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                s->local_wire_slot, episode_id, tip_tick, core_digest,
                                                uint64_t(aux_digest) | flag << 32));
}

int rnet_session_send_rb_frame_commit(rnet_session* s, uint32_t tick, uint32_t state_digest) {
    if (!may_send(s)) return -1;
    uint8_t f[kRnetMaxDatagram];
    return send_built(s, f,
                      rnet_proto_encode_rb_frame_commit(f, sizeof f, s->config.protocol_magic,
                                                        s->config.session_id, s->local_wire_slot, tick,
                                                        state_digest));
}

int rnet_session_send_rb_resolved(rnet_session* s, uint32_t resolved_tick) {
    if (!may_send(s)) return -1;
    uint8_t f[kRnetMaxDatagram];
    return send_built(s, f,
                      rnet_proto_encode_rb_resolved(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                    s->local_wire_slot, resolved_tick));
}

int rnet_session_take_rb_sync(rnet_session* s, uint32_t* arg1, uint32_t* arg2, uint32_t* arg3, uint32_t* arg4,
                              uint8_t* subject_slot, uint8_t* op, uint8_t* op_flags) {
    rnet_rb_sync_entry e;
    if (!s || !take(s, s->rb.sync, &e)) return 0;
    put(arg1, e.args[0]);
    put(arg2, e.args[1]);
    put(arg3, e.args[2]);
    put(arg4, e.args[3]);
    put(subject_slot, e.subject_slot);
    put(op, e.op);
    put(op_flags, e.op_flags);
    return 1;
}

int rnet_session_take_rb_seal_rows(rnet_session* s, uint32_t* episode_id, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* seat, uint32_t* first_row, rnet_ih_entry* rows,
                                   uint16_t* row_count) {
    if (!s || s->rb.seal.count == 0) return 0;
    // Taken in place: an entry is a few hundred bytes.
    const rnet_rb_seal_entry& e = oldest(s->rb.seal);
    put(episode_id, e.episode_id);
    put(seal_base_tick, e.seal_base_tick);
    put(target_tick, e.target_tick);
    put(seat, e.seat);
    put(first_row, e.first_row);
    put(row_count, e.row_count);
    if (rows) {
        for (uint32_t i = 0; i < e.row_count; ++i) {
            const uint8_t* r = e.rows[i];
            rnet_ih_entry out{};
            out.tick = e.first_row + i;
            out.buttons = uint16_t(r[0] | r[1] << 8);
            out.axis0 = int8_t(r[2]);
            out.axis1 = int8_t(r[3]);
            out.mode = r[4];
            out.predicted = r[5];
            out.present = r[6];
            out.axis2 = r[7];
            out.axis3 = r[8];
            rows[i] = out;
        }
    }
    s->rb.last_take = e.sender;
    pop(s->rb.seal);
    return 1;
}

int rnet_session_take_rb_baseline(rnet_session* s, uint32_t* episode_id, uint32_t* load_tick,
                                  uint32_t* state_digest, uint32_t* ready, uint32_t* aux_digest,
                                  uint32_t* ext_digest) {
    rnet_rb_baseline_entry e;
    if (!s || !take(s, s->rb.baseline, &e)) return 0;
    put(episode_id, e.episode_id);
    put(load_tick, e.load_tick);
    put(state_digest, e.state_digest);
    put(ready, e.ready);
    put(aux_digest, e.aux_digest);
    put(ext_digest, e.ext_digest);
    return 1;
}

int rnet_session_take_rb_post(rnet_session* s, uint32_t* episode_id, uint32_t* tip_tick, uint32_t* core_digest,
                              uint32_t* aux_digest, uint8_t* aux_present) {
    rnet_rb_post_entry e;
    if (!s || !take(s, s->rb.post, &e)) return 0;
    put(episode_id, e.episode_id);
    put(tip_tick, e.tip_tick);
    put(core_digest, e.core_digest);
    put(aux_digest, e.aux_digest);
    put(aux_present, e.aux_present);
    return 1;
}

int rnet_session_take_rb_frame_commit(rnet_session* s, uint32_t* tick, uint32_t* state_digest) {
    rnet_rb_commit_entry e;
    if (!s || !take(s, s->rb.commit, &e)) return 0;
    put(tick, e.tick);
    put(state_digest, e.state_digest);
    return 1;
}

int rnet_session_take_rb_resolved(rnet_session* s, uint32_t* resolved_tick) {
    rnet_rb_resolved_entry e;
    if (!s || !take(s, s->rb.resolved, &e)) return 0;
    put(resolved_tick, e.resolved_tick);
    return 1;
}

void rnet_session_set_rb_peer_slot(rnet_session* s, int slot) {
    if (!s) return;
    s->rb.peer_slot = slot >= 0 && slot < kRnetMaxSlots ? slot : -1;
}

int rnet_session_rb_last_take_from(const rnet_session* s) { return s ? s->rb.last_take : -1; }

uint32_t rnet_session_rb_ctrl_dropped(const rnet_session* s) { return s ? s->rb.dropped : 0; }
