// Drives the CD-ROM controller's registers with a fake guest clock: issues
// commands, acknowledges interrupts and records every raised interrupt with
// its cycle and response bytes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "core/cdrom_regs.h"
#include "cdrom/cdrom_state.h"
#include "support/disc_images.h"

namespace cdtest {

struct Event {
    uint64_t cycle;  // since the harness started
    uint8_t type;
    std::vector<uint8_t> bytes;
    bool operator==(const Event& o) const {
        return cycle == o.cycle && type == o.type && bytes == o.bytes;
    }
};
std::ostream& operator<<(std::ostream& os, const Event& e);

enum class Disc { None, Data, Audio };

// A fresh controller (environment profiles as currently set) with the given
// disc built in a temporary folder.
class Drive {
public:
    explicit Drive(Disc disc = Disc::Data);
    // A disc written by `build` into the drive's folder; it returns the path
    // to mount.
    explicit Drive(const std::function<std::string(const std::filesystem::path&)>& build);
    ~Drive();

    uint64_t now() const;
    void reg_write(uint8_t index, uint32_t addr, uint8_t value);
    uint8_t reg_read(uint8_t index, uint32_t addr);
    void command(uint8_t cmd, std::initializer_list<uint8_t> params = {});
    void ack(uint8_t bits = 0x07);
    // Runs the clock by the drive's own deadlines until `cycles` have passed
    // or an interrupt is raised; returns true on an interrupt (recorded).
    bool run(uint64_t cycles);
    // Runs and acknowledges every interrupt (after draining the response)
    // until `cycles` pass with nothing more.
    std::vector<Event> settle(uint64_t quiet_cycles = 40000000);

    std::vector<Event> events;

private:
    void mount(const std::string& path);
    kxtest::TempDir dir_;
    uint64_t start_ = 0;
};

// Mounted image sizes.
constexpr uint32_t kDataSectors = 300;

}  // namespace cdtest
