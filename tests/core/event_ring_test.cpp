#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/event_ring.h"

namespace {

std::string dump_text(long* written) {
    FILE* f = std::tmpfile();
    *written = event_ring_dump_stream(f);
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(char(c));
    std::fclose(f);
    return text;
}

TEST(EventRing, WrapsKeepingTheNewest65536OldestFirst) {
    event_ring_clear();
    for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(PSX_EV_ENQ, 16, i);
    long n = 0;
    const std::string text = dump_text(&n);
    EXPECT_EQ(n, 65536);
    EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find("\"aux\":\"0x00001170\"}"), std::string::npos);  // seq 4464 carried aux 4464
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 65536u);
    EXPECT_EQ(event_ring_total(), 70000u);
}

// The clear hands the ring's pages back; every slot, the first and last
// included, must read as zero afterwards.
TEST(EventRing, ClearZeroesEverySlot) {
    for (uint32_t i = 0; i < PSX_EVENT_RING_CAPACITY + 2; ++i) event_ring_record_aux(PSX_EV_DEQ, 3, 0xFFFFFFFFu);
    event_ring_clear();
    EXPECT_EQ(event_ring_total(), 0u);
    const unsigned char zero[sizeof(PsxEventRingEntry)] = {};
    for (uint64_t seq : {uint64_t(0), uint64_t(1), uint64_t(PSX_EVENT_RING_CAPACITY / 2),
                         uint64_t(PSX_EVENT_RING_CAPACITY - 1)}) {
        const PsxEventRingEntry* e = event_ring_entry(seq);
        EXPECT_EQ(std::memcmp(e, zero, sizeof zero), 0) << "slot " << seq;
    }
}

TEST(EventRing, EmptyRingDumps) {
    event_ring_clear();
    long n = -2;
    EXPECT_EQ(dump_text(&n), "[]\n");
    EXPECT_EQ(n, 0);
    char buf[1024];
    const size_t len = event_ring_dump_json(buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, len), "{\"total\":0,\"events\":[]}");
}

TEST(EventRing, EntryTextNamesKindsAndModes) {
    event_ring_clear();
    struct Case {
        uint32_t kind;
        const char* name;
    } cases[] = {{0, "NONE"}, {1, "IRQ_DELIVER"}, {7, "MODE"}, {10, "DEQ"}, {11, "NONE"}, {0xFFFF, "NONE"}};
    for (const Case& c : cases) event_ring_record_aux(c.kind, 300, 0xABCD);
    for (uint64_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char text[512];
        event_ring_entry_text(event_ring_entry(i), text, sizeof text);
        const std::string s(text);
        EXPECT_NE(s.find(std::string("\"kind\":\"") + cases[i].name + "\""), std::string::npos) << s;
        EXPECT_NE(s.find("\"mode\":\"STATIC\""), std::string::npos) << s;
        EXPECT_NE(s.find("\"detail\":44,\"aux\":\"0x0000ABCD\"}"), std::string::npos) << s;  // detail is 8 bits
        EXPECT_EQ(s.find(' '), std::string::npos);
    }
    PsxEventRingEntry odd = *event_ring_entry(0);
    odd.mode = 9;
    char text[512];
    event_ring_entry_text(&odd, text, sizeof text);
    EXPECT_NE(std::string(text).find("\"mode\":\"UNKNOWN\""), std::string::npos);
}

TEST(EventRing, JsonDumpTakesTheNewestAndKeepsRoomForTheClosing) {
    event_ring_clear();
    for (uint32_t i = 0; i < 1000; ++i) event_ring_record(PSX_EV_DMA_KICK, 2);
    std::vector<char> big(1 << 20);
    std::string s(big.data(), event_ring_dump_json(big.data(), big.size(), 0));
    size_t events = 0;
    for (size_t p = 0; (p = s.find("\"seq\":", p)) != std::string::npos; ++p) ++events;
    EXPECT_EQ(events, 256u);
    EXPECT_EQ(s.rfind("{\"total\":1000,\"events\":[{\"seq\":744,", 0), 0u);
    EXPECT_EQ(s.substr(s.size() - 3), "}]}");

    s.assign(big.data(), event_ring_dump_json(big.data(), big.size(), 3));
    EXPECT_NE(s.find("\"seq\":997,"), std::string::npos);
    EXPECT_EQ(s.find("\"seq\":996,"), std::string::npos);

    char small[1000];
    const size_t len = event_ring_dump_json(small, sizeof small, 100);
    s.assign(small, len);
    EXPECT_LT(len, sizeof small);
    EXPECT_EQ(s.substr(s.size() - 3), "}]}");
    EXPECT_NE(s.find("\"seq\":900,"), std::string::npos);
    // An entry is started only while the text is shorter than size - 600.
    const size_t last = s.rfind(",{\"seq\":");
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(last, sizeof small - 600);
    EXPECT_GE(s.find("]}"), sizeof small - 600);
}

TEST(EventRing, StreamDumpReportsWriteErrors) {
    event_ring_clear();
    event_ring_record(PSX_EV_DMA_DONE, 1);
    FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(event_ring_dump_stream(full), -1);
    std::fclose(full);
    const std::string path = ::testing::TempDir() + "event_ring_test.json";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(event_ring_dump_stream(out), 1);
    std::fclose(out);
    std::remove(path.c_str());
}

}  // namespace
