# SPDX-License-Identifier: BSD-3-Clause
# The host plug-in wrapper. plugin_wrapper_test drives it through the shared
# library; plugin_alloc_test links the engine's objects statically and wraps
# malloc, free and the per-frame engine call, to fail allocations and frames
# on demand and to see exactly what the wrapper allocates, frees and passes on.
anr_add_gtest(plugin_wrapper_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_wrapper_test.cpp
  LIBS tovra_anr)

anr_add_gtest(plugin_alloc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/plugin_alloc_test.cpp
  LIBS tovra_anr_objects vesk_common)
target_link_options(plugin_alloc_test PRIVATE
  -Wl,--wrap=malloc -Wl,--wrap=free -Wl,--wrap=Tovra_ipcANR_Apply)
