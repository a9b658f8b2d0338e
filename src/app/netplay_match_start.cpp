#include "app/netplay_match_start.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "app/disc_roster.h"
#include "app/start_exit.h"
#include "app/startup.h"
#include "cdrom/disc_identity.h"
#include "cdrom/disc_requirements.h"
#include "core/exec_services.h"
#include "core/guest_cycle_scale.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_mod_gpu.h"
#include "host/frame_pacing.h"
#include "host/host_boot.h"
#include "host/host_settings.h"
#include "launcher/lobby.h"
#include "exec/abi/psx_mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/match_caps.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/start_policy.h"

namespace {

// Every peer of the build must compute these alike.
constexpr char kPlanPlaceholder[] = "6b657374726978206e6574706c617920706c616e20706c616365686f6c646572";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_fingerprint(const std::string& fp) {
    if (fp.size() != 64) return false;
    for (char c : fp)
        if (hex_value(c) < 0) return false;
    return true;
}

bool holds_device(const std::string& device) { return !device.empty() && device != "none"; }

void copy_fp(char (&field)[65], const std::string& fp) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, fp.data(), fp.size() < 64 ? fp.size() : 64);
}

// The disc must be the one every peer has; false when refused.
bool check_disc(StartupRun& run, const std::string& disc) {
    const uint32_t marker = start_refusal_marker();
    if (disc.empty()) {
        if (psx_lobby_disc_fp()[0]) return true;
        std::fprintf(stderr,
                     "kestrix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
        refuse_start("netplay_disc", "Disc not valid for online play",
                     "Online play needs a verified disc image and none is selected, so the match cannot start. Select "
                     "the disc image this build needs: its .cue file, or a .chd.",
                     marker);
        return false;
    }
    const std::string expected = KestrixV4::disc_roster_expected_serial(run.title.roster, KestrixV4::g_disc_roster_serials,
                                                                        KestrixV4::g_disc_program_subset, disc, run.title.id);
    const KestrixV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
    const KestrixV4::DiscIdentity id = KestrixV4::identify_disc(disc, expected, 0, false, false, &expect);
    const bool valid = !id.toc_fingerprint.empty() && id.netplay_ok;
    psx_lobby_set_disc_fp(valid ? id.toc_fingerprint.c_str() : "");
    if (valid) return true;
    const std::string& reason = id.netplay_message;
    std::fprintf(stderr, "kestrix: netplay refused — disc mount not valid for online (%s)\n",
                 reason.empty() ? "TOC fingerprint missing or policy failed" : reason.c_str());
    refuse_start("netplay_disc", "Disc not valid for online play",
                 "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                     (reason.empty() ? std::string("Its track list could not be read or does not match the disc this "
                                                   "build needs.")
                                     : reason),
                 marker);
    return false;
}

// Completes what the command line or the launcher left open.
void complete_config(StartupRun& run, PsxNetplayConfig& c) {
    const UserStartup& u = run.user;
    c.input_player = netplay_input_player(c.input_player, c.local_slot, holds_device(u.device[0]),
                                          holds_device(u.device[1]));
    c.slot_count = netplay_player_count(c.slot_count);
    // Without agreed room caps the peers share no mod plan: each compares the
    // plan it committed itself.
    const bool no_shared_plan = !psx_lobby_match_caps()->valid;
    if (run.title.content_negotiation && (c.transport == kNetplayTransportLan || no_shared_plan))
        copy_fp(c.plan_fp, KestrixV4::mod_runtime_session_plan_fp());
    const uint32_t scale = psx_guest_cycle_scale_config();
    if (scale != 1) {
        copy_fp(c.plan_fp, netplay_fold_cycle_tag(c.plan_fp, scale, g_psx_gcs_batch));
        std::fprintf(stderr, "kestrix: netplay requires guest_cycle_scale %u, batch profile %d on every peer\n", scale,
                     g_psx_gcs_batch);
    }
}

}  // namespace

KestrixV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc) {
    KestrixV4::NetplayDiscExpect e = KestrixV4::g_netplay_disc_expect;
    const std::vector<std::string>& fps = KestrixV4::g_netplay_disc_fps;
    if (KestrixV4::g_disc_roster.empty() || disc.empty()) return e;
    const int i = KestrixV4::disc_roster_index(KestrixV4::g_disc_roster, disc);
    if (i >= 0 && size_t(i) < fps.size() && !fps[size_t(i)].empty()) e.required_disc_fp = fps[size_t(i)];
    return e;
}

bool netplay_commit_mods(const std::string& disc, std::string* error) {
    const PsxLobbyMatchCaps& caps = *psx_lobby_match_caps();
    if (psx_mod_netplay_profile()) {
        int num = g_host_settings.aspect_w, den = g_host_settings.aspect_h;
        if (caps.valid) {
            num = caps.aspect_num;
            den = caps.aspect_den;
        }
        uint32_t mode = 0;
        if (num > 0 && den > 0) {
            const int64_t n9 = int64_t(num) * 9;
            mode = n9 == int64_t(den) * 21 ? 2 : n9 == int64_t(den) * 16 ? 1 : 0;
        }
        if (!psx_mod_netplay_set_aspect(mode)) psx_mod_netplay_set_aspect(0);
        return KestrixV4::mod_runtime_commit_netplay(disc, error);
    }
    if (!KestrixV4::mod_runtime_netplay_content_negotiation())
        return KestrixV4::mod_runtime_commit_netplay_view(disc, error);
    return caps.valid ? KestrixV4::mod_runtime_commit_for_netplay(disc, error)
                      : KestrixV4::mod_runtime_commit_for_direct_netplay(disc, error);
}

int netplay_seat_class(const std::string& device, int32_t pad_type) {
    if (device == "guncon") return 3;
    if (device == "mouse") return 1;
    if (holds_device(device) && pad_type == 3) return 2;
    return 0;
}

int netplay_input_player(int input_player, int local_slot, bool port1, bool port2) {
    if (input_player == 0 || input_player == 1) return input_player;  // unset counts as automatic
    if (port1) return 0;
    if ((local_slot == 0 && port1) || (local_slot == 1 && port2)) return local_slot;
    return port2 ? 1 : 0;
}

int netplay_player_count(int requested) {
    // Without a title profile's count a match has the two ports.
    int n = requested < 2 ? KestrixV4::mod_runtime_netplay_player_limit(2) : requested;
    return n > 2 ? 2 : n;
}

std::string netplay_cycle_scale_tag(uint32_t scale, int batch_profile) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%06x%02x", scale & 0xFFFFFFu, unsigned(batch_profile) & 0xFFu);
    return tag;
}

std::string netplay_fold_cycle_tag(const std::string& fingerprint, uint32_t scale, int batch_profile) {
    static const char kHex[] = "0123456789abcdef";
    std::string fp = is_fingerprint(fingerprint) ? fingerprint : std::string(kPlanPlaceholder);
    const std::string tag = netplay_cycle_scale_tag(scale, batch_profile);
    for (size_t i = 0; i < 8; ++i) fp[i] = kHex[hex_value(fp[i]) ^ hex_value(tag[i])];
    return fp;
}

int netplay_match_start(StartupRun& run, const std::string& disc) {
    PsxNetplayConfig& c = run.req.netplay;
    const bool launcher_match = run.req.launcher_match;
    // Set again on admission: a rematch without a match paces as usual.
    present_cadence_netplay_match_set(0);
    if (c.enabled && psx_mod_netplay_requires_texture_banks() && !psx_mod_texture_banks_supported()) {
        std::fprintf(stderr,
                     "kestrix: this title's netplay profile requires OpenGL retained texture banks; the backend is "
                     "unavailable\n");
        return 1;
    }
    if (!c.enabled) return -1;
    if (!check_disc(run, disc)) return 1;
    if (c.bind[0] == '\0') {
        const uint32_t marker = start_refusal_marker();
        std::fprintf(stderr, "kestrix: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", c.bind, c.peer,
                     c.session_id);
        refuse_start("netplay_address", "Match could not start",
                     "No address to listen on was given for this match, so it cannot start.", marker);
        return 1;
    }
    complete_config(run, c);

    const int port = c.input_player == 1 ? 1 : 0;
    char seat_text[160] = {};
    const bool seat_refused = netplay_seat_refusal(netplay_seat_class(run.user.device[port], run.user.pad_mode[port]),
                                                   c.input_player + 1, seat_text, sizeof seat_text) != 0;
    if (seat_refused) {
        std::fprintf(stderr, "kestrix: netplay refused — %s\n", seat_text);
        if (!launcher_match) {
            refuse_start("netplay_seat", "Match could not start", seat_text, start_refusal_marker());
            return 1;
        }
    }

    netplay_set_lobby_return(launcher_match ? 1 : 0);
    if (const int code = psx_netplay_start(&c); code != 0) {
        char display[192] = "";
        char report[192] = "";
        netplay_start_failure(code, c, display, sizeof display, report, sizeof report);
        if (!launcher_match) {
            refuse_start_reported(display, report);
            return 1;
        }
        netplay_soft_exit("netplay_start_failed");
        run.req.lobby_error = display;
        return -1;
    }
    netplay_overlay_pin();
    apply_netplay_local_viewport_aspect(1);
    const bool ice = c.transport == 1;
    std::fprintf(stderr,
                 "kestrix: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
                 "session=%u\n",
                 ice ? "ice" : "lan", c.local_slot, c.input_player, c.input_delay, c.force_turn, c.bind,
                 ice ? "(ice)" : c.peer, c.session_id);
    if (seat_refused) {
        netplay_soft_exit("netplay_seat_not_pad");
        run.req.lobby_error = seat_text;
    }
    return -1;
}

void netplay_match_admit(bool rematch) {
    if (!psx_netplay_active()) return;
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_EVENT_QUIT);
    std::printf("kestrix: netplay waiting for peer START + tick-0 admit…\n");
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested()) return;
    present_cadence_netplay_match_set(1);
    apply_present_cadence();
    if (g_idle_skip_enabled) {
        psx_idle_skip_set_switches(0, -1);
        std::printf("kestrix: netplay — idle_skip forced off\n");
    }
    g_host_settings.vsync = 0;
    std::printf("kestrix: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
    if (rematch) {
        char stall[64];
        uint32_t tick = 0;
        int lead = 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
        std::fprintf(stderr, "kestrix: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                     tick, stall, lead, psx_in_device_service, g_call_unit_depth,
                     static_cast<unsigned long long>(psx_cycle_count));
    }
}
