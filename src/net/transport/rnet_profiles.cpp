// Capability profiles: before a match every seated peer may publish a
// profile, and all settle on the highest capability level every participant
// supports, bound to a hash of every profile so that the peers can tell
// they decided from identical inputs. Rides on RB_SYNC ops 7 (a profile)
// and 8 (a choice, with the slots its sender has heard agree). Any
// contradiction fails the negotiation for good; nothing is logged.
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr uint8_t kOpProfile = 7;
constexpr uint8_t kOpChoice = 8;
constexpr uint64_t kResendMs = 100;

uint32_t slot_bit(uint32_t slot) { return 1u << slot; }

struct Fnv {
    uint32_t h = 0x811C9DC5u;
    void word(uint32_t v) {
        for (int i = 0; i < 4; ++i) h = (h ^ uint8_t(v >> (8 * i))) * 16777619u;
    }
};

bool same_profile(const rnet_cap_profile& a, const rnet_cap_profile& b) {
    return a.identity0 == b.identity0 && a.identity1 == b.identity1 && a.capability_mask == b.capability_mask &&
           a.tag == b.tag;
}

void choose(rnet_session* s) {
    rnet_session_profiles& p = s->profiles;
    if (p.received_mask != p.expected_mask || p.agreed_mask != 0) return;
    const uint32_t players = s->config.player_count;
    uint32_t common = 0xFFFFFFFFu;
    for (uint32_t k = 0; k < uint32_t(kRnetMaxSlots); ++k)
        if (p.received_mask & slot_bit(k)) common &= p.profiles[k].capability_mask;
    if (!(common & 1u)) {
        p.failed = 1;
        return;
    }
    uint32_t index = 31;
    while (!(common >> index & 1u)) --index;
    Fnv f;
    f.word(p.set_id);
    f.word(players);
    f.word(p.received_mask);
    for (uint32_t k = 0; k < players && k < uint32_t(kRnetMaxSlots); ++k) {
        if (!(p.received_mask & slot_bit(k))) continue;
        const rnet_cap_profile& c = p.profiles[k];
        f.word(k);
        f.word(c.identity0);
        f.word(c.identity1);
        f.word(c.capability_mask);
        f.word(c.tag);
    }
    f.word(index);
    p.chosen_index = index;
    p.chosen_hash = f.h;
    p.agreed_mask = p.confirmed_mask = slot_bit(s->config.local_slot);
    p.resend_now = 1;
}

void on_profile(rnet_session* s, const rnet_msg& m) {
    rnet_session_profiles& p = s->profiles;
    if (!(m.arg4 & 1u)) {
        p.failed = 1;
        return;
    }
    rnet_cap_profile got{};
    got.identity0 = m.arg2;
    got.identity1 = m.arg3;
    got.capability_mask = m.arg4;
    got.tag = m.subject_slot;
    if ((p.received_mask & slot_bit(m.slot)) && !same_profile(p.profiles[m.slot], got)) {
        p.failed = 1;
        return;
    }
    p.profiles[m.slot] = got;
    p.received_mask |= slot_bit(m.slot);
    choose(s);
}

void on_choice(rnet_session* s, const rnet_msg& m) {
    rnet_session_profiles& p = s->profiles;
    if (p.received_mask != p.expected_mask) return;
    const uint32_t theirs = m.arg4;
    if (m.arg2 != p.chosen_index || m.arg3 != p.chosen_hash || m.subject_slot != 0 || !(theirs & slot_bit(m.slot)) ||
        (theirs & ~p.expected_mask) != 0) {
        p.failed = 1;
        return;
    }
    if (!(p.agreed_mask & slot_bit(m.slot))) p.resend_now = 1;
    p.agreed_mask |= slot_bit(m.slot);
    if (theirs & slot_bit(s->config.local_slot)) p.confirmed_mask |= slot_bit(m.slot);
}

}  // namespace

void profiles_receive(rnet_session* s, const rnet_msg& m) {
    rnet_session_profiles& p = s->profiles;
    if (!p.active || p.failed) return;
    if (m.slot >= s->config.player_count || m.slot >= kRnetMaxSlots || m.slot == s->config.local_slot ||
        !(p.expected_mask & slot_bit(m.slot)))
        return;
    if (m.arg1 != p.set_id || m.op_flags != 0) {
        p.failed = 1;
        return;
    }
    if (m.op == kOpProfile) on_profile(s, m);
    else if (m.op == kOpChoice) on_choice(s, m);
}

void profiles_pump(rnet_session* s) {
    rnet_session_profiles& p = s->profiles;
    if (!p.active || p.failed || s->link_state != RNET_LINK_RUNNING) return;
    if (!p.resend_now && p.confirmed_mask == p.expected_mask) return;
    const uint64_t now = now_ms(s);
    if (!p.resend_now && p.last_send_ms != 0 && now - p.last_send_ms < kResendMs) return;
    const rnet_cap_profile& own = p.profiles[s->config.local_slot];
    rnet_session_send_rb_sync(s, p.set_id, own.identity0, own.identity1, own.capability_mask, uint8_t(own.tag),
                              kOpProfile, 0);
    if (p.agreed_mask != 0)
        rnet_session_send_rb_sync(s, p.set_id, p.chosen_index, p.chosen_hash, p.agreed_mask, 0, kOpChoice, 0);
    p.last_send_ms = now < 2 ? 1 : now;
    p.resend_now = 0;
}

bool profiles_hold_admission(const rnet_session* s) {
    const rnet_session_profiles& p = s->profiles;
    return p.active && (p.failed || p.agreed_mask != p.expected_mask);
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

int rnet_session_profiles_begin(rnet_session* s, uint32_t profile_set_id, const rnet_cap_profile* profile) {
    if (!s || !profile || profile_set_id == 0) return -1;
    if (!(profile->capability_mask & 1u) || profile->tag >= 256) return -1;
    const uint32_t local = s->config.local_slot;
    if (s->spectator || s->profiles.active) return -1;
    if (local >= uint32_t(kRnetMaxSlots) || local >= s->config.player_count || !participating(s, local)) return -1;
    if (s->link_state != RNET_LINK_CONNECTING || s->sim_tick != 0) return -1;
    rnet_session_profiles& p = s->profiles;
    p = rnet_session_profiles{};
    for (uint32_t k = 0; k < s->config.player_count && k < uint32_t(kRnetMaxSlots); ++k)
        if (participating(s, k)) p.expected_mask |= slot_bit(k);
    p.active = 1;
    p.set_id = profile_set_id;
    p.profiles[local] = *profile;
    p.received_mask = slot_bit(local);
    p.resend_now = 1;
    choose(s);
    return 0;
}

int rnet_session_profiles_status(const rnet_session* s, uint32_t* chosen_index, uint32_t* chosen_hash) {
    if (!s || !s->profiles.active || s->profiles.failed) return -1;
    const rnet_session_profiles& p = s->profiles;
    if (p.agreed_mask != p.expected_mask) return 0;
    if (chosen_index) *chosen_index = p.chosen_index;
    if (chosen_hash) *chosen_hash = p.chosen_hash;
    return 1;
}

bool rnet_session_profiles_peer(const rnet_session* s, int slot, rnet_cap_profile* out) {
    if (!s || slot < 0 || slot >= int(s->config.player_count) || slot >= kRnetMaxSlots) return false;
    if (!s->profiles.active || !(s->profiles.received_mask & (1u << slot))) return false;
    if (out) *out = s->profiles.profiles[slot];
    return true;
}
