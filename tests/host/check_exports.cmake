# SPDX-License-Identifier: BSD-3-Clause
# Compares the names a library makes visible to a linker with a list file:
# the defined dynamic symbols of a shared library, or the defined global
# symbols of a static archive's objects.
#   cmake -DNM=<nm> -DLIB=<library> -DLIST=<list file> [-DVERSION=<node>] -P check_exports.cmake
# With VERSION, every name of a shared library must carry that version node
# as its default version (name@@node); without it, no name may carry one.
if(LIB MATCHES "\\.a$")
  set(archive TRUE)
  execute_process(COMMAND ${NM} -g --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
else()
  set(archive FALSE)
  execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
set(unversioned "")
set(wrongVersion "")
foreach(line IN LISTS lines)
  # A lower-case type other than u, v and w is a local symbol, which MIPS
  # keeps in the dynamic symbol table for its GOT but nothing binds to.
  if(line MATCHES "^[0-9a-fA-F]* *([A-Zuvw]) ([^ @]+)(@@?([^ ]+))?$")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(version "${CMAKE_MATCH_4}")
    # The version node's own absolute symbol, linker-provided section
    # markers, AddressSanitizer's ODR indicators and a program's copies of
    # the C and C++ libraries' and the sanitizer runtimes' data (stdout@GLIBC_2.2.5,
    # the vtables of std::ifstream @GLIBCXX_3.4, __ubsan_vptr_type_cache: made
    # by copy relocations) are not ours.
    if(type STREQUAL "A" AND DEFINED VERSION AND name STREQUAL "${VERSION}")
      continue()
    endif()
    if(name MATCHES "^(_init|_fini|_edata|_end|__bss_start)$" OR name MATCHES "^__odr_asan"
       OR version MATCHES "^GLIBC(XX)?_" OR name MATCHES "^__(asan|ubsan|tsan|lsan)_")
      continue()
    endif()
    list(APPEND actual ${name})
    if(NOT archive)
      if(DEFINED VERSION AND NOT line MATCHES "@@${VERSION}$")
        list(APPEND wrongVersion "${name}@${version}")
      elseif(NOT DEFINED VERSION AND NOT version STREQUAL "")
        list(APPEND unversioned "${name}@${version}")
      endif()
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
  message(FATAL_ERROR "names visible in ${LIB} differ from ${LIST}\n  missing: ${missing}\n  extra: ${extra}")
endif()
if(wrongVersion)
  message(FATAL_ERROR "names of ${LIB} not under the version node ${VERSION}: ${wrongVersion}")
endif()
if(unversioned)
  message(FATAL_ERROR "names of ${LIB} carry a version, none expected: ${unversioned}")
endif()
list(LENGTH actual n)
message(STATUS "${LIB}: the ${n} visible names match ${LIST}")
