/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The "anr" element: speech noise reduction on 16-bit audio at 8 or 16 kHz,
 * one engine instance per channel.
 */
#ifndef GST_ANR_H
#define GST_ANR_H

#include <gst/audio/gstaudiofilter.h>

G_BEGIN_DECLS

#define GST_TYPE_ANR (gst_anr_get_type())
G_DECLARE_FINAL_TYPE(GstAnr, gst_anr, GST, ANR, GstAudioFilter)

GST_ELEMENT_REGISTER_DECLARE(anr)

G_END_DECLS

#endif /* GST_ANR_H */
