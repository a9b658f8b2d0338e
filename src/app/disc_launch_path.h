// Disc paths as the boot and the disc check use them.
#pragma once
#include <string>

// A disc path from the command line turned into the path a launch mounts.
std::string normalize_disc_path_for_launch(const std::string& path);
