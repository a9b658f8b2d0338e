// The Mods page's shared operations on one feature, used by the lists that
// show features outside that page.
#pragma once
#include "launcher/launcher_c_api.h"

struct LauncherModel;

// Switches a feature through the mod provider; a failure goes to the model's
// mod status line.
void change_mod_feature(LauncherModel* model, const DidezoLauncherCModFeature& feature, bool enabled);
// Puts the provider's last error, or a plain failure text, into the model's
// mod status line.
void mod_note_error(LauncherModel* model);
// The Mods page's feature order.
bool mod_feature_less(const DidezoLauncherCModFeature& a, const DidezoLauncherCModFeature& b);
