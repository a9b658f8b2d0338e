# Guest test programs: C or assembly built with the MIPS cross compiler and
# packed into PS-X EXE files by the project's own packer.
find_program(KX_MIPS_GCC mipsel-linux-gnu-gcc REQUIRED)
set(KX_GUEST_OUTPUT_DIR "${CMAKE_BINARY_DIR}/guest")
set(KX_GUEST_CFLAGS -march=r3000 -msoft-float -mno-abicalls -fno-pic -no-pie -static
    -G0 -nostdlib -ffreestanding -EL -O2 -fno-builtin -Wall -Wl,--build-id=none)
set(KX_GUEST_RUNTIME_DIR "${CMAKE_SOURCE_DIR}/tests/guest/runtime")
if(NOT TARGET kx_guest_programs)
  add_custom_target(kx_guest_programs ALL)
endif()

# kx_add_guest_program(NAME SOURCES file... [NO_CRT0] [LINKER_SCRIPT file])
# Produces ${KX_GUEST_OUTPUT_DIR}/NAME.exe (and NAME.elf beside it).
function(kx_add_guest_program name)
  cmake_parse_arguments(G "NO_CRT0" "LINKER_SCRIPT" "SOURCES" ${ARGN})
  if(NOT G_LINKER_SCRIPT)
    set(G_LINKER_SCRIPT "${KX_GUEST_RUNTIME_DIR}/psx-exe.ld")
  endif()
  set(srcs "")
  foreach(s IN LISTS G_SOURCES)
    get_filename_component(abs "${s}" ABSOLUTE)
    list(APPEND srcs "${abs}")
  endforeach()
  if(NOT G_NO_CRT0)
    list(PREPEND srcs "${KX_GUEST_RUNTIME_DIR}/crt0.S")
  endif()
  set(elf "${KX_GUEST_OUTPUT_DIR}/${name}.elf")
  set(exe "${KX_GUEST_OUTPUT_DIR}/${name}.exe")
  add_custom_command(OUTPUT "${exe}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${KX_GUEST_OUTPUT_DIR}"
    COMMAND ${KX_MIPS_GCC} ${KX_GUEST_CFLAGS} -I "${KX_GUEST_RUNTIME_DIR}"
            -T "${G_LINKER_SCRIPT}" ${srcs} -lgcc -o "${elf}"
    COMMAND $<TARGET_FILE:kx-psxexe> "${elf}" "${exe}"
    DEPENDS ${srcs} "${G_LINKER_SCRIPT}" kx-psxexe "${KX_GUEST_RUNTIME_DIR}/guest.h"
    COMMENT "Guest program ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} DEPENDS "${exe}")
  add_dependencies(kx_guest_programs guest_${name})
endfunction()
