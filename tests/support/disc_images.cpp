#include "support/disc_images.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace kxtest {
namespace {

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

void put_header(std::vector<uint8_t>& s, uint32_t lba, uint8_t mode) {
    s[0] = 0x00;
    for (int i = 1; i <= 10; ++i) s[i] = 0xFF;
    s[11] = 0x00;
    const uint32_t f = lba + 150;
    s[12] = bcd(f / 4500);
    s[13] = bcd((f / 75) % 60);
    s[14] = bcd(f % 75);
    s[15] = mode;
}

}  // namespace

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path p = base / ("kx-disc-" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
        if (ec) throw std::runtime_error("cannot create a temp folder: " + ec.message());
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<uint8_t> user_data(uint32_t tag) {
    std::vector<uint8_t> d(2048);
    d[0] = static_cast<uint8_t>(tag);
    d[1] = static_cast<uint8_t>(tag >> 8);
    d[2] = static_cast<uint8_t>(tag >> 16);
    d[3] = static_cast<uint8_t>(tag >> 24);
    for (std::size_t i = 4; i < d.size(); ++i) d[i] = static_cast<uint8_t>(tag * 31 + i * 7);
    return d;
}

std::vector<uint8_t> raw_mode2_sector(uint32_t lba, uint32_t tag) {
    std::vector<uint8_t> s(2352, 0);
    put_header(s, lba, 2);
    // Subheader (file, channel, submode data, coding), written twice.
    const uint8_t sub[4] = {0, 0, 0x08, 0};
    for (int i = 0; i < 4; ++i) s[16 + i] = s[20 + i] = sub[i];
    const std::vector<uint8_t> d = user_data(tag);
    std::copy(d.begin(), d.end(), s.begin() + 24);
    return s;
}

std::vector<uint8_t> raw_mode1_sector(uint32_t lba, uint32_t tag) {
    std::vector<uint8_t> s(2352, 0);
    put_header(s, lba, 1);
    const std::vector<uint8_t> d = user_data(tag);
    std::copy(d.begin(), d.end(), s.begin() + 16);
    return s;
}

std::vector<uint8_t> audio_sector(uint32_t tag) {
    std::vector<uint8_t> s(2352);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(tag * 13 + i * 3 + (i >> 4));
    return s;
}

std::vector<uint8_t> volume_descriptor(const std::string& volume_id, uint32_t root_lba,
                                       uint32_t root_size) {
    std::vector<uint8_t> d(2048, 0);
    d[0] = 1;
    std::copy_n("CD001", 5, d.begin() + 1);
    d[6] = 1;
    for (int i = 40; i < 72; ++i) d[i] = ' ';
    for (std::size_t i = 0; i < volume_id.size() && i < 32; ++i) d[40 + i] = volume_id[i];
    for (int i = 0; i < 4; ++i) {
        d[158 + i] = static_cast<uint8_t>(root_lba >> (8 * i));
        d[166 + i] = static_cast<uint8_t>(root_size >> (8 * i));
    }
    return d;
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_raw_data_file(const fs::path& path, uint32_t file, uint32_t count, bool with_pvd) {
    std::vector<uint8_t> all;
    all.reserve(std::size_t{count} * 2352);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> s = raw_mode2_sector(i, sector_tag(file, i));
        if (with_pvd && i == 16) {
            const std::vector<uint8_t> pvd = volume_descriptor("KX TEST DISC", 22, 2048);
            std::copy(pvd.begin(), pvd.end(), s.begin() + 24);
        }
        all.insert(all.end(), s.begin(), s.end());
    }
    write_bytes(path, all);
}

void write_cooked_file(const fs::path& path, uint32_t file, uint32_t count, bool with_pvd) {
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> d = user_data(sector_tag(file, i));
        if (with_pvd && i == 16) d = volume_descriptor("KX TEST DISC", 22, 2048);
        all.insert(all.end(), d.begin(), d.end());
    }
    write_bytes(path, all);
}

void write_audio_file(const fs::path& path, uint32_t file, uint32_t count) {
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> s = audio_sector(sector_tag(file, i));
        all.insert(all.end(), s.begin(), s.end());
    }
    write_bytes(path, all);
}

std::string find_chdman() {
    const char* env_path = std::getenv("PATH");
    std::string paths = env_path ? env_path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size()) {
        std::size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        const fs::path candidate = fs::path(paths.substr(start, end - start)) / "chdman";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

bool run_chdman(const std::vector<std::string>& args) {
    const std::string exe = find_chdman();
    if (exe.empty()) return false;
    std::vector<std::string> all{exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kxtest
