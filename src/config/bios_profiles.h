// BIOS profiles: TOML files describing one BIOS image as input to code
// generation (which image, where its code lives, facts about its kernel).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrixV4 {

struct BiosVectorTable {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;  // guest register carrying the function index
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;  // 0: not given
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// A ROM range the kernel copies into RAM.
struct BiosAddrCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;  // code keyed by its RAM (true) or ROM address
    bool kernel_bless = false;
};

// A RAM slot the kernel installs code into at run time.
struct BiosInstallSlot {
    enum Resume : uint32_t { kJalr = 0, kFallthrough = 1, kNone = 2 };
    uint32_t ram_addr = 0;
    uint32_t len = 0x10;
    uint32_t resume = kJalr;
};

struct BiosProfile {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path rom;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorTable> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<BiosAddrCopy> address_copies;
    std::vector<BiosInstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;   // non-zero enables the boot skip
    uint32_t deliver_event_ret = 0;  // non-zero enables kernel-call emulation
};

// Reads and checks one profile. Throws std::runtime_error whose text begins
// with the profile's absolute path (or names the field, for hexadecimal
// values); the TOML library's missing-key and type errors pass through.
BiosProfile load_bios_config(const std::filesystem::path& path);

}  // namespace KestrixV4
