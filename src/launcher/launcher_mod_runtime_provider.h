// The launcher's mod table served from the mod runtime's catalogue, the
// user's selection and the preview plan.
#pragma once
#include "launcher/launcher_c_api.h"

// The process-wide table; each call refreshes the quick-list setter and the
// title's hide-hidden-features switch. Valid for the whole process.
DidezoLauncherCModProvider* mod_runtime_launcher_provider();
