# Tests of the GStreamer element: the element under GstHarness, gst-inspect's
# description of it and gst-launch pipelines against anr-denoise.
anr_add_gtest(gst_anr_element_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gst_anr_element_test.cpp
  LIBS TovraANR::tovra_anr PkgConfig::GST PkgConfig::GST_CHECK
  DEFS "ANR_GST_PLUGIN_FILE=\"$<TARGET_FILE:gstanr>\"")
add_dependencies(gst_anr_element_test gstanr)
