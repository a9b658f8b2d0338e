#include "support/fake_router.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/net_namespaces.h"

namespace kxtest {

namespace {

int number_after(const std::string& text, const std::string& tag) {
    const size_t at = text.find(tag);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + tag.size());
}

void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

FakeRouter::FakeRouter(int netns_fd, const std::string& address, FakeRouterConfig config)
    : config_(std::move(config)), address_(address) {
    thread_ = std::thread([this, netns_fd] { run(netns_fd); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!started_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeRouter::~FakeRouter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<int> FakeRouter::upnp_added() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return added_;
}
std::vector<int> FakeRouter::upnp_deleted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deleted_;
}
std::vector<int> FakeRouter::natpmp_mapped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapped_;
}
std::vector<int> FakeRouter::natpmp_released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}
std::string FakeRouter::last_add_body() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_add_body_;
}

void FakeRouter::run(int netns_fd) {
    ScopedNetns inside(netns_fd);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &self.sin_addr);
    bool good = inside.ok();
    if (good && config_.upnp) {
        ssdp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(ssdp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(1900);
        ip_mreq group{};
        inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
        group.imr_interface = self.sin_addr;
        good = ::bind(ssdp_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
               ::setsockopt(ssdp_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        http_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in h = self;
        socklen_t len = sizeof h;
        good = good && ::bind(http_, reinterpret_cast<sockaddr*>(&h), sizeof h) == 0 && ::listen(http_, 8) == 0 &&
               ::getsockname(http_, reinterpret_cast<sockaddr*>(&h), &len) == 0;
        http_port_ = ntohs(h.sin_port);
    }
    if (good && config_.natpmp) {
        natpmp_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in n = self;
        n.sin_port = htons(5351);
        good = ::bind(natpmp_, reinterpret_cast<sockaddr*>(&n), sizeof n) == 0;
    }
    ok_ = good;
    started_ = true;
    while (good && !stop_) {
        pollfd fds[3] = {{ssdp_, POLLIN, 0}, {http_, POLLIN, 0}, {natpmp_, POLLIN, 0}};
        if (::poll(fds, 3, 20) <= 0) continue;
        if (fds[0].revents & POLLIN) serve_ssdp();
        if (fds[1].revents & POLLIN) {
            const int client = ::accept(http_, nullptr, nullptr);
            if (client >= 0) serve_http(client);
        }
        if (fds[2].revents & POLLIN) serve_natpmp();
    }
    for (int* s : {&ssdp_, &http_, &natpmp_})
        if (*s >= 0) ::close(*s);
}

void FakeRouter::serve_ssdp() {
    char buffer[1024];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(ssdp_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) return;
    buffer[n] = '\0';
    if (std::strncmp(buffer, "M-SEARCH", 8) != 0) return;
    ++ssdp_searches_;
    const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                               "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nLOCATION: http://" +
                               address_ + ":" + std::to_string(http_port_) + "/rootDesc.xml\r\n\r\n";
    ::sendto(ssdp_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
}

void FakeRouter::serve_http(int client) {
    std::string request;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        const size_t header_end = request.find("\r\n\r\n");
        if (header_end != std::string::npos) {
            const int length = number_after(request, "Content-Length: ");
            if (request.size() >= header_end + 4 + size_t(length < 0 ? 0 : length)) break;
        }
        pollfd p{client, POLLIN, 0};
        if (std::chrono::steady_clock::now() > end || ::poll(&p, 1, 50) < 0) break;
        if (!(p.revents & POLLIN)) continue;
        char chunk[2048];
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, size_t(n));
    }
    std::string body;
    if (request.rfind("GET /rootDesc.xml", 0) == 0) {
        body = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
               "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
               "<deviceList><device><serviceList><service>"
               "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
               "<controlURL>/ctl/IPConn</controlURL></service></serviceList></device></deviceList></device>"
               "</deviceList></device></root>\r\n";
    } else if (request.rfind("POST /ctl/IPConn", 0) == 0) {
        const std::string envelope_open = "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/"
                                          "soap/envelope/\"><s:Body>";
        const std::string envelope_close = "</s:Body></s:Envelope>\r\n";
        std::lock_guard<std::mutex> lock(mutex_);
        if (request.find("#AddPortMapping\"") != std::string::npos) {
            added_.push_back(number_after(request, "<NewExternalPort>"));
            last_add_body_ = request.substr(request.find("\r\n\r\n") + 4);
            body = envelope_open + "<u:AddPortMappingResponse/>" + envelope_close;
        } else if (request.find("#GetExternalIPAddress\"") != std::string::npos) {
            body = envelope_open + "<u:GetExternalIPAddressResponse><NewExternalIPAddress>" +
                   config_.upnp_external_ip + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>" +
                   envelope_close;
        } else if (request.find("#DeletePortMapping\"") != std::string::npos) {
            deleted_.push_back(number_after(request, "<NewExternalPort>"));
            body = envelope_open + "<u:DeletePortMappingResponse/>" + envelope_close;
        }
    }
    const std::string answer =
        body.empty() ? std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                     : "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(client);
}

void FakeRouter::serve_natpmp() {
    uint8_t in[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(natpmp_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 2 || in[0] != 0) return;
    uint8_t out[16] = {};
    size_t size = 0;
    if (in[1] == 0) {
        ++natpmp_address_requests_;
        out[1] = 128;
        put32(out + 4, 1234);
        in_addr external{};
        inet_pton(AF_INET, config_.natpmp_external_ip.c_str(), &external);
        std::memcpy(out + 8, &external, 4);
        size = 12;
    } else if (in[1] == 1 && n >= 12) {
        const unsigned internal = unsigned(in[4] << 8 | in[5]);
        const unsigned suggested = unsigned(in[6] << 8 | in[7]);
        const uint32_t lifetime = uint32_t(in[8]) << 24 | uint32_t(in[9]) << 16 | uint32_t(in[10]) << 8 | in[11];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (lifetime == 0) released_.push_back(int(internal));
            else mapped_.push_back(int(internal));
        }
        out[1] = 129;
        put16(out + 2, unsigned(config_.natpmp_result));
        put32(out + 4, 1234);
        put16(out + 8, internal);
        put16(out + 10, lifetime ? suggested + unsigned(config_.natpmp_port_shift) : 0);
        put32(out + 12, lifetime);
        size = 16;
    } else {
        return;
    }
    ::sendto(natpmp_, out, size, 0, reinterpret_cast<sockaddr*>(&from), len);
}

}  // namespace kxtest
