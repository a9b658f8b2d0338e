// Fuzz target for the readers of datagrams that reach the netplay links from
// the network before a match: STUN Binding answers, LAN room beacons, RTT
// PING/PONG texts, host-probe answers and the host port's probe answerer.
// The first byte picks the reader; the rest is the datagram. Socket readers
// get it over loopback, beacons through the inject entry without a socket.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "net/transport/links/rnet_host_port.h"
#include "net/transport/links/rnet_host_relay.h"
#include "net/transport/links/rnet_lan_beacon.h"
#include "net/transport/links/rnet_rtt_probe.h"
#include "net/transport/links/rnet_stun.h"
#include "net/transport/rnet_os.h"

namespace {

const uint8_t kTxid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The local port a socket of these readers was bound to.
uint16_t port_of(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

struct Links {
    int sender = -1;
    rnet_lan_beacon* listener = nullptr;
    rnet_rtt_probe* probe = nullptr;
    uint16_t probe_port = 0;
    rnet_host_port* host_port = nullptr;
    uint16_t host_port_port = 0;
    Links() {
        sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) __builtin_trap();
        const int free = rnet_udp_find_free_port(30000 + int(::getpid() % 20000), 1000);
        if (free <= 0 || rnet_lan_beacon_listen_open(&listener, uint16_t(free)) != 0) __builtin_trap();
        // The probe learns its own port from a datagram it sends to the sender.
        if (rnet_rtt_probe_open(&probe, nullptr) != 0) __builtin_trap();
        const std::string self = "127.0.0.1:" + std::to_string(port_of(sender));
        rnet_rtt_probe_set_peer(probe, self.c_str());
        rnet_rtt_probe_ping(probe);
        probe_port = from_sender();
        rnet_rtt_probe_set_peer(probe, "");
        ::setenv("RNET_HOST_RELAY_ENDPOINT", "203.0.113.5:7777", 1);
        const int hp_port = rnet_udp_find_free_port(free + 1, 1000);
        if (hp_port <= 0 || rnet_host_port_open(&host_port, uint16_t(hp_port), nullptr, 0) != 0) __builtin_trap();
        host_port_port = uint16_t(hp_port);
    }
    // The source port of the next datagram the sender gets.
    uint16_t from_sender() {
        char buffer[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(sender, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) __builtin_trap();
        return ntohs(from.sin_port);
    }
    void send_to(uint16_t port, const uint8_t* data, size_t size) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(sender, data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void drain() {
        char buffer[2048];
        while (::recv(sender, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Links links;
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (!in.rest && size == 0) return 0;
    switch (in.selector % 5) {
    case 0: {
        uint32_t address = 0;
        uint16_t port = 0;
        const int r = rnet_stun_parse_binding_response_ex(in.rest, in.size, kTxid, &address, &port);
        if (r == 0 && ((address >> 24) == 0 || (address >> 24) >= 224 || port == 0)) __builtin_trap();
        if (r < -1 || r > 1) __builtin_trap();
        break;
    }
    case 1: {
        const int before = rnet_lan_beacon_count(links.listener);
        const int accepted = rnet_lan_beacon_listen_inject(links.listener, in.rest, in.size);
        if (accepted != 0 && accepted != 1) __builtin_trap();
        const int count = rnet_lan_beacon_count(links.listener);
        if (count < 0 || count > kRnetLanBeaconRooms || (accepted && count < 1) || count > before + accepted)
            __builtin_trap();
        for (int i = 0; i < count; ++i) {
            rnet_lan_room room{};
            // A room can go stale between the count and the read; then the
            // count has dropped too.
            if (!rnet_lan_beacon_get(links.listener, i, &room)) {
                if (rnet_lan_beacon_count(links.listener) > i) __builtin_trap();
                break;
            }
            if (!std::memchr(room.room_id, 0, sizeof room.room_id) || !room.room_id[0] ||
                !rnet_lan_endpoint_looks_ok(room.endpoint) || !std::memchr(room.text_a, 0, sizeof room.text_a))
                __builtin_trap();
        }
        break;
    }
    case 2: {
        links.send_to(links.probe_port, in.rest, in.size);
        int rtt = -1;
        uint64_t echoed = 0;
        int r;
        while ((r = rnet_rtt_probe_pump_ex(links.probe, &rtt, &echoed)) == 1)
            if (rtt < 0 || rtt > kRnetRttMaxMs) __builtin_trap();
        if (r != 0) __builtin_trap();
        links.drain();
        break;
    }
    default: {
        links.send_to(links.host_port_port, in.rest, in.size);
        rnet_host_port_pump(links.host_port);
        links.drain();
        // A host probe reading whatever comes back to it.
        rnet_host_probe* probe = nullptr;
        const std::string target = "127.0.0.1:" + std::to_string(port_of(links.sender));
        if (rnet_host_probe_open(&probe, target.c_str(), 1) != 0) __builtin_trap();
        if (rnet_host_probe_pump(probe) != 0) __builtin_trap();
        const uint16_t probe_port = links.from_sender();
        links.send_to(probe_port, in.rest, in.size);
        const int r = rnet_host_probe_pump(probe);
        if (r < -1 || r > 1) __builtin_trap();
        rnet_host_probe_close(&probe);
        break;
    }
    }
    return 0;
}
