// Whether PLAY, finishing setup, the Mods view and netplay are allowed, the
// one-frame launch latch, and the sentences for netplay relay refusals.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"

namespace {

bool disc_check_required(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
bool file_opens(const char* path) {
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool wants_verified_image(const LauncherModel* m) {
    if (m->has_rom_crc32 || m->rom_sha256_count || m->rom_sha1_count) return true;
    for (int i = 0; m->known_roms && i < m->known_rom_count; ++i)
        if (m->known_roms[i].accepted) return true;
    return false;
}

}  // namespace

extern "C" {

// Nothing here can generate or build the product: waiting for it would keep
// the wizard shut for good.
bool launcher_model_setup_product_preparable(const LauncherModel* m) {
    return m && (m->prepare_disc || m->prepare_disc_progress || m->rebuild);
}

bool launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->job_running || !m->image_selected || !m->image_path[0]) return false;
    if (m->bios_applies && !m->bios_ok) return false;
    if (m->disc_count >= 2 && m->discs)
        for (int i = 0; i < m->disc_count; ++i)
            if (!file_opens(launcher_model_disc_path(m, i))) return false;
    if (m->setup_required && !m->product_prepared && launcher_model_setup_product_preparable(m)) return false;
    if (disc_check_required(m)) {
        if (m->disc_verdict == 0 || m->disc_verdict == 3) return false;
        if (m->netplay_offered && !m->disc_netplay_ok) return false;
    }
    return true;
}

bool launcher_model_can_open_mods(const LauncherModel* m) {
    if (!m || m->regional_switch_armed || m->job_running) return false;
    if (disc_check_required(m)) return m->image_selected && m->image_path[0] && m->disc_verdict == 1;
    return true;
}

bool launcher_model_can_launch(const LauncherModel* m) {
    if (!m || !m->image_selected || std::strcmp(m->size_text, "--") == 0) return false;
    if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
    if (disc_check_required(m)) {
        if (m->disc_verdict == 0 || m->disc_verdict == 3) return false;
    } else if (wants_verified_image(m) && m->rom_verdict != kRomVerified) {
        return false;
    }
    if (m->bios_applies && !m->bios_ok) return false;
    return !m->job_running;
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_offered) return false;
    if (disc_check_required(m))
        return m->image_selected && m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_fingerprint[0];
    return true;
}

void launcher_model_launch_request(LauncherModel* m) {
    if (m && m->launch_state == 0) m->launch_state = 1;
}

bool launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_state != 0; }

bool launcher_model_launch_due(LauncherModel* m) {
    if (!m) return false;
    if (m->launch_state == 1) {
        m->launch_state = 2;
        return false;
    }
    if (m->launch_state == 2 && m->exit_request == 0) {
        m->launch_state = 3;
        return true;
    }
    return false;
}

void launcher_model_launch_finish(LauncherModel* m, bool succeeded) {
    if (m) m->launch_state = succeeded ? 3 : 0;
}

const char* launcher_model_relay_error_text(const char* code, bool relay_over_ice) {
    if (!code || !*code) return nullptr;
    if (std::strcmp(code, "ice_not_connected") == 0)
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by "
               "the host.";
    if (std::strcmp(code, "host_relay_unproven") == 0)
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to "
               "show connected, then press Play again.";
    if (std::strcmp(code, "host_relay_spectators") == 0)
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (std::strcmp(code, "relay_unavailable") == 0)
        return relay_over_ice ? "Couldn't start through the host. A guest has no connection to you yet. Wait for "
                                "each seat to show connected and remove any spectators."
                              : "Couldn't start through the host. A guest can't reach your port, or no public "
                                "endpoint was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

}  // extern "C"
