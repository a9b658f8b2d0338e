// A scripted UDP peer for network tests: a socket on 127.0.0.1 with a port
// the kernel chose, which sends text datagrams and collects what arrives
// within a bounded wait.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kxtest {

struct UdpDatagram {
    std::string text;
    uint16_t from_port = 0;
};

class UdpPeer {
public:
    UdpPeer();
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    // Sends `text` (without a terminating NUL) to 127.0.0.1:`port`.
    void send(uint16_t port, const std::string& text) const;
    // Every datagram already queued, without waiting.
    std::vector<UdpDatagram> drain();
    // Waits up to `timeout_ms` for one datagram; false when none came.
    bool receive(UdpDatagram* out, int timeout_ms);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t udp_free_port();

}  // namespace kxtest
