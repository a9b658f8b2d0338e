#include "app/program_set_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {
int s_lock_fd = -1;
}

int psx_program_set_lock_acquire(const char* folder) {
    if (s_lock_fd >= 0) return 1;
    if (!folder || !*folder) return -1;
    const std::string path = std::string(folder) + "/.program-set.lock";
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
