// The online lobby client: one connection to the lobby server, a WebSocket
// (ws://, or wss:// over TLS) carrying JSON text frames; the requests the
// launcher makes, the room state the server's messages leave, and the launch
// record a game process replays. One thread calls every function here (the
// launcher's frame loop before a match, the netplay pump during one); only the
// connect worker runs beside it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/mod_lobby_caps.h"
#include "net/transport/links/rnet_host_relay.h"
#include "net/transport/rnet_host_ice.h"

constexpr int kPsxLobbyMaxRooms = 32;
constexpr int kPsxLobbyMaxOnline = 64;
constexpr int kPsxLobbyMaxMembers = 12;
constexpr int kPsxLobbyChatRing = 64;
constexpr int kPsxLobbySeats = 8;
constexpr int kPsxLobbySpectatorPlaces = 4;

struct PsxLobbyListEntry {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[64];  // "dev" when the room named none
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int32_t lan_endpoint_count;
    int32_t rtt_ms;  // -1 unknown
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
};

struct PsxLobbyOnlinePlayer {
    char player_id[40];  // left empty
    char display_name[64];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    int32_t hosting;
    char tag[12];
    char game_name[64];
    char account[40];
};

// The mods offered with join.
struct PsxLobbyModOffer {
    int32_t enabled;
    int32_t count;  // 0..12
    PsxLobbyModPkg pkgs[kPsxLobbyMaxMods];
};

struct PsxLobbyMember {
    int32_t slot;
    char player_id[40];
    char display_name[64];
    int32_t ready;
    int32_t spectator;
    int32_t bios_offered;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
    int32_t memcard_offered;
    int32_t has_card;
    int32_t share;
    char country[4];
    char account[40];
    char path[8];
    int32_t path_fresh;
    PsxLobbyModOffer mod_offer;  // left zero
};

// The room a match starts from.
struct PsxLobbyJoinInfo {
    int32_t joined;
    char lobby_id[40];
    int32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char session_bind[64];
    char peer_endpoint[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t local_is_spectator;
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t spectator_slot_base;  // 64 stands in for 0 or less
    int32_t spectator_relay_base;
    int32_t host_spectates;
    int32_t transport_host;
    int32_t transport_ice;
    int32_t relay_via_ice;
    char last_error[192];
};

struct PsxLobbyChatMessage {
    char from_player_id[40];
    char from_name[64];
    char text[256];
    char mid[40];
    char from_account[40];
    int32_t own;
    int32_t system;
    int32_t seq;
};

struct PsxLobbyBiosOffer {
    int32_t offered;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    uint32_t retail_crc;
};

struct PsxLobbyMemcardOffer {
    int32_t offered;
    int32_t has_card;
    int32_t share;
};

struct PsxLobbyTurnCredentials {
    int32_t valid;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    uint32_t lifetime_secs;
    uint64_t obtained_at;
};

// Connection. connect: 0 started (or already connected or connecting), -1 the
// URL is refused, -3 no worker thread.
int psx_lobby_connect(const char* url);
int psx_lobby_connecting();
int psx_lobby_connected();
// Closes everything and resets the record, keeping the display name, game
// identity and disc fingerprint; sends nothing.
void psx_lobby_disconnect();
// One round of lobby work: adopt a finished connect, the upgrade reply,
// writing queued requests and reading the server's messages.
void psx_lobby_pump();
// PSX_NET_LOBBY_URL when set and non-empty, else the built-in server.
const char* psx_lobby_default_url();

// Identity, kept across disconnects.
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name();
const char* psx_lobby_player_id();
void psx_lobby_set_game_identity(const char* game_name, const char* version);
// The title netplay profile's version when one is registered, else the stored
// one, else "0.1.1".
const char* psx_lobby_game_version();
// Stored only when exactly 64 hex digits (kept in lower case); anything else
// empties it.
void psx_lobby_set_disc_fp(const char* fingerprint);
const char* psx_lobby_disc_fp();
void psx_lobby_set_last_error(const char* text);
// The seat limit sent with create: 2..8.
void psx_lobby_set_max_slots(int slots);
int psx_lobby_max_slots();

// Requests: 0 queued, -1 refused (precondition, too long, queue full).
int psx_lobby_request_list();
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_leave();
int psx_lobby_kick(int slot);
int psx_lobby_move_member(int from_slot, int to_slot);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_seat_move_self(int to_slot);
int psx_lobby_seat_swap_request(int target_slot);
int psx_lobby_seat_swap_respond(int accept);
void psx_lobby_seat_swap_clear();
int psx_lobby_send_chat(const char* text);
int psx_lobby_send_server_chat(const char* text);
int psx_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);
int psx_lobby_set_ready(int ready);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
// Accounts separated by ";" (pieces of 1 to 39 characters).
int psx_lobby_set_blocks(const char* list);
// The set_ready text; 0, or -1 when the buffer is missing or too small.
int psx_lobby_ready_message(int ready, char* buf, std::size_t size);
// The start text with the caps member when `caps` is valid; 0, or -1.
int psx_lobby_start_message(const PsxLobbyMatchCaps* caps, char* buf, std::size_t size);
// The session BIOS the room's offers settle on: 0 with the token ("openbios"
// or "scph1001") and CRC, 1 refused (reason in `why`), -1 bad arguments.
int psx_lobby_settle_session_bios(char* token, std::size_t token_size, uint32_t* crc, char* why,
                                  std::size_t why_size);

// Seats 0..7 and the four spectator places from the room's base.
int psx_lobby_seat_valid(int slot);
int psx_lobby_spectator_slot(int index);
int psx_lobby_spectator_slot_base();

void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer();
void psx_lobby_set_memcard_offer(const PsxLobbyMemcardOffer* offer);
const PsxLobbyMemcardOffer* psx_lobby_memcard_offer();
void psx_lobby_set_mod_offer(const PsxLobbyModOffer* offer);
const PsxLobbyModOffer* psx_lobby_mod_offer();
void psx_lobby_set_allow_spectators(int allow);
int psx_lobby_allow_spectators_pref();

// The lobby's string reader for callers: empties `out`, then 1 when a string
// value was read.
int psx_lobby_json_str(const char* text, const char* key, char* out, std::size_t size);

// Launch records: 0, or -1 with the reason in `err`.
int psx_lobby_replay_room(const char* record, char* err, std::size_t err_size);
int psx_lobby_ingest_record(const char* record, char* err, std::size_t err_size);
// 1 once a launch record was ingested.
int psx_lobby_handoff_active();

// Room state copied out: 1 and the whole record, or 0 for an index out of
// range or a null destination.
int psx_lobby_list_count();
int psx_lobby_list_get(int index, PsxLobbyListEntry* out);
int psx_lobby_online_count();
int psx_lobby_online_get(int index, PsxLobbyOnlinePlayer* out);
int psx_lobby_member_count();
int psx_lobby_member_get(int index, PsxLobbyMember* out);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
int psx_lobby_chat_count();
int psx_lobby_chat_get(int index, PsxLobbyChatMessage* out);
int psx_lobby_server_chat_count();
int psx_lobby_server_chat_get(int index, PsxLobbyChatMessage* out);
void psx_lobby_chat_clear();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
const char* psx_lobby_host_player_id();
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_allow_spectators();
int psx_lobby_max_spectators();
int psx_lobby_spectator_count();
int psx_lobby_local_is_spectator();
int psx_lobby_local_wire_slot();
const PsxLobbyJoinInfo* psx_lobby_join_info();
int psx_lobby_launch_pending();
void psx_lobby_clear_launch_pending();
int psx_lobby_need_mods_count();
int psx_lobby_need_mods_get(int index, PsxLobbyModPkg* out);
int psx_lobby_seat_swap_incoming(char* name, std::size_t name_size, int* slot);
int psx_lobby_seat_swap_outgoing();

// Mod transfer between players is not offered.
int psx_lobby_need_mods_can_transfer();
int psx_lobby_mod_xfer_start();
int psx_lobby_mod_xfer_progress();
void psx_lobby_mod_xfer_cancel();
int psx_lobby_mod_xfer_failed(char* buf, std::size_t size);

// One seat of a hub hand-over: the agent belongs to whoever took it.
struct PsxLobbyIceSeat {
    int32_t slot;
    char player_id[40];
    rnet_ice_agent* agent;
};

// Host relay and ICE preferences (stored as 0 or 1; both 1 at start).
void psx_lobby_set_relay_host_pref(int prefer);
int psx_lobby_relay_host_pref();
// The host relay's status; 1 when its mode is not off, 0 (or a null output).
int psx_lobby_host_relay_status(rnet_host_relay_report* out);
// Match launch: the host relay's router port mapping is released.
void psx_lobby_host_relay_release_port();
int psx_lobby_ice_available();
// The hub's status; 1 when its role is not off, 0 (or a null output).
int psx_lobby_host_ice_status(rnet_host_ice_report* out);
// The launch's ICE agents, handed to the match. Hub: the seat count with the
// seats copied (the agents now belong to the caller), or -1 (reason in
// psx_lobby_ice_launch_error). Guest: the agent, or null.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat* seats, int capacity);
rnet_ice_agent* psx_lobby_ice_take_guest_agent();
// Why the launch's ICE agents could not be taken.
const char* psx_lobby_ice_launch_error();
// Destroys every agent held for a launch and clears the hand-over.
void psx_lobby_ice_discard();
void psx_lobby_ice_destroy_agent(rnet_ice_agent* agent);

// Session signals. send: a "signal" to the whole room; 0, or -1 (not
// connected or in no room, or the write failed). poll: the oldest queued
// one (text cut to size - 1), 0 when none.
int psx_lobby_send_signal(int type, int flag, const char* text);
int psx_lobby_poll_signal(int* type, int* flag, char* buf, std::size_t size);
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int accept);

// TURN credentials: 0 when fresh ones are held (nothing sent) or the request
// was queued, -1 when not connected. The record is cleared first when its
// lifetime has run out.
int psx_lobby_request_turn_credentials();
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials();
// The measured round trip of a seat or spectator place; -1 unknown or own.
int psx_lobby_member_latency_ms(int slot);
// After a match: clears in match and closes the ICE round-trip probe and the
// member probe, so waiting-room probing starts again.
void psx_lobby_resume_waiting_room_rtt();

// Automatch.
struct PsxLobbyRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char game_version[64];
    int32_t max_slots;
};

struct PsxLobbyFoundMatch {
    char opponent_handle[64];
    char opponent_discord[64];
    char opponent_country[4];
    char ruleset_id[48];
    char ruleset_label[64];
    int32_t est_rtt_ms;
    int32_t accept_secs;
};

constexpr int kPsxLobbyMaxRulesets = 8;
enum PsxLobbyAutomatchState {
    kPsxAutomatchIdle = 0,
    kPsxAutomatchQueued = 1,
    kPsxAutomatchFound = 2,
    kPsxAutomatchAccepted = 3,
    kPsxAutomatchFailed = 4,
};

// Queues the rulesets request once per connection (sent with the next
// flush); 0, or -1 when not connected or no game name is set.
int psx_lobby_automatch_request_rulesets();
int psx_lobby_automatch_available();
int psx_lobby_automatch_ruleset_count();
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyRuleset* out);
// Queues for a match: the ruleset (null or empty: the first), whether mods
// are on, and exempted mods separated by ";" or line feeds. 0, or -1.
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions);
int psx_lobby_automatch_cancel();
int psx_lobby_automatch_accept(int accept);
int psx_lobby_automatch_state();
int psx_lobby_automatch_queued_secs();
int psx_lobby_automatch_pool();
const char* psx_lobby_automatch_error();
// 1 when the current room came from automatch.
int psx_lobby_automatch_room();
// The offered match with the whole seconds left to answer; 1, or 0 when none.
int psx_lobby_automatch_found_get(PsxLobbyFoundMatch* out);
// Fails automatch locally with `text` (null: "automatch failed").
void psx_lobby_automatch_refuse_local(const char* text);
// The measured round trip to the probe endpoint, -1 unknown.
int psx_lobby_automatch_rtt_ms();

// Tests: trust this PEM certificate for wss:// besides the system's (null
// forgets it); mark a launch record as ingested.
void psx_lobby_test_trust_cert_pem(const char* pem);
void psx_lobby_test_set_handoff_active(int active);
// Tests: marks the current room as one automatch formed (or not).
void psx_lobby_test_set_automatch_room(int room);
