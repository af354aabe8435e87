/* zrvenc: codes raw pictures into a zrv stream (video/x-zrv, the 44-byte
 * format header as codec_data), for avimux and matroskamux with the zrv
 * mapping. */
#include <string.h>
#include <zrv/zrv.h>

#include "gstzrv.h"

GST_DEBUG_CATEGORY_STATIC(zrvenc_debug);
#define GST_CAT_DEFAULT zrvenc_debug

/* The first fields hold the properties. The rest is derived state, which set_format replaces as a
   set and handle_frame relies on: codec, input, info and the chunk buffer must describe the same
   picture format and size. */
struct _GstZrvEnc {
  GstVideoEncoder parent;
  gint quality, mode, threads, keyint;
  gboolean delta, frame_record;
  zrv_encoder* codec;
  zrv_format input;
  GstVideoInfo info;
  /* Scratch space for one coded frame, reused from frame to frame. It is owned here, allocated by
     set_format and freed by close_codec. */
  guint8* chunk;
  gsize capacity;
};

G_DEFINE_TYPE(GstZrvEnc, gst_zrv_enc, GST_TYPE_VIDEO_ENCODER);

/* GObject reserves property ID 0, so the real IDs start at 1. */
enum {
  PROP_0,
  PROP_QUALITY,
  PROP_MODE,
  PROP_THREADS,
  PROP_KEYINT,
  PROP_DELTA,
  PROP_FRAME_RECORD,
};

#define DEFAULT_QUALITY 11
#define DEFAULT_MODE 2

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, "
                    "format = (string) { I420, YV12, YUY2, UYVY, BGR, BGRx, BGRA }, "
                    "width = (int) [ 1, 16384 ], height = (int) [ 1, 16384 ], "
                    "framerate = (fraction) [ 0, MAX ]"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-zrv, "
                    "width = (int) [ 1, 16384 ], height = (int) [ 1, 16384 ], "
                    "framerate = (fraction) [ 0, MAX ]"));

#define GST_TYPE_ZRV_QUALITY (gst_zrv_quality_get_type())
static GType gst_zrv_quality_get_type(void) {
  static GType type = 0;
  /* GLib keeps a pointer to this table instead of copying it, so it must stay static. */
  static const GEnumValue values[] = {
      {11, "Absolutely lossless: the input's own family", "lossless"},
      {12, "Allow colour-space conversion (to YV12)", "colorspace"},
      {13, "Allow denoising (visually lossless)", "denoise"},
      {14, "Allow stronger denoising", "strong"},
      {0, NULL, NULL},
  };
  /* A type name can be registered only once per process, so the result is kept in the static
     variable and returned by later calls. */
  if (!type) type = g_enum_register_static("GstZrvQuality", values);
  return type;
}

#define GST_TYPE_ZRV_MODE (gst_zrv_mode_get_type())
static GType gst_zrv_mode_get_type(void) {
  static GType type = 0;
  /* Value 0 occurs twice: as the real mode "max-slow" and in the terminator. GLib ends the table
     at the entry whose name is NULL, not at the value 0, so "max-slow" stays selectable. */
  static const GEnumValue values[] = {
      {0, "Max compression, slow decompression", "max-slow"},
      {1, "Max compression, faster decompression", "max"},
      {2, "Balanced", "balanced"},
      {3, "Maximize speed", "speed"},
      {0, NULL, NULL},
  };
  if (!type) type = g_enum_register_static("GstZrvMode", values);
  return type;
}

/* Drops the encoder together with its chunk buffer, whose size was computed for that encoder. It
   also runs before the first open, when codec and chunk are still NULL from GObject's zeroed
   instance. Resetting the pointers lets stop follow a failed set_format without a double free, and
   makes handle_frame refuse frames until a new encoder is open. */
static void close_codec(GstZrvEnc* self) {
  zrv_encoder_close(self->codec);
  self->codec = NULL;
  g_free(self->chunk);
  self->chunk = NULL;
  self->capacity = 0;
}

/* Runs when the input caps are set or change. It maps the raw format to the codec's, opens a fresh
   encoder from the current properties, sizes the chunk buffer and publishes the format record
   downstream as codec_data. A FALSE return rejects the caps. */
static gboolean gst_zrv_enc_set_format(GstVideoEncoder* enc, GstVideoCodecState* state) {
  GstZrvEnc* self = GST_ZRV_ENC(enc);
  const GstVideoInfo* info = &state->info;
  zrv_settings settings;
  guint8 record[ZRV_FORMAT_RECORD_SIZE];
  zrv_error err;

  switch (GST_VIDEO_INFO_FORMAT(info)) {
    /* Both planar formats share one codec format, as they differ only in the order of the chroma
       planes, which handle_frame evens out. */
    case GST_VIDEO_FORMAT_I420:
    case GST_VIDEO_FORMAT_YV12:
      self->input = ZRV_FORMAT_YV12;
      break;
    case GST_VIDEO_FORMAT_YUY2:
      self->input = ZRV_FORMAT_YUY2;
      break;
    case GST_VIDEO_FORMAT_UYVY:
      self->input = ZRV_FORMAT_UYVY;
      break;
    case GST_VIDEO_FORMAT_BGR:
      self->input = ZRV_FORMAT_RGB24;
      break;
    /* BGRx and BGRA end up here. A format added to the sink template without a case of its own
       would also be coded as RGB32. */
    default:
      self->input = ZRV_FORMAT_RGB32;
      break;
  }
  /* The defaults come first so that fields without a property are set too, and the presets last so
     that they see the chosen quality and mode. The properties are read only here, so a change made
     while streaming waits for the next set_format. */
  zrv_settings_default(&settings);
  settings.quality = self->quality;
  settings.mode = self->mode;
  settings.threads = self->threads;
  settings.key_frame_interval = self->keyint;
  settings.delta_frames = self->delta;
  settings.frame_record = self->frame_record;
  zrv_settings_apply_presets(&settings);

  /* The old encoder and buffer go before the new ones are stored; otherwise a caps change in
     mid-stream would leak them. */
  close_codec(self);
  /* Copied by value, because handle_frame needs the layout after this call and the state belongs
     to the base class. */
  self->info = *info;
  err = zrv_encoder_open(&self->codec, self->input, GST_VIDEO_INFO_WIDTH(info),
                         GST_VIDEO_INFO_HEIGHT(info), 0, &settings);
  if (err != ZRV_OK) {
    GST_ELEMENT_ERROR(
        self, STREAM, FORMAT, (NULL),
        ("cannot code %s %dx%d: %s", gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(info)),
         GST_VIDEO_INFO_WIDTH(info), GST_VIDEO_INFO_HEIGHT(info), zrv_error_string(err)));
    return FALSE;
  }
  /* The bound comes from the opened encoder, so this must follow zrv_encoder_open. */
  self->capacity = zrv_encoder_max_chunk_bytes(self->codec);
  self->chunk = g_malloc(self->capacity);
  if (zrv_encoder_format_record(self->codec, record, sizeof record) != sizeof record) return FALSE;

  GstCaps* caps = gst_caps_new_empty_simple("video/x-zrv");
  GstBuffer* codec_data = gst_buffer_new_memdup(record, sizeof record);
  gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, codec_data, NULL);
  /* The caps hold their own reference to the buffer, so the local one is released. */
  gst_buffer_unref(codec_data);
  /* This takes ownership of caps, and the base class fills in size and frame rate from the input
     state. The returned state is a reference of ours, hence the unref. */
  GstVideoCodecState* out = gst_video_encoder_set_output_state(enc, caps, state);
  gst_video_codec_state_unref(out);
  GST_INFO_OBJECT(self, "method %d (%s)", zrv_encoder_method(self->codec),
                  zrv_method_name(zrv_encoder_method(self->codec)));
  return gst_video_encoder_negotiate(enc);
}

/* Codes one picture into exactly one output buffer before returning. Nothing is queued in the
   element, which is why the class has no finish or flush handler. Each path hands the frame to
   finish_frame, which takes ownership of it. */
static GstFlowReturn gst_zrv_enc_handle_frame(GstVideoEncoder* enc, GstVideoCodecFrame* frame) {
  GstZrvEnc* self = GST_ZRV_ENC(enc);
  GstVideoInfo* info = &self->info;
  GstVideoFrame vframe;
  zrv_picture pic;
  size_t size = 0;
  unsigned flags = 0;
  zrv_error err;

  /* With no codec the map is not attempted, and in neither case is there a mapping to undo.
     Finishing a frame that has no output buffer makes the base class drop it. */
  if (!self->codec || !gst_video_frame_map(&vframe, info, frame->input_buffer, GST_MAP_READ)) {
    gst_video_encoder_finish_frame(enc, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  /* Packed formats fill only plane 0, so the other planes and strides must be zeroed. */
  memset(&pic, 0, sizeof pic);
  pic.format = self->input;
  pic.width = GST_VIDEO_INFO_WIDTH(info);
  pic.height = GST_VIDEO_INFO_HEIGHT(info);
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&vframe) && i < 3; i++) {
    pic.planes[i] = GST_VIDEO_FRAME_PLANE_DATA(&vframe, i);
    pic.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, i);
  }
  if (GST_VIDEO_INFO_FORMAT(info) == GST_VIDEO_FORMAT_YV12) {
    /* the codec's planes are Y, U, V; GStreamer's YV12 holds V first */
    guint8* v = pic.planes[1];
    /* The stride has to move with its plane, since GStreamer keeps one for each plane. */
    ptrdiff_t vs = pic.strides[1];
    pic.planes[1] = pic.planes[2];
    pic.strides[1] = pic.strides[2];
    pic.planes[2] = v;
    pic.strides[2] = vs;
  }
  /* A forced key frame, such as one requested downstream, is passed on as a flag; otherwise the
     encoder chooses the kind itself and reports it in flags. */
  err = zrv_encode(self->codec, &pic,
                   GST_VIDEO_CODEC_FRAME_IS_FORCE_KEYFRAME(frame) ? ZRV_FRAME_KEY : 0, self->chunk,
                   self->capacity, &size, &flags);
  /* Unmapped before the error check, so that both outcomes release the input. */
  gst_video_frame_unmap(&vframe);
  if (err != ZRV_OK) {
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, (NULL),
                      ("frame %u: %s", frame->system_frame_number, zrv_error_string(err)));
    gst_video_encoder_finish_frame(enc, frame);
    return GST_FLOW_ERROR;
  }
  /* Copied out at its real size, because the next frame overwrites the chunk while downstream may
     still hold this buffer. */
  frame->output_buffer = gst_buffer_new_memdup(self->chunk, size);
  /* The sync point follows what the encoder reports, not what was requested. The base class marks
     the other buffers as delta units, which muxers use for their key frame index. */
  if (flags & ZRV_FRAME_KEY)
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  else
    GST_VIDEO_CODEC_FRAME_UNSET_SYNC_POINT(frame);
  return gst_video_encoder_finish_frame(enc, frame);
}

/* Releases the encoder but keeps the properties, so a restart opens a new one through set_format. */
static gboolean gst_zrv_enc_stop(GstVideoEncoder* enc) {
  close_codec(GST_ZRV_ENC(enc));
  return TRUE;
}

/* Only stores the value; the running encoder is not touched. GObject has already checked the value
   against the ranges given in class_init. */
static void gst_zrv_enc_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
  GstZrvEnc* self = GST_ZRV_ENC(object);
  switch (id) {
    case PROP_QUALITY:
      self->quality = g_value_get_enum(value);
      break;
    case PROP_MODE:
      self->mode = g_value_get_enum(value);
      break;
    case PROP_THREADS:
      self->threads = g_value_get_int(value);
      break;
    case PROP_KEYINT:
      self->keyint = g_value_get_int(value);
      break;
    case PROP_DELTA:
      self->delta = g_value_get_boolean(value);
      break;
    case PROP_FRAME_RECORD:
      self->frame_record = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

/* Returns the values as stored. Whatever the presets change stays in set_format's local settings
   and does not show here. */
static void gst_zrv_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZrvEnc* self = GST_ZRV_ENC(object);
  switch (id) {
    case PROP_QUALITY:
      g_value_set_enum(value, self->quality);
      break;
    case PROP_MODE:
      g_value_set_enum(value, self->mode);
      break;
    case PROP_THREADS:
      g_value_set_int(value, self->threads);
      break;
    case PROP_KEYINT:
      g_value_set_int(value, self->keyint);
      break;
    case PROP_DELTA:
      g_value_set_boolean(value, self->delta);
      break;
    case PROP_FRAME_RECORD:
      g_value_set_boolean(value, self->frame_record);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_zrv_enc_class_init(GstZrvEncClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* enc_class = GST_VIDEO_ENCODER_CLASS(klass);
  /* The static-strings flag makes GObject keep pointers to the names and texts, so these must be
     literals or otherwise live forever. */
  const GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;

  gobject_class->set_property = gst_zrv_enc_set_property;
  gobject_class->get_property = gst_zrv_enc_get_property;
  g_object_class_install_property(
      gobject_class, PROP_QUALITY,
      g_param_spec_enum("quality", "Quality",
                        "Lossless keeps the input's own family (YV12, YUY2 or RGB)",
                        GST_TYPE_ZRV_QUALITY, DEFAULT_QUALITY, rw));
  g_object_class_install_property(
      gobject_class, PROP_MODE,
      g_param_spec_enum("mode", "Mode", "Speed against size", GST_TYPE_ZRV_MODE, DEFAULT_MODE, rw));
  g_object_class_install_property(
      gobject_class, PROP_THREADS,
      g_param_spec_int("threads", "Threads",
                       "Threads of the encoder (0: the hardware's, at most 8); the stream "
                       "is the same for every count",
                       0, 64, 0, rw));
  g_object_class_install_property(
      gobject_class, PROP_KEYINT,
      g_param_spec_int("keyint", "Key frame interval",
                       "A key frame at least every N frames (0: where they pay off)", 0, G_MAXINT,
                       0, rw));
  g_object_class_install_property(
      gobject_class, PROP_DELTA,
      g_param_spec_boolean("delta-frames", "Delta frames",
                           "Predict frames from earlier ones (off: key frames only)", TRUE, rw));

  g_object_class_install_property(
      gobject_class, PROP_FRAME_RECORD,
      g_param_spec_boolean("frame-record", "Frame records",
                           "End each frame with a record of its stream lengths, kind and checksums",
                           FALSE, rw));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "zrv encoder", "Codec/Encoder/Video",
                                        "Codes video into zrv lossless video", "zrv developers");

  enc_class->set_format = GST_DEBUG_FUNCPTR(gst_zrv_enc_set_format);
  enc_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zrv_enc_handle_frame);
  enc_class->stop = GST_DEBUG_FUNCPTR(gst_zrv_enc_stop);

  /* Class initialisation precedes the first instance, so the category exists before any method
     logs to it. */
  GST_DEBUG_CATEGORY_INIT(zrvenc_debug, "zrvenc", 0, "zrv encoder");
}

/* GObject does not apply these param specs' defaults to a new instance, so each non-zero default
   is set here and must match class_init. The threads, keyint and frame_record defaults are 0 or
   FALSE, which the zeroed instance already holds. */
static void gst_zrv_enc_init(GstZrvEnc* self) {
  self->quality = DEFAULT_QUALITY;
  self->mode = DEFAULT_MODE;
  self->delta = TRUE;
}
