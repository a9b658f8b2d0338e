// The content agreement: every peer announces its content identity in four
// parts and checks the parts the others announce. Emulation thread.
#include <cstdio>

#include "net/session/netplay_internal.h"

namespace {
constexpr int kMaxSeat = 8;
constexpr uint8_t kAllParts = 0x0F;
constexpr uint8_t kMismatchBit = 0x80;
}  // namespace

NpContentAnnouncement np_content_announcement(int part) {
    const NetplayContentAgreement& ca = g_np_side.content;
    const int p = part & 3;
    NpContentAnnouncement a{};
    a.tag = kNpContentTag;
    a.word0 = ca.own_identity[p * 2];
    a.word1 = ca.own_identity[p * 2 + 1];
    a.agreed_mask = ca.agreed_mask;
    a.seat = uint32_t(ca.own_seat);
    a.sub_op = kNpContentSubOp;
    a.part = uint8_t(ca.mismatch ? p - 128 : p);
    return a;
}

int psx_netplay_content_note(uint32_t tag, uint32_t word0, uint32_t word1, uint32_t agreed_mask, uint32_t seat,
                             uint32_t sub_op, uint8_t part) {
    NetplayContentAgreement& ca = g_np_side.content;
    if (tag != kNpContentTag || sub_op != kNpContentSubOp || !ca.on) return 0;
    if (seat > uint32_t(kMaxSeat) || int32_t(seat) == ca.own_seat || !(ca.expected_mask & (1u << seat))) return 1;
    const int p = part & 3;
    const bool was_mismatch = ca.mismatch != 0;
    if ((part & kMismatchBit) || word0 != ca.own_identity[p * 2] || word1 != ca.own_identity[p * 2 + 1]) {
        ca.mismatch = 1;
    } else {
        ca.parts_seen[seat] = uint8_t(ca.parts_seen[seat] | (1u << p));
        if (ca.parts_seen[seat] == kAllParts) ca.agreed_mask |= 1u << seat;
        if ((agreed_mask & ca.expected_mask) == ca.expected_mask) ca.complete_mask |= 1u << seat;
    }
    if (ca.mismatch && !was_mismatch)
        std::fprintf(stderr,
                     "kestrix: LAN content differs between peers; choose matching mods, options and media before "
                     "restarting.\n");
    return 1;
}
