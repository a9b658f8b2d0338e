// What the LAN lobby's files share: a line cursor over datagram text, number
// reading, room addresses, the millisecond clock and the trace switch.
// Internal to net/lobby; launcher thread only.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/lobby/lan_lobby.h"

constexpr std::size_t kLanRoomRecvMax = 8447;
constexpr std::size_t kLanBrowseRecvMax = 1023;
constexpr std::size_t kLanBeaconMax = 768;

// Walks text line by line. A line is the bytes up to "\n" (which is taken
// too) or up to the end; `nl` tells which.
struct LanLines {
    const char* p;
    const char* end;
    explicit LanLines(std::string_view text) : p(text.data()), end(text.data() + text.size()) {}
    // False when no byte is left.
    bool take(std::string_view* line, bool* nl);
    // The next line only when it ends in "\n".
    bool take_full(std::string_view* line);
    std::string_view rest() const { return std::string_view(p, std::size_t(end - p)); }
};

// Decimal text as a number: leading blanks and a sign allowed, trailing bytes
// ignored, 0 when nothing parses; clamped to the int range.
int lan_num(std::string_view text);
uint32_t lan_unum(std::string_view text);
// True when `text` starts with `prefix`.
bool lan_starts(std::string_view text, std::string_view prefix);

// The port after the last ":" of a room address; 7777 when absent or outside
// 1..65535.
int lan_address_port(const std::string& address);
// The IPv4 socket address of a room address; false when the host part is
// empty, 64 bytes or longer, or not a dotted address.
bool lan_parse_address(const std::string& address, sockaddr_in* out);
bool lan_same_addr(const sockaddr_in& a, const sockaddr_in& b);

// Host clock in milliseconds (wraps at 2^32).
uint32_t lan_now_ms();
// PSX_NET_LOBBY_TRACE is set.
bool lan_trace_on();
// "LAN trace: <what> <first line> <dir> %08x:%u".
void lan_trace_datagram(const char* what, const char* dir, const char* text, std::size_t len, const sockaddr_in& addr);

// Where broadcasts go (network byte order) and the BROWSE ports.
uint32_t lan_broadcast_addr();
int lan_browse_first_port();
int lan_browse_port_count();

// Occupied seats below max_seats.
int lan_occupied_seats(const AeLanLobbyState& state);
// A stored seat count as a BEACON shows it (below 3: 2).
int lan_beacon_max_seats(int max_seats);
// The launcher's settings within their BEACON ranges.
int lan_clamp(int v, int lo, int hi);

// Guest bookkeeping shared by the engine and its guest handler.
void lan_guest_drop(bool reset_mirror);
void lan_handle_guest_datagram(char* text, std::size_t len, const sockaddr_in& from);
void lan_handle_host_datagram(const char* text, std::size_t len, const sockaddr_in& from);
// Copies at most size - 1 bytes of `text` and terminates.
void lan_copy(char* dst, std::size_t size, std::string_view text);
// The seat's BIOS offer from its three flags and the CRC: can-open is forced
// on when neither BIOS can be used.
AeLanSlotBios lan_bios_offer(int prefers_open, int can_open, int can_retail, uint32_t crc);
// The session BIOS setter installed by app.
void lan_set_session_bios(const char* token, uint32_t crc);
// Discovery back to no window and an empty room list.
void ae_np_lan_discovery_test_reset();
// The host forgets the swap requests it passed on.
void lan_host_forget_asks();
// Writes the local BIOS offer into `seat` (nothing outside 0..7).
void lan_sync_local_bios_into(int seat);
