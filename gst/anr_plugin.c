/* SPDX-License-Identifier: BSD-3-Clause */
/* The GStreamer plugin "anr" (libgstanr.so): registers the element "anr". */
#include <gst/gst.h>

#include "gst_anr.h"

static gboolean plugin_init(GstPlugin *plugin)
{
    return GST_ELEMENT_REGISTER(anr, plugin);
}

/* The descriptor macro leaves the reserved padding to zero initialisation. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, anr,
                  "Fixed-point speech noise reduction", plugin_init, ANR_GST_VERSION,
                  "Proprietary", "tovra_anr", "tovra_anr")
#pragma GCC diagnostic pop
