// Least binding dispatcher: the binding stores are not in this build, so the
// model keeps the binding texts its initialisation gave it.
#include "launcher/launcher_bindings.h"

void launcher_bindings_load(LauncherModel*, const char*, const char*) {}
