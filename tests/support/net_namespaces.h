// Two network namespaces joined by a veth pair, for tests whose datagrams
// (LAN broadcast, SSDP multicast, NAT-PMP to the default gateway) must not
// leave a private network: the "host" side has 10.77.0.2 and a default route
// through the "router" side's 10.77.0.1. Needs root and iproute2; ok() is
// false with the reason otherwise. A thread enters a side with ScopedNetns;
// sockets it makes there stay there.
#pragma once
#include <string>

namespace kxtest {

class NetnsPair {
public:
    NetnsPair();
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    int host_fd() const { return host_fd_; }
    int router_fd() const { return router_fd_; }
    static constexpr const char* kHostIp = "10.77.0.2";
    static constexpr const char* kRouterIp = "10.77.0.1";

private:
    bool ok_ = false;
    std::string reason_;
    std::string host_name_, router_name_;
    int host_fd_ = -1, router_fd_ = -1;
};

// Moves the calling thread into a namespace for the scope.
class ScopedNetns {
public:
    explicit ScopedNetns(int fd);
    ~ScopedNetns();
    ScopedNetns(const ScopedNetns&) = delete;
    ScopedNetns& operator=(const ScopedNetns&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_ = -1;
    bool ok_ = false;
};

}  // namespace kxtest
