# The areas under src/, grouped into levels, lowest first. Each level is a
# static library (kx_level_<name>) linked after the levels above it, so a call
# goes down or within its level; a lower level reaches a higher one only
# through a port it owns (a table of function pointers with neutral
# defaults) that app fills at start-up. A file includes headers of its own
# level and of lower ones only, and each function is declared in one header.
# tools/kx_area_check.cpp reads this list: the area_layering test checks the
# includes and the definitions, the area_symbols test the symbols each
# level's library leaves for others to define and the headers that declare a
# name twice.
#
# One word per level: "name=area,area" names the level and its areas (peers,
# which call each other directly); a word without "=" is one area, named by
# its first folder.
#
# exec/abi is the C ABI that compiled code, modules and every area share
# (CPUState, the callback tables, the exported entry points). It includes
# nothing else, so for includes it sits below the machine; its code is built
# with exec's, in the machine's library.
set(KX_AREA_LEVELS
    base
    config
    abi=exec/abi
    machine=core,exec,gpu,cdrom,devices
    render=render/sw,render/gl,render/vulkan
    state
    hdtex
    mods
    net
    host
    launcher
    app=app,debug)

# Globals a higher level writes by design: a port's data, which the lower
# level owns and reads and a higher level fills (README.md names each). The
# area_symbols test fails on any other global that a higher level writes.
set(KX_PORT_DATA
    g_psx_mod_instruction_hooks g_psx_mod_function_entry_hooks g_psx_mod_guest_functions
    g_psx_func_override_hook g_psx_projection_command g_host_settings)

# Globals that a higher level still writes and should not, each waiting for
# a setter or a port in the level that owns it. None is left; the check
# reports a name here that nothing writes from above, so the list stays empty.
set(KX_WRITES_FROM_ABOVE
)

# KX_AREAS: every area with code of its own; KX_LEVELS: the level names in
# order; KX_LEVEL_AREAS_<name>: a level's areas.
set(KX_AREAS "")
set(KX_LEVELS "")
foreach(word IN LISTS KX_AREA_LEVELS)
  if(word MATCHES "^([a-z]+)=(.*)$")
    set(level "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" areas "${CMAKE_MATCH_2}")
  else()
    string(REPLACE "," ";" areas "${word}")
    list(GET areas 0 first)
    string(REGEX REPLACE "/.*" "" level "${first}")
  endif()
  list(APPEND KX_LEVELS "${level}")
  set(KX_LEVEL_AREAS_${level} ${areas})
  list(APPEND KX_AREAS ${areas})
endforeach()
list(REMOVE_ITEM KX_AREAS exec/abi)

function(kx_area_target out area)
  string(REPLACE "/" "_" name "${area}")
  set(${out} "kx_${name}" PARENT_SCOPE)
endfunction()

set(KX_AREA_LINKS
  Threads::Threads fmt::fmt toml11::toml11 nlohmann_json::nlohmann_json
  ZLIB::ZLIB OpenSSL::SSL OpenSSL::Crypto SDL3::SDL3 OpenGL::GL kx_imgui kx_chdr PkgConfig::ZSTD PkgConfig::LZMA
  PkgConfig::WEBP PkgConfig::XXHASH ${CMAKE_DL_LIBS})
