# Compares the defined dynamic symbols of a shared library or a program with
# a list file.
#   cmake -DNM=<nm> -DLIB=<library> -DLIST=<list file> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  # A lower-case type other than u, v and w is a local symbol, which MIPS
  # keeps in the dynamic symbol table for its GOT but nothing binds to.
  if(line MATCHES "^[0-9a-fA-F]* *([A-Zuvw]) ([^ ]+)$")
    set(name ${CMAKE_MATCH_2})
    # Linker-provided section markers, AddressSanitizer's ODR indicators and
    # a program's copies of the C library's and the sanitizer runtimes' data
    # (stdout@GLIBC_2.2.5, __ubsan_vptr_type_cache: made by copy
    # relocations) are not ours.
    if(NOT name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$" AND NOT name MATCHES "^__odr_asan"
       AND NOT name MATCHES "@GLIBC_" AND NOT name MATCHES "^__(asan|ubsan|tsan|lsan)_")
      list(APPEND actual ${name})
    endif()
  endif()
endforeach()
file(STRINGS ${LIST} expected REGEX "^[^#]")
list(SORT actual)
list(SORT expected)
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
if(missing OR extra)
  message(FATAL_ERROR "exports of ${LIB} differ from ${LIST}\n  missing: ${missing}\n  extra: ${extra}")
endif()
list(LENGTH actual n)
message(STATUS "${LIB}: the ${n} exported names match ${LIST}")
