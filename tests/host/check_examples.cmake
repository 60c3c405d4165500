# SPDX-License-Identifier: BSD-3-Clause
# Runs programs that denoise raw PCM (standard input to standard output, or
# anr-denoise's INPUT OUTPUT form) on one input and requires every output to
# equal the first, byte for byte.
#   cmake -DINPUT=<file> -DWORK_DIR=<dir> -DCOMMANDS=<n> -DCOMMAND_1=<a|b|c> ... -P check_examples.cmake
# A command's arguments are separated by '|'; @IN@ and @OUT@ in a command
# stand for the input and its output file, otherwise they are standard input
# and output. EMULATOR ('|'-separated) goes before each program.
file(MAKE_DIRECTORY ${WORK_DIR})
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(first "")
foreach(i RANGE 1 ${COMMANDS})
  string(REPLACE "|" ";" command "${COMMAND_${i}}")
  set(out ${WORK_DIR}/output_${i}.raw)
  file(REMOVE ${out})
  if(command MATCHES "@OUT@")
    string(REPLACE "@IN@" "${INPUT}" command "${command}")
    string(REPLACE "@OUT@" "${out}" command "${command}")
    execute_process(COMMAND ${emulator} ${command} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  else()
    execute_process(COMMAND ${emulator} ${command} INPUT_FILE ${INPUT} OUTPUT_FILE ${out}
      RESULT_VARIABLE rc ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${command} failed (${rc}):\n${err}")
  endif()
  file(SIZE ${out} bytes)
  file(SHA256 ${out} digest)
  if(i EQUAL 1)
    set(first ${digest})
    file(SIZE ${INPUT} inputBytes)
    if(NOT bytes EQUAL inputBytes)
      message(FATAL_ERROR "${command}: ${bytes} bytes out of ${inputBytes}")
    endif()
  elseif(NOT digest STREQUAL first)
    message(FATAL_ERROR "${command}: its output differs from that of ${COMMAND_1}")
  endif()
  message(STATUS "${command}: ${bytes} bytes, ${digest}")
endforeach()
