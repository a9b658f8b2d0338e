// Other consoles' options of the launcher model. Save files are replaced
// through a temporary file and a backup so a failure never loses the player's
// save; patched images are published to the cache by rename.
#include "launcher/launcher_model_console_options.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_model.h"
#include "launcher/password_record.h"
#include "launcher/rom_patch.h"

namespace {

constexpr size_t kBlock = 8192;
const char kMagic[8] = {'T', 'V', 'L', 'P', 'A', 'S', 'S', '\0'};

bool empty(const char* s) { return !s || !*s; }

bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }


// Copies `from` into an already open `out`; false on any read or write error.
bool copy_stream(FILE* in, FILE* out) {
    char buf[kBlock];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        if (std::fwrite(buf, 1, n, out) != n) return false;
    return !std::ferror(in);
}

// Trims blanks and tabs at both ends and keeps at most `keep` bytes.
void set_trimmed(char* dst, size_t keep, const char* text) {
    std::string s = text ? text : "";
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) s.clear();
    else s = s.substr(b, s.find_last_not_of(" \t") - b + 1);
    s.resize(std::min(s.size(), keep));
    std::memcpy(dst, s.c_str(), s.size() + 1);
}

const char* record_path(const LauncherModel* m) { return m->password_paths[2]; }
const char* text_path(const LauncherModel* m) { return m->password_paths[0]; }

void set_status(LauncherModel* m, const char* text) { copy_str(m->patch_status, sizeof m->patch_status, text); }

void sha1_hex_of(const uint8_t* data, size_t size, char out[41]) {
    uint8_t digest[20];
    didezoui_sha1_compute(data, size, digest);
    didezoui_sha1_hex(digest, out);
}

// The largest ROM the selected system takes, which bounds a patched ROM.
size_t max_rom_bytes(const LauncherModel* m) { return rom_patch_max_rom_bytes(m->profile ? m->profile->id : nullptr); }

}  // namespace

void lm_inspect_tpak(LauncherModel* m, int port) {
    std::memset(m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_inspected[port] = false;
    const char* rom = m->settings.pak_rom_path[port];
    if (!m->tpak_inspect || !rom[0]) return;
    uint8_t info[152] = {};
    const char* save = m->settings.pak_save_path[port][0] ? m->settings.pak_save_path[port] : nullptr;
    if (m->tpak_inspect(rom, save, info) != 0) {
        std::memcpy(m->tpak_info[port], info, sizeof info);
        m->tpak_inspected[port] = true;
    }
}

bool lm_copy_file(const char* from, const char* to) {
    if (empty(from) || empty(to)) return false;
    FILE* in = std::fopen(from, "rb");
    if (!in) return false;
    FILE* out = std::fopen(to, "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    bool ok = copy_stream(in, out);
    ok = std::fclose(in) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

void lm_msu1_target_path(const char* image, char* out) {
    out[0] = '\0';
    if (!image) return;
    const char* slash = std::max(std::strrchr(image, '/'), std::strrchr(image, '\\'));
    const char* name = slash ? slash + 1 : image;
    const char* dot = std::strrchr(name, '.');
    const int stem = int(dot ? dot - image : std::strlen(image));
    std::snprintf(out, 600, "%.*s.msu1%s", stem, image, dot ? dot : "");
}

bool lm_read_whole_file(const char* path, uint8_t** out_data, size_t* out_size) {
    *out_data = nullptr;
    *out_size = 0;
    if (empty(path)) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(size) + 1));
    if (!data) {
        std::fclose(f);
        return false;
    }
    const bool ok = std::fread(data, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(data);
        return false;
    }
    *out_data = data;
    *out_size = size_t(size);
    return true;
}

const char* lm_path_extension(const char* path) {
    if (!path) return ".rom";
    const char* slash = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
    const char* dot = std::strrchr(slash ? slash + 1 : path, '.');
    return dot && std::strlen(dot) < 13 ? dot : ".rom";
}

extern "C" {

// ---- Transfer Pak ----

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    copy_str(m->settings.pak_rom_path[port], 512, path ? path : "");
    if (!empty(path)) m->settings.pak_enabled[port] = 1;
    lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    copy_str(m->settings.pak_save_path[port], 512, path ? path : "");
    lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->settings.pak_rom_path[port][0] = '\0';
    m->settings.pak_save_path[port][0] = '\0';
    m->settings.pak_enabled[port] = 0;
    lm_inspect_tpak(m, port);
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!port_ok(m, port)) return false;
    const int flag = m->settings.pak_enabled[port];
    return flag > 0 || (flag == 0 && m->settings.pak_rom_path[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->settings.pak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

// ---- Battery saves ----

long long launcher_native_save_size(const char* path) {
    if (empty(path)) return -1;
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
    return size;
}

const char* launcher_model_native_save_path(const LauncherModel* m) {
    if (!m) return nullptr;
    if (m->native_save_path_fn) return m->native_save_path_fn(m->native_save_user, m->image_path);
    return m->native_save_path;
}

void launcher_model_import_sram(LauncherModel* m, const char* source) {
    const char* target = launcher_model_native_save_path(m);
    if (empty(source) || empty(target) || std::strcmp(source, target) == 0) return;
    const std::string tmp = std::string(target) + ".import.tmp";
    const std::string bak = std::string(target) + ".bak";
    if (tmp.size() >= 600) return;
    FILE* in = std::fopen(source, "rb");
    if (!in) return;
    // Exclusive: a leftover temporary file means another import or a crash.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    FILE* out = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!out) {
        if (fd >= 0) ::close(fd);
        std::fclose(in);
        return;
    }
    bool ok = copy_stream(in, out);
    ok = std::fclose(in) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || bak.size() >= 600) {
        std::remove(tmp.c_str());
        return;
    }
    if (FILE* old = std::fopen(target, "rb")) {
        std::fclose(old);
        if (!lm_copy_file(target, bak.c_str())) {
            std::remove(tmp.c_str());
            return;
        }
    } else if (errno != ENOENT) {
        std::remove(tmp.c_str());
        return;
    }
    if (std::rename(tmp.c_str(), target) != 0) std::remove(tmp.c_str());
}

void launcher_model_clear_sram(LauncherModel* m) {
    const char* save = launcher_model_native_save_path(m);
    if (empty(save)) return;
    FILE* f = std::fopen(save, "rb");
    if (!f) return;
    std::fclose(f);
    if (lm_copy_file(save, (std::string(save) + ".bak").c_str())) std::remove(save);
}

// ---- MSU-1 ----

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->msu1_offered) m->settings.msu1_enabled = !m->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) {
    if (m) copy_str(m->settings.msu1_dir, sizeof m->settings.msu1_dir, dir ? dir : "");
}

void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_pending || !m->image_selected || !m->image_path[0] || empty(m->msu1_data[1])) return;
    const char* patch_path = m->msu1_data[1];
    uint8_t *image = nullptr, *patch = nullptr, *result = nullptr;
    size_t image_size = 0, patch_size = 0, result_size = 0;
    if (!lm_read_whole_file(m->image_path, &image, &image_size) ||
        !lm_read_whole_file(patch_path, &patch, &patch_size)) {
        std::free(image);
        return;
    }
    const int applied = ips_apply(image, image_size, patch, patch_size, max_rom_bytes(m), &result, &result_size);
    std::free(image);
    std::free(patch);
    if (!applied) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", patch_path);
        return;
    }
    char target[600];
    lm_msu1_target_path(m->image_path, target);
    FILE* f = std::fopen(target, "wb");
    if (!f) {
        std::fprintf(stderr, "launcher: cannot write %s\n", target);
        std::free(result);
        return;
    }
    bool ok = std::fwrite(result, 1, result_size, f) == result_size;
    ok = std::fclose(f) == 0 && ok;
    std::free(result);
    if (!ok) {
        std::fprintf(stderr, "launcher: short write to %s\n", target);
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
    m->msu1_patch_done = true;
    launcher_model_set_rom(m, target);
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_pending) return;
    m->msu1_patch_pending = false;
    m->msu1_patch_done = true;
}

// ---- Solar sensor, integer scale, HD pack ----

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_zip, 15, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) set_trimmed(m->settings.solar_country, 7, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int fixed) {
    if (m && m->solar_offered) m->settings.solar_source = fixed ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
    if (m && m->solar_offered) m->settings.solar_manual_step = std::clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
    if (m && m->solar_offered) m->settings.solar_full_sun = std::clamp(value, 300, 1200);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->integer_scale_offered) m->settings.integer_scale = !m->settings.integer_scale;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->hdpack_offered) m->settings.hd_pack_enabled = !m->settings.hd_pack_enabled;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) {
    if (m) copy_str(m->settings.hd_pack_path, sizeof m->settings.hd_pack_path, dir ? dir : "");
}

// ---- Game password ----

void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    m->password_text[0] = '\0';
    if (!empty(record_path(m))) {
        FILE* f = std::fopen(record_path(m), "rb");
        if (!f) return;
        uint8_t rec[kPasswordRecordSize];
        const bool positioned = m->password_record_offset <= 0 || std::fseek(f, m->password_record_offset, SEEK_SET) == 0;
        const bool read = positioned && std::fread(rec, 1, sizeof rec, f) == sizeof rec;
        std::fclose(f);
        if (!read || std::memcmp(rec, kMagic, 8) != 0 || rec[8] != kPasswordVersion) return;
        const uint8_t* d = rec + 9;
        for (int i = 0; i < kPasswordDigits; ++i)
            if (d[i] < 1 || d[i] > 8) return;
        if (rec[21] != password_check_byte(d)) return;
        std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2],
                      d[3], d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (empty(text_path(m))) return;
    FILE* f = std::fopen(text_path(m), "rb");
    if (!f) return;
    if (std::fgets(m->password_text, sizeof m->password_text, f)) {
        size_t n = std::strlen(m->password_text);
        while (n > 0 && (m->password_text[n - 1] == '\n' || m->password_text[n - 1] == '\r')) m->password_text[--n] = '\0';
    } else {
        m->password_text[0] = '\0';
    }
    std::fclose(f);
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m || !text) return;
    if (!empty(record_path(m))) {
        uint8_t rec[kPasswordRecordSize] = {};
        std::memcpy(rec, kMagic, 8);
        rec[8] = kPasswordVersion;
        int n = 0;
        for (const char* c = text; *c; ++c) {
            if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n' || *c == '-') continue;
            if (*c < '1' || *c > '8' || n == kPasswordDigits) return;
            rec[9 + n++] = uint8_t(*c - '0');
        }
        if (n != kPasswordDigits) return;
        rec[21] = password_check_byte(rec + 9);
        FILE* f = std::fopen(record_path(m), "r+b");
        if (!f) f = std::fopen(record_path(m), "w+b");
        if (!f) return;
        const long offset = std::max(m->password_record_offset, 0);
        const long want = std::max<long>(m->password_file_size > 0 ? m->password_file_size : 2048,
                                         offset + kPasswordRecordSize);
        bool ok = std::fseek(f, 0, SEEK_END) == 0;
        long size = ok ? std::ftell(f) : -1;
        static const uint8_t kZeros[256] = {};
        while (ok && size >= 0 && size < want) {
            const size_t chunk = size_t(std::min<long>(want - size, sizeof kZeros));
            ok = std::fwrite(kZeros, 1, chunk, f) == chunk;
            size += long(chunk);
        }
        ok = ok && std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(rec, 1, sizeof rec, f) == sizeof rec;
        std::fclose(f);
        launcher_model_password_reload(m);
        return;
    }
    if (empty(text_path(m))) return;
    base_write_file_atomic(text_path(m), std::string(text) + "\n");
    launcher_model_password_reload(m);
}

// ---- Zapper ----

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_mouse = !m->zapper_mouse;
    if (m->binding_reset_offered) m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
    else launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    if (m->binding_reset_offered) m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
    else launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

// ---- ROM patch ----

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patch_offered) return;
    copy_str(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path ? path : "");
    m->settings.rom_patch_enabled = !empty(path);
    m->patched_rom_path[0] = m->patched_image_sha1[0] = m->patch_status[0] = '\0';
}

void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    DidezoLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.patched_rom_path[0] = s.patched_rom_sha1[0] = s.patched_rom_crc32[0] = '\0';
    m->patched_rom_path[0] = m->patched_image_sha1[0] = m->patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->rom_patch_offered) return;
    if (!m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = 0;
        set_status(m, "Select a patch file first.");
        return;
    }
    m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    m->patched_rom_path[0] = m->patched_image_sha1[0] = '\0';
}

int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 0;
    DidezoLauncherCSettings& s = m->settings;
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        m->patched_rom_path[0] = m->patched_image_sha1[0] = '\0';
        copy_str(s.patched_rom_path, sizeof s.patched_rom_path, m->image_path);
        s.patched_rom_sha1[0] = s.patched_rom_crc32[0] = '\0';
        return 1;
    }
    if (!m->image_selected || m->rom_verdict != 1 || !m->sha1_hex[0]) {
        set_status(m, "The source ROM must verify before applying a patch.");
        return 0;
    }
    const char* cache_dir = m->rom_patch_info[1];
    if (!s.rom_patch_path[0] || empty(cache_dir)) {
        set_status(m, "Patch file or cache directory is unavailable.");
        return 0;
    }
    uint8_t *image = nullptr, *patch = nullptr, *result = nullptr;
    size_t image_size = 0, patch_size = 0, result_size = 0;
    if (!lm_read_whole_file(m->image_path, &image, &image_size) ||
        !lm_read_whole_file(s.rom_patch_path, &patch, &patch_size)) {
        std::free(image);
        set_status(m, "Could not read the source ROM or patch file.");
        return 0;
    }
    const int applied =
        rom_patch_apply(image, image_size, patch, patch_size, max_rom_bytes(m), &result, &result_size);
    std::free(image);
    char patch_sha1[41], result_sha1[41];
    sha1_hex_of(patch, patch_size, patch_sha1);
    std::free(patch);
    if (!applied) {
        set_status(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return 0;
    }
    sha1_hex_of(result, result_size, result_sha1);
    const char* expected = m->rom_patch_info[2];
    auto fail = [&](const char* text) {
        std::free(result);
        set_status(m, text);
        return 0;
    };
    if (!empty(expected) && strcasecmp(expected, result_sha1) != 0)
        return fail("This executable was built for a different patch release.");
    std::snprintf(s.patched_rom_crc32, sizeof s.patched_rom_crc32, "%08x",
                  unsigned(didezoui_crc32_compute(result, result_size)));
    const size_t dir_len = std::strlen(cache_dir);
    const char* sep = cache_dir[dir_len - 1] == '/' || cache_dir[dir_len - 1] == '\\' ? "" : "/";
    char cache[512];
    const int n = std::snprintf(cache, sizeof cache, "%s%s%s-%s%s", cache_dir, sep, m->sha1_hex, patch_sha1,
                                lm_path_extension(m->image_path));
    if (n < 0 || size_t(n) >= sizeof cache) return fail("The patched-ROM cache path is too long.");
    if (!base_write_file_atomic(cache, std::string_view(reinterpret_cast<const char*>(result), result_size)))
        return fail("Could not write the patched-ROM cache.");
    std::free(result);
    copy_str(m->patched_rom_path, sizeof m->patched_rom_path, cache);
    copy_str(m->patched_image_sha1, sizeof m->patched_image_sha1, result_sha1);
    copy_str(s.patched_rom_sha1, sizeof s.patched_rom_sha1, result_sha1);
    copy_str(s.patched_rom_path, sizeof s.patched_rom_path, m->image_path);
    set_status(m, "Patch prepared and checksum-verified.");
    return 1;
}

}  // extern "C"
