#include "support/udp_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kxtest {

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}
}  // namespace

UdpPeer::UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return;
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) close(fd_);
}

void UdpPeer::send(uint16_t port, const std::string& text) const {
    const sockaddr_in to = loopback(port);
    sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

std::vector<UdpDatagram> UdpPeer::drain() {
    std::vector<UdpDatagram> out;
    UdpDatagram d;
    while (receive(&d, 0)) out.push_back(d);
    return out;
}

bool UdpPeer::receive(UdpDatagram* out, int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[9000];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    out->text.assign(buf, size_t(n));
    out->from_port = ntohs(from.sin_port);
    return true;
}

uint16_t udp_free_port() {
    UdpPeer probe;
    return probe.port();
}

}  // namespace kxtest
