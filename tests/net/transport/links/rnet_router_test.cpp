#include "net/transport/links/rnet_router.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/host_clock.h"
#include "net/transport/links/rnet_http.h"

namespace rnet_router_test {

TEST(RnetRouter, ReadsTheSsdpLocation) {
    const struct {
        const char* text;
        int found;
        const char* value;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1:5000/desc.xml\r\n\r\n", 1, "http://10.0.0.1:5000/desc.xml"},
        {"HTTP/1.1 200 OK\r\nlocation:\thttp://a/b \t\r\n", 1, "http://a/b"},
        {"HTTP/1.1 200 OK\r\nLocation: x\nST: y\n", 1, "x"},
        {"HTTP/1.1 200 OK\r\nLOCATION : http://a/b\r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nLOCATION:   \r\n", 0, ""},
        {"HTTP/1.1 200 OK\r\nXLOCATION: http://a/b\r\n", 0, ""},
        {"LOCATION: first\r\nLOCATION: second\r\n", 1, "first"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        char out[64] = "junk";
        EXPECT_EQ(rnet_hr_ssdp_location(c.text, out, sizeof out), c.found) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
    char cut[5];
    EXPECT_EQ(rnet_hr_ssdp_location("LOCATION: abcdefgh\r\n", cut, sizeof cut), 1);
    EXPECT_STREQ(cut, "abcd");
}

TEST(RnetRouter, ReadsElementText) {
    const struct {
        const char* text;
        const char* name;
        int found;
        const char* value;
    } cases[] = {
        {"<a><b>x</b></a>", "b", 1, "x"},
        {"<s:Body><u:NewExternalIPAddress>1.2.3.4</u:NewExternalIPAddress>", "NewExternalIPAddress", 1, "1.2.3.4"},
        {"<b attr=\"1\">x</b>", "b", 0, ""},
        {"</b><b>y</b>", "b", 1, "y"},
        {"<ab>x</ab><b> &amp; </b>", "b", 1, " &amp; "},
        {"< b>x</b>", "b", 0, ""},
        {"<x/:b>x</b>", "b", 0, ""},
        {"<b>unterminated", "b", 0, ""},
        {"b>x</b>", "b", 0, ""},
    };
    for (const auto& c : cases) {
        char out[32] = "";
        EXPECT_EQ(rnet_hr_xml_text(c.text, c.name, out, sizeof out), c.found) << c.text;
        if (c.found) {
            EXPECT_STREQ(out, c.value) << c.text;
        }
    }
}

TEST(RnetRouter, MakesUrlsAbsolute) {
    const struct {
        const char* url;
        const char* base;
        const char* out;
    } cases[] = {
        {"http://x/y", "http://a:1/b/c.xml", "http://x/y"},
        {"/ctl", "http://a:1/b/c.xml", "http://a:1/ctl"},
        {"ctl", "http://a:1/b/c.xml", "http://a:1/b/ctl"},
        {"ctl", "http://a:1", "http://a:1/ctl"},
        {"ctl", nullptr, "ctl"},
        {"ctl", "no-scheme/b", "ctl"},
    };
    for (const auto& c : cases) {
        char out[64] = "";
        EXPECT_EQ(rnet_hr_absolute_url(c.url, c.base, out, sizeof out), 1) << c.url;
        EXPECT_STREQ(out, c.out) << c.url;
    }
    char out[8];
    EXPECT_EQ(rnet_hr_absolute_url(nullptr, "http://a/", out, sizeof out), 0);
    EXPECT_EQ(rnet_hr_absolute_url("/x", "http://a/", out, 0), 0);
}

std::string service(const char* type, const char* control) {
    return std::string("<service><serviceType>") + type + "</serviceType><controlURL>" + control +
           "</controlURL></service>";
}

TEST(RnetRouter, FindsThePreferredWanService) {
    const char* v1 = "urn:schemas-upnp-org:service:WANIPConnection:1";
    const char* v2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
    const char* ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
    const char* base = "http://10.0.0.1:5000/dev/desc.xml";
    const struct {
        const char* name;
        std::string description;
        int found;
        const char* control;
        const char* type;
    } cases[] = {
        {"v2 after v1", service(v1, "/one") + service(v2, "/two"), 1, "http://10.0.0.1:5000/two", v2},
        {"v2 before v1", service(v2, "/two") + service(v1, "/one"), 1, "http://10.0.0.1:5000/two", v2},
        {"ppp alone", service(ppp, "ppp"), 1, "http://10.0.0.1:5000/dev/ppp", ppp},
        {"extra characters after the version", service("urn:schemas-upnp-org:service:WANIPConnection:1x", "/a"), 0,
         "", ""},
        {"empty control URL falls to the next", service(v2, "") + service(v1, "/one"), 1, "http://10.0.0.1:5000/one", v1},
        {"URLBase overrides", "<URLBase>http://10.9.9.9:80/</URLBase>" + service(v1, "ctl"), 1, "http://10.9.9.9:80/ctl",
         v1},
        {"absolute control URL", service(v1, "http://10.1.1.1:81/c"), 1, "http://10.1.1.1:81/c", v1},
        {"none", "<root></root>", 0, "", ""},
    };
    for (const auto& c : cases) {
        char control[128] = "x", type[96] = "x";
        EXPECT_EQ(rnet_hr_igd_control_url(c.description.c_str(), base, control, sizeof control, type, sizeof type),
                  c.found)
            << c.name;
        EXPECT_STREQ(control, c.control) << c.name;
        EXPECT_STREQ(type, c.type) << c.name;
    }
}

TEST(RnetRouter, BuildsSoapBodies) {
    const rnet_hr_soap_arg args[] = {{"NewRemoteHost", ""}, {"NewExternalPort", "7777"}};
    char out[1024];
    ASSERT_EQ(rnet_hr_soap_body("urn:x:1", "DeletePortMapping", args, 2, out, sizeof out), 1);
    EXPECT_STREQ(out,
                 "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
                 "xmlns:u=\"urn:x:1\"><NewRemoteHost></NewRemoteHost><NewExternalPort>7777</NewExternalPort>"
                 "</u:DeletePortMapping></s:Body></s:Envelope>\r\n");
    const size_t length = std::strlen(out);
    EXPECT_EQ(rnet_hr_soap_body("urn:x:1", "DeletePortMapping", args, 2, out, length), 0);
    EXPECT_EQ(rnet_hr_soap_body("urn:x:1", "DeletePortMapping", args, 2, out, length + 1), 1);
}

TEST(RnetRouter, PacksAndReadsNatPmp) {
    uint8_t request[12];
    rnet_hr_natpmp_mapping_request(request, 7777, 7778, 7200);
    const uint8_t want[12] = {0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
    EXPECT_EQ(std::memcmp(request, want, 12), 0);

    const struct {
        const char* name;
        std::vector<uint8_t> data;
        int accepted;
        uint16_t port, result;
    } mappings[] = {
        {"accepted", {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x23, 0x49, 0, 0, 0x1C, 0x20}, 1, 9033, 0},
        {"result 2", {0, 129, 0, 2, 0, 0, 0, 1, 0x1E, 0x61, 0x23, 0x49, 0, 0, 0x1C, 0x20}, 0, 0, 2},
        {"15 bytes", {0, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x23, 0x49, 0, 0, 0x1C}, 0, 0, 0},
        {"wrong opcode", {0, 128, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x23, 0x49, 0, 0, 0x1C, 0x20}, 0, 0, 0},
        {"version 1", {1, 129, 0, 0, 0, 0, 0, 1, 0x1E, 0x61, 0x23, 0x49, 0, 0, 0x1C, 0x20}, 0, 0, 0},
    };
    for (const auto& m : mappings) {
        uint16_t port = 0, result = 0;
        EXPECT_EQ(rnet_hr_natpmp_parse_mapping(m.data.data(), m.data.size(), &port, &result), m.accepted) << m.name;
        EXPECT_EQ(port, m.port) << m.name;
        EXPECT_EQ(result, m.result) << m.name;
    }
    const uint8_t address[12] = {0, 128, 0, 0, 0, 0, 0, 9, 203, 0, 113, 9};
    char out[16] = "";
    EXPECT_EQ(rnet_hr_natpmp_parse_address(address, 12, out, sizeof out), 1);
    EXPECT_STREQ(out, "203.0.113.9");
    EXPECT_EQ(rnet_hr_natpmp_parse_address(address, 11, out, sizeof out), 0);
    uint8_t failed[12];
    std::memcpy(failed, address, 12);
    failed[3] = 3;
    EXPECT_EQ(rnet_hr_natpmp_parse_address(failed, 12, out, sizeof out), 0);
}

TEST(RnetRouter, ReadsTheDefaultGatewayFromRouteText) {
    const char* header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
    const struct {
        const char* name;
        std::string text;
        int found;
        const char* gateway;
    } cases[] = {
        {"header only", header, 0, ""},
        {"default route", std::string(header) + "eth0\t0000A8C0\t00000000\t0001\n" + "eth0\t00000000\t0100A8C0\t0003\n",
         1, "192.168.0.1"},
        {"zero gateway skipped",
         std::string(header) + "eth0\t00000000\t00000000\t0001\neth1\t00000000\t01004D0A\t0003\n", 1, "10.77.0.1"},
        {"no default", std::string(header) + "eth0\t0000A8C0\t0100A8C0\t0003\n", 0, ""},
        {"not hex", std::string(header) + "eth0\t00000000\tZZ00A8C0\t0003\n", 0, ""},
        {"short line", std::string(header) + "eth0\t00000000\n", 0, ""},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        char out[48] = "x";
        EXPECT_EQ(rnet_hr_gateway_from_route(c.text.c_str(), out, sizeof out), c.found) << c.name;
        EXPECT_STREQ(out, c.gateway) << c.name;
    }
    const struct {
        const char* text;
        int ok;
    } quads[] = {{"1.2.3.4", 1}, {"255.255.255.255", 1}, {"0.0.0.0", 1}, {"256.1.1.1", 0}, {"1.2.3", 0},
                 {"1.2.3.4 ", 0}, {"1.2.3.4\"", 0}, {"a.b.c.d", 0}, {"0001.2.3.4", 0}, {"", 0}};
    for (const auto& q : quads) EXPECT_EQ(rnet_hr_is_dotted_quad(q.text), q.ok) << q.text;
}

TEST(RnetHttp, SplitsUrls) {
    const struct {
        const char* url;
        int ok;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://10.0.0.1:5000/desc.xml", 1, "10.0.0.1", 5000, "/desc.xml"},
        {"http://router", 1, "router", 80, "/"},
        {"http://router/a/b?c", 1, "router", 80, "/a/b?c"},
        {"https://router/", 0, "", 0, ""},
        {"http://router:0/", 0, "", 0, ""},
        {"http://router:/", 0, "", 0, ""},
        {"http://router:65536/", 0, "", 0, ""},
        {"http://:80/", 0, "", 0, ""},
        {"http://router:8x/", 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        char host[128], path[512];
        uint16_t port = 1;
        EXPECT_EQ(url_parts(c.url, host, &port, path), c.ok) << c.url;
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.url;
            EXPECT_EQ(port, c.port) << c.url;
            EXPECT_STREQ(path, c.path) << c.url;
        }
    }
    char host[128], path[512];
    uint16_t port = 0;
    EXPECT_EQ(url_parts(("http://" + std::string(128, 'h') + "/").c_str(), host, &port, path), 0);
    EXPECT_EQ(url_parts(("http://h/" + std::string(511, 'p')).c_str(), host, &port, path), 0);
    EXPECT_EQ(url_parts(("http://h/" + std::string(510, 'p')).c_str(), host, &port, path), 1);
}

TEST(RnetHttp, SplitsStoredAnswers) {
    const struct {
        const char* text;
        int ok;
        int status;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", 1, 200, "body"},
        {"HTTP/1.1 404 Not Found\n\nbody", 1, 404, "body"},
        {"HTTP/1.1 200 OK no blank line", 1, 200, ""},
        {"HTTP/1.1 20", 0, 0, ""},
        {"HTTX/1.1 200 OK\r\n\r\n", 0, 0, ""},
        {"HTTP/1.1 2", 0, 0, ""},
    };
    for (const auto& c : cases) {
        int status = 0;
        const char* body = nullptr;
        size_t length = 0;
        EXPECT_EQ(rnet_hr_http_split(c.text, std::strlen(c.text), &status, &body, &length), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(status, c.status) << c.text;
            EXPECT_EQ(std::string(body, length), c.body) << c.text;
        }
    }
}

// A one-connection TCP server on 127.0.0.1: it keeps what the client sent and
// answers with the given bytes, in pieces, closing or not at the end.
class OneShotServer {
public:
    OneShotServer(std::string answer, bool close_after, int delay_header_ms = 0)
        : answer_(std::move(answer)), close_after_(close_after), delay_(delay_header_ms) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~OneShotServer() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string request() {
        for (int i = 0; i < 200 && !got_request_; ++i) ::usleep(5000);
        return request_;
    }

private:
    void run() {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 10) <= 0) {
        }
        if (stop_) return;
        const int c = ::accept(listen_, nullptr, nullptr);
        std::string got;
        char chunk[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            got.append(chunk, size_t(n));
        }
        const size_t cl = got.find("Content-Length: ");
        if (cl != std::string::npos) {
            const size_t want = got.find("\r\n\r\n") + 4 + size_t(std::atoi(got.c_str() + cl + 16));
            while (got.size() < want) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0) break;
                got.append(chunk, size_t(n));
            }
        }
        request_ = got;
        got_request_ = true;
        if (delay_) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
        ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        while (!close_after_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(c);
    }
    std::string answer_;
    bool close_after_;
    int delay_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> got_request_{false};
    std::string request_;
};

// Pumps until done or failed, in real time.
uint32_t run(rnet_http_client* c, int limit_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    uint32_t state = http_pump(c);
    while (state != kRnetHttpDone && state != kRnetHttpFailed && std::chrono::steady_clock::now() < end) {
        ::usleep(1000);
        state = http_pump(c);
    }
    return state;
}

TEST(RnetHttp, RequestsAndReadsAnswers) {
    const std::string big(70000, 'x');
    const struct {
        const char* name;
        std::string path;
        const char* action;
        std::string answer;
        bool close_after;
        uint32_t state;
        int status;
        std::string body;
    } cases[] = {
        {"GET without a path", "", nullptr, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false, kRnetHttpDone,
         200, "body"},
        {"body to the close", "/d.xml", nullptr, "HTTP/1.1 200 OK\r\n\r\nuntil close", true, kRnetHttpDone, 200,
         "until close"},
        {"short Content-Length finishes early", "/d.xml", nullptr,
         "HTTP/1.1 200 OK\r\ncontent-LENGTH:   3\r\n\r\nabcdef", false, kRnetHttpDone, 200, "abc"},
        {"POST", "/ctl", "urn:x:1#Act", "HTTP/1.1 500 Internal\r\nContent-Length: 0\r\n\r\n", true, kRnetHttpDone, 500,
         ""},
        {"65,535 bytes at most", "/", nullptr, "HTTP/1.1 200 OK\r\n\r\n" + big, false, kRnetHttpDone, 200,
         big.substr(0, 65535 - 19)},
        {"not HTTP", "/", nullptr, "SSH-2.0-OpenSSH\r\n\r\n", true, kRnetHttpFailed, 0, ""},
    };
    for (const auto& c : cases) {
        OneShotServer server(c.answer, c.close_after);
        rnet_http_client client{};
        ASSERT_EQ(http_begin(&client, server.url(c.path).c_str(), c.action, c.action ? "<b/>" : nullptr, 2000), 0)
            << c.name;
        EXPECT_EQ(run(&client), c.state) << c.name;
        if (c.state == kRnetHttpDone) {
            EXPECT_EQ(client.status, uint32_t(c.status)) << c.name;
            size_t length = 0;
            const char* body = http_body(&client, &length);
            EXPECT_EQ(std::string(body, length), c.body) << c.name;
        }
        const std::string request = server.request();
        const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
        EXPECT_NE(request.find(host), std::string::npos) << c.name;
        if (c.action) {
            EXPECT_EQ(request.rfind("POST /ctl HTTP/1.1\r\n", 0), 0u) << c.name;
            EXPECT_NE(request.find("SOAPAction: \"urn:x:1#Act\"\r\nContent-Length: 4\r\n"), std::string::npos);
            EXPECT_EQ(request.substr(request.size() - 8), "\r\n\r\n<b/>");
        } else {
            const std::string line = "GET " + (c.path.empty() ? std::string("/") : c.path) + " HTTP/1.1\r\n";
            EXPECT_EQ(request.rfind(line, 0), 0u) << c.name;
            EXPECT_NE(request.find("Accept: text/xml\r\nConnection: close\r\n\r\n"), std::string::npos) << c.name;
        }
        http_release(&client);
    }
}

TEST(RnetHttp, DeadlinesAndRefusals) {
    rnet_http_client client{};
    EXPECT_EQ(http_begin(&client, "https://127.0.0.1/", nullptr, nullptr, 100), -1);
    EXPECT_EQ(http_begin(&client, "http://127.0.0.1:0/", nullptr, nullptr, 100), -1);
    EXPECT_EQ(client.state, kRnetHttpIdle);
    EXPECT_EQ(client.socket, -1);
    {
        // The header arrived, the body keeps coming without an end: done at the deadline.
        OneShotServer server("HTTP/1.1 200 OK\r\n\r\npartial", false);
        ASSERT_EQ(http_begin(&client, server.url("/").c_str(), nullptr, nullptr, 300), 0);
        EXPECT_EQ(run(&client), kRnetHttpDone);
        size_t length = 0;
        const char* body = http_body(&client, &length);
        EXPECT_EQ(std::string(body, length), "partial");
    }
    {
        // The header block never completes: failed at the deadline.
        OneShotServer server("HTTP/1.1 200 OK\r\nA: b\r\n", false);
        ASSERT_EQ(http_begin(&client, server.url("/").c_str(), nullptr, nullptr, 300), 0);
        EXPECT_EQ(run(&client), kRnetHttpFailed);
        EXPECT_EQ(client.socket, -1);
    }
    http_reset(&client);
    EXPECT_EQ(client.state, kRnetHttpIdle);
    EXPECT_NE(client.response, nullptr) << "the buffer is kept for the next request";
    http_release(&client);
    EXPECT_EQ(client.response, nullptr);
}

}  // namespace rnet_router_test
