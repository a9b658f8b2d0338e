// Least boot services of the save-state disc scope and of input routes: route
// files and recordings cannot be honoured, so they are refused; everything
// else has nothing to configure.
#include "state/boot_services.h"

void savestate_set_disc_roster(int) {}
void savestate_set_cross_disc(int) {}
bool savestate_set_content_scope(const char*) { return true; }

bool input_route_session_admit(const char*) { return false; }
void input_route_session_record_begin(const char*) {}
void input_route_session_set_product(const std::string&, const std::string&, const std::string&) {}
bool input_route_session_set_disc_roster(const std::vector<std::string>&) { return true; }
bool input_route_session_verify_identity(int, int) { return false; }

