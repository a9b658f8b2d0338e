// What the adapter's files share: its state, the mode rule and the callbacks
// the room file and the table file hand each other. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_c_api.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"

struct AeNpAdapter {
    int title_players = 2;
    int seat_limit = 2;
    int list_scope = 0;  // 0 online and LAN, 1 LAN only, 2 online only
    int relay_host = 1;
    int relay_via_ice = 1;
    int force_input_relay = 0;
    int force_turn = 0;
    int multitap_analog = 1;
    int multitap_forced_off = 0;
    std::string saved_url;
    std::string settings_path;
    std::string program_folder;
    std::string game_name;
    // Room chat: whether the last query was in a room, and the window over
    // the LAN ring.
    uint8_t chat_scope = 0;
    int chat_start = 0;
    int chat_count = 0;
    uint32_t chat_first_seq = 1;
    // The record of a LAN match; its first field is the pending flag.
    DidezoLauncherCNetplayLaunch lan_launch{};
    // The offers last announced as ready.
    bool announced_bios = false;
    PsxLobbyBiosOffer last_bios{};
    bool announced_card = false;
    PsxLobbyMemcardOffer last_card{};
    bool announced_mods = false;
    PsxLobbyModOffer last_mods{};
    uint64_t announce_ms = 0;
    bool announced_ever = false;
    int last_account_state = -1;
};
AeNpAdapter& ae_np_state();

// Milliseconds of the host clock.
uint64_t ae_np_now_ms();
// A LAN mode: hosting or sitting in a LAN room.
inline bool ae_np_lan_mode() { return g_lan_is_host || g_lan_is_guest; }
// Copies at most size - 1 bytes and terminates (nothing for size 0).
void ae_np_copy(char* dst, std::size_t size, const char* text);
// Chat text cleaning: CR and LF become spaces, other control bytes go, at
// most 255 bytes kept; false when nothing is left.
bool ae_np_clean_chat(const char* text, char out[256]);
// The mod provider the adapter works on (the wrapped one when it offers the
// feature entries), or null.
const DidezoLauncherCModProvider* ae_np_provider();

// The room callbacks (slots of the table).
void ae_np_request_list(void*);
int32_t ae_np_list_count(void*);
int32_t ae_np_list_get(void*, int32_t index, DidezoLauncherCNetplayLobby* out);
int32_t ae_np_local_ip(void*, char* out, size_t size);
int32_t ae_np_external_ip(void*, char* out, size_t size);
int32_t ae_np_create(void*, const char* name, char* endpoint, const char* password,
                     const DidezoLauncherCSettings* settings, int32_t lan, int32_t ignored);
int32_t ae_np_join(void*, const char* room_id, const char* password, char* bind);
int32_t ae_np_leave(void*);
int32_t ae_np_in_lobby(void*);
int32_t ae_np_member_count(void*);
int32_t ae_np_member_get(void*, int32_t index, DidezoLauncherCNetplayMember* out);
int32_t ae_np_move_member(void*, int32_t from, int32_t to);
int32_t ae_np_local_address_get(void*, int32_t index, DidezoLauncherCNetplayLocalAddress* out);
int32_t ae_np_kick_member(void*, int32_t seat);
int32_t ae_np_seat_move_self(void*, int32_t seat);
int32_t ae_np_seat_swap_request(void*, int32_t seat);
int32_t ae_np_seat_swap_incoming(void*, char* name, size_t size, int32_t* seat);
int32_t ae_np_seat_swap_respond(void*, int32_t accept);
int32_t ae_np_seat_swap_outgoing(void*);
void ae_np_seat_swap_clear(void*);
int32_t ae_np_chat_send(void*, const char* text);
int32_t ae_np_chat_count(void*);
int32_t ae_np_chat_get(void*, int32_t index, DidezoLauncherCNetplayChatMessage* out);
int32_t ae_np_relay_status(void*, char* out, size_t size);
// The launch callbacks: the host's start request (0, or -1 refused), whether
// a launch is pending (a LAN peer prepares its record the first time it sees
// the room started), dropping it, and filling the launch record (1, or 0).
int32_t ae_np_request_start(void*, const DidezoLauncherCSettings* settings);
int32_t ae_np_launch_pending(void*);
void ae_np_clear_launch_pending(void*);
int32_t ae_np_fill_launch(void*, DidezoLauncherCNetplayLaunch* out);
// Stores a start's settled BIOS ("" stands for "openbios") as the session
// token and prints the settled line with the path word ("lobby" or "LAN").
void ae_np_store_settled_bios(const char* path_word, const char* token, uint32_t crc);
// The room's name for the lobby text; "" outside a room.
std::string ae_np_current_room_name();
