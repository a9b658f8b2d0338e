// The LAN lobby: a room record kept in a file in the data folder (or, for a
// guest joined over the network, in a mirror of the host's record), the text
// datagrams that host and guests exchange over UDP, the room engine that the
// launcher pumps, room discovery by broadcast and the plan that maps a room's
// seats onto session slots. Everything here runs on the launcher's thread
// (which is also start-up's); nothing is locked.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kAeLanSeats = 8;
constexpr int kAeLanDefaultPort = 7777;
constexpr int kAeLanBrowsePorts = 32;
constexpr int kAeLanMaxDiscovered = 16;
constexpr int kAeLanChatRing = 64;
constexpr const char* kAeLanFileName = "netplay_lan_lobby.txt";

// One LAN room. Seat i is occupied when names[i] is not empty; only seats
// below max_seats count.
struct AeLanLobbyState {
    std::string room_name;
    std::string game;
    std::string address;  // empty: no room
    std::string host_name;
    std::string guest_name;
    std::string password;
    int started = 0;
    int host_seat = 0;
    int max_seats = 2;
    uint32_t generation = 1;
    std::string names[kAeLanSeats];
    std::string ids[kAeLanSeats];
    std::string caps_json;
};

struct AeLanSlotBios {
    int32_t present = 0;
    int32_t prefers_open = 1;
    int32_t can_open = 1;
    int32_t can_retail = 0;
    uint32_t crc = 0;
};

struct AeLanSlotMemcard {
    int32_t present = 0;
    int32_t has_card = 0;
    int32_t shares = 0;
};

struct AeLanDiscoveredRoom {
    char address[64];
    char room_name[64];
    char game[64];
    int32_t players;
    int32_t max_seats;
    int32_t has_password;
    int32_t rtt_ms;  // -1: taken from the room file
    int32_t input_delay;
    int32_t prediction;
    int32_t rollback;
    uint32_t generation;
    uint32_t last_seen_ms;
};
static_assert(sizeof(AeLanDiscoveredRoom) == 228, "a discovered room is 228 bytes");

struct AeSlotPlan {
    int32_t local_slot;
    int32_t count;
    int32_t peer_mask;
    int32_t seats[9];
};

struct AeLanChatEntry {
    char player_id[48];
    char name[64];
    char text[256];
    int32_t announcement;
};

struct AeLanChatRing {
    AeLanChatEntry entries[kAeLanChatRing];
    int head;
    int count;
    uint32_t oldest_seq;
    uint32_t total;
};

struct AeLanSwapIncoming {
    int32_t pending;
    char asker_id[48];
    char asker_name[64];
    int32_t asker_seat;
};

// Engine state, one per process.
extern uint8_t g_lan_is_host;
extern uint8_t g_lan_is_guest;
extern uint8_t g_lan_guest_remote;
extern int g_lan_sock;
extern sockaddr_in g_lan_peer_addr[kAeLanSeats];
extern uint8_t g_lan_peer_active[kAeLanSeats];
extern std::string g_lan_room_endpoint;
extern AeLanLobbyState g_lan_mirror;
extern int g_lan_local_seat;
extern AeLanSlotBios g_lan_seat_bios[kAeLanSeats];
extern AeLanSlotMemcard g_lan_seat_memcard[kAeLanSeats];
extern AeLanSlotMemcard g_lan_local_memcard;
extern AeLanSwapIncoming g_lan_swap_incoming;
extern int g_lan_swap_outgoing;  // 0 none, 1 pending, 2 accepted, -1 declined
extern uint32_t g_lan_last_beacon_ms;
extern uint32_t g_lan_last_join_ms;
extern uint32_t g_lan_caps_generation;
extern int g_lan_match_guest_memcard;
extern int g_lan_host_guest_memcard;
// The launcher's netplay settings; START overwrites the first three on a guest.
extern int g_np_input_delay;
extern int g_np_input_prediction;
extern int g_np_rollback;
extern int g_np_guest_memcard;
extern AeLanChatRing g_lnch_lan_chat;
extern AeLanDiscoveredRoom g_lnch_lan_discovered[kAeLanMaxDiscovered];
extern int g_lnch_lan_discovered_count;
extern uint8_t g_lan_promote_pending;
extern uint8_t g_lan_listing_own_room;

// The launcher's adapter (a higher level) changes the engine state through
// these.
// The room: hosting one at `endpoint`, or joined over the network as a guest
// at `seat` of the room `mirror` shows; forgetting drops the guest's side
// (mirror, endpoint, seat -1) without a word to the host.
void ae_np_lan_host_enter(const std::string& endpoint);
void ae_np_lan_host_leave();
void ae_np_lan_guest_enter(const AeLanLobbyState& mirror, const std::string& endpoint, int seat, uint32_t now_ms);
void ae_np_lan_guest_forget();
void ae_np_lan_local_seat_set(int seat);
void ae_np_lan_guest_remote_set(int on);
void ae_np_lan_last_join_ms_set(uint32_t ms);
void ae_np_lan_peer_set(int seat, uint8_t active, const sockaddr_in& addr);
void ae_np_lan_peers_clear();
// The seats' offers: a seat's card, both offers of a seat dropped, this
// player's card and whether the match gives the guest a card.
void ae_np_lan_seat_memcard_set(int seat, const AeLanSlotMemcard& card);
void ae_np_lan_seat_offers_clear(int seat);
void ae_np_lan_local_memcard_set(const AeLanSlotMemcard& card);
void ae_np_lan_match_guest_memcard_set(int on);
// Seat swaps: this player's own request, and the answer to another's.
enum AeLanSwapOutgoing { kAeLanSwapDeclined = -1, kAeLanSwapNone = 0, kAeLanSwapPending = 1, kAeLanSwapAccepted = 2 };
void ae_np_lan_swap_outgoing_set(AeLanSwapOutgoing state);
void ae_np_lan_swap_incoming_clear();
// Browsing: the host lists its own room; a player without a room promotes
// a found one.
void ae_np_lan_listing_own_room_set(int on);
void ae_np_lan_promote_pending_set(int on);
// The launcher's netplay settings, and their defaults back.
enum AeNpSetting { kAeNpInputDelay, kAeNpInputPrediction, kAeNpRollback, kAeNpGuestMemcard };
void ae_np_setting_set(AeNpSetting setting, int value);
void ae_np_settings_reset();

// What the LAN lobby needs of the launcher's adapter, which sits above it:
// the session BIOS setter. app installs it; the default keeps nothing.
struct AeLanServices {
    void (*set_session_bios)(const char* token, uint32_t crc);
};
// Null restores the default.
void ae_np_lan_services_set(const AeLanServices* services);

// Start-up's part: the data folder (where the room file lives, so that two
// players on one machine keep two rooms; empty: the working folder) and the
// game identity string for LAN matching.
void ae_np_lan_set_start_identity(const char* data_folder, const char* game_identity);

// Room record and its file.
bool ae_np_read_lan_state(AeLanLobbyState* out);
bool ae_np_write_lan_state(const AeLanLobbyState& state);
bool ae_np_read_lan_file_state(AeLanLobbyState* out);
std::string ae_np_lan_file();
void ae_np_lan_sync_legacy_names(AeLanLobbyState& state);
std::string ae_np_lan_game_name();
bool ae_np_lan_list_visible();
void ae_np_lan_atexit_cleanup();
// Registers ae_np_lan_atexit_cleanup once; the room creation calls it.
void ae_np_lan_register_atexit();
// The game version the LAN join checks compare (the lobby client's).
const char* ae_np_lan_game_version();

// Datagrams.
int ae_np_lan_format_beacon(char* buf, const AeLanLobbyState& state);
// An UPDATE text of `version` 3, 4 or 5 into `buf`; its length, 0 when it
// does not format.
int ae_np_lan_format_update(int version, const AeLanLobbyState& state, char* buf, std::size_t size);
int ae_np_lan_parse_vexa5_update(const char* body, AeLanLobbyState* state);
int ae_np_lan_parse_vexa4_update(const char* body, AeLanLobbyState* state);
int ae_np_lan_parse_vexa3_update(const char* body, AeLanLobbyState* state);
int ae_np_lan_parse_vexa2_update(const char* body, AeLanLobbyState* state);
// The START text (VEXA6 with caps text, else VEXA1); its length, 0 when it
// does not fit.
int ae_np_lan_format_start(char* buf, std::size_t size, uint32_t generation, int delay, int prediction, int rollback,
                           const char* bios_token, int guest_memcard, uint32_t bios_crc, const char* caps_json);
int ae_np_parse_lan_bios_tail(const char* tail, int* prefers_open, int* can_open, int* can_retail);
uint32_t ae_np_parse_lan_bios_crc_tail(const char* tail);
void ae_np_parse_lan_memcard_tail(const char* tail, AeLanSlotMemcard* out);
void ae_np_append_lan_bios_join(char* buf, std::size_t size, int* length);
// Text for a field: CR and LF become spaces, so a name cannot shift the
// fields after it.
std::string ae_np_lan_field_text(const char* text);

// Sockets and sending.
bool ae_np_lan_udp_ensure(bool bind_port, int port);
void ae_np_lan_udp_close();
void ae_np_lan_udp_sendto(const sockaddr_in& to, const char* text);
void ae_np_lan_broadcast_msg(int sock, int port, const char* text);
bool ae_np_lan_send_to_host(const char* text);
void ae_np_lan_send_memcard_offer_to_host();
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& state);
void ae_np_lan_send_chat_to_peers(const char* id, const char* name, const char* text);

// The room engine.
void ae_np_lan_udp_pump();
int ae_np_lan_seat_guest(AeLanLobbyState& state, const char* id, const char* name);
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& state, const char* name, int exclude_seat);
int ae_np_lan_find_slot_by_id(const AeLanLobbyState& state, const char* id);
int ae_np_lan_find_guest_slot_by_name(const AeLanLobbyState& state, const char* name);
bool ae_np_lan_swap_seats(int a, int b);
int ae_np_lan_host_seat_answer(const char* answer_id, const char* asker_id, int accept);
// The host's own request for seat `target`: a move to a free seat at once,
// else a swap request to the guest seated there. 1 when something was done.
int ae_np_lan_host_request_seat(int target);
bool ae_np_lan_join_identity_ok(const char* tail, const sockaddr_in& from);
void ae_np_lan_chat_push(const char* id, const char* name, const char* text, int announcement);
void ae_np_lan_chat_announce(const char* name, const char* message);
// The host's own chat line: into its ring under its seat and to every peer.
void ae_np_lan_host_chat(const char* text);
void ae_np_lan_sync_local_slot_bios();
void ae_np_lan_sync_local_slot_memcard();
const char* ae_np_lan_local_player_id();
// The display name sent in JOIN ("Player" when empty).
const char* ae_np_lan_display_name();
// Every seat's offers back to defaults.
void ae_np_lan_reset_seat_offers();
// A remote guest leaves on its own: LEAVE to the host, then flags cleared,
// mirror reset and socket closed.
void ae_np_lan_guest_leave();

// Discovery, the room list and the seat plan.
void ae_np_lan_browse_start(int window_ms);
void ae_np_lan_browse_pump();
void ae_np_lan_file_promote_without_rtt();
// The discovered-room list: a room replaces its own entry by address; with the
// list full it takes the stalest one's place. Expiry drops rooms unheard 8 s.
void ae_np_lan_discovered_enter(const AeLanDiscoveredRoom& room);
void ae_np_lan_discovered_expire(uint32_t now_ms);
void ae_np_plan_session_slots(const int* seats, int count, int host_seat, int local_seat, int local_is_host,
                              AeSlotPlan* out);
// Tests: where broadcasts go (host byte order) and which ports BROWSE tries;
// 0 restores 255.255.255.255 and 7777..7808. Back to an idle engine with an
// empty chat ring and room list, and a fresh player id.
void ae_np_lan_test_set_broadcast(uint32_t addr, int first_port, int port_count);
void ae_np_lan_test_reset();
// Tests: whether the player id reader may use /dev/urandom.
void ae_np_lan_test_set_urandom(bool allowed);
