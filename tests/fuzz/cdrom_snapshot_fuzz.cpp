// Fuzz target for the drive's snapshot section 11. The first byte picks
// whether the payload replaces a section or is XORed over a valid one (a
// drive mid-read with a second response, a queued command and an owed INT1),
// and whether the drive runs under the firmware timing model, which adds
// the source block. The check and the read must agree; an accepted section
// is used (registers, both FIFOs, commands, a stretch of time) so a value
// that passed the check but reaches outside a buffer, divides by zero or
// overflows shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "core/cdrom_regs.h"
#include "fuzz_support.h"

namespace {

using cdrom::g_cd;

void init_drive(bool firmware_model) {
    if (firmware_model)
        setenv("PSX_CD_FIRMWARE_MODEL", "octoshock-2.2.2", 1);
    else
        unsetenv("PSX_CD_FIRMWARE_MODEL");
    cdrom_init(nullptr);
}

std::vector<uint8_t> valid_section(bool firmware_model) {
    init_drive(firmware_model);
    psx_cycle_count = 5000000;
    g_cd.irq_flags = 3;
    g_cd.irq_not_before = psx_cycle_count + 1000;
    g_cd.reading = 1;
    g_cd.read_countdown = 200000;
    g_cd.request = 0x80;
    g_cd.data_fifo_size = 2048;
    g_cd.data_fifo_pos = 10;
    g_cd.pending_active = 1;
    g_cd.pending_cmd = 0x09;
    g_cd.pending_at = psx_cycle_count + 10000;
    g_cd.queued_cmd = 0x01;
    g_cd.queued_param_count = 2;
    g_cd.cmd_busy = 1;
    g_cd.int1_pending = 1;
    g_cd.int1_slot = 2;
    g_cd.int1_retry_at = psx_cycle_count + 2000;
    g_cd.response_len = 4;
    g_cd.param_count = 3;
    for (int k = 0; k < 3; k++) cdrom::s_sector_ring[k].size = 2048;
    std::vector<uint8_t> s(cdrom_snapshot_bytes());
    cdrom_snapshot_write(s.data());
    return s;
}

void exercise() {
    for (uint8_t index = 0; index < 4; ++index) {
        cdrom_write(0x1F801800u, index);
        for (uint32_t a = 0; a < 4; ++a) (void)cdrom_read(0x1F801800u + a);
    }
    cdrom_write(0x1F801800u, 0);
    for (int i = 0; i < 2400; ++i) (void)cdrom_read(0x1F801802u);
    for (int i = 0; i < 600 && cdrom_dma_ready(); ++i) (void)cdrom_dma_read();
    (void)cdrom_dma_sector_word_count();
    const uint8_t commands[] = {0x01, 0x10, 0x11, 0x06, 0x09, 0x03};
    for (uint8_t cmd : commands) {
        cdrom_write(0x1F801800u, 0);
        cdrom_write(0x1F801801u, cmd);
        for (int step = 0; step < 8; ++step) {
            uint32_t d = cdrom_cycles_to_irq(0xFFu);
            if (d == 0 || d > 2000000) d = d == 0 ? 1 : 2000000;
            psx_cycle_count += d;
            cdrom_advance(d);
        }
        cdrom_write(0x1F801800u, 1);
        cdrom_write(0x1F801803u, 0x5F);
    }
    cdrom_accelerate_after_savestate();
    cdrom_savestate_boost_vblank();
    (void)cdrom_savestate_cd_wait_active();
    std::vector<uint8_t> s(cdrom_snapshot_bytes());
    cdrom_snapshot_write(s.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (kxfuzz::boot_machine(), true);
    static const std::vector<uint8_t> base[2] = {valid_section(false), valid_section(true)};
    (void)booted;
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (size == 0) return 0;
    const bool firmware_model = (in.selector & 2) != 0;
    std::vector<uint8_t> section;
    if (in.selector & 1) {
        section = base[firmware_model];
        if (in.size >= 2) {
            const size_t at = (size_t(in.rest[0]) | size_t(in.rest[1]) << 8 | size_t(in.selector >> 2) << 16) %
                              section.size();
            for (size_t i = 2; i < in.size && at + i - 2 < section.size(); ++i) section[at + i - 2] ^= in.rest[i];
        }
    } else {
        section.assign(in.rest, in.rest + in.size);
    }
    init_drive(firmware_model);
    psx_cycle_count = 9000000;
    const int valid = cdrom_snapshot_validate(section.data(), section.size());
    const int read = cdrom_snapshot_read(section.data(), section.size());
    if (valid != read) __builtin_trap();
    if (read) exercise();
    return 0;
}
