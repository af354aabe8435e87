/*
 * zrv lossless video decoding through libzrv
 *
 * This file is part of FFmpeg.
 *
 * FFmpeg is free software; you can redistribute it and/or
 * modify it under the terms of the GNU Lesser General Public
 * License as published by the Free Software Foundation; either
 * version 2.1 of the License, or (at your option) any later version.
 *
 * FFmpeg is distributed in the hope that it will be useful,
 * but WITHOUT ANY WARRANTY; without even the implied warranty of
 * MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the GNU
 * Lesser General Public License for more details.
 *
 * You should have received a copy of the GNU Lesser General Public
 * License along with FFmpeg; if not, write to the Free Software
 * Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA 02110-1301 USA
 */

#include <zrv/zrv.h>

#include "libavutil/common.h"
#include "libavutil/intreadwrite.h"

#include "avcodec.h"
#include "codec_internal.h"
#include "internal.h"

typedef struct LibZrvDecContext {
    const AVClass *class;
    zrv_decoder *dec;
    zrv_format output;
    /* after a flush or a frame that failed, delta frames wait for a key frame */
    int need_key;
    /* Demuxers that do not know the kinds of frames (AVI from a pipe, without
     * its index) flag every one a key frame; once a packet came without the
     * flag, the flags are the file's. Until then a packet flagged key is
     * tried as one on a second decoder, which becomes the decoder when it is. */
    int flags_known;
    zrv_decoder *probe;
    int method;
} LibZrvDecContext;

/* Whether a chunk that decoded as a key frame with `used` of its `size`
 * bytes is one: its streams take every byte, or every byte before a frame
 * record of a key frame (36 bytes ending with its length and "ZRVR"). */
static int chunk_is_key(const uint8_t *c, size_t size, size_t used)
{
    if (used == size)
        return 1;
    return used < size && size - used == 36 && !memcmp(c + size - 4, "ZRVR", 4) &&
           AV_RL32(c + size - 8) == 36 && c[used] == 1 && c[used + 1] == 0;
}

static av_cold int libzrv_decode_init(AVCodecContext *avctx)
{
    LibZrvDecContext *ctx = avctx->priv_data;
    int method, width = avctx->width, height = avctx->height;
    zrv_error err;

    /* Containers give the 4 bytes after the 40-byte BITMAPINFOHEADER as
     * extradata (the method first); some give the whole 44-byte record. */
    if (avctx->extradata_size >= ZRV_FORMAT_RECORD_SIZE &&
        AV_RL32(avctx->extradata + 16) == ZRV_FOURCC) {
        err = zrv_parse_format_record(avctx->extradata, avctx->extradata_size,
                                      &method, &width, &height);
        if (err != ZRV_OK) {
            av_log(avctx, AV_LOG_ERROR, "Format record refused: %s\n",
                   zrv_error_string(err));
            return AVERROR_INVALIDDATA;
        }
    } else if (avctx->extradata_size >= 1) {
        method = avctx->extradata[0];
    } else {
        av_log(avctx, AV_LOG_ERROR, "No format record: the stream's method is unknown\n");
        return AVERROR_INVALIDDATA;
    }

    switch (zrv_method_format(method)) {
    case ZRV_FORMAT_YV12:  avctx->pix_fmt = AV_PIX_FMT_YUV420P; break;
    case ZRV_FORMAT_YUY2:  avctx->pix_fmt = AV_PIX_FMT_YUYV422; break;
    case ZRV_FORMAT_RGB24: avctx->pix_fmt = AV_PIX_FMT_BGR24;   break;
    case ZRV_FORMAT_RGB32: avctx->pix_fmt = AV_PIX_FMT_BGRA;    break;
    default:
        av_log(avctx, AV_LOG_ERROR, "Unknown method %d\n", method);
        return AVERROR_PATCHWELCOME;
    }
    ctx->output = zrv_method_format(method);
    ctx->method = method;
    avctx->width  = width;
    avctx->height = FFABS(height);

    err = zrv_decoder_open(&ctx->dec, method, avctx->width, avctx->height,
                           ctx->output, avctx->thread_count);
    if (err != ZRV_OK) {
        av_log(avctx, AV_LOG_ERROR, "Cannot decode method %d (%s) at %dx%d: %s\n",
               method, zrv_method_name(method), avctx->width, avctx->height,
               zrv_error_string(err));
        return err == ZRV_ERROR_OUT_OF_MEMORY ? AVERROR(ENOMEM) : AVERROR_INVALIDDATA;
    }
    ctx->need_key = 1;
    return 0;
}

static int libzrv_decode_frame(AVCodecContext *avctx, AVFrame *frame,
                               int *got_frame, AVPacket *avpkt)
{
    LibZrvDecContext *ctx = avctx->priv_data;
    int key = !!(avpkt->flags & AV_PKT_FLAG_KEY);
    zrv_picture pic = { 0 };
    zrv_error err;
    int ret;

    if (!key)
        ctx->flags_known = 1;
    if (!key && ctx->need_key) {
        av_log(avctx, AV_LOG_WARNING, "Delta frame without a key frame before it: skipped\n");
        return AVERROR_INVALIDDATA;
    }
    if ((ret = ff_get_buffer(avctx, frame, 0)) < 0)
        return ret;

    pic.format = ctx->output;
    pic.width  = avctx->width;
    pic.height = avctx->height;
    for (int i = 0; i < 3 && frame->data[i]; i++) {
        pic.planes[i]  = frame->data[i];
        pic.strides[i] = frame->linesize[i];
    }
    if (key && !ctx->flags_known) {
        size_t used = 0;
        if (!ctx->probe &&
            (err = zrv_decoder_open(&ctx->probe, ctx->method, avctx->width, avctx->height,
                                    ctx->output, avctx->thread_count)) != ZRV_OK)
            return err == ZRV_ERROR_OUT_OF_MEMORY ? AVERROR(ENOMEM) : AVERROR_EXTERNAL;
        if (zrv_decode(ctx->probe, avpkt->data, avpkt->size, ZRV_FRAME_KEY, &pic, &used) == ZRV_OK &&
            chunk_is_key(avpkt->data, avpkt->size, used)) {
            zrv_decoder *d = ctx->dec;
            ctx->dec   = ctx->probe;
            ctx->probe = d;
            goto decoded;
        }
        key = 0;
        if (ctx->need_key)
            return AVERROR_INVALIDDATA;
    }
    err = zrv_decode(ctx->dec, avpkt->data, avpkt->size, key ? ZRV_FRAME_KEY : 0,
                     &pic, NULL);
    if (err != ZRV_OK) {
        ctx->need_key = 1;
        av_log(avctx, AV_LOG_ERROR, "%s frame: %s\n", key ? "Key" : "Delta",
               zrv_error_string(err));
        return AVERROR_INVALIDDATA;
    }
decoded:
    ctx->need_key = 0;
    frame->key_frame = key;
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
    *got_frame = 1;
    return avpkt->size;
}

static void libzrv_decode_flush(AVCodecContext *avctx)
{
    LibZrvDecContext *ctx = avctx->priv_data;

    ctx->need_key = 1;
}

static av_cold int libzrv_decode_close(AVCodecContext *avctx)
{
    LibZrvDecContext *ctx = avctx->priv_data;

    zrv_decoder_close(ctx->dec);
    zrv_decoder_close(ctx->probe);
    ctx->dec   = NULL;
    ctx->probe = NULL;
    return 0;
}

const FFCodec ff_libzrv_decoder = {
    .p.name         = "libzrv",
    .p.long_name    = NULL_IF_CONFIG_SMALL("libzrv zrv lossless video"),
    .p.type         = AVMEDIA_TYPE_VIDEO,
    .p.id           = AV_CODEC_ID_ZRV,
    .priv_data_size = sizeof(LibZrvDecContext),
    .init           = libzrv_decode_init,
    FF_CODEC_DECODE_CB(libzrv_decode_frame),
    .flush          = libzrv_decode_flush,
    .close          = libzrv_decode_close,
    .p.capabilities = AV_CODEC_CAP_DR1 | AV_CODEC_CAP_OTHER_THREADS,
    .caps_internal  = FF_CODEC_CAP_AUTO_THREADS | FF_CODEC_CAP_INIT_CLEANUP,
    .p.wrapper_name = "libzrv",
};
