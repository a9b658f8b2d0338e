// Named text commands that plugins register and the debug server runs (on
// its own thread, hence the lock). Handlers run outside the lock.
#include <cstring>
#include <mutex>

#include "exec/abi/psx_mod_services.h"

namespace KestrixV4 {

class ModCommandRegistry {
public:
    static constexpr int kMaxCommands = 16;
    static constexpr size_t kNameSize = 64;  // 63 characters and the NUL

    int add(const char* name, PsxModCommandFn handler) {
        if (!name || !*name || !handler || std::strlen(name) >= kNameSize) return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count_; ++i) {
            if (std::strcmp(entries_[i].name, name) == 0) {
                entries_[i].handler = handler;
                return 1;
            }
        }
        if (count_ == kMaxCommands) return 0;
        std::memcpy(entries_[count_].name, name, std::strlen(name) + 1);
        entries_[count_].handler = handler;
        ++count_;
        return 1;
    }

    PsxModCommandFn find(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count_; ++i)
            if (std::strcmp(entries_[i].name, name) == 0) return entries_[i].handler;
        return nullptr;
    }

private:
    struct Entry {
        char name[kNameSize];
        PsxModCommandFn handler;
    };
    std::mutex mutex_;
    Entry entries_[kMaxCommands] = {};
    int count_ = 0;
};

ModCommandRegistry& mod_command_registry() {
    static ModCommandRegistry registry;
    return registry;
}

}  // namespace KestrixV4

extern "C" int psx_mod_register_command(const char* name, PsxModCommandFn handler) {
    return KestrixV4::mod_command_registry().add(name, handler);
}

extern "C" int psx_mod_run_command(const char* name, const char* arguments, char* reply, int capacity) {
    if (!reply || capacity <= 0) return -1;
    const PsxModCommandFn handler = name ? KestrixV4::mod_command_registry().find(name) : nullptr;
    reply[0] = 0;
    if (!handler) return -1;
    const int result = handler(arguments ? arguments : "", reply, capacity);
    reply[capacity - 1] = 0;  // a handler that forgot still yields a terminated reply
    return result;
}
