// Fuzz target for the rollback driver's control-message intake: a bound
// driver on a running session takes arbitrary RB_* messages from a peer and
// pumps after each one. The input is read as a small header that sets the
// driver up (an episode in some phase, snapshots in the ring, the watermark)
// followed by messages: structured RB_SYNC, RB_SEAL_ROWS, RB_BASELINE,
// RB_POST, RB_FRAME_COMMIT and RB_RESOLVED records whose epochs are the
// running episode's, a later or an earlier one, or anything; raw frames; and
// frames tagged with another session epoch, which the session drops. Checked:
// nothing crashes; a message of no current episode (SEAL_ROWS, BASELINE,
// POST, a follow refusal, an ABORT) leaves a running episode's phase, seal
// rows and quorums as they were; nothing is written into the working folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "base/host_clock.h"
#include "fuzz_support.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

constexpr uint32_t kSessionId = 0x5B;
constexpr uint8_t kPeerSlot = 1;

uint64_t s_clock_ms = 5000;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t u8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Each read is its own statement: operands of one expression are not
    // read in a fixed order.
    uint16_t u16() {
        const uint16_t lo = u8();
        return uint16_t(lo | u8() << 8);
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | uint32_t(u16()) << 16;
    }
};

struct Bench {
    CPUState cpu{};
    CPUState* cpu_ptr = nullptr;
    rnet_session* session = nullptr;
    uint32_t words[2] = {0x1234u, 0x80010000u};
    PsxNetplayRbBinding binding{};
    std::set<std::string> listing;
};

void sample(uint32_t, rnet_input_frame* out, void*) { *out = rnet_input_frame{}; }
void publish(uint32_t, const rnet_input_frame*, int, void*) {}

Bench& bench() {
    static Bench b;
    static const bool ready = [] {
        b.cpu = kxfuzz::booted_cpu();
        b.cpu_ptr = &b.cpu;
        base_host_clock_set_source([](void*) { return s_clock_ms * 1000000u; }, nullptr);
        rnet_session_config c{};
        c.player_count = 2;
        c.local_slot = 0;
        c.session_id = kSessionId;
        c.protocol_magic = kRnetMagic;
        rnet_session_hooks h{};
        h.sample_local = sample;
        h.publish = publish;
        b.session = rnet_session_create(&c, &h);
        if (!b.session) __builtin_trap();
        b.session->link_state = RNET_LINK_RUNNING;
        g_np = PsxNetplayMatch{};
        g_np.session = b.session;
        g_np.active = 1;
        g_np.rollback = 1;
        g_np.seat_count = 2;
        g_np.local_slot = 0;
        g_np.cpu = b.cpu_ptr;
        g_np_side.peer_seat_mask = 1u << kPeerSlot;
        rnet_hc_reset(&g_np.hc);
        rnet_ih_reset(&g_np.history, 2);
        b.binding.match = &g_np;
        b.binding.cpu = &g_np.cpu;
        b.binding.history = &g_np.history;
        b.binding.hc = &g_np.hc;
        b.binding.integrity = b.words;
        b.binding.seat_count = &g_np.seat_count;
        b.binding.local_slot = &g_np.local_slot;
        b.binding.input_delay = &g_np.input_delay;
        psx_netplay_rb_bind(&b.binding);
        b.listing = kxfuzz::listing();
        return true;
    }();
    (void)ready;
    return b;
}

// A small stand-in snapshot: the intake only looks snapshots up; the media
// keyframe check refuses these.
void hold(uint32_t tick, uint8_t fill) {
    auto* bytes = static_cast<uint8_t*>(std::malloc(64));
    if (!bytes) return;
    std::memset(bytes, fill, 64);
    if (!rbe_snap_ring_store(psx_netplay_rb_mut()->ring, tick, bytes, 64)) std::free(bytes);
}

// The episode fields a message of another epoch must not change.
struct Episode {
    bool active;
    uint32_t epoch, phase, post_noted, baseline_noted;
    uint64_t authoritative[kRnetMaxSlots];
    bool operator==(const Episode& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

Episode episode_now() {
    Episode e;
    std::memset(&e, 0, sizeof e);
    const PsxNetplayRb& r = *psx_netplay_rb_view();
    e.active = r.rb && rnet_rb_is_active(r.rb);
    if (!e.active) return e;
    e.epoch = rnet_rb_get_epoch_id(r.rb);
    e.phase = rnet_rb_get_phase(r.rb);
    e.post_noted = r.post.post_quorum.epoch == e.epoch ? r.post.post_quorum.noted : 0;
    e.baseline_noted = r.baseline.baseline_quorum.epoch == e.epoch ? r.baseline.baseline_quorum.noted : 0;
    std::memcpy(e.authoritative, r.rb->authoritative_mask, sizeof e.authoritative);
    return e;
}

void set_up(Reader& in, uint32_t* epoch, uint32_t* live) {
    for (PsxNetplayRbSealStash& e : g_stash_seal_rows) e = PsxNetplayRbSealStash{};
    g_np_side.content = NetplayContentAgreement{};
    psx_netplay_rb_start();
    PsxNetplayRb& r = *psx_netplay_rb_mut();
    const uint8_t flags = in.u8();
    *live = 40u + in.u16();
    rnet_session_set_sim_tick(bench().session, *live);
    const uint32_t load = *live - in.u8() % 40;
    const uint32_t target = load + in.u8() % 8;
    *epoch = uint32_t(1 + in.u8() % 200) << 3;
    // Snapshot ticks come from the local simulation: within 40 of live.
    for (int i = 0, n = in.u8() % 6; i < n; ++i) hold(*live - in.u8() % 40, uint8_t(i));
    r.commit.fork_cap = in.u8() % 4 == 0 ? *live - in.u8() % 40 : 0;
    r.commit.agreed_valid = flags & 0x40;
    r.commit.agreed = *live - in.u8() % 40;
    r.aborts.cooldown_until = in.u8() % 2 ? *live + in.u8() : 0;
    r.media.platform_nondet = (flags & 0x80) && !(flags & 1);
    if (flags & 1) {
        rnet_rb_episode_desc d{};
        d.epoch_id = *epoch;
        d.mismatch_tick = load + 1;
        d.load_tick = load;
        d.target_tick = target;
        d.corrected_slot = 1;
        d.locally_initiated = flags & 2 ? 0 : 1;
        d.from_peer_notify = flags & 2 ? 1 : 0;
        rnet_rb_begin_episode(r.rb, &d);
        rnet_rb_set_phase(r.rb, 1 + (flags >> 2 & 3));
        if (flags & 0x10) rnet_rb_seal_inputs(r.rb, load, target);
        r.load.episode_load_applied = flags & 0x20;
        r.kf.media_kf_active = flags & 0x80;
        r.post.post_sent = true;
        r.post.post_core = 0xC0DE;
        r.post.post_av = 0xA5;
        r.post.post_tip = target;
    }
}

// One message from the peer, through the session's receive path: built,
// tagged with the session epoch (another one when `stale_tag`), decoded.
void deliver(const uint8_t* frame, int n, bool stale_tag) {
    static uint8_t tagged[kRnetMaxDatagram];
    static rnet_msg m;
    rnet_session* s = bench().session;
    if (n <= 0 || size_t(n) > sizeof tagged) return;
    std::memcpy(tagged, frame, size_t(n));
    const uint16_t tag = uint16_t(s->rb_epoch + (stale_tag ? 1 : 0));
    const int t = rnet_proto_tag_rb_epoch(tagged, size_t(n), sizeof tagged, tag);
    if (t < 0 || rnet_proto_decode(tagged, size_t(t), kRnetMagic, &m) != 0) return;
    if (!rnet_proto_is_rb_control(m.kind) || m.epoch != s->rb_epoch) return;
    rnet_session_impl::rb_receive(s, m);
}

uint32_t pick_epoch(Reader& in, uint32_t current) {
    switch (in.u8() % 4) {
        case 0: return current;
        case 1: return current + 8;
        case 2: return current - 8;
        default: return in.u32();
    }
}

uint32_t pick_tick(Reader& in, uint32_t live) {
    const uint8_t how = in.u8();
    if (how & 0x80) return in.u32();
    return live - 64 + (how & 0x7F);
}

// Builds and delivers one message; answers its episode epoch and kind: the
// message kind when a message of another episode must leave the running one
// alone, else -1.
uint32_t one_message(Reader& in, uint32_t current, uint32_t live, int* kind) {
    static uint8_t f[kRnetMaxDatagram];
    static rnet_ih_entry rows[kRnetMaxSealRows];
    const uint8_t sel = in.u8();
    const bool stale_tag = (sel & 0xF0) == 0xF0;
    const uint8_t from = sel & 0x08 ? uint8_t(in.u8() % 9) : kPeerSlot;
    const uint32_t epoch = pick_epoch(in, current);
    *kind = -1;
    int n = -1;
    switch (sel % 8) {
        case 0:
        case 1: {
            const uint8_t op = in.u8() % 5;
            const uint32_t a2 = op == 2 ? in.u8() % 5 : pick_tick(in, live);
            const uint32_t a3 = pick_tick(in, live);
            const uint32_t a4 = pick_tick(in, live);
            const uint64_t subject = in.u8();
            const uint64_t flags = in.u8();
            const uint64_t packed = uint64_t(a4) | subject << 32 | uint64_t(op) << 40 | flags << 48;
            n = rnet_proto_encode_rb_sync(f, sizeof f, kRnetMagic, kSessionId, from, epoch, a2, a3, packed);
            // A BEGIN or COMMIT may act on any episode (the tie-break, the
            // tip extension); a refusal or an ABORT of another may not.
            if (op == 0 || op == 2) *kind = RNET_MSG_RB_SYNC;
            break;
        }
        case 2: {
            const int count = in.u8() % (kRnetMaxSealRows + 1);
            for (int i = 0; i < count; ++i) {
                rows[i] = rnet_ih_entry{};
                rows[i].buttons = in.u16();
                rows[i].present = in.u8() & 1;
            }
            const uint64_t seat = in.u8() % 9;
            const uint64_t first = in.u8() % 70;
            const uint32_t base = pick_tick(in, live);
            const uint32_t target = pick_tick(in, live);
            n = rnet_proto_encode_rb_seal_rows(f, sizeof f, kRnetMagic, kSessionId, from, epoch, base, target,
                                               seat | first << 32, rows, count);
            *kind = RNET_MSG_RB_SEAL_ROWS;
            break;
        }
        case 3: {
            const uint32_t load = pick_tick(in, live);
            const uint32_t core = in.u32();
            const uint64_t ready = in.u8() & 1;
            const uint64_t av = in.u32();
            const uint32_t ext = in.u32();
            n = rnet_proto_encode_rb_baseline(f, sizeof f, kRnetMagic, kSessionId, from, epoch, load, core,
                                              ready | av << 32, ext);
            *kind = RNET_MSG_RB_BASELINE;
            break;
        }
        case 4: {
            const uint32_t tip = pick_tick(in, live);
            const uint32_t core = in.u8() & 1 ? 0xC0DE : in.u32();
            const uint64_t av = in.u8() & 1 ? 0xA5 : in.u32();
            n = rnet_proto_encode_rb_post(f, sizeof f, kRnetMagic, kSessionId, from, epoch, tip, core,
                                          av | uint64_t(1) << 32);
            *kind = RNET_MSG_RB_POST;
            break;
        }
        case 5: {
            const uint32_t tick = pick_tick(in, live);
            const uint32_t digest = in.u32();
            n = rnet_proto_encode_rb_frame_commit(f, sizeof f, kRnetMagic, kSessionId, from, tick, digest);
            break;
        }
        case 6:
            n = rnet_proto_encode_rb_resolved(f, sizeof f, kRnetMagic, kSessionId, from, pick_tick(in, live));
            break;
        default: {
            // Raw bytes, the checksum made to fit so the decoder reads on.
            n = in.u8();
            for (int i = 0; i < n; ++i) f[i] = in.u8();
            if (n >= 4) {
                const uint32_t sum = rnet_proto_checksum(f, size_t(n) - 4);
                for (int i = 0; i < 4; ++i) f[n - 4 + i] = uint8_t(sum >> (8 * i));
            }
            break;
        }
    }
    deliver(f, n, stale_tag);
    return epoch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bench& b = bench();
    Reader in{data, size};
    // Whatever the driver might write lands in the fuzz folder while it runs.
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd) || ::chdir(kxfuzz::folder().c_str()) != 0) __builtin_trap();
    // The driver logs every step; the findings here are traps and sanitizer
    // reports, not its lines (KX_FUZZ_VERBOSE shows them).
    static const bool verbose = std::getenv("KX_FUZZ_VERBOSE") != nullptr;
    std::fflush(stderr);
    const int saved = verbose ? -1 : ::dup(2);
    FILE* null = verbose ? nullptr : std::fopen("/dev/null", "w");
    if (null) ::dup2(::fileno(null), 2);

    uint32_t current = 0, live = 0;
    set_up(in, &current, &live);
    psx_netplay_rb_pump();
    for (int i = 0; i < 48 && !in.empty(); ++i) {
        psx_netplay_rb_pump();
        const Episode before = episode_now();
        int kind = -1;
        const uint32_t epoch = one_message(in, current, live, &kind);
        psx_netplay_rb_pump();
        const bool other = !before.active || epoch != before.epoch;
        if (kind > 0 && other && before.active && !(episode_now() == before)) __builtin_trap();
        s_clock_ms += in.u8();
    }
    psx_netplay_rb_shutdown();

    std::fflush(stderr);
    if (saved >= 0) {
        ::dup2(saved, 2);
        ::close(saved);
    }
    if (null) std::fclose(null);
    if (::chdir(cwd) != 0 || kxfuzz::listing() != b.listing) __builtin_trap();
    return 0;
}
