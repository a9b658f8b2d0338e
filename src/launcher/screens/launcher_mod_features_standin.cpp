// Until the Mods page exists: a switch goes straight to the provider, an
// error goes to the status line as is, and features sort by package name,
// feature name and id.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_mod_features.h"

void change_mod_feature(LauncherModel* m, const DidezoLauncherCModFeature& f, bool enabled) {
    const DidezoLauncherCModProvider* mp = m ? m->mod_provider : nullptr;
    if (!mp || !mp->feature_enable) return;
    if (!mp->feature_enable(mp->context, f.package_id, f.id, enabled ? 1 : 0)) mod_note_error(m);
}

void mod_note_error(LauncherModel* m) {
    if (!m) return;
    const DidezoLauncherCModProvider* mp = m->mod_provider;
    const char* why = mp && mp->error ? mp->error(mp->context) : nullptr;
    std::snprintf(m->mod_notice, sizeof m->mod_notice, "%s",
                  why && *why ? why : launcher_i18n_text("The mod operation failed."));
}

bool mod_feature_less(const DidezoLauncherCModFeature& a, const DidezoLauncherCModFeature& b) {
    if (int c = std::strcmp(a.package_name, b.package_name)) return c < 0;
    if (int c = std::strcmp(a.name, b.name)) return c < 0;
    return std::strcmp(a.id, b.id) < 0;
}
