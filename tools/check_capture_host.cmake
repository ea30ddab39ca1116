# Runs the capture host on its built-in sweep into a fresh folder and checks what it leaves (exit
# code 0, progress 100, the panorama and the thumbnail, every frame recorded, no library log
# record on its default output), then that bad command lines and inputs exit non-zero with a message.
# WANT_RESULT is OFF while the session calls are stand-ins: the run must then still go through
# every frame and say that no panorama came.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${EMULATOR} "${HOST}" --out "${OUT}/sweep" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message(STATUS "zvt_capture output:\n${out}${err}")
if("${out}${err}" MATCHES "(^|\n)[VDIWEF]/[^ ]*: ")
  message(FATAL_ERROR "library log records in the host's default output")
endif()
if(NOT EXISTS "${OUT}/sweep/frames.csv")
  message(FATAL_ERROR "frames.csv missing")
endif()
file(STRINGS "${OUT}/sweep/frames.csv" rows)
list(LENGTH rows nrows)
if(nrows LESS 20)
  message(FATAL_ERROR "frames.csv holds ${nrows} lines")
endif()
if(WANT_RESULT)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "zvt_capture exited with ${rc}")
  endif()
  if(NOT out MATCHES "progress 100%")
    message(FATAL_ERROR "the sweep did not reach 100")
  endif()
  if(WANT_PNG)
    set(pic png)
  else()
    set(pic ppm)
  endif()
  foreach(f result.nv21 result.${pic} thumbnail.${pic})
    if(NOT EXISTS "${OUT}/sweep/${f}")
      message(FATAL_ERROR "${f} missing in ${OUT}/sweep")
    endif()
  endforeach()
  if(WANT_PNG)
    file(READ "${OUT}/sweep/result.png" sig LIMIT 8 HEX)
    if(NOT sig STREQUAL "89504e470d0a1a0a")
      message(FATAL_ERROR "result.png is not a PNG (starts ${sig})")
    endif()
  endif()
else()
  if(NOT rc EQUAL 1 OR NOT err MATCHES "no panorama")
    message(FATAL_ERROR "zvt_capture with stand-in session calls: exit ${rc}")
  endif()
endif()

execute_process(COMMAND ${EMULATOR} "${HOST}" --help RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT out MATCHES "usage: zvt_capture")
  message(FATAL_ERROR "zvt_capture --help: exit ${rc}, output '${out}'")
endif()

# Bad command lines and inputs: exit 2 with a message naming the fault, nothing written.
file(WRITE "${OUT}/short.nv21" "0123456789")
file(WRITE "${OUT}/bad.y4m" "YUV4MPEG2 W64 H48 C444\n")
file(WRITE "${OUT}/bad.csv" "0, 1, 2\n")
set(cases
    "--no-such-option|unknown argument"
    "--input;${OUT}/missing.y4m|missing.y4m"
    "--input;${OUT}/short.nv21;--size;64x48|truncated"
    "--input;${OUT}/short.nv21;--size;63x48|even"
    "--input;${OUT}/bad.y4m|not 4:2:0"
    "--gyro;${OUT}/bad.csv|bad.csv:1"
    "--mode;sideways|--mode")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts -1 want)
  list(REMOVE_AT parts -1)
  execute_process(COMMAND ${EMULATOR} "${HOST}" ${parts} --out "${OUT}/bad-run" RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "${want}")
    message(FATAL_ERROR "zvt_capture ${parts}: exit ${rc}, message '${err}' (wanted 2 and '${want}')")
  endif()
endforeach()
if(EXISTS "${OUT}/bad-run")
  message(FATAL_ERROR "a refused run created its output folder")
endif()
