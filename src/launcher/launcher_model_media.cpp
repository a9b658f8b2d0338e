// Image selection, the disc set, the disc check, cartridge identification and
// the BIOS status of the launcher model.
#include "launcher/launcher_model_media.h"

#include <SDL3/SDL.h>
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model_setup.h"
#include "launcher/rom_patch.h"

namespace {

bool non_empty(const char* s) { return s && *s; }

bool opens(const char* path) {
    if (!non_empty(path)) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (f) std::fclose(f);
    return f != nullptr;
}

const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

const char* media_word(const LauncherModel* m) { return non_empty(m->media_word) ? m->media_word : "ROM"; }

bool disc_media(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

bool valid_disc(const LauncherModel* m, int index) { return m && index >= 0 && index < m->disc_count && m->discs; }

void to_hex(const uint8_t* bytes, size_t n, char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[bytes[i] >> 4];
        out[2 * i + 1] = kHex[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// The path without its file name's extension, with '\\' as '/'.
std::string without_extension(const char* path) {
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    const size_t name = s.find_last_of('/') == std::string::npos ? 0 : s.find_last_of('/') + 1;
    const size_t dot = s.find_last_of('.');
    if (dot != std::string::npos && dot > name) s.resize(dot);
    return s;
}

// The file name without extension, lower-cased, cut at 127 bytes.
std::string lower_stem(const char* path) {
    std::string stem = base_name(path);
    const size_t dot = stem.find_last_of('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    if (stem.size() > 127) stem.resize(127);
    for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
    return stem;
}

const char* archive_kind(const uint8_t* d, size_t n) {
    if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
        ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
        return "ZIP";
    if (n >= 6 && std::memcmp(d, "\x37\x7A\xBC\xAF\x27\x1C", 6) == 0) return "7-Zip";
    if (n >= 6 && std::memcmp(d, "Rar!\x1A\x07", 6) == 0) return "RAR";
    if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
    return nullptr;
}

bool hex_equal(const char* expected, const char* actual) {
    return actual[0] && strcasecmp(expected, actual) == 0;
}

// A row matches when it names at least one checksum and every one it names
// equals the image's.
bool known_row_matches(const DidezoLauncherCKnownRom& row, const LauncherModel* m) {
    const char* const mine[] = {m->sha256_hex, m->sha1_hex, m->crc32_hex};
    const char* const theirs[] = {row.sha256_hex, row.sha1_hex, row.crc32_hex};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (!non_empty(theirs[i])) continue;
        any = true;
        if (!hex_equal(theirs[i], mine[i])) return false;
    }
    return any;
}

bool any_accepted(const LauncherModel* m) {
    for (int i = 0; m->known_roms && i < m->known_rom_count; ++i)
        if (m->known_roms[i].accepted) return true;
    return false;
}

bool expects_fingerprint(const LauncherModel* m) {
    return m->has_rom_crc32 || m->rom_sha256_count > 0 || m->rom_sha1_count > 0;
}

// Replaces every "<word><sep><from>" (case-insensitive word, number not
// followed by a digit) with the target number; empty when nothing matched or
// the result does not fit.
std::string sibling_candidate(const std::string& src, const char* word, const char* sep, int from, int to) {
    const std::string number = std::to_string(from), target = std::to_string(to);
    const size_t wl = std::strlen(word), sl = std::strlen(sep);
    std::string out;
    bool any = false;
    for (size_t i = 0; i < src.size();) {
        const size_t num_at = i + wl + sl;
        if (strncasecmp(src.c_str() + i, word, wl) == 0 && src.compare(i + wl, sl, sep) == 0 &&
            src.compare(num_at, number.size(), number) == 0 &&
            !std::isdigit(static_cast<unsigned char>(num_at + number.size() < src.size() ? src[num_at + number.size()] : 'x'))) {
            out.append(src, i, wl + sl);
            out += target;
            i = num_at + number.size();
            any = true;
        } else {
            out += src[i++];
        }
    }
    if (!any || out.size() > 511) return {};
    return out;
}

// The first of the files whose first line names a file that opens; a
// relative line is taken from `folder` when one is given.
bool read_first_sidecar(const std::vector<std::string>& places, const std::string& folder, char out[1024]) {
    for (const std::string& file : places) {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) continue;
        char line[1024] = {};
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!got) continue;
        size_t n = std::strcspn(line, "\r\n");
        line[n] = '\0';
        // A game that keeps its sidecars in a folder of its own writes them
        // relative to that folder.
        std::string path = line;
        if (!folder.empty() && n > 0 && line[0] != '/') path = folder + line;
        if (opens(path.c_str())) {
            copy_str(out, 1024, path.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace

void lm_appendf(char* buf, size_t capacity, const char* format, ...) {
    if (!buf || capacity == 0) return;
    const size_t used = std::strlen(buf);
    if (used >= capacity - 1) return;
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf + used, capacity - used, format, ap);
    va_end(ap);
}

bool lm_try_cached_rom_name(const char* name, char out[1024]) {
    if (!non_empty(name)) return false;
    std::vector<std::string> places = {name};
    // The same program folder the remembered-path files are written to.
    if (const std::string exe = lm_executable_dir(); !exe.empty()) places.push_back(exe + "/" + name);
    return read_first_sidecar(places, "", out);
}

int lm_load_cached_rom_path(const DidezoLauncherCGameInfo* gi, const char* path, char* out) {
    if (opens(path)) return 0;
    const char* first = gi && non_empty(gi->game_sidecar_name) ? gi->game_sidecar_name : "rom.cfg";
    std::vector<const char*> names = {first};
    if (strcasecmp(base_name(first), "rom.cfg") != 0) names.push_back("rom.cfg");
    if (strcasecmp(base_name(first), "disc.cfg") != 0) names.push_back("disc.cfg");
    // A sidecar name with a folder: the game keeps every sidecar there, and
    // the current and program folders are not looked at.
    const std::string folder(first, size_t(base_name(first) - first));
    for (const char* name : names) {
        char found[1024];
        const bool hit = folder.empty() ? lm_try_cached_rom_name(name, found)
                                        : read_first_sidecar({folder + base_name(name)}, folder, found);
        if (hit) {
            copy_str(out, 512, found);
            return 1;
        }
    }
    return 0;
}

extern "C" int launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return 0;
    if (m->disc_selection_locked && (!path || std::strcmp(path, m->image_path) != 0)) return 0;
    m->note_seen[0] = '\0';
    m->note_reveal_frames = 0;
    const bool refused_again = m->setup_disc_refused && path && std::strcmp(path, m->image_path) == 0;

    m->image_selected = non_empty(path);
    copy_str(m->image_path, sizeof m->image_path, path ? path : "");
    m->sha1_hex[0] = m->patched_rom_path[0] = m->patched_image_sha1[0] = '\0';
    copy_str(m->image_name, sizeof m->image_name, m->image_selected ? base_name(m->image_path) : "(none)");
    m->size_text[0] = m->sha256_hex[0] = m->crc32_hex[0] = m->identified_as[0] = m->image_message[0] = '\0';
    m->crc_match = m->sha256_match = m->sha1_match = false;
    m->rom_verdict = kRomVerdictNone;

    if (m->image_selected) {
        std::FILE* f = std::fopen(m->image_path, "rb");
        long size = 0;
        if (f && std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        if (f && size > 0) {
            std::snprintf(m->size_text, sizeof m->size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                          size / 131072);
            if (!disc_media(m)) {
                std::vector<uint8_t> data(static_cast<size_t>(size));
                std::rewind(f);
                if (std::fread(data.data(), 1, data.size(), f) == data.size()) {
                    lm_identify_rom(m, data.data(), data.size());
                } else {
                    m->rom_verdict = kRomUnreadable;
                    copy_str(m->image_message, sizeof m->image_message, "This file could not be read.");
                }
            }
        }
        if (!disc_media(m) && m->rom_verdict == kRomVerdictNone) {
            m->rom_verdict = kRomUnreadable;
            copy_str(m->image_message, sizeof m->image_message,
                     f ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
        }
        if (f) std::fclose(f);
    }
    if (!m->size_text[0]) copy_str(m->size_text, sizeof m->size_text, "--");

    lm_bind_disc_selection(m);
    run_verify(m);
    m->setup_disc_refused = refused_again && m->disc_verdict == 3;
    m->msu1_patch_pending = m->msu1_offered && non_empty(m->msu1_data[1]) && m->image_selected && m->crc_match &&
                            !m->msu1_patch_done;
    // The image-aware BIOS check may answer differently for this image.
    if (m->bios_applies && m->bios_verify_ctx) launcher_model_refresh_bios_status(m);
    return 1;
}

void lm_identify_rom(LauncherModel* m, const uint8_t* data, size_t size) {
    size_t skip = 0;
    if (size % 1024 == 512)
        skip = 512;
    else if (size > 16 && std::memcmp(data, "NES\x1A", 4) == 0)
        skip = 16;
    const uint8_t* body = data + skip;
    const size_t body_size = size - skip;

    const uint32_t crc = didezoui_crc32_compute(body, body_size);
    std::snprintf(m->crc32_hex, sizeof m->crc32_hex, "%08X", crc);
    uint8_t sha256[32], sha1[20];
    didezoui_sha256_compute(body, body_size, sha256);
    to_hex(sha256, 32, m->sha256_hex);
    didezoui_sha1_compute(body, body_size, sha1);
    didezoui_sha1_hex(sha1, m->sha1_hex);

    m->crc_match = m->has_rom_crc32 && crc == m->rom_crc32;
    m->sha256_match = false;
    for (uint64_t i = 0; m->rom_sha256 && i < m->rom_sha256_count; ++i)
        m->sha256_match |= std::memcmp(m->rom_sha256[i], sha256, 32) == 0;
    m->sha1_match = false;
    for (uint64_t i = 0; m->rom_sha1 && i < m->rom_sha1_count; ++i)
        m->sha1_match |= m->rom_sha1[i] && strcasecmp(m->rom_sha1[i], m->sha1_hex) == 0;

    const DidezoLauncherCKnownRom* known = nullptr;
    for (int i = 0; m->known_roms && i < m->known_rom_count; ++i) {
        const DidezoLauncherCKnownRom& row = m->known_roms[i];
        if (!known_row_matches(row, m)) continue;
        if (!known || (row.accepted && !known->accepted)) known = &row;
    }
    if (known) copy_str(m->identified_as, sizeof m->identified_as, known->label ? known->label : "");

    bool verified = false;
    const bool sha256_ok = m->rom_sha256_count == 0 || m->sha256_match;
    const bool sha1_ok = m->rom_sha1_count == 0 || m->sha1_match;
    if (m->has_rom_crc32)
        verified = m->crc_match && sha256_ok && sha1_ok;
    else if (m->rom_sha256_count > 0)
        verified = m->sha256_match && sha1_ok;
    else if (m->rom_sha1_count > 0)
        verified = m->sha1_match;
    if (verified) {
        m->rom_verdict = kRomVerified;
        return;
    }
    const bool mismatched = expects_fingerprint(m);

    if (!known) {
        if (const char* kind = archive_kind(data, size)) {
            m->rom_verdict = kRomArchive;
            const char* word = media_word(m);
            std::snprintf(m->image_message, sizeof m->image_message,
                          "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                          kind, word, word);
            return;
        }
    }
    if (known && known->accepted) {
        m->rom_verdict = kRomVerified;
        return;
    }
    if (!mismatched && !any_accepted(m)) {
        m->rom_verdict = kRomNotVerified;
        return;
    }
    char required[640];
    lm_rom_requirement(m, required);
    const char* game = non_empty(m->title) ? m->title : "This game";
    if (!known) {
        m->rom_verdict = kRomNotRecognised;
        char guess[256] = {};
        if (m->identify_rom && m->identify_rom(m->identify_rom_user, body, body_size, guess, sizeof guess) && guess[0])
            std::snprintf(m->image_message, sizeof m->image_message, "This file matches no known dump. %s %s needs %s.",
                          guess, game, required);
        else
            std::snprintf(m->image_message, sizeof m->image_message,
                          "This file matches no known dump: it may be another revision or region, a hack, a "
                          "translation or a bad dump. %s needs %s.",
                          game, required);
    } else {
        m->rom_verdict = kRomWrong;
        std::snprintf(m->image_message, sizeof m->image_message, "This is %s. %s needs %s.",
                      non_empty(known->label) ? known->label : "a different ROM", game, required);
        if (non_empty(known->note)) lm_appendf(m->image_message, sizeof m->image_message, " %s", known->note);
    }
    if (non_empty(m->rom_mismatch_note))
        lm_appendf(m->image_message, sizeof m->image_message, " %s", m->rom_mismatch_note);
}

void lm_rom_requirement(const LauncherModel* m, char out[640]) {
    out[0] = '\0';
    bool first = true;
    for (int i = 0; m->known_roms && i < m->known_rom_count; ++i) {
        const DidezoLauncherCKnownRom& row = m->known_roms[i];
        if (!row.accepted) continue;
        if (!first) lm_appendf(out, 640, " or ");
        first = false;
        lm_appendf(out, 640, "%s", non_empty(row.label) ? row.label : "the supported ROM");
        if (non_empty(row.sha256_hex))
            lm_appendf(out, 640, " (SHA-256 %s)", row.sha256_hex);
        else if (non_empty(row.sha1_hex))
            lm_appendf(out, 640, " (SHA-1 %s)", row.sha1_hex);
        else if (non_empty(row.crc32_hex))
            lm_appendf(out, 640, " (CRC32 %s)", row.crc32_hex);
    }
    if (!first) return;
    if (m->rom_sha256 && m->rom_sha256_count > 0) {
        char hex[65];
        to_hex(m->rom_sha256[0], 32, hex);
        std::snprintf(out, 640, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (m->rom_sha1 && m->rom_sha1_count > 0 && m->rom_sha1[0]) {
        std::snprintf(out, 640, "the ROM it was built from (SHA-1 %s)", m->rom_sha1[0]);
    } else if (m->has_rom_crc32) {
        std::snprintf(out, 640, "the ROM it was built from (CRC32 %08X)", m->rom_crc32);
    }
}

extern "C" {

const char* launcher_model_rom_path(const LauncherModel* m) { return m->image_path; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    return m ? launcher_model_effective_game_path(m) : "";
}

bool launcher_model_rom_verified(const LauncherModel* m) {
    return m->image_selected && m->rom_verdict == kRomVerified;
}

bool launcher_model_rom_has_fingerprint(const LauncherModel* m) {
    return m && (expects_fingerprint(m) || any_accepted(m));
}

int launcher_model_rom_headline(const LauncherModel* m, char* buf, size_t size) {
    static const char* const kFormats[] = {nullptr,
                                           "%s verified",
                                           "%s not verified",
                                           "Wrong %s",
                                           "%s not recognized",
                                           "Archive, not a %s",
                                           "%s unreadable"};
    const int v = m->rom_verdict;
    const char* format = v >= 1 && v <= 6 ? kFormats[v] : m->image_selected ? "%s not recognized" : "No %s loaded";
    return std::snprintf(buf, size, format, media_word(m));
}

int launcher_model_rom_report(const LauncherModel* m, char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    buf[0] = '\0';
    if (!m) return 0;
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(buf, size, "%s: %s\n", m->title ? m->title : "", headline);
    lm_appendf(buf, size, "File: %s\n", m->image_selected ? m->image_path : "(none)");
    if (m->sha256_hex[0]) {
        lm_appendf(buf, size, "SHA-256: %s\n", m->sha256_hex);
        lm_appendf(buf, size, "SHA-1: %s\n", m->sha1_hex);
        lm_appendf(buf, size, "CRC32: %s\n", m->crc32_hex);
    }
    if (m->identified_as[0]) lm_appendf(buf, size, "Identified as: %s\n", m->identified_as);
    char required[640];
    lm_rom_requirement(m, required);
    if (required[0]) lm_appendf(buf, size, "Required: %s\n", required);
    if (m->image_message[0]) lm_appendf(buf, size, "%s\n", m->image_message);
    return int(std::strlen(buf));
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count < 1) return -1;
    const int s = m->disc_selected;
    return s < 0 ? 0 : s >= m->disc_count ? m->disc_count - 1 : s;
}

int launcher_model_disc_number(const LauncherModel* m, int index) {
    if (!valid_disc(m, index)) return 0;
    return m->discs[index].number > 0 ? m->discs[index].number : index + 1;
}

const char* launcher_model_disc_label(LauncherModel* m, int index) {
    if (!valid_disc(m, index)) return "";
    if (non_empty(m->discs[index].label)) return m->discs[index].label;
    std::snprintf(m->disc_labels[index], sizeof m->disc_labels[index], "Disc %d", launcher_model_disc_number(m, index));
    return m->disc_labels[index];
}

const char* launcher_model_disc_path(const LauncherModel* m, int index) {
    if (!valid_disc(m, index)) return "";
    if (m->disc_paths[index][0]) return m->disc_paths[index];
    return m->discs[index].path ? m->discs[index].path : "";
}

const char* launcher_model_disc_suggested_name(const LauncherModel* m, int index) {
    if (!valid_disc(m, index) || !non_empty(m->discs[index].path)) return "";
    return base_name(m->discs[index].path);
}

bool launcher_model_disc_ready(const LauncherModel* m, int index) { return opens(launcher_model_disc_path(m, index)); }

int launcher_model_discs_ready_count(const LauncherModel* m) {
    int n = 0;
    for (int i = 0; m && i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
    return n;
}

void launcher_model_select_disc(LauncherModel* m, int index) {
    if (!valid_disc(m, index) || index == m->disc_selected) return;
    m->disc_selected = index;
    const int chosen = launcher_model_start_selected(m);
    if (chosen >= 0) {
        const LauncherStartEntry& e = m->start_entries[chosen];
        // A save state made on another disc cannot start from this one.
        if (e.kind == 1 && e.disc > 0 && launcher_model_disc_number(m, index) != e.disc) m->start_selected = -1;
    }
    launcher_model_set_rom(m, launcher_model_disc_path(m, index));
}

void launcher_model_set_disc_path(LauncherModel* m, int index, const char* path) {
    if (!valid_disc(m, index)) return;
    copy_str(m->disc_paths[index], sizeof m->disc_paths[index], path ? path : "");
    if (index == m->disc_selected) launcher_model_set_rom(m, launcher_model_disc_path(m, index));
}

int launcher_model_autofill_sibling_discs(LauncherModel* m) {
    if (!m || m->disc_count < 2 || !m->discs) return 0;
    int source = -1;
    for (int i = 0; i < m->disc_count && source < 0; ++i)
        if (launcher_model_disc_ready(m, i)) source = i;
    if (source < 0) return 0;
    const std::string src = launcher_model_disc_path(m, source);
    const int from = launcher_model_disc_number(m, source);
    static const struct {
        const char* word;
        const char* sep;
    } kRules[] = {{"disc", " "}, {"disc", ""}, {"cd", " "}, {"cd", ""}};
    int filled = 0;
    for (int i = 0; i < m->disc_count; ++i) {
        const int to = launcher_model_disc_number(m, i);
        if (i == source || to == from || launcher_model_disc_ready(m, i)) continue;
        for (const auto& rule : kRules) {
            if (launcher_model_disc_ready(m, i)) break;
            const std::string candidate = sibling_candidate(src, rule.word, rule.sep, from, to);
            if (candidate.empty() || !opens(candidate.c_str())) continue;
            launcher_model_set_disc_path(m, i, candidate.c_str());
            ++filled;
            break;
        }
    }
    return filled;
}

bool launcher_model_disc_serial_ok(const LauncherModel* m) {
    return m && m->disc_serial[0] && m->disc_expected_kind != 2;
}

bool launcher_model_disc_serial_refused(const LauncherModel* m) {
    return m && m->image_selected && m->disc_verdict == 3 && m->disc_expected_kind == 2;
}

char* launcher_model_disc_note(const LauncherModel* m, char* buf, size_t size, bool* reveal) {
    if (reveal) *reveal = false;
    static char empty[1] = {'\0'};
    if (!buf || size == 0) return empty;
    buf[0] = '\0';
    if (!m || !m->image_selected) return buf;
    const bool serial = m->disc_serial[0], expected = m->disc_expected[0];
    if (m->disc_expected_kind == 2 && (serial || expected)) {
        if (reveal) *reveal = true;
        if (serial && expected)
            std::snprintf(buf, size, "This disc is %s. This build needs %s.", m->disc_serial, m->disc_expected);
        else if (serial)
            std::snprintf(buf, size, "This disc is %s. This build is made for another disc.", m->disc_serial);
        else
            std::snprintf(buf, size, "No serial was found on this disc. This build needs %s.", m->disc_expected);
    } else if (m->netplay_offered && m->disc_detail[0] && !m->disc_netplay_ok) {
        copy_str(buf, size, m->disc_detail);
    } else if (m->disc_verdict == 3 && m->disc_detail[0]) {
        // A refused disc shows why (an unreadable image, a missing track file).
        if (reveal) *reveal = true;
        copy_str(buf, size, m->disc_detail);
    }
    return buf;
}

bool launcher_model_disc_note_reveal(LauncherModel* m) {
    if (!m) return false;
    char note[256];
    bool reveal = false;
    launcher_model_disc_note(m, note, sizeof note, &reveal);
    if (!reveal || !note[0]) {
        m->note_seen[0] = '\0';
        m->note_reveal_frames = 0;
        return false;
    }
    int frames;
    if (std::strcmp(note, m->note_seen) != 0) {
        copy_str(m->note_seen, sizeof m->note_seen, note);
        frames = 2;
    } else {
        frames = m->note_reveal_frames;
        if (frames <= 0) return false;
    }
    m->note_reveal_frames = frames - 1;
    return true;
}

float launcher_model_scroll_into_view(float row_top, float row_bottom, float view_top, float view_bottom,
                                      float margin) {
    const float top = row_top - margin, bottom = row_bottom + margin;
    if (bottom > view_bottom) {
        const float above = top - view_top;
        if (above <= 0) return 0;
        const float below = bottom - view_bottom;
        return below < above ? below : above;
    }
    return top < view_top ? top - view_top : 0;
}

int launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return 0;
    m->bios_ok = m->bios_crc_mismatch = m->bios_needs_prepare = false;
    // The status below is of the chosen file: a refusal shown before is over.
    m->bios_rejected = false;
    m->bundled_bios_offered = true;
    m->bios_status[0] = '\0';
    if (!m->bios_applies) {
        m->bios_ok = true;
        return 1;
    }
    const bool has_check = m->bios_verify_ctx || m->bios_verify;
    auto check = [m](const char* bios, DidezoLauncherCBiosVerify* v) -> int32_t {
        *v = DidezoLauncherCBiosVerify{};
        if (m->bios_verify_ctx) return m->bios_verify_ctx(m->bios_verify_user, bios, m->image_path, v);
        return m->bios_verify(bios, v);
    };
    const char* bios = m->settings.bios_path;
    if (!has_check) {
        if (!bios[0]) {
            m->bios_ok = true;
            copy_str(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
        } else if (opens(bios)) {
            m->bios_ok = true;
        } else {
            copy_str(m->bios_status, sizeof m->bios_status, "BIOS file not found.");
        }
        return 1;
    }
    DidezoLauncherCBiosVerify probe;
    const bool probed = check("", &probe) != 0;
    if (probed) m->bundled_bios_offered = probe.ok != 0;
    auto take = [m](const DidezoLauncherCBiosVerify& v) {
        m->bios_ok = v.ok != 0;
        m->bios_crc_mismatch = v.crc_mismatch != 0;
        m->bios_needs_prepare = v.needs_prepare != 0;
        copy_str(m->bios_status, sizeof m->bios_status, v.status);
    };
    if (bios[0]) {
        DidezoLauncherCBiosVerify v;
        if (check(bios, &v))
            take(v);
        else
            copy_str(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
        return 1;
    }
    if (!probed) {
        copy_str(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
        return 1;
    }
    take(probe);
    m->bios_needs_prepare = false;
    if (!m->bios_status[0] && m->bios_ok && !non_empty(m->bundled_bios_name))
        copy_str(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
    return 1;
}

}  // extern "C"

void lm_bind_disc_selection(LauncherModel* m) {
    if (m->disc_count < 1 || !m->discs) {
        m->disc_selected = -1;
        return;
    }
    if (m->disc_selected >= m->disc_count) m->disc_selected = 0;
    int match = -1;
    const size_t len = std::strlen(m->image_path);
    if (len >= 1 && len <= 511) {
        const std::string image = without_extension(m->image_path);
        for (int i = 0; i < m->disc_count && match < 0; ++i)
            if (without_extension(launcher_model_disc_path(m, i)) == image) match = i;
        const std::string stem = lower_stem(m->image_path);
        for (int i = 0; match < 0 && !stem.empty() && i < m->disc_count; ++i) {
            if (lower_stem(launcher_model_disc_path(m, i)) != stem) continue;
            int second = -1;
            for (int j = i + 1; j < m->disc_count && second < 0; ++j)
                if (lower_stem(launcher_model_disc_path(m, j)) == stem) second = j;
            if (second >= 0) break;  // ambiguous: keep the selection
            match = i;
        }
    }
    if (match >= 0) {
        m->disc_selected = match;
    } else if (m->image_selected && m->disc_selected >= 0) {
        copy_str(m->disc_paths[m->disc_selected], sizeof m->disc_paths[m->disc_selected], m->image_path);
    }
    const bool inside = m->disc_selected >= 0 && m->disc_selected < m->disc_count;
    m->settings.selected_disc = inside ? launcher_model_disc_number(m, m->disc_selected) : 0;
}

void run_verify(LauncherModel* m) {
    if (!disc_media(m)) return;
    m->disc_serial[0] = m->disc_region[0] = m->disc_fingerprint[0] = m->disc_detail[0] = m->disc_expected[0] = '\0';
    m->disc_recognised = false;
    m->disc_verdict = m->disc_tracks = m->disc_netplay_ok = m->disc_expected_kind = 0;
    if (m->disc_verify && m->image_selected) {
        DidezoLauncherCDiscVerify v{};
        if (m->disc_verify(m->image_path, &v)) {
            v.serial[sizeof v.serial - 1] = v.region[sizeof v.region - 1] = '\0';
            copy_str(m->disc_serial, sizeof m->disc_serial, v.serial);
            copy_str(m->disc_region, sizeof m->disc_region, v.region);
            m->disc_recognised = v.iso != 0;
            m->disc_verdict = v.verdict;
            m->disc_tracks = v.tracks;
            m->disc_netplay_ok = v.netplay_ready;
            v.fingerprint[sizeof v.fingerprint - 1] = v.detail[sizeof v.detail - 1] = '\0';
            v.expected[sizeof v.expected - 1] = '\0';
            copy_str(m->disc_fingerprint, sizeof m->disc_fingerprint, v.fingerprint);
            copy_str(m->disc_detail, sizeof m->disc_detail, v.detail);
            m->disc_expected_kind = v.expected_kind;
            copy_str(m->disc_expected, sizeof m->disc_expected, v.expected);
            if (v.handoff) {
                // Another regional build takes the run; the launcher closes.
                m->regional_switch_armed = true;
                m->exit_request = 2;
            }
            return;
        }
    }
    if (m->profile->verify && (m->profile->verify(m, &m->disc_serial) & 1)) return;
    if (m->image_selected) {
        copy_str(m->disc_serial, sizeof m->disc_serial, "SLUS-00000");
        copy_str(m->disc_region, sizeof m->disc_region, non_empty(m->region) ? m->region : "NTSC-U");
        m->disc_recognised = true;
        m->disc_verdict = 1;
    } else {
        m->disc_recognised = false;
        m->disc_verdict = 0;
    }
}
