// What to mount for a disc path the user gave: a cue sheet, the image a cue
// owns, or the image itself, with a note when the choice differs from the path.
#include "cdrom/disc_path.h"

#include <cctype>
#include <system_error>

#include "cdrom/cue_sheet.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

bool is_directory_path(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::string file_name_of(const fs::path& p) { return p.filename().string(); }

bool is_data_image_extension(const fs::path& p) {
    return path_has_extension_ci(p, ".bin") || path_has_extension_ci(p, ".img") ||
           path_has_extension_ci(p, ".iso") || path_has_extension_ci(p, ".car");
}

// The cue owns the image when it is usable and one of its FILEs is the image.
bool cue_owns_image(const fs::path& cue, const fs::path& image) {
    const CueSheet sheet = parse_cue_sheet(cue);
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files) {
        if (same_file_path(f.path, image)) return true;
    }
    return false;
}

fs::path find_owning_cue(const fs::path& image) {
    fs::path sibling = image;
    sibling.replace_extension(".cue");
    if (is_regular_file_path(sibling) && cue_owns_image(sibling, image)) return sibling;
    const fs::path folder = image.parent_path();
    if (!is_directory_path(folder)) return {};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!path_has_extension_ci(entry, ".cue")) continue;
        if (same_file_path(entry, sibling)) continue;
        if (cue_owns_image(entry, image)) return entry;
    }
    return {};
}

fs::path data_path_of(const CueSheet& sheet, const fs::path& fallback) {
    const std::size_t i = sheet.data_file_index();
    if (i < sheet.files.size()) return sheet.files[i].path;
    return fallback;
}

fs::path find_cue_fallback(const CueSheet& sheet, const fs::path& cue) {
    const std::size_t di = sheet.data_file_index();
    if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists)
        return sheet.files[di].path;
    for (const CueFileRef& f : sheet.files) {
        if (f.binary && f.exists) return f.path;
    }
    for (const char* ext : {".bin", ".img", ".iso", ".car"}) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        if (is_regular_file_path(candidate)) return candidate;
    }
    const fs::path folder = cue.parent_path();
    if (!is_directory_path(folder)) return {};
    const std::string stem = cue.stem().string();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (entry.stem().string() != stem || !is_data_image_extension(entry)) continue;
        if (is_regular_file_path(entry)) return entry;
    }
    return {};
}

std::string unusable_cue_note(const CueSheet& sheet, const std::string& cue_name) {
    const std::string quoted = "\"" + cue_name + "\"";
    if (!sheet.ok) return "The cue sheet " + quoted + " could not be read.";
    if (sheet.has_non_binary_file()) {
        return "The cue sheet " + quoted +
               " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
               "geometry and cannot be mounted.";
    }
    if (!sheet.files.empty()) {
        std::string list;
        for (const CueFileRef& f : sheet.files) {
            if (f.exists) continue;
            if (!list.empty()) list += ", ";
            list += "\"" + f.name + "\"";
        }
        return "The cue sheet " + quoted + " references files that are not next to it: " + list +
               ".";
    }
    return "The cue sheet " + quoted + " names no FILE.";
}

}  // namespace

bool is_regular_file_path(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool path_has_extension_ci(const fs::path& path, const std::string& extension) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != extension.size()) return false;
    for (std::size_t i = 0; i < extension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(name[dot + i])) !=
            std::tolower(static_cast<unsigned char>(extension[i])))
            return false;
    }
    return true;
}

fs::path absolute_or_self(const fs::path& path) {
    if (path.has_root_directory()) return path;
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) return path;
    return abs;
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        if (fs::equivalent(a, b, ec) && !ec) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution r;
    r.requested = absolute_or_self(path);
    r.mount_path = r.requested;
    r.data_path = r.requested;
    if (path.empty() || path_has_extension_ci(path, ".chd")) return r;

    if (path_has_extension_ci(path, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(r.requested);
        if (sheet.usable()) {
            r.mounts_cue = true;
            r.data_path = data_path_of(sheet, r.requested);
            return r;
        }
        const std::string cue_name = file_name_of(r.requested);
        const fs::path fallback = find_cue_fallback(sheet, r.requested);
        if (!fallback.empty()) {
            r.mount_path = absolute_or_self(fallback);
            r.data_path = r.mount_path;
            r.fell_back_to_image = true;
            r.note = "The cue sheet \"" + cue_name +
                     "\" does not resolve to a usable BINARY payload; falling back to \"" +
                     file_name_of(fallback) +
                     "\". CD audio tracks described by the cue will not be available.";
            return r;
        }
        r.note = unusable_cue_note(sheet, cue_name);
        return r;
    }

    if (is_data_image_extension(path)) {
        const fs::path cue = find_owning_cue(r.requested);
        if (cue.empty()) return r;
        const CueSheet sheet = parse_cue_sheet(cue);
        r.mount_path = absolute_or_self(cue);
        r.data_path = data_path_of(sheet, r.requested);
        r.mounts_cue = true;
        r.redirected_to_cue = true;
        if (sheet.tracks.size() > 1) {
            r.note = "Mounting \"" + file_name_of(cue) + "\" instead of \"" +
                     file_name_of(r.requested) + "\" so the disc's " +
                     std::to_string(sheet.tracks.size()) +
                     " tracks (including CD audio) are available.";
        }
    }
    return r;
}

}  // namespace KestrixV4
