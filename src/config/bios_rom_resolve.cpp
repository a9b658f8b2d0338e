#include "config/bios_rom_resolve.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower_ascii_copy(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The first matching regular file of `folder`, in directory order; an
// unreadable folder simply has none.
bool find_in(const fs::path& folder, const fs::path& shown, const std::string& token, fs::path& found) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path name = it->path().filename();
        if (!bios_name_matches(name, token)) continue;
        std::error_code sec;
        if (!fs::is_regular_file(it->path(), sec)) continue;  // follows symbolic links
        found = shown / name;
        return true;
    }
    return false;
}

}  // namespace

std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    return upper_ascii(std::move(stem));
}

bool bios_name_matches(const fs::path& path, const std::string& token) {
    if (token.empty()) return false;
    const std::string ext = lower_ascii_copy(path.extension().string());
    if (ext != ".bin" && ext != ".rom") return false;
    return bios_model_token(path) == token;
}

fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st)) return path;

    const std::string token = bios_model_token(path);
    const fs::path parent = path.parent_path();
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    fs::path found;
    if (find_in(folder, parent, token, found)) return found;
    if (find_in(folder / "bios", parent / "bios", token, found)) return found;
    return path;
}

}  // namespace KestrixV4
