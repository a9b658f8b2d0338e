// The plain commit before a launch, on the UI thread.
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launch_commit.h"

bool mod_commit_launch(LauncherModel* m) {
    if (!m) return true;
    const DidezoLauncherCModProvider* p = m->mod_provider;
    if (p && p->commit) {
        const char* game = launcher_model_effective_rom_path(m);
        if (!p->commit(p->context, game ? game : "")) {
            launch_commit_copy(m->mod_notice, sizeof m->mod_notice, launch_commit_provider_error(p->error, p->context));
            return false;
        }
    }
    if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ctx)) {
        launcher_model_refresh_bios_status(m);
        if (!m->bios_ok) {
            launch_commit_copy(m->mod_notice, sizeof m->mod_notice, m->bios_status);
            return false;
        }
    }
    return true;
}
