// Resident packs and their cache files: what is written where, which damage
// makes a cached pack rejected and rebuilt, the blob store's sharing and size
// limit, pruning, and cache failures that leave a working in-memory pack.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>

#include "cdrom/resident_pack.h"
#include "cdrom/mod_disc_files.h"
#include "mods/mod_machine_hooks.h"
#include "core/checksum.h"
#include "resident_fixture.h"

namespace fs = std::filesystem;
using namespace restest;

namespace {

// For file 0: a 5-byte blob (leaving a gap before the next blob) and an empty
// one.
int derive_small(PSXResidentSink* sink, uint32_t file, const uint8_t*, uint32_t, uint32_t, void*) {
    if (file != 0) return 1;
    static const uint8_t five[5] = {1, 2, 3, 4, 5};
    static const uint8_t params[16] = {9, 8, 7};
    return psx_resident_emit(sink, 0, 7, params, five, 5) && psx_resident_emit(sink, 0, 8, nullptr, nullptr, 0);
}

class ResidentCache : public ResidentTest {};

TEST_F(ResidentCache, FirstPrepareWritesThePackAndTheSecondVerifiesIt) {
    mount(stock_disc());
    Request req("CacheTitle", "fmt", {"A.BIN", "B.BIN", "DUP.BIN", "DATA/C.BIN"});
    const uint64_t prepared = counter("resident.prepared"), verified = counter("resident.verified");
    ASSERT_NE(req.prepare(), nullptr);
    nlohmann::json rec = record("CacheTitle", "fmt");
    EXPECT_EQ(rec["state"], "prepared");
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);

    const std::vector<fs::path> files = pack_files();
    ASSERT_EQ(files.size(), 1u) << "only the pack: the temporary file was renamed";
    EXPECT_EQ(files[0].parent_path(), cache() / "CacheTitle" / "seamless");
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex("fmt-[0-9a-f]{32}\\.pack")));
    EXPECT_EQ(rec["path"], files[0].string());
    const PackFile pf = read_pack_file(files[0]);
    ASSERT_GE(pf.bytes.size(), 64u);
    EXPECT_EQ(std::memcmp(pf.bytes.data(), "PSXRES01", 8), 0);
    EXPECT_EQ(pf.files, 4u);
    EXPECT_EQ(pf.bytes.size(), pf.data_start() + pf.data_size);
    EXPECT_EQ(rec["bytes"], pf.data_size);

    const PSXResidentPack* pack = req.prepare();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record("CacheTitle", "fmt")["state"], "verified");
    EXPECT_EQ(counter("resident.verified"), verified + 1);
    EXPECT_EQ(counter("resident.prepared"), prepared + 1);
    for (uint32_t i = 0; i < req.names.size(); ++i) {
        SCOPED_TRACE(req.names[i]);
        uint32_t size = 0, len = 0;
        const uint8_t* p = psx_resident_file(pack, i, &size, &len);
        const std::vector<uint8_t> want = disc_sectors(req.names[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(size, image_.size.at(req.names[i]));
        ASSERT_EQ(len, want.size());
        EXPECT_EQ(std::memcmp(p, want.data(), len), 0);
        EXPECT_EQ(psx_resident_file_lba(pack, i), image_.lba.at(req.names[i]));
    }
}

TEST_F(ResidentCache, IdenticalFilesShareABlobAndSectorsAreWhole) {
    mount(stock_disc());
    Request req("BlobTitle", "fmt", {"A.BIN", "B.BIN", "DUP.BIN"});
    req.spec.derive = derive_small;
    const PSXResidentPack* pack = req.prepare();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(psx_resident_file(pack, 0, nullptr, nullptr), psx_resident_file(pack, 2, nullptr, nullptr));
    uint32_t size = 0, len = 0;
    psx_resident_file(pack, 1, &size, &len);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(len, 2048u);

    const std::vector<fs::path> files = pack_files();
    ASSERT_EQ(files.size(), 1u);
    const PackFile pf = read_pack_file(files[0]);
    // A (and DUP), the 5-byte and the empty derived blob, B.
    ASSERT_EQ(pf.blobs, 4u);
    EXPECT_EQ(pf.blob_offset(0), 0u);
    EXPECT_EQ(pf.blob_size(0), 6144u);
    EXPECT_EQ(pf.blob_offset(1), 6144u);
    EXPECT_EQ(pf.blob_size(1), 5u);
    EXPECT_EQ(pf.blob_offset(2), 6160u) << "an empty blob sits at the rounded-up end";
    EXPECT_EQ(pf.blob_size(2), 0u);
    EXPECT_EQ(pf.blob_offset(3), 6160u);
    EXPECT_EQ(pf.blob_size(3), 2048u);
    EXPECT_EQ(pf.data_size, 6160u + 2048u) << "the shared bytes are held once";
    EXPECT_EQ(record("BlobTitle", "fmt")["blobs"], 4);

    uint32_t file = 99, tag = 0, dsize = 0;
    uint8_t params[16] = {};
    const uint8_t* d = psx_resident_derived(pack, 0, &file, &tag, params, &dsize);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(file, 0u);
    EXPECT_EQ(tag, 7u);
    EXPECT_EQ(params[1], 8);
    EXPECT_EQ(dsize, 5u);
    EXPECT_EQ(d[4], 5);
    EXPECT_NE(psx_resident_derived(pack, 1, &file, &tag, params, &dsize), nullptr) << "empty, yet present";
    EXPECT_EQ(dsize, 0u);
    EXPECT_EQ(params[0], 0) << "no params: zeros";
}

TEST_F(ResidentCache, DamagedPackIsRejectedAndRebuilt) {
    mount(stock_disc());
    Request req("DamageTitle", "fmt", {"A.BIN", "B.BIN"});
    req.spec.derive = derive_small;
    ASSERT_NE(req.prepare(), nullptr);
    const std::vector<fs::path> files = pack_files();
    ASSERT_EQ(files.size(), 1u);
    const fs::path path = files[0];
    const PackFile pf = read_pack_file(path);
    ASSERT_EQ(pf.derived, 2u);
    const std::size_t tables = 64 + pf.tables();
    const std::size_t derived_at = 64 + 20u * pf.files;
    const std::size_t blobs_at = derived_at + 28u * pf.derived;
    const std::size_t data = pf.data_start();
    using Bytes = std::vector<uint8_t>;

    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        bool rejected;
    } const cases[] = {
        {"magic", [](Bytes& b) { b[0] ^= 1; }, true},
        {"version", [](Bytes& b) { b[8] ^= 1; }, true},
        {"derived count", [](Bytes& b) { b[16] ^= 1; }, true},
        {"pack key", [](Bytes& b) { b[40] ^= 1; }, true},
        {"data size", [](Bytes& b) { b[56] ^= 1; }, true},
        {"file record", [](Bytes& b) { b[64] ^= 1; }, true},
        {"derived params", [&](Bytes& b) { b[derived_at + 9] ^= 1; }, true},
        {"ignored blob field", [&](Bytes& b) { b[blobs_at + 12] ^= 1; }, true},
        {"table digest", [&](Bytes& b) { b[tables + 31] ^= 1; }, true},
        {"byte in a file's blob", [&](Bytes& b) { b[data + 100] ^= 1; }, true},
        {"byte in a derived blob", [&](Bytes& b) { b[data + pf.blob_offset(1) + 4] ^= 1; }, true},
        {"appended byte", [](Bytes& b) { b.push_back(0); }, true},
        {"last byte cut", [](Bytes& b) { b.pop_back(); }, true},
        {"gap byte between blobs", [&](Bytes& b) { b[data + pf.blob_offset(1) + 5] ^= 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = pf.bytes;
        c.change(damaged);
        kxtest::write_bytes(path, damaged);
        const uint64_t rejected = counter("resident.cache_rejected");
        ASSERT_NE(req.prepare(), nullptr);
        const nlohmann::json rec = record("DamageTitle", "fmt");
        EXPECT_EQ(rec["state"], c.rejected ? "prepared" : "verified");
        EXPECT_EQ(counter("resident.cache_rejected"), rejected + (c.rejected ? 1 : 0));
        EXPECT_EQ(kxtest::read_bytes(path), c.rejected ? pf.bytes : damaged);
        EXPECT_EQ(rec["derived"], 2);
    }
}

TEST_F(ResidentCache, PackOfFilesThatMovedOnTheDiscIsRejected) {
    struct Case {
        const char* name;
        const char* title;
        bool file_before;  // another file now comes first on the disc
        std::size_t size;
    } const cases[] = {
        {"another lba", "MovedLba", true, 5000},
        {"another size", "MovedSize", false, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::IsoBuilder first;
        first.add_file("A.BIN", pattern(5000, 1));
        mount(first);
        Request req(c.title, "fmt", {"A.BIN"});
        ASSERT_NE(req.prepare(), nullptr);
        const uint32_t old_lba = image_.lba.at("A.BIN");

        kxtest::IsoBuilder second;
        if (c.file_before) second.add_file("0PAD.BIN", pattern(8000, 9));
        second.add_file("A.BIN", pattern(c.size, 1));
        mount(second);
        ASSERT_TRUE(image_.lba.at("A.BIN") != old_lba || image_.size.at("A.BIN") != 5000u);
        const uint64_t rejected = counter("resident.cache_rejected");
        const PSXResidentPack* pack = req.prepare();
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(record(c.title, "fmt")["state"], "prepared");
        EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
        EXPECT_EQ(psx_resident_file_lba(pack, 0), image_.lba.at("A.BIN"));
        uint32_t size = 0;
        psx_resident_file(pack, 0, &size, nullptr);
        EXPECT_EQ(size, image_.size.at("A.BIN"));
    }
}

TEST_F(ResidentCache, WithoutAPlanNothingIsCached) {
    mount(stock_disc());
    KestrixV4::mod_runtime_set_test_fingerprint("");
    Request req("PlanlessTitle", "fmt", {"A.BIN"});
    for (int call = 0; call < 2; ++call) {
        ASSERT_NE(req.prepare(), nullptr);
        const nlohmann::json rec = record("PlanlessTitle", "fmt");
        EXPECT_EQ(rec["state"], "prepared (uncached: no mod plan)");
        EXPECT_EQ(rec["path"], "");
    }
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(ResidentCache, CacheFolderComesFromTheEnvironment) {
    resident::Digest key{};
    key[0] = 0xAB;
    key[15] = 0x01;
    key[16] = 0xFF;  // past the 16 bytes the name shows
    const std::string name = "fmt-ab000000000000000000000000000001.pack";
    struct Case {
        const char* name;
        const char *override_dir, *xdg, *home;
        const char* want;  // nullptr: "no cache directory"
    } const cases[] = {
        {"override", "/o", "/x", "/h", "/o/T"},
        {"xdg", nullptr, "/x", "/h", "/x/T/seamless"},
        {"home", nullptr, nullptr, "/h", "/h/.cache/T/seamless"},
        {"empty override falls through", "", "/x", "/h", "/x/T/seamless"},
        {"xdg set empty beats home", "", "", "/h", nullptr},
        {"nothing", nullptr, nullptr, nullptr, nullptr},
        {"home empty", nullptr, nullptr, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv o("PSX_RESIDENT_CACHE", c.override_dir), x("XDG_CACHE_HOME", c.xdg), h("HOME", c.home);
        fs::path got;
        std::string error;
        const bool ok = resident::pack_path("T", "fmt", key, &got, &error);
        EXPECT_EQ(ok, c.want != nullptr);
        if (c.want)
            EXPECT_EQ(got, fs::path(c.want) / name);
        else
            EXPECT_EQ(error, "no cache directory");
    }
}

TEST_F(ResidentCache, NoCacheFolderKeepsThePackInMemory) {
    mount(stock_disc());
    fs::create_directories(tmp_ / "home");
    ScopedEnv o("PSX_RESIDENT_CACHE", ""), x("XDG_CACHE_HOME", ""), h("HOME", (tmp_ / "home").c_str());
    const uint64_t failed = counter("resident.cache_write_failed");
    Request req("HomelessTitle", "fmt", {"A.BIN"});
    const PSXResidentPack* pack = req.prepare();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(record("HomelessTitle", "fmt")["state"], "prepared (memory only: no cache directory)");
    EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
    EXPECT_TRUE(fs::is_empty(tmp_ / "home"));
    EXPECT_EQ(psx_resident_file_count(pack), 1u);
}

// Makes every file write past `bytes` fail with EFBIG while alive.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(ResidentCache, FailedWriteKeepsTheOldPackAndAWorkingPack) {
    struct Case {
        const char* name;
        bool folder_in_the_way;  // else the file size limit makes the writes fail
    } const cases[] = {{"write fails", false}, {"temporary name taken by a folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount(stock_disc());
        const std::string title = c.folder_in_the_way ? "TakenTitle" : "FullTitle";
        Request req(title, "fmt", {"A.BIN", "B.BIN"});
        ASSERT_NE(req.prepare(), nullptr);
        const fs::path path = record(title, "fmt")["path"].get<std::string>();
        std::vector<uint8_t> old = kxtest::read_bytes(path);
        old.push_back(0xEE);  // damaged: rejected and rebuilt
        kxtest::write_bytes(path, old);
        const fs::path tmp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
        const uint64_t failed = counter("resident.cache_write_failed");
        const PSXResidentPack* pack = nullptr;
        if (c.folder_in_the_way) {
            fs::create_directories(tmp / "x");
            pack = req.prepare();
            fs::remove_all(tmp);
        } else {
            FileSizeLimit limit(64);
            pack = req.prepare();
        }
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(record(title, "fmt")["state"], "prepared (memory only: cannot write " + tmp.string() + ")");
        EXPECT_EQ(counter("resident.cache_write_failed"), failed + 1);
        EXPECT_EQ(kxtest::read_bytes(path), old);
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(path.parent_path())) left.push_back(e.path());
        EXPECT_EQ(left, std::vector<fs::path>{path}) << "no temporary file is left";
        const std::vector<uint8_t> want = disc_sectors("A.BIN");
        EXPECT_EQ(std::memcmp(psx_resident_file(pack, 0, nullptr, nullptr), want.data(), want.size()), 0);
    }
}

void touch_pack(const fs::path& p, int age_hours) {
    kxtest::write_text(p, "x");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age_hours));
}

std::string key_name(const std::string& format, int n) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", n);
    return format + "-" + hex + ".pack";
}

TEST_F(ResidentCache, PruningKeepsTheNewestOlderPacksOfTheFormat) {
    const fs::path dir = tmp_ / "prune";
    fs::create_directories(dir);
    const fs::path current = dir / key_name("fmt", 100);
    touch_pack(current, 1000);  // the current pack is never counted, however old
    for (int i = 1; i <= 5; ++i) touch_pack(dir / key_name("fmt", i), 10 * i);
    const std::vector<std::string> others = {key_name("fmt-hd", 9), key_name("fmt", 7) + ".tmp", "other.pack",
                                             "fmt-notakey.pack"};
    for (const std::string& o : others) touch_pack(dir / o, 2000);

    ASSERT_TRUE(resident::prune(current, "fmt", 3, nullptr));
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(fs::exists(dir / key_name("fmt", i)), i <= 3) << i;
    EXPECT_TRUE(fs::exists(current));
    for (const std::string& o : others) EXPECT_TRUE(fs::exists(dir / o)) << o;
    EXPECT_TRUE(resident::prune(tmp_ / "missing" / key_name("fmt", 1), "fmt", 3, nullptr));
}

TEST_F(ResidentCache, VerifiedPackIsMarkedRecentAndOlderPacksPruned) {
    mount(stock_disc());
    Request req("PruneTitle", "fmt", {"A.BIN"});
    ASSERT_NE(req.prepare(), nullptr);
    const fs::path path = record("PruneTitle", "fmt")["path"].get<std::string>();
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1000));
    for (int i = 1; i <= 4; ++i) touch_pack(path.parent_path() / key_name("fmt", i), 10 * i);
    ASSERT_NE(req.prepare(), nullptr);
    EXPECT_EQ(record("PruneTitle", "fmt")["state"], "verified");
    EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(path), std::chrono::minutes(1));
    EXPECT_EQ(pack_files().size(), 4u);
    EXPECT_FALSE(fs::exists(path.parent_path() / key_name("fmt", 4)));
}

TEST(ResidentBlobs, PackSizeLimit) {
    PSXResidentPack pack;
    pack.separate_blobs = 1;
    pack.data_size = resident::kMaxPackBytes - 20;  // the next blob starts 16 bytes before 2 GiB
    PSXResidentSink sink;
    sink.pack = &pack;
    sink.file_count = 1;
    const uint8_t bytes[17] = {1};
    try {
        resident::add_blob(sink, bytes, 17, nullptr, nullptr);
        ADD_FAILURE() << "one byte past 2 GiB was accepted";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "pack size limit");
    }
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, bytes, 17), 0);
    EXPECT_EQ(sink.error, "pack size limit");
    EXPECT_TRUE(pack.blobs.empty());
    EXPECT_TRUE(pack.derived.empty());

    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, bytes, 16), 1);
    EXPECT_EQ(pack.data_size, resident::kMaxPackBytes);
    EXPECT_EQ(pack.blobs.at(0).offset, resident::kMaxPackBytes - 16);
    EXPECT_EQ(psx_resident_emit(&sink, 0, 1, nullptr, bytes, 16), 1) << "identical bytes need no room";
    EXPECT_EQ(pack.derived.at(1).blob, 0u);
    EXPECT_EQ(psx_resident_emit(&sink, 1, 0, nullptr, bytes, 16), 0) << "no such file";
    EXPECT_EQ(psx_resident_emit(&sink, 0, 0, nullptr, nullptr, 4), 0) << "no data";
}

}  // namespace

namespace {

// A one-file pack written by hand; `derived` is only claimed in the header.
std::vector<uint8_t> hand_made_pack(const resident::Digest& key, uint32_t derived) {
    std::vector<uint8_t> data(2048, 0x11);
    resident::Digest blob;
    psx_sha256_compute(data.data(), data.size(), blob.data());
    std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>("PSXRES01"), reinterpret_cast<const uint8_t*>("PSXRES01") + 8);
    for (uint32_t v : {1u, 1u, derived, 1u}) resident::put32(b, v);
    b.insert(b.end(), key.begin(), key.end());
    resident::put32(b, 2048);
    resident::put32(b, 0);
    for (uint32_t v : {20u, 1u, 2048u, 0u, 0u}) resident::put32(b, v);  // lba, size, data_len, stock, blob
    for (uint32_t v : {0u, 0u, 2048u, 0u}) resident::put32(b, v);       // offset (u64), size, ignored
    b.insert(b.end(), blob.begin(), blob.end());
    resident::Digest tables;
    psx_sha256_compute(b.data(), b.size(), tables.data());
    b.insert(b.end(), tables.begin(), tables.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

TEST(ResidentPackFile, TableSizesAreSummedWithoutWrapping) {
    kxtest::TempDir dir;
    resident::Digest key{};
    key[3] = 7;
    const std::filesystem::path path = dir / "p.pack";
    kxtest::write_bytes(path, hand_made_pack(key, 0));
    const auto pack = resident::load_pack(path, 1, key);
    ASSERT_NE(pack, nullptr) << "the hand-made pack is sound";
    EXPECT_EQ(resident::load_pack(path, 2, key), nullptr) << "another file count";
    // 28 x 2^30 is 0 in 32 bits: a 32-bit sum would match the file's length
    // and send the parser far past the tables it read.
    kxtest::write_bytes(path, hand_made_pack(key, 1u << 30));
    EXPECT_EQ(resident::load_pack(path, 1, key), nullptr);
}

}  // namespace
