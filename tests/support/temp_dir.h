// A fresh folder under the system's temporary folder, removed afterwards,
// and the whole text of a file.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace kxtest {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kx-tmp-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error(std::string("cannot create a temp folder: ") + std::strerror(errno));
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `data` at `rel`, creating folders on the way; returns the path.
    std::filesystem::path write(const std::filesystem::path& rel, const std::string& data) const {
        std::filesystem::path p = path_ / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(data.data(), std::streamsize(data.size()));
        return p;
    }
    std::filesystem::path write(const std::filesystem::path& rel, const std::vector<uint8_t>& data) const {
        return write(rel, std::string(data.begin(), data.end()));
    }
    std::filesystem::path mkdir(const std::filesystem::path& rel) const {
        std::filesystem::create_directories(path_ / rel);
        return path_ / rel;
    }

private:
    std::filesystem::path path_;
};

// The whole file as bytes; empty when it does not open, and empty too when a
// read fails (a /proc file of a process that ended after the open, which the
// stream reports by throwing).
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    try {
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

}  // namespace kxtest
