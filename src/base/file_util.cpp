#include "base/file_util.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "base/env_switches.h"

namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

bool base_write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool base_write_file_atomic(const std::filesystem::path& path, std::string_view data,
                            std::string* error, bool durable, int mode) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    // The replaced file's mode is kept; a new file gets the usual one (0666
    // less the umask), as any program's file would.
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    const bool keep_mode = exists && mode < 0;
    // The process id in the name tells the sweep at the next start whether
    // the writer is gone (base_remove_stale_temp_files).
    static std::atomic<unsigned> counter{0};
    const std::string stem = "." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-";
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = (dir / (stem + std::to_string(counter++))).string();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    mode >= 0 ? mode_t(mode) & 0600 : keep_mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        set_error(error, "cannot create temporary file in " + dir.string() + ": " + std::strerror(errno));
        return false;
    }
    const bool mode_set = mode >= 0 ? ::fchmod(fd, mode_t(mode) & 07777) == 0
                          : !keep_mode || ::fchmod(fd, old.st_mode & 07777) == 0;
    bool ok = mode_set && base_write_all(fd, data.data(), data.size()) &&
              ::fsync(fd) == 0;
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        set_error(error, "cannot write " + path.string() + ": " + std::strerror(saved));
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        saved = errno;
        ::unlink(tmp.c_str());
        set_error(error, "cannot replace " + path.string() + ": " + std::strerror(saved));
        return false;
    }
    if (durable) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
    }
    return true;
}

bool base_read_file(const std::filesystem::path& path, std::string& out, std::string* error,
                    uint64_t max_bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_error(error, "cannot open " + path.string() + ": " + std::strerror(errno));
        return false;
    }
    out.clear();
    // A regular file is measured before a byte is read, so an oversized one
    // costs nothing; other files are still cut off at the cap as they come.
    struct stat st {};
    if (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        if (uint64_t(st.st_size) > max_bytes) {
            std::fclose(f);
            set_error(error, path.string() + " is too large (" + std::to_string(st.st_size) + " bytes, at most " +
                                 std::to_string(max_bytes) + ")");
            return false;
        }
        out.reserve(size_t(st.st_size));
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (out.size() + n > max_bytes) {
            std::fclose(f);
            set_error(error, path.string() + " is too large (more than " + std::to_string(max_bytes) + " bytes)");
            return false;
        }
        out.append(buf, n);
    }
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        set_error(error, "cannot read " + path.string());
        return false;
    }
    return true;
}

namespace launcher_artwork {
std::string utf8_bytes(const std::filesystem::path& path) { return path.string(); }
}  // namespace launcher_artwork
std::filesystem::path base_user_data_folder() {
    const char* xdg = base_env("XDG_DATA_HOME");
    const char* home = base_env("HOME");
    if (xdg && *xdg) return std::filesystem::path(xdg) / "kestrix";
    if (home && *home) return std::filesystem::path(home) / ".local" / "share" / "kestrix";
    return {};
}
