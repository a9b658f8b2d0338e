# Runs kx-area-check over the fixture tree and its two level libraries; every
# listed fault must be reported with its place, and nothing else.
execute_process(
  COMMAND "${TOOL}" --areas "${FIXTURE}/areas.cmake" --src "${FIXTURE}/src" --lib "${LOW}" --lib "${TOP}"
          --level "low=${LOW}" --level "top=${TOP}" --declarations --writes
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "expected exit 1, got ${rc}\n${out}${err}")
endif()
set(expected
  "src/low/low.h:3: area low includes peer/peer.h of area peer"
  "src/high/twice.cpp:1: fixture_twice is defined with C\\+\\+ linkage here and with C linkage at [^\n]*src/low/twice.c:1"
  "src/high/thing_standin.cpp:1: fixture_thing is defined in a stand-in and also outside stand-ins at [^\n]*src/high/thing.cpp:1"
  "kx_area_check_fixture_low.a\\(calls_up.c.o\\): level low uses fixture_up, which only level top defines \\(up.c.o\\)"
  "src/high/high.h:6: fixture_up is declared here and in [^\n]*src/peer/peer.h:10"
  "src/high/writes.c:5: level top writes fixture_low_state, which level low defines \\(state.c.o\\)"
  "kx-area-check: 6 problem")
foreach(want IN LISTS expected)
  if(NOT out MATCHES "${want}")
    message(FATAL_ERROR "missing: ${want}\ngot:\n${out}${err}")
  endif()
endforeach()
