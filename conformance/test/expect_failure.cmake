# Runs PROGRAM (under EMULATOR, when given) with ARGS ('|' separates list
# items) and passes when the program fails: a non-zero exit, every regular
# expression of EXPECT in its output, and, with STAGE set, every stage that
# the engine check names as the first to differ is STAGE.
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" expect "${EXPECT}")
execute_process(COMMAND ${emulator} ${PROGRAM} ${args}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the program passed; it should have failed")
endif()
foreach(e IN LISTS expect)
  if(NOT out MATCHES "${e}")
    message(FATAL_ERROR "expected in the output: ${e}")
  endif()
endforeach()
if(DEFINED STAGE)
  string(REGEX MATCHALL "stage '[^']+' differs first" named "${out}")
  if(NOT named)
    message(FATAL_ERROR "no stage named as the first to differ")
  endif()
  foreach(n IN LISTS named)
    if(NOT n STREQUAL "stage '${STAGE}' differs first")
      message(FATAL_ERROR "named '${n}', expected stage '${STAGE}'")
    endif()
  endforeach()
endif()
