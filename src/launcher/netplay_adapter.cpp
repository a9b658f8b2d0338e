// The launcher's netplay table: the adapter's state and match settings, and
// every callback that forwards to the lobby client, the sign-in service or
// the LAN engine, or answers from local state. Rooms are in
// netplay_rooms.cpp, caps and offers in netplay_caps.cpp.
#include <cstdio>
#include <cstring>

#include "base/host_clock.h"
#include "config/user_settings.h"
#include "exec/abi/psx_mod_netplay.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/netplay_adapter_internal.h"
#include "mods/mod_runtime.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"
#include "net/transport/account/rnet_account.h"

namespace {

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
int flag(int v) { return v ? 1 : 0; }

// Valid caps of the room the client sits in, or null.
const PsxLobbyMatchCaps* room_caps() {
    if (!psx_lobby_in_lobby()) return nullptr;
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    return c && c->valid ? c : nullptr;
}

bool negotiation_on() { return KestrixV4::mod_runtime_netplay_content_negotiation(); }

}  // namespace

AeNpAdapter& ae_np_state() {
    static AeNpAdapter s;
    return s;
}

uint64_t ae_np_now_ms() { return base_host_now_ns() / 1000000u; }

void ae_np_copy(char* dst, std::size_t size, const char* text) {
    if (!dst || size == 0) return;
    std::snprintf(dst, size, "%s", text ? text : "");
}

bool ae_np_clean_chat(const char* text, char out[256]) {
    out[0] = '\0';
    if (!text || !text[0]) return false;
    std::size_t n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && n < 255; ++p) {
        const unsigned char c = *p;
        if (c == '\r' || c == '\n')
            out[n++] = ' ';
        else if (c >= 32)
            out[n++] = char(c);
    }
    out[n] = '\0';
    return n > 0;
}

namespace {

// Slot 0 to 44.

const char* np_default_url(void*) {
    const AeNpAdapter& a = ae_np_state();
    return a.saved_url.empty() ? psx_lobby_default_url() : a.saved_url.c_str();
}

// The two [netplay] keys go back to settings.toml unless the loaded file
// must not be written (a file that did not parse stays for the player).
void write_netplay_settings(const char* name, const std::string* url) {
    const AeNpAdapter& a = ae_np_state();
    if (a.settings_path.empty()) return;
    KestrixV4::UserSettings s = KestrixV4::load_user_settings(a.settings_path);
    if (s.parse_failed) return;
    if (name && name[0]) {
        s.has_player_name = true;
        s.player_name = name;
    }
    if (url && !url->empty()) {
        s.has_lobby_url = true;
        s.lobby_url = *url;
    }
    KestrixV4::save_user_settings(a.settings_path, s);
}

int32_t np_set_lobby_url(void*, const char* url) {
    AeNpAdapter& a = ae_np_state();
    a.saved_url = url && url[0] ? url : "";
    write_netplay_settings(nullptr, &a.saved_url);
    return ae_np_account_sync();
}

void hand_room_values() {
    const char* fp = psx_lobby_disc_fp();
    psx_lobby_set_disc_fp(fp);
    psx_lobby_set_max_slots(KestrixV4::mod_runtime_netplay_player_limit(ae_np_state().title_players));
    ae_np_refresh_mod_offer();
}

int32_t np_connect(void*) {
    hand_room_values();
    const AeNpAdapter& a = ae_np_state();
    const int r = psx_lobby_connect(a.saved_url.empty() ? psx_lobby_default_url() : a.saved_url.c_str());
    hand_room_values();
    return r;
}

int32_t np_connected(void*) { return psx_lobby_connected(); }

void announce_ready_if_due() {
    AeNpAdapter& a = ae_np_state();
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
    const PsxLobbyBiosOffer* bios = psx_lobby_bios_offer();
    const PsxLobbyMemcardOffer* card = psx_lobby_memcard_offer();
    const PsxLobbyModOffer* mods = psx_lobby_mod_offer();
    const bool has_bios = bios && bios->offered;
    const bool has_card = card && card->offered;
    const bool has_mods = mods && mods->enabled;
    const bool mods_changed =
        negotiation_on() && has_mods && (!a.announced_mods || std::memcmp(mods, &a.last_mods, sizeof *mods) != 0);
    // The retail CRC alone does not count: the flags decide the settlement.
    const bool bios_same = has_bios && a.announced_bios && bios->can_openbios == a.last_bios.can_openbios &&
                           bios->can_scph1001 == a.last_bios.can_scph1001 &&
                           bios->prefer_openbios == a.last_bios.prefer_openbios;
    const bool card_same = !has_card || (a.announced_card && card->has_card == a.last_card.has_card &&
                                         card->share == a.last_card.share);
    const uint64_t now = ae_np_now_ms();
    if (bios_same && card_same && !mods_changed) {
        if (psx_lobby_local_ready()) return;
        if (a.announced_ever && now - a.announce_ms < 1000) return;
    }
    a.announce_ms = now;
    a.announced_ever = true;
    psx_lobby_set_ready(1);
    if (has_bios) {
        a.last_bios = *bios;
        a.announced_bios = true;
    }
    if (has_card) {
        a.last_card = *card;
        a.announced_card = true;
    }
    if (has_mods) {
        a.last_mods = *mods;
        a.announced_mods = true;
    }
}

void np_pump(void*) {
    ae_np_account_sync();
    rnet_account_pump();
    if (rnet_account_state() == RNET_ACCOUNT_SIGNED_IN) {
        const char* handle = rnet_account_handle();
        const char* shown = psx_lobby_display_name();
        if (handle && handle[0] && std::strcmp(handle, shown ? shown : "") != 0) psx_lobby_set_display_name(handle);
    }
    psx_lobby_pump();
    ae_np_lan_browse_pump();
    ae_np_lan_udp_pump();
    if (ae_np_lan_mode()) return;
    if (psx_lobby_in_lobby()) announce_ready_if_due();
}

void np_set_player_name(void*, const char* name) {
    if (!name || !name[0]) {
        psx_lobby_set_display_name("Player");
        return;
    }
    psx_lobby_set_display_name(name);
    write_netplay_settings(name, nullptr);
}

const char* np_player_name(void*) { return psx_lobby_display_name(); }

int32_t np_is_host(void*) {
    if (g_lan_is_host) return 1;
    if (g_lan_is_guest) return 0;
    return psx_lobby_is_host();
}

int32_t np_local_ready(void*) { return psx_lobby_local_ready(); }
int32_t np_all_ready(void*) { return psx_lobby_all_ready(); }

int32_t np_set_ready(void*, int32_t ready) {
    if (ready) {
        ae_np_refresh_bios_offer(nullptr);
        ae_np_refresh_mod_offer();
    }
    return psx_lobby_set_ready(ready);
}

// Match start and the launch record belong to the match-launch code; until
// it lands, an online host asks the server with caps from the settings, a
// LAN room cannot start, and no record is filled.
const char* np_last_error(void*) {
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (!j || !j->last_error[0]) return nullptr;
    return j->last_error;
}
void np_clear_last_error(void*) { psx_lobby_set_last_error(""); }

// The agreed-setting order: local in a LAN mode, the room's caps when valid,
// else local.
int agreed(int local, int PsxLobbyMatchCaps::*field) {
    if (ae_np_lan_mode()) return local;
    const PsxLobbyMatchCaps* c = room_caps();
    return c ? c->*field : local;
}

int32_t np_input_delay_get(void*) { return clamp(agreed(g_np_input_delay, &PsxLobbyMatchCaps::input_delay), 2, 20); }
int32_t np_input_delay_set(void*, int32_t frames) {
    ae_np_setting_set(kAeNpInputDelay, clamp(frames, 2, 20));
    ae_np_push_match_caps(nullptr);
    return 0;
}
int32_t np_force_input_relay_get(void*) {
    return flag(agreed(ae_np_state().force_input_relay, &PsxLobbyMatchCaps::force_input_relay));
}
int32_t np_force_input_relay_set(void*, int32_t on) {
    ae_np_state().force_input_relay = flag(on);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int32_t np_lobby_max_slots(void*) {
    const int limit = ae_np_state().seat_limit;
    if (g_lan_is_host || g_lan_is_guest == 1) {
        AeLanLobbyState s;
        if (ae_np_read_lan_state(&s) && s.max_seats > 1) return s.max_seats;
        return limit >= 2 ? limit : 0;
    }
    if (!psx_lobby_in_lobby()) return 0;
    const PsxLobbyJoinInfo* j = psx_lobby_join_info();
    if (j && j->max_slots > 1) return j->max_slots;
    return limit >= 2 ? limit : 0;
}

int32_t np_force_turn_get(void*) { return flag(agreed(ae_np_state().force_turn, &PsxLobbyMatchCaps::force_turn)); }
int32_t np_force_turn_set(void*, int32_t on) {
    if (ae_np_lan_mode()) return 0;
    ae_np_state().force_turn = flag(on);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int32_t np_rollback_get(void*) {
    if (!psx_mod_netplay_rollback_supported()) return 0;
    return flag(agreed(g_np_rollback, &PsxLobbyMatchCaps::rollback));
}
int32_t np_rollback_set(void*, int32_t on) {
    ae_np_setting_set(kAeNpRollback, on && psx_mod_netplay_rollback_supported() ? 1 : 0);
    ae_np_push_match_caps(nullptr);
    return 0;
}

int32_t np_input_prediction_get(void*) {
    return clamp(agreed(g_np_input_prediction, &PsxLobbyMatchCaps::input_prediction), 2, 16);
}
int32_t np_input_prediction_set(void*, int32_t frames) {
    ae_np_setting_set(kAeNpInputPrediction, clamp(frames, 2, 16));
    ae_np_push_match_caps(nullptr);
    return 0;
}

int32_t np_multitap_analog_get(void*) {
    const AeNpAdapter& a = ae_np_state();
    if (a.multitap_forced_off) return 0;
    return flag(agreed(a.multitap_analog, &PsxLobbyMatchCaps::multitap_analog));
}
int32_t np_multitap_analog_set(void*, int32_t on) {
    AeNpAdapter& a = ae_np_state();
    a.multitap_analog = on && !a.multitap_forced_off ? 1 : 0;
    ae_np_push_match_caps(nullptr);
    return 0;
}

int32_t np_connecting(void*) { return psx_lobby_connecting(); }

// Slots 45 to 62: the mod hand-over.

int32_t np_need_mods_count(void*) { return psx_lobby_need_mods_count(); }
int32_t np_need_mods_get(void*, int32_t index, DidezoLauncherCNetplayNeedMod* out) {
    PsxLobbyModPkg p{};
    if (!out || !psx_lobby_need_mods_get(index, &p)) return 0;
    ae_np_copy(out->id, sizeof out->id, p.id);
    ae_np_copy(out->version, sizeof out->version, p.version);
    ae_np_copy(out->name, sizeof out->name, p.name);
    out->size = p.size;
    return 1;
}
int32_t np_need_mods_can_transfer(void*) { return psx_lobby_need_mods_can_transfer(); }
int32_t np_mod_xfer_start(void*) { return psx_lobby_mod_xfer_start(); }
void np_mod_xfer_cancel(void*) { psx_lobby_mod_xfer_cancel(); }
int32_t np_mod_xfer_progress(void*) { return psx_lobby_mod_xfer_progress(); }
int32_t np_mod_xfer_failed(void*, char* out, size_t size) { return psx_lobby_mod_xfer_failed(out, size); }
void np_push_match_caps_cb(void*) { ae_np_push_match_caps(nullptr); }

const PsxLobbyMatchCaps* caps_with_mods() {
    const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
    return c && c->valid ? c : nullptr;
}
int32_t np_lobby_mods_count(void*) {
    const PsxLobbyMatchCaps* c = caps_with_mods();
    return c ? clamp(c->mod_count, 0, kPsxLobbyMaxMods) : 0;
}
int32_t np_lobby_mods_get(void*, int32_t index, DidezoLauncherCNetplayLobbyMod* out) {
    const PsxLobbyMatchCaps* c = caps_with_mods();
    if (!out || !c || index < 0 || index >= clamp(c->mod_count, 0, kPsxLobbyMaxMods)) return 0;
    *out = DidezoLauncherCNetplayLobbyMod{};
    const PsxLobbyModPkg& p = c->mods[index];
    ae_np_copy(out->id, sizeof out->id, p.id);
    ae_np_copy(out->version, sizeof out->version, p.version);
    ae_np_copy(out->name, sizeof out->name, p.name);
    out->size = p.size;
    ae_np_copy(out->features, sizeof out->features, p.features);
    out->installed = ae_mod_pkg_installed(p, out->status, sizeof out->status) ? 1 : 0;
    return 1;
}
int32_t np_lobby_mods_missing(void*) {
    const PsxLobbyMatchCaps* c = caps_with_mods();
    if (!c) return 0;
    int missing = 0;
    for (int i = 0; i < clamp(c->mod_count, 0, kPsxLobbyMaxMods); ++i)
        if (!ae_mod_pkg_installed(c->mods[i], nullptr, 0)) ++missing;
    return missing;
}
int32_t np_lobby_mods_download(void*) { return psx_lobby_mod_xfer_start(); }
int32_t np_lobby_mods_can_download(void*) { return psx_lobby_need_mods_can_transfer(); }

// Slots 69 to 75: spectators.

int32_t np_allow_spectators_get(void*) { return psx_lobby_allow_spectators_pref(); }
int32_t np_allow_spectators_set(void*, int32_t on) {
    if (ae_np_lan_mode()) return -1;
    psx_lobby_set_allow_spectators(on);
    return 0;
}
bool online_room() { return !ae_np_lan_mode() && psx_lobby_in_lobby(); }
int32_t np_lobby_allow_spectators(void*) { return online_room() ? psx_lobby_allow_spectators() : 0; }
int32_t np_lobby_max_spectators(void*) { return ae_np_lan_mode() ? 0 : psx_lobby_max_spectators(); }
int32_t np_lobby_spectator_count(void*) { return ae_np_lan_mode() ? 0 : psx_lobby_spectator_count(); }
int32_t np_local_is_spectator(void*) { return ae_np_lan_mode() ? 0 : psx_lobby_local_is_spectator(); }
int32_t np_spectator_slot(void*, int32_t index) { return online_room() ? psx_lobby_spectator_slot(index) : -1; }

// Slots 76 to 98.

int32_t np_memcard_offer_set(void*, int32_t has_card, int32_t share) {
    const AeLanSlotMemcard before = g_lan_local_memcard;
    const bool stored = before.present != 0;
    const int new_share = share < 0 ? (stored ? before.shares : 0) : flag(share);
    const AeLanSlotMemcard mine = {1, flag(has_card), new_share};
    ae_np_lan_local_memcard_set(mine);
    const PsxLobbyMemcardOffer offer{1, mine.has_card, mine.shares};
    psx_lobby_set_memcard_offer(&offer);
    if (stored && before.has_card == mine.has_card && before.shares == mine.shares) return 0;
    if (g_lan_is_host) {
        AeLanLobbyState s;
        if (ae_np_read_lan_state(&s)) {
            ae_np_lan_seat_memcard_set(s.host_seat, mine);
            ae_np_lan_send_update_to_peers(s);
        }
    } else if (g_lan_is_guest) {
        ae_np_lan_seat_memcard_set(g_lan_local_seat, mine);
        ae_np_lan_send_memcard_offer_to_host();
    } else if (psx_lobby_in_lobby() && psx_lobby_set_ready(1) == 0) {
        // The room has the offer now; the pump need not announce it again.
        AeNpAdapter& a = ae_np_state();
        a.last_card = offer;
        a.announced_card = true;
        a.announce_ms = ae_np_now_ms();
        a.announced_ever = true;
    }
    return 0;
}

int32_t np_guest_memcard_get(void*) {
    if (g_lan_is_guest) return flag(g_lan_host_guest_memcard);
    if (g_lan_is_host) return flag(g_np_guest_memcard);
    const PsxLobbyMatchCaps* c = room_caps();
    return flag(c ? c->guest_memcard : g_np_guest_memcard);
}
int32_t np_guest_memcard_set(void*, int32_t on) {
    if (g_lan_is_guest) return -1;
    if (g_lan_is_host) {
        ae_np_setting_set(kAeNpGuestMemcard, flag(on));
        AeLanLobbyState s;
        if (ae_np_read_lan_state(&s)) ae_np_lan_send_update_to_peers(s);
        return 0;
    }
    if (psx_lobby_in_lobby() && !psx_lobby_is_host()) return -1;
    ae_np_setting_set(kAeNpGuestMemcard, flag(on));
    ae_np_push_match_caps(nullptr);
    return 0;
}

int32_t np_host_can_spectate(void*) {
    if (ae_np_lan_mode()) return 0;
    return psx_lobby_in_lobby() && psx_lobby_is_host() ? 1 : 0;
}

int32_t np_online_count(void*) { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }
int32_t np_online_get(void*, int32_t index, DidezoLauncherCNetplayOnlinePlayer* out) {
    PsxLobbyOnlinePlayer p{};
    if (!out || !psx_lobby_online_get(index, &p)) return 0;
    ae_np_copy(out->name, sizeof out->name, p.display_name);
    ae_np_copy(out->country, sizeof out->country, p.country);
    ae_np_copy(out->account_id, sizeof out->account_id, p.account);
    ae_np_copy(out->room_name, sizeof out->room_name, p.lobby_name);
    out->in_room = p.lobby_id[0] ? 1 : 0;
    out->hosting = flag(p.hosting);
    const char* me = psx_lobby_player_id();
    const std::size_t tag_len = strnlen(p.tag, sizeof p.tag);
    out->is_self = tag_len > 0 && me && me[0] && std::strncmp(me, p.tag, tag_len) == 0 ? 1 : 0;
    return 1;
}

int32_t np_server_chat_send(void*, const char* text) {
    if (ae_np_lan_mode() || !psx_lobby_connected()) return -1;
    char clean[256];
    if (!ae_np_clean_chat(text, clean)) return -1;
    return psx_lobby_send_server_chat(clean);
}
int32_t np_server_chat_count(void*) { return ae_np_lan_mode() ? 0 : psx_lobby_server_chat_count(); }

void copy_chat(const PsxLobbyChatMessage& m, DidezoLauncherCNetplayChatMessage* out) {
    ae_np_copy(out->name, sizeof out->name, m.from_name);
    ae_np_copy(out->message_id, sizeof out->message_id, m.mid);
    ae_np_copy(out->account_id, sizeof out->account_id, m.from_account);
    ae_np_copy(out->text, sizeof out->text, m.text);
    out->self = flag(m.own);
    out->system = flag(m.system);
    out->serial = uint32_t(m.seq);
}
int32_t np_server_chat_get(void*, int32_t index, DidezoLauncherCNetplayChatMessage* out) {
    if (!out) return 0;
    *out = DidezoLauncherCNetplayChatMessage{};
    PsxLobbyChatMessage m{};
    if (!psx_lobby_server_chat_get(index, &m)) return 0;
    copy_chat(m, out);
    return 1;
}

int32_t np_account_available(void*) { return rnet_account_available(); }
int32_t np_account_login_begin(void*) {
    const int accepted = rnet_account_login_begin() == 0 ? 1 : 0;
    std::fprintf(stderr, "netplay.account: sign-in request accepted=%d\n", accepted);
    return accepted;
}
int32_t np_account_state(void*) {
    const int state = rnet_account_state();
    AeNpAdapter& a = ae_np_state();
    if (state != a.last_account_state) {
        a.last_account_state = state;
        std::fprintf(stderr, "netplay.account: state=%d\n", state);
        if (state == RNET_ACCOUNT_FAILED) {
            const char* e = rnet_account_error();
            std::fprintf(stderr, "netplay.account: failure=%s\n", e ? e : "");
        }
        std::fflush(stderr);
    }
    return state;
}
const char* np_account_handle(void*) { return rnet_account_handle(); }
const char* np_account_username(void*) { return rnet_account_username(); }
const char* np_account_error(void*) { return rnet_account_error(); }
int32_t np_account_sign_out(void*) { return rnet_account_sign_out(); }
int32_t np_account_set_handle(void*, const char* handle) { return rnet_account_set_handle(handle); }
int32_t np_chat_report(void*, const char* const* ids, int32_t count, const char* reason, const char* note) {
    if (ae_np_lan_mode()) return -1;
    return psx_lobby_report_chat(ids, count, reason, note);
}
int32_t np_set_blocks(void*, const char* list) { return ae_np_lan_mode() ? -1 : psx_lobby_set_blocks(list); }

// Slots 99 to 123.

int32_t np_list_scope_set(void*, int32_t scope) {
    ae_np_state().list_scope = scope;
    return 0;
}

int32_t np_automatch_available(void*) {
    if (ae_np_lan_mode() || !psx_lobby_connected()) return 0;
    if (psx_lobby_automatch_ruleset_count() == 0) psx_lobby_automatch_request_rulesets();
    return psx_lobby_automatch_available();
}
int32_t np_automatch_ruleset_count(void*) { return psx_lobby_automatch_ruleset_count(); }
int32_t np_automatch_ruleset_get(void*, int32_t index, DidezoLauncherCNetplayRuleset* out) {
    if (!out) return 0;
    *out = DidezoLauncherCNetplayRuleset{};
    PsxLobbyRuleset r{};
    if (!psx_lobby_automatch_ruleset_get(index, &r)) return 0;
    ae_np_copy(out->id, sizeof out->id, r.id);
    ae_np_copy(out->name, sizeof out->name, r.label);
    ae_np_copy(out->description, sizeof out->description, r.caps_summary);
    ae_np_copy(out->release, sizeof out->release, r.game_version);
    out->player_count = r.max_slots > 0 ? r.max_slots : 2;
    return 1;
}
int32_t np_automatch_queue(void*, const char* id) {
    if (ae_np_lan_mode() || !psx_lobby_connected()) return -1;
    return psx_lobby_automatch_queue(id, 0, "") == 0 ? 0 : -1;
}
int32_t np_automatch_cancel(void*) { return psx_lobby_automatch_cancel(); }
int32_t np_automatch_state(void*) { return psx_lobby_automatch_state(); }
int32_t np_automatch_queued_secs(void*) { return psx_lobby_automatch_queued_secs(); }
int32_t np_automatch_pool(void*) { return psx_lobby_automatch_pool(); }
int32_t np_automatch_found_get(void*, DidezoLauncherCNetplayFound* out) {
    if (!out) return 0;
    *out = DidezoLauncherCNetplayFound{};
    PsxLobbyFoundMatch f{};
    if (!psx_lobby_automatch_found_get(&f)) return 0;
    ae_np_copy(out->opponent, sizeof out->opponent, f.opponent_handle);
    ae_np_copy(out->handle, sizeof out->handle, f.opponent_discord);
    ae_np_copy(out->country, sizeof out->country, f.opponent_country);
    ae_np_copy(out->queue, sizeof out->queue, f.ruleset_label);
    out->latency_ms = f.est_rtt_ms;
    out->seconds_left = f.accept_secs;
    return 1;
}
int32_t np_automatch_accept(void*, int32_t accept) { return psx_lobby_automatch_accept(accept); }
const char* np_automatch_error(void*) { return psx_lobby_automatch_error(); }

int32_t np_ingest_launch(void*, const char* record, char* err, size_t err_size) {
    return psx_lobby_ingest_record(record, err, err_size);
}

int32_t np_relay_host_get(void*) {
    if (ae_np_lan_mode()) return 0;
    const PsxLobbyMatchCaps* c = room_caps();
    return flag(c ? c->relay_host : ae_np_state().relay_host);
}
int32_t np_relay_host_set(void*, int32_t on) {
    ae_np_state().relay_host = flag(on);
    psx_lobby_set_relay_host_pref(flag(on));
    if (!ae_np_lan_mode()) ae_np_push_match_caps(nullptr);
    return 0;
}
int32_t np_relay_via_ice_get(void*) {
    if (ae_np_lan_mode() || !psx_lobby_ice_available()) return 0;
    const PsxLobbyMatchCaps* c = room_caps();
    if (c) return c->relay_host ? flag(c->relay_via_ice) : 0;
    return flag(ae_np_state().relay_via_ice);
}
int32_t np_relay_via_ice_set(void*, int32_t on) {
    ae_np_state().relay_via_ice = flag(on);
    psx_lobby_set_relay_via_ice_pref(flag(on));
    if (!ae_np_lan_mode()) ae_np_push_match_caps(nullptr);
    return 0;
}

// Slots 0 to 44, there from the start.
DidezoLauncherCNetplayCallbacks static_table() {
    DidezoLauncherCNetplayCallbacks t{};
    t.default_url = np_default_url;
    t.set_lobby_url = np_set_lobby_url;
    t.connect = np_connect;
    t.connected = np_connected;
    t.pump = np_pump;
    t.set_player_name = np_set_player_name;
    t.player_name = np_player_name;
    t.request_list = ae_np_request_list;
    t.list_count = ae_np_list_count;
    t.list_get = ae_np_list_get;
    t.local_ip = ae_np_local_ip;
    t.external_ip = ae_np_external_ip;
    t.create = ae_np_create;
    t.join = ae_np_join;
    t.leave = ae_np_leave;
    t.in_lobby = ae_np_in_lobby;
    t.is_host = np_is_host;
    t.member_count = ae_np_member_count;
    t.member_get = ae_np_member_get;
    t.move_member = ae_np_move_member;
    t.local_ready = np_local_ready;
    t.all_ready = np_all_ready;
    t.set_ready = np_set_ready;
    t.request_start = ae_np_request_start;
    t.launch_pending = ae_np_launch_pending;
    t.clear_launch_pending = ae_np_clear_launch_pending;
    t.fill_launch = ae_np_fill_launch;
    t.local_address_get = ae_np_local_address_get;
    t.kick_member = ae_np_kick_member;
    t.last_error = np_last_error;
    t.clear_last_error = np_clear_last_error;
    t.input_delay_get = np_input_delay_get;
    t.input_delay_set = np_input_delay_set;
    t.force_input_relay_get = np_force_input_relay_get;
    t.force_input_relay_set = np_force_input_relay_set;
    t.lobby_max_slots = np_lobby_max_slots;
    t.force_turn_get = np_force_turn_get;
    t.force_turn_set = np_force_turn_set;
    t.rollback_get = np_rollback_get;
    t.rollback_set = np_rollback_set;
    t.input_prediction_get = np_input_prediction_get;
    t.input_prediction_set = np_input_prediction_set;
    t.multitap_analog_get = np_multitap_analog_get;
    t.multitap_analog_set = np_multitap_analog_set;
    t.connecting = np_connecting;
    return t;
}
const DidezoLauncherCNetplayCallbacks kStaticTable = static_table();
DidezoLauncherCNetplayCallbacks g_table = kStaticTable;

// Slots 45 to 123, filled on every game-info fill.
void fill_tail(DidezoLauncherCNetplayCallbacks& t, bool negotiation) {
    t = kStaticTable;
    if (negotiation) {
        t.need_mods_count = np_need_mods_count;
        t.need_mods_get = np_need_mods_get;
        t.need_mods_can_transfer = np_need_mods_can_transfer;
        t.mod_xfer_start = np_mod_xfer_start;
        t.mod_xfer_cancel = np_mod_xfer_cancel;
        t.mod_xfer_progress = np_mod_xfer_progress;
        t.mod_xfer_failed = np_mod_xfer_failed;
        t.push_match_caps_cb = np_push_match_caps_cb;
        t.lobby_mods_count = np_lobby_mods_count;
        t.lobby_mods_get = np_lobby_mods_get;
        t.lobby_mods_missing = np_lobby_mods_missing;
        t.lobby_mods_download = np_lobby_mods_download;
        t.lobby_mods_can_download = np_lobby_mods_can_download;
    }
    t.seat_move_self = ae_np_seat_move_self;
    t.seat_swap_request = ae_np_seat_swap_request;
    t.seat_swap_incoming = ae_np_seat_swap_incoming;
    t.seat_swap_respond = ae_np_seat_swap_respond;
    t.seat_swap_outgoing = ae_np_seat_swap_outgoing;
    t.seat_swap_clear = ae_np_seat_swap_clear;
    t.allow_spectators_get = np_allow_spectators_get;
    t.allow_spectators_set = np_allow_spectators_set;
    t.lobby_allow_spectators = np_lobby_allow_spectators;
    t.lobby_max_spectators = np_lobby_max_spectators;
    t.lobby_spectator_count = np_lobby_spectator_count;
    t.local_is_spectator = np_local_is_spectator;
    t.spectator_slot = np_spectator_slot;
    t.memcard_offer_set = np_memcard_offer_set;
    t.guest_memcard_get = np_guest_memcard_get;
    t.guest_memcard_set = np_guest_memcard_set;
    t.chat_send = ae_np_chat_send;
    t.chat_count = ae_np_chat_count;
    t.chat_get = ae_np_chat_get;
    t.host_can_spectate = np_host_can_spectate;
    t.online_count = np_online_count;
    t.online_get = np_online_get;
    t.server_chat_send = np_server_chat_send;
    t.server_chat_count = np_server_chat_count;
    t.server_chat_get = np_server_chat_get;
    t.account_available = np_account_available;
    t.account_login_begin = np_account_login_begin;
    t.account_state = np_account_state;
    t.account_handle = np_account_handle;
    t.account_username = np_account_username;
    t.account_error = np_account_error;
    t.account_sign_out = np_account_sign_out;
    t.account_set_handle = np_account_set_handle;
    t.chat_report = np_chat_report;
    t.set_blocks = np_set_blocks;
    t.list_scope_set = np_list_scope_set;
    t.automatch_available = np_automatch_available;
    t.automatch_ruleset_count = np_automatch_ruleset_count;
    t.automatch_ruleset_get = np_automatch_ruleset_get;
    t.automatch_queue = np_automatch_queue;
    t.automatch_cancel = np_automatch_cancel;
    t.automatch_state = np_automatch_state;
    t.automatch_queued_secs = np_automatch_queued_secs;
    t.automatch_pool = np_automatch_pool;
    t.automatch_found_get = np_automatch_found_get;
    t.automatch_accept = np_automatch_accept;
    t.automatch_error = np_automatch_error;
    t.ingest_launch = np_ingest_launch;
    t.relay_host_get = np_relay_host_get;
    t.relay_host_set = np_relay_host_set;
    t.relay_status = ae_np_relay_status;
    t.relay_via_ice_get = np_relay_via_ice_get;
    t.relay_via_ice_set = np_relay_via_ice_set;
}

std::string s_lobby_text;

}  // namespace

const DidezoLauncherCNetplayCallbacks* ae_np_launcher_callbacks() { return &g_table; }

const DidezoLauncherCNetplayCallbacks* ae_np_fill_launcher_callbacks(int title_players) {
    AeNpAdapter& a = ae_np_state();
    a.title_players = title_players;
    fill_tail(g_table, negotiation_on());
    return title_players == 2 ? &g_table : nullptr;
}

const char* ae_np_lobby_text() {
    s_lobby_text = ae_np_current_room_name();
    if (s_lobby_text.size() > 95) s_lobby_text.resize(95);
    return s_lobby_text.c_str();
}

void ae_np_set_start_context(const std::string& program_folder, const std::string& settings_path,
                             const std::string& game_name, int multitap_analog, int analog_forced_off) {
    AeNpAdapter& a = ae_np_state();
    a.program_folder = program_folder;
    a.settings_path = settings_path;
    a.game_name = game_name;
    a.multitap_forced_off = flag(analog_forced_off);
    a.multitap_analog = multitap_analog && !analog_forced_off ? 1 : 0;
    psx_lobby_set_game_identity(game_name.empty() ? nullptr : game_name.c_str(), nullptr);
}

void ae_np_test_reset() {
    ae_np_state() = AeNpAdapter{};
    ae_np_settings_reset();
    ae_np_lan_local_memcard_set(AeLanSlotMemcard{});
    psx_lobby_set_relay_host_pref(1);
    psx_lobby_set_relay_via_ice_pref(1);
    g_table = kStaticTable;
}
