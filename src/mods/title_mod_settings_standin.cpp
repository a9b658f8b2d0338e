// Least mod runtime switches: the values are kept and no profile exists.
#include "mods/title_mod_settings.h"

namespace {
bool s_negotiation = false;
bool s_hide_hidden = false;
}  // namespace

namespace KestrixV4 {
void mod_runtime_set_netplay_content_negotiation(bool on) { s_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_negotiation; }
void mod_runtime_set_hide_hidden_features(bool on) { s_hide_hidden = on; }
bool mod_runtime_hide_hidden_features() { return s_hide_hidden; }
}  // namespace KestrixV4

const PsxModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }
