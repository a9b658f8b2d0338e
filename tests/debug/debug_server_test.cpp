// The debug server end to end: a plain socket client on the loopback port and
// a fake emulation loop (this test's thread) that polls on demand.
#include "debug/debug_server.h"
#include "debug/debug_server_bounds.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_counter.h"
#include "debug/diag_rings.h"
#include "debug_client.h"

namespace {
using namespace kxdbg;

TEST_F(DebugServerTest, RepliesToRequestLines) {
    s_frame_count = 0;
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        {"{\"cmd\":\"ping\",\"id\":9}\n", "{\"id\":9,\"ok\":true,\"pong\":true,\"io_thread\":true}\n"},
        {"{\"cmd\":\"frames\",\"id\":5}\n", "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"PING_\",\"id\":5}\n", "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"frame\",\"id\":6,\"note\":\"ping\"}\n", "{\"id\":6,\"ok\":true,\"frame\":0}\n"},
        {"{\"cmd\":\"pingx\",\"id\":7}\n", "{\"id\":7,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"id\":\"12\",\"cmd\":\"frame\"}\n", "{\"id\":12,\"ok\":true,\"frame\":0}\n"},
        {"{\"id\":\"x\",\"cmd\":\"frame\"}\n", "{\"id\":0,\"ok\":true,\"frame\":0}\n"},
        {"{\"id\":010,\"cmd\":\"frame\"}\n", "{\"id\":8,\"ok\":true,\"frame\":0}\n"},
        {"{\"cmd\":\"frame\",\"id\":-3}\r\nignored\n", "{\"id\":-3,\"ok\":true,\"frame\":0}\n"},
        {"bogus   \r\n", "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"{\"cmd\":\"devtrace_ctl\",\"id\":2,\"arm\":7}\n", "{\"id\":2,\"ok\":true,\"armed\":0,\"total\":0}\n\n"},
        {"\n", ""},
        {"\r\n", ""},
    };
    device_trace_reset();  // the trace lives for the whole process
    for (const Case& c : cases) EXPECT_EQ(request(c.request), c.reply) << c.request;
}

TEST_F(DebugServerTest, BarePingRunsOnTheEmulationThread) {
    const std::string reply = request("ping\n");
    ASSERT_FALSE(reply.empty());
    const auto doc = nlohmann::json::parse(reply);
    EXPECT_EQ(doc["id"], 0);
    EXPECT_EQ(doc["ok"], true);
    EXPECT_TRUE(doc.contains("frame"));
    EXPECT_EQ(doc["dispatch_miss_total"], crash_trace_unknown_seq_get());
    EXPECT_TRUE(doc.contains("segment_miss_total"));
}

TEST_F(DebugServerTest, PingIsAnsweredWhileEmulationStalls) {
    EXPECT_EQ(request("{\"cmd\":\"ping\"}\n", /*poll=*/false),
              "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

// A line with no end within 8191 bytes is refused whole: running its first
// 8191 bytes would run something the client never sent.
TEST_F(DebugServerTest, OversizeLineIsRefusedWhole) {
    s_frame_count = 0;
    const std::string refused = "{\"ok\":false,\"err\":\"request line longer than 8191 bytes; refused\"}\n";
    std::string line = "{\"cmd\":\"frame\",\"id\":7,\"pad\":\"";
    line.append(9000 - line.size(), 'x');
    EXPECT_EQ(request(line), refused);
    EXPECT_EQ(request(std::string(8192, ' ')), refused);
    std::string huge = "{\"cmd\":\"frame\",\"id\":8,\"pad\":\"";
    huge.append(10u << 20, 'x');
    EXPECT_EQ(request(huge + "\n"), refused);
    // 8191 bytes and the line end are taken whole.
    std::string exact = "{\"cmd\":\"frame\",\"id\":4,\"pad\":\"";
    exact.append(8191 - exact.size(), 'y');
    EXPECT_EQ(request(exact + "\n"), "{\"id\":4,\"ok\":true,\"frame\":0}\n");
}

// A client that connects and sends nothing, or never reads its reply, holds up
// only itself; a silent one is answered and closed at the read deadline.
TEST_F(DebugServerTest, OneClientNeverBlocksTheOthers) {
    s_frame_count = 0;
    const int silent = connect_to(port_);
    ASSERT_GE(silent, 0);
    // A large reply the client does not read.
    device_trace_reset();
    device_trace_arm(1);
    for (uint32_t i = 0; i < 200000; ++i) device_trace_note(i % 11, i);
    device_trace_arm(0);
    const int deaf = connect_to(port_);
    ASSERT_GE(deaf, 0);
    const std::string big = "{\"cmd\":\"devtrace_dump\",\"id\":1,\"count\":100000}\n";
    ASSERT_EQ(send(deaf, big.data(), big.size(), MSG_NOSIGNAL), ssize_t(big.size()));
    for (int i = 0; i < 50; ++i) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    auto reply = std::async(std::launch::async, [&] { return client_exchange(port_, "{\"cmd\":\"frame\",\"id\":2}\n"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        debug_server_poll();
    const bool served = reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    // Let a server that is stuck on them go before the verdict.
    close(silent);
    close(deaf);
    ASSERT_TRUE(served) << "a silent client and a deaf one blocked the server";
    EXPECT_EQ(reply.get(), "{\"id\":2,\"ok\":true,\"frame\":0}\n");
    device_trace_reset();

    // A line cut short is answered at the read deadline set here, long
    // before the 10 s one SetUp left.
    debug_server_set_read_deadline_ms(200);
    auto cut = std::async(std::launch::async, [&] { return client_exchange(port_, "{\"cmd\":\"frame\""); });
    ASSERT_EQ(cut.wait_for(std::chrono::seconds(8)), std::future_status::ready) << "the 200 ms deadline was not kept";
    EXPECT_EQ(cut.get(), "{\"ok\":false,\"err\":\"no request line before the read deadline\"}\n");
    debug_server_set_read_deadline_ms(10000);
}

// Many connections that send nothing, or only the start of a line, do not
// keep a new client waiting: at its cap the server makes room by closing the
// one that has waited longest without a whole line, and says why.
TEST_F(DebugServerTest, IdleConnectionsDoNotStarveANewClient) {
    const struct {
        const char* what;
        std::string sends;
    } holders[] = {
        {"silent", ""},
        {"half a line", "{\"cmd\":"},
    };
    // Longer than the wait below, so that no read deadline makes the room.
    debug_server_set_read_deadline_ms(60000);
    for (const auto& h : holders) {
        SCOPED_TRACE(h.what);
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port_));
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS)
                idle.push_back(fd);
            else
                close(fd);
        }
        // Let the connections be made (each is writable once it is), within a bound.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (size_t i = 0; i < idle.size() && std::chrono::steady_clock::now() < settle;) {
            pollfd p{idle[i], POLLOUT, 0};
            if (poll(&p, 1, 50) != 1) continue;
            if (!h.sends.empty()) (void)!send(idle[i], h.sends.data(), h.sends.size(), MSG_NOSIGNAL);
            ++i;
        }

        auto reply =
            std::async(std::launch::async, [&] { return client_exchange(port_, "{\"cmd\":\"ping\"}\n"); });
        const bool served = reply.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        // The connections closed to make room were told before the ping was
        // taken, so their lines are already here.
        size_t told = 0;
        const std::string crowded =
            "{\"ok\":false,\"err\":\"too many connections; closed one that sent no whole line\"}\n";
        for (const int fd : idle) {
            char buf[256];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0 && std::string(buf, size_t(n)) == crowded) ++told;
            close(fd);
        }
        ASSERT_TRUE(served) << "200 idle connections kept a ping waiting";
        EXPECT_EQ(reply.get(), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
        EXPECT_GE(told, 1u);
    }
}

TEST_F(DebugServerTest, StalledEmulationGetsBusyAnswerAndRequestIsWithdrawn) {
    debug_server_set_busy_waits(1);
    device_trace_reset();  // the trace lives for the whole process
    device_trace_arm(0);
    EXPECT_EQ(request("{\"cmd\":\"devtrace_ctl\",\"arm\":1}\n", /*poll=*/false),
              "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // The withdrawn request never runs later.
    for (int i = 0; i < 10; ++i) debug_server_poll();
    EXPECT_EQ(device_trace_is_armed(), 0);
    // The server is ready for the next request.
    EXPECT_EQ(request("{\"cmd\":\"devtrace_ctl\",\"id\":1}\n"), "{\"id\":1,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
}

// What the large-reply test reads of a devtrace_dump reply, walked as SAX
// events: the test code is built unoptimised, where building the document of
// a 6 MiB reply took seconds per parse.
struct DevtraceSummary : nlohmann::json_sax<nlohmann::json> {
    bool whole = false;
    long long count = -1, emitted = -1;
    size_t events = 0;
    long long first_detail = -1, last_detail = -1;

    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<long long>(v)); }
    bool number_integer(number_integer_t v) override { return number(static_cast<long long>(v)); }
    bool key(string_t& k) override {
        key_ = k;
        return true;
    }
    bool start_object(std::size_t) override {
        if (++depth_ == 2 && in_events_) ++events;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        in_events_ = depth_ == 1 && key_ == "events";
        return true;
    }
    bool end_array() override {
        in_events_ = false;
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool number(long long v) {
        if (depth_ == 1 && key_ == "count") count = v;
        if (depth_ == 1 && key_ == "emitted") emitted = v;
        if (depth_ == 2 && in_events_ && key_ == "detail") {
            if (first_detail < 0) first_detail = v;
            last_detail = v;
        }
        return true;
    }
    int depth_ = 0;
    bool in_events_ = false;
    std::string key_;
};

DevtraceSummary devtrace_summary(const std::string& reply) {
    DevtraceSummary s;
    s.whole = nlohmann::json::sax_parse(reply.substr(0, reply.find('\n')), &s);
    return s;
}

TEST_F(DebugServerTest, LargeReplyIsDeliveredWhole) {
    device_trace_reset();
    device_trace_arm(1);
    for (uint32_t i = 0; i < 200000; ++i) device_trace_note(i % 11, i);
    device_trace_arm(0);
    std::string reply = request("{\"cmd\":\"devtrace_dump\",\"id\":1,\"count\":100000}\n");
    ASSERT_GT(reply.size(), 65536u * 100);
    DevtraceSummary doc = devtrace_summary(reply);
    ASSERT_TRUE(doc.whole);
    EXPECT_EQ(doc.count, 100000);
    EXPECT_EQ(doc.emitted, 100000);
    EXPECT_EQ(doc.events, 100000u);
    EXPECT_EQ(doc.first_detail, 100000);
    EXPECT_EQ(doc.last_detail, 199999);
    // Past the reply block's margin the list stops but stays valid JSON.
    reply = request("{\"cmd\":\"devtrace_dump\",\"id\":1,\"count\":200000}\n");
    doc = devtrace_summary(reply);
    ASSERT_TRUE(doc.whole);
    EXPECT_EQ(doc.count, 200000);
    EXPECT_LT(doc.emitted, 200000);
    EXPECT_EQ(doc.emitted, static_cast<long long>(doc.events));
    device_trace_reset();
}

TEST_F(DebugServerTest, SecondInitKeepsThePort) {
    debug_server_init(port_ + 1);
    int port = 0;
    debug_server_get_status(nullptr, &port, nullptr);
    EXPECT_EQ(port, port_);
}

TEST(DebugServerLifecycle, BindFailureIsReportedAndServerStaysStopped) {
    const int port = free_port();
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(blocker, 1), 0);
    testing::internal::CaptureStderr();
    debug_server_init(port);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: debug server bind(" + std::to_string(port) + ") FAILED"), std::string::npos);
    int listening = 1, last_error = 0;
    debug_server_get_status(&listening, nullptr, &last_error);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(last_error, EADDRINUSE);
    debug_server_poll();  // harmless while stopped
    close(blocker);
}

TEST(DebugServerLifecycle, StartPolicyFollowsEnvironmentAndRequest) {
    struct Case {
        const char* env;  // null: unset
        int requested;
        int listening;
    };
    const Case cases[] = {
        {"0", 1, 0}, {"1", 0, 1}, {nullptr, 1, 1}, {nullptr, 0, 0}, {"yes", 1, 1}, {"01", 0, 0},
    };
    for (const Case& c : cases) {
        if (c.env) setenv("PSX_DEBUG_SERVER", c.env, 1);
        else unsetenv("PSX_DEBUG_SERVER");
        debug_server_request(c.requested);
        debug_server_apply_request(uint16_t(free_port()));
        int listening = -1;
        debug_server_get_status(&listening, nullptr, nullptr);
        EXPECT_EQ(listening, c.listening) << (c.env ? c.env : "(unset)") << " requested=" << c.requested;
        EXPECT_EQ(debug_server_requested(), c.env && std::string(c.env) == "1" ? 1
                                            : c.env && std::string(c.env) == "0" ? 0
                                                                                 : c.requested);
        debug_server_shutdown();
    }
    unsetenv("PSX_DEBUG_SERVER");
    debug_server_request(0);
}

TEST(DebugServerLifecycle, QuitAcknowledgesThenExitsZero) {
    // The child is a fresh run of this test; the parent is the client.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool child = testing::internal::InDeathTestChild();
    if (!child) setenv("KX_TEST_QUIT_PORT", std::to_string(free_port()).c_str(), 1);
    const int port = atoi(getenv("KX_TEST_QUIT_PORT"));
    std::future<std::string> client;
    if (!child) {
        client = std::async(std::launch::async,
                            [port] { return client_exchange(port, "{\"cmd\":\"quit\",\"id\":6}\n"); });
    }
    EXPECT_EXIT(
        {
            debug_server_init(port);
            for (;;) {
                debug_server_poll();
                usleep(1000);
            }
        },
        testing::ExitedWithCode(0), "");
    if (!child) {
        EXPECT_EQ(client.get(), "{\"id\":6,\"ok\":true}\n");
    }
}

TEST(DebugCommandTable, EveryNameResolvesOnce) {
    std::set<std::string> names;
    size_t count = 0;
    for (const DebugCommand* c = _s_commands; c->name; ++c, ++count) {
        EXPECT_TRUE(names.insert(c->name).second) << c->name;
        EXPECT_NE(c->handler, nullptr) << c->name;
        EXPECT_EQ(debug_server_find_command(c->name), c->handler);
    }
    EXPECT_EQ(count, 377u);
    EXPECT_EQ(debug_server_find_command("dump_ram"), debug_server_find_command("read_ram"));
    EXPECT_EQ(debug_server_find_command("wtrace_add"), debug_server_find_command("wtrace_arm"));
    EXPECT_EQ(debug_server_find_command("Ping"), nullptr);
    EXPECT_EQ(debug_server_find_command("pin"), nullptr);
}

TEST(DebugFieldReaders, ReadStringsIntegersAndHex) {
    struct Case {
        const char* line;
        const char* key;
        const char* str;  // null: absent
        long integer;     // default is -99
    };
    const Case cases[] = {
        {"{\"addr\":4096}", "addr", "0x1000", 4096},
        {"{\"addr\":\"4096\"}", "addr", "4096", 4096},
        {"{\"addr\":\"0x80\"}", "addr", "0x80", 128},
        {"{\"note\":\"len\",\"len\":5}", "len", "", -99},
        {"{\"n\" : : -12 }", "n", "-12", -12},
        {"{\"n\":-12}", "n", "-12", -12},
        {"{\"n\":010}", "n", "0xA", 8},
        {"{\"n\":x5}", "n", "x5", -99},
        {"{\"s\":\"a\\\"b\"}", "s", "a\\", -99},
        {"{\"s\":\"unterminated", "s", "unterminated", -99},
        {"{\"other\":1}", "n", nullptr, -99},
    };
    for (const Case& c : cases) {
        char out[64] = "untouched";
        const char* got = json_get_str(c.line, c.key, out, sizeof out);
        if (c.str) {
            ASSERT_NE(got, nullptr) << c.line;
            EXPECT_STREQ(got, c.str) << c.line;
        } else {
            EXPECT_EQ(got, nullptr) << c.line;
            EXPECT_STREQ(out, "untouched");
        }
        EXPECT_EQ(json_get_int(c.line, c.key, -99), c.integer) << c.line;
    }
    char small[4];
    EXPECT_STREQ(json_get_str("{\"k\":\"abcdef\"}", "k", small, sizeof small), "abc");
    EXPECT_STREQ(json_get_str("{\"k\":4096}", "k", small, sizeof small), "0x1");

    EXPECT_EQ(hex_to_u32("0x1000"), 0x1000u);
    EXPECT_EQ(hex_to_u32("4096"), 0x4096u);
    EXPECT_EQ(hex_to_u32("0XdeadBEEFzz"), 0xDEADBEEFu);
    EXPECT_EQ(hex_to_u32("123456789"), 0x23456789u);
    EXPECT_EQ(hex_to_u32(""), 0u);
    EXPECT_EQ(hex_to_u32(nullptr), 0u);
}

TEST(DebugFieldReaders, WordArrayClosesWhenFull) {
    const uint32_t words[] = {1, 0xABCDEF01u, 3};
    char buf[64];
    size_t pos = 0;
    append_word_array(buf, sizeof buf, &pos, words, 3);
    EXPECT_STREQ(buf, "[\"0x00000001\",\"0xABCDEF01\",\"0x00000003\"]");
    EXPECT_EQ(pos, strlen(buf));
    char tight[24];
    pos = 0;
    append_word_array(tight, sizeof tight, &pos, words, 3);
    EXPECT_STREQ(tight, "[\"0x00000001\"]");
}

}  // namespace
