// LAN room beacons: a host broadcasts its room and private LAN endpoint once
// a second ("RNETBC1" text datagrams to UDP port 48777), and a listener keeps
// the 32 rooms it heard most recently. Single-threaded: the lobby client's
// thread opens, pumps and closes every beacon.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kRnetLanBeaconPort = 48777;
inline constexpr int kRnetLanBeaconRooms = 32;
// A room counts while it was heard at most this long ago.
inline constexpr uint64_t kRnetLanBeaconFreshMs = 5000;

// One announced room, copied in and out whole.
struct rnet_lan_room {
    char room_id[40];
    char endpoint[64];  // a.b.c.d:port in a private range
    char game[64];
    char text_a[32];
    char text_b[64];
    int32_t has_password;
    int32_t players;
    int32_t max_players;
    int32_t started;
};

struct rnet_lan_beacon;

// A publisher: broadcast on, non-blocking, bound to any port. 0 or -1.
int rnet_lan_beacon_publish_open(rnet_lan_beacon** out, uint16_t port);
// A listener bound to the beacon port (0 = 48777). 0 or -1.
int rnet_lan_beacon_listen_open(rnet_lan_beacon** out, uint16_t port);
void rnet_lan_beacon_close(rnet_lan_beacon** beacon);
// Sets the published room (next broadcast due at once); -1 clears it.
int rnet_lan_beacon_publish_set_room(rnet_lan_beacon* beacon, const rnet_lan_room* room);
int rnet_lan_beacon_publish_set(rnet_lan_beacon* beacon, const char* room_id, const char* endpoint, const char* game);
// Broadcasts when due: 0 sent or not due, -1 failed.
int rnet_lan_beacon_publish_tick(rnet_lan_beacon* beacon);
// The ANNOUNCE text of a room: its length, or -1.
int rnet_lan_beacon_format_announce(const rnet_lan_room* room, char* buffer, size_t size);
// Reads every waiting datagram; the number accepted.
int rnet_lan_beacon_listen_pump(rnet_lan_beacon* beacon);
// One datagram into the table: 1 accepted, 0 rejected.
int rnet_lan_beacon_listen_inject(rnet_lan_beacon* beacon, const void* data, size_t length);
// The endpoint of the fresh room with that id: 1, or 0 (output emptied).
int rnet_lan_beacon_lookup(const rnet_lan_beacon* beacon, const char* room_id, char* endpoint, size_t size);
int rnet_lan_beacon_count(const rnet_lan_beacon* beacon);
// The n-th fresh room in table order: 1, or 0.
int rnet_lan_beacon_get(const rnet_lan_beacon* beacon, int n, rnet_lan_room* out);
// 1 when text is "a.b.c.d:port" in 10/8, 172.16/12 or 192.168/16 with a port 1..65535.
int rnet_lan_endpoint_looks_ok(const char* text);
