// Defined here, beside their declarations; start-up writes them before the
// host front end runs.
#include "host/startup_services.h"

std::filesystem::path g_data_dir;
bool g_pad_mode_fixed = false;
bool g_scripted_input = false;
bool g_rewind_enabled = false;

void host_scripted_input_set(bool on) { g_scripted_input = on; }
void host_rewind_enabled_set(bool on) { g_rewind_enabled = on; }
