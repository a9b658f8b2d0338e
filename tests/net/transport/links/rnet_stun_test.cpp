#include "net/transport/links/rnet_stun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/transport/rnet_os.h"
#include "net/transport/udp_port.h"

namespace rnet_stun_test {

using Bytes = std::vector<uint8_t>;

const uint8_t kTxid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (24 - 8 * i)));
}

struct Attr {
    unsigned type;
    Bytes value;
};

// A mapped-address value; xor applies the cookie as XOR-MAPPED-ADDRESS does.
Bytes address_value(uint32_t address, uint16_t port, bool xored, uint8_t family = 1) {
    Bytes v;
    v.push_back(0);
    v.push_back(family);
    put16(v, xored ? port ^ 0x2112u : port);
    put32(v, xored ? address ^ 0x2112A442u : address);
    return v;
}

Bytes answer(const std::vector<Attr>& attrs, const uint8_t* txid = kTxid, unsigned type = 0x0101) {
    Bytes body;
    for (const Attr& a : attrs) {
        put16(body, a.type);
        put16(body, unsigned(a.value.size()));
        body.insert(body.end(), a.value.begin(), a.value.end());
        while (body.size() % 4) body.push_back(0);
    }
    Bytes b;
    put16(b, type);
    put16(b, unsigned(body.size()));
    put32(b, 0x2112A442u);
    b.insert(b.end(), txid, txid + 12);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

constexpr uint32_t kPublic = 0xCB007105u;  // 203.0.113.5
constexpr uint32_t kOther = 0xC6336407u;   // 198.51.100.7

TEST(RnetStun, ParsesBindingAnswers) {
    const uint8_t other_txid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    Bytes odd_length = answer({{0x8022, {'a', 'b', 'c', 'd', 'e'}}, {0x0020, address_value(kPublic, 4000, true)}});
    Bytes declared_short = answer({{0x0020, address_value(kPublic, 4000, true)}});
    declared_short[3] = 8;
    Bytes truncated_attr = answer({{0x0020, address_value(kPublic, 4000, true)}});
    truncated_attr[23] = 12;  // value length beyond the message
    Bytes bad_cookie = answer({{0x0001, address_value(kPublic, 4000, false)}});
    bad_cookie[4] ^= 1;
    Bytes ipv6 = answer({{0x0020, Bytes(20, 0)}});
    ipv6[25] = 2;
    const struct {
        const char* name;
        Bytes data;
        int result;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"mapped alone", answer({{0x0001, address_value(kPublic, 4000, false)}}), 0, kPublic, 4000},
        {"xor wins after mapped",
         answer({{0x0001, address_value(kOther, 5000, false)}, {0x0020, address_value(kPublic, 4000, true)}}), 0,
         kPublic, 4000},
        {"xor wins before mapped",
         answer({{0x0020, address_value(kPublic, 4000, true)}, {0x0001, address_value(kOther, 5000, false)}}), 0,
         kPublic, 4000},
        {"later mapped replaces earlier",
         answer({{0x0001, address_value(kOther, 5000, false)}, {0x0001, address_value(kPublic, 4000, false)}}), 0,
         kPublic, 4000},
        {"unknown attribute of odd length skipped", odd_length, 0, kPublic, 4000},
        {"xor to first octet 0 rejects all",
         answer({{0x0001, address_value(kPublic, 4000, false)}, {0x0020, address_value(0x00010203u, 4000, true)}}), -1,
         0, 0},
        {"xor to multicast rejects", answer({{0x0020, address_value(0xE0000001u, 4000, true)}}), -1, 0, 0},
        {"xor to 255.x rejects", answer({{0x0020, address_value(0xFF000001u, 4000, true)}}), -1, 0, 0},
        {"xor to port 0 rejects", answer({{0x0020, address_value(kPublic, 0, true)}}), -1, 0, 0},
        {"mapped to 224 rejects", answer({{0x0001, address_value(0xE0000001u, 4000, false)}}), -1, 0, 0},
        {"ipv6 xor rejects", ipv6, -1, 0, 0},
        {"family 2 with 8 bytes rejects", answer({{0x0020, address_value(kPublic, 4000, true, 2)}}), -1, 0, 0},
        {"header only rejected", answer({}), -1, 0, 0},
        {"no address attribute", answer({{0x8022, {'x', 'y', 'z', 'w'}}}), -1, 0, 0},
        {"other transaction", answer({{0x0020, address_value(kPublic, 4000, true)}}, other_txid), 1, 0, 0},
        {"binding request type", answer({{0x0020, address_value(kPublic, 4000, true)}}, kTxid, 0x0001), -1, 0, 0},
        {"bad cookie", bad_cookie, -1, 0, 0},
        {"length field disagrees", declared_short, -1, 0, 0},
        {"attribute runs past the end", truncated_attr, -1, 0, 0},
        {"shorter than a header", Bytes(19, 0), -1, 0, 0},
    };
    for (const auto& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(rnet_stun_parse_binding_response_ex(c.data.data(), c.data.size(), kTxid, &address, &port), c.result)
            << c.name;
        if (c.result == 0) {
            EXPECT_EQ(address, c.address) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
    uint32_t address = 0;
    const Bytes plain = answer({{0x0001, address_value(kPublic, 4000, false)}});
    EXPECT_EQ(rnet_stun_parse_binding_response(plain.data(), plain.size(), kTxid, &address), 0);
    EXPECT_EQ(address, kPublic);
    EXPECT_EQ(rnet_stun_parse_binding_response(plain.data(), plain.size(), nullptr, &address), -1);
}

// A STUN server on 127.0.0.1 run by a thread: it records when each request
// arrived (ms since start) and answers through the given function, which
// returns the datagrams to send back (to the requester unless to_port is set).
class Responder {
public:
    using Reply = std::function<std::vector<Bytes>(const uint8_t* txid, int index)>;
    explicit Responder(Reply reply) : reply_(std::move(reply)) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        port_ = udp_local_port(socket_);
        start_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { run(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    uint16_t port() const { return port_; }
    std::vector<int> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    // Answers go out from a second socket (another source port).
    std::atomic<bool> answer_from_elsewhere{false};
    // Every 100 ms after the first request, one answer to another transaction.
    std::atomic<bool> chatter{false};

private:
    void run() {
        const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in last{};
        auto last_chatter = std::chrono::steady_clock::now();
        while (!stop_) {
            if (chatter && last.sin_port &&
                std::chrono::steady_clock::now() - last_chatter >= std::chrono::milliseconds(100)) {
                const uint8_t txid[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
                const Bytes b = answer({{0x0020, address_value(kPublic, 4000, true)}}, txid);
                ::sendto(socket_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&last), sizeof last);
                last_chatter = std::chrono::steady_clock::now();
            }
            pollfd p{socket_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t buffer[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n != 20) continue;
            last = from;
            last_chatter = std::chrono::steady_clock::now();
            int index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                arrivals_.push_back(int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start_)
                                            .count()));
                index = int(arrivals_.size()) - 1;
            }
            for (const Bytes& b : reply_(buffer + 8, index))
                ::sendto(answer_from_elsewhere ? other : socket_, b.data(), b.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
        }
        ::close(other);
    }
    Reply reply_;
    int socket_ = -1;
    uint16_t port_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> arrivals_;
};

rnet_external_ipv4_config local_config(uint16_t port, int timeout_ms) {
    rnet_external_ipv4_config c{};
    rnet_external_ipv4_config_init(&c);
    c.server_host = "127.0.0.1";
    c.server_port = port;
    c.timeout_ms = timeout_ms;
    return c;
}

TEST(RnetStun, DiscoversThroughALocalResponder) {
    Responder server([](const uint8_t* txid, int) {
        return std::vector<Bytes>{answer({{0x0020, address_value(kPublic, 40404, true)}}, txid)};
    });
    const rnet_external_ipv4_config config = local_config(server.port(), 0);
    char out[32] = "junk";
    ASSERT_EQ(rnet_external_ipv4_discover(&config, out, sizeof out), 0);
    EXPECT_STREQ(out, "203.0.113.5");
    ASSERT_EQ(rnet_external_udp_endpoint_discover(&config, ":0", out, sizeof out), -1) << "a bind port of 0";
    const int free_port = rnet_udp_find_free_port(20000 + int(::getpid() % 20000), 200);
    ASSERT_GT(free_port, 0);
    const std::string bind = ":" + std::to_string(free_port);
    ASSERT_EQ(rnet_external_udp_endpoint_discover(&config, bind.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, "203.0.113.5:40404");
    char tiny[8] = "x";
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&config, bind.c_str(), tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(rnet_external_ipv4_discover(&config, out, 0), -1);

    rnet_external_ipv4_config defaults{};
    EXPECT_EQ(rnet_external_ipv4_config_init(&defaults), &defaults);
    EXPECT_STREQ(defaults.server_host, kRnetStunDefaultHost);
    EXPECT_EQ(defaults.server_port, 19302);
    EXPECT_EQ(defaults.timeout_ms, 750);
    EXPECT_EQ(rnet_external_ipv4_config_init(nullptr), nullptr);
}

// What the exchange sends and how it ends when no usable answer comes. When
// the requests leave and when the call gives up are bench_net's
// BM_StunSilentServer figures.
TEST(RnetStun, ResendsAndGivesUp) {
    const struct {
        const char* name;
        int timeout_ms;
        int answer_mode;  // 0 silent, 1 malformed, 2 other transaction, 3 from another port
        int result;
        size_t sends;  // requests: the first, then one a window without an answer
    } cases[] = {
        {"silent, default", 0, 0, -4, 2},
        {"silent, 5000 counts as 1000", 5000, 0, -4, 3},
        {"malformed answers", 750, 1, -5, 2},
        {"other transaction waits without resending", 750, 2, -4, 1},
        {"foreign source ignored", 750, 3, -4, 2},
    };
    for (const auto& c : cases) {
        const int mode = c.answer_mode;
        Responder server([mode](const uint8_t* txid, int) {
            std::vector<Bytes> out;
            if (mode == 1) out.push_back(answer({}, txid));
            if (mode == 3) out.push_back(answer({{0x0020, address_value(kPublic, 4000, true)}}, txid));
            return out;
        });
        server.answer_from_elsewhere = mode == 3;
        server.chatter = mode == 2;
        const rnet_external_ipv4_config config = local_config(server.port(), c.timeout_ms);
        uint32_t address = 1;
        uint16_t port = 1;
        EXPECT_EQ(stun_binding_discover(&config, nullptr, &address, &port), c.result) << c.name;
        EXPECT_EQ(address, 0u) << c.name;
        // Every request was sent before the call returned; the responder's
        // thread may still be reading the last.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server.arrivals().size() < c.sends && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(server.arrivals().size(), c.sends) << c.name;
    }
}

TEST(RnetStun, RefusesBadArguments) {
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_EQ(stun_binding_discover(nullptr, "host:77a", &address, &port), -1);
    EXPECT_EQ(stun_binding_discover(nullptr, ":0", &address, &port), -1);
    EXPECT_EQ(stun_binding_discover(nullptr, nullptr, nullptr, &port), -1);
    char out[32];
    EXPECT_EQ(rnet_external_udp_endpoint_discover(nullptr, "", out, sizeof out), -1);
}

}  // namespace rnet_stun_test
