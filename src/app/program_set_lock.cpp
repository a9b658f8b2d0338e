#include "app/program_set_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
int s_lock_fd = -1;
}

int psx_program_set_lock_acquire(const char* folder) {
    if (!folder || !*folder || std::strlen(folder) >= 1181) return -1;
    if (s_lock_fd >= 0) return 1;
    std::string path = folder;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    path += ".program-set.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? 0 : -1;
    }
    // Kept open for the life of the process: the lock ends with it.
    s_lock_fd = fd;
    return 1;
}
