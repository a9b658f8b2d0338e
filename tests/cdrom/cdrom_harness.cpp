#include "cdrom_harness.h"

#include <cstring>

#include "cdrom/disc_access.h"
#include "exec/abi/cpu_state.h"

namespace cdtest {

std::ostream& operator<<(std::ostream& os, const Event& e) {
    os << "{cycle " << e.cycle << ", INT" << int(e.type) << ", [";
    for (size_t i = 0; i < e.bytes.size(); i++) {
        static const char* hex = "0123456789ABCDEF";
        os << (i ? " " : "") << hex[e.bytes[i] >> 4] << hex[e.bytes[i] & 15];
    }
    return os << "]}";
}

Drive::Drive(const std::function<std::string(const std::filesystem::path&)>& build) {
    mount(build(dir_.path()));
}

Drive::Drive(Disc disc) {
    std::string path;
    if (disc == Disc::Data) {
        std::vector<uint8_t> user(size_t{kDataSectors} * 2048, 0);
        const char lic[] = "          Licensed  by          Sony Computer Entertainment Amer  ica ";
        std::memcpy(user.data() + 4 * 2048, lic, sizeof lic - 1);
        kxtest::write_raw_image(dir_ / "d.bin", user);
        kxtest::write_text(dir_ / "d.cue", "FILE d.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
        path = (dir_ / "d.cue").string();
    } else if (disc == Disc::Audio) {
        kxtest::write_audio_file(dir_ / "a.bin", 1, 200);
        kxtest::write_text(dir_ / "a.cue", "FILE a.bin BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n");
        path = (dir_ / "a.cue").string();
    }
    mount(path);
}

void Drive::mount(const std::string& path) {
    using namespace cdrom;
    psx_cycle_count = 1000;  // not zero: zero means "now" in some deadlines
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    i_stat = 0;
    if (g_cd.disc) {
        iso_close(g_cd.disc);
        g_cd.disc = nullptr;
    }
    cdrom_test_set_dma_probe(nullptr);
    cdrom_init(path.empty() ? nullptr : path.c_str());
    start_ = psx_cycle_count;
}

Drive::~Drive() {
    using namespace cdrom;
    if (g_cd.disc) {
        iso_close(g_cd.disc);
        g_cd.disc = nullptr;
    }
    cdrom_test_set_dma_probe(nullptr);
    cdrom_set_exception_probe(nullptr);
}

uint64_t Drive::now() const { return psx_cycle_count - start_; }

void Drive::reg_write(uint8_t index, uint32_t addr, uint8_t value) {
    cdrom_write(0x1F801800u, index);
    cdrom_write(addr, value);
}

uint8_t Drive::reg_read(uint8_t index, uint32_t addr) {
    cdrom_write(0x1F801800u, index);
    return cdrom_read(addr);
}

void Drive::command(uint8_t cmd, std::initializer_list<uint8_t> params) {
    for (uint8_t p : params) reg_write(0, 0x1F801802u, p);
    reg_write(0, 0x1F801801u, cmd);
}

void Drive::ack(uint8_t bits) { reg_write(1, 0x1F801803u, bits); }

bool Drive::run(uint64_t cycles) {
    const uint64_t end = psx_cycle_count + cycles;
    while (psx_cycle_count < end) {
        uint64_t d = cdrom_cycles_to_irq(0xFFu);
        if (d == 0) d = 1;
        if (d > end - psx_cycle_count) d = end - psx_cycle_count;
        psx_cycle_count += d;
        cdrom_advance(static_cast<uint32_t>(d));
        if (i_stat & 4u) {
            i_stat &= ~4u;
            Event e{now(), static_cast<uint8_t>(reg_read(1, 0x1F801803u) & 7), {}};
            cdrom_write(0x1F801800u, 1);
            while (cdrom_read(0x1F801800u) & 0x20) e.bytes.push_back(cdrom_read(0x1F801801u));
            events.push_back(e);
            return true;
        }
    }
    return false;
}

std::vector<Event> Drive::settle(uint64_t quiet_cycles) {
    const size_t first = events.size();
    while (run(quiet_cycles)) ack();
    return {events.begin() + static_cast<std::ptrdiff_t>(first), events.end()};
}

}  // namespace cdtest
