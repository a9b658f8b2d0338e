// What a match says about itself: its architecture at start, the optional
// JSON-lines file of its link and admission, the one-line link description
// and the admission wait's tag. Read-only views. Emulation thread.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/host_clock.h"
#include "core/state_services.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "base/env_switches.h"
#include "state/session_services.h"
#include "net/session/rollback/netplay_rb.h"

namespace {

struct Capture {
    char architecture[24] = "off";
    int32_t seats = 0, players = 0, captured = 0;
} s_capture;

struct DiagFile {
    FILE* file = nullptr;
    uint32_t start_count = 0;
    int summary_written = 0;
    uint64_t last_line_ms = 0;
    uint32_t interval_ms = 0;
    int folders_made = 0;
} s_file;

const char* const kIceStates[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
constexpr uint32_t kIceConnected = 3, kIceCompleted = 4, kIceFailed = 5;

const char* ice_state_name(uint32_t s) { return s <= kIceFailed ? kIceStates[s] : "?"; }

int s_enabled = -1;  // read once

bool diag_enabled() {
    if (s_enabled < 0) {
        s_enabled = base_env_on("PSX_NET_DIAG") ? 1 : 0;
    }
    return s_enabled != 0;
}

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }

// ICE peer to peer: neither LAN nor the ICE hub.
bool ice_p2p() { return g_np.ice && !g_np.ice_hub; }

const char* ice_path(const rnet_session_stats& st) {
    if (!ice_p2p()) return "lan";
    if (st.ice_state == kIceFailed) return "failed";
    if (st.path[0]) return st.path;
    return st.ice_state == kIceConnected || st.ice_state == kIceCompleted ? "unknown" : "pending";
}

// JSON text: quotes and backslashes escaped, control characters dropped, cut
// at `limit` characters of output.
std::string_view escaped(const char* text, size_t limit, char* buf, size_t cap) {
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) continue;
        const size_t need = (c == '"' || c == '\\') ? 2 : 1;
        if (n + need > limit || n + need >= cap) break;
        if (need == 2) buf[n++] = '\\';
        buf[n++] = char(c);
    }
    buf[n] = 0;
    return std::string_view(buf, n);
}

uint32_t diag_interval_ms() {
    if (!s_file.interval_ms) {
        long hz = 2;
        hz = long(base_env_int("PSX_NET_DIAG_HZ", LONG_MIN, LONG_MAX).value_or(hz));
        s_file.interval_ms = np_diag_interval_ms_for(hz);
    }
    return s_file.interval_ms;
}

void write_summary(const rnet_session_stats& st, uint64_t t) {
    char server[560], id[160], bind[160], peer[160], stun[280], turn[280], local[240], remote[240];
    const char* path = ice_path(st);
    std::fprintf(
        s_file.file,
        "{\"type\":\"summary\",\"t_ms\":%llu,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
        "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
        "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
        "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
        "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
        static_cast<unsigned long long>(t), g_np.connection_kind[0] ? g_np.connection_kind : "unknown",
        escaped(g_np.lobby_url, 278, server, sizeof server).data(), escaped(g_np.lobby_id, 78, id, sizeof id).data(),
        g_np.is_host, g_np.local_slot, g_np.session_id, g_np.input_delay, g_np.force_input_relay,
        ice_p2p() ? "ice" : "lan", escaped(g_np.bind, 78, bind, sizeof bind).data(),
        escaped(g_np.peer, 78, peer, sizeof peer).data(), g_np.turn_configured ? 1 : 0,
        escaped(g_np.stun_host, 138, stun, sizeof stun).data(), g_np.stun_port,
        escaped(g_np.turn_host, 138, turn, sizeof turn).data(), g_np.turn_port, ice_state_name(st.ice_state), path,
        np_diag_ice_nat(path), escaped(st.local_candidate, 118, local, sizeof local).data(),
        escaped(st.remote_candidate, 118, remote, sizeof remote).data());
}

void write_state(const rnet_session_stats& st, uint64_t t) {
    char local[240], remote[240];
    const char* path = ice_path(st);
    const char* stall = rnet_admit_stall_name(st.stall_reason);
    std::fprintf(s_file.file,
                 "{\"t_ms\":%llu,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
                 "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
                 "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,"
                 "\"remote_lead\":%d,\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,"
                 "\"desync_tick\":%u,\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
                 static_cast<unsigned long long>(t), g_np.local_slot,
                 g_np.ice_hub ? "ice_hub" : g_np.ice ? "ice" : "lan", ice_state_name(st.ice_state), path,
                 np_diag_ice_nat(path), std::strcmp(path, "relay") == 0 ? 1 : 0,
                 escaped(st.local_candidate, 118, local, sizeof local).data(),
                 escaped(st.remote_candidate, 118, remote, sizeof remote).data(), st.running ? 1 : 0, st.sim_tick,
                 g_np.finished_frames, unsigned(st.input_delay), stall && *stall ? stall : "unknown",
                 st.current_stall_ms, st.longest_stall_ms, st.stall_episodes, st.stalled_calls, st.admitted_ticks,
                 st.remote_lead, st.remote_tip, static_cast<unsigned long long>(st.since_last_heard_ms),
                 st.bye_heard || st.bye_mask ? 1 : 0, st.desync ? 1 : 0, st.desync_tick, st.transfer_active ? 1 : 0,
                 unsigned(st.transfer_op), st.datagrams_received, st.input_datagrams_sent);
}

}  // namespace

void np_barrier_wait_tag(char* buf, size_t cap, const char* stall, uint32_t done, uint32_t size) {
    if (!buf || !cap) return;
    buf[0] = 0;
    const PsxNetplayBarrier& b = g_np.barrier;
    // A step with a transfer shows its progress once the size is known.
    auto progress = [&](const char* name) {
        if (size) std::snprintf(buf, cap, "%s_%u/%u", name, done, size);
        else std::snprintf(buf, cap, "%s", name);
    };
    switch (b.state) {
    case kNpBarrierMcUpload: progress("mc_upload"); break;
    case kNpBarrierMcProbe: std::snprintf(buf, cap, "mc_probe"); break;
    case kNpBarrierMcXfer: progress("mc_xfer"); break;
    case kNpBarrierSaveCoord: std::snprintf(buf, cap, "save_coord"); break;
    case kNpBarrierSaveProbe: std::snprintf(buf, cap, "save_probe"); break;
    case kNpBarrierSaveXfer: progress("save_xfer"); break;
    case kNpBarrierLoadProbe: std::snprintf(buf, cap, "load_probe"); break;
    case kNpBarrierLoadXfer: progress("load_xfer"); break;
    case kNpBarrierLoadApplying:
        if (!savestate_pending()) std::snprintf(buf, cap, "load_apply_done+%s", stall);
        else if (g_np_starv.latched) std::snprintf(buf, cap, "load_applying+starv_%s", stall);
        else std::snprintf(buf, cap, "load_applying+%s", stall);
        break;
    case kNpBarrierLoadReady:
        std::snprintf(buf, cap, b.load_ready_acked ? "load_ready_admit+%s"
                                : b.load_done      ? "load_ready_wait_peer+%s"
                                                   : "load_ready+%s",
                      stall);
        break;
    case kNpBarrierNone:
        // Only the host waits for a lent card; a guest never settles one.
        if (g_np.local_slot == 0 && b.guest_memcard && !b.guest_card_settled) {
            if (size) std::snprintf(buf, cap, "mc_guest_recv_%u/%u", done, size);
            else std::snprintf(buf, cap, "mc_guest_wait");
        }
        break;
    default: break;
    }
}

int np_content_holds() {
    // A spectator is no party to the agreement: the seats' own decides.
    return g_np_side.content.on && !g_np.spectator && !np_content_agreed() ? 1 : 0;
}

int np_content_agreed() {
    const NetplayContentAgreement& ca = g_np_side.content;
    if (ca.mismatch || ca.agreed_mask != ca.expected_mask) return 0;
    const uint32_t others = ca.agreed_mask & ~(ca.own_seat >= 0 && ca.own_seat < 32 ? 1u << ca.own_seat : 0u);
    return (others & ~ca.complete_mask) == 0 ? 1 : 0;
}

uint32_t np_diag_interval_ms_for(long hz) {
    if (hz < 1) hz = 1;
    if (hz > 30) hz = 30;
    return uint32_t(1000 / hz);
}

const char* np_diag_ice_nat(const char* path) {
    if (!ice_p2p()) return "lan";
    if (!path || !*path || !std::strcmp(path, "pending")) return "pending";
    if (!std::strcmp(path, "failed")) return "failed";
    if (!std::strcmp(path, "relay")) return "turn";
    if (!std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) return "stun";
    if (!std::strcmp(path, "host")) return "host";
    return "unknown";
}

int np_diag_capture(const PsxNetplayConfig* cfg, int seats) {
    const char* arch = g_np.ice_hub ? "ice_host_relay"
                       : g_np.force_input_relay ? "server_relay"
                       : seats > 2              ? "host_relay"
                                                : "p2p";
    std::snprintf(s_capture.architecture, sizeof s_capture.architecture, "%s", arch);
    s_capture.seats = seats;
    s_capture.players = cfg && cfg->seated_players >= 1 ? cfg->seated_players : seats;
    s_capture.captured = 1;
    return int(std::strlen(s_capture.architecture));
}

void np_diag_test_reset() {
    np_diag_close();
    s_file = DiagFile{};
    s_enabled = -1;
}

void np_diag_close() {
    if (s_file.file) std::fclose(s_file.file);
    s_file.file = nullptr;
    s_file.summary_written = 0;
    s_file.start_count = 0;
}

int psx_netplay_diag_snapshot(char* buf, size_t cap, int* seats, int* players) {
    if (buf && cap) std::snprintf(buf, cap, "%s", s_capture.architecture);
    if (seats) *seats = s_capture.seats;
    if (players) *players = s_capture.players;
    return s_capture.captured;
}

void psx_netplay_diag_tick() {
    if (!diag_enabled() || !psx_netplay_active() || !g_np.session) return;
    rnet_session_stats st{};
    rnet_session_get_stats(g_np.session, &st);
    const bool new_match = !s_file.file || s_file.start_count != g_np.start_count;
    if ((new_match || !s_file.summary_written) && ice_p2p() && st.ice_state != kIceConnected &&
        st.ice_state != kIceCompleted && st.ice_state != kIceFailed &&
        !(st.path[0] && std::strcmp(st.path, "pending") && std::strcmp(st.path, "unknown")))
        return;
    uint64_t t = now_ms();
    if (t < 1) t = 1;
    if (!new_match && s_file.summary_written && t - s_file.last_line_ms < diag_interval_ms()) return;
    s_file.last_line_ms = t;
    if (!s_file.folders_made) {
        mkdir("saves", 0755);
        mkdir("saves/netplay", 0755);
        s_file.folders_made = 1;
    }
    if (new_match) {
        np_diag_close();
        const char* path = "saves/netplay/net_diag.jsonl";
        s_file.file = std::fopen(path, "wb");
        if (!s_file.file) return;
        setvbuf(s_file.file, nullptr, _IOLBF, 0);
        s_file.start_count = g_np.start_count;
        s_file.summary_written = 0;
        std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", path,
                     diag_interval_ms());
    }
    if (!s_file.summary_written) {
        write_summary(st, t);
        s_file.summary_written = 1;
    }
    write_state(st, t);
}

void psx_netplay_link_diag(char* buf, size_t cap) {
    if (!buf || !cap) return;
    if (!psx_netplay_active() || !g_np.session) {
        std::snprintf(buf, cap, "inactive");
        return;
    }
    rnet_session_stats st{};
    rnet_session_get_stats(g_np.session, &st);
    std::snprintf(buf, cap, "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu",
                  ice_state_name(st.ice_state), ice_path(st), st.local_candidate[0] ? st.local_candidate : "-",
                  st.remote_candidate[0] ? st.remote_candidate : "-", st.datagrams_received,
                  unsigned(st.ice_recv_drops), static_cast<unsigned long long>(st.since_last_heard_ms));
}

namespace {

// The save/load barrier's part of the wait tag; "%u/%u" is the state
// transfer's progress, shown once its size is known.

}  // namespace

void psx_netplay_admit_wait_info(char* buf, size_t cap, uint32_t* tick, int* remote_lead) {
    if (tick) *tick = 0;
    if (remote_lead) *remote_lead = 0;
    if (!psx_netplay_active() || !g_np.session) {
        if (buf && cap) std::snprintf(buf, cap, "inactive");
        return;
    }
    rnet_session_stats st{};
    rnet_session_get_stats(g_np.session, &st);
    const char* stall = rnet_admit_stall_name(st.stall_reason);
    if (!stall || !*stall) stall = "unknown";
    char tag[96] = "";
    np_barrier_wait_tag(tag, sizeof tag, stall, uint32_t(st.transfer_done < 0 ? 0 : st.transfer_done),
                        st.transfer_size);
    const NetplayContentAgreement& ca = g_np_side.content;
    if (np_content_holds())
        std::snprintf(tag, sizeof tag, "%s", ca.mismatch ? "content_mismatch" : "content_agreement");
    if (!tag[0] && g_np.rollback && psx_netplay_rb_active()) {
        static const char* const kRbPhase[] = {"rb_live",   "rb_seal",   "rb_baseline", "rb_replay",
                                               "rb_verify", "rb_commit", "rb_abort"};
        const int phase = psx_netplay_rb_phase();
        if (phase >= 0 && phase <= 6)
            std::snprintf(tag, sizeof tag, "%s", kRbPhase[phase]);
        else
            std::snprintf(tag, sizeof tag, "rb_phase_%d", phase);
    }
    if (!tag[0] && g_np.rollback && g_np.barrier.state == 0) {
        const char* sched = np_sched_admit_stall_tag();
        if (sched && *sched) std::snprintf(tag, sizeof tag, "%s", sched);
    }
    if (buf && cap) std::snprintf(buf, cap, "%s", tag[0] ? tag : stall);
    if (tick) *tick = st.sim_tick;
    if (remote_lead) *remote_lead = st.remote_lead;
}
