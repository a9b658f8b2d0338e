// The lobby client's record and the operations its files share (connection,
// requests, server messages, network paths); internal to net/lobby. Owned by
// the thread that calls psx_lobby_*.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/lobby/lobby_client.h"
#include "net/transport/rnet_host_ice.h"

constexpr int kLobbyDefaultPort = 8765;
constexpr std::size_t kLobbyReplyCap = 4096;
// The frame buffer holds 17823 bytes; a text payload of up to 17806 is handed
// on, so a request or message fits a 16-bit-length frame with room to spare.
constexpr std::size_t kLobbyFrameCap = 17824;
constexpr std::size_t kLobbyMaxText = 17806;
constexpr int kLobbyQueueSlots = 8;
constexpr int kLobbySignalSlots = 32;
constexpr std::size_t kLobbySignalText = 2048;
// Seats 0..7, then the four spectator places.
constexpr int kLobbyRttSlots = 12;

struct LobbySignal {
    int32_t type;
    int32_t flag;
    char text[kLobbySignalText];
};

struct PsxLobbyClient {
    int32_t sock;
    int32_t connected;
    int32_t upgraded;
    char player_id[40];
    char display_name[64];
    char url_host[128];
    int32_t url_port;
    char server_addr[64];
    char url_path[128];
    int32_t url_tls;  // wss://
    char reply[kLobbyReplyCap];
    uint64_t reply_len;
    unsigned char frames[kLobbyFrameCap];
    uint64_t frames_len;
    PsxLobbyListEntry lobbies[kPsxLobbyMaxRooms];
    int32_t lobby_count;
    PsxLobbyOnlinePlayer online[kPsxLobbyMaxOnline];
    int32_t online_count;
    int32_t in_lobby;
    int32_t is_host;
    char host_player_id[40];
    char bind_endpoint[64];
    char game_name[64];
    char game_version[64];
    char disc_fp[65];
    PsxLobbyJoinInfo join;
    PsxLobbyMember members[kPsxLobbyMaxMembers];
    int32_t member_count;
    int32_t local_ready;
    int32_t all_ready;
    int32_t launch_pending;
    PsxLobbyModOffer mod_offer;
    PsxLobbyModPkg need_mods[kPsxLobbyMaxMods];
    int32_t need_mods_count;
    int32_t need_mods_can_transfer;
    PsxLobbyBiosOffer bios_offer;
    PsxLobbyMemcardOffer memcard_offer;
    int32_t swap_incoming;
    char swap_asker_id[40];
    char swap_asker_name[64];
    int32_t swap_asker_slot;
    int32_t swap_outgoing;  // 0 none, 1 asked, 2 accepted, -1 refused
    PsxLobbyChatMessage chat[kPsxLobbyChatRing];
    int32_t chat_start, chat_count, chat_seq;
    PsxLobbyChatMessage schat[kPsxLobbyChatRing];
    int32_t schat_start, schat_count, schat_seq;
    char send_queue[kLobbyQueueSlots][kLobbyMaxText + 1];
    int32_t send_count;
    LobbySignal signals[kLobbySignalSlots];
    int32_t sig_head, sig_tail, sig_count;
    int32_t sig_accept;
    int32_t in_match;
    PsxLobbyTurnCredentials turn;
    int32_t turn_requested;
    int32_t member_rtt[kLobbyRttSlots];
    uint64_t next_member_ping_ms;
};

extern PsxLobbyClient g_lc;
extern int g_allow_spectators_pref;
extern unsigned char g_handoff_active;
extern unsigned char g_list_refresh_requested;

// Connection (lobby_client.cpp).
// Parses a lobby URL into the record's host, port, path and scheme; 0, or -1.
int parse_ws_url(const char* url);
// Appends one message; 0, or -1 when it is too long or the queue is full.
int queue_send(const char* text);
// Frames queued messages when upgraded and writes what the socket takes.
void flush_pending();
// Parses and dispatches the complete frames in the frame buffer.
void drain_ws_pending();
void lobby_client_reset_keep_identity();
// The session token may travel: the connection runs over TLS or to a
// loopback host.
int lobby_link_private();

// Requests (lobby_requests.cpp).
int queue_hello();
int queue_list_request();
// Clears the room after leave or its end, keeping join information and chat.
void lobby_clear_room_state();

// Server messages (lobby_messages.cpp).
void handle_server_json(const char* text);

// Network paths (lobby_paths.cpp).
bool endpoint_port_is_zero(const char* endpoint);
bool using_server_input_relay();
void fill_peer_bind_from_join();
// Rewrites a launch's loopback or private relay endpoint to the lobby
// server's address; true when `endpoint` changed.
bool rewrite_relay_endpoint_to_lobby_host(char* endpoint, std::size_t size);
void enqueue_signal(int type, int flag, const char* text);
// The member slot of a player id, or -1; `spectator` gets its flag.
int member_slot_for_player(const char* player_id, int* spectator);
// Index into the member round trips for a member slot, or -1.
int member_rtt_index(int slot);
void lobby_rtt_reset();

// Dotted IPv4 text into four octets; exactly four numbers up to 255.
bool lobby_parse_ipv4(const char* text, unsigned o[4]);
// 10/8, 172.16/12, 192.168/16.
bool lobby_private_ipv4(const char* addr);
// "127." prefix, "::1" or "localhost".
bool lobby_loopback(const char* addr);
// "a.b.c.d:port" with a port of 1..65535 whose address is none of 0/8,
// 127/8, 224/3, 10/8, 169.254/16, 172.16/12, 192.168/16.
bool endpoint_is_public_ipv4(const char* endpoint);

// Writes one text message at once as a frame when upgraded: 0 written, -1
// the write failed, 1 not upgraded (nothing written).
int lobby_send_now(const char* text);

// The waiting room (lobby_waiting_room.cpp): the pump's steps, in the
// order psx_lobby_pump calls them, and what the room messages call.
void lobby_host_relay_pump();
void lobby_host_ice_pump();
void lobby_waiting_room_pump();
// Connect: the ICE round-trip probe, both round-trip probes with the list
// tables, both beacons and the advertisement state.
void lobby_waiting_room_close();
// Disconnect: the above, the hub destroyed and automatch reset.
void lobby_paths_disconnect();
void lobby_host_relay_leave();
// Every transport object released: relay, hub, probes, beacons, hand-over.
void lobby_paths_release_all();
// The member probe and the ICE round-trip probe.
void lobby_probes_close();
// "created": the advertisement waits for its first pump after 500 ms.
void lobby_advertise_begin();
void lobby_advertise_clear();
void lobby_lan_beacon_publish_update();
void lobby_lan_beacon_withdraw();
void lobby_list_rtt_start(int reset_all);
int lobby_list_probe_active();
int lobby_host_ice_push_signal(const char* from_player_id, int slot, int type, int flag, const char* text);
void lobby_handle_turn_credentials(const char* text);
// The hub, or null while none exists.
rnet_host_ice* lobby_host_ice_hub();
// A public endpoint for the bind port by STUN (up to four tries); 0 with
// `out` filled, else the last error or -1.
int lobby_host_stun_public(char* out, std::size_t size);

// The ICE hand-over of a launch (lobby_ice_handover.cpp).
void ice_launch_discard();
// 0 with the hand-over ready, or -1 with the error text set.
int ice_launch_capture();
// Discards a hand-over left untaken for more than 60000 ms.
void ice_launch_expire(uint64_t now_ms);
// A "signal" to one player; 0 sent or queued, -1 refused.
int host_ice_send_signal(const char* player_id, int type, int flag, const char* text, void* user);

// Automatch (lobby_automatch.cpp).
// The probe reply or time-out: the pump's first step.
void lobby_automatch_pump();
// State idle; ticket, match, queued seconds, pool, reported, in flight and
// the answer deadline cleared.
void automatch_reset();
// "welcome" and disconnect: the above, and the rulesets, round trip, probe
// and the automatch room.
void automatch_reset_connection();
// The room ended: the state reset and the automatch room cleared.
void automatch_room_ended();
// A room was joined: an automatch room when automatch had found or accepted
// one; the state and found match are reset.
void automatch_on_joined();
// 1 when an automatch op was handled.
int automatch_handle_op(const char* op, const char* text);
// 1 when an automatch error code was handled.
int automatch_claim_error(const char* code, const char* text);
