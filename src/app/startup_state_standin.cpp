// Least start-up state until start-up settles it: no data folder, the pad
// mode follows the game, no scripted input, rewind off.
#include "app/startup_services.h"

std::filesystem::path g_data_dir;
bool g_pad_mode_fixed = false;
bool g_scripted_input = false;
bool g_rewind_enabled = false;
