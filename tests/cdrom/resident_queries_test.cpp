// Resident pack queries: sectors by LBA, the guest-memory digest check, the
// event ring and both JSON reports, and pack bytes handed to the drive.
#include <cctype>
#include <cstring>

#include "cdrom/cdrom_state.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"
#include "resident_fixture.h"

using namespace restest;

namespace {

class ResidentQueries : public ResidentTest {};

TEST_F(ResidentQueries, FindLbaAnswersOnlyFromTheFileBelow) {
    mount(stock_disc());
    Request req("FindTitle", "fmt", {"LAST.BIN", "A.BIN"});
    const PSXResidentPack* pack = req.prepare();
    ASSERT_NE(pack, nullptr);
    const uint8_t* a = psx_resident_file(pack, 1, nullptr, nullptr);
    const uint8_t* last = psx_resident_file(pack, 0, nullptr, nullptr);
    const int64_t a_lba = image_.lba.at("A.BIN"), last_lba = image_.lba.at("LAST.BIN");
    ASSERT_GT(last_lba, a_lba + 4);
    struct Case {
        const char* name;
        int64_t lba;
        uint32_t bytes;
        const uint8_t* want;
        uint32_t index;
    } const cases[] = {
        {"below the first file", a_lba - 1, 0, nullptr, 0},
        {"first sector", a_lba, 2048, a, 1},
        {"whole file", a_lba, 6144, a, 1},
        {"last sector", a_lba + 2, 2048, a + 4096, 1},
        {"past the held bytes", a_lba + 2, 2049, nullptr, 0},
        {"nothing, just past the data", a_lba + 3, 0, a + 6144, 1},
        {"a sector further", a_lba + 4, 0, nullptr, 0},
        {"the later file", last_lba + 1, 100, last + 2048, 0},
        {"2^21 sectors on (wraps in 32 bits)", last_lba + (int64_t{1} << 21), 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t index = 77;
        EXPECT_EQ(psx_resident_find_lba(pack, static_cast<uint32_t>(c.lba), c.bytes, &index), c.want);
        EXPECT_EQ(index, c.want ? c.index : 77u);
    }
    EXPECT_EQ(psx_resident_find_lba(nullptr, static_cast<uint32_t>(a_lba), 0, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file(pack, 2, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file_lba(pack, 2), 0u);
    EXPECT_EQ(psx_resident_derived(pack, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(psx_resident_file_count(nullptr), 0u);
}

nlohmann::json events(uint64_t lo, uint64_t hi, uint32_t max, std::string* raw = nullptr) {
    std::vector<char> buf(4 << 20);
    EXPECT_EQ(psx_resident_events_json(buf.data(), static_cast<uint32_t>(buf.size()), lo, hi, max), 1);
    if (raw) *raw = buf.data();
    return nlohmann::json::parse(buf.data());
}

TEST(ResidentEvents, RingKeepsTheNewest8192) {
    const uint64_t frame = s_frame_count;
    // The log lives for the whole process: count from what is already there,
    // and record enough to push every earlier event out of the ring.
    const uint64_t base = events(0, UINT64_MAX, 0)["total"];
    s_frame_count = 5;
    for (uint64_t i = 0; i < 10000; ++i) psx_resident_record("read", 1, 20, 2048, 1);
    const nlohmann::json all = events(0, UINT64_MAX, 100000);
    EXPECT_EQ(all["total"], base + 10000);
    EXPECT_EQ(all["capacity"], 8192);
    ASSERT_EQ(all["entries"].size(), 8192u);
    EXPECT_EQ(all["entries"][0]["seq"], base + 1808);
    EXPECT_EQ(all["entries"][8191]["seq"], base + 9999);

    s_frame_count = 100;
    psx_resident_record("say \"hi\"", -3, 7, 9, 5);
    s_frame_count = 101;
    psx_resident_record(nullptr, 0, 0, 0, 0);
    s_frame_count = 102;
    psx_resident_record("", 0, 0, 0, 0);
    s_frame_count = frame;

    std::string raw;
    const nlohmann::json few = events(100, 101, 10, &raw);
    ASSERT_EQ(few["entries"].size(), 2u);
    const nlohmann::json& e = few["entries"][0];
    EXPECT_EQ(e["seq"], base + 10000);
    EXPECT_EQ(e["frame"], 100);
    EXPECT_EQ(e["op"], "say \"hi\"");
    EXPECT_EQ(e["file"], -3);
    EXPECT_EQ(e["lba"], 7);
    EXPECT_EQ(e["bytes"], 9);
    EXPECT_EQ(e["served"], 1);
    EXPECT_EQ(few["entries"][1]["op"], "?");
    EXPECT_NE(raw.find("\"op\":\"say \\\"hi\\\"\""), std::string::npos) << raw.substr(0, 200);
    EXPECT_EQ(raw.find(' ', raw.find("\"entries\"")), raw.find("say") + 3) << "no whitespace but the op's";

    const nlohmann::json newest = events(0, UINT64_MAX, 2);
    ASSERT_EQ(newest["entries"].size(), 2u);
    EXPECT_EQ(newest["entries"][0]["seq"], base + 10001) << "the newest, oldest first";
    EXPECT_EQ(newest["entries"][1]["op"], "?");
    EXPECT_TRUE(events(0, UINT64_MAX, 0)["entries"].empty());
}

TEST_F(ResidentQueries, ReportsThatExactlyFillTheBufferAreRefused) {
    mount(stock_disc());
    Request req("ReportTitle", "fmt", {"A.BIN"});
    ASSERT_NE(req.prepare(), nullptr);
    std::vector<char> big(1 << 20);
    ASSERT_EQ(psx_resident_status_json(big.data(), static_cast<uint32_t>(big.size())), 1);
    const std::string report = big.data();
    EXPECT_NE(report.find("\"state\":\"prepared\""), std::string::npos);
    EXPECT_NE(report.find("\"files\":1,\"modified\":1,\"derived\":0,\"blobs\":1,\"bytes\":6144,\"ms\":"),
              std::string::npos);
    const uint32_t n = static_cast<uint32_t>(report.size());
    std::vector<char> buf(n + 1, 'z');
    EXPECT_EQ(psx_resident_status_json(buf.data(), n), 0);
    EXPECT_EQ(buf[0], 'z') << "nothing copied";
    EXPECT_EQ(psx_resident_status_json(buf.data(), n + 1), 1);
    EXPECT_EQ(std::string(buf.data()), report);
    EXPECT_EQ(psx_resident_status_json(nullptr, 1 << 20), 0);
    EXPECT_EQ(psx_resident_events_json(nullptr, 1 << 20, 0, UINT64_MAX, 1), 0);
    char tiny[4];
    EXPECT_EQ(psx_resident_events_json(tiny, sizeof tiny, 0, UINT64_MAX, 1), 0);
}

TEST(ResidentGuestRanges, DigestOfGuestBytes) {
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t i = 0; i < 0x300; ++i) ram[0x10000 + i] = static_cast<uint8_t>(i * 13 + 1);
    std::vector<uint8_t> bytes(ram + 0x10000, ram + 0x10100);
    bytes.insert(bytes.end(), ram + 0x10200, ram + 0x10258);
    const std::string hex = sha_hex(bytes.data(), bytes.size());
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string short_hex = hex.substr(0, 63);
    const PSXResidentRange ranges[] = {{0x80010000u, 0x80010100u}, {0x80010100u, 0x80010100u},
                                       {0x80010200u, 0x80010258u}};
    const PSXResidentRange backwards[] = {{0x80010000u, 0x80010100u}, {0x80010101u, 0x80010100u}};
    struct Case {
        const char* name;
        const PSXResidentRange* ranges;
        uint32_t count;
        const char* hex;
        int result;
    } const cases[] = {
        {"lower case", ranges, 3, hex.c_str(), 1},
        {"upper case", ranges, 3, upper.c_str(), 0},
        {"fewer ranges", ranges, 1, hex.c_str(), 0},
        {"digit missing", ranges, 3, short_hex.c_str(), 0},
        {"end before begin", backwards, 2, hex.c_str(), 0},
        {"no ranges", nullptr, 3, hex.c_str(), 0},
        {"count 0", ranges, 0, hex.c_str(), 0},
        {"no digest", ranges, 3, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_resident_guest_ranges_match(c.ranges, c.count, c.hex), c.result);
    }
}

// A read of ReadN at the LBA whose first sector has not come yet.
void start_read(cdtest::Drive& d, uint32_t lba) {
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>(v / 10 * 16 + v % 10); };
    auto next_irq = [&] {
        ASSERT_TRUE(d.run(100000000));
        d.ack();
    };
    d.command(0x0E, {0x80});
    next_irq();
    const uint32_t a = lba + 150;
    d.command(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
    next_irq();
    d.command(0x06);
    next_irq();
}

TEST_F(ResidentQueries, CdReadCompletesThePendingReadIntoGuestRam) {
    mount(stock_disc());
    Request req("CdTitle", "fmt", {"A.BIN"});
    const PSXResidentPack* pack = req.prepare();
    ASSERT_NE(pack, nullptr);
    const uint32_t lba = image_.lba.at("A.BIN");
    const uint8_t* data = psx_resident_find_lba(pack, lba, 3 * 2048, nullptr);
    ASSERT_NE(data, nullptr);
    start_read(*drive_, lba);
    ASSERT_EQ(cdrom::g_cd.reading, 1u);

    struct Case {
        const char* name;
        uint32_t address, count;
        const uint8_t* data;
    } const refused[] = {
        {"address not a multiple of 4", 0x80100002u, 3, data},
        {"count 0", 0x80100000u, 0, data},
        {"count 0x200000", 0x80100000u, 0x200000u, data},
        {"no data", 0x80100000u, 3, nullptr},
    };
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(ram + 0x100000, 0xCC, 3 * 2048);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_mod_resident_cd_read(c.address, c.data, lba, c.count), 0);
        EXPECT_EQ(cdrom::g_cd.reading, 1u) << "the drive was not touched";
        EXPECT_EQ(cdrom::head_lba(), static_cast<int32_t>(lba));
        EXPECT_EQ(ram[0x100000], 0xCC);
    }
    ASSERT_EQ(psx_mod_resident_cd_read(0x80100000u, data, lba, 3), 1);
    EXPECT_EQ(cdrom::g_cd.reading, 0u);
    EXPECT_EQ(cdrom::head_lba(), static_cast<int32_t>(lba + 3));
    EXPECT_EQ(std::memcmp(ram + 0x100000, data, 3 * 2048), 0);

    start_read(*drive_, lba);
    EXPECT_EQ(psx_mod_resident_cd_sector(lba, data + 2048), 0) << "not the sector under the head";
    EXPECT_EQ(psx_mod_resident_cd_sector(lba, data), 1);
    EXPECT_EQ(cdrom::head_lba(), static_cast<int32_t>(lba + 1));
}

}  // namespace
