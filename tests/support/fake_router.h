// A home router in a test's network namespace: an SSDP responder that
// points at its device description, a small HTTP server with the
// description and the SOAP actions AddPortMapping, GetExternalIPAddress and
// DeletePortMapping, and a NAT-PMP gateway on UDP 5351. It runs on its own
// thread inside the namespace given at start and records what it was asked.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

struct FakeRouterConfig {
    bool upnp = true;
    bool natpmp = true;
    // The GetExternalIPAddress answer.
    std::string upnp_external_ip = "198.51.100.7";
    std::string natpmp_external_ip = "203.0.113.9";
    // Result code of NAT-PMP mapping answers; the mapped port is the
    // suggested one plus natpmp_port_shift.
    int natpmp_result = 0;
    int natpmp_port_shift = 1000;
};

class FakeRouter {
public:
    // Starts serving on address (one of the namespace's) inside netns_fd.
    FakeRouter(int netns_fd, const std::string& address, FakeRouterConfig config);
    ~FakeRouter();
    FakeRouter(const FakeRouter&) = delete;
    FakeRouter& operator=(const FakeRouter&) = delete;

    bool ok() const { return ok_; }
    int ssdp_searches() const { return ssdp_searches_; }
    int natpmp_address_requests() const { return natpmp_address_requests_; }
    std::vector<int> upnp_added() const;
    std::vector<int> upnp_deleted() const;
    std::vector<int> natpmp_mapped() const;
    std::vector<int> natpmp_released() const;
    std::string last_add_body() const;

private:
    void run(int netns_fd);
    void serve_http(int client);
    void serve_natpmp();
    void serve_ssdp();

    FakeRouterConfig config_;
    std::string address_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> started_{false};
    bool ok_ = false;
    int ssdp_ = -1, http_ = -1, natpmp_ = -1;
    int http_port_ = 0;
    std::atomic<int> ssdp_searches_{0};
    std::atomic<int> natpmp_address_requests_{0};
    mutable std::mutex mutex_;
    std::vector<int> added_, deleted_, mapped_, released_;
    std::string last_add_body_;
};

}  // namespace kxtest
