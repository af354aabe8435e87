/* The zrv plugin's elements. */
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

/* Declares the decoder and encoder as final GObject types, so instance structs can stay in the .c
   files; plugin_init registers both. */
G_BEGIN_DECLS

#define GST_TYPE_ZRV_DEC (gst_zrv_dec_get_type())
G_DECLARE_FINAL_TYPE(GstZrvDec, gst_zrv_dec, GST, ZRV_DEC, GstVideoDecoder)

#define GST_TYPE_ZRV_ENC (gst_zrv_enc_get_type())
G_DECLARE_FINAL_TYPE(GstZrvEnc, gst_zrv_enc, GST, ZRV_ENC, GstVideoEncoder)

G_END_DECLS
