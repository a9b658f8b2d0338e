# Runs kx-area-check over the fixture tree and library; every listed fault must
# be reported with its place, and nothing else.
execute_process(
  COMMAND "${TOOL}" --areas "${FIXTURE}/areas.cmake" --src "${FIXTURE}/src" --lib "${LIB}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "expected exit 1, got ${rc}\n${out}${err}")
endif()
set(expected
  "src/low/low.h:3: area low includes peer/peer.h of area peer"
  "src/high/twice.cpp:1: fixture_twice is defined with C\\+\\+ linkage here and with C linkage at [^\n]*src/low/twice.c:1"
  "src/high/thing_standin.cpp:1: fixture_thing is defined in a stand-in and also outside stand-ins at [^\n]*src/high/thing.cpp:1"
  "kx-area-check: 3 problem")
foreach(want IN LISTS expected)
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "missing: ${want}\ngot:\n${out}${err}")
  endif()
endforeach()
