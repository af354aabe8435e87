/* The stream's format header, as a demuxer should give it in codec_data. */
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>
#include <zrv/zrv.h>

G_BEGIN_DECLS

#define ZRV_HEADER_SIZE ZRV_FORMAT_RECORD_SIZE

/* A 44-byte "ZRVD" header with a picture size. */
gboolean zrv_header_valid(const guint8* h, gsize size);

/* Finds the header of the `stream`-th video stream of an AVI or Matroska
 * file (or of its first zrv stream when that one is no zrv stream), and the
 * frame rate the file gives it (0/1 when it gives none). */
gboolean zrv_header_from_file(const gchar* path, guint stream, guint8* hdr, gint* fps_n,
                              gint* fps_d);

G_END_DECLS
