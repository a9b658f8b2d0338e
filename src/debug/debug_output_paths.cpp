// Where the debug server's commands may touch files: names under the debug
// output folder for everything they write, the shader folders for the preset
// post_shader reads. Any local process can reach the server, so a request
// never names a file elsewhere. Set at boot; read on the emulation thread.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/png_write.h"
#include "debug/debug_commands.h"
#include "debug/debug_reply_text.h"
#include "debug/debug_server.h"
#include "debug/debug_server_bounds.h"

namespace fs = std::filesystem;

namespace {

std::string s_output = "debug_output";
std::vector<std::string> s_shaders;

bool refuse(int id, const std::string& text) {
    send_error(id, debug_json_escape(text.c_str(), 1023).c_str());
    return false;
}

// Why a requested name cannot be used under a folder, or empty.
std::string name_problem(const char* key, const fs::path& name) {
    if (name.empty()) return std::string(key) + " is empty";
    if (name.is_absolute() || name.has_root_name())
        return std::string(key) + ": an absolute path is refused; give a name under ";
    for (const fs::path& part : name)
        if (part == "..") return std::string(key) + ": '..' is refused; give a name under ";
    return {};
}

// True when `path` (resolved through links) lies inside `folder`.
bool inside(const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path rel = real.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// The output folder opened for writing beneath it, or -1 with the reason. It
// must be a folder whose real path lies inside its parent's, so a
// debug_output that is a link leading elsewhere is not written through. The
// folder checked is the one opened, as the system names it, so a link
// swapped in for the folder at any moment cannot lead a write out.
int open_output_folder(const fs::path& folder, std::string* why) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ENOTDIR ? "the debug output folder " + folder.string() + " is not a folder"
                                : "cannot open the debug output folder " + folder.string() + ": " +
                                      std::strerror(errno);
        return -1;
    }
    std::error_code ec;
    const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) {
        *why = "cannot resolve the debug output folder " + folder.string() + ": " + ec.message();
        ::close(fd);
        return -1;
    }
    const fs::path parent = fs::canonical(folder.parent_path(), ec);
    if (ec) {
        *why = "cannot resolve the folder of " + folder.string() + ": " + ec.message();
        ::close(fd);
        return -1;
    }
    const fs::path rel = real.lexically_relative(parent);
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") {
        *why = "the debug output folder " + folder.string() + " leads out of " + parent.string() + "; refused";
        ::close(fd);
        return -1;
    }
    return fd;
}

// The output folder opened, and `path` relative to it.
int open_root(const char* path, std::string* relative, std::string* error) {
    std::error_code ec;
    const fs::path folder = fs::absolute(s_output, ec).lexically_normal();
    const fs::path rel = fs::path(path ? path : "").lexically_relative(folder);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) {
        *error = std::string(path ? path : "") + " is not under the debug output folder " + folder.string();
        return -1;
    }
    *relative = rel.string();
    return open_output_folder(folder, error);
}

}  // namespace

bool debug_output_create(const char* path, BaseBeneathFile* out, std::string* error) {
    std::string relative;
    const int root = open_root(path, &relative, error);
    if (root < 0) return false;
    const bool ok = base_beneath_create(root, relative, out, error);
    ::close(root);
    return ok;
}

bool debug_output_write_text(const char* path, std::string_view text, std::string* error) {
    return debug_output_write(
        path, [&](FILE* f) { return text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size(); },
        error);
}

const char* debug_output_write_png(const char* path, const uint8_t* rgb, int w, int h, const char* open_error,
                                   const char* write_error) {
    BaseBeneathFile f;
    std::string why;
    if (!debug_output_create(path, &f, &why)) return open_error;
    if (!png_write_rgb(f.file, rgb, w, h)) {
        base_beneath_abandon(&f);
        return write_error;
    }
    return base_beneath_commit(&f, &why) ? nullptr : open_error;
}

int debug_output_open_folder(const char* path, std::string* error) {
    std::string relative;
    const int root = open_root(path, &relative, error);
    if (root < 0) return -1;
    const int fd = base_beneath_open_folder(root, relative, true, error);
    ::close(root);
    return fd;
}

void debug_server_set_folders(const std::string& output, const std::vector<std::string>& shaders) {
    s_output = output.empty() ? std::string("debug_output") : output;
    s_shaders = shaders;
}

bool debug_output_resolve(int id, const char* key, const char* name, std::string* out) {
    std::error_code ec;
    const fs::path folder = fs::absolute(s_output, ec).lexically_normal();
    const fs::path rel(name ? name : "");
    if (const std::string why = name_problem(key, rel); !why.empty())
        return refuse(id, why.back() == ' ' ? why + "the debug output folder " + folder.string() : why);
    fs::create_directories(folder, ec);
    if (ec) return refuse(id, "cannot create the debug output folder " + folder.string() + ": " + ec.message());
    std::string why;
    const int checked = open_output_folder(folder, &why);
    if (checked < 0) return refuse(id, why);
    ::close(checked);
    const fs::path path = folder / rel;
    // A name through a link out of the folder is refused here, with a reason;
    // the write itself follows no link whatever is swapped in later.
    if (!inside(folder, path))
        return refuse(id, std::string(key) + ": the name leads out of the debug output folder " + folder.string());
    *out = path.string();
    return true;
}

bool debug_output_in_place(int id, const char* key, char* path, size_t size) {
    std::string full;
    if (!debug_output_resolve(id, key, path, &full)) return false;
    if (full.size() >= size) return refuse(id, std::string(key) + ": the name is too long");
    std::memcpy(path, full.c_str(), full.size() + 1);
    return true;
}

bool debug_shader_resolve(int id, const char* name, std::string* out) {
    const fs::path given(name ? name : "");
    // An empty path removes the preset; nothing is read.
    if (given.empty()) {
        out->clear();
        return true;
    }
    std::error_code ec;
    if (given.is_absolute()) {
        for (const std::string& folder : s_shaders) {
            if (inside(folder, given)) {
                *out = given.string();
                return true;
            }
        }
        return refuse(id, "path: a preset is read only from the shader folders");
    }
    if (const std::string why = name_problem("path", given); !why.empty())
        return refuse(id, why.back() == ' ' ? why + "a shader folder" : why);
    for (const std::string& folder : s_shaders) {
        const fs::path path = fs::path(folder) / given;
        if (fs::exists(path, ec) && inside(folder, path)) {
            *out = path.string();
            return true;
        }
    }
    return refuse(id, "path: no shader folder holds " + given.string());
}
