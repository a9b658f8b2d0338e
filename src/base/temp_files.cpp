// The sweep of temporary files that whole-file writes leave when their
// process is killed mid-write. Called once at start, before anything of this
// run writes; any thread.
#include "base/temp_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <system_error>

namespace {

// The writer's process id in a temporary name: ".<name>.tmp-<pid>-<n>" (this
// file's writer and the settings writer) or "<name>.tmp.<pid>.<n>" (memory
// cards); 0 when the name is not one of them.
long temp_writer_pid(const std::string& name) {
    // Digits, the separator, digits to the end of the name.
    auto digits_at = [&](size_t at, char separator) -> long {
        auto digits = [&](size_t from) {
            size_t i = from;
            while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
            return i - from;
        };
        const size_t pid_digits = digits(at);
        const size_t sep = at + pid_digits;
        if (pid_digits == 0 || pid_digits > 9 || sep >= name.size() || name[sep] != separator) return 0;
        const size_t rest = digits(sep + 1);
        if (rest == 0 || sep + 1 + rest != name.size()) return 0;
        return std::strtol(name.c_str() + at, nullptr, 10);
    };
    if (name.size() > 1 && name[0] == '.') {
        const size_t at = name.rfind(".tmp-");
        if (at != std::string::npos && at > 1) {
            if (const long pid = digits_at(at + 5, '-')) return pid;
        }
    }
    const size_t at = name.rfind(".tmp.");
    if (at != std::string::npos && at > 0) return digits_at(at + 5, '.');
    return 0;
}

// Before the process id was in the name: ".<name>.tmp-XXXXXX".
bool legacy_temp_name(const std::string& name) {
    const size_t at = name.rfind(".tmp-");
    return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 && name.size() == at + 11 &&
           name.find('-', at + 5) == std::string::npos;
}

bool process_gone(long pid) {
    if (pid <= 0 || pid == long(::getpid())) return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

int base_remove_stale_temp_files(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    int removed = 0;
    const time_t now = ::time(nullptr);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const long pid = temp_writer_pid(name);
        const bool stale = pid ? process_gone(pid)
                               : legacy_temp_name(name) && now - st.st_mtime > kLegacyTempAgeSeconds;
        if (stale && ::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

