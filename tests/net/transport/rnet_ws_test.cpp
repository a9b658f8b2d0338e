// WebSocket framing helpers: SHA-1 and the accept key against published
// vectors, frame building at the 7/16-bit length boundary, and reading frames
// from a socket (pings skipped whole, close and oversize refused).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/transport/rnet_ws.h"

namespace rnet_ws_test {

std::string hex(const unsigned char* p, std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; i++) s += d[p[i] >> 4], s += d[p[i] & 15];
    return s;
}

TEST(RnetWs, Sha1AndAcceptKeyMatchPublishedVectors) {
    struct Case {
        std::string in, digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), "291e9a6c66994949b57ba5e650361e98fc36b1ba"},
    };
    for (const Case& c : cases) {
        unsigned char out[20];
        rnet_sha1(c.in.data(), c.in.size(), out);
        EXPECT_EQ(hex(out, 20), c.digest) << c.in.size();
    }
    char key[32];
    ASSERT_EQ(rnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", key), 0);
    EXPECT_STREQ(key, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(rnet_ws_accept_key(std::string(100, 'k').c_str(), key), -1);
}

TEST(RnetWs, FramesUseTheShortLengthUpTo125AndUnmaskBack) {
    for (std::size_t len : {std::size_t(0), std::size_t(125), std::size_t(126), std::size_t(17806)}) {
        const std::string text(len, 'x');
        unsigned char frame[17806 + kRnetWsMaxHeader];
        const std::size_t n = rnet_ws_frame_text(frame, sizeof frame, text.data(), len, 1, 0xA1B2C3D4u);
        const std::size_t header = (len <= 125 ? 2 : 4) + 4;
        ASSERT_EQ(n, header + len) << len;
        EXPECT_EQ(frame[0], 0x81);
        EXPECT_EQ(frame[1] & 0x80, 0x80);
        EXPECT_EQ(frame[1] & 0x7F, len <= 125 ? int(len) : 126);
        for (std::size_t i = 0; i < len; i++)
            ASSERT_EQ(char(frame[header + i] ^ frame[header - 4 + (i & 3)]), 'x') << len;
    }
    unsigned char small[8];
    EXPECT_EQ(rnet_ws_frame_text(small, sizeof small, "toolong", 7, 1, 1), 0u);
}

TEST(RnetWs, ReadTextSkipsPingsAndRefusesCloseAndOversize) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(rnet_ws_write_text(sv[0], "hello", 1), 0);
    const unsigned char ping[] = {0x89, 0x02, 'h', 'i'};
    ASSERT_EQ(write(sv[0], ping, sizeof ping), ssize_t(sizeof ping));
    ASSERT_EQ(rnet_ws_write_text(sv[0], "after", 0), 0);
    char buf[16];
    int closed = 0;
    EXPECT_EQ(rnet_ws_read_text(sv[1], buf, sizeof buf, &closed), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(rnet_ws_read_text(sv[1], buf, sizeof buf, &closed), 0);
    EXPECT_EQ(rnet_ws_read_text(sv[1], buf, sizeof buf, &closed), 5);
    EXPECT_STREQ(buf, "after");
    const unsigned char close_frame[] = {0x88, 0x00};
    ASSERT_EQ(write(sv[0], close_frame, 2), 2);
    EXPECT_EQ(rnet_ws_read_text(sv[1], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(rnet_ws_write_text(sv[0], "sixteen-bytes-xx", 0), 0);
    EXPECT_EQ(rnet_ws_read_text(sv[1], buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 0);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace rnet_ws_test
