/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * The "anr" element: runs every channel of a 16-bit stream at 8 or 16 kHz
 * through its own engine instance, in 10 ms frames cut from buffers of any
 * size.
 *
 * The engine returns each frame one frame later. The element hides that
 * shift in the data and reports it as latency instead: the first engine
 * output after an (re)initialisation is the delay line's initial content and
 * is dropped, so output sample n is the processed input sample n and carries
 * its timestamp. Output timestamps run on from the first input timestamp by
 * sample count. At EOS, and before a discontinuity, a gap, a new segment or
 * new caps, the element drains: it pads the partial frame with zeros, feeds
 * one frame of zeros and pushes exactly the samples still owed, so the output
 * is as long as the input; then the instances start afresh. A flush drops
 * what is held and starts afresh too.
 *
 * Only a break in the stream restarts the instances: a buffer flagged
 * DISCONT other than the first one, or timestamps that have drifted from the
 * sample count, the way GStreamer's audio sinks judge it: a buffer whose
 * timestamp is alignment-threshold or more from where the samples so far
 * lead opens a watch, and only when every buffer is still that far off
 * discont-wait later (by their timestamps) is it a discontinuity; one back
 * within the threshold closes the watch. Smaller jitter, however often,
 * leaves the timeline running on by sample count.
 *
 * Settings (the parameter record, preset, bypass) are kept under the object
 * lock and handed to the instances between two frames; statistics travel the
 * other way, copied out of the instances' state after every frame.
 */
#include "gst_anr.h"

#include <string.h>

#include <gst/audio/audio.h>
#include <gst/base/gstadapter.h>
#include <tovra_anr/tovra_anr.h>
#include <tovra_anr/tovra_anr_stages.h>

#include "anr_noise_floor.h"

#if G_BYTE_ORDER != G_LITTLE_ENDIAN
#error "the engine takes samples in native byte order; the caps say S16LE"
#endif

GST_DEBUG_CATEGORY_STATIC(gst_anr_debug);
#define GST_CAT_DEFAULT gst_anr_debug

#define ANR_FRAME_DURATION (10 * GST_MSECOND)
/* The defaults of audiobasesink's properties of the same names. */
#define ANR_DEFAULT_ALIGNMENT_THRESHOLD (40 * GST_MSECOND)
#define ANR_DEFAULT_DISCONT_WAIT (1 * GST_SECOND)
/* Frames between two statistics messages: one second. */
#define ANR_MESSAGE_FRAMES 100
#define ANR_MAX_CHANNELS 64

#define ANR_CAPS                                                                        \
    "audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "            \
    "rate = (int) { 8000, 16000 }, channels = (int) [ 1, 64 ]"

enum {
    PROP_0,
    PROP_HPF,
    PROP_MAX_ATTEN_DB,
    PROP_LOW_BAND_SNR_SCALE,
    PROP_VAD_THRESHOLD_DB,
    PROP_SUBBAND_VAD_BIAS,
    PROP_HIGH_BAND_NOISE_SLOPE,
    PROP_HIGH_BAND_ATTEN_SLOPE,
    PROP_TONAL_HOLD,
    PROP_PRESET,
    PROP_BYPASS,
    PROP_POST_MESSAGES,
    PROP_ALIGNMENT_THRESHOLD,
    PROP_DISCONT_WAIT,
    PROP_NOISE_FLOOR,
    PROP_FRAMES_PROCESSED,
    N_PROPERTIES
};

static GParamSpec *properties[N_PROPERTIES];

/* The plug-in wrapper's presets: maxAttenDb and tonalVadEnable by mode. */
static const struct {
    guint16 max_atten_db;
    guint8 tonal_hold;
} anr_presets[] = {{25, 1}, {8, 1}, {15, 0}};

struct _GstAnr {
    GstAudioFilter parent;

    /* Settings, under the object lock. rateFlag is not used here: it follows the caps. */
    Tovra_ANR_Params settings;
    guint preset;
    gboolean bypass;
    gboolean post_messages;
    GstClockTime alignment_threshold;
    GstClockTime discont_wait;
    gboolean settings_changed; /* not yet handed to the instances */
    /* Statistics, written by the streaming thread under the object lock. */
    gdouble noise_floor;
    guint frames_processed;

    /* Streaming state: the streaming thread's alone. */
    gint rate;
    gint channels;
    gint frame_len;     /* samples per channel */
    gsize frame_bytes;  /* interleaved bytes of one frame */
    gsize bpf;          /* bytes per sample of all channels */
    guint8 **blocks;    /* each channel's instance memory */
    void **engines;     /* each channel's handle, inside its block */
    gint16 *frame_in;   /* one interleaved frame in, */
    gint16 *frame_out;  /* out, */
    gint16 *prev_in;    /* and the previous input frame, which bypass passes on */
    gint16 *chan_in;    /* one channel's frame, de-interleaved */
    gint16 *chan_out;
    GstAdapter *adapter;
    gboolean fresh;      /* no input since the instances were initialised */
    gboolean drop_first; /* the next engine output is the initial delay line */
    GstClockTime base_pts;
    GstClockTime drift_since; /* timestamp of the first buffer of a drift being watched */
    guint64 base_offset;
    guint64 in_bytes;  /* taken in since initialisation */
    guint64 out_bytes; /* pushed out since initialisation */
    guint64 frames_run;
};

G_DEFINE_TYPE_WITH_CODE(GstAnr, gst_anr, GST_TYPE_AUDIO_FILTER,
                        GST_DEBUG_CATEGORY_INIT(gst_anr_debug, "anr", 0,
                                                "speech noise reduction"))
GST_ELEMENT_REGISTER_DEFINE(anr, "anr", GST_RANK_NONE, GST_TYPE_ANR)

/* ---- instances ---------------------------------------------------------- */

static void gst_anr_free_instances(GstAnr *self)
{
    for (gint c = 0; self->blocks && c < self->channels; ++c) g_free(self->blocks[c]);
    g_clear_pointer(&self->blocks, g_free);
    g_clear_pointer(&self->engines, g_free);
    g_clear_pointer(&self->frame_in, g_free);
    g_clear_pointer(&self->frame_out, g_free);
    g_clear_pointer(&self->prev_in, g_free);
    g_clear_pointer(&self->chan_in, g_free);
    g_clear_pointer(&self->chan_out, g_free);
    self->channels = 0;
    self->rate = 0;
}

/* (Re)initialises every channel's instance with the current settings and
 * forgets all input; the next buffer starts a new timeline. */
static gboolean gst_anr_restart(GstAnr *self)
{
    Tovra_ANR_Params params;
    uint32_t size = 0;
    Tovra_ipcANR_GetSize(&size);

    GST_OBJECT_LOCK(self);
    params = self->settings;
    self->settings_changed = FALSE;
    self->noise_floor = ANR_NOISE_FLOOR_SILENT_DB;
    self->frames_processed = 0;
    GST_OBJECT_UNLOCK(self);
    params.rateFlag = self->rate == 16000 ? 1 : 0;

    for (gint c = 0; c < self->channels; ++c) {
        const int32_t st = Tovra_ipcANR_Init(&self->engines[c], self->blocks[c], size, &params);
        if (st != TOVRA_ANR_OK) {
            GST_ELEMENT_ERROR(self, LIBRARY, INIT, (NULL),
                              ("the engine refused to initialise (code %d)", (int)st));
            return FALSE;
        }
    }
    gst_adapter_clear(self->adapter);
    memset(self->prev_in, 0, self->frame_bytes);
    self->fresh = TRUE;
    self->drop_first = TRUE;
    self->base_pts = GST_CLOCK_TIME_NONE;
    self->drift_since = GST_CLOCK_TIME_NONE;
    self->base_offset = GST_BUFFER_OFFSET_NONE;
    self->in_bytes = 0;
    self->out_bytes = 0;
    self->frames_run = 0;
    return TRUE;
}

static gboolean gst_anr_setup(GstAudioFilter *filter, const GstAudioInfo *info)
{
    GstAnr *self = GST_ANR(filter);
    const gint rate = GST_AUDIO_INFO_RATE(info);
    const gint channels = GST_AUDIO_INFO_CHANNELS(info);

    if (rate == self->rate && channels == self->channels && self->engines) {
        return TRUE;  // same format again: the instances carry on
    }
    gst_anr_free_instances(self);
    if ((rate != 8000 && rate != 16000) || channels < 1 || channels > ANR_MAX_CHANNELS ||
        GST_AUDIO_INFO_FORMAT(info) != GST_AUDIO_FORMAT_S16LE) {
        GST_ERROR_OBJECT(self, "unsupported format: %d Hz, %d channels", rate, channels);
        return FALSE;
    }

    uint32_t size = 0;
    Tovra_ipcANR_GetSize(&size);
    self->rate = rate;
    self->channels = channels;
    self->frame_len = rate / 100;
    self->bpf = (gsize)channels * sizeof(gint16);
    self->frame_bytes = (gsize)self->frame_len * self->bpf;
    self->blocks = g_new0(guint8 *, channels);
    self->engines = g_new0(void *, channels);
    for (gint c = 0; c < channels; ++c) self->blocks[c] = g_malloc(size);
    self->frame_in = g_malloc(self->frame_bytes);
    self->frame_out = g_malloc(self->frame_bytes);
    self->prev_in = g_malloc(self->frame_bytes);
    self->chan_in = g_new(gint16, self->frame_len);
    self->chan_out = g_new(gint16, self->frame_len);
    return gst_anr_restart(self);
}

/* ---- one frame ---------------------------------------------------------- */

static void gst_anr_post_statistics(GstAnr *self, gdouble noise_floor, guint frames)
{
    GstClockTime ts = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(self->base_pts)) {
        ts = self->base_pts + gst_util_uint64_scale_int(self->frames_run * (guint64)self->frame_len,
                                                        GST_SECOND, self->rate);
    }
    GstStructure *s = gst_structure_new("anr", "noise-floor", G_TYPE_DOUBLE, noise_floor,
                                        "frames-processed", G_TYPE_UINT, frames, "timestamp",
                                        G_TYPE_UINT64, (guint64)ts, NULL);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* Runs one interleaved frame through every channel's instance into out:
 * the processed previous frame, or with bypass that frame as it came in. */
static gboolean gst_anr_run_frame(GstAnr *self, const gint16 *in, gint16 *out)
{
    Tovra_ANR_Params params;
    gboolean changed, bypass, post;
    GST_OBJECT_LOCK(self);
    changed = self->settings_changed;
    self->settings_changed = FALSE;
    params = self->settings;
    bypass = self->bypass;
    post = self->post_messages;
    GST_OBJECT_UNLOCK(self);

    const gint n = self->frame_len;
    const gint ch = self->channels;
    for (gint c = 0; c < ch; ++c) {
        // SetParams changes nothing on a refusal, so every instance keeps the old values.
        if (changed) {
            const int32_t st = Tovra_ipcANR_SetParams(self->engines[c], &params);
            if (st != TOVRA_ANR_OK) {
                GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, (NULL),
                                    ("the engine refused the settings (code %d); it keeps the old ones",
                                     (int)st));
                changed = FALSE;
            }
        }
        const gint16 *src = in;
        gint16 *dst = out;
        if (ch > 1) {
            for (gint i = 0; i < n; ++i) self->chan_in[i] = in[i * ch + c];
            src = self->chan_in;
            dst = self->chan_out;
        }
        const int32_t st = Tovra_ipcANR_Apply(self->engines[c], src, dst);
        if (st != TOVRA_ANR_OK) {
            GST_ELEMENT_ERROR(self, STREAM, FAILED, (NULL),
                              ("the engine failed on a frame (code %d)", (int)st));
            return FALSE;
        }
        if (ch > 1) {
            for (gint i = 0; i < n; ++i) out[i * ch + c] = self->chan_out[i];
        }
    }
    if (bypass) memcpy(out, self->prev_in, self->frame_bytes);
    memcpy(self->prev_in, in, self->frame_bytes);
    ++self->frames_run;

    double power = 0.0;
    for (gint c = 0; c < ch; ++c) power += anr_noise_power((const Tovra_ANR_State *)self->engines[c]);
    const gdouble noise_floor = anr_power_to_dbfs(power / ch);
    const guint frames = (guint)((const Tovra_ANR_State *)self->engines[0])->frameCount;
    GST_OBJECT_LOCK(self);
    self->noise_floor = noise_floor;
    self->frames_processed = frames;
    GST_OBJECT_UNLOCK(self);
    if (post && self->frames_run % ANR_MESSAGE_FRAMES == 0) {
        gst_anr_post_statistics(self, noise_floor, frames);
    }
    return TRUE;
}

/* A buffer for the next `bytes` output bytes, timed from the first input
 * timestamp by the samples pushed before it. */
static GstBuffer *gst_anr_new_output(GstAnr *self, gsize bytes)
{
    GstBuffer *buf = gst_buffer_new_allocate(NULL, bytes, NULL);
    const guint64 first = self->out_bytes / self->bpf;
    const guint64 end = (self->out_bytes + bytes) / self->bpf;
    if (GST_CLOCK_TIME_IS_VALID(self->base_pts)) {
        const GstClockTime t0 = gst_util_uint64_scale_int(first, GST_SECOND, self->rate);
        const GstClockTime t1 = gst_util_uint64_scale_int(end, GST_SECOND, self->rate);
        GST_BUFFER_PTS(buf) = self->base_pts + t0;
        GST_BUFFER_DURATION(buf) = t1 - t0;
    }
    if (self->base_offset != GST_BUFFER_OFFSET_NONE) {
        GST_BUFFER_OFFSET(buf) = self->base_offset + first;
        GST_BUFFER_OFFSET_END(buf) = self->base_offset + end;
    }
    if (self->out_bytes == 0) GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
    self->out_bytes += bytes;
    return buf;
}

/* Runs the frame in frame_in; copies up to `want` bytes of the result to
 * dst unless it is the initial delay line. Returns the bytes copied, or -1
 * when the engine failed. */
static gssize gst_anr_step(GstAnr *self, guint8 *dst, gsize want)
{
    if (!gst_anr_run_frame(self, self->frame_in, self->frame_out)) return -1;
    if (self->drop_first) {
        self->drop_first = FALSE;
        return 0;
    }
    const gsize n = MIN(want, self->frame_bytes);
    memcpy(dst, self->frame_out, n);
    return (gssize)n;
}

/* Pushes out every sample still held: the partial frame padded with zeros,
 * then zero frames until the delay has given everything back. */
static GstFlowReturn gst_anr_drain(GstAnr *self)
{
    if (!self->engines || self->fresh) return GST_FLOW_OK;
    const gsize owed = (gsize)(self->in_bytes - self->out_bytes);
    GST_DEBUG_OBJECT(self, "draining %" G_GSIZE_FORMAT " bytes", owed);
    if (owed == 0) return GST_FLOW_OK;

    GstBuffer *buf = gst_anr_new_output(self, owed);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    gsize done = 0;
    while (done < owed) {
        const gsize held = gst_adapter_available(self->adapter);
        memset(self->frame_in, 0, self->frame_bytes);
        if (held > 0) {
            gst_adapter_copy(self->adapter, self->frame_in, 0, MIN(held, self->frame_bytes));
            gst_adapter_flush(self->adapter, MIN(held, self->frame_bytes));
        }
        const gssize n = gst_anr_step(self, map.data + done, owed - done);
        if (n < 0) {
            gst_buffer_unmap(buf, &map);
            gst_buffer_unref(buf);
            return GST_FLOW_ERROR;
        }
        done += (gsize)n;
    }
    gst_buffer_unmap(buf, &map);
    return gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), buf);
}

/* ---- GstBaseTransform ---------------------------------------------------- */

/* Whether the timestamp of the next input buffer, pts, has stayed
 * alignment-threshold or more away from where the samples so far lead for
 * discont-wait. Without timestamps the samples are taken as continuous. */
static gboolean gst_anr_timestamps_broke(GstAnr *self, GstClockTime pts)
{
    if (!GST_CLOCK_TIME_IS_VALID(pts) || !GST_CLOCK_TIME_IS_VALID(self->base_pts)) return FALSE;
    GST_OBJECT_LOCK(self);
    const GstClockTime threshold = self->alignment_threshold;
    const GstClockTime wait = self->discont_wait;
    GST_OBJECT_UNLOCK(self);

    const GstClockTime expected =
        self->base_pts +
        gst_util_uint64_scale_int(self->in_bytes / self->bpf, GST_SECOND, self->rate);
    const GstClockTime drift = (GstClockTime)ABS(GST_CLOCK_DIFF(expected, pts));
    if (drift < threshold) {
        if (GST_CLOCK_TIME_IS_VALID(self->drift_since)) {
            GST_DEBUG_OBJECT(self, "timestamps back within %" GST_TIME_FORMAT " at %" GST_TIME_FORMAT,
                             GST_TIME_ARGS(threshold), GST_TIME_ARGS(pts));
        }
        self->drift_since = GST_CLOCK_TIME_NONE;
        return FALSE;
    }
    if (!GST_CLOCK_TIME_IS_VALID(self->drift_since)) {
        GST_DEBUG_OBJECT(self, "timestamp %" GST_TIME_FORMAT " is %" GST_TIME_FORMAT " off, watching",
                         GST_TIME_ARGS(pts), GST_TIME_ARGS(drift));
        self->drift_since = pts;
    }
    return (GstClockTime)ABS(GST_CLOCK_DIFF(self->drift_since, pts)) >= wait;
}

/* is_discont is not used: the base class keeps it TRUE from a DISCONT input
 * until it has pushed an output buffer, so with input of a frame or less,
 * which yields no output at first, it would stay TRUE over buffers that
 * follow on seamlessly. The input's own flag says where the stream breaks;
 * on the first buffer after a (re)start it breaks nothing. */
static GstFlowReturn gst_anr_submit_input_buffer(GstBaseTransform *trans, gboolean is_discont,
                                                 GstBuffer *input)
{
    GstAnr *self = GST_ANR(trans);
    (void)is_discont;
    if (!self->engines) {
        gst_buffer_unref(input);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    const GstClockTime pts = GST_BUFFER_PTS(input);
    if (!self->fresh &&
        (GST_BUFFER_IS_DISCONT(input) || gst_anr_timestamps_broke(self, pts))) {
        GST_DEBUG_OBJECT(self, "discontinuity at %" GST_TIME_FORMAT "%s", GST_TIME_ARGS(pts),
                         GST_BUFFER_IS_DISCONT(input) ? " (flagged)" : "");
        const GstFlowReturn ret = gst_anr_drain(self);
        if (ret != GST_FLOW_OK || !gst_anr_restart(self)) {
            gst_buffer_unref(input);
            return ret != GST_FLOW_OK ? ret : GST_FLOW_ERROR;
        }
    }
    if (self->fresh) {
        self->fresh = FALSE;
        self->base_pts = pts;
        self->base_offset = GST_BUFFER_OFFSET(input);
    }
    self->in_bytes += gst_buffer_get_size(input);
    gst_adapter_push(self->adapter, input);
    return GST_FLOW_OK;
}

/* One output buffer from all whole frames held; none while a frame is incomplete. */
static GstFlowReturn gst_anr_generate_output(GstBaseTransform *trans, GstBuffer **outbuf)
{
    GstAnr *self = GST_ANR(trans);
    *outbuf = NULL;
    if (!self->engines) return GST_FLOW_OK;
    const gsize frames = gst_adapter_available(self->adapter) / self->frame_bytes;
    if (frames == 0) return GST_FLOW_OK;

    const gsize emit = frames - (self->drop_first ? 1 : 0);
    GstBuffer *buf = emit > 0 ? gst_anr_new_output(self, emit * self->frame_bytes) : NULL;
    GstMapInfo map = GST_MAP_INFO_INIT;
    if (buf) gst_buffer_map(buf, &map, GST_MAP_WRITE);
    gsize done = 0;
    for (gsize f = 0; f < frames; ++f) {
        gst_adapter_copy(self->adapter, self->frame_in, 0, self->frame_bytes);
        gst_adapter_flush(self->adapter, self->frame_bytes);
        const gssize n = gst_anr_step(self, buf ? map.data + done : NULL, emit * self->frame_bytes - done);
        if (n < 0) {
            if (buf) {
                gst_buffer_unmap(buf, &map);
                gst_buffer_unref(buf);
            }
            return GST_FLOW_ERROR;
        }
        done += (gsize)n;
    }
    if (buf) gst_buffer_unmap(buf, &map);
    *outbuf = buf;
    return GST_FLOW_OK;
}

static gboolean gst_anr_sink_event(GstBaseTransform *trans, GstEvent *event)
{
    GstAnr *self = GST_ANR(trans);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
        if (self->engines) gst_anr_restart(self);
        break;
    case GST_EVENT_CAPS: {
        // New caps: what is held belongs to the old format and goes out first.
        GstCaps *caps = NULL;
        gst_event_parse_caps(event, &caps);
        GstCaps *current = gst_pad_get_current_caps(GST_BASE_TRANSFORM_SINK_PAD(trans));
        if (current && !gst_caps_is_equal(current, caps) && self->engines && !self->fresh) {
            gst_anr_drain(self);
            gst_anr_restart(self);
        }
        if (current) gst_caps_unref(current);
        break;
    }
    case GST_EVENT_EOS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_GAP:
        // The held samples belong before this event.
        if (self->engines && !self->fresh) {
            gst_anr_drain(self);
            gst_anr_restart(self);
        }
        break;
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_anr_parent_class)->sink_event(trans, event);
}

static gboolean gst_anr_query(GstBaseTransform *trans, GstPadDirection direction, GstQuery *query)
{
    if (direction != GST_PAD_SRC || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY) {
        return GST_BASE_TRANSFORM_CLASS(gst_anr_parent_class)->query(trans, direction, query);
    }
    // The engine's one-frame delay, added to what upstream reports.
    if (!gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(trans), query)) return FALSE;
    gboolean live;
    GstClockTime min, max;
    gst_query_parse_latency(query, &live, &min, &max);
    min += ANR_FRAME_DURATION;
    if (GST_CLOCK_TIME_IS_VALID(max)) max += ANR_FRAME_DURATION;
    gst_query_set_latency(query, live, min, max);
    return TRUE;
}

static gboolean gst_anr_stop(GstBaseTransform *trans)
{
    GstAnr *self = GST_ANR(trans);
    gst_adapter_clear(self->adapter);
    gst_anr_free_instances(self);
    return TRUE;
}

/* ---- properties --------------------------------------------------------- */

static void gst_anr_set_property(GObject *object, guint prop_id, const GValue *value,
                                 GParamSpec *pspec)
{
    GstAnr *self = GST_ANR(object);
    gboolean preset_changed = FALSE;
    guint preset = 0;

    GST_OBJECT_LOCK(self);
    Tovra_ANR_Params next = self->settings;
    switch (prop_id) {
    case PROP_HPF:
        next.hpfEnable = g_value_get_boolean(value) ? 1 : 0;
        break;
    case PROP_MAX_ATTEN_DB:
        next.maxAttenDb = (uint16_t)g_value_get_uint(value);
        break;
    case PROP_LOW_BAND_SNR_SCALE:
        next.lowBandSnrScale = (int16_t)g_value_get_int(value);
        break;
    case PROP_VAD_THRESHOLD_DB:
        next.vadThresholdDb = (uint16_t)g_value_get_uint(value);
        break;
    case PROP_SUBBAND_VAD_BIAS:
        next.subbandVadBias = (uint16_t)g_value_get_uint(value);
        break;
    case PROP_HIGH_BAND_NOISE_SLOPE:
        next.highBandNoiseSlope = (uint16_t)g_value_get_uint(value);
        break;
    case PROP_HIGH_BAND_ATTEN_SLOPE:
        next.highBandAttenSlope = (int16_t)g_value_get_int(value);
        break;
    case PROP_TONAL_HOLD:
        next.tonalVadEnable = g_value_get_boolean(value) ? 1 : 0;
        break;
    case PROP_PRESET: {
        const guint p = g_value_get_uint(value);
        next.maxAttenDb = anr_presets[p].max_atten_db;
        next.tonalVadEnable = anr_presets[p].tonal_hold;
        preset = p;
        preset_changed = TRUE;
        break;
    }
    case PROP_BYPASS:
        self->bypass = g_value_get_boolean(value);
        break;
    case PROP_POST_MESSAGES:
        self->post_messages = g_value_get_boolean(value);
        break;
    case PROP_ALIGNMENT_THRESHOLD:
        self->alignment_threshold = g_value_get_uint64(value);
        break;
    case PROP_DISCONT_WAIT:
        self->discont_wait = g_value_get_uint64(value);
        break;
    default:
        GST_OBJECT_UNLOCK(self);
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        return;
    }
    // The pspec ranges keep every field valid on its own; the engine has the
    // last word on the record as a whole, and a refusal keeps the old one.
    int32_t st = TOVRA_ANR_OK;
    if (memcmp(&next, &self->settings, sizeof next) != 0) {
        st = Tovra_ipcANR_Check(&next, 0);
        if (st == TOVRA_ANR_OK) {
            self->settings = next;
            self->settings_changed = TRUE;
        }
    }
    if (preset_changed && st == TOVRA_ANR_OK) self->preset = preset;
    GST_OBJECT_UNLOCK(self);
    if (st != TOVRA_ANR_OK) {
        GST_ELEMENT_WARNING(self, LIBRARY, SETTINGS, (NULL),
                            ("%s refused by the engine (code %d); the old settings are kept",
                             g_param_spec_get_name(pspec), (int)st));
        return;
    }

    if (preset_changed) {
        g_object_notify_by_pspec(object, properties[PROP_MAX_ATTEN_DB]);
        g_object_notify_by_pspec(object, properties[PROP_TONAL_HOLD]);
    }
}

static void gst_anr_get_property(GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
    GstAnr *self = GST_ANR(object);
    GST_OBJECT_LOCK(self);
    const Tovra_ANR_Params *p = &self->settings;
    switch (prop_id) {
    case PROP_HPF:
        g_value_set_boolean(value, p->hpfEnable != 0);
        break;
    case PROP_MAX_ATTEN_DB:
        g_value_set_uint(value, p->maxAttenDb);
        break;
    case PROP_LOW_BAND_SNR_SCALE:
        g_value_set_int(value, p->lowBandSnrScale);
        break;
    case PROP_VAD_THRESHOLD_DB:
        g_value_set_uint(value, p->vadThresholdDb);
        break;
    case PROP_SUBBAND_VAD_BIAS:
        g_value_set_uint(value, p->subbandVadBias);
        break;
    case PROP_HIGH_BAND_NOISE_SLOPE:
        g_value_set_uint(value, p->highBandNoiseSlope);
        break;
    case PROP_HIGH_BAND_ATTEN_SLOPE:
        g_value_set_int(value, p->highBandAttenSlope);
        break;
    case PROP_TONAL_HOLD:
        g_value_set_boolean(value, p->tonalVadEnable != 0);
        break;
    case PROP_PRESET:
        g_value_set_uint(value, self->preset);
        break;
    case PROP_BYPASS:
        g_value_set_boolean(value, self->bypass);
        break;
    case PROP_POST_MESSAGES:
        g_value_set_boolean(value, self->post_messages);
        break;
    case PROP_ALIGNMENT_THRESHOLD:
        g_value_set_uint64(value, self->alignment_threshold);
        break;
    case PROP_DISCONT_WAIT:
        g_value_set_uint64(value, self->discont_wait);
        break;
    case PROP_NOISE_FLOOR:
        g_value_set_double(value, self->noise_floor);
        break;
    case PROP_FRAMES_PROCESSED:
        g_value_set_uint(value, self->frames_processed);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

/* ---- type --------------------------------------------------------------- */

static void gst_anr_finalize(GObject *object)
{
    GstAnr *self = GST_ANR(object);
    gst_anr_free_instances(self);
    g_clear_object(&self->adapter);
    G_OBJECT_CLASS(gst_anr_parent_class)->finalize(object);
}

static void gst_anr_init(GstAnr *self)
{
    self->settings = g_stTovra_ANR_Params;
    self->alignment_threshold = ANR_DEFAULT_ALIGNMENT_THRESHOLD;
    self->discont_wait = ANR_DEFAULT_DISCONT_WAIT;
    self->noise_floor = ANR_NOISE_FLOOR_SILENT_DB;
    self->adapter = gst_adapter_new();
    self->fresh = TRUE;
    self->base_pts = GST_CLOCK_TIME_NONE;
    self->drift_since = GST_CLOCK_TIME_NONE;
    self->base_offset = GST_BUFFER_OFFSET_NONE;
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), FALSE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), FALSE);
}

#define ANR_SETTING_FLAGS \
    (G_PARAM_READWRITE | GST_PARAM_MUTABLE_PLAYING | G_PARAM_STATIC_STRINGS)
#define ANR_STATISTIC_FLAGS (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)

static void gst_anr_class_init(GstAnrClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstAudioFilterClass *filter_class = GST_AUDIO_FILTER_CLASS(klass);
    const Tovra_ANR_Params *d = &g_stTovra_ANR_Params;

    gobject_class->set_property = gst_anr_set_property;
    gobject_class->get_property = gst_anr_get_property;
    gobject_class->finalize = gst_anr_finalize;

    properties[PROP_HPF] = g_param_spec_boolean(
        "hpf", "High-pass filter", "High-pass pre-filter of the input (hpfEnable)",
        d->hpfEnable != 0, ANR_SETTING_FLAGS);
    properties[PROP_MAX_ATTEN_DB] = g_param_spec_uint(
        "max-atten-db", "Maximum attenuation", "Deepest attenuation per band in dB (maxAttenDb)",
        0, 25, d->maxAttenDb, ANR_SETTING_FLAGS);
    properties[PROP_LOW_BAND_SNR_SCALE] = g_param_spec_int(
        "low-band-snr-scale", "Low-band SNR scale",
        "Q15 weight of the SNR of bands 0..4, below 250 Hz (lowBandSnrScale)", 16384, 32767,
        d->lowBandSnrScale, ANR_SETTING_FLAGS);
    properties[PROP_VAD_THRESHOLD_DB] = g_param_spec_uint(
        "vad-threshold-db", "VAD threshold",
        "Level threshold of the frame voice detector in dB (vadThresholdDb)", 10, 30,
        d->vadThresholdDb, ANR_SETTING_FLAGS);
    properties[PROP_SUBBAND_VAD_BIAS] = g_param_spec_uint(
        "subband-vad-bias", "Sub-band VAD bias",
        "Drift added to the sub-band noise floors of the speech detector (subbandVadBias)", 0,
        1024, d->subbandVadBias, ANR_SETTING_FLAGS);
    properties[PROP_HIGH_BAND_NOISE_SLOPE] = g_param_spec_uint(
        "high-band-noise-slope", "High-band noise slope",
        "Noise over-estimate of the bands from 2 kHz up (highBandNoiseSlope)", 0, 24567,
        d->highBandNoiseSlope, ANR_SETTING_FLAGS);
    properties[PROP_HIGH_BAND_ATTEN_SLOPE] = g_param_spec_int(
        "high-band-atten-slope", "High-band attenuation slope",
        "Extra attenuation of the bands from 2 kHz up (highBandAttenSlope)", 0, 32767,
        d->highBandAttenSlope, ANR_SETTING_FLAGS);
    properties[PROP_TONAL_HOLD] = g_param_spec_boolean(
        "tonal-hold", "Tonal hold", "Tonal hold of the frame voice detector (tonalVadEnable)",
        d->tonalVadEnable != 0, ANR_SETTING_FLAGS);
    properties[PROP_PRESET] = g_param_spec_uint(
        "preset", "Preset",
        "Sets max-atten-db and tonal-hold as the plug-in's modes do: 0: 25 dB with tonal hold, "
        "1: 8 dB with tonal hold, 2: 15 dB without; later settings override it",
        0, G_N_ELEMENTS(anr_presets) - 1, 0, ANR_SETTING_FLAGS);
    properties[PROP_BYPASS] = g_param_spec_boolean(
        "bypass", "Bypass",
        "Pass the input on unprocessed, with the same one-frame delay; the engine keeps running",
        FALSE, ANR_SETTING_FLAGS);
    properties[PROP_POST_MESSAGES] = g_param_spec_boolean(
        "post-messages", "Post messages",
        "Post an element message \"anr\" with noise-floor and frames-processed once a second",
        FALSE, ANR_SETTING_FLAGS);
    properties[PROP_ALIGNMENT_THRESHOLD] = g_param_spec_uint64(
        "alignment-threshold", "Alignment threshold",
        "Drift of the timestamps from the sample count, in nanoseconds, from which it may be a "
        "discontinuity; less is jitter and ignored",
        1, G_MAXUINT64 - 1, ANR_DEFAULT_ALIGNMENT_THRESHOLD, ANR_SETTING_FLAGS);
    properties[PROP_DISCONT_WAIT] = g_param_spec_uint64(
        "discont-wait", "Discont wait",
        "Nanoseconds a drift of alignment-threshold or more must last before it is a "
        "discontinuity, at which the element drains and restarts the engine (0: at once)",
        0, G_MAXUINT64 - 1, ANR_DEFAULT_DISCONT_WAIT, ANR_SETTING_FLAGS);
    properties[PROP_NOISE_FLOOR] = g_param_spec_double(
        "noise-floor", "Noise floor",
        "The engine's current noise estimate in dBFS (mean power over the channels; -120 "
        "before it has one)",
        ANR_NOISE_FLOOR_SILENT_DB, 20.0, ANR_NOISE_FLOOR_SILENT_DB, ANR_STATISTIC_FLAGS);
    properties[PROP_FRAMES_PROCESSED] = g_param_spec_uint(
        "frames-processed", "Frames processed",
        "Frames the engine has run since it was last initialised (its frame counter, which "
        "goes on at 1000 after 2129587950)",
        0, G_MAXUINT, 0, ANR_STATISTIC_FLAGS);
    g_object_class_install_properties(gobject_class, N_PROPERTIES, properties);

    gst_element_class_set_static_metadata(
        element_class, "Speech noise reduction", "Filter/Effect/Audio",
        "Reduces stationary background noise in speech: 10 ms frames at 8 or 16 kHz in fixed "
        "point, one engine instance per channel, 10 ms latency",
        "tovra_anr");

    GstCaps *caps = gst_caps_from_string(ANR_CAPS);
    gst_audio_filter_class_add_pad_templates(filter_class, caps);
    gst_caps_unref(caps);

    filter_class->setup = gst_anr_setup;
    trans_class->submit_input_buffer = gst_anr_submit_input_buffer;
    trans_class->generate_output = gst_anr_generate_output;
    trans_class->sink_event = gst_anr_sink_event;
    trans_class->query = gst_anr_query;
    trans_class->stop = gst_anr_stop;
    trans_class->passthrough_on_same_caps = FALSE;
}
