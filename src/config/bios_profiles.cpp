#include "config/bios_profiles.h"

#include <fmt/format.h>

#include <stdexcept>

#include "config/bios_rom_resolve.h"
#include "base/host_resolve.h"
#include "base/file_util.h"
#include "config/config_read.h"
#include "config/game_config.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace KestrixV4 {
namespace {

// A profile is a page of text; anything this large is not one.
constexpr uint64_t kMaxProfileBytes = 16ull << 20;

constexpr uint64_t kNormalizeMask = 0x1FFFFFFFu;

[[noreturn]] void fail(std::string message) { throw std::runtime_error(std::move(message)); }

toml::value parse_profile(const fs::path& config_path) {
    std::string text, err;
    if (!base_read_file(config_path, text, &err, kMaxProfileBytes)) fail(err);
    return toml_file_parse(std::move(text), config_path);
}

uint32_t low_u32(const toml::value& table, const std::string& key) { return uint32_t(table.at(key).as_integer()); }

const toml::array& array_of(const toml::value& table, const std::string& key) {
    static const toml::array kEmpty;
    return table.contains(key) ? table.at(key).as_array() : kEmpty;
}

// Entries of a list must be tables; the library's type error says so.
const toml::value& entry_table(const toml::value& e) {
    (void)e.as_table();
    return e;
}

void read_vectors(const toml::value& dz, BiosProfile& p) {
    for (const auto& raw : array_of(dz, "bios_vectors")) {
        const toml::value& e = entry_table(raw);
        BiosVectorTable v;
        v.ram_addr = read_hex32_key(e, "ram_addr", "bios_vectors.ram_addr");
        v.index_reg = low_u32(e, "index_reg");
        v.table_rom_addr = read_hex32_key(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = low_u32(e, "table_count");
        if (e.contains("table_ram_addr"))
            v.table_ram_addr = read_hex32_key(e, "table_ram_addr", "bios_vectors.table_ram_addr");
        p.bios_vectors.push_back(v);
    }
}

void read_aliases(const toml::value& dz, BiosProfile& p) {
    for (const auto& raw : array_of(dz, "bios_aliases")) {
        const toml::value& e = entry_table(raw);
        BiosAlias a;
        a.ram_addr = read_hex32_key(e, "ram_addr", "bios_aliases.ram_addr");
        a.target_key = read_hex32_key(e, "target_key", "bios_aliases.target_key");
        p.bios_aliases.push_back(a);
    }
}

void read_address_model(const toml::value& dz, BiosProfile& p) {
    const toml::value* model = find_table(dz, "address_model");
    if (!model) return;
    // The mask is fixed by the console's address decoding; it is written in
    // profiles only to state that assumption, so any other value is a mistake.
    if (model->contains("normalize_mask") &&
        parse_hex(model->at("normalize_mask").as_string().str, "address_model.normalize_mask") != kNormalizeMask)
        fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", p.config_path.string()));
    for (const auto& raw : array_of(*model, "copy")) {
        const toml::value& e = entry_table(raw);
        BiosAddrCopy c;
        c.name = toml::find<std::string>(e, "name");
        c.rom_lo = read_hex32_key(e, "rom_lo", "address_model.copy.rom_lo");
        c.rom_hi = read_hex32_key(e, "rom_hi", "address_model.copy.rom_hi");
        c.ram_lo = read_hex32_key(e, "ram_lo", "address_model.copy.ram_lo");
        c.runtime_base = read_hex32_key(e, "runtime_base", "address_model.copy.runtime_base");
        const std::string& key = e.at("dispatch_key").as_string().str;
        if (key == "ram")
            c.dispatch_ram = true;
        else if (key == "rom")
            c.dispatch_ram = false;
        else
            fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                             p.config_path.string(), c.name, key));
        if (e.contains("kernel_bless")) c.kernel_bless = e.at("kernel_bless").as_boolean();
        p.address_copies.push_back(std::move(c));
    }
}

void read_install_slots(const toml::value& dz, BiosProfile& p) {
    for (const auto& raw : array_of(dz, "install_slots")) {
        const toml::value& e = entry_table(raw);
        BiosInstallSlot s;
        s.ram_addr = read_hex32_key(e, "ram_addr", "install_slots.ram_addr");
        if (e.contains("len")) s.len = read_hex32_key(e, "len", "install_slots.len");
        if (e.contains("resume")) {
            const std::string& r = e.at("resume").as_string().str;
            if (r == "jalr")
                s.resume = BiosInstallSlot::kJalr;
            else if (r == "fallthrough")
                s.resume = BiosInstallSlot::kFallthrough;
            else if (r == "none")
                s.resume = BiosInstallSlot::kNone;
            else
                fail(fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                 "got '{}'",
                                 p.config_path.string(), s.ram_addr, r));
        }
        p.install_slots.push_back(s);
    }
}

void read_runtime_exports(const toml::value& dz, BiosProfile& p) {
    const toml::value* ex = find_table(dz, "runtime_exports");
    if (!ex) return;
    if (ex->contains("shell_entry_phys"))
        p.shell_entry_phys = read_hex32_key(*ex, "shell_entry_phys", "runtime_exports.shell_entry_phys");
    if (ex->contains("deliver_event_ret"))
        p.deliver_event_ret = read_hex32_key(*ex, "deliver_event_ret", "runtime_exports.deliver_event_ret");
}

}  // namespace

BiosProfile load_bios_config(const fs::path& path) {
    BiosProfile p;
    p.config_path = path.has_root_directory() ? path : fs::absolute(path);
    const std::string& where = p.config_path.native();
    // Throws for anything but "not found", which is reported below.
    const fs::file_status st = fs::status(p.config_path);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none)
        fail(fmt::format("config file not found: {}", where));
    p.project_root = find_project_root(p.config_path);

    const toml::value root = parse_profile(p.config_path);
    if (root.contains("runtime"))
        fail(fmt::format("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
                         "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                         "expressed by [didezoiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                         "deliver_event_ret enables the kernel-call HLE tier.)",
                         where));

    const char* identity_key = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!identity_key) fail(fmt::format("{}: missing [program] (or [game]) block", where));
    const toml::value& g = root.at(identity_key);
    (void)g.as_table();

    p.name = toml::find<std::string>(g, "name");
    if (g.contains("id")) p.id = g.at("id").as_string().str;
    const char* image_key = g.contains("rom") ? "rom" : g.contains("exe") ? "exe" : nullptr;
    if (!image_key) fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    const std::string image_text = g.at(image_key).as_string().str;
    p.rom = resolve_bios_rom(host_resolve(p.project_root, image_text));

    p.load_address = read_hex32_key(g, "load_address", "program.load_address");
    p.entry_pc = g.contains("entry_pc") ? read_hex32_key(g, "entry_pc", "program.entry_pc") : p.load_address;
    p.text_size = read_hex32_key(g, "text_size", "program.text_size");

    if (const toml::value* image = find_table(g, "image")) {
        if (image->contains("sha256")) p.image_sha256 = image->at("sha256").as_string().str;
        if (image->contains("redistributable")) p.redistributable = image->at("redistributable").as_boolean();
    }

    const toml::value* dzp = find_table(root, "didezoiler");
    if (!dzp) fail(fmt::format("{}: missing [didezoiler] block", where));
    const toml::value& dz = *dzp;
    if (!dz.contains("seeds")) fail(fmt::format("{}: [didezoiler] missing 'seeds' field", where));
    p.seeds = host_resolve(p.project_root, dz.at("seeds").as_string().str);
    p.out_dir = host_resolve(p.project_root, dz.contains("out_dir") ? dz.at("out_dir").as_string().str : "generated");
    if (dz.contains("strict")) p.strict = dz.at("strict").as_boolean();
    p.out_stem = dz.contains("out_stem") ? dz.at("out_stem").as_string().str : derive_out_stem(image_text);

    read_vectors(dz, p);
    read_aliases(dz, p);
    read_address_model(dz, p);
    read_install_slots(dz, p);
    read_runtime_exports(dz, p);
    return p;
}

}  // namespace KestrixV4
