# Unity batches of the runtime's heaviest areas. config and mods read TOML
# and JSON: toml11's and nlohmann-json's templates are instantiated and
# optimised once a batch instead of once a file, most of what those areas
# cost to compile.
#
# Files that cannot share a batch compile alone: a file with a file-local
# helper, constant or variable whose name another file of the area also
# defines (they would clash, or one would silently overload the other). A
# new file that clashes with a batch neighbour fails to compile; list it here.
option(KX_UNITY_RUNTIME "Compile the config and mods libraries in batches" ON)
set(kx_unity_areas config mods)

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
  mods/runtime/mod_plugin_registry.cpp)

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
