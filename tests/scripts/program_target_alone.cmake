# Builds the program's target alone in an empty build folder, as ./run.sh
# does, and boots the test ROM headless from that tree: the target must bring
# everything the program opens at run time (the interpreting BIOS module, the
# launcher's pictures and fonts, the bundled mods).
#   cmake -DSOURCE=<checkout> -DBUILD=<folder to make> -DBUILD_TYPE=<type>
#         -DDEPS=<deps prefix> -DROM=<test ROM> -DJOBS=<n> -P program_target_alone.cmake
# The folder sits beside the suite's build tree so that a compiler cache
# keyed on relative paths serves it; it is removed at the end either way.
set(failures "")
file(REMOVE_RECURSE "${BUILD}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BUILD}" -G Ninja "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}"
          "-DKX_DEPS_PREFIX=${DEPS}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  list(APPEND failures "configure failed (${rc}): ${err}")
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" --target kestrix -j "${JOBS}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(LENGTH "${out}" n)
    if(n GREATER 4000)
      math(EXPR from "${n} - 4000")
      string(SUBSTRING "${out}" ${from} -1 out)
    endif()
    list(APPEND failures "building kestrix failed (${rc}): ${out}${err}")
  endif()
endif()

if(NOT failures)
  set(needed kx_bios_interp.so src/assets/img/verdict_ok.tga src/assets/img/boxart.tga
      src/mods/bundled.stamp)
  if(EXISTS /usr/share/fonts/truetype/lato/Lato-Regular.ttf)
    list(APPEND needed src/assets/fonts/LatoLatin-Regular.ttf)
  endif()
  foreach(f IN LISTS needed)
    if(NOT EXISTS "${BUILD}/${f}")
      list(APPEND failures "the program's target did not make ${f}")
    endif()
  endforeach()
  file(MAKE_DIRECTORY "${BUILD}/run")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy PSX_EXIT_AFTER_MS=3000
            "${BUILD}/src/kestrix" --headless --bios "${ROM}" --data-dir "${BUILD}/run/data"
    WORKING_DIRECTORY "${BUILD}/run"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "executing from PC=")
    list(APPEND failures "the test ROM did not boot from that tree (${rc}):\n${out}\n${err}")
  endif()
endif()

file(REMOVE_RECURSE "${BUILD}")
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
