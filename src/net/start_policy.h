// The rules every netplay path shares before and around a match: which BIOS
// the peers boot, the texts for refused or failed starts and for the reasons
// a match ends, which controllers may take a seat, the boot-mode agreement,
// the identity checks of a LAN join, the transport decision and the mapping
// of ICE hub connections onto session slots. Plain functions without state;
// called on the main thread (which is also the launcher's and the
// emulation's).
#pragma once
#include <cstddef>
#include <cstdint>

// One seated player's BIOS situation; every field is 0 or 1 but the CRC.
struct NetplayBiosSettleItem {
    int32_t present;
    int32_t can_openbios;
    int32_t has_retail;
    int32_t prefer_openbios;
    uint32_t retail_crc;  // 0: none
    int32_t is_host;
};

constexpr uint32_t kNetplayBiosOpen = 0;
constexpr uint32_t kNetplayBiosRetail = 1;
constexpr uint32_t kNetplayBiosRefused = 2;

// The session BIOS of a match: the kind in the low 32 bits, the retail CRC
// (kind 1) in the high 32. `detail` (may be null) gets the first offending
// item's index in its low 32 bits and the second's in its high 32, each
// 0xFFFFFFFF when there is none.
uint64_t netplay_bios_settle(const NetplayBiosSettleItem* items, int count, uint64_t* detail);
// "openbios" (kind 0), "scph1001" (kind 1), "" otherwise.
const char* netplay_bios_token(uint32_t kind);
// Eight lower-case hex digits, or "" for CRC 0; the length written.
size_t netplay_bios_format_crc(uint32_t crc, char* buf, size_t size);
// Exactly eight hex digits between optional blanks; 0 for anything else.
uint32_t netplay_bios_parse_crc(const char* text);
// The model name of a known retail image, else "BIOS %08x".
void netplay_bios_describe_crc(uint32_t crc, char* buf, size_t size);
// Why a settle refused (kind 2); "" for any other result.
void netplay_bios_describe_refusal(uint64_t result, uint64_t detail, const NetplayBiosSettleItem* items, int count,
                                   char* buf, size_t size);

// The user's text for a match that ended early, or null for an unknown code.
const char* netplay_exit_reason_text(const char* code);

// What went wrong when a session's link would not open.
constexpr int kNetplayFailOther = 0;
constexpr int kNetplayFailBind = 1;
constexpr int kNetplayFailBindText = 2;
constexpr int kNetplayFailSocket = 3;
constexpr int kNetplayFailPeerText = 4;

// The text shown for a failed session start (status from the session's
// start); the length written.
int netplay_start_failure_text(int status, int netplay_available, const char* bind, const char* peer, int failure_kind,
                               int sys_errno, const char* sys_text, char* buf, size_t size);
// The same text with the bind and peer addresses masked, for reports.
int netplay_start_failure_report_text(int status, int netplay_available, const char* bind, const char* peer,
                                      int failure_kind, int sys_errno, const char* sys_text, char* buf, size_t size);
// 1 address in use, 2 access denied, 3 address not available, 0 other; the
// numbers of macOS, Linux and Windows.
int bind_error_kind(int sys_errno);

// 1 with the reason in `buf` when a controller of `device_kind` (0 pad or
// keyboard, 1 mouse, 2 neGcon, 3 GunCon, other: not a pad) on `port` (from 1)
// may not take a netplay seat; 0 when it may.
int netplay_seat_refusal(int device_kind, int port, char* buf, size_t size);

// Boot flags in start-up's order, the BIOS HLE flag first.
constexpr int kNetplayBootFlags = 3;
// Gives the run the title's boot flags (each 0 or 1); 1 when they differed.
int netplay_boot_mode_settle(const int32_t title[kNetplayBootFlags], int32_t run[kNetplayBootFlags]);
// 1 once a mismatch seen since `since_ms` (0: none) has held for `hold_ms`.
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);

// The build version and game name of a LAN JOIN's BIOS tail; "" when absent.
void netplay_lan_join_version(const char* tail, char* buf, size_t size);
void netplay_lan_join_game(const char* tail, char* buf, size_t size);
// 1 when the versions agree (trimmed; empty counts as "dev").
int netplay_lan_version_ok(const char* mine, const char* theirs);
// 1 when the game names agree (trimmed; never for an empty own name).
int netplay_lan_game_ok(const char* mine, const char* theirs);

constexpr int kTransportRefused = -1;
constexpr int kTransportUdp = 0;
constexpr int kTransportIcePeer = 1;
constexpr int kTransportIceHub = 2;
// Transport mode 0 automatic, 1 ICE, 2 LAN; one of the kTransport* values.
int psx_transport_decide(int mode, int ice_hub_wanted, int host_relay, int force_input_relay, int in_lobby_room,
                         int peer_given, int ice_available);

// The plan's seat table covers session slots 0 to 8.
constexpr int kNetplaySeatTableSlots = 9;
const char* psx_ice_hub_map_error_text(int code);
// Maps each of the host's ICE connections (by its player's lobby seat) to a
// session slot 1 .. slot_count-1; 0, or -1 with the reason in `error_code`.
int psx_ice_hub_map_seats(const int32_t* slot_seat_table, int by_table, int slot_count, int host_spectates,
                          const int32_t* connection_seats, int connection_count, int32_t* map_out, int* error_code);
