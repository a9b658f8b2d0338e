// Resident pack tests: a mounted ISO9660 disc built in a temp folder, a
// per-test cache folder in XDG_CACHE_HOME, a committed-plan fingerprint, and
// readers of the mod counters, the status report and the written pack file.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cdrom_harness.h"
#include "exec/abi/psx_resident.h"
#include "support/disc_images.h"

namespace restest {

// Sets (or, with nullptr, unsets) an environment variable and puts the old
// value back on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

uint64_t counter(const char* name);

// SHA-256 of bytes as 64 lower-case digits.
std::string sha_hex(const uint8_t* bytes, std::size_t n);

// A request that owns its texts.
struct Request {
    Request(std::string title, std::string format, std::vector<std::string> names);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    // sha256_hex and expected_size of file i (NULL and 0 when unset).
    void set_sha(std::size_t i, std::string hex);
    void set_expected_size(std::size_t i, uint32_t size) { sizes.at(i) = size; }
    const PSXResidentSpec* get() {
        sync();
        return &spec;
    }
    const PSXResidentPack* prepare() { return psx_resident_prepare(get()); }

    std::string title, format;
    std::vector<std::string> names;
    std::vector<std::optional<std::string>> shas;
    std::vector<uint32_t> sizes;
    std::vector<PSXResidentFileSpec> files;
    PSXResidentSpec spec{};

private:
    void sync();
};

// The header and tables of a written .pack file.
struct PackFile {
    std::vector<uint8_t> bytes;
    uint32_t files = 0, derived = 0, blobs = 0;
    uint64_t data_size = 0;
    uint64_t tables() const { return 20ull * files + 28ull * derived + 48ull * blobs; }
    uint64_t data_start() const { return 96 + tables(); }
    uint64_t blob_offset(uint32_t i) const;
    uint32_t blob_size(uint32_t i) const;
};
PackFile read_pack_file(const std::filesystem::path& path);

class ResidentTest : public ::testing::Test {
protected:
    ResidentTest();
    ~ResidentTest() override;

    // Mounts the image in the drive.
    void mount(const kxtest::IsoBuilder& builder);
    // The stock disc: A.BIN (5,000 bytes), B.BIN (1 byte), DUP.BIN (A's
    // bytes), DATA/C.BIN (4,096 bytes), LAST.BIN (3,000 bytes).
    static kxtest::IsoBuilder stock_disc();
    static std::vector<uint8_t> pattern(std::size_t n, uint32_t seed);
    // The disc's whole sectors of a file, as the pack holds them.
    std::vector<uint8_t> disc_sectors(const std::string& name) const;

    std::filesystem::path cache() const { return tmp_ / "cache"; }
    // The pack files under the cache folder.
    std::vector<std::filesystem::path> pack_files() const;
    nlohmann::json status() const;
    nlohmann::json record(const std::string& title, const std::string& format) const;

    kxtest::TempDir tmp_;
    ScopedEnv xdg_;
    ScopedEnv override_;
    std::unique_ptr<cdtest::Drive> drive_;
    kxtest::IsoImage image_;
};

}  // namespace restest
