// Least code provider registry: no provider can be installed yet.
#include "exec/overlay_autocapture.h"

const CodeProvider* code_provider_active() { return nullptr; }
