# Each area under src/ is an object library. One static library, the runtime,
# holds them all: the areas call each other through the ABI in both directions
# (the core ticks the GPU and the GPU raises interrupts in the core), so no
# area's library could be linked before or after another's on its own.
#
# What is one way is where each contract is declared. The areas, lowest first;
# peers share a level and are joined by ",". A file includes headers of its own
# level and of lower ones only: a contract that a lower area calls is declared
# in that lower area and defined by the higher one. tools/kx_area_check.cpp
# reads this list and the area_layering test enforces it.
#
# exec/abi is the C ABI that compiled code, modules and every area share
# (CPUState, the callback tables, the exported entry points). It includes
# nothing else, so it sits below the core although exec's library builds it.
set(KX_AREA_LEVELS
    base
    config
    exec/abi
    core
    exec
    gpu,cdrom,devices
    render/sw,render/gl,render/vulkan
    state
    hdtex
    mods
    net
    debug
    host
    launcher
    app)
string(REPLACE "," ";" KX_AREAS "${KX_AREA_LEVELS}")
list(REMOVE_ITEM KX_AREAS exec/abi)

function(kx_area_target out area)
  string(REPLACE "/" "_" name "${area}")
  set(${out} "kx_${name}" PARENT_SCOPE)
endfunction()

set(KX_AREA_LINKS
  Threads::Threads fmt::fmt toml11::toml11 nlohmann_json::nlohmann_json
  ZLIB::ZLIB OpenSSL::Crypto SDL3::SDL3 OpenGL::GL kx_imgui kx_chdr PkgConfig::ZSTD PkgConfig::LZMA
  PkgConfig::WEBP PkgConfig::XXHASH ${CMAKE_DL_LIBS})
