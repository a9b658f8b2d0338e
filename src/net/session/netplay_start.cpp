// One match's start and end: psx_netplay_start validates and clamps the
// configuration, lets the transport choice pick LAN, ICE or the ICE hub,
// creates the peer session and binds the rollback driver and the pacing
// scheduler; shutdown and the soft exit undo all of it. Owns g_np.
// Emulation thread.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/checksum.h"
#include "core/crash_trace.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/netplay_hooks.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "exec/abi/psx_mod_netplay.h"
#include "exec/overlay_loader.h"
#include "net/lobby/lobby_client.h"
#include "net/netplay_boot.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/start_policy.h"
#include "state/boot_services.h"
#include "state/session_services.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

PsxNetplayMatch g_np;
NetplaySideState g_np_side;

namespace {

constexpr uint32_t kProtocolMagic = 0x524E4554u;  // "RNET"
constexpr uint8_t kInputRedundancy = 3;
constexpr int kMaxDelay = 20;
constexpr int kRollbackMinDelay = 5;
constexpr int kMinPrediction = 2, kMaxPrediction = 16;
// Fixed on every peer; only its length and bytes matter.
constexpr char kExecKeyLabel[] = "kestrix netplay exec key:";
static_assert(sizeof kExecKeyLabel - 1 == 25, "execution key label");

constexpr int kNoTestResult = 0x7FFFFFFF;
int s_test_start_result = kNoTestResult;
std::string s_soft_exit_reason;
int s_lobby_return = 0;

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool all_hex(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (hex_digit(text[i]) < 0) return false;
    return true;
}

rnet_session* create_session(const rnet_session_config* sc, bool ice) {
    rnet_session_hooks hooks{};
    hooks.sample_local = host_sample_local;
    hooks.publish = host_publish;
    hooks.clock = nullptr;
    hooks.signal = ice ? host_on_signal : nullptr;
    hooks.user = &g_np;
    return rnet_session_create(sc, &hooks);
}

void reset_side_state() {
    g_np_side = NetplaySideState{};
    for (int i = 0; i < 3; ++i) g_np_side.port_map[i] = -1;
}

bool roster_accepts(const PsxNetplayConfig* cfg) {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    if (!p || (p->min_players == 0 && p->max_players == 0)) return true;
    int seated = cfg->seated_players;
    if (seated < 1) seated = cfg->host_spectates ? cfg->slot_count - 1 : cfg->slot_count;
    const uint32_t count = uint32_t(psx_mod_netplay_player_count());
    const bool ok = seated >= 0 && uint32_t(seated) >= p->min_players &&
                    (p->max_players == 0 || uint32_t(seated) <= p->max_players) &&
                    (p->min_players == 0 || uint32_t(seated) == count);
    if (!ok)
        std::fprintf(stderr, "kestrix: roster requires %u seated players (received %u)\n", count, unsigned(seated));
    return ok;
}

// The own content identity: 64 hex digits as eight words, first digit most
// significant. False for a malformed text or too many seats. The agreement
// runs even without an identity (all words zero): a peer without mods then
// meets a modded one with the content line instead of a silent admit stall.
bool set_content_identity(const char* identity, uint32_t occupied, int local_slot) {
    g_np_side.content = NetplayContentAgreement{};
    const size_t n = std::strlen(identity);
    if (n) {
        if (n != 64 || !all_hex(identity, 64) || occupied > 511) return false;
        for (int w = 0; w < 8; ++w) {
            uint32_t v = 0;
            for (int d = 0; d < 8; ++d) v = v << 4 | uint32_t(hex_digit(identity[w * 8 + d]));
            g_np_side.content.own_identity[w] = v;
        }
    }
    const uint32_t local_bit = local_slot < 32 ? 1u << local_slot : 0;
    g_np_side.content.expected_mask = occupied | local_bit;
    g_np_side.content.agreed_mask = local_bit;
    g_np_side.content.on = 1;
    g_np_side.content.own_seat = local_slot;
    return true;
}

// PSX_NET_FORCE_TURN: "0..." off, any other text on; unset or empty keeps the flag.
int force_turn_flag(int configured) {
    return base_env_on("PSX_NET_FORCE_TURN", configured != 0) ? 1 : 0;
}

void log_binary() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    struct stat st {};
    if (n > 0) path[n] = 0;
    const bool ok = n > 0 && stat(path, &st) == 0;
    std::fprintf(stderr, "kestrix: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
                 ok ? path : "(unknown)", ok ? static_cast<long long>(st.st_size) : -1LL);
}

void rb_bind_and_start() {
    PsxNetplayRbBinding b{};
    b.match = &g_np;
    b.cpu = &g_np.cpu;
    b.history = &g_np.history;
    b.hc = &g_np.hc;
    b.integrity = g_np.savestate_integrity;
    b.seat_count = &g_np.seat_count;
    b.local_slot = &g_np.local_slot;
    b.input_delay = &g_np.input_delay;
    b.publish_hist = np_publish_hist_sio;
    b.apply_frame_slot = np_rb_apply_frame_slot;
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
}

const char* transport_text(int transport) {
    return transport == 2 ? "ice_hub" : transport == 1 ? "ice" : "lan";
}

// Everything after the link started, in the order the rest relies on.
void complete_start(const PsxNetplayConfig* cfg, int seats, int local_slot, int transport,
                    const rnet_session_config& sc) {
    np_diag_capture(cfg, seats);
    netplay_host_port()->force_sw_gpu();

    g_np.active = 1;
    rnet_hc_reset(&g_np.hc);
    np_frame_commit_reset();
    np_reconcile_reset();
    g_np.reconcile_count = 0;
    g_np.reconcile_tick = 0;
    g_np.rollback = cfg->rollback ? 1 : 0;
    rnet_ih_reset(&g_np.history, seats);
    g_np.ice = transport == 1;
    g_np.ice_hub = transport == 2;
    g_np.seat_count = seats;
    g_np.local_slot = local_slot;
    g_np.spectator = cfg->spectator ? 1 : 0;
    g_np.host_spectates = cfg->host_spectates ? 1 : 0;

    const uint32_t seat_bits = (1u << seats) - 1u;
    const uint32_t local_bit = local_slot < 32 ? 1u << local_slot : 0;
    g_np_side.peer_seat_mask = seat_bits & ~local_bit & sc.peer_mask;
    const uint32_t peers = g_np_side.peer_seat_mask;
    rnet_hc_set_peer_mask(&g_np.hc, (peers & (peers - 1)) ? peers : 0);

    if (cfg->host_spectates)
        std::fprintf(stderr,
                     "kestrix: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session "
                     "slot - 1\n",
                     np_pad_count(seats));
    if (cfg->spectator)
        std::fprintf(stderr,
                     "kestrix: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no "
                     "input\n",
                     seats, unsigned(cfg->relay_slot));

    g_np.input_player = cfg->input_player == 1 ? 1 : 0;
    g_np.input_delay = sc.input_delay;
    g_np.prediction = clamp(cfg->prediction, kMinPrediction, kMaxPrediction);

    const int force_turn = force_turn_flag(cfg->force_turn);
    NetplaySchedRefs refs{&g_np, &g_np.input_delay, &g_np.prediction, &g_np.local_slot, force_turn};
    np_sched_bind(&refs);

    savestate_get_integrity(&g_np.savestate_integrity[0], &g_np.savestate_integrity[1]);

    if (g_np.rollback) {
        rb_bind_and_start();
        std::printf("kestrix: netplay mode=rollback (D=%d P=%d invent+contract)\n", g_np.input_delay,
                    g_np.prediction);
        std::fflush(stdout);
        log_binary();
    }
    if (np_pad_count(seats) > 2) sio_set_multitap(1);

    g_np.barrier = PsxNetplayBarrier{};
    g_np.barrier.guest_memcard = cfg->guest_memcard ? 1 : 0;
    g_np.barrier.guest_card_settled = cfg->guest_memcard ? 0 : 1;
    g_np.force_input_relay = cfg->force_input_relay ? 1 : 0;
    g_np.session_id = sc.session_id;
    g_np.is_host = local_slot == 0;
    g_np.finished_frames = 0;
    ++g_np.start_count;
    base_copy_text(g_np.bind, sizeof g_np.bind, cfg->bind);
    base_copy_text(g_np.peer, sizeof g_np.peer, cfg->peer);
    g_np.lobby_url[0] = 0;
    g_np.lobby_id[0] = 0;

    if (g_np.ice && psx_lobby_connected() && psx_lobby_in_lobby()) {
        base_copy_text(g_np.connection_kind, sizeof g_np.connection_kind, "hosted_lobby");
        base_copy_text(g_np.lobby_url, sizeof g_np.lobby_url, psx_lobby_default_url());
        const PsxLobbyJoinInfo* j = psx_lobby_join_info();
        if (j && j->joined) base_copy_text(g_np.lobby_id, sizeof g_np.lobby_id, j->lobby_id);
        g_np.is_host = psx_lobby_is_host() ? 1 : 0;
    } else {
        base_copy_text(g_np.connection_kind, sizeof g_np.connection_kind, "direct_ip");
    }

    psx_netplay_set_engaged(1);
    sio_netplay_canonicalize_session_pads();
    const bool ice = transport != 0;
    std::fprintf(stderr,
                 "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u "
                 "force_input_relay=%d force_turn=%d bind=%s peer=%s\n",
                 transport_text(transport), local_slot, g_np.input_player, g_np.session_id,
                 unsigned(g_np.input_delay), g_np.force_input_relay, force_turn, g_np.bind,
                 ice ? "(ice)" : g_np.peer);
}

void destroy_agents(rnet_session_hub_entry* pairs, int count, rnet_ice_agent* guest) {
    for (int i = 0; i < count; ++i) psx_lobby_ice_destroy_agent(pairs[i].agent);
    psx_lobby_ice_destroy_agent(guest);
}

}  // namespace

int np_pad_count(int seats) {
    if (seats <= 0) return 0;
    const int n = seats < 3 ? seats : 3;
    if (g_np_side.port_map_present) {
        int top = -1;
        for (int i = 0; i < n; ++i) {
            const int p = g_np_side.port_map[i] < 0 ? -1 : g_np_side.port_map[i];
            if (p > top) top = p;
        }
        return top + 1;
    }
    return g_np_side.host_spectates ? n - 1 : n;
}

int netplay_execution_key(const char* plan_fingerprint, char out[65]) {
    out[0] = 0;
    const char* fp = plan_fingerprint ? plan_fingerprint : "";
    const size_t n = std::strlen(fp);
    if (n != 0 && (n != 64 || !all_hex(fp, 64))) return 0;
    char lower[65] = {};
    for (size_t i = 0; i < n; ++i) lower[i] = char(fp[i] >= 'A' && fp[i] <= 'F' ? fp[i] - 'A' + 'a' : fp[i]);
    const char* identity = netplay_host_port()->build_identity();
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, kExecKeyLabel, sizeof kExecKeyLabel - 1);
    psx_sha256_update(&ctx, identity, std::strlen(identity));
    psx_sha256_update(&ctx, lower, n);
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[i * 2] = kHex[digest[i] >> 4];
        out[i * 2 + 1] = kHex[digest[i] & 15];
    }
    out[64] = 0;
    return 1;
}

int psx_netplay_start(PsxNetplayConfig* cfg_in) {
    if (s_test_start_result != kNoTestResult) return s_test_start_result;
    if (!cfg_in || !cfg_in->enabled) return -1;
    if (psx_mod_netplay_profile() && !psx_mod_netplay_is_active()) {
        std::fprintf(stderr, "kestrix: title netplay profile was not committed\n");
        return -1;
    }
    if (!roster_accepts(cfg_in)) return -1;
    PsxNetplayConfig copy = *cfg_in;
    const PsxNetplayConfig* cfg = cfg_in;
    if (cfg->rollback && !psx_mod_netplay_rollback_supported()) {
        copy.rollback = 0;
        cfg = &copy;
        std::fprintf(stderr, "kestrix: trusted netplay profile forces delay-sync\n");
    }

    if (g_np.session) psx_netplay_shutdown();
    g_np_side.last_pad_valid[0] = g_np_side.last_pad_valid[1] = g_np_side.last_pad_valid[2] = 0;
    g_np_side.last_pad_tick[0] = g_np_side.last_pad_tick[1] = g_np_side.last_pad_tick[2] = 0;

    const int seats = clamp(cfg->slot_count, 2, cfg->host_spectates ? 3 : 2);
    g_np_side.host_spectates = cfg->host_spectates ? 1 : 0;
    g_np_side.port_map_present = cfg->port_map_present ? 1 : 0;
    if (cfg->port_map_present) {
        std::fprintf(stderr, "kestrix: netplay slot->port map:");
        for (int i = 0; i < 3; ++i) g_np_side.port_map[i] = cfg->port_map[i];
        for (int i = 0; i < seats; ++i) std::fprintf(stderr, " %d->%d", i, cfg->port_map[i]);
        std::fprintf(stderr, "\n");
    } else {
        for (int i = 0; i < 3; ++i) g_np_side.port_map[i] = -1;
    }

    int local_slot = clamp(cfg->local_slot, 0, seats - 1);
    rnet_session_config sc{};
    sc.player_count = uint8_t(seats);
    sc.local_slot = uint8_t(local_slot);
    sc.wire_slot = 0;
    sc.input_redundancy = kInputRedundancy;
    sc.protocol_magic = kProtocolMagic;
    if (cfg->spectator) {
        if (cfg->relay_slot < 1 || cfg->relay_slot > 255 || cfg->relay_slot < seats) {
            std::fprintf(stderr, "kestrix: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                         cfg->relay_slot, seats);
            return -1;
        }
        local_slot = seats;
        sc.local_slot = uint8_t(seats);
        sc.wire_slot = uint8_t(cfg->relay_slot);
    }
    int delay = clamp(cfg->input_delay, 0, kMaxDelay);
    if (cfg->rollback && delay >= 1 && delay < kRollbackMinDelay) {
        std::fprintf(stderr, "kestrix: rb session delay floor %u → 5 (rollback min)\n", unsigned(delay));
        delay = kRollbackMinDelay;
    }
    sc.input_delay = uint8_t(delay);
    sc.session_id = psx_mod_netplay_session_id(cfg->session_id < 2 ? 1 : cfg->session_id);
    const uint32_t seat_bits = (1u << seats) - 1u;
    const uint32_t local_bit = local_slot < 32 ? 1u << local_slot : 0;
    if (cfg->occupied_mask == 0) {
        sc.peer_mask = seat_bits;
    } else {
        sc.peer_mask = (cfg->occupied_mask | local_bit) & seat_bits;
        if (sc.peer_mask != seat_bits)
            std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n",
                         sc.peer_mask);
    }

    char key[65];
    if (!netplay_execution_key(cfg->plan_fp, key)) {
        std::fprintf(stderr, "kestrix: netplay mod plan fingerprint is not 64 hex digits; the match is not started\n");
        return -5;
    }
    char identity[65] = {};
    if (!psx_mod_netplay_content_identity(key, identity)) {
        std::fprintf(stderr, "kestrix: netplay content identity refused; the match is not started\n");
        return -5;
    }
    if (!set_content_identity(identity, sc.peer_mask, local_slot)) {
        std::fprintf(stderr, "kestrix: netplay content identity malformed; the match is not started\n");
        return -5;
    }

    const int transport = resolve_transport(cfg);
    if (transport < 0) return -4;

    if (transport == 2) {
        rnet_session_hub_entry pairs[8] = {};
        int count = 0;
        rnet_ice_agent* guest = nullptr;
        if (!ice_hub_acquire(cfg, seats, local_slot, pairs, &count, &guest)) return -5;
        g_np.session = create_session(&sc, false);
        if (!g_np.session) {
            destroy_agents(pairs, count, guest);
            return -2;
        }
        const int adopted = count > 0 ? rnet_session_start_ice_hub_adopt(g_np.session, pairs, count)
                                      : rnet_session_adopt_ice_agent(g_np.session, guest);
        if (adopted != 0) {
            destroy_agents(pairs, count, guest);
            std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
            psx_lobby_set_last_error("The connection to the host was lost before the match started.");
            rnet_session_destroy(g_np.session);
            g_np.session = nullptr;
            return -6;
        }
    } else if (transport == 1) {
        g_np.session = create_session(&sc, true);
        if (!g_np.session) return -2;
        if (np_start_ice(cfg, local_slot) != 0) return -4;
    } else {
        g_np.session = create_session(&sc, false);
        if (!g_np.session) return -2;
        if (rnet_session_start_lan(g_np.session, cfg->bind, cfg->peer) != 0) {
            rnet_session_destroy(g_np.session);
            g_np.session = nullptr;
            return -3;
        }
    }
    complete_start(cfg, seats, local_slot, transport, sc);
    return 0;
}

void psx_netplay_shutdown() {
    np_diag_close();
    np_local_view_reset();
    g_np_starv = NetplayStarvation{};
    psx_netplay_hc_fork_recovery_clear();
    if (g_np.session) {
        rnet_session_send_bye(g_np.session);
        rnet_session_destroy(g_np.session);
        g_np.session = nullptr;
    }
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    np_sched_bind(nullptr);

    if (g_np.guest_saves_bound) {
        memcard_flush_all();
        for (int card = 0; card < 2; ++card) memcard_rebind_path(card, g_np.saved_card_path[card]);
        memcard_reload_bound();
        if (g_np.saved_savestate_dir[0]) {
            const char* token = savestate_bios_token();
            savestate_configure(g_np.saved_savestate_dir, g_np.savestate_integrity[0], g_np.savestate_integrity[1],
                                token && token[0] ? token : nullptr, savestate_openbios_wordsum());
        }
        g_np.guest_saves_bound = 0;
    }
    if (g_np.barrier.host_card_sandbox) {
        memcard_flush(1);
        memcard_rebind_path(1, g_np.barrier.host_card2_had_file ? g_np.saved_card_path[1] : "");
        memcard_reload_bound();
    }

    CPUState* cpu = g_np.cpu;
    // Zero, not the neutral pads of a fresh record: nothing is staged.
    std::memset(static_cast<void*>(&g_np), 0, sizeof g_np);
    g_np.cpu = cpu;
    rnet_hc_reset(&g_np.hc);
    np_frame_commit_reset();
    np_reconcile_reset();
    reset_side_state();
    psx_netplay_set_engaged(psx_netplay_active());

    psx_netplay_rb_cold_reset();
    overlay_loader_clear_lazy_miss();
    psx_irq_clear_resume_latches();
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }

void psx_netplay_bind_cpu(CPUState* cpu) { g_np.cpu = cpu; }

void netplay_set_lobby_return(int on) { s_lobby_return = on ? 1 : 0; }

void netplay_soft_exit(const char* reason_in) {
    const char* reason = reason_in;
    if (reason && !std::strcmp(reason, "netplay_peer_disconnect") && np_boot_mismatch_since_ms())
        reason = "netplay_boot_mismatch";
    s_soft_exit_reason = reason ? reason : "";
    const char* message = reason ? netplay_exit_reason_text(reason) : nullptr;
    // The crash trace keeps the pointer: hand it a string that outlives us.
    psx_crash_trace_set_exit_origin(s_soft_exit_reason.c_str());
    netplay_host_port()->release_present_cadence();
    psx_netplay_shutdown();
    if (s_lobby_return) {
        std::printf("kestrix: netplay ended (%s) — returning to lobby\n", reason ? reason : "?");
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (message) std::fprintf(stderr, "kestrix: %s\n", message);
    // A match that ended on a failure is not a clean end of the program.
    static const char* const kFailures[] = {"netplay_boot_mismatch", "netplay_load_failed", "netplay_load_stall",
                                            "netplay_link_stall", "netplay_admit_stall"};
    int status = 0;
    for (const char* f : kFailures)
        if (reason && !std::strcmp(reason, f)) status = 1;
    std::fflush(stdout);
    netplay_host_port()->shutdown_runtime();
    netplay_host_port()->exit_process(status);
}

const std::string& netplay_soft_exit_reason() { return s_soft_exit_reason; }

void netplay_test_set_start_result(int code) { s_test_start_result = code; }

void netplay_test_reset_match() {
    s_test_start_result = kNoTestResult;
    s_soft_exit_reason.clear();
    s_lobby_return = 0;
}
