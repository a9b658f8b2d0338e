// Least media, settings, BIOS and other-console editors of the launcher model:
// what initialisation needs of them. No image is remembered between runs yet,
// an image is taken as chosen without being identified, and the BIOS status
// is what the game's check reports.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"

bool lm_load_cached_rom_path(LauncherModel*, char* out, size_t size) {
    if (out && size) out[0] = '\0';
    return false;
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    copy_str(m->image_path, sizeof m->image_path, path);
    m->image_selected = m->image_path[0] != '\0';
    const char* name = m->image_path;
    for (const char* p = m->image_path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    copy_str(m->image_name, sizeof m->image_name, m->image_selected ? name : "(none)");
    struct stat st{};
    if (m->image_selected && ::stat(m->image_path, &st) == 0 && S_ISREG(st.st_mode)) {
        const double mb = double(st.st_size) / (1024.0 * 1024.0);
        std::snprintf(m->size_text, sizeof m->size_text, "%.2f MB (%ld Mbit)", mb, long(st.st_size * 8 / 1048576));
    } else {
        copy_str(m->size_text, sizeof m->size_text, "--");
    }
}

void launcher_model_select_disc(LauncherModel* m, int index) {
    if (!m || index < 0 || index >= m->disc_count) return;
    m->disc_selected = index;
    m->settings.selected_disc = index + 1;
}

void launcher_model_password_reload(LauncherModel* m) {
    if (m) m->password_text[0] = '\0';
}

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    DidezoLauncherCBiosVerify v{};
    int32_t filled = 0;
    if (m->bios_verify_ctx)
        filled = m->bios_verify_ctx(m->bios_verify_user, m->settings.bios_path, m->image_path, &v);
    else if (m->bios_verify)
        filled = m->bios_verify(m->settings.bios_path, &v);
    m->bios_ok = filled && v.ok;
    m->bios_needs_prepare = filled && v.needs_prepare;
    copy_str(m->bios_status, sizeof m->bios_status, filled ? v.status : "");
}
