# SPDX-License-Identifier: BSD-3-Clause
# tovra_add_kernels(NAME...): adds each kernel's files to the engine: NAME.cpp
# (the plain reference) and every NAME_<isa>.cpp that exists for this
# target's instruction sets, each compiled with that set's flags. Each
# per-ISA file compiles to nothing when its set is off in the build
# (fixedpoint/simd.h), so ANR_SIMD=OFF and a 32-bit ARM build without NEON
# need nothing here.
# x86 only where the baseline has SSE2 (ANR_X86_WIDER, CMakeLists.txt): an
# AVX2 file of a build without SSE2 would otherwise see SSE2 enabled.
if(ANR_X86_WIDER)
  set(TOVRA_KERNEL_ISAS sse2 avx2)
elseif(ANR_SIMD AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|arm.*)$")
  set(TOVRA_KERNEL_ISAS neon)
elseif(ANR_SIMD AND EMSCRIPTEN)
  # SIMD128: the whole module is built with -msimd128 (scripts/build-web.sh),
  # which the runtime either validates whole or refuses.
  set(TOVRA_KERNEL_ISAS simd128)
else()
  set(TOVRA_KERNEL_ISAS "")
endif()
# The baseline sets take the build's own flags; AVX2 files are the only
# ones compiled above the baseline, and run only where the processor has it.
set(TOVRA_KERNEL_FLAGS_avx2 -mavx2)

function(tovra_add_kernels)
  foreach(name IN LISTS ARGN)
    target_sources(tovra_anr_objects PRIVATE ${name}.cpp)
    # Globbed so that a build configures again when a per-ISA file appears.
    file(GLOB present CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
      ${CMAKE_CURRENT_SOURCE_DIR}/${name}_*.cpp)
    foreach(isa IN LISTS TOVRA_KERNEL_ISAS)
      set(file ${name}_${isa}.cpp)
      if(file IN_LIST present)
        target_sources(tovra_anr_objects PRIVATE ${file})
        if(DEFINED TOVRA_KERNEL_FLAGS_${isa})
          set_source_files_properties(${file} TARGET_DIRECTORY tovra_anr_objects
            PROPERTIES COMPILE_OPTIONS "${TOVRA_KERNEL_FLAGS_${isa}}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
