# Unity batches of the runtime's heaviest areas. config and mods read TOML
# and JSON: toml11's and nlohmann-json's templates are instantiated and
# optimised once a batch instead of once a file, most of what those areas
# cost to compile. launcher, app, host and render/gl parse the same large
# headers (ImGui, SDL, the GL loader, the launcher model) in nearly every
# file; a batch parses them once.
#
# Files that cannot share a batch compile alone: a file with a file-local
# helper, constant or variable whose name another file of the area also
# defines (they would clash, or one would silently overload the other). A
# new file that clashes with a batch neighbour fails to compile; list it here.
# A file a sanitizer test program or the fuzz build compiles itself
# (tests/CMakeLists.txt, tests/fuzz/CMakeLists.txt) stays alone too, so the
# program's own object replaces it whole.
# To find every clash, including helpers that would silently overload, build
# the area's files one by one at -O0 with -fkeep-static-functions and compare
# the internal-linkage symbols each object defines in its own .cpp (nm -l -C)
# with those of the other files of the area.
option(KX_UNITY_RUNTIME "Compile the heaviest runtime areas in batches" ON)
set(kx_unity_areas config mods launcher app host render/gl)

set(kx_unity_alone
  config/bios_profiles.cpp config/game_toml_edit.cpp config/launcher_audio_controller_defaults.cpp
  config/netplay_table.cpp config/overlay_settings.cpp config/runtime_parse.cpp config/settings_overrides.cpp
  config/settings_writer.cpp config/site_tables.cpp config/video_defaults.cpp
  mods/packages/mod_archive_install.cpp mods/packages/mod_legacy_video_settings.cpp
  mods/packages/mod_manifest_rules.cpp mods/packages/mod_package_helpers.cpp
  mods/packages/mod_resource_preparation.cpp mods/packages/mod_selection_editing.cpp
  mods/packages/mod_zip.cpp mods/runtime/func_override.cpp mods/runtime/game_option_fields.cpp
  mods/runtime/mod_disc_index.cpp mods/runtime/mod_disc_view.cpp mods/runtime/mod_donor_media.cpp
  mods/runtime/mod_host_services.cpp mods/runtime/mod_netplay_title.cpp
  mods/runtime/mod_override_registration.cpp mods/runtime/mod_plan_install.cpp
  mods/runtime/mod_plugin_registry.cpp mods/runtime/mod_savestate_scope.cpp mods/runtime/mod_snapshot_sections.cpp
  launcher/generic_keybinds_store.cpp launcher/ingame_menu/launcher_theme.cpp
  launcher/ingame_menu/psx_menu_provider.cpp launcher/ingame_menu/runtime_ui.cpp launcher/launcher_bindings.cpp
  launcher/launcher_entry.cpp launcher/launcher_hotkeys.cpp launcher/launcher_model.cpp
  launcher/launcher_model_bios.cpp launcher/launcher_model_jobs.cpp launcher/launcher_model_players.cpp
  launcher/launcher_start_from.cpp launcher/nes_binds_store.cpp launcher/netplay_adapter.cpp
  launcher/netplay_rooms.cpp launcher/netplay_ui/moderation.cpp launcher/pad_binds_store.cpp
  launcher/player_settings_package.cpp launcher/psx_keybinds_store.cpp launcher/screens/launcher_assets.cpp
  launcher/screens/launcher_binding_tables.cpp launcher/screens/launcher_capture.cpp
  launcher/screens/launcher_chat_panel.cpp launcher/screens/launcher_confirmations.cpp
  launcher/screens/launcher_controller_config.cpp launcher/screens/launcher_controller_page.cpp
  launcher/screens/launcher_file_browser.cpp launcher/screens/launcher_game_panel.cpp
  launcher/screens/launcher_hotkeys_panel.cpp launcher/screens/launcher_kb_profile_row.cpp
  launcher/screens/launcher_lobby_dialogs.cpp launcher/screens/launcher_lobby_room.cpp
  launcher/screens/launcher_lobby_seats.cpp launcher/screens/launcher_main_window.cpp
  launcher/screens/launcher_mod_features.cpp launcher/screens/launcher_mods_page.cpp
  launcher/screens/launcher_netplay_dialogs.cpp launcher/screens/launcher_netplay_entry.cpp
  launcher/screens/launcher_netplay_footers.cpp launcher/screens/launcher_pak_cards.cpp
  launcher/screens/launcher_psx_settings.cpp launcher/screens/launcher_screen_text.cpp
  launcher/screens/launcher_settings_view.cpp launcher/screens/launcher_setup_wizard.cpp
  launcher/screens/launcher_shader_presets.cpp launcher/screens/launcher_system_cards.cpp
  launcher/snes_gamepad_config.cpp
  app/bios_resolve.cpp app/disc_validation.cpp app/host_bringup.cpp app/setup/setup_apply.cpp
  app/setup/setup_forward.cpp app/setup/setup_paths.cpp
  host/host_events.cpp host/host_frame_diag.cpp host/host_input_source.cpp host/host_keymap.cpp host/host_osd.cpp
  host/input_config.cpp host/mod_services.cpp host/netplay_present.cpp host/pad_sampling.cpp
  host/ingame_menu_service.cpp host/keybinds.cpp host/post_load_probe.cpp host/ready_receipt.cpp
  host/present_shot.cpp host/savestate_menu_overlay.cpp
  render/gl/frame_filters.cpp render/gl/gl_ring.cpp render/gl/passes/render_pass_planner.cpp
  render/gl/passes/render_pass_transaction.cpp render/gl/passes/stereo_pairs.cpp render/gl/passes/stereo_stages.cpp
  render/gl/present/fmv_hd.cpp render/gl/present/gl_fg_reproject.cpp render/gl/present/gl_framegen.cpp
  render/gl/present/gl_postfx_preset.cpp render/gl/present/gl_postfx_render.cpp render/gl/present/gl_swap.cpp
  render/gl/xr_state.cpp)

# Called from src/ for each area's object library.
function(kx_unity_runtime target area)
  if(NOT KX_UNITY_RUNTIME OR NOT area IN_LIST kx_unity_areas)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  set(alone "")
  foreach(f IN LISTS kx_unity_alone)
    if(f MATCHES "^${area}/")
      list(APPEND alone "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
    endif()
  endforeach()
  set_source_files_properties(${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
