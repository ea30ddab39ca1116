# Runs the demo into a fresh folder and checks what it leaves: exit code 0, the panorama files,
# a real PNG signature, its --help, and no library log record on its default output.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${EMULATOR} "${DEMO}" "${OUT}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message(STATUS "zvt_demo output:\n${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zvt_demo exited with ${rc}")
endif()
if("${out}${err}" MATCHES "(^|\n)[VDIWEF]/[^ ]*: ")
  message(FATAL_ERROR "library log records in the demo's default output")
endif()
file(GLOB raw "${OUT}/*_panorama.nv21")
if(NOT raw OR NOT EXISTS "${OUT}/panorama.ppm")
  message(FATAL_ERROR "panorama files missing in ${OUT}")
endif()
if(WANT_PNG)
  if(NOT EXISTS "${OUT}/panorama.png")
    message(FATAL_ERROR "${OUT}/panorama.png missing")
  endif()
  file(READ "${OUT}/panorama.png" sig LIMIT 8 HEX)
  if(NOT sig STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "panorama.png is not a PNG (starts ${sig})")
  endif()
endif()

# --help prints the usage and creates nothing; an unknown option is an error.
execute_process(COMMAND ${EMULATOR} "${DEMO}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out
                WORKING_DIRECTORY "${OUT}")
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: zvt_demo" OR EXISTS "${OUT}/--help")
  message(FATAL_ERROR "zvt_demo --help: exit ${rc}, output '${out}'")
endif()
execute_process(COMMAND ${EMULATOR} "${DEMO}" --no-such-option RESULT_VARIABLE rc OUTPUT_QUIET
                ERROR_QUIET WORKING_DIRECTORY "${OUT}")
if(NOT rc EQUAL 2 OR EXISTS "${OUT}/--no-such-option")
  message(FATAL_ERROR "zvt_demo --no-such-option: exit ${rc}, expected 2")
endif()
