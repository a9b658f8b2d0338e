# Each area under src/ is an object library; one static library, the runtime,
# holds them all because the areas call each other in both directions.
set(KX_AREAS base app config core exec gpu render/sw render/gl render/vulkan cdrom
    devices host state hdtex mods launcher net debug)

function(kx_area_target out area)
  string(REPLACE "/" "_" name "${area}")
  set(${out} "kx_${name}" PARENT_SCOPE)
endfunction()

set(KX_AREA_LINKS
  Threads::Threads fmt::fmt toml11::toml11 nlohmann_json::nlohmann_json
  ZLIB::ZLIB OpenSSL::Crypto SDL3::SDL3 kx_imgui kx_chdr PkgConfig::ZSTD PkgConfig::LZMA
  PkgConfig::WEBP PkgConfig::XXHASH ${CMAKE_DL_LIBS})
