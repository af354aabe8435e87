/* zrvdec: decodes a zrv stream into raw pictures, in the format of the
 * stream's family (I420 for YV12, YUY2, BGR for RGB, BGRA for RGBA).
 *
 * The stream's format header comes from codec_data (video/x-zrv, as the
 * RIFF mapping with the zrv case gives it). Demuxers without that case give
 * only the FourCC (video/x-avi-unknown from avidemux, video/x-unknown from
 * matroskademux); then the header is read from the file upstream reads, when
 * upstream is a file. */
#include <string.h>
#include <zrv/zrv.h>

#include "gstzrv.h"
#include "zrvheader.h"

GST_DEBUG_CATEGORY_STATIC(zrvdec_debug);
#define GST_CAT_DEFAULT zrvdec_debug

struct _GstZrvDec {
  GstVideoDecoder parent;
  gint threads;
  zrv_decoder* codec;
  gint method;
  GstVideoCodecState* input_state;
  /* after a flush or a decoding error, delta frames wait for a key frame */
  gboolean need_key;
  /* Demuxers that do not know the kinds of frames (avidemux reading from a
   * stream, before the index) flag every one a key frame; once a delta frame
   * came flagged, the flags are the file's. Until then a chunk flagged key is
   * tried as one on a second decoder, which becomes the decoder when it is. */
  gboolean flags_known;
  zrv_decoder* probe;
  gint width, height;
  zrv_format output;
};

G_DEFINE_TYPE(GstZrvDec, gst_zrv_dec, GST_TYPE_VIDEO_DECODER);

enum {
  PROP_0,
  PROP_THREADS,
};

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-zrv; "
                                            "video/x-avi-unknown, fourcc = (int) 1146507866; "
                                            "video/x-unknown, codec-id = (string) V_MS/VFW/FOURCC, "
                                            "fourcc = (string) ZRVD"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, YUY2, BGR, BGRA }")));

static void close_codec(GstZrvDec* self) {
  zrv_decoder_close(self->codec);
  self->codec = NULL;
  zrv_decoder_close(self->probe);
  self->probe = NULL;
}

/* Whether a chunk that decoded as a key frame with `used` of its `size`
 * bytes is one: its streams take every byte, or every byte before a frame
 * record of a key frame (the record ends the chunk with its length and
 * "ZRVR"). */
static gboolean chunk_is_key(const guint8* c, gsize size, gsize used) {
  if (used == size) return TRUE;
  if (used > size || size - used != 36 || memcmp(c + size - 4, "ZRVR", 4) != 0) return FALSE;
  return c[size - 8] == 36 && c[size - 7] == 0 && c[size - 6] == 0 && c[size - 5] == 0 &&
         c[used] == 1 && c[used + 1] == 0;
}

/* Decodes one chunk into `pic`; *key says what the container flagged and
 * returns what the chunk was. ZRV_ERROR_NO_REFERENCE: a delta frame with no
 * key frame decoded before it, to be dropped. */
static zrv_error decode_chunk(GstZrvDec* self, const guint8* data, gsize size, gboolean* key,
                              const zrv_picture* pic) {
  if (*key && !self->flags_known) {
    size_t used = 0;
    zrv_error err = ZRV_OK;
    if (!self->probe)
      err = zrv_decoder_open(&self->probe, self->method, self->width, self->height, self->output,
                             self->threads);
    if (err != ZRV_OK) return err;
    if (zrv_decode(self->probe, data, size, ZRV_FRAME_KEY, pic, &used) == ZRV_OK &&
        chunk_is_key(data, size, used)) {
      zrv_decoder* d = self->codec;
      self->codec = self->probe;
      self->probe = d;
      return ZRV_OK;
    }
    *key = FALSE;
  }
  if (!*key && self->need_key) return ZRV_ERROR_NO_REFERENCE;
  return zrv_decode(self->codec, data, size, *key ? ZRV_FRAME_KEY : 0, pic, NULL);
}

/* The file upstream reads, if it is one: asks for the URI, and if no element
 * answers, walks up the pads to a source that has one. */
static gchar* upstream_file(GstZrvDec* self) {
  GstPad* sink = GST_VIDEO_DECODER_SINK_PAD(self);
  GstQuery* q = gst_query_new_uri();
  gchar *uri = NULL, *path = NULL;

  if (gst_pad_peer_query(sink, q)) gst_query_parse_uri(q, &uri);
  gst_query_unref(q);
  if (!uri) {
    GstPad* pad = gst_pad_get_peer(sink);
    for (int hops = 0; pad && hops < 32 && !uri; hops++) {
      GstObject* parent = gst_object_get_parent(GST_OBJECT(pad));
      GstPad* next = NULL;
      if (GST_IS_PROXY_PAD(pad) && parent && GST_IS_GHOST_PAD(parent)) {
        /* the inside of a bin's ghost pad: continue outside */
        next = gst_pad_get_peer(GST_PAD(parent));
      } else if (GST_IS_GHOST_PAD(pad)) {
        GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(pad));
        next = target;
      } else if (parent && GST_IS_ELEMENT(parent)) {
        GstElement* e = GST_ELEMENT(parent);
        if (GST_IS_URI_HANDLER(e) &&
            gst_uri_handler_get_uri_type(GST_URI_HANDLER(e)) == GST_URI_SRC) {
          uri = gst_uri_handler_get_uri(GST_URI_HANDLER(e));
        } else {
          GstIterator* it = gst_element_iterate_sink_pads(e);
          GValue v = G_VALUE_INIT;
          if (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
            next = gst_pad_get_peer(GST_PAD(g_value_get_object(&v)));
            g_value_unset(&v);
          }
          gst_iterator_free(it);
        }
      }
      if (parent) gst_object_unref(parent);
      gst_object_unref(pad);
      pad = next;
    }
    if (pad) gst_object_unref(pad);
  }
  if (uri && gst_uri_has_protocol(uri, "file")) path = g_filename_from_uri(uri, NULL, NULL);
  g_free(uri);
  return path;
}

/* Which video stream of its file upstream's pad carries: the demuxers name
 * them video_0, video_1, ... in the order of the file. */
static guint upstream_stream_index(GstZrvDec* self) {
  GstPad* peer = gst_pad_get_peer(GST_VIDEO_DECODER_SINK_PAD(self));
  guint index = 0;

  /* decodebin links through ghost pads and a multiqueue: find the
   * demuxer's own pad */
  for (int hops = 0; peer && hops < 32; hops++) {
    gchar* name = gst_pad_get_name(peer);
    gboolean found = g_str_has_prefix(name, "video_");
    if (found) index = (guint)g_ascii_strtoull(name + 6, NULL, 10);
    g_free(name);
    if (found) break;
    GstObject* parent = gst_object_get_parent(GST_OBJECT(peer));
    GstPad* next = NULL;
    if (GST_IS_PROXY_PAD(peer) && parent && GST_IS_GHOST_PAD(parent)) {
      next = gst_pad_get_peer(GST_PAD(parent));
    } else if (GST_IS_GHOST_PAD(peer)) {
      next = gst_ghost_pad_get_target(GST_GHOST_PAD(peer));
    } else {
      /* an element between: the pad its sink pad feeds (one stream each) */
      GstIterator* it = gst_pad_iterate_internal_links(peer);
      GValue v = G_VALUE_INIT;
      if (it && gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        next = gst_pad_get_peer(GST_PAD(g_value_get_object(&v)));
        g_value_unset(&v);
      }
      if (it) gst_iterator_free(it);
    }
    if (parent) gst_object_unref(parent);
    gst_object_unref(peer);
    peer = next;
  }
  if (peer) gst_object_unref(peer);
  return index;
}

static gboolean gst_zrv_dec_set_format(GstVideoDecoder* dec, GstVideoCodecState* state) {
  GstZrvDec* self = GST_ZRV_DEC(dec);
  GstStructure* s = gst_caps_get_structure(state->caps, 0);
  guint8 hdr[ZRV_HEADER_SIZE];
  gboolean have = FALSE;
  gint fps_n = 0, fps_d = 1, method, width, height;
  GstVideoFormat format;
  zrv_format output;
  zrv_error err;

  if (state->codec_data) {
    have = gst_buffer_extract(state->codec_data, 0, hdr, sizeof hdr) == sizeof hdr &&
           zrv_header_valid(hdr, sizeof hdr);
  }
  if (!have) {
    gchar* path = upstream_file(self);
    if (path) {
      have = zrv_header_from_file(path, upstream_stream_index(self), hdr, &fps_n, &fps_d);
      GST_INFO_OBJECT(self, "format header from %s: %s", path, have ? "found" : "not found");
      g_free(path);
    }
  }
  if (!have) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("The zrv stream's format header is missing."),
                      ("the caps carry no codec_data and upstream is no AVI or Matroska "
                       "file to read it from; demuxers with the zrv RIFF mapping give "
                       "it (caps %" GST_PTR_FORMAT ")",
                       state->caps));
    return FALSE;
  }
  err = zrv_parse_format_record(hdr, sizeof hdr, &method, &width, &height);
  if (err != ZRV_OK) {
    GST_ELEMENT_ERROR(self, STREAM, FORMAT, (NULL),
                      ("format header refused: %s", zrv_error_string(err)));
    return FALSE;
  }
  switch (zrv_method_format(method)) {
    case ZRV_FORMAT_YV12:
      format = GST_VIDEO_FORMAT_I420;
      output = ZRV_FORMAT_YV12;
      break;
    case ZRV_FORMAT_YUY2:
      format = GST_VIDEO_FORMAT_YUY2;
      output = ZRV_FORMAT_YUY2;
      break;
    case ZRV_FORMAT_RGB24:
      format = GST_VIDEO_FORMAT_BGR;
      output = ZRV_FORMAT_RGB24;
      break;
    case ZRV_FORMAT_RGB32:
      format = GST_VIDEO_FORMAT_BGRA;
      output = ZRV_FORMAT_RGB32;
      break;
    default:
      GST_ELEMENT_ERROR(self, STREAM, CODEC_NOT_FOUND, (NULL),
                        ("unknown coding method %d", method));
      return FALSE;
  }

  close_codec(self);
  err = zrv_decoder_open(&self->codec, method, width, height, output, self->threads);
  if (err != ZRV_OK) {
    GST_ELEMENT_ERROR(
        self, STREAM, DECODE, (NULL),
        ("cannot decode method %d at %dx%d: %s", method, width, height, zrv_error_string(err)));
    return FALSE;
  }
  self->method = method;
  self->width = width;
  self->height = height;
  self->output = output;
  self->need_key = TRUE;
  self->flags_known = FALSE;

  gst_structure_get_fraction(s, "framerate", &fps_n, &fps_d);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = gst_video_codec_state_ref(state);
  GstVideoCodecState* out = gst_video_decoder_set_output_state(dec, format, width, height, state);
  if (fps_n > 0 && fps_d > 0) {
    GST_VIDEO_INFO_FPS_N(&out->info) = fps_n;
    GST_VIDEO_INFO_FPS_D(&out->info) = fps_d;
  }
  gst_video_codec_state_unref(out);
  return gst_video_decoder_negotiate(dec);
}

static GstFlowReturn gst_zrv_dec_handle_frame(GstVideoDecoder* dec, GstVideoCodecFrame* frame) {
  GstZrvDec* self = GST_ZRV_DEC(dec);
  gboolean key = !GST_BUFFER_FLAG_IS_SET(frame->input_buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  GstVideoCodecState* state;
  GstVideoFrame vframe;
  GstMapInfo in;
  GstFlowReturn ret;
  zrv_picture pic;
  zrv_error err;

  if (!self->codec) {
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("no format"));
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  if (!key) self->flags_known = TRUE;
  if (!key && self->need_key) {
    GST_DEBUG_OBJECT(self, "delta frame before a key frame: dropped");
    return gst_video_decoder_drop_frame(dec, frame);
  }
  ret = gst_video_decoder_allocate_output_frame(dec, frame);
  if (ret != GST_FLOW_OK) {
    gst_video_decoder_drop_frame(dec, frame);
    return ret;
  }
  state = gst_video_decoder_get_output_state(dec);
  if (!gst_video_frame_map(&vframe, &state->info, frame->output_buffer, GST_MAP_WRITE)) {
    gst_video_codec_state_unref(state);
    gst_video_decoder_drop_frame(dec, frame);
    return GST_FLOW_ERROR;
  }
  memset(&pic, 0, sizeof pic);
  pic.width = GST_VIDEO_INFO_WIDTH(&state->info);
  pic.height = GST_VIDEO_INFO_HEIGHT(&state->info);
  switch (GST_VIDEO_INFO_FORMAT(&state->info)) {
    case GST_VIDEO_FORMAT_I420:
      pic.format = ZRV_FORMAT_YV12;
      break;
    case GST_VIDEO_FORMAT_YUY2:
      pic.format = ZRV_FORMAT_YUY2;
      break;
    case GST_VIDEO_FORMAT_BGR:
      pic.format = ZRV_FORMAT_RGB24;
      break;
    default:
      pic.format = ZRV_FORMAT_RGB32;
      break;
  }
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&vframe) && i < 3; i++) {
    pic.planes[i] = GST_VIDEO_FRAME_PLANE_DATA(&vframe, i);
    pic.strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, i);
  }
  gst_buffer_map(frame->input_buffer, &in, GST_MAP_READ);
  err = decode_chunk(self, in.data, in.size, &key, &pic);
  gst_buffer_unmap(frame->input_buffer, &in);
  gst_video_frame_unmap(&vframe);
  gst_video_codec_state_unref(state);
  if (err == ZRV_ERROR_NO_REFERENCE && self->need_key) {
    GST_DEBUG_OBJECT(self, "delta frame before a key frame: dropped");
    return gst_video_decoder_drop_frame(dec, frame);
  }

  if (err != ZRV_OK) {
    /* the next delta frames depend on this one */
    self->need_key = TRUE;
    GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, (NULL),
                            ("frame %u: %s", frame->system_frame_number, zrv_error_string(err)),
                            ret);
    gst_video_decoder_drop_frame(dec, frame);
    return ret;
  }
  if (key) {
    self->need_key = FALSE;
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  }
  return gst_video_decoder_finish_frame(dec, frame);
}

static gboolean gst_zrv_dec_flush(GstVideoDecoder* dec) {
  GST_ZRV_DEC(dec)->need_key = TRUE;
  return TRUE;
}

static gboolean gst_zrv_dec_stop(GstVideoDecoder* dec) {
  GstZrvDec* self = GST_ZRV_DEC(dec);
  close_codec(self);
  if (self->input_state) gst_video_codec_state_unref(self->input_state);
  self->input_state = NULL;
  return TRUE;
}

static void gst_zrv_dec_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
  GstZrvDec* self = GST_ZRV_DEC(object);
  if (id == PROP_THREADS)
    self->threads = g_value_get_int(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void gst_zrv_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZrvDec* self = GST_ZRV_DEC(object);
  if (id == PROP_THREADS)
    g_value_set_int(value, self->threads);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void gst_zrv_dec_class_init(GstZrvDecClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* dec_class = GST_VIDEO_DECODER_CLASS(klass);

  gobject_class->set_property = gst_zrv_dec_set_property;
  gobject_class->get_property = gst_zrv_dec_get_property;
  g_object_class_install_property(
      gobject_class, PROP_THREADS,
      g_param_spec_int("threads", "Threads",
                       "Threads of the decoder (0: the hardware's, at most 8)", 0, 64, 0,
                       G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "zrv decoder", "Codec/Decoder/Video",
                                        "Decodes zrv lossless video", "zrv developers");

  dec_class->set_format = GST_DEBUG_FUNCPTR(gst_zrv_dec_set_format);
  dec_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zrv_dec_handle_frame);
  dec_class->flush = GST_DEBUG_FUNCPTR(gst_zrv_dec_flush);
  dec_class->stop = GST_DEBUG_FUNCPTR(gst_zrv_dec_stop);

  GST_DEBUG_CATEGORY_INIT(zrvdec_debug, "zrvdec", 0, "zrv decoder");
}

static void gst_zrv_dec_init(GstZrvDec* self) {
  GstVideoDecoder* dec = GST_VIDEO_DECODER(self);
  gst_video_decoder_set_packetized(dec, TRUE);
  gst_video_decoder_set_needs_format(dec, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(self));
}
