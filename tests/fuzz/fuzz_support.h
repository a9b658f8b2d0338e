// Shared set-up of the fuzz targets: a private folder for readers that take
// a path, an in-memory file seen through a path, and a machine on a zeroed
// BIOS for the snapshot readers. Everything is made once per process, so an
// input pays only for what it reads.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu.h"

namespace kxfuzz {

// A folder of this process under the temporary folder, removed at exit.
inline const std::string& folder() {
    struct Folder {
        std::string path;
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static const Folder made = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-fuzz-" + std::to_string(::getpid());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        return Folder{path};
    }();
    return made.path;
}

inline std::string in_folder(const std::string& name) { return folder() + "/" + name; }

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
}

// Names, sizes and change times of the folder's entries: a reader must not
// add, remove or rewrite any of them.
inline std::set<std::string> listing() {
    std::set<std::string> out;
    DIR* d = ::opendir(folder().c_str());
    if (!d) __builtin_trap();
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat(in_folder(name).c_str(), &st) != 0) __builtin_trap();
        out.insert(name + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec));
    }
    ::closedir(d);
    return out;
}

// Every change to the folder's entries as the kernel reports it: a file
// created, removed, renamed, opened for writing, written, truncated or given
// other attributes. Cheaper than listing() and blind to no change a clock
// tick would hide. arm() forgets what happened so far (the caller's own
// writes); changed() tells whether anything happened since.
class FolderWatch {
public:
    FolderWatch() {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder().c_str(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                               IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
            __builtin_trap();
    }
    void arm() { (void)pending(); }
    bool changed() { return pending(); }

private:
    bool pending() {
        alignas(inotify_event) char buf[4096];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) __builtin_trap();
            return any;
        }
    }
    int fd_ = -1;
};

// One in-memory file, reachable by a path with the given extension (a link
// in the folder to /proc/self/fd/N), refilled for each input.
class MemFile {
public:
    explicit MemFile(const std::string& link_name) {
        fd_ = ::memfd_create("kx-fuzz", 0);
        if (fd_ < 0) __builtin_trap();
        path_ = in_folder(link_name);
        std::filesystem::remove(path_);
        std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd_), path_);
    }
    const std::string& fill(const uint8_t* data, size_t size) {
        if (::ftruncate(fd_, 0) != 0) __builtin_trap();
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, off_t(done));
            if (n <= 0) __builtin_trap();
            done += size_t(n);
        }
        return path_;
    }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// The bus on a zeroed BIOS image, once.
inline void boot_machine() {
    static bool done = false;
    if (done) return;
    const std::string path = in_folder("bios.bin");
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    write_file(path, img.data(), img.size());
    if (memory_init(path.c_str()) != 0) __builtin_trap();
    std::remove(path.c_str());
    psx_cycles_reset_for_boot();
    done = true;
}

// The bus and every device that state readers and debug commands reach, and
// a CPU at a plain guest address for the caller to attach.
inline CPUState booted_cpu() {
    boot_machine();
    timers_init();
    dma_init();
    sio_init();
    spu_init();
    mdec_init();
    gpu_init();
    CPUState c{};
    c.ld_which = 32;
    c.read_fudge = 32;
    c.gpr[29] = 0x801FFF00u;
    c.pc = 0x80010000u;
    return c;
}

// Input split into a selector byte and the rest.
struct Split {
    uint8_t selector = 0;
    const uint8_t* rest = nullptr;
    size_t size = 0;
};
inline Split split(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    return {data[0], data + 1, size - 1};
}

}  // namespace kxfuzz
