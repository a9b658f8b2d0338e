// The runtime's side of the launcher's netplay table: match settings, the
// caps and offers built from the launcher's settings and the mod system, and
// what start-up hands the adapter. The table itself and the lobby text are in
// launcher/lobby.h. Launcher thread (which is also start-up's); nothing is
// locked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "launcher/launcher_c_api.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/match_caps.h"

// What the adapter asks of start-up's BIOS handling, which sits above it; app
// installs it. Every entry may be null (then: no open BIOS, no retail CRC,
// nothing remembered or found).
struct AeNpBiosServices {
    // The open-BIOS switch is on and the program carries the open BIOS.
    int (*open_bios_usable)();
    // 1 with the CRC when the file is a retail BIOS image with a non-zero
    // CRC (not the built-in one).
    int (*retail_crc)(const char* path, uint32_t* crc);
    // The BIOS remembered in "bios.cfg", and a retail BIOS near the program;
    // "" when none.
    std::string (*remembered_bios)();
    std::string (*retail_near_program)();
    // 1 when a selectable retail BIOS backend is registered.
    int (*retail_selectable)();
};
// Null restores the default.
void ae_np_bios_services_set(const AeNpBiosServices* services);

// Start-up's part: the program folder, the user's settings.toml, the title's
// game name and the multitap-analog default from the settings (forced off
// for the run when `analog_forced_off`).
void ae_np_set_start_context(const std::string& program_folder, const std::string& settings_path,
                             const std::string& game_name, int multitap_analog, int analog_forced_off);

// Match caps from the launcher's settings (null: none); with content
// negotiation the mod plan, whose failure leaves no mods and the reason in
// ae_np_mod_plan_error.
PsxLobbyMatchCaps ae_netplay_caps_from_settings(const DidezoLauncherCSettings* settings);
// Publishes caps to the LAN peers (hosting a LAN room) or the lobby server
// (hosting an online room); nothing otherwise.
void ae_np_push_match_caps(const DidezoLauncherCSettings* settings);
// Fills "mods" and "mod_plan_fp"; false with ae_np_mod_plan_error set.
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
const std::string& ae_np_mod_plan_error();
// The lobby client's mod offer (content negotiation only) and BIOS offer
// (path null or empty: the remembered BIOS).
void ae_np_refresh_mod_offer();
void ae_np_refresh_bios_offer(const char* bios_path);
// Installed packages by id, and whether a package a room needs is here.
bool ae_mod_package_get_by_id(const char* package_id, DidezoLauncherCModPackage* out);
void ae_fill_lobby_mod_pkg_from_package(PsxLobbyModPkg* out, const DidezoLauncherCModPackage& package);
bool ae_mod_pkg_installed(const PsxLobbyModPkg& pkg, char* reason, std::size_t reason_size);
// The caps a hosting launcher starts an online match with: 0, or -1 when the
// session BIOS cannot be settled (reason in `why`).
int ae_np_settle_start_caps(const DidezoLauncherCSettings* settings, PsxLobbyMatchCaps* caps, char* why,
                            std::size_t why_size);
// Points the sign-in module at the lobby URL in use; 0.
int ae_np_account_sync();

// The public address in an echo service's reply: the body after the
// headers, past leading bytes that are neither digits nor "."; 1 with the
// address, 0 when there is none.
int ae_np_parse_echo_reply(const char* reply, char* out, std::size_t size);
// The relay status text from the status records (either may be null), the
// room's caps and members; 1 when a text was written.
int ae_np_relay_status_text(const rnet_host_ice_report* ice, const rnet_host_relay_report* relay, bool is_host,
                            const PsxLobbyMatchCaps* caps, char* out, std::size_t size);

// Tests: back to a fresh process's adapter state; a mod provider in place of
// the mod runtime's (null: the runtime's); the public-IP echo host and port
// (null: the built-in one).
void ae_np_test_reset();
void ae_np_test_set_mod_provider(const DidezoLauncherCModProvider* provider);
void ae_np_test_set_echo_host(const char* host, const char* port);
