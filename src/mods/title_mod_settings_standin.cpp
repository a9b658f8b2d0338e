// Least mod runtime switches and game options: the values are kept, no
// profile exists and nothing is persisted.
#include "mods/title_mod_settings.h"

namespace {
bool s_negotiation = false;
bool s_hide_hidden = false;
std::filesystem::path s_options_file;
int s_options_count = 0;
}  // namespace

namespace KestrixV4 {
void mod_runtime_set_netplay_content_negotiation(bool on) { s_negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return s_negotiation; }
void mod_runtime_set_hide_hidden_features(bool on) { s_hide_hidden = on; }
bool mod_runtime_hide_hidden_features() { return s_hide_hidden; }
}  // namespace KestrixV4

const PsxModNetplayProfile* psx_mod_netplay_profile() { return nullptr; }

void game_options_configure(const std::filesystem::path& file, const uint32_t*, const uint32_t*, const char* const*,
                            const int32_t*, const int32_t*, int count) {
    s_options_file = file;
    s_options_count = count < 0 ? 0 : count;
}
const std::filesystem::path& game_options_file() { return s_options_file; }
int game_options_count() { return s_options_count; }
