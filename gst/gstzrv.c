/* The zrv plugin: zrvdec and zrvenc. */
#include "gstzrv.h"

#include <zrv/zrv.h>

/* the package GST_PLUGIN_DEFINE names */
#define PACKAGE "zrv"

static gboolean plugin_init(GstPlugin* plugin) {
  /* above the other decoders of the demuxers' unknown-format caps, which
   * are none today */
  return gst_element_register(plugin, "zrvdec", GST_RANK_PRIMARY, GST_TYPE_ZRV_DEC) &&
         gst_element_register(plugin, "zrvenc", GST_RANK_PRIMARY, GST_TYPE_ZRV_ENC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zrv, "zrv lossless video", plugin_init,
                  ZRV_VERSION_STRING, "unknown", "zrv", "zrv")
