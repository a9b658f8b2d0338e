#include "resident_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "cdrom/mod_disc_files.h"
#include "mods/mod_machine_hooks.h"
#include "core/checksum.h"
#include "gpu/mod_counters.h"

namespace fs = std::filesystem;

namespace restest {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

uint64_t counter(const char* name) {
    const char* names[128];
    uint64_t counts[128], frames[128];
    const int n = psx_mod_counters_snapshot(names, counts, frames, 128, nullptr);
    for (int i = 0; i < n && i < 128; ++i)
        if (std::strcmp(names[i], name) == 0) return counts[i];
    return 0;
}

std::string sha_hex(const uint8_t* bytes, std::size_t n) {
    uint8_t d[32];
    psx_sha256_compute(bytes, n, d);
    return psx_sha256_hex(d);
}

Request::Request(std::string t, std::string f, std::vector<std::string> n)
    : title(std::move(t)), format(std::move(f)), names(std::move(n)), shas(names.size()), sizes(names.size()) {
    spec.struct_size = sizeof spec;
}

void Request::set_sha(std::size_t i, std::string hex) { shas.at(i) = std::move(hex); }

void Request::sync() {
    files.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        files[i].name = names[i].c_str();
        files[i].sha256_hex = shas[i] ? shas[i]->c_str() : nullptr;
        files[i].expected_size = sizes[i];
    }
    spec.title = title.c_str();
    spec.format = format.c_str();
    spec.files = files.data();
    spec.file_count = static_cast<uint32_t>(files.size());
}

uint64_t PackFile::blob_offset(uint32_t i) const {
    const uint8_t* p = bytes.data() + 64 + 20ull * files + 28ull * derived + 48ull * i;
    return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32;
}

uint32_t PackFile::blob_size(uint32_t i) const {
    return le32(bytes.data() + 64 + 20ull * files + 28ull * derived + 48ull * i + 8);
}

PackFile read_pack_file(const fs::path& path) {
    PackFile p;
    p.bytes = kxtest::read_bytes(path);
    if (p.bytes.size() < 64) return p;
    p.files = le32(&p.bytes[12]);
    p.derived = le32(&p.bytes[16]);
    p.blobs = le32(&p.bytes[20]);
    p.data_size = uint64_t{le32(&p.bytes[56])} | uint64_t{le32(&p.bytes[60])} << 32;
    return p;
}

ResidentTest::ResidentTest()
    : xdg_("XDG_CACHE_HOME", (tmp_ / "cache").c_str()), override_("PSX_RESIDENT_CACHE", nullptr) {
    KestrixV4::mod_runtime_set_test_fingerprint("plan-a");
}

ResidentTest::~ResidentTest() {
    KestrixV4::mod_runtime_set_test_fingerprint("");
    drive_.reset();
}

void ResidentTest::mount(const kxtest::IsoBuilder& builder) {
    drive_.reset();
    image_ = builder.build();
    drive_ = std::make_unique<cdtest::Drive>([&](const fs::path& dir) {
        kxtest::write_raw_image(dir / "d.bin", image_.user);
        kxtest::write_text(dir / "d.cue", "FILE d.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        return (dir / "d.cue").string();
    });
}

std::vector<uint8_t> ResidentTest::pattern(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

kxtest::IsoBuilder ResidentTest::stock_disc() {
    kxtest::IsoBuilder b;
    b.add_file("A.BIN", pattern(5000, 1));
    b.add_file("B.BIN", pattern(1, 2));
    b.add_file("DUP.BIN", pattern(5000, 1));
    b.add_file("DATA/C.BIN", pattern(4096, 3));
    b.add_file("LAST.BIN", pattern(3000, 4));
    return b;
}

std::vector<uint8_t> ResidentTest::disc_sectors(const std::string& name) const {
    const uint32_t lba = image_.lba.at(name);
    const uint32_t sectors = (image_.size.at(name) + 2047) / 2048;
    const uint8_t* p = image_.user.data() + std::size_t{lba} * 2048;
    return {p, p + std::size_t{sectors} * 2048};
}

std::vector<fs::path> ResidentTest::pack_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(cache(), ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(cache()))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

nlohmann::json ResidentTest::status() const {
    std::vector<char> buf(1 << 20);
    EXPECT_EQ(psx_resident_status_json(buf.data(), static_cast<uint32_t>(buf.size())), 1);
    return nlohmann::json::parse(buf.data());
}

nlohmann::json ResidentTest::record(const std::string& title, const std::string& format) const {
    for (const auto& r : status())
        if (r["title"] == title && r["format"] == format) return r;
    ADD_FAILURE() << "no record for " << title << "/" << format;
    return nlohmann::json::object();
}

}  // namespace restest
