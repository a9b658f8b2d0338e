#include "launcher/screens/launcher_artwork.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace fs = std::filesystem;

namespace launcher_artwork {
namespace {

constexpr uintmax_t kMaxPictureBytes = 33554432;

// Keys become a path component: anything that could climb out or hide is refused.
bool key_ok(const std::string& key) {
    if (key.empty() || key.size() > 64 || key[0] == '.') return false;
    for (const unsigned char c : key) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool picture_extension(const fs::path& p) {
    const std::string ext = lower_ascii(utf8_bytes(p.extension()));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

}  // namespace

fs::path root(const fs::path& folder) {
    fs::path p = folder.lexically_normal();
    if (!p.empty() && p.filename().empty()) p = p.parent_path();
    return p / "artwork";
}

fs::path folder(const fs::path& root, const std::string& key) {
    if (!key_ok(key)) return {};
    std::error_code ec;
    fs::path p = fs::absolute(root / key, ec);
    if (ec) return {};
    return p.lexically_normal();
}

int rank(const fs::path& path) {
    const std::string name = lower_ascii(utf8_bytes(path.filename()));
    if (name.find("front") != std::string::npos) return 0;
    if (name.find("back") != std::string::npos) return 1;
    if (name.find("disc") != std::string::npos) return 2;
    return 3;
}

Catalog scan(const fs::path& root_path, const std::string& key) {
    const fs::path dir = folder(root_path, key);
    if (dir.empty()) return {};
    Catalog out;
    try {
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& e = *it;
            std::error_code fe;
            if (e.is_symlink(fe) || fe) continue;
            if (!e.is_regular_file(fe) || fe || !picture_extension(e.path())) continue;
            const uintmax_t size = e.file_size(fe);
            if (fe || size > kMaxPictureBytes) continue;
            out.push_back(e.path());
        }
        std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
            const int ra = rank(a), rb = rank(b);
            if (ra != rb) return ra < rb;
            return utf8_bytes(a) < utf8_bytes(b);
        });
    } catch (const fs::filesystem_error&) {
        return {};
    }
    return out;
}

}  // namespace launcher_artwork
