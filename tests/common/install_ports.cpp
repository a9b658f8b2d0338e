// Test, benchmark and fuzz programs run the machine without the program's
// start-up, so the ports that start-up fills are filled here, before main.
// Each port's default table is constant-initialised, so this order is safe.
#include "app/ports.h"

namespace {
const bool kPortsInstalled = [] {
    app_install_ports();
    return true;
}();
}  // namespace
