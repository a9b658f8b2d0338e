#include "config/bios_profiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <toml.hpp>

#include "support/config_fixtures.h"

namespace fs = std::filesystem;
using KestrixV4::BiosInstallSlot;
using KestrixV4::BiosProfile;

namespace {

enum class ProfileFails { No, Exactly, MissingKey, WrongType };

struct ProfileCase {
    const char* name;
    std::string toml;  // written to <root>/profiles/bios.toml; <root> holds a .gitignore
    std::function<void(const BiosProfile&, const fs::path& root)> check = nullptr;
    ProfileFails fails = ProfileFails::No;
    std::string error = "";  // "{cfg}" stands for the profile's path
};

const std::string kIdentity =
    "[program]\nname = \"SCPH-1001\"\nrom = \"bios/SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\n"
    "text_size = \"0x80000\"\n";
const std::string kBiosCodegen = "[didezoiler]\nseeds = \"seeds/bios.toml\"\n";
const std::string kMinimal = kIdentity + kBiosCodegen;

std::string with_codegen(const std::string& extra) { return kIdentity + kBiosCodegen + extra; }

const std::string kRuntimeMessage =
    "{cfg}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime options "
    "belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
    "[didezoiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
    "kernel-call HLE tier.)";

std::string fill(std::string text, const fs::path& cfg) {
    const std::string key = "{cfg}";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), cfg.string());
    return text;
}

const std::vector<ProfileCase>& profile_cases() {
    static const std::vector<ProfileCase> list = {
        {"minimal profile and its defaults", kMinimal,
         [](const BiosProfile& p, const fs::path& root) {
             EXPECT_EQ(p.config_path, root / "profiles" / "bios.toml");
             EXPECT_EQ(p.project_root, root);
             EXPECT_EQ(p.name, "SCPH-1001");
             EXPECT_EQ(p.id, "");
             EXPECT_EQ(p.rom, root / "bios" / "SCPH1001.BIN");  // nothing there: the path as resolved
             EXPECT_EQ(p.load_address, 0xBFC00000u);
             EXPECT_EQ(p.entry_pc, 0xBFC00000u);
             EXPECT_EQ(p.text_size, 0x80000u);
             EXPECT_EQ(p.image_sha256, "");
             EXPECT_FALSE(p.redistributable);
             EXPECT_EQ(p.seeds, root / "seeds" / "bios.toml");
             EXPECT_EQ(p.out_dir, root / "generated");
             EXPECT_TRUE(p.strict);
             EXPECT_EQ(p.out_stem, "SCPH1001");
             EXPECT_TRUE(p.bios_vectors.empty() && p.bios_aliases.empty());
             EXPECT_TRUE(p.address_copies.empty() && p.install_slots.empty());
             EXPECT_EQ(p.shell_entry_phys, 0u);
             EXPECT_EQ(p.deliver_event_ret, 0u);
         }},
        {"every field",
         "[program]\nname = \"n\"\nid = \"SCPH-5552\"\nexe = \"/abs/x.Exe\"\nload_address = \"0x1BFC00000\"\n"
         "entry_pc = \"BFC00180\"\ntext_size = \"80000\"\n"
         "image = { sha256 = \"not-checked\", redistributable = true }\n"
         "[didezoiler]\nseeds = \"/s.toml\"\nout_dir = \"out\"\nstrict = false\n"
         "bios_vectors = [ { ram_addr = \"0xA0\", index_reg = 9, table_rom_addr = \"0xBFC10000\", table_count = 4294967298, table_ram_addr = \"0x200\" },"
         " { ram_addr = \"0xB0\", index_reg = 9, table_rom_addr = \"0xBFC20000\", table_count = 3 } ]\n"
         "bios_aliases = [ { ram_addr = \"0x1000\", target_key = \"0xBFC01000\" } ]\n"
         "install_slots = [ { ram_addr = \"0x80\" }, { ram_addr = \"0x90\", len = \"0x20\", resume = \"fallthrough\" },"
         " { ram_addr = \"0xA0\", resume = \"none\" }, { ram_addr = \"0xB0\", resume = \"jalr\" } ]\n"
         "[[didezoiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0xBFC10000\"\nrom_hi = \"0xBFC18000\"\n"
         "ram_lo = \"0x500\"\nruntime_base = \"0x0\"\ndispatch_key = \"ram\"\n"
         "[[didezoiler.address_model.copy]]\nname = \"shell\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
         "runtime_base = \"4\"\ndispatch_key = \"rom\"\nkernel_bless = true\n"
         "[didezoiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\ndeliver_event_ret = \"0x1234\"\n",
         [](const BiosProfile& p, const fs::path& root) {
             EXPECT_EQ(p.id, "SCPH-5552");
             EXPECT_EQ(p.rom, fs::path("/abs/x.Exe"));
             EXPECT_EQ(p.load_address, 0xBFC00000u);  // low 32 bits
             EXPECT_EQ(p.entry_pc, 0xBFC00180u);
             EXPECT_EQ(p.text_size, 0x80000u);
             EXPECT_EQ(p.image_sha256, "not-checked");
             EXPECT_TRUE(p.redistributable);
             EXPECT_EQ(p.seeds, fs::path("/s.toml"));
             EXPECT_EQ(p.out_dir, root / "out");
             EXPECT_FALSE(p.strict);
             EXPECT_EQ(p.out_stem, "x");
             ASSERT_EQ(p.bios_vectors.size(), 2u);
             EXPECT_EQ(p.bios_vectors[0].ram_addr, 0xA0u);
             EXPECT_EQ(p.bios_vectors[0].index_reg, 9u);
             EXPECT_EQ(p.bios_vectors[0].table_rom_addr, 0xBFC10000u);
             EXPECT_EQ(p.bios_vectors[0].table_count, 2u);  // low 32 bits of 2^32 + 2
             EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0x200u);
             EXPECT_EQ(p.bios_vectors[1].table_ram_addr, 0u);
             ASSERT_EQ(p.bios_aliases.size(), 1u);
             EXPECT_EQ(p.bios_aliases[0].ram_addr, 0x1000u);
             EXPECT_EQ(p.bios_aliases[0].target_key, 0xBFC01000u);
             ASSERT_EQ(p.address_copies.size(), 2u);
             EXPECT_EQ(p.address_copies[0].name, "kernel");
             EXPECT_EQ(p.address_copies[0].rom_lo, 0xBFC10000u);
             EXPECT_EQ(p.address_copies[0].rom_hi, 0xBFC18000u);
             EXPECT_EQ(p.address_copies[0].ram_lo, 0x500u);
             EXPECT_TRUE(p.address_copies[0].dispatch_ram);
             EXPECT_FALSE(p.address_copies[0].kernel_bless);
             EXPECT_EQ(p.address_copies[1].runtime_base, 4u);
             EXPECT_FALSE(p.address_copies[1].dispatch_ram);
             EXPECT_TRUE(p.address_copies[1].kernel_bless);
             ASSERT_EQ(p.install_slots.size(), 4u);
             EXPECT_EQ(p.install_slots[0].len, 0x10u);
             EXPECT_EQ(p.install_slots[0].resume, uint32_t(BiosInstallSlot::kJalr));
             EXPECT_EQ(p.install_slots[1].len, 0x20u);
             EXPECT_EQ(p.install_slots[1].resume, 1u);
             EXPECT_EQ(p.install_slots[2].resume, 2u);
             EXPECT_EQ(p.install_slots[3].resume, 0u);
             EXPECT_EQ(p.shell_entry_phys, 0x30000u);
             EXPECT_EQ(p.deliver_event_ret, 0x1234u);
         }},
        {"[program] wins over [game]",
         kIdentity + "[game]\nname = \"other\"\nrom = \"g.bin\"\n" + kBiosCodegen,
         [](const BiosProfile& p, const fs::path&) { EXPECT_EQ(p.name, "SCPH-1001"); }},
        {"[game] alone is read",
         "[game]\nname = \"g\"\nrom = \"g.bin\"\nload_address = \"0\"\ntext_size = \"1\"\n" + kBiosCodegen,
         [](const BiosProfile& p, const fs::path& root) {
             EXPECT_EQ(p.name, "g");
             EXPECT_EQ(p.rom, root / "g.bin");
         }},
        {"rom wins over exe",
         "[program]\nname = \"n\"\nexe = \"a.exe\"\nrom = \"b.rom\"\nload_address = \"0\"\ntext_size = \"1\"\n" +
             kBiosCodegen,
         [](const BiosProfile& p, const fs::path& root) {
             EXPECT_EQ(p.rom, root / "b.rom");
             EXPECT_EQ(p.out_stem, "b.rom");
         }},
        {"out_stem given", with_codegen("out_stem = \"custom\"\n"),
         [](const BiosProfile& p, const fs::path&) { EXPECT_EQ(p.out_stem, "custom"); }},
        {"lower-case mask accepted", with_codegen("[didezoiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"),
         [](const BiosProfile& p, const fs::path&) { EXPECT_TRUE(p.address_copies.empty()); }},
        {"only deliver_event_ret", with_codegen("[didezoiler.runtime_exports]\ndeliver_event_ret = \"0x10\"\n"),
         [](const BiosProfile& p, const fs::path&) {
             EXPECT_EQ(p.shell_entry_phys, 0u);
             EXPECT_EQ(p.deliver_event_ret, 0x10u);
         }},
        {"unknown keys ignored", with_codegen("extra = 1\n[other]\nx = \"y\"\n"), nullptr},

        {"empty [runtime] refused before anything else", "[runtime]\n", nullptr, ProfileFails::Exactly, kRuntimeMessage},
        {"runtime of any type refused", "runtime = 3\n" + kMinimal, nullptr, ProfileFails::Exactly, kRuntimeMessage},
        {"no identity table", kBiosCodegen, nullptr, ProfileFails::Exactly, "{cfg}: missing [program] (or [game]) block"},
        {"no image key in [game]", "[game]\nname = \"g\"\n" + kBiosCodegen, nullptr, ProfileFails::Exactly,
         "{cfg}: [program] missing 'rom' or 'exe' field"},
        {"bad load_address",
         "[program]\nname = \"n\"\nrom = \"b\"\nload_address = \"xyz\"\ntext_size = \"1\"\n" + kBiosCodegen, nullptr,
         ProfileFails::Exactly, "config field 'program.load_address': expected hex string, got 'xyz' (stoull)"},
        {"bad entry_pc from [game]",
         "[game]\nname = \"n\"\nrom = \"b\"\nload_address = \"0\"\nentry_pc = \"\"\ntext_size = \"1\"\n" + kBiosCodegen,
         nullptr, ProfileFails::Exactly, "config field 'program.entry_pc': expected hex string, got '' (stoull)"},
        {"no [didezoiler]", kIdentity, nullptr, ProfileFails::Exactly, "{cfg}: missing [didezoiler] block"},
        {"no seeds", kIdentity + "[didezoiler]\nout_dir = \"o\"\n", nullptr, ProfileFails::Exactly,
         "{cfg}: [didezoiler] missing 'seeds' field"},
        {"wrong mask", with_codegen("[didezoiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n"), nullptr,
         ProfileFails::Exactly, "{cfg}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {"mask beyond 32 bits", with_codegen("[didezoiler.address_model]\nnormalize_mask = \"0x11FFFFFFF\"\n"),
         nullptr, ProfileFails::Exactly, "{cfg}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {"bad dispatch_key",
         with_codegen("[[didezoiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\n"
                      "ram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n"),
         nullptr, ProfileFails::Exactly, "{cfg}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"upper-case resume", with_codegen("install_slots = [ { ram_addr = \"0xbfc0abc\", resume = \"JALR\" } ]\n"),
         nullptr, ProfileFails::Exactly,
         "{cfg}: install_slots 0x0BFC0ABC: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'JALR'"},
        {"bad vector address", with_codegen("bios_vectors = [ { ram_addr = \"q\", index_reg = 9, table_rom_addr = "
                                            "\"1\", table_count = 1 } ]\n"),
         nullptr, ProfileFails::Exactly, "config field 'bios_vectors.ram_addr': expected hex string, got 'q' (stoull)"},
        {"bad alias key", with_codegen("bios_aliases = [ { ram_addr = \"1\", target_key = \"g\" } ]\n"), nullptr,
         ProfileFails::Exactly, "config field 'bios_aliases.target_key': expected hex string, got 'g' (stoull)"},
        {"bad export", with_codegen("[didezoiler.runtime_exports]\nshell_entry_phys = \"-\"\n"), nullptr,
         ProfileFails::Exactly, "config field 'runtime_exports.shell_entry_phys': expected hex string, got '-' (stoull)"},
        {"bad slot len", with_codegen("install_slots = [ { ram_addr = \"1\", len = \"l\" } ]\n"), nullptr,
         ProfileFails::Exactly, "config field 'install_slots.len': expected hex string, got 'l' (stoull)"},

        {"missing name", "[program]\nrom = \"b\"\nload_address = \"0\"\ntext_size = \"1\"\n" + kBiosCodegen, nullptr,
         ProfileFails::MissingKey},
        {"missing text_size", "[program]\nname = \"n\"\nrom = \"b\"\nload_address = \"0\"\n" + kBiosCodegen, nullptr,
         ProfileFails::MissingKey},
        {"vector without table_count",
         with_codegen("bios_vectors = [ { ram_addr = \"1\", index_reg = 9, table_rom_addr = \"1\" } ]\n"), nullptr,
         ProfileFails::MissingKey},
        {"index_reg as string",
         with_codegen("bios_vectors = [ { ram_addr = \"1\", index_reg = \"9\", table_rom_addr = \"1\", "
                      "table_count = 1 } ]\n"),
         nullptr, ProfileFails::WrongType},
        {"hex key as integer",
         "[program]\nname = \"n\"\nrom = \"b\"\nload_address = 0\ntext_size = \"1\"\n" + kBiosCodegen, nullptr,
         ProfileFails::WrongType},
        {"image not a table", kIdentity + "image = \"x\"\n" + kBiosCodegen, nullptr, ProfileFails::WrongType},
        {"address_model not a table", with_codegen("address_model = 1\n"), nullptr, ProfileFails::WrongType},
        {"install_slots not an array", with_codegen("install_slots = \"x\"\n"), nullptr, ProfileFails::WrongType},
        {"strict as string", with_codegen("strict = \"yes\"\n"), nullptr, ProfileFails::WrongType},
    };
    return list;
}

}  // namespace

TEST(BiosProfilesTest, Table) {
    for (const auto& c : profile_cases()) {
        kxtest::TempDir tmp;
        tmp.write(".gitignore", "");
        const fs::path cfg = tmp.write("profiles/bios.toml", c.toml);
        switch (c.fails) {
        case ProfileFails::No:
            try {
                const BiosProfile p = KestrixV4::load_bios_config(cfg);
                if (c.check) c.check(p, tmp.path());
            } catch (const std::exception& e) {
                ADD_FAILURE() << c.name << ": " << e.what();
            }
            break;
        case ProfileFails::Exactly:
            try {
                KestrixV4::load_bios_config(cfg);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const toml::exception& e) {
                ADD_FAILURE() << c.name << ": TOML error " << e.what();
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), fill(c.error, cfg)) << c.name;
            }
            break;
        case ProfileFails::MissingKey:
            EXPECT_THROW(KestrixV4::load_bios_config(cfg), std::out_of_range) << c.name;
            break;
        case ProfileFails::WrongType:
            EXPECT_THROW(KestrixV4::load_bios_config(cfg), toml::type_error) << c.name;
            break;
        }
    }
}

TEST(BiosProfilesTest, LocatingAndParsing) {
    kxtest::TempDir tmp;
    tmp.write(".gitignore", "");
    const fs::path missing = tmp.path() / "none.toml";
    try {
        KestrixV4::load_bios_config(missing);
        ADD_FAILURE() << "no error for a missing profile";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "config file not found: " + missing.string());
    }

    const struct {
        std::string text;
        const char* reason;  // empty: the parser's own
    } unparsable[] = {
        {"[program\n", ""},
        {"[program]\nrom = \"\xFF.bin\"\n", "not valid UTF-8"},
        {"[program]\nrom = " + std::string(65, '[') + "\n", "nested too deeply"},
    };
    for (const auto& c : unparsable) {
        const fs::path bad = tmp.write("bad.toml", c.text);
        try {
            KestrixV4::load_bios_config(bad);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const toml::exception& e) {
            ADD_FAILURE() << "syntax error not wrapped: " << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + bad.string() + ": " + c.reason, 0), 0u)
                << e.what();
        }
    }

    // A relative path is made absolute against the working directory.
    const fs::path old = fs::current_path();
    tmp.write("rel/bios.toml", kMinimal);
    fs::current_path(tmp.path() / "rel");
    try {
        const BiosProfile p = KestrixV4::load_bios_config("bios.toml");
        EXPECT_EQ(p.config_path, tmp.path() / "rel" / "bios.toml");
        EXPECT_EQ(p.rom, tmp.path() / "bios" / "SCPH1001.BIN");
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    fs::current_path(old);
}

TEST(BiosProfilesTest, ImageOfTheSameModelIsFound) {
    kxtest::TempDir tmp;
    tmp.write(".gitignore", "");
    tmp.write("bios/scph1001.rom", "rom");
    const fs::path cfg = tmp.write("bios.toml", kMinimal);
    const BiosProfile p = KestrixV4::load_bios_config(cfg);
    EXPECT_EQ(p.rom, tmp.path() / "bios" / "scph1001.rom");
    EXPECT_EQ(p.out_stem, "SCPH1001");  // from the name as written, not the file found
}
