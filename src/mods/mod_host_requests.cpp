// The mods' host services until app installs the host's: every setter
// refuses (nothing is stored) and no HUD is drawn.
#include "mods/mod_host_requests.h"

namespace {

int refuse_load_acceleration(unsigned, unsigned) { return 0; }
int refuse_disc_speed(unsigned, unsigned) { return 0; }
int refuse_bezel(const char*) { return 0; }
void no_hud(PsxHostDrawFn, void*) {}

constexpr ModHostServices kDefaultModHost = {
    .set_load_acceleration = refuse_load_acceleration,
    .set_disc_speed = refuse_disc_speed,
    .set_bezel_artwork = refuse_bezel,
    .set_hud_draw_cb = no_hud,
};

}  // namespace

const ModHostServices* g_mod_host = &kDefaultModHost;

void mod_host_services_set(const ModHostServices* services) {
    g_mod_host = services ? services : &kDefaultModHost;
}
