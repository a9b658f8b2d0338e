// The drive's multi-disc roster and the roster disc selection with its
// savestate scope. Emulation thread only.
#include "cdrom/disc_roster_select.h"

#include <cstring>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/state_services.h"

namespace {

constexpr int kRosterMax = 8;
constexpr size_t kPathMax = 1023;

char s_disc_roster[kRosterMax][kPathMax + 1];
int s_roster_count = 0;
int s_selected_disc = 0;
int s_scope_tokens[kRosterMax];
int s_scope_token_count = 0;

// A new disc has nothing in common with the sectors and routes of the old.
void forget_disc_position() {
    using cdrom::g_cd;
    cdrom::clear_sector_buffer();
    g_cd.delivered_lba = -1;
    g_cd.last_sector_len = 0;
    g_cd.stream_generation++;
    cdrom::warm_route_disarm();
    g_cd.setloc_lba = -1;
}

}  // namespace

int cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    s_roster_count = 0;
    s_selected_disc = 0;
    if (!paths || count < 1) return 0;
    const int n = count < kRosterMax ? count : kRosterMax;
    for (int i = 0; i < n; i++) {
        const char* p = paths[i];
        if (!p) continue;
        const size_t len = std::strlen(p);
        if (len > kPathMax) continue;
        std::memcpy(s_disc_roster[s_roster_count], p, len + 1);
        s_roster_count++;
    }
    if (selected > 0 && selected <= s_roster_count) s_selected_disc = selected;
    return s_roster_count;
}

int cdrom_disc_roster_count() { return s_roster_count; }

const char* cdrom_disc_roster_path(int index) {
    return index >= 1 && index <= s_roster_count ? s_disc_roster[index - 1] : "";
}

int cdrom_disc_selected() { return s_selected_disc; }

void cdrom_disc_scope_tokens_set(const int* tokens, int count) {
    s_scope_token_count = 0;
    if (!tokens || count <= 0) return;
    s_scope_token_count = count < kRosterMax ? count : kRosterMax;
    std::memcpy(s_scope_tokens, tokens, sizeof(int) * static_cast<size_t>(s_scope_token_count));
}

int cdrom_disc_select(int index) {
    using cdrom::g_cd;
    if (index < 1 || index > s_roster_count || !s_disc_roster[index - 1][0]) return 0;
    cdrom::begin_tray_open_cycle();
    if (g_cd.disc) iso_close(g_cd.disc);
    g_cd.disc = iso_open(s_disc_roster[index - 1]);
    if (!g_cd.disc) {
        s_selected_disc = 0;
        return 0;
    }
    forget_disc_position();
    s_selected_disc = index;
    int scope = s_roster_count < 2 ? 0 : index;
    if (s_scope_token_count >= index && s_scope_tokens[index - 1] > 0) scope = s_scope_tokens[index - 1];
    g_psx_state_hooks->set_disc_scope(scope);
    cdrom::trace_cdrom('M', index, 1, 1);
    return 1;
}
