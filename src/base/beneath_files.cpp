// Writing files beneath an open folder without following links inside it.
#include "base/beneath_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Splits a relative name into its parts; false for an absolute name or "..".
bool split(const std::string& relative, std::string* folders, std::string* last) {
    if (!relative.empty() && relative.front() == '/') return false;
    size_t start = 0;
    std::string part;
    folders->clear();
    last->clear();
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        if (!last->empty()) *folders += (folders->empty() ? "" : "/") + *last;
        *last = part;
    }
    return true;
}

}  // namespace

int base_beneath_open_folder(int root_fd, const std::string& relative, bool create, std::string* error) {
    if (!relative.empty() && relative.front() == '/') {
        set_error(error, relative + ": an absolute name is refused");
        errno = EINVAL;
        return -1;
    }
    int fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_error(error, std::string("cannot open the folder: ") + std::strerror(errno));
        return -1;
    }
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            ::close(fd);
            set_error(error, relative + ": '..' is refused");
            errno = EINVAL;
            return -1;
        }
        if (create && ::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            const int saved = errno;
            set_error(error, "cannot create " + part + ": " + std::strerror(saved));
            ::close(fd);
            errno = saved;
            return -1;
        }
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int saved = errno;
        ::close(fd);
        if (next < 0) {
            set_error(error, part + (saved == ELOOP || saved == ENOTDIR ? " is a link or not a folder; not followed"
                                                                         : std::string(": ") + std::strerror(saved)));
            errno = saved;
            return -1;
        }
        fd = next;
    }
    return fd;
}

bool base_beneath_create(int root_fd, const std::string& relative, BaseBeneathFile* out, std::string* error) {
    std::string folders, name;
    if (!split(relative, &folders, &name) || name.empty()) {
        set_error(error, relative + ": not a name beneath the folder");
        return false;
    }
    const int dir = base_beneath_open_folder(root_fd, folders, false, error);
    if (dir < 0) return false;
    // The process id in the name tells the sweep at the next start whether
    // the writer is gone, as for base_write_file_atomic.
    static std::atomic<unsigned> counter{0};
    const std::string stem = "." + name + ".tmp-" + std::to_string(::getpid()) + "-";
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = stem + std::to_string(counter++);
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        set_error(error, "cannot create a file for " + relative + ": " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(dir, temp.c_str(), 0);
        }
        ::close(dir);
        return false;
    }
    out->file = file;
    out->dir_fd = dir;
    out->temp = temp;
    out->name = name;
    return true;
}

bool base_beneath_commit(BaseBeneathFile* f, std::string* error) {
    if (!f || !f->file) return false;
    bool ok = std::fflush(f->file) == 0 && !std::ferror(f->file);
    int saved = errno;
    ok = std::fclose(f->file) == 0 && ok;
    f->file = nullptr;
    // rename replaces a link standing at the name rather than following it.
    if (ok && ::renameat(f->dir_fd, f->temp.c_str(), f->dir_fd, f->name.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        ::unlinkat(f->dir_fd, f->temp.c_str(), 0);
        set_error(error, "cannot write " + f->name + ": " + std::strerror(saved));
    }
    ::close(f->dir_fd);
    f->dir_fd = -1;
    return ok;
}

void base_beneath_abandon(BaseBeneathFile* f) {
    if (!f) return;
    if (f->file) std::fclose(f->file);
    f->file = nullptr;
    if (f->dir_fd >= 0) {
        ::unlinkat(f->dir_fd, f->temp.c_str(), 0);
        ::close(f->dir_fd);
    }
    f->dir_fd = -1;
}
