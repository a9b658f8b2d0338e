// Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/):
// valid inputs made by the program's own writers and the test builders.
// Run once by hand when a reader's format changes:
//   build/tests/fuzz/fuzz_seeds tests/fuzz/corpus
// Besides these, corpus/debug_request_fuzz/from_tests_* are request lines
// taken once from the debug server's tests, and inputs that found faults are
// added by hand (never regenerated).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup_state.h"
#include "config/game_toml_edit.h"
#include "core/checksum.h"
#include "config/user_settings.h"
#include "devices/memcard.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "launcher/console_binds_stores.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_profile_settings.h"
#include "mods/mod_package_manager.h"
#include "mods/packages/manifest_ladder.h"
#include "mods/packages/zip_builder.h"
#include "net/transport/rnet_proto.h"
#include "resident_pack_seed.h"
#include "state/replay_file.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path s_out;

void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    fs::create_directories(s_out / target);
    kxtest::write_bytes(s_out / target / name, bytes);
}
void put_text(const std::string& target, const std::string& name, const std::string& text,
              int selector = -1) {
    Bytes b(text.begin(), text.end());
    if (selector >= 0) b.insert(b.begin(), uint8_t(selector));
    put(target, name, b);
}
Bytes read(const fs::path& p) { return kxtest::read_bytes(p); }
std::string read_text(const fs::path& p) {
    const Bytes b = read(p);
    return std::string(b.begin(), b.end());
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

const char kSystemCnf[] = "BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";

kxtest::IsoImage tiny_iso() {
    return kxtest::IsoBuilder("KX FUZZ")
        .add_text("SYSTEM.CNF", kSystemCnf)
        .add_file("SLUS_000.01", kxtest::psx_exe(256, 1))
        .add_text("DATA/README.TXT", "fuzz seed\n")
        .build();
}

void disc_seeds(const kxtest::TempDir& tmp) {
    const kxtest::IsoImage iso = tiny_iso();
    put("iso_image_fuzz", "tiny_cooked.iso", iso.user);
    kxtest::write_raw_image(tmp / "raw.bin", iso.user);
    put("iso_image_fuzz", "tiny_raw.bin", read(tmp / "raw.bin"));
    Bytes no_cnf = kxtest::IsoBuilder("KX FUZZ").add_file("PSX.EXE", kxtest::psx_exe(64, 2)).build().user;
    put("iso_image_fuzz", "psx_exe_only.iso", no_cnf);
    put("mod_disc_names_fuzz", "tiny_cooked.iso", iso.user);
    put("mod_disc_names_fuzz", "tiny_raw.bin", read(tmp / "raw.bin"));

    // The cue target's folder holds track1.bin (24 raw sectors) and
    // track2.bin (8 audio sectors).
    put_text("cue_sheet_fuzz", "two_tracks.cue",
             "FILE \"track1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
             "FILE \"track2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n");
    put_text("cue_sheet_fuzz", "one_file_gaps.cue",
             "REM one file, two tracks\nFILE track1.bin BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 01 00:00:20\n    POSTGAP 00:00:10\n");
    put_text("cue_sheet_fuzz", "mode1_crlf.cue",
             "FILE \"track1.bin\" BINARY\r\n  TRACK 1 MODE1/2352\r\n    INDEX 1 00:00:00\r\n");
    put_text("cue_sheet_fuzz", "wave_file.cue", "FILE \"track2.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");

    // CHDs made by chdman from a cue over a raw image, one with an audio
    // track. The image is padded: for a disc of a hunk or two chdman writes a
    // hunk map that its own reader cannot read.
    if (kxtest::find_chdman().empty()) {
        std::fprintf(stderr, "fuzz_seeds: chdman missing; no CHD seeds\n");
        return;
    }
    kxtest::IsoImage padded = tiny_iso();
    padded.user.resize(size_t(100) * 2048);
    kxtest::write_raw_image(tmp / "raw.bin", padded.user);
    kxtest::write_text(tmp / "one.cue", "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    if (kxtest::run_chdman({"createcd", "-i", (tmp / "one.cue").string(), "-o", (tmp / "one.chd").string(), "-f"}))
        put("chd_image_fuzz", "tiny_data.chd", read(tmp / "one.chd"));
    kxtest::write_audio_file(tmp / "audio.bin", 3, 4);
    kxtest::write_text(tmp / "two.cue",
                       "FILE \"raw.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    if (kxtest::run_chdman({"createcd", "-i", (tmp / "two.cue").string(), "-o", (tmp / "two.chd").string(), "-f"}))
        put("chd_image_fuzz", "data_audio.chd", read(tmp / "two.chd"));
}

void exe_seeds() {
    put("ps1_exe_fuzz", "small.exe", kxtest::psx_exe(256, 7));
    Bytes guarded = kxtest::psx_exe(4096, 8);
    const char marker[8] = {'K', 'S', 'T', 'X', 'G', 'R', 'D', '1'};
    std::copy(marker, marker + 8, guarded.begin() + 0x7E0);
    put32(guarded, 0x7E8, 16);
    // The last word doubles as the text-size bound the target tries.
    put32(guarded, guarded.size() - 4, 0x800);
    put("ps1_exe_fuzz", "guarded.exe", guarded);
}

void toml_seeds() {
    const std::string layout =
        "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\n"
        "stack_base = \"0x801FFFF0\"\n";
    put_text("game_toml_fuzz", "minimal.toml",
             "[game]\nname = \"Title\"\nexe = \"main.exe\"\n" + layout + "[didezoiler]\nseeds = \"seeds.toml\"\n");
    put_text("game_toml_fuzz", "set_only.toml", "[game]\nid = \"X\"\n[set]\ntitle = \"From set\"\n");
    put_text("game_toml_fuzz", "tables.toml",
             "[game]\nname = \"T\"\nexe = \"main.exe\"\nserial = \"SLUS-00001\"\n" + layout +
                 "[didezoiler]\nseeds = \"s.toml\"\nmod_function_entry_funcs = [\"0x80011000\", \"0x80010000\"]\n"
                 "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_renderer = \"projection\"\n"
                 "[widescreen.cull]\nbias_sites = [\"3\", \"1\"]\nbias_lower_sites = [\"5\"]\nrange_sites = [\"6\"]\n"
                 "[widescreen.bg2d]\ninit_func = \"0x80060000\"\n"
                 "[widescreen.backdrop]\nx_sites = [\"0x80070004\", \"0x80070000\"]\n"
                 "[runtime]\nfast_boot = true\nopenbios = false\ndebug_port = 4370\ncontroller = \"dualshock\"\n"
                 "[[runtime.warm_cd_routes]]\narm_lba = 100\nlbas = [200, 201]\n"
                 "[video]\ninternal_resolution = \"2x\"\naspect_ratio = \"16:9\"\nsupersampling = 2\n");
    put_text("game_toml_fuzz", "program.toml",
             "[program]\nname = \"Prog\"\nexe = \"p.exe\"\n" + layout + "[didezoiler]\nseeds = \"seeds.toml\"\n");
}

// The edit target's first byte picks key 0 ("multitap_analog") or 1
// ("analog") and the value; each seed is a file the edit itself wrote.
void game_toml_edit_seeds(const kxtest::TempDir& tmp) {
    const struct {
        const char* name;
        const char* before;
        const char* key;
        bool value;
    } edits[] = {
        {"new_table.toml", "# title\n[game]\nname = \"T\"\nexe = \"main.exe\"\n", "multitap_analog", true},
        {"key_added.toml", "[controller]\nanalog = false\n\n[video]\nscale = 2\n", "multitap_analog", false},
        {"key_replaced_crlf.toml", "[game]\r\nname = \"T\"\r\n[controller]\r\nanalog = false # was\r\n", "analog",
         true},
        {"empty.toml", "", "analog", false},
    };
    for (const auto& e : edits) {
        const fs::path file = tmp / "edit" / "game.toml";
        fs::create_directories(file.parent_path());
        kxtest::write_text(file, e.before);
        if (!KestrixV4::upsert_game_toml_controller_bool(file, e.key, e.value)) continue;
        const bool first = std::string(e.key) == "multitap_analog";
        put_text("game_toml_edit_fuzz", e.name, read_text(file), (first ? 0 : 2) | (e.value ? 1 : 0));
    }
}

// No writer exists for these; the seeds are files as their authors write them.
void authored_toml_seeds() {
    put_text("game_options_fuzz", "two_options.toml",
             "[[option]]\nname = \"vibration\"\naddr = \"0x800A1234\"\nsize = 1\ninit_store_pc = \"0x80012340\"\n"
             "min = 0\nmax = 1\n\n[[option]]\nname = \"bgm_volume\"\naddr = \"0x800A1236\"\nsize = 2\n");
    put_text("game_options_fuzz", "no_options.toml", "title = \"x\"\n");

    const std::string identity =
        "[program]\nname = \"SCPH-1001\"\nrom = \"bios/SCPH1001.BIN\"\nload_address = \"0xBFC00000\"\n"
        "text_size = \"0x80000\"\n";
    put_text("bios_profiles_fuzz", "minimal.toml", identity + "[didezoiler]\nseeds = \"seeds/bios.toml\"\n");
    put_text("bios_profiles_fuzz", "full.toml",
             identity + "id = \"scph1001\"\nentry_pc = \"0xBFC00000\"\n"
                        "[program.image]\nsha256 = \"" + std::string(64, 'a') + "\"\nredistributable = false\n"
                        "[didezoiler]\nseeds = \"seeds/bios.toml\"\nout_dir = \"gen\"\nstrict = false\nout_stem = \"bios\"\n"
                        "[[didezoiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10000\"\n"
                        "table_count = 191\ntable_ram_addr = \"0x200\"\n"
                        "[[didezoiler.bios_aliases]]\nram_addr = \"0x500\"\ntarget_key = \"0xBFC02000\"\n"
                        "[didezoiler.address_model]\nnormalize_mask = \"0x1FFFFFFF\"\n"
                        "[[didezoiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0xBFC10000\"\n"
                        "rom_hi = \"0xBFC18000\"\nram_lo = \"0x500\"\nruntime_base = \"0x500\"\ndispatch_key = \"ram\"\n"
                        "kernel_bless = true\n"
                        "[[didezoiler.install_slots]]\nram_addr = \"0x80\"\nlen = \"0x10\"\nresume = \"fallthrough\"\n"
                        "[didezoiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\ndeliver_event_ret = \"0xBFC0D000\"\n");

    // The target's program is pkg/us/game beside the catalogue.
    const auto profile = [](const char* id, char digit, int size, const char* backend) {
        return std::string("[[profile]]\nid = \"") + id + "\"\nsha256 = \"" + std::string(64, digit) +
               "\"\nsize = " + std::to_string(size) + "\nbackend = \"" + backend + "\"\n";
    };
    put_text("regional_catalog_fuzz", "two_editions.toml",
             "disc_selection_locked = true\n" + profile("SLUS-01234", '1', 1411200, "us/game") +
                 profile("SLES-00001", '2', 1411200, "eu/game"));
    put_text("regional_catalog_fuzz", "one_edition.toml", profile("SLUS-01234", 'f', 2352, "us/../us/game"));
}

void settings_seeds(const kxtest::TempDir& tmp, const fs::path& fixtures) {
    KestrixV4::UserSettings defaults;
    if (KestrixV4::save_user_settings(tmp / "settings.toml", defaults))
        put("settings_toml_fuzz", "defaults.toml", read(tmp / "settings.toml"));
    if (fs::exists(fixtures / "settings" / "full.toml"))
        put("settings_toml_fuzz", "full.toml", read(fixtures / "settings" / "full.toml"));
    put_text("settings_toml_fuzz", "small.toml", "volume = 80\n[video]\nrenderer = \"software\"\n");
}

void binding_seeds(const kxtest::TempDir& tmp) {
    // The defaults as the program writes them into an empty folder.
    const std::string argv0 = (tmp / "bindings" / "kestrix").string();
    fs::create_directories(tmp / "bindings");
    g_data_dir = tmp / "bindings";
    load_input_config(argv0.c_str());
    put_text("bindings_fuzz", "keybinds_default.ini", read_text(tmp / "bindings" / "keybinds.ini"), 0);
    put_text("bindings_fuzz", "input_default.ini", read_text(tmp / "bindings" / "input.ini"), 1);
    put_text("bindings_fuzz", "config_keymap.ini",
             "[KeyMap]\nFullscreen = F11, Alt+Return\nTurbo = Tab\nQuickLoad = Shift+F5\nRewind = (unbound)\n"
             "OpenLauncher = Ctrl+L, F10\n",
             2);
    psx_keybinds_reset_all();
    g_data_dir.clear();
}

void card_seeds() {
    Bytes card(MEMCARD_SIZE);
    memcard_format(card.data());
    put("memcard_fuzz", "formatted.mcd", card);
    // One save of one block: a directory frame and the block's title frame.
    uint8_t* dir = card.data() + 128;
    std::fill(dir, dir + 128, 0);
    dir[0] = 0x51;
    put32(card, 128 + 4, 0x2000);
    dir[8] = 0xFF;
    dir[9] = 0xFF;
    const char name[] = "BASLUS-00001FUZZ";
    std::copy(name, name + 16, dir + 10);
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= dir[i];
    dir[127] = x;
    uint8_t* block = card.data() + 0x2000;
    std::fill(block, block + 0x2000, 0);
    block[0] = 'S';
    block[1] = 'C';
    block[2] = 0x11;
    block[3] = 1;
    put("memcard_fuzz", "one_save.mcd", card);
    Bytes trailer = card;
    for (int i = 0; i < 32; ++i) trailer.push_back(uint8_t(i));
    put("memcard_fuzz", "with_trailer.mcd", trailer);
    put("memcard_fuzz", "short.mcd", Bytes(card.begin(), card.begin() + 8192));
}

void state_seeds() {
    // Edit form over the capture: no edits, then one edit in a few sections.
    put("savestate_fuzz", "capture", {0x01});
    for (uint8_t section = 0; section < 24; section += 3)
        put("savestate_fuzz", "edit_section_" + std::to_string(section), {0x01, section, 0x04, 0x00, 0x00, 0x02, 0x5A, 0xA5});
    // File form: a header alone, and a header with one empty section.
    Bytes header = {'K', 'X', 'S', 'T', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0};
    header.insert(header.begin(), 0x02);
    put("savestate_fuzz", "header_only", header);
    Bytes one = {0x02, 'K', 'X', 'S', 'T', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x20, 0};
    for (int i = 0; i < 16; ++i) one.push_back(i == 0 ? 1 : 0);
    for (int i = 0; i < 4; ++i) one.push_back(0);
    put("savestate_fuzz", "one_section", one);

    // Section readers: each valid section unchanged, and each raw and empty.
    for (uint8_t r = 0; r < 13; ++r) {
        put("savestate_section_fuzz", "valid_" + std::to_string(r), {uint8_t(r << 1 | 1), 0, 0});
        put("savestate_section_fuzz", "raw_" + std::to_string(r), {uint8_t(r << 1), 0, 0, 0, 0, 0, 0, 0, 0});
    }
    put("dma_snapshot_fuzz", "valid", {0x01, 0, 0});
    put("dma_snapshot_fuzz", "source_wire", {0x03, 0, 0, 0, 0});
    put("mdec_snapshot_fuzz", "valid", {0x01, 0, 0});
    put("cdrom_snapshot_fuzz", "valid", {0x01, 0, 0});
    put("cdrom_snapshot_fuzz", "valid_source_block", {0x03, 0, 0});
    put("cdrom_snapshot_fuzz", "ring_edit", {0x01, 0x83, 0x1C, 0x09});  // ring slot 0 size, offset 7299
    put("cdrom_snapshot_fuzz", "empty", {0x00});
    for (uint8_t m = 0; m < 16; ++m) put("gpu_snapshot_fuzz", "valid_" + std::to_string(m), {uint8_t(0x10 | m), 0, 0});
    put("spu_snapshot_fuzz", "valid", {0x01, 0, 0});
    put("spu_snapshot_fuzz", "valid_private", {0x05, 0, 0});
    put("spu_snapshot_fuzz", "cd_ring", {0x03, 1, 0, 2, 0, 3, 0, 4, 0});
    for (uint8_t r = 0; r < 3; ++r) {
        put("source_gpu_wire_fuzz", "valid_" + std::to_string(r), {uint8_t(4 | r), 0, 0});
        put("source_gpu_wire_fuzz", "empty_" + std::to_string(r), {r});
    }
    put("sw_source_texture_fuzz", "valid", {0x01, 0, 0});
    put("sw_source_texture_fuzz", "empty", {0x00});
}

void cdrom_cache_seeds(const kxtest::TempDir& tmp) {
    // Resident packs: the valid pack as a file, and the edit form with its
    // digests resealed (one edit in the file table) and with stale blob digests.
    Bytes pack = kxfuzz::resident_pack_seed((tmp / "seed.pack").string());
    pack.insert(pack.begin(), 0x00);
    put("resident_pack_fuzz", "valid_file", pack);
    put("resident_pack_fuzz", "valid", {0x01});
    put("resident_pack_fuzz", "file_edit", {0x01, 0x48, 0x00, 0x04, 0x00, 0x20, 0x00, 0x00});
    put("resident_pack_fuzz", "stale_blobs", {0x03});
    // Clock tapes: words behind a valid header, one short, and a bare header.
    put("clock_tape_fuzz", "words", {0x01, 0x10, 0, 0, 0, 0xFF, 0x0F, 0, 0, 0x05, 0, 0, 0});
    put("clock_tape_fuzz", "count_past_end", {0x03, 0x10, 0, 0, 0});
    Bytes header = {0x00, 'P', 'S', 'X', '-', 'C', 'D', '-', 'R', 'N', 'G', '1', 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (uint8_t b : {0x2A, 0, 0, 0}) header.push_back(b);
    put("clock_tape_fuzz", "one_word_file", header);
}

void mod_seeds() {
    // Manifests: the package keys alone, and with a feature and an option.
    const std::string top = "format_version = 13\nid = \"demo.pack\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                            "[[target]]\ngame_id = \"SLUS-00001\"\n";
    put_text("mod_manifest_fuzz", "minimal.toml", top);
    put_text("mod_manifest_fuzz", "feature_option.toml",
             top + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                   "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n");
    // Native-text catalogs, asked for French (selector 1) and for any language.
    const std::string catalog =
        R"({"schema":1,"language":"fr","entries":[{"id":"title","original":"x","translation":"Bonjour le monde",)"
        R"("source_sha256":"00"}]})";
    put_text("native_text_fuzz", "catalog_fr", catalog, 0x13);
    put_text("native_text_fuzz", "catalog_any", catalog, 0x2C);
    put_text("native_text_fuzz", "words", "Une phrase assez longue", 0x06);
    // Translation tables: an entry with an in-place copy, a glyph label, a
    // VRAM patch and a separator.
    put_text("xlate_tables_fuzz", "all_kinds.toml",
             "[[entry]]\nsrc_hex = \"82A082A2\"\nfr = \"Salut\"\nram_addr = 0x1000\nterm = \"nul\"\n"
             "[[glyph_label]]\naddr = 0x2000\nsrc_hex = \"8140\"\nfr = \"A\"\nwidth = 7\n"
             "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nfr_hex = \"0200\"\n"
             "[[msg_sep]]\naddr = 0x3000\n");
}

void zip_seeds() {
    namespace zip = kxtest::zip;
    auto archive = [](const std::string& name, const zip::Archive& a) { put_text("zip_archive_fuzz", name, a.bytes(), 0); };
    auto stream = [](const std::string& name, const std::string& data, const std::string& deflated) {
        std::string framed = {char(data.size() & 0xFF), char((data.size() >> 8) & 0xFF), char(data.size() >> 16)};
        put_text("zip_archive_fuzz", name, framed + deflated, 1);
    };
    std::string text;
    for (int i = 0; text.size() < 3000; i += 7) text += "[[feature]]\nid = \"f" + std::to_string(i % 97) + "\"\n";
    archive("empty.zip", zip::Archive());
    archive("package.zip", zip::Archive({zip::Item("manifest.toml", text), zip::Item("data\\stored.bin", "stored", 0),
                                         zip::Item("dir/", "", 0), zip::Item("dir/deep.txt", text.substr(0, 700))}));
    zip::Archive commented({zip::Item("a.txt", "abc", 0)});
    commented.comment = "a comment";
    archive("commented.zip", commented);
    stream("level1", text, zip::raw_deflate(text, 1));
    stream("level9", text, zip::raw_deflate(text, 9));
    stream("stored", text, zip::raw_deflate(text, 0));
    stream("fixed", text, zip::raw_deflate(text, 6, Z_FIXED));
    stream("huffman_only", text, zip::raw_deflate(text, 6, Z_HUFFMAN_ONLY));
}

void option_field_seeds() {
    put_text("game_option_fields_fuzz", "saved.txt",
             "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n"
             "volume=7\nvibration=1\nscore=-100\nf=255\n");
    put_text("game_option_fields_fuzz", "future_format.txt", "format_version=2\nvolume=3\n");
    put_text("game_option_fields_fuzz", "out_of_range.txt", "volume=11\nvibration=0x1\nscore=30001\n");
}

void launcher_seeds() {
    put_text("launcher_window_ini_fuzz", "written.ini",
             "# Launcher dimensions in logical UI units.\nlogical_width=1400\nlogical_height=900\n");
    put_text("launcher_window_ini_fuzz", "too_small.ini", "logical_width=199\nlogical_height=900\n");
    put_text("launcher_window_ini_fuzz", "crlf.ini", "logical_height=16384\r\nlogical_width=200 \r\n");
}

void debug_seeds() {
    const char* const lines[] = {
        "{\"cmd\":\"ping\",\"id\":1}",
        "{\"cmd\":\"get_registers\",\"id\":2}",
        "{\"cmd\":\"read_ram\",\"addr\":\"80030000\",\"len\":8}",
        "{\"cmd\":\"write_bulk\",\"addr\":\"0x80030000\",\"hex\":\"4b58535441544531\"}",
        "{\"cmd\":\"write_ram\",\"addr\":\"0x80030010\",\"value\":\"0x12345678\",\"size\":4}",
        "{\"cmd\":\"mem_words\",\"addr\":\"0x80010000\",\"count\":4}",
        "{\"cmd\":\"vram_peek\",\"x\":9,\"y\":7,\"w\":4}",
        "{\"cmd\":\"set_input\",\"port\":1,\"buttons\":\"0xFFFE\"}",
        "{\"cmd\":\"press\",\"button\":\"cross\",\"frames\":2}",
        "{\"cmd\":\"watch\",\"addr\":\"0x80030000\",\"size\":4}",
        "{\"cmd\":\"rtrace_arm\",\"lo\":\"0x80000000\",\"hi\":\"0x80001000\"}",
        "{\"cmd\":\"input_route_append\",\"frames\":3,\"buttons\":\"0x0040\"}",
        "{\"cmd\":\"savestate_status\"}",
        "{\"cmd\":\"bios_info\"}",
        "{\"cmd\":\"mmio_dump\"}",
        "{\"cmd\":\"host_key\",\"key\":\"F1\",\"down\":1}",
        "{\"cmd\":\"mod_cmd\",\"name\":\"x\"}",
        "pad_status",
        "{\"cmd\":\"nosuch\",\"id\":-3}\r\n",
    };
    int n = 0;
    for (const char* line : lines) put_text("debug_request_fuzz", "request_" + std::to_string(n++), line);
}

void remembered_seeds() {
    put_text("remembered_path_fuzz", "bios_relative", "bios/SCPH1001.BIN\n", 0);
    put_text("remembered_path_fuzz", "bios_absolute_crlf", "/opt/psx/bios.bin\r\n", 0);
    put_text("remembered_path_fuzz", "disc_relative", "discs/game.cue\n", 1);
    put_text("remembered_path_fuzz", "disc_absolute", "/media/games/game.chd\nsecond line\n", 1);
}

// Every rung of the manifest ladder at its version and one below, and the
// two-fault manifests.
void manifest_seeds() {
    namespace ladder = kxtest::ladder;
    int n = 0, plans = 0;
    auto name = [&](const std::string& what) {
        std::string out = std::to_string(n++) + "_";
        for (char c : what) out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
        return out;
    };
    for (const ladder::Rung& r : ladder::rungs()) {
        put_text("mod_manifest_fuzz", name(r.construct), ladder::manifest_at(r.since, r.top, r.tables));
        // The manifests that read are the resolver's seeds too.
        put_text("mod_resolve_fuzz", "rung_" + std::to_string(plans++), ladder::manifest_at(r.since, r.top, r.tables));
        if (r.since > 1)
            put_text("mod_manifest_fuzz", name(r.construct), ladder::manifest_at(r.since - 1, r.top, r.tables));
    }
    for (const ladder::FirstFault& f : ladder::first_faults())
        put_text("mod_manifest_fuzz", name(f.what), ladder::manifest_at(f.version, f.top, f.tables));
}

}  // namespace

// The other consoles' stores write their own files from scratch; each seed is
// such a file after one change, behind its selector.
void console_binds_seeds(const kxtest::TempDir& tmp) {
    const fs::path dir = tmp / "console";
    fs::create_directories(dir);
    const auto take = [&](const char* file, const char* seed, int selector) {
        put_text("console_binds_fuzz", seed, read_text(dir / file), selector);
    };
    didezoui_keybinds_init((dir / "game.exe").c_str());
    didezoui_keybinds_set_button(2, 4, 20);
    didezoui_keybinds_save();
    take("keybinds.ini", "generic_keybinds.ini", 0);
    const std::string nes = (dir / "nes.ini").string();
    rui_nes_binds_init(nes.c_str());
    rui_nes_binds_set(nes.c_str(), 0, 3, 22);
    rui_nes_zapper_set(nes.c_str(), 1, 0);
    take("nes.ini", "nes.ini", 1);
    const std::string gen = (dir / "settings.ini").string();
    rui_genesis_binds_init(gen.c_str());
    rui_genesis_binds_set_key(gen.c_str(), 1, 4, 30);
    rui_genesis_binds_set_pad(gen.c_str(), 0, 2, 2, 1, -1);
    take("settings.ini", "genesis_settings.ini", 2);
    const std::string gb = (dir / "runtime_prefs.ini").string();
    rui_gb_binds_init(gb.c_str());
    rui_gb_binds_set_slot(gb.c_str(), 3, 1, 44);
    take("runtime_prefs.ini", "gb_runtime_prefs.ini", 3);
    const std::string n64 = (dir / "input.cfg").string();
    rui_n64_binds_init(n64.c_str());
    rui_n64_binds_set(n64.c_str(), 1, 4, 0, 6, 2);
    take("input.cfg", "n64_input.cfg", 4);
    put_text("console_binds_fuzz", "snes_config.ini",
             "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"
             "ControlsP2 = A, B,, +Axis4 # swapped\n\n[Controller.03000000de280000ff11000001000000]\n"
             "Name = Pad One\nControls = Start, Back\n",
             5);
    const std::string pads = (dir / "input.ini").string();
    rui_snes_pad_binds_init(pads.c_str());
    rui_snes_pad_binds_save_profile(pads.c_str(), "03000000de280000ff11000001000000", "Pad One", 1, 25);
    rui_snes_pad_binds_set(pads.c_str(), "03000000de280000ff11000001000000", 2, 2, 4, 1);
    take("input.ini", "snes_pads.ini", 6);
    DidezoLauncherCGameInfo info{};
    info.platform_name = "SUPER NINTENDO";
    const std::string config = (dir / "config.ini").string();
    info.config_path = config.c_str();
    info.msu1_offered = info.renderer_choice_offered = info.vsync_offered = info.display_aspect_offered = 1;
    DidezoLauncherCSettings before{}, after{};
    after.window_scale = 3;
    after.vsync = 3;
    after.aspect = 2;
    after.audio_rate = 48000;
    after.input_source[1] = 2;
    std::snprintf(after.msu1_dir, sizeof after.msu1_dir, "%s", "msu/dir");
    std::snprintf(after.renderer_id, sizeof after.renderer_id, "%s", "vulkan");
    launcher_settings_save(&after, &before, &info);
    take("config.ini", "profile_settings.ini", 7);
}

// The launcher's automation: a command list (selector 0) and scripted-run
// files (selector 1).
void launcher_script_seeds() {
    put_text("launcher_script_fuzz", "commands.txt",
             "view:settings; wait:2; key:Down;key:Return ; text:abc;click:120.5,40; player:3; capbtn:2;"
             "padaxis:1,-32768; padbutton:4; capassist:1,1; size:800x600; shot:/nonexistent/x.png; view:mods;"
             "mod-select:0; resource-import:music:/x.ogg; tab:1; start:0; disc:1; cardtab:1; caphk:5; quit",
             0);
    put_text("launcher_script_fuzz", "bad_arguments.txt",
             "padaxis:1; click:x,y; size:0x-1; key:NoSuchKey; view:nowhere; resource-import:nocolon; wait-ready; "
             "unknown", 0);
    put_text("launcher_script_fuzz", "play.txt",
             "result=0\nbios=/nonexistent/bios.bin\ndisc=/nonexistent/game.cue\n"
             "netplay=127.0.0.1:7000 127.0.0.1:7001\n",
             1);
    put_text("launcher_script_fuzz", "blocks.txt", "result=3\n---\nresult=2\nnetplay=0.0.0.0:7000\n---\n", 1);
}

// Mod selections as the manager saves them, and a format 1 file by hand.
void mod_state_seeds(const kxtest::TempDir& tmp) {
    using KestrixV4::ModPackageManager;
    const fs::path dir = tmp / "mod_state";
    fs::create_directories(dir);
    const fs::path before = ModPackageManager::user_state_dir();
    ModPackageManager::set_user_state_dir(dir);
    ModPackageManager m(dir / "mods");
    m.quick_mods["demo.pack/f"] = true;
    m.quick_mods["with \"quote\"\tand tab"] = false;
    m.sources["shared.music"] = "/media/music dir/track.bin";
    KestrixV4::ModSelection& s = m.selections["demo.pack"];
    s.version = "1.0.0";
    KestrixV4::ModFeatureSelection& f = s.features["f"];
    f.enabled = f.enabled_explicit = true;
    f.values["volume"] = "7";
    f.values["name"] = "caf\xC3\xA9";
    f.resources["music"] = "C:\\mods\\music.ogg";
    m.selections["other.pack"].features["g"] = {};
    m.save_state();
    put_text("mod_state_fuzz", "saved.toml", read_text(dir / "state.toml"));
    ModPackageManager::set_user_state_dir(before);
    put_text("mod_state_fuzz", "format1.toml",
             "format_version = 1\n[[package]]\nid = \"legacy.pack\"\nenabled = true\nversion = \"2.0\"\n"
             "[package.values]\nspeed = 3\nmode = \"fast\"\nflag = true\n");
}

// PSX_LOAD_SLOT values: slots, the edges of the range and refusals.
void load_slot_seeds() {
    for (const char* v : {"0", "11", "07", "12", "-1", "3x", " 3", "100"})
        put_text("load_slot_env_fuzz", std::string("slot_") + v, v);
}

// Post-effect presets: a bloom-like chain and a history chain for the parser
// (selector 0), the FXAA preset as a file (1).
void postfx_seeds() {
    put_text("postfx_preset_fuzz", "bloom_parse",
             "pfx 1\n# glow\npass bright\nshader builtin:bloom_bright\ninput u_tex source_down\ninput u_mask mask\n"
             "scale 0.25\nformat rgba16f\nuniform u_thr 0.55\ngenerated reuse\n"
             "pass h1\nshader builtin:blur\ninput u_tex previous\nscale 0.25\nformat rgba16f\nuniform u_dir 1 0\n"
             "generated reuse\n"
             "pass composite\nshader builtin:bloom_composite\ninput u_bloom previous\ninput u_mask mask\nscale 1\n"
             "format rgba8\nblend screen\nuniform u_strength 1.0\n",
             0);
    put_text("postfx_preset_fuzz", "fxaa_file",
             "pfx 1\npass fxaa\nshader builtin:fxaa\ninput u_tex source\nuniform u_quality 0\n", 1);
    put_text("postfx_preset_fuzz", "history_parse",
             "pfx 1\npass a\nshader a.glsl\ninput u_tex source\ninput u_depth depth\nfilter nearest\npass b\n"
             "shader b.glsl\ninput u_prev history\ninput u_a a\nuniform u_v 1 2 3 4\n",
             0);
}

// One valid frame of every netplay datagram kind, as peers send them: the
// rollback-control kinds tagged with an epoch.
void netplay_seeds() {
    const uint32_t m = kRnetMagic, sid = 0x5EED;
    struct Seed {
        const char* name;
        std::function<int(uint8_t*, size_t)> enc;
    };
    rnet_input_frame in[3] = {};
    for (int i = 0; i < 3; ++i) {
        in[i].tick = 40 + uint32_t(i);
        in[i].length = 8;
        in[i].payload[0] = 0xFF;
        in[i].valid = 1;
    }
    const uint32_t acks[3] = {41, 0xFFFFFFFFu, 39};
    rnet_ih_entry rows[2] = {};
    rows[0].buttons = rows[1].buttons = 0xFFFF;
    rows[0].present = rows[1].present = 1;
    const std::vector<uint8_t> chunk(64, 0xA5);
    const std::vector<Seed> seeds = {
        {"hello", [&](uint8_t* b, size_t c) { return rnet_proto_encode_hello(b, c, m, sid, 1, 2, 3); }},
        {"ready", [&](uint8_t* b, size_t c) { return rnet_proto_encode_ready(b, c, m, sid, 1); }},
        {"start", [&](uint8_t* b, size_t c) { return rnet_proto_encode_start(b, c, m, sid, 0); }},
        {"input", [&](uint8_t* b, size_t c) { return rnet_proto_encode_input(b, c, m, sid, 1, 2, 40, in, 3); }},
        {"input_acks",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_input_acks(b, c, m, sid, 1, 2, 40, in, 2, acks, 3); }},
        {"delay_sync", [&](uint8_t* b, size_t c) { return rnet_proto_encode_delay_sync(b, c, m, sid, 4, 120); }},
        {"input_confirm",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_input_confirm(b, c, m, sid, 1, 2, 40, 0xABCD); }},
        {"bye", [&](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, m, sid, 1); }},
        {"state_begin",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_state_begin(b, c, m, sid, 1, 1, 0, 9, 64); }},
        {"state_chunk",
         [&](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_chunk(b, c, m, sid, 1, 9, 0, chunk.data(), chunk.size());
         }},
        {"state_ack", [&](uint8_t* b, size_t c) { return rnet_proto_encode_state_ack(b, c, m, sid, 1, 9, 64); }},
        {"state_probe",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe(b, c, m, sid, 1, 1, 0, 5, 6); }},
        {"state_probe_reply",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe_reply(b, c, m, sid, 1, 1, 0, 1, 7); }},
        {"sio_multi_xfer",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_sio_multi_xfer(b, c, m, sid, 1, 1, 2, 3, 4); }},
        {"state_probe_done",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe_done(b, c, m, sid, 1, 1, 0, 5, 6); }},
        {"rb_sync", [&](uint8_t* b, size_t c) { return rnet_proto_encode_rb_sync(b, c, m, sid, 1, 9, 50, 44, 60); }},
        {"rb_seal_rows",
         [&](uint8_t* b, size_t c) {
             return rnet_proto_encode_rb_seal_rows(b, c, m, sid, 1, 9, 44, 60, 1, rows, 2);
         }},
        {"rb_baseline",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_rb_baseline(b, c, m, sid, 1, 9, 44, 1, 2, 3); }},
        {"rb_post", [&](uint8_t* b, size_t c) { return rnet_proto_encode_rb_post(b, c, m, sid, 1, 9, 60, 1, 2); }},
        {"rb_frame_commit",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_rb_frame_commit(b, c, m, sid, 1, 60, 3); }},
        {"rb_resolved", [&](uint8_t* b, size_t c) { return rnet_proto_encode_rb_resolved(b, c, m, sid, 1, 60); }},
        {"modset", [&](uint8_t* b, size_t c) { return rnet_proto_encode_modset(b, c, m, sid, 1, "widescreen=1"); }},
        {"modset_ack",
         [&](uint8_t* b, size_t c) { return rnet_proto_encode_modset_ack(b, c, m, sid, 1, 0, "ok"); }},
    };
    for (const Seed& seed : seeds) {
        Bytes f(kRnetMaxDatagram);
        int n = seed.enc(f.data(), f.size());
        if (n < 0) std::abort();
        if (rnet_proto_is_rb_control(f[4] | f[5] << 8)) n = rnet_proto_tag_rb_epoch(f.data(), size_t(n), f.size(), 3);
        f.resize(size_t(n));
        f.insert(f.begin(), 0x01);
        put("netplay_frame_fuzz", seed.name, f);
    }
}

void replay_seeds() {
    ReplayFile f;
    f.start_state.assign(4096, 0x5A);
    f.start_buttons = 0xFFEF;
    f.name = "Seed";
    f.product = "serial=SLUS-00001\nbios=rom.bin\ncodegen=0badf00d\n";
    f.thumb_w = 4;
    f.thumb_h = 3;
    f.thumb.assign(12, 0xFF336699u);
    for (uint32_t i = 0; i < 8; ++i) {
        ReplayRecord r;
        r.buttons = uint16_t(0xFFFF ^ (1u << i));
        r.digest = i * 2654435761u;
        f.records.push_back(r);
    }
    Bytes b = replay_file_encode(f);
    b.insert(b.begin(), 0x00);
    put("replay_file_fuzz", "mid_game", b);
    b[0] = 0x01;
    put("replay_file_fuzz", "mid_game_digest_made_good", b);
    ReplayFile boot;
    boot.power_on = true;
    boot.records = f.records;
    b = replay_file_encode(boot);
    b.insert(b.begin(), 0x01);
    put("replay_file_fuzz", "power_on", b);
    put("replay_file_fuzz", "header_only", Bytes(b.begin(), b.begin() + 29));
}

// ROM patches over the target's ROM pattern (selector times 64 bytes).
void rom_patch_seeds() {
    auto rom = [](size_t blocks) {
        Bytes r(blocks * 64);
        for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i * 7 + 3);
        return r;
    };
    auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
    auto put_patch = [](const std::string& name, uint8_t blocks, const Bytes& patch) {
        Bytes b{blocks};
        b.insert(b.end(), patch.begin(), patch.end());
        put("rom_patch_fuzz", name, b);
    };
    Bytes ips = text("PATCH");
    for (uint8_t c : Bytes{0, 0, 0x10, 0, 3, 'a', 'b', 'c', 1, 0, 0, 0, 0, 0, 32, '*'}) ips.push_back(c);
    const Bytes eof = text("EOF");
    ips.insert(ips.end(), eof.begin(), eof.end());
    put_patch("ips_grows", 4, ips);
    Bytes ips32 = text("IPS32");
    for (uint8_t c : Bytes{0, 0, 0, 0x08, 0, 2, 'x', 'y', 0, 0, 1, 0x40, 0, 0, 0, 9, '#'}) ips32.push_back(c);
    const Bytes eeof = text("EEOF");
    ips32.insert(ips32.end(), eeof.begin(), eeof.end());
    put_patch("ips32_grows", 4, ips32);

    // Read 16 from the source, 4 from the patch, copy 8 from source offset
    // 20, then 8 from the target's start.
    const Bytes src = rom(1);
    Bytes target(src.begin(), src.begin() + 16);
    for (char c : std::string("WXYZ")) target.push_back(uint8_t(c));
    target.insert(target.end(), src.begin() + 20, src.begin() + 28);
    target.insert(target.end(), src.begin(), src.begin() + 8);
    Bytes bps = text("BPS1");
    auto num = [&bps](uint64_t v) {
        for (;;) {
            const uint8_t x = v & 0x7f;
            v >>= 7;
            if (!v) {
                bps.push_back(0x80 | x);
                return;
            }
            bps.push_back(x);
            --v;
        }
    };
    auto action = [&num](unsigned kind, uint64_t length) { num(((length - 1) << 2) | kind); };
    num(src.size());
    num(target.size());
    num(0);
    action(0, 16);
    action(1, 4);
    for (char c : std::string("WXYZ")) bps.push_back(uint8_t(c));
    action(2, 8);
    num(20 << 1);
    action(3, 8);
    num(0);
    auto crc = [&bps](uint32_t v) {
        for (int i = 0; i < 4; ++i) bps.push_back(uint8_t(v >> (8 * i)));
    };
    crc(crc32_compute(src.data(), src.size()));
    crc(crc32_compute(target.data(), target.size()));
    crc(crc32_compute(bps.data(), bps.size()));
    put_patch("bps_mixed", 1, bps);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds CORPUS_FOLDER\n");
        return 2;
    }
    s_out = argv[1];
    const fs::path fixtures = s_out.parent_path().parent_path() / "fixtures";
    kxtest::TempDir tmp;
    disc_seeds(tmp);
    exe_seeds();
    toml_seeds();
    game_toml_edit_seeds(tmp);
    authored_toml_seeds();
    settings_seeds(tmp, fixtures);
    binding_seeds(tmp);
    card_seeds();
    state_seeds();
    cdrom_cache_seeds(tmp);
    mod_seeds();
    zip_seeds();
    option_field_seeds();
    launcher_seeds();
    console_binds_seeds(tmp);
    launcher_script_seeds();
    mod_state_seeds(tmp);
    load_slot_seeds();
    debug_seeds();
    remembered_seeds();
    manifest_seeds();
    postfx_seeds();
    netplay_seeds();
    replay_seeds();
    rom_patch_seeds();
    return 0;
}
