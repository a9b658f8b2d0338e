// Until disc resolution exists, a launch uses the disc path as given.
#include "app/disc_launch_path.h"

std::string normalize_disc_path_for_launch(const std::string& path) { return path; }
