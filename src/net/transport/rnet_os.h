// The netplay library's only door to the operating system: IPv4 UDP sockets,
// clocks, sleep and random bytes, "host:port" texts, this machine's ranked
// IPv4 addresses and free UDP ports. Nothing here keeps state; any thread may
// call it on the handles and buffers it owns.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// One IPv4 UDP endpoint in socket-address form (port and address in network
// byte order, every other byte zero), handed to the socket calls unchanged.
using rnet_endpoint = sockaddr_in;

// Sockets: handles are descriptors, valid when 0 or greater; results are the
// system call's unless said otherwise.
int rnet_os_startup();
int rnet_os_socket_valid(int handle);
int rnet_os_socket_create_dgram();
// Closes a valid handle and stores -1 in it; null returns 0.
int rnet_os_socket_destroy(int* handle);
int rnet_os_setsockopt_reuseaddr(int handle, int value);
// Lets a socket about to bind a fixed port share it (a restarted host gets
// its port back). An ephemeral bind (port 0) is left alone: with the option
// the system may hand out a port another such socket holds, and one of the
// two then takes the other's datagrams. 0, or the system call's result.
int rnet_os_reuse_fixed_port(int handle, const rnet_endpoint* local);
int rnet_os_setsockopt_broadcast(int handle, int flag);
int rnet_os_setsockopt_recvbuf(int handle, int bytes);
int rnet_os_bind(int handle, const rnet_endpoint* endpoint);
int rnet_os_set_nonblocking(int handle);
// One datagram (cut to the capacity) and its source; *would_block is 1 when
// the failure only means that nothing is waiting.
int rnet_os_recvfrom(int handle, void* buffer, size_t capacity, rnet_endpoint* from, int* would_block);
int rnet_os_sendto(int handle, const void* data, size_t length, const rnet_endpoint* to);
// One datagram of a batch: its bytes, length and far endpoint. Sending reads
// all three; receiving fills length (cut to the capacity given in it) and
// the endpoint.
struct rnet_os_datagram {
    void* data;
    size_t length;
    rnet_endpoint endpoint;
};
constexpr int kRnetOsBatchMax = 64;
// Up to kRnetOsBatchMax datagrams in one system call. The number handled (a
// prefix of the batch, at least 1), -1 when the first failed (*would_block
// as for recvfrom), or -2 when this system lacks the call.
// With segment set, a run of datagrams to one endpoint whose lengths are
// equal (the last may be shorter) goes down the stack as one buffer that
// the kernel or the network card cuts back into those same datagrams; -3
// when the system refused that for the first run.
int rnet_os_sendmany(int handle, rnet_os_datagram* batch, int count, int segment);
int rnet_os_recvmany(int handle, rnet_os_datagram* batch, int count, int* would_block);
// 1 readable (or an error or hang-up is pending), 0 timed out, -1 failed.
int rnet_os_poll_recv(int handle, int timeout_ms);
int rnet_os_last_error();

// Clocks: 0 when unreadable. The monotonic clock is the host clock, so tests
// can set it.
uint64_t rnet_os_wall_ms();
uint64_t rnet_os_monotonic_ms();
void rnet_os_sleep_micros(uint64_t micros);
// Exactly count bytes from /dev/urandom; 0 or -1.
int rnet_os_random_bytes(void* buffer, size_t count);

// Splits "host:port" at the last colon; an empty host reads "0.0.0.0". The
// port must be all digits and below 65536. 0 or -1.
int rnet_os_parse_hostport(const char* text, char* host, size_t host_capacity, uint16_t* port);
// Null, empty and "0.0.0.0" give the any-address; a dotted quad is taken as
// is, any other name is resolved. 0 or -1.
int rnet_os_resolve_sockaddr(const char* host, uint16_t port, rnet_endpoint* out);

// One of this machine's IPv4 addresses, as the ranking reports it.
struct rnet_ipv4_candidate {
    char address[16];  // "%u.%u.%u.%u"
    char name[128];    // the interface's name
};

// One interface address before ranking.
struct rnet_ipv4_raw {
    uint32_t address;  // host byte order
    char name[128];
};

// This machine's IPv4 addresses, best first (the first is taken as this
// machine's address). Returns the number of distinct addresses, which may
// exceed the output's length, or -1.
int rnet_ipv4_enumerate(rnet_ipv4_candidate* out, size_t out_length);
// The ranking of rnet_ipv4_enumerate over a given list; default_route is the
// default route's local address in host order, 0 for none.
int rnet_ipv4_normalize_candidates(const rnet_ipv4_raw* raw, size_t length, uint32_t default_route,
                                   rnet_ipv4_candidate* out, size_t out_length);

// 1 when a fresh socket binds the any-address on the port (no address reuse).
int rnet_udp_port_available(int port);
// The first port from start (at most count of them, never past 65535) that
// binds, or -1. A start outside 1..65535 means 7777, a count below 1 means 32.
int rnet_udp_find_free_port(int start, int count);
// Rewrites "host:port" in place with a new port (a text without a colon is
// all host; an empty host becomes "0.0.0.0"). 0 or -1.
int rnet_endpoint_set_port(char* text, size_t capacity, int port);
