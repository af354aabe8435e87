/*
 * zrv lossless video encoding through libzrv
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
#include "libavutil/opt.h"
#include "libavutil/pixdesc.h"

#include "avcodec.h"
#include "codec_internal.h"
#include "encode.h"

typedef struct LibZrvEncContext {
    const AVClass *class;
    zrv_encoder *enc;
    zrv_format input;
    int quality;
    int mode;
    int keyint;
    int delta;
    int frame_record;
} LibZrvEncContext;

static av_cold int libzrv_encode_init(AVCodecContext *avctx)
{
    LibZrvEncContext *ctx = avctx->priv_data;
    uint8_t record[ZRV_FORMAT_RECORD_SIZE];
    zrv_settings settings;
    zrv_error err;

    switch (avctx->pix_fmt) {
    case AV_PIX_FMT_YUV420P: ctx->input = ZRV_FORMAT_YV12;  break;
    case AV_PIX_FMT_YUYV422: ctx->input = ZRV_FORMAT_YUY2;  break;
    case AV_PIX_FMT_UYVY422: ctx->input = ZRV_FORMAT_UYVY;  break;
    case AV_PIX_FMT_BGR24:   ctx->input = ZRV_FORMAT_RGB24; break;
    default:                 ctx->input = ZRV_FORMAT_RGB32; break;
    }

    zrv_settings_default(&settings);
    settings.quality            = ctx->quality;
    settings.mode               = ctx->mode;
    settings.key_frame_interval = ctx->keyint;
    settings.delta_frames       = ctx->delta;
    settings.frame_record       = ctx->frame_record;
    settings.threads            = avctx->thread_count;
    if ((err = zrv_settings_apply_presets(&settings)) != ZRV_OK ||
        (err = zrv_encoder_open(&ctx->enc, ctx->input, avctx->width, avctx->height,
                                0, &settings)) != ZRV_OK) {
        av_log(avctx, AV_LOG_ERROR, "Cannot code %s %dx%d: %s\n",
               av_get_pix_fmt_name(avctx->pix_fmt), avctx->width, avctx->height,
               zrv_error_string(err));
        return err == ZRV_ERROR_OUT_OF_MEMORY ? AVERROR(ENOMEM) : AVERROR(EINVAL);
    }
    av_log(avctx, AV_LOG_VERBOSE, "Method %d (%s)\n", zrv_encoder_method(ctx->enc),
           zrv_method_name(zrv_encoder_method(ctx->enc)));

    if (zrv_encoder_format_record(ctx->enc, record, sizeof(record)) != sizeof(record))
        return AVERROR_BUG;
    /* The muxers write the 40-byte BITMAPINFOHEADER themselves and append
     * the extradata: the record's last 4 bytes, the method first. */
    avctx->extradata = av_mallocz(4 + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!avctx->extradata)
        return AVERROR(ENOMEM);
    memcpy(avctx->extradata, record + 40, 4);
    avctx->extradata_size        = 4;
    avctx->bits_per_coded_sample = AV_RL16(record + 14);
    return 0;
}

static int libzrv_encode_frame(AVCodecContext *avctx, AVPacket *pkt,
                               const AVFrame *frame, int *got_packet)
{
    LibZrvEncContext *ctx = avctx->priv_data;
    size_t capacity = zrv_encoder_max_chunk_bytes(ctx->enc), size = 0;
    unsigned flags = 0;
    zrv_picture pic = { 0 };
    zrv_error err;
    int ret;

    if ((ret = ff_alloc_packet(avctx, pkt, capacity)) < 0)
        return ret;
    pic.format = ctx->input;
    pic.width  = avctx->width;
    pic.height = avctx->height;
    for (int i = 0; i < 3 && frame->data[i]; i++) {
        pic.planes[i]  = frame->data[i];
        pic.strides[i] = frame->linesize[i];
    }
    err = zrv_encode(ctx->enc, &pic,
                     frame->pict_type == AV_PICTURE_TYPE_I ? ZRV_FRAME_KEY : 0,
                     pkt->data, capacity, &size, &flags);
    if (err != ZRV_OK) {
        av_log(avctx, AV_LOG_ERROR, "Frame not coded: %s\n", zrv_error_string(err));
        return AVERROR_EXTERNAL;
    }
    pkt->size = size;
    if (flags & ZRV_FRAME_KEY)
        pkt->flags |= AV_PKT_FLAG_KEY;
    *got_packet = 1;
    return 0;
}

static av_cold int libzrv_encode_close(AVCodecContext *avctx)
{
    LibZrvEncContext *ctx = avctx->priv_data;

    zrv_encoder_close(ctx->enc);
    ctx->enc = NULL;
    return 0;
}

#define OFFSET(x) offsetof(LibZrvEncContext, x)
#define VE AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM
static const AVOption options[] = {
    { "quality", "What may change: nothing, the colour space, or noise", OFFSET(quality), AV_OPT_TYPE_INT, { .i64 = 11 }, 11, 14, VE, "quality" },
        { "lossless",   "the input's own family (YV12, YUY2 or RGB)", 0, AV_OPT_TYPE_CONST, { .i64 = 11 }, 0, 0, VE, "quality" },
        { "colorspace", "converted to YV12",                          0, AV_OPT_TYPE_CONST, { .i64 = 12 }, 0, 0, VE, "quality" },
        { "denoise",    "denoised (visually lossless)",               0, AV_OPT_TYPE_CONST, { .i64 = 13 }, 0, 0, VE, "quality" },
        { "strong",     "denoised more strongly",                     0, AV_OPT_TYPE_CONST, { .i64 = 14 }, 0, 0, VE, "quality" },
    { "mode", "Speed against size", OFFSET(mode), AV_OPT_TYPE_INT, { .i64 = 2 }, 0, 3, VE, "mode" },
        { "max-slow", "max compression, slow decompression",   0, AV_OPT_TYPE_CONST, { .i64 = 0 }, 0, 0, VE, "mode" },
        { "max",      "max compression, faster decompression", 0, AV_OPT_TYPE_CONST, { .i64 = 1 }, 0, 0, VE, "mode" },
        { "balanced", "balanced",                              0, AV_OPT_TYPE_CONST, { .i64 = 2 }, 0, 0, VE, "mode" },
        { "speed",    "maximize speed",                        0, AV_OPT_TYPE_CONST, { .i64 = 3 }, 0, 0, VE, "mode" },
    { "keyint", "A key frame at least every N frames (0: where they pay off)", OFFSET(keyint), AV_OPT_TYPE_INT, { .i64 = 0 }, 0, INT_MAX, VE },
    { "delta", "Predict frames from earlier ones (0: key frames only)", OFFSET(delta), AV_OPT_TYPE_BOOL, { .i64 = 1 }, 0, 1, VE },
    { "frame_record", "End each frame with a record of its lengths, kind and checksums", OFFSET(frame_record), AV_OPT_TYPE_BOOL, { .i64 = 0 }, 0, 1, VE },
    { NULL },
};

static const AVClass libzrv_encoder_class = {
    .class_name = "libzrv",
    .item_name  = av_default_item_name,
    .option     = options,
    .version    = LIBAVUTIL_VERSION_INT,
};

const FFCodec ff_libzrv_encoder = {
    .p.name         = "libzrv",
    .p.long_name    = NULL_IF_CONFIG_SMALL("libzrv zrv lossless video"),
    .p.type         = AVMEDIA_TYPE_VIDEO,
    .p.id           = AV_CODEC_ID_ZRV,
    .priv_data_size = sizeof(LibZrvEncContext),
    .init           = libzrv_encode_init,
    FF_CODEC_ENCODE_CB(libzrv_encode_frame),
    .close          = libzrv_encode_close,
    .p.capabilities = AV_CODEC_CAP_OTHER_THREADS,
    .caps_internal  = FF_CODEC_CAP_AUTO_THREADS | FF_CODEC_CAP_INIT_CLEANUP,
    .p.pix_fmts     = (const enum AVPixelFormat[]) {
        AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_UYVY422,
        AV_PIX_FMT_BGR24, AV_PIX_FMT_BGRA, AV_PIX_FMT_BGR0, AV_PIX_FMT_NONE
    },
    .p.priv_class   = &libzrv_encoder_class,
    .p.wrapper_name = "libzrv",
};
