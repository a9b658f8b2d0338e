#include "config/game_toml_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <toml.hpp>

#include "base/file_util.h"
#include "base/log.h"
#include "config/settings_toml.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

// Same bound as the loader: a larger game.toml is not a configuration file.
constexpr uint64_t kMaxGameTomlBytes = 64ull << 20;
constexpr int kMaxLinkHops = 40;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t first_non_blank(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}

bool starts_with_char(const std::string& line, char c) {
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == c;
}

bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_controller_header(const std::string& line) {
    const size_t open = first_non_blank(line);
    if (open >= line.size() || line[open] != '[') return false;
    const size_t close = line.find(']', open + 1);
    if (close == std::string::npos || close == open + 1) return false;
    return std::string_view(line).substr(open + 1, close - open - 1) == "controller";
}

// The key, then any blanks, then "=": a longer key with the same start is
// not a match.
bool is_key_line(const std::string& line, std::string_view key) {
    size_t i = first_non_blank(line);
    if (line.compare(i, key.size(), key) != 0) return false;
    i += key.size();
    while (i < line.size() && is_blank(line[i])) ++i;
    return i < line.size() && line[i] == '=';
}

std::string edit_text(const std::string& text, std::string_view key, bool value) {
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    const bool ended_lf = !text.empty() && text.back() == '\n';
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_controller_header(lines[i])) {
            header = i;
            break;
        }
    if (header == lines.size()) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
        return out;
    }

    size_t end = header + 1;
    while (end < lines.size() && !starts_with_char(lines[end], '[')) ++end;

    bool replaced = false;
    size_t last_filled = header;
    for (size_t i = header + 1; i < end; ++i) {
        if (first_non_blank(lines[i]) < lines[i].size()) last_filled = i;
        if (starts_with_char(lines[i], '#')) continue;
        if (is_key_line(lines[i], key)) {
            lines[i] = new_line;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), new_line);

    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    if (ended_lf) out += '\n';
    return out;
}

// Document equality that counts NaN as equal to itself, so a title with a
// NaN somewhere can still be edited.
bool same_value(const toml::value& a, const toml::value& b) {
    if (a.type() != b.type()) return false;
    if (a.is_floating()) {
        const double x = a.as_floating(), y = b.as_floating();
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    if (a.is_array()) {
        const auto &xa = a.as_array(), &ya = b.as_array();
        if (xa.size() != ya.size()) return false;
        for (size_t i = 0; i < xa.size(); ++i)
            if (!same_value(xa[i], ya[i])) return false;
        return true;
    }
    if (a.is_table()) {
        const auto &xt = a.as_table(), &yt = b.as_table();
        if (xt.size() != yt.size()) return false;
        for (const auto& [k, v] : xt) {
            const auto it = yt.find(k);
            if (it == yt.end() || !same_value(v, it->second)) return false;
        }
        return true;
    }
    return a == b;
}

// The edit must change exactly one thing: controller.<key> becomes `value`.
bool edit_is_exact(const std::string& before, const std::string& after, const fs::path& path, const std::string& key,
                   bool value) {
    toml::value old_doc, new_doc;
    if (!settings_toml_parse(before, path.string(), old_doc) || !settings_toml_parse(after, path.string(), new_doc))
        return false;
    if (!old_doc.is_table()) return false;
    auto& table = old_doc.as_table();
    auto it = table.find("controller");
    if (it == table.end()) it = table.emplace("controller", toml::table{}).first;
    if (!it->second.is_table()) return false;
    it->second.as_table()[key] = toml::value(value);
    return same_value(old_doc, new_doc);
}

// Edits go to the file a symbolic link names, so the link stays a link.
fs::path write_target(const fs::path& path) {
    fs::path p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)) || ec) return p;
        const fs::path link = fs::read_symlink(p, ec);
        if (ec) return p;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return p;
}

bool write_in_place(const fs::path& path, const std::string& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < data.size();) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += size_t(w);
    }
    ok = ok && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path& path, const char* key, bool value) {
    if (!key || !*key) return false;
    // The key is pasted into the file as text: only a bare key keeps it one key.
    if (!is_bare_key(key)) {
        base_logf("kestrix: game.toml edit refused: '%s' is not a bare TOML key\n", key);
        return false;
    }
    const fs::path target = write_target(path);

    std::string before;
    struct stat st {};
    bool existed = false;
    if (::stat(target.c_str(), &st) == 0) {
        existed = true;
        std::string err;
        if (!base_read_file(target, before, &err, kMaxGameTomlBytes)) {
            base_logf("kestrix: game.toml edit skipped: %s\n", err.c_str());
            return false;
        }
    } else if (errno != ENOENT) {
        base_logf("kestrix: game.toml edit skipped: %s: %s\n", target.c_str(), std::strerror(errno));
        return false;
    }

    const std::string after = edit_text(before, key, value);
    if (!edit_is_exact(before, after, target, key, value)) {
        base_logf("kestrix: game.toml edit skipped: %s cannot be edited line by line for [controller] %s\n",
                  target.c_str(), key);
        return false;
    }

    // A title configuration marked read-only stays as it is, even though the
    // folder would let a new file be renamed over it.
    if (existed && ::access(target.c_str(), W_OK) != 0) {
        base_logf("kestrix: game.toml edit skipped: %s is not writable\n", target.c_str());
        return false;
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    if (existed && ::access(dir.c_str(), W_OK) != 0) {
        // No temporary file can be made beside it; a writable file is still
        // the user's to change.
        if (!write_in_place(target, after)) {
            base_logf("kestrix: game.toml edit failed: cannot write %s: %s\n", target.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    std::string err;
    if (!base_write_file_atomic(target, after, &err)) {
        base_logf("kestrix: game.toml edit failed: %s\n", err.c_str());
        return false;
    }
    // The temporary file was created private; give the file back its mode.
    if (existed) {
        if (::chown(target.c_str(), st.st_uid, st.st_gid) != 0) { /* not ours to change: keep the new owner */ }
        ::chmod(target.c_str(), st.st_mode & 07777);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(target.c_str(), 0666 & ~mask);
    }
    return true;
}

}  // namespace KestrixV4
