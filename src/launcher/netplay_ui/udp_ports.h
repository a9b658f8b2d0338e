// UDP port checks and "host:port" endpoint texts for the netplay dialogs,
// used before an address is handed to the lobby client. Hosts listen on 7777
// and guests bind from 7778 upward, so both can run on one machine. No state.
#pragma once
#include <cstddef>

constexpr int kNetplayHostPort = 7777;
constexpr int kNetplayGuestPort = 7778;

extern "C" {
// 1 when a UDP socket binds to the port on every IPv4 interface; 0 when it
// is taken or invalid (valid ports are 1..65535).
int launcher_udp_port_available(int port);
// The first free port from `start` (7777 when invalid), trying `count` ports
// (32 when not above 0) and never past 65535; -1 when none is free.
int launcher_udp_find_free_port(int start, int count);
// "0.0.0.0:%d" for the first free port from 7778 (32 tried): 0, or -1 when
// none is free or the buffer (at least 16 bytes) cannot hold it.
int launcher_udp_prepare_guest_bind(char* out, size_t size);
// The port after the last ":", 7777 when missing or outside 1..65535.
int launcher_endpoint_port(const char* endpoint);
// Rewrites the endpoint in place as "host:port" (host cut to 63 characters,
// "0.0.0.0" when empty): 0, or -1 for a bad argument or a result too long.
int launcher_endpoint_set_port(char* endpoint, size_t size, int port);
}
